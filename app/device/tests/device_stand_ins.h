// Pieces shared by the device tests that run the reservation, the card-mode
// choice and the flash checks on a simulated drive: a container under the
// program folder named by the settings, a device whose inputs from other flows
// can be set, and the drive states those tests start from.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device/k641a.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim/drive.h"
#include "sim/drive_state.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device::testing {

// A folder under the program folder for the running test's container, named
// in `MPBinFileName` as "<folder>\MP.bin"; removed with the object.
class ProgramContainer {
 public:
  explicit ProgramContainer(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    sub_ = tag + "_" + std::to_string(::getpid()) + "_" + info->name() + "_" +
           std::to_string(info->line());
    std::replace(sub_.begin(), sub_.end(), '/', '_');
    std::filesystem::create_directories(platform::ProgramFolderNative() / sub_);
  }
  ~ProgramContainer() { std::filesystem::remove_all(platform::ProgramFolderNative() / sub_); }
  ProgramContainer(const ProgramContainer&) = delete;
  ProgramContainer& operator=(const ProgramContainer&) = delete;

  void NameIn(_stDIDeroSetting& settings) const {
    auto& field = settings.DIDeroOption.MPBinFileName;
    std::fill(std::begin(field), std::end(field), u'\0');
    platform::FromUtf8(sub_ + "\\MP.bin").copy(field, std::size(field) - 1);
  }
  // Writes the container of `bins`, after the "INIT" text bin every container has.
  void Write(std::vector<tools::ContainerBin> bins) const {
    bins.insert(bins.begin(), {u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes});
    tools::Built container = tools::BuildContainer(bins);
    ASSERT_TRUE(container.ok()) << container.error;
    platform_test::WriteBytes(platform::ProgramFolderNative() / sub_ / "MP.bin",
                              std::string(container.bytes.begin(), container.bytes.end()));
  }

 private:
  std::string sub_;
};

// A CK641A whose inputs from the CIS options and the card-mode table, which
// other flows fill, are set by the test.
class StandInDevice : public CK641A {
 public:
  using CK641A::CK641A;
  // CIS options 52 (system reserve) and 53 (default hidden count).
  void SetCisReserve(std::uint8_t system_reserve, std::uint8_t default_hidden) {
    m_CISInfo[52] = system_reserve;
    m_CISInfo[53] = default_hidden;
  }
  // The firmware bin name, the read-retry code type, the zone spans at 1,740
  // and 1,744, and no gap blocks.
  void SetTable(std::u16string_view firmware_bin, std::uint8_t retry_type, std::uint8_t span_a,
                std::uint8_t span_b) {
    char16_t name[260] = {};
    std::copy(firmware_bin.begin(), firmware_bin.end(), name);
    std::memcpy(reinterpret_cast<std::uint8_t*>(m_pCardModeTable.get()) +
                    offsetof(CardModeTable, FirmwareBinName),
                name, sizeof name);
    m_pCardModeTable->FlashParams[622 - 578] = retry_type;
    auto& p = m_pCardModeTable->Params;
    std::fill(std::begin(p.ZoneBadBlocks), std::end(p.ZoneBadBlocks), 0);
    const std::uint8_t a[4] = {span_a, 0, 0, 0}, b[4] = {span_b, 0, 0, 0};
    std::copy(a, a + 4, p.ZoneCount);
    std::copy(b, b + 4, p.ZoneValue2);
  }
  std::array<std::uint8_t, kBootDataBytes>& Boot() { return m_BootData; }
};

inline void RunSwapCode(sim::Drive& drive) {
  drive.WithState([](sim::DriveState& s) {
    s.mode = sim::ControllerMode::kSwapCode;
    s.flash_ready = true;
    s.id_page[kIdPageRunningCode] = kRunningSwapCode;
  });
}

inline void RunInitMain(sim::Drive& drive) {
  drive.WithState([](sim::DriveState& s) {
    s.mode = sim::ControllerMode::kInitCode;
    s.running_code = sim::InitCodeKind::kInitMain;
    s.flash_ready = true;
  });
}

// A bitmap page (header 0x87) with 4,096 bytes of `data` on native page 0 of
// `block`; true when it was programmed.
inline bool StoreBitmapPage(sim::Drive& drive, std::uint32_t block,
                            const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> header(512, 0);
  header[0] = 0x87;
  return drive.WithState([&](sim::DriveState& s) {
    return sim::ProgramNativePage(s, block, 0, 0, header, data);
  }) == sim::NandResult::kOk;
}

// 4,096 bitmap bytes, all good but `byte` set to `bits`.
inline std::vector<std::uint8_t> BitmapWith(std::size_t byte, std::uint8_t bits) {
  std::vector<std::uint8_t> data(4096, 0x00);
  data[byte] = bits;
  return data;
}

}  // namespace qv::device::testing
