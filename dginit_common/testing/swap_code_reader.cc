/*
 * Rebuilds a swap code from simulated flash in two passes. The first visits every block, row and
 * plane, and files the data of pages with the expected header under their sequence number; the
 * second joins them from 0 up to the first gap.
 */
#include "swap_code_reader.h"

#include <map>

namespace dginit_common::testing {

SwapCodeCopy ReadSwapCodeCopy(sim::Drive& drive, const IspGeometry& g, NativePageRead read) {
  SwapCodeCopy copy;
  std::map<std::uint8_t, std::vector<std::uint8_t>> by_sequence;
  // With 32 sectors per page and no column given, plane 1 starts at sector 32.
  const std::uint32_t column = g.column != 0 ? g.column : g.sectors;
  drive.WithState([&](sim::DriveState& s) {
    const sim::NandCounters saved = s.nand.counters();
    std::vector<std::uint8_t> data(std::size_t{g.sectors} * 512);
    for (std::uint32_t k = 0; k < g.blocks.size(); ++k)
      for (std::uint32_t row = 0; row < g.pages_per_block; ++row)
        for (std::uint32_t plane = 0; plane < g.planes; ++plane) {
          sim::StatusSector status{};
          // A failed read only skips the page; it shows up as a gap in `bytes`, not in
          // `consistent`.
          if (read(s, g.blocks[k], row, plane * column, data, status) != sim::NandResult::kOk) continue;
          if (status[0] != 0xD2 || status[1] != 'S' || status[2] != 'W' || status[3] != 'A' || status[4] != 'P')
            continue;
          const IspPage page{status[5], status[6], k, row, plane};
          copy.pages.push_back(page);
          if (page.block_index != k || by_sequence.count(page.sequence) != 0) copy.consistent = false;
          // When a sequence number repeats, the page read last wins.
          by_sequence[page.sequence] = data;
        }
    s.nand.RestoreCounters(saved);
  });
  // The counter is wider than the one-byte sequence, since a byte could never reach 256 and end
  // the loop.
  for (std::uint32_t seq = 0; seq < 256; ++seq) {
    const auto it = by_sequence.find(static_cast<std::uint8_t>(seq));
    if (it == by_sequence.end()) break;
    copy.bytes.insert(copy.bytes.end(), it->second.begin(), it->second.end());
  }
  return copy;
}

}  // namespace dginit_common::testing
