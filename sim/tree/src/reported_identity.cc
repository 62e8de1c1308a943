#include "reported_identity.h"

#include <utility>

namespace sim::internal {

void TakeReportedIdentity(Node& n) {
  if (!n.target) return;
  const std::optional<std::uint8_t> limit = n.target->ReportedMaxSpeed();
  const std::uint8_t plugged = n.plugged_speed.value_or(n.speed);
  if (limit && *limit < plugged) {
    n.plugged_speed = plugged;
    n.speed = *limit;
  } else if (n.plugged_speed) {
    n.speed = *std::exchange(n.plugged_speed, std::nullopt);
  }
  const std::optional<UsbIdentity> id = n.target->ReportedIdentity();
  if (!id) {
    if (n.plugged_descriptors) n.descriptors = *std::exchange(n.plugged_descriptors, std::nullopt);
    return;
  }
  if (!n.plugged_descriptors) n.plugged_descriptors = n.descriptors;
  DeviceSpec spec;
  spec.vid = id->vid;
  spec.pid = id->pid;
  spec.bcd_device = n.plugged_descriptors->device.bcdDevice;
  spec.manufacturer = id->manufacturer;
  spec.product = id->product;
  spec.serial = id->serial;
  spec.speed = n.speed;
  spec.max_power = id->max_power;
  n.descriptors = DescriptorsOf(spec);
}

}  // namespace sim::internal
