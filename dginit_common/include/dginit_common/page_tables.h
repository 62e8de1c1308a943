// The lookups between a flash group's user and strong page tables that both
// engines answer with the same rules: lists of big-endian 16-bit page numbers,
// each engine giving its tables, their capacities in entries and the two page
// counts of its boot information.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dginit_common {

struct PageTables {
  const std::uint8_t* user = nullptr;    // null: absent
  std::size_t user_entries = 0;          // entries the table holds
  const std::uint8_t* strong = nullptr;
  std::size_t strong_entries = 0;
};

// Entry `i` of a page list.
inline std::uint16_t PageEntry(const std::uint8_t* list, std::size_t i) {
  return static_cast<std::uint16_t>((list[2 * i] << 8) | list[2 * i + 1]);
}

// Strong index `k` as an index of the user table: `user_count` for k at or above
// `strong_count` and for a strong page the user table lacks, 0 when `user_count` is 0.
std::uint16_t DummyPageIndex(const PageTables& t, std::uint16_t user_count, std::uint16_t strong_count,
                             std::uint16_t k);
// The index of `page` among the first `count` strong entries; `count` when absent.
std::uint16_t StrongPageIndex(const PageTables& t, std::uint16_t count, std::uint16_t page);
// 1 when user entry `k` is among the first `strong_count` strong entries.
int IsStrongUserPage(const PageTables& t, std::uint16_t strong_count, std::uint16_t k);

}  // namespace dginit_common
