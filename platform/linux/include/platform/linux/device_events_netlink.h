// Device notifications from the kernel's uevents (NETLINK_KOBJECT_UEVENT, the
// kernel's own group: no udev), on one thread of their own.
//
// Each batch of datagrams that concerns USB devices, SCSI units, their generic
// nodes or block devices reads the sysfs model anew; what changed goes out in
// the system's order: on arrival a USB device (and its hub interface), then its
// disk or CD-ROM units (listed once both their generic node and their block
// device are there), then their volumes once a volume has a letter; removals the
// other way round, deepest first, so that a hub pulled with drives behind it
// sends each drive's own removals before its own. A device whose interfaces went
// and came within one batch (re-enumeration, a re-authorization) leaves and
// arrives again. What was present at the start gives no notification.
// Datagrams are read with bounds; one that is truncated, malformed or not from
// the kernel is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/device_events.h"
#include "platform/linux/sysfs_tree.h"
#include "platform/thread.h"

namespace platform::linuxdev {

inline constexpr std::size_t kMaxUeventBytes = 8192;

struct Uevent {
  std::string action;  // add, remove, change, move, online, offline, bind, unbind
  std::string devpath;  // "/devices/..."
  std::string subsystem;
  std::string devtype;
  std::uint64_t seqnum = 0;
};
// A kernel uevent datagram ("action@devpath", then NUL-terminated KEY=VALUE
// texts); none when it is not one, whole and well formed.
std::optional<Uevent> ParseUevent(std::span<const std::uint8_t> datagram);
// True for the events that change what the model holds.
bool ChangesDevices(const Uevent& event);

// The drive letter of a volume: of a partition of `unit`, or of the whole unit
// (`partition` null); 0 while it has none.
using VolumeLetterFn = std::function<char16_t(const Unit& unit, const Partition* partition)>;

struct Broadcast {
  WParam event = kDbtDeviceArrival;
  DeviceBroadcast broadcast;
};

// Takes datagrams; after a batch reads the model anew and sends what changed.
class UeventHandler {
 public:
  UeventHandler(SysfsDevices& devices, VolumeLetterFn letters,
                std::function<void(const Broadcast&)> send);
  // One datagram; false when it was dropped or changes nothing.
  bool Take(std::span<const std::uint8_t> datagram);
  // Something may have been lost (the socket overflowed): read the model anew.
  void Resync() { dirty_ = true; }
  // When a datagram taken since the last time asked for it: reads the model and
  // sends the changes.
  void Settle();

 private:
  SysfsDevices& devices_;
  const VolumeLetterFn letters_;
  const std::function<void(const Broadcast&)> send_;
  std::shared_ptr<const SysfsTree> before_;
  // The lettered volumes at the last settle: by unit, each with its letter.
  std::map<std::string, std::vector<std::pair<std::string, char16_t>>> volumes_;
  std::set<std::string> interfaces_went_;  // USB devices that lost an interface this batch
  bool dirty_ = false;
};

class NetlinkDeviceEvents : public DeviceEvents {
 public:
  // Starts the thread on `socket_fd` (taken over; -1: a new uevent socket bound
  // to the kernel's group). The model is read once before; what it holds then
  // gives no notification. Null, with the reason in *error, when the socket or
  // the thread cannot be had.
  static std::unique_ptr<NetlinkDeviceEvents> Start(SysfsDevices& devices, VolumeLetterFn letters,
                                                    int socket_fd, std::string* error);
  // Stops the thread; notifications not yet sent are dropped.
  ~NetlinkDeviceEvents() override;

  Registration RegisterDeviceInterfaces(Hwnd window, const Guid& class_guid) override;
  Registration RegisterVolumes(Hwnd window) override;
  bool Unregister(Registration registration) override;

 private:
  NetlinkDeviceEvents(SysfsDevices& devices, VolumeLetterFn letters, int socket_fd, int wake_fd);
  void Body();

  DeviceBroadcastTable windows_;
  UeventHandler handler_;
  const int socket_;
  const int wake_;  // an eventfd: the stop
  std::unique_ptr<Thread> thread_;
};

}  // namespace platform::linuxdev
