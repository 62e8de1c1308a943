// The reservation of system and reserved blocks: the capacity rules around it,
// the selection moves, the verify with its H-test on a simulated drive (with a
// coupled block pair), and whole reservations with their retries and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "../src/reservation.h"
#include "dginit_common/capacity_rules.h"
#include "k537_table_rig.h"
#include "sim/drive_state.h"
#include "sim/page_io.h"

namespace dginit_k537::testing {
namespace {

constexpr std::uint8_t kWriteVxOp = 0x19;

// 2 planes of 256 blocks, 16 pages of 4 sectors a block: a verify is cheap.
sim::FlashProfile ReserveProfile(std::vector<sim::CoupledBlocks> coupled = {},
                               std::vector<sim::PhysBlock> erase_keeps_data = {}) {
  sim::FlashProfile p = K537Profile(2, 1);
  p.pages_per_block = 16;
  p.page_sectors = 4;
  p.spare_bytes = 128;
  p.defects.coupled = std::move(coupled);
  p.defects.erase_keeps_data = std::move(erase_keeps_data);
  return p;
}

// VX block n of the one-plane layout: row n / 2, plane n % 2.
sim::PhysBlock PartOf(std::uint32_t n) {
  return sim::PhysBlock{0, static_cast<std::uint8_t>(n % 2), static_cast<std::uint16_t>(n / 2)};
}

// An engine whose swap code takes a fixed count of blocks.
class ReserveIspEngine : public CDgInitK537 {
 public:
  using CDgInitK537::CDgInitK537;
  std::uint8_t DoCalculateISPUseBlkCnt() override { return isp; }
  std::uint8_t isp = 2;
};

// An engine on the small drive with its init code running: 512 native blocks
// of one plane (two plane groups), block n of ECC level 1 + n mod 3, native
// block 0 and the sorted-bad blocks marked, the configuration records handed over.
struct ReserveRig {
  explicit ReserveRig(sim::FlashProfile profile = ReserveProfile(), std::vector<std::uint32_t> bad = {0},
                      std::uint8_t flash_mode = 0)
      : rig(5, std::move(profile)) {
    rig.MakeFor({.flash_mode = flash_mode, .sectors_per_page = 4}).reset();
    e = std::make_unique<ReserveIspEngine>(rig.record->info.get(), rig.bin_folder, u"D:\\second\\", 0, rig.Env());
    std::fill(std::begin(e->m_SortOut), std::end(e->m_SortOut), 0);
    EXPECT_TRUE(rig.RunTestCode(*e));
    for (std::uint32_t p = 0; p < 512; ++p) SetLevel(*e, p, static_cast<std::uint8_t>(1 + p % 3));
    for (const std::uint32_t p : bad) MarkSortedBad(*e, p);
    e->DoScanBuildBitmap(e->m_SortOut);
    e->DoScanBuildVXBitmap();
    e->DoBuildVxECCLevelTable();
    const qv::K537BootInfo b = Info();
    b.bFS_ZonePerCEGrp(1);
    b.bLinkPagePerBlk(1);
    b.bSpecialCase(0);
    b.bProgramCnt(0);
    config = {&host, nullptr, cis.data(), 0};
    e->DoSetConfigParam(&config);
  }
  qv::K537BootInfo Info() { return BootOf(*e); }
  _stVXBitTbl_K537& Bits() { return rig.record->vx_bits; }
  bool Marked(std::uint32_t n) const { return BitOf(e->VXBitTblBuffer(0), n); }
  std::uint16_t Entry(std::size_t i) const {
    const std::uint8_t* list = rig.record->boot[0][qv::kBootEntryFreeQueue].data();
    return static_cast<std::uint16_t>((list[2 * i] << 8) | list[2 * i + 1]);
  }
  std::vector<std::uint16_t> SystemBlocks() {
    const qv::K537BootInfo b = Info();
    std::vector<std::uint16_t> out{b.wZoneInfoBlk(0), b.wCISBlk(0), b.wCISBlk(1)};
    for (std::uint32_t k = 0; k < e->isp; ++k) out.push_back(b.wSwapCodeBlk(k));
    return out;
  }
  std::vector<std::uint16_t> List() {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < Info().bReservedListCnt(); ++i) out.push_back(Entry(i));
    return out;
  }
  // Page 0 of native block n as the drive holds it: erased, or decoded.
  bool ReadsErased(std::uint32_t n) {
    return rig.drive->WithState([&](sim::DriveState& s) {
      std::vector<std::uint8_t> data(2048);
      sim::StatusSector status{};
      sim::ReadK537VxPage(s, n, 0, 0, data, status);
      return std::all_of(data.begin(), data.end(), [](std::uint8_t v) { return v == 0xFF; });
    });
  }
  // The verify's own buffers: a pattern page and slack, and a read buffer.
  std::vector<std::uint8_t> Pattern() {
    std::vector<std::uint8_t> p((4 + 1) * 512 + kPatternSlack);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return p;
  }

  K537TableRig rig;
  std::unique_ptr<ReserveIspEngine> e;
  _stConfigTbl_K537 host{};
  std::vector<std::uint8_t> cis = std::vector<std::uint8_t>(kK537CISOptionBytes);
  _stConfig_Info_K537 config{};
};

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

}  // namespace
}  // namespace dginit_k537::testing
