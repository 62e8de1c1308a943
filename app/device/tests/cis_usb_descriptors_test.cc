// INQUIRY data and USB descriptor areas of the CIS against bytes written out by hand.
#include <gtest/gtest.h>

#include <array>

#include "cis_bytes_fixture.h"
#include "device/cis_records.h"

namespace qv::device {
namespace {

using testing::Hex;
using testing::Place;
using testing::Utf16Le;
using Image = std::array<std::uint8_t, kCisImageBytes>;

// Differs from 0 and from every byte in the expected descriptors, so a missed clear and a write
// outside the areas both show up.
constexpr std::uint8_t kUntouched = 0xEE;

UsbIdentity Identity() {
  UsbIdentity id;
  id.vid = 0x1234;
  id.pid = 0x5678;
  id.vendor = u"AB";
  id.product = u"Cd";
  id.serial = u"12";
  id.power_ma = 500;
  id.power_u3_ma = 896;
  return id;
}

// The whole CIS that Identity() gives: every byte outside 128-479 untouched.
Image ExpectedImage() {
  // The descriptors lie back to back: 128 + 18 = 146, + 32 = 178, + 10 = 188, + 4 = 192. Then come
  // the text slots of 64, 32 and 96 bytes, and the USB 3 set from 384. Moving one offset means
  // moving all that follow.
  Image cis;
  cis.fill(kUntouched);
  std::fill(cis.begin() + 128, cis.begin() + 480, 0);
  // String indexes 2, 3 and 4 sit at bytes 14 to 16 of the descriptor, so at 142 to 144 here and
  // at 398 to 400 in the USB 3 copy.
  Place(cis, 128, Hex("12 01 10 02 00 00 00 40 34 12 78 56 10 02 02 03 04 01"));
  // Total length 0x20 is 9 + 9 + 7 + 7. The power byte at 154 counts 2 mA units: 500 / 2 = 250 =
  // 0xFA.
  Place(cis, 146, Hex("09 02 20 00 01 01 00 80 FA  09 04 00 00 02 08 06 50 00"
                      "07 05 81 02 00 02 00  07 05 02 02 00 02 00"));
  Place(cis, 178, Hex("0A 06 10 02 00 00 00 40 01 00"));
  Place(cis, 188, Hex("04 03 09 04"));
  // Length 6 is the 2-byte header plus two UTF-16 characters; the zero terminator after them is
  // not counted.
  Place(cis, 192, Hex("06 03 43 00 64 00 00 00"));
  Place(cis, 256, Hex("06 03 41 00 42 00 00 00"));
  Place(cis, 288, Hex("06 03 31 00 32 00 00 00"));
  Place(cis, 384, Hex("12 01 20 03 00 00 00 09 34 12 78 56 20 03 02 03 04 01"));
  // Total length 0x2C is 44, since each endpoint gains a 6-byte companion. USB 3 power counts 8 mA
  // units: 896 / 8 = 112 = 0x70.
  Place(cis, 402, Hex("09 02 2C 00 01 01 00 80 70  09 04 00 00 02 08 06 50 00"
                      "07 05 81 02 00 04 00  06 30 03 00 00 00"
                      "07 05 02 02 00 04 00  06 30 03 00 00 00"));
  // Total length 0x16 is 5 + 7 + 10. The supported-speeds field starts at 446 + 5 + 7 + 4 = 462.
  Place(cis, 446, Hex("05 0F 16 00 02  07 10 02 06 00 00 00  0A 10 03 00 0E 00 02 0A FF 07"));
  return cis;
}

Image Build(const UsbIdentity& id) {
  Image cis;
  cis.fill(kUntouched);
  BuildUsbDescriptorAreas(id, cis);
  return cis;
}

TEST(CisUsbDescriptors, BothAreasByteForByte) { EXPECT_EQ(Build(Identity()), ExpectedImage()); }

// Bytes inside 128-479 that no descriptor covers must become 0, not keep 0x5A, while both sides of
// that range must keep it.
TEST(CisUsbDescriptors, OldAreaContentIsCleared) {
  Image cis;
  cis.fill(0x5A);
  BuildUsbDescriptorAreas(Identity(), cis);
  Image expected = ExpectedImage();
  std::fill(expected.begin(), expected.begin() + 128, 0x5A);
  std::fill(expected.begin() + 480, expected.end(), 0x5A);
  EXPECT_EQ(cis, expected);
}

// Settings that change bytes: each case edits the identity and the expected image.
struct SettingCase {
  const char* name;
  void (*edit_identity)(UsbIdentity&);
  void (*edit_expected)(Image&);
};

const SettingCase kSettingCases[] = {
    {"EmptyVendorGivesDefaultManufacturer", [](UsbIdentity& id) { id.vendor = u""; },
     [](Image& e) {
       e[142] = 0;  // iManufacturer of USB 2 only; USB 3 keeps 2
       // This length, 32, fills the whole slot: header, 14 characters and the two zero bytes at
       // 286.
       Place(e, 256, Hex("20 03"));
       Place(e, 258, Utf16Le("Device Storage"));
       Place(e, 286, Hex("00 00"));
     }},
    {"EmptyProductGivesDefaultProduct", [](UsbIdentity& id) { id.product = u""; },
     [](Image& e) {
       // Only the USB 2 product index changes; the USB 3 one at 399 stays 3.
       e[143] = 1;
       Place(e, 192, Hex("22 03 32 00 00 00 00 00"));
     }},
    {"EmptySerialLeavesSlotZero", [](UsbIdentity& id) { id.serial = u""; },
     [](Image& e) {
       // Index 0 means no string, so both device descriptors drop the reference and the slot holds
       // not even a header.
       e[144] = 0;
       e[400] = 0;
       Place(e, 288, Hex("00 00 00 00 00 00 00 00"));
     }},
    {"FiveCharacterProductHasLength12", [](UsbIdentity& id) { id.product = u"Disk5"; },
     [](Image& e) {
       // 2 + 5 x 2 = 12, which puts the terminator at 192 + 12 = 204.
       Place(e, 192, Hex("0C 03"));
       Place(e, 194, Utf16Le("Disk5"));
       Place(e, 204, Hex("00 00"));
     }},
    {"PowerAboveByteIsLimited",
     [](UsbIdentity& id) {
       id.power_ma = 600;
       id.power_u3_ma = 4000;
     },
     [](Image& e) {
       // 600 / 2 = 300 and 4000 / 8 = 500 both exceed one byte and must stop at 255 instead of
       // wrapping.
       e[154] = 0xFF;
       e[410] = 0xFF;
     }},
    {"NegativePowerIsZero", [](UsbIdentity& id) { id.power_ma = -2; },
     [](Image& e) { e[154] = 0; }},
    {"SpeedsFromIdPage", [](UsbIdentity& id) { id.superspeed_speeds = 0x0006; },
     [](Image& e) { e[462] = 0x06; }},
};

class CisUsbSettingTest : public ::testing::TestWithParam<SettingCase> {};

// Comparing the whole image also catches a setting that disturbs bytes its case does not list.
TEST_P(CisUsbSettingTest, ChangesOnlyItsBytes) {
  UsbIdentity id = Identity();
  GetParam().edit_identity(id);
  Image expected = ExpectedImage();
  GetParam().edit_expected(expected);
  EXPECT_EQ(Build(id), expected);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Settings, CisUsbSettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Texts longer than their slots are cut; the neighbours stay as they were.
TEST(CisUsbDescriptors, LongTextsAreCutToTheirSlots) {
  UsbIdentity id = Identity();
  // Each text exceeds its slot's capacity of (slot - 2) / 2 characters: 31 for 64 bytes, 15 for 32
  // and 47 for 96.
  const std::u16string product(40, u'P'), vendor(20, u'V'), serial(60, u'S');
  id.product = product;
  id.vendor = vendor;
  id.serial = serial;
  const Image cis = Build(id);
  Image expected = ExpectedImage();
  Place(expected, 192, Hex("40 03"));  // 31 characters, no room for the terminator
  Place(expected, 194, Utf16Le(std::string(31, 'P')));
  Place(expected, 256, Hex("20 03"));  // 15 characters
  Place(expected, 258, Utf16Le(std::string(15, 'V')));
  Place(expected, 288, Hex("60 03"));  // 47 characters
  Place(expected, 290, Utf16Le(std::string(47, 'S')));
  EXPECT_EQ(cis, expected);
}

TEST(CisUsbDescriptors, TextThatFitsKeepsItsTerminator) {
  std::array<std::uint8_t, 64> slot;
  slot.fill(kUntouched);
  // 2 + 30 x 2 = 62, which leaves exactly the last two bytes for the terminator.
  EXPECT_EQ(BuildStringDescriptor(std::u16string(30, u'x'), slot), 62);
  EXPECT_EQ(slot[62], 0);
  EXPECT_EQ(slot[63], 0);
  EXPECT_EQ(slot[61], 0);
  EXPECT_EQ(slot[60], 'x');
}

TEST(CisUsbDescriptors, CutNeverSplitsASurrogatePair) {
  std::array<std::uint8_t, 8> slot;  // room for 3 characters
  slot.fill(kUntouched);
  const std::u16string text = u"ab\U0001F600";  // a, b, high, low surrogate
  // A plain cut at three characters would keep the high surrogate alone. The whole pair is dropped
  // instead, so the length is 6 and bytes 6 and 7 are zero.
  EXPECT_EQ(BuildStringDescriptor(text, slot), 6);
  EXPECT_EQ(std::vector<std::uint8_t>(slot.begin(), slot.end()), Hex("06 03 61 00 62 00 00 00"));
}

// One byte cannot hold the 2-byte header, so the result is 0 and the slot keeps its content.
TEST(CisUsbDescriptors, SlotTooSmallWritesNothing) {
  std::array<std::uint8_t, 1> slot{kUntouched};
  EXPECT_EQ(BuildStringDescriptor(u"x", slot), 0);
  EXPECT_EQ(slot[0], kUntouched);
}

struct SpeedCase {
  std::uint8_t b194, b193, b192;
  std::uint16_t speeds;
};

class CisSpeedTest : public ::testing::TestWithParam<SpeedCase> {};

// Bit 7 flags a byte, and the order is 194, 193, 192. A value of 1 in either of the first two
// flagged bytes gives 0x0006, without bit 3; otherwise the result is 0x000E.
TEST_P(CisSpeedTest, FirstTwoFlaggedBytesDecide) {
  std::array<std::uint8_t, 512> id_page{};
  id_page[194] = GetParam().b194;
  id_page[193] = GetParam().b193;
  id_page[192] = GetParam().b192;
  EXPECT_EQ(SuperSpeedSpeeds(id_page), GetParam().speeds);
}

INSTANTIATE_TEST_SUITE_P(Flags, CisSpeedTest,
                         ::testing::Values(SpeedCase{0x00, 0x00, 0x00, 0x000E},
                                           SpeedCase{0x81, 0x00, 0x00, 0x0006},
                                           SpeedCase{0x80, 0x81, 0x00, 0x0006},
                                           SpeedCase{0x01, 0x81, 0x00, 0x0006},  // 194 not flagged
                                           SpeedCase{0x80, 0x00, 0x81, 0x0006},
                                           SpeedCase{0x80, 0x80, 0x81, 0x000E},  // third flagged
                                           SpeedCase{0x01, 0x01, 0x01, 0x000E}));

TEST(CisInquiry, FixedBytesAndPaddedTexts) {
  std::array<std::uint8_t, kCisInquiryBytes> out;
  out.fill(kUntouched);
  BuildInquiryData(u"QV", u"Flash Disk", out);
  std::vector<std::uint8_t> expected =
      Hex("00 80 00 00 3B 00 00 00  51 56 20 20 20 20 20 20"
          "46 6C 61 73 68 20 44 69 73 6B 20 20 20 20 20 20"
          "30 30 30 39 6E 2B 64 1A 56 58 4E 54 31");
  // The bytes above number 45; the rest must be written as zero, not left at the fill value.
  expected.resize(kCisInquiryBytes, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), expected);
}

// The vendor field is 8 bytes and the product field 16, so "ABCDEFGHIJ" loses its last two
// letters.
TEST(CisInquiry, LongTextsAreCutAndEmptyOnesAreSpaces) {
  std::array<std::uint8_t, kCisInquiryBytes> out;
  BuildInquiryData(u"ABCDEFGHIJ", u"", out);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 8, out.begin() + 32),
            Hex("41 42 43 44 45 46 47 48  20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20"));
  EXPECT_EQ(out[32], '0');  // the revision is not overwritten
}

}  // namespace
}  // namespace qv::device
