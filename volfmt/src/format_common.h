// Steps both formatters share: where the volume lies on the device, the
// confirmation question, and the open/close bracket around a format.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "env.h"
#include "volfmt/volfmt.h"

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

// ResolveVolumeBounds, then an MBR needs hidden sectors. 0, or -3 with
// `bounds_message` or the MBR message.
int PlaceVolume(std::uint64_t start, std::uint64_t hidden, std::uint32_t total_lo,
                std::uint32_t total_hi, std::uint32_t device_sectors, bool create_mbr,
                std::u16string_view bounds_message, VolumeBounds* out);

// True to go on: `ask` is not set, or the question was answered yes. A declined
// question leaves its message.
bool Confirmed(const FormatEnv& env, bool ask);

// Opens the device with `open_arg`, runs `body` and closes the device whatever
// happened inside (an exception becomes -2 or -1). -4 when raw_open says no.
int WithOpenDevice(const RAW_CB& cb, void* user, void* open_arg, const std::function<int()>& body);

}  // namespace volfmt
