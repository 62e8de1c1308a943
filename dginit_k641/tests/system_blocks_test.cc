// The records of a drive's earlier system blocks, filled by MP state from hand-
// written BootInfo bytes, and what the engine does with them: the bitmap marks
// and their give-back, the erase of the old blocks, the matches with the current
// system blocks and the drive's MP free-queue blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "block_table_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::Geometry;
using dginit_k641::testing::TableRig;
using Root = std::array<std::uint8_t, SystemBlkInfo::kRootBytes>;

constexpr Root kDefaultRoot = {0, 0, 0, 0, 0, 0, 0, 0, 70, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0, 0, 0, 0, 0};

Root RootAt(std::uint8_t zone, std::uint8_t block, std::uint8_t plane) {
  Root r = kDefaultRoot;
  r[9] = zone, r[10] = block, r[11] = plane;
  return r;
}

// A system of an earlier production in BootInfo form: root words 0x0203 and
// 0x0010 (low byte first), then 0xFFFF; chain blocks 0x0040 and 0x0041 (copy 0,
// blocks 0-1), 0x0050 (copy 1 block 0), 0x0060 (copy 0 block 8), 0x0070 (copy 1
// block 11); CIS blocks 0x0011 and 0x0012.
void PutEarlierSystem(std::uint8_t* p) {
  const std::uint8_t roots[] = {0x03, 0x02, 0x10, 0x00, 0xFF, 0xFF, 0x44, 0x00};
  std::copy(std::begin(roots), std::end(roots), p + 464);
  std::fill(p + 272, p + 288, 0xFF);
  std::fill(p + 304, p + 336, 0xFF);
  p[304] = 0x00, p[305] = 0x40, p[306] = 0x00, p[307] = 0x41;
  p[320] = 0x00, p[321] = 0x50;
  p[272] = 0x00, p[273] = 0x60;
  p[286] = 0x00, p[287] = 0x70;
  p[336] = 0x00, p[337] = 0x11, p[338] = 0x00, p[339] = 0x12;
}

// The record those bytes give on two FS planes: 0x0203 is plane 1, zone 1,
// block 1; 0x0010 plane 0, zone 0, block 8.
SystemBlkInfo EarlierRecord(bool with_cis) {
  SystemBlkInfo r;
  r.bRootCnt = 2;
  r.stRoot[0] = RootAt(1, 1, 1);
  r.stRoot[1] = RootAt(0, 8, 0);
  r.wChainBlk[0] = 0x0040;
  r.wChainBlk[1] = 0x0041;
  r.wChainBlk[8] = 0x0060;
  r.wChainBlk[12] = 0x0050;
  r.wChainBlk[23] = 0x0070;
  if (with_cis) r.wCISBlk = {0x0011, 0x0012};
  return r;
}

void ExpectRecord(const SystemBlkInfo& got, const SystemBlkInfo& want) {
  EXPECT_EQ(got.bRootCnt, want.bRootCnt);
  EXPECT_EQ(got.stRoot, want.stRoot);
  EXPECT_EQ(got.bSortTbl, want.bSortTbl);
  EXPECT_EQ(got.wChainBlk, want.wChainBlk);
  EXPECT_EQ(got.wCISBlk, want.wCISBlk);
}

struct SysRig : TableRig {
  explicit SysRig(Geometry g = {}) { engine = MakeFor(g); }
  std::uint8_t* Boot() { return Info().bytes().data(); }
  std::unique_ptr<CDgInitK641> engine;
};

TEST(DgInitSystemBlocksTest, RecordsByState) {
  struct Case {
    const char* name;
    int state;
    int mix_mode;
    int sorting_table;
    std::uint8_t mix;
    // Where the earlier system lies: 0 BootInfo, 1 the sort-out's copy of
    // group 0, 2 that of group 1, 3 the BootInfo of a table stored on the
    // flash (beside a copy from before sorting without chains or CIS blocks).
    int source;
    bool roots_and_chains, cis, listed_tables, host_tables, copies_chain_bytes;
  };
  const Case cases[] = {
      {"ReMP without sort-out: BootInfo", 3, 0, 0, 0, 0, true, true, true, false, false},
      {"ReMP with sort-out: the copy at 0xC00", 1, 0, 0, 0, 1, true, true, true, false, true},
      {"ReMP with sort-out, state 2, mix 1 reads group 0", 2, 0, 0, 1, 1, true, true, true, false, true},
      {"ReMP with a stored table: its own BootInfo at 0x400", 1, 0, 0, 0, 3, true, true, true, false, true},
      {"first production, imported ZOT table", 0, 0, 1, 0, 0, false, false, false, true, false},
      {"first production, QV520 table: no entries", 0, 0, 4, 0, 0, false, false, false, false, false},
      {"first production without table or mix", 0, 0, 0, 0, 0, false, false, false, false, false},
      {"flash mix, group 0", 0, 1, 0, 0, 1, true, false, false, false, true},
      {"flash mix, group 1 at 0xC000 + 0xC00", 0, 1, 0, 1, 2, true, false, false, false, false},
      {"flash mix with a PX4418 table", 0, 1, 3, 0, 1, true, false, false, true, true},
  };
  // BootInfo's sorting-table blocks (bytes 0, 1, 6, 2 of each entry) and the host's entries.
  const std::uint8_t listed[12] = {0x20, 0x01, 0x02, 0x03, 0x21, 0x00, 0x01, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::uint8_t host[3][8] = {
      {0x30, 0x00, 0x07, 0x11, 0x22, 0x33, 0x01, 0x44}, {0x31, 0x00, 0x08, 0, 0, 0, 0x00, 0}, {0x32, 0x01, 0x09, 0, 0, 0, 0x01, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysRig rig;
    CDgInitK641& e = *rig.engine;
    std::uint8_t* boot = rig.Boot();
    std::fill(boot + 464, boot + 472, 0xFF);
    std::fill(boot + 304, boot + 336, 0xAA);
    std::fill(boot + 336, boot + 340, 0xFF);
    if (c.source == 0) {
      PutEarlierSystem(boot);
    } else if (c.source == 3) {
      PutEarlierSystem(e.m_bSortOutBuf + 0x400);
      std::copy_n("VUDA", 5, e.m_bSortOutBuf + 0x8F0);
      std::uint8_t* before_sorting = e.m_bSortOutBuf + 0xC00;
      PutEarlierSystem(before_sorting);
      std::fill(before_sorting + 272, before_sorting + 288, 0x00);
      std::fill(before_sorting + 304, before_sorting + 340, 0x00);
    } else {
      PutEarlierSystem(e.m_bSortOutBuf + (c.source == 2 ? 0xC000 : 0) + 0xC00);
    }
    std::copy(std::begin(listed), std::end(listed), boot + 372);
    rig.Info().bmSortTblListed(1);
    std::memcpy(e.m_pstSortInfo->bShareTblEntries, host, sizeof host);
    const std::vector<std::uint8_t> chain_bytes_before(boot + 304, boot + 336);
    e.m_enMPInitialState = c.state;
    e.m_en2MixVXMode = c.mix_mode;
    e.m_enSortingTableExist = c.sorting_table;

    e.DoSetDefaultSystemBlkInfo();
    e.DoGetSystemBlkInfo(c.mix);

    SystemBlkInfo want = c.roots_and_chains ? EarlierRecord(c.cis) : SystemBlkInfo{};
    if (c.listed_tables) {
      want.bSortTbl[0] = {0x20, 0x01, 0x03, 0xFF, 0xFF, 0xFF, 0x02, 0xFF};
      want.bSortTbl[1] = {0x21, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0x01, 0xFF};
    }
    if (c.host_tables)
      for (int m = 0; m < 3; ++m) std::copy(std::begin(host[m]), std::end(host[m]), want.bSortTbl[m].begin());
    ExpectRecord(e.m_stSysBlkInfo[c.mix], want);
    ExpectRecord(e.m_stSysBlkInfo[1 - c.mix], SystemBlkInfo{});

    // BootInfo's sorting-table blocks: rewritten from the host's entries.
    const std::vector<std::uint8_t> want_listed =
        c.host_tables ? std::vector<std::uint8_t>{0x30, 0x00, 0x01, 0x07, 0x31, 0x00, 0x00, 0x08, 0x32, 0x01, 0x01, 0x09}
                      : std::vector<std::uint8_t>(std::begin(listed), std::end(listed));
    EXPECT_EQ(std::vector<std::uint8_t>(boot + 372, boot + 384), want_listed);
    // BootInfo's chain blocks 0-7 of both copies: the source's.
    std::vector<std::uint8_t> want_chain = chain_bytes_before;
    if (c.copies_chain_bytes) {
      std::vector<std::uint8_t> scratch(1024, 0);
      PutEarlierSystem(scratch.data());
      want_chain.assign(scratch.begin() + 304, scratch.begin() + 336);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(boot + 304, boot + 336), want_chain);
  }
}

TEST(DgInitSystemBlocksTest, AnEmptyRootListLeavesTheRootsAtTheirDefault) {
  SysRig rig;
  CDgInitK641& e = *rig.engine;
  std::uint8_t* boot = rig.Boot();
  PutEarlierSystem(boot);
  boot[464] = 0xFF, boot[465] = 0xFF;  // the first entry ends the list
  e.m_enMPInitialState = 3;
  e.DoSetDefaultSystemBlkInfo();
  e.DoGetSystemBlkInfo(0);
  EXPECT_EQ(e.m_stSysBlkInfo[0].bRootCnt, 0);
  for (const Root& r : e.m_stSysBlkInfo[0].stRoot) EXPECT_EQ(r, kDefaultRoot);
  EXPECT_EQ(e.m_stSysBlkInfo[0].wChainBlk[0], 0x0040);
}

TEST(DgInitSystemBlocksTest, AFirstProductionWithoutMixOrTableSparesNoAddress) {
  SysRig rig;
  CDgInitK641& e = *rig.engine;
  PutEarlierSystem(rig.Boot());
  rig.Info().bmSortTblListed(1);
  e.m_enMPInitialState = 3;
  e.DoGetSystemBlkInfo(0);  // a record full of blocks
  e.m_stSysBlkInfo[0].bSortTbl[0] = {0x20, 0x00, 0x05, 0, 0, 0, 0x01, 0};
  e.m_enMPInitialState = 0;
  for (const int table : {0, 4}) {
    e.m_enSortingTableExist = table;
    int hits = 0;
    for (std::uint32_t a = 0; a <= 0xFFFF; ++a) hits += e.DoCheckSysBlkInfoBlkByFsAddr(0, static_cast<std::uint16_t>(a));
    EXPECT_EQ(hits, 0) << table;
  }
  e.m_enSortingTableExist = 1;  // the imported table's blocks are spared
  EXPECT_EQ(e.DoCheckSysBlkInfoBlkByFsAddr(0, 0x000B), 1);
}

// A native bitmap record of `bytes` bytes per table, all blocks good but block 5.
_stVXBitTbl_K641* NewVxTables(std::size_t bytes) {
  auto* t = new _stVXBitTbl_K641{};
  t->pbTbl = new std::uint8_t[bytes]();
  t->pbSLCOnlyTbl = new std::uint8_t[bytes]();
  t->pbAllGoodTbl = new std::uint8_t[bytes]();
  t->pbTbl[0] = 0x20;
  return t;
}

std::set<std::uint32_t> SetBits(const std::uint8_t* p, std::size_t bytes) {
  std::set<std::uint32_t> s;
  for (std::uint32_t n = 0; n < bytes * 8; ++n)
    if ((p[n / 8] >> (n % 8)) & 1) s.insert(n);
  return s;
}

TEST(DgInitSystemBlocksTest, MarkAndGiveBack) {
  struct Case {
    const char* name;
    std::uint8_t card_mode0;  // 0x40: a 3D flash of the ED3 family
    std::uint8_t sort_attr;
    std::uint8_t special;  // bSpecialCaseFlag
    std::uint16_t cis0;
    bool root1_empty;
    std::uint8_t factory_bad_roots;  // BootInfo byte 1019
    std::set<std::uint32_t> marked;
    std::set<std::uint32_t> class_marked;  // in the SLC-only table
    bool all_good_too;
    std::set<std::uint32_t> kept;  // still marked after the give-back, block 5 aside
  };
  // Two FS planes over one native plane: chain entries and CIS entries are native
  // blocks, a root is (FS block x 2 + plane). Chain pairs (0x10, 0x11), (0xFFFF,
  // 0x12), (0x13, 0xFFFF); roots 0x41, 0x42, 0x45; CIS 0x50, 0x51.
  const std::set<std::uint32_t> all = {0x10, 0x11, 0x13, 0x41, 0x42, 0x45, 0x50, 0x51};
  const std::set<std::uint32_t> no_cis = {0x10, 0x11, 0x13, 0x41, 0x42, 0x45};
  const Case cases[] = {
      {"plain flash", 0x10, 0, 0, 0x50, false, 0xFF, all, {}, false, {}},
      {"root 2 bad from the factory stays marked", 0x10, 0, 0, 0x50, false, 0x04, all, {}, false, {0x45}},
      {"byte 1019 of 0 gives every root back", 0x10, 0, 0, 0x50, false, 0x00, all, {}, false, {}},
      {"CIS block 0 empty hides CIS block 1", 0x10, 0, 0, 0xFFFF, false, 0xFF, no_cis, {}, false, {}},
      {"an empty root ends the roots", 0x10, 0, 0, 0x50, true, 0xFF, {0x10, 0x11, 0x13, 0x41, 0x50, 0x51}, {}, false, {}},
      {"ED3 flash in 8LC mode: SLC-only and all-good tables", 0x40, 0x08, 0, 0x50, false, 0xFF, all, all, true, {}},
      {"ED3 flash in SLC mode: the bitmap only", 0x40, 0x00, 0, 0x50, false, 0xFF, all, {}, false, {}},
      {"random dummy mode: the SLC-only table", 0x10, 0x08, 0x40, 0x50, false, 0xFF, all, all, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysRig rig(Geometry{.card_mode0 = c.card_mode0});
    CDgInitK641& e = *rig.engine;
    e.m_bPreVXPlaneMode = 1;
    e.m_bSortOutAttr = c.sort_attr;
    rig.Info().bSpecialCaseFlag(c.special);
    rig.Info().bRootBadBefore(c.factory_bad_roots);
    SystemBlkInfo& r = e.m_stSysBlkInfo[0];
    r.wChainBlk[0] = 0x10, r.wChainBlk[12] = 0x11;
    r.wChainBlk[1] = 0xFFFF, r.wChainBlk[13] = 0x12;
    r.wChainBlk[2] = 0x13, r.wChainBlk[14] = 0xFFFF;
    r.stRoot[0] = RootAt(0, 0x20, 1);
    r.stRoot[1] = c.root1_empty ? kDefaultRoot : RootAt(0, 0x21, 0);
    r.stRoot[2] = RootAt(0, 0x22, 1);
    r.wCISBlk = {c.cis0, 0x51};
    constexpr std::size_t kBytes = 32;
    e.m_nVxTblBytes = kBytes;
    e.m_pstVxBitTbl = NewVxTables(kBytes);

    e.DoMarkBadSysInfoBlkToVxBitmap(e.m_pstVxBitTbl);
    std::set<std::uint32_t> want = c.marked;
    want.insert(5);
    EXPECT_EQ(SetBits(e.m_pstVxBitTbl->pbTbl, kBytes), want);
    EXPECT_EQ(SetBits(e.m_pstVxBitTbl->pbSLCOnlyTbl, kBytes), c.class_marked);
    EXPECT_EQ(SetBits(e.m_pstVxBitTbl->pbAllGoodTbl, kBytes), c.all_good_too ? c.class_marked : std::set<std::uint32_t>{});

    platform::DebugCapture capture;
    e.m_bPort = 3;
    e.EnableLog = 1;
    e.DoRecoverSysInfoBlkToVxBitmap();
    std::set<std::uint32_t> kept = c.kept;
    kept.insert(5);
    EXPECT_EQ(SetBits(e.m_pstVxBitTbl->pbTbl, kBytes), kept);
    EXPECT_EQ(SetBits(e.m_pstVxBitTbl->pbSLCOnlyTbl, kBytes).size(), 0u);
    EXPECT_EQ(capture.Contains(
                  u"[3]: [DoRecoverSysInfoBlkToVxBitmap] Root block #2 is original bad block.Do not recover!\r\n"),
              !c.kept.empty());
  }
}

TEST(DgInitSystemBlocksTest, TheAllGoodTableKeepsToItsOwnSize) {
  SysRig rig;
  CDgInitK641& e = *rig.engine;
  e.m_bPreVXPlaneMode = 1;
  e.m_stSysBlkInfo[0].wChainBlk[0] = 0x0008;
  e.m_stSysBlkInfo[0].wChainBlk[12] = 0x0300;  // past the 16-byte table: dropped
  e.m_nVxTblBytes = 256;
  e.m_nAllGoodVxTblBytes = 16;
  e.m_pstAllGoodVxBitTbl = NewVxTables(16);
  e.DoMarkBadSysInfoBlkToVxBitmap(e.m_pstAllGoodVxBitTbl);
  EXPECT_EQ(SetBits(e.m_pstAllGoodVxBitTbl->pbTbl, 16), (std::set<std::uint32_t>{5, 8}));
}

struct EraseCase {
  const char* name;
  int state;
  int mix_mode;
  std::uint8_t card_mode0;
  std::uint8_t work_around;
  std::uint16_t cis0;
  std::vector<std::uint16_t> erased;  // native blocks, in order
  std::uint8_t flags;                 // CDB byte 7 of the erases
};

TEST(DgInitSystemBlocksTest, EraseOfTheEarlierBlocksByState) {
  // Record 0 (and record 1 for the flash mix): roots 0x41 (zone 0) and one of
  // FS zone 3 (not a zone of the CE group); chain pairs (0x10, 0x11), (0xFFFF,
  // 0x12), (0x0230 of zone 2: skipped); CIS blocks cis0 and 0x51. BootInfo's
  // current CIS block 0 is 0x50, its first swap-code block 0x11.
  const EraseCase cases[] = {
      {"ReMP with sort-out: the CIS block that is current stays", 1, 0, 0x10, 0, 0x50, {0x51}, 0x08},
      {"state 2: CIS block 0 empty, block 1 is still erased", 2, 0, 0x10, 0, 0xFFFF, {0x51}, 0x08},
      {"ReMP without sort-out: everything, current or not", 3, 0, 0x10, 0, 0x50, {0x41, 0x10, 0x11, 0x12, 0x50, 0x51}, 0x08},
      {"state 3 with the work-around erase: special erases", 3, 0, 0x10, 1, 0xFFFF, {0x41, 0x10, 0x11, 0x12, 0x51}, 0x18},
      {"3D flash: SLC erases", 1, 0, 0x40, 0, 0x52, {0x52, 0x51}, 0x09},
      {"flash mix: group 1's roots and chains but current ones", 0, 1, 0x10, 0, 0x50, {0x41, 0x10, 0x12}, 0x08},
      {"first production without flash mix: nothing", 0, 0, 0x10, 0, 0x50, {}, 0x08},
  };
  for (const EraseCase& c : cases) {
    SCOPED_TRACE(c.name);
    SysRig rig(Geometry{.card_mode0 = c.card_mode0});
    CDgInitK641& e = *rig.engine;
    rig.RegisterTestCode();
    rig.RunTestCode(e);
    e.m_bPreVXPlaneMode = 1;
    e.m_enMPInitialState = c.state;
    e.m_en2MixVXMode = c.mix_mode;
    e.m_bWorkAroundEraseFlag = c.work_around;
    std::uint8_t* boot = rig.Boot();
    std::fill(boot + 296, boot + 372, 0xFF);
    boot[336] = 0x00, boot[337] = 0x50;
    boot[340] = 0x00, boot[341] = 0x11;
    rig.Info().bLinkTblBlkNum(0);
    for (SystemBlkInfo& r : e.m_stSysBlkInfo) {
      r.stRoot[0] = RootAt(0, 0x20, 1);
      r.stRoot[1] = RootAt(3, 0x01, 0);
      r.wChainBlk[0] = 0x10, r.wChainBlk[12] = 0x11;
      r.wChainBlk[1] = 0xFFFF, r.wChainBlk[13] = 0x12;
      r.wChainBlk[2] = 0x0230;
      r.wCISBlk = {c.cis0, 0x51};
    }
    const std::size_t before = rig.host->Commands().size();
    e.DoEraseOrigSysInfoBlk();
    std::vector<std::uint16_t> erased;
    const auto log = rig.host->Commands();
    for (std::size_t i = before; i < log.size(); ++i) {
      const dginit_k641::testing::LoggedCommand& cmd = log[i];
      if (cmd.cdb[1] != 0x11) continue;
      erased.push_back(static_cast<std::uint16_t>(cmd.cdb[3] << 8 | cmd.cdb[4]));
      EXPECT_EQ(cmd.cdb[7], c.flags);
    }
    EXPECT_EQ(erased, c.erased);
    EXPECT_EQ(e.m_bSpecialEraseMode, 0);
  }
}

TEST(DgInitSystemBlocksTest, AnEntryWhoseNativeBlockLeavesTheGroupIsNotErased) {
  // Two native zones. Root (zone 1, block 0x80, plane 0) is native block 0x300 on
  // two FS planes over one native plane; CIS entry 0x0150 of a drive made with
  // two native planes is native block 0x2A0. Both recorded zones are 1, both
  // native zones lie past the group; root 0x41 and CIS 0x51 are within it.
  SysRig rig;
  CDgInitK641& e = *rig.engine;
  rig.RegisterTestCode();
  rig.RunTestCode(e);
  e.m_bPreVXPlaneMode = 2;
  e.m_enMPInitialState = 3;
  SystemBlkInfo& r = e.m_stSysBlkInfo[0];
  r.stRoot[0] = RootAt(0, 0x20, 1);
  r.stRoot[1] = RootAt(1, 0x80, 0);
  r.wCISBlk = {0x0150, 0x00A2};
  ASSERT_EQ(e.CisEntryToNative(0x0150), 0x02A0);
  ASSERT_EQ(e.CisEntryToNative(0x00A2), 0x0144);
  const std::size_t before = rig.host->Commands().size();
  e.DoEraseOrigSysInfoBlk();
  std::vector<std::uint16_t> erased;
  const auto log = rig.host->Commands();
  for (std::size_t i = before; i < log.size(); ++i)
    if (log[i].cdb[1] == 0x11) erased.push_back(static_cast<std::uint16_t>(log[i].cdb[3] << 8 | log[i].cdb[4]));
  EXPECT_EQ(erased, (std::vector<std::uint16_t>{0x41, 0x0144}));
}

TEST(DgInitSystemBlocksTest, MatchWithTheCurrentSystemBlocks) {
  SysRig rig;
  CDgInitK641& e = *rig.engine;
  e.m_bPort = 3;
  std::uint8_t* boot = rig.Boot();
  std::fill(boot + 296, boot + 372, 0xFF);
  boot[296] = 0x00, boot[297] = 0x61, boot[298] = 0x00, boot[299] = 0x62;
  boot[336] = 0x00, boot[337] = 0x71, boot[338] = 0x00, boot[339] = 0x72;
  boot[340] = 0x00, boot[341] = 0x81, boot[370] = 0x01, boot[371] = 0x82;
  std::uint8_t* list = rig.record->boot->group0[qv::kBootEntryFreeQueue];
  const std::uint8_t links[] = {0x00, 0x91, 0x00, 0x92, 0x00, 0x93};
  std::copy(std::begin(links), std::end(links), list);
  rig.Info().bLinkTblBlkNum(2);
  struct Case {
    std::uint32_t block;
    const char16_t* trace;  // null: no match
  };
  const Case cases[] = {
      {0x0062, u"[3]: [DoCheckMatchCurrentSysBlk] Match current ZoneInfo block(0x0062)\n"},
      {0x0072, u"[3]: [DoCheckMatchCurrentSysBlk] Match current CISBad block(0x0072)\n"},
      {0x0081, u"[3]: [DoCheckMatchCurrentSysBlk] Match current SwapCode block(0x0081)\n"},
      {0x0182, u"[3]: [DoCheckMatchCurrentSysBlk] Match current SwapCode block(0x0182)\n"},
      {0x0092, u"[3]: [DoCheckMatchCurrentSysBlk] Match current link table block(0x0092)\n"},
      {0x0093, nullptr},  // behind the link-table blocks of byte 85
      {0x10062, nullptr},
      {0x0063, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    platform::DebugCapture capture;
    e.EnableLog = 1;
    EXPECT_EQ(e.DoCheckMatchCurrentSysBlk(c.block), c.trace != nullptr ? 1 : 0);
    if (c.trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.trace));
      EXPECT_EQ(capture.Lines().size(), 1u);
    }
  }
}

TEST(DgInitSystemBlocksTest, TheMPFreeQueueSnapshot) {
  SysRig rig;
  CDgInitK641& e = *rig.engine;
  e.m_enMPInitialState = 1;
  std::uint8_t* list = rig.record->boot->group0[qv::kBootEntryFreeQueue];
  for (std::uint32_t i = 0; i < qv::kFreeQueueEntries; ++i) qv::PutBe16(list + 2 * i, static_cast<std::uint16_t>(0x100 + i));
  const qv::BootInfo b = rig.Info();
  e.m_wFreeQBlkIndex = 0;
  b.wFirstFreeRunEnd(0x0012);  // 18 entries compared
  EXPECT_EQ(e.DoReMPCheckMatchMPHFQBlk(0x0111), 1);
  EXPECT_EQ(e.DoReMPCheckMatchMPHFQBlk(0x0112), 0);
  // Past the 384 entries of the list the snapshot holds none (0xFFFF) up to its
  // 512 entries; a count above 512 compares those 512.
  b.wFirstFreeRunEnd(384);
  EXPECT_EQ(e.DoReMPCheckMatchMPHFQBlk(0xFFFF), 0);
  b.wFirstFreeRunEnd(0xFFFF);
  EXPECT_EQ(e.DoReMPCheckMatchMPHFQBlk(0xFFFF), 1);
  EXPECT_EQ(e.DoReMPCheckMatchMPHFQBlk(0x0100 + 383), 1);
  // Refreshed at every call while the counter is 0, kept once it has moved on.
  qv::PutBe16(list, 0x0777);
  EXPECT_EQ(e.DoReMPCheckMatchMPHFQBlk(0x0777), 1);
  e.m_wFreeQBlkIndex = 3;
  qv::PutBe16(list, 0x0888);
  EXPECT_EQ(e.DoReMPCheckMatchMPHFQBlk(0x0888), 0);
  EXPECT_EQ(e.DoReMPCheckMatchMPHFQBlk(0x0777), 1);
}

TEST(DgInitSystemBlocksTest, CisEntriesByThePlaneRatioWithZeroAsOnePlane) {
  struct Case {
    std::uint8_t vx_planes, earlier;
    std::uint16_t entry, native;
  };
  const Case cases[] = {
      {2, 2, 0x0050, 0x0050}, {1, 2, 0x0050, 0x00A0}, {1, 4, 0x0050, 0x0140},
      {4, 1, 0x0050, 0x0014}, {0, 2, 0x0050, 0x00A0}, {2, 0, 0x0050, 0x0028},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.vx_planes} << "/" << int{c.earlier});
    SysRig rig(Geometry{.fs_planes = 4, .vx_planes = c.vx_planes});
    rig.engine->m_bPreVXPlaneMode = c.earlier;
    EXPECT_EQ(rig.engine->CisEntryToNative(c.entry), c.native);
  }
}

TEST(DgInitSystemBlocksTest, BitmapFormatInBootOnB27Flash) {
  SysRig rig;
  EXPECT_EQ(rig.Make(u"MP_58201DF1F.bin")->DoCheckBitmapFormatInBoot(), 1);
  EXPECT_EQ(rig.Make(u"MP_58201DF1G.bin")->DoCheckBitmapFormatInBoot(), 1);
  EXPECT_EQ(rig.Make(u"MP_58201DE1H.bin")->DoCheckBitmapFormatInBoot(), 0);
}

}  // namespace
