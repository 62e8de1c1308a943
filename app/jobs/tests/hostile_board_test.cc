// A board of four blank simulated drives produced by the worker pool with the
// station's own device class, one of which answers one kind of command with
// noise, with half of its answer or with all bits set: the boot data, a memory
// read, the flash ID page, a native page, and (on the re-MP or Update
// Information of the produced drives) the CIS information. That port ends
// within a bound of its own time, with a failure of the step the answer broke;
// the other three pass.
//
// Half an answer cannot be told from a whole one: the pass-through export
// returns 1 for a command that completed with good status whatever it moved,
// and the caller sees the rest of its buffer as the request block left it
// (zeros up to 2,048 bytes, its own preset above). Half of the boot data, of a
// memory read or of the flash ID page is therefore taken, and those ports only
// have to end within the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "real_board.h"
#include "hang_limit.h"

namespace qv::jobs::testing {
namespace {

constexpr int kHostilePort = 2;
constexpr std::int32_t kMPSuccess = 12465;
// The port's own time that a job on it may take at most.
constexpr platform::Millis kPortTimeBound{std::chrono::minutes(5)};

enum class Answer { kNoise, kHalf, kAllSet };

enum class Job { kMP, kReMP, kUpdateInformation };

struct Case {
  const char* name;
  std::uint8_t op;  // CDB byte 1 of the vendor command
  Answer answer;
  std::intptr_t code;  // the failure the port ends with; 0: it may pass
  Job job = Job::kMP;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Forwards to the drive until armed; then every data-in command of one kind is
// answered as the case says, with good status.
class HostileDrive : public sim::ScsiTarget {
 public:
  HostileDrive(std::shared_ptr<sim::Drive> drive, Case c) : drive_(std::move(drive)), case_(c) {}

  sim::ScsiReply Execute(std::span<const std::uint8_t> cdb, sim::DataDirection direction,
                         std::span<std::uint8_t> data, std::uint32_t timeout_seconds) override {
    if (!armed_.load() || direction != sim::DataDirection::kIn || !Matches(cdb))
      return drive_->Execute(cdb, direction, data, timeout_seconds);
    hits_.fetch_add(1);
    sim::ScsiReply reply;
    reply.transferred = static_cast<std::uint32_t>(data.size());
    switch (case_.answer) {
      case Answer::kNoise: {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng_());
        break;
      }
      case Answer::kHalf: {
        // What the drive would answer, cut to its first half.
        std::vector<std::uint8_t> full(data.size());
        reply = drive_->Execute(cdb, direction, full, timeout_seconds);
        const std::size_t half = std::min<std::size_t>(reply.transferred, full.size()) / 2;
        std::copy_n(full.begin(), half, data.begin());
        reply.transferred = static_cast<std::uint32_t>(half);
        break;
      }
      case Answer::kAllSet:
        std::fill(data.begin(), data.end(), 0xFF);
        break;
    }
    return reply;
  }
  void AttachHost(sim::TargetHost* host) override { drive_->AttachHost(host); }
  std::optional<sim::UsbIdentity> ReportedIdentity() override { return drive_->ReportedIdentity(); }

  void Arm() { armed_.store(true); }
  int Hits() const { return hits_.load(); }

 private:
  bool Matches(std::span<const std::uint8_t> cdb) const {
    return cdb.size() > 1 && cdb[0] == 0xE0 && cdb[1] == case_.op;
  }

  std::shared_ptr<sim::Drive> drive_;
  const Case case_;
  std::atomic<bool> armed_{false};
  std::atomic<int> hits_{0};
  std::mutex mu_;
  std::mt19937 rng_{0x4057113E};
};

class HostileBoardTest : public ::testing::TestWithParam<Case>, public RealBoard {
 protected:
  bool PlugDrive(int port) override {
    if (port != kHostilePort) return RealBoard::PlugDrive(port);
    return PlugDriveThrough(port, [this](std::shared_ptr<sim::Drive> drive) {
      hostile_ = std::make_shared<HostileDrive>(std::move(drive), GetParam());
      return hostile_;
    });
  }
  std::shared_ptr<HostileDrive> hostile_;
};

TEST_P(HostileBoardTest, TheHostileDriveFailsAloneWithinItsBound) {
  const Case& c = GetParam();
  ASSERT_TRUE(error().empty()) << error();
  ASSERT_TRUE(PlugBoard(4));
  const std::shared_ptr<HostileDrive> hostile = hostile_;
  StartRealPool();
  std::size_t endings = 1;
  if (c.job != Job::kMP) {
    // The drives are produced first; an MP of a produced drive is its re-MP.
    for (int p = 0; p < 4; ++p) ASSERT_EQ(pool_->AddWorkItem(static_cast<std::uint8_t>(p)), 1);
    ASSERT_TRUE(window_.WaitEnded(Ports(4)));
    ASSERT_TRUE(WaitIdle());
    if (c.job == Job::kUpdateInformation) settings_->DIDeroOption.ActionItem = 1;
    endings = 2;
  }
  hostile->Arm();
  const platform::Millis start = PortTime(kHostilePort);
  for (int p = 0; p < 4; ++p) ASSERT_EQ(pool_->AddWorkItem(static_cast<std::uint8_t>(p)), 1);
  ASSERT_TRUE(window_.WaitEnded(Ports(4), platform::testing::kHangLimit, endings));
  ASSERT_TRUE(WaitIdle());
  for (int p : {0, 1, 3}) {
    const PortLog log = window_.Log(p);
    EXPECT_EQ(log.successes, static_cast<int>(endings)) << p;
    EXPECT_TRUE(log.failures.empty()) << p;
    ASSERT_FALSE(log.shown.empty()) << p;
    EXPECT_EQ(log.shown.back(), kMPSuccess) << p;
  }
  EXPECT_GT(hostile->Hits(), 0) << "the drive was never asked";
  EXPECT_LE(PortTime(kHostilePort) - start, kPortTimeBound);
  const PortLog hostile_log = window_.Log(kHostilePort);
  EXPECT_EQ(hostile_log.successes + hostile_log.failures.size(), endings);
  if (c.code == 0) return;
  EXPECT_EQ(hostile_log.successes, static_cast<int>(endings) - 1);
  EXPECT_EQ(hostile_log.failures, (std::vector<std::intptr_t>{c.code}));
  ASSERT_FALSE(hostile_log.shown.empty());
  EXPECT_EQ(hostile_log.shown.back(), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileBoardTest,
    // 62527 "Get Boot Data Failed after executing Init I", 61114 "Reserve Hidden
    // Blocks Failed", 63047 "Card Mode Not Found", 61128 "No Flash", 62571
    // "Update bitmap table failed", 62517 "Write CIS - Read VXData Error".
    ::testing::Values(Case{"boot_data_noise", 0x22, Answer::kNoise, 62527},
                      Case{"boot_data_half", 0x22, Answer::kHalf, 0},
                      Case{"boot_data_all_set", 0x22, Answer::kAllSet, 62527},
                      // The read-ID code beside the program reads controller memory
                      // for the flash ID: noise there leaves no flash found.
                      Case{"memory_noise", 0x00, Answer::kNoise, 62575},
                      Case{"memory_half", 0x00, Answer::kHalf, 0},
                      Case{"memory_all_set", 0x00, Answer::kAllSet, 61114},
                      Case{"flash_id_noise", 0x10, Answer::kNoise, 63047},
                      Case{"flash_id_half", 0x10, Answer::kHalf, 0},
                      Case{"flash_id_all_set", 0x10, Answer::kAllSet, 61128},
                      Case{"vx_page_noise", 0x14, Answer::kNoise, 61114},
                      Case{"vx_page_half", 0x14, Answer::kHalf, 61114},
                      Case{"vx_page_all_set", 0x14, Answer::kAllSet, 61114},
                      // The MP's last step reads its result from the CIS.
                      Case{"mp_cis_info_noise", 0x38, Answer::kNoise, 62517},
                      Case{"mp_cis_info_half", 0x38, Answer::kHalf, 62517},
                      Case{"mp_cis_info_all_set", 0x38, Answer::kAllSet, 62517},
                      // The card-mode text of the MP record in the CIS names no table.
                      Case{"cis_info_noise", 0x38, Answer::kNoise, 63047, Job::kUpdateInformation},
                      Case{"cis_info_half", 0x38, Answer::kHalf, 63047, Job::kUpdateInformation},
                      Case{"cis_info_all_set", 0x38, Answer::kAllSet, 63047, Job::kUpdateInformation},
                      Case{"remp_boot_data_noise", 0x22, Answer::kNoise, 62527, Job::kReMP},
                      Case{"remp_cis_info_noise", 0x38, Answer::kNoise, 63047, Job::kReMP},
                      Case{"remp_cis_info_half", 0x38, Answer::kHalf, 63047, Job::kReMP},
                      Case{"remp_cis_info_all_set", 0x38, Answer::kAllSet, 63047, Job::kReMP},
                      Case{"remp_vx_page_noise", 0x14, Answer::kNoise, 62571, Job::kReMP}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::jobs::testing
