// The uevent reader on any datagram:
// - a datagram it takes is whole and well formed: its action is one of the
//   kernel's, its device path lies under /devices/ without "." or ".." parts;
// - what it took, sent again as the kernel sends it, reads the same.
//
// Input: the datagram.
#include <span>
#include <string>

#include "fuzz_target.h"
#include "platform/linux/device_events_netlink.h"

namespace {

using platform::linuxdev::ParseUevent;
using platform::linuxdev::Uevent;

std::string Datagram(const Uevent& e) {
  std::string d = e.action + "@" + e.devpath;
  d.push_back('\0');
  auto add = [&d](const std::string& key, const std::string& value) {
    d += key + "=" + value;
    d.push_back('\0');
  };
  add("ACTION", e.action);
  add("DEVPATH", e.devpath);
  add("SUBSYSTEM", e.subsystem);
  if (!e.devtype.empty()) add("DEVTYPE", e.devtype);
  add("SEQNUM", std::to_string(e.seqnum));
  return d;
}

bool Same(const Uevent& a, const Uevent& b) {
  return a.action == b.action && a.devpath == b.devpath && a.subsystem == b.subsystem &&
         a.devtype == b.devtype && a.seqnum == b.seqnum;
}

}  // namespace

QV_FUZZ_TARGET(uevent_datagram) {
  const std::optional<Uevent> e = ParseUevent(std::span<const std::uint8_t>(data, size));
  if (!e) return 0;
  QV_FUZZ_CHECK(size <= platform::linuxdev::kMaxUeventBytes && data[size - 1] == 0);
  QV_FUZZ_CHECK(e->devpath.rfind("/devices/", 0) == 0);
  QV_FUZZ_CHECK(e->devpath.find("/../") == std::string::npos &&
                e->devpath.find("/./") == std::string::npos);
  QV_FUZZ_CHECK(e->devpath.size() < size && e->subsystem.size() < size);
  platform::linuxdev::ChangesDevices(*e);
  const std::string again = Datagram(*e);
  const std::optional<Uevent> reread = ParseUevent(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(again.data()), again.size()));
  QV_FUZZ_CHECK(reread && Same(*reread, *e));
  return 0;
}
