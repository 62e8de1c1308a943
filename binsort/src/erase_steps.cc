// Erase-all, the erase-disturb check and the erase verify.
#include "binsort/erase_steps.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "binsort/device.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"

namespace binsort {

namespace {

// Results of 0xCC and above count as uncorrectable in the checks below, and 0xFE within that range
// marks a blank page.
constexpr std::uint8_t kBlank = 0xFE;
constexpr std::uint8_t kUncorrectable = 0xCC;
constexpr std::uint8_t kPageMode = 0x2A;
constexpr std::uint16_t kLastListPage = 0x17FF;  // 0x1800 in a list stands for it
constexpr std::size_t kCheckedBitmapBytes = kBlockBitmapBytes;
constexpr std::uint32_t kWindow = 256;
constexpr int kDisturbPages = 6;
constexpr int kBlankPairLimit = 50;
// Blocks handled per erase and read round. It also divides the data buffer in C_VerifyErase, so a
// full group's results fit whatever the page count.
constexpr std::uint32_t kVerifyGroup = 128;

bool DfsMode(const sThrd& t) { return (t.bSortScanType & 0x40) != 0; }

std::uint8_t ModeBits(const sThrd& t) {
  return static_cast<std::uint8_t>(t.bModeBits | t.mode_bytes[0] | t.mode_bytes[1]);
}

std::uint8_t* LevelTable(sThrd& t) { return (t.bEd3Flag & 0x04) ? t.slc_levels : t.xlc_levels; }

std::uint8_t Hi(std::uint32_t b) { return static_cast<std::uint8_t>(b >> 8); }
std::uint8_t Lo(std::uint32_t b) { return static_cast<std::uint8_t>(b); }

std::uint16_t ListPage(const std::uint8_t* list, std::size_t i) {
  const std::uint16_t p = S_GetBE16(list + 2 * i);
  return p == 0x1800 ? kLastListPage : p;
}

// Both records are needed: C_VerifyErase passes over blocks by the bitmap, while the sorting level
// lives in the nibble table.
void RetireBlock(sThrd& t, std::uint8_t* bitmap, std::uint32_t block) {
  C_SetBit(bitmap, block);
  C_RecordLevel(t, LevelTable(t), kUncorrectable, static_cast<std::uint16_t>(block));
}

void FillRandom(sThrd& t) {
  S_RandBytes(t, t.test_blocks, sizeof t.test_blocks);
}

}  // namespace

// Erases die by die in chunks, so that progress is reported and a stop noticed between device
// calls. Returns true when the run was stopped.
bool C_EraseAllBlocks(sThrd& t, bool work_around) {
  const std::uint8_t kept_erase_count = t.opt.bErsCnt;
  if (work_around) {
    D_WriteControlByte(t, kCtlWorkAroundErase, 1);
    // The erase calls below take their count from this option, so replacing it here changes them
    // all.
    t.opt.bErsCnt = t.opt.bWorkAroundEraseCnt;
  }
  const std::uint8_t kept_status = t.st.status;
  SetSortStatus(t, 1, sortstatus::kErasing);
  for (std::uint8_t ce = 0; ce < t.bMaxCE; ++ce) {
    for (std::uint8_t die = 0; die < t.bDiesPerCE; ++die) {
      // Each chip enable owns eight slots: CE 1, die 2 looks at slot 10. The modulo keeps the
      // index inside the array.
      if (t.die_disable[(ce * 8 + die) % sizeof t.die_disable] != 0) continue;
      std::uint32_t start = std::uint32_t{t.wBlkPerDie} * die + std::uint32_t{t.wMaxBlockPerCE} * ce;
      std::uint32_t count = t.wValidBlkPerDie;
      // A test block count of 0 means no limit; otherwise it caps every die separately, not the
      // whole drive.
      if (t.wTestBlkCnt != 0 && t.wTestBlkCnt < count) count = t.wTestBlkCnt;
      while (count > 0) {
        const std::uint32_t chunk = std::min<std::uint32_t>(count, kEraseChunkBlocks);
        D_EraseRange(t, Hi(start), Lo(start), static_cast<std::uint16_t>(chunk), 0, t.opt.bErsCnt);
        start += chunk;
        count -= chunk;
        // Absolute: the fraction of the drive erased, not scaled into base and span.
        t.st.fraction = t.wMaxBlock ? static_cast<float>(start) / t.wMaxBlock : 0.0f;
        D_ReportProgress(t);
        if (IsSortStopped(t)) return true;
      }
    }
  }
  SetSortStatus(t, 1, kept_status);
  if (work_around) D_WriteControlByte(t, kCtlWorkAroundErase, 0);
  t.opt.bErsCnt = kept_erase_count;
  return IsSortStopped(t);
}

// Looks for blocks that lose their data when another block is erased. Sample blocks are read, one
// block is erased, and the same blocks are read again. The result is a mask of what was hit; 0
// means that nothing was seen or that the check did not apply.
std::uint8_t C_CheckEraseDisturb(sThrd& t, std::uint8_t* bitmap) {
  if (DfsMode(t)) return 0;
  // Erased probe blocks are marked in this copy, so none is picked twice while the caller's bitmap
  // stays as it was until a disturb is found.
  std::vector<std::uint8_t> checked(bitmap, bitmap + kCheckedBitmapBytes);
  static constexpr std::uint8_t kMasks[16] = {0,    1,    2,    3,    4,    5,    6,    7,
                                              0x18, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F};
  const std::uint32_t max_block = t.wMaxBlock;
  const std::uint8_t ecc_bits = C_EccBits(t);
  const std::uint8_t mode = static_cast<std::uint8_t>(ModeBits(t) | kPageMode);
  // The first six pages of the section's list that the block holds.
  std::vector<std::uint16_t> pages;
  const std::uint16_t listed = ListCount(t.list_section);
  for (std::size_t i = 0; i < std::min<std::size_t>(kDisturbPages, listed); ++i) {
    const std::uint16_t p = ListPage(t.list_section, i);
    if (p < t.wMaxPage) pages.push_back(p);
  }
  std::uint8_t m = 0;
  std::vector<std::uint8_t> before(pages.size() * kWindow), after(pages.size() * kWindow);
  // Keeps one result byte per block, in rows of 256 per page. The copy is needed because the next
  // page's results arrive in the same t.data.
  auto read_window = [&](std::uint32_t first, std::uint32_t w, std::vector<std::uint8_t>& out) {
    for (std::size_t k = 0; k < pages.size(); ++k) {
      D_ReadPages(t, Hi(first), Lo(first), static_cast<std::uint16_t>(w), pages[k], 1, 0, 0, mode);
      std::memcpy(out.data() + k * kWindow, t.data, w);
    }
  };
  for (std::uint8_t mask : kMasks) {
    // Finds the first unmarked block whose number contains all bits of the mask and which has at
    // least one block after it. With nothing marked, masks 0 to 7 pick blocks 0 to 7 and mask 0x18
    // picks block 24, so both halves of the table cover all eight remainders modulo 8.
    std::uint32_t j = 0;
    while (j + 2 <= max_block && ((j & mask) != mask || C_TestBit(checked.data(), j))) ++j;
    if (j + 2 > max_block) continue;
    // At least 2 because of the test above, and cut at the drive's end: block 143 of 300 gives a
    // window of 157.
    const std::uint32_t w = std::min(kWindow, max_block - j);
    C_SetBit(checked.data(), j);
    read_window(j, w, before);
    D_EraseRange(t, Hi(j), Lo(j), 1, 0, t.opt.bErsCnt);
    read_window(j, w, after);
    if (t.bVxChip == 6) {
      // Offset 0 is the block just erased, so the comparison starts with its neighbour.
      for (std::uint32_t d = 1; d < w; ++d)
        for (std::size_t k = 0; k < pages.size(); ++k) {
          const std::uint8_t old_r = before[k * kWindow + d], new_r = after[k * kWindow + d];
          // The block must have been readable with more than a quarter of the ECC strength to
          // spare, so that one already weak is not blamed on the erase. With 56 bits the old
          // result must be below 42. A block that now reads blank counts as lost too.
          if (old_r + ecc_bits / 4 < ecc_bits && new_r >= kUncorrectable) {
            // Bit k stands for block numbers with remainder k modulo 8: block 29 sets bit 5, which
            // is 0x20.
            m |= static_cast<std::uint8_t>(1u << ((j + d) & 7));
            C_RecordLevel(t, LevelTable(t), kUncorrectable, static_cast<std::uint16_t>(j + d));
          }
        }
    }
    if (IsSortStopped(t)) return m;
  }
  if (m != 0) {
    // A one-sided result widens to all odd or all even low bits.
    if (!(m & 0x55)) m = 0xAA;
    // Hits on remainders 1 and 5 alone give 0x22, which becomes 0xAA and condemns all odd blocks.
    // A mask with both parities, such as 0x03, stays as it is.
    if (!(m & 0xAA)) m = 0x55;
    // One bitmap byte covers eight consecutive blocks, so the same mask fits every byte.
    for (std::uint32_t i = 0; i < (max_block + 7) / 8; ++i) bitmap[i] |= m;
    for (std::uint32_t b = 0; b < max_block; ++b)
      if (m & (1u << (b & 7))) C_RecordLevel(t, LevelTable(t), kUncorrectable, static_cast<std::uint16_t>(b));
    return m;
  }
  // Pair passes: erase one block of the first pair holding data, the partner must keep it.
  const std::uint16_t first_page = ListPage(t.list_section, 0);
  for (int pass = 0; pass < 8 && !IsSortStopped(t); ++pass) {
    int blank_pairs = 0;
    for (std::uint32_t j = 0; j + 1 < max_block; j += 2) {
      // The victim of an earlier pass is marked, which moves this pass on to a later pair.
      if (C_TestBit(checked.data(), j) || C_TestBit(checked.data(), j + 1)) continue;
      D_ReadPages(t, Hi(j), Lo(j), 2, first_page, 1, 0, 0, mode);
      const std::uint8_t old_pair[2] = {t.data[0], t.data[1]};
      if (old_pair[0] == kBlank || old_pair[1] == kBlank) {
        // The 51st blank pair ends the search of this pass, which bounds the reads on a mostly
        // empty drive.
        if (++blank_pairs > kBlankPairLimit) break;
        continue;
      }
      // Even passes erase the lower block and watch the upper one; odd passes do the reverse.
      const std::uint32_t victim = (pass % 2 == 0) ? j : j + 1;
      const int partner = (pass % 2 == 0) ? 1 : 0;
      C_SetBit(checked.data(), victim);
      D_EraseRange(t, Hi(victim), Lo(victim), 1, 0, t.opt.bErsCnt);
      D_ReadPages(t, Hi(j), Lo(j), 2, first_page, 1, 0, 0, mode);
      const std::uint8_t new_r = t.data[partner];
      // Indexes 8 and 9 lie beyond the eight-entry table: their own ECC bits.
      const std::uint8_t e = ecc_bits;
      // The margin is the same as in the window test, but a partner that reads blank is not
      // counted here.
      if (new_r != kBlank && old_pair[partner] + e / 4 < e && new_r >= kUncorrectable) m |= 1;
      break;
    }
  }
  if (m != 0)
    for (std::uint32_t b = 0; b < max_block; ++b)
      if (b & m) RetireBlock(t, bitmap, b);
  return m;
}

// Erases the unmarked blocks again in groups and reads the listed pages back; one page that is not
// blank retires its block.
void C_VerifyErase(sThrd& t, std::uint8_t* bitmap) {
  if (DfsMode(t) || (t.bFlashOpt1 & 0x02) || t.bVerifySkip) return;
  const std::uint8_t ctl5b = D_ReadControlByte(t, kCtl5B);
  if (ctl5b) D_WriteControlByte(t, kCtl5B, 0);

  std::uint16_t n = 0;
  if (t.opt.xOneTimeScan) {
    const std::uint16_t count = ListCount(t.list_section);
    std::memset(t.page_list, 0, kPageListBytes);
    S_PutBE16(t.page_list, ListPage(t.list_section, 0));
    // With an empty list both entries fall back to index 0.
    S_PutBE16(t.page_list + 2, ListPage(t.list_section, count ? count - 1u : 0u));
    n = 2;
  } else {
    // With bits 2 and 3 both set, the page list already in place is used instead of the section's.
    if ((t.bEd3Flag & 0x0C) != 0x0C) std::memcpy(t.page_list, t.list_section, kPageListBytes);
    n = static_cast<std::uint16_t>(std::min<std::size_t>(ListCount(t.page_list), kDataBufferCap / kVerifyGroup));
  }
  SetListCount(t.page_list, n);
  S_WritePageList(t, t.page_list, kPageListBytes);

  std::uint8_t kept_list[kTestBlockListBytes];
  // The rounds below overwrite the test block list, so its contents are kept and put back at the
  // end.
  std::memcpy(kept_list, t.test_blocks, sizeof kept_list);
  FillRandom(t);
  const std::uint8_t mode = static_cast<std::uint8_t>(ModeBits(t) | kPageMode);
  const std::uint32_t max_block = t.wMaxBlock;
  for (std::uint32_t group = 0; group < max_block; group += kVerifyGroup) {
    std::vector<std::uint16_t> blocks;
    for (std::uint32_t b = group; b < std::min(group + kVerifyGroup, max_block); ++b)
      if (!C_TestBit(bitmap, b)) blocks.push_back(static_cast<std::uint16_t>(b));
    if (!blocks.empty()) {
      for (std::size_t i = 0; i < blocks.size(); ++i) S_PutBE16(t.test_blocks + 2 * i, blocks[i]);
      // The last byte carries the number of valid entries, at most 128; the slots between keep
      // random filler.
      t.test_blocks[kTestBlockListBytes - 1] = static_cast<std::uint8_t>(blocks.size());
      D_EraseBlockList(t, 0, t.opt.bErsCnt);
      D_ReadBlockList(t, 0, 2, mode, static_cast<std::uint32_t>(blocks.size() * n), 64, 16);
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Results lie block by block, n bytes each: with two pages, block index 3 owns bytes 6 and
        // 7. With n at 0 nothing is retired.
        const std::uint8_t* r = t.data + i * n;
        if (std::any_of(r, r + n, [](std::uint8_t v) { return v != kBlank; })) RetireBlock(t, bitmap, blocks[i]);
      }
    }
    FillRandom(t);
    const std::uint32_t next = std::min(group + kVerifyGroup, max_block);
    t.st.fraction = t.progress_base + t.progress_span * (static_cast<float>(next) / max_block);
    D_ReportProgress(t);
    // Leaving by break rather than return lets the saved list and control byte be restored.
    if (IsSortStopped(t)) break;
  }
  std::memcpy(t.test_blocks, kept_list, sizeof kept_list);
  if (ctl5b) D_WriteControlByte(t, kCtl5B, 1);
}

}  // namespace binsort
