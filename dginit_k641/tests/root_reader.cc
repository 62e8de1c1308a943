/*
 * Turns root block addresses into physical pages through the drive's current map, and reads back
 * pages, the share table and block usage. Row lookups use CE 0, and a row that maps to no page
 * yields a substitute value instead of an error. BlockOf supplies the block ProgrammedPages counts
 * over; nothing is kept between calls.
 */
#include "root_reader.h"

#include <algorithm>
#include <optional>

namespace dginit_k641::testing {

RootAddress AddressOf(const _RootBlkStatus_K641& location) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&location);
  // Bytes 16-18 of 02 0B 00 give row 0x000B02; bytes 14-15 of 08 00 give column 0x800.
  return {std::uint32_t{b[16]} | std::uint32_t{b[17]} << 8 | std::uint32_t{b[18]} << 16,
          std::uint32_t{b[14]} << 8 | b[15]};
}

RootAddress ExtraCodeAddress(qv::ConstBootInfo boot, int which) {
  const std::uint8_t* a = boot.bytes().data() + 406 + 5 * which;
  // The row order is the reverse of a location record's: 00 0B 02 08 00 gives row 0x000B02, column
  // 0x800.
  return {std::uint32_t{a[0]} << 16 | std::uint32_t{a[1]} << 8 | a[2], std::uint32_t{a[3]} << 8 | a[4]};
}

RootBlockPage ReadRootBlockPage(sim::Drive& drive, RootAddress at, std::uint32_t bytes) {
  const std::optional<sim::PhysPage> page =
      drive.WithState([&](sim::DriveState& s) { return sim::CurrentMap(s).RowPage(0, at.row); });
  // The filler has the requested length, so callers can compare data without checking its size
  // first.
  if (!page) return RootBlockPage{false, {}, std::vector<std::uint8_t>(bytes, 0xFF)};
  return ReadStoredPage(drive, *page, at.column, bytes);
}

std::vector<std::uint8_t> ReadRootShareTable(sim::Drive& drive, const StoredTableDecoder& decoder,
                                             const _RootBlkStatus_K641& location) {
  const RootAddress at = AddressOf(location);
  const std::vector<std::uint8_t> raw = ReadPhysicalBytes(drive, at.row, at.column, kShareTableStoredBytes);
  // As a station reads it: the whole table, else its short form; a table that
  // decodes is the answer either way.
  for (const std::uint32_t n : {kShareTableBytes, kShareTableShortBytes}) {
    // Longest first: the short form is returned only after the full length has failed.
    const auto decoded = decoder.DecodeIfGood(raw, n);
    if (decoded) return *decoded;
  }
  // A 2,048-byte result therefore does not prove that the table decoded.
  return decoder.Decode(raw, kShareTableBytes);
}

std::array<std::uint8_t, 16> RootPageHeader() {
  return {0xF0, 'V', 'X', 'K', '6', '4', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

sim::PhysBlock BlockOf(sim::Drive& drive, const _RootBlkStatus_K641& location) {
  return drive.WithState([&](sim::DriveState& s) {
    const std::optional<sim::PhysPage> page = sim::CurrentMap(s).RowPage(0, AddressOf(location).row);
    // The all-ones block marks a row without a page.
    return page ? page->block : sim::PhysBlock{0xFF, 0xFF, 0xFFFF};
  });
}

std::uint32_t ProgrammedPages(sim::Drive& drive, const sim::PhysBlock& block) {
  return drive.WithState([&](sim::DriveState& s) {
    std::uint32_t n = 0;
    for (std::uint16_t p = 0; p < s.config.profile.pages_per_block; ++p)
      if (s.nand.IsProgrammed(sim::PhysPage{block, p})) ++n;
    return n;
  });
}

}  // namespace dginit_k641::testing
