// The CIS rules and the system-area page builders, checked against bytes
// written out by hand.
#include "device/cis_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "settings/didero_setting.h"

namespace qv::device {
namespace {

using Cis = std::array<std::uint8_t, kCisImageBytes>;

// Copies n bytes from offset `at`, so that a failed comparison prints the values. The range must
// lie inside the image.
std::vector<std::uint8_t> Bytes(const Cis& c, std::size_t at, std::size_t n) {
  return {c.begin() + at, c.begin() + at + n};
}

TEST(CisLayoutTest, LedBytesFollowFrequencyAndIdle) {
  struct Case {
    std::uint8_t frequency, idle;
    std::vector<std::uint8_t> bytes41_46;
  };
  // Each row gives frequency, idle and then bytes 41 to 46. Bytes 41 and 42 go with the frequency
  // and byte 45 with the idle value.
  const Case cases[] = {
      {2, 3, {3, 1, 70, 2, 31, 100}},          {0, 0, {0, 8, 100, 2, 8, 100}},
      {3, 2, {0, 62, 100, 0, 62, 100}},        {1, 1, {1, 15, 100, 2, 15, 100}},
      {9, 9, {0xEE, 0xEE, 100, 2, 0xEE, 100}},  // unknown values leave 41, 42 and 45
  };
  for (const Case& c : cases) {
    Cis cis;
    // 0xEE marks bytes that were not written, which the row with unknown values relies on.
    cis.fill(0xEE);
    ApplyLedBytes(cis, c.frequency, c.idle);
    EXPECT_EQ(Bytes(cis, 41, 6), c.bytes41_46) << int(c.frequency) << "/" << int(c.idle);
  }
}

// Holds the settings that a test edits before it applies them. make_unique value-initialises the
// structure, and the tests name just the fields that differ from that start.
class LunAttributeTest : public ::testing::Test {
 protected:
  LunAttributeTest() : p_(std::make_unique<_stPartitionSetting>()) {}
  Cis Apply() {
    // The image starts at zero, so each bit found afterwards was set by ApplyLunAttributes.
    Cis cis{};
    ApplyLunAttributes(cis, *p_);
    return cis;
  }
  std::unique_ptr<_stPartitionSetting> p_;
};

TEST_F(LunAttributeTest, SecuredPublicPlusSecurityWithoutPasswordShowsTheSecurityLun) {
  p_->PartitionType = 3;
  p_->SecurityMode = 1;
  p_->Lun1ReadOnly = 1;
  const Cis cis = Apply();
  EXPECT_EQ(cis[32], 0);
  EXPECT_EQ(cis[33], 0x38);  // shown, bits 4-5
  EXPECT_EQ(cis[34], 0xCC);  // RO, shown, security, bit 7
  EXPECT_EQ(cis[37] & 0x04, 0x04);
}

TEST_F(LunAttributeTest, SecuredLayoutWithPasswordHidesTheSecurityLun) {
  p_->PartitionType = 6;
  p_->SecurityMode = 1;
  // One character is enough to count as a password.
  p_->Password[0] = u'x';
  p_->Lun0HDDType = 1;
  const Cis cis = Apply();
  EXPECT_EQ(cis[32], 1);
  // 0x08 marks the LUN as shown and 0x01 comes from Lun0HDDType.
  EXPECT_EQ(cis[33], 0x09);
  EXPECT_EQ(cis[34], 0x08);
  // In this three-LUN layout the security bit 0x40 moves to byte 35. The shown bit 0x08 is missing
  // there, which hides the LUN.
  EXPECT_EQ(cis[35], 0x40);
  EXPECT_EQ(cis[37] & 0x04, 0x04);
}

TEST_F(LunAttributeTest, PublicPairAndCdromLayouts) {
  p_->PartitionType = 2;
  Cis cis = Apply();
  EXPECT_EQ(cis[32], 1);
  EXPECT_EQ(cis[33], 0x38);
  EXPECT_EQ(cis[34], 0xB8);
  EXPECT_EQ(cis[37], 0);
  p_->PartitionType = 1;
  p_->Lun0ReadOnly = 1;  // a CD-ROM LUN 0 of type 1 is never marked read-only
  cis = Apply();
  EXPECT_EQ(cis[32], 0);
  // 0x08 for shown plus 0x02 for CD-ROM. The read-only bit 0x04 would have made it 0x0E.
  EXPECT_EQ(cis[33], 0x0A);
  p_->PartitionType = 8;
  // Type 8 has no layout here, so bytes 32 to 37 must keep the pattern they had before the call.
  cis.fill(0x5A);
  ApplyLunAttributes(cis, *p_);
  EXPECT_EQ(Bytes(cis, 32, 6), std::vector<std::uint8_t>(6, 0x5A));
}

TEST_F(LunAttributeTest, UpdateChangesOnlyTypeAndReadOnlyBits) {
  p_->PartitionType = 4;
  p_->Lun0HDDType = 1;  // a CD-ROM LUN 0 keeps its HDD bit
  p_->Lun0ReadOnly = 1;
  p_->Lun1HDDType = 1;
  Cis cis;
  // The set high bits must survive the update, and the clear low bits show which ones it sets.
  cis.fill(0xF0);
  ApplyLunTypeBits(cis, *p_);
  // Only read-only (0x04) is added; the HDD bit stays clear although Lun0HDDType is 1.
  EXPECT_EQ(cis[33], 0xF4);
  EXPECT_EQ(cis[34], 0xF1);
  EXPECT_EQ(cis[35], 0xF0);
}

TEST(CisLayoutTest, DriveFlagsAndInquiryData) {
  auto p = std::make_unique<_stPartitionSetting>();
  p->EnableHiddenArea = 1;
  p->EnableHWWriteProtect = 1;
  Cis cis{};
  // Starts with bits 2 and 3 set. The result 0xF5 keeps bit 2, which ApplyLunAttributes owns,
  // clears bit 3 and adds bits 0 and 4 to 7.
  cis[37] = 0x0C;
  ApplyDriveFlags(cis, *p, 1);
  EXPECT_EQ(cis[37], 0xF5);
  // The vendor name is cut to 8 characters, which drops the 3, and the product name is padded with
  // blanks to 16.
  WriteInquiryData(cis, "VENDOR123", "Disk");
  const std::vector<std::uint8_t> expected = {
      0x00, 0x80, 0x00, 0x00, 0x3B, 0,   0,    0,    'V',  'E',  'N', 'D', 'O', 'R', '1',
      '2',  'D',  'i',  's',  'k',  ' ', ' ',  ' ',  ' ',  ' ',  ' ', ' ', ' ', ' ', ' ',
      ' ',  ' ',  '0',  '0',  '0',  '9', 0x6E, 0x2B, 0x64, 0x1A, 'V', 'X', 'N', 'T', '1'};
  EXPECT_EQ(Bytes(cis, 64, expected.size()), expected);
  // 45 + 19 = 64 bytes in all. This fits the length byte 0x3B: 59 bytes follow the first five.
  EXPECT_EQ(Bytes(cis, 64 + 45, 19), std::vector<std::uint8_t>(19, 0));
}

TEST(CisLayoutTest, PageTableSizeAndModeBytes) {
  std::array<std::uint8_t, kBootDataBytes> boot{};
  boot[52] = 0x01;  // 256 pages: 448 bytes, 1 sector
  boot[58] = 8;
  boot[32] = 0x52;
  boot[38] = 0x01;
  Cis cis{};
  // Both sizes used here come to 14 bits per page: 256 x 14 / 8 = 448 bytes. Sectors are rounded
  // up into byte 60, then pages of boot[58] sectors into byte 59.
  ApplyPageTableSize(cis, boot);
  EXPECT_EQ(cis[60], 1);
  EXPECT_EQ(cis[59], 1);
  boot[52] = 0x03;  // 768 pages: 1,344 bytes, 3 sectors, 1 page of 8
  ApplyPageTableSize(cis, boot);
  EXPECT_EQ(cis[60], 3);
  EXPECT_EQ(cis[59], 1);
  // Erase and read share bit 3 here while write lacks it; in the second set of inputs it is the
  // other way round.
  const NativeModeBytes m = ModeBytesOf(boot, 0x05);
  EXPECT_EQ(m.erase, 0x09);
  EXPECT_EQ(m.write, 0x01);
  EXPECT_EQ(m.read, 0x09);
  boot[32] = 0x22;
  boot[38] = 0;
  const NativeModeBytes n = ModeBytesOf(boot, 0x02);
  EXPECT_EQ(n.erase, 0x00);
  EXPECT_EQ(n.write, 0x08);
  EXPECT_EQ(n.read, 0x00);
}

TEST(CisLayoutTest, SystemAreaPages) {
  // A 512-byte header followed by 2,048 data bytes. The stale 0x11 must be gone after each
  // builder, since all three reuse this buffer.
  std::vector<std::uint8_t> page(512 + 2048, 0x11);
  const std::vector<std::uint8_t> data(100, 0x42);
  // Only the low byte of 0x105 fits the header, so byte 5 reads 0x05.
  BuildSwapCodePage(page, 0x105, 3, data);
  EXPECT_EQ(std::vector<std::uint8_t>(page.begin(), page.begin() + 8),
            (std::vector<std::uint8_t>{0xD2, 'S', 'W', 'A', 'P', 0x05, 3, 0}));
  EXPECT_EQ(std::count(page.begin() + 7, page.begin() + 512, 0), 505);
  EXPECT_EQ(std::count(page.begin() + 512, page.begin() + 612, 0x42), 100);
  EXPECT_EQ(std::count(page.begin() + 612, page.end(), 0xFF), 2048 - 100);

  BuildDummyPage(page);
  EXPECT_EQ(std::string(page.begin(), page.begin() + 8), "DUMMY-MP");
  EXPECT_EQ(std::count(page.begin() + 8, page.end(), 0xA5), 2560 - 8);

  Cis cis;
  cis.fill(0x3C);
  BuildCisPage(page, cis);
  EXPECT_EQ(std::vector<std::uint8_t>(page.begin(), page.begin() + 8),
            (std::vector<std::uint8_t>{0x97, 0x00, 'C', 'I', 'S', 0, 0, 0}));
  EXPECT_EQ(std::count(page.begin() + 8, page.begin() + 512, 0xFF), 504);
  // The 1,024-byte image fills half of the data part, and the rest is padded with 0xFF.
  EXPECT_EQ(std::count(page.begin() + 512, page.begin() + 1536, 0x3C), 1024);
  EXPECT_EQ(std::count(page.begin() + 1536, page.end(), 0xFF), 1024);
}

TEST(CisLayoutTest, ClockBytesFromTheControllerWords) {
  std::array<std::uint8_t, 3> out{};
  ASSERT_TRUE(ClockBytesFromController({4, 0x12, 0x34, 0x56}, out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0x56, 0x12, 0x44}));
  // A = 48, B = 0: X = nearest(8000.016 / 128) = 63; V = nearest(-25,584,000 /
  // 77,760) = -329 = 0x...FEB7.
  ASSERT_TRUE(ClockBytesFromController({0, 0x00, 0xA0, 48}, out));
  // The low 12 bits of V are 0xEB7: 0xB7 becomes the second byte and 0xE the low half of the
  // third. The high half, 0xA, is kept from the input 0xA0.
  EXPECT_EQ(out, (std::array<std::uint8_t, 3>{63, 0xB7, 0xAE}));
  // B = 0x800 is -2048: X = nearest((-2048 x 0.24 + 8000.016) / 128) = 58.66 -> 59.
  ASSERT_TRUE(ClockBytesFromController({0, 0x00, 0x08, 48}, out));
  EXPECT_EQ(out[0], 59);
  // Known values show that a refused conversion leaves the output as it was.
  out = {1, 2, 3};
  EXPECT_FALSE(ClockBytesFromController({1, 0x12, 0x34, 0x56}, out));
  EXPECT_FALSE(ClockBytesFromController({0, 0, 0, 0}, out));  // A = 0 gives no number
  EXPECT_EQ(out, (std::array<std::uint8_t, 3>{1, 2, 3}));
}

}  // namespace
}  // namespace qv::device

namespace qv::device {
namespace {

// User sectors of the boot information: 100 good LBA blocks x 16 pages x 8
// sectors = 12,800; the PIA's total and its LUNs with the hidden area must fit.
TEST(CisLayoutTest, CisSizesMustFitTheUserSectorsOfTheBootData) {
  std::array<std::uint8_t, kBootDataBytes> boot{};
  boot[98] = 0, boot[99] = 100;
  boot[52] = 0, boot[53] = 16;
  boot[57] = 8;
  auto cis = std::make_unique<Cis>();
  // Writes a 32-bit value high byte first, at an offset counted from byte 512 of the image.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) (*cis)[512 + at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  };
  cis->fill(0);
  // 12,000 + 700 + 100 = 12,800 reaches the limit exactly, and so does the total at offset 0.
  put(0, 12800), put(4, 12000), put(8, 700), put(20, 100);
  EXPECT_TRUE(CisSizesFitBoot(*cis, boot));
  put(20, 101);  // LUNs and hidden area one sector past
  EXPECT_FALSE(CisSizesFitBoot(*cis, boot));
  // The LUN sum fits again, so the refusal now comes from the total alone.
  put(20, 100), put(0, 12801);
  EXPECT_FALSE(CisSizesFitBoot(*cis, boot));
  cis->fill(0xFF);  // a reply that never came
  EXPECT_FALSE(CisSizesFitBoot(*cis, boot));
  // Pages per block from bytes 54-55 with byte 38 bit 3: 100 x 4 x 8 = 3,200.
  cis->fill(0);
  put(4, 3201);
  // Bit 3 of byte 38 switches from 16 to 4 pages per block, which puts 3,201 one sector over the
  // limit.
  boot[38] = 0x08, boot[55] = 4;
  EXPECT_FALSE(CisSizesFitBoot(*cis, boot));
  put(4, 3200);
  EXPECT_TRUE(CisSizesFitBoot(*cis, boot));
  boot[98] = boot[99] = 0;  // no user sectors named: nothing to bound by
  cis->fill(0xFF);
  EXPECT_TRUE(CisSizesFitBoot(*cis, boot));
}

}  // namespace
}  // namespace qv::device
