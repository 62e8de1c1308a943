// The hidden free queue the swap code keeps in working memory once it runs.
#pragma once

#include "sim/drive_state.h"

namespace sim::detail {

inline constexpr std::uint16_t kFreeQueueAddress = 0xF80;
inline constexpr std::size_t kFreeQueueBytes = 1024;
inline constexpr std::size_t kFreeQueueMaxEntries = 8;

// Writes the queue of the drive's free blocks (good native blocks without any
// programmed page, the highest first, at most kFreeQueueMaxEntries) to working
// memory: big-endian length in word 0, write position 0 in word 3, zone bytes
// from byte 16 and block bytes from byte 349.
void LoadSwapCodeFreeQueue(DriveState& s);

}  // namespace sim::detail
