// GetDevInfo and the stored-table reads on simulated drives that were produced
// before: the CIS page with the scrambled MP record and the stored bitmap on a
// small Toshiba-like flash, the engine's share table on a Micron flash. Expected
// fields are worked out by hand from the bytes the fixtures store.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bitmap_boot_fixture.h"
#include "boot_data_fixture.h"
#include "card_mode_table_fixture.h"
#include "device/dev_info_text.h"
#include "device/k641a.h"
#include "device/stored_table_codec.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "shared/dev_info.h"
#include "sim/stored_tables.h"
#include "sim_port_fixture.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device {
namespace {

constexpr int kPort = 6;
using Bytes = std::vector<std::uint8_t>;
using Cis = std::array<std::uint8_t, sim::kCisBytes>;
using Record = std::array<std::uint8_t, sim::kMPRecordBytes>;

class DevInfoDevice : public CK641A {
 public:
  using CK641A::CK641A;
  using CK641A::ReadDIDeroIniInt;
  using CK641A::ReadShareTableFromFlash;
  void SetProgramFolder(std::u16string folder) { m_strProgramFolder = std::move(folder); }
  void SetMPStart(std::int64_t ms) { m_llMPStartTime = ms; }
  // The card-mode parameters a table loaded earlier in the job leaves: no zone gaps.
  void LoadTableWithoutGaps() {
    std::memset(&m_pCardModeTable->Params, 0, sizeof m_pCardModeTable->Params);
  }
  std::unique_ptr<StoredTableCodec> LoadStoredTableCodec() const override {
    return StoredTableCodec::Load(ecc_library, cipher_library);
  }
  std::u16string ecc_library = qvecc::kLibraryName;
  std::u16string cipher_library = encryption::kLibraryName;
};

void PutText(std::span<std::uint8_t> b, std::size_t at, const std::string& text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}
void PutBe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

Record MPRecord(const std::string& card_mode, std::uint32_t mib) {
  Record r{};
  PutText(r, 0, "3.1.0.22");
  PutText(r, 20, "2026/12/16_10:20:30");
  for (int k = 0; k < 4; ++k) r[45 + k] = static_cast<std::uint8_t>(mib >> (8 * k));
  PutText(r, 49, card_mode);
  PutText(r, 149, "MP_A.bin");
  PutText(r, 199, "QV520DIDero_201012D");
  r[249] = 0x05;
  return r;
}

// The CIS of a produced drive: SLC option bit, INQUIRY texts, VID 0x1234, PID
// 0xABCD, serial "AB12", LUN 0 of 0x100000 and LUN 1 of 0x800 sectors.
Cis ProducedCis() {
  Cis c{};
  c[3] = 0x02;
  PutText(c, 72, "QVTECH  USB FLASH DRIVE ");
  c[136] = 0x34;
  c[137] = 0x12;
  c[138] = 0xCD;
  c[139] = 0xAB;
  const Bytes serial = {10, 3, 'A', 0, 'B', 0, '1', 0, '2', 0, 0, 0};
  std::copy(serial.begin(), serial.end(), c.begin() + 288);
  PutBe32(c, 516, 0x00100000);
  PutBe32(c, 520, 0x00000800);
  return c;
}

sim::FlashProfile MicronFlash() {
  sim::FlashProfile p = testing::SmallFlash(2);
  p.name = "micron";
  p.flash_id = {0x2C, 0xD3, 0x1C, 0x32, 0xC6, 0x00, 0x00, 0x00};
  p.pages_per_block = 256;  // 8 row bits of page: rows name block address and page
  p.page_sectors = 16;
  p.spare_bytes = 448;
  return p;
}

// Pass 1, i = 1, j = 1 of the scan: cycles 00 04 1F 09 00, so row 0x091F from
// byte 1,024 of the page.
constexpr std::uint32_t kShareRow = 0x091F;
constexpr std::uint32_t kShareColumn = 1024;
constexpr std::uint64_t kReadsUntilHit = 2 * 30 + 30 + 2;  // SCNT 2, ACNT 30

Bytes ShareTable(std::size_t size) {
  Bytes t(size, 0);
  PutText(t, 0, std::string("VUDA641\0", 8));
  for (std::size_t i = 8; i < size; ++i) t[i] = static_cast<std::uint8_t>(i * 11);
  if (size < 2048) return t;
  t[1984] = 0x48;  // sort mode 1, CE-map bit clear, planes 1 + 1
  t[1985] = 3;     // "GW"
  t[1986] = 0x02;  // SLC
  t[1987] = 0x00;  // 0x003C0000 sectors, little-endian: 1,920 MiB
  t[1988] = 0x00;
  t[1989] = 0x3C;
  t[1990] = 0x00;
  return t;
}

class DevInfoTest : public testing::SimPortFixture {
 protected:
  DevInfoTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    auto& cap = settings_->CapacitySetting;
    cap.BinCapacity[0] = 4000;
    cap.BinCapacity[1] = 1900;
    cap.BinColor[1] = 0x7F112233;
    cap.BinColor[2] = 0x7F00FF00;
    platform::CopyToField(settings_->DIDeroOption.CardModePartNo, 50, u"BEFORE");
    info_ = std::make_unique<_stDevInfo>();
    std::memset(info_.get(), 0, sizeof(_stDevInfo));
  }

  // Profile A: one CE, card mode 4 (two planes), the bitmap in native blocks 5
  // and 6 with FS block 3 bad, the CIS in native block 7.
  void PlugToshiba(const Cis& cis) {
    auto config = Config(1);
    auto boot = testing::BitmapBootData();  // planes in use 2
    boot[36] = 0x09;                        // flash type code 1
    boot[336] = 0;
    boot[337] = 7;
    boot[338] = boot[339] = 0xFF;
    config.boot_data = boot;
    config.cell_flags = {0x81, 0x02, 0x83};
    Plug(config, cis, [](sim::DriveState& s) {
      Bytes header(512, 0);
      header[0] = 0x87;
      Bytes data(4096, 0);
      data[6] = 0x01;
      return sim::ProgramNativePage(s, 5, 0, 0, header, data) == sim::NandResult::kOk;
    });
  }

  // Profile B: a two-CE Micron flash, model 17, a CE map the bitmap does not match.
  void PlugMicron(const Cis& cis, const Bytes& table) {
    sim::DriveConfig config;
    config.profile = MicronFlash();
    config.model = 17;
    config.ce_map = 0x01;
    auto boot = testing::ValidBootData(1, 2, 16);
    boot[336] = 0;
    boot[337] = 3;
    boot[338] = boot[339] = 0xFF;
    config.boot_data = boot;
    Plug(config, cis, [&](sim::DriveState& s) {
      return table.empty() || sim::StoreShareTable(s, 0, kShareRow, kShareColumn, table);
    });
  }

  template <typename Extra>
  void Plug(sim::DriveConfig config, const Cis& cis, Extra extra) {
    ASSERT_TRUE(PlugDrive(kPort, config));
    ASSERT_TRUE(drive_->WithState([&](sim::DriveState& s) {
      if (swap_code_) {
        s.mode = sim::ControllerMode::kSwapCode;
        s.flash_ready = true;
      }
      sim::UpdateIdPagesForMode(s);
      return sim::StoreCisPage(s, cis) == sim::NandResult::kOk && extra(s);
    }));
    device_ = std::make_unique<DevInfoDevice>(kPort, settings_.get(), clock_);
    device_->SetProgramFolder(platform::WindowsPath(folder_.path()) + u"\\");
    device_->OpenDevice();
    device_->LoadTableWithoutGaps();
  }

  static Cis WithRecord(Cis cis, const Record& record) {
    sim::PutScrambledMPRecord(cis, record);
    return cis;
  }

  // The settings file of the program folder and the part-code init main the
  // share-table read runs first, accepted by the drive.
  void WriteSettings(const std::string& body) {
    std::filesystem::create_directories(folder_.path() / "Configuration");
    platform_test::WriteBytes(folder_.path() / "Configuration" / "DIDero.ini",
                              "[DIDero]\r\n" + body);
  }
  void InstallPartCodeInitMain() {
    Bytes main(4096);
    for (std::size_t i = 0; i < main.size(); ++i) main[i] = static_cast<std::uint8_t>(0xD7 + i);
    tools::Built code = tools::BuildCodeBin("CODE", {{"MAIN", 5, main}});
    ASSERT_TRUE(code.ok()) << code.error;
    tools::Built file = tools::BuildContainer(
        {{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes}, {u"58201ME1H_3G1002.bin", code.bytes}});
    ASSERT_TRUE(file.ok()) << file.error;
    std::filesystem::create_directories(folder_.path() / "bin" / "BA01");
    platform_test::WriteBytes(folder_.path() / "bin" / "BA01" / "58201DE1H_t.bin",
                              std::string(file.bytes.begin(), file.bytes.end()));
    drive_->RegisterInitBehaviour(sim::InitCodeKind::kInitMain,
                                  sim::ExecMatch{{}, 0x9000, {}, {main.begin(), main.begin() + 8}},
                                  [this](sim::InitContext&) {
                                    ++init_main_runs_;
                                    return sim::ExecOutcome::Ok();
                                  });
  }

  static std::u16string Text(const void* field) { return DevInfoText(field); }
  // The record's LUN sizes lie unaligned: read them bytewise.
  static std::uint64_t Lun(const _stDevInfo& d, int n) {
    std::uint64_t v = 0;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(d.qwLunCapacity) + 8 * n, 8);
    return v;
  }
  std::u16string CardModePartNo() const {
    return std::u16string(platform::FieldText(settings_->DIDeroOption.CardModePartNo));
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<_stDevInfo> info_;
  platform_test::TempDir folder_;
  std::unique_ptr<DevInfoDevice> device_;
  int init_main_runs_ = 0;
  bool swap_code_ = true;  // the drive runs the swap code it was produced with
};

TEST_F(DevInfoTest, ProducedDriveOfOneCE) {
  PlugToshiba(WithRecord(ProducedCis(), MPRecord("PN8_983A98A37651_01_TG", 513)));
  fake_clock_.Advance(std::chrono::hours(25) + std::chrono::minutes(3) + std::chrono::seconds(4) +
                      std::chrono::milliseconds(1500));
  device_->SetMPStart(1500);
  platform::DebugCapture capture;
  ASSERT_EQ(device_->GetDevInfo(info_.get(), 0), 1);
  const _stDevInfo& d = *info_;
  EXPECT_EQ(+d.nCEMapMatch, 1);
  EXPECT_EQ(+d.nShareTableFlag, 0);
  EXPECT_EQ(d.bSwapCode, 1);
  EXPECT_EQ(Text(d.szControllerModel), u"QV520M-AA");
  const std::uint8_t id[6] = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51};
  EXPECT_EQ(0, std::memcmp(d.bCEID[0], id, 6));
  for (int k = 1; k < 8; ++k)
    EXPECT_EQ(std::vector<std::uint8_t>(d.bCEID[k], d.bCEID[k] + 6), Bytes(6, 0xFF)) << k;
  EXPECT_EQ(d.bCECount, 1);
  EXPECT_EQ(d.bFlaggedIDByte1, 0x83);  // the last of bytes 192-194 with bit 7 set
  EXPECT_EQ(d.bFlaggedIDByte2, 0x81);
  EXPECT_EQ(Text(d.szFirmware), u"U641-2.01");  // from byte 144 (0x55) in swap code
  EXPECT_EQ(Lun(d, 0), 0x100000u);
  EXPECT_EQ(Lun(d, 1), 0x800u);
  EXPECT_EQ(Lun(d, 2), 0u);
  EXPECT_EQ(+d.qwTotalCapacity, 0x100800u);  // from the CIS: not the card mode's in swap code
  EXPECT_EQ(+d.wVID, 0x1234);
  EXPECT_EQ(+d.wPID, 0xABCD);
  EXPECT_EQ(Text(d.szSerialNumber), u"AB12");
  EXPECT_EQ(Text(d.szScsiVendor), u"QVTECH  ");
  EXPECT_EQ(Text(d.szScsiProduct), u"USB FLASH DRIVE ");
  EXPECT_EQ(Text(d.szStoredVersion), u"3.1.0.22");
  EXPECT_EQ(Text(d.szStoredMPTime), u"2026/12/16_10:20:30");
  EXPECT_EQ(Text(d.szStoredBinFile), u"MP_A.bin");
  EXPECT_EQ(Text(d.szStoredToolTag), u"QV520DIDero_201012D");
  EXPECT_EQ(Text(d.szPartNumber), u"PN8");
  EXPECT_EQ(CardModePartNo(), u"PN8_983A98A37651_01_TG");
  EXPECT_EQ(device_->PartNoText(), u"PN8");
  EXPECT_EQ(device_->CardModeText(), u"PN8_983A98A37651_01_TG");
  EXPECT_EQ(+d.nSelfTestFlag, 1);
  EXPECT_EQ(d.bBinLevel, 3);  // 513 MiB: below 4000 and 1900, the 0 entry takes it
  EXPECT_EQ(+d.nBinColor, 0x00FF00);
  EXPECT_EQ(d.bSortMode, 2);  // boot byte 72 (0) differs from 58 (8)
  EXPECT_EQ(+d.wBadBlocks, 1);
  EXPECT_EQ(+d.wBlocks, 512);
  EXPECT_TRUE(capture.Contains(
      u"[06][GetDevInfo].TotalGoodBlkNum(511), TotalBadBlkNum(1), TotalGapBlkNum(0)\n"));
  EXPECT_EQ(d.bFlashPlanes, 2);
  EXPECT_EQ(d.bPlanesInUse, 2);
  EXPECT_EQ(d.bFlashTypeCode, 1);
  EXPECT_EQ(d.bSLCFlag, 1);
  EXPECT_EQ(d.bGradeCode, 0);
  EXPECT_EQ(Text(d.szMPTime), u"25:03:04");
}

TEST_F(DevInfoTest, ProducedMicronDriveCompletedFromItsShareTable) {
  PlugMicron(WithRecord(ProducedCis(), MPRecord("MT29_2CD31C32C6_02_TG", 100000)),
             ShareTable(2048));
  WriteSettings("N28M26BIN=1\r\nSCNT=2\r\nACNT=30\r\n");
  InstallPartCodeInitMain();
  ASSERT_EQ(device_->GetDevInfo(info_.get(), 1), 1);
  const _stDevInfo& d = *info_;
  EXPECT_EQ(init_main_runs_, 1);
  EXPECT_EQ(VendorOps(0x15), kReadsUntilHit);
  EXPECT_EQ(Text(d.szControllerModel), u"QV520M-BA");
  EXPECT_EQ(d.bCECount, 2);
  EXPECT_EQ(+d.nShareTableFlag, 1);
  EXPECT_EQ(d.bSwapCode, 1);
  EXPECT_EQ(+d.nCEMapMatch, 0);  // the table's bit, not the Micron rule
  EXPECT_EQ(+d.qwTotalCapacity, 0x3C0000u);
  EXPECT_EQ(d.bSortMode, 1);
  EXPECT_EQ(d.bGradeCode, 3);
  EXPECT_EQ(d.bPlanesInUse, 2);
  EXPECT_EQ(d.bFlashPlanes, 2);
  EXPECT_EQ(d.bSLCFlag, 1);
  EXPECT_EQ(d.bBinLevel, 2);  // 1,920 MiB
  EXPECT_EQ(+d.nBinColor, 0x112233);
  EXPECT_EQ(Text(d.szGradeText), u"GW2");
  EXPECT_EQ(Text(d.szPartNumber), u"MT29");
  EXPECT_EQ(CardModePartNo(), u"MT29_2CD31C32C6_02_TG");
  EXPECT_EQ(Lun(d, 0), 0x100000u);  // the CIS fields stay
  EXPECT_EQ(Text(d.szSerialNumber), u"AB12");
  EXPECT_EQ(Text(d.szMPTime), u"");  // the share-table form ends before the time
}

TEST_F(DevInfoTest, MicronDriveWithoutTheCodecLibraryReportsFromItsBootData) {
  PlugMicron(WithRecord(ProducedCis(), MPRecord("MT29_2CD31C32C6_02_TG", 100000)),
             ShareTable(2048));
  WriteSettings("N28M26BIN=1\r\nSCNT=2\r\nACNT=30\r\n");
  InstallPartCodeInitMain();
  device_->ecc_library = u"QVEccMissing.dll";
  platform::DebugCapture capture;
  ASSERT_EQ(device_->GetDevInfo(info_.get(), 1), 1);
  EXPECT_TRUE(capture.Contains(u"[6][ERROR][ReadShareTableFromFlash].Load library FAIL !!\n"));
  EXPECT_EQ(init_main_runs_, 0);
  EXPECT_EQ(VendorOps(0x15), 0u);
  EXPECT_EQ(+info_->nShareTableFlag, 0);
  EXPECT_EQ(+info_->nCEMapMatch, 1);  // Micron flash: the CE map counts as matched
  EXPECT_EQ(+info_->qwTotalCapacity, 0x100800u);
  EXPECT_EQ(Text(info_->szPartNumber), u"MT29");
  EXPECT_EQ(Text(info_->szGradeText), u"");
}

// Each library must load and carry its functions; then nothing is read.
TEST_F(DevInfoTest, ShareTableReadWithALibraryMissing) {
  PlugMicron(ProducedCis(), ShareTable(2048));
  WriteSettings("SCNT=2\r\nACNT=30\r\n");
  InstallPartCodeInitMain();
  const struct {
    const char16_t* ecc;
    const char16_t* cipher;
  } cases[] = {
      {u"QVEccMissing.dll", encryption::kLibraryName},
      {qvecc::kLibraryName, u"encryptionMissing.dll"},
      {encryption::kLibraryName, encryption::kLibraryName},  // loads, but has no codec functions
  };
  for (const auto& c : cases) {
    device_->ecc_library = c.ecc;
    device_->cipher_library = c.cipher;
    std::array<std::uint8_t, kShareTableBytes> out{};
    EXPECT_EQ(device_->ReadShareTableFromFlash(out), 0);
  }
  EXPECT_EQ(init_main_runs_, 0);
  EXPECT_EQ(VendorOps(0x15), 0u);
  device_->ecc_library = qvecc::kLibraryName;
  device_->cipher_library = encryption::kLibraryName;
  std::array<std::uint8_t, kShareTableBytes> out{};
  EXPECT_EQ(device_->ReadShareTableFromFlash(out), 1);
  EXPECT_EQ(out[1985], 3);
}

TEST_F(DevInfoTest, ShareTableInItsShortForm) {
  PlugMicron(ProducedCis(), ShareTable(1024));
  WriteSettings("SCNT=2\r\nACNT=30\r\n");
  InstallPartCodeInitMain();
  std::array<std::uint8_t, kShareTableBytes> out;
  out.fill(0xEE);
  ASSERT_EQ(device_->ReadShareTableFromFlash(out), 1);
  const Bytes expected = ShareTable(1024);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 1024, out.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(DevInfoTest, ShareTableScanWithoutASettingsFileCoversEveryAddress) {
  PlugMicron(ProducedCis(), {});
  InstallPartCodeInitMain();
  EXPECT_EQ(device_->ReadDIDeroIniInt(u"SCNT", 1), 0);  // no file: 0, not the default
  std::array<std::uint8_t, kShareTableBytes> out{};
  EXPECT_EQ(device_->ReadShareTableFromFlash(out), 0);
  EXPECT_EQ(VendorOps(0x15), 2u * 4 * 150);
  const auto cdbs = recorder_->Cdbs();
  const auto read = std::find_if(cdbs.begin(), cdbs.end(),
                                 [](const Bytes& c) { return c.size() > 1 && c[1] == 0x15; });
  ASSERT_NE(read, cdbs.end());
  EXPECT_EQ((*read)[2], 0x60);
  EXPECT_EQ((*read)[7], 0x07);
  EXPECT_EQ((*read)[8], 0x0C);
}

TEST_F(DevInfoTest, ShareTableReadNeedsThePartCodeInitMain) {
  PlugMicron(ProducedCis(), ShareTable(2048));
  WriteSettings("SCNT=2\r\nACNT=30\r\n");
  std::array<std::uint8_t, kShareTableBytes> out{};
  EXPECT_EQ(device_->ReadShareTableFromFlash(out), 0);  // no part-code file
  EXPECT_EQ(VendorOps(0x15), 0u);
}

// A drive that was never produced has noise where the record would be; a
// damaged record has a card-mode text the station never writes. Neither reaches
// the shared settings, the part number or the bin.
class NoValidRecordTest : public DevInfoTest {
 protected:
  void Check(const Cis& cis) {
    PlugToshiba(cis);
    platform::DebugCapture capture;
    ASSERT_EQ(device_->GetDevInfo(info_.get(), 0), 1);
    EXPECT_TRUE(capture.Contains(u"[06][GetDevInfo].No valid MP record stored !!\n"));
    EXPECT_EQ(CardModePartNo(), u"BEFORE");
    EXPECT_EQ(Text(info_->szPartNumber), u"");
    EXPECT_EQ(Text(info_->szStoredVersion), u"");
    EXPECT_EQ(Text(info_->szStoredMPTime), u"");
    EXPECT_EQ(info_->bBinLevel, 0);
    EXPECT_EQ(+info_->nSelfTestFlag, 0);
    EXPECT_EQ(device_->PartNoText(), u"");
    // What the CIS and the boot data tell is reported all the same.
    EXPECT_EQ(+info_->wVID, 0x1234);
    EXPECT_EQ(+info_->qwTotalCapacity, 0x100800u);
    EXPECT_EQ(+info_->wBadBlocks, 1);
    EXPECT_EQ(Text(info_->szMPTime), u"");  // no part number: the report ends before it
  }
};

TEST_F(NoValidRecordTest, NeverProducedDrive) {
  Cis noise = ProducedCis();
  for (std::size_t i = 672; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
  Check(noise);
}

TEST_F(NoValidRecordTest, RecordWithADamagedCardModeText) {
  Check(WithRecord(ProducedCis(), MPRecord("PN8_983A98A37651_01", 513)));
}

TEST_F(DevInfoTest, IdPageOfAllFFFillsNothing) {
  PlugToshiba(ProducedCis());
  recorder_->Answer(0x10, Bytes(512, 0xFF));
  std::memset(info_.get(), 0xA5, sizeof(_stDevInfo));
  EXPECT_EQ(device_->GetDevInfo(info_.get(), 0), 0);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(info_.get());
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(_stDevInfo), [](std::uint8_t b) { return b == 0xA5; }));
}

TEST_F(DevInfoTest, DevStatusWithNoOutputsLeavesTheDriveAlone) {
  PlugToshiba(ProducedCis());
  const std::size_t sent = recorder_->Cdbs().size();
  EXPECT_EQ(device_->GetDevStatus(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(recorder_->Cdbs().size(), sent);
}

// The card-mode lookups that read the drive's own stored record and flash ID,
// with the device's container holding the table of the simulated flash.
class StoredCardModeTest : public DevInfoTest {
 protected:
  StoredCardModeTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    sub_ = "dev_info_test_" + std::to_string(::getpid()) + "_" + info->name();
    std::filesystem::create_directories(platform::ProgramFolderNative() / sub_);
    platform::CopyToField(settings_->DIDeroOption.MPBinFileName, 260,
                          platform::FromUtf8(sub_ + "\\MP.bin"));
    const std::u16string name = u"CARDMODE_PN64_983A98A37651081C_01_TG";
    tools::Built card = tools::BuildNamedBin(name, testing::SampleTable().Body());
    tools::Built container =
        tools::BuildContainer({{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes}, {name, card.bytes}});
    EXPECT_TRUE(card.ok() && container.ok());
    platform_test::WriteBytes(platform::ProgramFolderNative() / sub_ / "MP.bin",
                              std::string(container.bytes.begin(), container.bytes.end()));
  }
  ~StoredCardModeTest() override { std::filesystem::remove_all(platform::ProgramFolderNative() / sub_); }

  std::string sub_;
};

TEST_F(StoredCardModeTest, CardModeBinByTheStoredRecord) {
  PlugToshiba(WithRecord(ProducedCis(), MPRecord("PN64_983A98A37651081C_01_TG", 513)));
  ASSERT_EQ(device_->FindCardModeBin(4), 1);
  EXPECT_EQ(device_->CardModeText(), u"PN64_983A98A37651081C_01_TG");
  EXPECT_EQ(device_->PartNoText(), u"PN64");
  EXPECT_EQ(CardModePartNo(), u"PN64_983A98A37651081C_01_TG");
  EXPECT_EQ(device_->BootData()[0], 4);  // boot information built for card mode 4
  EXPECT_EQ(device_->BootData()[39], (1 << 5) | (2 << 2) | 3);  // 1 way, 2 planes
}

TEST_F(StoredCardModeTest, NoCardModeBinFromANeverProducedDrive) {
  Cis noise = ProducedCis();
  for (std::size_t i = 672; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 29 + 3);
  PlugToshiba(noise);
  EXPECT_EQ(device_->FindCardModeBin(4), 0);
  EXPECT_EQ(CardModePartNo(), u"BEFORE");
  EXPECT_EQ(device_->CardModeText(), u"");
}

// A drive that runs its ROM code: no CIS, so the part number and capacity come
// from the card-mode table of the flash ID it reports.
TEST_F(StoredCardModeTest, DriveInRomCodeReportsItsCardModeTable) {
  swap_code_ = false;
  PlugToshiba(WithRecord(ProducedCis(), MPRecord("PN64_983A98A37651081C_01_TG", 513)));
  ASSERT_EQ(device_->GetDevInfo(info_.get(), 0), 1);
  const _stDevInfo& d = *info_;
  EXPECT_EQ(d.bSwapCode, 0);
  EXPECT_EQ(Text(d.szFirmware), u"K641 ROM 1.00");  // from byte 145
  EXPECT_EQ(+d.wVID, 0);
  EXPECT_EQ(Text(d.szStoredVersion), u"");
  EXPECT_EQ(Text(d.szPartNumber), u"PN64");
  EXPECT_EQ(CardModePartNo(), u"PN64_983A98A37651081C_01_TG");  // by the flash ID lookup
  EXPECT_EQ(+d.qwTotalCapacity, 16285696u);  // the table's capacity for one CE
  EXPECT_EQ(d.bBinLevel, 0);
  EXPECT_EQ(Text(d.szMPTime), u"00:00:00");
}

TEST_F(StoredCardModeTest, DevStatusByTheReportedFlashID) {
  PlugToshiba(WithRecord(ProducedCis(), MPRecord("PN64_983A98A37651081C_01_TG", 513)));
  std::u16string part;
  std::int32_t match = -1;
  std::uint8_t count = 0, planes = 0, type = 0;
  std::uint64_t capacity = 0;
  ASSERT_EQ(device_->GetDevStatus(&part, &match, &count, &planes, &type, &capacity), 1);
  EXPECT_EQ(part, u"PN64");
  EXPECT_EQ(match, 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(planes, 1);      // card mode 1: one plane
  EXPECT_EQ(type, 0x0F & 7);  // the table's boot byte 36
  EXPECT_EQ(capacity, 16285696u);  // 1,988 good blocks x 256 pages x 16 sectors x 2 planes, 1 CE
  std::uint8_t only_count = 0;
  EXPECT_EQ(device_->GetDevStatus(nullptr, nullptr, &only_count, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(only_count, 1);
}

TEST_F(StoredCardModeTest, DevStatusWithoutATableForTheFlash) {
  PlugMicron(ProducedCis(), {});
  std::u16string part = u"keep";
  std::uint8_t count = 0, planes = 9;
  EXPECT_EQ(device_->GetDevStatus(&part, nullptr, &count, &planes, nullptr, nullptr), 0);
  EXPECT_EQ(part, u"keep");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(planes, 9);
}

}  // namespace
}  // namespace qv::device
