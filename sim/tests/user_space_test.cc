// The user LBA space the swap code serves from the flash through the tables of
// a produced drive: the station path's bad-block information and system
// blocks, the engine's link table and bad-block table. Drives whose tables a
// test edits fail at exactly the sectors concerned.
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "sim/system_area.h"
#include "sim/user_space.h"
#include "test_util.h"

namespace sim_test {
namespace {

using DD = sim::DataDirection;
namespace sense = sim::sense;

constexpr std::size_t kPiaTotal = 512, kLun0Size = 516, kLun0Start = 536;

void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

Result OnUnit(sim::Drive& d, int unit, const Bytes& cdb, DD dir, Bytes data) {
  Result r;
  r.reply = d.ExecuteOnUnit(unit, cdb, dir, data, 20);
  r.data = std::move(data);
  return r;
}

Bytes Ten(std::uint8_t op, std::uint32_t lba, std::uint16_t count) {
  return {op, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
          static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0};
}

Result ReadLun(sim::Drive& d, int unit, std::uint32_t lba, std::uint16_t count) {
  return OnUnit(d, unit, Ten(0x28, lba, count), DD::kIn, Bytes(std::size_t{count} * 512, 0xEE));
}

Result WriteLun(sim::Drive& d, int unit, std::uint32_t lba, Bytes data) {
  const auto count = static_cast<std::uint16_t>(data.size() / 512);
  return OnUnit(d, unit, Ten(0x2A, lba, count), DD::kOut, std::move(data));
}

// The sector's pattern: its number and a seed in every byte pair.
Bytes Pattern(std::uint32_t sector, std::uint8_t seed) {
  Bytes b(512);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(sector * 7 + i * 13 + seed);
  return b;
}

// The sectors [first, last) of LUN 0 that a write and a read back of the
// pattern fail on, one sector a command.
std::vector<std::uint32_t> FailingSectors(sim::Drive& d, std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> failed;
  for (std::uint32_t s = first; s < last; ++s) {
    const Result w = WriteLun(d, 0, s, Pattern(s, 1));
    const Result r = ReadLun(d, 0, s, 1);
    if (!Good(w) || !Good(r) || r.data != Pattern(s, 1)) {
      failed.push_back(s);
      if (!Good(w)) EXPECT_EQ(SenseOf(w.reply), sense::kWriteError) << s;
      if (!Good(r)) EXPECT_EQ(SenseOf(r.reply), sense::kUnrecoveredRead) << s;
    }
  }
  return failed;
}

std::vector<std::uint32_t> Range(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> v(last - first);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// A CIS whose PIA promises `total` sectors, all of them LUN 0.
Bytes PiaCis(std::uint32_t total) {
  Bytes cis(sim::kCisBytes, 0x00);
  PutBe32(cis, kPiaTotal, total);
  PutBe32(cis, kLun0Size, total);
  PutBe32(cis, kLun0Start, 0);
  return cis;
}

// A drive of `profile` whose native blocks `bad` (both planes) are bad from the factory.
sim::DriveConfig WithBadBlocks(sim::FlashProfile profile, const std::vector<std::uint16_t>& bad) {
  sim::DriveConfig cfg;
  cfg.profile = std::move(profile);
  for (std::uint16_t b : bad)
    for (std::uint8_t plane = 0; plane < 2; ++plane) cfg.profile.defects.factory_bad.push_back({0, plane, b});
  return cfg;
}

void InstallSwapCopies(sim::DriveState& s, std::uint8_t first, std::uint8_t second) {
  sim::SwapCodeArea area;
  area.table = {{0, first}, {0, second}};
  area.image_sectors = 8;
  sim::SetSwapCodeArea(s.boot_data, area);
  const Bytes image(4096, 0x21);
  ASSERT_EQ(sim::WriteSwapCodeCopy(s, 0, image), sim::NandResult::kOk);
  ASSERT_EQ(sim::WriteSwapCodeCopy(s, 1, image), sim::NandResult::kOk);
}

// --- the station path -------------------------------------------------------
// The tiny flash in card mode 4: eight native blocks of 4 pages of 8 sectors.
// The system takes CIS block 3 and the swap-code blocks 6 and 7, so logical
// blocks 0-4 are native blocks 0, 1, 2, 4 and 5: 160 sectors.
struct StationCase {
  const char* name;
  std::uint32_t total = 160;
  std::vector<std::uint16_t> listed_bad;          // list A of the bad-block information
  std::vector<std::uint16_t> factory_bad;         // native blocks bad on the flash
  bool bad_block_info = true;
  std::vector<std::uint32_t> failing;             // sectors of LUN 0 that fail
};

void PrintTo(const StationCase& c, std::ostream* os) { *os << c.name; }

class StationUserSpace : public testing::TestWithParam<StationCase> {};

TEST_P(StationUserSpace, ServesTheBlocksItsTablesLeaveAndFailsTheRest) {
  const StationCase& c = GetParam();
  TestDrive d(WithBadBlocks(TinyProfile(), c.factory_bad));
  d->WithState([&c](sim::DriveState& s) {
    s.boot_data[0] = 4;
    s.boot_data[39] = 0x08;  // VXPlane 2
    s.boot_data[336] = 0;
    s.boot_data[337] = 3;
    InstallSwapCopies(s, 6, 7);
    if (c.bad_block_info) {
      sim::BadBlockInfo info;
      info.list_a = c.listed_bad;
      ASSERT_EQ(sim::WriteBadBlockInfo(s, info), sim::NandResult::kOk);
    }
    const Bytes cis = PiaCis(c.total);
    ASSERT_EQ(sim::WriteCisCopy(s, 0, std::span<const std::uint8_t, sim::kCisBytes>(cis.data(), cis.size())),
              sim::NandResult::kOk);
  });
  d->PowerCycle();
  ASSERT_EQ(d->Mode(), sim::ControllerMode::kSwapCode);
  const Result capacity = OnUnit(*d, 0, Ten(0x25, 0, 0), DD::kIn, Bytes(8));
  ASSERT_TRUE(Good(capacity));
  EXPECT_EQ(capacity.data, (Bytes{0, 0, 0, static_cast<std::uint8_t>(c.total - 1), 0, 0, 2, 0}));
  EXPECT_EQ(FailingSectors(*d, 0, c.total), c.failing);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, StationUserSpace,
    testing::Values(StationCase{"all_served"},
                    // One sector more than the five blocks: that sector fails.
                    StationCase{"one_sector_over", 161, {}, {}, true, {160}},
                    // A listed bad block leaves four blocks: the last 32 sectors fail.
                    StationCase{"a_listed_bad_block", 160, {1}, {1}, true, Range(128, 160)},
                    // A bad block the list leaves out: its logical block fails.
                    StationCase{"an_unlisted_bad_block", 160, {}, {2}, true, Range(64, 96)},
                    StationCase{"no_bad_block_information", 160, {}, {}, false, Range(0, 160)}),
    testing::PrintToStringParamName());

// A sector lies in the page of its block that its offset names; it survives a
// power cycle and a reset, and sectors never written read as zeros.
TEST(StationUserSpaceData, ASectorLivesInItsPageAndSurvivesAReset) {
  TestDrive d;
  d->WithState([](sim::DriveState& s) {
    s.boot_data[0] = 4;
    s.boot_data[336] = 0;
    s.boot_data[337] = 3;
    InstallSwapCopies(s, 6, 7);
    ASSERT_EQ(sim::WriteBadBlockInfo(s, {}), sim::NandResult::kOk);
    const Bytes cis = PiaCis(160);
    sim::WriteCisCopy(s, 0, std::span<const std::uint8_t, sim::kCisBytes>(cis.data(), cis.size()));
  });
  d->PowerCycle();
  // Sector 77: logical block 2 (native block 2), its page 1, sector 5 of the
  // native page: plane 1's page 1, its second sector.
  ASSERT_TRUE(Good(WriteLun(*d, 0, 77, Pattern(77, 9))));
  d->WithState([](sim::DriveState& s) {
    Bytes raw(512);
    sim::PageReadInfo info;
    ASSERT_EQ(s.nand.Read(sim::PhysPage{{0, 1, 2}, 1}, 512, raw, info), sim::NandResult::kOk);
    EXPECT_EQ(raw, Pattern(77, 9));
  });
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x02, 0, 0, 0x03, 0, 0, 0, 0, 0})));  // reset
  d->PowerCycle();
  const Result r = ReadLun(*d, 0, 76, 2);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 512), Bytes(512, 0));
  EXPECT_EQ(Bytes(r.data.begin() + 512, r.data.end()), Pattern(77, 9));
  // The page the write touched holds the data; its block took no erase.
  const sim::DriveCounters counters = d->Counters();
  EXPECT_EQ(counters.lba_sectors_written, 1u);
  EXPECT_EQ(counters.lba_sectors_read, 2u);
}

// --- the engine's tables ------------------------------------------------------
// Two planes of 16 blocks of 4 pages of 8 sectors in card mode 4: 16 native
// blocks of 64 sectors. Link-table blocks 2 (copy 0) and 5 (copy 1), CIS
// blocks 3 and 4 (the bad-block table in pages 0 and 1, the CIS in page 2),
// swap code in 6 and 7; the link table maps logical blocks 0-9 onto native
// blocks 0, 1, 8 ... 15.
sim::FlashProfile EngineProfile() {
  sim::FlashProfile p = TinyProfile();
  p.blocks_per_plane = 16;
  p.page_sectors = 8;
  return p;
}

const std::vector<std::uint32_t> kEngineBlocks = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15};

struct EngineCase {
  const char* name;
  std::uint32_t total = 640;
  std::vector<std::uint32_t> blocks = kEngineBlocks;
  std::vector<std::uint16_t> factory_bad;
  std::vector<int> damaged_link_copies;  // copies whose link page reads uncorrectable
  bool bad_block_table = true;
  std::vector<std::uint32_t> failing;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

void LayEngineTables(sim::DriveState& s, const EngineCase& c) {
  std::vector<std::uint8_t>& b = s.boot_data;
  b[0] = 4;
  std::copy_n("BOOTDG", 6, b.begin() + 17);
  b[38] = 0x00;
  b[39] = 0x08;  // VXPlane 2
  b[52] = 0;
  b[53] = 4;  // user pages
  b[57] = 16;
  b[58] = 8;
  b[336] = 0;
  b[337] = 3;
  b[338] = 0;
  b[339] = 4;
  sim::LinkTableArea area;
  area.link_blocks = {{0, 2}, {0, 5}};
  sim::SetLinkTableArea(b, area);
  InstallSwapCopies(s, 6, 7);
  ASSERT_EQ(sim::WriteLinkTable(s, c.blocks), sim::NandResult::kOk);
  for (int copy : c.damaged_link_copies)
    s.nand.SetBitErrors(sim::PhysPage{{0, 0, static_cast<std::uint16_t>(copy == 0 ? 2 : 5)}, 0}, {200});
  Bytes header(512, 0);
  header[0] = 0x97;
  header[1] = 0x01;
  for (std::uint32_t block : {3u, 4u}) {
    if (c.bad_block_table)
      for (std::uint32_t page : {0u, 1u}) ASSERT_EQ(sim::ProgramNativePage(s, block, page, 0, header, Bytes(8192, 0)),
                                                    sim::NandResult::kOk);
    Bytes cis_header(512, 0);
    cis_header[0] = 0x97;
    std::copy_n("CIS", 3, cis_header.begin() + 2);
    Bytes page = PiaCis(c.total);
    page.resize(8192, 0x00);
    ASSERT_EQ(sim::ProgramNativePage(s, block, 2, 0, cis_header, page), sim::NandResult::kOk);
  }
}

class EngineUserSpace : public testing::TestWithParam<EngineCase> {};

TEST_P(EngineUserSpace, ServesTheLinkTableAndFailsWhatItDoesNotBack) {
  const EngineCase& c = GetParam();
  TestDrive d(WithBadBlocks(EngineProfile(), c.factory_bad));
  d->WithState([&c](sim::DriveState& s) { LayEngineTables(s, c); });
  d->PowerCycle();
  ASSERT_EQ(d->Mode(), sim::ControllerMode::kSwapCode);
  EXPECT_EQ(d->UserSectors(), c.total);
  EXPECT_EQ(FailingSectors(*d, 0, c.total), c.failing);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, EngineUserSpace,
    testing::Values(EngineCase{"all_served"},
                    // The PIA promises one block more than the link table holds.
                    EngineCase{"one_block_over", 704, kEngineBlocks, {}, {}, true, Range(640, 704)},
                    // An entry onto a block the flash reports bad: that logical block fails.
                    EngineCase{"an_entry_on_a_bad_block", 640, kEngineBlocks, {9}, {}, true, Range(192, 256)},
                    // Copy 1 stands in for an unreadable copy 0; without both the table is lost.
                    EngineCase{"copy_0_unreadable", 640, kEngineBlocks, {}, {0}},
                    EngineCase{"both_copies_unreadable", 640, kEngineBlocks, {}, {0, 1}, true, Range(0, 640)},
                    EngineCase{"no_bad_block_table", 640, kEngineBlocks, {}, {}, false, Range(0, 640)}),
    testing::PrintToStringParamName());

// Block 255 of a zone is an entry like any other (zone, 0xFF): only 0xFF in
// both columns leaves a logical block without one.
TEST(EngineUserSpaceTables, BlockTwoHundredFiftyFiveOfAZoneIsMapped) {
  sim::DriveConfig cfg;
  cfg.profile = EngineProfile();
  cfg.profile.blocks_per_plane = 256;
  TestDrive d(cfg);
  EngineCase c{"block_255", 192, {255, 0, 254}};
  d->WithState([&c](sim::DriveState& s) { LayEngineTables(s, c); });
  d->PowerCycle();
  ASSERT_EQ(d->Mode(), sim::ControllerMode::kSwapCode);
  d->WithState([](sim::DriveState& s) {
    ASSERT_TRUE(s.user_map.has_value());
    EXPECT_EQ(s.user_map->blocks, (std::vector<std::uint32_t>{255, 0, 254}));
  });
  EXPECT_EQ(FailingSectors(*d, 0, 192), std::vector<std::uint32_t>{});
}

// Hidden page mode on a 3D flash (flash type 4) keeps the system tables in the
// strong pages; the user data holds every user page of a block. Three strong
// pages and four user pages: page 3 of each block serves sectors too.
TEST(EngineUserSpaceTables, HiddenPageModeServesEveryUserPageOfABlock) {
  sim::DriveConfig cfg;
  cfg.profile = EngineProfile();
  TestDrive d(cfg);
  d->WithState([](sim::DriveState& s) {
    LayEngineTables(s, EngineCase{"hidden"});
    std::vector<std::uint8_t>& b = s.boot_data;
    b[32] = 0x40;  // flash type 4
    b[38] = 0x07;  // hidden and random page mode, data in the user pages
    b[54] = 0;
    b[55] = 3;     // strong pages
    b[261] = 1;    // a strong page table of 256 entries, after the 2048 bytes of the sections
    std::fill(b.begin() + 2048, b.begin() + 2560, 0xFF);
    for (std::uint8_t page = 0; page < 3; ++page) {
      b[2048 + 2 * page] = 0;
      b[2048 + 2 * page + 1] = page;
    }
  });
  d->PowerCycle();
  ASSERT_EQ(d->Mode(), sim::ControllerMode::kSwapCode);
  EXPECT_EQ(d->UserSectors(), 640u);
  EXPECT_EQ(FailingSectors(*d, 0, 640), std::vector<std::uint32_t>{});
  // Sector 48 is the first of page 3 of logical block 0 (native block 0).
  d->WithState([](sim::DriveState& s) {
    Bytes raw(512);
    sim::PageReadInfo info;
    ASSERT_EQ(s.nand.Read(sim::PhysPage{{0, 0, 0}, 3}, 0, raw, info), sim::NandResult::kOk);
    EXPECT_EQ(raw, Pattern(48, 1));
  });
}

// The link page as the writer lays it, byte for byte: header B4 00 00 00 00
// 01, zones in bytes 0-255, blocks from 256, group flags from 512, 0xFF from
// 768; the last link table's link page count at 0x580.
TEST(EngineUserSpaceTables, TheLinkPageBytesAsTheEngineWritesThem) {
  sim::DriveConfig cfg;
  cfg.profile = EngineProfile();
  TestDrive d(cfg);
  d->WithState([](sim::DriveState& s) {
    LayEngineTables(s, EngineCase{"bytes"});
    Bytes data(4096);
    sim::StatusSector status{};
    ASSERT_EQ(sim::ReadNativePage(s, 2, 0, 0, data, status), sim::NandResult::kOk);
    EXPECT_EQ(Bytes(status.begin(), status.begin() + 6), (Bytes{0xB4, 0x00, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(data.begin() + 256, data.begin() + 260), (Bytes{0x00, 0x01, 0x08, 0x09}));
    EXPECT_EQ(data[265], 0x0F);
    EXPECT_EQ(data[266], 0xFF);  // past the ten entries
    EXPECT_EQ(data[512], 0x00);
    EXPECT_EQ(data[768 + 266], 0xFF);
    EXPECT_EQ(Bytes(data.begin() + 0x580, data.begin() + 0x584), (Bytes{0, 0, 0, 1}));
    ASSERT_EQ(sim::ReadNativePage(s, 5, 0, 0, data, status), sim::NandResult::kOk);
    EXPECT_EQ(status[0], 0xB5);
  });
}

// Boot data the host gave the controller lives in its working memory: a reset
// finds no root block and leaves the ROM without it, so the swap code does
// not start; boot data the flash holds boots again.
TEST(EngineUserSpaceBoot, BootDataTheHostGaveDoesNotOutliveAReset) {
  sim::DriveConfig cfg;
  cfg.profile = EngineProfile();
  TestDrive d(cfg);
  d->WithState([](sim::DriveState& s) {
    LayEngineTables(s, EngineCase{"host"});
    s.boot_data_from_host = true;
  });
  d->PowerCycle();
  EXPECT_EQ(d->Mode(), sim::ControllerMode::kRom);
  EXPECT_EQ(d->UserSectors(), 0u);
  d->WithState([](sim::DriveState& s) { EXPECT_EQ(s.boot_data[17], 0xFF); });
}

}  // namespace
}  // namespace sim_test
