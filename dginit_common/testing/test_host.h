// A test host for either engine: the two callbacks over a simulated drive, with
// switches for stops and unplugs, and the log of every command it was handed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "shared/dg_callbacks.h"
#include "sim/drive.h"

namespace dginit_common::testing {

struct LoggedCommand {
  std::vector<std::uint8_t> cdb;
  std::uint8_t direction = 0;
  std::uint32_t length = 0;
  int result = 0;
  std::vector<std::uint8_t> data;  // what a data-out command sent
  std::uint8_t target = 0;         // as the engine handed them over
  int timeout_s = 0;
};

// The callbacks of one port. Thread-safe: the log has its own lock.
class TestHost {
 public:
  TestHost(std::uint8_t port, sim::Drive* drive);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The progress call with this number (1-based) answers the stop byte; 0: never.
  void StopAtProgressCall(std::uint32_t n) { stop_at_ = n; }
  // The `occurrence`-th progress call (1-based) with exactly this fraction, and
  // every call after it, answer the stop byte.
  void StopAtFraction(float fraction, std::uint32_t occurrence = 1);
  // The drive leaves before the command with this number (1-based, counted over
  // the host's life); 0: never.
  void DriveGoneAtCommand(std::uint32_t n);
  // Runs before every command reaches the drive (the drive is not locked then).
  void BeforeCommand(std::function<void(const std::vector<std::uint8_t>& cdb)> hook) { before_ = std::move(hook); }

  // Called with the fraction of every progress call before it is answered.
  std::function<void(float)> on_progress;

  std::vector<LoggedCommand> Commands() const;
  std::uint32_t ProgressCalls() const { return progress_calls_; }
  std::uint32_t CommandCalls() const { return command_calls_; }
  std::uint32_t UserDataSeen() const { return user_data_seen_; }

  static int CommandCallback(std::uint32_t user_data, std::uint8_t target, SptiCommand* request, int timeout_s,
                             std::uint8_t port);
  static void ProgressCallback(std::uint8_t port, std::uint8_t target, std::uint8_t* status, float fraction);

 private:
  int Send(std::uint32_t user_data, std::uint8_t target, SptiCommand* request, int timeout_s);
  void Progress(std::uint8_t* status);

  std::uint8_t port_;
  sim::Drive* drive_;
  std::atomic<std::uint32_t> stop_at_{0};
  std::atomic<float> stop_fraction_{-1.0f};
  std::atomic<std::uint32_t> stop_fraction_left_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint32_t> gone_at_{0};
  std::atomic<std::uint32_t> progress_calls_{0};
  std::atomic<std::uint32_t> command_calls_{0};
  std::atomic<std::uint32_t> user_data_seen_{0};
  mutable std::mutex mu_;
  std::vector<LoggedCommand> log_;
  std::function<void(const std::vector<std::uint8_t>&)> before_;
};

}  // namespace dginit_common::testing
