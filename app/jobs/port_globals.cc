/*
 * Holds the per-port tables and checks the port number before each access through its functions. A
 * bad port reads as not aborted or without status, and writes to it are dropped. The status
 * functions share one sentinel, kNoDgStatus, which ResetPortJobState puts back for a new job.
 */
#include "jobs/port_globals.h"

namespace qv::jobs {
namespace {

bool BoardPort(int port) { return port >= 0 && port < kBoardPorts; }

}  // namespace

std::atomic<std::int32_t> g_PortAbortFlag[kBoardPorts] = {};
// Each entry is spelled out because one left out would start as 0, which LastDgStatus reports as a
// real status.
std::atomic<std::int32_t> g_PortDgStatus[kBoardPorts] = {
    kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus,
    kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus,
    kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus,
    kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus,
    kNoDgStatus, kNoDgStatus, kNoDgStatus, kNoDgStatus};
std::atomic<std::int32_t> g_PortScsiRetryExhausted[kBoardPorts] = {};
PortRows<PortDriveLetterRow> g_PortDriveLetters;
PortRows<QCResultRow> g_QCResultByPort;
PortRows<_stQCSetting> g_QCActualByPort;

bool IsPortAborted(int port) { return BoardPort(port) && g_PortAbortFlag[port].load() != 0; }

std::optional<std::uint8_t> LastDgStatus(int port) {
  if (!BoardPort(port)) return std::nullopt;
  // Loaded once, so the test and the returned byte agree even if another thread writes in between.
  // The sentinel -1 lies outside 0..255, so no recorded byte is mistaken for it.
  const std::int32_t value = g_PortDgStatus[port].load();
  if (value == kNoDgStatus) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

void RecordDgStatus(int port, std::uint8_t status) {
  if (BoardPort(port)) g_PortDgStatus[port].store(status);
}

void ClearDgStatus(int port) {
  if (BoardPort(port)) g_PortDgStatus[port].store(kNoDgStatus);
}

void ResetPortJobState(int port) {
  if (!BoardPort(port)) return;
  g_PortAbortFlag[port].store(0);
  g_PortScsiRetryExhausted[port].store(0);
  ClearDgStatus(port);
}

}  // namespace qv::jobs
