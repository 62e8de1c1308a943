/*
 * Packs a local time into volume serial numbers and FAT and exFAT time stamps.
 */
#include "time_codes.h"

#include <algorithm>

namespace volfmt {

std::uint32_t MakeVolumeSerial(const LocalTime& t) {
  std::uint32_t lo = static_cast<std::uint32_t>(t.month * 256 + t.day + t.second * 256 +
                                                t.millisecond / 10) & 0xFFFF;
  std::uint32_t hi = static_cast<std::uint32_t>(t.hour * 256 + t.minute + t.year) & 0xFFFF;
  return (hi << 16) | lo;
}

std::uint16_t FatTime(const LocalTime& t) {
  // Seconds are stored in steps of two: 13:45:30 gives 26624 + 1440 + 15 = 28079.
  return static_cast<std::uint16_t>(t.hour * 2048 + t.minute * 32 + t.second / 2);
}

std::uint16_t FatDate(const LocalTime& t) {
  // Only the year is clamped; month and day stay.
  int year = std::clamp(t.year, 1980, 2107);
  return static_cast<std::uint16_t>((year - 1980) * 512 + t.month * 32 + t.day);
}

std::uint32_t ExFatTimestamp(const LocalTime& t) {
  return (static_cast<std::uint32_t>(FatDate(t)) << 16) | FatTime(t);
}

}  // namespace volfmt
