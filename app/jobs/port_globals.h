// Per-port state that the job engine shares with the device objects.
//
// g_PortAbortFlag: one entry per board port; a stop request sets it to 1 from
// the UI thread, the job clears it at job start, and job steps and the engines'
// host callbacks end the job with "User stops" when they find it set.
// g_PortDgStatus: the engine's status byte as the progress callback last saw
// it on that port (kNoDgStatus: none seen since the job or attempt began). The
// engine's byte itself lives only during one progress call, so its value is
// kept, never its address.
// g_PortScsiRetryExhausted: 1 once the engines' command callback has used up
// its tries on the port or the transport its attempts; later commands of the
// same job fail at once.
// All are atomics: any thread may read or write an entry.
// g_PortDriveLetters: the drive letters of LUN 0-2 per port, written by the UI
// thread when a QC run starts (before the port's job is queued; a start of one
// port rewrites every row while other ports' jobs run) and read by that job.
// g_QCResultByPort: the 24 results of the QC checks per port (0 passed or not
// run, else the check failed), and g_QCActualByPort: the values the QC job
// measured on the port's drive, kept for the QC report after the job ends.
// These three are written and read as whole rows under one lock each, so a
// reader never sees half a row.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "settings/didero_setting.h"

namespace qv::jobs {

inline constexpr int kBoardPorts = 32;
inline constexpr std::int32_t kNoDgStatus = -1;

extern std::atomic<std::int32_t> g_PortAbortFlag[kBoardPorts];
extern std::atomic<std::int32_t> g_PortDgStatus[kBoardPorts];
extern std::atomic<std::int32_t> g_PortScsiRetryExhausted[kBoardPorts];

inline constexpr std::size_t kQCResultEntries = 24;
using PortDriveLetterRow = std::array<char16_t, 3>;
using QCResultRow = std::array<std::uint8_t, kQCResultEntries>;

// A table of one row per board port, each row read and written whole. A port
// outside 0..31 reads as an empty row and is never written.
template <typename Row>
class PortRows {
 public:
  Row Get(int port) const {
    if (port < 0 || port >= kBoardPorts) return Row{};
    std::lock_guard<std::mutex> lock(mu_);
    return rows_[port];
  }
  void Set(int port, const Row& row) {
    if (port < 0 || port >= kBoardPorts) return;
    std::lock_guard<std::mutex> lock(mu_);
    rows_[port] = row;
  }

 private:
  mutable std::mutex mu_;
  Row rows_[kBoardPorts]{};
};

extern PortRows<PortDriveLetterRow> g_PortDriveLetters;
extern PortRows<QCResultRow> g_QCResultByPort;
extern PortRows<_stQCSetting> g_QCActualByPort;

// True when `port` is 0..31 and its abort flag is set.
bool IsPortAborted(int port);

// The engine status last seen on `port`; none for a port outside 0..31 or
// when none was seen.
std::optional<std::uint8_t> LastDgStatus(int port);
void RecordDgStatus(int port, std::uint8_t status);
void ClearDgStatus(int port);

// What a job clears when it starts on `port`: the abort flag, the engine
// status seen and the exhausted command tries.
void ResetPortJobState(int port);

}  // namespace qv::jobs
