// FAT directory entries written out by hand: short names, long-name entries, short entries.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bytes.h"
#include "fat_dir.h"

namespace volfmt {
namespace {

// Compares FAT directory records built in memory with bytes and offsets worked out by hand. Str
// turns an 11-byte name into a string, so that padding spaces count in the comparison. The tests
// share no state and need no disk; they call the builders directly.
std::string Str(const std::array<std::uint8_t, 11>& a) { return std::string(a.begin(), a.end()); }

TEST(ShortNames, CounterDigitsLeastSignificantFirstUpperCase) {
  EXPECT_EQ(Str(MakeShortName(0)), "0          ");
  EXPECT_EQ(Str(MakeShortName(1)), "1          ");
  EXPECT_EQ(Str(MakeShortName(35)), "Z          ");
  EXPECT_EQ(Str(MakeShortName(36)), "01         ");
  // 46,666 = 10 + 0 x 36 + 0 x 1,296 + 1 x 46,656, lowest digit first: A, 0, 0, 1.
  EXPECT_EQ(Str(MakeShortName(36 * 36 * 36 + 10)), "A001       ");
  std::set<std::string> seen;
  // 50,000 goes past 36 x 36 x 36 = 46,656, so names of one to four digits are checked for
  // repeats.
  for (std::uint64_t i = 0; i < 50000; ++i) {
    std::string n = Str(MakeShortName(i));
    ASSERT_TRUE(seen.insert(n).second) << i;
    for (char c : n) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == ' ') << n;
  }
  EXPECT_EQ(Str(PlainShortName(u"KERNEL.SYS")), "KERNEL  SYS");
  EXPECT_EQ(Str(PlainShortName(u"COMMAND.COM")), "COMMAND COM");
}

TEST(ShortNames, ChecksumOfTheElevenBytes) {
  // sum = ((sum & 1) << 7) + (sum >> 1) + c over "KERNEL  SYS", worked by hand.
  std::array<std::uint8_t, 11> n = PlainShortName(u"KERNEL.SYS");
  std::uint8_t sum = 0;
  for (std::uint8_t c : n) sum = static_cast<std::uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + c);
  EXPECT_EQ(ShortNameChecksum(n), sum);
  // 30h, then 38h, 3Ch, 3Eh, 3Fh; here the low bit rotates to the top: 80h + 1Fh + 20h = BFh.
  EXPECT_EQ(ShortNameChecksum(MakeShortName(0)), 0x1B);  // "0" then ten spaces
}

TEST(LongNames, OneEntryWithTerminatorAndFill) {
  std::vector<DirEntry> e = BuildLongNameEntries(u"Readme.txt", 0xAB);
  ASSERT_EQ(e.size(), 1u);
  // Ten characters and the terminator take 11 of the 13 slots, the last two hold FFFFh. 41h is
  // entry number 1 with the last-entry bit 40h.
  const std::uint8_t want[32] = {0x41, 'R', 0, 'e', 0, 'a', 0, 'd', 0, 'm', 0, 0x0F, 0x00, 0xAB,
                                 'e',  0,   '.', 0, 't', 0, 'x', 0, 't', 0, 0, 0,   0x00, 0x00,
                                 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<std::uint8_t>(e[0].begin(), e[0].end()), std::vector<std::uint8_t>(want, want + 32));
}

TEST(LongNames, ThirtyCharactersTakeThreeEntriesFirstWrittenIs43h) {
  std::u16string name = u"abcdefghijklmnopqrstuvwxyz1234";
  std::vector<DirEntry> e = BuildLongNameEntries(name, 0x11);
  ASSERT_EQ(e.size(), 3u);
  // 30 = 13 + 13 + 4: the tail of the name is stored first, as 40h + 3, and 'a' comes last.
  EXPECT_EQ(e[0][0], 0x43);
  EXPECT_EQ(e[1][0], 0x02);
  EXPECT_EQ(e[2][0], 0x01);
  EXPECT_EQ(GetLe16(&e[2][1]), u'a');
  EXPECT_EQ(GetLe16(&e[1][1]), u'n');
  EXPECT_EQ(GetLe16(&e[0][1]), u'1');
  EXPECT_EQ(GetLe16(&e[0][9]), 0x0000u) << "terminator after the 30th character";
  EXPECT_EQ(GetLe16(&e[0][14]), 0xFFFFu);
  for (const DirEntry& x : e) {
    EXPECT_EQ(x[11], 0x0F);
    EXPECT_EQ(x[13], 0x11);
  }
  EXPECT_EQ(BuildLongNameEntries(std::u16string(26, u'x'), 0).size(), 2u) << "no terminator entry";
}

TEST(ShortEntries, FieldsAndTimeStamps) {
  LocalTime t{2024, 5, 17, 13, 45, 30, 250};
  DirEntry e = BuildFatDirEntry(MakeShortName(5), 0x21, 0x00012345, 1000, t);
  EXPECT_EQ(e[0], '5');
  EXPECT_EQ(e[11], 0x21);
  EXPECT_EQ(GetLe16(&e[14]), 0x6DAFu);
  EXPECT_EQ(GetLe16(&e[16]), 0x58B1u);
  EXPECT_EQ(GetLe16(&e[18]), 0x58B1u);
  // Cluster 12345h is split: the high word here, the low word 2345h at offset 26.
  EXPECT_EQ(GetLe16(&e[20]), 0x0001u);
  EXPECT_EQ(GetLe16(&e[22]), 0x6DAFu);
  EXPECT_EQ(GetLe16(&e[24]), 0x58B1u);
  EXPECT_EQ(GetLe16(&e[26]), 0x2345u);
  EXPECT_EQ(GetLe32(&e[28]), 1000u);
}

}  // namespace
}  // namespace volfmt
