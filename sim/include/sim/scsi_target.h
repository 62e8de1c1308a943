// What a simulated USB device that takes SCSI commands offers to the simulated USB
// tree and the simulated SCSI transport. A simulated QV520 drive implements
// ScsiTarget; the tree gives it a TargetHost through which it leaves and comes back
// on its hub port (reset, re-enumeration).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/usb_identity.h"

namespace sim {

enum class DataDirection : std::uint8_t { kOut = 0, kIn = 1, kNone = 2 };

// The kind of a logical unit of a device.
enum class LunKind : std::uint8_t { kDisk, kCdrom };

// One logical unit as a device's firmware declares it.
struct ReportedUnit {
  LunKind kind = LunKind::kDisk;
  bool removable = true;  // a disk unit with removable media; false: a fixed disk
};

struct ScsiReply {
  // False: the request itself failed (the device did not complete it), as when the
  // device is gone or an injected transport fault hits; status and sense are then unset.
  bool completed = true;
  std::uint8_t status = 0;  // SCSI status: 0 good, 2 check condition
  std::array<std::uint8_t, 18> sense{};
  std::uint8_t sense_length = 0;
  std::uint32_t transferred = 0;  // data bytes moved
};

class TargetHost {
 public:
  virtual ~TargetHost() = default;
  // The device drops off its port and arrives again on the same port (a reset or a
  // mode switch of the controller). Called from inside Execute; the tree delivers the
  // removal and arrival events afterwards, in this order.
  virtual void Reenumerate() = 0;
  // The device leaves for good (removal mid-command, for fault tests).
  virtual void Unplug() = 0;
};

class ScsiTarget {
 public:
  virtual ~ScsiTarget() = default;
  // Executes one command. `data` is the caller's buffer: read from for kOut, written
  // to for kIn, empty for kNone. Thread-safe per target: the tree serialises nothing.
  virtual ScsiReply Execute(std::span<const std::uint8_t> cdb, DataDirection direction,
                            std::span<std::uint8_t> data, std::uint32_t timeout_seconds) = 0;
  // The same for a command the host sent on logical unit `unit` (0-based: the
  // unit whose interface path, or a volume of which, the host opened), as a
  // device sees which unit a request addresses. Default: Execute, for targets
  // that do not tell their units apart.
  virtual ScsiReply ExecuteOnUnit(int /*unit*/, std::span<const std::uint8_t> cdb,
                                  DataDirection direction, std::span<std::uint8_t> data,
                                  std::uint32_t timeout_seconds) {
    return Execute(cdb, direction, data, timeout_seconds);
  }
  // The tree attaches the target to a port (host non-null) and detaches it (null).
  virtual void AttachHost(TargetHost* host) = 0;
  // The identity the device's firmware reports now; the tree gives it to the
  // device when it comes back from a re-enumeration. Unset: the identity it was
  // plugged with.
  virtual std::optional<UsbIdentity> ReportedIdentity() { return std::nullopt; }
  // The fastest speed the device runs at now (2 high, 3 super); the tree
  // brings it back from a re-enumeration at no more than that. Unset: the
  // speed it was plugged with.
  virtual std::optional<std::uint8_t> ReportedMaxSpeed() { return std::nullopt; }
  // The logical units the device's firmware serves now, in unit order; the
  // tree gives them to the device when it comes back from a re-enumeration
  // (each disk unit with one volume that gets a free letter). Unset: the units
  // it was plugged with.
  virtual std::optional<std::vector<ReportedUnit>> ReportedUnits() { return std::nullopt; }
};

}  // namespace sim
