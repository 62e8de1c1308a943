// Which blocks and pages a scan of a CE section takes part with: the CE section
// record, the scan types of the dispatcher, the restricted page sets of the Q types,
// the section and scan-block masks, and the re-sort decision after a pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "binsort/context.h"

namespace binsort {

// One CE section record: the first of a section holds its native pages, the second
// its SLC pages. Multi-byte numbers are big-endian.
#pragma pack(push, 1)
struct CeSectionRecord {
  std::uint8_t page_list[kPageListBytes];  // the count in its last word
  std::uint8_t page_count[2];
  std::uint8_t pass_blocks[3];             // the pass's test-block count
  std::uint8_t sectors;                    // 2 x bMaxK
  std::uint8_t ed3_mode;                   // ED3 only: 24 (first record), 20 (second)
  std::uint8_t slc_pages[2];               // ED3, first record
  std::uint8_t ecc_index;
  std::uint8_t program_repeat;
  std::uint8_t option;                     // bits: 0 two-plane, 2 pre-sorted list, 4 page mode, 5 pair table
  std::uint8_t sector_mask[2];             // bit f = frame f
  std::uint8_t mode_word[4];
  std::uint8_t section_mask[2];            // bit = plane + 4 x CE
  std::uint8_t counters[11][4];
  std::uint8_t frame_rows[2048];           // the CE/plane frame-start rows
  std::uint8_t presorted[0x1800];          // ED3 first record: pages 0 .. SLC pages - 1
  std::uint8_t stored_table[2048];
  std::uint8_t page_bitmap[kPageMapBytes];  // bit per page of the list, all set
  std::uint8_t reserved[832];
};
#pragma pack(pop)
inline constexpr std::size_t kCeSectionRecordBytes = 24192;
static_assert(sizeof(CeSectionRecord) == kCeSectionRecordBytes);
static_assert(offsetof(CeSectionRecord, page_count) == 0x3000);
static_assert(offsetof(CeSectionRecord, option) == 0x300B);
static_assert(offsetof(CeSectionRecord, section_mask) == 0x3012);
static_assert(offsetof(CeSectionRecord, frame_rows) == 0x3040);
static_assert(offsetof(CeSectionRecord, presorted) == 0x3840);

namespace sectionopt {
inline constexpr std::uint8_t kTwoPlane = 0x01;
inline constexpr std::uint8_t kNoRestrict = 0x08;
inline constexpr std::uint8_t kPreSorted = 0x04;
inline constexpr std::uint8_t kPageMode = 0x10;
inline constexpr std::uint8_t kPairTable = 0x20;
}  // namespace sectionopt

// The record of the working area (the first record of the active section).
CeSectionRecord& ActiveRecord(sThrd& t);
const CeSectionRecord& ActiveRecord(const sThrd& t);

// One scan type (bits 3-5 of bSortScanType): its log text, whether it is scanned, its
// scan flags and its Q page set (0: none).
struct ScanTypeEntry {
  const char* log;
  bool supported;
  std::uint8_t flags;
  std::uint8_t q_set;
};
ScanTypeEntry S_ScanTypeOf(std::uint8_t sort_scan_type);

// The pages of a Q set (5, 6, 7) for blocks of `max_page` pages, as half-open ranges.
struct PageRange {
  std::uint16_t first, end;
  bool operator==(const PageRange&) const = default;
};
std::vector<PageRange> S_QPageRanges(std::uint16_t max_page, int q_set);

// Restricts the page list of the working record to a Q set into `work` (a cleared
// page list) and back into the record with its count; sets the restricted-list flag.
// Nothing when the record's option bit 3, its pre-sorted-list bit or its
// forced-page-mode bit is set.
void C_RestrictPageList(sThrd& t, int q_set, std::uint8_t* work);

// 1 when the block takes part: no bit in common with either section block mask and not
// skipped by the scan-block mode.
int C_IsScanBlock(const sThrd& t, std::uint16_t block);
// Sets the sort-out bad bit of every block that does not take part (Micron B27A and
// B27B: the bitmap cleared afterwards).
void C_MarkScanBlocks(sThrd& t);
// The caller's given-bad bitmap the scans start from: the sort-out's area when a
// sort-out is attached, else the context's copy.
std::uint8_t* S_GivenBadArea(sThrd& t);
// Marks in the given-bad bitmap every block whose slot has no bit in the mask.
void S_MaskScanSection(sThrd& t, std::uint16_t section_mask);

// True when one more pass must run; clears `first_pass` then and sets xDummyOff.
bool S_CheckResort(sThrd& t, bool& first_pass);

}  // namespace binsort
