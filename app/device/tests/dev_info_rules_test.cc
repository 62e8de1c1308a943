// The device information's pure rules and the stored MP record's fields, against
// values worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "device/dev_info_rules.h"
#include "device/stored_mp_record.h"
#include "shared/dev_info.h"
#include "shared/scrambler.h"

namespace qv::device {
namespace {

using Record = std::array<std::uint8_t, kStoredRecordBytes>;

void PutText(Record& r, std::size_t at, const std::string& text) {
  std::memcpy(r.data() + at, text.data(), text.size());
}

// A record as the station writes it: version, time, capacity 0x00012C05 MiB
// (bytes 05 2C 01 00), card-mode text, bin file, tool tag, flags 0x07.
Record SampleRecord() {
  Record r{};
  PutText(r, 0, "3.1.0.22");
  PutText(r, 20, "2026/12/16_10:20:30");
  r[39] = 0x11;  // option bytes between the time and the capacity are not read
  r[44] = 0x02;
  r[45] = 0x05;
  r[46] = 0x2C;
  r[47] = 0x01;
  r[48] = 0x00;
  PutText(r, 49, "PN8_983A98A37651_01_TG");
  PutText(r, 149, "MP_A.bin");
  PutText(r, 199, "QV520DIDero_201012D");
  r[249] = 0x07;
  return r;
}

TEST(StoredMPRecordTest, FieldsAtTheirOffsets) {
  const Record r = SampleRecord();
  const StoredMPRecordFields f = ParseStoredMPRecord(r);
  EXPECT_EQ(f.version, u"3.1.0.22");
  EXPECT_EQ(f.mp_time, u"2026/12/16_10:20:30");  // all 19 bytes of the field
  EXPECT_EQ(f.capacity_mib, 0x00012C05u);
  EXPECT_EQ(f.card_mode_text, u"PN8_983A98A37651_01_TG");
  EXPECT_EQ(f.bin_file, u"MP_A.bin");
  EXPECT_EQ(f.tool_tag, u"QV520DIDero_201012D");
  EXPECT_EQ(f.self_test, 1);
  EXPECT_EQ(ValidRecordCardModeText(r), std::optional<std::u16string>(u"PN8_983A98A37651_01_TG"));
}

TEST(StoredMPRecordTest, TextsStopAtTheirFieldWidth) {
  Record r{};
  std::memset(r.data(), 'V', 20);        // a full version field runs into the time field
  std::memset(r.data() + 20, 'T', 19);
  r[249] = 0x06;                         // bit 0 clear
  const StoredMPRecordFields f = ParseStoredMPRecord(r);
  EXPECT_EQ(f.version, std::u16string(20, u'V'));
  EXPECT_EQ(f.mp_time, std::u16string(19, u'T'));
  EXPECT_EQ(f.self_test, 0);
}

TEST(StoredMPRecordTest, OnlyCardModeTextsTheStationWritesAreValid) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"PN8_983A98A37651_01_TG", true},
      {"", false},
      {"PN8_983A98A37651_01", false},       // three tokens
      {"PN8_983A98A37651_01_TG_X", false},  // five
      {"PN8__01_TG", false},                // an empty token
      {"_A_B_C", false},
      {"A_B_C_", false},
      {"PN 8_A_B_C", false},                // a space
      {"PN\x01_A_B_C", false},              // a control byte
      {"PN\xC8_A_B_C", false},              // not ASCII
  };
  for (const auto& c : cases) {
    Record r{};
    PutText(r, 49, c.text);
    EXPECT_EQ(ValidRecordCardModeText(r).has_value(), c.valid) << c.text;
  }
  Record full{};
  std::memset(full.data() + 49, 'A', 50);  // no terminator inside the field
  full[60] = full[70] = full[80] = '_';
  EXPECT_FALSE(ValidRecordCardModeText(full));
}

TEST(StoredMPRecordTest, UnscramblesTheRecordAtCisByte672) {
  const Record clear = SampleRecord();
  std::array<std::uint8_t, kStoredCisBytes> cis{};
  cis.fill(0x5A);
  std::copy(clear.begin(), clear.end(), cis.begin() + 672);
  sse_encrypt(std::span(cis).subspan(672, 352), BuiltInScrambleKey());
  ASSERT_NE(0, std::memcmp(cis.data() + 672, clear.data(), clear.size()));
  Record out{};
  UnscrambleStoredMPRecord(cis, out);
  EXPECT_EQ(out, clear);
  // Noise (a drive that was never produced) unscrambles to noise.
  std::array<std::uint8_t, kStoredCisBytes> blank{};
  for (std::size_t i = 0; i < blank.size(); ++i) blank[i] = static_cast<std::uint8_t>(i * 37 + 11);
  UnscrambleStoredMPRecord(blank, out);
  EXPECT_FALSE(ValidRecordCardModeText(out));
}

TEST(DevInfoRulesTest, BinChoice) {
  std::array<std::int32_t, 20> colours{};
  for (int j = 0; j < 20; ++j) colours[j] = 0x55000000 | (j + 1) * 0x010101;
  const struct {
    std::vector<std::int32_t> caps;
    std::uint64_t mib;
    bool chosen;
    int level;
  } cases[] = {
      {{16000, 8000, 0}, 4000, true, 3},     // the 0 entry accepts it
      {{7000, 15000}, 15500, true, 1},       // the first entry not above wins
      {{7000, 15000}, 6999, false, 0},
      {{-1, 100}, 200, true, 2},             // a negative entry accepts none
      {{-1, 100}, 0x100000000ull, true, 1},  // 2^32 MiB or more: entry 0
      {{}, 100, false, 0},
  };
  for (const auto& c : cases) {
    std::array<std::int32_t, 20> caps{};
    caps.fill(-1);
    std::copy(c.caps.begin(), c.caps.end(), caps.begin());
    BinChoice choice{9, 9};
    EXPECT_EQ(ChooseBin(caps, colours, c.mib, choice), c.chosen) << c.mib;
    if (!c.chosen) {
      EXPECT_EQ(choice.level, 9);
      continue;
    }
    EXPECT_EQ(choice.level, c.level) << c.mib;
    EXPECT_EQ(choice.colour, (c.level * 0x010101) & 0xFFFFFF);
  }
  EXPECT_EQ(CountLeadingPositiveBins(std::vector<std::int32_t>{100, 50, 0, 30}), 2);
  EXPECT_EQ(CountLeadingPositiveBins(std::vector<std::int32_t>{-5, 50}), 0);
  EXPECT_EQ(CountLeadingPositiveBins(std::vector<std::int32_t>(20, 1)), 20);
}

TEST(DevInfoRulesTest, GradeLettersTypeCodesAndElapsedTime) {
  const char16_t* letters[] = {u"", u"S", u"GS", u"GW", u"GR", u"GC", u"GP", u"AS", u"AC", u""};
  for (std::uint8_t g = 0; g < 10; ++g) EXPECT_EQ(GradeLetters(g), letters[g]) << int{g};
  EXPECT_EQ(FlashTypeCodeOfToken(u"SD"), 0);
  EXPECT_EQ(FlashTypeCodeOfToken(u"TG"), 1);
  EXPECT_EQ(FlashTypeCodeOfToken(u"OF"), 2);
  EXPECT_EQ(FlashTypeCodeOfToken(u"ST"), 3);
  EXPECT_EQ(FlashTypeCodeOfToken(u"sd"), 4);
  EXPECT_EQ(FlashTypeCodeOfToken(u""), 4);
}

TEST(DevInfoRulesTest, SortMode) {
  std::vector<std::uint8_t> boot(1024, 0);
  boot[52] = 0x01;  // 256 pages per block
  boot[66] = 0x00;
  boot[67] = 0x80;  // 128
  EXPECT_EQ(SortModeOf(boot, 2, 0), 0);  // 128 == 256 / 2
  EXPECT_EQ(SortModeOf(boot, 1, 0), 1);  // 128 != 256
  EXPECT_EQ(SortModeOf(boot, 0, 0), 0);  // no way count: that rule does not apply
  boot[72] = 3;
  EXPECT_EQ(SortModeOf(boot, 2, 0), 2);  // bytes 72 and 58 differ
  boot[58] = 3;
  boot[501] = 0x20;
  boot[54] = 0x00;
  boot[55] = 0x40;  // 64 < 128
  EXPECT_EQ(SortModeOf(boot, 2, 0), 0);  // LLFCheck off
  EXPECT_EQ(SortModeOf(boot, 2, 1), 1);
  boot[501] = 0xFF;
  EXPECT_EQ(SortModeOf(boot, 2, 1), 0);
  boot[501] = 0x9F;  // neither bit 5 nor 6
  EXPECT_EQ(SortModeOf(boot, 2, 1), 0);
}

TEST(DevInfoRulesTest, ShareTableFields) {
  std::array<std::uint8_t, kShareTableBytes> t{};
  std::memcpy(t.data(), "VUDA641", 8);
  t[1984] = 0xB8;  // 10 1 11 000: sort 2, match 1, planes 3 + 1
  t[1985] = 3;
  t[1986] = 0x02;
  t[1987] = 0x78;
  t[1988] = 0x56;
  t[1989] = 0x34;
  t[1990] = 0x12;
  const ShareTableFields f = ParseShareTable(t);
  EXPECT_EQ(f.ce_map_match, 1);
  EXPECT_EQ(f.sort_mode, 2);
  EXPECT_EQ(f.planes_in_use, 4);
  EXPECT_EQ(f.grade, 3);
  EXPECT_EQ(f.slc, 1);
  EXPECT_EQ(f.total_sectors, 0x12345678u);
  EXPECT_TRUE(HasShareTableTag(t));
  t[7] = ' ';
  EXPECT_FALSE(HasShareTableTag(t));
}

TEST(DevInfoRulesTest, ShareTableScanAddresses) {
  using C = std::array<std::uint8_t, 5>;
  // j = 1: d 0, r 1, f = 13; pass 0 clears bit 0 (12), pass 1 clears 8 >> 1 (9)
  // and takes offset[1] = 0x1F; i = 1 puts 4 in the second column cycle.
  EXPECT_EQ(ShareTableCycles(0, 0, 1, 0x00), (C{0, 0, 0, 12, 0}));
  EXPECT_EQ(ShareTableCycles(1, 1, 1, 0x00), (C{0, 4, 0x1F, 9, 0}));
  EXPECT_EQ(ShareTableCycles(1, 1, 1, 0x04), (C{0, 4, 0x1F, 13, 0}));  // low bits 4: kept
  // j = 20: d 1, r 4, step (3 x 256 / 32) | 1 = 25, f = 100 + 256 + 1 = 357 = 0x165.
  EXPECT_EQ(ShareTableCycles(0, 2, 20, 0x00), (C{0, 8, 0, 0x65, 0x01}));
  EXPECT_EQ(ShareTableCycles(1, 0, 20, 0x00), (C{0, 0, 0xBF, 0x65, 0x01}));
  // j = 100: d 6, r 4, step (3 x 8192 / 32) | 1 = 769, f = 3076 + 8192 + 6 = 11274
  // = 0x2C0A; pass 1: g = 0xBE + 6 = 0xC4, mod 192 = 4 (f >= 8192); 8 >> 0 cleared.
  EXPECT_EQ(ShareTableCycles(1, 0, 100, 0x00), (C{0, 0, 4, 0x02, 0x2C}));
  // j = 130: d 8, r 2, step (3 x 1536 / 32) | 1 = 145, f = 290 + 1536 + 8 = 1834
  // = 0x072A; pass 0 clears bits 0-1 (0x0728); c3 & 0xF7, c4 | 0x30.
  EXPECT_EQ(ShareTableCycles(0, 0, 130, 0x00), (C{0, 0, 0, 0x20, 0x37}));
  // j = 149: d 9, r 5, step (3 x 3072 / 32) | 1 = 289, f = 1445 + 3072 + 9 = 4526
  // = 0x11AE; pass 0 clears bit 0 (0x11AE); c4 | 0xC0.
  EXPECT_EQ(ShareTableCycles(0, 3, 149, 0x00), (C{0, 12, 0, 0xAE, 0xD1}));
  EXPECT_EQ(ShareTableRetryByte(0x40), 0x27);
  EXPECT_EQ(ShareTableRetryByte(0x5F), 0x67);
  EXPECT_EQ(ShareTableRetryByte(0x2F), 0x07);
}

TEST(DevInfoRecordTest, SizeAndLayout) {
  EXPECT_EQ(sizeof(_stDevInfo), 6904u);
  EXPECT_EQ(offsetof(_stDevInfo, qwTotalCapacity), 591u);
  EXPECT_EQ(offsetof(_stDevInfo, bSLCFlag), 6362u);
}

}  // namespace
}  // namespace qv::device
