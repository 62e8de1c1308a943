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
constexpr std::uint32_t kNoRecord = 0xFFFFFFFF;

struct Shape {
  int planes = 0;    // P
  int ces = 0;       // C
  int row = 0;       // R, FS addresses per (CE, plane)
  int ce_group = 0;  // s
  int plane_group = 0;  // t
  int zones = 0;     // boot byte 73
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

struct RawList {
  std::vector<BlockRecord> records;
  std::vector<std::uint32_t> position;  // by (CE x P + plane) x R + FS address
};

void BuildRawList(const std::vector<std::uint8_t>& table, const Shape& s, RawList& raw,
                  BlockCounts& counts) {
  raw.position.assign(table.size(), kNoRecord);
  for (int c = 0; c < s.ces; ++c)
    for (int p = 0; p < s.planes; ++p)
      for (int v = 0; v < s.row; ++v) {
        const std::size_t at = static_cast<std::size_t>(c * s.planes + p) * s.row + v;
        const std::uint8_t status = table[at];
        if (status > kBlockGap) continue;
        raw.position[at] = static_cast<std::uint32_t>(raw.records.size());
        raw.records.push_back(RawRecord(c, p, v, status, s));
        ++CountOf(counts, status);
      }
}

// Takes the other members of `r`'s CE and plane groups out of later passes.
void RetireGroupMembers(RawList& raw, const BlockRecord& r, const Shape& s) {
  const int v = r.FsZone * 256 + r.FsBlock;
  const int ce0 = s.ce_group * (r.FsCE / s.ce_group);
  const int plane0 = s.plane_group * (r.FsPlane / s.plane_group);
  for (int c = ce0; c < ce0 + s.ce_group && c < s.ces; ++c)
    for (int p = plane0; p < plane0 + s.plane_group && p < s.planes; ++p) {
      if (c == r.FsCE && p == r.FsPlane) continue;
      const std::uint32_t j =
          raw.position[static_cast<std::size_t>(c * s.planes + p) * s.row + v];
      if (j != kNoRecord) raw.records[j].Status = raw.records[j].Status2 = kBlockEmpty;
    }
}

void PlaceRecords(RawList& raw, const Shape& s, BlockLists& out) {
  for (std::uint8_t pass : {kBlockBad, kBlockGood, kBlockGap}) {
    for (BlockRecord& r : raw.records) {
      if (r.Status != pass) continue;
      const std::size_t vx = r.VxZone * 256u + r.VxBlock;
      RetireGroupMembers(raw, r, s);
      // Group sizes past the flash's CEs or planes, or VX zones that wrap, can
      // give two records one VX address: it keeps the first (worst) status and
      // is counted once.
      if (out.status_map[vx] != kBlockEmpty) continue;
      out.status_map[vx] = pass;
      ++CountOf(out.placed, pass);
      out.block_list[vx] = r;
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
  s.row = static_cast<std::uint16_t>(static_cast<int>(kBlockListEntries) / (s.planes * s.ces) - 1);
  std::vector<std::uint8_t> table(kBlockListEntries, kBlockEmpty);
  FillStatusTable(bitmap, zone_gap, s, table);
  RawList raw;
  raw.records.reserve(kBlockListEntries);
  out.raw = {};
  BuildRawList(table, s, raw, out.raw);
  std::fill(out.status_map.begin(), out.status_map.end(), kBlockEmpty);
  std::memset(out.block_list.data(), kBlockEmpty, out.block_list.size_bytes());
  out.placed = {};
  PlaceRecords(raw, s, out);
  return true;
}

}  // namespace qv::device
