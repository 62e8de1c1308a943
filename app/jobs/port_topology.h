// g_PortTopologyByPort: the topology path of each port's drive when its job
// started, one text for High Speed and one for Super Speed per port. The job
// entry writes its port's pair; any thread may read. Locked per call.
#pragma once

#include <string>

namespace qv::jobs {

inline constexpr std::size_t kTopologyChars = 260;

// Both entries of `port` at once (the one of the other speed emptied); texts
// are cut to 259 characters. Nothing for a port outside 0..31.
void SetPortTopology(int port, std::u16string_view high_speed, std::u16string_view super_speed);
// The High Speed (`super_speed` false) or Super Speed entry; empty for a bad port.
std::u16string GetPortTopology(int port, bool super_speed);

}  // namespace qv::jobs
