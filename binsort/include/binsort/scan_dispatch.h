// The scans of a sort pass: the CE section records prepared and made effective, the
// dispatcher that runs the caller's scan type on every section, and the scan selection
// of one section: the SLC-only scan or the TLC sequence (SLC-cache test, rescan, SLC
// block table, even/odd check and the full XLC scan).
#pragma once

#include <cstdint>

#include "binsort/context.h"

namespace binsort {

inline constexpr std::uint8_t kStatusScanning = 0x06;
inline constexpr std::uint8_t kStatusScanUnsupported = 0x89;
inline constexpr std::uint16_t kCtlProgramRepeat = 89;

// The scan clock again: nothing without a sort clock setting; the 19-byte timing block
// for cell modes 1 and 2, else the sort clock's row; then mode 1.
void S_RestoreScanClock(sThrd& t);
// The two records of the first section (one section of every slot when none is set).
void S_PreparePages(sThrd& t);
// Makes the record of the working area effective.
void S_ApplySection(sThrd& t);
// Runs the scan type of bSortScanType on every section while the status has bit 7 clear.
void S_ScanDispatch(sThrd& t);

// Resets the scan areas of the shared sections (min(bMaxCE, 8) of them; nothing
// without shared memory): part bit 0 the SLC areas, bit 1 the XLC areas (block areas
// 0xFF, page-level areas 0x11).
void S_ResetShareScanAreas(sThrd& t, std::uint8_t parts);

// The scan of the running section with the dispatcher's flags.
void C_ScanBlocks(sThrd& t, std::uint8_t flags);
// One or two SLC passes; `sort_out_copy`: the kept 8192-byte sort-out bad area. Nonzero
// after a stop.
int C_ScanBB_OnlySLC(sThrd& t, std::uint8_t flags, const std::uint8_t* sort_out_copy);
// The TLC sequence. Nonzero after a stop.
int C_ScanBB_TLC(sThrd& t, std::uint8_t flags, const std::uint8_t* sort_out_copy);

}  // namespace binsort
