#include "sim/scan_bitmap.h"

#include <algorithm>
#include <array>

#include "sim/flash_layout.h"
#include "sim/system_area.h"

namespace sim {
namespace {

constexpr std::size_t kZoneBytes = 512;
constexpr std::size_t kWordsPerZone = 256;
constexpr std::size_t kZoneCount = 73, kChunkCode = 34, kWays = 39;
constexpr std::array<std::size_t, 8> kChunkBytes = {2048, 4096, 8192, 12288, 16384, 0, 6144, 10268};

}  // namespace

std::vector<std::uint8_t> ScannedBitmap(const DriveState& s) {
  const FlashProfile& p = s.config.profile;
  const std::size_t zones = s.boot_data[kZoneCount];
  std::vector<std::uint8_t> bitmap(zones * kZoneBytes, 0);
  const std::size_t addresses = std::min<std::size_t>(p.blocks_per_plane, zones * kWordsPerZone);
  for (std::size_t a = 0; a < addresses; ++a) {
    unsigned word = 0;
    for (std::uint8_t ce = 0; ce < std::min<std::uint8_t>(p.ce_count, 4); ++ce)
      for (std::uint8_t plane = 0; plane < std::min<std::uint8_t>(p.planes, 4); ++plane)
        if (s.nand.IsBad(PhysBlock{ce, plane, static_cast<std::uint16_t>(a)}))
          word |= 1u << (ce + 4 * plane);
    const std::size_t at = (a / kWordsPerZone) * kZoneBytes + 2 * (a % kWordsPerZone);
    bitmap[at] = static_cast<std::uint8_t>(word);
    bitmap[at + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  return bitmap;
}

NandResult WriteScannedBitmap(DriveState& s) {
  const std::vector<std::uint8_t> bitmap = ScannedBitmap(s);
  const std::size_t chunk = kChunkBytes[(s.boot_data[kChunkCode] >> 4) & 0x07];
  const FlashMap map = CurrentMap(s);
  const std::uint32_t ways = std::max<std::uint32_t>(1, (s.boot_data[kWays] >> 5) & 0x07);
  const std::size_t page_bytes = map.NativePageSectors() * 512u;
  for (std::size_t list : {272u, 280u}) {
    const std::uint8_t zone = s.boot_data[list], block = s.boot_data[list + 1];
    if (zone == 0xFF || block == 0xFF) continue;
    NandResult r = EraseNativeBlock(s, zone * 256u + block);
    if (r != NandResult::kOk) return r;
    if (chunk == 0 || chunk > page_bytes) continue;
    for (std::size_t i = 0; i * chunk < bitmap.size(); ++i) {
      const std::uint32_t page = static_cast<std::uint32_t>(ways * i);
      if (page >= map.NativePagesPerBlock()) break;
      const std::size_t size = std::min(chunk, bitmap.size() - i * chunk);
      std::vector<std::uint8_t> data(bitmap.begin() + i * chunk, bitmap.begin() + i * chunk + size);
      data.resize(chunk, 0);
      r = WriteBitmapBlockPage(s, zone, block, page, data);
      if (r != NandResult::kOk) return r;
    }
  }
  return NandResult::kOk;
}

}  // namespace sim
