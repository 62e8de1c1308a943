// The records of the system blocks an earlier production or an outside sorting
// table names: their defaults and fill, the look-up by FS block, the marking and
// recovering in the native-mode bitmaps, the same-block check and the erase of
// the old blocks this run does not use again.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dginit_common/block_bitmaps.h"
#include "k537_table_rig.h"

namespace dginit_k537::testing {
namespace {

constexpr std::uint8_t kEmpty = 0xFF;
constexpr std::uint8_t kEraseVx = 0x11;

using Pairs = std::vector<std::array<std::uint8_t, 2>>;

Pairs PairsOf(const std::uint8_t (*pairs)[2], std::size_t count) {
  Pairs out;
  for (std::size_t j = 0; j < count; ++j) out.push_back({pairs[j][0], pairs[j][1]});
  return out;
}

Pairs Filled(Pairs head, std::size_t count) {
  head.resize(count, {kEmpty, kEmpty});
  return head;
}

// A BootInfo's roots (0 ends them) and its three lists, every other entry empty.
struct OldSystem {
  std::vector<std::uint16_t> roots;
  std::vector<std::uint16_t> first;   // 304-335: row 0 then row 1
  std::vector<std::uint16_t> second;  // 336-339
  std::vector<std::uint16_t> third;   // 340-403
};

void Write(const qv::K537BootInfo& b, const OldSystem& s) {
  for (std::size_t i = 0; i < 6; ++i) b.wRootBlk(i, i < s.roots.size() ? s.roots[i] : 0);
  for (std::size_t i = 0; i < 16; ++i) b.wBootBlk(i, i < s.first.size() ? s.first[i] : 0xFFFF);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint16_t v = i < s.second.size() ? s.second[i] : 0xFFFF;
    b.bytes()[336 + 2 * i] = static_cast<std::uint8_t>(v >> 8);
    b.bytes()[337 + 2 * i] = static_cast<std::uint8_t>(v);
  }
  for (std::size_t i = 0; i < 32; ++i) b.wSwapCodeBlk(i, i < s.third.size() ? s.third[i] : 0xFFFF);
}

qv::K537BootInfo Group1(K537TableRig& rig) {
  return qv::K537BootInfo(std::span<std::uint8_t, qv::kK537BootInfoBytes>(rig.Group1Info(), qv::kK537BootInfoBytes));
}

dginit_common::bitmaps::Bits BitsOf(const CDgInitK537& e, int which) {
  const std::span<std::uint8_t> b = e.VXBitTblBuffer(which);
  return {b.data(), b.size()};
}

_RootBlkStatus_K537 Entry(std::uint16_t block, std::uint8_t plane) {
  _RootBlkStatus_K537 r{};
  r.bBlockHigh = static_cast<std::uint8_t>(block >> 8);
  r.bBlockLow = static_cast<std::uint8_t>(block);
  r.bPlane = plane;
  return r;
}

// Group 0: roots 0x105 (row 0x82, plane 1) and 0x10 (row 8, plane 0); lists 0x30,
// 0x31 | 0x50, 0x60 and 0x70. Group 1: root 7 and list block 1, both a zone pair on.
const OldSystem kGroup0{{0x105, 0x10}, {0x30, 0x31, 0xFFFF, 0x40, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x50}, {0x60}, {0x70}};
const OldSystem kGroup1{{0x07}, {0x01}, {}, {}};

std::unique_ptr<CDgInitK537> MakeReMP(K537TableRig& rig, const K537TableGeometry& g = {}) {
  auto e = rig.MakeFor(g, 1);
  Write(rig.Info(), kGroup0);
  const qv::K537BootInfo g1 = Group1(rig);
  g1.FSPlanes(g.fs_planes);
  g1.bFS_ZonePerCE_1P(g.zones_1p);
  Write(g1, kGroup1);
  e->DoSetDefaultReMPSystemBlkInfo();
  e->DoGetReMPSystemBlkInfo(0);
  e->DoGetReMPSystemBlkInfo(1);
  return e;
}

// --- Defaults and the fill -----------------------------------------------------------------

TEST(DgInitK537ReMPSystemBlocksTest, DefaultsOfAReMPRecord) {
  K537TableRig rig;
  auto e = rig.MakeFor({}, 1);
  e->m_bRootNotFound = 9;  // the kind bytes follow the search's value
  std::memset(e->m_ReMPSysBlkInfo, 0x33, sizeof e->m_ReMPSysBlkInfo);
  e->DoSetDefaultReMPSystemBlkInfo();
  for (const _stReMPSysBlkInfo_K537& r : e->m_ReMPSysBlkInfo) {
    EXPECT_EQ(r.bBootTypeCnt, 0);
    for (const _RootBlkStatus_K537& x : r.BootType) {
      _RootBlkStatus_K537 expected{};
      expected.bErrorCount = 9;
      expected.bEmpty = 9;
      expected.bBlockHigh = kEmpty;
      expected.bBlockLow = kEmpty;
      expected.wPage = 255;
      expected.bColumnLow = 255;
      EXPECT_EQ(std::memcmp(&x, &expected, sizeof x), 0);
    }
    EXPECT_EQ(PairsOf(r.bFirstList[0], 16), Filled({}, 16));
    EXPECT_EQ(PairsOf(r.bSecondList, 2), Filled({}, 2));
    EXPECT_EQ(PairsOf(r.bThirdList, 32), Filled({}, 32));
  }
}

TEST(DgInitK537ReMPSystemBlocksTest, FillFromBootInfoStopsAtTheFirstEmptyEntryAndOffsetsGroupOne) {
  K537TableRig rig;
  auto e = MakeReMP(rig);
  const _stReMPSysBlkInfo_K537& r0 = e->m_ReMPSysBlkInfo[0];
  ASSERT_EQ(r0.bBootTypeCnt, 2);
  EXPECT_EQ((std::array{r0.BootType[0].bBlockHigh, r0.BootType[0].bBlockLow, r0.BootType[0].bPlane}),
            (std::array<std::uint8_t, 3>{0x00, 0x82, 1}));
  EXPECT_EQ((std::array{r0.BootType[1].bBlockHigh, r0.BootType[1].bBlockLow, r0.BootType[1].bPlane}),
            (std::array<std::uint8_t, 3>{0x00, 0x08, 0}));
  EXPECT_EQ(r0.BootType[2].bBlockHigh, kEmpty);
  // Row 0 stops at its third pair: 0x40 behind it is not taken; row 1 is read on its own.
  EXPECT_EQ(PairsOf(r0.bFirstList[0], 8), Filled({{0x00, 0x30}, {0x00, 0x31}}, 8));
  EXPECT_EQ(PairsOf(r0.bFirstList[1], 8), Filled({{0x00, 0x50}}, 8));
  EXPECT_EQ(PairsOf(r0.bSecondList, 2), Filled({{0x00, 0x60}}, 2));
  EXPECT_EQ(PairsOf(r0.bThirdList, 32), Filled({{0x00, 0x70}}, 32));
  // Group 1 lies byte 74 (2) x 256 blocks on: root 7 + 512 is row 0x103, plane 1.
  const _stReMPSysBlkInfo_K537& r1 = e->m_ReMPSysBlkInfo[1];
  ASSERT_EQ(r1.bBootTypeCnt, 1);
  EXPECT_EQ((std::array{r1.BootType[0].bBlockHigh, r1.BootType[0].bBlockLow, r1.BootType[0].bPlane}),
            (std::array<std::uint8_t, 3>{0x01, 0x03, 1}));
  EXPECT_EQ(PairsOf(r1.bFirstList[0], 8), Filled({{0x02, 0x01}}, 8));
}

TEST(DgInitK537ReMPSystemBlocksTest, RootValuesSplitByTheFsPlanes) {
  struct Case {
    std::uint8_t fs;
    std::uint16_t value, block;
    std::uint8_t plane;
  };
  const Case cases[] = {{1, 0x107, 0x107, 0}, {2, 0x107, 0x83, 1}, {4, 0x107, 0x41, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fs);
    K537TableRig rig;
    auto e = rig.MakeFor({.fs_planes = c.fs}, 1);
    Write(rig.Info(), {{c.value}, {}, {}, {}});
    e->DoSetDefaultReMPSystemBlkInfo();
    e->DoGetReMPSystemBlkInfo(0);
    const _RootBlkStatus_K537& x = e->m_ReMPSysBlkInfo[0].BootType[0];
    EXPECT_EQ((x.bBlockHigh << 8) | x.bBlockLow, c.block);
    EXPECT_EQ(x.bPlane, c.plane);
  }
}

TEST(DgInitK537ReMPSystemBlocksTest, AnEmptyRootListLeavesTheCountAtZero) {
  for (const std::uint16_t first : {std::uint16_t{0}, std::uint16_t{0xFFFF}}) {
    SCOPED_TRACE(first);
    K537TableRig rig;
    auto e = rig.MakeFor({}, 1);
    Write(rig.Info(), {{first, 0x105}, {}, {}, {}});
    e->DoSetDefaultReMPSystemBlkInfo();
    e->DoGetReMPSystemBlkInfo(0);
    const _stReMPSysBlkInfo_K537& r = e->m_ReMPSysBlkInfo[0];
    EXPECT_EQ(r.bBootTypeCnt, 0);
    EXPECT_EQ(r.BootType[0].bBlockHigh, kEmpty);
    EXPECT_EQ(PairsOf(r.bFirstList[0], 16), Filled({}, 16));
    EXPECT_EQ(PairsOf(r.bThirdList, 32), Filled({}, 32));
    EXPECT_EQ(e->DoCheckReMPInfoBlkByFsAddr(0x105), 0);
  }
}

TEST(DgInitK537ReMPSystemBlocksTest, SortingTableEntriesOutsideAReMP) {
  const std::array<std::uint8_t, 32> host = {1, 0x00, 0x21, 4, 5, 6, 7, 8, 1, 0x00, 0x22, 4, 5, 6, 7, 8,
                                             1, 0x00, 0x23, 4, 5, 6, 7, 8, 1, 0x00, 0x24, 4, 5, 6, 7, 8};
  for (const int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    K537TableRig rig;
    auto e = rig.MakeFor({});
    e->m_enSortingTableExist = kind;
    std::memcpy(e->m_pSortInfo->bSysBlkEntries, host.data(), host.size());
    e->DoSetDefaultReMPSystemBlkInfo();
    for (const _stReMPSysBlkInfo_K537& r : e->m_ReMPSysBlkInfo) {
      std::vector<std::uint8_t> expected(host.begin(), host.end());
      if (kind == 2) std::fill(expected.begin() + 8, expected.end(), kEmpty);  // the first entry only
      EXPECT_EQ(std::vector<std::uint8_t>(&r.bSortTblEntry[0][0], &r.bSortTblEntry[0][0] + 32), expected);
      EXPECT_EQ(r.bBootTypeCnt, 0);
    }
    // Looked up by bytes 1-2 of each entry.
    EXPECT_EQ(e->DoCheckReMPInfoBlkByFsAddr(0x21), 1);
    EXPECT_EQ(e->DoCheckReMPInfoBlkByFsAddr(0x24), kind == 1 ? 1 : 0);
    EXPECT_EQ(e->DoCheckReMPInfoBlkByFsAddr(0xFFFF), 0);  // the empty entries name nothing
  }
  // No sorting table: no entry.
  K537TableRig rig;
  auto e = rig.MakeFor({});
  e->DoSetDefaultReMPSystemBlkInfo();
  EXPECT_EQ(e->DoCheckReMPInfoBlkByFsAddr(0), 0);
}

TEST(DgInitK537ReMPSystemBlocksTest, OrcaTableNamesItsBlockByRowAndPlane) {
  struct Case {
    const char* name;
    std::uint8_t planes;  // BootInfo byte 70
    std::array<std::uint8_t, 8> entry;
  };
  const Case cases[] = {
      {"two planes: block 0x105 is row 0x82, plane 1", 2, {0, 0x00, 0x82, 0, 0, 0, 1, 0}},
      {"four planes: row 0x41, plane 1", 4, {0, 0x00, 0x41, 0, 0, 0, 1, 0}},
      // Without a plane count the entry stays as the defaults copied it from the
      // host; the block is still bad.
      {"no plane count", 0, {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor({});
    e->m_enSortingTableExist = 2;
    rig.Info().bFSPlaneCnt(c.planes);
    ASSERT_NE(e->m_pORCASortTbl, nullptr);
    e->m_pORCASortTbl[236] = 0x01;
    e->m_pORCASortTbl[237] = 0x05;
    std::memset(e->m_pSortInfo->bSysBlkEntries, 0x77, sizeof e->m_pSortInfo->bSysBlkEntries);
    e->DoSetDefaultReMPSystemBlkInfo();
    e->DoGetReMPSystemBlkInfo(0);
    const std::uint8_t* r = e->m_ReMPSysBlkInfo[0].bSortTblEntry[0];
    EXPECT_EQ(std::vector<std::uint8_t>(r, r + 8), std::vector<std::uint8_t>(c.entry.begin(), c.entry.end()));
    if (c.planes != 0)
      EXPECT_EQ(std::memcmp(e->m_pSortInfo->bSysBlkEntries[0], r, 8), 0);  // the host's entry too
    EXPECT_TRUE(SortOutOf(*e).Bit(k537_sort_out::kBlockBitmap, 0x105));
    EXPECT_EQ(SortOutOf(*e).Bit(k537_sort_out::kBlockBitmap, 0x104), false);
  }
}

// --- The look-up by FS block ---------------------------------------------------------------

TEST(DgInitK537ReMPSystemBlocksTest, LookUpByFsBlockOverBothGroups) {
  struct Case {
    const char* name;
    bool halved;  // ED3 sorted with pseudo planes
    std::uint16_t block;
    int found;
  };
  const Case cases[] = {
      {"root 0: 2 x row + plane", false, 0x105, 1},
      {"its neighbour", false, 0x104, 0},
      {"first list, row 0", false, 0x31, 1},
      {"first list, row 1", false, 0x50, 1},
      {"second list", false, 0x60, 1},
      {"third list", false, 0x70, 1},
      {"a block only group 1 records", false, 0x207, 1},
      {"group 1's list block", false, 0x201, 1},
      {"halved: root 0", true, 0x82, 1},
      {"halved: the first list", true, 0x18, 1},
      {"halved: no longer the first list's own number", true, 0x30, 0},
      {"halved: the second list is not halved", true, 0x60, 1},
      {"halved: the third list is not halved", true, 0x70, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = MakeReMP(rig, {.flash_mode = static_cast<std::uint8_t>(c.halved ? 4 : 0), .pseudo = c.halved});
    EXPECT_EQ(e->DoCheckReMPInfoBlkByFsAddr(c.block), c.found);
  }
  // With two flash kinds instead of a ReMP the records count the same way.
  K537TableRig rig;
  auto e = MakeReMP(rig);
  e->m_bReMP = 0;
  e->m_bFlash2Mix = 1;
  EXPECT_EQ(e->DoCheckReMPInfoBlkByFsAddr(0x105), 1);
  e->m_bFlash2Mix = 0;
  EXPECT_EQ(e->DoCheckReMPInfoBlkByFsAddr(0x105), 0);
}

// --- Marking and recovering ----------------------------------------------------------------

TEST(DgInitK537ReMPSystemBlocksTest, MarkSetsEveryRecordedBlockAndRecoverClearsThemButTheKeptOnes) {
  K537TableRig rig;
  auto e = MakeReMP(rig, {.ce_map = 0x03, .flash_mode = 4, .sort_flags = 0x0A});
  e->DoScanBuildBitmap(e->m_SortOut);
  e->DoScanBuildVXBitmap();
  _stVXBitTbl_K537& t = rig.record->vx_bits;
  const std::uint16_t good = t.wGoodCnt;
  // FS block = VX block with one VX plane: roots 0x105 and 0x10, the lists, group 1's
  // root 0x207 and list block 0x201.
  const std::vector<std::uint32_t> recorded = {0x105, 0x10, 0x30, 0x31, 0x50, 0x60, 0x70, 0x207, 0x201};
  e->DoMarkBadReMPInfoBlkToVxBitmap(&t);
  std::span<const std::uint8_t> main = e->VXBitTblBuffer(0);
  for (const std::uint32_t n : recorded) EXPECT_TRUE(BitOf(main, n)) << n;
  EXPECT_EQ(SetBits(main, 0, 1024), recorded.size());
  EXPECT_EQ(t.wGoodCnt, good);  // a mark only: the counts stay
  // The companions of the second and third lists are cleared with them; root 1 was kept bad.
  for (int which : {1, 2})
    for (const std::uint32_t n : {0x30u, 0x60u, 0x70u}) BitsOf(*e, which).Set(n);
  rig.Info().bSysBlkOnBadKept(0x02);
  e->DoRecoverReMPInfoBlkToVxBitmap();
  main = e->VXBitTblBuffer(0);
  EXPECT_EQ(SetBits(main, 0, 1024), 1u);
  EXPECT_TRUE(BitOf(main, 0x10));
  for (int which : {1, 2}) {
    SCOPED_TRACE(which);
    const std::span<const std::uint8_t> bits = e->VXBitTblBuffer(which);
    EXPECT_TRUE(BitOf(bits, 0x30));
    EXPECT_FALSE(BitOf(bits, 0x60));
    EXPECT_FALSE(BitOf(bits, 0x70));
  }
  // Neither touches a bitmap outside a ReMP or a flash mix.
  e->m_bReMP = 0;
  e->DoMarkBadReMPInfoBlkToVxBitmap(&t);
  EXPECT_EQ(SetBits(e->VXBitTblBuffer(0), 0, 1024), 1u);
}

TEST(DgInitK537ReMPSystemBlocksTest, ListBlocksCountInTheKeptVxPlanes) {
  struct Case {
    std::uint8_t vx, kept;
    std::uint32_t native;
  };
  // Third-list block 113 (FS numbering).
  const Case cases[] = {
      {1, 0, 113}, {2, 0, 56},  {4, 0, 28},  // nothing kept: block / V
      {2, 2, 56},  {2, 4, 56},  {1, 2, 112}, {1, 4, 112}, {2, 1, 56}, {4, 1, 28},
      {2, 3, 56},  // no plane count: block / V
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.vx) + " VX planes, kept " + std::to_string(c.kept));
    K537TableRig rig;
    auto e = rig.MakeFor({.fs_planes = 4, .vx_planes = c.vx, .zones_1p = 4}, 1);
    Write(rig.Info(), {{}, {}, {}, {113}});
    e->DoSetDefaultReMPSystemBlkInfo();
    e->DoGetReMPSystemBlkInfo(0);
    e->m_bReMPVXPlane = c.kept;
    e->DoScanBuildBitmap(e->m_SortOut);
    e->DoScanBuildVXBitmap();
    e->DoMarkBadReMPInfoBlkToVxBitmap(&rig.record->vx_bits);
    const std::span<const std::uint8_t> main = e->VXBitTblBuffer(0);
    EXPECT_TRUE(BitOf(main, c.native));
    EXPECT_EQ(SetBits(main, 0, 256u * 4 / c.vx), 1u);  // 256 rows of 4 / V blocks
  }
}

// --- The same-block check and the erase ------------------------------------------------------

TEST(DgInitK537ReMPSystemBlocksTest, SameBlockCheckByKind) {
  struct Case {
    const char* name;
    eSysBlkType kind;
    std::uint8_t a, b, c;
    int same;
  };
  const Case cases[] = {
      {"current entry 0 with its plane", SYS_BLK_BOOT_TYPE, 0x01, 0x02, 1, 1},
      {"another plane", SYS_BLK_BOOT_TYPE, 0x01, 0x02, 0, 0},
      {"current entry 1", SYS_BLK_BOOT_TYPE, 0x03, 0x04, 0, 1},
      {"past the empty entry that ends the list", SYS_BLK_BOOT_TYPE, 0x05, 0x06, 0, 0},
      {"first list, row 1", SYS_BLK_FIRST_LIST, 0x00, 0x50, 9, 1},
      {"a second-list block is no first-list block", SYS_BLK_FIRST_LIST, 0x00, 0x60, 0, 0},
      {"second list", SYS_BLK_SECOND_LIST, 0x00, 0x60, 0, 1},
      {"third list", SYS_BLK_THIRD_LIST, 0x00, 0x70, 0, 1},
      {"an empty pair matches nothing", SYS_BLK_THIRD_LIST, kEmpty, kEmpty, 0, 0},
      {"no such kind", static_cast<eSysBlkType>(4), 0x00, 0x70, 0, 0},
  };
  K537TableRig rig;
  auto e = rig.MakeFor({});
  Write(rig.Info(), kGroup0);
  e->m_SysBlkInfo[0] = Entry(0x0102, 1);
  e->m_SysBlkInfo[1] = Entry(0x0304, 0);
  e->m_SysBlkInfo[2] = Entry(0x0000, 0);
  e->m_SysBlkInfo[2].bErrorCount = e->m_bRootNotFound;
  e->m_SysBlkInfo[3] = Entry(0x0506, 0);
  for (const Case& x : cases) {
    SCOPED_TRACE(x.name);
    EXPECT_EQ(e->DoCheckSameInfoBlk(x.kind, x.a, x.b, x.c), x.same);
  }
}

// The drive's erase count of every physical block.
std::vector<std::uint32_t> EraseCounts(K537Rig& rig) {
  return rig.drive->WithState([](sim::DriveState& s) {
    std::vector<std::uint32_t> counts;
    const sim::FlashProfile& p = s.config.profile;
    for (std::uint8_t ce = 0; ce < p.ce_count; ++ce)
      for (std::uint8_t plane = 0; plane < p.planes; ++plane)
        for (std::uint16_t block = 0; block < p.blocks_per_plane; ++block)
          counts.push_back(s.nand.EraseCount(sim::PhysBlock{ce, plane, block}));
    return counts;
  });
}

TEST(DgInitK537ReMPSystemBlocksTest, EraseOnlyTheOldBlocksNotUsedAgain) {
  // Two CEs of two planes and 256 rows; VX block n (one plane) is row n mod 512 / 2,
  // plane n mod 2, CE n / 512 on the drive.
  K537TableRig rig(5, K537Profile(2, 2));
  auto e = MakeReMP(rig);
  ASSERT_TRUE(rig.RunTestCode(*e));
  // This run keeps old root 0 and first-list block 0x31; the lists of BootInfo are the new ones.
  e->m_SysBlkInfo[0] = Entry(0x82, 1);
  e->m_SysBlkInfo[1] = Entry(0xFFFF, 0);
  Write(rig.Info(), {{}, {0x31, 0x90}, {0x30}, {}});
  const std::vector<std::uint32_t> before = EraseCounts(rig);
  const std::size_t commands = rig.CommandsOf(kEraseVx).size();
  e->DoEraseOrigReMPInfoBlk();
  const std::vector<std::uint32_t> after = EraseCounts(rig);
  // Root 1 (row 8, plane 0), first-list blocks 0x30 and 0x50, group 1's root 0x207
  // and list block 0x201; the second and third lists are never erased here.
  const auto index = [](std::uint32_t vx) { return vx / 512 * 512 + vx % 2 * 256 + vx % 512 / 2; };
  std::vector<std::uint32_t> expected = before;
  for (const std::uint32_t vx : {0x10u, 0x30u, 0x50u, 0x207u, 0x201u}) ++expected[index(vx)];
  EXPECT_EQ(after, expected);
  EXPECT_EQ(rig.CommandsOf(kEraseVx).size(), commands + 5);

  // Outside a ReMP or a flash mix nothing is erased.
  e->m_bReMP = 0;
  e->DoEraseOrigReMPInfoBlk();
  EXPECT_EQ(EraseCounts(rig), after);
}

}  // namespace
}  // namespace dginit_k537::testing
