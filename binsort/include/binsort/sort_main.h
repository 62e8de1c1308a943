// One sorting run from start to end: the input check, the test-block counts, the
// shared sorting sections (or their private copy), the summary of the sort-out, the
// share image dump and the driver that runs every step in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binsort/context.h"

namespace binsort {

// The share image: eight sections of 0x20000 bytes, the 64 die-fail flags at
// 0x100001 and the CE count at 0x100041.
inline constexpr std::size_t kShareImageBytes = 0x100042;
inline constexpr std::size_t kShareDieFail = 0x100001;
inline constexpr std::size_t kShareCeCount = 0x100041;

// Input limits the passes rely on.
inline constexpr std::uint8_t kMaxInputCEs = 8;
inline constexpr std::uint16_t kMaxInputPages = 6143;

// Attaches "SortingShare_<port>" when it exists, is exactly kShareImageBytes long and
// grants access to its owner only; else a private image (0xFF, last word 0xFFFF).
void S_OpenSortingShare(sThrd& t);
// min(bMaxCE, 8) sections: bit 2 the header and the four bitmaps, bit 0 the SLC
// areas, bit 1 the XLC areas. Nothing without a share image.
void S_InitShareSections(sThrd& t, std::uint8_t mask);

// The test-block count of DFS mode: at least 64, rounded up to a multiple of 8.
std::uint16_t S_DfsTestBlockCount(int dfs_count);
// The counts of the first and second selection of a sort pass. A first count the
// test-block list cannot hold becomes 64.
int S_FirstTestBlockCount(const sThrd& t);
int S_SecondTestBlockCount(const sThrd& t);

// Refuses (status 0x81, false) input the passes cannot run on.
bool S_CheckInput(sThrd& t, const _stSortInput& input);

// The summary fields of the sort-out and their copies in the share sections;
// `bc_pair` is the controller's bad-column pair (GetFMCBCData).
void S_FillSortOutSummary(sThrd& t, const std::uint8_t bc_pair[2]);
// The result flags and bad-column pair of each section, then Mergeall.bin (flash
// types other than 0, with a share image).
void S_WriteMergeAll(sThrd& t, const std::uint8_t bc_pair[2]);

// A whole run; the exported entry point passes the system clock, a tick seed and the
// program folder. Returns 1 when the final status has bit 7 clear, else 0.
std::uint8_t S_SortMain(const _stSortInput* input, DgProgressCallback progress, DgCmdCallback command,
                        const char* token, const RunEnv& env);

}  // namespace binsort
