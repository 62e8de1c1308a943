// The measurements of a sort pass on its test blocks: the sort clock, the programs a
// page takes, the sector-index check and the two-plane check.
#include <algorithm>
#include <cstring>
#include <vector>

#include "binsort/device.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/pretests.h"
#include "binsort/settings_log.h"
#include "pass_common.h"

namespace binsort {

namespace {

constexpr std::uint8_t kBlank = 0xFE;
constexpr std::uint8_t kUncorrectable = 0xCC;
// Selects the alternating AA and 55 bytes in S_FillPattern.
constexpr std::uint8_t kPatAA55 = 2;
constexpr int kWritePages = 4;
constexpr int kMaxKeptCount = 5;
constexpr int kUncorrectableLimit = 3;
constexpr std::uint16_t kMaxSectorIdxPages = 64;
constexpr std::uint8_t kClockB[9] = {161, 32, 64, 160, 17, 65, 161, 66, 162};
constexpr std::uint8_t kClockA = 2;

using pass::DfsMode;
using pass::Ed3;
using pass::Hi;
using pass::Lo;
using pass::ModeBits;

std::uint16_t Listed(const sThrd& t, int i) { return S_GetBE16(t.test_blocks + 2 * i); }

// Programs one page again and again until its errors stop falling; the programs taken.
int ProgramsOfPage(sThrd& t, std::uint16_t block, std::uint16_t page, std::uint8_t mode) {
  // At least one program is made, even if the setting is 0.
  const int limit = std::max<int>(1, t.opt.bMaxWriteCnt);
  const std::uint8_t kept_pattern = t.bPattern;
  int attempts = 0, uncorrectable = 0, previous = -1;
  while (attempts < limit) {
    t.bPattern = kPatAA55;
    D_ProgramPages(t, Hi(block), Lo(block), 1, page, 1, 0, t.bMaxSector, static_cast<std::uint8_t>(mode | 0x28));
    // The test pattern is in place only for the program call, so the caller's pattern is back
    // before any exit from the loop.
    t.bPattern = kept_pattern;
    D_ReadPages(t, Hi(block), Lo(block), 1, page, 1, 0, 0, static_cast<std::uint8_t>(mode | 0x2A));
    ++attempts;
    if (IsSortStopped(t)) break;
    const int r = t.data[0];
    // A blank result, 0xFE, counts here too. The three failures need not follow one another, and a
    // failed read leaves the previous error count alone.
    if (r >= kUncorrectable) {
      if (++uncorrectable == kUncorrectableLimit) break;
      continue;
    }
    // Stops at 10 errors or fewer, or when a program gains 3 or less. Results of 40, 30 and 28 end
    // after three programs, since the last gain is 2; a result that gets worse ends the loop as
    // well.
    if (r <= 10 || (previous >= 0 && previous - r <= 3)) break;
    previous = r;
  }
  t.bPattern = kept_pattern;
  return attempts;
}

// The pages of the two-plane program: the stored page-pair table when the section asks
// for it, the SLC page list on ED3 flash, else the section's own list.
void TwoPlanePages(sThrd& t) {
  if (t.xPairTableList) {
    C_PairTablePageList(t, t.page_list);
  } else if (Ed3(t)) {
    C_MakePageList(t, 12);
  } else {
    std::memcpy(t.page_list, t.list_section, kPageListBytes);
  }
}

}  // namespace

void S_SetSortClock(sThrd& t) {
  // These two cell modes keep the clock they have.
  if (t.bCellMode == 1 || t.bCellMode == 2) return;
  std::uint8_t bytes[4] = {0, 0, 0, 0};
  std::size_t length = 1;
  if (t.bVxChip == 6) {
    // A setting outside 0 to 8 falls back to the first entry, so the table is not read past its
    // end.
    const std::uint8_t b = kClockB[t.opt.bSortClkSetting < 9 ? t.opt.bSortClkSetting : 0];
    bytes[1] = kClockA;
    bytes[2] = bytes[3] = b;
    length = 4;
  }
  D_WriteCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + ctl::kTiming), bytes, length);
  D_SetMode(t, 1);
}

void S_SelectReadMode(sThrd& t, bool first_pass) {
  if (!first_pass || !(t.bFlashOpt2 & 0x01)) return;
  // No flash model sets the enabling flag, so there is no read mode to choose.
}

void S_TestWriteCount(sThrd& t, bool first_pass) {
  // The flash option bit is asked for only on the first pass; later passes run the test without
  // it, unless DFS mode rules it out.
  if (DfsMode(t) || (first_pass && !(t.bFlashOpt1 & 0x04))) return;
  const std::uint8_t kept_mode = t.bEd3Mode;
  // The cell mode is changed for this test only and is put back before the result is written.
  if (Ed3(t)) t.bEd3Mode = t.bPageType == 5 ? 20 : 4;
  const std::uint8_t mode = ModeBits(t);
  D_EraseBlockList(t, 0, t.opt.bErsCnt);
  const int count = std::min<int>(t.test_blocks[511], kTestListMaxBlocks);
  int kept = 0;
  for (int i = 0; i < count && !IsSortStopped(t); ++i) {
    const std::uint16_t block = Listed(t, i);
    D_ReadPages(t, Hi(block), Lo(block), 1, 0, static_cast<std::uint16_t>(std::max(1, t.wMaxPage / 8)), 0, 0,
                static_cast<std::uint8_t>(mode | 0x2C));
    if (IsSortStopped(t)) break;
    // Only a block that reads blank after the erase is used for counting; others are passed over.
    if (t.data[0] == kBlank) {
      const int pages = std::min<int>(kWritePages, ListCount(t.page_list));
      for (int k = 0; k < pages && !IsSortStopped(t); ++k) {
        const std::uint16_t page = S_GetBE16(t.page_list + 2 * k);
        if (page >= t.wMaxPage) continue;
        // The neediest page of all blocks sets the count, up to 5: pages that took 2, 3 and 7
        // programs give 5.
        kept = std::max(kept, std::min(kMaxKeptCount, ProgramsOfPage(t, block, page, mode)));
      }
      D_EraseRange(t, Hi(block), Lo(block), 1, 0, t.opt.bErsCnt);
    }
    t.st.fraction = static_cast<float>(i) / static_cast<float>(count) * t.progress_span + t.progress_base;
    D_ReportProgress(t);
  }
  t.bEd3Mode = kept_mode;
  // With a count of 0 or 1 the repeat value stays as it was, yet it is still sent to the
  // controller below unless it is 0.
  if (kept > 1) {
    t.opt.bHY_ChkInterCB = 0;
    t.bProgramRepeat = static_cast<std::uint8_t>(kept);
  }
  if (t.bProgramRepeat != 0) D_WriteControlByte(t, ctl::kProgramRepeat, t.bProgramRepeat);
}

// Programs pages with bit 0x20 of the register clear, then reads them with the bit clear and with
// it set. Pages that read well the first way and fail the second point to the issue, which is only
// logged.
void S_CheckSectorIdxIssue(sThrd& t, bool first_pass) {
  if (DfsMode(t) || !first_pass) return;
  std::uint8_t reg = 0;
  D_ReadCtrlMem(t, kSectorIndexAddress, &reg, 1);
  if (!(reg & 0x20)) return;
  const std::uint16_t pages = std::min<std::uint16_t>(Ed3(t) ? t.wSlcPages : t.wMaxPage, kMaxSectorIdxPages);
  if (pages == 0) return;
  const std::uint8_t mode = ModeBits(t);
  // Only pages with a clear margin are judged. With 40 ECC bits the limit is 34, so a page with 33
  // errors is examined and one with 34 is not.
  const double limit = 0.85 * C_EccBits(t);
  int plane_err[2] = {0, 0};
  std::vector<std::uint8_t> first(pages);
  const int count = std::min<int>(t.test_blocks[511], kTestListMaxBlocks);
  for (int i = 0; i < count && !IsSortStopped(t); ++i) {
    const std::uint16_t block = Listed(t, i);
    const std::uint8_t off = static_cast<std::uint8_t>(reg & ~0x20), on = static_cast<std::uint8_t>(reg | 0x20);
    D_WriteCtrlMem(t, kSectorIndexAddress, &off, 1);
    D_EraseRange(t, Hi(block), Lo(block), 1, 0, t.opt.bErsCnt);
    D_ProgramPages(t, Hi(block), Lo(block), 1, 0, pages, 0, t.bMaxSector, static_cast<std::uint8_t>(mode | 0x28));
    D_ReadPages(t, Hi(block), Lo(block), 1, 0, pages, 0, 0, static_cast<std::uint8_t>(mode | 0x2A));
    // The second read overwrites t.data, so the first results have to be copied.
    std::memcpy(first.data(), t.data, pages);
    D_WriteCtrlMem(t, kSectorIndexAddress, &on, 1);
    D_ReadPages(t, Hi(block), Lo(block), 1, 0, pages, 0, 0, static_cast<std::uint8_t>(mode | 0x2A));
    // The stop is tested only after the bit has been set again, so the register leaves the loop as
    // it was found.
    if (IsSortStopped(t)) break;
    if (t.bVxChip != 6) continue;
    int examined = 0, lost = 0;
    for (std::uint16_t p = 0; p < pages; ++p)
      if (first[p] < limit) {
        ++examined;
        if (t.data[p] >= kUncorrectable) ++lost;
      }
    // A block counts against its plane only if every examined page was lost: 60 of 60 counts, 59
    // of 60 does not.
    if (examined > 0 && lost == examined) ++plane_err[block & 1];
  }
  if (plane_err[0] || plane_err[1])
    S_LogF(t,
           "[S_CheckSectorIdxIssue] sector index issue is detected, bPlaneErr[0]=%d, bPlaneErr[1]=%d, "
           "sThrd->xDisableManualBCL=%d\n",
           plane_err[0], plane_err[1], t.opt.xDisableManualBCL);
}

// Moves bTwoPlaneNow from 0 to 1 when the test succeeds; a call that finds it already set changes
// it to 0x80 and tests nothing.
void S_CheckTwoPlane(sThrd& t) {
  if (t.bTwoPlaneNow) {
    t.bTwoPlaneNow = 0x80;
    return;
  }
  if (DfsMode(t) || S_GetSetting(t, Setting::kSEEraseAll) == 0 || t.bMaxPlane < 2 || t.bPreSortedList) return;
  if (Ed3(t) && (t.flash_id[0] != 0xEC || (t.bEd3Flag & 0x08))) return;
  std::memset(t.test_blocks, 0, sizeof t.test_blocks);
  int listed = 0;
  std::uint16_t slots = 0;
  // Collects up to eight pairs of neighbouring blocks, one for each even value of j % 16, so
  // 0x5555 means all eight are found. Block 34 would take bit 2. A pair with a known bad block is
  // skipped and a later one can fill its slot.
  for (std::uint32_t j = 0; j + 1 < t.wMaxBlock && slots != 0x5555; j += 2) {
    const std::uint16_t slot = static_cast<std::uint16_t>(1u << (j % 16));
    if ((slots & slot) || C_TestBit(t.known_bad, j) || C_TestBit(t.known_bad, j + 1)) continue;
    S_PutBE16(t.test_blocks + 2 * listed++, static_cast<std::uint16_t>(j));
    S_PutBE16(t.test_blocks + 2 * listed++, static_cast<std::uint16_t>(j + 1));
    slots |= slot;
  }
  if (listed == 0) return;
  t.test_blocks[511] = static_cast<std::uint8_t>(listed);
  t.test_blocks[510] = 1;
  TwoPlanePages(t);
  const std::uint8_t mode = ModeBits(t);
  D_ProgramBlockListRepeat(t, 0, t.bMaxSector, static_cast<std::uint8_t>(mode | 0x28), t.bProgramRepeat);
  D_ReadBlockList(t, 0, 0, static_cast<std::uint8_t>(mode | 0x2C), static_cast<std::uint32_t>(listed), 64, 16);
  // One result byte per block, copied before the erase command can reuse the buffer.
  std::vector<std::uint8_t> results(t.data, t.data + listed);
  if (!t.xSkipPostChecks) D_EraseBlockList(t, 0, t.opt.bErsCnt);
  if (IsSortStopped(t)) return;
  // A single uncorrectable or blank block is enough to leave two-plane use off.
  if (std::all_of(results.begin(), results.end(), [](std::uint8_t r) { return r < kUncorrectable; }))
    t.bTwoPlaneNow = 1;
}

}  // namespace binsort
