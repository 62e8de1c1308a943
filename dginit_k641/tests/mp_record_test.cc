// The MP record of the CIS image: with a fixed clock and hand-set inputs the
// unscrambled 352 bytes equal a record written out by hand; texts are cut inside
// their fields; a second build keeps what the host gave; and the station's own
// reader of a drive's stored record takes the engine's record.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "cis_fixture.h"
#include "cis_reader.h"
#include "device/stored_mp_record.h"

namespace {

using dginit_k641::testing::CisRig;
using dginit_k641::testing::DecodeMPRecord;
using Record = std::array<std::uint8_t, 352>;

constexpr std::size_t kRecord = 672;  // CIS offset of the record

void Put(Record& r, std::size_t at, std::string_view text) { std::memcpy(r.data() + at, text.data(), text.size()); }

// The engine with the record's inputs set by hand; the host's record bytes are
// 0x77 except byte 249 (0xF9) and the unwritten tail 272-351 (0xA5).
struct RecordRig : CisRig {
  RecordRig() {
    Configure();
    SetConfigSettingText(setting, CONFIG_SETTING_TEXT(szToolFileVersion), u"5.1.0.7");
    SetConfigSettingText(setting, CONFIG_SETTING_TEXT(szDeviceText), u"ABCD_1234_X_Y");
    setting.ScanMode = 1;
    setting.LLFCheck = 1;
    setting.ScanLevel = 3;
    engine->m_bOptimizeType = 2;
    engine->m_bCapacityType = 2;
    engine->m_bAllowEcc = 0;  // flash type 1 of the rig: 4
    engine->m_bDDRTestResult = 2;
    engine->m_szMPBinFileName = u"C:\\FW\\Bin/MP_58201XYZ.bin";
    engine->m_fnLocalTime = [] {
      std::tm t{};
      t.tm_year = 124;
      t.tm_mon = 2;
      t.tm_mday = 5;
      t.tm_hour = 7;
      t.tm_min = 8;
      t.tm_sec = 9;
      return t;
    };
    for (std::size_t i = 0; i < 20; ++i) engine->SortOut().SetByte(0x9F2 + i, static_cast<std::uint8_t>(0x60 + i));
    std::uint8_t* c = cis();
    qv::PutBe32(c + 516, 0x00200000);  // 1,024 MB
    qv::PutBe32(c + 520, 0x00100000);  // 512 MB
    qv::PutBe32(c + 524, 2048);        // 1 MB
    qv::PutBe32(c + 528, 4096);        // 2 MB
    c[15] = 0x2A;
    c[29] = 0x3B;
    std::fill(c + kRecord, c + 1024, 0x77);
    c[kRecord + 249] = 0xF9;
    std::fill(c + kRecord + 272, c + 1024, 0xA5);
  }
  Record Stored() { return DecodeMPRecord(std::span<const std::uint8_t, 1024>(cis(), 1024)); }
};

Record HandWrittenRecord() {
  Record r{};
  Put(r, 0, "5.1.0.7");
  Put(r, 20, "2024/03/05_07:08:09");
  r[39] = 2;  // OptimizeType
  r[40] = 1;  // ScanMode
  r[41] = 1;  // LLFCheck
  r[42] = 3;  // ScanLevel
  r[43] = 4;  // ECC allowance of flash type 1
  r[44] = 2;  // capacity type
  r[45] = 0x03;  // 1,539 MB little-endian
  r[46] = 0x06;
  Put(r, 49, "ABCD_1234_X_Y");
  Put(r, 149, "MP_58201XYZ.bin");
  Put(r, 199, "QV520 MP 1.0.0");
  r[249] = 0xFD;  // 0xF9 with bits 1-2 := 2
  r[250] = 0x2A;
  r[251] = 0x3B;
  const std::uint8_t sort_out[20] = {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
                                     0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73};
  std::memcpy(r.data() + 252, sort_out, sizeof sort_out);
  std::fill(r.begin() + 272, r.end(), 0xA5);
  return r;
}

TEST(DgInitMPRecordTest, MatchesTheRecordWrittenByHand) {
  RecordRig rig;
  rig.engine->UpdateSecretData();
  EXPECT_EQ(rig.Stored(), HandWrittenRecord());
  // It is stored scrambled: the clear version text is not on the drive.
  EXPECT_NE(std::memcmp(rig.cis() + kRecord, "5.1.0.7", 7), 0);
}

// A write that failed builds the record again: the bytes the record does not set
// must come back as the host gave them, not unscrambled once from the first build.
TEST(DgInitMPRecordTest, SecondBuildKeepsTheHostBytes) {
  RecordRig rig;
  rig.engine->UpdateSecretData();
  rig.engine->UpdateSecretData();
  EXPECT_EQ(rig.Stored(), HandWrittenRecord());
}

TEST(DgInitMPRecordTest, EccAllowanceByFlashType) {
  struct Case {
    std::uint8_t flash_type, allow, expected;
  };
  const Case cases[] = {{4, 0, 12}, {5, 0, 12}, {8, 0, 12}, {1, 0, 4}, {6, 0, 4}, {2, 0, 8},
                        {7, 0, 8},  {3, 0, 4},  {0, 0, 4},  {9, 0, 4}, {4, 9, 9}, {2, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.flash_type});
    RecordRig rig;
    rig.Info().Flash_Type(c.flash_type);
    rig.engine->m_bAllowEcc = c.allow;
    rig.engine->UpdateSecretData();
    EXPECT_EQ(rig.Stored()[43], c.expected);
  }
}

TEST(DgInitMPRecordTest, TextsAreCutInsideTheirFields) {
  RecordRig rig;
  SetConfigSettingText(rig.setting, CONFIG_SETTING_TEXT(szToolFileVersion), u"ABCDEFGHIJKLMNOPQRSTUVWXY");
  // 49 one-byte characters, then one of two bytes that no longer fits.
  SetConfigSettingText(rig.setting, CONFIG_SETTING_TEXT(szDeviceText),
                       std::u16string(49, u'd') + u"\u00E9" + u"zz");
  rig.engine->m_szMPBinFileName = u"Bin\\0123456789012345678901234567890123456789012345678901234567890.bin";
  const std::u16string tool(55, u't');
  std::copy(tool.begin(), tool.end(), rig.engine->m_szToolVersion);
  rig.engine->m_szToolVersion[tool.size()] = 0;
  rig.engine->UpdateSecretData();
  Record want = HandWrittenRecord();
  std::fill(want.begin(), want.begin() + 20, 0);
  Put(want, 0, "ABCDEFGHIJKLMNOPQRST");
  std::fill(want.begin() + 49, want.begin() + 99, 0);
  Put(want, 49, std::string(49, 'd'));
  std::fill(want.begin() + 149, want.begin() + 199, 0);
  Put(want, 149, "01234567890123456789012345678901234567890123456789");
  Put(want, 199, std::string(50, 't'));
  EXPECT_EQ(rig.Stored(), want);
}

TEST(DgInitMPRecordTest, TwoByteCharactersTakeTheirHighByteFirst) {
  RecordRig rig;
  SetConfigSettingText(rig.setting, CONFIG_SETTING_TEXT(szDeviceText), u"A\u4E2DB");
  rig.engine->UpdateSecretData();
  const Record r = rig.Stored();
  const std::uint8_t want[6] = {'A', 0x4E, 0x2D, 'B', 0, 0};
  EXPECT_EQ(std::memcmp(r.data() + 49, want, sizeof want), 0);
}

// The station's reader of a drive's stored record, written for the station's own
// record, reads the fields the two records share from the engine's.
TEST(DgInitMPRecordTest, TheStationsReaderTakesIt) {
  RecordRig rig;
  rig.engine->UpdateSecretData();
  std::array<std::uint8_t, 352> clear{};
  qv::device::UnscrambleStoredMPRecord(std::span<const std::uint8_t, 1024>(rig.cis(), 1024), clear);
  EXPECT_EQ(clear, HandWrittenRecord());
  const qv::device::StoredMPRecordFields f = qv::device::ParseStoredMPRecord(clear);
  EXPECT_EQ(f.version, u"5.1.0.7");
  EXPECT_EQ(f.mp_time, u"2024/03/05_07:08:09");
  EXPECT_EQ(f.capacity_mib, 1539u);
  EXPECT_EQ(f.bin_file, u"MP_58201XYZ.bin");
  EXPECT_EQ(qv::device::ValidRecordCardModeText(clear), std::optional<std::u16string>(u"ABCD_1234_X_Y"));
}

TEST(DgInitMPRecordTest, UpdatePiaBuildsTheRecordFromTheNewLayout) {
  RecordRig rig;
  const qv::BootInfo b = rig.Info();
  b.bVX_SectorPerPage(32);
  b.wUserPageNum(256);
  b.wUserBlkNum(960);
  b.bVX_Card_Mode()[0] = 0;
  b.bSpecialCaseFlag(0);
  rig.engine->m_bCapacityType = 0;
  qv::PutBe32(rig.cis() + 520, 0);
  qv::PutBe32(rig.cis() + 524, 0);
  qv::PutBe32(rig.cis() + 528, 0);
  ASSERT_EQ(rig.engine->DoUpdatePIA(), 1);
  const Record r = rig.Stored();
  EXPECT_EQ(qv::Le32(r.data() + 45), 3840u);  // LUN0 of 7,864,320 sectors
}

}  // namespace
