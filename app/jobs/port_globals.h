// Per-port state that the job engine shares with the device objects.
//
// g_PortAbortFlag: one entry per board port; a stop request sets it to 1 from
// the UI thread, the job clears it at job start, and job steps and the engines'
// host callbacks end the job with "User stops" when they find it set.
// g_PortDgStatusByte: one pointer per port to the status byte of that port's
// engine run; the device constructor clears the port's entry.
// Both are atomics: any thread may read or write an entry.
// g_PortDriveLetters: the drive letters of LUN 0-2 per port, written by the UI
// thread when a QC run starts (before the port's job is queued) and read by
// that job.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv::jobs {

inline constexpr int kBoardPorts = 32;

extern std::atomic<std::int32_t> g_PortAbortFlag[kBoardPorts];
extern std::atomic<std::uint8_t*> g_PortDgStatusByte[kBoardPorts];

extern char16_t g_PortDriveLetters[kBoardPorts][3];

// True when `port` is 0..31 and its abort flag is set.
bool IsPortAborted(int port);

}  // namespace qv::jobs
