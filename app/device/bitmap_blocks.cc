/*
 * Translates block status into bits of a caller-owned bitmap, where a set bit means not good.
 * Building from a block list only clears bits, so the bitmap's starting contents decide what the
 * remaining bits read as. The two marking functions only set bits, so their calls can repeat or
 * swap order with the same result; both check the shape first because its zone and plane counts
 * are divisors.
 */
#include "device/bitmap_blocks.h"

namespace qv::device {
namespace {

void SetWordBit(std::span<std::uint8_t> bitmap, std::size_t word, int bit) {
  if (bit < 0 || bit > 15) return;
  const std::size_t at = 2 * word + static_cast<std::size_t>(bit / 8);
  if (at < bitmap.size()) bitmap[at] |= static_cast<std::uint8_t>(1u << (bit % 8));
}

bool Usable(const BitmapShape& s) { return s.ways > 0 && s.fs_planes > 0 && s.total_zones > 0; }

}  // namespace

// The bitmap pointer carries no length: zone 255, block 255 reaches word 65535, so the buffer must
// hold 131,072 bytes.
int BuildBitMapFromBlockList(const BlockRecord* list, std::uint8_t* bitmap,
                             std::uint8_t vx_planes) {
  if (!list || !bitmap) return 0;
  for (std::size_t i = 0; i < kBlockListEntries; ++i) {
    const BlockRecord& r = list[i];
    // Entries still filled with 0xFF fail this test too, before their address bytes are used.
    if (r.Status2 != kBlockGood) continue;
    const std::size_t word = std::size_t{r.FsZone} * 256 + r.FsBlock;
    auto value = static_cast<std::uint16_t>(bitmap[2 * word] | (bitmap[2 * word + 1] << 8));
    for (int j = 0; j < vx_planes; ++j) {
      const int bit = r.FsCE + 4 * r.FsPlane + 4 * j;
      if (bit > 15) break;
      value = static_cast<std::uint16_t>(value & ~(1u << bit));
    }
    bitmap[2 * word] = static_cast<std::uint8_t>(value);
    bitmap[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return 1;
}

bool MergeBadListEntry(std::span<std::uint8_t> bitmap, std::uint16_t x, bool double_blocks,
                       const BitmapShape& shape) {
  if (!Usable(shape)) return false;
  const int group = shape.total_zones * 256;
  // With 4 zones, x = 1501 gives q = 1 and r = 477; single blocks on 2 planes then make it word
  // 238, plane 1.
  const int q = x / group;
  const int r = x - q * group;
  const int m = double_blocks ? 2 : 1;
  const int p_count = shape.fs_planes;
  const auto word = static_cast<std::size_t>((r * m) / p_count);
  const int plane = (r * m) % p_count;
  // Only the low byte of the word takes these bits: bit numbers of 8 or more set nothing.
  auto low = [&](int bit) {
    if (bit < 8) SetWordBit(bitmap, word, bit);
  };
  for (int w = 0; w < shape.ways; ++w) {
    const int c = q * shape.ways + w;
    if (p_count == 1) {
      low(c);
    } else if (p_count == 2 && m == 1) {
      low(plane == 0 ? c : c + 4);
    } else if (p_count == 2) {
      low(c);
      low(c + 4);
    }
  }
  return true;
}

bool MarkBlockBad(std::span<std::uint8_t> bitmap, std::uint8_t zone, std::uint8_t block,
                  int card_planes, const BitmapShape& shape) {
  if (!Usable(shape)) return false;
  const int q = block / (shape.total_zones * 256);
  const int p_count = shape.fs_planes;
  const int plane = (block * card_planes) % p_count;
  const std::size_t u = std::size_t{zone} * 256 + block;
  for (int w = 0; w < shape.ways; ++w) {
    const int c = q * shape.ways + w;
    auto both = [&](std::size_t word) {
      SetWordBit(bitmap, word, c);
      SetWordBit(bitmap, word, c + 4);
    };
    if (p_count == 1) {
      SetWordBit(bitmap, u, c);
    } else if (p_count == 2 && card_planes == 1) {
      SetWordBit(bitmap, u, plane == 0 ? c : c + 4);
    } else if (p_count == 2 && card_planes == 2) {
      both(u);
    } else if (p_count == 4 && card_planes == 1) {
      // Planes 0 and 1 sit in word u, planes 2 and 3 in the next: block 7 is plane 3, so it sets
      // bit c + 4 of word u + 1.
      SetWordBit(bitmap, plane < 2 ? u : u + 1, plane % 2 == 0 ? c : c + 4);
    } else if (p_count == 4 && card_planes == 2) {
      both(plane == 0 ? u : u + 1);
    } else if (p_count == 4 && card_planes == 4) {
      both(u);
      both(u + 1);
    }
  }
  return true;
}

std::size_t BitmapWriteChunkBytes(std::uint8_t boot34) {
  const std::size_t k = BitmapChunkBytes(boot34);
  // The zero test must come first, or the remainder would divide by zero; 12,288 does not divide
  // the bitmap and gives 0.
  return k != 0 && kBlockBitmapBytes % k == 0 ? k : 0;
}

}  // namespace qv::device
