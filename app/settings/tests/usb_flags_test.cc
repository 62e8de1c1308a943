/*
 * Checks which flag values end up in the registry, both by calling SetUsbFlagsIgnoreHWSerNum
 * directly and through LoadStationSettings, which makes the writes as part of a load. A recording
 * registry keeps each write in order and can refuse them, and a file registry shows the stored
 * form. The settings text comes from a station file that each test writes first.
 */
#include "settings/usb_flags.h"

#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "platform/registry.h"
#include "settings/settings_file.h"
#include "settings_test_util.h"

namespace settings {
namespace {

using platform::RecordingRegistry;
using platform::RegistryHive;
using platform::RegistryValueType;

class UsbFlagsTest : public settings_test::SettingsFolder {
 protected:
  // Lists repeated writes too, in the order they were made, whereas value_count() counts a name
  // once.
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (const auto& w : registry_.writes()) names.push_back(w.name);
    return names;
  }
  RecordingRegistry registry_;
};

// The load writes the two built-in pairs first and the product's pair last. With no ProductInfo
// section that pair falls back to 6E2B and 537A, the same name as the first write, so three writes
// leave two values.
TEST_F(UsbFlagsTest, DefaultSettingsWriteThreeTimesButLeaveTwoValues) {
  auto rec = std::make_unique<_stDIDeroSetting>(DefaultSettings());
  ASSERT_EQ(LoadStationSettings(*rec, Station("[DIDero]"), &registry_), 1);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"IgnoreHWSerNum6E2B537A", u"IgnoreHWSerNum6E2B641A",
                                                 u"IgnoreHWSerNum6E2B537A"}));
  EXPECT_EQ(registry_.value_count(), 2u);
  for (const auto& w : registry_.writes()) {
    EXPECT_EQ(w.hive, RegistryHive::kLocalMachine);
    EXPECT_EQ(w.key, u"SYSTEM\\CurrentControlSet\\Control\\UsbFlags");
    EXPECT_EQ(w.type, RegistryValueType::kBinary);
    EXPECT_EQ(w.data, std::vector<std::uint8_t>{0x01});
    EXPECT_TRUE(w.volatile_key);
  }
}

TEST_F(UsbFlagsTest, ProductPairIsTheFileTextUnchanged) {
  struct Case {
    const char* vid;
    const char* pid;
    std::u16string name;
  };
  // Letter case and a 0x prefix survive, while the surrounding quotes are removed by the profile
  // read and the blank inside them stays. In the last row "0123456789AB" becomes "012345678", and
  // the PID "1" follows it directly.
  const Case cases[] = {
      {"1234", "ABCD", u"IgnoreHWSerNum1234ABCD"},
      {"6e2b", "537a", u"IgnoreHWSerNum6e2b537a"},
      {"0x6E2B", "\"12 34\"", u"IgnoreHWSerNum0x6E2B12 34"},
      {"0123456789AB", "1", u"IgnoreHWSerNum0123456781"},  // each cut to 9 characters
  };
  for (const Case& c : cases) {
    std::u16string p = Station(std::string("[ProductInfo]\r\nVID=") + c.vid + "\r\nPID=" + c.pid + "\r\n");
    // A new registry for each case keeps the count of writes at one.
    RecordingRegistry registry;
    EXPECT_EQ(SetUsbFlagsIgnoreHWSerNum(registry, p, 0), 1);
    ASSERT_EQ(registry.writes().size(), 1u);
    EXPECT_EQ(registry.writes()[0].name, c.name);
  }
}

TEST_F(UsbFlagsTest, WithoutWriteAccessNothingIsWrittenAndTheLoadSucceeds) {
  registry_.set_deny_writes(true);
  platform::DebugCapture capture;
  auto rec = std::make_unique<_stDIDeroSetting>(DefaultSettings());
  EXPECT_EQ(SetUsbFlagsIgnoreHWSerNum(registry_, Station("[DIDero]"), 1), 0);
  // Reads the file that the Station call above has just written. The load still returns 1, so
  // refused flags do not stop a station from starting up with its settings.
  ASSERT_EQ(LoadStationSettings(*rec, Path("DIDero.ini"), &registry_), 1);
  EXPECT_EQ(registry_.value_count(), 0u);
  EXPECT_TRUE(capture.Lines().empty());  // silent
}

TEST_F(UsbFlagsTest, FileRegistryHoldsTheValuesAsBytes) {
  platform::FileRegistry registry(dir_.path() / "reg");
  auto rec = std::make_unique<_stDIDeroSetting>(DefaultSettings());
  // This pair differs from both built-in ones, so all three values remain, in the order they were
  // written.
  ASSERT_EQ(LoadStationSettings(*rec, Station("[ProductInfo]\r\nVID=1234\r\nPID=5678\r\n"), &registry), 1);
  EXPECT_EQ(settings_test::ReadBytes(dir_.path() / "reg" / "HKEY_LOCAL_MACHINE.volatile.ini"),
            settings_test::kBom +
                settings_test::Le("[SYSTEM\\CurrentControlSet\\Control\\UsbFlags]\r\n"
                                  "IgnoreHWSerNum6E2B537A=hex:01\r\nIgnoreHWSerNum6E2B641A=hex:01\r\n"
                                  "IgnoreHWSerNum12345678=hex:01\r\n"));
}

}  // namespace
}  // namespace settings
