/*
 * Builds the free queue as a zero-filled image and writes it to working memory in one step. Blocks
 * are scanned from the highest number down, and those that pass FreeBlock are taken until the
 * queue is full.
 */
#include "swap_free_queue.h"

#include <vector>

#include "sim/flash_layout.h"
#include "sim/system_area.h"

namespace sim::detail {
namespace {

constexpr std::size_t kZonesAt = 16;
constexpr std::size_t kBlocksAt = 349;

bool FreeBlock(const DriveState& s, const FlashMap& map, std::uint32_t native_block) {
  const auto parts = map.NativeBlockParts(native_block);
  // NativeBlockErased answers true for a block without parts, so such a number has to be refused
  // here.
  if (parts.empty()) return false;
  for (const PhysBlock& part : parts)
    if (s.nand.IsBad(part)) return false;
  return NativeBlockErased(s, native_block);
}

}  // namespace

void LoadSwapCodeFreeQueue(DriveState& s) {
  const FlashMap map = CurrentMap(s);
  std::vector<std::uint8_t> queue(kFreeQueueBytes, 0x00);
  std::size_t n = 0;
  for (std::uint32_t b = map.NativeBlocks(); b-- > 0 && n < kFreeQueueMaxEntries;) {
    if (!FreeBlock(s, map, b)) continue;
    // Block 0x0123 as entry 0 puts 0x01 at byte 16 and 0x23 at byte 349.
    queue[kZonesAt + n] = static_cast<std::uint8_t>(b >> 8);
    queue[kBlocksAt + n] = static_cast<std::uint8_t>(b);
    ++n;
  }
  queue[0] = 0;
  queue[1] = static_cast<std::uint8_t>(n);
  s.memory.Write(2, kFreeQueueAddress, queue);
}

}  // namespace sim::detail
