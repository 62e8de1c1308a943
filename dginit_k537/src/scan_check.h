// What the scan checks of both plane groups share: one bit of a byte set or
// cleared, the rebuild of a page table, and the first page of each of the 88 word lines of a 256-page block
// of the Samsung 19 nm ED3 flash (0, 1, 3, then 5 + 3(n - 3) for n = 3..84, then
// 251, 253 and 255), by which the checks flag the word lines whose first page
// the user table lacks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "dginit_common/page_rules.h"
#include "dginit_k537/dginit_k537.h"

namespace dginit_k537 {

inline void SetBit(std::uint8_t* byte, unsigned bit, bool on) {
  if (byte != nullptr) *byte = static_cast<std::uint8_t>(on ? *byte | (1u << bit) : *byte & ~(1u << bit));
}

constexpr std::array<std::uint16_t, 88> WordLineFirstPages() {
  std::array<std::uint16_t, 88> pages{};
  pages[0] = 0;
  pages[1] = 1;
  pages[2] = 3;
  for (std::uint16_t n = 3; n <= 84; ++n) pages[n] = static_cast<std::uint16_t>(5 + 3 * (n - 3));
  pages[85] = 251;
  pages[86] = 253;
  pages[87] = 255;
  return pages;
}
inline constexpr std::array<std::uint16_t, 88> kWordLineFirstPages = WordLineFirstPages();

// A group's page table emptied (0xFF) and rebuilt from the sort-out.
inline void RebuildUserTable(CDgInitK537& e, const dginit_common::PageList& user, std::uint8_t group) {
  user.Fill(0xFF);
  e.DoTransformSortOut2UserPageTbl(group);
}
inline void RebuildStrongTable(CDgInitK537& e, const dginit_common::PageList& strong, std::uint8_t group) {
  strong.Fill(0xFF);
  e.DoTransformSortOut2StrongPageTbl(group);
}

// A group's strong pages taken from the pages its user table has in common
// (the first `cut` of them), with the block mode's link pages; the common
// page count.
inline std::uint16_t TakeCommonStrongPages(const qv::K537BootInfo& g, const dginit_common::PageList& user,
                                           const dginit_common::PageList& strong, std::uint16_t pages,
                                           std::size_t cut, std::size_t copy_bytes, std::uint16_t link_pages_max,
                                           std::uint8_t& vx) {
  g.wPagePerBlock(pages);
  dginit_common::CommonPageRule rule;
  rule.pages = pages;
  rule.flash_pages = g.wFlashPagePerBlock();
  rule.strong_count = g.wSLCPagePerBlock();
  rule.cut = cut;
  rule.threshold = 16;
  rule.pad = 0x0000;
  rule.copy_bytes = copy_bytes;
  const dginit_common::CommonPageResult r = dginit_common::BuildStrongPageTblByCommonPages(user, strong, rule, vx);
  g.wSLCPagePerBlock(r.strong_count);
  g.bPageTblSect(6);
  g.bStrongPageCnt(static_cast<std::uint8_t>(r.first_count));
  for (std::size_t j = 0; j < r.first_count; ++j) g.wStrongPage(j, r.first[j]);
  if (r.block_mode) g.bLinkPagePerBlk(static_cast<std::uint8_t>(std::min<std::uint16_t>(r.common / 2, link_pages_max)));
  return r.common;
}

}  // namespace dginit_k537
