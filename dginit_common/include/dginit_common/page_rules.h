// The page-table rules both engines build their user and strong page tables
// with: lists of big-endian 16-bit page numbers of a fixed number of entries,
// each engine giving its tables, their sizes and the limits of its generation.
// Every walk stays inside the tables it is given.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dginit_common {

// A big-endian page table of `entries` entries; reads past it give the end mark
// 0xFFFF and writes past it are dropped. A null table has no entries.
class PageList {
 public:
  PageList(std::uint8_t* p, std::size_t entries) : p_(p), n_(p == nullptr ? 0 : entries) {}
  std::size_t size() const { return n_; }
  std::uint16_t Get(std::size_t i) const {
    return i < n_ ? static_cast<std::uint16_t>((p_[2 * i] << 8) | p_[2 * i + 1]) : 0xFFFF;
  }
  void Set(std::size_t i, std::uint16_t v) const {
    if (i >= n_) return;
    p_[2 * i] = static_cast<std::uint8_t>(v >> 8);
    p_[2 * i + 1] = static_cast<std::uint8_t>(v);
  }
  void Fill(std::uint8_t v) const {
    if (p_ != nullptr) std::fill(p_, p_ + 2 * n_, v);
  }
  std::uint8_t* data() const { return p_; }

 private:
  std::uint8_t* p_;
  std::size_t n_;
};

// Bit 10 of a strong-table word: the word line is not usable.
inline constexpr std::uint16_t kUnusableWordLine = 0x0400;
inline constexpr std::uint16_t kWordLineBits = 0x03FF;

// The strong pages (up to the first end mark or `strong_count` words) that the
// first `user_n` user pages hold too; both lists ascend.
std::vector<std::uint16_t> CommonPages(const PageList& user, std::size_t user_n, const PageList& strong,
                                       std::size_t strong_count);

// The strong table of a group from the pages its user and strong tables share:
// with common pages and a whole flash block of user pages the strong table stays
// (block mode); otherwise (page mode) fewer than `threshold` common pages put the
// first `copy_bytes` of the user table over the strong table, more make the
// strong table the common pages followed by `pad` words. The VX card-mode byte 0
// bits are set by the mode.
struct CommonPageRule {
  std::uint16_t pages = 0;        // pages per block of the sort-out
  std::uint16_t flash_pages = 0;  // the flash's own pages per block
  std::size_t strong_count = 0;   // strong pages the boot information holds
  std::size_t cut = 0;            // common pages kept at most
  std::size_t threshold = 0;
  std::uint16_t pad = 0xFFFF;
  std::size_t copy_bytes = 0;
};
struct CommonPageResult {
  bool block_mode = false;
  std::uint16_t strong_count = 0;  // the strong pages per block now
  std::uint16_t common = 0;        // common pages found (after the cut)
  std::size_t first_count = 0;     // the first strong pages for the boot information, at most 8
  std::array<std::uint16_t, 8> first{};
};
CommonPageResult BuildStrongPageTblByCommonPages(const PageList& user, const PageList& strong,
                                                 const CommonPageRule& rule, std::uint8_t& vx_card_mode0);

// The strong-flag cursor walk: for k below `count`, with a cursor j from 0, a
// strong word j whose low 10 bits are k clears the flag bits of word k and moves
// the cursor on; a k below them flags word k unusable.
void FlagWordLinesByCursor(const PageList& strong, std::size_t count);

// Strong word n keeps its low 10 bits when `first_pages[n]` is among the first
// `user_n` user pages, else it is flagged unusable.
void FlagWordLinesByUserPages(const PageList& user, std::size_t user_n, const PageList& strong,
                              std::span<const std::uint16_t> first_pages);

// The coded user entries of a B95 flash block from its 260 strong words (those
// without the unusable flag), appended to `user` from entry 0: the two SLC word
// lines at each end, the MLC pairs of 254-257 and TLC triples.
void AppendB95WordLineEntries(const PageList& strong, const PageList& user);

// The page tables of the dummy-write modes: the pages `bitmap` marks below
// `pages` (at most the user table's entries and the bitmap's bits) become the
// user table; for the firmware the strong table meanwhile takes `copy_bytes` of
// the user table as `rebuild_user` leaves it (the strong table is filled with
// 0xFF first when `fill_strong`). VX card-mode byte 0: random dummy sets bits 0
// and 1 and clears 2 and 3, dummy-write page mode sets bits 0-3. Returns the
// number of marked pages.
struct DummyWriteTables {
  std::span<const std::uint8_t> bitmap;
  std::uint32_t pages = 0;
  PageList user{nullptr, 0};
  PageList strong{nullptr, 0};
  std::size_t copy_bytes = 0;
  bool fill_strong = false;
};
template <class RebuildUser>
std::uint16_t BuildDummyWriteTables(const DummyWriteTables& t, bool random, RebuildUser&& rebuild_user,
                                    std::uint8_t& vx_card_mode0);

// --- Definitions of the templates -------------------------------------------------------

std::vector<std::uint16_t> DummyPageList(const DummyWriteTables& t);
void FinishDummyWriteTables(const DummyWriteTables& t, bool random, std::span<const std::uint16_t> dummy,
                            std::uint8_t& vx_card_mode0);

template <class RebuildUser>
std::uint16_t BuildDummyWriteTables(const DummyWriteTables& t, bool random, RebuildUser&& rebuild_user,
                                    std::uint8_t& vx_card_mode0) {
  const std::vector<std::uint16_t> dummy = DummyPageList(t);
  t.user.Fill(0xFF);
  for (std::size_t i = 0; i < dummy.size(); ++i) t.user.Set(i, dummy[i]);
  if (t.fill_strong || random) t.strong.Fill(0xFF);
  rebuild_user();
  FinishDummyWriteTables(t, random, dummy, vx_card_mode0);
  return static_cast<std::uint16_t>(dummy.size());
}

}  // namespace dginit_common
