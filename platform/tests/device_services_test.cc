// Class GUID text, the per-thread last error and the texts of error codes.
#include <gtest/gtest.h>

#include <thread>

#include "platform/device_events.h"
#include "platform/device_nodes.h"
#include "platform/error_text.h"
#include "platform/guid.h"
#include "platform/system_error.h"

namespace platform {
namespace {

// The digits are grouped 8-4-4-4-12, and leading zeros are kept, so an all-zero value still prints
// at full width.
TEST(GuidText, IsBracedLowerCaseHexInTheSystemsGrouping) {
  EXPECT_EQ(GuidText(kGuidDevInterfaceUsbDevice), u"{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(GuidText(kGuidDevInterfaceDisk), u"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_EQ(GuidText(Guid{}), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(ErrorText, TheSystemTableThenTheNetworkTable) {
  // The texts keep their closing carriage return and line feed, so callers that append them to a
  // line get the break too.
  EXPECT_EQ(GetWin32ErrorText(kErrorGenFailure),
            u"A device attached to the system is not functioning.\r\n");
  EXPECT_EQ(GetWin32ErrorText(kErrorNoMoreItems), u"No more data is available.\r\n");
  EXPECT_EQ(GetWin32ErrorText(2250), u"The network connection could not be found.\r\n");
  // A code found in neither table yields no text.
  EXPECT_FALSE(GetWin32ErrorText(0xDEADu));
}

TEST(LastError, IsKeptPerThread) {
  SetLastError(kErrorFileNotFound);
  // 99 differs from every code expected here, so the check shows that the new thread really read
  // its own value, which starts as success.
  std::uint32_t seen_by_other = 99;
  std::thread other([&] {
    seen_by_other = GetLastError();
    SetLastError(kErrorGenFailure);
  });
  other.join();
  EXPECT_EQ(seen_by_other, kErrorSuccess);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

}  // namespace
}  // namespace platform
