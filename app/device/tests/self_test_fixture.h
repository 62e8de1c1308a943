// A self-test drive on a simulated port: one CE, two planes of 64 blocks of 16
// pages of 4 KiB, card mode 4 (one native block = one block of both planes, a
// native page of 16 sectors). Its container holds the card-mode table of its
// flash and the init-code bin (init code, init main, init entry); the steps
// of other flows are stood in by SelfTestDevice.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card_mode_table_fixture.h"
#include "device/block_lists.h"
#include "device/k641a.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim/self_test.h"
#include "sim_port_fixture.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device::testing {

inline constexpr int kSelfTestPort = 6;
inline constexpr std::size_t kNativePageBytes = 8192;   // 16 sectors
inline constexpr std::size_t kPhysPageBytes = 4096;
inline constexpr std::size_t kSelfTestPageData = 3584;  // a 4,096-byte FS read less its status sector
// Card-mode table page addresses by index, as the test table holds them.
inline constexpr std::uint16_t kSlcPages[2] = {4, 5};
inline constexpr std::uint16_t kNativePages[2] = {6, 7};
inline constexpr std::uint16_t kInfoPage = 2;

inline std::vector<std::uint8_t> Marked(std::size_t size, std::uint8_t marker) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i)
    b[i] = i < 8 ? marker : static_cast<std::uint8_t>(marker + i * 13);
  return b;
}

struct StandIns {
  int prepare = 1;
  int init_bin = 1;
  int cis = 1;
  std::uint8_t reserve = 2;  // CIS information byte 52 (S)
  std::uint8_t hidden = 3;   // byte 53 (D)
  int isp = 1;
  std::vector<std::uint16_t> data_bad, hidden_bad;  // the run-time bad-block maps
};

class SelfTestDevice : public CK641A {
 public:
  SelfTestDevice(int port, _stDIDeroSetting* settings, platform::Clock& clock, StandIns& s)
      : CK641A(port, settings, clock), s_(s) {}
  int CheckFlashID(int card_mode) override {
    card_modes.push_back(card_mode);
    return 1;
  }
  int BuildCISPartNo() override {
    SetReserve();
    return s_.cis;
  }
  int PrepareCETable(int) override {
    ++prepared;
    return s_.prepare;
  }
  int LoadInitBin() override { return s_.init_bin; }
  int ReadISPData(std::uint8_t* map_a, std::uint8_t* map_b, std::int32_t* count_a,
                  std::int32_t* count_b) override {
    if (!s_.isp) return 0;
    std::fill_n(map_a, 65536, 0xFF);
    std::fill_n(map_b, 65536, 0xFF);
    for (auto b : s_.data_bad) map_a[b] = 1;
    for (auto b : s_.hidden_bad) map_b[b] = 1;
    *count_a = static_cast<std::int32_t>(s_.data_bad.size());
    *count_b = static_cast<std::int32_t>(s_.hidden_bad.size());
    return 1;
  }
  void SetReserve() {
    m_CISInfo[52] = s_.reserve;
    m_CISInfo[53] = s_.hidden;
  }
  std::array<std::uint8_t, kBootDataBytes>& Boot() { return m_BootData; }
  void SetCardMode(int mode) { m_nCardMode = mode; }

  int prepared = 0;
  std::vector<int> card_modes;  // as the flash ID checks saw them

 private:
  StandIns& s_;
};

inline sim::FlashProfile SelfTestFlash() {
  sim::FlashProfile p = SmallFlash(1);
  p.blocks_per_plane = 64;
  p.pages_per_block = 16;
  p.page_sectors = 8;
  return p;
}

// Boot data of the drive: card mode 4, 2 planes (VXPlane 2), pages of 16
// sectors, 8,192-byte bitmap chunks one page apart, one zone, no bitmap or boot
// blocks yet.
inline std::vector<std::uint8_t> SelfTestBootData() {
  auto boot = ValidBootData(4, 2, 17);
  boot[34] = 0x20;
  boot[35] = 0x00;
  boot[39] = (1 << 5) | (2 << 2);
  boot[52] = 0x00;
  boot[53] = 16;  // 16 pages per block
  boot[57] = 16;  // sectors per page
  boot[72] = 137;  // self-test pages of (137 + 127) x 512 = 4,096 bytes as 16 bits
  boot[73] = 1;
  boot[74] = 1;
  boot[259] = 2;  // the zone gap index and hidden free queue take 2 sectors
  std::fill(boot.begin() + 272, boot.begin() + 288, 0xFF);
  std::fill(boot.begin() + 304, boot.begin() + 336, 0xFF);
  return boot;
}

class SelfTestFixture : public SimPortFixture {
 protected:
  SelfTestFixture() : settings_(std::make_unique<_stDIDeroSetting>()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    sub_ = "self_test_" + std::to_string(::getpid()) + "_" + info->name();
    const std::u16string name = platform::FromUtf8(sub_ + "\\MP.bin");
    std::copy(name.begin(), name.end(), settings_->DIDeroOption.MPBinFileName);
    settings_->FlashSetting.InitITimeout = 30;
  }
  ~SelfTestFixture() override {
    std::filesystem::remove_all(platform::ProgramFolderNative() / sub_);
  }

  void PutName(TableBytes& t, std::size_t at, std::u16string_view name) {
    for (std::size_t i = 0; i <= name.size(); ++i) {
      const char16_t c = i < name.size() ? name[i] : 0;
      t.Set(at + 2 * i, {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
    }
  }
  void PutPage(TableBytes& t, std::size_t index, std::uint16_t page) {
    t.Set(1780 + 2 * index, {static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page)});
  }

  // Plugs the drive, writes its container and opens the device object.
  void Plug(bool with_init_code = true, std::vector<std::uint8_t> boot = SelfTestBootData()) {
    TableBytes table = SampleTable();
    PutName(table, 627, u"FW");
    PutName(table, 1147, u"INITCODE");
    table.Le32(1732, 0).Le32(1748, 64).Set(7924, {0});
    PutPage(table, 34, kSlcPages[0]);
    PutPage(table, 35, kSlcPages[1]);
    PutPage(table, 42, kNativePages[0]);
    PutPage(table, 43, kNativePages[1]);
    PutPage(table, 18, kInfoPage);
    tools::Built card =
        tools::BuildNamedBin(u"CARDMODE_PN_983A98A37651081C_01_TG", table.Body());
    ASSERT_TRUE(card.ok()) << card.error;
    std::vector<tools::CodeEntrySpec> entries = {{"MAIN", 5, main_}, {"ENTRY", 12, entry_}};
    if (with_init_code) entries.push_back({"I1", 0, init_code_});
    tools::Built code = tools::BuildCodeBin("CODE", entries);
    ASSERT_TRUE(code.ok()) << code.error;
    tools::Built container = tools::BuildContainer({{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes},
                                                    {u"CARDMODE_PN", card.bytes},
                                                    {u"INITCODE", code.bytes}});
    ASSERT_TRUE(container.ok()) << container.error;
    const auto path = platform::ProgramFolderNative() / sub_ / "MP.bin";
    std::filesystem::create_directories(path.parent_path());
    platform_test::WriteBytes(path, std::string(container.bytes.begin(), container.bytes.end()));
    auto config = Config(1);
    config.profile = SelfTestFlash();
    config.boot_data = boot;
    config.rom_flash_with_boot_info = true;
    ASSERT_TRUE(PlugDrive(kSelfTestPort, config));
    Accept(sim::InitCodeKind::kInitMain, main_);
    Accept(sim::InitCodeKind::kInitEntry, entry_);
    device_ = std::make_unique<SelfTestDevice>(kSelfTestPort, settings_.get(), clock_, stand_ins_);
    ASSERT_EQ(device_->ReadFlashID(), 1);
    ASSERT_EQ(device_->FindCardModeBinByFlashID(1), 1);
    device_->OpenDevice();
    ASSERT_EQ(device_->CardMode(), 4);
    ASSERT_EQ(device_->PageLength(), kNativePageBytes + 512);
    device_->SetReserve();
  }
  // As after a code run that knows the flash.
  void FlashReady() {
    drive_->WithState([](sim::DriveState& s) { s.flash_ready = true; });
  }
  void Accept(sim::InitCodeKind kind, const std::vector<std::uint8_t>& image) {
    drive_->RegisterInitBehaviour(kind, sim::ExecMatch{{}, 0x9000, {}, {image.begin(), image.begin() + 8}},
                                  sim::behaviour::Succeed());
  }
  // The self-test init code run at 0xA000 with `mode`, reporting `boot_blocks`.
  void AcceptInitCode(std::uint8_t mode, std::array<std::uint8_t, 32> boot_blocks) {
    drive_->RegisterInitBehaviour(
        sim::InitCodeKind::kInitI,
        sim::ExecMatch{std::uint8_t{0x03}, 0xA000, mode, {init_code_.begin(), init_code_.begin() + 8}},
        sim::SelfTestInitCode(boot_blocks));
  }

  // FS block (zone 0) of self-test block k = 32..63: block k / 2, plane k % 2.
  static sim::PhysPage SelfTestPage(unsigned k, std::uint16_t page) {
    return sim::PhysPage{sim::PhysBlock{0, static_cast<std::uint8_t>(k % 2),
                                        static_cast<std::uint16_t>(k / 2)},
                         page};
  }
  void StorePage(unsigned k, std::uint16_t page, std::uint8_t kind,
                 const std::vector<std::uint8_t>& data) {
    ASSERT_EQ(drive_->WithState([&](sim::DriveState& s) {
      return sim::StoreSelfTestPage(s, SelfTestPage(k, page), kind, data);
    }),
              sim::NandResult::kOk);
  }
  // A bitmap as the self-test stores it: both pages of one kind in block k,
  // with the information page; `bitmap` gives the first 7,168 bytes.
  void StoreBitmap(unsigned k, bool slc, const std::vector<std::uint8_t>& bitmap,
                   sim::SelfTestValues values = {}) {
    const std::uint16_t* pages = slc ? kSlcPages : kNativePages;
    const std::uint8_t kind = slc ? sim::kSelfTestSlcBitmap : sim::kSelfTestNativeBitmap;
    for (int i = 0; i < 2; ++i)
      StorePage(k, pages[i], kind,
                {bitmap.begin() + i * kSelfTestPageData, bitmap.begin() + (i + 1) * kSelfTestPageData});
    StorePage(k, kInfoPage, sim::kSelfTestInfo, sim::SelfTestInfoData(kSelfTestPageData, values));
  }
  // Data and header of native page `page` of native block `block`.
  std::pair<std::vector<std::uint8_t>, sim::StatusSector> NativePage(std::uint32_t block,
                                                                      std::uint32_t page) {
    std::vector<std::uint8_t> data(kNativePageBytes);
    sim::StatusSector status{};
    drive_->WithState([&](sim::DriveState& s) {
      return sim::ReadNativePage(s, block, page, 0, data, status);
    });
    return {data, status};
  }
  std::vector<std::vector<std::uint8_t>> VendorCdbs(std::uint8_t op) const {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& cdb : recorder_->Cdbs())
      if (cdb.size() > 1 && cdb[0] == 0xE0 && cdb[1] == op) out.push_back(cdb);
    return out;
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::string sub_;
  StandIns stand_ins_;
  std::unique_ptr<SelfTestDevice> device_;
  const std::vector<std::uint8_t> init_code_ = Marked(4096, 0x11);
  const std::vector<std::uint8_t> main_ = Marked(2048, 0xA5);
  const std::vector<std::uint8_t> entry_ = Marked(1024, 0xE1);
};

// A bitmap whose words `good` have CE 0 good in planes 0 and 1 (low byte 0xEE)
// and every other word all bad.
inline std::vector<std::uint8_t> GoodWords(const std::vector<int>& good) {
  std::vector<std::uint8_t> b(kBlockBitmapBytes, 0xFF);
  for (int w : good) b[2 * w] = 0xEE;
  return b;
}
inline std::vector<int> Range(int from, int to, std::vector<int> except = {}) {
  std::vector<int> out;
  for (int i = from; i < to; ++i)
    if (std::find(except.begin(), except.end(), i) == except.end()) out.push_back(i);
  return out;
}

}  // namespace qv::device::testing
