// The section information block and the copy-out of the sort-out sections.
#include "binsort/sort_out_sections.h"

#include <algorithm>
#include <cstring>

#include "binsort/bb_table.h"
#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/pretests.h"
#include "binsort/scan_select.h"
#include "binsort/settings_log.h"
#include "pass_common.h"

namespace binsort {
namespace {

using namespace sect;

constexpr std::size_t kStoredEntries = sizeof(SectionImage::stored_list) / 2;
constexpr std::uint8_t kClockRowByte1 = 2;  // byte 1 of every row of the sort clock table
constexpr std::uint16_t kLastPageBit = 6143;

bool K641(const sThrd& t) { return t.bVxChip == 6; }

// Byte n of the input record; 0 outside it.
std::uint8_t InputByte(const sThrd& t, std::size_t n) {
  return n < sizeof t.input ? reinterpret_cast<const std::uint8_t*>(&t.input)[n] : 0;
}

std::uint32_t GoodBlocks(const sThrd& t) {
  std::uint32_t good = 0;
  for (std::uint32_t b = 0; b < t.wMaxBlock; ++b) good += !C_TestBit(t.known_bad, b);
  return good;
}

// Step 9: the dummy pages at the start of the section's list are cut.
void DummyPageCut(sThrd& t, std::uint8_t* info) {
  SectionImage& s = t.section;
  std::uint32_t m = S_GetBE16(info + kPageCount);
  if (m <= 3) return;
  if (std::uint64_t{GoodBlocks(t)} * info[kSectors] * m / 2048 >= 0x800) return;
  S_PutBE16(info + kFullPageCount, static_cast<std::uint16_t>(m));
  SetListCount(s.page_list, static_cast<std::uint16_t>(m));
  std::uint8_t bitmap[kPageMapBytes] = {};
  C_PageListBitmap(t, s.page_list, bitmap, 0);
  std::memcpy(s.record_bitmap, bitmap, sizeof s.record_bitmap);
  const std::size_t n = std::min<std::size_t>(m, (kPageListCountOffset / 2));
  std::memmove(s.page_list, s.page_list + 6, 2 * (n - 3));
  std::memset(s.page_list + 2 * (n - 3), 0, 6);
  m -= 3;
  SetListCount(s.page_list, static_cast<std::uint16_t>(m));
  if (m > 8) m -= 8;
  S_PutBE16(info + kPageCount, static_cast<std::uint16_t>(m));
  info[kFlags1C] |= 0x20;
}

}  // namespace

std::uint8_t S_ReadCmdRetryOrg(sThrd& t) {
  std::uint8_t v = 0xFF;
  const bool read = D_ReadCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + kCtlCmdRetryOrg), &v, 1);
  return read && !t.last_command_failed ? v : 0xFF;
}

void S_WriteA40Flag(sThrd& t) {
  if (!K641(t)) return;
  const std::uint8_t flag[4] = {0, 0, 0, 1};
  D_WriteCtrlMem(t, kA40Address, flag, sizeof flag);
}

void S_BuildSectionInfo(sThrd& t) {
  std::uint8_t* info = t.section.info;
  // The block continues the section's first record behind its page list: the
  // sectors per page and the ED3 mode byte the section was scanned with.
  if (t.section_records.size() >= sizeof(CeSectionRecord)) {
    const auto& first = *reinterpret_cast<const CeSectionRecord*>(t.section_records.data());
    info[kSectors] = first.sectors;
    info[kModeByte] = first.ed3_mode;
  }
  // 1. Timing bytes and, for cell modes 1 and 2, the controller's own.
  std::uint8_t block[kCtlBlockBytes] = {};
  D_ReadCtrlMem(t, kCtlBlock, block, sizeof block);
  if (t.bCellMode == 1 || t.bCellMode == 2) {
    info[0x17] = block[8] & 0x0F;
    const std::size_t i = D_ReadControlByte(t, ctl::kTiming);
    info[0x18] = InputByte(t, 30 + 6 * i);
    info[0x19] = InputByte(t, 31 + 6 * i);
    std::uint8_t cell = 0;
    D_ReadCtrlMem(t, kCellModeByte, &cell, 1);
    info[0x1A] = cell;
  } else {
    info[0x17] = InputByte(t, 29);
    if (K641(t)) {
      info[0x18] = (t.bTimingSource & 0x01) ? InputByte(t, 30) : kClockRowByte1;
      info[0x19] = (t.bTimingSource & 0x02) ? InputByte(t, 31) : kClockRowByte1;
    }
    info[0x1A] = 0;
  }
  // 2. The variable area's byte 0x3F, with the RB-long bit.
  std::uint8_t vars[256] = {};
  D_ReadCtrlMem(t, t.addr.var_base, vars, sizeof vars);
  info[0x1B] = static_cast<std::uint8_t>(vars[0x3F] | (t.rb_long_count ? 0x04 : 0));
  // 3. A section read whole needs no forced page mode.
  if (S_GetBE16(info + kPageCount) == S_GetBE16(info + kFullPageCount)) t.xForcedPageMode = 0;
  // 4. Counts and flags.
  info[0x15] = t.opt.bErsCnt;
  info[0x16] = t.bProgramRepeat;
  info[kFlags1C] = static_cast<std::uint8_t>((t.xTlcScanRan ? 0x01 : 0) | (t.bTwoPlaneNow ? 0x02 : 0) |
                                             (t.xStoredListOption ? 0x08 : 0) | (t.xForcedPageMode ? 0x20 : 0) |
                                             (t.opt.bBclBytes == 1 ? 0x80 : 0));
  info[kFlags1D] = static_cast<std::uint8_t>((t.opt.xChkScanUse2Plane ? 0x08 : 0) | (t.xKnownEd3Model ? 0x10 : 0));
  info[kFlags1E] = static_cast<std::uint8_t>((S_ReadCmdRetryOrg(t) == 1 ? 0x04 : 0) | (t.xRealSlcCounted ? 0x10 : 0) |
                                             (t.xCacheTestResult ? 0x20 : 0) | (pass::DfsMode(t) ? 0x40 : 0));
  // 5. The stored list.
  if (info[kFlags1C] & 0x08) {
    const std::uint16_t n = S_GetBE16(t.stored_list_buf + kPageListCountOffset);
    const std::size_t copied = std::min<std::size_t>(n, kStoredEntries);
    std::memcpy(t.section.stored_list, t.stored_list_buf, 2 * copied);
    S_PutBE16(info + kStoredCount, static_cast<std::uint16_t>(copied));
  }
  // 6. A full 0x1800-page section keeps one entry less in its list.
  if (S_GetBE16(info + kPageCount) == 0x1800) SetListCount(t.section.page_list, 0x17FF);
  // 7. Even and odd blocks whose block code has bit 1; the read mode (little-endian).
  std::uint16_t even = 0, odd = 0;
  for (std::uint32_t b = 0; b < t.wMaxBlock; ++b)
    if (S_GetBlockCode(t, b) & 0x02) ++((b & 1) ? odd : even);
  S_PutBE16(info + 0x38, even);
  S_PutBE16(info + 0x3A, odd);
  for (int i = 0; i < 4; ++i) info[0x3C + i] = static_cast<std::uint8_t>(t.dwReadMode >> (8 * i));
  // 8. The bad-column data.
  if (K641(t)) std::memcpy(t.section.bc_data, t.pbyBCData, sizeof t.section.bc_data);
  // 9. The dummy-page cut.
  if ((t.bFlashOpt2 & 0x20) && t.opt.xDummyOff) DummyPageCut(t, info);
  // 10. Identity.
  if (K641(t)) std::memcpy(info + 0x80, "VX_K641A", 8);
  std::memcpy(info + 0x88, t.flash_id, 6);
  info[0x8F] = 1;
  if (t.rb_long_count && t.wMaxBlock <= 0x8000) S_PutBE16(info + 0x94, static_cast<std::uint16_t>(t.rb_long_count));
  if (K641(t))
    D_ReadCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + kCtlRetryOrder), info + 0x60, 32);
}

bool S_CanUsePageMode(const sThrd& t, std::uint32_t pages) {
  if (kDataBufferCap < 2 * std::size_t{pages}) return false;
  return !(t.wSlcGoodPage >= t.wSlcPages && (pages > 512 || t.opt.xDummyOff));
}

void S_CopyStoredPageList(std::uint8_t* page_list, const SectionImage& section) {
  std::memset(page_list, 0, kPageListBytes);
  const std::size_t n = std::min<std::size_t>(S_GetBE16(section.info + kStoredCount), kStoredEntries);
  std::memcpy(page_list, section.stored_list, 2 * n);
  SetListCount(page_list, static_cast<std::uint16_t>(n));
}

void S_FinishSortOut(sThrd& t) {
  if (K641(t)) S_WriteSortOutSections(t);
}

void S_WriteSortOutSections(sThrd& t) {
  std::uint8_t* so = t.sort_out;
  if (!so) return;
  std::memset(so, 0, kClearedBytes);
  SectionImage& s = t.section;
  const std::uint16_t pages = S_GetBE16(s.info + kPageCount);
  if (ListCount(s.page_list) == 0 && pages != 0) SetListCount(s.page_list, pages);
  C_PageListBitmap(t, s.page_list, so + kPageBitmap, 0);
  std::memcpy(so + kInfo, s.info, sizeof s.info);
  std::memcpy(so + kRecordBitmap, s.record_bitmap, sizeof s.record_bitmap);

  // The SLC page bitmap and the excluded-page bitmap from the stored list; entries
  // with bit 15 are left out and not counted.
  std::uint8_t* slc = so + kSlcPageBitmap;
  std::uint8_t* excluded = so + kSlcExcluded;
  std::memset(excluded, 0xFF, std::min<std::size_t>((std::size_t{t.dwSlcPagePerBlk} + 7) / 8, kSlcBitmapBytes));
  const std::size_t n = std::min<std::size_t>(S_GetBE16(s.info + kStoredCount), kStoredEntries);
  std::uint16_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t e = S_GetBE16(s.stored_list + 2 * i);
    if (e & 0x8000) continue;
    const std::uint16_t bit = std::min(e, kLastPageBit);
    C_SetBit(slc, bit);
    excluded[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
    ++kept;
  }
  S_PutBE16(so + kInfo + kStoredCount, kept);
  std::memcpy(so + kBcData, s.bc_data, sizeof s.bc_data);

  // Drive-wide areas.
  std::memcpy(so + kBlockBitmap, t.known_bad, kBlockBitmapBytes);
  const std::size_t block_bytes = (std::size_t{t.wMaxBlock} + 7) / 8;
  // The status-fail bitmap reads the mode byte of the information block just written.
  if (!(s.info[kFlags1C] & 0x04)) S_CopyStatusFailMaps(t);
  if (t.wMaxBlock <= 0x8000) std::memcpy(so + kRbLong, t.rb_long, block_bytes);
  std::memcpy(so + kRetryMap, t.slc_retry_map, kRetryMapBytes);
  S_Log(t, S_Format("LBG dwRetryTblAddr:%x", static_cast<unsigned>(kRetryMap)), kLogDetails);
}

}  // namespace binsort
