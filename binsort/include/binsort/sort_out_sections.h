// The sort-out sections: the section information block built from the run and a few
// controller reads, and the copy-out of the section's page tables, the information
// block, the bad-column data and the drive-wide bitmaps into the caller's sort-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binsort/context.h"

namespace binsort {

// Sort-out offsets of section 0 and of the drive-wide areas.
namespace sect {
inline constexpr std::size_t kPageBitmap = 0x000;
inline constexpr std::size_t kInfo = 0x800;
inline constexpr std::size_t kRecordBitmap = 0xDE0;
inline constexpr std::size_t kSlcPageBitmap = 0xF00;
inline constexpr std::size_t kSlcExcluded = 0x1300;
inline constexpr std::size_t kSlcBitmapBytes = 1024;
inline constexpr std::size_t kBcData = 0x1700;
inline constexpr std::size_t kBlockBitmap = 0x2000;
inline constexpr std::size_t kStatusFail = 0x8000;
inline constexpr std::size_t kRbLong = 0xA000;
inline constexpr std::size_t kRetryMap = 0xB000;
inline constexpr std::size_t kClearedBytes = 0xA000;
// Offsets inside the information block.
inline constexpr std::size_t kPageCount = 0x00;
inline constexpr std::size_t kSectors = 0x10;
inline constexpr std::size_t kStoredCount = 0x12;
inline constexpr std::size_t kModeByte = 0x11;
inline constexpr std::size_t kFlags1C = 0x1C, kFlags1D = 0x1D, kFlags1E = 0x1E;
inline constexpr std::size_t kFullPageCount = 0x30;
inline constexpr std::uint16_t kCtlBlock = 0xC000;
inline constexpr std::size_t kCtlBlockBytes = 112;
inline constexpr std::uint16_t kCellModeByte = 0xC831;
inline constexpr std::uint16_t kCtlCmdRetryOrg = 0x5B;
inline constexpr std::uint16_t kCtlRetryOrder = 0x120;
inline constexpr std::uint16_t kA40Address = 0xA40;
}  // namespace sect

// Fills the section information block of the run's section (before "Sort Done").
void S_BuildSectionInfo(sThrd& t);
// K641 only: the copy-out.
void S_FinishSortOut(sThrd& t);
// Clears 0xA000 bytes of the sort-out, writes the section, then the drive-wide areas.
void S_WriteSortOutSections(sThrd& t);
// The section's stored list (its count at information +0x12) as a page list.
void S_CopyStoredPageList(std::uint8_t* page_list, const SectionImage& section);
// Init-4 control byte 0x5B; 0xFF when the read fails.
std::uint8_t S_ReadCmdRetryOrg(sThrd& t);
// Page mode is possible for blocks of `pages` pages: the ECC result array holds two
// bytes a page, and the page test's SLC pages do not already cover a long or
// dummy-less block.
bool S_CanUsePageMode(const sThrd& t, std::uint32_t pages);
// K641: 00 00 00 01 to controller memory 0xA40.
void S_WriteA40Flag(sThrd& t);

}  // namespace binsort
