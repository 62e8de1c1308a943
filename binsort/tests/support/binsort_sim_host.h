// A test host for the sorting engine: its command callback hands each SptiCommand to
// a simulated drive, its progress callback records every call and can answer with a
// status code, as the station's engine host does. Every command is logged.
//
// The user value of the command callback is a registry handle of the host; the
// progress callback finds its host by port. One host per port at a time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "shared/sort_records.h"
#include "sim/drive.h"

namespace binsort_test {

struct LoggedCommand {
  std::array<std::uint8_t, 16> cdb{};
  std::uint8_t direction = 0;
  std::uint32_t length = 0;
  std::uint32_t timeout = 0;
  bool ok = false;
  std::vector<std::uint8_t> data_out;  // what a data-out command sent
};

struct ProgressCall {
  std::uint8_t status = 0;  // as the engine handed it over
  float fraction = 0;
};

class SimHost {
 public:
  // `drive` may be null: every command then fails (or `answer` decides).
  SimHost(sim::Drive* drive, std::uint8_t port);
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  std::uint32_t user() const { return handle_.get(); }
  std::uint8_t port() const { return port_; }

  static int CommandCallback(std::uint32_t user, std::uint8_t target, SptiCommand* command, int timeout_seconds,
                             std::uint8_t port);
  static void ProgressCallback(std::uint8_t port, std::uint8_t target, std::uint8_t* status, float fraction);

  // At progress call `call` (1-based) the host writes `code` into the status byte.
  void WriteStatusAt(std::size_t call, std::uint8_t code);
  // Runs at every progress call (after the code above), with the 1-based call number.
  std::function<void(std::size_t call, std::uint8_t* status)> on_progress;
  // Without a drive: the answer of every command (default: fail).
  std::function<int(SptiCommand& command)> answer;

  std::vector<LoggedCommand> Commands() const;
  std::vector<ProgressCall> Progress() const;
  void ClearLog();

 private:
  int Execute(SptiCommand& command, std::uint32_t timeout_seconds);
  void Report(std::uint8_t* status, float fraction);

  sim::Drive* drive_;
  std::uint8_t port_;
  platform::ScopedHandle handle_;
  mutable std::mutex mu_;
  std::vector<LoggedCommand> commands_;
  std::vector<ProgressCall> progress_;
  std::vector<std::pair<std::size_t, std::uint8_t>> writes_;
};

// A small flash for the sorting tests and a drive whose sorting firmware runs.
sim::FlashProfile SortingProfile();
std::unique_ptr<sim::Drive> StartSortingDrive(sim::SortingFirmwareOptions options = {});
// The same with a flash and the faults of its sorting firmware given.
std::unique_ptr<sim::Drive> StartSortingDrive(const sim::FlashProfile& profile, const sim::SortFaults& faults,
                                              sim::SortingFirmwareOptions options = {});

// The caller's side of a whole run on `profile`, as the flash initialisation engine
// fills it: the sort-out buffer's boot information (flash ID, planes) and the option
// block's die geometry, a retry file of ten sets in `folder` (every byte of set s is
// 0x10 + s) named by the options, and the input record (controller 6, Normal SLC, scan
// type 1, ECC index `ecc_index`). The port, the handles and the page-pair tables are
// the caller's.
void PrepareSortRun(const sim::FlashProfile& profile, std::uint8_t* sort_out, _stSortInput& in,
                    const std::filesystem::path& folder, std::uint8_t ecc_index);

// Settings of [Other] for a run whose host folder is `folder`, written as the station
// keeps them: Configuration\DIDero.ini in UTF-16 with its mark.
void WriteOtherSettings(const std::filesystem::path& folder, const std::string& lines);

}  // namespace binsort_test
