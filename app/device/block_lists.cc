// Building the block list and status map from a drive's block bitmap.
#include "device/block_lists.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace qv::device {
namespace {

constexpr std::size_t kZoneBytes = 512;
constexpr std::size_t kWordsPerZone = 256;
constexpr std::uint8_t kWholeZoneGap = 0xFF;

struct Shape {
  int planes = 0;    // P
  int ces = 0;       // C
  int row = 0;       // R, FS addresses per (CE, plane)
  int ce_group = 0;  // s
  int plane_group = 0;  // t
  int zones = 0;     // boot byte 73
  int filled = 0;    // FS addresses of a row that can hold a status: min(R, zones x 256)
};

// The status of bit `bit` of a zone's word at `word` (0..255), or 0xFF for none.
std::uint8_t StatusOfBit(bool set, std::size_t word, std::uint8_t gap) {
  if (gap == kWholeZoneGap || word >= kWordsPerZone - gap) return set ? kBlockGap : kBlockEmpty;
  return set ? kBlockBad : kBlockGood;
}

// Status per (CE, plane) row and FS address; addresses past the row are left out.
void FillStatusTable(std::span<const std::uint8_t, kBlockBitmapBytes> bitmap,
                     std::span<const std::uint8_t, kZoneGapIndexBytes> zone_gap, const Shape& s,
                     std::vector<std::uint8_t>& table) {
  for (int z = 0; z < s.zones; ++z) {
    for (std::size_t w = 0; w < kWordsPerZone; ++w) {
      const std::size_t address = z * kWordsPerZone + w;
      if (address >= static_cast<std::size_t>(s.row)) return;
      const std::size_t at = z * kZoneBytes + 2 * w;
      const unsigned word = bitmap[at] | (bitmap[at + 1] << 8);
      for (int plane = 0; plane < s.planes && plane < 4; ++plane) {
        for (int ce = 0; ce < s.ces && ce < 4; ++ce) {
          const std::uint8_t status =
              StatusOfBit((word >> (ce + 4 * plane)) & 1, w, zone_gap[z]);
          if (status != kBlockEmpty) table[(ce * s.planes + plane) * s.row + address] = status;
        }
      }
    }
  }
}

BlockRecord RawRecord(int c, int p, int v, std::uint8_t status, const Shape& s) {
  const int per_group = s.planes / s.plane_group;
  const auto index = static_cast<std::uint16_t>(per_group * v + p / s.plane_group);
  BlockRecord r;
  r.FsCE = static_cast<std::uint8_t>(c);
  r.FsZone = static_cast<std::uint8_t>(v / 256);
  r.FsBlock = static_cast<std::uint8_t>(v % 256);
  r.FsPlane = static_cast<std::uint8_t>(p);
  r.Status = r.Status2 = status;
  r.CEInGroup = static_cast<std::uint8_t>(c % s.ce_group);
  r.PlaneInGroup = static_cast<std::uint8_t>(p % s.plane_group);
  r.VxBlock = static_cast<std::uint8_t>(index % 256);
  r.VxZone = static_cast<std::uint8_t>(per_group * (c / s.ce_group) * s.zones + index / 256);
  return r;
}

std::int32_t& CountOf(BlockCounts& counts, std::uint8_t status) {
  return status == kBlockBad ? counts.bad : status == kBlockGood ? counts.good : counts.gap;
}

// Position of (CE c, plane p, FS address v) in the status table.
std::size_t At(const Shape& s, int c, int p, int v) {
  return static_cast<std::size_t>(c * s.planes + p) * s.row + v;
}

// The raw list is the table's entries with a status, CE outer, plane, then FS
// address: they are counted here and placed straight from the table, each as
// its record (RawRecord) would be.
void CountRaw(const std::vector<std::uint8_t>& table, const Shape& s, BlockCounts& counts) {
  for (int c = 0; c < s.ces; ++c)
    for (int p = 0; p < s.planes; ++p)
      for (int v = 0; v < s.filled; ++v) {
        const std::uint8_t status = table[At(s, c, p, v)];
        if (status <= kBlockGap) ++CountOf(counts, status);
      }
}

// Takes the other members of (c, p, v)'s CE and plane groups out of later
// passes: their entries lose their status.
void RetireGroupMembers(std::vector<std::uint8_t>& table, int c0, int p0, int v, const Shape& s) {
  const int ce0 = s.ce_group * (c0 / s.ce_group);
  const int plane0 = s.plane_group * (p0 / s.plane_group);
  for (int c = ce0; c < ce0 + s.ce_group && c < s.ces; ++c)
    for (int p = plane0; p < plane0 + s.plane_group && p < s.planes; ++p) {
      if (c == c0 && p == p0) continue;
      table[At(s, c, p, v)] = kBlockEmpty;
    }
}

void PlaceRecords(std::vector<std::uint8_t>& table, const Shape& s, BlockLists& out) {
  const bool list = !out.block_list.empty();
  for (std::uint8_t pass : {kBlockBad, kBlockGood, kBlockGap}) {
    for (int c = 0; c < s.ces; ++c)
      for (int p = 0; p < s.planes; ++p)
        for (int v = 0; v < s.filled; ++v) {
          if (table[At(s, c, p, v)] != pass) continue;
          const BlockRecord r = RawRecord(c, p, v, pass, s);
          const std::size_t vx = r.VxZone * 256u + r.VxBlock;
          RetireGroupMembers(table, c, p, v, s);
          // Group sizes past the flash's CEs or planes, or VX zones that wrap, can
          // give two records one VX address: it keeps the first (worst) status and
          // is counted once.
          if (out.status_map[vx] != kBlockEmpty) continue;
          out.status_map[vx] = pass;
          ++CountOf(out.placed, pass);
          if (list) out.block_list[vx] = r;
        }
  }
}

}  // namespace

std::size_t BitmapChunkBytes(std::uint8_t boot34) {
  static constexpr std::array<std::size_t, 8> kChunk = {2048, 4096,  8192, 12288,
                                                        16384, 0, 6144, 10268};
  return kChunk[(boot34 >> 4) & 0x07];
}

bool BuildBlockLists(std::span<const std::uint8_t, kBlockBitmapBytes> bitmap,
                     std::span<const std::uint8_t, kBootDataBytes> boot,
                     std::span<const std::uint8_t, kZoneGapIndexBytes> zone_gap, int ce_count,
                     BlockLists& out) {
  Shape s;
  s.planes = boot[33] & 0x07;
  s.ces = ce_count;
  s.ce_group = (boot[39] >> 5) & 0x07;
  s.plane_group = (boot[39] >> 2) & 0x07;
  s.zones = boot[73];
  if (s.planes == 0 || s.ces <= 0 || s.ce_group == 0 || s.plane_group == 0) return false;
  if (!out.block_list.empty() && out.block_list.size() != kBlockListEntries) return false;
  s.row = static_cast<std::uint16_t>(static_cast<int>(kBlockListEntries) / (s.planes * s.ces) - 1);
  s.filled = std::min(s.row, s.zones * static_cast<int>(kWordsPerZone));
  std::vector<std::uint8_t> table(kBlockListEntries, kBlockEmpty);
  FillStatusTable(bitmap, zone_gap, s, table);
  out.raw = {};
  CountRaw(table, s, out.raw);
  std::fill(out.status_map.begin(), out.status_map.end(), kBlockEmpty);
  if (!out.block_list.empty())
    std::memset(out.block_list.data(), kBlockEmpty, out.block_list.size_bytes());
  out.placed = {};
  PlaceRecords(table, s, out);
  return true;
}

}  // namespace qv::device
