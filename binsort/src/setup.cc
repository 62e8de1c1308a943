/*
 * Fills the thread state for a sort run from the caller's input, the sort_out buffer, the
 * controller's memory and the settings file. S_InitializeInput1 runs the steps in a fixed order,
 * because later ones use fields that earlier ones set: the address map comes before the control
 * memory reads, the plane count before the two-plane rules. Later steps also override defaults of
 * earlier ones, so moving an assignment can change the result. Without a sort_out buffer it stops
 * after copying the input. The remaining public functions work out frame offsets, spare bytes and
 * the next weaker ECC index from the ECC tables.
 */
#include "binsort/setup.h"

#include <algorithm>
#include <cstring>

#include "binsort/device.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/settings_log.h"
#include "binsort/text_dumps.h"

namespace binsort {

namespace {

constexpr std::uint8_t kFlashTypeEd3 = 2;
constexpr std::uint8_t kController6 = 6;

bool Ed3(const sThrd& t) { return t.bFlashType == kFlashTypeEd3; }
bool Chip6(const sThrd& t) { return t.bVxChip == kController6; }

// An index outside the table counts as no parity, so the size formulas still work instead of
// reading past the table.
std::uint8_t Parity(std::uint8_t ecc_index) { return ecc_index < kEccIndexCount ? kEccParity[ecc_index] : 0; }

// Steps 1-2: identity, geometry of the input, the option block and the address map.
void CopyInput(sThrd& t, const _stSortInput& in) {
  t.input = in;
  t.bPortID = in.bPortID;
  t.bIndex = in.bIndex;
  t.handle = in.handle;
  t.bVxChip = in.bVxChip;
  t.bVender = in.bVender;
  t.bPageType = in.bPageType;
  t.bFlashType = in.bFlashType;
  // Zones of 256 blocks, rounded up: 1000 blocks give 1255 / 256 = 4.
  t.bMaxZone = static_cast<std::uint8_t>((std::uint32_t{in.wMaxBlock} + 255) / 256);
  t.wMaxBlock = in.wMaxBlock;
  t.block_map.assign((std::size_t{in.wMaxBlock} + 7) / 8, 0);
  t.wMaxPage = in.wMaxPage;
  t.bMaxSector = in.bMaxSector;
  t.bMaxKOrg = static_cast<std::uint8_t>(in.bMaxSector / 2);
  t.wPageSize = in.wPageSize;
  t.bVxEccIdx = in.bVxEccIdx;
  t.bVxEccIdxOrg = in.bVxEccIdx;
  t.bExitState = -1;
  // This points into sort_out and is not a copy, so the buffer must outlive t, and the
  // partial-sort writes in ReadOptions land in that buffer.
  t.new_para = t.sort_out ? reinterpret_cast<_stSortNewPara*>(t.sort_out + sortout::kNewPara) : nullptr;
  t.bInit4Variant = t.new_para ? t.new_para->bInit4Variant : 0;
  // Must run before ReadControllerAndDefaults, which takes its read addresses from t.addr.
  if (Chip6(t)) S_SetControllerAddressMap(t, t.bInit4Variant != 0);
}

// Steps 3-7: the geometry block, the FMC block, the scan bytes and the defaults.
void ReadControllerAndDefaults(sThrd& t, const _stSortInput& in) {
  t.bSPGA = static_cast<std::uint8_t>(S_GetSetting(t, Setting::kSPGA));
  std::uint8_t geometry[16] = {};
  D_ReadCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + ctl::kGeometry), geometry, sizeof geometry);
  t.bMaxCE = geometry[1];
  t.wMaxBlockPerCE = S_GetBE16(geometry + 4);
  if (Chip6(t)) {
    std::uint8_t fmc[kFmcBlockBytes] = {};
    D_ReadCtrlMem(t, t.addr.fmc_block, fmc, sizeof fmc);
    t.bFrameExtra = (fmc[39] & 1) ? 8 : 12;
    t.opt.bBclBytes = 2;
  }
  // Bit 6 is dropped: 0x41 becomes 0x01. The low three bits and bits 3 to 5, which S_ScanTypeOf
  // looks at, are kept.
  t.bSortScanType = static_cast<std::uint8_t>(in.bType & ~0x40);
  t.bModeBits = in.bScramble ? 0x80 : 0;
  t.bPattern = Ed3(t) ? 2 : in.bPattern;
  t.bScanCnt = in.bScanCnt;
  t.bScanBlkMode = in.bScanBlkMode;
  t.bAllowEccLvl = in.bAllowEccLvl;
  if (Chip6(t)) t.bEccBase = t.bVxEccIdx < kEccIndexCount ? kEccBits[t.bVxEccIdx] : 0;

  std::memset(t.page_state, 0xFF, sizeof t.page_state);
  std::memset(t.table4k, 0, sizeof t.table4k);
  // Copies a run of consecutive members starting at bFreqLevel, so their order and packing in
  // _stSortInput must not change.
  std::memcpy(t.timing, &in.bFreqLevel, kSortTimingBytes);
  if (Chip6(t)) std::memset(t.mode_bytes, 0, sizeof t.mode_bytes);

  // Stays 1 unless ReadBootInformation reads a plane count, which it does for controller 6; with 1
  // plane ApplyPlaneRules turns two-plane scanning off.
  t.bMaxPlane = 1;
  t.opt.bErsCnt = static_cast<std::uint8_t>(S_GetSetting(t, Setting::kErsCnt));
  t.bSetupCounter = 5;
  t.opt.xDummyOff = 0;
  t.bSrcBlkCnt = t.bInterBlkCnt = 3;
  t.xSourceBlk = (t.bSortScanType & 7) == 1 ? 0 : 1;
  t.block_state.assign((std::size_t{t.wMaxBlock} + 3) / 4, 0);
  std::memset(t.status_buf, 0, sizeof t.status_buf);
}

// Steps 10-13: planes, cell mode, the flash parameters, dies and the given-bad blocks.
void ReadBootInformation(sThrd& t) {
  const std::uint8_t* so = t.sort_out;
  if (Chip6(t)) {
    t.bMaxPlane = so[sortout::kPlanes] & 7;
    t.bBootFlag23 = (so[sortout::kBootFlags23] >> 1) & 1;
    t.bCellMode = so[sortout::kCellMode] & 7;
    if (t.bCellMode != 1 && t.bCellMode != 2) t.opt.bBclBytes = 1;
  }
  // kForce2 defaults to 1, so unless the file sets it to 0 this overrides the 1 chosen above by
  // cell mode.
  if (S_GetSetting(t, Setting::kForce2) != 0) t.opt.bBclBytes = 2;
  // The parameters go behind the six id bytes that S_InitializeInput1 has already copied.
  std::memcpy(t.flash_id + 6, so + sortout::kFlashParams, sortout::kFlashParamBytes);
  t.bDiesPerCE = so[sortout::kNewPara + offsetof(_stSortNewPara, bDiesPerCE)];
  t.wBlkPerDie = S_GetBE16(so + sortout::kNewPara + offsetof(_stSortNewPara, wBlkPerDie));
  t.wValidBlkPerDie = S_GetBE16(so + sortout::kNewPara + offsetof(_stSortNewPara, wValidBlkPerDie));
  // One die that holds all the blocks means a single die and a single CE, so this replaces the
  // per-CE count taken from the geometry block.
  if (t.wValidBlkPerDie == t.wMaxBlock) {
    t.bDiesPerCE = 1;
    t.wMaxBlockPerCE = t.wMaxBlock;
  }
  std::memcpy(t.known_bad, so + sortout::kGivenBadBitmap, std::min(sizeof t.known_bad, sortout::kGivenBadBytes));
  std::memcpy(t.given_bad, t.known_bad, sizeof t.given_bad);
}

// Step 14: the options of the option block.
void ReadOptions(sThrd& t) {
  // Needs a non-null new_para, which holds because S_InitializeInput1 returns early without
  // sort_out.
  _stSortNewPara& p = *t.new_para;
  SortOptions& o = t.opt;
  const std::uint8_t b0 = p.bOption;
  o.bHY_ChkInterCB = (b0 >> 1) & 1;
  t.bPairCheck = o.bHY_ChkInterCB;
  o.bUseRBDelayBlk = (b0 >> 3) & 1;
  o.xRandDmyOff = (b0 >> 4) & 1;
  // Replaces the 0 set with the defaults. Flash type 2 gets 1, which makes S_CheckResort decline.
  o.xDummyOff = Ed3(t) ? 1 : (b0 >> 5) & 1;
  o.xWorkAroundErase = Ed3(t) ? (b0 >> 6) & 1 : 0;
  o.bWorkAroundEraseCnt = (Ed3(t) && t.bVender == 0xAD) ? 1 : 8;
  if (b0 & 0x80) {
    if (Chip6(t) && !t.bInit4Variant) D_ReadCtrlMem(t, kCeCountAddress, &t.bMaxCE, 1);
    if (Ed3(t)) {
      o.xE3NandEd3 = 1;
      t.bEd3Family = 0;
    }
  }
  o.bSortClkSetting = p.bSortClkSetting < 9 ? p.bSortClkSetting : 0;
  o.bScanEcc = p.bScanEcc;
  o.xPeekStrongWeakPair = p.bOption3 & 1;
  o.xCheckHWrite = (p.bOption3 >> 1) & 1;
  o.xPartialSort = (p.bOption3 >> 2) & 1;
  o.xUsePageMode = p.bOption4 & 1;
  if ((t.bSortScanType & 7) == 1) {
    o.xUsePageMode = 1;
    t.xSourceBlk = 0;
  }
  o.xED3BlockModeFirst = (p.bOption4 >> 1) & 1;
  o.xUse2Group = p.xUse2Group;
  o.bScanPopErase = p.bScanPopErase;
  o.xDisableReadRetry = p.xDisableReadRetry;
  o.xReadAfterWriteFullBlk = Ed3(t) ? 0 : p.xReadAfterWriteFullBlk;
  o.xBlcUseLowerEcc = p.xBlcUseLowerEcc;
  o.xOneTimeScan = p.xOneTimeScan;
  // A count of 0 or 1 is treated as not given and becomes 3; a count of 5 stays 5.
  t.xMaxWriteGiven = p.bMaxWriteCnt >= 2;
  o.bMaxWriteCnt = t.xMaxWriteGiven ? p.bMaxWriteCnt : 3;
  o.bSortSettings = p.bSortSettings;
  std::memcpy(t.retry_file, p.szRetryFile, sizeof t.retry_file);
  t.wValue50 = S_GetBE16(p.wValue50);
  // ApplyPlaneRules runs later and reads p again, so clearing xChkScanUse2Plane here turns
  // two-plane scanning off for a partial sort.
  if (o.xPartialSort) {
    p.bScanEcc = 3;
    p.xUse2Group = 0;
    p.xDisableReadRetry = 1;
    p.xChkScanUse2Plane = 0;
    p.bMaxWriteCnt = 1;
    std::memcpy(t.partial_map, t.sort_out + sortout::kPartialBitmap, sortout::kPartialBytes);
    o.xDisableManualBCL = 1;
    o.xBlcUseLowerEcc = 0;
    o.xUsePageMode = 1;
  }
}

// Steps 15-16: two-plane scanning, the status-fail flags and the erase-all rule.
void ApplyPlaneRules(sThrd& t) {
  const _stSortNewPara& p = *t.new_para;
  SortOptions& o = t.opt;
  o.xChkScanUse2Plane = (p.xChkScanUse2Plane && t.bMaxPlane > 1) ? p.xChkScanUse2Plane : 0;
  if (Ed3(t) && t.bPageType != 5) o.xChkScanUse2Plane = 0;
  if (S_GetSetting(t, Setting::kForce1P) != 0) o.xChkScanUse2Plane = 0;
  o.xSGAP_DDR_SCAN = o.bSortSettings & 1;
  o.xSGAP_PE_STATUS = (o.bSortSettings >> 1) & 1;
  if (Chip6(t)) o.xGetEraseStatusFail = o.xGetProgStatusFail = 1;
  if (p.xDisableManualBCL == 1) o.xDisableManualBCL = 1;
  static constexpr std::uint8_t kEraseAllId[6] = {0x45, 0x3C, 0x98, 0xB3, 0x76, 0x72};
  // Relies on xChkScanUse2Plane being final, so this must stay below the rules that clear it.
  if (std::memcmp(t.flash_id, kEraseAllId, 6) == 0 && o.xChkScanUse2Plane && t.bCellMode == 1) {
    t.xEraseAllBeforeVerify = 1;
    D_WriteControlByte(t, ctl::kB5, 1);
  }
}

// Step 19: entry j = j for every page the list can hold; the count is cut likewise.
void BuildDefaultList(sThrd& t) {
  std::memset(t.list_default, 0, kPageListBytes);
  const std::uint16_t n = std::min<std::uint16_t>(t.wMaxPage, kMaxListEntries);
  for (std::uint16_t j = 0; j < n; ++j) S_PutBE16(t.list_default + 2 * j, j);
  SetListCount(t.list_default, n);
}

}  // namespace

std::uint16_t S_FrameStart(std::uint8_t ecc_index, std::size_t k) {
  if (k == 0 || ecc_index >= kEccIndexCount) return 0;
  // Frame 0 starts at 0 and later ones are shifted by 8 bytes. With a parity of 100, frame 2
  // starts at 2 * 1124 + 8 = 2256.
  return static_cast<std::uint16_t>(k * (1024u + kEccParity[ecc_index]) + 8);
}

void S_FrameStartTable(std::uint8_t ecc_index, std::uint8_t out[2 * kFrameStarts]) {
  for (std::size_t k = 0; k < kFrameStarts; ++k) S_PutBE16(out + 2 * k, S_FrameStart(ecc_index, k));
}

// Looks for the first index whose rank is exactly one lower. Rank 0, an index outside the table or
// a gap in the ranks gives 0xFF.
std::uint8_t S_NextWeakerEcc(const sThrd& /*t*/, std::uint8_t ecc_index) {
  if (ecc_index >= kEccIndexCount || kEccRank[ecc_index] == 0) return 0xFF;
  for (std::uint8_t i = 0; i < kEccIndexCount; ++i)
    if (kEccRank[i] + 1 == kEccRank[ecc_index]) return i;
  return 0xFF;
}

std::uint16_t S_SpareBytes(const sThrd& t, std::uint8_t ecc_index) {
  const int parity = Parity(ecc_index);
  // With a page of 18432 bytes, 16 frames and a parity of 100, the first form leaves 18432 - 16 *
  // 1128 - 2 = 382 bytes and the second, with 8 extra bytes, 18432 - 16 * 1124 - 8 = 440. A
  // negative result is returned as 0.
  const int v = t.bSPGA ? t.wPageSize - t.bMaxKOrg * (1028 + parity) - 2
                        : t.wPageSize - t.bMaxKOrg * (1024 + parity) - t.bFrameExtra;
  return static_cast<std::uint16_t>(std::max(v, 0));
}

void S_SpareBytesSPGA(const sThrd& t, std::uint16_t& result, std::uint8_t ecc_index) {
  // When bSPGA is 0 the caller's value is left as it was.
  if (t.bSPGA) result = S_SpareBytes(t, ecc_index);
}

void S_InitializeInput1(sThrd& t, const _stSortInput& input) {
  // Set before CopyInput, which derives new_para from it. If the handle resolves to null, an
  // earlier sort_out stays in use.
  if (std::uint8_t* so = ResolveSortOut(input.hSortOut)) t.sort_out = so;
  CopyInput(t, input);
  if (!t.sort_out) return;  // nothing to read: the input check refuses the run
  ReadControllerAndDefaults(t, input);
  std::memcpy(t.flash_id, t.sort_out + sortout::kFlashId, 6);
  if (Ed3(t) && Chip6(t)) S_ApplyFlashModels(t);
  ReadBootInformation(t);
  ReadOptions(t);
  ApplyPlaneRules(t);
  S_WriteSInit(t);
  if (Chip6(t)) C_LoadPageGroupLists(t);
  BuildDefaultList(t);
}

}  // namespace binsort
