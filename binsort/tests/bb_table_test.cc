// The bad-block table on hand-made contexts: the native-or-SLC choice, the byte image
// of each mode, the DFS extension to untested blocks, the all-bad table and the
// status-fail copy.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "binsort/bb_table.h"
#include "binsort/device.h"
#include "binsort/settings_log.h"
#include "binsort/text_dumps.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

using binsort::sThrd;
namespace fs = std::filesystem;

constexpr std::uint8_t kFill = 0xEE;  // sort-out bytes before the build

// A context on a sort-out buffer of fill bytes; settings come from `dir`.
struct Table {
  Table() {
    binsort::RunEnv env;
    env.clock = &clock;
    env.host_folder = platform::WindowsPath(dir.path()) + u"\\";
    t = binsort::NewContext(env, nullptr, nullptr);
    t->sort_out = so.data();
    Geometry(64);
  }
  void Geometry(std::uint32_t blocks) {
    t->wMaxBlock = static_cast<std::uint16_t>(blocks);
    t->bMaxZone = static_cast<std::uint8_t>((blocks + 255) / 256);
  }
  // TLC-like flash whose word lines are pages 3i .. 3i + 2 (8 word lines, 24 pages).
  void WordLines() {
    t->bVender = 0x98;
    t->bFlashGenCode = 1;
    t->bFlashType = 2;
    t->wSlcPages = 8;
    t->wMaxPage = 24;
    t->bSrcBlkCnt = 3;
    t->dwXlcPagePerBlk = 24;
    t->dwSlcPagePerBlk = 8;
  }
  // A native-mode run (MultSLC 0) on that flash: 22 XLC pages, 8 SLC pages, the block
  // counts given; pages 0 and 7 failed in the XLC page map.
  void NativeRun(std::uint32_t xlc_blocks, std::uint32_t slc_blocks) {
    Settings("MultSLC=0\r\n");
    WordLines();
    t->dwXlcPageCnt = 22;
    t->dwXlcBlkCnt = xlc_blocks;
    t->dwSlcPageCnt = 8;
    t->dwSlcBlkCnt = slc_blocks;
    t->xlc_page_map[0] = 0x81;
  }
  void Settings(const std::string& lines) {
    std::string bytes = "\xFF\xFE";
    for (char c : "[Other]\r\n" + lines) bytes += std::string{c, '\0'};
    fs::create_directories(dir / "Configuration");
    platform_test::WriteBytes(dir / "Configuration" / "DIDero.ini", bytes);
  }
  std::uint16_t Be16(std::size_t at) const { return binsort::S_GetBE16(so.data() + at); }
  std::vector<std::uint8_t> Bytes(std::size_t at, std::size_t n) const {
    return {so.begin() + static_cast<long>(at), so.begin() + static_cast<long>(at + n)};
  }
  platform_test::TempDir dir;
  platform::FakeClock clock;
  std::vector<std::uint8_t> so = std::vector<std::uint8_t>(0x18000, kFill);
  std::unique_ptr<sThrd> t;
};

std::vector<std::uint8_t> Filled(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

// An SLC table leaves 0x90E at 0 and writes 0x830; a native one writes the SLC block
// count at 0x90E and leaves 0x830 alone.
TEST(SortBBTable, NativeOrSlcChoice) {
  struct Case {
    const char* name;
    std::uint32_t xlc_pages, xlc_blocks, slc_pages, slc_blocks;
    const char* settings;
    std::uint8_t flash_type, slc_erase;
    bool native;
  } cases[] = {
      {"300,000 below 13/10 of 250,000", 300, 1000, 250, 1000, nullptr, 2, 0, false},
      {"330,000 reaches 325,000", 330, 1000, 250, 1000, nullptr, 2, 0, true},
      {"MultSLC 20 needs twice the SLC capacity", 499, 1000, 250, 1000, "MultSLC=20\r\n", 2, 0, false},
      {"MultSLC 0: any XLC capacity", 1, 1, 250, 1000, "MultSLC=0\r\n", 1, 0, true},
      {"MultSLC 0, XLC capacity 0", 0, 1000, 250, 1000, "MultSLC=0\r\n", 2, 0, false},
      {"MultSLC 0, Normal flash", 300, 1000, 250, 1000, "MultSLC=0\r\n", 0, 0, false},
      {"MultSLC 0, SLC erase", 300, 1000, 250, 1000, "MultSLC=0\r\n", 2, 1, false},
      {"SLC erase whatever the capacities", 6000, 1000, 1, 1, nullptr, 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table f;
    if (c.settings) f.Settings(c.settings);
    f.WordLines();
    f.t->bFlashType = c.flash_type;
    f.t->xSlcErase = c.slc_erase;
    f.t->dwXlcPageCnt = c.xlc_pages;
    f.t->dwXlcBlkCnt = c.xlc_blocks;
    f.t->dwSlcPageCnt = c.slc_pages;
    f.t->dwSlcBlkCnt = c.slc_blocks;
    binsort::S_BuildBBTable(*f.t);
    EXPECT_EQ(f.Be16(0x90E), c.native ? c.slc_blocks : 0u);
    EXPECT_EQ(f.Be16(0x830), c.native ? 0xEEEE : 8u);
    EXPECT_EQ(f.Be16(0x90C), c.native ? c.xlc_blocks : c.slc_blocks);
  }
}

// Page 0 and page 7 fail in the XLC page map: word line 0 (its standing page 0) is no
// SLC row, word line 2 is one but loses it in the word-line alignment (page 7 unused).
TEST(SortBBTable, NativeImageWithPageMapAlignment) {
  Table f;
  f.NativeRun(50, 40);
  for (int i = 0; i < 8; ++i) {
    f.t->xlc_blk_bmp[i] = static_cast<std::uint8_t>(0x10 + i);
    f.t->pbySLCBlkBMP[i] = static_cast<std::uint8_t>(0x20 + i);
  }
  for (int i = 0; i < 0x8000; ++i) {
    f.t->xlc_levels[i] = 0x33;
    f.t->slc_levels[i] = 0x44;
  }
  binsort::S_BuildBBTable(*f.t);
  // Kept word lines 1, 3..7: pages 3-5 and 9-23.
  EXPECT_EQ(f.Bytes(0x000, 4), (std::vector<std::uint8_t>{0x38, 0xFE, 0xFF, kFill}));
  EXPECT_EQ(f.Be16(0x800), 18);
  EXPECT_EQ(f.Be16(0x812), 6);
  EXPECT_EQ(f.so[0x88F], 1);
  EXPECT_EQ(f.so[0xF00], 0xFA);
  EXPECT_EQ(f.Bytes(0xF01, 0x7FF), Filled(0x7FF, 0));
  EXPECT_EQ(f.Be16(0x90C), 50);
  EXPECT_EQ(f.Be16(0x90E), 40);
  EXPECT_EQ(f.so[0x811], kFill);
  EXPECT_EQ(f.Bytes(0x2000, 8), (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
  EXPECT_EQ(f.Bytes(0x2008, 24), Filled(24, 0xFF));
  EXPECT_EQ(f.Bytes(0x2020, 8), (std::vector<std::uint8_t>{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}));
  EXPECT_EQ(f.Bytes(0x2028, 0x2000 - 0x28), Filled(0x2000 - 0x28, 0xFF));
  EXPECT_EQ(f.Bytes(0x4000, 32), Filled(32, 0x33));
  EXPECT_EQ(f.Bytes(0x4020, 0x2000 - 32), Filled(0x2000 - 32, 0));
  EXPECT_EQ(f.Bytes(0x6000, 32), Filled(32, 0x44));
  EXPECT_EQ(f.Bytes(0x6020, 0x2000 - 32), Filled(0x2000 - 32, 0));
  EXPECT_EQ(f.so[0x8000], kFill);
}

TEST(SortBBTable, KnownEd3ModelWritesTheRowList) {
  Table f;
  f.NativeRun(50, 40);  // word line 0 unused (page 0); word line 2 stands on page 6, used
  f.t->xKnownEd3Model = 1;
  binsort::S_BuildBBTable(*f.t);
  EXPECT_EQ(f.Bytes(0xF00, 16), (std::vector<std::uint8_t>{0x04, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00,
                                                           0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07}));
  EXPECT_EQ(f.Bytes(0xF10, 0x7F0), Filled(0x7F0, 0));
  EXPECT_EQ(f.Be16(0x812), 8);
  EXPECT_EQ(f.so[0x88F], 0);
  // No alignment: the XLC page bitmap is the inverted map and 0x800 the XLC page count.
  EXPECT_EQ(f.Bytes(0x000, 4), (std::vector<std::uint8_t>{0x7E, 0xFF, 0xFF, kFill}));
  EXPECT_EQ(f.Be16(0x800), 22);
  EXPECT_EQ(f.t->dwSlcPageCnt, 0u);
}

TEST(SortBBTable, SlcImage) {
  struct Case {
    const char* name;
    std::uint8_t flash_type, mode_before, mode_after, byte_804;
  } cases[] = {
      {"Normal flash", 0, 0x09, 0x00, 0xFF},
      {"ED3 flash", 2, 0x09, 0x05, kFill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table f;
    f.WordLines();
    f.t->bFlashType = c.flash_type;
    f.so[0x811] = c.mode_before;
    f.t->dwSlcPagePerBlk = 10;
    f.t->dwSlcPageCnt = 9;
    f.t->dwSlcBlkCnt = 61;
    f.t->slc_page_map[0] = 0x04;  // page 2 not used
    f.t->pbySLCBlkBMP[0] = 0x07;
    f.t->pbySLCBlkBMP[7] = 0x80;
    for (int i = 0; i < 0x8000; ++i) f.t->slc_levels[i] = 0x22;
    binsort::S_BuildBBTable(*f.t);
    EXPECT_EQ(f.so[0x811], c.mode_after);
    EXPECT_EQ(f.so[0x804], c.byte_804);
    EXPECT_EQ(f.Be16(0x830), 10);
    EXPECT_EQ(f.Bytes(0x000, 3), (std::vector<std::uint8_t>{0xFB, 0x03, 0x00}));
    EXPECT_EQ(f.Bytes(0x003, 0x3FD), Filled(0x3FD, 0));
    EXPECT_EQ(f.Be16(0x800), 9);
    EXPECT_EQ(f.Be16(0x812), 0);
    EXPECT_EQ(f.Bytes(0xDE0, 3), (std::vector<std::uint8_t>{0xFF, 0xFF, 0x00}));
    EXPECT_EQ(f.Bytes(0xDE3, 0xF00 - 0xDE3), Filled(0xF00 - 0xDE3, 0));
    EXPECT_EQ(f.Bytes(0xF00, 9), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, kFill}));
    EXPECT_EQ(f.Bytes(0x2000, 8), (std::vector<std::uint8_t>{0x07, 0, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(f.Bytes(0x2008, 0x1FF8), Filled(0x1FF8, 0xFF));
    EXPECT_EQ(f.Bytes(0x4000, 32), Filled(32, 0x22));
    EXPECT_EQ(f.Bytes(0x4020, 0x1FE0), Filled(0x1FE0, 0));
    EXPECT_EQ(f.Bytes(0x6000, 0x2000), Filled(0x2000, 0));
    EXPECT_EQ(f.Be16(0x90C), 61);
    EXPECT_EQ(f.Be16(0x90E), 0);
  }
}

// No SLC merge chose a set (every block failed its scan): the result bitmap is all
// zeros and says nothing. The bad-block bitmap the sections wrote before the table
// (here blocks 0-61 failed, 62 and 63 passed) stays as it is, the normal builder
// fills the bytes behind the blocks and writes no good block; the DFS builder writes
// nothing at all.
TEST(SortBBTable, WithoutAnSlcResultTheScannedBadBlocksStay) {
  const std::vector<std::uint8_t> scanned = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F};
  for (const bool dfs : {false, true}) {
    SCOPED_TRACE(dfs ? "DFS" : "normal");
    Table f;
    f.WordLines();
    f.t->bFlashType = 0;
    f.t->bMaxCE = f.t->bDiesPerCE = 1;
    f.t->wMaxBlockPerCE = f.t->wBlkPerDie = f.t->wValidBlkPerDie = 64;
    f.t->wTestBlkCnt = 16;
    f.t->dwSlcPagePerBlk = 10;
    std::copy(scanned.begin(), scanned.end(), f.so.begin() + 0x2000);
    if (dfs)
      binsort::S_BuildBBTable_DFS(*f.t);
    else
      binsort::S_BuildBBTable(*f.t);
    EXPECT_EQ(f.Bytes(0x2000, 8), scanned);
    if (dfs) {
      EXPECT_EQ(f.Bytes(0x2008, 0x6000), Filled(0x6000, kFill)) << "no table written";
      EXPECT_EQ(f.so[0x811], kFill);
    } else {
      EXPECT_EQ(f.Bytes(0x2008, 0x1FF8), Filled(0x1FF8, 0xFF));
      EXPECT_EQ(f.Be16(0x90C), 0);
      EXPECT_EQ(f.Be16(0x800), 0);
    }
  }
}

// 40,000 blocks: the two bitmaps of a native table (157 zones) would reach into the
// level table, so the SLC table is written; its clearing at 0xF00 stops at 0x2000.
TEST(SortBBTable, LargeFlashGetsTheSlcTable) {
  Table f;
  f.Settings("MultSLC=0\r\n");
  f.WordLines();
  f.t->bFlashType = 1;
  f.Geometry(40000);
  f.t->dwXlcPageCnt = 24;
  f.t->dwXlcBlkCnt = 39000;
  f.t->dwSlcPageCnt = 8;
  f.t->dwSlcBlkCnt = 39500;
  for (std::size_t i = 0; i < 5000; ++i) f.t->pbySLCBlkBMP[i] = static_cast<std::uint8_t>(i % 251);
  for (int i = 0; i < 0x8000; ++i) f.t->slc_levels[i] = 0x12;
  binsort::S_BuildBBTable(*f.t);
  EXPECT_EQ(f.Be16(0x90C), 39500 & 0xFFFF);
  EXPECT_EQ(f.Be16(0x90E), 0);
  std::vector<std::uint8_t> bitmap(f.t->pbySLCBlkBMP, f.t->pbySLCBlkBMP + 5000);
  EXPECT_EQ(f.Bytes(0x2000, 5000), bitmap);
  EXPECT_EQ(f.Bytes(0x2000 + 5000, 0x2000 - 5000), Filled(0x2000 - 5000, 0xFF));
  EXPECT_EQ(f.Bytes(0x4000, 0x2000), Filled(0x2000, 0x12));
  EXPECT_EQ(f.Bytes(0xF00, 0x1100), Filled(0x1100, 0));
}

// DFS: three dies of 128 blocks, 64 test blocks each. Die 0 has 20 good test blocks,
// die 1 15, die 2 20 but failed the ready/busy test; block 100 is factory bad.
struct DfsCase {
  const char* name;
  bool native;
};

class SortBBTableDfs : public ::testing::TestWithParam<DfsCase> {};

TEST_P(SortBBTableDfs, ExtendsGoodDiesOnly) {
  const bool native = GetParam().native;
  Table f;
  f.Geometry(384);  // 2 zones: 64 bitmap bytes each
  f.t->bMaxCE = 1;
  f.t->bDiesPerCE = 3;
  f.t->wMaxBlockPerCE = 384;
  f.t->wBlkPerDie = f.t->wValidBlkPerDie = 128;
  f.t->wTestBlkCnt = 64;
  f.t->dwSlcPagePerBlk = 10;
  f.t->dwXlcPagePerBlk = native ? 30 : 0;
  f.t->dwSlcBlkCnt = 55;
  f.t->dwXlcBlkCnt = native ? 50 : 0;
  std::memset(f.t->pbySLCBlkBMP, 0xFF, sizeof f.t->pbySLCBlkBMP);
  std::memset(f.t->xlc_blk_bmp, 0xFF, sizeof f.t->xlc_blk_bmp);
  auto good = [&](std::uint32_t first, std::uint32_t n) {
    for (std::uint32_t b = first; b < first + n; ++b) {
      f.t->pbySLCBlkBMP[b / 8] &= static_cast<std::uint8_t>(~(1u << (b % 8)));
      f.t->xlc_blk_bmp[b / 8] &= static_cast<std::uint8_t>(~(1u << (b % 8)));
    }
  };
  good(0, 20);
  good(128, 15);
  good(256, 20);
  f.t->given_bad[100 / 8] |= 1u << (100 % 8);
  f.t->die_fail[2] = 1;
  for (std::uint8_t l = 0; l < 16; ++l) f.t->thr[l] = static_cast<std::uint8_t>(2 * l);
  f.t->bySLCMaxECC = 7;  // level 4, filled as 5
  binsort::S_BuildBBTable_DFS(*f.t);

  // Die 0: blocks 64..127 good except 100; the test blocks keep their own bits.
  const std::vector<std::uint8_t> die0 = {0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0, 0, 0, 0, 0x10, 0, 0, 0};
  const std::vector<std::uint8_t> die1 = {0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::vector<std::uint8_t> die2 = {0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<std::uint8_t> expected = die0;
  expected.insert(expected.end(), die1.begin(), die1.end());
  expected.insert(expected.end(), die2.begin(), die2.end());
  std::vector<std::uint8_t> levels(0x2000, 0);
  for (int i = 32; i < 64; ++i) levels[i] = 0x55;
  levels[50] = 0x50;
  std::vector<std::uint8_t> xlc_levels(0x2000, 0);
  for (int i = 32; i < 64; ++i) xlc_levels[i] = 0xBB;
  xlc_levels[50] = 0xB0;
  if (native) {
    EXPECT_EQ(f.so[0x811], 24);
    EXPECT_EQ(f.Bytes(0x2000, 48), expected);
    EXPECT_EQ(f.Bytes(0x2040, 48), expected);
    EXPECT_EQ(f.Bytes(0x4000, 0x2000), xlc_levels);
    EXPECT_EQ(f.Bytes(0x6000, 0x2000), levels);
    EXPECT_EQ(f.Be16(0x90C), 50 + 63);
    EXPECT_EQ(f.Be16(0x90E), 55 + 63);
    EXPECT_EQ(f.Be16(0x800), 30);
    EXPECT_EQ(f.Be16(0x812), 10);
    EXPECT_EQ(f.Bytes(0x000, 5), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, kFill}));
    EXPECT_EQ(f.Bytes(0xF00, 3), (std::vector<std::uint8_t>{0xFF, 0xFF, 0}));
  } else {
    EXPECT_EQ(f.so[0x811], 20);
    EXPECT_EQ(f.Bytes(0x2000, 48), expected);
    EXPECT_EQ(f.Bytes(0x2040, 64), Filled(64, 0xFF));
    EXPECT_EQ(f.Bytes(0x4000, 0x2000), levels);
    EXPECT_EQ(f.Bytes(0x6000, 0x2000), Filled(0x2000, 0));
    EXPECT_EQ(f.Be16(0x90C), 55 + 63);
    EXPECT_EQ(f.Be16(0x800), 10);
    EXPECT_EQ(f.Bytes(0x000, 3), (std::vector<std::uint8_t>{0xFF, 0xFF, kFill}));
    EXPECT_EQ(f.Bytes(0xF00, 0x400), Filled(0x400, 0));
  }
  EXPECT_EQ(f.so[0x88F], 1);
  EXPECT_EQ(f.Bytes(0xDE0, 3), (std::vector<std::uint8_t>{0xFF, 0xFF, native ? std::uint8_t{0xFF} : kFill}));
}

INSTANTIATE_TEST_SUITE_P(Modes, SortBBTableDfs, ::testing::Values(DfsCase{"slc", false}, DfsCase{"native", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One die of 128 blocks whose first 20 are good. The rest of the die is taken good
// only behind a test-block count below the die's size; a count of 0 means no limit
// was set, so no block was left untested.
TEST(SortBBTable, DfsExtensionNeedsAnUntestedRest) {
  struct Case {
    const char* name;
    std::uint16_t tested;
    std::uint16_t good;      // 0x90C
    std::uint8_t byte_12;    // bitmap byte of blocks 96..103
  } cases[] = {
      {"64 test blocks: 64..127 taken good", 64, 20 + 64, 0x00},
      {"no limit (0)", 0, 20, 0xFF},
      {"the whole die tested", 128, 20, 0xFF},
      {"more than the die", 200, 20, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table f;
    f.Geometry(128);
    f.t->bMaxCE = f.t->bDiesPerCE = 1;
    f.t->wMaxBlockPerCE = f.t->wBlkPerDie = f.t->wValidBlkPerDie = 128;
    f.t->wTestBlkCnt = c.tested;
    f.t->dwSlcPagePerBlk = 10;
    f.t->dwSlcBlkCnt = 20;
    std::memset(f.t->pbySLCBlkBMP, 0xFF, sizeof f.t->pbySLCBlkBMP);
    f.t->pbySLCBlkBMP[0] = f.t->pbySLCBlkBMP[1] = 0;
    f.t->pbySLCBlkBMP[2] = 0xF0;
    binsort::S_BuildBBTable_DFS(*f.t);
    EXPECT_EQ(f.Be16(0x90C), c.good);
    EXPECT_EQ(f.Bytes(0x2000, 3), (std::vector<std::uint8_t>{0x00, 0x00, 0xF0}));
    EXPECT_EQ(f.so[0x2000 + 12], c.byte_12);
    EXPECT_EQ(f.Bytes(0x2010, 0x1FF0), Filled(0x1FF0, 0xFF));
  }
}

// A DFS run of 40,000 blocks with more XLC than SLC capacity: the two bitmaps of a
// native table would run into the level table, so the SLC table is written.
TEST(SortBBTable, LargeDfsRunGetsTheSlcTable) {
  Table f;
  f.Geometry(40000);  // 157 zones: 5,024 bytes a bitmap
  f.t->bMaxCE = f.t->bDiesPerCE = 1;
  f.t->wMaxBlockPerCE = f.t->wBlkPerDie = f.t->wValidBlkPerDie = 40000;
  f.t->dwXlcPagePerBlk = 24;
  f.t->dwXlcBlkCnt = 39000;
  f.t->dwSlcPagePerBlk = 8;
  f.t->dwSlcBlkCnt = 39500;
  for (std::size_t i = 0; i < 5024; ++i) f.t->pbySLCBlkBMP[i] = static_cast<std::uint8_t>(i % 253);
  std::memset(f.t->xlc_blk_bmp, 0x5A, sizeof f.t->xlc_blk_bmp);
  std::memset(f.t->slc_levels, 0x12, sizeof f.t->slc_levels);
  std::memset(f.t->xlc_levels, 0x34, sizeof f.t->xlc_levels);
  binsort::S_BuildBBTable_DFS(*f.t);
  EXPECT_EQ(f.so[0x811], 20);
  EXPECT_EQ(f.Be16(0x90C), 39500);
  EXPECT_EQ(f.Bytes(0x2000, 5024), std::vector<std::uint8_t>(f.t->pbySLCBlkBMP, f.t->pbySLCBlkBMP + 5024));
  EXPECT_EQ(f.Bytes(0x2000 + 5024, 0x2000 - 5024), Filled(0x2000 - 5024, 0xFF));
  EXPECT_EQ(f.Bytes(0x4000, 0x2000), Filled(0x2000, 0x12));
  EXPECT_EQ(f.Bytes(0x6000, 0x2000), Filled(0x2000, 0));
}

TEST(SortBBTable, AllBad) {
  Table f;
  f.WordLines();
  f.Geometry(100);
  f.t->wSlcPages = 12;
  f.t->dwSlcBlkCnt = f.t->dwXlcBlkCnt = 7;
  binsort::S_BuildBBTable_AllBad(*f.t);
  EXPECT_EQ(f.t->dwSlcPageCnt, 12u);
  EXPECT_EQ(f.t->dwXlcPageCnt, 24u);
  EXPECT_EQ(f.t->dwSlcBlkCnt + f.t->dwXlcBlkCnt, 0u);
  EXPECT_EQ(f.Bytes(0x000, 4), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, kFill}));
  EXPECT_EQ(f.Bytes(0xF00, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(f.Bytes(0xF02, 0x7FE), Filled(0x7FE, 0));
  EXPECT_EQ(f.so[0x88F], 1);
  EXPECT_EQ(f.Be16(0x800), 24);
  EXPECT_EQ(f.Be16(0x812), 12);
  EXPECT_EQ(f.Be16(0x90C), 0);
  EXPECT_EQ(f.Be16(0x90E), 0);
  EXPECT_EQ(f.Bytes(0x2000, 0x2000), Filled(0x2000, 0xFF));
  // The levels of the 100 blocks cleared, nothing behind them.
  for (std::size_t at : {0x4000u, 0x6000u}) {
    EXPECT_EQ(f.Bytes(at, 50), Filled(50, 0));
    EXPECT_EQ(f.so[at + 50], kFill);
  }
}

TEST(SortBBTable, StatusFailCopy) {
  struct Case {
    const char* name;
    std::uint8_t erase, program, flash_type, mode;
    std::size_t from, bytes;  // 0 bytes: nothing copied
  } cases[] = {
      {"no status failures collected", 0, 0, 0, 0, 0, 0},
      {"erase failures", 1, 0, 0, 0, 0, 0x2000},
      {"program failures, ED3 native table", 0, 1, 2, 0x18, 0, 0x2000},
      {"ED3 SLC table: the SLC part, block bytes", 1, 1, 2, 0x04, 64, 38},
      {"mode bit 2 on EF_NAND flash", 1, 0, 1, 0x04, 0, 0x2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table f;
    f.Geometry(300);  // 38 block bytes, 2 zones
    f.t->opt.xGetEraseStatusFail = c.erase;
    f.t->opt.xGetProgStatusFail = c.program;
    f.t->bFlashType = c.flash_type;
    f.so[0x811] = c.mode;
    for (std::size_t i = 0; i < sizeof f.t->status_fail; ++i) f.t->status_fail[i] = static_cast<std::uint8_t>(i * 7);
    binsort::S_CopyStatusFailMaps(*f.t);
    std::vector<std::uint8_t> expected(f.t->status_fail + c.from, f.t->status_fail + c.from + c.bytes);
    EXPECT_EQ(f.Bytes(0x8000, c.bytes), expected);
    EXPECT_EQ(f.so[0x8000 + c.bytes], kFill);
  }
}

// The good-block pictures of a native table of 64 blocks.
TEST(SortBBTable, GoodBlockPictures) {
  Table f;
  f.NativeRun(18, 2);
  const std::uint8_t xlc_blocks[8] = {0xDF, 0xFF, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF};  // 5, 0x10-0x20
  const std::uint8_t slc_blocks[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};  // 0, 0x3F
  std::memcpy(f.t->xlc_blk_bmp, xlc_blocks, 8);
  std::memcpy(f.t->pbySLCBlkBMP, slc_blocks, 8);
  binsort::S_BuildBBTable(*f.t);
  const std::string rule(88, '=');
  EXPECT_EQ(binsort::S_FormatGoodBlocks(*f.t, false),
            "Max Block : 64 Good Pages : 18\r\n\r\n" + rule + "\r\n" +
                "***---***---------------\r\n" + rule + "\r\n" +
                "0005 0010 0011 0012 0013 0014 0015 0016 0017 0018 0019 001A 001B 001C 001D 001E \r\n"
                "001F 0020 \r\n" + rule + "\r\nGood Block : 18\r\n");
  EXPECT_EQ(binsort::S_FormatGoodBlocks(*f.t, true),
            "Max Block : 64 Good Pages : 6\r\n\r\n" + rule + "\r\n*-*-----\r\n" + rule + "\r\n" +
                "0000 003F \r\n" + rule + "\r\nGood Block : 2\r\n");
}

}  // namespace
