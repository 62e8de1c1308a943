/*
 * Turns the kernel's uevent datagrams into the device broadcasts that registered windows receive.
 * One thread blocks in poll, drains the socket and hands each accepted datagram to the handler,
 * which parses it and merely notes that devices changed. Once the socket is empty, the handler
 * rebuilds the sysfs tree and compares it with the one kept from last time, so broadcasts come
 * from the difference between two trees and a burst of events costs one rebuild. Start has to
 * subscribe, rebuild and only then construct the object; the destructor stops the thread before it
 * closes the descriptors.
 */
#include "platform/linux/device_events_netlink.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/linux/sysfs_names.h"
#include "platform/text.h"

namespace platform::linuxdev {
namespace {

constexpr std::size_t kMaxFields = 128;
constexpr std::size_t kMaxDevpath = 1024;

bool KeyChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool TextChar(char c) { return c >= 0x20 && c < 0x7F; }

// A device path of the kernel: "/devices/" and names without "." or ".." parts.
bool GoodDevpath(std::string_view p) {
  if (p.size() > kMaxDevpath || p.substr(0, 9) != "/devices/") return false;
  std::size_t at = 1;
  // The loop also runs with `at` equal to the size, so a path that ends in a slash, "/devices/"
  // itself included, yields an empty last part and is refused.
  while (at <= p.size()) {
    const std::size_t end = std::min(p.find('/', at), p.size());
    const std::string_view part = p.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

// Upper case makes two spellings of an instance id that differ only in ASCII case give the same
// key.
std::string Key(std::u16string_view text) { return ToUtf8(naming::UpperAscii(std::u16string(text))); }

// Bus and device number belong to the key, so a device that comes back under a new number counts
// as another one: "...#1.5" against "...#1.6" gives a removal and an arrival.
std::string NodeKey(const UsbNode& n) {
  return Key(n.instance_id) + "#" + std::to_string(n.bus) + "." + std::to_string(n.devnum);
}

using VolumeTable = std::map<std::string, std::vector<std::pair<std::string, char16_t>>>;

// The lettered volumes of each unit: the whole unit, then each partition.
VolumeTable LetteredVolumes(const SysfsTree& t, const VolumeLetterFn& letters) {
  VolumeTable table;
  if (!letters) return table;
  for (const Unit& u : t.units) {
    auto add = [&](const Partition* p) {
      // The key joins partition name and letter: "#E" for the whole unit, "sdb1#E" for a partition
      // of that name. When the letter changes to F the key changes too, and the diff reports E as
      // gone and F as new. Anything outside A to Z is left out, which the shift in Volume relies
      // on.
      const char16_t letter = letters(u, p);
      if (letter >= u'A' && letter <= u'Z')
        table[UnitKey(u)].emplace_back(
            (p ? p->name : std::string()) + "#" + static_cast<char>(letter), letter);
    };
    add(nullptr);
    for (const Partition& p : u.partitions) add(&p);
  }
  return table;
}

const std::vector<std::pair<std::string, char16_t>>& VolumesOf(const VolumeTable& t,
                                                               const Unit& u) {
  // A shared empty list lets units without letters be answered by reference too. Other results
  // point into `t` and are valid only as long as it is.
  static const std::vector<std::pair<std::string, char16_t>> kNone;
  auto it = t.find(UnitKey(u));
  return it == t.end() ? kNone : it->second;
}

bool HasVolume(const VolumeTable& t, const Unit& u, const std::string& key) {
  const auto& v = VolumesOf(t, u);
  return std::any_of(v.begin(), v.end(), [&](const auto& e) { return e.first == key; });
}

Broadcast Interface(WParam event, const Guid& g, std::u16string name) {
  Broadcast b;
  b.event = event;
  b.broadcast.type = DeviceBroadcastType::kDeviceInterface;
  b.broadcast.class_guid = g;
  b.broadcast.name = std::move(name);
  return b;
}

// Needs a letter from A to Z. The mask has one bit per letter: E is 4 places after A, so its mask
// is 0x10.
Broadcast Volume(WParam event, char16_t letter) {
  Broadcast b;
  b.event = event;
  b.broadcast.type = DeviceBroadcastType::kVolume;
  b.broadcast.unit_mask = 1u << (letter - u'A');
  return b;
}

const Guid& UnitGuid(const Unit& u) {
  return u.cdrom ? kGuidDevInterfaceCdrom : kGuidDevInterfaceDisk;
}

// The identities present in one tree, as sets, so the diff can look up whether the other tree has
// a given node or unit.
struct Keys {
  std::set<std::string> nodes, units;
};

Keys KeysOf(const SysfsTree& t) {
  Keys k;
  for (const UsbNode& n : t.nodes) k.nodes.insert(NodeKey(n));
  for (const Unit& u : t.units) k.units.insert(UnitKey(u));
  return k;
}

// The notifications that take the system from `before` to `after`. Devices
// named in `rearrived` (sysfs names) that are in both leave and come back.
std::vector<Broadcast> DiffBroadcasts(const SysfsTree& before, const VolumeTable& before_volumes,
                                      const SysfsTree& after, const VolumeTable& after_volumes,
                                      const std::set<std::string>& rearrived) {
  const Keys was = KeysOf(before);
  const Keys is = KeysOf(after);
  // True for a device whose interfaces went away in this batch although the other tree holds its
  // key as well. The trees alone would show no change; this makes the device count as gone and as
  // arrived.
  auto again = [&](const UsbNode& n, const Keys& other) {
    return rearrived.count(n.name) != 0 && other.nodes.count(NodeKey(n)) != 0;
  };
  std::vector<Broadcast> out;
  // Removals: deepest first, each drive's volumes, then units, then itself.
  for (auto it = before.nodes.rbegin(); it != before.nodes.rend(); ++it) {
    const UsbNode& n = *it;
    const bool gone = is.nodes.count(NodeKey(n)) == 0 || again(n, is);
    for (auto u = n.units.rbegin(); u != n.units.rend(); ++u) {
      // The numbers in n.units are indices into the units of the node's own tree, so they are
      // looked up in `before` here and in `after` further down.
      const Unit& unit = before.units[static_cast<std::size_t>(*u)];
      // A unit goes with its device, but it can also vanish alone while the device stays.
      const bool unit_gone = gone || is.units.count(UnitKey(unit)) == 0;
      // On a unit that stays, only volumes whose pair of name and letter is absent from the new
      // table are reported.
      const auto& volumes = VolumesOf(before_volumes, unit);
      for (auto v = volumes.rbegin(); v != volumes.rend(); ++v)
        if (unit_gone || !HasVolume(after_volumes, unit, v->first))
          out.push_back(Volume(kDbtDeviceRemoveComplete, v->second));
      if (unit_gone)
        out.push_back(Interface(kDbtDeviceRemoveComplete, UnitGuid(unit), unit.interface_path));
    }
    if (!gone) continue;
    if (n.is_hub())
      out.push_back(
          Interface(kDbtDeviceRemoveComplete, kGuidDevInterfaceUsbHub, u"\\\\?\\" + n.hub_name));
    // Root hubs get no broadcast of the USB device class, just as PresentInterfaces leaves them
    // out of that class. Another hub gets both the hub and the device broadcast.
    if (n.kind != NodeKind::kRootHub)
      out.push_back(
          Interface(kDbtDeviceRemoveComplete, kGuidDevInterfaceUsbDevice, n.interface_path));
  }
  // Arrivals: parents first, each device, then its units, then their volumes.
  for (const UsbNode& n : after.nodes) {
    const bool arrived = was.nodes.count(NodeKey(n)) == 0 || again(n, was);
    if (arrived && n.kind != NodeKind::kRootHub)
      out.push_back(Interface(kDbtDeviceArrival, kGuidDevInterfaceUsbDevice, n.interface_path));
    if (arrived && n.is_hub())
      out.push_back(Interface(kDbtDeviceArrival, kGuidDevInterfaceUsbHub, u"\\\\?\\" + n.hub_name));
    for (int u : n.units) {
      const Unit& unit = after.units[static_cast<std::size_t>(u)];
      // On a new unit all lettered volumes are announced, on one that was there before just those
      // whose pair of name and letter is new.
      const bool unit_new = arrived || was.units.count(UnitKey(unit)) == 0;
      if (unit_new) out.push_back(Interface(kDbtDeviceArrival, UnitGuid(unit), unit.interface_path));
      for (const auto& v : VolumesOf(after_volumes, unit))
        if (unit_new || !HasVolume(before_volumes, unit, v.first))
          out.push_back(Volume(kDbtDeviceArrival, v.second));
    }
  }
  return out;
}

}  // namespace

std::optional<Uevent> ParseUevent(std::span<const std::uint8_t> datagram) {
  if (datagram.empty() || datagram.size() > kMaxUeventBytes || datagram.back() != 0)
    return std::nullopt;  // empty, too long, or cut short
  // Without the final null the split gives no extra empty field at the end. A message of a single
  // null byte still yields one empty field, so fields.front() is valid; it has no '@' and is
  // refused below.
  const std::string_view all(reinterpret_cast<const char*>(datagram.data()), datagram.size() - 1);
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at <= all.size();) {
    const std::size_t end = std::min(all.find('\0', at), all.size());
    // The header counts as a field too, so at most 127 variables pass.
    if (fields.size() == kMaxFields) return std::nullopt;
    fields.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  const std::string_view head = fields.front();
  const std::size_t at_sign = head.find('@');
  if (at_sign == std::string_view::npos) return std::nullopt;  // udev's messages, garbage
  Uevent e;
  // Names and values are views into the datagram and hold only during this call; the Uevent gets
  // copies.
  std::map<std::string_view, std::string_view> vars;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const std::string_view f = fields[i];
    const std::size_t eq = f.find('=');
    // A name has 1 to 32 characters before the first '='. Any later '=' belongs to the value.
    if (eq == 0 || eq == std::string_view::npos || eq > 32) return std::nullopt;
    if (!std::all_of(f.begin(), f.begin() + eq, KeyChar)) return std::nullopt;
    if (!std::all_of(f.begin() + eq + 1, f.end(), TextChar)) return std::nullopt;
    // emplace does not overwrite: `second` is false for a name already seen, and the whole message
    // is refused instead of one of the two values being picked.
    if (!vars.emplace(f.substr(0, eq), f.substr(eq + 1)).second) return std::nullopt;
  }
  auto var = [&](std::string_view key) {
    auto it = vars.find(key);
    return it == vars.end() ? std::optional<std::string_view>() : it->second;
  };
  const auto action = var("ACTION");
  const auto devpath = var("DEVPATH");
  const auto subsystem = var("SUBSYSTEM");
  const auto seqnum = var("SEQNUM");
  if (!action || !devpath || !subsystem || !seqnum) return std::nullopt;
  // The header, such as add@/devices/x, repeats two of the variables, and both have to agree with
  // it.
  if (head.substr(0, at_sign) != *action || head.substr(at_sign + 1) != *devpath)
    return std::nullopt;
  static constexpr std::string_view kActions[] = {"add",    "remove",  "change", "move",
                                                  "online", "offline", "bind",   "unbind"};
  if (std::find(std::begin(kActions), std::end(kActions), *action) == std::end(kActions))
    return std::nullopt;
  if (!GoodDevpath(*devpath) || subsystem->empty() || subsystem->size() > 32) return std::nullopt;
  if (seqnum->empty() || seqnum->size() > 20 ||
      !std::all_of(seqnum->begin(), seqnum->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  e.action = std::string(*action);
  e.devpath = std::string(*devpath);
  e.subsystem = std::string(*subsystem);
  e.devtype = std::string(var("DEVTYPE").value_or(""));
  for (char c : *seqnum) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a digit 5
    // gives exactly the largest 64-bit number and passes, while a 6 is refused.
    if (e.seqnum > (UINT64_MAX - digit) / 10) return std::nullopt;  // past 64 bits
    e.seqnum = e.seqnum * 10 + digit;
  }
  return e;
}

// Selects the events that are worth a rebuild of the tree. A "usb" event without DEVTYPE, which
// ParseUevent leaves empty, is not one of them.
bool ChangesDevices(const Uevent& e) {
  if (e.subsystem == "usb") return e.devtype == "usb_device" || e.devtype == "usb_interface";
  return e.subsystem == "scsi" || e.subsystem == "scsi_generic" || e.subsystem == "block";
}

// --- the handler ----------------------------------------------------------------

UeventHandler::UeventHandler(SysfsDevices& devices, VolumeLetterFn letters,
                             std::function<void(const Broadcast&)> send)
    : devices_(devices), letters_(std::move(letters)), send_(std::move(send)),
      before_(devices.Snapshot()), volumes_(LetteredVolumes(*before_, letters_)) {}

// Only records that something changed; the tree is read later, in Settle. False means the datagram
// was malformed or of no interest, and then the state is untouched.
bool UeventHandler::Take(std::span<const std::uint8_t> datagram) {
  const std::optional<Uevent> e = ParseUevent(datagram);
  if (!e || !ChangesDevices(*e)) return false;
  dirty_ = true;
  // A device can lose its interfaces and get them back before the next Settle, leaving two equal
  // trees. Its name is kept so that the diff still reports it as leaving and returning.
  if (e->subsystem == "usb" && e->devtype == "usb_interface" &&
      (e->action == "remove" || e->action == "unbind")) {
    // GoodDevpath has made sure of a slash and of a last part that is not empty.
    const std::string last = e->devpath.substr(e->devpath.rfind('/') + 1);
    if (const std::optional<UsbInterfaceName> i = ParseUsbInterfaceName(last))
      interfaces_went_.insert(i->device);
  }
  return true;
}

// To be called after a run of Take calls. With nothing marked as changed it returns at once,
// without a rebuild.
void UeventHandler::Settle() {
  if (!dirty_) return;
  dirty_ = false;
  const std::shared_ptr<const SysfsTree> after = devices_.Rebuild();
  VolumeTable volumes = LetteredVolumes(*after, letters_);
  const std::vector<Broadcast> changes =
      DiffBroadcasts(*before_, volumes_, *after, volumes, interfaces_went_);
  // The comparison needs the old tree and the old letters, so they are replaced only after it. The
  // set of names serves one comparison; left in place, it would repeat the same removals and
  // arrivals at the next one.
  before_ = after;
  volumes_ = std::move(volumes);
  interfaces_went_.clear();
  if (send_)
    for (const Broadcast& b : changes) send_(b);
}

// --- the thread -------------------------------------------------------------------

std::unique_ptr<NetlinkDeviceEvents> NetlinkDeviceEvents::Start(SysfsDevices& devices,
                                                                VolumeLetterFn letters,
                                                                int socket_fd, std::string* error) {
  // Closes the socket on failure, even one the caller passed in. The error text is made first,
  // because close may change errno.
  auto fail = [&](const char* what) -> std::unique_ptr<NetlinkDeviceEvents> {
    if (error != nullptr) *error = std::string(what) + ": " + std::strerror(errno);
    if (socket_fd >= 0) ::close(socket_fd);
    return nullptr;
  };
  if (socket_fd < 0) {
    socket_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (socket_fd < 0) return fail("uevent socket");
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own messages
    if (::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return fail("uevent socket bind");
    // The result is not checked: a smaller buffer still works, but overflows sooner, which Body
    // learns through ENOBUFS.
    const int size = 1 << 20;  // a board of drives arriving at once
    ::setsockopt(socket_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  // Gives the destructor a way to end a poll that has no timeout.
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) return fail("eventfd");
  // Subscribed first, then read: nothing between the two is lost.
  devices.Rebuild();
  // The handler's constructor takes the current snapshot as its first base, so the rebuild has to
  // come before it. From here on the object owns both descriptors.
  std::unique_ptr<NetlinkDeviceEvents> events(
      new NetlinkDeviceEvents(devices, std::move(letters), socket_fd, wake));
  NetlinkDeviceEvents* self = events.get();
  events->thread_ = Thread::Start([self] { self->Body(); });
  // Not reported through `fail`: the destructor of `events` closes the socket, and a second close
  // could hit a descriptor number already in use again.
  if (!events->thread_) {
    if (error != nullptr) *error = "no thread for the device events";
    return nullptr;
  }
  return events;
}

// The callback keeps `this`, so the object has to stay at one address; Start holds it by
// unique_ptr. UeventHandler's constructor stores the callback without calling it, so windows_ need
// not exist at that moment.
NetlinkDeviceEvents::NetlinkDeviceEvents(SysfsDevices& devices, VolumeLetterFn letters,
                                         int socket_fd, int wake_fd)
    : handler_(devices, std::move(letters),
               [this](const Broadcast& b) { windows_.Send(b.event, b.broadcast); }),
      socket_(socket_fd), wake_(wake_fd) {}

NetlinkDeviceEvents::~NetlinkDeviceEvents() {
  const std::uint64_t one = 1;
  // The write wakes Body and the reset waits until it has returned. Only then may the descriptors
  // be closed, since Body polls and reads them. When no thread could be started there is nothing
  // to wake.
  if (thread_) {
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    thread_.reset();  // joins
  }
  ::close(wake_);
  ::close(socket_);
}

void NetlinkDeviceEvents::Body() {
  // One byte above the limit: a datagram that is too long by one arrives whole and ParseUevent
  // refuses it by size, while a longer one is flagged as truncated.
  std::vector<std::uint8_t> buffer(kMaxUeventBytes + 1);
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the socket, so a stop request wins over events still queued.
    if (fds[1].revents != 0) return;  // stop
    if (fds[0].revents & (POLLHUP | POLLNVAL)) return;
    for (;;) {
      // Set up afresh on each pass, because recvmsg writes the sender and the length of its
      // address back.
      sockaddr_nl sender{};
      iovec io{buffer.data(), buffer.size()};
      msghdr message{};
      message.msg_name = &sender;
      message.msg_namelen = sizeof sender;
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      // MSG_DONTWAIT ends the inner loop on an empty queue; a blocking read would keep Settle and
      // the stop check from being reached.
      const ssize_t n = ::recvmsg(socket_, &message, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOBUFS) {  // the socket overflowed: events were lost
          // Reading goes on after the overflow, so the events still queued are taken before Settle
          // runs.
          handler_.Resync();
          continue;
        }
        break;  // EAGAIN: drained
      }
      if (message.msg_flags & MSG_TRUNC) continue;
      // Only the kernel (port 0) sends uevents; a test's socket pair has no sender.
      if (message.msg_namelen >= sizeof sender && sender.nl_family == AF_NETLINK &&
          sender.nl_pid != 0)
        continue;
      handler_.Take({buffer.data(), static_cast<std::size_t>(n)});
    }
    // The broadcasts go out on this thread, and the next datagram is read only after they have
    // been sent.
    handler_.Settle();
  }
}

// Registrations go straight to windows_, the object the handler's callback sends through; the
// handler itself knows nothing of them.
DeviceEvents::Registration NetlinkDeviceEvents::RegisterDeviceInterfaces(Hwnd window,
                                                                         const Guid& class_guid) {
  return windows_.RegisterDeviceInterfaces(window, class_guid);
}

DeviceEvents::Registration NetlinkDeviceEvents::RegisterVolumes(Hwnd window) {
  return windows_.RegisterVolumes(window);
}

bool NetlinkDeviceEvents::Unregister(Registration registration) {
  return windows_.Unregister(registration);
}

}  // namespace platform::linuxdev
