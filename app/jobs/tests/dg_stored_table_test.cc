// The pure rules of the stored sort-out read and the sort-out comparison,
// against values worked out by hand.
#include "jobs/dg_stored_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::jobs {
namespace {

using Address = StoredCandidate;

// In each row a0 is 0 and a1 is 4 x j, so j = 3 gives 0x0C. The two rows with i = 9 compute a3 by
// a shift of k halved and rounded down: k = 3 shifts by 1, and k = 18 shifts by 9, which leaves
// nothing in the byte.
TEST(StoredRecordAddress, PhaseOneTakesItsRowTables) {
  struct Case {
    int i, k, j;
    Address expected;  // a0..a4
  };
  const Case cases[] = {
      {3, 5, 2, {0x00, 0x08, 0x40, 0x31, 0x0C}},
      {0, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {8, 19, 3, {0x00, 0x0C, 0x2F, 0xFF, 0x10}},
      {9, 3, 1, {0x00, 0x04, 0xFF, 0x07, 0x00}},   // (4 << 1) - 1
      {9, 18, 0, {0x00, 0x00, 0x00, 0x00, 0x00}},  // 4 << 9 taken to a byte
      {11, 13, 0, {0x00, 0x00, 0x37, 0x76, 0x07}},
      {13, 19, 2, {0x00, 0x08, 0xF7, 0xD2, 0x0E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.i) + " " + std::to_string(c.k) + " " + std::to_string(c.j));
    EXPECT_EQ(StoredRecordPhase1Address(c.i, c.k, c.j), c.expected);
  }
}

// a1 is 4 x q, a2 is K, which stays 0 in pass 0, and a3 and a4 are the low and high byte of L
// after some bit changes. Traced for J = 130: L = 0x072A, the low byte 0x2A loses bit 3 and
// becomes 0x22, cell type 2 also loses bit 1 and gives 0x20, and the high byte 0x07 becomes 0x37.
// J = 17 and J = 145 keep bit 3, so the clearing depends on the range of J.
TEST(StoredRecordAddress, PhaseTwoByPassIndexAndCellType) {
  struct Case {
    int g, q, J, cell;
    Address expected;
  };
  const Case cases[] = {
      {0, 0, 0, 2, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {1, 1, 0, 2, {0x00, 0x04, 0x00, 0x00, 0x00}},
      {0, 0, 17, 2, {0x00, 0x00, 0x00, 0x1A, 0x01}},    // L = 25 + 256 + 1
      {1, 0, 17, 2, {0x00, 0x00, 0x20, 0x1A, 0x01}},    // K = 31 + 1
      {0, 2, 113, 2, {0x00, 0x08, 0x00, 0x00, 0x46}},   // L = 0x4608, bit 3 of a3 cleared
      {1, 0, 113, 2, {0x00, 0x00, 0x26, 0x00, 0x46}},   // K = 31 + 7, kept below 192
      {0, 0, 130, 2, {0x00, 0x00, 0x00, 0x20, 0x37}},   // L = 0x72A, low two bits cleared
      {1, 3, 130, 2, {0x00, 0x0C, 0x46, 0x20, 0x37}},   // bit 1 cleared, K = 62 + 8
      {1, 0, 130, 4, {0x00, 0x00, 0x46, 0x22, 0x37}},   // cell type 4 keeps bit 1
      {0, 0, 145, 2, {0x00, 0x00, 0x00, 0x2A, 0xCD}},   // L = 0xD2A, 0xC0 OR-ed
      {1, 0, 145, 2, {0x00, 0x00, 0x28, 0x2A, 0xCD}},
      {1, 0, 100, 2, {0x00, 0x00, 0x04, 0x02, 0x2C}},   // L = 0x2C0A less bit 3, K = 196 mod 192
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.g) + " " + std::to_string(c.q) + " " + std::to_string(c.J) +
                 " " + std::to_string(c.cell));
    EXPECT_EQ(StoredRecordPhase2Address(c.g, c.q, c.J, c.cell), c.expected);
  }
}

TEST(StoredRecordAddress, RowSplitsIntoPagePlaneAndBlock) {
  // 256 pages (byte 93 = 64), two planes: row 0x0C3140 = block 0x618, plane 1, page 0x40.
  const StoredLocation at = SplitStoredRow(0x0C3140, 64, 0x02);
  EXPECT_EQ(at.page, 0x40);
  EXPECT_EQ(at.plane, 1);
  EXPECT_EQ(at.block_high, 0x06);
  EXPECT_EQ(at.block_low, 0x18);
  // With one plane no bit is split off for it: 0x0C3140 without its eight page bits is 0x0C31, and
  // the low byte 0x31 goes to the block whole.
  const StoredLocation one = SplitStoredRow(0x0C3140, 64, 0x01);
  EXPECT_EQ(one.plane, 0);
  EXPECT_EQ(one.block_low, 0x31);
}

TEST(StoredTableLayout, ChunksPagesAndListsByForm) {
  // The chunk is half a page, 8 x 512 / 2 = 2,048 bytes, or a quarter, 1,024 bytes, in the second
  // form. Both cover the same table: 24 x 2,048 = 48 x 1,024 = 49,152 bytes.
  const auto half = StoredTableLayoutOf(8, false);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->chunk, 2048u);
  EXPECT_EQ(half->pages, 24u);
  EXPECT_EQ(half->list_at, 272u);
  const auto quarter = StoredTableLayoutOf(8, true);
  ASSERT_TRUE(quarter);
  EXPECT_EQ(quarter->chunk, 1024u);
  EXPECT_EQ(quarter->pages, 48u);
  EXPECT_EQ(quarter->list_at, 1024u);
  EXPECT_EQ(quarter->list_entries, 48u);
}

TEST(StoredTableLayout, LengthsFromTheFlashThatCannotBeReadAreRefused) {
  EXPECT_FALSE(StoredTableLayoutOf(0, false));  // no chunk: would divide by zero
  EXPECT_FALSE(StoredTableLayoutOf(4, false));  // 1,024-byte chunks: 48 pages for a 24-entry list
  EXPECT_FALSE(StoredTableLayoutOf(4, true));   // 512-byte chunks: 96 pages for 48 entries
  EXPECT_FALSE(StoredTableLayoutOf(255, false));  // a chunk bigger than the table: no page
  // 4,096-byte chunks need 12 pages, which fit the list of 24, so a list that is not full is
  // accepted.
  EXPECT_TRUE(StoredTableLayoutOf(16, false));
}

// Holds two zeroed tables, s for the stored one and n for the new one. S() and N() are fixed-size
// views of the vectors' own memory, so the vectors must keep their size while a view is in use.
class SortOutTables : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> s = std::vector<std::uint8_t>(kSortOutBytes, 0);
  std::vector<std::uint8_t> n = std::vector<std::uint8_t>(kSortOutBytes, 0);
  std::span<std::uint8_t, kSortOutBytes> S() { return std::span<std::uint8_t, kSortOutBytes>(s.data(), kSortOutBytes); }
  std::span<std::uint8_t, kSortOutBytes> N() { return std::span<std::uint8_t, kSortOutBytes>(n.data(), kSortOutBytes); }
  // Sets the fields that let a comparison pass, so each case has to spoil only one. Byte 1082
  // equals the CE count in 1096, and the little-endian room at 1076, 0x0220, is not below the
  // 0x0210 at 1090.
  static void Geometry(std::vector<std::uint8_t>& t) {
    t[1096] = 4;
    t[1082] = 4;
    t[1090] = 0x10;  // 16-bit 0x0210
    t[1091] = 0x02;
    t[1076] = 0x20;  // 0x0220: room
    t[1077] = 0x02;
  }
};

TEST_F(SortOutTables, LocationsAreMarkedInTheTableAndTheShareEntries) {
  std::array<std::uint8_t, kShareEntriesBytes> share;
  share.fill(0xFF);
  // These bytes start as 0xFF because the call clears one nibble in each, which would not show in
  // a zeroed table.
  s[0x4003] = 0xFF;
  s[0x4010] = 0xFF;
  s[0x4001] = 0xFF;
  const std::array<StoredLocation, 3> at = {StoredLocation{0x01, 1, 0x02, 0x0304},
                                            StoredLocation{0x00, 0, 0x10, 0x0020},
                                            StoredLocation{0x02, 1, 0xFF, 0x1234}};
  MarkStoredLocations(S(), share, at, 2);
  EXPECT_EQ(s[2190], 0x04);
  // Each location takes five bytes here with its last field high byte first, 0x0304 as 03 04. The
  // share entries below take eight bytes and hold the same field low byte first. The fourth share
  // entry and the last byte of each used one keep their 0xFF.
  EXPECT_EQ(std::vector<std::uint8_t>(s.begin() + 2320, s.begin() + 2335),
            (std::vector<std::uint8_t>{0x01, 1, 0x02, 0x03, 0x04, 0x00, 0, 0x10, 0x00, 0x20, 0x02, 1,
                                       0xFF, 0x12, 0x34}));
  EXPECT_EQ(share, (std::array<std::uint8_t, 32>{0, 0x01, 0x02, 0x04, 0x03, 0, 1, 0xFF,
                                                 0, 0x00, 0x10, 0x20, 0x00, 0, 0, 0xFF,
                                                 0, 0x02, 0xFF, 0x34, 0x12, 0, 1, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // n = 2 x (2 + 1) + 1 = 7, 2 x 16 = 32, 2 x (255 + 2) + 1 = 515.
  EXPECT_EQ(s[0x2000], 0x80);
  EXPECT_EQ(s[0x2004], 0x01);
  EXPECT_EQ(s[0x2040], 0x08);
  EXPECT_EQ(s[0x4003], 0x0F);
  EXPECT_EQ(s[0x4010], 0xF0);
  EXPECT_EQ(s[0x4001], 0x0F);
}

TEST_F(SortOutTables, OlderTableTailMovesAndItsSourceIsCleared) {
  // The pattern has no zero and repeats after 251 bytes, not 256, so both a skipped byte and a
  // copy shifted by 256 would be noticed.
  for (std::size_t i = 0; i < 1024; ++i) s[4864 + i] = static_cast<std::uint8_t>(i % 251 + 1);
  for (std::size_t i = 0; i < 128; ++i) s[8064 + i] = static_cast<std::uint8_t>(0x80 + i);
  s[3839] = 0x11;
  MovePX4418Tail(S());
  EXPECT_EQ(s[3840], 1);
  EXPECT_EQ(s[3840 + 1023], 1023 % 251 + 1);
  EXPECT_EQ(s[3552], 0x80);
  EXPECT_EQ(s[3552 + 127], 0xFF);
  // The byte just before the destination must survive. The destination ends at 4863, right where
  // the source begins, so clearing the source cannot touch the moved bytes.
  EXPECT_EQ(s[3839], 0x11);
  EXPECT_EQ(std::vector<std::uint8_t>(s.begin() + 4864, s.begin() + 4864 + 1024),
            std::vector<std::uint8_t>(1024, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(s.begin() + 8064, s.begin() + 8064 + 128),
            std::vector<std::uint8_t>(128, 0));
}

TEST_F(SortOutTables, ComparisonRules) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&, std::vector<std::uint8_t>&)> set;
    int result;
    int mix;  // -1: left unchanged
  };
  // Sets bit 2 of byte 1502 in both tables, which makes the values at byte 1515 count. Tables with
  // the bit in neither are judged by the masks at byte 1063 instead.
  const auto mixed = [](std::uint8_t f, std::uint8_t g) {
    return [f, g](std::vector<std::uint8_t>& s, std::vector<std::uint8_t>& n) {
      s[1502] = n[1502] = 0x04;
      s[1515] = f;
      n[1515] = g;
    };
  };
  // The result and the mix are separate: 3 against 2 is refused and still sets the mix to 4, while
  // the other refusals leave it alone. Of the mask at 1063 the upper digit does not count, so 0xE8
  // passes as 0x08. For the room, byte 1077 = 0x01 makes 0x0120, which is below 0x0210 and is
  // refused unless bit 2 of byte 1517 is set in both tables.
  const Case cases[] = {
      {"3 against 2", mixed(3, 2), 0, 4},
      {"2 against 3", mixed(2, 3), 0, 4},
      {"1 against 2", mixed(1, 2), 1, 4},
      {"2 against 1", mixed(2, 1), 1, 4},
      {"5 and 5", mixed(5, 5), 1, 1},
      {"71 and 71", mixed(71, 71), 1, 4},
      {"83 and 83", mixed(83, 83), 1, 4},
      {"7 and 7", mixed(7, 7), 1, 4},
      {"1 against 4", mixed(1, 4), 0, -1},
      {"bit 2 in one table only",
       [](auto& s, auto&) { s[1502] = 0x04; }, 0, -1},
      {"plain tables, both 1,063 masks 0x08",
       [](auto& s, auto& n) { s[1063] = 0xE8; n[1063] = 0x08; }, 1, 2},
      {"plain tables, one 1,063 mask 0x0C",
       [](auto& s, auto& n) { s[1063] = 0x08; n[1063] = 0x0C; }, 1, 1},
      {"plain tables, no mask", [](auto&, auto&) {}, 1, 1},
      {"CE count differs", [](auto& s, auto&) { s[1096] = s[1082] = 2; }, 0, -1},
      {"1,082 not the CE count", [](auto&, auto& n) { n[1082] = 2; }, 0, -1},
      {"1,090 differs in its high byte", [](auto&, auto& n) { n[1091] = 0x03; }, 0, -1},
      {"no room in the new table", [](auto&, auto& n) { n[1077] = 0x01; }, 0, -1},
      {"no room, but bit 2 of 1,517 in both",
       [](auto& s, auto& n) { n[1077] = 0x01; s[1517] = n[1517] = 0x04; }, 1, 1},
      {"no room, bit 2 of 1,517 in one",
       [](auto&, auto& n) { n[1077] = 0x01; n[1517] = 0x04; }, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases edit the fixture's tables in place, so both are rebuilt each time.
    std::fill(s.begin(), s.end(), 0);
    std::fill(n.begin(), n.end(), 0);
    Geometry(s);
    Geometry(n);
    c.set(s, n);
    std::int32_t mix = -1;
    EXPECT_EQ(CompareSortOutTables(S(), N(), mix), c.result);
    EXPECT_EQ(mix, c.mix);
  }
}

}  // namespace
}  // namespace qv::jobs
