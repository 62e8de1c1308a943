// The MP record in clear against bytes written out by hand, and its scramble.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cis_bytes_fixture.h"
#include "device/cis_records.h"

namespace qv::device {
namespace {

using testing::Hex;
using testing::Place;
using Record = std::array<std::uint8_t, kCisMPRecordBytes>;

std::vector<std::uint8_t> Ascii(std::string_view text) { return {text.begin(), text.end()}; }

MPRecordInput Input() {
  MPRecordInput in;
  in.program_version = u"1.2.3.4";
  in.mp_time = u"2026/12/17_01:02:03";
  in.card_mode_text = u"PN_ID_2_T";
  in.bin_file_path = u"Bin\\AA01\\code.bin";
  in.optimize_type = 2;
  in.scan_mode = 0x101;
  in.llf_check = 1;
  in.scan_level = 3;
  in.ecc_level = 7;
  in.capacity_type = 2;
  in.lun_sectors_total = 1000 * 2048 + 2047;  // 1,000 MiB, rounded down
  in.self_test_device = true;
  in.dqs_calibration = 2;
  in.dqs_u2 = 0x11;
  in.dqs_u3 = 0x22;
  return in;
}

Record Expected() {
  Record r{};
  Place(r, 0, Ascii("1.2.3.4"));
  Place(r, 20, Ascii("2026/12/17_01:02:03"));
  Place(r, 39, Hex("02 01 01 03 07 02  E8 03 00 00"));
  Place(r, 49, Ascii("PN_ID_2_T"));
  Place(r, 149, Ascii("code.bin"));
  Place(r, 199, Ascii("QV520DIDero_201012D"));
  Place(r, 249, Hex("05 11 22"));
  return r;
}

Record Build(const MPRecordInput& in) {
  Record r;
  r.fill(0xEE);
  BuildMPRecordBytes(in, r);
  return r;
}

TEST(MPRecord, FieldsByteForByte) { EXPECT_EQ(Build(Input()), Expected()); }

TEST(MPRecord, LongTextsAreCutToTheirFields) {
  MPRecordInput in = Input();
  const std::u16string version(25, u'v'), card(120, u'c'), bin(60, u'b');
  in.program_version = version;
  in.card_mode_text = card;
  in.bin_file_path = bin;
  Record expected = Expected();
  Place(expected, 0, Ascii(std::string(20, 'v')));
  Place(expected, 49, Ascii(std::string(100, 'c')));
  Place(expected, 149, Ascii(std::string(50, 'b')));
  EXPECT_EQ(Build(in), expected);
}

TEST(MPRecord, TextsTakeTheScramblerByteForm) {
  MPRecordInput in = Input();
  in.card_mode_text = u"A\u00E9\u4E2D";  // one byte, then two bytes high first each
  in.bin_file_path = u"name.bin";       // no folder
  Record expected = Expected();
  Place(expected, 49, Hex("41 00 E9 4E 2D 00 00 00 00"));
  Place(expected, 149, Ascii("name.bin"));
  EXPECT_EQ(Build(in), expected);
}

TEST(MPRecord, FlagsByte) {
  MPRecordInput in = Input();
  in.self_test_device = false;
  in.dqs_calibration = 1;
  EXPECT_EQ(Build(in)[249], 0x02);
  in.dqs_calibration = 0;
  EXPECT_EQ(Build(in)[249], 0x00);
}

struct EccCase {
  std::uint8_t setting, boot32, level;
};

class MPRecordEccTest : public ::testing::TestWithParam<EccCase> {};

TEST_P(MPRecordEccTest, Level) {
  EXPECT_EQ(MPRecordEccLevel(GetParam().setting, GetParam().boot32), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Levels, MPRecordEccTest,
                         ::testing::Values(EccCase{0, 0x41, 12}, EccCase{0, 0x52, 12},
                                           EccCase{0, 0x20, 8}, EccCase{0, 0x30, 4},
                                           EccCase{0, 0x00, 4}, EccCase{5, 0x40, 4},
                                           EccCase{1, 0x20, 0}));

TEST(MPRecord, TimeFormat) {
  std::tm t{};
  t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 7, t.tm_hour = 1, t.tm_min = 2, t.tm_sec = 3;
  EXPECT_EQ(FormatMPTime(t), u"2026/12/07_01:02:03");
}

TEST(MPRecordScramble, RoundTripRestoresTheRecord) {
  Record record = Build(Input());
  const Record clear = record;
  ScrambleMPRecord(record);
  EXPECT_NE(record, clear);
  UnscrambleMPRecord(record);
  EXPECT_EQ(record, clear);
}

// Worked by hand with the built-in key 4C 78 42 61 72 6E 48 75 67 over 361
// steps: the pairs before byte 350 are zero and stay so; step 350 (key byte
// 0x67, next 0x4C) turns (00, 80) into (48, 40); each later step with a zero
// partner rotates the carried value by its key byte's low 3 bits into both
// bytes: 40 -> 04 (step 351, wrapping to byte 0), 04, 10, 20, 80, 20, 20, 04,
// 02, 20 (steps 352-360, bytes 0-9).
TEST(MPRecordScramble, HandWorkedVector) {
  Record record{};
  record[351] = 0x80;
  EXPECT_EQ(ScrambleMPRecord(record), 1u);
  Record expected{};
  Place(expected, 0, Hex("04 10 20 80 20 20 04 02 20 20"));
  expected[350] = 0x48;
  expected[351] = 0x04;
  EXPECT_EQ(record, expected);
  UnscrambleMPRecord(record);
  Record clear{};
  clear[351] = 0x80;
  EXPECT_EQ(record, clear);
}

}  // namespace
}  // namespace qv::device
