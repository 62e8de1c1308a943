// The pure rules behind reading a sort-out table back from the flash and
// comparing it with a new one: where the stored record may lie, how its table
// is laid out in pages, the marks a read leaves in the table and the share-table
// entries, the tail move of the older table form, and the comparison rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "shared/dginit_k641_records.h"

namespace qv::jobs {

inline constexpr int kStoredPhase1Tables = 14;
inline constexpr int kStoredPhase1Entries = 20;
inline constexpr int kStoredPhase1Columns = 4;
inline constexpr int kStoredPhase2Passes = 2;
inline constexpr int kStoredPhase2Groups = 4;
inline constexpr int kStoredPhase2Indexes = 150;
inline constexpr std::size_t kStoredCandidateBytes = 6144;
inline constexpr std::size_t kShareEntryBytes = 8;
inline constexpr std::size_t kShareEntriesBytes = 32;

// Five address cycles a0..a4 (column low, column high, three row bytes).
using StoredCandidate = std::array<std::uint8_t, 5>;

// Phase 1: table index i 0..13, entry k 0..19, column j 0..3.
StoredCandidate StoredRecordPhase1Address(int i, int k, int j);
// Phase 2: pass g 0..1, group q 0..3, index J 0..149; `cell_type` is bits 0-2
// of boot byte 32.
StoredCandidate StoredRecordPhase2Address(int g, int q, int index, int cell_type);

// A place of the flash as the stored record names it.
struct StoredLocation {
  std::uint8_t block_high = 0;
  std::uint8_t plane = 0;
  std::uint8_t block_low = 0;
  std::uint16_t page = 0;
};

// The record's row split by the page bits (boot byte 93 / 8) and the plane
// count (boot byte 33 bits 0-2; 0 counts as 1).
StoredLocation SplitStoredRow(std::uint32_t row, std::uint8_t boot93, std::uint8_t boot33);
// A five-byte location of the record: block high, plane, block low, page
// big-endian.
StoredLocation StoredLocationAt(std::span<const std::uint8_t, 5> bytes);

// How the table pages of a record are read: the chunk each page carries, the
// number of pages, where the two lists lie in the record and how many entries
// each has. Unset when the record's page length gives no chunk or more pages
// than a list holds (the table cannot be read).
struct StoredTableLayout {
  std::uint32_t page_length = 0;  // record byte 58 x 512
  std::uint32_t chunk = 0;
  std::uint32_t pages = 0;
  std::size_t list_at = 0;
  std::size_t list_entries = 0;
  bool quarter = false;
};
std::optional<StoredTableLayout> StoredTableLayoutOf(std::uint8_t record58, bool quarter);

// The marks of a table read in the older form: bit 2 of byte 2,190, the three
// locations at 2,320-2,334 and in the three share entries, each location's bit
// in the block bitmap at 0x2000 set and its nibble at 0x4000 cleared.
void MarkStoredLocations(std::span<std::uint8_t, kSortOutBytes> table,
                         std::span<std::uint8_t, kShareEntriesBytes> share,
                         const std::array<StoredLocation, 3>& locations, std::uint8_t planes);
// One share entry: 0, block high, block low, page low byte first, 0, plane;
// byte 7 is left.
void PutShareEntry(std::span<std::uint8_t, kShareEntryBytes> entry, const StoredLocation& location);

// Moves 1,024 bytes from 4,864 to 3,840 and 128 bytes from 8,064 to 3,552,
// clearing each source.
void MovePX4418Tail(std::span<std::uint8_t, kSortOutBytes> table);

// The QV410 generation's share table: 11 pages of 4,160 bytes; its trailer
// (cell bytes and the "_BCT" flag) at 45,744-45,748.
inline constexpr std::size_t kOlderSharePages = 11;
inline constexpr std::size_t kOlderSharePageBytes = 4160;
inline constexpr std::size_t kOlderShareBytes = kOlderSharePages * kOlderSharePageBytes;
inline constexpr std::size_t kOlderShareTrailerAt = 45744;
// Where the pages of a copy lie in its block before its first page names them.
inline constexpr std::array<std::uint16_t, kOlderSharePages> kOlderShareFirstPages = {
    0, 0, 1, 2, 3, 0, 0, 0, 1, 2, 3};

// The page numbers an "IDBT" page of a copy names: the big-endian fields at 36,
// 84, 132 and 180 for table pages `first` to `first` + 3, and, on table page 0
// (`first` 1), the field at 277 for page 5, each divided by the 16-bit value at
// byte 18, and the field at 244 for page 6 as it is. False, with `pages` left,
// when the divisor is 0, the page is too short or a number lies outside the
// block's `pages_per_block` pages.
bool TakeOlderSharePages(std::span<const std::uint8_t> page, std::size_t first,
                         std::uint32_t pages_per_block,
                         std::array<std::uint16_t, kOlderSharePages>& pages);

// Compares a stored sort-out `s` with a new one `n`: 1 when compatible. The
// flash-mix mode the pair asks for goes into `mix` (left when none).
int CompareSortOutTables(std::span<const std::uint8_t, kSortOutBytes> s,
                         std::span<const std::uint8_t, kSortOutBytes> n, std::int32_t& mix);

}  // namespace qv::jobs
