// ECC levels: the corrected bits allowed at each level, the level of a result, the
// scan and read thresholds, the sticky 4-bit level tables and their copies in the
// shared sorting sections, and the sorting ECC handed to the controller.
#pragma once

#include <cstdint>
#include <utility>

#include "binsort/context.h"

namespace binsort {

inline constexpr std::uint8_t kEccBits[10] = {16, 24, 28, 40, 48, 56, 64, 70, 36, 72};
inline constexpr std::uint16_t kCtlSortingEcc = 0x33;
inline constexpr std::uint8_t kResultForcedGood = 0xD0;

// ECC bits per 1 KB frame of the current index.
std::uint8_t C_EccBits(const sThrd& t);
// Sets the level base and increment of a level (0..15).
void C_CalcLevelEccBits(sThrd& t, std::uint8_t level);
// thr[l] = min(eccBits, base + increment) of every level; then the allowed level's
// base and increment stay in the context and the sorting ECC goes to the controller.
void C_BuildThresholds(sThrd& t);
// Level 1..15 of a result, 0 when above thr[15].
std::uint8_t C_EccToLevel(const sThrd& t, std::uint8_t result);
// The scan threshold and the read threshold.
std::pair<std::uint8_t, std::uint8_t> C_GetScanThresholds(const sThrd& t);
// Writes the sorting ECC (ForceECC overrides) to control byte 0x33.
void C_SetSortingEcc(sThrd& t, std::uint8_t value);

// The nibble rule on the shared section copy and then the table; the result is the
// level of the result, or 16 when it is 0. A block with bit 15 set skips the table
// (result 0).
std::uint8_t C_RecordLevel(sThrd& t, std::uint8_t* table, std::uint8_t result, std::uint16_t block);
// The same on the section copy alone (16 when no section memory is attached).
std::uint8_t C_RecordShareLevel(sThrd& t, std::uint8_t result, std::uint16_t block);
std::uint8_t C_GetLevel(const sThrd& t, std::uint16_t block);
// Clears (to 0) the level of every block set in the SLC (1) or XLC (0) result map.
void C_ClearLevels(sThrd& t, int which);

std::uint8_t C_Nibble(const std::uint8_t* table, std::uint32_t block);
void C_SetNibble(std::uint8_t* table, std::uint32_t block, std::uint8_t value);

}  // namespace binsort
