// The pure parts of the progress reports and the init flows: the kind of
// report per code, the elapsed-time text, the init code I mode, the ECC level
// fitted to the spare and the high-speed clock bytes (worked out by hand with
// single-precision steps).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "device/init_flow_math.h"
#include "device/progress_report.h"

namespace qv::device {
namespace {

TEST(ProgressKindTest, CodesFallIntoTheirForms) {
  struct Case {
    std::uint32_t code;
    ProgressKind kind;
  };
  const Case cases[] = {
      {12465, ProgressKind::kFinalSuccess}, {12502, ProgressKind::kFinalSuccess},
      {12468, ProgressKind::kOther},        {12471, ProgressKind::kProgress},
      {12503, ProgressKind::kProgress},     {12497, ProgressKind::kQCSuccess},
      {61101, ProgressKind::kOther},        {61102, ProgressKind::kFailure},
      {61127, ProgressKind::kFailure},      {61128, ProgressKind::kNoFlash},
      {61129, ProgressKind::kFailure},      {61131, ProgressKind::kOther},
      {62514, ProgressKind::kUserStops},    {62561, ProgressKind::kPlainTimedFail},
      {62569, ProgressKind::kOther},        {62574, ProgressKind::kPlainTimedFail},
      {62600, ProgressKind::kOther},        {63035, ProgressKind::kPlainTimedFail},
      {63043, ProgressKind::kPlainWaitingFail}, {63072, ProgressKind::kPlainWaitingFail},
      {63071, ProgressKind::kRecoverySuccess},  {63078, ProgressKind::kFailure},
      {63079, ProgressKind::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyProgressCode(c.code), c.kind) << c.code;
}

TEST(ProgressTextTest, ElapsedTimeKeepsCountingPastADay) {
  EXPECT_EQ(FormatElapsedMPTime(0), u"00:00:00");
  EXPECT_EQ(FormatElapsedMPTime(3599), u"00:59:59");
  EXPECT_EQ(FormatElapsedMPTime(25 * 3600 + 3 * 60 + 4), u"25:03:04");
  EXPECT_EQ(FormatElapsedMPTime(100 * 3600), u"100:00:00");
  EXPECT_EQ(FormatElapsedMPTime(-5), u"00:00:00");
}

TEST(InitOneModeTest, ModeByScanLevelAndBit3) {
  const std::array<std::uint8_t, 8> clear = {3, 6, 6, 4, 2, 5, 3, 3};
  const std::array<std::uint8_t, 8> set = {5, 4, 4, 4, 5, 5, 5, 3};
  for (std::uint8_t level = 0; level < 8; ++level) {
    EXPECT_EQ(InitOneMode(level, false), clear[level]) << int(level);
    EXPECT_EQ(InitOneMode(level, true), set[level]) << int(level);
  }
  EXPECT_EQ(InitOneMode(200, true), 3);
}

// Group g of the bad-column table ends at `end` (no end word when negative).
std::vector<std::uint8_t> Columns(std::initializer_list<int> ends) {
  std::vector<std::uint8_t> t(2560, 0x11);
  int g = 0;
  for (int end : ends) {
    if (end >= 0) {
      t[g * 128 + end * 2] = 0x00;
      t[g * 128 + end * 2 + 1] = 0x24;
    }
    ++g;
  }
  return t;
}

TEST(FitEccLevelTest, BadColumnsOfTheWorstPlane) {
  EXPECT_EQ(LargestBadColumnCount(Columns({60, 10}), 2), 60);
  EXPECT_EQ(LargestBadColumnCount(Columns({60, 10}), 1), 60);
  EXPECT_EQ(LargestBadColumnCount(Columns({-1, 10}), 2), 10);  // no end word: not counted
  EXPECT_EQ(LargestBadColumnCount(Columns({60}), 0), 0);
  auto big_endian = Columns({});
  big_endian[20] = 0x24, big_endian[21] = 0x00;
  EXPECT_EQ(LargestBadColumnCount(big_endian, 1), 0);
}

TEST(FitEccLevelTest, StepsDownUntilTheColumnsFit) {
  // 8 frames of 1,024 bytes, 8 metadata bytes: the spare at level 9 (126
  // parity bytes) is 9,258 - 8 x 1,150 - 8 = 50; level 7: 66; 6: 162; 5: 274.
  std::array<std::uint8_t, kBootDataBytes> boot{};
  boot[58] = 16;
  const std::uint16_t total = 9258;
  const auto with_level = [&](int index) {
    boot[33] = static_cast<std::uint8_t>(0x82 | (index << 3));
    return boot;
  };
  struct Case {
    int index;
    int columns;
    int expected_index;
  };
  const Case cases[] = {{9, 50, 9}, {9, 51, 7}, {9, 66, 7}, {9, 67, 6}, {9, 200, 5},
                        {0, 5000, 0}, {12, 5000, 12}, {9, 5000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const auto b = with_level(c.index);
    EXPECT_EQ(FitEccLevel(b, total, c.columns), 0x82 | (c.expected_index << 3));
  }
  boot = with_level(9);
  boot[37] = 0x20;  // 12 metadata bytes: 46 left at level 9
  EXPECT_EQ(FitEccLevel(boot, total, 47), 0x82 | (7 << 3));
}

TEST(ClockCalibrationTest, BytesWorkedOutInSinglePrecision) {
  struct Case {
    std::uint8_t b106, b107, b108, b111;
    std::uint8_t e109, e110, e111;
  };
  const Case cases[] = {
      {48, 0x20, 0x0F, 0xA7, 62, 53, 0xA0},     // B = -224
      {48, 0x00, 0x08, 0x50, 59, 18, 0x5F},     // B = 2048 reads as -2048; R2 = -238
      {200, 100, 0xF0, 0x00, 5, 173, 0x0D},     // high bits of 108 are not B's
      {255, 0xFF, 0x07, 0x3C, 96, 247, 0x34},   // B = 2047
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, kBootDataBytes> boot{};
    boot[106] = c.b106, boot[107] = c.b107, boot[108] = c.b108, boot[111] = c.b111;
    RecalibrateHighSpeedClock(boot);
    EXPECT_EQ(boot[109], c.e109) << int(c.b106);
    EXPECT_EQ(boot[110], c.e110) << int(c.b106);
    EXPECT_EQ(boot[111], c.e111) << int(c.b106);
    EXPECT_EQ(boot[108], c.b108);
  }
  std::array<std::uint8_t, kBootDataBytes> zero{};
  zero[109] = 7;
  RecalibrateHighSpeedClock(zero);  // A = 0 would divide by zero
  EXPECT_EQ(zero[109], 7);
}

}  // namespace
}  // namespace qv::device
