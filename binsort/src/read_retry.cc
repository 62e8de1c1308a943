// Read-retry items and the retry bitmaps of random-block lists.
#include "binsort/read_retry.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/settings_log.h"

namespace binsort {

namespace {

// Collects read-retry status into block bitmaps and ranks the read-retry items by how well each
// one reads weak pages. S_RankRRItems leads the ranking: it picks pages and blocks, has TryItem
// total the failures of each item, has S_OrderRRItems sort the totals, and hands the order to the
// controller through S_WriteRRItems. The first order with a nonzero count stays in the context and
// later ones do not replace it. The controller's retry flag is cleared while items are tried and
// written back last, so no return may be added between those two steps.
constexpr std::uint8_t kStatusBits = 8;
constexpr std::uint16_t kContextRetryBlocks = 0x8000;
// Charged for a page that fails, in place of its status byte 31, so that failures raise the sum as
// well as the bad count.
constexpr std::uint32_t kUncorrectableSum = 0xCC;
constexpr std::uint8_t kRetryReadMode = 0x20;
constexpr std::uint16_t kLastListPage = 0x17FF;  // 0x1800 in a list stands for it
// Start bound of the search in S_OrderRRItems and also its mark for an item already placed.
constexpr std::uint32_t kMost = std::numeric_limits<std::uint32_t>::max();

bool Controller6(const sThrd& t) { return t.bVxChip == 6; }

std::uint8_t ModeBits(const sThrd& t) {
  return static_cast<std::uint8_t>(t.bModeBits | t.mode_bytes[0] | t.mode_bytes[1]);
}

std::uint8_t ItemCount(sThrd& t) {
  // The count comes from controller memory; the limit keeps it inside the arrays of kMaxRetryItems
  // that are indexed with it.
  return std::min(D_ReadControlByte(t, kCtlRetryItemCount), kMaxRetryItems);
}

void KeepFirstItems(sThrd& t, const std::uint8_t order[kMaxRetryItems], std::uint8_t count) {
  // A count of 0 means nothing is kept yet. Keeping an order with count 0 therefore leaves the
  // place open for the next one.
  if (t.bRRItemCnt != 0) return;
  t.bRRItemCnt = count;
  std::memcpy(t.bRRItemOrder, order, kMaxRetryItems);
}

// Op 0x78 mode 2: byte 0 of the data buffer names the item of the following reads.
void SelectItem(sThrd& t, std::uint8_t item) {
  // Whatever an earlier read left in the first 1024 bytes is lost here, so results must be taken
  // out of the buffer before an item is selected.
  std::memset(t.data, 0, 1024);
  t.data[0] = item;
  D_SetMode(t, 2);
}

// The pages below the list's count whose bit is set in the bitmap, ascending, at most
// kRankPages of them.
std::vector<std::uint16_t> WeakPages(const std::uint8_t* list, const std::uint8_t* page_bitmap) {
  std::vector<std::uint16_t> pages;
  // Only the count of the list is used, not its entries: a count of 100 makes pages 0 to 99 the
  // candidates.
  const std::uint16_t count = ListCount(list);
  for (std::uint16_t p = 0; p < count && pages.size() < kRankPages; ++p)
    if (C_TestBit(page_bitmap, p)) pages.push_back(p);
  return pages;
}

// The first `want` blocks below wMaxBlock whose bit equals the polarity.
std::vector<std::uint16_t> RankBlocks(const sThrd& t, std::uint16_t want, const std::uint8_t* block_bitmap,
                                      std::uint8_t polarity) {
  std::vector<std::uint16_t> blocks;
  // The result can be shorter than asked for when the bitmap runs out of matching blocks, so loop
  // over the vector and not over the wanted number.
  for (std::uint32_t b = 0; b < t.wMaxBlock && blocks.size() < want; ++b)
    if (C_TestBit(block_bitmap, b) == (polarity != 0)) blocks.push_back(static_cast<std::uint16_t>(b));
  return blocks;
}

// Reads every page of every block with item r selected; adds to its bad count and sum.
void TryItem(sThrd& t, std::uint8_t r, const std::vector<std::uint16_t>& blocks,
             const std::vector<std::uint16_t>& pages, std::uint32_t& bad, std::uint32_t& sum) {
  // The selection holds for all reads below, until normal reading is selected again at the end.
  SelectItem(t, r);
  const std::uint8_t mode = static_cast<std::uint8_t>(ModeBits(t) | kRetryReadMode);
  // The status bytes lie right behind the sector data; with 16 sectors that is offset 8192.
  const std::uint8_t* status = t.data + std::size_t{t.bMaxSector} * 512;
  for (std::uint16_t b : blocks) {
    for (std::uint16_t p : pages) {
      const std::uint16_t page = p == 0x1800 ? kLastListPage : p;
      D_ReadPageRetry(t, static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b), page, 0, t.bMaxSector,
                      mode, 0);
      // Pages with status bytes 31 of 5 and 7 and one failing page give bad 1 and sum 5 + 7 + 204
      // = 216.
      if ((status[25] & 0x01) || (status[29] & 0x11)) {
        ++bad;
        sum += kUncorrectableSum;
      } else {
        sum += status[31];
      }
    }
  }
  // Without this, reads after the ranking would still use item r.
  SelectItem(t, kNormalReading);
  S_Log(t, S_Format("bRetry:%x Bad:%d ECC:%x", r, static_cast<int>(bad), static_cast<unsigned>(sum)), kLogDetails);
}

}  // namespace

void F_ReadMemRandRdRetrySts(sThrd& t, std::uint8_t& out) {
  // On another controller the output is left as it was, so the caller has to give it a start
  // value.
  if (!Controller6(t)) {
    S_LogF(t, "[F_ReadMemRandRdRetrySts] Error: bRandRdRetrySts is not supported by this controller's init4!\n");
    return;
  }
  out = D_ReadControlByte(t, kCtlRandRetryStatus);
}

void F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(sThrd& t, const std::uint8_t* list, std::uint16_t count) {
  if (!Controller6(t)) {
    S_LogF(t, "[F_ReadMemAndUpdateSMTLCRetryTableForRandBlks] Error: >bSMTLCRetryTable is not supported by this "
              "controller!\n");
    return;
  }
  // The start value 0 means no block gets a bit when the status cannot be read.
  std::uint8_t status = 0;
  F_ReadMemRandRdRetrySts(t, status);
  // Bit i of the one status byte belongs to entry i of the list, so entries past the eighth have
  // no status.
  const std::uint16_t n = std::min<std::uint16_t>(count, kStatusBits);
  const bool slc = (t.bEd3Flag & 0x04) != 0;
  for (std::uint16_t i = 0; i < n; ++i) {
    if (!(status & (1u << i))) continue;
    const std::uint16_t b = S_GetBE16(list + 2 * i);
    // A block of a CE beyond the eight share sections (or without a CE size) has no
    // share bit to set.
    const std::size_t ce = t.wMaxBlockPerCE ? std::size_t{b} / t.wMaxBlockPerCE : kShareSections;
    if (t.share && ce < kShareSections) {
      std::uint8_t* section = t.share + ce * kShareSectionBytes;
      // Bits in a share section count from the start of its CE. With 2048 blocks per CE, block
      // 5000 goes to section 2, bit 904.
      C_SetBit(section + (slc ? kShareSlcRetryMap : kShareXlcRetryMap), b % t.wMaxBlockPerCE);
    }
    if (b >= kContextRetryBlocks) continue;
    // The context maps are indexed by the block number over all CEs, not per CE. The two flag bits
    // are tested separately, so both maps can be set for one block.
    if (slc) C_SetBit(t.slc_retry_map, b);
    if (t.bEd3Flag & 0x08) C_SetBit(t.xlc_retry_map, b);
  }
}

void S_WriteRRItems(sThrd& t, const std::uint8_t order[kMaxRetryItems], std::uint8_t count) {
  // The whole array is written whatever the count is, so the places past the count must hold
  // defined values too.
  D_WriteCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + kCtlRetryItemOrder), order, kMaxRetryItems);
  D_WriteControlByte(t, kCtlRetryItemCount, count);
}

void S_PrepareRRItems(sThrd& t) {
  if (D_ReadControlByte(t, ctl::kReadRetryFlag) == 0) return;
  const std::uint8_t n = ItemCount(t);
  std::uint8_t order[kMaxRetryItems] = {};
  for (std::uint8_t i = 0; i < n; ++i) order[i] = i;
  KeepFirstItems(t, order, n);
  S_WriteRRItems(t, order, n);
}

// The inputs stay unchanged, as the search works on copies. Places from n on keep their own index.
void S_OrderRRItems(const std::uint32_t* bad, const std::uint32_t* sum, std::uint8_t n,
                    std::uint8_t order[kMaxRetryItems]) {
  n = std::min(n, kMaxRetryItems);
  for (std::uint8_t i = 0; i < kMaxRetryItems; ++i) order[i] = i;
  std::uint32_t b[kMaxRetryItems], s[kMaxRetryItems];
  std::copy(bad, bad + n, b);
  std::copy(sum, sum + n, s);
  for (std::uint8_t place = 0; place < n; ++place) {
    int choice = -1;
    std::uint32_t choice_bad = kMost, choice_sum = kMost;
    for (std::uint8_t j = 0; j < n; ++j) {
      // Both conditions must hold, and an equal sum keeps the lower item. Bad counts 2, 0, 0 with
      // sums 500, 90, 60 give the order 2, 1, 0.
      if (b[j] <= choice_bad && s[j] < choice_sum) {
        choice = j;
        choice_bad = b[j];
        choice_sum = s[j];
      }
    }
    if (choice < 0) break;  // every item used: the rest keep the identity
    order[place] = static_cast<std::uint8_t>(choice);
    // The sum must be strictly below the start bound to be chosen, so a placed item cannot be
    // picked again.
    b[choice] = kMost;
    s[choice] = kMost;
  }
}

int S_RankRRItems(sThrd& t, std::uint16_t blocks, const std::uint8_t* page_bitmap, const std::uint8_t* block_bitmap,
                  std::uint8_t polarity) {
  if (t.bFlashType != 2) return 0;
  const std::uint8_t org = D_ReadControlByte(t, ctl::kReadRetryFlag);
  S_Log(t, S_Format("Filter:%d xCmdRetryOrg:%d", t.xRetryItem, org), kLogDetails);
  // A return of 0 means that neither the items nor the flag were written. Ranking needs a pending
  // request, access without the 0x04 flag, and retry switched on.
  if (t.xRetryItem == 0 || (t.bEd3Flag & 0x04) || org == 0) return 0;

  const std::uint8_t n = ItemCount(t);
  std::uint8_t order[kMaxRetryItems];
  for (std::uint8_t i = 0; i < kMaxRetryItems; ++i) order[i] = i;
  // The identity order goes out first, so that index r in the totals stands for item r.
  S_WriteRRItems(t, order, n);
  D_WriteControlByte(t, ctl::kReadRetryFlag, 0);  // the controller must not retry by itself meanwhile

  // The working list is overwritten with the weak pages below; both branches copy this back.
  std::vector<std::uint8_t> saved(t.page_list, t.page_list + kPageListBytes);
  const std::vector<std::uint16_t> pages = WeakPages(saved.data(), page_bitmap);
  std::memset(t.page_list, 0, kPageListBytes);
  for (std::size_t i = 0; i < pages.size(); ++i) S_PutBE16(t.page_list + 2 * i, pages[i]);
  SetListCount(t.page_list, static_cast<std::uint16_t>(pages.size()));
  if (!pages.empty()) {
    t.xRetryItem = 0;  // one ranking per run
    const std::uint16_t want = std::min<std::uint16_t>(blocks, kRankBlocks);
    const std::vector<std::uint16_t> chosen = RankBlocks(t, want, block_bitmap, polarity);
    S_Log(t, S_Format("Block:%d Page:%d", want, static_cast<int>(pages.size())), kLogDetails);
    S_WritePageList(t, t.page_list, kPageListBytes);
    std::uint32_t bad[kMaxRetryItems] = {}, sum[kMaxRetryItems] = {};
    // With no block chosen all totals stay 0, and the ties leave the order at the identity.
    for (std::uint8_t r = 0; r < n; ++r) TryItem(t, r, chosen, pages, bad[r], sum[r]);
    std::memcpy(t.page_list, saved.data(), kPageListBytes);
    S_WritePageList(t, t.page_list, kPageListBytes);
    S_OrderRRItems(bad, sum, n, order);
  } else {
    // Nothing to rank: the working list is the caller's again (the controller still
    // holds it, it was not written).
    std::memcpy(t.page_list, saved.data(), kPageListBytes);
  }

  S_WriteDump(t, "RRItem.bin", order, n, false);
  KeepFirstItems(t, order, n);
  S_WriteRRItems(t, order, n);
  // The caller's flag value returns only after the new order and count are in place.
  D_WriteControlByte(t, ctl::kReadRetryFlag, org);
  return 1;
}

void S_DumpRRItems(sThrd& t) {
  // The dump holds the item order, then the retry flag, then the item count.
  std::uint8_t bytes[kMaxRetryItems + 2] = {};
  const std::uint8_t org = D_ReadControlByte(t, ctl::kReadRetryFlag);
  const std::uint8_t count = D_ReadControlByte(t, kCtlRetryItemCount);
  D_ReadCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + kCtlRetryItemOrder), bytes, kMaxRetryItems);
  bytes[kMaxRetryItems] = org;
  bytes[kMaxRetryItems + 1] = count;
  S_WriteDump(t, "RRItemG.bin", bytes, sizeof bytes, false);
}

}  // namespace binsort
