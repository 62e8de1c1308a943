// The bad-column tables: section lengths and the boot plane's table from the
// controller's memory, the removal of sector-index entries, the default table of
// the flash and the sector-index check of pages the controller programmed, on
// hand-written entries and on a simulated drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "bad_column_words.h"
#include "engine_fixture.h"
#include "platform/debug_output.h"
#include "sim/system_area.h"

namespace {

using dginit_k641::testing::EngineRig;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;
namespace so = dginit_k641::sort_out;

Bytes Le(const Words& w) { return dginit_k641::testing::LeWords(w); }

struct BadColumnRig : EngineRig {
  explicit BadColumnRig(sim::FlashProfile profile = sim::StandardProfile(8, 1)) : EngineRig(3, profile) {
    RegisterTestCode();
    engine = Make();
    std::vector<std::uint8_t> code(512, 0);
    std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
    engine->DoExcuteInitCode(code.data(), 0x9000, 1);
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }
  void Memory(std::uint16_t address, const Bytes& bytes) {
    drive->WithState([&](sim::DriveState& s) {
      for (std::size_t i = 0; i < bytes.size(); ++i) s.memory.SetByte(2, static_cast<std::uint16_t>(address + i), bytes[i]);
    });
  }
  std::unique_ptr<CDgInitK641> engine;
};

// --- Sections of the controller's table ---------------------------------------------

TEST(DgInitBadColumnTableTest, SectionLengthsOfTheControllersTable) {
  struct Case {
    const char* name;
    std::uint8_t planes;
    Words entries;
    Words lengths;
  };
  const Case cases[] = {
      {"ended sections", 2, {0x10, 0x20, 0xFFFF, 0x05, 0xFFFF, 0x01}, {3, 2, 0, 0}},
      {"a smaller column starts the next", 2, {0x10, 0x20, 0x05, 0x06, 0x00}, {2, 2, 0, 0}},
      {"four planes", 4, {0x10, 0xFFFF, 0xFFFF, 0x8003, 0x0004, 0xFFFF, 0x07, 0xFFFF}, {2, 1, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BadColumnRig rig;
    rig.Info().FSPlane(c.planes);
    Bytes memory = Le(c.entries);
    memory.resize(2048, 0);
    rig.Memory(0x4000, memory);
    EXPECT_EQ(rig.engine->DoCalculateBadColumnLength(), 1);
    EXPECT_EQ(Words(rig.engine->m_wBCTLengthPerPlane, rig.engine->m_wBCTLengthPerPlane + 4), c.lengths);
  }
}

TEST(DgInitBadColumnTableTest, TheBootPlanesSectionTakesTheBootTable) {
  BadColumnRig rig;
  const qv::BootInfo b = rig.Info();
  b.FSPlane(2);
  std::uint8_t* p = b.bytes().data();
  p[305] = 0x03;  // plane 3 of 2: plane 1
  const Bytes boot = Le({0x0101, 0x0202});
  std::copy(boot.begin(), boot.end(), p + 512);
  p[960] = 0x02;  // the second boot entry has the high type bit
  Bytes memory = Le({0x10, 0x20, 0xFFFF, 0x05, 0xFFFF});
  memory.resize(2048, 0);
  rig.Memory(0x4000, memory);
  rig.Memory(0x4800, {0x08, 0x00, 0x5A});  // entry 3 had the high bit
  ASSERT_EQ(rig.engine->GetMaxEccBadColumnTbl(), 1);
  const std::uint8_t* t = rig.engine->m_wMaxEccBCTbl;
  EXPECT_EQ(Bytes(t, t + 10), Le({0x10, 0x20, 0xFFFF, 0x0101, 0x0202}));
  EXPECT_EQ(Bytes(t + 2048, t + 2051), (Bytes{0x10, 0x00, 0x5A}));
}

TEST(DgInitBadColumnTableTest, ATableThatCannotBeReadLeavesNoLengths) {
  BadColumnRig rig;
  rig.engine->m_wBCTLengthPerPlane[0] = 9;
  sim::FaultRule rule;
  rule.op = 0x00;
  rule.address = 0x4000;
  rule.times = 0;
  rig.drive->AddFault(rule);
  EXPECT_EQ(rig.engine->DoCalculateBadColumnLength(), 0);
  EXPECT_EQ(rig.engine->m_wBCTLengthPerPlane[0], 0);
}

TEST(DgInitBadColumnTableTest, BootBadColumnSwitches) {
  BadColumnRig rig;
  std::vector<std::uint8_t> info(1024, 0x00);
  info[32] = 0x40, info[33] = 0x2A, info[37] = 0x01;
  rig.engine->TurnOnOffBootBadColumnSetting(info.data(), 1);
  EXPECT_EQ((Bytes{info[32], info[33], info[37]}), (Bytes{0x48, 0xAA, 0x81}));
  rig.engine->TurnOnOffBootBadColumnSetting(info.data(), 0);
  EXPECT_EQ((Bytes{info[32], info[33], info[37]}), (Bytes{0x40, 0x2A, 0x01}));
}

// --- The boot area's table for max ECC ---------------------------------------------

// A boot table of 224 entries and 56 bytes of type bits on a page of `page`
// bytes; the boot area is written with ECC mode 7 (124 parity bytes, frames of
// 1,156 and then 1,148 good bytes).
struct MaxEccRig : BadColumnRig {
  MaxEccRig(std::uint8_t flash_mode, std::uint8_t good_sectors, std::uint8_t plane_sectors, std::uint16_t page = 2400) {
    const qv::BootInfo b = Info();
    b.bmECCMode(flash_mode);
    b.bSectorPerPage(good_sectors);
    b.bFS_SectorPerPlane(plane_sectors);
    std::uint8_t* p = b.bytes().data();
    p[186] = static_cast<std::uint8_t>(page >> 8), p[187] = static_cast<std::uint8_t>(page);
    engine->EnableLog = 1;
  }
  // 0xEEEE when no count is asked for.
  std::uint16_t Run(const Words& input, const Bytes& high, std::uint8_t flags, bool count = true,
                    std::uint8_t mode = 7) {
    words = Le(input);
    words.resize(448, 0);
    bits = high;
    bits.resize(56, 0);
    std::uint16_t n = 0xEEEE;
    result = engine->BootBadColumnUseMaxEcc(words.data(), bits.data(), mode, flags, count ? &n : nullptr);
    return n;
  }
  Words Result(std::size_t n) const {
    Words w;
    for (std::size_t i = 0; i < n; ++i) w.push_back(static_cast<std::uint16_t>(words[2 * i] | words[2 * i + 1] << 8));
    return w;
  }
  Bytes words, bits;
  int result = -1;
};

TEST(DgInitMaxEccBootTableTest, NewSectorIndexesByTheFramesOfMaxEcc) {
  struct Case {
    const char* name;
    std::uint8_t flash_mode, good_sectors, plane_sectors, flags;
    bool count;
    Words input;
    Bytes high;
    Words output;
    Bytes out_high;
    std::uint16_t n;
  };
  const Case cases[] = {
      // Page mode, one column a step. Columns 0-9 and 11-19 and 23 on count:
      // 1,156 good bytes end at column 1,159, so frame 1 starts at 1,160. The
      // input's own index at 1,300 is a frame byte. Two indexes are enough for
      // the 4 sectors of the plane.
      {"page mode", 3, 4, 4, 0x80, true, {0, 10, 0x8014, 0x0016, 1300, 0xFFFF}, {0x11},
       {0, 10, 0x8014, 0x0016, 1160, 0xFFFF, 0}, {0x11}, 6},
      // Without an out count the indexes go on to the page end: 1,160 + 1,148.
      {"page mode, no count", 3, 4, 4, 0x80, false, {0, 10, 0x8014, 0x0016, 1300, 0xFFFF}, {0x11},
       {0, 10, 0x8014, 0x0016, 1160, 2308, 0xFFFF, 0}, {0x31}, 0xEEEE},
      // Column pairs: 11 takes the pair 10/11, the range 21..24 the pairs 20-25;
      // 18 bytes are counted before 26, so frame 1 starts at 1,164.
      {"page mode in pairs", 3, 4, 4, 0x00, true, {0, 11, 0x8015, 0x0018, 0xFFFF}, {0x01},
       {0, 11, 0x8015, 0x0018, 1164, 0xFFFF, 0}, {0x11}, 6},
      // Sector mode, flash ECC mode 1 (42 parity bytes): the frame 0..1,199 of
      // the flash holds 1,024 + 8 + 1 bad column + 42, so 1,075..1,199 are spare
      // and become a range; frame 0 of max ECC then ends at 1,281.
      {"sector mode", 1, 4, 8, 0x80, true, {0, 5, 1200, 0xFFFF}, {0x05},
       {0, 5, 0x8000 | 1075, 0x8000 | 1199, 1282, 0xFFFF, 0}, {0x19}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaxEccRig rig(c.flash_mode, c.good_sectors, c.plane_sectors);
    platform::DebugCapture capture;
    EXPECT_EQ(rig.Run(c.input, c.high, c.flags, c.count), c.n);
    EXPECT_EQ(rig.Result(c.output.size()), c.output);
    EXPECT_EQ(Bytes(rig.bits.begin(), rig.bits.begin() + 2), (Bytes{c.out_high[0], 0}));
    EXPECT_EQ(rig.engine->m_bUseMaxEccBoot, 1);
    EXPECT_EQ(capture.Contains(u"[3]: [BootBadColumnUseMaxEcc] Sector mode!!"), c.plane_sectors > c.good_sectors);
  }
}

TEST(DgInitMaxEccBootTableTest, SectorModeTraces) {
  MaxEccRig rig(1, 4, 8);
  platform::DebugCapture capture;
  rig.Run({0, 5, 0x8014, 0x0016, 1200, 0xFFFF}, {0x11}, 0x80);
  for (const char16_t* line : {u"[3]: [BootBadColumnUseMaxEcc] Bad Column  = 0x05 !!\n",
                               u"[3]: [BootBadColumnUseMaxEcc] Bad Column Range = 0x14 ~ 0x16!!\n",
                               u"[3]: [BootBadColumnUseMaxEcc] 1K gap  = 0x0000 ~ 0x04B0!!\n",
                               u"[3]: [BootBadColumnUseMaxEcc] BadColumnCnt  = 0x0004 !!\n",
                               u"[3]: [BootBadColumnUseMaxEcc] New Range  = 0x0436 ~ 0x04AF!!\n",
                               u"[3]: [BootBadColumnUseMaxEcc] -------------------------------------------------!\n"})
    EXPECT_TRUE(capture.Contains(line)) << std::string(line, line + std::char_traits<char16_t>::length(line));
  EXPECT_FALSE(capture.Contains(u"1.5 K"));
}

TEST(DgInitMaxEccBootTableTest, AFrameOfMoreThanOneAndAHalfKBytesSpareKeepsTheFlashsEcc) {
  // 2,700 - 8 - 1,024 = 1,668 bytes left over, more than 42 + 1,536.
  MaxEccRig rig(1, 4, 8, 4000);
  platform::DebugCapture capture;
  const Words input = {0, 2700, 0xFFFF};
  EXPECT_EQ(rig.Run(input, {0x03}, 0x80), 0);
  EXPECT_EQ(rig.engine->m_bUseMaxEccBoot, 0);
  EXPECT_EQ(rig.Result(4), (Words{0, 2700, 0xFFFF, 0}));
  EXPECT_TRUE(capture.Contains(u"[3]: [BootBadColumnUseMaxEcc] Range over than 1.5 K do not use max ecc\n"));
  // A gap 1 byte shorter than that still uses max ECC.
  MaxEccRig edge(1, 4, 8, 4000);
  EXPECT_NE(edge.Run({0, 2610, 0xFFFF}, {0x03}, 0x80), 0);
  EXPECT_EQ(edge.engine->m_bUseMaxEccBoot, 1);
}

TEST(DgInitMaxEccBootTableTest, TablesThatStay) {
  struct Case {
    const char* name;
    std::uint8_t flash_mode, mode, good_sectors;
    int use_max;
  };
  const Case cases[] = {
      {"the flash already uses mode 7", 7, 7, 4, 1},
      {"a flash mode past the parity table", 12, 7, 4, 1},
      {"a boot mode past the parity table", 3, 12, 4, 1},
      {"page mode without max ECC", 3, 7, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaxEccRig rig(c.flash_mode, c.good_sectors, 4);
    rig.engine->m_bUseMaxEccBoot = c.use_max;
    EXPECT_EQ(rig.Run({0, 10, 0xFFFF}, {0x01}, 0x80, true, c.mode), 0);
    EXPECT_EQ(rig.result, 1);  // a table that needs no rewrite is not refused
    EXPECT_EQ(rig.Result(4), (Words{0, 10, 0xFFFF, 0}));
    EXPECT_EQ(rig.bits[0], 0x01);
  }
}

TEST(DgInitMaxEccBootTableTest, SectorIndexesThatDoNotAscendRefuseTheTable) {
  struct Case {
    const char* name;
    Words input;
    Bytes high;
    const char16_t* trace;
  };
  const Case cases[] = {
      // A frame start at 1,200 and then one at 100, on a page of 2,400 bytes.
      {"a later index before an earlier one", {1200, 100, 0xFFFF}, {0x03},
       u"[3]: [BootBadColumnUseMaxEcc] Sector index 0x0064 after 0x04B0, table refused!!\n"},
      {"the same index twice", {0, 5, 1200, 1200, 0xFFFF}, {0x0D},
       u"[3]: [BootBadColumnUseMaxEcc] Sector index 0x04B0 after 0x04B0, table refused!!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool count : {true, false}) {
      MaxEccRig rig(1, 4, 8);
      platform::DebugCapture capture;
      const std::uint16_t n = rig.Run(c.input, c.high, 0x80, count);
      EXPECT_EQ(rig.result, 0);
      EXPECT_EQ(n, count ? 0 : 0xEEEE);
      Words kept = c.input;
      kept.push_back(0);
      EXPECT_EQ(rig.Result(kept.size()), kept);
      EXPECT_EQ(rig.bits[0], c.high[0]);
      EXPECT_EQ(rig.engine->m_bUseMaxEccBoot, 1);
      EXPECT_TRUE(capture.Contains(c.trace));
    }
  }
  // Bad columns between the indexes do not count: only the frame starts must ascend.
  MaxEccRig rig(1, 4, 8);
  rig.Run({0, 5, 1200, 0xFFFF}, {0x05}, 0x80);
  EXPECT_EQ(rig.result, 1);
}

TEST(DgInitMaxEccBootTableTest, AListThatDoesNotFitLeavesTheTable) {
  // An index and 222 bad columns with the terminator fill the 224 entries; the
  // new index of frame 1 leaves no room for the terminator.
  Words input = {0};
  for (std::uint16_t c = 2; c <= 444; c += 2) input.push_back(c);
  input.push_back(0xFFFF);
  ASSERT_EQ(input.size(), 224u);
  MaxEccRig rig(3, 4, 8);
  EXPECT_EQ(rig.Run(input, {0x01}, 0x80), 0);
  EXPECT_EQ(rig.result, 1);
  EXPECT_EQ(rig.Result(224), input);
  // One bad column fewer fits: 222 entries, the index at 1,156 + 221 and the terminator.
  input.erase(input.end() - 2);
  MaxEccRig fits(3, 4, 4);
  EXPECT_EQ(fits.Run(input, {0x01}, 0x80), 224);
  EXPECT_EQ(fits.Result(224)[222], 1377);
  EXPECT_EQ(fits.Result(224)[223], 0xFFFF);
}

// --- Sector-index entries -------------------------------------------------------------

// Section 0 (entries 0-3): a bad column, a sector index, a range; section 1
// (entries 4-5): a sector index and a bad column.
void SortOutWithSectorIndex(std::uint8_t* t) {
  const so::SortOutTable s(std::span<std::uint8_t>(t, so::kTableBytes));
  const Bytes entries = Le({0x0010, 0x0400, 0x8020, 0x0025, 0x0800, 0x0033});
  std::copy(entries.begin(), entries.end(), t + so::kBadColumns);
  t[so::kBadColumnBits] = 0x12;  // high type bits of entries 1 and 4
  s.SetBe16(so::kBadColumnFirst, 0), s.SetBe16(so::kBadColumnCount, 4);
  s.SetBe16(so::kBadColumnFirst + 2, 4), s.SetBe16(so::kBadColumnCount + 2, 2);
}

TEST(DgInitBadColumnTableTest, SectorIndexEntriesAreRemoved) {
  struct Case {
    int enable;
    Words entries;
    Bytes header;  // 0x840.., 0x850..
  };
  const Case cases[] = {
      // Every section ends with 0xFFFF.
      {0, {0x0010, 0x8020, 0x0025, 0xFFFF, 0x0033, 0xFFFF, 0}, {0, 0, 0, 4, 0, 4, 0, 2}},
      {1, {0x0010, 0x8020, 0x0025, 0x0033, 0}, {0, 0, 0, 3, 0, 3, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enable);
    BadColumnRig rig;
    rig.engine->Enable_Sector_Index = c.enable;
    std::vector<std::uint8_t> source(so::kTableBytes, 0), destination(so::kTableBytes, 0xEE);
    SortOutWithSectorIndex(source.data());
    source[so::kBadColumnBits] |= 0x04;  // a range start keeps its high bit...
    rig.engine->DoRemoveBCTableSectorIndex(source.data(), destination.data());
    const std::uint8_t* d = destination.data();
    EXPECT_EQ(Bytes(d + so::kBadColumns, d + so::kBadColumns + 2 * c.entries.size()), Le(c.entries));
    EXPECT_EQ((Bytes{d[0x840], d[0x841], d[0x842], d[0x843], d[0x850], d[0x851], d[0x852], d[0x853]}), c.header);
    EXPECT_EQ(Bytes(d + 0x844, d + 0x850), Bytes(12, 0));
    EXPECT_EQ(d[so::kBadColumnBits], 0x02);  // ...which moves with it to entry 1
    EXPECT_EQ(d[so::kBadColumns + 2 * c.entries.size()], 0);
  }
}

TEST(DgInitBadColumnTableTest, RejectingTheSectorIndexByTheBootInfo) {
  struct Case {
    const char* name;
    int enable;
    std::uint8_t one_pass;
    int result;
  };
  const Case cases[] = {
      {"without the sector index", 0, 0x00, 1},
      {"sector index on, DDR with bad columns", 1, 0x24, 1},
      {"sector index on, no bad columns", 1, 0x20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BadColumnRig rig;
    CDgInitK641& e = *rig.engine;
    e.Enable_Sector_Index = c.enable;
    e.m_stOnePassAttr = c.one_pass;
    std::fill(std::begin(e.m_bSortOutBuf), std::end(e.m_bSortOutBuf), 0);
    SortOutWithSectorIndex(e.m_bSortOutBuf);
    if (c.enable == 0) std::copy_n(e.m_bSortOutBuf, so::kTableBytes, e.m_bSortOutWork);
    const qv::BootInfo b = rig.Info();
    b.bOpt_Card_Mode()[1] = 0x80;
    std::uint8_t* p = b.bytes().data();
    std::fill(p + 0x1B0, p + 0x1BE, 0xEE);
    EXPECT_EQ(e.DoRejectSectorIndexByBootInfo(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(p[0x1B0], 0xEE);
      EXPECT_EQ(b.bOpt_Card_Mode()[1], 0x80);
      continue;
    }
    // The start of section 1, little-endian, then sections 2..7 empty.
    const Bytes starts = c.enable == 0 ? Bytes{4, 0} : Bytes{3, 0};
    EXPECT_EQ(Bytes(p + 0x1B0, p + 0x1B2), starts);
    EXPECT_EQ(Bytes(p + 0x1B2, p + 0x1BE), Bytes(12, 0));
    EXPECT_EQ(b.bOpt_Card_Mode()[1], 0x00);
    const std::uint8_t* area = rig.record->boot->group0[qv::kBootEntryBadColumn];
    EXPECT_EQ(Bytes(area, area + 2176), Bytes(e.m_bSortOutBuf + 0x1700, e.m_bSortOutBuf + 0x1F80));
    EXPECT_EQ(Bytes(area, area + 4), Le({0x0010, 0x8020}));
    if (c.enable == 1) EXPECT_TRUE(std::equal(e.m_bSortOutBuf, e.m_bSortOutBuf + so::kTableBytes, e.m_bSortOutWork));
  }
}

// --- The default table of the flash ------------------------------------------------

struct DefaultTableRig : BadColumnRig {
  DefaultTableRig() {
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[0] = 0x50;  // flash type 5
    b.FSPlane(2);
    b.bOpt_Card_Mode()[1] = 0x05;  // bits 0 and 2
    std::uint8_t* p = b.bytes().data();
    p[24] = 0, p[25] = 1, p[26] = 0xFF, p[27] = 2;  // two CE groups
    record->info->wDefaultBadColumn1 = 0x1234;
    record->info->wDefaultBadColumn2 = 0x5678;
    std::fill(std::begin(engine->m_bBootData), std::end(engine->m_bBootData), 0xFF);
    engine->m_bBootData[0x100] = 23;
  }
  void Table(const Bytes& t) {
    drive->WithState([&](sim::DriveState& s) { s.config.bad_column_table = t; });
  }
  std::int32_t Flag() {
    std::int32_t v = 0;
    std::memcpy(&v, record->flag_buffer.data(), 4);
    return v;
  }
  const std::uint8_t* Data() { return record->flag_buffer.data() + 8; }
};

TEST(DgInitDefaultBadColumnTest, TheFlagByTheEntriesOfTheFourPlanes) {
  struct Case {
    const char* name;
    Bytes table;
    int result;
  };
  Bytes all(512);
  for (std::size_t i = 0; i < 256; ++i) all[2 * i] = static_cast<std::uint8_t>(i), all[2 * i + 1] = 0x24;
  Bytes one_low = all;
  one_low[2 * 200] = 0xFF, one_low[2 * 200 + 1] = 0x23;  // 0x23FF
  const Case cases[] = {{"every entry from 0x2400 on", all, 1}, {"one entry below", one_low, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DefaultTableRig rig;
    rig.Table(c.table);
    const auto before = rig.host->Commands().size();
    EXPECT_EQ(rig.engine->DoGetDefaultBadColumnTbl(), c.result);
    EXPECT_EQ(rig.Flag(), c.result);
    EXPECT_EQ(Bytes(rig.Data(), rig.Data() + 512), c.table);
    EXPECT_EQ(Bytes(rig.Data() + 512, rig.Data() + 2048), Bytes(1536, 0xFF));
    // Bit 7 of bytes 33, 37 and 42 is cleared before the boot data goes out.
    EXPECT_EQ((Bytes{rig.engine->m_bBootData[33], rig.engine->m_bBootData[37], rig.engine->m_bBootData[42]}),
              (Bytes{0x7F, 0x7F, 0x7F}));
    const auto log = rig.host->Commands();
    ASSERT_GT(log.size() - before, 1u);
    EXPECT_EQ(log[before].cdb[1], 0x23);
    EXPECT_EQ(log[before].length, 46u * 512);
    // CE groups 2, FS planes 2, option 4 + 2 + 1, the two host values, 4 sectors.
    EXPECT_EQ(log.back().cdb, (Bytes{0xE0, 0x29, 2, 2, 7, 0x12, 0x34, 0, 4, 0x56, 0x78}));
  }
}

TEST(DgInitDefaultBadColumnTest, WithoutATableTheFlagStays) {
  DefaultTableRig rig;
  rig.Table({});
  std::memset(rig.record->flag_buffer.data(), 0, 4);
  EXPECT_EQ(rig.engine->DoGetDefaultBadColumnTbl(), 0);
  EXPECT_EQ((Bytes{rig.Data()[0], rig.Data()[1]}), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(rig.Flag(), 0);
}

TEST(DgInitDefaultBadColumnTest, FailedSendOrRead) {
  struct Case {
    std::uint8_t op, step, error;
  };
  for (const Case& c : {Case{0x23, STEP_SORT_CHECK, DG_CMD_SET_BOOT_FAIL}, Case{0x29, STEP_FUNCTION_CONFIG, DG_CMD_READ_MEM_FAIL}}) {
    SCOPED_TRACE(int{c.op});
    DefaultTableRig rig;
    sim::FaultRule rule;
    rule.op = c.op;
    rule.times = 0;
    rig.drive->AddFault(rule);
    EXPECT_EQ(rig.engine->DoGetDefaultBadColumnTbl(), 0);
    EXPECT_EQ(rig.engine->m_stStatus.xResult, 0);
    EXPECT_EQ(rig.engine->m_stStatus.bStep, c.step);
    EXPECT_EQ(rig.engine->m_stStatus.bErrorCode, c.error);
  }
}

// --- The sector-index check ---------------------------------------------------------

// Native block 20 (FS block 10, plane 0) programmed by the controller's 0x79 write
// with its test pattern; 16 good sectors of 32, checked in all 32.
struct SectorIndexRig : BadColumnRig {
  SectorIndexRig() {
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[0] = 0x10;
    b.bVX_Plane(1);
    b.bVX_SectorPerPage(32);
    b.bSectorPerPage(16);
    b.bBadColumnSectPerCE(2);
    b.bFS_SectorPerPlane(16);
    const _VX_MODE_ADDRESS_K641 a{0, kBlock, 0, 0, 0};
    EXPECT_EQ(engine->VxMultiplaneWriteBlockCommand(&a, 0x90, 0, 4), 1);
  }
  void OnPage(std::uint16_t page, const std::function<void(sim::DriveState&, const sim::PhysPage&)>& f) {
    drive->WithState([&](sim::DriveState& s) { f(s, sim::PhysPage{sim::CurrentMap(s).NativeBlockParts(kBlock)[0], page}); });
  }
  static constexpr std::uint8_t kBlock = 20;
};

TEST(DgInitSectorIndexCheckTest, PagesTheControllerWrote) {
  SectorIndexRig rig;
  EXPECT_EQ(rig.engine->CheckFlashSectorIndexError(0, SectorIndexRig::kBlock, 1), 0);
  // A changed data byte.
  rig.OnPage(1, [](sim::DriveState& s, const sim::PhysPage& p) { s.nand.Program(p, 6, Bytes{0x00}, {}); });
  EXPECT_EQ(rig.engine->CheckFlashSectorIndexError(0, SectorIndexRig::kBlock, 1), 255);
  // An uncorrectable frame past the sectors compared: counted once.
  rig.OnPage(2, [](sim::DriveState& s, const sim::PhysPage& p) {
    std::vector<std::uint8_t> errors(16, 0);
    errors[12] = 200;
    s.nand.SetBitErrors(p, errors);
  });
  EXPECT_EQ(rig.engine->CheckFlashSectorIndexError(0, SectorIndexRig::kBlock, 2), 1);
  // A page the controller did not write.
  EXPECT_EQ(rig.engine->CheckFlashSectorIndexError(0, SectorIndexRig::kBlock, 5), 255);
}

TEST(DgInitSectorIndexCheckTest, GeometryThatNamesNoFSPageIsAMismatch) {
  struct Case {
    const char* name;
    std::uint8_t sections, vx_planes;
  };
  for (const Case& c : {Case{"no native planes", 2, 0}, Case{"fewer sections than native planes", 1, 2}}) {
    SCOPED_TRACE(c.name);
    SectorIndexRig rig;
    rig.Info().bBadColumnSectPerCE(c.sections);
    rig.Info().bVX_Plane(c.vx_planes);
    EXPECT_EQ(rig.engine->CheckFlashSectorIndexError(0, SectorIndexRig::kBlock, 1), 255);
  }
}

}  // namespace

// --- The two-byte conversion of DDR mode ----------------------------------------------

// Pages of 2,340 bytes of 4 good sectors (2 frames of 1,024 + 124 parity bytes,
// 8 more for the first), ECC mode 7; one section, or `sections`.
struct DdrRig : BadColumnRig {
  explicit DdrRig(std::uint8_t sections = 1) {
    const qv::BootInfo b = Info();
    std::uint8_t* p = b.bytes().data();
    p[186] = 2340 >> 8, p[187] = 2340 & 0xFF;
    b.bSectorPerPage(4);
    b.bBadColumnSectPerCE(sections);
    engine->m_stOnePassAttr = 0;
  }
  // Converts `entries` (type bits all clear but for `high`) with `kind`.
  int Convert(const Words& entries, std::uint8_t kind, std::uint8_t mode = 7) {
    words = Le(entries);
    words.resize(2048, 0);
    bits.assign(256, 0);
    return engine->DoTransformOneByteBadColumn2TwoByte(words.data(), bits.data(), mode, kind);
  }
  Words Result(std::size_t n) {
    Words w;
    for (std::size_t i = 0; i < n; ++i) w.push_back(static_cast<std::uint16_t>(words[2 * i] | words[2 * i + 1] << 8));
    return w;
  }
  bool BCExist() const { return (engine->m_stOnePassAttr & 0x04) != 0; }
  Bytes words, bits;
};

TEST(DgInitTwoByteBadColumnTest, WhatEntersTheNewTable) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    Words input, output;
    bool exists;
  };
  const Case cases[] = {
      // Kind 0: every bad column only lengthens its frame.
      {"kind 0 keeps none", 0, {10, 0x8014, 0x0019, 0xFFFF}, {0xFFFF, 0}, false},
      // 11 is the odd partner of 10, which entered; 13 enters as 12.
      {"pairs", 2, {10, 11, 13, 0xFFFF}, {10, 12, 0xFFFF, 0}, true},
      {"a range widens to an even start and an odd end", 2, {0x8015, 0x0018, 0xFFFF}, {0x8014, 0x0019, 0xFFFF, 0}, true},
      // Kind 1 keeps (2,340 - 2 x 1,148) / 2 - 20 = 2 columns.
      {"kind 1's keep-limit", 1, {10, 20, 30, 0xFFFF}, {10, 20, 0xFFFF, 0}, true},
      {"kind 3 leaves the table", 3, {11, 0xFFFF}, {11, 0xFFFF}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdrRig rig;
    EXPECT_EQ(rig.Convert(c.input, c.kind), 1);
    EXPECT_EQ(rig.Result(c.output.size()), c.output);
    EXPECT_EQ(rig.BCExist(), c.exists);
  }
}

TEST(DgInitTwoByteBadColumnTest, TooManyBadColumnsForTheFramesOfThePage) {
  DdrRig rig;
  Words input;
  for (std::uint16_t c = 100; c < 160; c += 2) input.push_back(c);  // 30 pairs: 60 bytes past the spare 36
  input.push_back(0xFFFF);
  rig.engine->m_stOnePassAttr = 0;
  EXPECT_EQ(rig.Convert(input, 2), 0);
  EXPECT_TRUE(rig.BCExist());
  EXPECT_EQ(rig.Result(2), (Words{100, 102}));  // the input stays
  // Kind 0 leaves each a byte: 30 bytes fit.
  EXPECT_EQ(rig.Convert(input, 0), 1);
}

TEST(DgInitTwoByteBadColumnTest, AModeWithoutParityFails) {
  DdrRig rig;
  EXPECT_EQ(rig.Convert({10, 0xFFFF}, 2, 12), 0);
  EXPECT_TRUE(rig.BCExist());
  EXPECT_EQ(rig.Result(2), (Words{10, 0xFFFF}));
}

TEST(DgInitTwoByteBadColumnTest, SectionStartsGoToTheControllerAndTheWorkingSortOut) {
  DdrRig rig(2);
  EXPECT_EQ(rig.Convert({10, 0xFFFF, 0x8014, 0x0019, 0xFFFF}, 2), 1);
  EXPECT_EQ(rig.Result(6), (Words{10, 0xFFFF, 0x8014, 0x0019, 0xFFFF, 0}));
  Bytes controller(14);
  rig.drive->WithState([&](sim::DriveState& s) {
    for (std::size_t i = 0; i < controller.size(); ++i) controller[i] = s.memory.Byte(2, static_cast<std::uint16_t>(0xC958 + i));
  });
  EXPECT_EQ(controller, (Bytes{2, 0, 5, 0, 5, 0, 5, 0, 5, 0, 5, 0, 5, 0}));
  const std::uint8_t* w = rig.engine->m_bSortOutWork;
  EXPECT_EQ(Bytes(w + 0x840, w + 0x850), (Bytes{0, 0, 0, 2, 0, 5, 0, 5, 0, 5, 0, 5, 0, 5, 0, 5}));
  EXPECT_EQ(Bytes(w + 0x850, w + 0x854), (Bytes{0, 2, 0, 3}));
}

TEST(DgInitTwoByteBadColumnTest, SectorIndexesWhereEachFrameStarts) {
  struct Case {
    const char* name;
    Words input, output;
    Bytes high;  // type bits of the output
  };
  constexpr std::uint16_t kIndex = 0;  // the high type bit makes these sector indexes
  const Case cases[] = {
      // Frame 0: 1,024 + 124 + 8 bytes from column 0; frame 1 from 1,156; after
      // it 36 bytes are left, too few for another.
      {"no bad columns", {kIndex, 0xFFFF}, {0, 1156, 0xFFFF, 0}, {0x03}},
      // The input's own second index is dropped; the pair 10/11 and the range
      // 20..25 push the next frame start back by 8 bytes.
      {"bad columns lengthen frame 0", {kIndex, 10, 0x8014, 0x0019, 1160, 0xFFFF},
       {0, 10, 0x8014, 0x0019, 1164, 0xFFFF, 0}, {0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdrRig rig;
    rig.words = Le(c.input);
    rig.words.resize(2048, 0);
    rig.bits.assign(256, 0);
    rig.bits[0] = 0x01;                     // the first entry is a sector index
    if (c.input.size() > 4) rig.bits[0] |= 0x10;  // so is the input's entry at 1,160
    EXPECT_EQ(rig.engine->DoTransformOneByteBadColumn2TwoByteForSectorIndex(rig.words.data(), rig.bits.data(), 7, 2), 1);
    EXPECT_EQ(rig.Result(c.output.size()), c.output);
    EXPECT_EQ(Bytes(rig.bits.begin(), rig.bits.begin() + 1), c.high);
  }
}

TEST(DgInitTwoByteBadColumnTest, TooFewSectorIndexesFail) {
  DdrRig rig;
  rig.Info().bSectorPerPage(6);  // 3 frames wanted of a page that holds 2
  rig.words = Le({0, 0xFFFF});
  rig.words.resize(2048, 0);
  rig.bits.assign(256, 0);
  rig.bits[0] = 0x01;
  EXPECT_EQ(rig.engine->DoTransformOneByteBadColumn2TwoByteForSectorIndex(rig.words.data(), rig.bits.data(), 7, 2), 0);
  EXPECT_TRUE(rig.BCExist());
}

TEST(DgInitTwoByteBadColumnTest, WithSectorIndexesTheTableExistsWhenBadColumnsMovedTheFrames) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    Words input;
    Bytes high;             // type bits of the input
    std::uint16_t start1;   // section 1's start at 0x842 of the working sort-out
    bool exists;
  };
  const Case cases[] = {
      // Index 1,157 is one byte past frame 0's 1,156: column 10 moved it.
      {"a kept column moved the next frame", 2, {0, 10, 1157, 0xFFFF}, {0x05}, 0, true},
      // Column 1,200 lies in frame 1 and below the frames' bytes, yet the
      // indexes are a frame apart: the controller's frames stay where they were.
      {"frames a frame apart", 2, {0, 1156, 1200, 0xFFFF}, {0x03}, 0, false},
      {"kind 0 keeps no column", 0, {0, 10, 1157, 0xFFFF}, {0x05}, 0, false},
      // Section 0 is a frame apart; section 1 (entries 3-6, by its start) is not.
      {"the second section by its start", 2, {0, 1156, 0xFFFF, 0, 20, 1157, 0xFFFF}, {0x2B}, 3, true},
      {"the second section a frame apart", 2, {0, 1156, 0xFFFF, 0, 1156, 1200, 0xFFFF}, {0x1B}, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdrRig rig(c.start1 == 0 ? 1 : 2);
    rig.words = Le(c.input);
    rig.words.resize(2048, 0);
    rig.bits.assign(256, 0);
    std::copy(c.high.begin(), c.high.end(), rig.bits.begin());
    rig.engine->m_bSortOutWork[0x843] = static_cast<std::uint8_t>(c.start1);
    rig.engine->m_stOnePassAttr = c.exists ? 0x00 : 0x04;
    EXPECT_EQ(rig.engine->DoTransformOneByteBadColumn2TwoByteForSectorIndex(rig.words.data(), rig.bits.data(), 7, c.kind),
              1);
    EXPECT_EQ(rig.BCExist(), c.exists);
  }
}
