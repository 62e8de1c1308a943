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
// its tries on the port; later commands of the same job get one try each.
// All are atomics: any thread may read or write an entry.
// g_PortDriveLetters: the drive letters of LUN 0-2 per port, written by the UI
// thread when a QC run starts (before the port's job is queued) and read by
// that job.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace qv::jobs {

inline constexpr int kBoardPorts = 32;
inline constexpr std::int32_t kNoDgStatus = -1;

extern std::atomic<std::int32_t> g_PortAbortFlag[kBoardPorts];
extern std::atomic<std::int32_t> g_PortDgStatus[kBoardPorts];
extern std::atomic<std::int32_t> g_PortScsiRetryExhausted[kBoardPorts];

extern char16_t g_PortDriveLetters[kBoardPorts][3];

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
