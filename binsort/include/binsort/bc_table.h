// The bad-column table: random data written to the test blocks and read back raw
// gives a flip count per byte column for each group of CEs and planes; the worst
// columns are marked bad within the spare bytes of the page (falling back to a weaker
// ECC index, or giving up a plane, when the room is not enough), and every CE and
// plane gets the start column of each ECC frame around its bad columns, which the
// group map (bad_columns.h) sends to the controller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binsort/context.h"

namespace binsort {

inline constexpr std::size_t kBcListSize = 1024;
inline constexpr std::uint16_t kBcListEmpty = 0xFFFF;
inline constexpr std::uint32_t kBcFillCap = 16384;  // bytes of random data a sampling writes at most

// Plane bits 1, 2, 4, 8 give planes 1..4; any other plane byte is returned as it is.
std::uint8_t GetPlaneNo(std::uint16_t mask);
// ED3 flash whose native pages per word line (3 or 4) the LowECCSFT bits 2 and 3 name.
bool IsSkipLowECC(const sThrd& t);

// The group grid from the CE and plane pattern (in: 0x100 and 1; out: as widened),
// the free entries and the group masks.
void S_SetBCTGroups(sThrd& t, std::uint16_t& ce_mask, std::uint16_t& plane_mask);
// Each group's list entries (below the page size) as one run, its members' slots on it.
void S_PackBCListByGroup(sThrd& t);

// One sampling of group slot `g` over the test-block list and page list: raw program
// (unless the blocks were programmed whole), raw read, compare with `data` of
// `sectors` sectors repeated. Adds usable pages' flips to `counts` (one per column);
// false when too few pages were usable or the run was stopped.
// `counts` holds wPageSize entries.
bool B_SampleBCGroup(sThrd& t, std::uint32_t* counts, int pass, const std::vector<std::uint8_t>& data,
                     std::uint32_t sectors, std::size_t g);
// Thresholds and marking of one group from its running counts (wPageSize entries).
void S_GradeBCGroup(sThrd& t, std::uint32_t* counts, std::vector<std::uint8_t>& bitmap, int& marked, std::size_t g);
// Every used group slot g with counts[g], in order, while entries are free.
void S_GradeBCGroups(sThrd& t, std::uint32_t* const* counts);

// Frame starts of one CE/plane (bMaxK big-endian values into `row`) around the bad
// columns of `bitmap`: frames of 1024 + parity columns (plus the first-frame extra
// bytes for frame 0), or 1028 + parity in the second form.
void S_CalcFrameStart(const sThrd& t, std::uint8_t* row, const std::vector<std::uint8_t>& bitmap);
void S_CalcFrameStartV2(const sThrd& t, std::uint8_t* row, const std::vector<std::uint8_t>& bitmap);

// The whole build (grouping off: one group of every CE and plane).
void S_BuildBCTable(sThrd& t, bool grouping);

// The dump texts: the sampling dump's name and content (counts of wPageSize columns),
// and "_BCT_Buffer.txt".
std::string S_BCTDumpName(const sThrd& t, std::uint16_t mask, int pass);
std::string S_FormatBCTSampling(const sThrd& t, const std::uint32_t* counts, std::uint16_t tested,
                                std::uint32_t very_bad);
std::string S_FormatBCTBuffer(const sThrd& t);

}  // namespace binsort
