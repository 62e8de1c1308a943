// The capacity arithmetic on geometries and sort-outs set by hand.
#include <gtest/gtest.h>

#include <vector>

#include "capacity_fixture.h"
#include "dginit_k641/free_queue.h"

namespace {

using dginit_k641::FreeQueueCounts;
using dginit_k641::FreeQueueFlash;
using dginit_k641::SizeFreeQueues;
using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::Geometry;
using dginit_k641::testing::MarkBad;
namespace so = dginit_k641::sort_out;
using Table = std::vector<std::uint32_t>;

Table BinTable(const CDgInitK641& e) { return Table(std::begin(e.m_dwBinLevelTbl), std::end(e.m_dwBinLevelTbl)); }
Table Padded(Table t) {
  t.resize(20, 0);
  return t;
}

TEST(DgInitFreeQueueTest, SizingRuleByFlashClassAndDies) {
  // L = 3, N = 1000, factor 1: a link-table block serves 258 blocks, LT = 2 x 4 = 8.
  struct Case {
    const char* name;
    FreeQueueFlash flash;
    std::uint32_t dies;
    std::uint32_t hidden, data;
  };
  const std::vector<Case> cases = {
      {"other flash: 2 LT + 4, 4 L", {false, false, false, false, 1, 1}, 1, 20, 12},
      {"3D 8LC: 6 L, 3 L + 6", {true, false, false, false, 1, 1}, 1, 18, 15},
      {"3D 8LC B27: 6 L + 17, 2 L", {true, true, false, false, 1, 1}, 1, 35, 6},
      {"3D 8LC N18/N28: 7 L, 3 L + 6", {true, false, true, false, 1, 1}, 1, 21, 15},
      {"V3/V4 one VX plane doubles hidden", {false, false, false, true, 1, 1}, 1, 40, 12},
      {"V3/V4 two VX planes keep it", {false, false, false, true, 2, 1}, 1, 20, 12},
      {"two dies multiply both", {false, false, false, false, 1, 1}, 2, 40, 24},
      {"V3/V4 doubled, then three dies", {false, false, false, true, 1, 1}, 3, 120, 36},
      {"B27 with two dies: 6 m L + 17", {true, true, false, false, 1, 1}, 2, 53, 12},
      {"B27 outside 3D 8LC, two dies", {false, true, false, false, 1, 1}, 2, 53, 24},
      {"B27 with one die: multiplied", {true, true, false, false, 1, 1}, 1, 35, 6},
      {"no valid die gives no queues", {true, false, false, false, 1, 1}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FreeQueueCounts q = SizeFreeQueues(c.flash, 3, 1000, c.dies);
    EXPECT_EQ(q.link_blocks, 8u);
    EXPECT_EQ(q.hidden, c.hidden);
    EXPECT_EQ(q.data, c.data);
  }
  // The link-table term rounds up and follows the factor: 258 blocks fit one, 259 need two.
  EXPECT_EQ(SizeFreeQueues(FreeQueueFlash{false, false, false, false, 1, 1}, 3, 258, 1).link_blocks, 2u);
  EXPECT_EQ(SizeFreeQueues(FreeQueueFlash{false, false, false, false, 1, 1}, 3, 259, 1).hidden, 2u * 4 + 4);
  EXPECT_EQ(SizeFreeQueues(FreeQueueFlash{false, false, false, false, 1, 0}, 3, 3, 1).link_blocks, 4u);
}

TEST(DgInitCapacityTest, BinTables) {
  CapacityRig rig;
  auto e = rig.Build();
  e->m_bCapacityType = 0;
  e->DoScanSetBinLevel(7800);
  EXPECT_EQ(BinTable(*e), Padded({7680, 3840, 1920, 960, 480, 240, 120, 60}));
  for (const std::uint32_t small : {120u, 100u, 0u}) {
    e->DoScanSetBinLevel(small);
    EXPECT_EQ(BinTable(*e), Padded({120, 60})) << small;
  }
  e->DoScanSetBinLevel(240);
  EXPECT_EQ(e->m_dwBinLevelTbl[0], 120u);
  e->DoScanSetBinLevel(241);
  EXPECT_EQ(e->m_dwBinLevelTbl[0], 240u);
  e->DoScanSetBinLevel(0xFFFFFFFFu);  // no overflow while doubling
  EXPECT_EQ(e->m_dwBinLevelTbl[0], 120u << 25);

  platform::DebugCapture capture;
  e->EnableLog = 1;
  e->m_bCapacityType = 3;
  e->m_nFixMin = 3800;
  e->m_nFixMax = 4000;
  e->DoScanSetBinLevel(7800);
  EXPECT_EQ(BinTable(*e), Padded({3800, 1900, 950, 475, 237, 118, 59, 29, 14, 7, 3, 1}));
  EXPECT_TRUE(capture.Contains(
      u"[3]: [DoScanSetBinLevel] CapacityType is Fix...m_nFixMin=3800,m_nFixMax=4000,dwMaxSize=7800\r\n"));
}

TEST(DgInitCapacityTest, LookupsReachTheFirstZeroEntryOrMissAFullTable) {
  CapacityRig rig;
  auto e = rig.Build();
  e->DoScanSetBinLevel(7800);
  EXPECT_EQ(e->DoGetCurrentBin(1000), 3);
  EXPECT_EQ(e->DoGetTargetBinLevelSize(1000), 960u);
  EXPECT_EQ(e->m_bTargetBinLevel, 3);
  EXPECT_EQ(e->DoGetCurrentBin(7680), 0);
  // Below every nonzero entry: the first zero entry, 0 MB.
  EXPECT_EQ(e->DoGetCurrentBin(30), 8);
  EXPECT_EQ(e->DoGetTargetBinLevelSize(30), 0u);
  EXPECT_EQ(e->m_bTargetBinLevel, 8);
  // Compared unsigned: the largest size reaches the biggest bin.
  EXPECT_EQ(e->DoGetCurrentBin(0x80000000u), 0);

  rig.record->info->nRelaxativeChangeOptMode = 1;
  EXPECT_EQ(e->DoGetTargetBinLevelSize(1000), 480u);
  EXPECT_EQ(e->m_bTargetBinLevel, 4);

  // Twenty nonzero entries: a small size is missed altogether.
  for (std::uint32_t i = 0; i < 20; ++i) e->m_dwBinLevelTbl[i] = 40000 - 1000 * i;
  rig.record->info->nRelaxativeChangeOptMode = 0;
  EXPECT_EQ(e->DoGetCurrentBin(10), 0);
  EXPECT_EQ(e->DoGetTargetBinLevelSize(10), 40000u);
  EXPECT_EQ(e->m_bTargetBinLevel, 0);
  rig.record->info->nRelaxativeChangeOptMode = 1;
  EXPECT_EQ(e->DoGetTargetBinLevelSize(10), 39000u);
  EXPECT_EQ(e->m_bTargetBinLevel, 1);
  // The last level has no smaller one: the relaxed target stays there.
  EXPECT_EQ(e->DoGetTargetBinLevelSize(21000), 21000u);
  EXPECT_EQ(e->m_bTargetBinLevel, 19);

  e->m_pstVxBitTbl = new _stVXBitTbl_K641{};
  e->m_pstVxBitTbl->wGoodVxBlkCnt = 100;
  EXPECT_EQ(e->GetCurrentBinLevelSize(0), 0u);  // 100 blocks of 2 MB miss the table
}

TEST(DgInitCapacityTest, BinAfterReserveNeverWrapsToTheTopBin) {
  CapacityRig rig;
  auto e = rig.Build();
  e->DoScanSetBinLevel(7800);
  e->m_pstVxBitTbl = new _stVXBitTbl_K641{};
  e->m_pstVxBitTbl->wGoodVxBlkCnt = 600;  // 2 MB each
  platform::DebugCapture capture;
  e->EnableLog = 1;
  EXPECT_EQ(e->GetCurrentBinLevelSize(100), 960u);  // 1000 MB
  EXPECT_TRUE(capture.Contains(u"[GetCurrentBinLevelSize] (wGoodVxBlkCnt,  wReservedBlkCnt, MaxSize, BinSize) = "
                               u"(600, 100, 1000 MB, 960 MB) !!\n"));
  EXPECT_EQ(e->GetCurrentBinLevelSize(600), 0u);
  // More reserved than good blocks: a negative size reaches no bin.
  EXPECT_EQ(e->GetCurrentBinLevelSize(700), 0u);
  EXPECT_TRUE(capture.Contains(u"(600, 700, -200 MB, 0 MB) !!\n"));
}

TEST(DgInitCapacityTest, BlocksFlashSizeAndPowersOfTwo) {
  CapacityRig rig;
  Geometry g;
  g.ces = 2;
  auto e = rig.Build(g);
  EXPECT_EQ(e->GetPhysicalBlkCntWithGapPerCE(), 512);
  EXPECT_EQ(e->GetTotalBlkCnt(), 1024);
  // 1024 blocks x 256 pages x 16 sectors.
  EXPECT_EQ(e->GetFlashSize(), 2048u);
  e->m_bVXExtIntMode = 2;
  EXPECT_EQ(e->GetTotalBlkCnt(), 512);
  EXPECT_EQ(e->GetFlashSize(), 2048u);
  EXPECT_EQ(e->DoEstimateReservedSize(10), 20);  // 16 x 256 sectors = 2 MB a block

  Geometry gap;
  gap.gaps = {3};
  auto with_gap = rig.Build(gap);
  EXPECT_EQ(with_gap->GetPhysicalBlkCntPerCE(), 512 - 3 * 2);
  EXPECT_EQ(with_gap->GetPhysicalBlkCntWithGapPerCE(), 512);
  Geometry pseudo;
  pseudo.card_mode0 = 0x40;
  pseudo.fs_zones = 2;
  pseudo.fs_planes = 4;
  auto three_d = rig.Build(pseudo);
  three_d->m_bED3PseudoPlane = 1;
  EXPECT_EQ(three_d->GetPhysicalBlkCntWithGapPerCE(), 1024);
  rig.Info().FSPlane(2);
  EXPECT_EQ(three_d->GetPhysicalBlkCntWithGapPerCE(), 512);
  rig.Info().FSPlane(1);
  EXPECT_EQ(three_d->GetPhysicalBlkCntWithGapPerCE(), 0);

  for (const auto& [in, out] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0, 0}, {511, 511}, {512, 512}, {1000, 512}, {32767, 16384}, {32768, 32768}, {40000, 40000}})
    EXPECT_EQ(e->AdjustMaxSize(in), out) << in;
}

TEST(DgInitCapacityTest, OptAllowEccGivesTheLastLevel) {
  CapacityRig rig;
  auto e = rig.Build();
  const std::vector<int> expected = {5, 5, 6, 7, 7, 8, 9, 10, 10, 11, 12, 13, 13, 14, 15, 15, 15};
  for (std::uint8_t level = 0; level <= 16; ++level)
    EXPECT_EQ(e->DoSetOptAllowECC(level), expected[level]) << int{level};
}

// 500 good of 512 blocks; the swap code takes 6 blocks; L = 3; LT = 2 x 2.
struct EstimateCase : ::testing::Test {
  CapacityRig rig;
  std::unique_ptr<dginit_k641::testing::FixedIspEngine> e = rig.Build();
  void SetUp() override { MarkBad(e->m_bSortOutBuf + so::kBlockBitmap, 100, 12); }
};

TEST_F(EstimateCase, CountsAndTraces) {
  platform::DebugCapture capture;
  e->EnableLog = 1;
  std::uint16_t hidden = 0xFFFF;
  // hidden 2 x 4 + 4, data 4 x 3: 6 + 8 + 12 + 12.
  EXPECT_EQ(e->DoEstimateReservedBlockCount(&hidden), 38);
  EXPECT_EQ(hidden, 6 + 12 + 4);
  EXPECT_EQ(e->DoEstimateReservedBlockCount(nullptr), 38);
  const auto lines = capture.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], u"[3]: [DoEstimateReservedBlockCount] Sorting 1P good block count = 500!\n");
  EXPECT_EQ(lines[1], u"[3]: [DoEstimateReservedBlockCount] Rsv Blk Cnt of (Root, Boot, LinkTbl, ZoneInfo, CISBad, "
                      u"ISP) = (4, 2, 4, 0, 2, 6)\n");
  EXPECT_EQ(lines[2], u"[3]: [DoEstimateReservedBlockCount] Rsv Blk Cnt of HiddenFreeQ and DataFreeQ = (12, 12)!\n");

  // A ReMP without a sorting table counts the host's bitmap.
  e->m_enMPInitialState = 3;
  MarkBad(rig.record->bitmap.data(), 0, 300);
  EXPECT_EQ(e->DoEstimateReservedBlockCount(nullptr), 6 + 8 + (2 * 2 + 4) + 12);
  EXPECT_TRUE(capture.Contains(u"Sorting 1P good block count = 212!\n"));
}

TEST_F(EstimateCase, InvalidSwapCodeCountGivesNoEstimate) {
  for (const int isp : {0, 0xFF}) {
    e->isp = isp;
    std::uint16_t hidden = 0xFFFF;
    EXPECT_EQ(e->DoEstimateReservedBlockCount(&hidden), 0) << isp;
    EXPECT_EQ(hidden, 0) << isp;
  }
  e->isp = 6;
  e->m_bVXExtIntMode = 0;  // no way count: no estimate rather than a division by zero
  EXPECT_EQ(e->DoEstimateReservedBlockCount(nullptr), 0);
}

TEST_F(EstimateCase, SettingsOverrideLogAndHiddenCountsByTheirLowByte) {
  // 261 and 296 are 5 and 40 in their low bytes.
  rig.folder.WriteSettings(u"[DIDero]\r\nLogNum=261\r\nHiddenQ=296\r\n");
  std::uint16_t hidden = 0;
  EXPECT_EQ(e->DoEstimateReservedBlockCount(&hidden), 6 + 8 + 40 + 4 * 5);
  EXPECT_EQ(hidden, 6 + 40 + 4);
  rig.folder.WriteSettings(u"[DIDero]\r\nLogNum=256\r\nHiddenQ=0\r\n");  // low bytes 0: the defaults stay
  EXPECT_EQ(e->DoEstimateReservedBlockCount(&hidden), 38);
}

TEST_F(EstimateCase, FlashFamiliesAndDiesReachTheRule) {
  // B27A with two CEs: L = 6 over 1,000 good blocks of two CEs.
  CapacityRig b27_rig;
  Geometry two;
  two.ces = 2;
  auto b27 = b27_rig.Build(two, u"MP_58201DF1F.bin");
  MarkBad(b27->m_bSortOutBuf + so::kBlockBitmap, 0, 24);
  // LT = 2 x ceil(1000 / 258) = 8: hidden 2 x 8 + 4, data 4 x 6.
  EXPECT_EQ(b27->DoEstimateReservedBlockCount(nullptr), 6 + 8 + 20 + 24);
  b27->m_bValidDieNum = 2;  // B27 with two dies: hidden 6 x 2 x 6 + 17
  EXPECT_EQ(b27->DoEstimateReservedBlockCount(nullptr), 6 + 8 + 89 + 48);

  // 3D 8LC flash on eight dies passes 255: the estimate holds there.
  CapacityRig d3_rig;
  Geometry d3;
  d3.card_mode0 = 0x40;
  auto multi = d3_rig.Build(d3);
  multi->m_bSortOutAttr = 0x08;
  multi->m_bValidDieNum = 4;
  std::uint16_t hidden = 0;
  EXPECT_EQ(multi->DoEstimateReservedBlockCount(&hidden), 6 + 8 + 72 + 60);
  multi->m_bValidDieNum = 8;  // 6 + 8 + 144 + 120 = 278
  EXPECT_EQ(multi->DoEstimateReservedBlockCount(&hidden), 255);
  EXPECT_EQ(hidden, 6 + 144 + 4);
}

TEST_F(EstimateCase, MinimumCapacityAtAndBelowTheLimit) {
  // 256 pages of 16 sectors: 2 MB a reserved block. Estimate 38, out value 22.
  const so::SortOutTable t = e->SortOut();
  struct Case {
    std::uint16_t slc_only;
    std::uint32_t size_8lc;
    bool pass;
  };
  // SLC-only blocks covering the out value: 38 - 22 = 16 blocks, 32 MB; none: 76 MB.
  const std::vector<Case> cases = {{30, 33, true}, {30, 32, false}, {22, 32, false}, {10, 57, true},
                                   {10, 56, false}, {0, 77, true},  {0, 76, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slc_only << " " << c.size_8lc);
    rig.Info().wOnlySLCModeGoodBlkCnt1P(c.slc_only);
    t.SetBe32(so::k8LCSize, c.size_8lc);
    e->m_stStatus = {1, 2, 0};
    e->DoCheckMinCapacityLimitation();
    EXPECT_EQ(e->m_stStatus.xResult, c.pass ? 1 : 0);
    if (!c.pass) EXPECT_EQ(e->m_stStatus.bErrorCode, DG_NO_ENOUGH_GOOD_BLOCK);
  }
  // The debug block is written whatever the trace switch says.
  platform::DebugCapture capture;
  e->EnableLog = 0;
  rig.Info().wOnlySLCModeGoodBlkCnt1P(30);
  t.SetBe32(so::k8LCSize, 0x40);
  e->DoCheckMinCapacityLimitation();
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], u"################################################\r\n");
  EXPECT_EQ(lines[1], u"dw8LCSize(40), wEstReservedSize(20), bEstReservedBlkCnt(26), wOnlySLCModeGoodBlkCnt1P(1E)\r\n");
  EXPECT_EQ(lines[2], lines[0]);

  // No estimate: no verdict, even for an empty flash.
  e->isp = 0;
  t.SetBe32(so::k8LCSize, 0);
  e->m_stStatus = {1, 2, 0};
  e->DoCheckMinCapacityLimitation();
  EXPECT_EQ(e->m_stStatus.xResult, 1);
}

// Blocks 0-29 bad at ECC level 4, 30-49 at level 5 and 50-59 at level 9; 2 MB a
// block; the estimate is 38 blocks (76 MB).
struct UpgradeCase : ::testing::Test {
  CapacityRig rig;
  std::unique_ptr<dginit_k641::testing::FixedIspEngine> e;

  void Make(Geometry g = {}) {
    e = rig.Build(g);
    e->DoScanSetBinLevel(7800);
    rig.record->info->bExtraBlock = 2;  // up to level 15
    e->m_bAllowEcc = 3;
    const so::SortOutTable t = e->SortOut();
    MarkBad(e->m_bSortOutBuf + so::kBlockBitmap, 0, 60);
    t.SetBe16(so::kPagesPerBlock, 256);
    t.SetByte(so::kSectorsPerPage, 8);
    t.SetBe32(so::k8LCSize, 7000);
    std::uint8_t* levels = rig.record->ecc_levels.data();
    const auto level = [levels](std::uint32_t k, std::uint8_t v) {
      levels[k / 2] = static_cast<std::uint8_t>(k % 2 == 0 ? (levels[k / 2] & 0xF0) | v : (levels[k / 2] & 0x0F) | (v << 4));
    };
    for (std::uint32_t k = 0; k < 60; ++k) level(k, k < 30 ? 4 : k < 50 ? 5 : 9);
  }
  std::vector<std::uint8_t> Snapshot() { return {e->m_bSortOutBuf, e->m_bSortOutBuf + kSortOutBytes}; }
};

TEST_F(UpgradeCase, TablesStayWhenNoNextBinIsNear) {
  Make();
  const auto before = Snapshot();
  // Entry 0 reached; a bin below 480 MB; the next bin more than 2 % away.
  for (const std::uint32_t size : {7800u, 76u + 300u, 76u + 7000u, 76u + 7526u}) {
    EXPECT_EQ(e->DoForceUpgradeSize(e->m_bSortOutBuf, size, 0), 0) << size;
    EXPECT_EQ(Snapshot(), before) << size;
    EXPECT_EQ(rig.Info().bFlashFlags() & 1, 0) << size;
  }
  // Options other than 1 and 2 name no last level.
  rig.record->info->bExtraBlock = 3;
  EXPECT_EQ(e->DoForceUpgradeSize(e->m_bSortOutBuf, 76 + 7600, 0), 0);
  // Option 1 with allowed level 0 ends at level 5, where the drive already is.
  rig.record->info->bExtraBlock = 1;
  e->m_bAllowEcc = 5;
  EXPECT_EQ(e->DoForceUpgradeSize(e->m_bSortOutBuf, 76 + 7600, 0), 0);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(UpgradeCase, AcceptsHigherLevelsUpToTheNextBin) {
  Make();
  // 7600 MB available, 80 MB short of 7680: level 4 gives 60 MB, ten of level 5 the rest.
  EXPECT_EQ(e->DoForceUpgradeSize(e->m_bSortOutBuf, 76 + 7600, 0), 1);
  const std::uint8_t* info = rig.record->boot->group0[0];
  EXPECT_EQ(info[479], 5);
  EXPECT_EQ(info[480], 0x0A);
  EXPECT_EQ(info[481], 0x00);
  EXPECT_EQ(info[476] & 1, 1);
  // 512 - 20 bad blocks of 256 pages x 8 sectors: 492 MB.
  const std::vector<std::uint8_t> size(e->m_bSortOutBuf + 0x900, e->m_bSortOutBuf + 0x904);
  EXPECT_EQ(size, (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xEC}));
  const so::SortOutTable t = e->SortOut();
  EXPECT_FALSE(t.Bit(so::kBlockBitmap, 29));
  EXPECT_FALSE(t.Bit(so::kBlockBitmap, 39));
  EXPECT_TRUE(t.Bit(so::kBlockBitmap, 40));
  EXPECT_TRUE(t.Bit(so::kBlockBitmap, 50));
  EXPECT_EQ(std::vector<std::uint8_t>(e->m_bSortOutBuf + 0x904, e->m_bSortOutBuf + 0x908),
            (std::vector<std::uint8_t>(4, 0)));
}

TEST_F(UpgradeCase, ThreeDEightLcFlashAlsoSizesTheSlcPart) {
  Geometry g;
  g.card_mode0 = 0x40;
  Make(g);
  e->m_bSortOutAttr = 0x08;
  const so::SortOutTable t = e->SortOut();
  t.SetFlag(so::kSortMode, 3, true);
  t.SetBe16(so::kSlcPageCount, 128);
  for (std::size_t i = 0; i < 64; ++i) e->m_bSortOutBuf[so::kBlockBitmap + 64 + i] = 0xFF;  // SLC half all bad
  // 3D 8LC estimate: 6 + 8 + 18 + 15 = 47 blocks, 94 MB.
  EXPECT_EQ(e->DoForceUpgradeSize(e->m_bSortOutBuf, 94 + 7600, 0), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(e->m_bSortOutBuf + 0x900, e->m_bSortOutBuf + 0x904),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xEC}));
  // The SLC half follows the good blocks: 492 x 128 pages x 8 sectors = 246 MB.
  EXPECT_EQ(std::vector<std::uint8_t>(e->m_bSortOutBuf + 0x904, e->m_bSortOutBuf + 0x908),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0xF6}));
}

TEST(DgInitCapacityTest, TotalSectorsForOneAndTwoGroupsAndTheBlockLimit) {
  CapacityRig rig;
  auto e = rig.Build();
  const qv::BootInfo b = rig.Info();
  b.wUserBlkNum(1000);
  b.wFirstGroupLinkedBlk(600);
  _stConfigTbl_K641 config{};
  config.nBlockLimit = 700;
  e->m_pstConfigTbl = &config;
  std::uint8_t* group1 = rig.record->boot->group0[qv::kBootEntryExtCrdMod];
  group1[24] = 0x00;
  group1[25] = 0xC0;  // 192 pages
  group1[26] = 0x00;
  group1[27] = 0x40;  // 64 strong pages
  group1[29] = 8;

  struct Case {
    const char* name;
    bool two_groups, slc;
    std::uint8_t type;
    std::uint32_t limit;
    std::uint32_t sectors;
  };
  const std::vector<Case> cases = {
      {"one group", false, false, 0, 700, 16u * 256 * 1000},
      {"one group in SLC mode", false, true, 0, 700, 16u * 128 * 1000},
      {"two groups", true, false, 0, 700, 8u * 192 * 400 + 16u * 256 * 600},
      {"two groups in SLC mode", true, true, 0, 700, 8u * 64 * 400 + 16u * 128 * 600},
      {"type 4, one group", false, false, 4, 700, 16u * 256 * 700},
      {"type 4, one group under the limit", false, false, 4, 1200, 16u * 256 * 1000},
      {"type 4, two groups limited", true, false, 4, 700, 16u * 256 * 700},
      {"type 4, two groups under the limit", true, false, 4, 800, 8u * 192 * 400 + 16u * 256 * 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.bmTwoGroup(c.two_groups ? 1 : 0);
    b.bVX_Card_Mode()[0] = c.slc ? 0x08 : 0x00;
    e->m_bCapacityType = c.type;
    config.nBlockLimit = c.limit;
    EXPECT_EQ(e->DgDecideTotalSizeBySector(), c.sectors);
  }
  e->m_pstConfigTbl = nullptr;

  e->m_dwGaCapacity[0] = 400;
  e->m_dwGaCapacity[1] = 200;
  e->m_dwGaCapacity[2] = 100;
  for (const auto& [planes, sectors] : std::vector<std::pair<std::uint8_t, std::uint32_t>>{{4, 400}, {2, 200}, {1, 100}}) {
    b.VXPlane(planes);
    EXPECT_EQ(e->DgDecideTotalSizeBySector_GA(), sectors);
  }
}

}  // namespace
