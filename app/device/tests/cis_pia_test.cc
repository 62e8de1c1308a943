// The PIA: user sectors from the boot information, the LUN layout, and the
// bytes of the area against values worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "cis_bytes_fixture.h"
#include "device/cis_records.h"

namespace qv::device {
namespace {

using testing::Hex;

// Takes the record as raw memory, so comparisons cover each byte, including those that no test
// names.
std::vector<std::uint8_t> Bytes(const PIARecord& pia) {
  std::vector<std::uint8_t> out(sizeof(pia));
  std::memcpy(out.data(), &pia, sizeof(pia));
  return out;
}

// memset also clears any padding, which Bytes() would otherwise read with unknown content.
PIARecord ZeroPia() {
  PIARecord pia;
  std::memset(&pia, 0, sizeof(pia));
  return pia;
}

// --- User sectors and alignment unit --------------------------------------------------

struct SectorCase {
  const char* name;
  int type;
  // Takes the place of the block count from the boot data for type 4, and for type 1 when bit 6 of
  // byte 35 is clear.
  std::int32_t capacity_blocks;
  std::uint8_t byte35, byte38;
  std::uint64_t sectors;
};

class PiaUserSectorsTest : public ::testing::TestWithParam<SectorCase> {};

// The two page counts differ by a factor of 2, so the result tells which was used: 1,000 x 256 x 8
// = 2,048,000 against 1,000 x 128 x 8 = 1,024,000. With 500 capacity blocks, 500 x 256 x 8 is
// 1,024,000 too. A capacity of 2,000 blocks is held to the 1,000 of the drive.
TEST_P(PiaUserSectorsTest, BlocksTimesPagesTimesSectors) {
  std::array<std::uint8_t, 1024> boot{};
  boot[98] = 0x03, boot[99] = 0xE8;  // 1,000 blocks
  boot[52] = 0x01, boot[53] = 0x00;  // 256 pages per block
  boot[54] = 0x00, boot[55] = 0x80;  // 128 pages per block, the other form
  boot[57] = 8;                      // sectors per page
  boot[35] = GetParam().byte35;
  boot[38] = GetParam().byte38;
  EXPECT_EQ(PiaUserSectors(boot, GetParam().type, GetParam().capacity_blocks), GetParam().sectors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PiaUserSectorsTest,
    ::testing::Values(SectorCase{"AllBlocks", 0, 500, 0, 0, 2'048'000},
                      SectorCase{"Type4TakesCapacityBlocks", 4, 500, 0, 0, 1'024'000},
                      SectorCase{"Type4NeverMoreThanTheDrive", 4, 2000, 0, 0, 2'048'000},
                      SectorCase{"Type1Bit6Clear", 1, 500, 0x00, 0, 1'024'000},
                      SectorCase{"Type1Bit6Set", 1, 500, 0x40, 0, 2'048'000},
                      SectorCase{"Byte38Bit3PicksOtherPagesWord", 0, 0, 0, 0x08, 1'024'000},
                      SectorCase{"Byte38Bit0DoesNot", 0, 0, 0, 0x01, 2'048'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PiaAlignment, PagesTimesSectorsPerPage) {
  std::array<std::uint8_t, 1024> boot{};
  boot[50] = 0x01, boot[51] = 0x02;  // 258 pages
  boot[57] = 4;
  // 258 x 4 = 1,032. The page count is read high byte first.
  EXPECT_EQ(PiaAlignmentUnit(boot), 1032u);
}

// --- LUN layout ---------------------------------------------------------------------------

PiaPlanInput Input(int partition_type, std::uint64_t sectors, std::uint32_t alignment) {
  // Fields not set here keep the defaults of PiaPlanInput; the cases add ratios, hidden area and
  // bins on top.
  PiaPlanInput in;
  in.user_sectors = sectors;
  in.alignment = alignment;
  in.partition_type = partition_type;
  return in;
}

// One plan with its expected total and the sector values of the first three LUNs. The test itself
// expects zeros for the fourth.
struct LayoutCase {
  const char* name;
  PiaPlanInput input;
  std::uint64_t total;
  std::array<std::uint64_t, 3> capacity;
  std::array<std::uint64_t, 3> offset;
};

// Bin sizes in MiB, largest first. Bins are numbered from 1, and bin n belongs to bit n - 1 of
// bin_fix_mask.
const std::int32_t kBins[] = {600, 400, 200};

std::vector<LayoutCase> LayoutCases() {
  std::vector<LayoutCase> cases;
  auto add = [&](const char* name, PiaPlanInput in, std::uint64_t total,
                 std::array<std::uint64_t, 3> capacity, std::array<std::uint64_t, 3> offset) {
    cases.push_back({name, in, total, capacity, offset});
  };
  add("OneLun", Input(0, 1'000'000, 64), 1'000'000, {1'000'000, 0, 0}, {0, 0, 0});
  add("CdromOnly", Input(1, 5'000, 0), 5'000, {5'000, 0, 0}, {0, 0, 0});
  PiaPlanInput two = Input(2, 1'000'001, 64);
  // Half of 1,000,001 is 500,000, which is 7,812.5 units of 64. Rounding up to 7,813 units gives
  // 500,032, and the last LUN takes the remaining 499,969 without alignment.
  two.lun0_ratio = 50;
  add("TwoLunsAligned", two, 1'000'001, {500'032, 499'969, 0}, {0, 500'032, 0});
  PiaPlanInput three = Input(6, 1'000, 1);
  three.lun0_ratio = 30, three.lun1_ratio = 30;
  add("ThreeLuns", three, 1'000, {300, 300, 400}, {0, 300, 600});
  PiaPlanInput cdrom = Input(4, 11'000, 1);
  // The ratio applies to what the CD-ROM image leaves: (11,000 - 1,000) x 50 % = 5,000. LUN 0 then
  // gets the image on top, 6,000 in all.
  cdrom.lun0_ratio = 50, cdrom.cdrom_sectors = 1'000;
  add("CdromPlusPublic", cdrom, 11'000, {6'000, 5'000, 0}, {0, 6'000, 0});
  PiaPlanInput cdrom3 = Input(7, 11'000, 1'000);
  // LUN 0 is 10,000 x 20 % + 1,000 = 3,000 and LUN 1 is 10,000 x 30 % = 3,000. Both are multiples
  // of the unit of 1,000, and the last LUN gets the other 5,000.
  cdrom3.lun0_ratio = 20, cdrom3.lun1_ratio = 30, cdrom3.cdrom_sectors = 1'000;
  add("CdromPublicSecurity", cdrom3, 11'000, {3'000, 3'000, 5'000}, {0, 3'000, 6'000});
  PiaPlanInput hidden = Input(0, 1'000'000, 1);
  // 100 MiB x 2,048 = 204,800 sectors come off the LUN, while the total still counts them.
  hidden.hidden_area = true, hidden.hidden_mib = 100;
  add("HiddenAreaAtTheEnd", hidden, 1'000'000, {795'200, 0, 0}, {0, 0, 0});
  PiaPlanInput max = Input(0, 1'000'000, 1);
  // The maximum lowers the total itself to 100 x 2,048 sectors.
  max.capacity_type = 3, max.capacity_max_mib = 100;
  add("CapacityType3Max", max, 204'800, {204'800, 0, 0}, {0, 0, 0});
  PiaPlanInput fixed = Input(0, 1'000'000, 1);  // 488 MiB: bin 2 (400 MiB)
  // Mask 0x2 has the bit of bin 2 set, so the drive is cut down to the size of that bin: 400 x
  // 2,048 = 819,200.
  fixed.capacity_type = 2, fixed.bin_capacities = kBins, fixed.bin_fix_mask = 0x2;
  add("BinFixedCapacity", fixed, 819'200, {819'200, 0, 0}, {0, 0, 0});
  PiaPlanInput not_fixed = fixed;
  // 0x5 marks bins 1 and 3 but not bin 2, so the drive keeps its full size.
  not_fixed.bin_fix_mask = 0x5;
  add("BinNotFixed", not_fixed, 1'000'000, {1'000'000, 0, 0}, {0, 0, 0});
  // 50 % of 0xF0000000 sectors needs 64-bit arithmetic.
  PiaPlanInput big = Input(2, 0xF000'0000, 1);
  big.lun0_ratio = 50;
  add("RatioOfLargeDrive", big, 0xF000'0000, {0x7800'0000, 0x7800'0000, 0}, {0, 0x7800'0000, 0});
  return cases;
}

class PiaLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PiaLayoutTest, CapacitiesAndOffsets) {
  PiaLayout layout;
  // The layout is read only after kOk; a refused plan says nothing about its content.
  ASSERT_EQ(PlanPiaLayout(GetParam().input, layout), PiaPlanResult::kOk);
  EXPECT_EQ(layout.total, GetParam().total);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(layout.lun_capacity[i], GetParam().capacity[i]) << "LUN " << i;
    EXPECT_EQ(layout.lun_offset[i], GetParam().offset[i]) << "LUN " << i;
  }
  EXPECT_EQ(layout.lun_capacity[3], 0u);
  EXPECT_EQ(layout.lun_offset[3], 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PiaLayoutTest, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PiaLayout, HiddenAreaFields) {
  PiaPlanInput in = Input(0, 1'000'000, 1);
  in.hidden_area = true, in.hidden_mib = 100;
  PiaLayout layout;
  ASSERT_EQ(PlanPiaLayout(in, layout), PiaPlanResult::kOk);
  EXPECT_EQ(layout.hidden, 204'800u);
  // 1,000,000 - 204,800 = 795,200, so the hidden area begins where LUN 0 ends.
  EXPECT_EQ(layout.hidden_offset, 795'200u);
}

TEST(PiaLayout, BinIndexIsTheFirstBinReached) {
  PiaPlanInput in = Input(0, 1'000'000, 1);
  // No fix mask is given: the bin is reported even when it does not change the capacity. 488 MiB
  // misses the 600 of bin 1 and reaches the 400 of bin 2.
  in.capacity_type = 2, in.bin_capacities = kBins;
  PiaLayout layout;
  ASSERT_EQ(PlanPiaLayout(in, layout), PiaPlanResult::kOk);
  EXPECT_TRUE(layout.bin_found);
  EXPECT_EQ(layout.bin_index, 2);
  // The same layout object is passed again, so the plan has to reset bin_found and bin_index from
  // the earlier run.
  in.user_sectors = 100 * 2048;  // below every bin
  ASSERT_EQ(PlanPiaLayout(in, layout), PiaPlanResult::kOk);
  EXPECT_FALSE(layout.bin_found);
  EXPECT_EQ(layout.bin_index, 0);
}

TEST(PiaLayout, TypeAbove7WritesNoLunField) {
  PiaLayout layout;
  // An unknown type is not an error. The plan succeeds with lun_fields false, and WritePiaLayout
  // then leaves out even the total.
  ASSERT_EQ(PlanPiaLayout(Input(8, 1'000, 1), layout), PiaPlanResult::kOk);
  EXPECT_FALSE(layout.lun_fields);
  PIARecord pia = ZeroPia();
  WritePiaLayout(layout, pia);
  EXPECT_EQ(Bytes(pia), Bytes(ZeroPia()));
}

struct FailureCase {
  const char* name;
  PiaPlanInput input;
  PiaPlanResult result;
};

std::vector<FailureCase> FailureCases() {
  std::vector<FailureCase> cases;
  PiaPlanInput zero_hidden = Input(0, 1'000'000, 1);
  // hidden_mib is left at its default, so the area is switched on without a size.
  zero_hidden.hidden_area = true;
  cases.push_back({"HiddenSizeZero", zero_hidden, PiaPlanResult::kHiddenAreaInvalid});
  PiaPlanInput big_hidden = zero_hidden;
  big_hidden.hidden_mib = 1000;  // 2,048,000 sectors of 1,000,000
  cases.push_back({"HiddenLargerThanDrive", big_hidden, PiaPlanResult::kHiddenAreaInvalid});
  // A unit of 0 is refused where a LUN boundary has to be rounded. The CdromOnly layout above
  // accepts it, having no such boundary.
  PiaPlanInput no_unit = Input(2, 1'000, 0);
  no_unit.lun0_ratio = 50;
  cases.push_back({"AlignmentZero", no_unit, PiaPlanResult::kBadAlignment});
  PiaPlanInput over = Input(2, 1'000'001, 64);
  // 1,000,001 rounded up to a multiple of 64 is 1,000,064, so LUN 1 would start 63 sectors past
  // the end.
  over.lun0_ratio = 100;  // rounds up past the end
  cases.push_back({"Lun1OffsetPastEnd", over, PiaPlanResult::kLunOutsideArea});
  PiaPlanInput ratios = Input(6, 1'000, 1);
  // 600 + 600 sectors pass the 1,000 available, leaving no room for the third LUN.
  ratios.lun0_ratio = 60, ratios.lun1_ratio = 60;
  cases.push_back({"RatiosAbove100", ratios, PiaPlanResult::kLunOutsideArea});
  PiaPlanInput negative = Input(2, 1'000, 1);
  negative.lun0_ratio = -10;
  cases.push_back({"NegativeRatio", negative, PiaPlanResult::kLunOutsideArea});
  PiaPlanInput image = Input(5, 1'000, 1);
  image.cdrom_sectors = 1'001;
  cases.push_back({"CdromLargerThanDrive", image, PiaPlanResult::kLunOutsideArea});
  // One more than the largest value that the 4-byte fields of the record can hold.
  cases.push_back({"TotalAbove32Bits", Input(0, 0x1'0000'0000, 1), PiaPlanResult::kTooLarge});
  return cases;
}

class PiaFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PiaFailureTest, IsRefused) {
  PiaLayout layout;
  EXPECT_EQ(PlanPiaLayout(GetParam().input, layout), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Failures, PiaFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Bytes of the area ----------------------------------------------------------------------

struct BytesCase {
  const char* name;
  PiaPlanInput input;
  const char* first_44_hex;  // the rest of the area stays 0
};

// The hex text is eleven 4-byte words: the total, four LUN capacities, the hidden capacity, four
// LUN offsets and the hidden offset. For two LUNs, 0x07A140 = 500,032 therefore appears twice, as
// the capacity of LUN 0 and as the offset of LUN 1.
std::vector<BytesCase> BytesCases() {
  PiaPlanInput two = Input(2, 1'000'001, 64);
  two.lun0_ratio = 50;
  PiaPlanInput hidden = Input(0, 1'000'000, 1);
  hidden.hidden_area = true, hidden.hidden_mib = 100;
  return {
      {"TwoLunLayoutBigEndian", two,
       "00 0F 42 41  00 07 A1 40  00 07 A1 01  00 00 00 00  00 00 00 00  00 00 00 00"
       "00 00 00 00  00 07 A1 40  00 00 00 00  00 00 00 00  00 00 00 00"},
      // total 1,000,000; LUN 0 795,200; hidden 204,800 at 795,200.
      {"HiddenCapacityAndOffset", hidden,
       "00 0F 42 40  00 0C 22 40  00 00 00 00  00 00 00 00  00 00 00 00  00 03 20 00"
       "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 0C 22 40"},
  };
}

class PiaBytesTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(PiaBytesTest, LayoutFieldsBigEndian) {
  PiaLayout layout;
  ASSERT_EQ(PlanPiaLayout(GetParam().input, layout), PiaPlanResult::kOk);
  PIARecord pia = ZeroPia();
  WritePiaLayout(layout, pia);
  std::vector<std::uint8_t> expected = Hex(GetParam().first_44_hex);
  // Bytes after the first 44 are expected to be zero, so a write past the layout fields fails the
  // test.
  expected.resize(sizeof(PIARecord), 0);
  EXPECT_EQ(Bytes(pia), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PiaBytesTest, ::testing::ValuesIn(BytesCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct SecurityCase {
  const char* name;
  PiaSecurityTexts texts;
  // Expected return value. It is false only for the password that does not fit; an overlong user
  // name or hint is dropped without failing the call.
  bool stored;
  // Expected bytes 44 and 45. The flags are 0x03 in the rows where password and user name are both
  // empty, otherwise 0x02.
  std::uint8_t retry, flags;
  const char* password_hex;  // 16 bytes each
  const char* username_hex;
  const char* hint_hex;
};

constexpr const char* kZero16 = "00000000000000000000000000000000";

// The texts are password, user name, hint and retry count. Sixteen characters fill a slot with no
// terminator; seventeen are too many and leave it zero, not cut short. A refused password also
// keeps the other two texts out, though retry and flags are still written. The retry count uses
// leading digits, falls back to 6 when there are none, and stops at 255.
const SecurityCase kSecurityCases[] = {
    {"AllEmpty", {u"", u"", u"", u""}, true, 6, 0x03, kZero16, kZero16, kZero16},
    {"Texts", {u"abc", u"u", u"h", u"3"}, true, 3, 0x02, "61626300000000000000000000000000",
     "75000000000000000000000000000000", "68000000000000000000000000000000"},
    {"PasswordFillsItsSlot", {u"0123456789ABCDEF", u"usr", u"", u"10"}, true, 10, 0x02,
     "30313233343536373839414243444546", "75737200000000000000000000000000", kZero16},
    {"LongPasswordIsRefused", {u"0123456789ABCDEFG", u"usr", u"h", u""}, false, 6, 0x02, kZero16,
     kZero16, kZero16},
    {"LongUserNameAndHintStayZero", {u"pw", u"0123456789ABCDEFG", u"0123456789ABCDEFG", u"x"}, true,
     6, 0x02, "70770000000000000000000000000000", kZero16, kZero16},
    {"RetryLeadingDigits", {u"", u"", u"", u"12x"}, true, 12, 0x03, kZero16, kZero16, kZero16},
    {"RetryAboveByte", {u"", u"", u"", u"999"}, true, 255, 0x03, kZero16, kZero16, kZero16},
};

class PiaSecurityTest : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(PiaSecurityTest, BytesOfTheSecureLunFields) {
  const SecurityCase& c = GetParam();
  PIARecord pia = ZeroPia();
  // The record is compared after a refusal too, because part of it has been written by then.
  EXPECT_EQ(WritePiaSecurity(c.texts, pia), c.stored);
  std::vector<std::uint8_t> expected(sizeof(PIARecord), 0);
  expected[44] = c.retry;
  expected[45] = c.flags;
  // Three 16-byte slots follow one another from byte 48. Bytes 46 and 47 stay zero.
  testing::Place(expected, 48, Hex(c.password_hex));
  testing::Place(expected, 64, Hex(c.username_hex));
  testing::Place(expected, 80, Hex(c.hint_hex));
  EXPECT_EQ(Bytes(pia), expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, PiaSecurityTest, ::testing::ValuesIn(kSecurityCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::device
