/*
 * Compares the message numbers this module registered during static initialisation with those
 * another module returns. The numbers must match across modules, differ from one another and lie
 * in the registered range.
 */
#include "window/registered_messages.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/messages.h"

namespace app {

const DeviceMessageIds& OtherModuleMessages();

namespace {

// Filled during static initialisation, like every module's numbers.
const DeviceMessageIds kThisModuleMessages = RegisterDeviceMessages();

TEST(RegisteredMessages, EveryModuleHoldsTheSameNumbersFromStaticInitialisation) {
  EXPECT_EQ(kThisModuleMessages, OtherModuleMessages());
  // A set drops duplicates, so two names sharing one number would leave it smaller than
  // kDeviceMessageCount.
  std::set<std::uint32_t> distinct(kThisModuleMessages.begin(), kThisModuleMessages.end());
  EXPECT_EQ(distinct.size(), kDeviceMessageCount);
  for (std::uint32_t id : kThisModuleMessages) EXPECT_GE(id, platform::kFirstRegisteredMessage);
  EXPECT_EQ(kThisModuleMessages[kUsbDeviceRemoveMsg],
            platform::RegisterWindowMessage(UWM_USB_DEVICE_REMOVE_MSG_NAME));
}

TEST(RegisteredMessages, TheTwoFreeSpaceNamesAreTwoMessages) {
  EXPECT_NE(kThisModuleMessages[kUsbDeviceFreeSpaceMsg],
            kThisModuleMessages[kUsbDeviceFreeSpaceRefreshMsg]);
}

}  // namespace
}  // namespace app
