// The LBA link table builder on hand-made native bitmaps: the link pages, the
// last link table byte by byte, the free-block table, the walks' orders, the
// grouping, the two-group change, the selecting variants and the refused
// geometries.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "block_table_fixture.h"

namespace dginit_k641::testing {
namespace {

// One CE group (or `ces`) of 512 native blocks on one native plane and two FS
// planes; every block bad until the test frees it; a system block list of
// two link-table blocks, a lower run of three and an upper run of three.
struct LinkRig : TableRig {
  explicit LinkRig(Geometry g = {}, const char16_t* mp_bin = u"MP_58201XYZ.bin") {
    MakeFor(g);  // writes the geometry; that engine is dropped
    const qv::BootInfo b = Info();
    b.bLinkTblBlkNum(2);
    b.wFirstFreeRunEnd(5);
    b.wSysBlkListEnd(8);
    b.bDataFreeQueueBlkNum(4);
    b.bLinkPagePerBlk(4);
    b.bLinkPageCopyNum(2);
    b.bLinkCopyPageNum(1);
    b.bGroupOrder(0);
    b.bOnePassBinName(0);
    b.wUserPageNum(256);
    b.bVX_SectorPerPage(16);
    e = Make(mp_bin);
    e->m_bCENum = g.ces;
    e->m_bVXExtIntMode = g.ext_int;
    e->DoInitializeVXBitMapAndEccLevelTbl();
    std::fill_n(e->m_pstVxBitTbl->pbTbl, e->m_nVxTblBytes, 0xFF);
    SetList({0x0190, 0x0191, 0x01A0, 0x01A1, 0x01A2, 0x01B0, 0x01B1, 0x01B2});
    t = std::make_unique<_WorkingTbl_K641>();
    t->Reset();
  }
  void SetList(const std::vector<std::uint16_t>& entries) {
    std::uint8_t* list = record->boot->group0[qv::kBootEntryFreeQueue];
    for (std::size_t j = 0; j < entries.size(); ++j) qv::PutBe16(list + 2 * j, entries[j]);
  }
  // Block m good, of ECC level `level` (0: of none).
  void Free(std::uint32_t m, std::uint8_t level = 1) {
    e->m_pstVxBitTbl->pbTbl[m / 8] &= static_cast<std::uint8_t>(~(1u << (m % 8)));
    if (level != 0) {
      std::uint8_t* bits = e->m_stVxEccLevelTbl[0][level].pbLevel;
      bits[m / 8] &= static_cast<std::uint8_t>(~(1u << (m % 8)));
    }
    ++e->m_pstVxBitTbl->wGoodVxBlkCnt;
  }
  bool Marked(std::uint32_t m) const { return (e->m_pstVxBitTbl->pbTbl[m / 8] >> (m % 8)) & 1; }
  // Allocates the tables the way Init-2 does, `pages` link pages, and one page
  // more that the builder is not given.
  void Allocate(std::size_t pages) {
    link.assign((pages + 1) * 1024, 0xAB);
    last.assign(3072, 0xFF);
    t->pbLinkTbl = link.data();
    t->nLinkTblBytes = pages * 1024;
    t->pbLastLinkTbl = last.data();
  }
  int Build() {
    if (t->pbLinkTbl == nullptr) Allocate((e->m_pstVxBitTbl->wGoodVxBlkCnt + 255u) / 256u + 1);
    return e->DoBuildLbaLinkTbl_ByVxBitmap(t.get());
  }
  // Entry k of stored page n, or of the last page (n < 0), as a block number.
  static std::uint32_t At(const std::uint8_t* page, std::size_t k) {
    return (std::uint32_t{page[k]} << 8) | page[256 + k];
  }
  std::vector<std::uint32_t> Linked() const {
    std::vector<std::uint32_t> out;
    for (std::size_t n = 0; n < t->bLinkPageCnt; ++n)
      for (std::size_t k = 0; k < 256; ++k) {
        const std::uint8_t* p = link.data() + 1024 * n;
        if (p[k] != 0xFF || p[256 + k] != 0xFF) out.push_back(At(p, k));
      }
    for (std::size_t k = 0; k < 256; ++k)
      if (last[k] != 0xFF || last[256 + k] != 0xFF) out.push_back(At(last.data(), k));
    return out;
  }
  std::unique_ptr<CDgInitK641> e;
  std::unique_ptr<_WorkingTbl_K641> t;
  std::vector<std::uint8_t> link, last;
};

// Blocks 0-299 good of level 1, block 300 one more free block than the good
// count: the whole last link table written out by hand.
TEST(LinkTable, ThreeHundredBlocksGiveOneStoredPageAndThisLastLinkTable) {
  LinkRig r;
  for (std::uint32_t m = 0; m <= 300; ++m) r.Free(m);
  r.e->m_pstVxBitTbl->wGoodVxBlkCnt = 300;
  ASSERT_EQ(r.Build(), 1);

  EXPECT_EQ(r.t->bLinkPageCnt, 1);
  for (std::uint32_t k = 0; k < 256; ++k) {
    ASSERT_EQ(r.link[k], 0x00) << k;
    ASSERT_EQ(r.link[256 + k], k) << k;
    ASSERT_EQ(r.link[512 + k], 0x00) << k;
    ASSERT_EQ(r.link[768 + k], 0xFF) << k;
  }
  EXPECT_EQ(r.link[1024], 0xAB);  // the last page is not stored

  std::vector<std::uint8_t> want(3072, 0xFF);
  for (std::uint32_t k = 0; k < 44; ++k) {
    want[k] = 0x01;
    want[0x100 + k] = static_cast<std::uint8_t>(k);  // blocks 256 + k
    want[0x200 + k] = 0x00;
  }
  // Power-cycle entry 0: copies 0x0190 and 0x0191, two pages of 1 x 2 pages.
  const std::uint8_t entry[] = {0x01, 0x90, 0x00, 0x01, 0x91, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02};
  std::copy(std::begin(entry), std::end(entry), want.begin() + 0x300);
  const std::uint8_t count[] = {0x00, 0x00, 0x00, 0x02};
  std::copy(std::begin(count), std::end(count), want.begin() + 0x580);
  want[0x596] = want[0x597] = 0x00;
  const std::uint8_t c_low[] = {0xFF, 0xFF, 0x00, 0xFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF};
  std::copy(std::begin(c_low), std::end(c_low), want.begin() + 0x5F0);
  std::fill(want.begin() + 0x600, want.begin() + 0x60A, 0x00);
  want[0x710] = 0x00;
  const std::uint8_t d_high[] = {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(d_high), std::end(d_high), want.begin() + 0x720);
  const std::uint8_t c_high[] = {0x01, 0x2B, 0x01, 0x2B, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  std::copy(std::begin(c_high), std::end(c_high), want.begin() + 0x730);
  std::fill(want.begin() + 0x740, want.begin() + 0x760, 0x00);
  // Free-block table: lower 3 of 3 from index 0, upper 4 from index 329.
  const std::uint8_t header[] = {0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x04, 0x01, 0x49, 0x00, 0x03, 0xFF, 0xFF};
  std::copy(std::begin(header), std::end(header), want.begin() + 0x780);
  const std::pair<int, std::uint16_t> slots[] = {{0, 0x01A2}, {1, 0x01A1}, {2, 0x01A0}, {332, 0x01B0},
                                                 {331, 0x01B1}, {330, 0x01B2}, {329, 0x012C}};
  for (const auto& [index, block] : slots) {
    want[0x790 + index] = static_cast<std::uint8_t>(block >> 8);
    want[0x8DD + index] = static_cast<std::uint8_t>(block);
    want[0xA2A + index] = 0x00;
  }
  for (std::size_t at = 0; at < 3072; ++at) ASSERT_EQ(r.last[at], want[at]) << "byte 0x" << std::hex << at;

  const qv::BootInfo b = r.Info();
  EXPECT_EQ(b.wUserBlkNum(), 300);
  EXPECT_EQ(r.record->boot->group0[0][100], 0x01);
  EXPECT_EQ(r.record->boot->group0[0][101], 0xB2);
  for (std::uint32_t m = 0; m <= 300; ++m) EXPECT_TRUE(r.Marked(m)) << m;
}

TEST(LinkTable, AMultipleOf256GivesAFullLastPageThatIsNotStored) {
  LinkRig r;
  for (std::uint32_t m = 0; m < 512; ++m) r.Free(m);
  r.Allocate(2);
  ASSERT_EQ(r.Build(), 1);
  EXPECT_EQ(r.t->bLinkPageCnt, 1);
  EXPECT_EQ(r.link[1024], 0xAB);
  for (std::uint32_t k = 0; k < 256; ++k) ASSERT_EQ(LinkRig::At(r.last.data(), k), 256 + k);
  EXPECT_EQ(qv::Be32(r.last.data() + 0x580), 2u);
}

TEST(LinkTable, LowerFreeRunIsStoredInReverse) {
  LinkRig r;
  r.Info().bLinkTblBlkNum(10);
  r.Info().wFirstFreeRunEnd(13);
  r.Info().wSysBlkListEnd(13);
  std::vector<std::uint16_t> list(13);
  for (std::uint16_t j = 0; j < 13; ++j) list[j] = static_cast<std::uint16_t>(0x0100 + 0x10 + j);
  r.SetList(list);
  for (std::uint32_t m = 0; m < 20; ++m) r.Free(m);
  ASSERT_EQ(r.Build(), 1);
  const std::uint8_t* f = r.last.data() + 0x780;
  const std::uint8_t header[] = {0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(f, 10), Bytes(header, 10));
  EXPECT_EQ(f[16 + 0], 0x01);
  EXPECT_EQ(f[349 + 0], 0x1C);  // entry 12 at index 0
  EXPECT_EQ(f[349 + 1], 0x1B);
  EXPECT_EQ(f[349 + 2], 0x1A);  // entry 10 at index 2
  EXPECT_EQ(f[349 + 3], 0xFF);
}

// Blocks 0, 1, 2, 3, 4, 5, 8, 12: the plane sequence takes residues 0-3 in turn,
// an attempt without a block of its residue takes nothing, and the fallback
// pass links the rest.
TEST(LinkTable, InterleavedWalkFollowsThePlaneSequenceThenFallsBack) {
  LinkRig r;
  for (std::uint32_t m : {12u, 8u, 5u, 4u, 3u, 2u, 1u, 0u}) r.Free(m);
  ASSERT_EQ(r.Build(), 1);
  EXPECT_EQ(r.Linked(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 8, 12}));
}

TEST(LinkTable, InterleavedWalkPrefersLowerLevelsAndTheCeGroupOfTheEntry) {
  Geometry g;
  g.ces = 2;
  LinkRig r(g);
  // CE group 1 starts at block 512.
  for (std::uint32_t m : {0u, 1u, 2u, 3u}) r.Free(m, 2);
  for (std::uint32_t m : {512u, 513u, 514u, 515u}) r.Free(m, 1);
  ASSERT_EQ(r.Build(), 1);
  // Entry 0 prefers CE group 0 (its level-2 block 0 comes after no level-1
  // block of residue 0 there), entry 1 CE group 1, and so on.
  EXPECT_EQ(r.Linked(), (std::vector<std::uint32_t>{0, 513, 2, 515, 512, 1, 514, 3}));
}

TEST(LinkTable, LinkOptionLinksTheLargestGroupFirstAndClearsItsGroupingBit) {
  LinkRig r;
  r.e->m_bLinkOption = 1;
  for (std::uint32_t m = 0; m < 40; ++m) r.Free(m);
  r.e->m_pstVxBitTbl->GoodBlkCntPerPlane[0] = 20;
  r.e->m_pstVxBitTbl->GoodBlkCntPerPlane[1] = 20;
  r.e->m_pstVxBitTbl->bMaxGoodPlaneIdx = 1;
  ASSERT_EQ(r.Build(), 1);
  std::vector<std::uint32_t> want;
  for (std::uint32_t m = 1; m < 40; m += 2) want.push_back(m);
  for (std::uint32_t m = 0; m < 40; m += 2) want.push_back(m);
  EXPECT_EQ(r.Linked(), want);
  for (std::size_t k = 0; k < 40; ++k) EXPECT_EQ(r.last[512 + k], 0x00);
  const std::uint8_t* f = r.last.data() + 0x780;
  for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(f[682 + j], 0x00);
  for (std::size_t j = 330; j < 333; ++j) EXPECT_EQ(f[682 + j], 0x00);
  EXPECT_EQ(r.last[0x302], 0x00);
  EXPECT_EQ(r.last[0x305], 0x00);
  EXPECT_EQ(r.Info().bSpecialCaseFlag() & 0x10, 0);
}

struct ChangeCase {
  const char* name;
  std::uint32_t even;  // blocks of the primary group (even numbers)
  std::uint32_t odd;
  std::uint8_t cis33;
  std::uint8_t cis32;
  std::uint8_t stored;  // bLinkPageCnt afterwards
};

class TwoGroupChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(TwoGroupChange, RecordsTheSplitAndFlagsTheSecondGroup) {
  const ChangeCase& c = GetParam();
  LinkRig r;
  r.Info().bSpecialCaseFlag(0x10);
  for (std::uint32_t j = 0; j < c.even; ++j) r.Free(2 * j);
  for (std::uint32_t j = 0; j < c.odd; ++j) r.Free(2 * j + 1);
  ASSERT_EQ(r.Build(), 1);
  std::uint8_t* cis = r.e->m_pbCISImage;
  ASSERT_NE(cis, nullptr);
  EXPECT_EQ(cis[0x33], c.cis33);
  EXPECT_EQ(cis[0x32], c.cis32);
  EXPECT_EQ(r.t->bLinkPageCnt, c.stored);
  EXPECT_EQ(r.Info().wFirstGroupLinkedBlk(), c.even);
  EXPECT_EQ(qv::Be32(r.record->boot->group0[qv::kBootEntryExtCrdMod]), c.even * 256u * 16u);
  EXPECT_NE(r.Info().bSpecialCaseFlag() & 0x10, 0);  // not the builder's own: it stays
  // The second group starts on a fresh page with flag 0x40.
  const std::size_t first_page = c.even % 256 == 0 ? c.even / 256 : c.even / 256 + 1;
  const std::uint8_t* page = first_page < r.t->bLinkPageCnt ? r.link.data() + 1024 * first_page : r.last.data();
  EXPECT_EQ(LinkRig::At(page, 0), 1u);
  EXPECT_EQ(page[512], 0x40);
  if (c.even % 256 != 0) {
    EXPECT_EQ(r.link[1024 * (c.even / 256) + c.even % 256], 0xFF);
  }
  // The odd blocks belong to the other group in the power-cycle entry flags.
  EXPECT_EQ(r.last[0x302], 0x00);  // 0x0190 is even
  EXPECT_EQ(r.last[0x305], 0x40);  // 0x0191
}

INSTANTIATE_TEST_SUITE_P(LinkTable, TwoGroupChange,
                         ::testing::Values(ChangeCase{"AtPageStart", 256, 10, 0xFF, 0, 1},
                                           ChangeCase{"InsidePage", 100, 50, 99, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkTable, N18MergesEvenAndOddListsAndMeasuresThePlanePercentage) {
  LinkRig r({}, u"MP_58201DE1E.bin");
  r.Info().VXPlane(2);  // P_VX 2, so the N18 flash may set the plane difference
  for (std::uint32_t m = 0; m < 192; ++m) r.Free(m);
  for (std::uint32_t m : {200u, 202u, 204u, 206u}) r.Free(m);
  r.Allocate(2);
  ASSERT_EQ(r.e->DoBuildLbaLinkTbl_ByVxBitmap_N18(r.t.get()), 1);
  std::vector<std::uint32_t> want;
  for (std::uint32_t m = 0; m < 192; ++m) want.push_back(m);
  for (std::uint32_t m : {200u, 202u, 204u, 206u}) want.push_back(m);
  EXPECT_EQ(r.Linked(), want);
  // M = 4 x 100 / 196 = 2 is below the default 10.
  EXPECT_EQ(r.e->m_xDiffVXPlane, 1);
  EXPECT_EQ(r.e->m_stOnePassAttr & 0x18, 0x18);
  EXPECT_EQ(r.Info().bOnePassAttribute() & 0x18, 0x18);
}

TEST(LinkTable, N18WithEvenListsLeavesThePlaneModeAlone) {
  LinkRig r({}, u"MP_58201DE1E.bin");
  r.Info().VXPlane(2);
  for (std::uint32_t m = 0; m < 100; m += 2) r.Free(m);  // only even blocks: M = 100
  r.Allocate(2);
  ASSERT_EQ(r.e->DoBuildLbaLinkTbl_ByVxBitmap_N18(r.t.get()), 1);
  EXPECT_EQ(r.e->m_xDiffVXPlane, 0);
  EXPECT_EQ(r.e->m_stOnePassAttr, 0);
}

void StopAnswer(std::uint8_t, std::uint8_t, std::uint8_t* status, float) { *status = 0x84; }

TEST(LinkTable, StopDuringTheMultiDieSelectionEndsTheBuild) {
  LinkRig r;
  for (std::uint32_t m = 0; m < 50; ++m) r.Free(m);
  r.e->m_pfnDgProgressCallback = StopAnswer;
  r.Allocate(2);
  EXPECT_EQ(r.e->DoBuildLbaLinkTbl_ByVxBitmap_MCEMDIE(r.t.get()), 0);
  EXPECT_EQ(r.e->m_stStatus.xResult, 0);
  EXPECT_EQ(r.e->m_stStatus.bStep, 9);
  EXPECT_EQ(r.e->m_stStatus.bErrorCode, 2);
  EXPECT_FALSE(r.Marked(0));
}

TEST(LinkTable, MultiDieVariantIsChosenForSeveralDiesAndTakesDiesInTurn) {
  LinkRig r;
  r.Info().bFS_ZonePerCE(2);  // two dies of one zone per CE group
  r.Info().bZonePerDie(1);
  r.Info().FSPlane(1);
  // Q = 1 x 1 x 256 / 1 = 256: blocks 0-255 on die 0, 256-511 on die 1.
  for (std::uint32_t m : {0u, 1u, 2u, 3u, 256u, 257u, 258u, 259u}) r.Free(m);
  std::vector<float> fractions;
  static std::vector<float>* seen;
  seen = &fractions;
  r.e->m_pfnDgProgressCallback = [](std::uint8_t, std::uint8_t, std::uint8_t*, float f) { seen->push_back(f); };
  ASSERT_EQ(r.Build(), 1);
  EXPECT_EQ(r.Linked(), (std::vector<std::uint32_t>{0, 256, 1, 257, 2, 258, 3, 259}));
  ASSERT_FALSE(fractions.empty());
  EXPECT_NEAR(fractions.front(), 0.7001f, 1e-5);
}

struct Refused {
  const char* name;
  std::uint8_t per_block;  // BootInfo +86
  std::uint8_t upper;      // +84
  std::uint32_t blocks;
  std::size_t pages;       // link pages allocated
  std::uint16_t lower_end = 5;  // +82: the lower part has lower_end - 2 entries
};

class RefusedGeometry : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedGeometry, FailsWithoutWritingPastItsTables) {
  const Refused& c = GetParam();
  Geometry g;
  g.zones_1p = 16;
  g.vx_zones = 16;
  LinkRig r(g);
  r.Info().bLinkPagePerBlk(c.per_block);
  r.Info().bDataFreeQueueBlkNum(c.upper);
  r.Info().wFirstFreeRunEnd(c.lower_end);
  r.Info().wSysBlkListEnd(std::max<std::uint16_t>(8, c.lower_end));
  for (std::uint32_t m = 0; m < c.blocks; ++m) r.Free(m);
  r.Allocate(c.pages);
  EXPECT_EQ(r.Build(), 0);
  for (std::size_t at = c.pages * 1024; at < r.link.size(); ++at) ASSERT_EQ(r.link[at], 0xAB) << at;
}

INSTANTIATE_TEST_SUITE_P(
    LinkTable, RefusedGeometry,
    ::testing::Values(Refused{"MorePagesPerBlockThanAnEntryHolds", 17, 4, 300, 2},
                      Refused{"FreePartsOverlap", 4, 255, 300, 2, 81},  // 79 lower + 255 upper > 333
                      Refused{"NineLinkTableBlocks", 1, 4, 9 * 256 + 1, 10},
                      Refused{"LinkTableTooSmall", 4, 4, 600, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Two flash groups share the one free-block table: the group-0 record holds
// both groups' counts, and they must fit the 333 slots together. The second
// group's record keeps its own share, which counts no second time.
struct SharedCase {
  const char* name;
  std::uint16_t lower_end;   // group-0 +82: both groups' lower runs
  std::uint8_t upper;        // group-0 +84: both groups' upper caps
  std::uint16_t g1_lower_end;  // group 1's own share
  std::uint8_t g1_upper;
  int result;
};

class TwoGroupFreeParts : public ::testing::TestWithParam<SharedCase> {};

TEST_P(TwoGroupFreeParts, CountBothGroupsOnce) {
  const SharedCase& c = GetParam();
  Geometry g;
  g.zones_1p = 16;
  g.vx_zones = 16;
  LinkRig r(g);
  ASSERT_NE(r.e->m_pstBootG1, nullptr);
  r.Info().bSpecialCaseFlag(0x10);
  r.Info().wFirstFreeRunEnd(c.lower_end);
  r.Info().wSysBlkListEnd(c.lower_end);
  r.Info().bDataFreeQueueBlkNum(c.upper);
  const qv::BootInfo g1 = r.record->boot->Group1Info();
  g1.bSpecialCaseFlag(0x10);
  g1.bLinkTblBlkNum(2);
  g1.wFirstFreeRunEnd(c.g1_lower_end);
  g1.wSysBlkListEnd(c.g1_lower_end);
  g1.bDataFreeQueueBlkNum(c.g1_upper);
  std::vector<std::uint16_t> list(c.lower_end);
  for (std::uint16_t j = 0; j < c.lower_end; ++j) list[j] = static_cast<std::uint16_t>(0x0E00 + j);
  r.SetList(list);
  for (std::uint32_t m = 0; m < 300; ++m) r.Free(m);
  r.Allocate(2);
  ASSERT_EQ(r.Build(), c.result);
  if (c.result == 0) {
    for (std::size_t at = 0; at < r.link.size(); ++at) ASSERT_EQ(r.link[at], 0xAB) << at;
    return;
  }
  // The lower part holds both groups' run, the last entry at index 0.
  const std::uint8_t* f = r.last.data() + 0x780;
  EXPECT_EQ(qv::Be16(f + 0), c.lower_end - 2);
  EXPECT_EQ(qv::Be16(f + 2), c.lower_end - 2);
  EXPECT_EQ((std::uint32_t{f[16]} << 8) | f[349], 0x0E00u + c.lower_end - 1);
}

INSTANTIATE_TEST_SUITE_P(
    LinkTable, TwoGroupFreeParts,
    ::testing::Values(
        // 79 lower + 254 upper = 333 fits; group 1's share added on top would not.
        SharedCase{"FitWhenEachGroupCountsOnce", 81, 254, 41, 120, 1},
        // Shares of 40 + 39 lower and 128 + 127 upper fit one by one, 334 together do not.
        SharedCase{"OverlapWhenBothAreAdded", 81, 255, 42, 128, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkTable, ABuildThatCannotLinkEveryBlockFails) {
  LinkRig r;
  for (std::uint32_t m = 0; m < 10; ++m) r.Free(m);
  r.e->m_pstVxBitTbl->wGoodVxBlkCnt = 11;  // one more than the bitmap holds
  EXPECT_EQ(r.Build(), 0);
}

TEST(LinkTable, TracesTheBuildWithItsFallbackPass) {
  LinkRig r;
  r.e->EnableLog = 1;
  for (std::uint32_t m : {12u, 8u, 5u, 4u, 3u, 2u, 1u, 0u}) r.Free(m);
  platform::DebugCapture capture;
  ASSERT_EQ(r.Build(), 1);
  const std::u16string p = u"[3]: [DoBuildLbaLinkTbl_ByVxBitmap] ";
  const std::vector<std::u16string> want = {p + u"Update parameter\n", p + u"MultiGroup OFF \n",
                                            p + u"Good LBA block is not zero(2).\n", p + u"MultiGroup OFF \n",
                                            p + u"Start Last Link Page\n", p + u"Start Power Cycle Block\n",
                                            p + u"End\n"};
  std::vector<std::u16string> lines;
  for (const std::u16string& line : capture.Lines())
    if (line.find(u"DoBuildLbaLinkTbl") != std::u16string::npos) lines.push_back(line);
  EXPECT_EQ(lines, want);
}

struct PlaneMapCase {
  const char* name;
  const char16_t* mp_bin;
  std::uint8_t ces;
  bool written;
};

class PlaneMap : public ::testing::TestWithParam<PlaneMapCase> {};

TEST_P(PlaneMap, IsWrittenForB27AndForN18WithSeveralCes) {
  const PlaneMapCase& c = GetParam();
  Geometry g;
  g.ces = c.ces;
  LinkRig r(g, c.mp_bin);
  for (std::uint32_t m = 0; m < 20; ++m) r.Free(m);
  ASSERT_EQ(r.Build(), 1);
  std::vector<std::uint8_t> want(320, 0xFF);
  if (c.written) {
    want[0x40] = want[0x41] = 0x00;
    for (std::size_t at : {0x60, 0x78, 0x90, 0xA8, 0xC0, 0xD8, 0xF0, 0x108}) want[at] = want[at + 1] = 0x00;
    for (std::uint8_t j = 0; j < 8; ++j) want[0x120 + j] = j;
  }
  EXPECT_EQ(Bytes(r.last.data() + 0x440, 320), want);
}

INSTANTIATE_TEST_SUITE_P(LinkTable, PlaneMap,
                         ::testing::Values(PlaneMapCase{"B27A", u"MP_58201DF1F.bin", 1, true},
                                           PlaneMapCase{"B27B", u"MP_58201DF1G.bin", 1, true},
                                           PlaneMapCase{"N18TwoCes", u"MP_58201DE1E.bin", 2, true},
                                           PlaneMapCase{"N18OneCe", u"MP_58201DE1E.bin", 1, false},
                                           PlaneMapCase{"Other", u"MP_58201XYZ.bin", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One-plane BICS4 flash with bin name 5 goes to the N18 builder; balanced
// lists (M = 0) set the plane difference, bit 4 of the one-pass attribute
// gives way to bit 3 and the bin name becomes 3.
TEST(LinkTable, OnePlaneBics4WithBinNameFiveTakesTheN18BuilderAndRewritesTheBinName) {
  LinkRig r({}, u"MP_58201DF49.bin");
  r.e->EnableLog = 1;
  r.Info().bOnePassBinName(5);
  r.e->m_stOnePassAttr = 0x12;
  for (std::uint32_t m = 0; m < 8; ++m) r.Free(m);
  platform::DebugCapture capture;
  ASSERT_EQ(r.Build(), 1);
  EXPECT_TRUE(capture.Contains(u"[DoBuildLbaLinkTbl_ByVxBitmap] Different VXPlane Percentage 0\n"));
  EXPECT_EQ(r.e->m_xDiffVXPlane, 1);
  EXPECT_EQ(r.e->m_stOnePassAttr, 0x0A);
  EXPECT_EQ(r.Info().bOnePassAttribute(), 0x0A);
  EXPECT_EQ(r.Info().bOnePassBinName(), 3);
}

TEST(LinkTable, FourPlaneB16aTakesTheN18BuilderAndSeveralDiesTheMultiDieBuilder) {
  LinkRig b16a({}, u"MP_58201DE1B.bin");
  b16a.e->EnableLog = 1;
  b16a.Info().FSPlane(4);
  b16a.Info().VXPlane(2);
  for (std::uint32_t m = 0; m < 8; ++m) b16a.Free(m);
  platform::DebugCapture capture;
  ASSERT_EQ(b16a.Build(), 1);
  EXPECT_EQ(capture.Count(u"Different VXPlane Percentage 0\n"), 1u);
  EXPECT_EQ(capture.Count(u",MultiCE OFF\n"), 0u);
  EXPECT_EQ(b16a.e->m_stOnePassAttr & 0x18, 0x18);

  LinkRig dies;
  dies.e->EnableLog = 1;
  dies.Info().bFS_ZonePerCE(2);
  for (std::uint32_t m = 0; m < 8; ++m) dies.Free(m);
  ASSERT_EQ(dies.Build(), 1);
  EXPECT_EQ(capture.Count(u",MultiCE OFF\n"), 1u);
  // The multi-die builder shows the setting plus one and sets no plane difference.
  EXPECT_EQ(capture.Count(u"Different VXPlane Percentage 11\n"), 1u);
  EXPECT_EQ(dies.e->m_xDiffVXPlane, 0);
}

// In two-group mode the free blocks found after the last page has started go
// to the upper part with the flag of their group.
TEST(LinkTable, GroupedWalkListsLaterFreeBlocksWithTheirGroupFlag) {
  LinkRig r;
  r.Info().bSpecialCaseFlag(0x10);
  r.Info().bDataFreeQueueBlkNum(6);
  for (std::uint32_t m = 0; m < 12; ++m) r.Free(m);
  r.e->m_pstVxBitTbl->wGoodVxBlkCnt = 9;  // blocks 9, 10 and 11 stay free
  ASSERT_EQ(r.Build(), 1);
  // Pass one links the even blocks 0-10, the change to the odd group links 1,
  // 3 and 5 with flag 0x40; blocks 7, 9 and 11 are listed later, in the same
  // chunk only after the level in which the last page started.
  const std::uint8_t* f = r.last.data() + 0x780;
  EXPECT_EQ(qv::Be16(f + 8), 6);
  EXPECT_EQ(qv::Be16(f + 10), 327);
  const std::vector<std::pair<std::uint16_t, std::uint8_t>> want = {
      {0x01B0, 0x00}, {0x01B1, 0x40}, {0x01B2, 0x00}, {7, 0x40}, {9, 0x40}, {11, 0x40}};
  for (std::size_t j = 0; j < want.size(); ++j) {
    const std::size_t index = 332 - j;
    EXPECT_EQ((std::uint32_t{f[16 + index]} << 8) | f[349 + index], want[j].first) << j;
    EXPECT_EQ(f[682 + index], want[j].second) << j;
  }
  EXPECT_EQ(r.Linked(), (std::vector<std::uint32_t>{0, 2, 4, 6, 8, 10, 1, 3, 5}));
  EXPECT_EQ(r.last[512 + 0], 0x40);  // the odd group starts a fresh page
  // The lower part by its entries' groups: 0x01A2 and 0x01A0 even, 0x01A1 odd.
  EXPECT_EQ(f[682 + 0], 0x00);
  EXPECT_EQ(f[682 + 1], 0x40);
}

// The interleaved walk searched block by block as written: the first
// candidate over CE groups from k mod G, levels 1-15 and the blocks of the
// group, the last block examined tried when none is found, then a fallback
// pass. Gives the order in which the blocks are linked.
std::vector<std::uint32_t> WalkedOrder(std::vector<bool> bad, const std::vector<std::uint8_t>& level,
                                       std::uint32_t groups, std::uint32_t per_group, std::uint32_t remaining) {
  std::vector<std::uint32_t> order;
  for (const bool fallback : {false, true}) {
    std::uint32_t p = 0;
    for (std::uint32_t a = 0; a < groups * per_group && remaining != 0; ++a) {
      const std::uint32_t k = static_cast<std::uint32_t>(order.size() % 256);
      std::int64_t found = -1, last = -1;
      std::uint32_t found_level = 15;
      for (std::uint32_t x = k % groups; x < k % groups + groups && found < 0; ++x)
        for (std::uint32_t n = 1; n <= 15 && found < 0; ++n)
          for (std::uint32_t o = 0; o < per_group && found < 0; ++o) {
            const std::uint32_t g = o + (x % groups) * per_group;
            last = g;
            if (!bad[g] && (fallback || (g % 4 == p && level[g] == n))) {
              found = g;
              found_level = n;
            }
          }
      if (found >= 0) p = (p + 1) % 4;
      const std::uint32_t m = static_cast<std::uint32_t>(found >= 0 ? found : last);
      if (!bad[m] && (fallback || level[m] == found_level)) {
        bad[m] = true;
        order.push_back(m);
        --remaining;
      }
    }
    if (remaining == 0) break;
  }
  return order;
}

TEST(LinkTable, InterleavedOrderMatchesTheBlockByBlockSearch) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    Geometry g;
    g.ces = 2;
    LinkRig r(g);
    std::mt19937 random(seed);
    std::vector<bool> bad(1024, true);
    std::vector<std::uint8_t> level(1024, 0);
    for (std::uint32_t m = 0; m < 1024; ++m) {
      if ((m >= 0x190 && m <= 0x1B2) || random() % 4 == 0) continue;
      level[m] = static_cast<std::uint8_t>(random() % 16);  // 0: of no level, linked by the fallback
      r.Free(m, level[m]);
      bad[m] = false;
    }
    r.Allocate(6);
    const std::uint32_t good = r.e->m_pstVxBitTbl->wGoodVxBlkCnt;
    ASSERT_EQ(r.Build(), 1);
    EXPECT_EQ(r.Linked(), WalkedOrder(bad, level, 2, 512, good)) << "seed " << seed;
  }
}

// Random bitmaps: every good block once in the pages, every taken block marked,
// the upper part bounded and without repeats, the lower part the list in reverse.
enum class Kind { kMain, kOwnGroups, kTwoGroups, kMultiDie, kN18 };

void CheckRandom(Kind kind, std::uint32_t seed) {
  Geometry g;
  g.ces = 2;
  LinkRig r(g, kind == Kind::kN18 ? u"MP_58201DE1E.bin" : u"MP_58201XYZ.bin");
  std::mt19937 random(seed);
  std::set<std::uint32_t> good;
  for (std::uint32_t m = 0; m < 1024; ++m) {
    if (m >= 0x190 && m <= 0x1B2) continue;  // the system blocks
    if (random() % 3 == 0) continue;
    r.Free(m, static_cast<std::uint8_t>(random() % 16));
    good.insert(m);
  }
  const std::uint32_t spare = 3;  // free blocks beyond the good count
  r.e->m_pstVxBitTbl->wGoodVxBlkCnt = static_cast<std::uint16_t>(good.size() - spare);
  r.Info().bDataFreeQueueBlkNum(static_cast<std::uint8_t>(3 + random() % 3));
  if (kind == Kind::kOwnGroups) r.e->m_bLinkOption = 1;
  if (kind == Kind::kTwoGroups) r.Info().bSpecialCaseFlag(0x10);
  if (kind == Kind::kMultiDie) r.Info().bFS_ZonePerCE(2);
  r.Allocate(6);
  int result = 0;
  if (kind == Kind::kN18) result = r.e->DoBuildLbaLinkTbl_ByVxBitmap_N18(r.t.get());
  else result = r.Build();
  ASSERT_EQ(result, 1) << "seed " << seed;
  const std::vector<std::uint32_t> linked = r.Linked();
  ASSERT_EQ(linked.size(), good.size() - spare);
  std::set<std::uint32_t> once(linked.begin(), linked.end());
  ASSERT_EQ(once.size(), linked.size());
  for (std::uint32_t m : linked) {
    ASSERT_TRUE(good.count(m)) << m;
    ASSERT_TRUE(r.Marked(m)) << m;
  }
  const std::uint8_t* f = r.last.data() + 0x780;
  const std::uint32_t upper = qv::Be16(f + 8);
  ASSERT_LE(upper, r.Info().bDataFreeQueueBlkNum());
  std::set<std::uint32_t> listed;
  for (std::uint32_t j = 0; j < upper; ++j) {
    const std::uint32_t m = (std::uint32_t{f[16 + 332 - j]} << 8) | f[349 + 332 - j];
    ASSERT_TRUE(listed.insert(m).second) << "repeated " << m;
    ASSERT_FALSE(once.count(m)) << m;
  }
  EXPECT_EQ(qv::Be16(f + 2), 3);
  EXPECT_EQ((std::uint32_t{f[16]} << 8) | f[349], 0x01A2u);
  EXPECT_EQ((std::uint32_t{f[18]} << 8) | f[351], 0x01A0u);
}

TEST(LinkTable, RandomBitmapsLinkEveryGoodBlockOnce) {
  for (Kind kind : {Kind::kMain, Kind::kOwnGroups, Kind::kTwoGroups, Kind::kMultiDie, Kind::kN18})
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(static_cast<int>(kind));
      CheckRandom(kind, seed);
      if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace dginit_k641::testing
