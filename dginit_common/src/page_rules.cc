/*
 * Builds the page tables for strong pages, word lines and dummy writes, and sets the low bits of
 * `vx` to match. The tables are edited in place through PageList, so a step that copies one list
 * must run before the step that overwrites it.
 */
#include "dginit_common/page_rules.h"

#include <cstring>

namespace dginit_common {

// Walks both lists once with a cursor that never goes back, so both must be ascending. User pages
// 0, 1, 3, 6 and strong pages 1, 2, 6 give 1 and 6.
std::vector<std::uint16_t> CommonPages(const PageList& user, std::size_t user_n, const PageList& strong,
                                       std::size_t strong_count) {
  std::vector<std::uint16_t> common;
  const std::size_t strong_n = std::min(strong_count, strong.size());
  user_n = std::min(user_n, user.size());
  std::size_t u = 0;
  for (std::size_t s = 0; s < strong_n; ++s) {
    const std::uint16_t page = strong.Get(s);
    if (page == 0xFFFF) break;
    while (u < user_n && user.Get(u) < page) ++u;
    if (u < user_n && user.Get(u) == page) common.push_back(page);
  }
  return common;
}

CommonPageResult BuildStrongPageTblByCommonPages(const PageList& user, const PageList& strong,
                                                 const CommonPageRule& rule, std::uint8_t& vx) {
  CommonPageResult r;
  const std::size_t user_n = std::min<std::size_t>(rule.pages, user.size());
  std::vector<std::uint16_t> common = CommonPages(user, user_n, strong, rule.strong_count);
  // Cut before the threshold test, so a cut below the threshold leads to the user list being
  // copied.
  if (common.size() > rule.cut) common.resize(rule.cut);
  r.common = static_cast<std::uint16_t>(common.size());
  // When the rule covers every flash page, the strong list stays untouched and the first pages
  // come from its start, not from the common pages.
  if (!common.empty() && rule.pages == rule.flash_pages) {
    r.block_mode = true;
    r.strong_count = r.common;
    r.first_count = std::min<std::size_t>(common.size(), 8);
    for (std::size_t i = 0; i < r.first_count; ++i) r.first[i] = strong.Get(i);
    vx = static_cast<std::uint8_t>((vx | 0x03) & ~0x0C);
    return r;
  }
  if (common.size() < rule.threshold) {
    r.strong_count = rule.pages;
    // The copy is bounded by both lists at two bytes per entry, whatever `copy_bytes` asks for.
    if (strong.data() != nullptr && user.data() != nullptr)
      std::memcpy(strong.data(), user.data(), std::min({rule.copy_bytes, 2 * user.size(), 2 * strong.size()}));
    vx = static_cast<std::uint8_t>(vx & ~0x0B);
  } else {
    r.strong_count = r.common;
    for (std::size_t i = 0; i < strong.size(); ++i) strong.Set(i, i < common.size() ? common[i] : rule.pad);
    vx = static_cast<std::uint8_t>((vx | 0x03) & ~0x08);
  }
  // Together with the branch above this leaves the low four bits at 0 for the copied list and 3
  // for the common one: 0x5E becomes 0x50 or 0x53.
  vx = static_cast<std::uint8_t>(vx & ~0x04);
  for (std::size_t i = 0; i < user_n && r.first_count < 8; ++i)
    if (user.Get(i) != 0xFFFF) r.first[r.first_count++] = user.Get(i);
  return r;
}

// Slot k stands for word line k, and j points at the next listed line. With 0, 2, 3 in the list,
// slot 0 matches, then slot 1 is flagged because the next line is 2. The cursor moves at most once
// per slot, so it never runs ahead of k.
void FlagWordLinesByCursor(const PageList& strong, std::size_t count) {
  count = std::min(count, strong.size());
  std::size_t j = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t low = strong.Get(j) & kWordLineBits;
    if (low == k) {
      strong.Set(k, static_cast<std::uint16_t>(strong.Get(k) & kWordLineBits));
      ++j;
    } else if (k < low) {
      strong.Set(k, static_cast<std::uint16_t>(strong.Get(k) | kUnusableWordLine));
    }
  }
}

void FlagWordLinesByUserPages(const PageList& user, std::size_t user_n, const PageList& strong,
                              std::span<const std::uint16_t> first_pages) {
  user_n = std::min(user_n, user.size());
  for (std::size_t n = 0; n < first_pages.size() && n < strong.size(); ++n) {
    // Slot n is judged by whether its first page is among the user pages, so an empty user list
    // flags every slot visited.
    bool found = false;
    for (std::size_t k = 0; k < user_n && !found; ++k) found = user.Get(k) == first_pages[n];
    const std::uint16_t word = strong.Get(n);
    strong.Set(n, static_cast<std::uint16_t>(found ? word & kWordLineBits : word | kUnusableWordLine));
  }
}

// Overwrites `user` from entry 0 on, skipping flagged word lines. Slot 10 gives 0xC008, 0xD008 and
// 0xE008, slot 254 gives 0x80FC and 0x90FC, and slot 258 gives 0x4002. With no slot flagged, 260
// slots make 4 + 8 + 756 = 768 entries, which `user` must hold.
void AppendB95WordLineEntries(const PageList& strong, const PageList& user) {
  std::size_t n = 0;
  const auto add = [&](std::uint16_t v) { user.Set(n++, v); };
  for (std::uint16_t i = 0; i < 260 && i < strong.size(); ++i) {
    if ((strong.Get(i) & kUnusableWordLine) != 0) continue;
    const auto wl = static_cast<std::uint16_t>(i - 2);
    if (i == 0 || i == 1) add(static_cast<std::uint16_t>(0x4000 + i));
    else if (i == 258 || i == 259) add(static_cast<std::uint16_t>(0x4000 + i - 256));
    else if (i >= 254 && i <= 257) add(0x8000 | wl), add(0x9000 | wl);
    else add(0xC000 | wl), add(0xD000 | wl), add(0xE000 | wl);
  }
}

std::vector<std::uint16_t> DummyPageList(const DummyWriteTables& t) {
  std::vector<std::uint16_t> dummy;
  // Capped at 0x10000 bits so that each page number fits 16 bits. The loop also stops at the size
  // of `user`, so FinishDummyWriteTables can store the whole list there.
  const std::uint32_t bits = static_cast<std::uint32_t>(std::min<std::size_t>(t.bitmap.size() * 8, 0x10000));
  const std::uint32_t end = std::min(t.pages, bits);
  for (std::uint32_t i = 0; i < end && dummy.size() < t.user.size(); ++i)
    if (((t.bitmap[i / 8] >> (i % 8)) & 1) != 0) dummy.push_back(static_cast<std::uint16_t>(i));
  return dummy;
}

void FinishDummyWriteTables(const DummyWriteTables& t, bool random, std::span<const std::uint16_t> dummy,
                            std::uint8_t& vx) {
  // The user list must be saved to `strong` first, since it is filled and replaced by the dummy
  // pages below.
  if (t.user.data() != nullptr && t.strong.data() != nullptr)
    std::memcpy(t.strong.data(), t.user.data(), std::min({t.copy_bytes, 2 * t.user.size(), 2 * t.strong.size()}));
  // The low four bits become 3 for random and 15 otherwise; the upper four are kept.
  vx = random ? static_cast<std::uint8_t>((vx | 0x03) & ~0x0C) : static_cast<std::uint8_t>(vx | 0x0F);
  t.user.Fill(0xFF);
  for (std::size_t i = 0; i < dummy.size(); ++i) t.user.Set(i, dummy[i]);
}

}  // namespace dginit_common
