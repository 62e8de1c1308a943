// exFAT volumes of many shapes, each accepted by fsck.exfat and, with an MBR, shown
// by sfdisk; the label read back by exfatlabel.
#include <gtest/gtest.h>

#include <string>

#include "bytes.h"
#include "exfat_format.h"
#include "support/checkers.h"
#include "support/fixtures.h"

namespace volfmt {
namespace {

using namespace volfmt_test;

// One volume shape, with sizes and positions in sectors. A value of -1 leaves the choice to the
// formatter, and expect_spc is the cluster size that must come of it.
struct ExFatImageCase {
  const char* name;
  std::uint64_t device;
  std::uint64_t start;
  std::uint64_t hidden;
  bool mbr;
  int fat_count;
  int spc;
  int align_unit;
  int heap_adjust;
  const char16_t* label;
  std::uint32_t expect_spc;
  std::uint32_t flags = 0;
};

std::ostream& operator<<(std::ostream& os, const ExFatImageCase& c) { return os << c.name; }

class ExFatImageTest : public ::testing::TestWithParam<ExFatImageCase> {};

TEST_P(ExFatImageTest, PassesFsckExFatAndSfdisk) {
  const ExFatImageCase& c = GetParam();
  MemDisk disk(c.device);
  ExFatFmtParam p = ExFatDefaults(static_cast<std::uint32_t>(c.device));
  p.fatCount = c.fat_count;
  p.sectorsPerCluster = c.spc;
  p.alignUnit = c.align_unit;
  p.heapAdjust = c.heap_adjust;
  p.createMbr = c.mbr;
  SetLabel(p.label, c.label);
  p.copyFlags = c.flags;
  ASSERT_EQ(RunFormatExFat(disk, p, c.start, c.hidden), 0);
  ASSERT_FALSE(disk.out_of_range);
  // The MBR, if there is one, goes to c.start and the volume follows c.hidden sectors later,
  // running to the end of the device.
  const std::uint64_t first = c.start + c.hidden;
  const std::uint64_t sectors = c.device - first;
  std::vector<std::uint8_t> boot = disk.Read(first);
  EXPECT_EQ(1u << boot[109], c.expect_spc);
  EXPECT_EQ(GetLe64(&boot[72]), sectors);
  // Alignment counts from the start of the device, so the volume's own position is added first;
  // the default unit is 128 sectors.
  EXPECT_EQ((first + GetLe32(&boot[80])) % (c.align_unit == -1 ? 128 : c.align_unit), 0u);

  // The last two arguments describe the range that begins with the MBR, for sfdisk. Without an MBR
  // its length is 0.
  ImageFiles files(disk, first, sectors, c.start, c.mbr ? c.hidden + sectors : 0);
  EXPECT_TRUE(ExFatVolumeClean(files));
  ToolResult label = RunTool({"exfatlabel", files.volume()});
  EXPECT_EQ(label.exit_code, 0) << label.output;
  std::u16string expect(c.label);
  // An exFAT label has room for 11 characters, and a longer one is cut rather than refused.
  expect = expect.substr(0, 11);
  EXPECT_NE(label.output.find("label: " + std::string(expect.begin(), expect.end()) + "\n"),
            std::string::npos)
      << label.output;
  if (c.mbr) {
    ToolResult sf = files.Sfdisk();
    EXPECT_EQ(sf.exit_code, 0) << sf.output;
    EXPECT_NE(sf.output.find(std::to_string(sectors) + ", type=7"), std::string::npos) << sf.output;
  }
}

// The expected default sizes follow the volume's size: up to 2,076,671 sectors give 32, the
// 7,864,320 sectors of HeapAdjustMinus64 give 64, and the 40 GiB shapes pass 66,945,024 and give
// 256. In LunAtOffsetWithMbr the volume starts at 100,000 + 64 = 100,064, which is no multiple of
// 64, so FatOffset has to make up the difference. Case names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ExFatImageTest,
    ::testing::Values(
        ExFatImageCase{"Default64MiB", 131072, 0, 0, false, -1, -1, -1, 0, u"DATA", 32},
        ExFatImageCase{"Mbr64MiB", 131072, 0, 63, true, -1, -1, -1, 0, u"QV520 DISK", 32},
        ExFatImageCase{"LunAtOffsetWithMbr", 400000, 100000, 64, true, -1, -1, 64, -32, u"LUN1", 32},
        ExFatImageCase{"OneSectorClusters", 65536, 0, 0, false, -1, 1, 8, 0, u"SMALL", 1},
        ExFatImageCase{"LongLabelCutTo11", 131072, 0, 0, false, -1, -1, -1, 0,
                       u"ABCDEFGHIJKLMNOPQRSTUV", 32},
        ExFatImageCase{"HeapAdjustMinus64", 7864320, 0, 0, false, -1, -1, 128, -64, u"ADJ", 64},
        ExFatImageCase{"Default40GiB", 83886080, 0, 0, false, -1, -1, -1, 0, u"BIG", 256},
        ExFatImageCase{"ZeroedDevice40GiBWithMbr", 83886080, 0, 2048, true, -1, -1, -1, 0, u"ZERO", 256,
                       FMT_FLAG_ZEROED_DEVICE},
        ExFatImageCase{"Station40GiBMbr", 83886080, 0, 64, true, -1, 256, 8192, -256, u"BIG", 256}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace volfmt
