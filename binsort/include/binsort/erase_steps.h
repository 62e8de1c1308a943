// The whole-drive erase steps around the block scans: erase of every block of every
// enabled die, the erase-disturb check (erasing one block must not destroy data in
// other blocks; when it does, every block with the same low address bits is retired)
// and the erase verify (every remaining block must read blank after an erase).
#pragma once

#include <cstdint>

#include "binsort/context.h"

namespace binsort {

inline constexpr std::uint16_t kCtlWorkAroundErase = 0x68;
inline constexpr std::uint16_t kCtl5B = 0x5B;
inline constexpr std::uint16_t kEraseChunkBlocks = 1024;

// Erases every enabled die in chunks of at most 1,024 blocks (the work-around sets
// control byte 0x68 and its own erase count for the time). True when a stop ended it.
bool C_EraseAllBlocks(sThrd& t, bool work_around);

// On a block bitmap whose bits it only sets: the low-bit mask of the retired blocks
// (0 = none). Nothing happens in DFS mode.
std::uint8_t C_CheckEraseDisturb(sThrd& t, std::uint8_t* bitmap);

// Erases and reads every block not set in the bitmap; one that does not read blank
// gets its bit and level 0xCC.
void C_VerifyErase(sThrd& t, std::uint8_t* bitmap);

}  // namespace binsort
