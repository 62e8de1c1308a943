// The option setters a scan runs after sorting, before the scan parameter
// check: the sort-out header's and the host record's bits into BootInfo, its
// card-mode bytes and the host's CIS variable and option bytes; the bin-level
// tables and the target bin; the root search's all-good bitmap; and the
// external copy-back query.
#include <algorithm>
#include <cstring>
#include <optional>

#include "dginit_common/services.h"
#include "dginit_k537/dginit_k537.h"

namespace {

constexpr std::size_t kRepeatErase = 0x0815;
constexpr std::size_t kRepeatProgram = 0x0816;
constexpr std::size_t kOperation817 = 0x0817;
constexpr std::size_t kOperation819 = 0x0819;
constexpr std::size_t kOperation81A = 0x081A;
constexpr std::size_t kSpecialBits = 0x081C;
constexpr std::size_t kSpecialBits2 = 0x081E;
// Caps the repeat count stored in the host record, and is also the value DoSetFlashOperationParam
// falls back to for the command repeat count.
constexpr std::uint8_t kMaxProgramCnt = 5;
constexpr std::uint8_t kRetryTimingTable[] = {0x33, 0x22, 0x11, 0x01};  // CIS option byte 26
constexpr std::uint8_t kUnpatchedFlashId[] = {0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80};
constexpr std::uint16_t kFewestGoodBlocks = 56;
constexpr std::size_t kMaxCes = 8;
constexpr std::size_t kMaxPlanes = 8;

// A null byte is skipped here and in ClearBits, so the setters can pass a CIS byte the host did
// not supply without checking it first.
void SetBits(std::uint8_t* byte, std::uint8_t bits) {
  if (byte != nullptr) *byte |= bits;
}
void ClearBits(std::uint8_t* byte, std::uint8_t bits) {
  if (byte != nullptr) *byte &= static_cast<std::uint8_t>(~bits);
}

}  // namespace

// --- The option setters ------------------------------------------------------------------

void CDgInitK537::DoSaveDebugInfo() {
  if (m_pBootInfo == nullptr || m_pSortInfo == nullptr) return;
  const _stSort_Info_K537& r = *m_pSortInfo;
  const qv::K537BootInfo b = Boot();
  std::uint8_t* debug = b.bDebugInfo().data();
  // Bits 2-5: the plane decision, the option mode, the relaxed target.
  const auto mode_bits = [&] {
    // A plane decision other than 1 or 2 leaves both of its bits clear. Decision 2 with a non-zero
    // nGroupMode gives 0x08 | 0x20 = 0x28.
    std::uint8_t bits = 0;
    if (r.bPlaneModeDecision == 1) bits |= 0x04;
    if (r.bPlaneModeDecision == 2) bits |= 0x08;
    if (m_bChangeOptMode != 0) bits |= 0x10;
    if (r.nGroupMode != 0) bits |= 0x20;
    return bits;
  };
  if (m_bReMP != 0) {
    // A first byte of 0xFF is treated as never written. Both bytes are zeroed, since the masks
    // below would otherwise keep the set bits as if they were earlier results.
    if (debug[0] == 0xFF) debug[0] = debug[1] = 0;
    // A zero option keeps the low two bits of the earlier run instead of clearing them.
    if (r.bOption76 != 0) debug[0] = static_cast<std::uint8_t>((debug[0] & 0xFC) | r.bOption76);
    // With this special-case bit set, the earlier mode bits stay as they are; only the low two
    // bits may have changed by now.
    if ((b.bSpecialCase() & 0x08) != 0) return;
    // Bits 2-5 are cleared before the new ones go in, so a mode that no longer applies does not
    // linger. An old 0xC5 with decision 2 alone becomes 0xC1 | 0x08 = 0xC9, keeping bits 0, 6 and
    // 7.
    debug[0] = static_cast<std::uint8_t>((debug[0] & ~0x3C) | mode_bits());
    return;
  }
  // Outside a re-run the byte is assigned, not merged, so nothing of its old content survives.
  debug[0] = static_cast<std::uint8_t>(r.bOption76 | mode_bits());
  if (r.bOption73 != 0) debug[0] |= 0x40;
  if ((r.bSortOptions & 0x01) != 0 && b.wFlashPagePerBlock() <= 512 && b.FSFlashMode() == 1) debug[0] |= 0x80;
  debug[1] = r.bSortOption98597;
}

// Edits single bits of the card-mode bytes, CIS variable bytes 0 and 2 and CIS option bytes 3 and
// 13 in place; their other bits keep the host's values. Only the host record is required, as every
// CIS byte may be absent.
void CDgInitK537::DoSetDowngradeParam() {
  if (m_pBootInfo == nullptr) return;
  const qv::K537BootInfo b = Boot();
  std::uint8_t* const var0 = m_ppCISVarByte[0];
  std::uint8_t* const var2 = m_ppCISVarByte[2];
  b.bFS_Card_Mode()[3] |= 0x40;
  // Mode 3 is folded into mode 0. DoSetFlashOperationParam treats the two alike, and modes 1 and 2
  // pass through unchanged.
  if (b.ExtOperationMode() == 3) b.ExtOperationMode(0);
  ClearBits(m_pCISOption != nullptr ? &m_pCISOption[3] : nullptr, 0x20);
  // The third condition reads the byte's own state, so either bit already present brings in the
  // other: 0x20 becomes 0x28.
  const bool erase_work_around = m_bWorkAroundErase != 0 ||
                                 (m_pSortInfo != nullptr && m_pSortInfo->bSortOptions == 4) ||
                                 (var2 != nullptr && (*var2 & 0x28) != 0);
  if (erase_work_around) SetBits(var2, 0x28);
  b.bExt_Card_Mode()[0] &= 0x3F;
  ClearBits(var0, 0x80);
  const auto id = b.bFlashID();
  // The whole ID is compared, so a single differing byte is enough to set the two bits.
  if (!std::equal(id.begin(), id.end(), std::begin(kUnpatchedFlashId))) SetBits(var2, 0x03);
  ClearBits(var2, 0x04);
  SetBits(m_pCISOption != nullptr ? &m_pCISOption[13] : nullptr, 0x20);
}

// Rebuilds both special bytes of the host record from two sort-out bytes and the sort record. The
// local `special` gathers the bits and is stored whole, so a new bit has to be added before the
// store that publishes it.
void CDgInitK537::DoSetSpecialCaseFlag() {
  if (m_pBootInfo == nullptr || m_pSortInfo == nullptr) return;
  const _stSort_Info_K537& r = *m_pSortInfo;
  const qv::K537BootInfo b = Boot();
  const std::uint8_t bits = m_SortOut[kSpecialBits];
  const std::uint8_t bits2 = m_SortOut[kSpecialBits2];
  const bool ed3_mode = b.FSFlashMode() == 4 || b.FSFlashMode() == 5;
  // Yields an empty optional when there is no second group, so each copy to its record is skipped
  // by the same test.
  const auto group1 = [this]() -> std::optional<qv::K537BootInfo> {
    if (m_pBootInfoG1 == nullptr) return std::nullopt;
    return qv::K537BootInfo(std::span<std::uint8_t, qv::kK537BootInfoBytes>(m_pBootInfoG1, qv::kK537BootInfoBytes));
  };
  b.bSpecialCase(0);
  b.bSpecialFlags2(0);
  std::uint8_t special = 0;
  if ((bits & 0x04) != 0) {
    special |= 0x10;
    if (r.nOption69 != 0 && !ed3_mode) special |= 0x04;
    b.bSpecialCase(special);
    // Group 1 gets the bits gathered so far; the 0x40 or 0x20 bit decided below reaches it through
    // the second copy.
    if (const auto g1 = group1()) g1->bSpecialCase(special);
  } else {
    // Flash mode 1 becomes 6 and mode 2 becomes 7. Other modes keep their value but still get bit
    // 0x01, which DoSetFlashOperationParam later reads when it picks the command repeat count.
    if (b.FSFlashCode() == 1 && (bits & 0x08) != 0) {
      special |= 0x01;
      if (b.FSFlashMode() == 1) b.FSFlashMode(6);
      else if (b.FSFlashMode() == 2) b.FSFlashMode(7);
    }
    const bool flash_mode_ed3 = b.FSFlashMode() == 4 || b.FSFlashMode() == 5;
    if ((r.nOption69 != 0 || (r.bOptionBits & 0x40) != 0) && !flash_mode_ed3) special |= 0x04;
  }
  // The two bits exclude each other and 0x40 wins: a sort-out byte with 0x60 set yields only 0x40.
  if ((bits & 0x40) != 0) special |= 0x40;
  else if ((bits & 0x20) != 0) special |= 0x20;
  b.bSpecialCase(special);
  if ((bits & 0x60) != 0 && (special & 0x10) != 0)
    if (const auto g1 = group1()) {
      g1->bSpecialCase(b.bSpecialCase());
      g1->bSpecialFlags2(b.bSpecialFlags2());
    }
  std::uint8_t flags2 = 0;
  // The sort-out bit works inverted: 0x08 is set when 0x02 is clear. With 0x42 it is set as well,
  // because 0x40 has already reached `special`.
  if ((bits & 0x02) == 0 || (special & 0x40) != 0) flags2 |= 0x08;
  if (r.nOption98631 == 1) flags2 |= 0x10;
  if ((bits2 & 0x01) != 0) flags2 |= 0x02;
  b.bSpecialFlags2(flags2);
  // Runs after the special byte is stored, because the helper edits that byte in the record rather
  // than the local.
  if (r.nH2Optimize != 0) DoSetH2OptimizeModeSetting();
  if ((bits2 & 0x02) != 0) b.bExt_Card_Mode()[0] |= 0x20;
}

// Acts only in flash modes 4 and 5; in other modes neither the CIS bytes nor the record change.
void CDgInitK537::DoSetH2OptimizeModeSetting() {
  if (m_pBootInfo == nullptr) return;
  const qv::K537BootInfo b = Boot();
  if (b.FSFlashMode() != 4 && b.FSFlashMode() != 5) return;
  std::uint8_t* const var3 = m_ppCISVarByte[3];
  SetBits(var3, 0x08);
  // Having just been set, the bit can only be missing when byte 3 itself is absent, so byte 4 is
  // changed only together with byte 3.
  if (var3 != nullptr && (*var3 & 0x08) != 0) SetBits(m_ppCISVarByte[4], 0x04);
  b.bSpecialCase(static_cast<std::uint8_t>(b.bSpecialCase() & ~0x02));
}

// Turns four sort-out bytes into the record's flash operation bytes and the CIS options. It reads
// the special byte and flash mode that DoSetSpecialCaseFlag writes, so that setter has to run
// first.
void CDgInitK537::DoSetFlashOperationParam() {
  if (m_pBootInfo == nullptr) return;
  const qv::K537BootInfo b = Boot();
  std::uint8_t* const option = m_pCISOption;
  const auto set_option = [option](std::size_t i, std::uint8_t v) {
    if (option != nullptr) option[i] = v;
  };
  // The repeat counts: a 0 in the sort-out counts as 1 and is written back so.
  if (m_SortOut[kRepeatErase] == 0) m_SortOut[kRepeatErase] = 1;
  if (m_SortOut[kRepeatProgram] == 0) m_SortOut[kRepeatProgram] = 1;
  const std::uint8_t erase = m_SortOut[kRepeatErase];
  const std::uint8_t program = m_SortOut[kRepeatProgram];
  if (m_pSortInfo != nullptr) m_pSortInfo->bRepeatEraseCount = erase;
  m_bRepeatEraseCount = erase;
  b.bProgramCnt(std::min(program, kMaxProgramCnt));
  m_bCmdRepeatCnt = program;
  if (program > 1) {
    const bool mlc_copy_back = (b.bSpecialCase() & 0x01) != 0;
    // The count is normally one above the capped program count: 3 gives 4. From 5 upwards it stays
    // at 5, unless the copy-back bit is set, when 9 is capped to 5 and gives 6. A count of 1 skips
    // this block and leaves CIS byte 30 alone.
    m_bCmdRepeatCnt =
        mlc_copy_back || program < kMaxProgramCnt ? static_cast<std::uint8_t>(b.bProgramCnt() + 1) : kMaxProgramCnt;
    set_option(30, m_bCmdRepeatCnt);
  }
  // A non-zero answer overrides the count worked out above, whatever the sort-out held.
  if (DoCheckRepeatPrgFlash() != 0) m_bCmdRepeatCnt = kMaxProgramCnt;

  const std::uint8_t op819 = m_SortOut[kOperation819];
  switch (b.ExtOperationMode()) {
    case 0:
    case 2:
    case 3: {
      // Low five bits past the table's four entries leave byte 26 as it was.
      const std::size_t entry = op819 & 0x1F;
      if (entry < std::size(kRetryTimingTable)) set_option(26, kRetryTimingTable[entry]);
      set_option(27, 0x77);
      // Bit 4 is always forced on and the low nibble dropped. A sort-out value of 0x42 picks table
      // entry 2, so byte 26 becomes 0x11 and byte 39 becomes 0x50.
      set_option(39, static_cast<std::uint8_t>((op819 & 0xF0) | 0x10));
      b.bFlashOperation12(0x33);
      b.bFlashOperation13(0x77);
      b.bFlashOperation9(0x30);
      break;
    }
    case 1:
      set_option(26, 0);
      set_option(27, 0x33);
      // Here the sort-out byte goes in unmasked, unlike in the branch above.
      set_option(39, op819);
      b.bFlashOperation12(0);
      b.bFlashOperation13(0x11);
      b.bFlashOperation9(0x21);
      b.bFlashOperation11(0x33);
      break;
    default:
      break;
  }
  set_option(25, m_SortOut[kOperation817]);
  set_option(29, m_SortOut[kOperation81A]);
  const std::uint8_t flash_mode = b.FSFlashMode();
  if (flash_mode == 4 || flash_mode == 5) ClearBits(m_ppCISVarByte[3], 0x10);
  // Group 1 receives the capped count from the record, not the raw sort-out value.
  if (IsTwoGroup() && m_pBootInfoG1 != nullptr) m_pBootInfoG1[qv::k537_boot_info_offset::bProgramCnt] = b.bProgramCnt();

  const std::uint8_t limit = m_pSortInfo != nullptr ? m_pSortInfo->bProgramCntLimit : 0;
  if (limit != 0) {
    const bool strong = m_pVXCardMode != nullptr && (m_pVXCardMode[0] & 0x02) != 0;
    const std::uint16_t pages = strong ? b.wSLCPagePerBlock() : b.wPagePerBlock();
    // The smaller of the two is stored. The cast loses nothing, since `pages` is taken only when
    // it is below an 8-bit limit.
    b.bPageLimit(pages < limit ? static_cast<std::uint8_t>(pages) : limit);
  } else {
    b.bPageLimit(1);
  }
  if ((b.bSortFlags() & 0x08) != 0) SetBits(option != nullptr ? &option[12] : nullptr, 0x04);
  if (m_bWorkAroundErase != 0 && flash_mode == 1) b.ED3_TYPE(5);
  // Comes after the sort-flag test so that it has the last word: mode 4 with 384 pages ends with
  // the bit clear even if it was set just above.
  if (flash_mode == 4 && b.wFlashPagePerBlock() == 384) ClearBits(option != nullptr ? &option[12] : nullptr, 0x04);
}

// --- Bin levels ------------------------------------------------------------------------------

void CDgInitK537::DoScanSetBinLevel(std::uint32_t max_size) {
  // Type 3 takes its levels from m_dwTopBinLevel and ignores max_size. The table filled here is
  // the one DoGetTargetBinLevelSize searches, so it must be built first.
  if (m_bCapacityType == 3)
    dginit_common::FixedBinLevels(m_dwBinLevel, static_cast<std::uint32_t>(m_dwTopBinLevel));
  else
    dginit_common::PowerOfTwoBinLevels(m_dwBinLevel, max_size);
}

// Uses the power-of-two rule for all capacity types and leaves m_dwBinLevel untouched.
void CDgInitK537::DoScanSetDefaultBinLevel(std::uint32_t max_size) {
  if (m_pSortInfo == nullptr) return;
  std::uint32_t levels[kK537BinLevels];
  dginit_common::PowerOfTwoBinLevels(levels, max_size);
  std::memcpy(m_pSortInfo->dwDefaultBinLevel, levels, sizeof(levels));  // packed: no aligned access
}

std::uint32_t CDgInitK537::DoGetTargetBinLevelSize(std::uint32_t size) {
  const bool relaxed = m_pSortInfo != nullptr && m_pSortInfo->nGroupMode != 0;
  // From the last level a relaxed target goes past the table: 0 MB.
  const std::size_t i = dginit_common::TargetBinLevel(m_dwBinLevel, size, relaxed, true);
  // The index is kept even when it lies past the table, so a reader must check it against
  // kK537BinLevels before using it.
  m_bTargetBinIdx = static_cast<std::uint8_t>(i);
  return i < kK537BinLevels ? m_dwBinLevel[i] : 0;
}

// --- The root search's bit table ------------------------------------------------------------

void CDgInitK537::DoCreateAllGoodVxBitmapForInitSearchRoot() {
  if (m_pBootInfo == nullptr) return;
  const qv::K537BootInfo b = Boot();
  // One unit covers eight zones of 256 blocks, 2048 bits or 256 bytes. Four CEs of 10 zones give
  // 40 zones, 5 units and 5 * 256 + 128 = 1408 bytes.
  const std::uint32_t units = (std::uint32_t{CeCount()} * b.bVX_ZonePerCEGrp() + 7) / 8;
  b.bVXBitmapUnitCnt(static_cast<std::uint8_t>(units));
  const std::uint32_t bytes = std::uint32_t{b.bVXBitmapUnitCnt()} * 256 + 128;
  _stVXBitTbl_K537& t = *m_pRootSearchVXBitTbl;
  std::uint32_t main = t.hBitmap;
  const bool attached = AttachEngineBuffer(main, bytes, 0) != nullptr;
  // The handle is written back before the result is tested, so a handle changed by the attach is
  // not lost when the call fails.
  t.hBitmap = main;
  if (!attached) return FailTables();
  if (IsED3TwoTable() || IsRandomDummy()) {
    std::uint32_t slc = t.hSLCBitmap;
    std::uint32_t combined = t.hCombinedBitmap;
    const bool both = AttachEngineBuffer(slc, bytes, 0) != nullptr && AttachEngineBuffer(combined, bytes, 0) != nullptr;
    t.hSLCBitmap = slc;
    t.hCombinedBitmap = combined;
    if (!both) FailTables();
  } else {
    // Modes that do not use these two bitmaps give back any left from an earlier search and store
    // what the free returns in place of the old handle.
    t.hSLCBitmap = FreeEngineBuffer(t.hSLCBitmap);
    t.hCombinedBitmap = FreeEngineBuffer(t.hCombinedBitmap);
  }
}

void CDgInitK537::ReleaseRootSearchBitmaps() {
  _stVXBitTbl_K537& t = *m_pRootSearchVXBitTbl;
  t.hBitmap = FreeEngineBuffer(t.hBitmap);
  t.hSLCBitmap = FreeEngineBuffer(t.hSLCBitmap);
  t.hCombinedBitmap = FreeEngineBuffer(t.hCombinedBitmap);
}

// --- External copy-back ----------------------------------------------------------------------

int CDgInitK537::IsForceExtCopyBack(std::uint8_t* table) {
  // An answer of 1 forces the external copy-back. Flash that is not ED3 gets it at once, without a
  // look at the level table.
  if (!IsED3()) return 1;
  const qv::K537BootInfo b = Boot();
  const std::uint32_t fs_planes = b.FSPlanes();
  // Pseudo-plane mode counts half the planes: two become 1, four become 2. The clamps here and on
  // the CEs keep the indexes inside `sums`.
  const std::uint32_t planes = std::min<std::uint32_t>(IsPseudoPlane() ? (fs_planes == 2 ? 1 : 2) : fs_planes, kMaxPlanes);
  const std::uint32_t ces = std::min<std::uint32_t>(CeCount(), kMaxCes);
  const std::uint8_t slc = (m_bSortFlags & 0x08) != 0 ? 1 : 0;
  const bool low_levels = (m_bSortFlags & 0x10) != 0 && b.wFlashPagePerBlock() == 384;
  std::uint32_t sums[kMaxCes][kMaxPlanes] = {};
  for (std::uint32_t ce = 0; ce < ces; ++ce)
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
      std::uint32_t full = 0, low = 0;
      // Level 0 is left out of both sums. The low sum stops at level 6 and is used only for
      // 384-page flash with sort flag 0x10.
      for (std::uint8_t level = 1; level <= 15; ++level) {
        const std::uint32_t n = DoCalculateBlockCntByECCLevel(table, level, slc, 3, static_cast<std::uint8_t>(ce),
                                                             static_cast<std::uint8_t>(plane));
        full += n;
        if (level <= 6) low += n;
      }
      sums[ce][plane] = low_levels ? low : full;
    }
  const std::uint32_t vx_planes = b.VXPlanes();
  // Only 1, 2 or 4 planes can be judged; any other count forces the copy-back.
  if (vx_planes != 1 && vx_planes != 2 && vx_planes != 4) return 1;
  // The planes a native block joins: every plane alone, pairs, or planes 0-3.
  const std::uint32_t looked_at = vx_planes == 4 ? std::min<std::uint32_t>(4, planes) : planes;
  // One weak plane decides for the whole drive: sums of 60 and 55 return 1, because 55 is below
  // 56.
  for (std::uint32_t ce = 0; ce < ces; ++ce)
    for (std::uint32_t plane = 0; plane < looked_at; ++plane)
      if (sums[ce][plane] < kFewestGoodBlocks) return 1;
  return 0;
}
