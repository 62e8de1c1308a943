// Block order, block eligibility, page lists and their bitmaps.
//
// A page list is 0x3000 bytes: big-endian page numbers, the count in its last word
// (byte 0x2FFE); 0x1800 (6144) in a list stands for page 6143. A page bitmap is 768
// bytes, bit p = bit p & 7 of byte p / 8. Block bitmaps: bit b & 7 of byte b / 8.
#pragma once

#include <cstdint>
#include <vector>

#include "binsort/context.h"

namespace binsort {

inline constexpr std::uint16_t kMaxListEntries = 6143;
inline constexpr std::size_t kPageBitmapBytes = 768;

// The block loop: for each CE and die the blocks m + k (k = 0, step, ..) below
// wMaxBlock, at most (valid x CEs x dies) / step of them (16-bit); shuffled with the
// run's generator when asked. Candidates at or beyond wMaxBlock are dropped.
std::uint16_t C_BuildBlkLoop(sThrd& t, std::uint16_t max_block, std::uint16_t per_ce, std::uint16_t blk_per_die,
                             std::uint16_t valid_per_die, std::uint8_t ces, std::uint8_t dies,
                             std::vector<std::uint16_t>& out, std::uint8_t step, bool shuffle);
bool C_IsBlkEligible(const sThrd& t, std::uint16_t block, bool plane_check);
bool C_IsPlaneExcluded(const sThrd& t, std::uint16_t block);

// Builds the working page list (t.page_list) of a type 0..25.
void C_MakePageList(sThrd& t, int type);
// Direction 0: list -> bitmap (bits set, 6144 as 6143); 1: bitmap -> list (ascending,
// pages below 6144, count stored).
void C_PageListBitmap(const sThrd& t, std::uint8_t* list, std::uint8_t* bitmap, int direction);
// The lists A, B and C from the controller's three page bitmaps at sort-out 0, 0x400, 0x800.
void C_LoadPageGroupLists(sThrd& t);
// The page list of the stored 768-byte pair table (sort-out offset 0) into `out`; the
// context's copy of it (list A) without a sort-out buffer.
void C_PairTablePageList(const sThrd& t, std::uint8_t* out);
int C_MakeChunkPageList(sThrd& t, std::uint16_t first, std::uint16_t count);
void C_SelectGroupBlocks(sThrd& t, std::uint16_t group_mask);
void C_OrderByPage(sThrd& t, std::uint16_t results);
std::uint32_t C_CountClearBits(const std::uint8_t* bitmap, std::uint32_t bits);
std::uint8_t C_FindCapacityIndex(const sThrd& t, std::uint32_t value);

std::uint16_t ListCount(const std::uint8_t* list);
void SetListCount(std::uint8_t* list, std::uint16_t count);
bool C_TestBit(const std::uint8_t* bitmap, std::uint32_t bit);
void C_SetBit(std::uint8_t* bitmap, std::uint32_t bit);
std::uint16_t C_Swap16(std::uint16_t v);
std::uint32_t C_Swap32(std::uint32_t v);

}  // namespace binsort
