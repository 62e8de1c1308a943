// The bad-column merge of two halves, the two-way interleave of one table and
// the join of a flash-mix pair, on hand-built sort-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bad_column_words.h"
#include "engine_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::EngineRig;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;
namespace so = dginit_k641::sort_out;

Bytes Le(const Words& w) { return dginit_k641::testing::LeWords(w); }

so::SortOutTable View(std::uint8_t* p) { return so::SortOutTable(std::span<std::uint8_t>(p, so::kTableBytes)); }

// One CE of one FS plane and one zone: 256 blocks (255 with a zone gap of 1).
struct MixRig : EngineRig {
  explicit MixRig(std::uint8_t gap = 0) {
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[0] = 0x10;
    b.FSPlane(1);
    b.VXPlane(1);
    b.bFS_ZonePerCE(1);
    b.bFS_ZonePerCE_1P(1);
    b.bBadColumnSectPerCE(1);
    b.bmECCMode(7);  // 124 parity bytes
    std::uint8_t* p = b.bytes().data();
    p[186] = 2400 >> 8, p[187] = 2400 & 0xFF;  // page bytes
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    record->boot->group0[qv::kBootEntryZoneGap][0] = gap;
    engine = Make();
    engine->EnableLog = 1;
    std::fill(std::begin(engine->m_bSortOutBuf), std::end(engine->m_bSortOutBuf), 0);
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }
  std::uint8_t* T1() { return engine->m_bSortOutBuf; }
  std::uint8_t* T2() { return engine->m_bSortOutBuf + so::kTableBytes; }
  so::SortOutTable Result() { return View(engine->m_bSortOutBuf); }
  std::unique_ptr<CDgInitK641> engine;
};

// --- The bad-column merge -------------------------------------------------------------

TEST(DgInitRebuildBadColumnTest, SectorIndexesRangesAndSingles) {
  MixRig rig;
  std::uint8_t* t = rig.T1();
  const so::SortOutTable in = View(t);
  // The first set: two adjacent bad columns, a sector index (dropped), a column
  // past the page; the second set, from its own start: a range of three columns.
  const Bytes entries = Le({100, 101, 200, 3000});
  std::copy(entries.begin(), entries.end(), t + so::kBadColumns);
  const Bytes second = Le({0x8000 | 500, 502});
  std::copy(second.begin(), second.end(), t + so::kBadColumns + 2 * 10);
  t[so::kBadColumnBits] = 0x04;  // entry 2 is a sector index
  in.SetBe16(so::kBadColumnFirst, 0), in.SetBe16(so::kBadColumnCount, 4);
  in.SetBe16(so::kBadColumnFirst + 2, 10), in.SetBe16(so::kBadColumnCount + 2, 2);
  platform::DebugCapture capture;
  ASSERT_EQ(rig.engine->DoRebuildBCTable(t), 1);
  const std::uint8_t* m = rig.engine->m_bSortOutMerge;
  // Frame 0 starts at column 0 and holds 1,024 + 124 + 8 good bytes: the last
  // is column 1,160; frame 1 starts at 1,161 (more than a frame is left), and
  // after it 91 bytes are too few for another.
  EXPECT_EQ(Bytes(m + so::kBadColumns, m + so::kBadColumns + 14),
            Le({0x0000, 100, 101, 0x8000 | 500, 0x8000 | 502, 1161, 0}));
  EXPECT_EQ(m[so::kBadColumnBits], 0x31);  // the sector indexes and the range's end
  EXPECT_EQ(Bytes(m + so::kBadColumnFirst, m + so::kBadColumnFirst + 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Bytes(m + so::kBadColumnCount, m + so::kBadColumnCount + 4), (Bytes{0, 6, 0, 0}));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoRebuildBCTable] wStartOfRange  = 0x1F4 !!\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoRebuildBCTable] wEndOfRange  = 0x1F6 !!\n"));
}

TEST(DgInitRebuildBadColumnTest, AnEccModeWithoutParityFails) {
  MixRig rig;
  rig.Info().bmECCMode(12);
  EXPECT_EQ(rig.engine->DoRebuildBCTable(rig.T1()), 0);
}

// --- Interleave -------------------------------------------------------------------

struct InterleaveCase {
  const char* name;
  std::uint8_t ces, gap;
  std::uint32_t n;
};

TEST(DgInitFlashInterleaveTest, BothHalvesGoodAtTheWorseLevel) {
  for (const InterleaveCase& c : {InterleaveCase{"one CE", 1, 0, 256}, InterleaveCase{"four CEs", 4, 0, 512},
                                  InterleaveCase{"an odd block count", 1, 1, 255}}) {
    SCOPED_TRACE(c.name);
    MixRig rig(c.gap);
    rig.engine->m_bCENum = c.ces;
    const std::uint32_t n = c.n;
    std::uint8_t* t = rig.T1();
    const so::SortOutTable s = View(t);
    s.SetBit(so::kBlockBitmap, n + 3, true);  // block 3 bad in the second half only
    s.SetBit(so::kBlockBitmap, 5, true);      // block 5 in the first
    const std::size_t slc = so::SlcBitmapOffset(2 * n);
    s.SetBit(slc, n + 8, true);
    s.SetBit(so::kProgramEraseFailBitmap, 9, true);
    // Levels: 3 and 5 give 5 and the second half's SLC level; equal levels take
    // the second half's; 6 and 1 give 6 and the first half's.
    const auto level = [&](std::size_t region, std::uint32_t k, std::uint8_t v) { s.SetNibble(region, k, v); };
    level(so::kEccLevels, 4, 3), level(so::kEccLevels, n + 4, 5);
    level(so::kSlcEccLevels, 4, 0x1), level(so::kSlcEccLevels, n + 4, 0xA);
    level(so::kEccLevels, 6, 2), level(so::kEccLevels, n + 6, 2);
    level(so::kSlcEccLevels, 6, 0xC), level(so::kSlcEccLevels, n + 6, 0xB);
    level(so::kEccLevels, 7, 6), level(so::kEccLevels, n + 7, 1);
    level(so::kSlcEccLevels, 7, 0xD), level(so::kSlcEccLevels, n + 7, 0xE);
    t[so::kPlaneMap] = 0x33;
    const Bytes before(t, t + so::kTableBytes);
    ASSERT_EQ(rig.engine->DoFlashInterleaved(t), 1);
    const so::SortOutTable r = rig.Result();
    for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(r.Bit(so::kBlockBitmap, i), i == 3 || i == 5) << i;
    for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(r.Bit(so::SlcBitmapOffset(n), i), i == 8) << i;
    EXPECT_TRUE(r.Bit(so::kProgramEraseFailBitmap, 9));
    EXPECT_FALSE(r.Bit(so::kProgramEraseFailBitmap, 10));
    EXPECT_TRUE(r.Bit(so::kProgramEraseFailBitmap, n));  // past the result's blocks: unusable
    EXPECT_EQ((Bytes{r.Nibble(so::kEccLevels, 4), r.Nibble(so::kSlcEccLevels, 4)}), (Bytes{5, 0xA}));
    EXPECT_EQ((Bytes{r.Nibble(so::kEccLevels, 6), r.Nibble(so::kSlcEccLevels, 6)}), (Bytes{2, 0xB}));
    EXPECT_EQ((Bytes{r.Nibble(so::kEccLevels, 7), r.Nibble(so::kSlcEccLevels, 7)}), (Bytes{6, 0xD}));
    EXPECT_EQ(r.Nibble(so::kEccLevels, n + 4), 0);
    EXPECT_EQ(r.Byte(so::kPlaneMap), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.engine->m_bSortOutOrg));
  }
}

// --- Mix ------------------------------------------------------------------------------

// Bad-column sections of one table: the count of each plane from entry `at` on.
void Columns(std::uint8_t* t, const std::vector<Words>& planes, std::uint8_t bits, std::size_t at = 0) {
  const so::SortOutTable v = View(t);
  for (std::size_t j = 0; j < planes.size(); ++j) {
    v.SetBe16(so::kBadColumnFirst + 2 * j, static_cast<std::uint16_t>(at));
    v.SetBe16(so::kBadColumnCount + 2 * j, static_cast<std::uint16_t>(planes[j].size()));
    const Bytes b = Le(planes[j]);
    std::copy(b.begin(), b.end(), t + so::kBadColumns + 2 * at);
    at += planes[j].size();
  }
  t[so::kBadColumnBits] = bits;
}

TEST(DgInitFlashMixTest, TheSecondTablesBlocksAndColumnsFollowTheFirsts) {
  MixRig rig;
  const std::uint32_t n = 256;
  View(rig.T1()).SetBit(so::kBlockBitmap, 3, true);
  View(rig.T2()).SetBit(so::kBlockBitmap, 4, true);
  View(rig.T2()).SetBit(so::SlcBitmapOffset(n), 6, true);
  View(rig.T2()).SetBit(so::kRBFailBitmap, 1, true);
  View(rig.T1()).SetNibble(so::kEccLevels, 255, 7);
  View(rig.T2()).SetNibble(so::kEccLevels, 0, 9);
  View(rig.T2()).SetNibble(so::kSlcEccLevels, 1, 4);
  Columns(rig.T1(), {{10, 11, 12, 13}}, 0x00);
  Columns(rig.T2(), {{20, 21, 22}}, 0x02);
  ASSERT_EQ(rig.engine->DoFlashMix(rig.engine->m_bSortOutBuf), 1);
  const so::SortOutTable r = rig.Result();
  for (std::uint32_t k = 0; k < 2 * n; ++k) EXPECT_EQ(r.Bit(so::kBlockBitmap, k), k == 3 || k == n + 4) << k;
  for (std::uint32_t k = 0; k < 2 * n; ++k) EXPECT_EQ(r.Bit(so::SlcBitmapOffset(2 * n), k), k == n + 6) << k;
  EXPECT_TRUE(r.Bit(so::kRBFailBitmap, n + 1));
  EXPECT_EQ((Bytes{r.Nibble(so::kEccLevels, 255), r.Nibble(so::kEccLevels, 256), r.Nibble(so::kSlcEccLevels, 257)}),
            (Bytes{7, 9, 4}));
  // Counts 4 and 3; plane 1 starts 4 entries after plane 0; table 2's entries
  // follow table 1's with their type bits.
  EXPECT_EQ(Bytes(r.bytes().data() + 0x840, r.bytes().data() + 0x844), (Bytes{0, 0, 0, 4}));
  EXPECT_EQ(Bytes(r.bytes().data() + 0x850, r.bytes().data() + 0x854), (Bytes{0, 4, 0, 3}));
  EXPECT_EQ(Bytes(r.bytes().data() + so::kBadColumns, r.bytes().data() + so::kBadColumns + 14),
            Le({10, 11, 12, 13, 20, 21, 22}));
  EXPECT_EQ(r.Byte(so::kBadColumnBits), 0x20);
  // The second table stays in the live buffer's second half.
  EXPECT_TRUE(View(rig.T2()).Bit(so::kBlockBitmap, 4));
}

TEST(DgInitFlashMixTest, EntriesThatDoNotStartAtEntryZeroKeepTheirTypeBits) {
  MixRig rig;
  // Table 1: plane 0 is entries 2-4; table 2: plane 0 is entries 5-7, the type
  // bit on its entry 6. Stale words and a stray bit lie before each.
  const Bytes stale = Le({0x0777, 0x0778, 0x0779, 0x077A, 0x077B});
  for (std::uint8_t* t : {rig.T1(), rig.T2()}) std::copy(stale.begin(), stale.end(), t + so::kBadColumns);
  Columns(rig.T1(), {{10, 11, 12}}, 0x00, 2);
  Columns(rig.T2(), {{0x8020, 0x0024, 30}}, 0x40, 5);
  rig.T2()[so::kBadColumnBits] |= 0x01;
  ASSERT_EQ(rig.engine->DoFlashMix(rig.engine->m_bSortOutBuf), 1);
  const std::uint8_t* r = rig.Result().bytes().data();
  EXPECT_EQ(Bytes(r + 0x840, r + 0x844), (Bytes{0, 2, 0, 5}));
  EXPECT_EQ(Bytes(r + 0x850, r + 0x854), (Bytes{0, 3, 0, 3}));
  // Table 2's plane follows table 1's at entry 5; its type bit moves to entry 6.
  EXPECT_EQ(Bytes(r + so::kBadColumns, r + so::kBadColumns + 18),
            Le({0x0777, 0x0778, 10, 11, 12, 0x8020, 0x0024, 30, 0}));
  EXPECT_EQ(Bytes(r + so::kBadColumnBits, r + so::kBadColumnBits + 2), (Bytes{0x40, 0x00}));
}

TEST(DgInitFlashMixTest, ASecondTableIndexPastItsEntriesFailsTheMix) {
  MixRig rig;
  Columns(rig.T1(), {{10}}, 0);
  Columns(rig.T2(), {{20, 21}}, 0, 1023);  // entries 1023 and 1024: one past the table
  EXPECT_EQ(rig.engine->DoFlashMix(rig.engine->m_bSortOutBuf), 0);
}

TEST(DgInitFlashMixTest, FourCEsDoubleTheBlocksAndPlanes) {
  MixRig rig;
  rig.engine->m_bCENum = 4;
  const std::uint32_t n = 512;
  View(rig.T2()).SetBit(so::kBlockBitmap, 2, true);
  Columns(rig.T1(), {{1}, {2, 3}}, 0);
  Columns(rig.T2(), {{4, 5, 6}, {7}}, 0);
  std::fill_n(rig.T1() + so::kPlaneMap, 4, 0x33);
  ASSERT_EQ(rig.engine->DoFlashMix(rig.engine->m_bSortOutBuf), 1);
  const so::SortOutTable r = rig.Result();
  EXPECT_TRUE(r.Bit(so::kBlockBitmap, n + 2));
  EXPECT_FALSE(r.Bit(so::kBlockBitmap, 2));
  EXPECT_EQ(Bytes(r.bytes().data() + 0x840, r.bytes().data() + 0x848), (Bytes{0, 0, 0, 1, 0, 3, 0, 6}));
  EXPECT_EQ(Bytes(r.bytes().data() + 0x850, r.bytes().data() + 0x858), (Bytes{0, 1, 0, 2, 0, 3, 0, 1}));
  EXPECT_EQ(Bytes(r.bytes().data() + 0x820, r.bytes().data() + 0x824), (Bytes{0, 1, 0x33, 0x33}));  // 2 planes
}

TEST(DgInitFlashMixTest, An8LCPairIsTurnedIntoSlcFormFirst) {
  MixRig rig;
  rig.engine->m_en2MixVXMode = 1;
  for (std::uint8_t* t : {rig.T1(), rig.T2()}) t[so::kSortMode] = so::kSortMode8LC;
  rig.T2()[0x05ED] = 0x04;
  View(rig.T1()).SetBit(so::SlcBitmapOffset(256), 7, true);  // bad in SLC mode
  ASSERT_EQ(rig.engine->DoFlashMix(rig.engine->m_bSortOutBuf), 1);
  const so::SortOutTable r = rig.Result();
  EXPECT_EQ(r.Byte(so::kSortMode), 0x04);
  EXPECT_TRUE(r.Bit(so::kBlockBitmap, 7));
  EXPECT_EQ(rig.T2()[so::kSortMode], 0x04);
}

TEST(DgInitFlashMixTest, MoreBadColumnsThanOneTableHoldsFailTheMix) {
  MixRig rig;
  Columns(rig.T1(), {Words(600, 9)}, 0);
  Columns(rig.T2(), {Words(600, 8)}, 0);
  View(rig.T2()).SetBit(so::kBlockBitmap, 4, true);
  const Bytes before(rig.T1(), rig.T1() + so::kTableBytes);
  EXPECT_EQ(rig.engine->DoFlashMix(rig.engine->m_bSortOutBuf), 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.T1()));
}

TEST(DgInitFlashMixTest, AnOddBlockCountJoinsTheLevelsNibbleByNibble) {
  MixRig rig(1);  // 255 blocks
  View(rig.T1()).SetNibble(so::kEccLevels, 254, 3);
  View(rig.T2()).SetNibble(so::kEccLevels, 0, 9);
  View(rig.T2()).SetNibble(so::kEccLevels, 1, 5);
  ASSERT_EQ(rig.engine->DoFlashMix(rig.engine->m_bSortOutBuf), 1);
  const so::SortOutTable r = rig.Result();
  EXPECT_EQ((Bytes{r.Nibble(so::kEccLevels, 254), r.Nibble(so::kEccLevels, 255), r.Nibble(so::kEccLevels, 256)}),
            (Bytes{3, 9, 5}));
  EXPECT_TRUE(r.Bit(so::kBlockBitmap, 510));  // past the 510 blocks
  EXPECT_FALSE(r.Bit(so::kBlockBitmap, 509));
}

}  // namespace
