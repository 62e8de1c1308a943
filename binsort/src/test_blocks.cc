// The test-block list and the controller's status-fail reports.
#include <algorithm>
#include <cstring>
#include <vector>

#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/pretests.h"

namespace binsort {

namespace {

constexpr int kSweeps = 100;
constexpr std::uint32_t kSlcShareOffset = 0x17000;
constexpr std::uint32_t kShareOffset = 0x19000;
constexpr std::uint32_t kMaxStatusBlocks = 512;

bool Ed3SlcAccess(const sThrd& t) { return t.bFlashType == 2 && (t.bEd3Flag & 0x04); }

// Sets the block's bit twice: in the drive-wide area, and in the share section of its CE, where
// blocks are numbered from the CE's own start. With 4096 blocks per CE, block 5000 becomes bit 904
// of section 1. Without a share, or with a CE past its sections, only the drive-wide bit is set.
void MarkStatusFail(sThrd& t, std::uint32_t block) {
  if (block >= kBlockBitmapBytes * 8) return;
  C_SetBit(S_GetStatusFailArea(t), block);
  const std::uint32_t per_ce = t.wMaxBlockPerCE ? t.wMaxBlockPerCE : 0x10000;
  const std::uint32_t ce = block / per_ce;
  if (!t.share || ce >= kShareSections) return;
  std::uint8_t* section = t.share + ce * kShareSectionBytes + (Ed3SlcAccess(t) ? kSlcShareOffset : kShareOffset);
  C_SetBit(section, block % per_ce);
}

}  // namespace

// Fills the list with up to count block numbers, big-endian, spread over the drive by a stride.
// The excluded bitmap starts as the known bad blocks and grows by the masked-out blocks and by
// each block taken, so no block is listed twice.
void S_SelectTestBlocks(sThrd& t, bool first_pass, std::uint8_t mask, int count) {
  const std::uint32_t max_block = t.wMaxBlock;
  // The list holds 254 block numbers; its last four bytes are the counter and the options.
  const std::uint32_t wanted = static_cast<std::uint32_t>(std::clamp(count, 0, int{kTestListMaxBlocks}));
  std::vector<std::uint8_t> excluded(t.known_bad, t.known_bad + sizeof t.known_bad);
  const std::uint32_t per_ce = t.wMaxBlockPerCE ? t.wMaxBlockPerCE : 0x10000;
  for (std::uint32_t b = 0; b < max_block; ++b) {
    const std::uint32_t ce = b / per_ce;
    const std::uint32_t plane = t.bMaxPlane ? (b % per_ce) % t.bMaxPlane : 0;
    // Mask bits 0-3 admit planes 0-3 and bits 4-7 admit CEs 0-3; higher planes and CEs are not
    // filtered. Mask 0x13 admits planes 0 and 1 of CE 0.
    const bool ce_out = ce < 4 && !((mask >> (4 + ce)) & 1);
    const bool plane_out = plane < 4 && !((mask >> plane) & 1);
    if (ce_out || plane_out) C_SetBit(excluded.data(), b);
  }
  std::memset(t.test_blocks, 0, sizeof t.test_blocks);
  std::memset(t.data, 0, sizeof t.data);
  if (wanted == 0 || max_block == 0) return;

  std::uint32_t start, stride;
  if (first_pass) {
    start = t.bFlashType == 2 ? 195 : 113;
    // The low bit keeps the stride odd and above zero, so the sweep always advances: 4096 blocks
    // and 254 wanted give 4080 / 254 = 16, hence 17.
    stride = ((max_block - max_block / wanted) / wanted) | 1;
  } else {
    start = 183;
    if (max_block <= 4096) stride = 157;
    else if (max_block <= 8192) stride = 369;
    else if (max_block <= 16384) stride = 593;
    else stride = ((max_block - max_block / wanted) / 32) | 1;
  }
  if (start >= max_block) start &= 0xFF;

  std::uint32_t listed = 0;
  auto take = [&](std::uint32_t b) {
    if (C_TestBit(excluded.data(), b) || !C_IsBlkEligible(t, static_cast<std::uint16_t>(b), false)) return;
    S_PutBE16(t.test_blocks + 2 * listed, static_cast<std::uint16_t>(b));
    C_SetBit(excluded.data(), b);
    t.test_blocks[511] = static_cast<std::uint8_t>(++listed);
  };
  // Each sweep begins one block later than the last, so it visits blocks the earlier ones stepped
  // over.
  for (int sweep = 0; sweep < kSweeps && listed < wanted; ++sweep)
    for (std::uint32_t b = start + sweep; b < max_block && listed < wanted; b += stride) take(b);
  // Whatever is still wanted is taken in plain order from block 0, which also reaches the blocks
  // below start.
  for (std::uint32_t b = 0; b < max_block && listed < wanted; ++b) take(b);
}

void S_SetStatusFailFlags(sThrd& t, bool erase, bool program) {
  D_WriteControlByte(t, kCtlStatusFail, static_cast<std::uint8_t>((erase ? 1 : 0) | (program ? 2 : 0)));
}

bool S_ReadStatusFailMap(sThrd& t, std::uint8_t* destination, std::size_t length) {
  return D_ReadCtrlMem(t, t.bVxChip == 6 ? kStatusFailMapAddress : 0, destination, length);
}

// With ED3 SLC access the bitmap lies behind the first one, at 32 bytes (256 blocks) per zone.
std::uint8_t* S_GetStatusFailArea(sThrd& t) {
  return Ed3SlcAccess(t) ? t.status_fail + std::size_t{t.bMaxZone} * 32 : t.status_fail;
}

// Bit i of the controller's map stands for block first + i. Blocks past the first 512 are not
// looked at.
void S_MarkStatusFailRange(sThrd& t, std::uint32_t first, std::uint32_t count) {
  const std::uint32_t n = std::min(count, kMaxStatusBlocks);
  std::uint8_t bits[kMaxStatusBlocks / 8] = {};
  if (n == 0) return;
  S_ReadStatusFailMap(t, bits, (n + 7) / 8);
  for (std::uint32_t i = 0; i < n; ++i)
    if (C_TestBit(bits, i)) MarkStatusFail(t, first + i);
}

// Here bit i stands for the i-th list entry, not for a block number: bit 3 marks the block stored
// in list bytes 6 and 7.
void S_MarkStatusFailList(sThrd& t, const std::uint8_t* list, std::uint32_t count) {
  const std::uint32_t n = std::min(count, kMaxStatusBlocks);
  std::uint8_t bits[kMaxStatusBlocks / 8] = {};
  if (n == 0) return;
  S_ReadStatusFailMap(t, bits, (n + 7) / 8);
  for (std::uint32_t i = 0; i < n; ++i)
    if (C_TestBit(bits, i)) MarkStatusFail(t, S_GetBE16(list + 2 * i));
}

}  // namespace binsort
