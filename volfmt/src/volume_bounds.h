// Where a volume lies on the device: checks shared by both formatters.
#pragma once

#include <cstdint>

namespace volfmt {

struct VolumeBounds {
  std::uint64_t first = 0;    // device sector of the volume's first sector
  std::uint64_t sectors = 0;  // volume length
};

// Device size from the record's deviceSectors (0 stands for 2^32).
inline std::uint64_t DeviceSectorsOf(std::uint32_t device_sectors) {
  return device_sectors == 0 ? (std::uint64_t{1} << 32) : device_sectors;
}

// first = start + hidden; a total of all ones runs to the device end. False when the
// volume does not lie inside the device.
bool ResolveVolumeBounds(std::uint64_t start, std::uint64_t hidden, std::uint32_t total_lo,
                         std::uint32_t total_hi, std::uint32_t device_sectors, VolumeBounds* out);

}  // namespace volfmt
