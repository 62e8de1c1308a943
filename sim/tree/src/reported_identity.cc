#include "reported_identity.h"

#include <utility>

namespace sim::internal {

namespace {

// The units the firmware declares, each taking what the plugged unit at its
// place had (vendor, product, revision, its volumes when it is of the same
// kind); a disk unit without a plugged volume gets one that any free letter
// takes and that answers only from the medium.
std::vector<LunSpec> ReportedLuns(const std::vector<ReportedUnit>& units, const std::vector<LunSpec>& plugged) {
  std::vector<LunSpec> luns;
  for (std::size_t i = 0; i < units.size(); ++i) {
    LunSpec lun = i < plugged.size() ? plugged[i] : LunSpec{};
    if (lun.kind != units[i].kind) lun.volumes.clear();
    lun.kind = units[i].kind;
    lun.removable = units[i].removable;
    if (lun.kind == LunKind::kDisk && lun.volumes.empty()) {
      VolumeSpec volume;
      volume.figures_for_blank_unit = false;
      lun.volumes.push_back(volume);
    }
    luns.push_back(std::move(lun));
  }
  return luns;
}

}  // namespace

void TakeReportedUnits(Node& n) {
  const std::optional<std::vector<ReportedUnit>> units = n.target->ReportedUnits();
  if (!units) {
    if (n.plugged_luns) n.luns = LunStates(*std::exchange(n.plugged_luns, std::nullopt), n.unique_id, false);
    return;
  }
  if (!n.plugged_luns) n.plugged_luns = LunSpecsOf(n.luns);
  n.luns = LunStates(ReportedLuns(*units, *n.plugged_luns), n.unique_id, false);
}

void TakeReportedIdentity(Node& n) {
  if (!n.target) return;
  TakeReportedUnits(n);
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
