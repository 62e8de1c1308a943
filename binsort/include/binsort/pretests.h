// The erase with the ready/busy test, the initial bad-block map, the test-block list
// and the controller's status-fail reports.
//
// Ready/busy codes (two bits per block in the block-state array, four blocks per
// byte, low bits first): 0 good, 1 high (bad unless bUseRBDelayBlk), 2 bad, 3 long
// (bad, and kept in the RB-long bitmap).
#pragma once

#include <cstdint>

#include "binsort/context.h"

namespace binsort {

inline constexpr std::uint16_t kCtlStatusFail = 364;       // bit 0 erase, bit 1 program
inline constexpr std::uint16_t kStatusFailMapAddress = 0x0A00;
inline constexpr std::uint16_t kRbChunkBlocks = 128;
inline constexpr std::uint16_t kTestListMaxBlocks = 254;  // bytes 508-511 are the list's header
inline constexpr std::uint8_t kScanEvenBlk = 1;
inline constexpr std::uint8_t kScanOddBlk = 2;

std::uint8_t S_GetBlockCode(const sThrd& t, std::uint32_t block);
void S_SetBlockCode(sThrd& t, std::uint32_t block, std::uint8_t code);

// Mode 0: erases every block die by die; with `record` turns the ready/busy answers
// into the block-state array, the die-fail flags and the RB-long bitmap (repeated once
// in SLC-erase form when too few blocks are good). Mode 1: erases every good block
// once, in random order, in lists of 128. `status_fail`: the chunks' status failures
// are marked.
void S_EraseAndTestRB(sThrd& t, int mode, bool record, bool status_fail);
// The known-bad and given-bad bitmaps from the ready/busy codes, the 16-block retest,
// the even/odd rule, the die gaps and the test-block limit. False with status 0x8E when
// fewer than 16 good blocks remain (or on a stop during the retest).
bool S_BuildInitialBadMap(sThrd& t);
void S_MarkDieGaps(sThrd& t);
bool S_CountBadCEDies(const sThrd& t);
int S_CountGoodCEs(const sThrd& t);
void S_MergeExtraBad(sThrd& t);

// Fills the test-block list with up to `count` blocks (at most 254) spread over the
// flash; `mask`: high nibble the CEs 0-3 to use, low nibble the planes.
void S_SelectTestBlocks(sThrd& t, bool first_pass, std::uint8_t mask, int count);

// Status-fail reports of the controller.
void S_SetStatusFailFlags(sThrd& t, bool erase, bool program);
bool S_ReadStatusFailMap(sThrd& t, std::uint8_t* destination, std::size_t length);
std::uint8_t* S_GetStatusFailArea(sThrd& t);
void S_MarkStatusFailRange(sThrd& t, std::uint32_t first, std::uint32_t count);
void S_MarkStatusFailList(sThrd& t, const std::uint8_t* list, std::uint32_t count);

}  // namespace binsort

namespace binsort {

inline constexpr std::uint16_t kSectorIndexAddress = 0xC8A8;  // bit 5: sector-index mode

// Every pass starts from the caller's sectors, ECC index and given-bad blocks, with
// plain frame rows, one bad-column group per CE and plane and the pass flags cleared.
void S_PrepareSortPass(sThrd& t);
// The sort clock: [0, a, b, b] of the clock table at control byte 0x40, then mode 1.
// Nothing for cell modes 1 and 2.
void S_SetSortClock(sThrd& t);
// Returns at once: no flash sets the flag that enables it.
void S_SelectReadMode(sThrd& t, bool first_pass);
// How many programs a page of the test blocks takes; above 1 it becomes the program
// repeat count (control byte 89) and the pair check is dropped.
void S_TestWriteCount(sThrd& t, bool first_pass);
// Logs when the sector-index mode turns readable pages of a plane uncorrectable.
void S_CheckSectorIdxIssue(sThrd& t, bool first_pass);
// Programs pairs of neighbouring good blocks two planes at a time; all readable sets
// the two-plane-now flag (an already set flag becomes 0x80).
void S_CheckTwoPlane(sThrd& t);

}  // namespace binsort
