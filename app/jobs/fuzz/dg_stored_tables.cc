// The rules by which the engine-driven class reads a sort-out that an earlier
// production stored on the flash, and the older generation's share table:
// whatever the drive's record holds, the table's pages lie inside the sort-out
// and its page lists inside the record; a read's marks change only their own
// bytes of the table and the share entries; the page numbers an older copy
// names are taken only when each lies in the block; the comparison of two
// tables answers 0 or 1.
//
// Input: a selector byte, then that rule's bytes.
#include <algorithm>
#include <array>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_target.h"
#include "jobs/dg_stored_table.h"

namespace {

using namespace qv::jobs;
using qv_fuzz::FuzzInput;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kRecordBytes = 2048;
constexpr std::size_t kListEntryBytes = 5;

// The record's page length (byte 58) and form: a layout it gives reads whole
// chunks within the sort-out through two lists inside the record.
void Layout(FuzzInput& in) {
  const std::uint8_t record58 = in.Byte();
  const bool quarter = in.Byte() & 1;
  const auto layout = StoredTableLayoutOf(record58, quarter);
  if (!layout) return;
  QV_FUZZ_CHECK(layout->chunk != 0 && layout->pages != 0);
  QV_FUZZ_CHECK(layout->pages <= layout->list_entries);
  QV_FUZZ_CHECK(std::size_t{layout->chunk} * layout->pages <= kSortOutBytes);
  QV_FUZZ_CHECK(layout->list_at + 2 * layout->list_entries * kListEntryBytes <= kRecordBytes);
  QV_FUZZ_CHECK(layout->page_length == record58 * 512u);
}

// The row of a found record split by the drive's page bits and plane count.
void Row(FuzzInput& in) {
  const std::uint32_t row = in.U32();
  const std::uint8_t boot93 = in.Byte();
  const std::uint8_t boot33 = in.Byte();
  const StoredLocation at = SplitStoredRow(row, boot93, boot33);
  const unsigned planes = (boot33 & 7) == 0 ? 1 : boot33 & 7;
  QV_FUZZ_CHECK(at.plane < planes);
  const unsigned page_bits = std::min(boot93 / 8u, 24u);
  if (page_bits < 16) QV_FUZZ_CHECK(at.page < (1u << page_bits));
}

bool OnlyChanged(const Bytes& before, const std::uint8_t* after, std::size_t from, std::size_t to) {
  return std::equal(before.begin() + static_cast<std::ptrdiff_t>(from),
                    before.begin() + static_cast<std::ptrdiff_t>(to), after + from);
}

// The marks of an older-form read: three locations from the record.
void Marks(FuzzInput& in) {
  std::array<StoredLocation, 3> locations;
  std::array<std::array<std::uint8_t, 5>, 3> raw{};
  for (std::size_t i = 0; i < 3; ++i) {
    in.Fill(raw[i]);
    locations[i] = StoredLocationAt(std::span<const std::uint8_t, 5>(raw[i]));
  }
  const std::uint8_t planes = in.Byte();
  std::array<std::uint8_t, kShareEntriesBytes> share{};
  in.Fill(share);
  Bytes table(kSortOutBytes, 0);
  in.Fill(table);
  const Bytes before = table;
  const auto share_before = share;
  MarkStoredLocations(std::span<std::uint8_t, kSortOutBytes>(table.data(), kSortOutBytes), share, locations,
                      planes);
  // Byte 2,190, the locations at 2,320-2,334, the bitmap at 0x2000 and the
  // nibbles at 0x4000 (256 bytes each); nothing else.
  QV_FUZZ_CHECK(table[2190] == (before[2190] | 0x04));
  QV_FUZZ_CHECK(OnlyChanged(before, table.data(), 0, 2190));
  QV_FUZZ_CHECK(OnlyChanged(before, table.data(), 2191, 2320));
  QV_FUZZ_CHECK(OnlyChanged(before, table.data(), 2335, 0x2000));
  QV_FUZZ_CHECK(OnlyChanged(before, table.data(), 0x2100, 0x4000));
  QV_FUZZ_CHECK(OnlyChanged(before, table.data(), 0x4100, kSortOutBytes));
  for (std::size_t i = 0; i < 3; ++i) {
    // The stored five bytes read back as the location they came from.
    QV_FUZZ_CHECK(std::equal(raw[i].begin(), raw[i].end(), table.begin() + 2320 + 5 * static_cast<long>(i)));
    QV_FUZZ_CHECK(share[kShareEntryBytes * i + 7] == share_before[kShareEntryBytes * i + 7]);
  }
  QV_FUZZ_CHECK(std::equal(share.begin() + 24, share.end(), share_before.begin() + 24));
  // The older form's tail moves inside the table.
  Bytes moved = table;
  MovePX4418Tail(std::span<std::uint8_t, kSortOutBytes>(moved.data(), kSortOutBytes));
  QV_FUZZ_CHECK(std::equal(table.begin() + 4864, table.begin() + 4864 + 1024, moved.begin() + 3840));
  QV_FUZZ_CHECK(std::equal(table.begin() + 8064, table.begin() + 8064 + 128, moved.begin() + 3552));
}

// The page numbers an "IDBT" page of an older copy names.
void OlderPages(FuzzInput& in) {
  const std::size_t first = in.Byte() % 12;
  const std::uint32_t pages_per_block = in.U16();
  std::array<std::uint16_t, kOlderSharePages> pages = kOlderShareFirstPages;
  const auto page = in.Bytes(in.U16() % 600);
  const bool taken = TakeOlderSharePages(page, first, pages_per_block, pages);
  if (!taken) {
    QV_FUZZ_CHECK(pages == kOlderShareFirstPages);
    return;
  }
  QV_FUZZ_CHECK(first + 4 <= kOlderSharePages);
  for (std::uint16_t number : pages) QV_FUZZ_CHECK(number < pages_per_block);
}

// Two tables: the stored one and the new one, each with a few bytes set.
void Compare(FuzzInput& in) {
  Bytes s(kSortOutBytes, 0), n(kSortOutBytes, 0);
  // The comparison reads the table heads only; bytes beyond are set sparsely.
  in.Fill(std::span<std::uint8_t>(s.data() + 1024, 512));
  in.Fill(std::span<std::uint8_t>(n.data() + 1024, 512));
  while (in.remaining() >= 4) {
    const std::uint32_t at = in.U16() % kSortOutBytes;
    const std::uint8_t value = in.Byte();
    (in.Byte() & 1 ? s : n)[at] = value;
  }
  std::int32_t mix = -7;
  const int result = CompareSortOutTables(std::span<const std::uint8_t, kSortOutBytes>(s.data(), kSortOutBytes),
                                          std::span<const std::uint8_t, kSortOutBytes>(n.data(), kSortOutBytes),
                                          mix);
  QV_FUZZ_CHECK(result == 0 || result == 1);
}

}  // namespace

QV_FUZZ_TARGET(dg_stored_tables) {
  FuzzInput in(data, size);
  switch (in.Byte() % 5) {
    case 0: Layout(in); break;
    case 1: Row(in); break;
    case 2: Marks(in); break;
    case 3: OlderPages(in); break;
    default: Compare(in); break;
  }
  return 0;
}
