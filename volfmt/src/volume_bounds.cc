/*
 * Converts start, hidden and total sector counts into a volume range checked against the device
 * size.
 */
#include "volume_bounds.h"

namespace volfmt {

bool ResolveVolumeBounds(std::uint64_t start, std::uint64_t hidden, std::uint32_t total_lo,
                         std::uint32_t total_hi, std::uint32_t device_sectors, VolumeBounds* out) {
  const std::uint64_t device = DeviceSectorsOf(device_sectors);
  if (start > device || hidden > device - start) return false;
  const std::uint64_t first = start + hidden;
  std::uint64_t total;
  if (total_lo == 0xFFFFFFFFu && total_hi == 0xFFFFFFFFu) {
    // For a device of 1000 sectors and `first` 163, this gives 837.
    total = device - first;
  } else {
    total = (static_cast<std::uint64_t>(total_hi) << 32) | total_lo;
    if (total > device - first) return false;
  }
  // Written only on success, so a rejected volume leaves `out` unchanged.
  out->first = first;
  out->sectors = total;
  return true;
}

}  // namespace volfmt
