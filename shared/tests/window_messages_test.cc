/*
 * Checks the text of the window message names and the order of the device group. Windows gives a
 * message registered by name one number per distinct string, so two equal names would become the
 * same message. The first test looks at the form and uniqueness of the whole list, the second at
 * the array that is indexed by the device message constants.
 */
#include "shared/window_messages.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

// Narrows unit by unit up to the terminating zero, which keeps the text intact for ASCII only. The
// pointer must not be null.
std::string Ascii(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

TEST(WindowMessageNames, AreUpperCaseIdentifiersWithABracedGuidAndAllDistinct) {
  // A name added here also changes the count expected at the end of this test.
  const char16_t* names[] = {UWM_USB_DEVICE_ARRIVAL_MSG_NAME,
                             UWM_EXIST_USB_DEVICE_ARRIVAL_MSG_NAME,
                             UWM_USB_VOLUME_ARRIVAL_MSG_NAME,
                             UWM_USB_DEVICE_REMOVE_MSG_NAME,
                             UWM_USB_DEVICE_DRIVEADD_MSG_NAME,
                             UWM_USB_DEVICE_DRIVEREMOVED_MSG_NAME,
                             UWM_USB_DEVICE_MEDIAINSERTED_MSG_NAME,
                             UWM_USB_DEVICE_MEDIAREMOVED_MSG_NAME,
                             UWM_USB_DEVICE_FREESPACE_MSG_NAME,
                             UWM_USB_DEVICE_FREESPACE_MSG_REFRESH_NAME,
                             UWM_MP_GET_DRIVE_INFO_MSG_NAME,
                             UWM_MP_SETUP_FINISH_MSG_NAME,
                             UWM_CLOSE_PROGRAM_MSG_NAME,
                             UWM_CLOSE_ALL_MSG_NAME,
                             UWM_HANDLER_DOWNLOAD_INI_MSG_NAME,
                             UWM_HANDLER_AUTO_DOWNLOAD_MSG_NAME,
                             UWM_HANDLER_STOP_MP_MSG_NAME,
                             UWM_HANDLER_START_MP_MSG_NAME,
                             UWM_SWITCH_TO_HIGH_SPEED_MSG_NAME,
                             UWM_CLOSE_AP_FROMM_HANDLER_MSG_NAME,
                             UWM_ADD_MP_FAIL_COUNT_MSG_NAME,
                             UWM_ADD_MP_SUCCESS_COUNT_MSG_NAME,
                             UWM_SHOW_MSG_TO_PORT_MSG_NAME,
                             UWM_REFRESH_PORT_INFO_MSG_NAME,
                             UWM_RESTART_PROGRAM_MSG_NAME,
                             UWM_CLOSE_TRIGGER_MSG_NAME,
                             UWM_CLICK_MPSETTINGDLG_OK_MSG_NAME};
  // regex_match must cover the whole string, so nothing may follow the closing brace. The part
  // before the dash has to end in _MSG, and the hex digits may be of either case.
  const std::regex form(
      "UWM_[A-Z_]+_MSG-\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
      "[0-9A-Fa-f]{12}\\}");
  std::set<std::string> seen;
  for (const char16_t* n : names) {
    std::string s = Ascii(n);
    EXPECT_TRUE(std::regex_match(s, form)) << s;
    // insert reports false in second when the string is already in the set, which names the
    // duplicate in the output.
    EXPECT_TRUE(seen.insert(s).second) << "twice: " << s;
  }
  EXPECT_EQ(seen.size(), 27u);
}

TEST(WindowMessageNames, DeviceGroupIsTheTenDeviceNamesInRegistrationOrder) {
  // Stops the test on a wrong size before the array is indexed.
  ASSERT_EQ(kDeviceMessageNames.size(), 10u);
  // Comparing char16_t pointers compares addresses and not text, so both sides must refer to the
  // same string object.
  EXPECT_EQ(kDeviceMessageNames[kUsbDeviceArrivalMsg], UWM_USB_DEVICE_ARRIVAL_MSG_NAME);
  EXPECT_EQ(kDeviceMessageNames[kUsbDeviceRemoveMsg], UWM_USB_DEVICE_REMOVE_MSG_NAME);
  EXPECT_EQ(kDeviceMessageNames[kUsbDeviceFreeSpaceRefreshMsg],
            UWM_USB_DEVICE_FREESPACE_MSG_REFRESH_NAME);
  // These checks compare text instead; 32 and 26 are the lengths of the names up to _MSG, which
  // leaves the GUID out.
  EXPECT_EQ(Ascii(kDeviceMessageNames[kExistUsbDeviceArrivalMsg]).substr(0, 32),
            "UWM_EXIST_USB_DEVICE_ARRIVAL_MSG");
  EXPECT_EQ(Ascii(kDeviceMessageNames[kUsbVolumeArrivalMsg]).substr(0, 26),
            "UWM_USB_VOLUME_ARRIVAL_MSG");
}

}  // namespace
