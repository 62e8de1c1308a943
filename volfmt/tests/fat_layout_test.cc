// Layout decisions of the FAT formatter: tables, parameter checks, alignment and the
// cluster-count limits of each FAT type.
#include <gtest/gtest.h>

#include <string>

#include "fat_layout.h"
#include "platform/debug_output.h"
#include "support/fixtures.h"

namespace volfmt {
namespace {

using namespace volfmt_test;

// Most checks take the sizes on both sides of a table step, such as 8400 for FAT12 and 8401 for
// FAT16. A change to a comparison from "up to" to "below" therefore shows up here.
TEST(FatTables, FatTypeAndClusterSizeBoundaries) {
  EXPECT_EQ(RecommendFatBits(8400, 0), 12);
  EXPECT_EQ(RecommendFatBits(8401, 0), 16);
  EXPECT_EQ(RecommendFatBits(2097152, 0), 16);
  EXPECT_EQ(RecommendFatBits(2097153, 0), 32);
  EXPECT_EQ(RecommendFatBits(1049431, 2), 16);
  EXPECT_EQ(RecommendFatBits(1049432, 2), 32);

  // A cluster size of 0 means that the table has no recommendation, at either end: for FAT16, 8400
  // sectors are too few and 4194305 too many. The last argument selects another FAT32 table, in
  // which 1049432 sectors already give 16.
  EXPECT_EQ(RecommendClusterSize(100000, 12, false), 4u);
  EXPECT_EQ(RecommendClusterSize(8400, 16, false), 0u);
  EXPECT_EQ(RecommendClusterSize(32680, 16, false), 2u);
  EXPECT_EQ(RecommendClusterSize(32681, 16, false), 4u);
  EXPECT_EQ(RecommendClusterSize(4194304, 16, false), 64u);
  EXPECT_EQ(RecommendClusterSize(4194305, 16, false), 0u);
  EXPECT_EQ(RecommendClusterSize(66600, 32, false), 0u);
  EXPECT_EQ(RecommendClusterSize(532481, 32, false), 8u);
  EXPECT_EQ(RecommendClusterSize(16777217, 32, false), 16u);
  EXPECT_EQ(RecommendClusterSize(67108865, 32, false), 64u);
  EXPECT_EQ(RecommendClusterSize(1049431, 32, true), 8u);
  EXPECT_EQ(RecommendClusterSize(1049432, 32, true), 16u);
  EXPECT_EQ(RecommendClusterSize(268435455, 32, true), 64u);
  EXPECT_EQ(RecommendClusterSize(268435456, 32, true), 0u) << "no row past the table";

  EXPECT_EQ(SdRecommendation(8032).align, 16u);
  EXPECT_EQ(SdRecommendation(130783).fat_bits, 12);
  EXPECT_EQ(SdRecommendation(130784).fat_bits, 16);
  EXPECT_EQ(SdRecommendation(4194240).align, 8192u);
  EXPECT_EQ(SdRecommendation(4294967296ull).sectors_per_cluster, 0u);
}

// One change to otherwise valid parameters and the expected verdict. A null message means that the
// debug output is not looked at.
struct CheckCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(FatFmtParam&);
  bool ok;
  const char16_t* message;
};

std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.name; }

class CheckFatParamTest : public ::testing::TestWithParam<CheckCase> {};

// FatDefaults passes the check by itself (the "Defaults" case), so a rejection comes from the
// change. The message is compared too, because a parameter set could be turned down for a
// different reason than the one under test.
TEST_P(CheckFatParamTest, AcceptsOrRejectsWithItsMessage) {
  FatFmtParam p = FatDefaults(100000);
  GetParam().change(p);
  platform::DebugCapture capture;
  EXPECT_EQ(CheckFatParam(p), GetParam().ok);
  if (GetParam().message) {
    EXPECT_TRUE(capture.Contains(GetParam().message));
  }
}

// At namespace scope, so that the captureless lambda below can name it and the pointers it stores
// stay valid after it returns.
const char16_t kSrc[] = u"/nonexistent";

// The cluster sizes separate two rules: 3 is in range but not a power of two, while 256 is a power
// of two but over the limit of 128. Zero has to be reported as out of range, not as a wrong
// multiple.
INSTANTIATE_TEST_SUITE_P(
    Fields, CheckFatParamTest,
    ::testing::Values(
        CheckCase{"Defaults", [](FatFmtParam&) {}, true, nullptr},
        CheckCase{"OneSectorCluster", [](FatFmtParam& p) { p.sectorsPerCluster = 1; }, true, nullptr},
        CheckCase{"Cluster128", [](FatFmtParam& p) { p.sectorsPerCluster = 128; }, true, nullptr},
        CheckCase{"Cluster3", [](FatFmtParam& p) { p.sectorsPerCluster = 3; }, false,
                  u"Cluster size must be multiply of 2, your input is 3 sectors\n"},
        CheckCase{"Cluster256", [](FatFmtParam& p) { p.sectorsPerCluster = 256; }, false,
                  u"invalid cluster size, 256 sectors\n"},
        CheckCase{"Cluster0", [](FatFmtParam& p) { p.sectorsPerCluster = 0; }, false,
                  u"invalid cluster size, 0 sectors\n"},
        CheckCase{"FatBits8", [](FatFmtParam& p) { p.fatBits = 8; }, false, u"Invalid FAT bit 8\n"},
        CheckCase{"ThreeFats", [](FatFmtParam& p) { p.fatCount = 3; }, false,
                  u"Number of FAT cannot be greater than two, you provided 3\n"},
        CheckCase{"NoFat", [](FatFmtParam& p) { p.fatCount = 0; }, false, u"Number of FAT must be"},
        CheckCase{"RootEntriesOver16Bits", [](FatFmtParam& p) { p.rootEntries = 65536; }, false,
                  u"Invalid number of root entries 65536\n"},
        CheckCase{"RecommendType3", [](FatFmtParam& p) { p.recommendType = 3; }, false,
                  u"Invalid recommend type 3\n"},
        CheckCase{"SeventeenSources", [](FatFmtParam& p) { p.copyCount = 17; }, false,
                  u"Invalid number of copy sources 17\n"},
        CheckCase{"NegativeSources", [](FatFmtParam& p) { p.copyCount = -1; }, false,
                  u"Invalid number of copy sources -1\n"},
        CheckCase{"MissingSource", [](FatFmtParam& p) { p.copyCount = 1; }, false,
                  u"Copy source 0 is not given\n"},
        CheckCase{"DirToRootWithTwoSources",
                  [](FatFmtParam& p) {
                    // Both sources and both destinations are filled in, so the check for a missing
                    // source cannot reject the case before the flag is looked at.
                    p.copyCount = 2;
                    p.sources[0] = p.sources[1] = p.destinations[0] = p.destinations[1] = kSrc;
                    p.copyFlags = CCOPY_FLAG_DIR_TO_ROOT;
                  },
                  false,
                  u"only one directroy can be copied when using CCOPY_FLAG_DIR_TO_ROOT flag!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the layout decision on a copy of the parameters. `bits` receives the FAT type, or -1 on
// failure; the layout is returned either way, so a caller that expects a failure should look at
// `bits` alone.
FatLayout Decide(FatFmtParam p, std::uint32_t sectors, std::uint64_t first = 0, int* bits = nullptr) {
  FatLayout layout;
  int r = DecideFatLayout(p, &layout, first, sectors, p.recommendType);
  if (bits) *bits = r;
  return layout;
}

// FAT16, 4 sectors per cluster, 512 root entries (D = 32): a volume of 34,100 sectors has
// F = 34, so NF + D = 100. No i below 256 makes i + 100 a multiple of 1,024: the reserved
// count is the padding of the first step, aligned from the device's sector 0.
TEST(FatAlignment, LargeUnitUsesThePaddingStep) {
  // F follows from 34100 / 4 = 8525 clusters at two bytes each, which fill 33.3 sectors and so
  // take 34. The padding is then 1024 - 100 = 924.
  FatFmtParam p = FatDefaults(0);
  p.fatBits = 16;
  p.sectorsPerCluster = 4;
  p.alignDataCluster = 1;
  p.alignDataClusterSize = 1024;
  FatLayout at0 = Decide(p, 34100, 0);
  ASSERT_EQ(at0.fat_size, 34u);
  EXPECT_EQ(at0.reserved, 924u);
  EXPECT_EQ(at0.first_data, 1024u);
  // The volume's first sector counts here: 63 + 861 + 100 = 1024, so the data area is aligned on
  // the device though not within the volume.
  FatLayout at63 = Decide(p, 34100, 63);
  EXPECT_EQ(at63.reserved, 861u);
  EXPECT_EQ((63 + at63.first_data) % 1024, 0u);
}

TEST(FatAlignment, SmallUnitTakesSmallestReservedCountThenMovesBy64WithMbr) {
  FatFmtParam p = FatDefaults(0);
  p.fatBits = 16;
  p.sectorsPerCluster = 4;
  p.alignDataCluster = 1;
  p.alignDataClusterSize = 16;
  // 12 + 100 = 112 is 7 times 16. Had sector 63 been counted, as with the large unit, the answer
  // would be 13, since 63 + 13 + 100 = 176.
  FatLayout plain = Decide(p, 34100, 63);  // NF + D = 100: i = 12
  EXPECT_EQ(plain.reserved, 12u);
  EXPECT_EQ(plain.first_data % 16, 0u) << "aligned within the volume";
  // An MBR adds 64 reserved sectors. As 64 is a multiple of 16, the data area stays aligned: 76 +
  // 100 = 176.
  p.createMbr = 1;
  EXPECT_EQ(Decide(p, 34100, 63).reserved, 12u + 64u);
}

// The offset is added to the count i that reaches the boundary, so the data area starts at 24 +
// 100 = 124, four sectors before 128. An i of 4 or less would leave no reserved sector at all.
TEST(FatAlignment, NegativeOffsetSkipsSmallCountsAndMbrTakes64Off) {
  FatFmtParam p = FatDefaults(0);
  p.fatBits = 16;
  p.sectorsPerCluster = 4;
  p.alignDataCluster = 1;
  p.alignDataClusterSize = 128;
  p.alignOffset = -4;
  // i > 4 with (i + 100) mod 128 = 0: i = 28, R = 24.
  EXPECT_EQ(Decide(p, 34100).reserved, 24u);
  p.alignDataClusterSize = 256;
  p.alignOffset = -64;
  p.createMbr = 1;
  // i = 156, R = 92 > 64, so 92 - 64 = 28.
  EXPECT_EQ(Decide(p, 34100).reserved, 28u);
}

// The -1 from FatDefaults counts as not given and 0 as given but invalid. Both fail, each with its
// own message.
TEST(FatAlignment, MissingOrZeroUnitIsRejected) {
  FatFmtParam p = FatDefaults(0);
  p.alignDataCluster = 1;
  platform::DebugCapture capture;
  int bits = 0;
  Decide(p, 100000, 0, &bits);
  EXPECT_EQ(bits, -1);
  EXPECT_TRUE(capture.Contains(u"doesn't provide align_data_cluster_size information"));
  p.alignDataClusterSize = 0;
  Decide(p, 100000, 0, &bits);
  EXPECT_EQ(bits, -1);
  EXPECT_TRUE(capture.Contains(u"Invalid alignment unit 0 sectors\n"));
}

// The recommendation overrides the caller: one FAT is asked for and alignment is left off, yet the
// layout has two FATs and a data area on a multiple of 8192. Each override has to be reported.
TEST(FatAlignment, Type1TableForcesAlignmentAndTwoFats) {
  FatFmtParam p = FatDefaults(0);
  p.recommendType = 1;
  p.fatCount = 1;
  platform::DebugCapture capture;
  int bits = 0;
  FatLayout l = Decide(p, 8000000, 0, &bits);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(l.fat_count, 2u);
  EXPECT_EQ(l.sectors_per_cluster, 64u);
  EXPECT_EQ(l.first_data % 8192, 0u);
  EXPECT_TRUE(capture.Contains(u"Forcing align_data_cluster when using MSFAT recommend alt 1\n"));
  EXPECT_TRUE(capture.Contains(u"Forcing number of FAT to 2\n"));
}

// Sectors of a FAT16 volume with one sector per cluster and `clusters` clusters.
std::uint32_t Fat16SectorsFor(std::uint32_t clusters) {
  FatFmtParam p = FatDefaults(0);
  p.fatBits = 16;
  p.sectorsPerCluster = 1;
  platform::DebugCapture quiet;
  // Finds the smallest fitting size by trial. The volume is larger than its cluster count by the
  // reserved sectors, FATs and root directory; for 65524 clusters two FATs of 256 sectors and a
  // 32-sector root take 544, well within the 2000 tries. A result of 0 means that no size fitted.
  for (std::uint32_t s = clusters; s < clusters + 2000; ++s) {
    int bits = 0;
    FatLayout l = Decide(p, s, 0, &bits);
    if (bits == 16 && l.cluster_count == clusters) return s;
  }
  return 0;
}

TEST(FatClusterLimits, Fat16NearTheLimitsWarnsOrFails) {
  FatFmtParam p = FatDefaults(0);
  p.fatBits = 16;
  p.sectorsPerCluster = 1;
  std::uint32_t s4090 = Fat16SectorsFor(4090);
  ASSERT_NE(s4090, 0u);
  platform::DebugCapture capture;
  int bits = 0;
  EXPECT_EQ(Decide(p, s4090, 0, &bits).cluster_count, 4090u);
  EXPECT_EQ(bits, 16);
  EXPECT_TRUE(capture.Contains(u"Total cluster number is too close to bounary\n"));
  // One sector is one cluster, and 4090 and 4084 clusters both need 16 FAT sectors of 256 entries,
  // so six sectors less are exactly six clusters less. FAT16 needs at least 4085.
  Decide(p, s4090 - 6, 0, &bits);  // 4,084 clusters
  EXPECT_EQ(bits, -1);
  EXPECT_EQ(Fat16SectorsFor(65524) != 0, true);
  // One sector more is one cluster more, as the 256 FAT sectors still have room. 65525 is the
  // first count that belongs to FAT32.
  Decide(p, Fat16SectorsFor(65524) + 1, 0, &bits);  // 65,525 clusters
  EXPECT_EQ(bits, -1);
}

TEST(FatClusterLimits, TooSmallVolumesAndFat32RootEntriesAreRejected) {
  FatFmtParam p = FatDefaults(0);
  platform::DebugCapture capture;
  int bits = 0;
  Decide(p, 20, 0, &bits);
  EXPECT_EQ(bits, -1);
  // The volume is now large enough for FAT32, so the fixed root directory size is what gets
  // refused; on FAT32 the root is an ordinary cluster chain.
  p.fatBits = 32;
  p.rootEntries = 512;
  Decide(p, 8000000, 0, &bits);
  EXPECT_EQ(bits, -1);
  EXPECT_TRUE(capture.Contains(u"FAT32 has no fixed root directory"));
}

}  // namespace
}  // namespace volfmt
