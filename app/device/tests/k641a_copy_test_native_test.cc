// The native copy test of CK641A: the zone link index and free queue from the
// simulated drive's controller memory, the link page and the copy-test
// commands answered by the test, the command bytes worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>

#include "device/device_exception.h"
#include "device/k641a.h"
#include "jobs_sim_fixture.h"
#include "settings/didero_setting.h"
#include "settings/settings_file.h"

namespace qv::device {
namespace {

// Runs the copy test against a simulated drive and compares each vendor command with bytes worked
// out by hand. The zone link index and the free queue are written into the drive's controller
// memory, while a hook on the target answers the link page read and captures the copy commands. A
// subclass of the device supplies boot data, flash IDs and table values and replaces the reset,
// reconnect and routine loading with recorders or fixed results. Each run yields either nothing or
// the code and rollback flag of the exception, so a test sets memory and failure flags first and
// then runs.
constexpr int kPort = 8;

class NativeCopyDevice : public CK641A {
 public:
  NativeCopyDevice(_stDIDeroSetting* settings, platform::Clock& clock)
      : CK641A(kPort, settings, clock) {
    m_nCardMode = 4;
    m_BootData.fill(0);
    m_BootData[24] = 0x10;  // two valid CE nibbles
    m_BootData[25] = m_BootData[26] = m_BootData[27] = 0xFF;
    m_BootData[32] = 0x40;  // family 4, mode 3
    m_BootData[33] = 0x02;  // plane capability 2
    m_BootData[39] = 0x20;  // one CE per die code, no planes used
    const std::uint8_t id[6] = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51};
    std::memcpy(&m_IDPage[0], id, 6);
    // ID page entries are 16 bytes apart, so the second CE's ID starts at byte 16.
    std::memcpy(&m_IDPage[16], id, 6);  // two CEs with the same ID
    PutTable(1736, 100);                // zones per group
    PutTable(1740, 10);                 // P
    PutTable(1744, 4);                  // Q
  }
  int LoadInitEntry() override { return 1; }
  int ResetDevice(int code, int argument) override {
    resets.push_back({code, argument});
    return 1;
  }
  void ReconnectDevice() override { ++reconnects; }
  std::vector<std::uint8_t> LoadCopyTestRoutine() override {
    // The 1,024-byte size is what the command test later expects as the data length of a copy
    // command.
    std::vector<std::uint8_t> routine(1024, 0);
    routine[0] = 0xC0;
    return routine;
  }
  // The offset counts bytes from the start of the table, not fields; memcpy allows any alignment.
  void PutTable(std::size_t at, std::uint32_t v) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(m_pCardModeTable.get()) + at, &v, 4);
  }
  void SetCardMode(int mode) { m_nCardMode = mode; }

  std::vector<std::pair<int, int>> resets;
  int reconnects = 0;
};

struct Outcome {
  std::uint32_t code;
  bool rollback;
  bool operator==(const Outcome&) const = default;
};

class K641ANativeCopyTest : public testing::JobsSimFixture {
 protected:
  K641ANativeCopyTest()
      : settings_(std::make_unique<_stDIDeroSetting>(settings::DefaultSettings())) {
    settings_->FlashSetting.InitITimeout = 77;
    EXPECT_TRUE(PlugInterposed(kPort, Config()));
    RunSwapCode();
    std::vector<std::uint8_t> link(640, 0xFF);
    link[0] = 0, link[1] = 1, link[2] = 0, link[3] = 0;  // one link page: zone 0, block 1, page 0
    WriteMemory(0xB00, link);
    SetQueue({{0, 0x04}, {0, 0x05}, {1, 0x08}, {1, 0x09}, {2, 0x0C}, {2, 0x0D}});
    // The hook reads the failure flags at call time, so a test can switch them between runs.
    // Commands it does not recognise return nullopt and are left to the simulated drive.
    target_->SetHook([this](std::span<const std::uint8_t> cdb, sim::DataDirection,
                            std::span<std::uint8_t> data) -> std::optional<sim::ScsiReply> {
      if (cdb[0] != 0xE0) return std::nullopt;
      // Matches only block 1 of zone 0, the block that the index at 0xB00 names.
      if (cdb[1] == 0x14 && cdb[3] == 0 && cdb[4] == 1) {
        if (fail_link_read_) return testing::FailedReply();
        std::fill(data.begin(), data.end(), 0xFF);
        const std::uint8_t zones[4] = {1, 0, 1, 0}, blocks[4] = {0x20, 0x11, 0x22, 0x10};
        // Zone i sits at byte i and its block at byte 256 + i, so the page lists (1,20) (0,11)
        // (1,22) (0,10) in hex, deliberately unsorted.
        for (int i = 0; i < 4; ++i) data[i] = zones[i], data[256 + i] = blocks[i];
        return testing::GoodReply(static_cast<std::uint32_t>(data.size()));
      }
      if (cdb[1] == 0x03 && cdb.size() == 16) {
        // Recorded before the reply is chosen, so a command made to fail is still in the list.
        sent_.emplace_back(cdb.begin(), cdb.end());
        sent_bytes_ = data.size();
        return fail_send_ ? testing::FailedReply() : testing::GoodReply();
      }
      return std::nullopt;
    });
    device_ = std::make_unique<NativeCopyDevice>(settings_.get(), clock_);
  }
  void WriteMemory(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
    drive_->WithState([&](sim::DriveState& s) { return s.memory.Write(2, address, bytes); });
  }
  void SetQueue(const std::vector<std::pair<int, int>>& entries) {
    std::vector<std::uint8_t> raw(1024, 0);
    // The count is a single byte stored in two places, which limits a queue to 255 entries; the
    // zone list from byte 16 then stays clear of the block list at 349.
    raw[1] = raw[7] = static_cast<std::uint8_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      raw[16 + i] = static_cast<std::uint8_t>(entries[i].first);
      raw[349 + i] = static_cast<std::uint8_t>(entries[i].second);
    }
    // All 1,024 bytes are rewritten, so no entry of an earlier, longer queue survives.
    WriteMemory(0xF80, raw);
  }
  // An empty result means the copy test returned without a device exception, which also covers
  // runs that sent nothing.
  std::optional<Outcome> Run(std::uint8_t blocks = 2) {
    try {
      device_->CopyTestByVXMode(blocks);
    } catch (const CTQDeviceException& e) {
      return Outcome{e.ErrorCode(), e.Rollback()};
    }
    return std::nullopt;
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<NativeCopyDevice> device_;
  std::vector<std::vector<std::uint8_t>> sent_;
  std::size_t sent_bytes_ = 0;
  bool fail_link_read_ = false;
  bool fail_send_ = false;
};

using Cdb = std::vector<std::uint8_t>;

TEST_F(K641ANativeCopyTest, CommandsForEveryTestBlock) {
  EXPECT_EQ(Run(), std::nullopt);
  // Test blocks (0,10) (0,11) (1,22) (1,22); all zones in die 0 (zones 0-3).
  ASSERT_EQ(sent_.size(), 4u);
  // Bytes 6 and 7 carry the test block, zone 0 block 0x10. Bytes 9 to 14 carry three free blocks
  // as zone and block pairs: (2,0C) (1,08) (0,04).
  EXPECT_EQ(sent_[0],
            (Cdb{0xE0, 0x03, 0xA0, 0, 0, 3, 0x00, 0x10, 2, 2, 0x0C, 1, 0x08, 0, 0x04, 0}));
  EXPECT_EQ(sent_[1],
            (Cdb{0xE0, 0x03, 0xA0, 0, 0, 3, 0x00, 0x11, 2, 2, 0x0C, 1, 0x08, 0, 0x04, 0}));
  // A test block in zone 1 gets (2,0D) (2,0C) (1,09). Entry (2,0C) also served the commands
  // before, so free blocks may repeat between commands.
  EXPECT_EQ(sent_[2],
            (Cdb{0xE0, 0x03, 0xA0, 0, 0, 3, 0x01, 0x22, 2, 2, 0x0D, 2, 0x0C, 1, 0x09, 0}));
  EXPECT_EQ(sent_[3], sent_[2]);
  EXPECT_EQ(sent_bytes_, 1024u);
  EXPECT_EQ(device_->resets, (std::vector<std::pair<int, int>>{{4, 0}}));
  // One reset and one reconnect serve the whole run, not each of the four commands.
  EXPECT_EQ(device_->reconnects, 1);
}

TEST_F(K641ANativeCopyTest, NothingToTest) {
  // The link page is still in place here, so the zero block count alone ends the run.
  EXPECT_EQ(Run(0), std::nullopt);
  WriteMemory(0xB00, std::vector<std::uint8_t>(640, 0xFF));  // no link page
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(device_->reconnects, 0);
}

TEST_F(K641ANativeCopyTest, Failures) {
  fail_send_ = true;
  EXPECT_EQ(Run(), (Outcome{62618, true}));
  // Cleared so that the next failure can come only from the link page read.
  fail_send_ = false;
  fail_link_read_ = true;
  EXPECT_EQ(Run(), (Outcome{62508, true}));
  fail_link_read_ = false;
  SetQueue({{0, 0x04}, {0, 0x05}});  // two free blocks: not enough for family 4
  // The one failure here that is thrown without rollback.
  EXPECT_EQ(Run(), (Outcome{62619, false}));
}

TEST_F(K641ANativeCopyTest, UnusableDriveDataIsAFailureNotACrash) {
  device_->SetCardMode(0);  // no plane or way factor
  EXPECT_EQ(Run(), (Outcome{61101, true}));
  // Restored so that the second failure comes from Q alone.
  device_->SetCardMode(4);
  device_->PutTable(1744, 0);  // Q = 0
  EXPECT_EQ(Run(), (Outcome{61101, true}));
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace qv::device
