// The CE section record of the working area, the scan types, the Q page sets, the
// section and scan-block masks and the re-sort decision.
#include "binsort/scan_select.h"

#include <algorithm>
#include <cstring>

#include "binsort/bad_columns.h"
#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/page_sets.h"

namespace binsort {

// ActiveRecord overlays the record on the start of page_state, so the build must stop if the array
// is smaller than the record.
static_assert(sizeof(sThrd::page_state) >= kCeSectionRecordBytes);

CeSectionRecord& ActiveRecord(sThrd& t) { return *reinterpret_cast<CeSectionRecord*>(t.page_state); }
const CeSectionRecord& ActiveRecord(const sThrd& t) {
  return *reinterpret_cast<const CeSectionRecord*>(t.page_state);
}

// Bits 3 to 5 of the sort scan type pick the entry, and the mask with 7 keeps the index inside the
// eight rows. For example, 0x28 gives index 5, SCAN_TYPE_Q1, whose last number 5 lies in the 5 to
// 7 range that S_QPageRanges accepts as q_set.
ScanTypeEntry S_ScanTypeOf(std::uint8_t sort_scan_type) {
  static constexpr ScanTypeEntry kTypes[8] = {
      {"Scan unsupport\n", false, 0, 0}, {"SCAN_TYPE1\n", true, 2, 0},   {"SCAN_TYPE2\n", true, 0, 0},
      {"SCAN_TYPE3\n", true, 1, 0},      {"SCAN_TYPE4\n", true, 4, 0},   {"SCAN_TYPE_Q1\n", true, 0, 5},
      {"SCAN_TYPE_Q2\n", true, 0, 6},    {"SCAN_TYPE_Q3\n", true, 0, 7},
  };
  return kTypes[(sort_scan_type >> 3) & 7];
}

std::vector<PageRange> S_QPageRanges(std::uint16_t max_page, int q_set) {
  if (q_set < 5 || q_set > 7) return {};
  const int q = q_set - 5;
  // Three ranges of a block of b pages, each (b / 8) >> q long or twice that: at its
  // start, around its middle and at its end; or one range [0, (b / 2) >> q).
  const auto spread = [q](std::uint16_t b) {
    // With b = 256 and q_set 6, q is 1 and e is 32 >> 1 = 16, which gives [0, 16), [112, 144) and
    // [240, 256).
    const std::uint16_t e = static_cast<std::uint16_t>((b / 8) >> q);
    return std::vector<PageRange>{{0, e},
                                  {static_cast<std::uint16_t>(b / 2 - e), static_cast<std::uint16_t>(b / 2 + e)},
                                  {static_cast<std::uint16_t>(b - e), b}};
  };
  const auto first = [q](std::uint16_t b) {
    return std::vector<PageRange>{{0, static_cast<std::uint16_t>((b / 2) >> q)}};
  };
  // The page count is rounded up to the next block size, so ranges may pass the real last page:
  // 100 pages use spread(128), whose last range for q_set 5 is [112, 128). C_RestrictPageList
  // tolerates this because it intersects the ranges with the existing list. Above 768 pages the
  // ranges of a 256-page block are used.
  if (max_page <= 64) return spread(64);
  if (max_page <= 128) return spread(128);
  if (max_page <= 192) return first(192);
  if (max_page <= 256) return spread(256);
  if (max_page <= 384) return first(384);
  if (max_page <= 512) return spread(512);
  if (max_page <= 768) return first(768);
  return spread(256);
}

// The list is turned into a bitmap, masked with the Q pages and turned back into a list. The
// caller's work buffer must hold kPageListBytes and is overwritten. With one of the three option
// bits set, the list, work and xRestrictedList stay untouched.
void C_RestrictPageList(sThrd& t, int q_set, std::uint8_t* work) {
  CeSectionRecord& rec = ActiveRecord(t);
  if (rec.option & (sectionopt::kNoRestrict | sectionopt::kPreSorted | sectionopt::kPageMode)) return;
  std::uint8_t bitmap[kPageMapBytes] = {};
  std::uint8_t q[kPageMapBytes] = {};
  C_PageListBitmap(t, rec.page_list, bitmap, 0);
  for (const PageRange& r : S_QPageRanges(t.wMaxPage, q_set))
    for (std::uint32_t p = r.first; p < r.end && p < 8 * kPageMapBytes; ++p) C_SetBit(q, p);
  for (std::size_t i = 0; i < kPageMapBytes; ++i) bitmap[i] &= q[i];
  std::memset(work, 0, kPageListBytes);
  C_PageListBitmap(t, work, bitmap, 1);
  std::memcpy(rec.page_list, work, kPageListBytes);
  // The record holds the count a second time outside the list, and S_CheckResort reads that copy,
  // so both must change together.
  std::memcpy(rec.page_count, work + kPageListCountOffset, 2);
  t.xRestrictedList = 1;
}

int C_IsScanBlock(const sThrd& t, std::uint16_t block) {
  if ((block & t.wSectionBlkMask[0]) || (block & t.wSectionBlkMask[1])) return 0;
  // Mode 1 keeps the even blocks and mode 2 the odd ones; other values filter nothing.
  if (t.bScanBlkMode == 1 && (block & 1)) return 0;
  if (t.bScanBlkMode == 2 && !(block & 1)) return 0;
  return 1;
}

void C_MarkScanBlocks(sThrd& t) {
  if (!t.sort_out) return;
  std::uint8_t* bad = t.sort_out + sortout::kGivenBadBitmap;
  for (std::uint32_t b = 0; b < t.wMaxBlock; ++b)
    if (!C_IsScanBlock(t, static_cast<std::uint16_t>(b))) C_SetBit(bad, b);
  if (t.bMicronModel == 32 || t.bMicronModel == 64)
    std::memset(bad, 0, std::min<std::size_t>((std::size_t{t.wMaxBlock} + 7) / 8, sortout::kGivenBadBytes));
}

std::uint8_t* S_GivenBadArea(sThrd& t) { return t.sort_out ? t.sort_out + sortout::kGivenBadBitmap : t.given_bad; }

void S_MaskScanSection(sThrd& t, std::uint16_t section_mask) {
  std::uint8_t* given = S_GivenBadArea(t);
  // A per-CE count of 0 is replaced by 0x10000, which avoids dividing by zero and treats the
  // blocks as one CE.
  const std::uint32_t per_ce = t.wMaxBlockPerCE ? t.wMaxBlockPerCE : 0x10000;
  const bool halved = t.bFlashType == 2 && t.bPageType != 5;
  for (std::uint32_t b = 0; b < t.wMaxBlock; ++b) {
    const std::uint32_t ce = b / per_ce;
    std::uint32_t plane = t.bMaxPlane ? (b % per_ce) % t.bMaxPlane : 0;
    if (halved) plane /= 2;
    // Each CE owns four slots. With 1024 blocks per CE and 4 planes, block 2049 is on CE 2, plane
    // 1, so slot 9 decides; when halved, plane 1 becomes 0 and slot 8 decides.
    const std::uint32_t slot = plane + 4 * ce;
    // The mask has 16 slots; the CEs beyond them take part only in a section of all slots.
    const bool in = slot < 16 ? ((section_mask >> slot) & 1) != 0 : section_mask == 0xFFFF;
    // Bits are set here but not cleared, so blocks marked before the call stay marked.
    if (!in) C_SetBit(given, b);
  }
}

bool S_CheckResort(sThrd& t, bool& first_pass) {
  if (t.opt.xDummyOff || !(t.bFlashOpt1 & 0x20)) return false;
  const CeSectionRecord& r = ActiveRecord(t);
  const std::uint32_t pages = S_GetBE16(r.page_count);
  const std::uint32_t good = S_CountBits(t.known_bad, t.wMaxBlock, false);
  // The product is taken in 64 bits so it cannot wrap. For example, 1000 good blocks, 16 sectors
  // and 100 pages give 1600000 / 2048 = 781, which is under 0x800.
  const std::uint64_t size = std::uint64_t{good} * r.sectors * pages / 2048;
  if (!(pages < t.wMaxPage / 2u && size < 0x800 && !IsSortStopped(t))) return false;
  first_pass = false;
  S_SendBCInfo(t, 0, nullptr, 0);
  std::memset(t.pbyBCData, 0xFF, sizeof t.pbyBCData);
  if (t.bVxChip == 6) D_WriteCtrlMem(t, 0x4000, t.pbyBCData, sizeof t.pbyBCData);
  // Setting this makes the first test of a further call return false, so the re-sort is not
  // triggered again until the option is reset.
  t.opt.xDummyOff = 1;
  // Swapping with an empty vector releases the storage, which clear() would not promise.
  for (std::vector<std::uint8_t>& bits : t.pbyBCTBitmap) std::vector<std::uint8_t>().swap(bits);
  return true;
}

}  // namespace binsort
