/*
 * Checks the engine's yes-or-no answers about its flash, and the CE counts, groups and tables it
 * derives. Each predicate case writes boot bytes into a shared boot record, makes an engine with a
 * file name, sets its raw ID, and compares the whole set of true predicates with the expected one.
 * The other two tests call the CE functions directly, with inputs whose results can be counted by
 * hand.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine_fixture.h"

namespace {

using dginit_k641::testing::EngineRig;
using Id = std::array<std::uint8_t, 6>;

// Pairs a label with a member-function pointer so that one loop can call them all; the expected
// sets must spell the label exactly.
struct Predicate {
  const char* name;
  int (CDgInitK641::*check)() const;
};

const std::vector<Predicate>& AllPredicates() {
  // Built on the first call and then shared by reference. A check absent from this list is not run
  // by the loop below.
  static const std::vector<Predicate> all = {
      {"ED3_OBP_3DType", &CDgInitK641::DoCheckED3_OBP_3DType},
      {"HynixMLC_3DNAND", &CDgInitK641::DoCheckHynixMLC_3DNAND},
      {"HynixV3", &CDgInitK641::DoCheckHynixV3},
      {"B95", &CDgInitK641::DoCheckB95Flash},
      {"B05A", &CDgInitK641::DoCheckB05AFlash},
      {"L06", &CDgInitK641::DoCheckL06Flash},
      {"BiCS3_2C8D", &CDgInitK641::DoCheckBiCS3_2C8DFlash},
      {"BiCS3_2C4D", &CDgInitK641::DoCheckBiCS3_2C4DFlash},
      {"B16A", &CDgInitK641::DoCheckB16AFlash},
      {"BICS3", &CDgInitK641::DoCheckBICS3Flash},
      {"BICS4", &CDgInitK641::DoCheckBICS4Flash},
      {"V4", &CDgInitK641::DoCheckV4Flash},
      {"V3", &CDgInitK641::DoCheckV3Flash},
      {"Hynix", &CDgInitK641::DoCheckHynixFlash},
      {"L06B", &CDgInitK641::DoCheckL06BFlash},
      {"N18", &CDgInitK641::DoCheckN18Flash},
      {"N28", &CDgInitK641::DoCheckN28Flash},
      {"B27A", &CDgInitK641::DoCheckB27AFlash},
      {"B27B", &CDgInitK641::DoCheckB27BFlash},
      {"B27Series", &CDgInitK641::DoCheckB27SeriesFlash},
      {"SamsungV4", &CDgInitK641::DoCheckSamsungV4Flash},
      {"DDROnly", &CDgInitK641::DoCheckDDROnlyFlash},
      {"NatureDDR", &CDgInitK641::DoCheckNatureDDRFlash},
      {"Samsung19nmED3", &CDgInitK641::DoCheckSamsung19nmED3},
      {"GoodBlkOnly", &CDgInitK641::DoCheckGoodBlkOnly},
      {"RepeatPrg", &CDgInitK641::DoCheckRepeatPrgFlash},
      {"BiCS3UseSpecialFWCode", &CDgInitK641::DoCheckBiCS3UseSpecialFWCode},
  };
  return all;
}

// The inputs of one case, so that it can vary one and leave the rest neutral. Predicates left out
// of the expected set must be false.
struct FamilyCase {
  Id boot_id;
  std::uint8_t flash_type;
  // Kept apart from the boot ID: this one goes into the engine's m_bFlashID, the other into
  // BootInfo.
  Id raw_id;
  const char16_t* file;
  std::uint8_t byte159;
  std::uint8_t byte492;
  std::set<std::string> expected;
};

// An ID that makes no predicate true, which the first case below confirms.
constexpr Id kNone = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
constexpr Id kToshibaDDR = {0x98, 0x3C, 0x98, 0xB3, 0x76, 0xF2};

TEST(DgInitFlashFamilyTest, EveryPredicateFromItsFact) {
  // Several cases sit beside a boundary: types 0x40, 0x5F and 0x8F count as ED3_OBP_3DType while
  // 0x3F, 0x60 and 0x90 do not; a lower-case code in the file name matches nothing; 0xF5 has
  // neither bit 0x02 nor 0x08, so GoodBlkOnly stays false.
  const std::vector<FamilyCase> cases = {
      {kNone, 0x00, kNone, u"MP_0000.bin", 0, 0, {}},
      {kNone, 0x00, kNone, u"MP_58201DF1G_8CE.bin", 0, 0, {"B27B", "B27Series", "DDROnly"}},
      {kNone, 0x00, kNone, u"MP_58201df1g_8CE.bin", 0, 0, {}},
      {kNone, 0x00, kNone, u"58201DF1F", 0, 0, {"B27A", "B27Series"}},
      {kNone, 0x00, kNone, u"x58201DE1Hy", 0, 0, {"N28", "DDROnly"}},
      {kNone, 0x00, kNone, u"58201DF77.bin", 0, 0, {"SamsungV4", "DDROnly"}},
      {kNone, 0x00, kNone, u"58201DE69", 0, 0, {"V3", "Hynix"}},
      {kNone, 0x00, kNone, u"58201DF6C", 0, 0, {"V4", "Hynix"}},
      {kNone, 0x00, kNone, u"58201DE1B 58201DE47", 0, 0, {"B16A", "BICS3"}},
      {kNone, 0x00, kNone, u"58201DF49_58201DD18_58201DE1E", 0, 0, {"BICS4", "L06B", "N18"}},
      {{0xAD, 0x5A, 0x14, 0xF3, 0x00, 0x70}, 0x00, kNone, u"", 0, 0, {"HynixMLC_3DNAND", "ED3_OBP_3DType"}},
      {{0xAD, 0x5A, 0x14, 0xF3, 0x00, 0x71}, 0x00, kNone, u"", 0, 0, {}},
      {{0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80}, 0x00, kNone, u"", 0, 0, {"HynixV3"}},
      {{0x2C, 0x84, 0x48, 0x63, 0xA9, 0x04}, 0x00, kNone, u"", 0, 0, {"B95"}},
      {{0x2C, 0xA4, 0xC9, 0x63, 0xA9, 0x04}, 0x00, kNone, u"", 0, 0, {"B95"}},
      {{0x2C, 0x84, 0xD8, 0x32, 0xA1, 0x00}, 0x00, kNone, u"", 0, 0, {"B05A"}},
      {{0x2C, 0x84, 0x58, 0x32, 0xA1, 0x00}, 0x00, kNone, u"", 0, 0, {"B05A"}},
      {{0x89, 0xA4, 0x64, 0x32, 0xAA, 0x01}, 0x00, kNone, u"", 0, 0, {"L06"}},
      {{0xB5, 0xA4, 0x64, 0x32, 0xAA, 0x04}, 0x00, kNone, u"", 0, 0, {"L06"}},
      {{0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04}, 0x00, kNone, u"", 0, 0, {"L06"}},
      {{0x45, 0x48, 0x9A, 0xB3, 0x7E, 0x72}, 0x00, kNone, u"", 0, 0, {"BiCS3_2C8D"}},
      {{0x45, 0x3E, 0x99, 0xB3, 0x7A, 0x72}, 0x00, kNone, u"", 0, 0, {"BiCS3_2C4D"}},
      {kNone, 0x40, kNone, u"", 0, 0, {"ED3_OBP_3DType"}},
      {kNone, 0x5F, kNone, u"", 0, 0, {"ED3_OBP_3DType"}},
      {kNone, 0x8F, kNone, u"", 0, 0, {"ED3_OBP_3DType"}},
      {kNone, 0x60, kNone, u"", 0, 0, {}},
      {kNone, 0x3F, kNone, u"", 0, 0, {}},
      {kNone, 0x90, kNone, u"", 0, 0, {}},
      {kNone, 0x04, kToshibaDDR, u"", 0, 0, {"NatureDDR"}},
      {kNone, 0x05, {0x45, 0x3C, 0x98, 0xB3, 0x76, 0xF2}, u"", 0, 0, {"NatureDDR"}},
      {kNone, 0x03, kToshibaDDR, u"", 0, 0, {}},
      {kNone, 0x44, kToshibaDDR, u"", 0, 0, {"NatureDDR", "ED3_OBP_3DType"}},
      {kToshibaDDR, 0x04, kNone, u"", 0, 0, {}},  // the boot ID is not the raw ID
      {kNone, 0x00, kNone, u"", 3, 0, {"Samsung19nmED3"}},
      {kNone, 0x00, kNone, u"", 4, 0, {"Samsung19nmED3"}},
      {kNone, 0x00, kNone, u"", 5, 0, {}},
      {kNone, 0x00, kNone, u"", 0, 0x02, {"GoodBlkOnly"}},
      {kNone, 0x00, kNone, u"", 0, 0x08, {"GoodBlkOnly"}},
      {kNone, 0x00, kNone, u"", 0, 0xF5, {}},
  };
  EngineRig rig;
  const qv::BootInfo b = rig.record->boot->Group0Info();
  for (const auto& c : cases) {
    // The boot record outlives each case, so all four boot inputs are rewritten every time and
    // nothing carries over from the case before.
    std::copy(c.boot_id.begin(), c.boot_id.end(), b.FlashID().begin());
    b.bFS_Card_Mode()[0] = c.flash_type;
    b.ED3_TYPE(c.byte159);
    b.bRBFailFlag(c.byte492);
    auto engine = rig.Make(c.file);
    // Must follow Make, since the array belongs to the new engine.
    std::copy(c.raw_id.begin(), c.raw_id.end(), engine->m_bFlashID);
    std::set<std::string> truths;
    for (const auto& p : AllPredicates()) {
      const int v = ((*engine).*p.check)();
      EXPECT_TRUE(v == 0 || v == 1) << p.name;
      if (v) truths.insert(p.name);
    }
    EXPECT_EQ(truths, c.expected) << platform::ToUtf8(c.file) << " type " << int{c.flash_type};
  }
}

TEST(DgInitFlashFamilyTest, CeCountsAndGroups) {
  EngineRig rig;
  auto engine = rig.Make();
  EXPECT_EQ(engine->GetRealCeNum(0x00), 0);
  // 0xF1 is 1111 0001, five set bits.
  EXPECT_EQ(engine->GetRealCeNum(0xF1), 5);
  EXPECT_EQ(engine->GetRealCeNum(0xFF), 8);
  const qv::BootInfo b = rig.record->boot->Group0Info();
  // Counting stops at the first 0xFF: in the first row 0xF3 comes after it and is not counted,
  // giving 2, and a leading 0xFF gives 0.
  const std::vector<std::pair<Id, int>> groups = {
      {{0xF0, 0xF1, 0xFF, 0xF3, 0, 0}, 2}, {{0x00, 0x01, 0x02, 0x03, 0, 0}, 4}, {{0xFF, 0x01, 0x02, 0x03, 0, 0}, 0}};
  for (const auto& [table, n] : groups) {
    std::copy_n(table.begin(), 4, b.CEGroupTable().begin());
    EXPECT_EQ(engine->GetVXCeGroupNum(), n);
  }
}

TEST(DgInitFlashFamilyTest, CeGroupTableByWayAndCeCount) {
  using Row = std::array<std::uint8_t, 4>;
  // A filler that appears in no valid row, so finding it intact shows that nothing was written.
  // 0xFF would not do, as it marks an unused entry.
  constexpr Row kUnchanged = {0xAB, 0xAB, 0xAB, 0xAB};
  // The first four CEs fill the low nibbles, with F above them; the fifth to eighth go into the
  // high nibbles from entry 0 on, so n = 6 gives 0x40, 0x51, 0xF2, 0xF3.
  const std::array<Row, 8> one_way = {Row{0xF0, 0xFF, 0xFF, 0xFF}, {0xF0, 0xF1, 0xFF, 0xFF}, {0xF0, 0xF1, 0xF2, 0xFF},
                                      {0xF0, 0xF1, 0xF2, 0xF3}, {0x40, 0xF1, 0xF2, 0xF3}, {0x40, 0x51, 0xF2, 0xF3},
                                      {0x40, 0x51, 0x62, 0xF3}, {0x40, 0x51, 0x62, 0x73}};
  // Row gN has N groups, and a multi-way table gets n / way of them, rounded down: 7 CEs at 3-way
  // give 2.
  const Row g1 = {0x00, 0xFF, 0xFF, 0xFF}, g2 = {0x00, 0x01, 0xFF, 0xFF}, g3 = {0x00, 0x01, 0x02, 0xFF},
            g4 = {0x00, 0x01, 0x02, 0x03};
  // Expected row for way 2, 3, 4 and n = 1..8; kUnchanged: too few CEs.
  const std::array<std::array<Row, 8>, 3> multi = {{
      {kUnchanged, g1, g1, g2, g2, g3, g3, g4},
      {kUnchanged, kUnchanged, g1, g1, g1, g2, g2, g2},
      {kUnchanged, kUnchanged, kUnchanged, g1, g1, g1, g1, g2},
  }};
  EngineRig rig;
  // Logging is switched on before the engine is made, because refused combinations are also
  // recognised by their message.
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  auto engine = rig.Make();
  for (int way = 1; way <= 5; ++way) {
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE(testing::Message() << "way " << way << " n " << n);
      // The CEs may sit anywhere in the mask: the high bits count too.
      const auto mask = static_cast<std::uint8_t>(((1u << n) - 1) << (8 - n));
      Row table = kUnchanged;
      // A new capture for each pair keeps an earlier message from satisfying a later check.
      platform::DebugCapture capture;
      const int result = engine->GetVX641VXCETable(table.data(), mask, static_cast<std::uint8_t>(way));
      const Row expected = way == 1 ? one_way[n - 1] : way == 5 ? kUnchanged : multi[way - 2][n - 1];
      EXPECT_EQ(table, expected);
      EXPECT_EQ(result, expected == kUnchanged ? 0 : 1);
      // Way 5 is refused too, but its message is not checked; way 1 cannot get here, since one CE
      // is enough.
      if (expected == kUnchanged && way <= 4) {
        const std::u16string text = u"[3]: [GetVX641VXCETable].Real CE Table(" + platform::FromUtf8(std::to_string(n)) +
                                    u") NOT ENOUGH for " + platform::FromUtf8(std::to_string(way)) + u"-Way !!";
        EXPECT_TRUE(capture.Contains(text));
      }
    }
  }
  // An empty mask is refused with a message of its own, even for 1-way.
  platform::DebugCapture capture;
  Row table = kUnchanged;
  EXPECT_EQ(engine->GetVX641VXCETable(table.data(), 0, 1), 0);
  EXPECT_EQ(table, kUnchanged);
  EXPECT_TRUE(capture.Contains(u"[3]: [GetVX641VXCETable].Real CE Table is ZERO(0) !!"));
}

}  // namespace
