// The ReMP procedure on a simulated drive that an earlier production left with
// its tables behind the boot pages and bad-block information in its CIS blocks:
// the tables read back, the blocks gone bad in use marked, the native tables
// rebuilt, the flash erased, and every exit of the procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "engine_fixture.h"
#include "platform/debug_output.h"
#include "sim/system_area.h"

namespace {

using dginit_k641::testing::EngineRig;
using dginit_k641::testing::ReadFault;
using ByteList = std::vector<std::uint8_t>;
using namespace dginit_k641;

constexpr std::uint8_t kSpp = 8;
constexpr std::uint16_t kPages = 64;
constexpr std::uint16_t kCopy0 = 10;  // chain blocks of boot copy 0: native 10, 11, ...
constexpr std::uint16_t kCopy1 = 30;  // of copy 1
constexpr std::uint8_t kCis0 = 60, kCis1 = 61;
constexpr std::uint16_t kDataBlock = 100;  // a block the earlier production wrote user data into
constexpr std::uint8_t kEcc = 5;
constexpr std::uint8_t kAnswerStop = 0x84;

// One CE of two planes of 256 blocks: 512 native blocks, 64 pages of 8 sectors.
sim::FlashProfile RempProfile() {
  sim::FlashProfile p = sim::StandardProfile(1, 1);
  p.planes = 2;
  p.blocks_per_plane = 256;
  p.pages_per_block = kPages;
  p.page_sectors = kSpp;
  return p;
}

void ExpectStatus(const _stDll_Status_K641& s, int result, int step, int error) {
  EXPECT_EQ(s.xResult, result);
  EXPECT_EQ(s.bStep, step);
  EXPECT_EQ(s.bErrorCode, error);
}

bool Bit(const std::uint8_t* t, std::size_t n) { return ((t[n / 8] >> (n % 8)) & 1) != 0; }

// The drive as an earlier production left it, and an engine in state 3 over it.
struct RempRig : EngineRig {
  // `random_dummy`: random dummy mode, with its table stored after the ECC level table.
  explicit RempRig(bool dummy = false) : EngineRig(3, RempProfile()), random_dummy(dummy) {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    const qv::BootInfo b = Info();
    // Two FS planes over one native plane: one FS zone per CE, two native zones.
    b.bFS_Card_Mode()[0] = 0x10;
    b.bFS_Card_Mode()[1] = 0;
    b.FSPlane(2);
    b.VXPlane(1);
    b.bCardMode(1);
    b.bFS_ZonePerCE(1);
    b.bFS_ZonePerCE_1P(2);
    b.bVX_ZonePerCEGrp(2);
    b.bZonePerDie(1);
    b.bSectorPerPage(kSpp);
    b.bVX_SectorPerPage(kSpp);
    b.bVX_Card_Mode()[0] = 0;
    b.bVX_Card_Mode()[1] = 0x04;
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    // The tables behind three boot pages of chain block 0 of each copy.
    b.bmHiddenPageMode(0);
    b.wUserPageNum(kPages);
    b.wStrongPageNum(kPages / 2);
    b.bHalfSectorPerPage(1);
    b.TotalECCSectorNum(3);
    b.bBitmapPageNum(1), b.bBitmapBlkNum(0);
    b.bBBTblPageNum(2), b.bBBTblBlkNum(0);
    b.wEccLvlTblPageNum(4), b.bEccLvlTblBlkNum(0);
    b.wRandomDummyPageNum(random_dummy ? 8 : 0), b.bRandomDummyBlkNum(0);
    for (std::uint16_t k = 0; k < 8; ++k) {
      b.wChainBlk(k, k == 0 ? kCopy0 : 0xFFFF);
      b.wChainBlk(8 + k, k == 0 ? kCopy1 : 0xFFFF);
    }
    for (std::uint16_t k = 0; k < 4; ++k) b.wChainBlkHigh(k, 0xFFFF), b.wChainBlkHigh(4 + k, 0xFFFF);
    b.wRootBlk(0, 4);  // FS row 2, plane 0: native 4
    b.wRootBlk(1, 0xFFFF);
    b.wCISBlk(0, kCis0);
    b.wCISBlk(1, kCis1);
    b.bSpecialCaseFlag(0);
    b.bmRandomDummy(random_dummy ? 1 : 0);
    b.bSortOutAttr(0);
    b.bFlashFlags(0x04);  // bit 2: cleared by the procedure
    b.bFirstEccLevel(kEcc);
    b.bEccLevel(kEcc);
    b.bUpgradeEccLevel(0);
    record->info->bAllowEcc = kEcc;
    record->info->bCisOption64 = 0x44;  // the root page's extra code and the twin log
    record->info->bPlaneRequest = 0;
    record->info->bOptimizeType = 0;
    *reinterpret_cast<std::int32_t*>(record->flag_buffer.data()) = 0x11;
    drive->WithState([](sim::DriveState& s) {
      s.boot_data[336] = 0, s.boot_data[337] = kCis0, s.boot_data[338] = 0, s.boot_data[339] = kCis1;
      for (const bool second : {false, true}) {
        sim::BadBlockInfo info;
        info.list_a = {5};  // a data block that went bad in use
        info.list_b = {7};
        info.second_block = second;
        ASSERT_EQ(sim::WriteBadBlockInfo(s, info), sim::NandResult::kOk);
      }
      ASSERT_EQ(sim::WriteCisCopy(s, 4, std::array<std::uint8_t, sim::kCisBytes>{}), sim::NandResult::kOk);
    });
    RegisterTestCode();
    WriteEarlierTables();
    // What the earlier production left in BootInfo (the first production's
    // engine above clears the root mask).
    b.bRootBadMask(0x05);
    b.bRootBadBefore(0);
    b.bLinkPageCopyNum(0xFF);
    record->info->nMPInitialState = 3;
    engine = Prepared();
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }

  // An engine after the initialisation of Init-1: flash reachable, FS bitmap allocated.
  std::unique_ptr<CDgInitK641> Prepared() {
    auto e = Make();
    e->m_bCENum = 1;
    e->m_bVXExtIntMode = 1;
    e->m_bPreVXPlaneMode = 1;
    RunTestCode(*e);
    e->DoInitializeBitMapTbl();
    return e;
  }

  // The tables of the earlier production, written into both copies, and a page
  // of user data in block kDataBlock.
  void WriteEarlierTables() {
    auto w = Prepared();
    ASSERT_EQ(w->m_pstBitTbl->wTblSectorNum, 1);
    fs_bitmap.assign(512, 0);
    // Row r, bit 4p: native 2r + p.
    fs_bitmap[2 * 3] = 0x10;    // native 7
    fs_bitmap[2 * 200] = 0x01;  // native 400
    std::copy(fs_bitmap.begin(), fs_bitmap.end(), w->m_pstBitTbl->pbTbl);
    bb_table.assign(8192, 0);
    bb_table[0] = 0x80;  // native 7
    bb_table[1] = 0x02;  // native 9: bad in the bad-block table only
    bb_table[50] = 0x01;  // native 400
    bb_table[64] = 0xFF;  // past the 512 blocks
    std::copy(bb_table.begin(), bb_table.end(), w->m_pbHostBitmap);
    ecc_table.assign(0x4000, 0);
    for (std::size_t i = 0; i < 256; ++i) ecc_table[i] = 0x33;
    std::copy(ecc_table.begin(), ecc_table.end(), w->m_pbEccLevelTbl);
    if (random_dummy) {
      // 64 bytes a block: pages 10 to 17 of chain block 0.
      dummy_table.resize(w->GetRandomDummyTblSize());
      ASSERT_EQ(dummy_table.size(), 512u * 64);
      for (std::size_t i = 0; i < dummy_table.size(); ++i) dummy_table[i] = static_cast<std::uint8_t>(i * 13 + i / 512);
      w->m_pbRandomDummyTbl = new std::uint8_t[dummy_table.size()];
      std::copy(dummy_table.begin(), dummy_table.end(), w->m_pbRandomDummyTbl);
    }
    for (std::uint8_t copy = 0; copy < 2; ++copy) {
      if (random_dummy) {
        ASSERT_EQ(w->WriteRandomDummyTable(0, copy).xResult, 1);
      }
      ASSERT_EQ(w->WriteBitmap(0, copy).xResult, 1);
      ASSERT_EQ(w->WriteBBTable(0, copy).xResult, 1);
      ASSERT_EQ(w->WriteECCLevelTable(0, copy).xResult, 1);
    }
    drive->WithState([](sim::DriveState& s) {
      ASSERT_EQ(sim::ProgramNativePage(s, kDataBlock, 0, 0, ByteList(16, 0), ByteList(kSpp * 512, 0x3C)), sim::NandResult::kOk);
    });
  }

  bool Erased(std::uint16_t native) {
    return drive->WithState([&](sim::DriveState& s) { return sim::NativeBlockErased(s, native); });
  }
  // Page `page` of native block `block` reads back uncorrectable.
  void Damage(std::uint32_t block, std::uint16_t page) {
    drive->WithState([&](sim::DriveState& s) {
      for (const sim::PhysBlock& part : sim::CurrentMap(s).NativeBlockParts(block))
        s.nand.SetBitErrors(sim::PhysPage{part, page}, {200});
    });
  }
  // Every read of page `page` of native block `block` fails.
  void PageFault(std::uint16_t block, std::uint16_t page) {
    sim::FaultRule rule = ReadFault(cdb::kReadVX, block, 0);
    rule.page = page;
    drive->AddFault(rule);
  }
  std::int32_t HostFlag() const { return *reinterpret_cast<const std::int32_t*>(record->flag_buffer.data()); }

  bool random_dummy;
  ByteList fs_bitmap, bb_table, ecc_table, dummy_table;
  std::unique_ptr<CDgInitK641> engine;
};

TEST(DgInitReMPProcedureTest, ReadsTheTablesBackMarksTheBlocksBadInUseAndErases) {
  RempRig rig;
  CDgInitK641& e = *rig.engine;
  platform::DebugCapture capture;
  const _stDll_Status_K641 s = e.DoReMPProcedure();
  EXPECT_EQ(s.xResult, 1);
  EXPECT_EQ(s.bStep, 2);
  EXPECT_EQ(e.m_stStatus.xResult, 1);

  // The FS bitmap as stored, with native 5 from the CIS blocks (row 2, plane 1).
  ByteList fs = rig.fs_bitmap;
  fs[2 * 2] |= 0x10;
  EXPECT_EQ(ByteList(e.m_pstBitTbl->pbTbl, e.m_pstBitTbl->pbTbl + 512), fs);
  EXPECT_EQ(ByteList(e.m_pbHostBitmap, e.m_pbHostBitmap + 8192), rig.bb_table);
  EXPECT_EQ(ByteList(e.m_pbEccLevelTbl, e.m_pbEccLevelTbl + 0x4000), rig.ecc_table);
  // The native bitmap from the FS bitmap: 5, 7 and 400 bad, and the system
  // blocks (root 4, boot copies 10 and 30, CIS 60 and 61) kept from use.
  ASSERT_NE(e.m_pstVxBitTbl, nullptr);
  const std::uint8_t* vx = e.m_pstVxBitTbl->pbTbl;
  for (const std::size_t n : {4u, 5u, 7u, 10u, 30u, 60u, 61u, 400u}) EXPECT_TRUE(Bit(vx, n)) << n;
  for (const std::size_t n : {0u, 6u, 8u, 11u, 399u, 401u, 511u}) EXPECT_FALSE(Bit(vx, n)) << n;
  EXPECT_FALSE(Bit(vx, 9));  // the FS bitmap as stored is not rebuilt
  // Record int 573: the good blocks of the host bitmap (512 less three).
  const std::int32_t good = rig.record->info->nBitmapDone;  // a field of the packed record
  EXPECT_EQ(good, 509);

  const qv::BootInfo b = rig.Info();
  EXPECT_EQ(b.bRootBadBefore(), 0x05);
  EXPECT_EQ(b.bRootBadMask(), 0x00);
  EXPECT_EQ(b.bLinkPageCopyNum(), 1);
  EXPECT_EQ(b.bmFlagsReMPClear(), 0);
  EXPECT_EQ(b.bmTwinLog(), 1);  // option byte 64 bit 6, not ED3 flash
  EXPECT_EQ(b.bEccLevel(), kEcc);
  EXPECT_EQ(rig.record->info->bCisOption64, 0x40);  // only the root page's extra code cleared
  EXPECT_EQ(rig.HostFlag(), 0);

  // The user data is erased; the boot copies and the CIS blocks are kept.
  EXPECT_TRUE(rig.Erased(kDataBlock));
  for (const std::uint16_t kept : {kCopy0, kCopy1, std::uint16_t{kCis0}, std::uint16_t{kCis1}})
    EXPECT_FALSE(rig.Erased(kept)) << kept;

  for (const char16_t* t : {u"[DoReMPProcedure] Read bitmap\n", u"[DoReMPProcedure] Read BB table\n",
                            u"[DoReMPProcedure] Read ECC level table\n",
                            u"[DoReMPProcedure] Read cis_bad block info\n",
                            u"[DoReMPProcedure] ReMP - Check size for up to multi-plane mode\n"})
    EXPECT_TRUE(capture.Contains(t)) << platform::ToUtf8(t);
  EXPECT_FALSE(capture.Contains(u"[DoReMPProcedure] Change ECC\n"));
}

TEST(DgInitReMPProcedureTest, EveryExitOfTheProcedure) {
  struct Case {
    const char* name;
    std::function<void(RempRig&)> fault;
    int step, error;
  };
  const std::vector<Case> cases = {
      {"stop at 0.0", [](RempRig& r) { r.host->StopAtProgressCall(1); }, 2, 2},
      {"stop at 0.1",
       [](RempRig& r) {
         r.host->on_progress = [&r](float f) {
           if (f == 0.1f) r.host->StopAtProgressCall(r.host->ProgressCalls() + 1);
         };
       },
       2, 2},
      {"bitmap unreadable in both copies",
       [](RempRig& r) {
         r.Damage(kCopy0, 3);
         r.Damage(kCopy1, 3);
       },
       10, 38},
      {"bad-block table unreadable in both copies",
       [](RempRig& r) {
         r.PageFault(kCopy0, 4);
         r.PageFault(kCopy1, 4);
       },
       10, 38},
      {"CIS bad-block information unreadable",
       [](RempRig& r) {
         r.Damage(kCis0, 2);
         r.Damage(kCis1, 2);
       },
       10, 38},
      {"stop inside the erase of all blocks",
       [](RempRig& r) {
         // The erase asks every 64 blocks; its third call answers stop.
         r.host->on_progress = [&r, seen = 0](float f) mutable {
           if (f == 0.1f) seen = 1;
           else if (seen != 0 && ++seen == 4) r.host->StopAtProgressCall(r.host->ProgressCalls() + 1);
         };
       },
       2, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RempRig rig;
    c.fault(rig);
    ExpectStatus(rig.engine->DoReMPProcedure(), 0, c.step, c.error);
    EXPECT_EQ(rig.HostFlag(), 0x11);  // kept on every failure
    // Only the stop inside the erase leaves the data block erased.
    EXPECT_EQ(rig.Erased(kDataBlock), c.error == 48);
  }
}

TEST(DgInitReMPProcedureTest, TheEccLevelFollowsTheSetting) {
  struct Case {
    const char* name;
    std::uint8_t upgraded, first, level;
    const char16_t* trace;
    bool rebuilt;  // the FS bitmap rebuilt from the host bitmap
  };
  const std::vector<Case> cases = {
      {"level as allowed", 0, kEcc, kEcc, nullptr, false},
      {"level changed, first level as allowed", 0, kEcc, kEcc - 1, u"[DoReMPProcedure] Change ECC\n", true},
      {"upgraded before, first level above the allowed", 1, kEcc + 1, kEcc + 1,
       u"[DoReMPProcedure] Upgrade capacity\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RempRig rig;
    const qv::BootInfo b = rig.Info();
    b.bmTablesUpgraded(c.upgraded);
    b.bFirstEccLevel(c.first);
    b.bEccLevel(c.level);
    platform::DebugCapture capture;
    ASSERT_EQ(rig.engine->DoReMPProcedure().xResult, 1);
    EXPECT_EQ(b.bEccLevel(), kEcc);
    if (c.trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.trace));
    }
    EXPECT_FALSE(capture.Contains(u"[DoReMPProcedure] Change ECC\n") && c.trace == nullptr);
    if (c.rebuilt) {
      const std::uint8_t* so = rig.engine->m_bSortOutBuf + 0x2000;
      EXPECT_EQ(ByteList(so, so + 8192), rig.bb_table);
      EXPECT_TRUE(Bit(rig.engine->m_pstVxBitTbl->pbTbl, 9));
    }
  }
}

TEST(DgInitReMPProcedureTest, TheTwinLogFollowsTheRecord) {
  struct Case {
    std::int32_t load_single;
    std::uint8_t option64;
    std::uint8_t twin_log;
  };
  for (const Case& c : {Case{0, 0x04, 0}, Case{1, 0x00, 1}, Case{0, 0x40, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.load_single << " " << int{c.option64});
    RempRig rig;
    rig.record->info->nLoadSingleT = c.load_single;
    rig.record->info->bCisOption64 = c.option64;
    rig.Info().bmTwinLog(1 - c.twin_log);
    ASSERT_EQ(rig.engine->DoReMPProcedure().xResult, 1);
    EXPECT_EQ(rig.Info().bmTwinLog(), c.twin_log);
    EXPECT_EQ(rig.record->info->bCisOption64, c.option64 & 0x40);
  }
}

TEST(DgInitReMPProcedureTest, ThePlaneCheckBySpecialCaseFlags) {
  constexpr const char16_t* kUp = u"[DoReMPProcedure] ReMP - Check size for up to multi-plane mode\n";
  constexpr const char16_t* kDown = u"[DoReMPProcedure] ReMP - Check size for down to single-plane mode\n";
  struct Case {
    const char* name;
    std::uint8_t flags;
    float cap_rate;
    std::uint8_t optimize, request;
    const char16_t* trace;  // null: neither check
    std::uint8_t flags_after, request_after;
    int change_opt_after;
  };
  const std::vector<Case> cases = {
      // Up, no rate: nothing asks for more planes.
      {"up, no capacity rate", 0x00, 255.0f, 0, 0, kUp, 0x00, 0, 1},
      // Up with a rate: 127 MB reach a rate size of 0, so two planes are asked
      // for; the sorting result does not allow them.
      {"up, capacity reaches the rate", 0x00, 0.0f, 0, 0, kUp, 0x00, 2, 1},
      {"up, two planes asked, not allowed", 0x00, 255.0f, 0, 2, kUp, 0x00, 2, 0},
      {"down, optimised for capacity", 0x08, 255.0f, 1, 0, kDown, 0x00, 1, 0},
      {"down, not asked", 0x08, 255.0f, 0, 0, kDown, 0x08, 0, 1},
      {"two groups", 0x10, 255.0f, 1, 0, nullptr, 0x10, 0, 1},
      {"two groups, multi-plane", 0x18, 255.0f, 1, 0, nullptr, 0x18, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RempRig rig;
    const qv::BootInfo b = rig.Info();
    b.bSpecialCaseFlag(c.flags);
    b.bmMultiPlaneAllowed(0);
    rig.record->info->bOptimizeType = c.optimize;
    rig.record->info->bPlaneRequest = c.request;
    rig.record->info->bCisOption64 = 0;  // no twin log
    rig.engine->m_fCapRate = c.cap_rate;
    rig.engine->m_bChangeOptMode = 1;
    platform::DebugCapture capture;
    ASSERT_EQ(rig.engine->DoReMPProcedure().xResult, 1);
    EXPECT_EQ(capture.Contains(kUp), c.trace == kUp);
    EXPECT_EQ(capture.Contains(kDown), c.trace == kDown);
    EXPECT_EQ(b.bSpecialCaseFlag(), c.flags_after);
    EXPECT_EQ(rig.record->info->bPlaneRequest, c.request_after);
    EXPECT_EQ(rig.engine->m_bChangeOptMode, c.change_opt_after);
    // K = 64 user pages x 8 sectors x 509 good blocks / 2 / 1024.
    if (c.trace == kUp && c.cap_rate != 255.0f) {
      EXPECT_TRUE(capture.Contains(u"[IsCapToSpeed] Sorting capacity = 127(MB)\n"));
    }
    if (c.request_after == 1) {
      // Other flash, card mode planes 0x04: the native zones four times.
      EXPECT_EQ(b.bCardMode(), 1);
      EXPECT_EQ(b.bVX_Card_Mode()[1] & 0x1C, 0x04);
      EXPECT_EQ(b.bVX_ZonePerCEGrp(), 8);
      EXPECT_EQ(rig.record->cis[0] & 0x03, 0x01);
    }
  }
}

// How the geometry goes back to one plane, by flash and sort attribute: from
// BootInfo 0x00 = 9, 0x38 = 7, 0x39 = 0x77, 0x3A = 8, 0x3B = 3 and CIS byte 0 = 0xF0.
TEST(DgInitReMPProcedureTest, DownToOnePlaneByTheTable) {
  constexpr const char16_t* kPseudo = u"[DoReMPProcedure] ED3 with pseudo plane : Change to single-plane mode. \n";
  constexpr const char16_t* kEd3 = u"[DoReMPProcedure] ED3_OBP_3DType : Update parameter for Single-Plane.\n";
  constexpr const char16_t* kOther = u"[DoReMPProcedure] Non ED3_OBP_3DType : Update parameter for Single-Plane.\n";
  struct Case {
    const char* name;
    std::uint8_t fs_card, attr, card;
    const char16_t* trace;
    std::uint8_t type, vx_planes, vx_sectors, zones, card_after, cis0;
  };
  const std::vector<Case> cases = {
      {"ED3, pseudo pair, four planes", 0x40, 0x02, 0x13, kPseudo, 4, 2, 16, 6, 0x0B, 0xF2},
      {"ED3, pseudo pair, two planes", 0x40, 0x02, 0x0B, kPseudo, 9, 7, 0x77, 3, 0x0B, 0xF0},
      {"ED3, attribute bit 4, p 2", 0x40, 0x10, 0x0B, kEd3, 1, 1, 8, 6, 0x07, 0xF1},
      {"ED3, attribute bit 4, p 4", 0x40, 0x10, 0x13, nullptr, 1, 1, 8, 12, 0x07, 0xF1},
      {"ED3, attribute bit 4, p 1", 0x40, 0x10, 0x07, nullptr, 9, 7, 0x77, 3, 0x07, 0xF0},
      {"ED3, neither bit, one plane", 0x40, 0x00, 0x07, kPseudo, 9, 7, 0x77, 3, 0x07, 0xF0},
      {"ED3, neither bit, two planes", 0x40, 0x00, 0x0B, kPseudo, 1, 1, 8, 6, 0x07, 0xF1},
      {"other flash, two planes", 0x10, 0x00, 0x0B, kOther, 1, 1, 8, 6, 0x07, 0xF1},
      {"other flash, four planes", 0x10, 0x00, 0x13, kOther, 1, 1, 8, 12, 0x07, 0xF1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig(3, RempProfile());
    rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    const qv::BootInfo b = rig.record->boot->Group0Info();
    b.bFS_Card_Mode()[0] = c.fs_card;
    b.bCardMode(9);
    b.bVX_Plane(7);
    b.bVX_SectorPerPage(0x77);
    b.bSectorPerPage(8);
    b.bVX_ZonePerCEGrp(3);
    b.bVX_Card_Mode()[1] = c.card;
    rig.record->cis[0] = 0xF0;
    auto e = rig.Make();
    e->m_bSortOutAttr = c.attr;
    platform::DebugCapture capture;
    e->DownToSinglePlane();
    EXPECT_EQ(b.bCardMode(), c.type);
    EXPECT_EQ(b.bVX_Plane(), c.vx_planes);
    EXPECT_EQ(b.bVX_SectorPerPage(), c.vx_sectors);
    EXPECT_EQ(b.bVX_ZonePerCEGrp(), c.zones);
    EXPECT_EQ(b.bVX_Card_Mode()[1], c.card_after);
    EXPECT_EQ(rig.record->cis[0], c.cis0);
    for (const char16_t* t : {kPseudo, kEd3, kOther}) EXPECT_EQ(capture.Contains(t), t == c.trace);
  }
}

TEST(DgInitReMPProcedureTest, TheRandomDummyTableIsReadIntoANewTable) {
  RempRig rig(true);
  CDgInitK641& e = *rig.engine;
  platform::DebugCapture capture;
  ASSERT_EQ(e.DoReMPProcedure().xResult, 1);
  ASSERT_NE(e.m_pbRandomDummyTbl, nullptr);
  EXPECT_EQ(ByteList(e.m_pbRandomDummyTbl, e.m_pbRandomDummyTbl + rig.dummy_table.size()), rig.dummy_table);
  EXPECT_TRUE(capture.Contains(
      u"[DoReMPProcedure] Start building random dummy mpde hidden block bitmap table\n"));
  EXPECT_TRUE(capture.Contains(u"[DoReMPProcedure] Build random dummy mpde hidden block Bitmap Done.\n"));
  // A second run (the two-plane retry of Init-1) replaces the table.
  ASSERT_EQ(e.DoReMPProcedure().xResult, 1);
  EXPECT_EQ(ByteList(e.m_pbRandomDummyTbl, e.m_pbRandomDummyTbl + rig.dummy_table.size()), rig.dummy_table);

  // Unreadable in both copies: the new table is freed again.
  RempRig bad(true);
  bad.PageFault(kCopy0, 10);
  bad.PageFault(kCopy1, 10);
  ExpectStatus(bad.engine->DoReMPProcedure(), 0, 10, 38);
  EXPECT_EQ(bad.engine->m_pbRandomDummyTbl, nullptr);
}

}  // namespace
