// The identity a simulated drive's firmware takes from a CIS, checked on a CIS
// written out by hand.
#include "sim/cis_identity.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "sim/drive.h"

namespace sim {
namespace {

using Cis = std::array<std::uint8_t, kCisBytes>;

// Lays out a USB string descriptor: length, type 0x03, then UTF-16 units low byte first. The
// length is stored as given, so a test can claim more than the text holds; u"Stick" takes 2 + 2 *
// 5 = 12.
void PutString(Cis& c, std::size_t at, std::uint8_t length, std::u16string_view text) {
  c[at] = length;
  c[at + 1] = 0x03;
  for (std::size_t i = 0; i < text.size(); ++i) {
    c[at + 2 + 2 * i] = static_cast<std::uint8_t>(text[i]);
    c[at + 3 + 2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
  }
}

Cis SampleCis() {
  Cis c{};
  // Multi-byte fields are little-endian: 0xFE, 0x13 gives vendor 0x13FE. The 2, 3, 4 near the end
  // are the manufacturer, product and serial string indexes.
  const std::uint8_t device[18] = {0x12, 0x01, 0x10, 0x02, 0, 0, 0, 64, 0xFE, 0x13,
                                   0x00, 0x63, 0x10, 0x02, 2, 3, 4, 1};
  std::copy(std::begin(device), std::end(device), c.begin() + 128);
  // The configuration descriptor follows the 18-byte device descriptor, at 128 + 18 = 146; its
  // byte 8 is the maximum power, returned unscaled.
  c[146 + 8] = 250;
  PutString(c, 192, 12, u"Stick");
  PutString(c, 256, 10, u"Make");
  PutString(c, 288, 10, u"0001");
  c[64 + 8] = 'V';
  return c;
}

TEST(CisIdentityTest, DescriptorsAndStringsOfTheCis) {
  const auto id = IdentityOfCis(SampleCis());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->vid, 0x13FE);
  EXPECT_EQ(id->pid, 0x6300);
  EXPECT_EQ(id->product, u"Stick");
  EXPECT_EQ(id->manufacturer, u"Make");
  EXPECT_EQ(id->serial, u"0001");
  EXPECT_EQ(id->max_power, 250);
  EXPECT_EQ(id->inquiry[8], 'V');
}

TEST(CisIdentityTest, StringIndexesAndSlotsBoundTheStrings) {
  Cis c = SampleCis();
  c[128 + 16] = 0;  // no serial string
  PutString(c, 256, 0xFE, u"ABCDEFGHIJKLMNOPQRSTUVWXYZ");  // claims more than its 32 bytes
  const auto id = IdentityOfCis(c);
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->serial.empty());
  EXPECT_EQ(id->manufacturer, u"ABCDEFGHIJKLMNO");  // 15 units fit after the two header bytes
  // The descriptor type is no longer 0x01, so the whole identity is refused rather than returned
  // in part.
  c[129] = 0x02;
  EXPECT_FALSE(IdentityOfCis(c));
}

TEST(CisIdentityTest, ADriveInItsRomReportsNoIdentity) {
  DriveConfig config;
  config.profile = StandardProfile(1, 1);
  auto drive = Drive::Create(config);
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->Mode(), ControllerMode::kRom);
  EXPECT_FALSE(drive->Identity());
  EXPECT_FALSE(drive->ReportedIdentity());
}

}  // namespace
}  // namespace sim
