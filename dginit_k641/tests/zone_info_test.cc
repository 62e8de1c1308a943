// The zone information builder, the bad-block table and the boot data on
// hand-made bitmaps and boot buffers, checked against bytes written out by hand.
#include <gtest/gtest.h>

#include "block_table_fixture.h"
#include "platform/debug_output.h"

namespace dginit_k641::testing {
namespace {

// An engine over `g` with a native bitmap of `bytes` bytes of 0 and a zeroed
// working table with `pages` zone information pages of 0xAB.
struct ZoneRig : TableRig {
  explicit ZoneRig(const Geometry& g, std::size_t bytes = 512, std::size_t pages = 2) {
    e = MakeFor(g);
    std::uint8_t* info = record->boot->group0[qv::kBootEntryBootInfo];
    const std::uint8_t ces[4] = {0x00, 0xFF, 0xFF, 0xFF};
    std::copy_n(ces, 4, info + 24);
    e->m_pstVxBitTbl = new _stVXBitTbl_K641{};
    e->m_pstVxBitTbl->pbTbl = new std::uint8_t[bytes]();
    e->m_nVxTblBytes = bytes;
    // The 0xAB fill is a marker: a page the builder writes loses it, so tests can tell an
    // untouched page from one that was written with zeros.
    zone_info.assign(pages * 1024, 0xAB);
    t = std::make_unique<_WorkingTbl_K641>();
    t->Reset();
    // The working table points into the vector's own storage, so zone_info must not be resized or
    // reassigned to a larger size while t is in use.
    t->pbZoneInfoTbl = zone_info.data();
    t->nZoneInfoTblBytes = zone_info.size();
  }
  // Bits run from the lowest upwards: block 983 is bit 7 of byte 122. There is no range check, so
  // block must stay below eight times the bitmap's byte count, 4096 with the default of 512 bytes.
  void Set(std::uint32_t block) { e->m_pstVxBitTbl->pbTbl[block / 8] |= static_cast<std::uint8_t>(1u << (block % 8)); }
  std::uint8_t* Boot() { return record->boot->group0[qv::kBootEntryBootInfo]; }

  std::unique_ptr<CDgInitK641> e;
  std::unique_ptr<_WorkingTbl_K641> t;
  std::vector<std::uint8_t> zone_info;
};

// All 256 blocks fall in group 0, but its counter is one byte and stops at 255, so the last block
// shows up as 1 in counter 1.
TEST(ZoneInfo, FullCounterPassesToTheNextAndPagesCopyTheBitmap) {
  ZoneRig rig({.fs_planes = 1, .vx_planes = 1, .fs_zones = 1});
  for (std::uint32_t m = 0; m < 256; ++m) rig.Set(m);
  rig.e->m_pstVxBitTbl->pbTbl[300] = 0x5A;  // page 1's bitmap, beyond the scanned zone
  rig.e->m_pstVxBitTbl->wGoodVxBlkCnt = 1234;
  qv::PutBe16(rig.Boot() + 0x50, 3);  // system block list of three entries
  // Entries are two bytes wide, so the last of three starts at offset (3 - 1) * 2 = 4; that value
  // must come back as wLastSysBlk.
  std::uint8_t* list = rig.record->boot->group0[qv::kBootEntryFreeQueue];
  qv::PutBe16(list + 4, 0x0312);
  // Byte 293 is the number of zone information pages. With 1, only the first 256 bitmap bytes are
  // copied, and the 0x5A at byte 300 belongs to page 1 and must not appear.
  rig.Boot()[293] = 1;
  // A stale value in the high byte of the entry count, which the builder has to overwrite: 0x0001
  // is expected there afterwards.
  rig.Boot()[96] = 0x77;

  const _stDll_Status_K641 s = rig.e->DoBuildZoneInfo_ByVxBitmap(rig.t.get());
  EXPECT_EQ(s.xResult, 1);
  EXPECT_EQ(rig.t->bGroupSetCnt[0], 255);
  EXPECT_EQ(rig.t->bGroupSetCnt[1], 1);
  EXPECT_EQ(rig.t->bGroupSetCnt[2], 0);
  EXPECT_EQ(rig.t->bZoneMode, 0);
  EXPECT_EQ((Bytes(rig.Boot() + 96, 2)), (std::vector<std::uint8_t>{0x00, 0x01}));
  EXPECT_EQ(rig.t->wLastSysBlk, 0x0312);
  EXPECT_EQ(rig.t->wGoodVxBlkCnt, 1234);
  // Page 0: 32 bytes of 0xFF, 224 of 0, 768 of 0; page 1 is not written.
  std::vector<std::uint8_t> page(1024, 0x00);
  std::fill_n(page.begin(), 32, 0xFF);
  EXPECT_EQ(Bytes(rig.zone_info.data(), 1024), page);
  EXPECT_EQ(Bytes(rig.zone_info.data() + 1024, 1024), std::vector<std::uint8_t>(1024, 0xAB));
}

TEST(ZoneInfo, FourPlanesPerNativePlaneScanTheZonesWithoutTheirGaps) {
  ZoneRig rig({.fs_planes = 4, .vx_planes = 1, .fs_zones = 2, .gaps = {10, 10}});
  // 984 positions per zone: 983 and 984 in group 3, 1967 the last scanned, 1968 beyond.
  for (std::uint32_t m : {983u, 984u, 1967u, 1968u}) rig.Set(m);
  rig.e->DoBuildZoneInfo_ByVxBitmap(rig.t.get());
  EXPECT_EQ(rig.t->bZoneMode, 1);
  EXPECT_EQ(rig.t->bGroupSetCnt[3], 2);
  EXPECT_EQ(rig.t->bGroupSetCnt[7], 1);
  EXPECT_EQ((Bytes(rig.Boot() + 96, 2)), (std::vector<std::uint8_t>{0x00, 0x08}));
}

TEST(ZoneInfo, ZoneModeAndEntriesByPlaneRatio) {
  struct Case {
    std::uint8_t fs, vx, mode, entries;
  };
  // The mode follows the ratio fs/vx, not the plane counts themselves: ratio 1 gives mode 0, ratio
  // 2 gives mode 2 and ratio 4 gives mode 1. The entry count is the ratio times the three zones,
  // so 4/1 gives 12 while 4/2 gives 6, the same as 2/1.
  for (const Case c : {Case{1, 1, 0, 3}, Case{2, 1, 2, 6}, Case{4, 2, 2, 6}, Case{4, 1, 1, 12}}) {
    ZoneRig rig({.fs_planes = c.fs, .vx_planes = c.vx, .fs_zones = 3});
    rig.e->DoBuildZoneInfo_ByVxBitmap(rig.t.get());
    EXPECT_EQ(rig.t->bZoneMode, c.mode) << int{c.fs} << "/" << int{c.vx};
    EXPECT_EQ(qv::Be16(rig.Boot() + 96), c.entries) << int{c.fs} << "/" << int{c.vx};
  }
}

TEST(ZoneInfo, NoPagesLeavesTheTableButSetsTheCounts) {
  ZoneRig rig({.fs_planes = 1, .vx_planes = 1, .fs_zones = 1});
  rig.Set(5);
  rig.e->m_pstVxBitTbl->wGoodVxBlkCnt = 77;
  // With no pages to copy, the counting and the copy of wGoodVxBlkCnt still have to happen; block
  // 5 is the one counted in group 0.
  rig.Boot()[293] = 0;
  rig.e->DoBuildZoneInfo_ByVxBitmap(rig.t.get());
  EXPECT_EQ(rig.zone_info, std::vector<std::uint8_t>(2048, 0xAB));
  EXPECT_EQ(rig.t->wGoodVxBlkCnt, 77);
  EXPECT_EQ(rig.t->bGroupSetCnt[0], 1);
}

TEST(ZoneInfo, PagesBeyondTheAllocationAreNotWritten) {
  ZoneRig rig({.fs_planes = 1, .vx_planes = 1, .fs_zones = 1}, 1024, 2);
  // The vector still holds two pages, so a wrong write of page 1 would land in owned memory and
  // show as lost 0xAB bytes.
  rig.t->nZoneInfoTblBytes = 1024;  // room for one page only
  // The first bitmap byte of page 1. It must reach neither page: page 0 covers bytes 0 to 255
  // only, and page 1 has no room.
  rig.e->m_pstVxBitTbl->pbTbl[256] = 0x81;
  rig.Boot()[293] = 3;
  rig.e->DoBuildZoneInfo_ByVxBitmap(rig.t.get());
  EXPECT_EQ(Bytes(rig.zone_info.data(), 1024), std::vector<std::uint8_t>(1024, 0x00));
  EXPECT_EQ(Bytes(rig.zone_info.data() + 1024, 1024), std::vector<std::uint8_t>(1024, 0xAB));
}

TEST(ZoneInfo, FullAddressToZoneBlock) {
  ZoneRig rig({});
  struct Case {
    std::uint8_t bits;
    std::uint32_t address;
    std::uint16_t block;
  };
  // The shift count is taken modulo 32 and the result cut to 16 bits. 33 shifts by 1, so 0x246
  // becomes 0x123; 32 shifts by 0; 8 turns 0x12345678 into 0x123456, of which 0x3456 remains.
  for (const Case c : {Case{33, 0x0000'0246, 0x0123}, Case{8, 0x1234'5678, 0x3456}, Case{0, 0xABCD'EF01, 0xEF01},
                       Case{32, 0x0001'0002, 0x0002}}) {
    rig.e->bPageBitNumber = c.bits;
    EXPECT_EQ(rig.e->FullAddrToZoneBlk(c.address), c.block) << int{c.bits};
  }
}

// Each gap takes 1, 2 or 4 slots in modes 0, 2 and 1. The extra slots hold 0xFF after a nonzero
// gap but 0 after a zero gap, so in mode 2 the gaps 3, 0 become 3, 0xFF, 0, 0. That pattern of v
// bytes repeats until zones times the slot width is filled: 4 * 2 = 8 bytes there, 4 * 1 = 4 in
// mode 0.
TEST(BadBlockTable, SubZoneGapsByZoneMode) {
  struct Case {
    std::uint8_t mode;
    std::uint8_t v;
    std::uint16_t zones;
    std::vector<std::uint8_t> gaps;
    std::vector<std::uint8_t> expect;  // then zeros
  };
  const Case cases[] = {
      {2, 4, 4, {3, 0}, {3, 0xFF, 0, 0, 3, 0xFF, 0, 0}},
      {1, 8, 2, {5, 0}, {5, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {0, 2, 4, {7, 9}, {7, 9, 7, 9}},
  };
  for (const Case& c : cases) {
    ZoneRig rig({.vx_zones = c.v, .gaps = c.gaps});
    rig.t->bZoneMode = c.mode;
    rig.t->wZoneCnt = c.zones;
    rig.e->DoBuildBadBlockTbl(rig.t.get());
    std::vector<std::uint8_t> want = c.expect;
    want.resize(16, 0);
    EXPECT_EQ(Bytes(rig.t->bSubZoneGap, 16), want) << int{c.mode};
  }
}

// S adds the group counters below wZoneCnt, reading 255 as 256: 256 + 3 = 259. M counts the set
// bits below the last system block: blocks 0 and 2. The stored bytes keep the raw counters,
// including the 9 that S leaves out, and the 16-bit totals are big-endian.
TEST(BadBlockTable, StoredBytesOfOneCase) {
  ZoneRig rig({.vx_zones = 2, .gaps = {1, 0}});
  rig.t->bZoneMode = 0;
  rig.t->wZoneCnt = 2;
  rig.t->bGroupSetCnt[0] = 255;  // counts 256
  rig.t->bGroupSetCnt[1] = 3;
  rig.t->bGroupSetCnt[2] = 9;  // beyond wZoneCnt
  rig.Boot()[293] = 1;
  std::fill_n(rig.zone_info.begin(), 1024, 0);
  rig.zone_info[0] = 0x05;  // blocks 0 and 2
  rig.zone_info[1] = 0x80;  // block 15, the last system block: not counted
  // The last system block is an exclusive limit, so the bit set for block 15 adds nothing to M.
  qv::PutBe16(rig.Boot() + 100, 15);
  rig.e->DoBuildBadBlockTbl(rig.t.get());

  const link::BadBlockTable table = link::BadBlockTableOf(*rig.t);
  std::vector<std::uint8_t> want(780, 0x00);
  want[0] = 0xFF;
  want[1] = 0x03;
  want[2] = 0x09;
  want[512] = 0x01;  // sub-zone gaps 1, 0
  want[774] = 0x01;  // S = 259
  want[775] = 0x03;
  want[776] = 0x01;  // S - M = 257
  want[777] = 0x01;
  want[778] = 0x00;  // M = 2
  want[779] = 0x02;
  EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t*>(&table), sizeof table), want);
}

// Each 1024-byte page carries 256 bitmap bytes, or 2048 blocks, so block 2048 is bit 0 of the
// second page. Blocks 2047 and 2048 count, and 2049 is the limit itself.
TEST(BadBlockTable, CountingStopsAtTheLastSystemBlockAcrossPages) {
  ZoneRig rig({.vx_zones = 1}, 512, 2);
  rig.t->wZoneCnt = 1;
  rig.Boot()[293] = 2;
  std::fill(rig.zone_info.begin(), rig.zone_info.end(), 0);
  rig.zone_info[255] = 0x80;         // block 2047
  rig.zone_info[1024] = 0x03;        // blocks 2048, 2049
  rig.zone_info[1024 + 256] = 0xFF;  // not bitmap bytes of the page
  qv::PutBe16(rig.Boot() + 100, 2049);
  rig.e->DoBuildBadBlockTbl(rig.t.get());
  EXPECT_EQ(rig.t->wBadBlkCnt[5], 2);
  // The group counters are all 0 here, so S - M is 0 - 2 and wraps to 0xFFFE in the unsigned
  // 16-bit field.
  EXPECT_EQ(rig.t->wBadBlkCnt[4], static_cast<std::uint16_t>(0 - 2));
}

// Boot data from a boot buffer whose entries hold a byte pattern each.
struct BootDataRig : TableRig {
  BootDataRig() {
    e = MakeFor({});
    // Entry n is filled with 0x10 * n + 1, so an output byte names its source: 0x11 is entry 1,
    // 0x61 entry 6 and 0xC1 entry 12.
    for (std::size_t entry = 1; entry < qv::kBootBufferEntryCount; ++entry)
      std::fill_n(record->boot->group0[entry], qv::kBootBufferEntryBytes[entry], static_cast<std::uint8_t>(0x10 * entry + 1));
    // Covers the total at 0x100, the byte after it and the twelve section sizes from 0x102. It
    // runs after the pattern fill, so sizes a test does not list are 0, meaning absent.
    std::fill_n(info() + 0x100, 14, 0);
  }
  std::uint8_t* info() { return record->boot->group0[qv::kBootEntryBootInfo]; }
  void Sizes(std::uint8_t total, std::vector<std::uint8_t> sizes) {
    info()[0x100] = total;
    std::copy(sizes.begin(), sizes.end(), info() + 0x102);
  }
  std::unique_ptr<CDgInitK641> e;
  // Room for 46 sectors of 512 bytes. It starts as zeros so that the 0xFF which the build leaves
  // in unused space can be seen.
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(0x5C00, 0x00);
};

TEST(BootData, SectionsInOrderWithoutGapsAndNoTraceWhenTheTotalMatches) {
  BootDataRig rig;
  // Sections are sized in 512-byte sectors but the total in units of 1024 bytes: 2 + 2 + 4 = 8
  // sectors match a total of 4.
  rig.Sizes(4, {2, 2, 4});
  platform::DebugCapture capture;
  rig.e->EnableLog = 1;
  ASSERT_EQ(rig.e->DoBuildBootData(rig.out.data()), 1);
  EXPECT_EQ(Bytes(rig.out.data(), 1024), Bytes(rig.info(), 1024));
  EXPECT_EQ(Bytes(rig.out.data() + 1024, 256), std::vector<std::uint8_t>(256, 0x11));
  EXPECT_EQ(Bytes(rig.out.data() + 1280, 768), std::vector<std::uint8_t>(768, 0x21));
  EXPECT_EQ(Bytes(rig.out.data() + 2048, 2048), std::vector<std::uint8_t>(2048, 0x31));
  EXPECT_EQ(Bytes(rig.out.data() + 4096, 0x5C00 - 4096), std::vector<std::uint8_t>(0x5C00 - 4096, 0xFF));
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            u"[3]: [DoBuildBootData] Table size in sector: TotalECCSectorNum=4,InitBoot=2,ZoneGap=2,UserPageTbl=4,"
            u"StrongPageTbl=0,BCT=0,RTCode=0,RTTbl=0,SeedTbl=0,RemapTbl=0\n");
  // Only the fixed start of the second trace line is compared; the values after it are left
  // unchecked.
  EXPECT_EQ(lines[1].substr(0, 44), u"[3]: [DoBuildBootData] ModeScramble Field Va");
}

TEST(BootData, ZoneGapSectionIsAlways1024Bytes) {
  BootDataRig rig;
  // The zone gap size is one sector, yet 256 bytes of entry 1 and 768 of entry 2 are copied, so
  // the size only switches the section on.
  rig.Sizes(1, {0, 1});
  ASSERT_EQ(rig.e->DoBuildBootData(rig.out.data()), 1);
  EXPECT_EQ(Bytes(rig.out.data(), 256), std::vector<std::uint8_t>(256, 0x11));
  EXPECT_EQ(Bytes(rig.out.data() + 256, 768), std::vector<std::uint8_t>(768, 0x21));
  EXPECT_EQ(rig.out[1024], 0xFF);
}

TEST(BootData, LaterSectionsAndTheRecordOfTheEngine) {
  BootDataRig rig;
  // BCT 5 sectors (more than the engine's area), retry code 1, ExtCrdMod 1, die retry 1.
  rig.Sizes(5, {0, 0, 0, 0, 5, 1, 0, 0xFF, 0, 1, 0, 1});
  ASSERT_EQ(rig.e->DoBuildBootData(rig.out.data()), 1);
  EXPECT_EQ(Bytes(rig.out.data(), 2560), Bytes(rig.record->boot->group0[qv::kBootEntryBadColumn], 2560));
  EXPECT_EQ(Bytes(rig.out.data() + 2560, 512), std::vector<std::uint8_t>(512, 0x61));
  // This section comes from the engine's own m_pbExtCrdMod, unlike its neighbours, which come from
  // the boot buffer.
  EXPECT_EQ(Bytes(rig.out.data() + 3072, 512), Bytes(rig.e->m_pbExtCrdMod, 512));
  EXPECT_EQ(Bytes(rig.out.data() + 3584, 512), std::vector<std::uint8_t>(512, 0xC1));
  EXPECT_EQ(rig.out[4096], 0xFF);
}

TEST(BootData, AbsentSectionsGiveAllOnesAndTheMismatchTrace) {
  // Sizes 0 and 0xFF both mean absent. A total of 0 agrees with having no sections, while 3 does
  // not and adds a third trace line without failing the build.
  for (const std::uint8_t total : {0, 3}) {
    BootDataRig rig;
    rig.Sizes(total, {0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    platform::DebugCapture capture;
    rig.e->EnableLog = 1;
    ASSERT_EQ(rig.e->DoBuildBootData(rig.out.data()), 1);
    EXPECT_EQ(rig.out, std::vector<std::uint8_t>(0x5C00, 0xFF));
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), total == 0 ? 2u : 3u);
    if (total != 0) EXPECT_EQ(lines[2], u"[3]: [DoBuildBootData] bBootTotalECCSectorNum is uncorrect = 0x03\n");
  }
}

// A failed build returns 0 and leaves all of out at 0xFF. In the 47-sector case the sections
// before the last would fit, yet none of their bytes may remain.
TEST(BootData, SizesBeyondTheBufferOrTheirRoomFail) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sizes;
  };
  const Case cases[] = {
      {"DieRetryOfFiveSectors", {2, 2, 16, 4, 5, 2, 1, 1, 4, 1, 4, 5}},  // 47 sectors
      {"InitBootLargerThanBootInfo", {3}},
      {"UserPagesLargerThanTheirTable", {0, 0, 17}},
      {"ExtCrdModOfTwoSectors", {0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    BootDataRig rig;
    rig.Sizes(0, c.sizes);
    EXPECT_EQ(rig.e->DoBuildBootData(rig.out.data()), 0) << c.name;
    EXPECT_EQ(rig.out, std::vector<std::uint8_t>(0x5C00, 0xFF)) << c.name;
  }
  BootDataRig full;
  // The largest layout that fits, 46 * 512 = 0x5C00 bytes. Die retry takes the last four sectors,
  // so the final one at 0x5A00 holds 0xC1. The total of 0 does not match, which is no reason to
  // fail.
  full.Sizes(0, {2, 2, 16, 4, 5, 2, 1, 1, 4, 1, 4, 4});  // exactly 46 sectors
  EXPECT_EQ(full.e->DoBuildBootData(full.out.data()), 1);
  EXPECT_EQ(Bytes(full.out.data() + 0x5A00, 512), std::vector<std::uint8_t>(512, 0xC1));
}

}  // namespace
}  // namespace dginit_k641::testing
