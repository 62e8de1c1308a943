/*
 * Builds unified-bin containers in memory, writes them to disk and checks what the lookups return
 * for them: offsets, sizes, names, kinds, tokens and part numbers. Expected offsets are worked out
 * by hand from the layout, which is a 5,218-byte header, a 520-byte name and a 4-byte length for
 * each bin, then the bins back to back. One test compares the Container and CodeBin builders with
 * bytes written out singly, and the other tests lean on those builders. A second theme is the
 * trace output: a search that simply finds nothing stays silent, while a file that cannot be read
 * leaves a trace. The part-number tests share one container, in which the order of the bins
 * decides the result.
 */
#include "device/unified_bin.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "container_fixture.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/text.h"

namespace qv::device {
namespace {

using testing::CodeBin;
using testing::Container;
using testing::ContainerTest;
using testing::NamedBin;
using testing::Pattern;
using tools::Bytes;
using unified_bin::BinName;

// Stores each character low byte first, whatever the host's byte order. It writes no terminating
// zero and checks no bounds, so the buffer must be zero-filled and hold 2 * text.size() bytes from
// the given offset.
void PutLe16Text(Bytes& b, std::size_t at, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    b[at + 2 * i] = static_cast<std::uint8_t>(text[i]);
    b[at + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
}

// Overwrites bytes and does not grow the buffer, so the whole range must already exist.
void PutBytes(Bytes& b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// One code bin "INITBIN" with three entries, written out byte by byte:
// "Init1" type 0 at unit 0 for 2 units, "Main" type 5 at unit 2 for 1 unit
// (1,000 bytes and 0xFF fill), an unnamed type-7 entry of no data.
Bytes HandWrittenContainer() {
  // Header, one name and one length come before the only bin.
  const std::size_t content = 5218 + 520 + 4;           // 5742 = 0x166E
  // A 32-byte bin header, three 32-byte entries and three data units of 1,024 bytes: two for
  // "Init1" and one for "Main".
  const std::size_t bin_size = 32 + 3 * 32 + 3 * 1024;  // 3200 = 0x0C80
  // The zero fill ends the UTF-16 texts and leaves the third entry without a name.
  Bytes b(content + bin_size, 0);
  PutLe16Text(b, 0, u"UNIFIEDBIN");
  PutBytes(b, 5200, {0x01, 0x00});              // BinFileNum
  PutBytes(b, 5202, {0x62, 0x14, 0x00, 0x00});  // BinNameBegAddr 5218
  PutBytes(b, 5206, {0x6A, 0x16, 0x00, 0x00});  // LenBegAddr 5738
  PutBytes(b, 5210, {0x6E, 0x16, 0x00, 0x00});  // ContentBegAddr 5742
  PutLe16Text(b, 5218, u"INITBIN");
  PutBytes(b, 5738, {0x80, 0x0C, 0x00, 0x00});  // bin size 3200
  std::memcpy(&b[content], "CODE", 4);
  b[content + 16] = 3;  // Count
  std::memcpy(&b[content + 32], "Init1", 5);
  // Start and size are stored high byte first, unlike the container's own numbers: after the type
  // byte, 0x00 0x02 is 2 units.
  PutBytes(b, content + 32 + 16, {0x00, 0x00, 0x00, 0x00, 0x02});  // type 0, start 0, size 2
  std::memcpy(&b[content + 64], "Main", 4);
  PutBytes(b, content + 64 + 16, {0x05, 0x00, 0x02, 0x00, 0x01});  // type 5, start 2, size 1
  PutBytes(b, content + 96 + 16, {0x07, 0x00, 0x03, 0x00, 0x00});  // type 7, start 3, size 0
  const Bytes init1 = Pattern(2048, 1), main = Pattern(1000, 9);
  // Unit 0 begins after the bin header and the entry table, at 32 + 96 = 128.
  std::copy(init1.begin(), init1.end(), b.begin() + content + 128);
  std::copy(main.begin(), main.end(), b.begin() + content + 128 + 2048);
  // Fills the last 24 bytes of the unit that "Main" occupies, 1024 - 1000.
  std::fill(b.begin() + content + 128 + 2048 + 1000, b.end(), 0xFF);
  return b;
}

// Checks the readers and the builders against the same independent bytes. "Main" is reported with
// 1,024 bytes, not 1,000, because an entry stores its size in whole units; the exact data length
// cannot be got back from it.
TEST_F(ContainerTest, HandWrittenBytesReadAndBuiltAlike) {
  const Bytes hand = HandWrittenContainer();
  const std::u16string path = Write(hand);
  std::uint32_t offset = 0, size = 0;
  ASSERT_EQ(GetBinInfoInUnifiedBin(&offset, &size, path, u"initbin", 0), 1);
  EXPECT_EQ(offset, 5742u + 128);
  EXPECT_EQ(size, 2048u);
  ASSERT_EQ(GetBinInfoInUnifiedBin(&offset, &size, path, u"INITBIN", 5), 1);
  EXPECT_EQ(offset, 5742u + 128 + 2048);
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(GetBinInfoInUnifiedBin(&offset, &size, path, u"INITBIN", 7), 0);  // unnamed

  unified_bin::UnifiedBinHeader header;
  ASSERT_EQ(GetHeaderInfoInUnifiedBin(path, &header), 1);
  EXPECT_EQ(std::uint16_t{header.BinFileNum}, 1);
  EXPECT_EQ(std::uint32_t{header.ContentBegAddr}, 5742u);

  // The builder has to give the same bytes, padding and unnamed entry included, or the offsets
  // expected in the other tests lose their footing.
  const Bytes built = Container({CodeBin(
      u"INITBIN", {{"Init1", 0, Pattern(2048, 1)}, {"Main", 5, Pattern(1000, 9)}, {"", 7, {}}})});
  EXPECT_EQ(built, hand);
}

// Code bin with three entries, the first at unit 0 for 2 units.
TEST_F(ContainerTest, EntryDataStartsAfterTheEntryTable) {
  const std::u16string path = Write(Container(
      {NamedBin(u"CARDMODE_P0_X_01_TG"),
       CodeBin(u"FW", {{"a", 4, Pattern(2048, 0)}, {"b", 5, Pattern(10, 0)}, {"c", 6, {}}})}));
  std::uint32_t offset = 0, size = 0;
  ASSERT_EQ(GetBinInfoInUnifiedBin(&offset, &size, path, u"FW", 4), 1);
  // Each bin adds 520 + 4 bytes to the tables, and the card-mode bin takes 584, so "FW" starts at
  // 6850 and its first data at 6850 + 128 = 6978.
  const std::uint32_t bin_start = 5218 + 2 * 524 + 520 + 64;
  EXPECT_EQ(offset, bin_start + 32 + 96);
  EXPECT_EQ(size, 2048u);
}

// Both names are upper-cased, and a bin matches when its stored name begins with the name asked
// for. The order of the bins therefore matters: here "INIT" cannot be reached by its own name,
// because "Init_V2" stands before it.
TEST_F(ContainerTest, NameLookupIsAnUpperCasedPrefixMatch) {
  // The rule bites: "INIT" finds "INIT_V2" when it stands first, not "INIT".
  const std::u16string path = Write(Container({
      CodeBin(u"Init_V2", {{"v2", 5, Pattern(1024, 2)}}),
      CodeBin(u"INIT", {{"v1", 5, Pattern(1024, 1)}}),
      CodeBin(u"INIT_V3", {{"v3", 5, Pattern(1024, 3)}}),
  }));
  // Each of these bins is 32 + 32 + 1024 = 1088 bytes long and holds its data 64 bytes in.
  const std::uint32_t second_bin = 5218 + 3 * 524 + (32 + 32 + 1024);
  struct Case {
    std::u16string name;
    int result;
    std::uint32_t offset;
  } cases[] = {
      {u"init", 1, 5218 + 3 * 524 + 64},    // the first bin, whose name is longer
      {u"INIT_V", 1, 5218 + 3 * 524 + 64},  // two bins share the prefix: the earlier wins
      {u"init_v3", 1, second_bin + 1088 + 64},
      {u"INIT_V2_X", 0, 0},  // longer than every stored name
      {u"NIT", 0, 0},
      {u"", 0, 0},  // an empty name finds nothing
  };
  platform::DebugCapture capture;
  for (const Case& c : cases) {
    std::uint32_t offset = 0, size = 0;
    EXPECT_EQ(GetBinInfoInUnifiedBin(&offset, &size, path, c.name, 5), c.result)
        << platform::ToUtf8(c.name);
    // The offset is compared only after a hit; a miss makes no promise here about the outputs.
    if (c.result) {
      EXPECT_EQ(offset, c.offset) << platform::ToUtf8(c.name);
    }
  }
  EXPECT_TRUE(capture.Lines().empty());  // a name that is not there is no trace
}

// The first type-1 entry has no name and is passed over, but its unit still counts: "II" starts
// two units into the data, at 5870 + 2048 = 7918. Its 3,000 bytes are reported as three units,
// 3,072.
TEST_F(ContainerTest, EntryLookupSkipsUnnamedEntriesAndOtherTypes) {
  const std::u16string path = Write(Container({CodeBin(
      u"BIN",
      {{"", 1, Pattern(1024, 0)}, {"x", 2, Pattern(1024, 0)}, {"II", 1, Pattern(3000, 0)}})}));
  std::uint32_t offset = 0, size = 0;
  ASSERT_EQ(GetBinInfoInUnifiedBin(&offset, &size, path, u"BIN", 1), 1);
  EXPECT_EQ(offset, 5218u + 524 + 32 + 96 + 2048);
  EXPECT_EQ(size, 3072u);
  platform::DebugCapture capture;
  EXPECT_EQ(GetBinInfoInUnifiedBin(&offset, &size, path, u"BIN", 9), 0);
  EXPECT_TRUE(capture.Lines().empty());
}

// The prefix "CARDMODE" does match this bin's name, so the 0 comes from the bin having no entry to
// give.
TEST_F(ContainerTest, NamedBinsHaveNoEntries) {
  const std::u16string path = Write(Container({NamedBin(u"CARDMODE_P1_AB_01_TG", 600)}));
  std::uint32_t offset = 0, size = 0;
  EXPECT_EQ(GetBinInfoInUnifiedBin(&offset, &size, path, u"CARDMODE", 0), 0);
}

// With a count of zero the lookups must stop before they use the table addresses. Had they
// followed 0xFFFFFFF0, a read trace would appear; the empty capture shows that they did not.
TEST_F(ContainerTest, EmptyContainerFindsNothingWithoutReadingTables) {
  Bytes bytes = Container({});
  testing::Put32(bytes, 5202, 0xFFFFFFF0);  // tables that would lie past the end
  testing::Put32(bytes, 5206, 0xFFFFFFF0);
  const std::u16string path = Write(bytes);
  platform::DebugCapture capture;
  std::uint32_t offset = 0, size = 0;
  EXPECT_EQ(GetBinInfoInUnifiedBin(&offset, &size, path, u"A", 0), 0);
  std::u16string tokens;
  BinName name;
  std::uint8_t kind = 0;
  EXPECT_EQ(GetBinInfoInUnifiedBin(&size, &tokens, path, 0, &name, &kind, &offset), 0);
  std::u16string part;
  EXPECT_EQ(GetCardModePartNo(&kind, &offset, path, 0, &part, u"AB", std::nullopt, std::nullopt,
                              &size, &tokens),
            0);
  EXPECT_TRUE(capture.Lines().empty());
}

// Kind 0 stands for a CARDMODE name, 1 for CISOPTION, 2 for the text bin and 255 for the rest.
// Only the first two kinds give tokens: the four parts after the prefix, with a further part such
// as "_extra" dropped. For the others the caller's string stays as it was, which "(kept)" shows.
TEST_F(ContainerTest, ByIndexGivesNameKindOffsetAndTokens) {
  const tools::Built text = tools::BuildTextBin(u"UNIFIEDBIN inner");
  const std::u16string path = Write(Container({
      NamedBin(u"CARDMODE_P1_ID_04_TG", 100),
      NamedBin(u"CISOPTION_P2_ID2_02_SD_extra", 50),
      {u"TEXT", text.bytes},
      CodeBin(u"58201M_CODE", {{"m", 5, Pattern(10, 0)}}),
  }));
  struct Case {
    std::uint16_t index;
    std::uint8_t kind;
    std::u16string tokens;
    std::u16string name;
  } cases[] = {
      {0, 0, u"P1_ID_04_TG", u"CARDMODE_P1_ID_04_TG"},
      {1, 1, u"P2_ID2_02_SD", u"CISOPTION_P2_ID2_02_SD_extra"},
      {2, 2, u"(kept)", u"TEXT"},
      {3, 255, u"(kept)", u"58201M_CODE"},
  };
  std::uint32_t offset_expected = 5218 + 4 * 524;
  for (const Case& c : cases) {
    std::uint32_t size = 0, offset = 0;
    std::u16string tokens = u"(kept)";
    BinName name;
    std::uint8_t kind = 0;
    ASSERT_EQ(GetBinInfoInUnifiedBin(&size, &tokens, path, c.index, &name, &kind, &offset), 1);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_EQ(std::u16string(name.Text), c.name);
    EXPECT_EQ(offset, offset_expected);
    // Bins lie back to back, so a wrong size also shows as a wrong offset in the next case: 7314 +
    // 620 = 7934 for the second bin.
    offset_expected += size;
  }
  platform::DebugCapture capture;
  std::uint32_t size = 0, offset = 0;
  std::u16string tokens;
  BinName name;
  std::uint8_t kind = 0;
  // Index 4 equals the bin count and is the first one out of range; it fails silently.
  EXPECT_EQ(GetBinInfoInUnifiedBin(&size, &tokens, path, 4, &name, &kind, &offset), 0);
  EXPECT_TRUE(capture.Lines().empty());
  // A null output pointer is refused although the index is valid.
  EXPECT_EQ(GetBinInfoInUnifiedBin(&size, nullptr, path, 0, &name, &kind, &offset), 0);
}

// The buffer's length limits the copy and a short buffer is no error: with room for two of the
// three names the call still returns 1, so the result does not reveal that names were left out.
TEST_F(ContainerTest, TotalBinNamesCopiesWholeEntriesUpToTheBuffer) {
  const std::u16string path =
      Write(Container({CodeBin(u"A", {}), CodeBin(u"BB", {}), CodeBin(u"CCC", {})}));
  std::array<BinName, 4> all{};
  ASSERT_EQ(GetTotalBinNameInUnifiedBin(path, all), 1);
  EXPECT_EQ(std::u16string(all[2].Text), u"CCC");
  EXPECT_EQ(all[3].Text[0], 0);  // nothing beyond the table
  std::array<BinName, 2> two{};
  ASSERT_EQ(GetTotalBinNameInUnifiedBin(path, two), 1);
  EXPECT_EQ(std::u16string(two[1].Text), u"BB");
}

// Holds bins that differ in prefix and in one token at a time, so that each search argument
// decides between two of them. The code bin in the middle has no such tokens and must be passed
// over.
class PartNoTest : public ContainerTest {
 protected:
  void SetUp() override {
    path_ = Write(Container({
        NamedBin(u"CISOPTION_CIS1_983AA892_04_TG"),
        NamedBin(u"CARDMODE_P1_983AA892_02_SD"),
        CodeBin(u"CODE", {}),
        NamedBin(u"CARDMODE_P2_983AA892_04_SD"),
        NamedBin(u"CARDMODE_P3_983AA892_04_TG"),
        NamedBin(u"CISOPTION_CIS2_983AA892_04_SD"),
    }));
  }

  // The part number found, or "-" when none.
  std::u16string CardMode(std::u16string_view id, std::optional<std::u16string_view> ce,
                          std::optional<std::u16string_view> type) {
    // 9 is not the kind of a card-mode bin, so the check for 0 below proves that the search wrote
    // it.
    std::uint8_t kind = 9;
    std::uint32_t offset = 0, size = 0;
    std::u16string part, tokens;
    if (!GetCardModePartNo(&kind, &offset, path_, 3, &part, id, ce, type, &size, &tokens))
      return u"-";
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(tokens.substr(0, part.size() + 1), part + u"_");
    return part;
  }

  std::u16string path_;
};

// Each added token moves the hit further along: P1 has 02, P2 has 04 with SD, P3 has 04 with TG.
// The very first bin also has 04 and TG, but it is a CISOPTION bin and is not considered.
TEST_F(PartNoTest, FirstCardModeBinWithTheGivenTokensWins) {
  EXPECT_EQ(CardMode(u"983AA892", std::nullopt, std::nullopt), u"P1");
  EXPECT_EQ(CardMode(u"983AA892", u"04", std::nullopt), u"P2");
  EXPECT_EQ(CardMode(u"983AA892", u"04", u"TG"), u"P3");
  EXPECT_EQ(CardMode(u"983aa892", std::nullopt, std::nullopt), u"-");  // case-sensitive
  EXPECT_EQ(CardMode(u"983AA8", std::nullopt, std::nullopt), u"-");    // whole token
  EXPECT_EQ(CardMode(u"983AA892", u"08", std::nullopt), u"-");
  EXPECT_EQ(CardMode(u"983AA892", std::nullopt, u"TG"), u"-");  // type without CE: refused
}

TEST_F(PartNoTest, CisSearchLooksAtCisOptionBinsOnly) {
  std::uint8_t kind = 9;
  std::uint32_t offset = 0, size = 0;
  std::u16string part, tokens;
  ASSERT_EQ(
      GetCISPartNo(&kind, &offset, path_, 3, &part, u"983AA892", u"04", u"SD", &size, &tokens), 1);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(part, u"CIS2");
  EXPECT_EQ(tokens, u"CIS2_983AA892_04_SD");
  EXPECT_EQ(size, 520u + 64);
  // Four named bins of 584 bytes and the code bin's bare 32-byte header come before this one,
  // which gives 10730.
  EXPECT_EQ(offset, 5218u + 6 * 524 + 4 * 584 + 32);
}

// The port is printed in two digits. A missing file leaves two traces, the header reader's and the
// search's own. The cut file still passes the header check and fails at the bin read; since it
// holds no CISOPTION bin, 0 alone would prove nothing and the trace is what counts.
TEST_F(ContainerTest, PartNoSearchTracesWithThePort) {
  platform::DebugCapture capture;
  std::uint8_t kind = 0;
  std::uint32_t offset = 0, size = 0;
  std::u16string part, tokens;
  const std::u16string missing = Path("none.bin");
  EXPECT_EQ(GetCardModePartNo(&kind, &offset, missing, 7, &part, u"A", std::nullopt, std::nullopt,
                              &size, &tokens),
            0);
  EXPECT_TRUE(capture.Contains(
      platform::Format(u"[GetHeaderInfoInUnifiedBin].File(%s) Not Found !!\n", missing)));
  EXPECT_TRUE(capture.Contains(u"[07][GetCardModePartNo].GetHeaderInfoInUnifiedBin FAIL !!\n"));

  Bytes cut = Container({NamedBin(u"CARDMODE_P_A_01_TG")});
  cut.resize(cut.size() - 1);
  EXPECT_EQ(GetCISPartNo(&kind, &offset, Write(cut), 12, &part, u"A", std::nullopt, std::nullopt,
                         &size, &tokens),
            0);
  EXPECT_TRUE(capture.Contains(u"[12][GetCISPartNo].GetBinInfoInUnifiedBin FAIL !!\n"));
}

}  // namespace
}  // namespace qv::device
