// The open/short test of CK641A: the drive's hidden free queue from its
// controller memory, native pages written and read back through a flash of
// the test's own, and each failure with its code.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "device/device_exception.h"
#include "device/k641a.h"
#include "jobs_sim_fixture.h"
#include "settings/didero_setting.h"
#include "settings/settings_file.h"

namespace qv::device {
namespace {

constexpr int kPort = 6;

class OpenShortDevice : public CK641A {
 public:
  OpenShortDevice(_stDIDeroSetting* settings, platform::Clock& clock)
      : CK641A(kPort, settings, clock) {
    m_BootData.fill(0);
    m_BootData[32] = 0x40;  // family 4: mode flag 1
    m_BootData[35] = 0x40;  // native commands get 0x08
    m_BootData[53] = 4;     // 4 pages per block
    m_BootData[58] = 3;     // 3 x 512 bytes compared
    m_dwPageLength = 4 * 512;
    m_pPageBuffer = std::make_unique<std::uint8_t[]>(m_dwPageLength);
    m_IDPage[kIdPageRunningCode] = kRunningSwapCode;
  }
  int LoadInitEntry() override {
    ++init_entries;
    return 1;
  }
  void SetRomCode() { m_IDPage[kIdPageRunningCode] = 0; }
  void SetBoot(std::size_t at, std::uint8_t v) { m_BootData[at] = v; }

  int init_entries = 0;
};

class K641AOpenShortTest : public testing::JobsSimFixture {
 protected:
  K641AOpenShortTest()
      : settings_(std::make_unique<_stDIDeroSetting>(settings::DefaultSettings())) {
    EXPECT_TRUE(PlugInterposed(kPort, Config()));
    RunSwapCode();
    target_->SetHook([this](std::span<const std::uint8_t> cdb, sim::DataDirection,
                            std::span<std::uint8_t> data) { return flash_.Handle(cdb, data); });
    SetQueue(5, 1);
    device_ = std::make_unique<OpenShortDevice>(settings_.get(), clock_);
  }
  // Entries 0..4 are (zone 1, block 0x10 + i); the queue sits at 0xF80.
  void SetQueue(std::uint16_t length, std::uint16_t write_position) {
    std::vector<std::uint8_t> raw(1024, 0);
    raw[1] = static_cast<std::uint8_t>(length);
    raw[0] = static_cast<std::uint8_t>(length >> 8);
    raw[7] = static_cast<std::uint8_t>(write_position);
    for (int i = 0; i < 5; ++i) raw[16 + i] = 1, raw[349 + i] = static_cast<std::uint8_t>(0x10 + i);
    drive_->WithState([&](sim::DriveState& s) { return s.memory.Write(2, 0xF80, raw); });
  }
  std::optional<std::uint32_t> Run() {
    try {
      device_->DoOpenShortTestSwap();
    } catch (const CTQDeviceException& e) {
      EXPECT_FALSE(e.Rollback());
      return e.ErrorCode();
    }
    return std::nullopt;
  }
  std::vector<std::vector<std::uint8_t>> Erases() const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& c : target_->Cdbs())
      if (c.size() > 7 && c[0] == 0xE0 && c[1] == 0x11) out.push_back({c[3], c[4], c[7]});
    return out;
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<OpenShortDevice> device_;
  testing::NativeFlash flash_;
};

TEST_F(K641AOpenShortTest, FirstBlockPasses) {
  // Write position 1: entry 0 first.
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_EQ(Erases(), (std::vector<std::vector<std::uint8_t>>{{1, 0x10, 0x09}, {1, 0x10, 0x09}}));
  EXPECT_EQ(flash_.writes, 4);
  EXPECT_EQ(device_->init_entries, 1);
}

TEST_F(K641AOpenShortTest, SecondBlockPassesWhenTheFirstFails) {
  flash_.corrupt.insert({1, 0x10});
  EXPECT_EQ(Run(), std::nullopt);
  // Entry length - 1 second.
  EXPECT_EQ(Erases(), (std::vector<std::vector<std::uint8_t>>{
                          {1, 0x10, 0x09}, {1, 0x10, 0x09}, {1, 0x14, 0x09}, {1, 0x14, 0x09}}));
  EXPECT_EQ(flash_.writes, 1 + 4);  // the first block's loop ends at its first bad page
}

TEST_F(K641AOpenShortTest, Failures) {
  flash_.corrupt = {{1, 0x10}, {1, 0x14}};
  EXPECT_EQ(Run(), 62575u);
  flash_.corrupt.clear();
  flash_.refuse_erase = {{1, 0x10}};
  EXPECT_EQ(Run(), 62575u);
  flash_.refuse_erase.clear();
  SetQueue(0, 1);
  EXPECT_EQ(Run(), 62575u);
  SetQueue(400, 1);  // longer than the queue's array
  EXPECT_EQ(Run(), 62575u);
  SetQueue(5, 1);
  device_->SetBoot(53, 0);  // no pages per block: nothing would be tested
  EXPECT_EQ(Run(), 62575u);
}

TEST_F(K641AOpenShortTest, DriveInRomCodeIsNeverAPass) {
  device_->SetRomCode();
  EXPECT_EQ(Run(), 62575u);
  EXPECT_TRUE(Erases().empty());
  EXPECT_EQ(flash_.writes, 0);
}

}  // namespace
}  // namespace qv::device
