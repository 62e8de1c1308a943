/*
 * Checks, on hand-made bytes and without a drive, the steps from a flash ID page to a CE table.
 * Pages built by IdPage give the CE count, the CE bitmap and the flagged bytes; a card-mode number
 * gives ways and planes; bitmap and card mode together give the four-entry table or a refusal.
 * GetVX641VXCETable and CheckVXCETable must reach the same verdict on each case, and their
 * refusals are also checked through the captured debug text. The last test, on counting words,
 * stands apart.
 */
#include "device/flash_geometry.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/debug_output.h"

namespace qv::device {
namespace {

// An ID page with `ids` in CE entries 0.. (rest 0xFF).
std::vector<std::uint8_t> IdPage(const std::vector<std::array<std::uint8_t, 6>>& ids) {
  // Bytes 192 to 194 stay 0xFF here, so a test of flagged bytes has to write all three itself.
  std::vector<std::uint8_t> page(kIdPageBytes, 0xFF);
  for (std::size_t i = 0; i < ids.size(); ++i)
    std::copy(ids[i].begin(), ids[i].end(), page.begin() + 16 * i);
  return page;
}

constexpr std::array<std::uint8_t, 6> kToshiba{0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51};
constexpr std::array<std::uint8_t, 6> kToshibaOther{0x98, 0xDE, 0x98, 0x92, 0x72, 0x57};
// An entry of all 0x00 and one of all 0xFF both count as no chip.
constexpr std::array<std::uint8_t, 6> kEmpty00{0x00, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 6> kEmptyFF{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(FlashIdTest, CECountAndBitmapOfIdPages) {
  // The count takes in only CEs whose ID equals the first one present, while the bitmap sets bit n
  // for any CE n that is not empty. A chip, a gap and a different chip therefore give count 1 but
  // bitmap 0x01 | 0x04 = 0x05.
  struct Case {
    std::vector<std::array<std::uint8_t, 6>> ids;
    int count;
    std::uint8_t bitmap;
  } cases[] = {
      {{}, 0, 0x00},
      {{kEmpty00, kEmptyFF, kEmpty00, kEmpty00}, 0, 0x00},
      {{kToshiba}, 1, 0x01},
      {{kToshiba, kToshiba}, 2, 0x03},
      {{kToshiba, kToshiba, kToshiba, kToshiba}, 4, 0x0F},
      {{kToshiba, kEmptyFF, kToshibaOther}, 1, 0x05},  // same maker, other chip
      {{kEmptyFF, kToshiba, kToshiba}, 2, 0x06},
  };
  for (const auto& c : cases) {
    const auto page = IdPage(c.ids);
    EXPECT_EQ(CountCEsWithFirstID(page), c.count);
    EXPECT_EQ(CEBitmapOf(page), c.bitmap);
  }
  // Entries past 3 are not counted.
  const auto five = IdPage({kToshiba, kToshiba, kToshiba, kToshiba, kToshiba});
  EXPECT_EQ(CountCEsWithFirstID(five), 4);
}

TEST(FlashIdTest, FlashIdOfACEAndOfACEPast7) {
  auto page = IdPage({kToshiba, kToshibaOther});
  std::array<std::uint8_t, 6> out{};
  CopyFlashIDOfCE(page, 1, out);
  EXPECT_EQ(out, kToshibaOther);
  // The 0xEE fill shows that the zeros expected next were written by the call. They are not page
  // data either, since byte 128, where entry 8 would start, holds 0xFF.
  out.fill(0xEE);
  CopyFlashIDOfCE(page, 8, out);
  EXPECT_EQ(out, (std::array<std::uint8_t, 6>{}));
}

TEST(FlashIdTest, MicronIdsAndFlaggedBytes) {
  // These two IDs differ only in the fifth byte, 0xC6 against 0xC7, so the maker byte 0x2C alone
  // does not decide.
  EXPECT_TRUE(IsMicronFlashID(IdPage({{0x2C, 0xD3, 0x1C, 0x32, 0xC6, 0x00}})));
  EXPECT_FALSE(IsMicronFlashID(IdPage({{0x2C, 0xD3, 0x1C, 0x32, 0xC7, 0x00}})));
  auto page = IdPage({});
  page[192] = 0x81;
  page[193] = 0x10;
  page[194] = 0x90;
  // The second argument picks the nth byte with bit 7 set, counting down from 194. Byte 193 holds
  // 0x10 and is skipped, so the second is byte 192, and a third gives 0.
  EXPECT_EQ(FindFlaggedByte(page, 1), 0x90);
  EXPECT_EQ(FindFlaggedByte(page, 2), 0x81);
  EXPECT_EQ(FindFlaggedByte(page, 3), 0);
  page[194] = 0x00;
  EXPECT_EQ(FindFlaggedByte(page, 1), 0x81);
  EXPECT_EQ(FindFlaggedByte(page, 2), 0);
}

TEST(CardModeTest, WaysAndPlanesOfEveryCardMode) {
  // Modes 1 to 9 step through 1, 2 and 4 ways for each plane count, 10 to 12 are three-way and 13
  // to 15 one-way again. Mode 5, for instance, has 2 ways and 2 planes.
  const int ways[16] = {0, 1, 2, 4, 1, 2, 4, 1, 2, 4, 3, 3, 3, 1, 1, 1};
  const int planes[16] = {0, 1, 1, 1, 2, 2, 2, 4, 4, 4, 1, 2, 4, 1, 2, 4};
  for (int mode = 0; mode < 16; ++mode) {
    EXPECT_EQ(GetCEWayCount(mode), ways[mode]) << mode;
    EXPECT_EQ(GetPlaneCount(mode), planes[mode]) << mode;
  }
  EXPECT_EQ(GetCEWayCount(16), 0);
  EXPECT_EQ(GetPlaneCount(16), 0);
}

TEST(CardModeTest, FittingTypeByCEsAndPlanes) {
  EXPECT_EQ(GetFittingVXType(1, 1), 1);
  EXPECT_EQ(GetFittingVXType(2, 1), 2);
  EXPECT_EQ(GetFittingVXType(4, 1), 3);
  // Three CEs get the two-way mode 5, not the three-way mode 11.
  EXPECT_EQ(GetFittingVXType(3, 2), 5);
  EXPECT_EQ(GetFittingVXType(4, 4), 9);
  EXPECT_EQ(GetFittingVXType(2, 3), 0);
}

TEST(CETableTest, TablesForEachWayCountAndCECount) {
  struct Case {
    int card_mode;
    std::uint8_t bitmap;
    int result;
    std::array<std::uint8_t, 4> table;
  } cases[] = {
      {1, 0x01, 1, {0xF0, 0xFF, 0xFF, 0xFF}},
      {1, 0x03, 1, {0xF0, 0xF1, 0xFF, 0xFF}},
      {4, 0x07, 1, {0xF0, 0xF1, 0xF2, 0xFF}},
      {13, 0x0F, 1, {0xF0, 0xF1, 0xF2, 0xF3}},
      {5, 0x03, 1, {0x00, 0xFF, 0xFF, 0xFF}},
      {5, 0x0F, 1, {0x00, 0x01, 0xFF, 0xFF}},
      {5, 0x01, 0, {}},
      {11, 0x07, 1, {0x00, 0xFF, 0xFF, 0xFF}},
      {11, 0x03, 0, {}},
      {3, 0x0F, 1, {0x00, 0xFF, 0xFF, 0xFF}},
      {3, 0x07, 0, {}},
      {16, 0x0F, 0, {}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 4> table{};
    EXPECT_EQ(GetVX641VXCETable(table, c.bitmap, c.card_mode), c.result) << c.card_mode;
    if (c.result) {
      EXPECT_EQ(table, c.table) << c.card_mode;
    }
    // The card mode comes before the bitmap here, the reverse of the call above.
    EXPECT_EQ(CheckVXCETable(c.card_mode, c.bitmap), c.result) << c.card_mode;
  }
}

TEST(CETableTest, ShortagesAndAnEmptyBitmapAreTraced) {
  platform::DebugCapture capture;
  std::array<std::uint8_t, 4> table{};
  EXPECT_EQ(GetVX641VXCETable(table, 0x00, 1), 0);
  EXPECT_TRUE(capture.Contains(u"[GetVX641VXCETable].Real CE Table is ZERO(0) !!"));
  EXPECT_EQ(CheckVXCETable(1, 0x00), 0);
  EXPECT_TRUE(capture.Contains(u"[CheckVXCETable].Real CE Table is ZERO(0) !!\n"));
  EXPECT_EQ(GetVX641VXCETable(table, 0x01, 5), 0);
  EXPECT_TRUE(capture.Contains(u"[GetVX641VXCETable].Real CE Table(1) NOT ENOUGH for 2-Way !!"));
  // The number in the text is the bitmap, not the CE count: 0x07 is three CEs and prints as 7. The
  // shortage text carries the GetVX641VXCETable tag for this function too.
  EXPECT_EQ(CheckVXCETable(3, 0x07), 0);
  EXPECT_TRUE(capture.Contains(u"[GetVX641VXCETable].Real CE Table(7) NOT ENOUGH for 4-Way !!"));
}

TEST(WordTableTest, CountsUpToTheTerminatorOrAllOf1024) {
  std::vector<std::uint16_t> words(1024, 7);
  EXPECT_EQ(CountWordsToTerminator(words), 1024);
  words[10] = 0xFFFF;
  EXPECT_EQ(CountWordsToTerminator(words), 10);
  // Replacing the contents also removes the terminator at index 10, so only the 1,024-word limit
  // can end this count.
  words.assign(2000, 1);
  EXPECT_EQ(CountWordsToTerminator(words), 1024);
}

}  // namespace
}  // namespace qv::device
