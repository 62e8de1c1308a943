// The sorting firmware's raw NAND cycles and the flash's read parameter.
//
// Op 0x05 sends one cycle: CDB byte 3 its kind (0 command, 1 address, 2 data), byte 4
// its value, byte 6 its flag; no data. Op 0x06 reads one data byte: byte 6 the flag;
// two sectors in, the byte first.
//
// The flash follows the parameter sequences of its two families (Cxx command, Axx
// address, Dxx data, R the byte read; every cycle with flag 1 unless noted):
//   set:  C36 Aa Dv(flag 0) C16
//   get:  C37 Aa R
//   set:  CFF C5C CC5 C55 Aa Dv CFF
//   get:  CFF C5C CC5 C55 A00 D01 C55 A01 D06 C00 Aa C5F Aa R CFF
// A set stores v at address a once its last cycle arrives; a get answers the value at a.
// Addresses never set read 0, except the flash's read parameter, which starts at its
// faults' start value and changes what SLC pages read (sim/sort_flash.h). Cycles that
// fit no sequence are traced and change nothing; a read outside one answers 0xFF.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct SortingNandCycle {
  std::uint8_t kind = 0;  // 0 command, 1 address, 2 data, 3 a byte read
  std::uint8_t value = 0;
  bool flag = false;
  bool operator==(const SortingNandCycle&) const = default;
};

struct SortingReadParamState {
  std::vector<SortingNandCycle> pending;  // cycles of the sequence under way
  std::map<std::uint8_t, std::uint8_t> values;  // addresses set, other than the read parameter
  std::vector<std::string> unknown;       // traced sequences no family knows, as "C36 A87 ..."
  std::uint32_t sets = 0, gets = 0;       // sequences completed
};

namespace sortop {
inline constexpr std::uint8_t kNandCycle = 0x05;
inline constexpr std::uint8_t kNandReadByte = 0x06;
}  // namespace sortop

}  // namespace sim
