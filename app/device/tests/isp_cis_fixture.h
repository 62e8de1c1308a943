// A device object on a simulated drive whose flash is reachable, with the
// boot information of a small system area given to both, a container holding
// the card mode's CIS-option bin and swap code, and the product settings the
// USB descriptor and PIA builders take (their runs are counted).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device_exception.h"
#include "device/k641a.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim_port_fixture.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device::testing {

inline constexpr int kIspPort = 6;
inline const std::u16string kTokens = u"PN1_983A98A37651081C_01_TG";

// The flash and the card mode the system area is laid out for.
struct IspProfile {
  const char* name;
  std::uint8_t card_mode;  // 4: one way over two planes; 1: one plane
  std::uint8_t planes;
  std::uint8_t pages_per_block;
  std::uint8_t page_sectors;
};
inline constexpr IspProfile kTwoPlane{"two_plane", 4, 2, 4, 4};
inline constexpr IspProfile kOnePlane{"one_plane", 1, 1, 8, 2};

class IspDevice : public CK641A {
 public:
  using CK641A::CK641A;
  void Install(const std::array<std::uint8_t, kBootDataBytes>& boot, int card_mode) {
    m_BootData = boot;
    m_nCardMode = card_mode;
    m_dwPageLength = (std::uint32_t{boot[58]} + 1) * 512;
    m_pPageBuffer = std::make_unique<std::uint8_t[]>(m_dwPageLength);
  }
  void SetNames(std::u16string_view card_mode_name, std::u16string_view firmware) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(m_pCardModeTable.get());
    PutName(bytes + offsetof(CardModeTable, Name), card_mode_name);
    PutName(bytes + offsetof(CardModeTable, FirmwareBinName), firmware);
  }
  void SetMPType(int type) { m_nMPType = type; }
  std::array<std::uint8_t, kCisInfoCopyBytes>& Cis() { return m_CISInfo; }
  std::array<std::uint8_t, kBootDataBytes>& Boot() { return m_BootData; }

  int BuildUsbDescriptors() override {
    ++descriptor_runs;
    return CK641A::BuildUsbDescriptors();
  }
  // The MP record's time and version: fixed, without reading the program file.
  std::time_t CurrentMPTime() const override { return 1'700'000'000; }
  std::u16string ProgramVersionText() const override { return u"1.2.3.4"; }
  int LoadInitMain() override {
    if (init_main_result == 1 && on_init_main) on_init_main();
    return init_main_result;
  }
  int LoadInitEntry() override { return 1; }
  void NotifyMPProgress(std::uint32_t code, std::intptr_t) override { progress.push_back(code); }

  int descriptor_runs = 0;
  int init_main_result = 1;
  std::vector<std::uint32_t> progress;
  std::function<void()> on_init_main;  // what the init main does to the drive

 private:
  static void PutName(std::uint8_t* at, std::u16string_view name) {
    for (std::size_t i = 0; i <= name.size(); ++i) {
      const char16_t c = i < name.size() ? name[i] : 0;
      at[2 * i] = static_cast<std::uint8_t>(c);
      at[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
    }
  }
};

// Native blocks of the system area: swap-code copies 1 and 2, CIS blocks 3 and
// 4, bitmap blocks 5 and 6; the boot blocks are FS blocks 0 of planes 0 and 1.
inline std::array<std::uint8_t, kBootDataBytes> SystemAreaBoot(const IspProfile& p,
                                                               std::uint16_t swap_sectors) {
  std::array<std::uint8_t, kBootDataBytes> b;
  b.fill(0xFF);
  b[0] = p.card_mode;
  b[32] = 0x42;  // kind 4 flash, interface kind 2
  b[33] = p.planes;
  b[35] = 0;
  b[36] = 0;
  b[38] = 0;
  b[39] = static_cast<std::uint8_t>(p.planes << 2);
  b[52] = 0;
  b[53] = p.pages_per_block;
  b[58] = p.page_sectors;
  b[76] = static_cast<std::uint8_t>(p.page_sectors * p.planes);
  b[109] = 0x21;
  b[110] = 0x22;
  b[111] = 0x23;
  b[254] = 3;
  b[294] = 1;
  b[304] = 0x00;
  b[305] = 0x00;  // FS block 0, plane 0
  b[320] = 0x00;
  b[321] = p.planes > 1 ? 0x01 : 0x07;  // plane 1 of FS block 0, or FS block 7
  b[336] = 0;
  b[337] = 3;
  b[338] = 0;
  b[339] = 4;
  b[340] = 0;
  b[341] = 1;
  b[342] = 0;
  b[343] = 2;
  b[272] = 0;
  b[273] = 5;
  b[280] = 0;
  b[281] = 6;
  b[404] = static_cast<std::uint8_t>(swap_sectors >> 8);
  b[405] = static_cast<std::uint8_t>(swap_sectors);
  return b;
}

inline std::vector<std::uint8_t> SwapImage(std::size_t size) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

class IspCisFixture : public SimPortFixture {
 protected:
  IspCisFixture() : settings_(std::make_unique<_stDIDeroSetting>()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    sub_ = "isp_cis_test_" + std::to_string(::getpid()) + "_" + name;
    const std::u16string file = platform::FromUtf8(sub_ + "\\MP.bin");
    std::copy(file.begin(), file.end(), settings_->DIDeroOption.MPBinFileName);
    settings_->PartitionSetting.DisableFSFormat = 1;
    auto& product = settings_->ProductInfo;
    product.VID = 0x1234;
    product.PID = 0x5678;
    product.Power = 200;  // mA: 100 units of 2 mA
    const std::u16string maker = u"Maker", stick = u"Stick";
    std::copy(maker.begin(), maker.end(), product.USBVendor);
    std::copy(stick.begin(), stick.end(), product.USBProduct);
  }
  ~IspCisFixture() override { std::filesystem::remove_all(platform::ProgramFolderNative() / sub_); }

  // The option block the CIS-option bin holds (CIS bytes 0-63): bit 7 of byte
  // 13 and byte 10 give the copies per CIS block.
  static std::vector<std::uint8_t> OptionBody(std::uint8_t copies, std::uint8_t voltage) {
    std::vector<std::uint8_t> body(64 + 1 + 64, 0);
    for (std::size_t i = 0; i < 64; ++i) body[i] = static_cast<std::uint8_t>(0x40 + i);
    body[2] = 0;  // no 0x08 mode flags
    body[10] = copies;
    body[13] = 0x80;
    body[18] = 5;
    body[63] = 0;
    body[64] = voltage;
    return body;
  }

  void WriteContainer(const std::vector<std::uint8_t>& image, std::uint8_t copies,
                      std::uint8_t card_mode) {
    tools::Built option = tools::BuildNamedBin(u"CISOPTION_" + kTokens, OptionBody(copies, 1));
    ASSERT_TRUE(option.ok()) << option.error;
    tools::Built fw =
        tools::BuildCodeBin("CODE", {{"SWAP", static_cast<std::uint8_t>(card_mode - 1), image}});
    ASSERT_TRUE(fw.ok()) << fw.error;
    tools::Built container =
        tools::BuildContainer({{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes},
                               {u"CISOPTION_PN1", option.bytes},
                               {u"FW", fw.bytes}});
    ASSERT_TRUE(container.ok()) << container.error;
    const auto path = platform::ProgramFolderNative() / sub_ / "MP.bin";
    std::filesystem::create_directories(path.parent_path());
    platform_test::WriteBytes(path, std::string(container.bytes.begin(), container.bytes.end()));
  }

  // A drive of `p` with its flash reachable (an init code runs) and `boot` in
  // both the drive and the device object; the option block loaded.
  void Plug(const IspProfile& p, const std::vector<std::uint8_t>& image, std::uint8_t copies = 1,
            std::uint16_t swap_sectors = 0) {
    profile_ = p;
    WriteContainer(image, copies, p.card_mode);
    sim::DriveConfig config = Config(1);
    config.profile.planes = p.planes;
    config.profile.pages_per_block = p.pages_per_block;
    config.profile.page_sectors = p.page_sectors;
    config.profile.name = p.name;
    auto boot = SystemAreaBoot(p, swap_sectors);
    if (configure_) configure_(config, boot);
    config.boot_data.assign(boot.begin(), boot.end());
    ASSERT_TRUE(PlugDrive(kIspPort, config));
    RunInitCode();
    device_ = std::make_unique<IspDevice>(kIspPort, settings_.get(), clock_);
    device_->on_init_main = [this] { RunInitCode(); };
    device_->SetDeviceString(u"SN0042");
    device_->ReadFlashID();
    device_->Install(boot, p.card_mode);
    device_->SetNames(u"CARDMODE_" + kTokens, u"FW");
    ASSERT_EQ(device_->BuildCISPartNo(), 1);
  }

  void RunInitCode() {
    drive_->WithState([](sim::DriveState& s) {
      s.mode = sim::ControllerMode::kInitCode;
      s.flash_ready = true;
      sim::UpdateIdPagesForMode(s);
    });
  }
  std::uint32_t PageLength() const { return (std::uint32_t{profile_.page_sectors} + 1) * 512; }
  std::uint32_t DataBytes() const { return std::uint32_t{profile_.page_sectors} * 512; }

  // One page of native block `block` as the controller reads it: data sectors
  // from `sector` on and the status sector (stored header in 0-15).
  struct ReadBack {
    std::vector<std::uint8_t> data;
    sim::StatusSector status{};
    bool ok = false;
  };
  ReadBack Read(std::uint32_t block, std::uint32_t page, std::uint32_t sector = 0) {
    ReadBack r;
    r.data.resize(DataBytes());
    r.ok = drive_->WithState([&](sim::DriveState& s) {
      return sim::ReadNativePage(s, block, page, sector, r.data, r.status) == sim::NandResult::kOk;
    });
    return r;
  }
  bool Erased(std::uint32_t block, std::uint32_t page, std::uint32_t sector = 0) {
    const ReadBack r = Read(block, page, sector);
    return r.ok && (r.status[29] & 0x01) != 0;
  }
  void Program(std::uint32_t block, std::uint32_t page, std::vector<std::uint8_t> header,
               std::uint8_t fill) {
    header.resize(512, 0xFF);
    const std::vector<std::uint8_t> data(DataBytes(), fill);
    drive_->WithState([&](sim::DriveState& s) {
      return sim::ProgramNativePage(s, block, page, 0, header, data);
    });
  }
  void Fault(std::uint8_t op, std::uint32_t block, std::uint32_t skip = 0,
             std::uint32_t times = 1) {
    sim::FaultRule rule;
    rule.op = op;
    rule.address = block;
    rule.skip = skip;
    rule.times = times;
    drive_->AddFault(rule);
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::string sub_;
  IspProfile profile_ = kTwoPlane;
  // Changes to the drive and its boot information before the drive is plugged.
  std::function<void(sim::DriveConfig&, std::array<std::uint8_t, kBootDataBytes>&)> configure_;
  std::unique_ptr<IspDevice> device_;
};

// Runs `f` and returns the failure it throws (code 0 when none).
template <typename F>
CTQDeviceException Thrown(F&& f) {
  try {
    f();
  } catch (const CTQDeviceException& e) {
    return e;
  }
  return CTQDeviceException(false, 0);
}

}  // namespace qv::device::testing
