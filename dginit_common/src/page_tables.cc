/*
 * Translates between positions in the user and the strong page table by searching one for a page
 * number taken from the other. Each search ends at the smaller of the caller's count and the
 * table's own entry count. The index functions answer a miss or a null table with the caller's
 * count, the yes/no test with 0.
 */
#include "dginit_common/page_tables.h"

#include <algorithm>

namespace dginit_common {

std::uint16_t DummyPageIndex(const PageTables& t, std::uint16_t user, std::uint16_t strong, std::uint16_t k) {
  // With user pages 4, 7, 9 and strong pages 7, 9, k = 1 gives 2, and k = 2 gives the user count,
  // 3.
  if (k >= strong || k >= t.strong_entries) return user;
  if (user == 0) return 0;
  const std::uint8_t* u = t.user;
  const std::uint8_t* s = t.strong;
  if (u == nullptr || s == nullptr) return user;
  const std::uint16_t page = PageEntry(s, k);
  for (std::size_t i = 0; i < std::min<std::size_t>(user, t.user_entries); ++i)
    if (PageEntry(u, i) == page) return static_cast<std::uint16_t>(i);
  return user;
}

std::uint16_t StrongPageIndex(const PageTables& t, std::uint16_t count, std::uint16_t page) {
  const std::uint8_t* s = t.strong;
  if (s == nullptr) return count;
  for (std::size_t i = 0; i < std::min<std::size_t>(count, t.strong_entries); ++i)
    if (PageEntry(s, i) == page) return static_cast<std::uint16_t>(i);
  return count;
}

int IsStrongUserPage(const PageTables& t, std::uint16_t count, std::uint16_t k) {
  if (k >= t.user_entries) return 0;
  const std::uint8_t* u = t.user;
  const std::uint8_t* s = t.strong;
  if (u == nullptr || s == nullptr) return 0;
  const std::uint16_t page = PageEntry(u, k);
  for (std::size_t i = 0; i < std::min<std::size_t>(count, t.strong_entries); ++i)
    if (PageEntry(s, i) == page) return 1;
  return 0;
}

}  // namespace dginit_common
