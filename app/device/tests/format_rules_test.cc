// The format step's rules: FAT size codes, cluster choice, volume placement, the
// formatter's records and the cluster rules of the settings file.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "device/format_rules.h"
#include "platform/paths.h"
#include "test_util.h"

namespace qv::device {
namespace {

TEST(LunFatCode, ByFileSystemAndSize) {
  struct Case {
    int fs;
    std::uint32_t sectors;
    std::uint16_t exfat_gb;
    int code;
  } cases[] = {
      {0, 300'000'000, 128, 64},  // 146,484 MB above 131,072
      {0, 268'437'503, 128, -1},  // 131,072 whole MB: not above
      {0, 268'437'504, 128, 64},  // 131,073
      {0, 300'000'000, 0, -1},    // 0 turns the rule off
      {1, 300'000'000, 128, 16},  // only "FAT Auto" changes
      {2, 1000, 128, 32},
      {3, 1000, 128, 64},
      {4, 1000, 128, 64},  // NTFS on LUN 1 or 2 becomes exFAT
      {7, 1000, 128, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fs << " " << c.sectors << " " << c.exfat_gb);
    EXPECT_EQ(LunFatCode(c.fs, c.sectors, c.exfat_gb), c.code);
  }
}

TEST(FormatPagesPerBlock, StationWordOrEngineWordByByte501) {
  std::array<std::uint8_t, 1024> boot{};
  boot[50] = 0x01;  // 0x0100
  boot[52] = 0x00;
  boot[53] = 0x40;
  boot[54] = 0x02;
  boot[55] = 0x00;
  EXPECT_EQ(FormatPagesPerBlock(boot, false), 0x100);
  EXPECT_EQ(FormatPagesPerBlock(boot, true), 0x40);
  boot[501] = 0x20;
  EXPECT_EQ(FormatPagesPerBlock(boot, true), 0x200);
  EXPECT_EQ(FormatPagesPerBlock(boot, false), 0x100);
  boot[501] = 0xDF;  // every other bit
  EXPECT_EQ(FormatPagesPerBlock(boot, true), 0x40);
}

TEST(CopyFolderName, TextAfterTheLastBackslash) {
  EXPECT_EQ(CopyFolderName(u"Z:\\data\\AP"), u"AP");
  EXPECT_EQ(CopyFolderName(u"plain"), u"plain");
  EXPECT_EQ(CopyFolderName(u"Z:\\data\\"), u"");
}

TEST(ChooseFatCluster, SmallVolumesDefAllocAndRules) {
  FormatRequest r;
  struct Case {
    int fat;
    std::uint64_t sectors;
    int partition_type;
    bool def_alloc;
    std::uint32_t rule;
    int want_fat;
    int want_cluster;
    int cluster = 3;  // the caller's (sectors per page)
  } cases[] = {
      {-1, 2'097'152, 0, false, 0, 16, 32},       // small: FAT16 and its table (1 GiB: 16 KiB)
      {-1, 2'097'153, 0, false, 0, 32, 3},        // large, no DefAllocSize: the caller's value
      {-1, 2'097'153, 0, true, 0, 32, 8},         // FAT32 table up to 8 GB: 4 KiB clusters
      {-1, 3'000'000, 2, false, 0, -1, 3},        // several LUNs: the formatter chooses
      {32, 3'000'000, 0, true, 64, 32, 64},       // a rule wins over the table
      {32, 3'000'000, 0, false, 0x10040, 32, 64}, // only its low 16 bits count
      // FAT16 above 1 GiB: a cluster that gives more than 65,524 clusters takes the table's.
      {16, 3'000'000, 0, false, 0, 16, 64},
      {16, 2'097'153, 2, false, 0, 16, 64, 32},   // 65,536 clusters of 32 sectors
      {16, 4'194'239, 0, false, 0, 16, 64, 32},
      {16, 3'000'000, 0, false, 0, 16, 128, 128}, // 23,437 clusters fit: the caller's stays
      {16, 2'097'153, 0, false, 0, 16, 64, 64},   // 32,768 fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fat << " " << c.sectors << " " << c.def_alloc);
    r.fat_code = c.fat;
    r.sector_count = c.sectors;
    r.cluster = c.cluster;
    const FatChoice got = ChooseFatCluster(r, c.partition_type, c.def_alloc, c.rule);
    EXPECT_EQ(got.fat_code, c.want_fat);
    EXPECT_EQ(got.cluster, c.want_cluster);
  }
}

TEST(PlaceVolume, WriteMbrOneMovesTheVolumeOneSectorOn) {
  FormatRequest r;
  r.sector_count = 1000;
  r.mbr = 1;
  EXPECT_EQ(PlaceVolume(r, 1).hidden, 64u);
  EXPECT_EQ(PlaceVolume(r, 1).total, 999u);
  EXPECT_EQ(PlaceVolume(r, 2).hidden, 63u);
  EXPECT_EQ(PlaceVolume(r, 2).total, 1000u);
  r.mbr = 0;
  EXPECT_EQ(PlaceVolume(r, 1).hidden, 0u);
  EXPECT_EQ(PlaceVolume(r, 1).total, 999u);
  EXPECT_EQ(PlaceVolume(r, 0).hidden, 0u);
}

TEST(FormatterRecords, FatAndExFatFields) {
  FormatRequest r;
  r.fat_code = 32;
  r.cluster = 16;
  r.mbr = 1;
  r.bootable = 1;
  r.has_copy_folder = 1;
  r.default_allocation = 0;
  r.label = u"A LONG VOLUME LABEL TEXT";
  r.copy_folder = u"Z:\\src\\AP";
  r.alignment = 256;
  const std::u16string name = CopyFolderName(r.copy_folder);
  const VolumePlacement at{63, 5000};
  FatFmtParam f;
  FillFatParam(r, name, at, 9999, 4, f);
  EXPECT_EQ(f.fatBits, 32);
  EXPECT_EQ(f.fatCount, -1);
  EXPECT_EQ(f.sectorsPerCluster, 16);
  EXPECT_EQ(f.rootEntries, -1);
  EXPECT_EQ(f.copyCount, 1);
  EXPECT_EQ(f.alignDataCluster, 1);
  EXPECT_EQ(f.alignDataClusterSize, 4);
  EXPECT_EQ(f.alignOffset, -16);
  EXPECT_EQ(f.recommendType, 2);
  EXPECT_EQ(f.dosSystemFiles, 1);
  EXPECT_EQ(f.createMbr, 1);
  EXPECT_EQ(f.verify, 1);
  EXPECT_EQ(f.totalSectorsLo, 5000u);
  EXPECT_EQ(std::u16string(f.label), u"A LONG VOLU");
  EXPECT_EQ(std::u16string(f.sources[0]), u"Z:\\src\\AP");
  EXPECT_EQ(std::u16string(f.destinations[0]), u"AP");
  EXPECT_EQ(f.copyFlags, 1u);
  EXPECT_EQ(f.deviceSectors, 9999u);
  r.fat_code = 16;
  FillFatParam(r, name, at, 9999, 4, f);
  EXPECT_EQ(f.alignOffset, 0);

  ExFatFmtParam e;
  FillExFatParam(r, name, at, 9999, e);
  EXPECT_EQ(e.alignUnit, 256);
  EXPECT_EQ(e.heapAdjust, -16);
  EXPECT_EQ(e.reserved23, 1);
  EXPECT_EQ(std::u16string(e.label), u"A LONG VOLUME LABEL TE");
  r.cluster = -1;
  r.has_copy_folder = 0;
  FillExFatParam(r, name, at, 9999, e);
  EXPECT_EQ(e.alignUnit, -1);
  EXPECT_EQ(e.heapAdjust, 0);
  EXPECT_EQ(e.copyCount, 0);
  EXPECT_EQ(e.sources[0], nullptr);
}

TEST(GetClusterSizeByRule, FirstMatchingKeyInFileOrder) {
  platform_test::TempDir dir;
  const auto ini = dir.path() / "DIDero.ini";
  platform_test::WriteBytes(ini,
                            "[DIDero]\r\nClusterSize_4_KB=0,1024\r\n"
                            "ClusterSize_32_KB=1048576,4194304\r\n"
                            "ClusterSize_64_KB=1048576,8388608\r\nOther=1,2\r\n");
  const std::u16string path = platform::WindowsPath(ini);
  EXPECT_EQ(GetClusterSizeByRule(path, 3'000'000), 64u);   // 32 KiB, first of two matches
  EXPECT_EQ(GetClusterSizeByRule(path, 2'097'152), 64u);   // low x 2 is inside
  EXPECT_EQ(GetClusterSizeByRule(path, 8'388'608), 128u);  // high x 2 of 32 is outside
  EXPECT_EQ(GetClusterSizeByRule(path, 2047), 8u);
  EXPECT_EQ(GetClusterSizeByRule(path, 20'000'000), 0u);
  EXPECT_EQ(GetClusterSizeByRule(platform::WindowsPath(dir.path() / "none.ini"), 3'000'000), 0u);
}

}  // namespace
}  // namespace qv::device
