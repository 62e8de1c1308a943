#include "jobs/port_globals.h"

namespace qv::jobs {

std::atomic<std::int32_t> g_PortAbortFlag[kBoardPorts] = {};
std::atomic<std::uint8_t*> g_PortDgStatusByte[kBoardPorts] = {};
char16_t g_PortDriveLetters[kBoardPorts][3] = {};

bool IsPortAborted(int port) {
  return port >= 0 && port < kBoardPorts && g_PortAbortFlag[port].load() != 0;
}

}  // namespace qv::jobs
