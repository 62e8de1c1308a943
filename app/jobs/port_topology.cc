/*
 * Keeps two topology texts per port in one table behind a mutex. Setting replaces both under a
 * single lock, so a reader never meets a half-written text; getting returns a copy made while the
 * lock is held.
 */
#include "jobs/port_topology.h"

#include <array>
#include <mutex>

#include "jobs/port_globals.h"

namespace qv::jobs {
namespace {

struct TopologyTable {
  std::mutex mu;
  std::array<std::u16string, kBoardPorts> high;   // guarded by mu
  std::array<std::u16string, kBoardPorts> super;  // guarded by mu
};

// Built on first use, which C++ makes thread-safe.
TopologyTable& Table() {
  static TopologyTable table;
  return table;
}

std::u16string Cut(std::u16string_view text) {
  // Keeps at most 259 characters; shorter texts pass unchanged.
  return std::u16string(text.substr(0, kTopologyChars - 1));
}

}  // namespace

void SetPortTopology(int port, std::u16string_view high_speed, std::u16string_view super_speed) {
  if (port < 0 || port >= kBoardPorts) return;
  TopologyTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.high[port] = Cut(high_speed);
  t.super[port] = Cut(super_speed);
}

std::u16string GetPortTopology(int port, bool super_speed) {
  if (port < 0 || port >= kBoardPorts) return {};
  TopologyTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  return super_speed ? t.super[port] : t.high[port];
}

}  // namespace qv::jobs
