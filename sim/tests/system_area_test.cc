// The system area of a produced drive on the simulated flash, read back with the
// controller's native-page commands; the ROM's erase after the swap code's jump.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/system_area.h"
#include "test_util.h"

namespace {

using sim_test::Bytes;
using sim_test::Good;
using sim_test::In;
using sim_test::TestDrive;
using sim_test::VxCdb;

// Card mode 4 (one way, two planes) on the tiny flash: native pages of 8 sectors.
sim::DriveConfig ProducedConfig() {
  sim::DriveConfig cfg;
  cfg.profile = sim_test::TinyProfile();
  // Everything not set below stays 0xFF, which marks an unused entry. The fill has to come before
  // SetSwapCodeArea, or it would wipe the table written there.
  cfg.boot_data.assign(sim::kBootDataBytes, 0xFF);
  cfg.boot_data[0] = 4;
  // Bytes 336-337 name the CIS block, high byte first: block 2. Bytes 338-339, for a second one,
  // stay 0xFF.
  cfg.boot_data[336] = 0;
  cfg.boot_data[337] = 2;
  sim::SwapCodeArea area;
  area.table = {{0, 5}, {0, 6}};
  // 12 sectors on pages of 8 take two pages: page 0 is full, page 1 holds the last 4 sectors.
  area.image_sectors = 12;
  area.page_sectors = 8;
  sim::SetSwapCodeArea(cfg.boot_data, area);
  return cfg;
}

TEST(SystemArea, TheSwapCodeTableAndItsCopies) {
  TestDrive d(ProducedConfig());
  const Bytes image = [] {
    Bytes b(12 * 512);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
  }();
  d->WithState([&](sim::DriveState& s) {
    EXPECT_EQ(s.boot_data[292], 2);
    EXPECT_EQ(s.boot_data[294], 1);
    // Two bytes per entry, zone and block; the third entry is unused and stays 0xFF.
    EXPECT_EQ(Bytes(s.boot_data.begin() + 340, s.boot_data.begin() + 346), (Bytes{0, 5, 0, 6, 0xFF, 0xFF}));
    EXPECT_EQ(s.boot_data[404], 0);
    EXPECT_EQ(s.boot_data[405], 12);
    EXPECT_EQ(s.boot_data[76], 8);
    ASSERT_EQ(sim::WriteSwapCodeCopy(s, 0, image), sim::NandResult::kOk);
    EXPECT_EQ(sim::WriteSwapCodeCopy(s, 2, image), sim::NandResult::kOutOfRange);  // entry 2 is empty
  });
  // Only copy 0 is on the flash, so the drive has to start its swap code from block 5.
  d->PowerCycle();
  ASSERT_EQ(d->Mode(), sim::ControllerMode::kSwapCode);
  // Page 1: data bytes 4,096.. of the image, 0xFF after its end; header D2 "SWAP" 1 0.
  const auto r = In(*d, VxCdb(0x14, 0, 5, 1, 9, 0, 0), 9 * 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(r.data[0], image[4096]);
  EXPECT_EQ(r.data[2047], image[6143]);
  EXPECT_EQ(r.data[2048], 0xFF);
  EXPECT_EQ(Bytes(r.data.begin() + 4096, r.data.begin() + 4103), (Bytes{0xD2, 'S', 'W', 'A', 'P', 1, 0}));
  // Block 6 belongs to copy 1, which was not written.
  d->WithState([](sim::DriveState& s) { EXPECT_TRUE(sim::NativeBlockErased(s, 6)); });
}

TEST(SystemArea, BadBlockInformationPages) {
  TestDrive d(ProducedConfig());
  d->WithState([](sim::DriveState& s) {
    sim::BadBlockInfo info;
    info.list_a = {0x0123, 0x0007};
    // A count without a list: list_b stays empty, yet 129 is stored. With the two entries of
    // list_a the total becomes 131.
    info.count_b = 129;
    ASSERT_EQ(sim::WriteBadBlockInfo(s, info), sim::NandResult::kOk);
    std::array<std::uint8_t, sim::kCisBytes> cis{};
    cis[2] = 0x05;
    ASSERT_EQ(sim::WriteCisCopy(s, 0, cis), sim::NandResult::kOk);  // the tiny block has 4 pages
  });
  sim_test::MakeFlashReady(*d);
  const auto p1 = In(*d, VxCdb(0x14, 0, 2, 1, 7), 7 * 512);
  ASSERT_TRUE(Good(p1));
  // Total, count of list A and count of list B, each two bytes with the high byte first.
  EXPECT_EQ(Bytes(p1.data.begin() + 768, p1.data.begin() + 774), (Bytes{0, 131, 0, 2, 0, 129}));
  EXPECT_EQ(p1.data[3072], 0x97);
  // The page shares the first header byte 0x97 with a CIS page but lacks its "CIS" tag, so the
  // search below has to find the real CIS page in the same block.
  EXPECT_NE(p1.data[3074], 'C');
  const auto p2 = In(*d, VxCdb(0x14, 0, 2, 2, 7), 7 * 512);
  ASSERT_TRUE(Good(p2));
  // Each entry takes 8 bytes, with the block number in bytes 1 and 2: 0x0123, then 0x0007.
  EXPECT_EQ(Bytes(p2.data.begin(), p2.data.begin() + 16),
            (Bytes{0, 0x01, 0x23, 0, 0, 0, 0, 0, 0, 0x00, 0x07, 0, 0, 0, 0, 0}));
  d->WithState([](sim::DriveState& s) {
    const auto cis = sim::FindCurrentCis(s);
    ASSERT_TRUE(cis);
    EXPECT_EQ((*cis)[2], 0x05);
    EXPECT_FALSE(sim::NativeBlockErased(s, 2));
  });
}

TEST(SystemArea, BadBlockInformationInTheSecondCisBlockWithItsOwnTotal) {
  TestDrive d(ProducedConfig());
  d->WithState([](sim::DriveState& s) {
    s.boot_data[338] = 0;
    s.boot_data[339] = 3;
    sim::BadBlockInfo info;
    info.list_b = {0x0009};
    // A total that is set is stored as given, even though list_b has an entry: the header reads 0,
    // 0, 1.
    info.total = 0;
    info.second_block = true;
    ASSERT_EQ(sim::WriteBadBlockInfo(s, info), sim::NandResult::kOk);
    // second_block sends the pages to block 3, so block 2 stays untouched.
    EXPECT_TRUE(sim::NativeBlockErased(s, 2));
  });
  sim_test::MakeFlashReady(*d);
  const auto p1 = In(*d, VxCdb(0x14, 0, 3, 1, 7), 7 * 512);
  ASSERT_TRUE(Good(p1));
  EXPECT_EQ(Bytes(p1.data.begin() + 768, p1.data.begin() + 774), (Bytes{0, 0, 0, 0, 0, 1}));
  // List B is on page 3; list A was on page 2.
  const auto p3 = In(*d, VxCdb(0x14, 0, 3, 3, 7), 7 * 512);
  ASSERT_TRUE(Good(p3));
  EXPECT_EQ(Bytes(p3.data.begin(), p3.data.begin() + 3), (Bytes{0, 0x00, 0x09}));
}

TEST(SystemArea, AZotTablePageReadsWithItsMarkerAndKindInTheStatusSector) {
  // 16 KB pages: a 15-sector FS read holds 14 data sectors and the status sector.
  sim::DriveConfig cfg;
  cfg.profile = sim::StandardProfile(1, 1);
  TestDrive d(cfg);
  Bytes table(sim::kZotTablePages * sim::kZotTablePageBytes);
  // 7 * 4096 is a multiple of 256, so without i / 4096 each 4096-byte piece would be the same and
  // a mix-up of table pages would go unnoticed.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  const std::uint16_t pages[sim::kZotTablePages] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  d->WithState([&](sim::DriveState& s) {
    ASSERT_EQ(sim::WriteZotTable(s, sim::ZotLocation{1, 0x0042}, pages, table, true), sim::NandResult::kOk);
    // A page without the marker, written by hand.
    ASSERT_EQ(sim::WriteZotPage(s, sim::ZotLocation{0, 7}, 2, 0xC1, Bytes(100, 0x33), 0x00), sim::NandResult::kOk);
  });
  sim_test::MakeFlashReady(*d);
  struct Case {
    std::size_t table_page;
    std::uint8_t kind;
  };
  // The first and last table page of each kind: 0-1 are 0xC0, 2-9 0xC1, 10-17 0xC2, and 18 is
  // 0xC3.
  for (const Case c : {Case{0, 0xC0}, Case{1, 0xC0}, Case{2, 0xC1}, Case{9, 0xC1}, Case{10, 0xC2}, Case{17, 0xC2},
                       Case{18, 0xC3}}) {
    SCOPED_TRACE(c.table_page);
    const std::uint16_t page = pages[c.table_page];
    // FS read, mode 0xA0, plane 1, zone 0, block 0x42, 15 sectors.
    const auto r = In(*d, {0xE0, 0x16, 0xA8, 0x00, 0x42, static_cast<std::uint8_t>(page >> 8),
                           static_cast<std::uint8_t>(page), 0x17, 15}, 15 * 512);
    ASSERT_TRUE(Good(r));
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.begin() + 4096, table.begin() + 4096 * c.table_page));
    EXPECT_EQ(r.data[4096], 0xFF);  // the rest of the data area is erased
    EXPECT_EQ(r.data[7167], 0xFF);
    // 14 data sectors end at byte 7168, where the status sector starts; its byte 0 is the marker
    // and its byte 5 the kind.
    EXPECT_EQ(r.data[7168], 0xEF);
    EXPECT_EQ(r.data[7173], c.kind);
  }
  // Mode 0xA0 without the 0x08 bit reads plane 0, here block 7, page 2.
  const auto plain = In(*d, {0xE0, 0x16, 0xA0, 0x00, 0x07, 0x00, 0x02, 0x17, 15}, 15 * 512);
  ASSERT_TRUE(Good(plain));
  EXPECT_EQ(plain.data[0], 0x33);
  EXPECT_EQ(plain.data[7168], 0x00);
  EXPECT_EQ(plain.data[7173], 0xC1);
  // The same table page 10 has kind 0xC2 in the table above; with false it is 0xC1.
  EXPECT_EQ(sim::ZotPageKind(10, false), 0xC1);
}

TEST(SystemArea, TheRomErasesAfterTheJumpThatLeavesTheFlashUp) {
  for (std::uint8_t argument : {0, 8}) {
    SCOPED_TRACE(argument);
    TestDrive d(ProducedConfig());
    // The flash has to work before the jump, or there would be nothing for the jump to leave up.
    sim_test::MakeFlashReady(*d);
    ASSERT_TRUE(Good(sim_test::Exec(*d, {0xE0, 0x02, 0, 0, 0x04, argument, 0, 0, 0, 0})));
    EXPECT_EQ(d->Mode(), sim::ControllerMode::kRom);
    // Both arguments end in the ROM, but the erase of block 5 must succeed after argument 0 and be
    // refused after 8.
    EXPECT_EQ(Good(sim_test::Exec(*d, {0xE0, 0x11, 0, 0, 5, 0, 0, 0, 0, 0})), argument == 0);
  }
}

}  // namespace
