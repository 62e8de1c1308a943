#include "sim/sort_columns.h"

#include <algorithm>

namespace sim {

namespace {

std::uint32_t Hash(std::uint32_t seed, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::uint32_t x = seed * 0x27D4EB2Fu ^ (a + 1) * 0x9E3779B1u ^ (b + 1) * 0x85EBCA77u ^ (c + 1) * 0xC2B2AE3Du;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  x ^= x >> 15;
  return x;
}

}  // namespace

SortColumnModel::SortColumnModel(const SortColumnFaults& faults, std::uint8_t ces, std::uint8_t planes,
                                 std::uint32_t page_bytes)
    : active_(!faults.empty()),
      planes_(std::max<std::uint8_t>(planes, 1)),
      noise_(faults.noise_per_million),
      seed_(faults.seed),
      slots_(std::size_t{std::max<std::uint8_t>(ces, 1)} * std::max<std::uint8_t>(planes, 1)) {
  for (const SortBadColumn& c : faults.columns)
    if (c.ce < ces && c.plane < planes_ && c.column < page_bytes && c.bits)
      slots_[std::size_t{c.ce} * planes_ + c.plane].push_back({c.column, c.bits, std::min<std::uint8_t>(c.share, 100)});
  for (const auto& [ce, plane] : faults.bad_planes) {
    if (ce >= ces || plane >= planes_) continue;
    std::vector<Column>& slot = slots_[std::size_t{ce} * planes_ + plane];
    for (std::uint32_t col = 0; col < page_bytes && col <= 0xFFFF; ++col)
      if (Hash(seed_, 0xB1A4u, std::uint32_t{ce} * 8 + plane, col) % 4 != 0)
        slot.push_back({static_cast<std::uint16_t>(col), 0x03, 100});
  }
  for (std::vector<Column>& slot : slots_) {
    std::stable_sort(slot.begin(), slot.end(), [](const Column& a, const Column& b) { return a.column < b.column; });
    // One entry per column: a planted column wins over the plane's own flips.
    slot.erase(std::unique(slot.begin(), slot.end(),
                           [](const Column& a, const Column& b) { return a.column == b.column; }),
               slot.end());
  }
}

const std::vector<SortColumnModel::Column>* SortColumnModel::SlotOf(std::uint8_t ce, std::uint8_t plane) const {
  const std::size_t i = std::size_t{ce} * planes_ + plane;
  return plane < planes_ && i < slots_.size() ? &slots_[i] : nullptr;
}

bool SortColumnModel::Flips(const Column& c, std::uint32_t block, std::uint16_t page) const {
  return c.share >= 100 || Hash(seed_, block, page, c.column) % 100 < c.share;
}

void SortColumnModel::ApplyRaw(std::uint8_t ce, std::uint8_t plane, std::uint32_t block, std::uint16_t page,
                               std::span<std::uint8_t> bytes) const {
  if (!active_) return;
  if (const std::vector<Column>* slot = SlotOf(ce, plane))
    for (const Column& c : *slot) {
      if (c.column >= bytes.size()) break;
      if (Flips(c, block, page)) bytes[c.column] ^= c.bits;
    }
  if (noise_)
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      const std::uint32_t h = Hash(seed_ ^ 0x5EEDu, block, page, static_cast<std::uint32_t>(j));
      if (h % 1000000u < noise_) bytes[j] ^= static_cast<std::uint8_t>(1u << ((h >> 24) & 7));
    }
}

std::uint32_t SortColumnModel::BitsIn(std::uint8_t ce, std::uint8_t plane, std::uint32_t block, std::uint16_t page,
                                      std::uint32_t first, std::uint32_t end,
                                      std::span<const std::uint8_t> named) const {
  const std::vector<Column>* slot = active_ ? SlotOf(ce, plane) : nullptr;
  if (!slot) return 0;
  auto it = std::lower_bound(slot->begin(), slot->end(), first,
                             [](const Column& c, std::uint32_t v) { return c.column < v; });
  std::uint32_t bits = 0;
  for (; it != slot->end() && it->column < end; ++it) {
    const std::uint32_t col = it->column;
    if (col / 8 < named.size() && (named[col / 8] >> (col % 8)) & 1) continue;
    if (Flips(*it, block, page)) bits += static_cast<std::uint32_t>(__builtin_popcount(it->bits));
  }
  return bits;
}

std::vector<std::uint16_t> SortColumnModel::StuckColumns(std::uint8_t ce, std::uint8_t plane) const {
  std::vector<std::uint16_t> out;
  if (const std::vector<Column>* slot = SlotOf(ce, plane))
    for (const Column& c : *slot)
      if (c.share >= 100) out.push_back(c.column);
  return out;
}

}  // namespace sim
