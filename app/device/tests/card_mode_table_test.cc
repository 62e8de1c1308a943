// Card-mode table conversion into boot information, geometry, capacity and the
// part-number texts, against tables written at their byte offsets.
#include "device/card_mode_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "card_mode_table_fixture.h"
#include "device/flash_geometry.h"

namespace qv::device {
namespace {

using testing::SampleTable;
using testing::TableBytes;

// Card mode 5 works with two CE ways and mode 4 with one, which changes the derived sizes. The
// eight ID bytes land in boot information bytes 1 to 8 and the page type in byte 23.
BootInfoSource Source(int card_mode = 5) {
  BootInfoSource s;
  s.card_mode = card_mode;
  s.flash_id = {0x98, 0xDE, 0x94, 0x93, 0x76, 0x50, 0x08, 0x04};
  s.ce_bitmap = 0x03;
  s.id_page_type = 17;
  return s;
}

// The output starts as zeros, so a byte expected to be 0xFF must have been written by the
// conversion. A failed parse is reported, but the array is still returned.
std::array<std::uint8_t, kBootInfoBytes> Parse(const TableBytes& t, int card_mode = 5) {
  std::array<std::uint8_t, kBootInfoBytes> out{};
  EXPECT_EQ(ParseCardModeTable(t.Table(), Source(card_mode), out), 1);
  return out;
}

// Writes consecutive bytes from the given position, without a bounds check.
void Put(std::array<std::uint8_t, kBootInfoBytes>& b, std::size_t at,
         std::initializer_list<std::uint8_t> values) {
  for (std::uint8_t v : values) b[at++] = v;
}

TEST(CardModeTable, SampleTableGivesEveryBootInfoByte) {
  std::array<std::uint8_t, kBootInfoBytes> want;
  // Bytes that no later line sets must come out as 0xFF, so a stray write anywhere in the block
  // shows up.
  want.fill(0xFF);
  Put(want, 0, {5, 0x98, 0xDE, 0x94, 0x93, 0x76, 0x50, 0x08, 0x04});
  Put(want, 9, {0x7E, 2, 0x0B, 0x84, 0x83, 0xE0, 0x1F, 0x03, 'V', 'X', 'K', '6', '4', '1', 17});
  std::array<std::uint8_t, 4> ce_table;
  ce_table.fill(0xFF);
  // The expected CE bytes come from the library's own function, so this test checks where they are
  // placed and not how they are built.
  GetVX641VXCETable(ce_table, 0x03, 5);
  Put(want, 24, {ce_table[0], ce_table[1], ce_table[2], ce_table[3]});
  Put(want, 28, {0x10, 0x20, 0x30, 0x40, 0x08, 0x1A, 0x20, 0x02, 0x0F, 0x12, 0x01, 0x4B});
  Put(want, 40, {0xA1, 0xA2, 0, 0x8D, 0x79, 0xB5, 0x07});
  // 2 CE ways, 2 planes, S 16, N 2, PPB 256 (code 3), V 2 (list), U = PPB.
  Put(want, 48, {0x03, 0xE8, 0x02, 0x00, 0x02, 0x00, 0x00, 0x04, 2, 32, 16, 4});
  Put(want, 61, {0xED});
  Put(want, 63, {0x63, 0x04, 0x00, 0x01, 0x00, 0x20, 0x00, 2, 32, 16, 3, 8, 0x05, 32, 40});
  Put(want, 79, {0x55});
  Put(want, 86, {0x10, 1, 0xC1, 0xC0, 0xC2, 0xC5, 0xC6, 0x0D, 0x7F});
  Put(want, 104, {0x42});
  // The 64 table bytes from offset 1668 are copied unchanged.
  for (std::size_t i = 0; i < 64; ++i) want[112 + i] = static_cast<std::uint8_t>(i * 3);
  // Only the low half of each 32-bit table word is kept, high byte first: 0x11110001 becomes 0, 1.
  // The separate value 0x2340 goes between the fifth and sixth words.
  Put(want, 176, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0x23, 0x40, 0, 6, 0, 7});
  // The page list is stored low byte first, unlike the parameters from byte 224 on. It stops
  // before the 0xFFFF entry.
  Put(want, 192, {10, 0, 20, 0});
  Put(want, 224, {0x12, 0x34, 0, 1, 0, 2, 0, 3});
  Put(want, 232, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00});
  Put(want, 244, {0x07, 0x77});
  // Lengths 2,2,16,4,5,2,1,1,4,0,3,0: sum 40, 20 units; c = ceil(20 / 7) = 3 > 2 entries.
  Put(want, 250, {0, 0, 2, 7, 2, 20, 20, 12, 2, 2, 16, 4, 5, 2, 1, 1, 4, 0, 3, 0});
  Put(want, 271, {0});
  Put(want, 288, {1, 1});
  Put(want, 291, {0, 3});
  // Most sample values here repeat their own table offsets, which shows the order: the words from
  // 612 and 616 come before those from 604 and 608.
  Put(want, 416, {0x86, 0x90, 0x94, 0x98, 0x06, 0x12, 0x06, 0x16, 0x06, 0x04, 0x06, 0x08});
  const auto got = Parse(SampleTable());
  for (std::size_t i = 0; i < kBootInfoBytes; ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
}

// The table still holds nonzero lengths for these optional tables, so a clear flag must override
// them. Both the parameter words and the lengths are checked.
TEST(CardModeTable, OptionalTablesWithTheirFlagsClearAreAbsent) {
  auto t = SampleTable();
  t.Set(520, {0x00}).Set(523, {0x00}).Set(566, {0, 0}).Set(11265, {0, 9});
  const auto b = Parse(t);
  for (std::size_t at : {232u, 234u, 236u, 238u, 240u, 242u, 244u, 246u}) {
    EXPECT_EQ(b[at], 0xFF) << at;
    EXPECT_EQ(b[at + 1], 0xFF) << at;
  }
  for (std::size_t at = 262; at <= 269; ++at) EXPECT_EQ(b[at], 0) << at;
  EXPECT_EQ(b[256], 12);  // only 2 + 2 + 16 + 4 sectors left
}

// The lengths add up to 37 sectors. Byte 256 counts units of two sectors, rounded up, so it holds
// 19.
TEST(CardModeTable, LengthSumAndCountOfLengthsWithinTheirMaxima) {
  auto t = SampleTable();
  t.Set(11265, {0, 0});  // 2,2,16,4,5,2,1,1,4,0,0,0
  auto b = Parse(t);
  EXPECT_EQ(b[256], 19);
  EXPECT_EQ(b[255], 19);
  EXPECT_EQ(b[257], 12);
  // The sum becomes 38 sectors, still 19 units. Byte 260 keeps the 17 as it stands, and only the
  // count in byte 257 drops.
  t.Set(550, {17});  // a user page table over its maximum is still summed, not counted
  b = Parse(t);
  EXPECT_EQ(b[257], 11);
  EXPECT_EQ(b[260], 17);
}

// The end marker in the first position makes the list empty. Boot information then gets entries 0
// to 15 and a count of 16, but the geometry still reports no spare blocks.
TEST(CardModeTable, AnEmptyPageListGivesTheSixteenDefaultEntries) {
  auto t = SampleTable();
  t.Le16(1780, 0xFFFF);
  const auto b = Parse(t);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(b[192 + 2 * i], i);
    EXPECT_EQ(b[193 + 2 * i], 0);
  }
  EXPECT_EQ(b[254], 16);
  EXPECT_EQ(GeometryOf(t.Table()).spare_blocks, 0);
}

// With codes in use, an explicit page count wins unless it is 0 or 0xFFFF, and the spare blocks
// are counted from the page list. With codes off, the explicit count is taken as it is, even
// 0xFFFF, and the spare count is read from offset 11270.
TEST(CardModeTable, PagesPerBlockAndSpareBlocks) {
  struct Case {
    std::uint8_t use_codes;
    std::uint16_t explicit_ppb;
    std::uint16_t ppb;
    std::uint16_t spare;
  };
  for (const Case& c : {Case{1, 0xFFFF, 256, 2}, Case{1, 0, 256, 2}, Case{1, 300, 300, 2},
                        Case{0, 0xFFFF, 0xFFFF, 77}, Case{0, 64, 64, 77}}) {
    auto t = SampleTable();
    t.Set(11269, {c.use_codes}).Le16(11267, c.explicit_ppb).Le16(11270, 77);
    const CardModeGeometry g = GeometryOf(t.Table());
    EXPECT_EQ(g.pages_per_block, c.ppb) << int{c.use_codes} << " " << c.explicit_ppb;
    EXPECT_EQ(g.spare_blocks, c.spare);
    EXPECT_EQ(g.block_unit, c.ppb);  // byte 527 bit 3 clear
  }
  auto t = SampleTable();
  t.Set(527, {0x08});
  // With bit 3 set, the block unit no longer follows the 256 pages per block.
  EXPECT_EQ(GeometryOf(t.Table()).block_unit, 2);
}

TEST(CardModeTable, PageSizeCodesAndEccLevels) {
  const std::uint32_t page[] = {2048, 4096, 8192, 12288, 16384, 0, 0, 0};
  for (std::uint8_t code = 0; code < 8; ++code) {
    auto t = SampleTable();
    // The page size code sits in bits 4 to 6 of byte 522.
    t.Set(522, {static_cast<std::uint8_t>(code << 4)});
    EXPECT_EQ(GeometryOf(t.Table()).page_bytes, page[code]) << int{code};
    if (page[code] != 0) {
      EXPECT_EQ(Parse(t)[58], page[code] / 512);
      continue;
    }
    // No page size: no page would hold the header and the CIS after it.
    std::array<std::uint8_t, kBootInfoBytes> out;
    // The fill value shows that a refused table leaves the output untouched.
    out.fill(0x5A);
    EXPECT_EQ(ParseCardModeTable(t.Table(), Source(), out), 0) << int{code};
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0x5A; }));
  }
  const std::uint8_t ecc[] = {0, 24, 28, 40, 48, 56, 64, 70, 36, 72, 0, 0, 0, 0, 0, 0};
  // The levels do not rise with the index: 7 gives 70, 8 gives 36 and 9 gives 72. Indexes 0 and 10
  // to 15 give 0.
  for (std::uint8_t i = 0; i < 16; ++i) EXPECT_EQ(EccBitsOf(i), ecc[i]) << int{i};
}

TEST(CardModeTable, ZoneUnitsAndBlocksPerUnit) {
  auto t = SampleTable();
  t.Le32(1740, 40).Set(11269, {0}).Le16(11267, 1).Set(527, {0x00});
  auto b = Parse(t, 4);  // one CE way: W = 1 page per block
  EXPECT_EQ(b[289], 3);  // ceil(40 / 16)
  EXPECT_EQ(b[288], 3);
  t.Set(602, {3, 1});
  b = Parse(t, 4);
  EXPECT_EQ(b[10], 0x23);
}

// The middle zone is marked 0xFF at offset 7925 and adds nothing. The other two lose 5 and 7
// blocks, leaving 995 + 993 = 1,988.
TEST(CardModeTable, CapacityCountsTheGoodBlocksOfEveryZone) {
  // 8,192 x 2 x 256 x ((1000 - 5) + (1000 - 7)) x 2 CEs / 512
  EXPECT_EQ(CardModeCapacitySectors(SampleTable().Table(), 2), 32571392u);
  auto t = SampleTable();
  // Now all three zones count: 3 x 32,768 = 98,304, of which 16 bits keep 32,768.
  t.Le32(1748, 0x8000).Set(7924, {0, 0, 0});  // the 16-bit sum wraps
  EXPECT_EQ(CardModeCapacitySectors(t.Table(), 1), 16ull * 2 * 256 * 0x8000);
}

// 0x9A loses its top bit and becomes 0x1A; 0xFF loses bits 4 and 5 and becomes 0xCF. The other
// bits must survive.
TEST(CardModeTable, LoadingClearsTheTwoReservedBitFields) {
  auto t = SampleTable().Table();
  t.Boot36[0] = 0xFF;
  NormalizeLoadedTable(t);
  EXPECT_EQ(t.Flags[1], 0x1A);
  EXPECT_EQ(t.Boot36[0], 0xCF);
}

// The ID text takes the first eight bytes only, so the ninth, 0xCD, is not shown. Digits are upper
// case and zero bytes keep both digits.
TEST(CardModeText, PartNumberTexts) {
  const std::uint8_t id[] = {0x98, 0x3a, 0x0f, 0, 1, 2, 3, 0xAB, 0xCD};
  EXPECT_EQ(FlashIdText(id), u"983A0F00010203AB");
  EXPECT_EQ(CeText(8), u"08");
  EXPECT_EQ(CeText(16), u"16");
  const char16_t* types[] = {u"SD", u"TG", u"OF", u"ST", u""};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(FlashTypeText(i), types[i]);
  // A second argument of 3 gives 8 CEs; with 0 or 1 these counts come back as passed.
  EXPECT_EQ(ForcedCECount(2, 3), 8);
  EXPECT_EQ(ForcedCECount(2, 0), 2);
  EXPECT_EQ(ForcedCECount(3, 1), 3);
}

}  // namespace
}  // namespace qv::device
