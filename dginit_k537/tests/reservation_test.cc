// The reservation of system and reserved blocks: the capacity rules around it,
// the selection moves, the verify with its H-test on a simulated drive (with a
// coupled block pair), and whole reservations with their retries and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../src/reservation.h"
#include "dginit_common/capacity_rules.h"
#include "k537_reserve_rig.h"
#include "sim/drive_state.h"
#include "sim/page_io.h"

namespace dginit_k537::testing {
namespace {

constexpr std::uint8_t kWriteVxOp = 0x19;

// VX block n of the one-plane layout: row n / 2, plane n % 2.
sim::PhysBlock PartOf(std::uint32_t n) {
  return sim::PhysBlock{0, static_cast<std::uint8_t>(n % 2), static_cast<std::uint16_t>(n / 2)};
}

// Native blocks of plane group `group` of CE `ce` but the first `keep`, with
// block 0 (bad in every rig).
std::vector<std::uint32_t> AllBut(std::uint32_t ce, std::uint32_t group, std::uint32_t keep,
                                  std::vector<std::uint32_t> more = {0}) {
  for (std::uint32_t n = ce * 512 + group + 2 * keep; n < ce * 512 + 512; n += 2) more.push_back(n);
  return more;
}

// The (CE, plane group) of native block n: 512 a CE, the groups alternating.
std::pair<int, int> PairOf(std::uint16_t n) { return {n / 512, n % 2}; }

// --- Capacity rules ---------------------------------------------------------------------

TEST(DgInitK537ReservationRulesTest, LinkBlocksPowerOfTwoSizesAndTheEstimate) {
  // 6,000 usable blocks less 100 reserved, 16 link pages: one link block serves 4,098.
  EXPECT_EQ(dginit_common::LinkTableBlocks(6000 - 100, 16), 4u);

  ReserveRig r;
  struct Size {
    std::uint8_t planes, sort_flags;
    std::uint32_t sectors, mb;
  };
  for (const Size& c : {Size{1, 0, 1046528, 511}, Size{1, 0, 2097152, 1024}, Size{1, 0, 3000000, 1024},
                        Size{2, 0, 3000000, 512}, Size{1, 0x02, 2097152, 2048}, Size{1, 0x12, 2097152, 1024},
                        Size{0, 0, 2097152, 1024}}) {
    SCOPED_TRACE(::testing::Message() << c.sectors << " sectors, " << int{c.planes} << " planes, flags " << int{c.sort_flags});
    r.Info().FSPlanes(c.planes);
    r.e->m_bSortFlags = c.sort_flags;
    EXPECT_EQ(r.e->AdjustMaxFlashSizeByPowerOfTwo(c.sectors), c.mb);
  }
  r.Info().FSPlanes(2);
  r.e->m_bSortFlags = 0;

  struct Estimate {
    std::uint8_t isp, special, flash_mode, sort_flags;
    int flag;
    std::uint8_t blocks;
  };
  for (const Estimate& c : {Estimate{3, 0, 0, 0, 0, 47}, Estimate{3, 0x04, 0, 0, 0, 59}, Estimate{3, 0x02, 4, 0x08, 0, 71},
                            Estimate{3, 0x02, 4, 0x08, 1, 55}, Estimate{3, 0, 4, 0x08, 0, 55}, Estimate{0, 0, 0, 0, 0, 0},
                            Estimate{0xFF, 0x04, 0, 0, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << "isp " << int{c.isp} << ", special " << int{c.special});
    r.e->isp = c.isp;
    r.Info().bSpecialCase(c.special);
    r.Info().FSFlashMode(c.flash_mode);
    r.e->m_bSortFlags = c.sort_flags;
    EXPECT_EQ(r.e->DoEstimateReservedBlockCount(c.flag), c.blocks);
  }
}

TEST(DgInitK537ReservationRulesTest, LogBlocksAndTheBinLevelTheyLeave) {
  ReserveRig r;
  // 511 good blocks of 16 pages of 4 sectors: 32 KB a block, 15 MB.
  ASSERT_EQ(r.Bits().wGoodCnt, 511);
  std::uint32_t levels[kK537BinLevels] = {15, 14, 13};
  std::fill(std::begin(levels) + 3, std::end(levels), 8);
  EXPECT_EQ(r.e->GetCurrentBinLevelSize(0, levels), 15u);
  EXPECT_EQ(r.e->GetCurrentBinLevelSize(64, levels), 13u);    // 447 blocks: 13 MB
  EXPECT_EQ(r.e->GetCurrentBinLevelSize(400, levels), 400u);  // 3 MB reach no level
  EXPECT_EQ(r.e->GetCurrentBinLevelSize(600, levels), 600u);  // more than the good blocks

  // At 4 log blocks nothing is touched.
  r.host = {0, 111, 222, 4, 0, 0, 0, 0, 0};
  EXPECT_EQ(r.e->CheckAddMaxLogCnt(0, levels), 0);
  EXPECT_EQ(r.host.nMaxLogCnt, 4);
  EXPECT_EQ(r.host.nHiddenFreeQBlkNum, 111);
  EXPECT_EQ(r.host.nDataFreeQBlkNum, 222);

  struct Case {
    const char* name;
    std::uint16_t n;
    int kept, log, hidden, data;
  };
  // From 3 log blocks (10 hidden, 12 data) to 4 (12, 16): 6 more blocks.
  for (const Case& c : {Case{"the level stays", 0, 1, 4, 12, 16}, Case{"the level drops", 36, 0, 3, 10, 12}}) {
    SCOPED_TRACE(c.name);
    r.host = {0, 0, 0, 3, 0, 0, 0, 0, 0};
    r.e->SetReservedSystemBlkCnt();
    EXPECT_EQ(r.e->GetTotalReservedSystemBlkCnt(c.n), 22 + c.n);
    EXPECT_EQ(r.e->CheckAddMaxLogCnt(c.n, levels), c.kept);
    EXPECT_EQ(r.host.nMaxLogCnt, c.log);
    EXPECT_EQ(r.host.nHiddenFreeQBlkNum, c.hidden);
    EXPECT_EQ(r.host.nDataFreeQBlkNum, c.data);
  }
  // The second table's counts.
  r.Info().FSFlashMode(4);
  r.e->m_bSortFlags = 0x08;
  r.host = {0, 0, 0, 3, 0, 0, 0, 0, 0};
  r.e->SetReservedSystemBlkCnt();
  EXPECT_EQ(r.host.nHiddenFreeQBlkNum, 18);
  EXPECT_EQ(r.host.nDataFreeQBlkNum, 10);
}

TEST(DgInitK537ReservationRulesTest, CapacityAgainstSpeed) {
  struct Case {
    const char* name;
    std::uint8_t flash_mode, fs_planes, vx_planes;
    float rate;
    int result;
  };
  // 512 usable blocks of 16 pages of 4 sectors (16 MB) against the flash's own 64
  // pages of 16 sectors: 256 MB, 128 MB a plane, x rate.
  const Case cases[] = {
      {"a rate the usable size reaches", 1, 2, 1, 12.5f, 1},
      {"a rate it does not reach", 1, 2, 1, 14.0f, 0},
      {"rate not set", 1, 2, 1, 255.0f, 0},
      {"a single-plane flash", 1, 1, 1, 12.5f, 0},
      {"already two VX planes", 1, 2, 2, 12.5f, 0},
      {"kind 0 that is not ED3", 0, 2, 1, 12.5f, 0},
      {"ED3 kind", 4, 2, 1, 12.5f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReserveRig r;
    const qv::K537BootInfo b = r.Info();
    b.FSFlashMode(c.flash_mode);
    b.FSPlanes(c.fs_planes);
    b.VXPlanes(c.vx_planes);
    b.wFlashPagePerBlock(64);
    b.bFlashSectorPerPage(16);
    b.wBadBlkCE0(0);
    r.e->m_fCapRate = c.rate;
    ASSERT_EQ(r.e->GetPhysicalBlkCntPerCE(), 512);
    EXPECT_EQ(r.e->IsCapToSpeed(), c.result) << int{b.FSFlashMode()} << " " << int{b.FSPlanes()} << " " << int{b.VXPlanes()} << " " << b.wPagePerBlock() << " " << int{b.bVXSectorPerPage()} << " " << b.wBadBlkCE0() << " " << b.wBadBlkCE1() << " " << b.wFlashPagePerBlock() << " " << int{b.bFlashSectorPerPage()};
  }
}

TEST(DgInitK537ReservationRulesTest, ThePlaneModeChangeToTwoPlanes) {
  struct Case {
    const char* name;
    std::uint8_t flash_mode, fs_planes, vx_planes, special, program_count, flags2, sort_flags;
    int skip_dg, result;
  };
  // The capacity check answers by BootInfo's sort flags bit 2 (group mode 2): clear agrees.
  const Case cases[] = {
      {"allowed", 1, 2, 1, 0, 0, 0, 0, 0, 1},
      {"the capacity check refuses", 1, 2, 1, 0, 0, 0, 0x04, 0, 0},
      {"dummy write page mode", 1, 2, 1, 0x20, 0, 0, 0, 0, 0},
      {"programs repeated", 1, 2, 1, 0, 2, 0, 0, 0, 0},
      {"locked", 1, 2, 1, 0, 0, 0x08, 0, 0, 0},
      {"locked but skipped", 1, 2, 1, 0, 0, 0x08, 0, 1, 1},
      {"a single-plane flash", 1, 1, 1, 0, 0, 0, 0, 0, 0},
      {"two VX planes already", 1, 2, 2, 0, 0, 0, 0, 0, 0},
      {"kind 0 that is not ED3", 0, 2, 1, 0, 0, 0, 0, 0, 0},
      {"ED3", 4, 2, 1, 0, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReserveRig r;
    const qv::K537BootInfo b = r.Info();
    b.FSFlashMode(c.flash_mode);
    b.FSPlanes(c.fs_planes);
    b.VXPlanes(c.vx_planes);
    b.bSpecialCase(c.special);
    b.bProgramCnt(c.program_count);
    b.bSpecialFlags2(c.flags2);
    b.bSortFlags(c.sort_flags);
    b.bVX_Card_Mode()[1] = static_cast<std::uint8_t>(b.bVX_Card_Mode()[1] | 0x81);
    const std::uint8_t before = b.bVX_Card_Mode()[1];
    r.rig.record->info->nGroupMode = 2;
    r.e->m_bSkipDgFlag = c.skip_dg;
    EXPECT_EQ(r.e->DoChangePlaneMode(1000), c.result);
    EXPECT_EQ(b.bVX_Card_Mode()[1], c.result == 1 ? static_cast<std::uint8_t>((before & ~0x14) | 0x08) : before);
  }
}

TEST(DgInitK537ReservationRulesTest, TheNextSelection) {
  struct Case {
    std::uint8_t selector, start, flash_mode, sort_flags;
    int result;
    std::uint8_t after;
  };
  // Two plane groups. 0x18 list pick and any group; 0x10 any group; 0x04 the third bitmap.
  const Case cases[] = {
      {0x18, 0, 0, 0, 1, 0x19},  // bits 3 and 4: next group
      {0x19, 0, 0, 0, 0, 0x19},  // next is the start: done
      {0x1D, 0, 0, 0, 1, 0x18},  // ... or the start again without the third bitmap
      {0x10, 1, 0, 0, 1, 0x11},  // bit 4: next group
      {0x10, 0, 0, 0, 0, 0x10},  // the group is the start: done
      {0x14, 0, 0, 0, 1, 0x11},  // ... or the next without the third bitmap
      {0x01, 0, 0, 0, 0, 0x01},  // no bit 4, next is the start: done
      {0x05, 0, 0, 0, 1, 0x01},  // ... or the same group without the third bitmap
      {0x04, 0, 0, 0, 1, 0x00},  // third bitmap: the same group without it
      {0x00, 0, 0, 0, 1, 0x01},  // the next group
      {0x00, 0, 4, 0x08, 1, 0x05},  // ED3 with a second table: and the third bitmap
  };
  ReserveRig r;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "selector " << int{c.selector} << ", start " << int{c.start});
    r.Info().FSFlashMode(c.flash_mode);
    r.e->m_bSortFlags = c.sort_flags;
    std::uint8_t s = c.selector;
    EXPECT_EQ(r.e->DoChangeSelectedVXBitTbl(&s, c.start), c.result);
    EXPECT_EQ(s, c.after);
  }
  // No plane group to move to.
  r.Info().VXPlanes(4);
  std::uint8_t s = 0;
  EXPECT_EQ(r.e->DoChangeSelectedVXBitTbl(&s, 0), 0);
}

TEST(DgInitK537ReservationRulesTest, ThePatternStartWrapsBeforeThePagePassesTheBuffer) {
  struct Case {
    std::size_t start, length, buffer, next;
  };
  for (const Case& c : {Case{0, 100, 200, 16}, Case{96, 100, 200, 0}, Case{84, 100, 200, 100}, Case{0, 300, 200, 0}}) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(NextPatternStart(c.start, 16, c.length, c.buffer), c.next);
    EXPECT_LE(c.next + std::min(c.length, c.buffer), c.buffer);
  }
}

// --- The verify ---------------------------------------------------------------------------

TEST(DgInitK537VerifyTest, AGoodBlockIsCheckedPageByPageAndLeftErased) {
  ReserveRig r;
  std::vector<std::uint8_t> pattern = r.Pattern(), read(5 * 512);
  const std::size_t from = r.rig.host->Commands().size();
  int failed = 0;
  EXPECT_EQ(r.e->DoVerifySystemBlock(7, pattern.data(), read.data(), 0, 0, kNoPartner, HTestNone, &failed), 1);
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(r.ReadsErased(7));
  // Each page written once, as a header and 4 data sectors.
  const auto writes = r.rig.CommandsOf(kWriteVxOp, from);
  ASSERT_EQ(writes.size(), 16u);
  EXPECT_EQ(writes[3].cdb[8], 5);
  EXPECT_EQ(writes[3].cdb[6], 3);  // page
  EXPECT_EQ(std::vector<std::uint8_t>(writes[3].data.begin(), writes[3].data.end()),
            std::vector<std::uint8_t>(pattern.begin(), pattern.begin() + 5 * 512));
  EXPECT_EQ(r.cis[12] & 0x01, 0);
}

TEST(DgInitK537VerifyTest, ABlockThatDoesNotReadErasedAfterTheFinalEraseFails) {
  ReserveRig r(ReserveProfile({}, {PartOf(9)}));
  std::vector<std::uint8_t> pattern = r.Pattern(), read(5 * 512);
  EXPECT_EQ(r.e->DoVerifySystemBlock(9, pattern.data(), read.data(), 0, 0, kNoPartner, HTestNone, nullptr), 0);
  EXPECT_EQ(r.e->DoVerifySystemBlock(8, pattern.data(), read.data(), 1, 0, kNoPartner, HTestNone, nullptr), 1);
}

TEST(DgInitK537VerifyTest, ACoupledBlockFailsTheSinglePassHTestAndPassesWithRetries) {
  // Native block 10 is disturbed by a program of partner 3's same page just before.
  struct Case {
    eDgInitK537_HiddenHTestType_t type;
    int write_all_first, good, failed, retried;
  };
  for (const Case& c : {Case{HTestSinglePass, 0, 0, 1, 0}, Case{HTestRetry, 0, 1, 0, 1}, Case{HTestRetry, 1, 1, 0, 1},
                        Case{HTestNone, 0, 1, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << "type " << int{c.type} << ", write all first " << c.write_all_first);
    ReserveRig r(ReserveProfile({sim::CoupledBlocks{PartOf(10), PartOf(3)}}));
    // The two-plane copy-back layout runs the test with bit 2 of controller byte 0x10 clear.
    r.Info().bSpecialCase(0x02);
    const std::uint8_t mode = 0x27;
    r.rig.SetMemory(0x10, std::span(&mode, 1));
    std::set<std::uint8_t> seen;
    r.rig.host->BeforeCommand([&](const std::vector<std::uint8_t>& cdb) {
      if (cdb.size() > 1 && cdb[1] == kWriteVxOp) seen.insert(r.rig.Memory(0x10, 1)[0]);
    });
    std::vector<std::uint8_t> pattern = r.Pattern(), read(5 * 512);
    int failed = 0;
    EXPECT_EQ(r.e->DoVerifySystemBlock(10, pattern.data(), read.data(), c.write_all_first, 0, 3, c.type, &failed), c.good);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(r.cis[12] & 0x01, c.retried);
    r.rig.host->BeforeCommand({});
    EXPECT_EQ(r.rig.Memory(0x10, 1)[0], mode);  // restored on every path
    const std::set<std::uint8_t> expected =
        c.type == HTestNone ? std::set<std::uint8_t>{0x27}
        : c.good == 0       ? std::set<std::uint8_t>{0x23}
                            : std::set<std::uint8_t>{0x23, 0x27};
    EXPECT_EQ(seen, expected);
    if (c.good == 1) {
      EXPECT_TRUE(r.ReadsErased(10));
    }
  }
}

// --- Whole reservations -------------------------------------------------------------------

TEST(DgInitK537ReservationTest, PicksDistinctGoodBlocksInOrderAndCountsThem) {
  ReserveRig r;
  const std::uint16_t good = r.Bits().wGoodCnt;
  ASSERT_EQ(r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 1);
  const qv::K537BootInfo b = r.Info();
  // 2 swap-code blocks, 1 zone information block and the CIS pair; 8 hidden and 12 data.
  const std::uint32_t link = dginit_common::LinkTableBlocks(good - (8 + 12 + 5), 1);
  EXPECT_EQ(b.bHiddenFreeQCnt(), 8);
  EXPECT_EQ(b.bDataFreeQCnt(), 12);
  EXPECT_EQ(b.bLinkBlkCnt(), link);
  EXPECT_EQ(b.bReservedListCnt(), 8 + 12 + link);
  EXPECT_EQ(b.bSysBlk291(), 0);
  EXPECT_EQ(r.host.nHiddenFreeQBlkNum, 8);
  EXPECT_EQ(r.host.nDataFreeQBlkNum, 12);
  EXPECT_EQ(r.host.nMaxLogCnt, 4);
  EXPECT_EQ(r.host.nLogParam, 3);

  std::vector<std::uint16_t> picked = r.SystemBlocks();
  const std::vector<std::uint16_t> list = r.List();
  picked.insert(picked.end(), list.begin(), list.end());
  // Any plane group from the lowest level up: each run of a level in ascending order.
  EXPECT_EQ(std::set<std::uint16_t>(picked.begin(), picked.end()).size(), picked.size());
  for (const std::uint16_t n : picked) {
    SCOPED_TRACE(n);
    EXPECT_NE(n, 0);  // sorted bad
    EXPECT_TRUE(r.Marked(n));
    EXPECT_TRUE(r.ReadsErased(n));
  }
  // Level 1 (n = 0 mod 3) first, any plane group, each pick after the last.
  EXPECT_EQ(std::vector<std::uint16_t>(picked.begin(), picked.begin() + 5), (std::vector<std::uint16_t>{3, 6, 9, 12, 15}));
  EXPECT_EQ(list[0], 18);
  EXPECT_EQ(r.Bits().wGoodCnt, good - picked.size());
  EXPECT_EQ(r.Bits().wBadCnt, 1 + picked.size());
}

TEST(DgInitK537ReservationTest, TheHiddenBlocksGetTheHTestAgainstTheFirstZoneInformationBlock) {
  // ED3 flash with the H-test asked for and one program a page: the coupled block
  // fails the single pass, the pick is repeated with retries and takes it.
  ReserveRig probe(ReserveProfile(), {0}, 4);
  ASSERT_EQ(probe.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 1);
  const std::uint16_t zone_info = probe.Info().wZoneInfoBlk(0), first = probe.Entry(0);
  // Four coupled candidates: the single pass gives up on the pick after four failed H-tests.
  std::vector<sim::CoupledBlocks> coupled;
  for (std::size_t i = 0; i < 4; ++i) coupled.push_back({PartOf(probe.Entry(i)), PartOf(zone_info)});

  ReserveRig r(ReserveProfile(coupled), {0}, 4);
  r.rig.record->info->nHiddenBlkTest = 1;
  r.Info().bProgramCnt(1);
  ASSERT_EQ(r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 1);
  EXPECT_EQ(r.Info().wZoneInfoBlk(0), zone_info);
  EXPECT_EQ(r.Entry(0), first);
  EXPECT_EQ(r.cis[12] & 0x01, 1);
  EXPECT_EQ(probe.cis[12] & 0x01, 0);
}

TEST(DgInitK537ReservationTest, AStopSetsTheStopFieldAndFails) {
  // The first 150 blocks sorted bad: the first pick walks past 100 positions.
  std::vector<std::uint32_t> bad;
  for (std::uint32_t p = 0; p < 150; ++p) bad.push_back(p);
  ReserveRig r(ReserveProfile(), bad);
  r.rig.host->StopAtFraction(0.8f);
  const std::uint16_t before = r.Info().wZoneInfoBlk(0);
  EXPECT_EQ(r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 0);
  EXPECT_EQ(r.config.nStop, 1);
  EXPECT_EQ(r.Info().wZoneInfoBlk(0), before);  // nothing stored
}

TEST(DgInitK537ReservationTest, ARetryRepicksOnlyWhatTheFailedStepNeeds) {
  struct Case {
    const char* name;
    int step;
    bool zone_info, cis, swap_code;
    std::size_t links;  // list entries picked again, from the first
  };
  for (const Case& c : {Case{"zone information", STEP_WRITE_ZONEINFO_BLOCK, true, false, false, 0},
                        Case{"swap code", 37, false, false, true, 0}, Case{"CIS", 40, false, true, false, 0},
                        Case{"link blocks", STEP_WRITE_BACKUP_LAST_LINK_BLOCK, false, false, false, 1},
                        Case{"another step", 33, false, false, false, 0}}) {
    SCOPED_TRACE(c.name);
    ReserveRig r;
    // The bitmap before the reservation, as Init-2 keeps it for a retry.
    const std::vector<std::uint8_t> bitmap(r.e->VXBitTblBuffer(0).begin(), r.e->VXBitTblBuffer(0).end());
    const _stVXBitTbl_K537 counts = r.Bits();
    ASSERT_EQ(r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 1);
    const std::vector<std::uint16_t> system = r.SystemBlocks(), list = r.List();
    std::copy(bitmap.begin(), bitmap.end(), r.e->VXBitTblBuffer(0).begin());
    r.Bits() = counts;
    // The blocks the failed step wrote are bad now.
    const std::size_t links = c.links * r.Info().bLinkBlkCnt();
    std::vector<std::uint16_t> failed;
    if (c.zone_info) failed.push_back(system[0]);
    if (c.cis) failed.insert(failed.end(), {system[1], system[2]});
    if (c.swap_code) failed.insert(failed.end(), system.begin() + 3, system.end());
    failed.insert(failed.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(links));
    for (const std::uint16_t n : failed) r.e->VXBitTblBuffer(0)[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));

    ASSERT_EQ(r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(c.step), 1);
    const std::vector<std::uint16_t> system2 = r.SystemBlocks(), list2 = r.List();
    EXPECT_EQ(system2[0] != system[0], c.zone_info);
    EXPECT_EQ(system2[1] != system[1], c.cis);
    EXPECT_EQ(system2.back() != system.back(), c.swap_code);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list2[i] != list[i], i < links) << i;
    // No re-pick lands on a block the kept tables hold.
    std::vector<std::uint16_t> all = system2;
    all.insert(all.end(), list2.begin(), list2.end());
    EXPECT_EQ(std::set<std::uint16_t>(all.begin(), all.end()).size(), all.size());
  }
}

TEST(DgInitK537ReservationTest, CountsFromTheDriveThatCannotBeKeptFailBeforeAPick) {
  struct Case {
    const char* name;
    void (*spoil)(ReserveRig&);
  };
  const Case cases[] = {
      {"the reserve takes every good block", [](ReserveRig& r) { r.Bits().wGoodCnt = 20; }},
      {"a list past the 128 pairs", [](ReserveRig& r) { r.Bits().wGoodCnt = 16000; }},
      {"no FS zones per CE group", [](ReserveRig& r) { r.Info().bFS_ZonePerCEGrp(0); }},
      {"no pages per block", [](ReserveRig& r) { r.Info().wPagePerBlock(0); }},
      {"more VX than FS planes", [](ReserveRig& r) { r.Info().VXPlanes(4); }},
      {"no swap-code count", [](ReserveRig& r) { r.e->isp = 0xFF; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReserveRig r;
    c.spoil(r);
    const std::size_t commands = r.rig.host->Commands().size();
    const std::uint16_t entry = r.Entry(0), zone_info = r.Info().wZoneInfoBlk(0);
    EXPECT_EQ(r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 0);
    EXPECT_EQ(r.rig.host->Commands().size(), commands);
    EXPECT_EQ(r.Entry(0), entry);
    EXPECT_EQ(r.Info().wZoneInfoBlk(0), zone_info);
  }
}

// --- Selection rules of the copy-back layouts and of two-group mode --------------------------

// The list entries from `from` to `to`, taken in turn by the pairs of `pairs`:
// pair k from from + k x ((to - from) / c), the last to the end.
void ExpectSpread(const std::vector<std::uint16_t>& list, std::size_t from, std::size_t to,
                  const std::vector<std::pair<int, int>>& pairs) {
  const std::size_t share = (to - from) / pairs.size();
  for (std::size_t i = from; i < to; ++i)
    EXPECT_EQ(PairOf(list[i]), pairs[std::min((i - from) / share, pairs.size() - 1)]) << "entry " << i;
}

TEST(DgInitK537ReservationTest, MlcCopyBackOverSeveralCesTakesTheCandidatePairsInTurn) {
  // MLC internal copy-back on single-plane VX blocks: a pair (CE, plane group) with
  // at least share + margin + system + 1 good blocks (22 + 4 + 5 + 1 on two CEs,
  // 13 + 2 + 5 + 1 on four) is a candidate, every other pair is marked bad but the
  // last one when no candidate came before it; hidden = share x candidates.
  using Pairs = std::vector<std::pair<int, int>>;
  struct Case {
    const char* name;
    std::uint8_t ces;
    std::vector<std::uint32_t> bad;
    int result, hidden, log;
    Pairs candidates, marked;
  };
  std::vector<std::uint32_t> four_short = AllBut(0, 1, 20, AllBut(1, 1, 20, AllBut(2, 1, 20, AllBut(3, 0, 20))));
  const Case cases[] = {
      {"every pair a candidate", 2, {0}, 1, 88, 4, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {}},
      {"31 blocks in CE 0 group 1", 2, AllBut(0, 1, 31), 1, 66, 4, {{0, 0}, {1, 0}, {1, 1}}, {{0, 1}}},
      {"CE 1 short: its last pair is marked too", 2, AllBut(1, 0, 31, AllBut(1, 1, 31)), 1, 44, 4,
       {{0, 0}, {0, 1}}, {{1, 0}, {1, 1}}},
      {"four CEs, 20 blocks in one pair of each", 4, four_short, 1, 52, 3, {{0, 0}, {1, 0}, {2, 0}, {3, 1}},
       {{0, 1}, {1, 1}, {2, 1}, {3, 0}}},
      // Without a candidate the last pair keeps its blocks; CE 0, where the system
      // table is picked, has none left.
      {"no candidate", 2, AllBut(0, 0, 31, AllBut(0, 1, 31, AllBut(1, 0, 31, AllBut(1, 1, 31)))), 0, 0, 4, {},
       {{0, 0}, {0, 1}, {1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReserveRig r(ReserveProfile({}, {}, c.ces), c.bad);
    r.Info().bSpecialCase(0x01);
    ASSERT_EQ(r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), c.result);
    for (const auto& [ce, group] : c.marked)
      EXPECT_EQ(r.e->DoGetGoodBlkCntPerCePlane(ce, group), 0) << ce << "/" << group;
    EXPECT_EQ(r.host.nMaxLogCnt, c.log);
    if (c.result == 0) {
      EXPECT_EQ(r.e->DoGetGoodBlkCntPerCePlane(1, 1), 31);
      continue;
    }
    const qv::K537BootInfo b = r.Info();
    const std::size_t L = b.bLinkBlkCnt(), H = b.bHiddenFreeQCnt(), D = b.bDataFreeQCnt();
    EXPECT_EQ(H, static_cast<std::size_t>(c.hidden));
    EXPECT_EQ(D, 12u);
    const std::vector<std::uint16_t> list = r.List();
    ASSERT_EQ(list.size(), L + H + D);
    EXPECT_EQ(std::set<std::uint16_t>(list.begin(), list.end()).size(), list.size());
    // The link blocks on CE 0, then the hidden and the data blocks each spread over the pairs.
    for (std::size_t i = 0; i < L; ++i) EXPECT_EQ(PairOf(list[i]).first, 0) << "entry " << i;
    ExpectSpread(list, L, L + H, c.candidates);
    ExpectSpread(list, L + H, L + H + D, c.candidates);
  }
}

TEST(DgInitK537ReservationTest, MlcCopyBackOnOneCeMovesToTheOtherGroupHalfwayThroughTheHiddenBlocks) {
  // Both groups with 31 good blocks: 44 hidden blocks, the second 22 from the next
  // group on; else 22, group 0 (group 1 when group 0 holds 31) marked bad and the
  // list kept where blocks are.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> bad;
    std::size_t hidden, link;
    int marked;  // -1: none
    std::string groups;  // of the link and hidden entries, then of the data entries
  };
  const Case cases[] = {
      {"both groups hold 31", {0}, 44, 4, -1,
       std::string(4 + 22, '1') + std::string(22, '0') + std::string(12, '0')},
      {"group 0 holds 30", AllBut(0, 0, 31), 22, 2, 0, std::string(2 + 22 + 12, '1')},
      {"group 1 holds 30", AllBut(0, 1, 30), 22, 2, 1, std::string(2 + 22 + 12, '0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReserveRig r(ReserveProfile(), c.bad);
    r.Info().bSpecialCase(0x01);
    ASSERT_EQ(r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 1);
    EXPECT_EQ(r.Info().bHiddenFreeQCnt(), c.hidden);
    EXPECT_EQ(r.Info().bLinkBlkCnt(), c.link);
    if (c.marked >= 0) EXPECT_EQ(r.e->DoGetGoodBlkCntPerCePlane(0, static_cast<std::uint8_t>(c.marked)), 0);
    std::string groups;
    for (const std::uint16_t n : r.List()) groups += static_cast<char>('0' + n % 2);
    EXPECT_EQ(groups, c.groups);
  }
}

TEST(DgInitK537ReservationTest, TheTwoPlaneCopyBackLayoutRotatesThePlaneGroupOnOneCe) {
  // 4 link, 8 hidden and 12 data blocks over 2 plane groups from group 1 (group 0
  // holds bad block 0), g CE groups: the group moves on at every multiple of
  // (4 + 8 - 2) / (2g) in the link and hidden part and of 12 / (2g) in the data
  // part; an interval of 0 rotates nothing.
  struct Case {
    std::uint8_t ce_groups;
    std::string groups;
  };
  const Case cases[] = {
      {1, "111110000011" "000000111111"},
      {2, "110011001100" "111000111000"},
      {6, "111111111111" "010101010101"},
      {7, "111111111111" "111111111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.ce_groups} << " CE groups");
    ReserveRig r;
    r.Info().bSpecialCase(0x02);
    r.Info().bFS_ZonePerCE(c.ce_groups);
    ASSERT_EQ(r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 1);
    ASSERT_EQ(r.Info().bLinkBlkCnt(), 4);
    std::string groups;
    for (const std::uint16_t n : r.List()) groups += static_cast<char>('0' + n % 2);
    EXPECT_EQ(groups, c.groups);
  }
  // Group 0 with 19 blocks cannot hold the 25 the reservation needs: the list takes
  // any group, level 1 first (n = 0 mod 3), past the system blocks 3, 9, ... 27.
  ReserveRig r(ReserveProfile(), AllBut(0, 0, 20));
  r.Info().bSpecialCase(0x02);
  ASSERT_EQ(r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 1);
  EXPECT_EQ(r.SystemBlocks(), (std::vector<std::uint16_t>{3, 9, 15, 21, 27}));
  const std::vector<std::uint16_t> list = r.List();
  EXPECT_EQ(std::vector<std::uint16_t>(list.begin(), list.begin() + 8),
            (std::vector<std::uint16_t>{6, 12, 18, 24, 30, 33, 36, 39}));
}

TEST(DgInitK537ReservationTest, TwoGroupModeSplitsTheDataBlocksByTheGroupsGoodBlocks) {
  // 255 good blocks in group 0, 156 in group 1; 8 hidden, 5 system, 12 data blocks.
  // The current group gets 12 a / (a + b), a its good blocks less hidden and
  // system, b the other's: group 0 12 x 242 / 398 = 7, group 1 12 x 143 / 398 = 4.
  struct Case {
    std::uint8_t group;
    std::size_t own;
  };
  for (const Case& c : {Case{0, 7}, Case{1, 4}}) {
    SCOPED_TRACE(::testing::Message() << "group " << int{c.group});
    ReserveRig r(ReserveProfile(), AllBut(0, 1, 156));
    ASSERT_EQ(r.Bits().wGoodCnt, 411);
    r.Info().bSpecialCase(0x10);
    r.Info().bCurGroup(c.group);
    ASSERT_EQ(r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 1);
    const qv::K537BootInfo b = r.Info();
    // Both shares are reserved; the links serve the good blocks less both.
    EXPECT_EQ(b.bDataFreeQCnt(), 12);
    EXPECT_EQ(r.host.nDataFreeQBlkNum, 12);
    EXPECT_EQ(b.bLinkBlkCnt(), 4);
    for (const std::uint16_t n : r.SystemBlocks()) EXPECT_EQ(n % 2, c.group) << n;
    std::string groups;
    for (const std::uint16_t n : r.List()) groups += static_cast<char>('0' + n % 2);
    const char own = static_cast<char>('0' + c.group), other = static_cast<char>('1' - c.group);
    EXPECT_EQ(groups, std::string(4 + 8 + c.own, own) + std::string(12 - c.own, other));
  }
}

TEST(DgInitK537ReservationTest, TheResidualGrowsTheHiddenAndDataBlocksUpTo54And56) {
  // A bin of 1 MB: 32 blocks of 32 KB. The residual r counts the level-1 blocks
  // beyond the bin, the reserve and one more; s = r - 4 above 4 goes 2s/5 (3s/5 in
  // ED3 two-table mode) to the hidden blocks and the rest to the data blocks.
  struct Case {
    const char* name;
    std::uint8_t capacity_type, special;
    bool two_table;
    std::uint16_t slc_blocks, level1;
    int hidden, data;
  };
  // The reserve: 8 + 12 + 5 = 25, so r = level1 - (32 + 25 + 1); in two-table mode
  // 12 data and 24 hidden, 20 SLC blocks of which 15 beyond the system: 21, r = level1 - 54.
  const Case cases[] = {
      {"a residual of 4 adds nothing", 2, 0, false, 0, 62, 8, 12},
      {"a residual of 5: s = 1 to the data", 2, 0, false, 0, 63, 8, 13},
      {"capacity type 3: s = 21", 3, 0, false, 0, 83, 16, 25},
      {"both at their limits", 2, 0, false, 0, 200, 54, 56},
      {"capacity type 1 keeps its counts", 1, 0, false, 0, 200, 8, 12},
      {"MLC internal copy-back keeps its counts", 2, 0x01, false, 0, 200, 44, 12},
      {"two tables: s = 25, 3s/5 to the hidden", 2, 0, true, 20, 83, 39, 22},
      {"two tables at their limits", 2, 0, true, 20, 200, 54, 56},
      {"two tables, capacity type 3", 3, 0, true, 20, 200, 24, 12},
      {"two tables, hidden cut to 54 by the SLC blocks", 2, 0, true, 100, 200, 54, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReserveRig r(ReserveProfile(), {0}, c.two_table ? 4 : 0, c.two_table ? 0x08 : 0);
    r.Info().bSpecialCase(c.special);
    r.e->m_bCapacityType = c.capacity_type;
    std::fill(std::begin(r.e->m_dwBinLevel), std::end(r.e->m_dwBinLevel), 0);
    r.e->m_dwBinLevel[0] = 1;
    for (std::size_t level = 0; level < kK537EccLevels; ++level) r.e->m_pVXECCLevelTbl[level].wXLCCnt = 0;
    r.e->m_pVXECCLevelTbl[1].wXLCCnt = c.level1;
    if (c.two_table) {
      r.rig.record->info->bOption98626 = 15;  // no SLC block punched by its level
      r.Bits().wSLCCnt = c.slc_blocks;
    }
    r.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0);
    EXPECT_EQ(r.Info().bHiddenFreeQCnt(), c.hidden);
    EXPECT_EQ(r.Info().bDataFreeQCnt(), c.data);
    EXPECT_EQ(r.host.nHiddenFreeQBlkNum, c.hidden);
  }
}

}  // namespace
}  // namespace dginit_k537::testing
