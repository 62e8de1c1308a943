// The read-parameter sweep of the FT flash parts: a read parameter of the flash itself,
// reached through raw NAND cycles, tuned by the page pre-test on the good SLC pages of
// the test blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binsort/context.h"

namespace binsort {

inline constexpr std::uint8_t kFtParamAddress = 0x87;
inline constexpr std::uint8_t kFtNoList = 0xFF;  // bFTParamCnt: the plain page test

// Raw NAND cycle kinds of D_NandCmd.
inline constexpr std::uint8_t kNandCycleCommand = 0;
inline constexpr std::uint8_t kNandCycleAddress = 1;
inline constexpr std::uint8_t kNandCycleData = 2;

bool IsED3SlcAccess(const sThrd& t);
bool IsHynixFTFlash(const sThrd& t);
bool IsToshibaFTFlash(const sThrd& t);
bool IsHynixFT(const sThrd& t);
bool IsToshibaFT(const sThrd& t);
bool IsFTFlash(const sThrd& t);

// One raw NAND cycle (E0 EE 05) and one data byte read (E0 EE 06, then a 2 ms pause).
bool D_NandCmd(sThrd& t, std::uint8_t kind, std::uint8_t value, bool flag);
bool D_NandReadByte(sThrd& t, std::uint8_t* out, bool flag);
// The parameter written and read with the cycles of the flash's family; nothing is sent
// for a part of neither family (the read then gives 0xFF).
void D_SetFTParam(sThrd& t, std::uint8_t value);
std::uint8_t D_GetFTParam(sThrd& t, std::uint8_t address);

// The sweep's start and end steps from HynixST and HynixET with their limits.
struct FtRange {
  int st = 0, et = 16;
};
FtRange S_FtRange(const sThrd& t);
// Fills bFTParamList/bFTParamCnt for pass 0 (coarse), 1 (fine) and 2 (plain). Returns
// false for a pass that is skipped (the fine one when the best is the start value).
bool S_FillFtPass(sThrd& t, int pass, const FtRange& r);

// The measured choice: position 0 unless a later one has more good pages, or as many
// with less than half the ECC sum of the best so far.
std::size_t S_PickFtBest(const std::uint32_t* good, const std::uint32_t* sum, std::size_t count);

}  // namespace binsort
