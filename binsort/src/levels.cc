/*
 * Turns read results into a sorting level per block and keeps the levels as nibbles, two blocks to
 * a byte. C_BuildThresholds must run first: it fills the threshold list that C_EccToLevel searches
 * and leaves the base and increment of the allowed level for C_GetScanThresholds. C_RecordLevel
 * then looks up a result's level and stores it in both the shared section and the caller's table.
 * Levels 1 to 15 grow with the error count, while 0 marks a bad block.
 */
#include "binsort/levels.h"

#include <algorithm>

#include "binsort/device.h"
#include "binsort/settings_log.h"

namespace binsort {

namespace {

bool ToshibaLevelRule(const sThrd& t) {
  const std::uint8_t id[5] = {0xDE, 0x94, 0x82, 0x76, 0x56};
  return (t.bVender == 0x98 || t.bVender == 0x45) && std::equal(id, id + 5, t.flash_id + 1);
}

// Rounded half up: b x (level + 1), or 13 b + (level - 12) b / 2, with b = eccBits / 16.
std::uint8_t CommonBase(std::uint8_t ecc_bits, int level) {
  // With 72 ECC bits, level 8 gives 1296, plus 16 and divided by 32 is 41; level 13 gives 1944 and
  // so 61.
  const int num = level <= 12 ? ecc_bits * 2 * (level + 1) : ecc_bits * 26 + (level - 12) * ecc_bits;
  return static_cast<std::uint8_t>((num + 16) / 32);
}

std::uint8_t Increment(std::uint8_t scan_ecc, std::uint8_t one, std::uint8_t two) {
  return scan_ecc == 1 ? one : scan_ecc == 2 ? two : 0;
}

// The nibble rule shared by the table and the section copy.
std::uint8_t ApplyRule(std::uint8_t* table, std::uint32_t block, std::uint8_t result, std::uint8_t level) {
  // A block keeps its worst level: 5 stays 5 after a 3 and becomes 7 after a 7. Level 0 is final
  // unless the forced-good result resets it to 1.
  const std::uint8_t nibble = C_Nibble(table, block);
  if (result == kResultForcedGood)
    C_SetNibble(table, block, 1);
  else if (level == 0 || nibble == 0)
    C_SetNibble(table, block, 0);
  else if (nibble < level)
    C_SetNibble(table, block, level);
  // Reports the level of this result, not the stored one; bad becomes 16 so that it ranks beyond
  // 15.
  return level == 0 ? 16 : level;
}

}  // namespace

// Even blocks use the low half and odd blocks the high half: block 5 is the high nibble of byte 2.
std::uint8_t C_Nibble(const std::uint8_t* table, std::uint32_t block) {
  const std::uint8_t b = table[block / 2];
  return (block & 1) ? static_cast<std::uint8_t>(b >> 4) : static_cast<std::uint8_t>(b & 0x0F);
}

void C_SetNibble(std::uint8_t* table, std::uint32_t block, std::uint8_t value) {
  std::uint8_t& b = table[block / 2];
  b = (block & 1) ? static_cast<std::uint8_t>((b & 0x0F) | (value << 4))
                  : static_cast<std::uint8_t>((b & 0xF0) | (value & 0x0F));
}

std::uint8_t C_EccBits(const sThrd& t) { return t.bVxEccIdx < 10 ? kEccBits[t.bVxEccIdx] : kEccBits[9]; }

// Leaves its answer in t.bLevelBase and t.bLevelInc, so each call replaces the values of the one
// before.
void C_CalcLevelEccBits(sThrd& t, std::uint8_t level) {
  int l = level;
  if (l == 8 && ToshibaLevelRule(t)) l = 9;
  const std::uint8_t ecc = C_EccBits(t);
  const std::uint8_t scan = t.opt.bScanEcc;
  // Controller 5 follows the K641 rules where only those are defined (above level 12,
  // the ForceECC cap); its common base is 0 (b = 0).
  const bool k641 = t.bVxChip == 6;
  // Type 2 flash whose generation code lacks bit 2 takes the fixed steps further down; everything
  // else uses the common base.
  if (!(t.bFlashType == 2 && !(t.bFlashGenCode & 0x04))) {
    t.bLevelBase = k641 ? CommonBase(ecc, l) : 0;
    t.bLevelInc = t.bPageType == 2 ? Increment(scan, 3, 6) : Increment(scan, 2, 4);
    return;
  }
  // Level 5 gives 24 for ECC index 7 or 9 and 20 otherwise. Above 12 the base climbs from 52 in
  // whole steps: with 72 bits a step is 3, so level 15 gives 61.
  if (l <= 12)
    t.bLevelBase = static_cast<std::uint8_t>(l == 0 ? 2 : (t.bVxEccIdx == 7 || t.bVxEccIdx == 9) ? (l + 1) * 4 : l * 4);
  else
    t.bLevelBase = static_cast<std::uint8_t>((l - 12) * ((ecc - 52) / 6) + 52);
  t.bLevelInc = (k641 && ecc == 56) ? 0 : Increment(scan, 3, 6);
}

void C_BuildThresholds(sThrd& t) {
  const std::uint8_t ecc = C_EccBits(t);
  for (std::uint8_t l = 0; l < 16; ++l) {
    C_CalcLevelEccBits(t, l);
    // Capped at the ECC strength, since more errors than that cannot be corrected.
    t.thr[l] = static_cast<std::uint8_t>(std::min<int>(ecc, t.bLevelBase + t.bLevelInc));
  }
  // The loop ends with the values of level 15, so the allowed level is calculated again before its
  // sum goes to the controller.
  C_CalcLevelEccBits(t, std::min<std::uint8_t>(t.bAllowEccLvl, 15));
  C_SetSortingEcc(t, static_cast<std::uint8_t>(t.bLevelBase + t.bLevelInc));
}

// Picks the lowest level whose threshold covers the result: with 20 at level 5 and 24 at level 6,
// a result of 22 gives 6. Anything above the last threshold is bad.
std::uint8_t C_EccToLevel(const sThrd& t, std::uint8_t result) {
  if (result > t.thr[15]) return 0;
  for (std::uint8_t l = 1; l < 16; ++l)
    if (t.thr[l] >= result) return l;
  return 15;
}

std::pair<std::uint8_t, std::uint8_t> C_GetScanThresholds(const sThrd& t) {
  const int base = t.bLevelBase, inc = t.bLevelInc, ecc = C_EccBits(t);
  const std::uint8_t scan = t.opt.bScanEcc;
  auto thr = [&](int i) { return static_cast<int>(t.thr[std::min(i, 15)]); };
  int s = base, r = base;
  if (t.opt.xReadAfterWriteFullBlk) {
    s = scan == 3 ? base : scan == 2 ? thr(t.bAllowEccLvl + 1) : scan == 1 ? thr(t.bAllowEccLvl + 2) : base;
    r = scan == 3 ? base : scan == 2 ? thr(t.bAllowEccLvl + 2) : base + 4;
  } else {
    if (t.bVxChip == 6 && (scan == 1 || scan == 2)) {
      // Takes half or a quarter of the room left above the base: with 72 bits and a base of 40,
      // mode 2 gives 56 and mode 1 gives 48. The increment is the lower limit.
      const int d = (ecc - base) / (scan == 2 ? 2 : 4);  // toward zero
      s = base + std::max(d, inc);
    }
    r = scan == 3 ? base : base + inc;
  }
  return {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(r)};
}

void C_SetSortingEcc(sThrd& t, std::uint8_t value) {
  const int force = S_GetSetting(t, Setting::kForceECC);
  if (force != 0) {
    const int ecc = C_EccBits(t);
    // A forced value above the ECC strength becomes two less than the strength: 80 on 72 bits
    // gives 70.
    value = static_cast<std::uint8_t>(force > ecc ? ecc - 2 : force);
  }
  S_Log(t, S_Format("Sorting ECC: %d", value), kLogDetails);
  D_WriteControlByte(t, kCtlSortingEcc, value);
}

std::uint8_t C_RecordShareLevel(sThrd& t, std::uint8_t result, std::uint16_t block) {
  const std::uint8_t level = C_EccToLevel(t, result);
  // With no blocks per chip enable known, the large divisor puts every 16-bit block number in
  // section 0. With 2048 per chip enable, block 5000 is block 904 of section 2.
  const std::uint32_t per_ce = t.wMaxBlockPerCE ? t.wMaxBlockPerCE : 0x10000;
  const std::uint32_t ce = block / per_ce;
  if (!t.share || ce >= kShareSections) return 16;
  std::uint8_t* table = t.share + ce * kShareSectionBytes + ((t.bEd3Flag & 0x04) ? 0x2100 : 0xE400);
  return ApplyRule(table, block % per_ce, result, level);
}

std::uint8_t C_RecordLevel(sThrd& t, std::uint8_t* table, std::uint8_t result, std::uint16_t block) {
  if (block & 0x8000) return 0;  // a flagged number is no block: nothing is recorded
  C_RecordShareLevel(t, result, block);
  return ApplyRule(table, block, result, C_EccToLevel(t, result));
}

std::uint8_t C_GetLevel(const sThrd& t, std::uint16_t block) {
  // A flagged number has no table entry, so it reports the best level instead of indexing past the
  // table.
  if (block & 0x8000) return 1;
  return C_Nibble((t.bEd3Flag & 0x04) ? t.slc_levels : t.xlc_levels, block);
}

// Sets blocks marked in the result map to level 0, which later results cannot raise except by
// forcing them good.
void C_ClearLevels(sThrd& t, int which) {
  const std::uint8_t* map = which == 1 ? t.slc_result_map : t.xlc_result_map;
  std::uint8_t* table = which == 1 ? t.slc_levels : t.xlc_levels;
  for (std::uint32_t b = 0; b < t.wMaxBlock; ++b)
    if (map[b / 8] & (1u << (b % 8))) C_SetNibble(table, b, 0);
}

}  // namespace binsort
