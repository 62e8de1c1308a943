// The XLC block scan: every candidate block programmed in its native (multi-level)
// mode, then read back one at a time with the controller's read retry active and
// sorted into good, good with retry, bad and bad with retry; its 4-bit level goes to
// the XLC level table and its failing word lines to the page-map collectors. The test
// form programs and reads only a sample of blocks.
#pragma once

#include <cstdint>

#include "binsort/context.h"

namespace binsort {

namespace xlcflag {
inline constexpr std::uint8_t kRepeatProgram = 0x01;  // op 0x34 with bErsCnt repeats
inline constexpr std::uint8_t kShuffle = 0x02;
inline constexpr std::uint8_t kPlain = 0x80;  // page mode, one plane, no status check, no merge
}  // namespace xlcflag

inline constexpr std::uint16_t kXlcFullScan = 0xFFFF;  // test count of the full scan
inline constexpr std::uint16_t kXlcMaxSamples = 128;
inline constexpr std::uint16_t kCtlAllFFRetry = 0x11;
inline constexpr std::uint16_t kCtlSlcBlkTable = 0xC0;  // 96 bytes
inline constexpr std::uint16_t kCtlRetrySetUp = 0x17C;

// `bad`: one bit per block, only set here. `ce`: the CE selector (0: nothing is done).
// `test_count`: kXlcFullScan, or the test form with at most min(count, 128) samples.
// Returns `ce`.
std::uint8_t C_ScanBB_XLC(sThrd& t, std::uint8_t* bad, std::uint8_t ce, std::uint8_t flags, std::uint16_t test_count);

// The SLC working blocks of one CE and die to control byte 0xC0 (big-endian block
// numbers within the CE at [CE][plane][slot], 0xFFFF = none); an empty slot disables
// its plane. 1 at once while the table is not valid or the die is disabled; else 1
// when every plane has all its blocks.
int C_LoadDieSlcBlkTable(sThrd& t, std::uint8_t ce, std::uint8_t die);

}  // namespace binsort
