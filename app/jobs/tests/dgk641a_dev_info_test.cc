// The device information of the engine-driven device class: a drive without
// a flash ID, a drive the engine produced (CIS with its stored record, boot
// data with the grade bytes), a drive without CIS, the flash-type letters as
// one table and the good-block count with drive data that names no weights.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/dev_info_text.h"
#include "dg_bin_fixture.h"
#include "jobs/dg_dev_info_rules.h"
#include "jobs/packed_text.h"
#include "produced_drive_fixture.h"
#include "settings/didero_setting.h"
#include "shared/dev_info.h"
#include "sim/stored_tables.h"

namespace qv::jobs {
namespace {

namespace dt = device::testing;

template <typename T>
T Value(T v) {
  return v;
}

// --- Flash-type letters ---------------------------------------------------------------------

TEST(DgLetters, GradeByRuleAsOneTable) {
  // Rows g = 1..9, columns r = 0..5; bin name "B7", no marks, 10 bad blocks.
  const char16_t* table[9][6] = {
      {u"SB7", u"S0B7", u"S0B7", u"SB7", u"SB7", u"SB7"},
      {u"GSB7", u"GB7", u"GSB7", u"GSB7", u"GSB7", u"GB7"},
      {u"GWB7", u"GB7", u"GCB7", u"GCB7", u"GB7", u"AB7"},
      {u"GRB7", u"AB7", u"GCB7", u"GCB7", u"GB7", u"GB7"},
      {u"GCB7", u"AB7", u"GCB7", u"GCB7", u"GB7", u"AB7"},
      {u"GPB7", u"PB7", u"PB7", u"GCB7", u"PB7", u"PB7"},
      {u"ASB7", u"AB7", u"ASB7", u"ASB7", u"AB7", u"AB7"},
      {u"ACB7", u"AB7", u"ACB7", u"ACB7", u"AB7", u"AB7"},
      {u"PB7", u"PB7", u"PB7", u"PB7", u"PB7", u"PB7"},
  };
  for (int g = 1; g <= 9; ++g)
    for (int r = 0; r <= 5; ++r) {
      DgLetterInput in;
      in.grade = static_cast<std::uint8_t>(g);
      in.rule = r;
      in.bad_blocks = 10;
      in.bin_name = u"B7xx";
      EXPECT_EQ(DgFlashTypeLetters(in), table[g - 1][r]) << "g " << g << " r " << r;
    }
}

TEST(DgLetters, BadBlocksGcToAcLetterGradesAndMarks) {
  DgLetterInput in;
  in.bin_name = u"B7";
  in.grade = 1;
  for (auto [rule, bad, letters] : {std::tuple{1, 29, u"S0B7"}, std::tuple{1, 30, u"S1B7"},
                                    std::tuple{2, 59, u"S0B7"}, std::tuple{2, 60, u"S1B7"}}) {
    in.rule = rule;
    in.bad_blocks = static_cast<std::uint16_t>(bad);
    EXPECT_EQ(DgFlashTypeLetters(in), letters) << rule << " " << bad;
  }
  in.grade = 5;
  in.rule = 0;
  in.gc_to_ac = true;
  EXPECT_EQ(DgFlashTypeLetters(in), u"ACB7");
  in.four_plane_mark = true;
  in.plane_factor_two = true;
  EXPECT_EQ(DgFlashTypeLetters(in), u"ACB7XT");
  // A letter grade takes the bin name's two characters and nothing more.
  for (char16_t g : {u'A', u'G', u'P', u'S'}) {
    in.grade = static_cast<std::uint8_t>(g);
    EXPECT_EQ(DgFlashTypeLetters(in), std::u16string(1, g) + u"B7");
  }
  for (int g : {0, 10, 0xFF, int{'B'}}) {
    in.grade = static_cast<std::uint8_t>(g);
    EXPECT_EQ(DgFlashTypeLetters(in), u"") << g;
  }
}

// --- Good blocks ----------------------------------------------------------------------------------

TEST(DgGoodBlocks, WeightsWorkedOutByHand) {
  std::array<std::uint8_t, 1024> boot{};
  boot[33] = 2;     // p = 2
  boot[48] = 0x01;  // 256 blocks a zone
  boot[49] = 0x00;
  boot[59] = 2;     // zones a CE: n = 1 x 2
  boot[73] = 2;
  // f = 1, q = 2: M 0 -> entry 0, M 1 -> entry 0 (1 x 1 / 2).
  // c = 200: x = 56 x 2 - 0 = 112 -> 144; x = 112 - 256 < 1 -> 256.
  const std::array<std::uint8_t, 2> weights{200, 0};
  EXPECT_EQ(DgGoodBlocks(boot, weights, 1, 1), 2 * 256 - (144 + 256));
  // Entry 255 weighs 256, 0 nothing.
  EXPECT_EQ(DgGoodBlocks(boot, std::array<std::uint8_t, 2>{255, 0}, 1, 1), 512 - 512);
  EXPECT_EQ(DgGoodBlocks(boot, std::array<std::uint8_t, 2>{0, 255}, 1, 1), 512);
  // f = 2, q = 1: M 0 -> entry 0, M 1 -> entry 1; c = 128: x = 128 -> 128.
  EXPECT_EQ(DgGoodBlocks(boot, std::array<std::uint8_t, 2>{128, 128}, 2, 1), 512 - 256);
}

TEST(DgGoodBlocks, DriveDataThatNamesNoWeightsGivesZero) {
  std::array<std::uint8_t, 1024> boot{};
  boot[33] = 2, boot[48] = 0x01, boot[59] = 2, boot[73] = 2;
  const std::array<std::uint8_t, 2> weights{200, 0};
  auto with = [&](std::size_t at, std::uint8_t v) {
    auto b = boot;
    b[at] = v;
    return b;
  };
  EXPECT_EQ(DgGoodBlocks(with(33, 0), weights, 1, 1), 0);  // no planes
  EXPECT_EQ(DgGoodBlocks(boot, weights, 0, 1), 0);         // card mode outside 1..15
  EXPECT_EQ(DgGoodBlocks(boot, weights, 4, 1), 0);         // planes / way factor = 0
  EXPECT_EQ(DgGoodBlocks(with(73, 0), weights, 1, 1), 0);  // no entries to index
}

// --- GetDevInfo on drives ---------------------------------------------------------------------------

class InfoDg : public testing::TestDg {
 public:
  using TestDg::TestDg;
  void SetStartTime(std::int64_t ms) { m_llMPStartTime = ms; }
  // The identification needs the bins; a produced drive is known by its record.
  int IdentifyDGFlash() override { return identify; }
  int identify = 0;

 protected:
  // The record as the drive stores it, not the fixture's stand-in.
  int ReadStoredMPRecord(std::span<std::uint8_t, device::kMPRecordBytes> out) override {
    return CK641A::ReadStoredMPRecord(out);
  }
};

class DgDevInfo : public testing::DgDriveFixture {
 protected:
  InfoDg& Make() { return MakeDevice<InfoDg>(); }
  static std::array<std::uint8_t, 352> Record() {
    std::array<std::uint8_t, 352> r{};
    auto put = [&](std::size_t at, const char* text) { std::memcpy(r.data() + at, text, std::strlen(text)); };
    put(0, "V1.00");
    put(20, "2026/12/17_07:00:00");
    r[45] = 3800 & 0xFF, r[46] = 3800 >> 8;  // MB, little-endian
    put(49, "PE47_983A98A376510000_01_TG");
    r[100] = 0x03;
    put(149, "58201DE47_0101.bin");
    put(199, "QV520DIDero_201012D");
    return r;
  }
  // A drive the engine produced: its swap code runs, the CIS holds the LUN
  // sizes, a serial and the scrambled record, the boot data the grade bytes.
  InfoDg& PlugEngineDrive(bool with_cis = true) {
    sim::DriveConfig config = Config(1);
    config.profile = dt::ProducedProfile(dt::kOneWayFlash);
    const sim::SwapCodeArea area = dt::TwoCopies();
    auto& boot = config.boot_data = dt::ProducedBootData(dt::kOneWayFlash, area);
    std::memcpy(boot.data() + 17, "BOOTDG", 6);
    boot[35] |= 0x40;
    boot[36] = 0x05;                 // interface code 5
    boot[39] = 0x08;                 // planes used 2
    boot[268] = 0xFF, boot[269] = 0xFF;
    boot[388] = 0x00, boot[389] = 0x3C, boot[390] = 0x00, boot[391] = 0x00;  // 3,932,160 sectors
    boot[476] = 0x20;
    boot[478] = 0x04;                // graded
    boot[482] = 0x00, boot[483] = 0x07;
    boot[491] = 3;                   // grade 3
    boot[1018] = 0x20 | 0x08 | 0x40;  // DDR, planes 1 + 1, sort mode 1
    boot[1020] = 0xAA;
    PlugWithoutDevice(config);
    std::array<std::uint8_t, 1024> cis = dt::ProducedCis(0x01);
    cis[3] = 0x02;  // SLC
    const std::uint32_t luns[4] = {0x00300000, 0x00080000, 0, 0x00001000};
    for (int n = 0; n < 4; ++n)
      for (int b = 0; b < 4; ++b) cis[516 + 4 * n + b] = static_cast<std::uint8_t>(luns[n] >> (24 - 8 * b));
    cis[288] = 10;
    std::memcpy(cis.data() + 290, u"SN01", 8);
    const auto record = Record();
    sim::PutScrambledMPRecord(cis, record);
    const auto image = dt::SwapImage(area.image_sectors);
    drive_->WithState([&](sim::DriveState& s) {
      EXPECT_EQ(sim::WriteSwapCodeCopy(s, 0, image), sim::NandResult::kOk);
      EXPECT_EQ(sim::WriteSwapCodeCopy(s, 1, image), sim::NandResult::kOk);
      EXPECT_EQ(sim::WriteBadBlockInfo(s, {}), sim::NandResult::kOk);
      if (with_cis) {
        EXPECT_EQ(sim::WriteCisCopy(s, 4, cis), sim::NandResult::kOk);
      }
    });
    drive_->PowerCycle();
    auto& c = settings_->CapacitySetting;
    c.Type = 2;
    const int capacities[3] = {2000, 1700, 1000};
    for (int k = 0; k < 3; ++k) {
      c.BinCapacity[k] = capacities[k];
      c.BinColor[k] = 0x010000 * (k + 1);
      c.SelectBinSGAP[k][0] = 1;
    }
    WritePackedText(c.BinName[1], 260, u"B2bin");
    settings_->DIDeroOption.ForceOption2 = 4;
    return Make();
  }
};

TEST_F(DgDevInfo, NoFlashIdGivesZero) {
  Plug(1);
  InfoDg& dg = Make();
  sim::FaultRule no_id;
  no_id.op = 0x10;
  no_id.times = 0;
  drive_->AddFault(no_id);
  auto info = std::make_unique<_stDevInfo>();
  std::memset(info.get(), 0x5A, sizeof(_stDevInfo));
  EXPECT_EQ(dg.GetDevInfo(info.get(), 0), 0);
  EXPECT_EQ(Value(info->bEngineDriven), 0x5A);
  EXPECT_EQ(Value(info->qwTotalCapacity), 0x5A5A5A5A5A5A5A5Aull);
}

TEST_F(DgDevInfo, ProducedEngineDrive) {
  InfoDg& dg = PlugEngineDrive();
  ASSERT_EQ(dg.GetDevBootData(), 1);  // the job read it before
  dg.SetStartTime(fake_clock_.Now().count() - 3723000);
  auto info = std::make_unique<_stDevInfo>();
  std::memset(info.get(), 0, sizeof(_stDevInfo));
  ASSERT_EQ(dg.GetDevInfo(info.get(), 0), 1);
  const _stDevInfo& r = *info;
  EXPECT_EQ(Value(r.bEngineDriven), 1);
  EXPECT_EQ(Value(r.bSwapCode), 1);
  EXPECT_EQ(device::DevInfoText(r.szControllerModel), u"QV520M-AA");
  EXPECT_EQ(Value(r.bCECount), 1);
  const std::uint8_t id[6] = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51};
  EXPECT_EQ(std::memcmp(r.bCEID[0], id, 6), 0);
  const std::uint8_t none[6] = {};
  for (int k = 1; k < 8; ++k) EXPECT_EQ(std::memcmp(r.bCEID[k], none, 6), 0) << k;
  EXPECT_EQ(device::DevInfoText(r.szFirmware), u"U641-2.01");  // from byte 144 in the swap code
  EXPECT_EQ(Value(r.qwLunCapacity[0]), 0x00300000u);
  EXPECT_EQ(Value(r.qwLunCapacity[1]), 0x00080000u);
  EXPECT_EQ(Value(r.qwLunCapacity[3]), 0x00001000u);
  EXPECT_EQ(Value(r.qwTotalCapacity), 0x00381000u);
  EXPECT_EQ(device::DevInfoText(r.szSerialNumber), u"SN01");
  EXPECT_EQ(device::DevInfoText(r.szStoredVersion), u"V1.00");
  EXPECT_EQ(device::DevInfoText(r.szStoredMPTime), u"2026/12/17_07:00:00");
  EXPECT_EQ(device::DevInfoText(r.szStoredBinFile), u"58201DE47_0101.bin");
  EXPECT_EQ(device::DevInfoText(r.szStoredToolTag), u"QV520DIDero_201012D");
  EXPECT_EQ(Value(r.bRecordInterface), '6');  // record byte 23
  EXPECT_EQ(Value(r.bRecordCECount), '2' + 1);
  EXPECT_EQ(Value(r.bRecordFlag), 1);
  EXPECT_EQ(Value(r.wBadBlocks), 7);
  EXPECT_EQ(Value(r.bSLCFlag), 1);
  EXPECT_EQ(Value(r.bFlashPlanes), 2);
  EXPECT_EQ(Value(r.bInterfaceCode), 5);
  EXPECT_EQ(Value(r.bGradeCode), 3);
  EXPECT_EQ(Value(r.bSubBackground), 1);
  EXPECT_EQ(Value(r.bMainBackground), 1);
  // Graded: 1,794 MB reaches bin 2 (1,700); grade 3, rule 0: "GW" and "B2".
  EXPECT_EQ(ReadPackedText(r.szFlashTypeLetters, 16), u"GWB2");
  EXPECT_EQ(Value(r.nToggleFlag), 1);
  EXPECT_EQ(Value(r.bPlanesInUse), 2);
  EXPECT_EQ(Value(r.bSortMode), 1);
  EXPECT_EQ(Value(r.bBinLevel), 2);
  EXPECT_EQ(Value(r.nBinColor), 0x020000);
  EXPECT_EQ(device::DevInfoText(r.szMPTime), u"01:02:03");
}

TEST_F(DgDevInfo, WithoutCisTheTotalComesFromTheBootData) {
  InfoDg& dg = PlugEngineDrive(false);
  ASSERT_EQ(dg.GetDevBootData(), 1);  // the job read it before
  auto info = std::make_unique<_stDevInfo>();
  std::memset(info.get(), 0, sizeof(_stDevInfo));
  ASSERT_EQ(dg.GetDevInfo(info.get(), 0), 1);  // no serial and no identification: ends early
  EXPECT_EQ(Value(info->qwTotalCapacity), 0x003C0000u);
  EXPECT_EQ(Value(info->bBinLevel), 2);  // 1,920 MB: bin 2 (1,700); bin 1 needs 2,000
  EXPECT_EQ(ReadPackedText(info->szFlashTypeLetters, 16), u"GWB2");
  EXPECT_EQ(device::DevInfoText(info->szSerialNumber), u"");
  EXPECT_EQ(device::DevInfoText(info->szMPTime), u"");
}

// The whole record of the produced drive, written out byte by byte at the
// record's offsets: the fields asserted one by one above, and every byte
// around them left as the caller cleared it.
TEST_F(DgDevInfo, ProducedEngineDriveAsAWholeRecord) {
  InfoDg& dg = PlugEngineDrive();
  ASSERT_EQ(dg.GetDevBootData(), 1);
  dg.SetStartTime(fake_clock_.Now().count() - 3723000);
  auto info = std::make_unique<_stDevInfo>();
  std::memset(info.get(), 0, sizeof(_stDevInfo));
  ASSERT_EQ(dg.GetDevInfo(info.get(), 0), 1);

  std::vector<std::uint8_t> want(6904, 0);
  auto u8 = [&](std::size_t at, std::uint8_t v) { want[at] = v; };
  auto le = [&](std::size_t at, std::uint64_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) want[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  auto text = [&](std::size_t at, std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) le(at + 2 * i, s[i], 2);
  };
  u8(8, 1);                                                   // swap code
  text(9, u"QV520M-AA");                                      // model
  for (int b = 0; b < 6; ++b) u8(529 + b, std::array<std::uint8_t, 6>{0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51}[b]);
  u8(577, 1);                                                 // CEs
  u8(578, 2);                                                 // bin level
  u8(580, 1);                                                 // sort mode
  u8(581, 2);                                                 // planes in use
  u8(582, 2);                                                 // flash planes
  le(587, 7, 2);                                              // bad blocks
  le(591, 0x00381000, 8);                                     // total
  le(599, 0x00300000, 8);                                     // LUN 0
  le(607, 0x00080000, 8);                                     // LUN 1
  le(623, 0x00001000, 8);                                     // LUN 3
  text(631, u"U641-2.01");
  text(1151, u"SN01");
  text(3231, u"2026/12/17_07:00:00");
  text(3751, u"58201DE47_0101.bin");
  text(4271, u"QV520DIDero_201012D");
  text(4791, u"V1.00");
  text(5311, u"01:02:03");
  le(5831, 0x020000, 4);                                      // bin colour
  u8(5835, 3);                                                // grade
  u8(6362, 1);                                                // SLC
  le(6363, 1, 4);                                             // toggle
  u8(6367, 1);                                                // engine-driven
  u8(6368, 5);                                                // interface code
  text(6371, u"GWB2");
  u8(6403, 1);
  u8(6404, 1);
  u8(6405, '6');
  u8(6406, '3');
  u8(6407, 1);

  const auto* got = reinterpret_cast<const std::uint8_t*>(info.get());
  std::string differing;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i])
      differing += std::to_string(i) + ":" + std::to_string(got[i]) + "/" + std::to_string(want[i]) + " ";
  EXPECT_EQ(differing, "") << "offset:got/want";
}

}  // namespace
}  // namespace qv::jobs
