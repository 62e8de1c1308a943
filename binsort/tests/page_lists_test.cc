// Block loops, block eligibility, page lists of every type and their bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "binsort/device.h"
#include "binsort/page_lists.h"

namespace {

using binsort::sThrd;

// Null callbacks and an empty environment are enough because these tests work on the context's own
// lists and tables and issue no device commands.
std::unique_ptr<sThrd> Context() {
  auto t = binsort::NewContext(binsort::RunEnv{}, nullptr, nullptr);
  t->bVxChip = 6;
  return t;
}

// Writes the pages high byte first, then the count. The whole buffer is cleared beforehand, so it
// must have kPageListBytes bytes.
void SetList(std::uint8_t* list, const std::vector<std::uint16_t>& pages) {
  std::memset(list, 0, binsort::kPageListBytes);
  for (std::size_t i = 0; i < pages.size(); ++i) binsort::S_PutBE16(list + 2 * i, pages[i]);
  binsort::SetListCount(list, static_cast<std::uint16_t>(pages.size()));
}

// Stops at the stored count, not at the last filled entry, so pages behind a reduced count are not
// returned. The default limit lies above any 16-bit count.
std::vector<std::uint16_t> GetList(const std::uint8_t* list, std::size_t at_most = 100000) {
  std::vector<std::uint16_t> v;
  for (std::size_t i = 0; i < binsort::ListCount(list) && i < at_most; ++i) v.push_back(binsort::S_GetBE16(list + 2 * i));
  return v;
}

// The end is exclusive. The 32-bit counter keeps the sum from wrapping: with to = 65535 and step
// 2, 65534 is followed by 65536, which ends the loop. A step of 0 would never end.
std::vector<std::uint16_t> Range(std::uint16_t from, std::uint16_t to, std::uint16_t step = 1) {
  std::vector<std::uint16_t> v;
  for (std::uint32_t p = from; p < to; p += step) v.push_back(static_cast<std::uint16_t>(p));
  return v;
}

TEST(SortBlockLoop, TwoDiesWithStepTwoAndNumbersPastTheEndDropped) {
  auto t = Context();
  std::vector<std::uint16_t> loop;
  // Each die gives 500 even numbers out of its 1000 usable blocks: 0 to 998, then 1024 to 2022.
  // Blocks 1000 to 1023 are left out.
  EXPECT_EQ(binsort::C_BuildBlkLoop(*t, 2048, 2048, 1024, 1000, 1, 2, loop, 2, false), 1000);
  ASSERT_EQ(loop.size(), 1000u);
  EXPECT_EQ(loop[0], 0);
  EXPECT_EQ(loop[499], 998);
  EXPECT_EQ(loop[500], 1024);
  EXPECT_EQ(loop[999], 2022);
  // With 1,500 blocks the second die's numbers from 1,500 on are not generated.
  EXPECT_EQ(binsort::C_BuildBlkLoop(*t, 1500, 2048, 1024, 1000, 1, 2, loop, 2, false), 500 + 238);
  // The 238 above are the even numbers 1024 to 1498. Dropped numbers must not leave zeros behind,
  // which would count as block 0 again.
  EXPECT_EQ(std::count(loop.begin(), loop.end(), 0), 1);  // block 0 once
  EXPECT_TRUE(std::all_of(loop.begin(), loop.end(), [](std::uint16_t b) { return b < 1500; }));
  // Shuffled: the same blocks in another order.
  std::vector<std::uint16_t> plain;
  binsort::C_BuildBlkLoop(*t, 4096, 2048, 1024, 1000, 2, 2, plain, 1, false);
  binsort::C_BuildBlkLoop(*t, 4096, 2048, 1024, 1000, 2, 2, loop, 1, true);
  EXPECT_NE(loop, plain);
  // Comparing as multisets ignores the order but still shows a block that was lost or listed
  // twice.
  EXPECT_EQ(std::multiset<std::uint16_t>(loop.begin(), loop.end()),
            std::multiset<std::uint16_t>(plain.begin(), plain.end()));
}

TEST(SortEligibility, KnownBadScanModesAndPlaneMasks) {
  // Mode 1 keeps even blocks and mode 2 odd ones. The mode is ignored only for flash type 2 with
  // flag 0x04; either condition alone does not lift it. A block's plane is its number modulo the
  // plane count, so block 5 is on plane 1.
  struct Case {
    const char* name;
    std::uint8_t scan_mode, flash_type, ed3_flag, plane_mask;
    bool plane_check;
    std::uint16_t block;
    bool eligible;
  } cases[] = {
      {"all blocks", 0, 0, 0, 0, true, 5, true},
      {"known bad", 0, 0, 0, 0, true, 3, false},
      {"mode 1 skips odd", 1, 0, 0, 0, true, 5, false},
      {"mode 1 keeps even", 1, 0, 0, 0, true, 6, true},
      {"mode 2 skips even", 2, 0, 0, 0, true, 6, false},
      {"mode 1, ED3 in SLC access", 1, 2, 0x04, 0, true, 5, true},
      {"mode 1, ED3 without SLC access", 1, 2, 0x08, 0, true, 5, false},
      {"mode 2, normal flash with SLC bit", 2, 0, 0x04, 0, true, 6, false},
      {"plane 1 disabled", 0, 0, 0, 0x02, true, 5, false},
      {"plane 1 disabled, no plane check", 0, 0, 0, 0x02, false, 5, true},
      {"plane 1 disabled, plane 0 block", 0, 0, 0, 0x02, true, 6, true},
  };
  for (const Case& c : cases) {
    // A fresh context per case keeps masks and modes from carrying over.
    auto t = Context();
    t->wMaxBlockPerCE = 64;
    t->wBlkPerDie = 32;
    t->bMaxPlane = 2;
    t->known_bad[0] = 0x08;  // block 3
    t->bScanBlkMode = c.scan_mode;
    t->bFlashType = c.flash_type;
    t->bEd3Flag = c.ed3_flag;
    t->plane_disable[0] = c.plane_mask;  // CE 0, die 0
    EXPECT_EQ(binsort::C_IsBlkEligible(*t, c.block, c.plane_check), c.eligible) << c.name;
  }
  auto t = Context();
  t->wMaxBlockPerCE = 64;
  t->wBlkPerDie = 32;
  t->bMaxPlane = 2;
  // Entries go by CE and die. Block 36 is on die 1 of CE 0, plane 0, and is refused. Block 4 is on
  // die 0, and block 100 is 36 within CE 1, so each has another entry.
  t->plane_disable[1] = 0x01;  // CE 0, die 1
  EXPECT_TRUE(binsort::C_IsBlkEligible(*t, 4, true));
  EXPECT_FALSE(binsort::C_IsBlkEligible(*t, 36, true));
  EXPECT_TRUE(binsort::C_IsBlkEligible(*t, 100, true));  // CE 1
  // This mask has no CE or die index: plane 1 takes out block 7 and leaves block 8.
  t->bad_plane_mask = 0x02;
  EXPECT_TRUE(binsort::C_IsPlaneExcluded(*t, 7));
  EXPECT_FALSE(binsort::C_IsPlaneExcluded(*t, 8));
}

TEST(SortPageLists, EveryTypeFromHandMadeLists) {
  auto t = Context();
  t->wMaxPage = 8;
  SetList(t->list_default, Range(0, 8));
  SetList(t->list_a, {1, 3, 5});
  SetList(t->list_b, {3, 4});
  SetList(t->list_c, {0, 2, 6, 8});
  SetList(t->list_section, {7});
  SetList(t->list_alternate, {2, 3});
  SetList(t->list_presorted, {4, 1});
  t->wSlcPages = 6;
  // Types 4, 5 and 21 merge two lists in ascending order and keep duplicates, so page 3 appears
  // twice in type 4. Types 8 to 11 split A and C by position in the list, not by page number: A =
  // {1, 3, 5} gives {1, 5} and {3}. Type 25 keeps its unsorted order.
  struct Case {
    int type;
    std::vector<std::uint16_t> list;
  } cases[] = {
      {0, Range(0, 8)}, {17, Range(0, 8)}, {18, Range(0, 8)}, {19, Range(0, 8)},
      {1, {1, 3, 5}}, {2, {0, 2, 6, 8}}, {3, {3, 4}},
      {4, {1, 3, 3, 4, 5}}, {5, {0, 2, 3, 4, 6, 8}}, {21, {0, 1, 2, 3, 5, 6, 8}},
      {6, {0, 2, 4, 6}}, {7, {1, 3, 5, 7}}, {8, {1, 5}}, {9, {3}}, {10, {0, 6}}, {11, {2, 8}},
      {12, {1, 3, 5}},  // at most 1024 SLC pages: list A
      {15, {0, 2, 4}}, {16, {1, 3, 5}}, {20, {}}, {22, {7}}, {24, {2, 3}}, {25, {4, 1}}, {26, {}},
  };
  for (const Case& c : cases) {
    // The filler makes leftovers visible: without clearing, the byte behind the last entry would
    // still be 0x5A.
    std::memset(t->page_list, 0x5A, binsort::kPageListBytes);
    binsort::C_MakePageList(*t, c.type);
    EXPECT_EQ(GetList(t->page_list), c.list) << "type " << c.type;
    EXPECT_EQ(t->page_list[2 * c.list.size()], 0) << "type " << c.type << ": the list is cleared first";
  }
  // An empty A merged with B gives B.
  SetList(t->list_a, {});
  binsort::C_MakePageList(*t, 4);
  EXPECT_EQ(GetList(t->page_list), (std::vector<std::uint16_t>{3, 4}));
  // Type 13 with 1,152 SLC pages and sort type 1: pages 0..1151 listed, count 288.
  t->wSlcPages = 1152;
  t->bSortScanType = 0x09;
  // All 1152 entries are written but the count is a quarter of them, 1152 / 4 = 288.
  binsort::C_MakePageList(*t, 13);
  EXPECT_EQ(binsort::ListCount(t->page_list), 288);
  // Read directly, because GetList would stop at entry 288.
  EXPECT_EQ(binsort::S_GetBE16(t->page_list + 2 * 1151), 1151);
  t->bSortScanType = 0x02;
  // With the other sort type, type 14 lists the same pages with their full count.
  binsort::C_MakePageList(*t, 14);
  EXPECT_EQ(GetList(t->page_list), Range(0, 1152));
}

TEST(SortPageLists, BitmapOfAListAndBack) {
  auto t = Context();
  std::uint8_t list[binsort::kPageListBytes];
  // 6144 is one past the last page the bitmap can hold. It is brought down to 6143, which is bit 7
  // of byte 767 (767 x 8 + 7).
  SetList(list, {6144, 0, 9});
  std::uint8_t bitmap[binsort::kPageBitmapBytes] = {};
  binsort::C_PageListBitmap(*t, list, bitmap, 0);
  EXPECT_EQ(bitmap[767], 0x80);
  EXPECT_EQ(bitmap[0], 0x01);
  EXPECT_EQ(bitmap[1], 0x02);
  // Direction 1 rebuilds the list from the bits, so it comes back in ascending order and the
  // former 6144 returns as 6143.
  binsort::C_PageListBitmap(*t, list, bitmap, 1);
  EXPECT_EQ(GetList(list), (std::vector<std::uint16_t>{0, 9, 6143}));
  binsort::C_PageListBitmap(*t, list, bitmap, 2);  // other directions do nothing
  EXPECT_EQ(GetList(list), (std::vector<std::uint16_t>{0, 9, 6143}));
  // The page groups A, B and C come from the controller's bitmaps in the sort-out.
  std::vector<std::uint8_t> so(0xC000, 0);
  t->sort_out = so.data();
  // The three bitmaps start 0x400 bytes apart. Bit 0 of byte 1 is page 8, and the top bit of byte
  // 767 is page 6143.
  so[0x000] = 0x05;
  so[0x400 + 1] = 0x01;
  so[0x800 + 767] = 0x80;
  binsort::C_LoadPageGroupLists(*t);
  EXPECT_EQ(GetList(t->list_a), (std::vector<std::uint16_t>{0, 2}));
  EXPECT_EQ(GetList(t->list_b), (std::vector<std::uint16_t>{8}));
  EXPECT_EQ(GetList(t->list_c), (std::vector<std::uint16_t>{6143}));
}

TEST(SortPageLists, ChunksOfTheDefaultList) {
  auto t = Context();
  t->wMaxPage = 8;
  // Page values differ from their positions, which shows that a chunk is cut by position: start 2,
  // length 3 gives 12 to 14.
  SetList(t->list_default, {10, 11, 12, 13, 14, 15, 16, 17});
  EXPECT_EQ(binsort::C_MakeChunkPageList(*t, 2, 3), 1);
  EXPECT_EQ(GetList(t->page_list), (std::vector<std::uint16_t>{12, 13, 14}));
  // Only two entries remain from position 6, so the chunk is shortened and still reported as 1.
  EXPECT_EQ(binsort::C_MakeChunkPageList(*t, 6, 5), 1);
  EXPECT_EQ(GetList(t->page_list), (std::vector<std::uint16_t>{16, 17}));
  // A start at the end of the list has nothing to give and returns 0.
  EXPECT_EQ(binsort::C_MakeChunkPageList(*t, 8, 1), 0);
}

TEST(SortGroups, TestBlocksFilteredByCeAndPlaneBits) {
  struct Case {
    const char* name;
    std::uint8_t flash_type, page_type;
    // The high byte selects CEs, the low byte planes. For 0x0104 in the ED3_2P case, block 1 has
    // plane bits 3 << 1 = 6, which meet mask 4, while block 0 has 3, which does not.
    std::uint16_t mask;
    std::vector<std::uint16_t> kept;
  } cases[] = {
      // Blocks 0..3 on CE 0, 100..103 on CE 1; four planes.
      {"plain: one bit per plane", 0, 1, 0x0105, {0, 2}},
      {"plain: CE 1 only", 0, 1, 0x020F, {100, 101, 102, 103}},
      {"ED3_2P: 3 << (block % 2)", 2, 3, 0x0104, {1, 3}},
      {"ED3_4P: 3 << (2 x (block % 2))", 2, 4, 0x0104, {1, 3}},
      {"ED3_4P: low pair", 2, 4, 0x0301, {0, 2, 100, 102}},
      {"ED3_1P: one bit per plane", 2, 5, 0x0108, {3}},
  };
  for (const Case& c : cases) {
    auto t = Context();
    t->wMaxBlockPerCE = 100;
    t->bMaxPlane = 4;
    t->bFlashType = c.flash_type;
    t->bPageType = c.page_type;
    const std::uint16_t blocks[] = {0, 1, 2, 3, 100, 101, 102, 103};
    for (int i = 0; i < 8; ++i) binsort::S_PutBE16(t->test_blocks + 2 * i, blocks[i]);
    t->test_blocks[100] = 0x77;  // stale bytes are cleared too
    // The last byte of the table holds the number of blocks; the entries themselves are two bytes
    // each from the front.
    t->test_blocks[511] = 8;
    binsort::C_SelectGroupBlocks(*t, c.mask);
    std::vector<std::uint16_t> kept;
    for (int i = 0; i < t->test_blocks[511]; ++i) kept.push_back(binsort::S_GetBE16(t->test_blocks + 2 * i));
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(t->test_blocks[100], 0) << c.name;
  }
}

TEST(SortSmallHelpers, OrderCountAndCapacity) {
  auto t = Context();
  t->wMaxPage = 6;
  SetList(t->page_list, {4, 1, 5});
  t->data[0] = 10;
  t->data[1] = 11;
  t->data[2] = 12;
  // Moves results from list order to page order: the value for page 4 was first and goes to index
  // 4. Pages missing from the list get 0xFE.
  binsort::C_OrderByPage(*t, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(t->data, t->data + 6), (std::vector<std::uint8_t>{0xFE, 11, 0xFE, 0xFE, 10, 12}));
  const std::uint8_t bits[2] = {0xF0, 0x01};
  // Byte 0 has four clear bits. Of byte 1 just bits 0 to 3 are counted, and three of them are
  // clear, so 4 + 3 = 7.
  EXPECT_EQ(binsort::C_CountClearBits(bits, 12), 7u);
  // Has to run before the table is filled below, as an empty table gives its own answer, 40.
  EXPECT_EQ(binsort::C_FindCapacityIndex(*t, 5), 40);  // empty table
  t->capacity_table[0] = 1000;
  t->capacity_table[1] = 500;
  t->capacity_table[2] = 100;
  EXPECT_EQ(binsort::C_FindCapacityIndex(*t, 0), 255);
  EXPECT_EQ(binsort::C_FindCapacityIndex(*t, 2000), 0);
  // The table falls from entry to entry, and the first one not above the value wins: 600 is below
  // 1000 but reaches 500, so 1.
  EXPECT_EQ(binsort::C_FindCapacityIndex(*t, 600), 1);
  EXPECT_EQ(binsort::C_FindCapacityIndex(*t, 50), 3);  // entry 3 is 0
  EXPECT_EQ(binsort::C_Swap16(0x1234), 0x3412);
  EXPECT_EQ(binsort::C_Swap32(0x12345678), 0x78563412u);
}

}  // namespace
