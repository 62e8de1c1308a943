// Arithmetic of the finished-drive tests, with every case worked out by hand.
#include "jobs/copy_test_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::jobs {
namespace {

// A sector holds its LBA in little-endian order, the 55 AA fill up to byte 507, and the sum of
// those 508 bytes in the last four.
TEST(CopyTestPlan, RegionSectorPattern) {
  std::vector<std::uint8_t> out(1024, 0);
  FillRegionSectors(0x01020304, 2, out);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 8),
            (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01, 0x55, 0xAA, 0x55, 0xAA}));
  // 10 + 252 x (0x55 + 0xAA) = 64270 = 0xFB0E
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 504, out.begin() + 512),
            (std::vector<std::uint8_t>{0x55, 0xAA, 0x55, 0xAA, 0x0E, 0xFB, 0x00, 0x00}));
  EXPECT_EQ(out[512], 0x05);  // next sector's LBA
  // Byte 1020 is 512 + 508, the low byte of the second sector's sum: 64271 = 0xFB0F.
  EXPECT_EQ(out[1020], 0x0F);  // its sum is one higher
}

// Read high byte first, bytes 52-53 give 64 and bytes 54-55 give 256. Times the 4 in byte 57 that
// is 256 and 1024, the two results expected without and with bit 3 of byte 38.
TEST(CopyTestPlan, BlockSectorsFromTheBootData) {
  std::vector<std::uint8_t> boot(1024, 0);
  boot[57] = 4;
  boot[52] = 0x00, boot[53] = 0x40;
  boot[54] = 0x01, boot[55] = 0x00;
  EXPECT_EQ(CopyTestBlockSectors(boot), 256u);
  boot[38] = 0x08;
  EXPECT_EQ(CopyTestBlockSectors(boot), 1024u);
}

// The second area begins one span after the unaligned start: 100 + 5000 = 5100, and 79 x 64 =
// 5056. Only whole chunks count, so 39 x 128 = 4992 sectors of each area are covered and the last
// 8 are left out.
TEST(CopyTestPlan, RegionAreasAreBlockAligned) {
  auto plan = PlanRegion(10000, 100, 100, 64);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->span, 5000u);
  EXPECT_EQ(plan->areas[0], 64u);
  EXPECT_EQ(plan->areas[1], 5056u);  // 5100 aligned down
  const std::vector<std::uint32_t> lbas = plan->ChunkLbas();
  ASSERT_EQ(lbas.size(), 2u * 39);  // 39 whole chunks of 128 in 5,000 sectors
  EXPECT_EQ(lbas[0], 64u);
  EXPECT_EQ(lbas[38], 64u + 38 * 128);
  EXPECT_EQ(lbas[39], 5056u);
  // A span under 128 sectors tests nothing.
  EXPECT_TRUE(PlanRegion(10000, 2, 100, 64)->ChunkLbas().empty());
}

TEST(CopyTestPlan, UnusableRegionDataIsRefused) {
  EXPECT_FALSE(PlanRegion(1000, 100, 0, 0));  // block size 0
  // The start lies only 0x10000000 sectors below the 32-bit limit, so a second area half a huge
  // drive further on would have no 32-bit LBA.
  EXPECT_FALSE(PlanRegion(0x80000000u, 255, 0xF0000000u, 64));
}

// Both header words are stored high byte first. The entries stay zero, so a test that doesn't fill
// them sees zone 0, block 0 everywhere.
std::vector<std::uint8_t> QueueBytes(std::uint16_t length, std::uint16_t write_position) {
  std::vector<std::uint8_t> raw(kFreeQueueBytes, 0);
  raw[0] = static_cast<std::uint8_t>(length >> 8), raw[1] = static_cast<std::uint8_t>(length);
  raw[6] = static_cast<std::uint8_t>(write_position >> 8);
  raw[7] = static_cast<std::uint8_t>(write_position);
  return raw;
}

// Zones and blocks lie in two separate arrays of 333 bytes, not in pairs: zone n is at 16 + n and
// block n at 349 + n. Entry 332 is the last, at 348 and 681.
TEST(CopyTestPlan, FreeQueueLayout) {
  std::vector<std::uint8_t> raw = QueueBytes(5, 0x0102);
  raw[16] = 7, raw[349] = 9;     // entry 0
  raw[348] = 1, raw[681] = 2;    // entry 332
  const FreeQueue q = ParseFreeQueue(raw);
  EXPECT_EQ(q.length, 5);
  EXPECT_EQ(q.write_position, 0x0102);
  EXPECT_EQ(q.entries[0], (ZoneBlock{7, 9}));
  EXPECT_EQ(q.entries[332], (ZoneBlock{1, 2}));
}

// The two entries are those written last, (w - 1) and (w - 2) modulo the length. For length 5 and
// w = 7 that is 6 mod 5 = 1 and 5 mod 5 = 0; for w = 0 it wraps to 4 and 3. A single entry serves
// as both.
TEST(CopyTestPlan, OpenShortEntriesWrapAround) {
  struct Case {
    std::uint16_t length, w;
    std::size_t first, second;
  };
  for (const Case& c : {Case{5, 1, 0, 4}, Case{5, 0, 4, 3}, Case{5, 3, 2, 1}, Case{5, 7, 1, 0},
                        Case{1, 0, 0, 0}}) {
    const auto e = OpenShortEntries(ParseFreeQueue(QueueBytes(c.length, c.w)));
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)[0], c.first) << c.length << "/" << c.w;
    EXPECT_EQ((*e)[1], c.second);
  }
  // A length of 0 has no last entry to step back to, and 334 is one more than the 333 entries the
  // array holds.
  EXPECT_FALSE(OpenShortEntries(ParseFreeQueue(QueueBytes(0, 1))));
  EXPECT_FALSE(OpenShortEntries(ParseFreeQueue(QueueBytes(334, 1))));  // past the array
}

TEST(CopyTestPlan, ZoneLinkIndexAndPairs) {
  // Entries are 40 bytes apart: zone, block, then page words stored high byte first. Words left at
  // FF FF are skipped, so the first entry yields two pages, from words 0 and 15.
  std::vector<std::uint8_t> raw(kZoneLinkBytes, 0xFF);
  raw[0] = 3, raw[1] = 7;
  raw[2] = 0x00, raw[3] = 0x10;    // page word 0
  raw[32] = 0x01, raw[33] = 0x20;  // page word 15
  // entry 1 starts with FF FF: the list ends; entry 2 is never read
  raw[80] = 1, raw[81] = 1, raw[82] = 0, raw[83] = 1;
  const std::vector<LinkPage> pages = ParseZoneLinkIndex(raw);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].zone, 3);
  EXPECT_EQ(pages[0].block, 7);
  EXPECT_EQ(pages[0].page, 0x0010);
  EXPECT_EQ(pages[1].page, 0x0120);

  // Zones fill the first 256 bytes and their blocks the next 256, at the same index. A pair with
  // FF in either half is dropped, which removes indexes 2 and 3.
  std::vector<std::uint8_t> page(768, 0xFF);
  page[0] = 2, page[256] = 5;
  page[1] = 1, page[257] = 9;
  page[2] = 0xFF, page[258] = 1;
  page[3] = 1, page[259] = 0xFF;
  std::vector<ZoneBlock> pairs;
  CollectLinkPairs(page, pairs);
  // The page lists zone 2 before zone 1, so the expected order below depends on this sort.
  SortPairs(pairs);
  EXPECT_EQ(pairs, (std::vector<ZoneBlock>{{1, 9}, {2, 5}}));
}

// Mode 0 and modes outside 0 to 15 give a factor of 0, which layouts built on them must refuse
// before using it.
TEST(CopyTestPlan, CardModeFactors) {
  const int planes[16] = {0, 1, 2, 4, 1, 2, 4, 1, 2, 4, 3, 3, 3, 1, 1, 1};
  const int ways[16] = {0, 1, 1, 1, 2, 2, 2, 4, 4, 4, 1, 2, 4, 1, 2, 4};
  for (int mode = 0; mode < 16; ++mode) {
    EXPECT_EQ(GetPlaneFactor(mode), planes[mode]) << mode;
    EXPECT_EQ(GetWayFactor(mode), ways[mode]) << mode;
  }
  EXPECT_EQ(GetPlaneFactor(16), 0);
  EXPECT_EQ(GetWayFactor(-1), 0);
}

// Sorted by zone, then block, as SortPairs leaves real pairs. Zone 1 has only even blocks and zone
// 2 only odd ones, so a choice that depends on parity can't take the nearest pair everywhere.
const std::vector<ZoneBlock> kPairs = {{0, 0x10}, {0, 0x11}, {1, 0x20}, {1, 0x22},
                                       {2, 0x31}, {2, 0x33}, {3, 0x40}, {3, 0x41}};

// A usable baseline: card mode 1 has plane and way factors of 1. The tests below change only the
// fields they are about.
CopyTestLayout OneGroup() {
  CopyTestLayout l;
  l.card_mode = 1;
  l.ces = 1;
  l.valid_nibbles = 1;
  l.boot33 = 0x01;
  l.zones_per_group = 100;
  return l;
}

TEST(CopyTestPlan, TestBlocksOfOneGroup) {
  const auto blocks = ChooseTestBlocks(kPairs, 4, OneGroup());
  ASSERT_TRUE(blocks);
  // The same block may stand twice: {2, 0x31} fills two places, so the list still has the
  // requested four.
  EXPECT_EQ(*blocks, (std::vector<ZoneBlock>{{0, 0x10}, {2, 0x31}, {2, 0x31}, {3, 0x40}}));
}

TEST(CopyTestPlan, TestBlocksOfTwoGroups) {
  CopyTestLayout l = OneGroup();
  l.ces = 2;
  l.zones_per_group = 2;
  const auto blocks = ChooseTestBlocks(kPairs, 2, l);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(*blocks, (std::vector<ZoneBlock>{{0, 0x10}, {2, 0x31}, {2, 0x31}, {3, 0x41}}));
}

// The requested count is 2 in both calls, so the rise to 4 comes from the boot bytes alone.
TEST(CopyTestPlan, PlaneCapabilityRaisesTheCount) {
  CopyTestLayout l = OneGroup();
  l.boot33 = 0x04;  // capability 4
  l.boot39 = 0x08;  // 2 planes used: twice the planes, bits 1-2 of byte 33 give 2
  EXPECT_EQ(ChooseTestBlocks(kPairs, 2, l)->size(), 2u);
  l.boot39 = 0x04;  // 1 plane used: the capability itself
  EXPECT_EQ(ChooseTestBlocks(kPairs, 2, l)->size(), 4u);
}

// No value means the layout can't be used; an empty list means it is valid but has nothing to
// test. Callers must tell the two apart.
TEST(CopyTestPlan, UnusableLayoutsAreRefused) {
  CopyTestLayout l = OneGroup();
  l.card_mode = 0;
  EXPECT_FALSE(ChooseTestBlocks(kPairs, 4, l));
  l = OneGroup();
  l.valid_nibbles = 0;
  EXPECT_FALSE(ChooseTestBlocks(kPairs, 4, l));
  l = OneGroup();
  l.ces = 0;  // no group: nothing to test, not a crash
  EXPECT_TRUE(ChooseTestBlocks(kPairs, 4, l)->empty());
  EXPECT_TRUE(ChooseTestBlocks({}, 4, OneGroup())->empty());
}

CopyTestLayout TwoCeDies() {
  CopyTestLayout l;
  l.card_mode = 4;  // way factor 2
  l.ces = 2;
  l.boot33 = 0x02;  // capability 2: scale 1
  l.boot39 = 0x20;  // one CE per die code
  l.die_zones_p = 10;
  l.die_zones_q = 4;
  return l;
}

// Ranges are half open, and each CE starts anew: its 10 zones split into dies of 4, 4 and 2, so
// the second CE begins at zone 10, not 12.
TEST(CopyTestPlan, DieZoneRanges) {
  const auto dies = DieZoneRanges(TwoCeDies());
  ASSERT_TRUE(dies);
  ASSERT_EQ(dies->size(), 6u);  // ceil(10 / 4) = 3 per CE, 2 CEs
  const std::uint8_t bases[7] = {0, 4, 8, 10, 14, 18, 20};
  for (std::size_t d = 0; d < 6; ++d) {
    EXPECT_EQ((*dies)[d].first, bases[d]) << d;
    EXPECT_EQ((*dies)[d].end, bases[d + 1]) << d;
  }
  EXPECT_EQ(RangeOfZone(*dies, 9).first, 8);
  EXPECT_EQ(RangeOfZone(*dies, 25).first, RangeOfZone(*dies, 25).end);  // no die: empty
}

// A zero `die_zones_q` would be a division by zero and is refused, while a zero `die_zones_p` just
// gives no dies.
TEST(CopyTestPlan, UnusableDieLayoutsAreRefused) {
  CopyTestLayout l = TwoCeDies();
  l.die_zones_q = 0;
  EXPECT_FALSE(DieZoneRanges(l));
  l = TwoCeDies();
  l.boot39 = 0x1F;  // CE code 0
  EXPECT_FALSE(DieZoneRanges(l));
  l = TwoCeDies();
  l.card_mode = 0;
  EXPECT_FALSE(DieZoneRanges(l));
  l = TwoCeDies();
  l.die_zones_p = 0;
  EXPECT_TRUE(DieZoneRanges(l)->empty());
}

TEST(CopyTestPlan, FreeBlocksByPlaneFromTheWritePosition) {
  std::vector<std::uint8_t> raw = QueueBytes(6, 6);
  const ZoneBlock e[6] = {{1, 0x04}, {1, 0x05}, {2, 0x08}, {1, 0x09}, {1, 0x0C}, {1, 0x0D}};
  for (int i = 0; i < 6; ++i) raw[16 + i] = e[i].zone, raw[349 + i] = e[i].block;
  const FreeQueue q = ParseFreeQueue(raw);
  bool full = true;
  // The walk goes back from entry 5 and wants even blocks of zone 1; {2, 0x08} is outside the
  // half-open range. Only 0x0C and 0x04 fit, so 0x0D, the first odd block met, fills the third
  // place and `full` turns false.
  EXPECT_EQ(PickFreeBlocks(q, {1, 2}, 0, true, &full),
            (std::vector<ZoneBlock>{{1, 0x0C}, {1, 0x04}, {1, 0x0D}}));
  EXPECT_FALSE(full);
  EXPECT_EQ(PickFreeBlocks(q, {1, 2}, 0, false, &full),
            (std::vector<ZoneBlock>{{1, 0x0D}, {1, 0x09}, {1, 0x05}}));
  EXPECT_TRUE(full);
  EXPECT_TRUE(PickFreeBlocks(q, {}, 0, true, &full).empty());
  // A write position past the array walks from its end, never beyond.
  const FreeQueue far = ParseFreeQueue(QueueBytes(6, 0xFFFF));
  // The zeroed entries all lie in zone range {0, 1}, so three are found; the flag pointer may be
  // null.
  EXPECT_EQ(PickFreeBlocks(far, {0, 1}, 0, true, nullptr).size(), 3u);
}

}  // namespace
}  // namespace qv::jobs
