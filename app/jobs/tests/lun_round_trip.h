// A produced drive's LUNs as a host sees them on their units through SCSI:
// READ CAPACITY, a pseudo-random pattern written over a whole LUN and read
// back, and the stretches of a LUN that fail.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/drive.h"

namespace qv::jobs::testing {

inline constexpr std::uint32_t kRoundTripChunk = 128;  // sectors a command

inline std::vector<std::uint8_t> TenByteCdb(std::uint8_t op, std::uint32_t lba, std::uint16_t count) {
  return {op, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
          static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0};
}

// The sectors READ CAPACITY reports for the unit; unset when it fails.
inline std::optional<std::uint32_t> UnitSectors(sim::Drive& drive, int unit) {
  std::vector<std::uint8_t> reply(8, 0);
  const sim::ScsiReply r =
      drive.ExecuteOnUnit(unit, TenByteCdb(0x25, 0, 0), sim::DataDirection::kIn, reply, 20);
  if (!r.completed || r.status != 0) return std::nullopt;
  const std::uint32_t last = std::uint32_t{reply[0]} << 24 | std::uint32_t{reply[1]} << 16 |
                             std::uint32_t{reply[2]} << 8 | reply[3];
  return last + 1;
}

// Sector `lba` of the pattern of `seed`: a xorshift stream started from both.
inline void FillPattern(std::uint32_t lba, std::uint32_t seed, std::uint8_t* out) {
  std::uint32_t x = (lba + 1) * 2654435761u ^ seed * 40503u ^ 0x9E3779B9u;
  for (int i = 0; i < 512; i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&x), 4, out + i);
  }
}

// READ (true) or WRITE (false) of sectors [lba, lba + count) of the unit.
inline bool UnitTransfer(sim::Drive& drive, int unit, bool read, std::uint32_t lba, std::vector<std::uint8_t>& data) {
  const auto count = static_cast<std::uint16_t>(data.size() / 512);
  const sim::ScsiReply r = drive.ExecuteOnUnit(unit, TenByteCdb(read ? 0x28 : 0x2A, lba, count),
                                               read ? sim::DataDirection::kIn : sim::DataDirection::kOut, data, 20);
  return r.completed && r.status == 0;
}

// The first sectors of the stretches of `chunk` sectors, over sectors [first,
// last) of the unit, that a write of the pattern (`write`) or its read back
// and compare fail on.
inline std::vector<std::uint32_t> PatternFailures(sim::Drive& drive, int unit, std::uint32_t first,
                                                  std::uint32_t last, std::uint32_t seed, bool write,
                                                  std::uint32_t chunk = kRoundTripChunk) {
  std::vector<std::uint32_t> failed;
  std::vector<std::uint8_t> data, want;
  for (std::uint32_t lba = first; lba < last; lba += chunk) {
    const std::uint32_t n = std::min(chunk, last - lba);
    want.assign(std::size_t{n} * 512, 0);
    for (std::uint32_t i = 0; i < n; ++i) FillPattern(lba + i, seed, want.data() + std::size_t{i} * 512);
    data = write ? want : std::vector<std::uint8_t>(want.size(), 0xEE);
    if (!UnitTransfer(drive, unit, !write, lba, data) || (!write && data != want)) failed.push_back(lba);
  }
  return failed;
}

// The whole unit written with the pattern of `seed`, the drive power-cycled,
// every sector read back equal.
inline void ExpectLunRoundTrip(sim::Drive& drive, int unit, std::uint32_t seed) {
  SCOPED_TRACE("unit " + std::to_string(unit));
  const std::optional<std::uint32_t> sectors = UnitSectors(drive, unit);
  ASSERT_TRUE(sectors.has_value());
  EXPECT_EQ(PatternFailures(drive, unit, 0, *sectors, seed, true), std::vector<std::uint32_t>{});
  drive.PowerCycle();
  ASSERT_EQ(drive.Mode(), sim::ControllerMode::kSwapCode);
  EXPECT_EQ(UnitSectors(drive, unit), sectors);
  EXPECT_EQ(PatternFailures(drive, unit, 0, *sectors, seed, false), std::vector<std::uint32_t>{});
}

}  // namespace qv::jobs::testing
