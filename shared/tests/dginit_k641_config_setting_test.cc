// The engine's MP settings block: field placement in the byte image and the text
// accessors on its odd offsets.
#include "shared/dginit_k641_config_setting.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::array<std::uint8_t, sizeof(_stConfigSetting_K641)>;

// Copies the object out as bytes, so the tests can look at fields on odd offsets without forming
// misaligned pointers.
Bytes ImageOf(const _stConfigSetting_K641& s) {
  Bytes b{};
  std::memcpy(b.data(), &s, b.size());
  return b;
}

// Every number lands little-endian at its offset, and nothing else is touched.
TEST(ConfigSettingK641Test, NumbersAtTheirOffsets) {
  _stConfigSetting_K641 s{};
  s.LEDFrequency = 0x01020304;
  s.LEDIdle = 0x05;
  // This four-byte number is expected at offset 13, so the block has no alignment padding, and any
  // field added or resized would shift all that follow.
  s.EnableHiddenArea = 0x11121314;
  s.Lun1HDDType = 0x21222324;
  s.Lun2ReadOnly = 0x31323334;
  s.SecurityMode = 0x41424344;
  s.VID = 0x1234;
  s.PID = 0x5678;
  s.Power = 0x61626364;
  s.Power_U3 = 0x71727374;
  s.dwFixedCapacity = 0x81828384;
  s.hSerialNumber = 0x91929394;
  s.ScanMode = 0xA1;
  s.LLFCheck = 0xA2;
  s.ScanLevel = 0xA3;
  s.ManualSetCISOptionClockValue = 0xB1;
  s.C51RWClk = 0xB2;
  s.DQSDelay = 0xB3;
  s.FlashReadCLK = 0xB4;
  s.HiddenAreaSize = 0xC1C2C3C4;
  s.PartitionType = 0x00000007;
  s.Lun0SizeRatio = 0xD1;
  // The zero top byte ends up last, as E3 E2 E1 00. Lun0SizeRatio at 4134 and this field at 4142
  // are 8 bytes apart, with four of them left at zero between the two numbers.
  s.Lun2SizeRatio = 0x00E1E2E3;
  const Bytes b = ImageOf(s);
  struct Expect {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Expect> expected = {
      {0, {0x04, 0x03, 0x02, 0x01}},    {4, {0x05}},
      {13, {0x14, 0x13, 0x12, 0x11}},   {21, {0x24, 0x23, 0x22, 0x21}},
      {37, {0x34, 0x33, 0x32, 0x31}},   {41, {0x44, 0x43, 0x42, 0x41}},
      {53, {0x34, 0x12, 0x78, 0x56}},   {139, {0x64, 0x63, 0x62, 0x61}},
      {143, {0x74, 0x73, 0x72, 0x71}},  {147, {0x84, 0x83, 0x82, 0x81}},
      {4111, {0x94, 0x93, 0x92, 0x91}}, {4117, {0xA1, 0xA2, 0xA3}},
      {4121, {0xB1, 0xB2, 0xB3, 0xB4}}, {4126, {0xC4, 0xC3, 0xC2, 0xC1}},
      {4130, {0x07, 0, 0, 0}},          {4134, {0xD1, 0, 0, 0}},
      {4142, {0xE3, 0xE2, 0xE1, 0x00}},
  };
  // Starts at zero like the block itself, so a byte that no run names must have stayed zero.
  Bytes want{};
  for (const Expect& e : expected) std::copy(e.bytes.begin(), e.bytes.end(), want.begin() + e.offset);
  for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], want[i]) << "byte " << i;
}

// Texts go in UTF-16LE at their odd offsets, cut to the field with its zero;
// reading stops at the first zero or the field's end.
TEST(ConfigSettingK641Test, TextFields) {
  struct Case {
    std::size_t offset, units;
    std::u16string text, read_back;
  };
  // CONFIG_SETTING_TEXT expands to both the offset and the length in units, so one use fills the
  // first two members of a Case.
  const std::vector<Case> cases = {
      {CONFIG_SETTING_TEXT(USBVendor), u"Vendor", u"Vendor"},
      {CONFIG_SETTING_TEXT(SCSIVendor), u"ABCDEFGHIJ", u"ABCDEFGH"},  // 9 units: 8 and the zero
      {CONFIG_SETTING_TEXT(SCSIProduct), u"Prod\u4E2D", u"Prod\u4E2D"},
      {CONFIG_SETTING_TEXT(Password), u"", u""},
      {CONFIG_SETTING_TEXT(Username), std::u16string(20, u'u'), std::u16string(15, u'u')},
      {CONFIG_SETTING_TEXT(szToolFileVersion), u"1.2.3.4", u"1.2.3.4"},
  };
  // Lengths are in two-byte units and include the closing zero: SCSIVendor has 9 units or 18 bytes
  // from 663, which ends at 681, where SCSIProduct begins. Username has 16 units, so 20 characters
  // are cut to 15.
  const std::vector<std::pair<std::size_t, std::size_t>> expected_fields = {
      {151, 128}, {663, 9}, {681, 17}, {715, 32}, {4047, 16}, {3443, 260}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(c.offset, expected_fields[i].first);
    EXPECT_EQ(c.units, expected_fields[i].second);
    _stConfigSetting_K641 s;
    std::memset(&s, 0xEE, sizeof s);
    SetConfigSettingText(s, c.offset, c.units, c.text);
    const Bytes b = ImageOf(s);
    for (std::size_t u = 0; u < c.units; ++u) {
      // Past the text every unit up to the end of the field must be zero, not just the first one.
      // For the 128 units of USBVendor that means units 6 to 127, which held 0xEE before the call.
      const char16_t want = u < c.read_back.size() ? c.read_back[u] : u'\0';
      ASSERT_EQ(b[c.offset + 2 * u], want & 0xFF) << "unit " << u;
      ASSERT_EQ(b[c.offset + 2 * u + 1], want >> 8) << "unit " << u;
    }
    // The bytes just before and just after the field keep the fill, so neither the cut nor the
    // zero padding runs over an edge.
    EXPECT_EQ(b[c.offset - 1], 0xEE);
    EXPECT_EQ(b[c.offset + 2 * c.units], 0xEE);
    EXPECT_EQ(ConfigSettingText(s, c.offset, c.units), c.read_back);
  }
}

TEST(ConfigSettingK641Test, UnterminatedTextReadsToTheFieldEnd) {
  _stConfigSetting_K641 s{};
  std::memset(&s, 'A', sizeof s);  // 0x4141 everywhere: no zero anywhere
  // With no zero to stop at, reading must end after the 9 units of the field instead of running on
  // into SCSIProduct.
  EXPECT_EQ(ConfigSettingText(s, CONFIG_SETTING_TEXT(SCSIVendor)), std::u16string(9, u'\x4141'));
}

}  // namespace
