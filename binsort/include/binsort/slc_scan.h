// The SLC-cache block scan: every block of the drive programmed and read in SLC mode
// in groups, graded per page (page mode) or per block (block mode) into the SLC level
// table and the bad-block bitmap, its page sets merged into the SLC maps, read back
// once more against the stricter read threshold, then checked for erase disturb and
// verified blank after an erase.
#pragma once

#include <cstdint>

#include "binsort/context.h"

namespace binsort {

namespace scanflag {
inline constexpr std::uint8_t kRepeatProgram = 0x01;  // op 0x34 with bErsCnt repeats
inline constexpr std::uint8_t kShuffle = 0x02;
inline constexpr std::uint8_t kProgramOnly = 0x04;
inline constexpr std::uint8_t kTwoPassWide = 0x10;    // two-pass order, program mode 0x26
inline constexpr std::uint8_t kNoPostChecks = 0x40;   // return after the read-back merge
inline constexpr std::uint8_t kNoTwoPass = 0x80;
}  // namespace scanflag

inline constexpr std::uint16_t kCtlStatusFailFlags = 0x16C;
inline constexpr std::uint8_t kListTwoPlane = 0x01;  // list byte 0x1FE
inline constexpr std::uint8_t kListCacheTest = 0x04;

// `bad`: one bit per block, only set here. `ce`: the CE selector of the commands (0:
// nothing is scanned).
void C_ScanBB_SMTLC(sThrd& t, std::uint8_t* bad, std::uint8_t ce, std::uint8_t flags);

// The SLC-cache accounting of one block-mode result (raised to bySLCMaxECC for a cached
// block outside the test); returns the result to record.
std::uint8_t C_SlcCacheAccount(sThrd& t, std::uint8_t threshold, std::uint16_t block, std::uint8_t e);
// Recounts the real-SLC-cache bitmap ("Real SLC Cache:%d").
void C_CountRealSLCCache(sThrd& t);
// 1 when enough SLC blocks were found (SMINBLK, default wMaxBlock / 20).
int CheckSLCIsOK(sThrd& t);

}  // namespace binsort
