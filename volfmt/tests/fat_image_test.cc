// FAT volumes of many shapes, each accepted by fsck.fat, read by minfo and, with an
// MBR, shown by sfdisk.
#include <gtest/gtest.h>

#include <string>

#include "bytes.h"
#include "fat_format.h"
#include "fat_layout.h"
#include "support/checkers.h"
#include "support/fixtures.h"

namespace volfmt {
namespace {

using namespace volfmt_test;

// One volume shape and what the finished image must show. A value of -1 in fat_bits, fat_count or
// spc is the same as in FatDefaults, so the formatter picks that value and the expect_ fields
// check its choice. The volume begins at start + hidden: 100000 + 64 = 100064 for
// Fat16LunAtOffset.
struct FatImageCase {
  const char* name;
  std::uint32_t device;  // device sectors
  std::uint64_t start;
  std::uint64_t hidden;
  bool mbr;
  int fat_bits;
  int fat_count;
  int spc;
  int align_unit;  // 0: no alignment
  int align_offset;
  int recommend_type;
  std::uint64_t total;  // 0: to the end of the device
  int expect_bits;
  std::uint32_t expect_spc;
  std::uint32_t expect_clusters = 0;  // 0: not checked
};

std::ostream& operator<<(std::ostream& os, const FatImageCase& c) { return os << c.name; }

// Starts from FatDefaults and sets just what the case asks for. With align_unit 0 the alignment
// fields stay as they were, and with total 0 the all-ones total of FatDefaults stays, which makes
// the volume run to the end of the device.
FatFmtParam ParamOf(const FatImageCase& c) {
  FatFmtParam p = FatDefaults(c.device);
  p.fatBits = c.fat_bits;
  p.fatCount = c.fat_count;
  p.sectorsPerCluster = c.spc;
  p.createMbr = c.mbr;
  p.verify = 1;
  p.recommendType = c.recommend_type;
  if (c.align_unit != 0) {
    p.alignDataCluster = 1;
    p.alignDataClusterSize = c.align_unit;
    p.alignOffset = c.align_offset;
  }
  if (c.total != 0) SetTotal(p, c.total);
  SetLabel(p.label, u"QV DATA");
  return p;
}

class FatImageTest : public ::testing::TestWithParam<FatImageCase> {};

TEST_P(FatImageTest, PassesFsckAndMtoolsAndSfdisk) {
  const FatImageCase& c = GetParam();
  MemDisk disk(c.device);
  FatFmtParam p = ParamOf(c);
  ASSERT_EQ(RunFormatFat(disk, p, c.start, c.hidden), 0);
  ASSERT_FALSE(disk.out_of_range);
  const std::uint64_t first = c.start + c.hidden;
  // Must match what the formatter works out for itself when no total is given: Fat16Default64MiB
  // has 131072 - 63 = 131009 sectors.
  const std::uint64_t sectors = c.total ? c.total : c.device - first;
  std::vector<std::uint8_t> boot = disk.Read(first);
  EXPECT_EQ(boot[13], c.expect_spc);
  // The 16-bit FAT size at offset 22 is zero on FAT32, which keeps its size in the 32-bit field at
  // offset 36. FAT12 and FAT16 both use the short field, so the next check compares both as 0.
  const bool fat32 = GetLe16(&boot[22]) == 0;
  EXPECT_EQ(fat32 ? 32 : 0, c.expect_bits == 32 ? 32 : 0);

  // The disk image starts at start, where the MBR lies, and so has to cover the hidden sectors as
  // well as the volume. Without an MBR the count is 0 and no disk image is written.
  ImageFiles files(disk, first, sectors, c.start, c.mbr ? c.hidden + sectors : 0);
  EXPECT_TRUE(FatVolumeClean(files));
  // fsck.fat's own cluster count agrees with the layout in the boot sector.
  const std::uint32_t fat_size = fat32 ? GetLe32(&boot[36]) : GetLe16(&boot[22]);
  // Reserved sectors, all FATs and the root directory at 32 bytes an entry, rounded up to whole
  // sectors. For Fat12At4084Clusters this has to come to 4123 - 4084 = 39.
  const std::uint32_t first_data =
      GetLe16(&boot[14]) + boot[16] * fat_size + (GetLe16(&boot[17]) * 32 + 511) / 512;
  const std::uint64_t clusters = (sectors - first_data) / boot[13];
  // The slash ties the match to the total in "U/T clusters", so neither the used count nor the
  // last digits of a longer number can match.
  EXPECT_NE(files.FsckFat().output.find("/" + std::to_string(clusters) + " clusters"),
            std::string::npos);
  if (c.expect_clusters != 0) {
    EXPECT_EQ(clusters, c.expect_clusters);
  }

  auto info = files.Minfo();
  EXPECT_EQ(info["exit"], "0");
  EXPECT_EQ(info["cluster size"], std::to_string(c.expect_spc) + " sectors");
  EXPECT_EQ(info["hidden sectors"], std::to_string(c.hidden));
  EXPECT_EQ(info["reserved (boot) sectors"], std::to_string(GetLe16(&boot[14])));
  EXPECT_EQ(info["fats"], std::to_string(boot[16]));
  EXPECT_EQ(info["disk label"], "\"QV DATA    \"");
  ToolResult dir = files.Mtools("mdir", {"::"});
  EXPECT_EQ(dir.exit_code, 0) << dir.output;
  EXPECT_NE(dir.output.find("Volume in drive : is QV DATA"), std::string::npos) << dir.output;

  if (c.mbr) {
    ToolResult sf = files.Sfdisk();
    EXPECT_EQ(sf.exit_code, 0) << sf.output;
    // Partition type as sfdisk prints it, in hexadecimal without a prefix.
    const char* type = c.expect_bits == 12 ? "1" : c.expect_bits == 16 ? "e" : "c";
    // sfdisk right-aligns the start in 12 columns, so 63 needs ten spaces before it.
    std::string line = ": start=" + std::string(12 - std::to_string(c.hidden).size(), ' ') +
                       std::to_string(c.hidden) + ", size=";
    EXPECT_NE(sf.output.find(line), std::string::npos) << sf.output;
    EXPECT_NE(sf.output.find(std::to_string(sectors) + ", type=" + type), std::string::npos)
        << sf.output;
  }
}

// Several shapes sit on a limit: 8400 + 63 leaves exactly 8400 sectors, the largest size for which
// FAT12 is recommended, and 4084 clusters is the most FAT12 may have.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FatImageTest,
    ::testing::Values(
        FatImageCase{"Fat12Floppy", 2880, 0, 0, false, -1, -1, -1, 0, 0, 0, 0, 12, 4},
        FatImageCase{"Fat12WithMbr", 8400 + 63, 0, 63, true, -1, -1, -1, 0, 0, 0, 0, 12, 4},
        FatImageCase{"Fat12At4084Clusters", 4123, 0, 0, false, 12, -1, 1, 0, 0, 0, 0, 12, 1, 4084},
        FatImageCase{"Fat16At4090Clusters", 4155, 0, 0, false, 16, -1, 1, 0, 0, 0, 0, 16, 1, 4090},
        FatImageCase{"Fat16At65520Clusters", 66065, 0, 0, false, 16, -1, 1, 0, 0, 0, 0, 16, 1, 65520},
        FatImageCase{"Fat16Default64MiB", 131072, 0, 63, true, -1, -1, -1, 0, 0, 0, 0, 16, 4},
        FatImageCase{"Fat16OneFat", 65536, 0, 0, false, 16, 1, -1, 0, 0, 0, 0, 16, 4},
        FatImageCase{"Fat16HiddenNoMbr", 70000, 0, 2048, false, 16, -1, 2, 0, 0, 0, 0, 16, 2},
        FatImageCase{"Fat16LunAtOffset", 300000, 100000, 64, true, 16, -1, -1, 0, 0, 2, 150000,
                     16, 4},
        FatImageCase{"Fat16Align1024", 262144, 0, 0, false, 16, -1, 4, 1024, 0, 0, 0, 16, 4},
        FatImageCase{"Fat16Align16Mbr", 262144, 0, 64, true, 16, -1, 4, 16, 0, 0, 0, 16, 4},
        FatImageCase{"Fat32Type1Table", 8000000, 0, 0, false, -1, -1, -1, 0, 0, 1, 0, 32, 64},
        FatImageCase{"Fat32Station8GiB", 16777216, 0, 64, true, 32, -1, 8, 16, -8, 2,
                     16777216 - 64 - 1, 32, 8},
        FatImageCase{"Fat32Default64GiB", 134217728, 0, 0, false, -1, -1, -1, 0, 0, 0, 0, 32, 64}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace volfmt
