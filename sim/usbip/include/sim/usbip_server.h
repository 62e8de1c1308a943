// Simulated drives served over USB/IP (the protocol of the kernel's usbip
// drivers, version 1.1.1) on 127.0.0.1 only: the device list, the import of a
// device and, on an imported device's connection, the submit and unlink of its
// transfers.
//
// Each device is a high-speed USB mass-storage device of the bulk-only
// transport: its descriptors and strings are the identity its firmware reports
// (ScsiTarget::ReportedIdentity, else the one it was plugged with), endpoint 0
// answers the standard requests, GET MAX LUN and the bulk-only reset, and clears
// a halted endpoint; bulk OUT endpoint 2 takes command blocks and data, bulk IN
// endpoint 1 gives data and status. A command block that is not one stalls both
// bulk endpoints until the reset; REQUEST SENSE answers the sense of the last
// command that failed. A device that re-enumerates (TargetHost::Reenumerate)
// drops its connection once its status has gone out and may be imported again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/scsi_target.h"

namespace sim::usbip {

inline constexpr std::uint16_t kProtocolVersion = 0x0111;

struct ExportedDevice {
  std::string busid;  // "1-1": what the client names it by
  UsbIdentity identity;  // as plugged
  std::uint16_t bcd_device = 0x0100;
  unsigned luns = 1;  // GET MAX LUN answers one less
  std::shared_ptr<ScsiTarget> target;
};

// The descriptors a device answers GET_DESCRIPTOR with.
std::vector<std::uint8_t> DeviceDescriptor(const UsbIdentity& id, std::uint16_t bcd_device);
std::vector<std::uint8_t> ConfigurationDescriptor(const UsbIdentity& id);
// String `index` (0: the language list); none when the device has no such string.
std::optional<std::vector<std::uint8_t>> StringDescriptor(const UsbIdentity& id, std::uint8_t index);

class Server {
 public:
  // Listens on 127.0.0.1:`port` (0: one the system chooses); null, with the
  // reason in *error, when it cannot.
  static std::unique_ptr<Server> Start(std::vector<ExportedDevice> devices, std::uint16_t port,
                                       std::string* error);
  // Ends every connection and the listener.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // Devices imported now.
  std::size_t imported() const;

  struct State;

 private:
  explicit Server(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sim::usbip
