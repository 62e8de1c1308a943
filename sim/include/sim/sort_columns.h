// Bad byte columns of the sorting firmware's flash, per CE and plane: a column whose
// bits flip on every page (stuck) or on a share of the pages (flaky), a plane of which
// most columns flip, and random single-bit noise. Every flip is a fixed function of the
// seed, the block, the page and the column, so a scenario reads the same on every run.
//
// The flips reach the host two ways: a raw page read returns the page bytes with them
// applied, and an ordinary read adds the flipped bits of each column to the ECC frame
// that holds it, unless the bad-column information the host sent names the column for
// the block's CE and plane (the controller then skips it).
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace sim {

struct SortBadColumn {
  std::uint8_t ce = 0;
  std::uint8_t plane = 0;
  std::uint16_t column = 0;  // byte column of the page
  std::uint8_t bits = 0x0F;  // the bits that flip
  std::uint8_t share = 100;  // percent of the pages on which it flips; 100 = stuck
};

struct SortColumnFaults {
  std::vector<SortBadColumn> columns;
  // (CE, plane): three columns in four flip two bits on every page.
  std::set<std::pair<std::uint8_t, std::uint8_t>> bad_planes;
  std::uint32_t noise_per_million = 0;  // chance of one flipped bit per byte and page read raw
  std::uint32_t seed = 1;
  bool empty() const { return columns.empty() && bad_planes.empty() && noise_per_million == 0; }
};

// The flips of one CE/plane, ready for reads.
class SortColumnModel {
 public:
  SortColumnModel() = default;
  SortColumnModel(const SortColumnFaults& faults, std::uint8_t ces, std::uint8_t planes, std::uint32_t page_bytes);

  bool Active() const { return active_; }
  // XORs the flips of a raw read of (block, page) on `ce`/`plane` into `bytes`
  // (byte j = column j).
  void ApplyRaw(std::uint8_t ce, std::uint8_t plane, std::uint32_t block, std::uint16_t page,
                std::span<std::uint8_t> bytes) const;
  // Flipped bits of the columns in [first, end) on this page that `named` (one bit
  // per column, LSB first; may be empty) does not name.
  std::uint32_t BitsIn(std::uint8_t ce, std::uint8_t plane, std::uint32_t block, std::uint16_t page,
                       std::uint32_t first, std::uint32_t end, std::span<const std::uint8_t> named) const;
  // The columns that flip on every page of a CE/plane (stuck and bad-plane columns).
  std::vector<std::uint16_t> StuckColumns(std::uint8_t ce, std::uint8_t plane) const;

 private:
  struct Column {
    std::uint16_t column;
    std::uint8_t bits;
    std::uint8_t share;
  };
  bool Flips(const Column& c, std::uint32_t block, std::uint16_t page) const;
  const std::vector<Column>* SlotOf(std::uint8_t ce, std::uint8_t plane) const;

  bool active_ = false;
  std::uint8_t planes_ = 1;
  std::uint32_t noise_ = 0;
  std::uint32_t seed_ = 1;
  std::vector<std::vector<Column>> slots_;  // by CE x planes + plane, sorted by column
};

}  // namespace sim
