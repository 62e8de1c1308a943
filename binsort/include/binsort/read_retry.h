// The controller's read-retry variables: the item order it tries, the ranking of the
// items on the weak pages of the page test, their dump, and the read-retry status of
// the last block list, copied into the retry bitmaps of the run and of the CE's share
// section.
//
// The variables live in the init-4 variable area (control byte n = var_base + n):
// 0x5B the controller's own read retry (nonzero = on), 0x6A the item count, 0x120 the
// 64-byte item order, 0x162 one status bit per entry of the last list read.
#pragma once

#include <cstdint>

#include "binsort/context.h"

namespace binsort {

inline constexpr std::uint16_t kCtlRetryItemCount = 0x6A;
inline constexpr std::uint16_t kCtlRetryItemOrder = 0x120;
inline constexpr std::uint16_t kCtlRandRetryStatus = 0x162;
inline constexpr std::uint8_t kMaxRetryItems = 64;
inline constexpr std::uint8_t kNormalReading = 0xFF;  // the item that selects the normal reading
inline constexpr std::size_t kShareSlcRetryMap = 0x1B000;
inline constexpr std::size_t kShareXlcRetryMap = 0x1D000;
inline constexpr std::uint8_t kRankBlocks = 16;
inline constexpr std::uint8_t kRankPages = 32;

// The status byte of the last list read (controller 6 only; elsewhere a log line and
// `out` untouched).
void F_ReadMemRandRdRetrySts(sThrd& t, std::uint8_t& out);

// Marks the blocks of the first min(count, 8) entries of a list of big-endian block
// numbers whose status bit is set: in the share section of the block's CE (SLC or XLC
// map by bED3flag bit 2) and, for blocks below 0x8000, in the context's SLC and XLC
// retry bitmaps (bED3flag bits 2 and 3). Controller 6 only.
void F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(sThrd& t, const std::uint8_t* list, std::uint16_t count);

// Before the scans: the identity order of the controller's item count (at most 64),
// written when its own read retry is on.
void S_PrepareRRItems(sThrd& t);
// Writes the 64-byte order to 0x120 and the count to 0x6A.
void S_WriteRRItems(sThrd& t, const std::uint8_t order[kMaxRetryItems], std::uint8_t count);

// Ranks the items by how each reads the weak pages (bits of `page_bitmap` below the
// working list's count) of at most 16 blocks whose bit in `block_bitmap` equals
// `polarity`; ED3 flash with the retry-item flag only. Returns 0 when the ranking does
// not apply (not ED3, SLC access, flag clear, own retry off), else 1; without weak
// pages the identity order is written and the working list kept. The controller's own
// retry byte is restored on every path that cleared it.
int S_RankRRItems(sThrd& t, std::uint16_t blocks, const std::uint8_t* page_bitmap, const std::uint8_t* block_bitmap,
                  std::uint8_t polarity);

// The ordering rule of the ranking: `n` places, by index order, `<=` on bad and `<`
// on the sum; places not filled keep the identity value. Pure.
void S_OrderRRItems(const std::uint32_t* bad, const std::uint32_t* sum, std::uint8_t n,
                    std::uint8_t order[kMaxRetryItems]);

// "RRItemG.bin": the controller's 64 order bytes, its own retry byte, its item count.
void S_DumpRRItems(sThrd& t);

}  // namespace binsort
