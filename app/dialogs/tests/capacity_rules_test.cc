/*
 * Checks the rules behind the capacity page and the bin grade dialog as plain functions, with no
 * widgets. The tests cover which edits a type enables, the reserve range, the copy of the bin
 * table from and into the settings block, and the checks made on OK. The last of these work on
 * rows of text as typed and write into a table as they go, so the tests look at what a refused OK
 * has already changed as well as at its message.
 */
#include "dialogs/capacity_rules.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/text.h"

namespace qv::dialogs {
namespace {

TEST(CapacityRules, EachTypeEnablesItsOwnEdits) {
  struct Row {
    int type;
    std::optional<CapacityEdits> edits;  // extra reserve, min, max, bad block
  };
  // Types outside 0 to 4 give no answer at all, which is not the same as four disabled edits:
  // types 0 and 2 do disable them all.
  const Row rows[] = {
      {0, CapacityEdits{false, false, false, false}}, {1, CapacityEdits{true, false, false, false}},
      {2, CapacityEdits{false, false, false, false}}, {3, CapacityEdits{false, true, true, false}},
      {4, CapacityEdits{false, false, false, true}},  {-1, std::nullopt},
      {5, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(CapacityTypeEdits(r.type), r.edits) << r.type;
}

TEST(CapacityRules, ExtraReserveShownWithinItsRange) {
  // Values are limited at both ends: 61 and 255 become 60, and -3 becomes 0.
  for (auto [in, out] : {std::pair{61, 60}, {255, 60}, {60, 60}, {0, 0}, {-3, 0}, {17, 17}}) {
    EXPECT_EQ(ClampExtraReserve(in), out) << in;
  }
}

TEST(CapacityRules, TableFromAndIntoTheBlockKeepsTwentyFixBitsOnly) {
  _stCapacitySetting block{};
  platform::CopyToField(block.BinName[0], 260, u"A1");
  platform::CopyToField(block.BinName[19], 260, u"Z");
  block.BinCapacity[3] = 4000;
  block.SelectBinSGAP[2][3] = 1;
  block.BinColor[5] = 0x123456;
  block.BinColorSGAP[1] = 0x00FF00;
  struct Row {
    std::uint32_t stored, collected;
  };
  // Bits 0 to 19 belong to the bins. 0x80001 sets just the first and the last; 0xFFF00000 has only
  // bits above them and comes back as 0.
  for (Row r : {Row{0xFFFFF, 0xFFFFF}, Row{0x7FFFFFFF, 0xFFFFF}, Row{0x80001, 0x80001},
                Row{0xFFF00000, 0}}) {
    block.BinFixCapacity = static_cast<int>(r.stored);
    BinTable t = BinTableOf(block);
    EXPECT_EQ(t.fix[0], static_cast<int>(r.stored & 1)) << r.stored;
    EXPECT_EQ(t.fix[19], static_cast<int>((r.stored >> 19) & 1)) << r.stored;
    _stCapacitySetting out{};
    // Starts with all bits set, so the store has to clear the bits of bins that are not fixed and
    // not merely add the others.
    out.BinFixCapacity = -1;
    StoreBinTable(t, out);
    EXPECT_EQ(static_cast<std::uint32_t>(out.BinFixCapacity), r.collected) << r.stored;
    EXPECT_EQ(std::memcmp(out.BinName, block.BinName, sizeof block.BinName), 0);
    EXPECT_EQ(out.BinCapacity[3], 4000);
    EXPECT_EQ(out.SelectBinSGAP[2][3], 1);
    EXPECT_EQ(out.BinColor[5], 0x123456);
    EXPECT_EQ(out.BinColorSGAP[1], 0x00FF00);
  }
  // A flag other than 1 sets no bit; a name longer than the field is cut to 259.
  BinTable t = EmptyBinTable();
  t.fix[4] = 2;
  t.fix[6] = 1;
  // The field holds 260 characters with its terminator, so 259 of the 300 remain.
  t.name[7] = std::u16string(300, u'n');
  _stCapacitySetting out{};
  StoreBinTable(t, out);
  EXPECT_EQ(out.BinFixCapacity, 1 << 6);
  EXPECT_EQ(platform::FieldText(out.BinName[7]).size(), 259u);
  EXPECT_EQ(out.BinColor[0], 0x00FF00);
  EXPECT_EQ(out.BinColorSGAP[3], 0x00FF00);
}

// Bins after the given ones are 0, meaning unused. The list must not be longer than kBinCount, as
// the copy does not check.
std::array<int, kBinCount> Capacities(std::initializer_list<int> head) {
  std::array<int, kBinCount> c{};
  std::copy(head.begin(), head.end(), c.begin());
  return c;
}

TEST(CapacityRules, BinsInUseFallStrictlyFromTheFirst) {
  struct Row {
    std::initializer_list<int> head;
    int result;
  };
  // An empty table passes. Once a bin is 0 the ones after it must be 0 too, so 0, 5 and 4000, 0,
  // 1000 are both refused.
  const Row rows[] = {
      {{4000, 2000, 1000}, 0},
      {{}, 0},
      {{4000, 4000}, kBinValueErrorText},
      {{4000, 0, 1000}, kBinValueErrorText},
      {{1000, 2000}, kBinValueErrorText},
      {{0, 5}, kBinValueErrorText},
      {{9, 8, 7, 6, 5, 4, 3, 2, 1}, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(CheckBinOrder(Capacities(r.head)), r.result);
  // The last bin counts too.
  std::array<int, kBinCount> all{};
  for (int k = 0; k < kBinCount; ++k) all[k] = 100 - k;
  EXPECT_EQ(CheckBinOrder(all), 0);
  // The values run down to 82 and 81 in the last two bins; making both 82 breaks the order at the
  // very end.
  all[19] = all[18];
  EXPECT_EQ(CheckBinOrder(all), kBinValueErrorText);
}

TEST(CapacityRules, FixedBinsBelowFiveMegabytesAreRaised) {
  for (int c : {1, 2, 3, 4}) EXPECT_EQ(RaisedFixedCapacity(c), std::optional<int>(5)) << c;
  // An empty bin stays 0 even when fixed, and 5 itself is already enough. Negative values are not
  // raised either.
  for (int c : {0, 5, 6, -1, 4000}) EXPECT_EQ(RaisedFixedCapacity(c), std::nullopt) << c;
}

std::array<BinRow, kBinCount> Rows(std::initializer_list<const char16_t*> capacities) {
  std::array<BinRow, kBinCount> rows;
  int k = 0;
  for (const char16_t* c : capacities) rows[k++].capacity = c;
  return rows;
}

TEST(CapacityRules, OkStopsAtAFixedSmallBinAndKeepsTheRowsBefore) {
  BinTable t = EmptyBinTable();
  t.fix[2] = 0;
  t.sgap[2] = {1, 1, 1, 1};
  t.name[3] = u"old";
  // Row 2 is fixed and holds 3, so processing stops there. Row 3 must keep its old name, which
  // shows that nothing after the stop is written.
  auto rows = Rows({u"4000", u"2000", u"3", u"1"});
  rows[0].name = u"A";
  rows[0].fix = true;
  rows[0].sgap = {true, false, true, false};
  rows[2].name = u"C";
  rows[2].fix = true;
  rows[3].name = u"D";
  BinOkResult r = ApplyBinRows(rows, t);
  EXPECT_EQ(r.message, kBinMinimumText);
  EXPECT_EQ(r.row, 2);
  EXPECT_EQ(t.fix[0], 1);
  EXPECT_EQ(t.sgap[0], (std::array<int, 4>{1, 0, 1, 0}));
  // Within the stopping row the name and the raised capacity are stored before the stop; the fix
  // flag and the SGAP flags would come after it and keep their old values.
  EXPECT_EQ(t.capacity[2], 5);
  EXPECT_EQ(t.name[2], u"C");
  EXPECT_EQ(t.fix[2], 0);                            // not reached
  EXPECT_EQ(t.sgap[2], (std::array<int, 4>{1, 1, 1, 1}));
  EXPECT_EQ(t.name[3], u"old");
  // Raised to 5 in its edit, the same rows pass the second time.
  rows[2].capacity = u"5";
  rows[3].capacity = u"0";
  r = ApplyBinRows(rows, t);
  EXPECT_EQ(r.message, 0);
  EXPECT_EQ(t.fix[2], 1);
  EXPECT_EQ(t.sgap[2], (std::array<int, 4>{0, 0, 0, 0}));
  // A fixed bin of 0 passes; text that is not a number reads as 0.
  rows = Rows({u"x", u""});
  rows[0].fix = true;
  r = ApplyBinRows(rows, t);
  EXPECT_EQ(r.message, 0);
  EXPECT_EQ(t.capacity[0], 0);
  EXPECT_EQ(t.fix[0], 1);
}

TEST(CapacityRules, OkRefusesAWrongOrderAndANameTheFileWouldSplit) {
  struct Row {
    std::initializer_list<const char16_t*> capacities;
    const char16_t* name1;
    int message;
  };
  const Row rows[] = {
      {{u"4000", u"2000", u"1000"}, u"B", 0},
      {{u"4000", u"4000"}, u"B", kBinValueErrorText},
      {{u"4000", u"0", u"1000"}, u"B", kBinValueErrorText},
      {{u"4000", u"2000"}, u"A,", kBinValueErrorText},
      {{u"4000", u"2000"}, u",", kBinValueErrorText},
  };
  for (const Row& r : rows) {
    // A fresh table for each row, so a name written by a refused row cannot pass for the next
    // one's.
    BinTable t = EmptyBinTable();
    auto in = Rows(r.capacities);
    in[1].name = r.name1;
    EXPECT_EQ(ApplyBinRows(in, t).message, r.message) << platform::ToUtf8(r.name1);
    EXPECT_EQ(t.name[1], r.name1);  // written before the checks
  }
}

}  // namespace
}  // namespace qv::dialogs
