// Page lists to and from the sort-out's page bitmaps, the index lookups between
// the user and the strong page table and the word-line rules of two families.
#include <algorithm>

#include <cstring>

#include "dginit_common/page_rules.h"
#include "dginit_common/page_tables.h"
#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/sort_out_table.h"
#include "platform/handles.h"

namespace {

namespace so = dginit_k641::sort_out;

constexpr std::size_t kUserEntries = 4096;
constexpr std::size_t kStrongEntries = 1024;
constexpr std::uint16_t kEnd = 0xFFFF;
constexpr std::uint16_t kUnusableWordLine = 0x0400;

std::uint16_t Entry(const std::uint8_t* t, std::size_t i) { return dginit_common::PageEntry(t, i); }
void SetEntry(std::uint8_t* t, std::size_t i, std::uint16_t v) {
  t[2 * i] = static_cast<std::uint8_t>(v >> 8);
  t[2 * i + 1] = static_cast<std::uint8_t>(v);
}

// Bits of the entries before the end mark, inside bytes offset..end-1 only.
void ListToBitmap(const std::uint8_t* list, std::size_t entries, std::uint8_t* buffer, std::uint32_t offset,
                  std::uint32_t end) {
  if (buffer == nullptr || end <= offset) return;
  std::fill(buffer + offset, buffer + end, 0);
  if (list == nullptr) return;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint16_t p = Entry(list, i);
    if (p == kEnd) break;
    if (offset + p / 8u < end) buffer[offset + p / 8] = static_cast<std::uint8_t>(buffer[offset + p / 8] | (1u << (p % 8)));
  }
}

// Bitmap of at most `entries` pages of `list` in the 1,024 bytes at `bitmap`.
void ListToPageBitmap(const std::uint8_t* list, std::size_t entries, std::uint8_t* bitmap) {
  std::fill(bitmap, bitmap + 0x400, 0);
  if (list == nullptr) return;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint16_t p = Entry(list, i);
    if (p == kEnd) break;
    if (p / 8u < 0x400) bitmap[p / 8] = static_cast<std::uint8_t>(bitmap[p / 8] | (1u << (p % 8)));
  }
}

}  // namespace

std::uint8_t CDgInitK641::DoTransformPageIdxToBitMap() {
  std::uint8_t* t = m_bSortOutBuf;
  const _stPageTblRecord_K641 none{};
  const _stPageTblRecord_K641& r = m_pstPageTblRecord != nullptr ? *m_pstPageTblRecord : none;
  namespace kind = dginit_k641_handle;
  // The host promises its count of entries; the walk stops there as well.
  const auto host_list = [](std::uint32_t handle) {
    return handle == 0 ? nullptr : platform::ResolveHandleAs<const std::uint8_t>(handle, kind::kPageList);
  };
  const auto stored = [t](std::size_t at, std::uint16_t count) { std::memcpy(t + at, &count, 2); };

  ListToPageBitmap(m_ppBootBufG0[qv::kBootEntryStrongPage], kStrongEntries, t);
  if (m_pstBoot != nullptr) std::memcpy(t + 0x3FE, m_pstBoot + 54, 2);
  ListToPageBitmap(host_list(r.hTable1), std::min<std::size_t>(r.wCount1, kUserEntries), t + 0x400);
  stored(0x7FE, r.wCount1);
  if (m_pstBoot != nullptr) {
    const std::uint8_t type = Boot().Flash_Type();
    if (type == 4 || type == 5 || type == 8 || type == 0 || DoCheckHynixMLC_3DNAND()) return 0;
  }
  if (r.wCount0 == 0) {
    DbgTcharPrint(u"[DoBinSorting] Fail Due To No Weak Page Table.\n");
    return 3;
  }
  ListToPageBitmap(host_list(r.hTable0), std::min<std::size_t>(r.wCount0, kUserEntries), t + 0x800);
  stored(0xBFE, r.wCount0);
  return 0;
}

void CDgInitK641::DoTransformUserPageTbl2SortOut(int group, std::uint8_t* buffer, std::uint32_t offset,
                                                 std::uint32_t end) {
  const std::uint32_t shift = group == 1 ? 0x8000 : 0;
  const auto& entries = group == 1 ? m_ppBootBufG1 : m_ppBootBufG0;
  ListToBitmap(entries[qv::kBootEntryUserPage], kUserEntries, buffer, offset + shift, end + shift);
}

void CDgInitK641::DoTransformStrongPageTbl2SortOut(int group, std::uint8_t* buffer, std::uint32_t offset,
                                                   std::uint32_t end) {
  const std::uint32_t shift = group == 1 ? 0x8000 : 0;
  const auto& entries = group == 1 ? m_ppBootBufG1 : m_ppBootBufG0;
  ListToBitmap(entries[qv::kBootEntryStrongPage], kStrongEntries, buffer, offset + shift, end + shift);
}

// The lookups are the rules both engines share (dginit_common/page_tables.h) over
// the group-0 tables; the halving in ext-int mode 2 is this engine's own.
dginit_common::PageTables CDgInitK641::PageTablesG0() const {
  return {m_ppBootBufG0[qv::kBootEntryUserPage], kUserEntries, m_ppBootBufG0[qv::kBootEntryStrongPage],
          kStrongEntries};
}

std::uint16_t CDgInitK641::DoCalculateDummyPageIndex(std::uint16_t k, int ext_int) {
  if (m_pstBoot == nullptr) return 0;
  std::uint16_t user = Boot().wUserPageNum();
  std::uint16_t strong = Boot().wStrongPageNum();
  if (ext_int == 1 && m_bVXExtIntMode == 2) user /= 2, strong /= 2;
  return dginit_common::DummyPageIndex(PageTablesG0(), user, strong, k);
}

std::uint16_t CDgInitK641::DoSwitchToStrongPageIndex(std::uint16_t page) {
  if (m_pstBoot == nullptr) return 0;
  return dginit_common::StrongPageIndex(PageTablesG0(), Boot().wUserPageNum(), page);
}

int CDgInitK641::DoCheckStrongPageTable(std::uint16_t k) {
  if (m_pstBoot == nullptr) return 0;
  return dginit_common::IsStrongUserPage(PageTablesG0(), Boot().wStrongPageNum(), k);
}

// Word line i of the strong table stands for its pages in the user table: the
// two SLC word lines at each end, the MLC pairs of 254-257 and TLC triples.
// Group 1 rebuilds the second group's tables the same way.
int CDgInitK641::DoCalculateB95_WL(int group) {
  const auto& entries = group == 1 ? m_ppBootBufG1 : m_ppBootBufG0;
  std::uint8_t* u = entries[qv::kBootEntryUserPage];
  std::uint8_t* s = entries[qv::kBootEntryStrongPage];
  if (u == nullptr || s == nullptr) return 1;
  std::fill(s + 512, s + 520, 0);
  std::fill(u, u + 2 * kUserEntries, 0xFF);
  dginit_common::AppendB95WordLineEntries(dginit_common::PageList(s, kStrongEntries),
                                          dginit_common::PageList(u, kUserEntries));
  return 1;
}

int CDgInitK641::DoCalculateB05A_WL() {
  if (m_pstBoot == nullptr) return 1;
  const std::uint8_t* u = m_ppBootBufG0[qv::kBootEntryUserPage];
  std::uint8_t* s = m_ppBootBufG0[qv::kBootEntryStrongPage];
  if (u == nullptr || s == nullptr) return 1;
  const std::size_t count = std::min<std::size_t>(Boot().wUserPageNum(), kUserEntries);
  for (std::uint32_t k = 0; k < 272; ++k) {
    const std::uint32_t page = k <= 7 ? k : k <= 31 ? 2 * k - 8 : k <= 264 ? 3 * k - 39 : 2 * k + 225;
    bool found = false;
    for (std::size_t i = 0; i < count && !found; ++i) found = Entry(u, i) == page;
    if (!found) SetEntry(s, k, static_cast<std::uint16_t>(Entry(s, k) | kUnusableWordLine));
  }
  return 1;
}

int CDgInitK641::DoHandleAsymmetricWL() {
  if (m_pstBoot == nullptr) return 1;
  std::uint8_t* u = m_ppBootBufG0[qv::kBootEntryUserPage];
  if (u == nullptr) return 1;
  const std::size_t pages = std::min<std::size_t>(Boot().wPagePerBlock(), kUserEntries);
  std::size_t i = 0;
  for (std::size_t j = 0; j < pages; ++j) {
    std::uint32_t limit = Entry(u, i) & 0x7FFFu;
    if (limit == 0 && i > 0) limit = Boot().wPagePerBlock();
    if (j < limit) SetEntry(u, j, static_cast<std::uint16_t>(Entry(u, j) | 0x8000));
    else ++i;
  }
  return 1;
}

int CDgInitK641::DoChange8LCToSLCMode(std::uint8_t* backup, std::uint8_t* sort_out) {
  DbgTcharPrint(u"[DoChange8LCToSLCMode] Start to change 8LC to SLC mode\n");
  if (backup == nullptr || sort_out == nullptr || (sort_out[so::kSortMode] & so::kSortMode8LC) == 0) {
    DbgTcharPrint(u"[DoChange8LCToSLCMode] Sortout not 8LC mode!\n");
    return 0;
  }
  std::memcpy(backup, sort_out, so::kTableBytes);
  std::uint32_t n = PhysicalBlocks();
  if (m_enMPInitialState == 0 && m_en2MixVXMode != 0) n = GetPhysicalBlkCntPerCE();
  // Both bitmaps must fit the block-bitmap area, or the move would read the levels
  // and past the table.
  if (so::BitmapBytes(n) > (so::kEccLevels - so::kBlockBitmap) / 2) return 0;
  for (std::uint8_t* t : {backup, sort_out})
    t[so::kSortMode] = static_cast<std::uint8_t>((t[so::kSortMode] & ~so::kSortMode8LC) | 0x04);

  // The SLC-mode bitmap follows the block bitmap; the SLC levels fill their own
  // area at most, so the copy never runs into its source.
  const std::size_t c = so::BitmapBytes(n);
  std::memmove(sort_out + so::kBlockBitmap, sort_out + so::kBlockBitmap + c, c);
  const std::size_t levels = std::min<std::size_t>((n + 1) / 2, so::kSlcEccLevels - so::kEccLevels);
  std::memcpy(sort_out + so::kEccLevels, sort_out + so::kSlcEccLevels, levels);
  DoScanStoreECCLevelTable(sort_out);

  sort_out[so::kPagesPerBlock] = sort_out[so::kSlcPageCount];
  sort_out[so::kPagesPerBlock + 1] = sort_out[so::kSlcPageCount + 1];
  if ((sort_out[so::kPageListForm] & 0x01) == 0) {
    std::uint8_t* list = sort_out + so::kSlcPageTable;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>((sort_out[so::kSlcPageCount] << 8) | sort_out[so::kSlcPageCount + 1]), kStrongEntries);
    std::uint8_t bitmap[0x400];
    ListToPageBitmap(list, count, bitmap);
    std::fill(list, list + 2 * kStrongEntries, 0);
    std::memcpy(list, bitmap, sizeof bitmap);
  }
  std::memcpy(sort_out + so::kPageTable, sort_out + so::kSlcPageTable, 0x400);
  std::memcpy(sort_out + so::k8LCSize, sort_out + so::kSlcSize, 4);
  std::fill(sort_out + so::kSlcSize, sort_out + so::kSlcSize + 8, 0);
  DoAddInfoInSortOut(static_cast<std::uint16_t>(n), 0);
  return 1;
}
