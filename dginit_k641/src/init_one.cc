// Init-1: the host's first call. The initialisation from the flash ID and
// BootInfo, the MP procedure (sorting, its post-processing and the parameter
// loop), the boot data, the DDR and cache test and slot 9.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "shared/byte_order.h"

namespace {

namespace so = dginit_k641::sort_out;

constexpr std::uint16_t kCtrlRevisionAddress = 0x8FF0;  // space 0
constexpr std::uint8_t kInterface = 0x20;              // m_stOnePassAttr bmInterface
constexpr std::uint8_t kCacheEnable = 0x02;            // m_stOnePassAttr bmCacheEnable
constexpr std::uint8_t kSortOutFileFlag = 0x08;        // record byte 6 bit 3
// These are the raw bits in place, not plane counts: 0x10 >> 2 is 4 and 0x04 >> 2 is 1. Compare
// them with VXPlaneRaw() and not with a shifted number.
constexpr std::uint8_t kFourPlaneRaw = 0x10;           // VX card-mode byte 1 bits 2-4
constexpr std::uint8_t kOnePlaneRaw = 0x04;

// BootInfo bytes without a field of their own.
constexpr std::size_t kB27Byte104 = 0x104;
constexpr std::size_t kB27Byte105 = 0x105;

// YMP bytes of the sort-out.
constexpr std::size_t kYmpSlcConversion = 0x09D1;
constexpr std::size_t kYmpInterface = 0x09D4;
constexpr std::size_t kYmpMinGoodBlocks = 0x09D5;  // 16-bit
constexpr std::uint16_t kYmpBadMarker = 520;

// CIS image bytes.
constexpr std::size_t kCisTwoGroup = 0x02;   // bit 7
constexpr std::size_t kCisByte0A = 0x0A;
constexpr std::size_t kCisByte0D = 0x0D;     // bit 4 Disable_360, bit 7 cleared per pass
constexpr std::size_t kCisByte25 = 0x25;     // bit 6 EnSWP
constexpr std::size_t kCisBics36 = 0x36;
constexpr std::size_t kCisBics37 = 0x37;

// Results of the strong-page test.
constexpr std::uint16_t kStrongStop = 0xFFFF;
constexpr std::uint16_t kStrongWriteFail = 0xFFFE;
constexpr std::uint16_t kStrongReadFail = 0xFFFD;
constexpr std::uint16_t kStrongNotValid = 0xFFFC;

constexpr std::size_t kCtrlRevisionByte = 290;  // BootInfo: ROM code version of the run

// The entry is treated as two halves of 1024 bytes, which DoMPProcedure swaps when the group order
// is reversed.
constexpr std::size_t kStrongPageEntryBytes = 2048;  // BootBuffer entry 4
constexpr std::size_t kCisBadInfoBytes = 3072;       // what ReadCISBadBlock fills

// A null p is accepted and does nothing, so the result of CIS() can be passed without a test. With
// bit 4 the mask is 0x10: 0x85 becomes 0x95 when on, and 0x95 becomes 0x85 when off.
void SetBit(std::uint8_t* p, std::size_t at, unsigned bit, bool on) {
  if (p == nullptr) return;
  const auto mask = static_cast<std::uint8_t>(1u << bit);
  p[at] = static_cast<std::uint8_t>(on ? p[at] | mask : p[at] & ~mask);
}

}  // namespace

// --- The entry ----------------------------------------------------------------------

_stDll_Status_K641 CDgInitK641::fnDgInitScan() {
  try {
    DbgTcharPrint(u"\n-------------------K641 Process...-------------------\n");
    if (m_stStatus.xResult == 0) return m_stStatus;  // the record could not be taken
    // This chain only chooses a trace text. The MP state is tested before the sorting table, so a
    // rerun is reported as such even when a table exists as well.
    if (m_enMPInitialState == 1 || m_enMPInitialState == 2)
      DbgTcharPrint(u"[fnDgInitScan] ReMP with sort out table - Init I start\n");
    else if (m_enMPInitialState == 3)
      DbgTcharPrint(u"[fnDgInitScan] ReMP without sort out table - Init I start\n");
    else if (m_enSortingTableExist == 1)
      DbgTcharPrint(u"[fnDgInitScan] MP by ZOT sorting table - Init I start\n");
    else if (m_enSortingTableExist == 2)
      DbgTcharPrint(u"[fnDgInitScan] MP by QV410 sorting table - Init I start\n");
    else if (m_enSortingTableExist == 3)
      DbgTcharPrint(u"[fnDgInitScan] MP by PX4418 sorting table - Init I start\n");
    else if (m_enSortingTableExist == 4)
      DbgTcharPrint(u"[fnDgInitScan] MP by QV520 sorting table - Init I start\n");
    else
      DbgTcharPrint(u"[fnDgInitScan] Flash scan - Init I start\n");
    return DoScan();
  } catch (...) {  // nothing is thrown to the host
    // Whatever was thrown is reported as DG_LOAD_MEMORY_ERROR, including exceptions that have
    // nothing to do with memory.
    m_stStatus = {0, STEP_FUNCTION_SCAN, DG_LOAD_MEMORY_ERROR};
  }
  return m_stStatus;
}

// --- Initialisation -------------------------------------------------------------------

void CDgInitK641::DoInitialization() {
  // The rest of the method reads BootInfo and the sort information, so a missing one ends here
  // with a failing status. DoScan tests m_pstBoot and xResult after the call, since nothing is
  // returned.
  if (m_pstBoot == nullptr || m_pstSortInfo == nullptr) {
    m_stStatus = {0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR};
    return;
  }
  const qv::BootInfo b = Boot();
  if (m_bCapacityType != 2) m_bOnePassSortOption = 0;
  m_bED38LCErase = 0;
  m_bLinkOption = m_pstSortInfo->bLinkOption;

  bPageBitNumber = b.bPageBitNumber();
  m_xToggle8LCErase = m_pstSortInfo->nCheck8LCErase;
  // Keeps the strong page number as it was on entry, before the MP procedure can change the strong
  // page table.
  m_wOrgStrongPageNum = b.wStrongPageNum();
  m_bInitECCMode = b.bmECCMode();
  m_bPreVXPlaneMode = b.VXPlane();
  // Counts the set bits of the mask, so gaps do not matter: 0x0F gives 4 and 0x05 gives 2.
  m_bCENum = static_cast<std::uint8_t>(std::popcount(b.bCEMask()));
  // Has to run before DoMPProcedure, which works on the same m_bSortOutBuf.
  DoKeepEarlierRootRecords();
  // A rerun keeps the dummy cycle already in BootInfo; a first run gets 0x22 for V3 and V4 flash
  // and 0x44 for other flash.
  if (m_xReMP == 0) b.bDDRDummyCycle(DoCheckV3Flash() != 0 || DoCheckV4Flash() != 0 ? 0x22 : 0x44);
  DoCheckYDIDeroBinFolder();

  DoGetFlashID(m_bFlashID, 0);
  // The revision picks the root search the drive's ROM runs: it is traced, so
  // a drive whose root went where its ROM does not look shows why.
  if (ReadMemory(kCtrlRevisionAddress, 0, &m_bCtrlRevision, 1) != 0)
    DbgTcharPrint(u"[DoInitialization] Controller revision (0x8FF0) = 0x%02X\n", m_bCtrlRevision);
  else
    DbgTcharPrint(u"[DoInitialization] Read controller revision (0x8FF0) failed!\n");

  DoInitializeBitMapTbl();
  DoCISInitialization();
  if (DoCheckNatureDDRFlash() == 1) Change2SDRMode(2, 0);
  m_xForce2Plane = 0;
  DoInitializationTrace();

  std::uint8_t* raw = b.bytes().data();
  if (DoCheckB27AFlash() != 0 || DoCheckB27BFlash() != 0) {
    raw[kB27Byte104] = 0x0C;
    raw[kB27Byte105] = 4;
    // SendBootData doubles this number to get sectors: 0x0E is 14, which makes 28 sectors or 14336
    // bytes of boot data.
    b.TotalECCSectorNum(0x0E);
  }
  // Keeps bit 3 and drops all other fast-scan bits, so 0x0F becomes 0x08 and 0x07 becomes 0.
  if (DoCheckB27BFlash() != 0 || DoCheckSamsungV4Flash() != 0 || DoCheckN28Flash() != 0) m_bFastScan &= 0x08;
  // Comes last, so none of the assignments above can overwrite what it sets.
  DoLoadINIFile();
}

// Saves the root candidates and the ROM code version of the previous run out of the stored table.
// The version is cleared first, so it stays 0 when the state is not 1 or 2 or when the buffer has
// no stored-image mark.
void CDgInitK641::DoKeepEarlierRootRecords() {
  m_bEarlierRomCodeVersion = 0;
  if (m_enMPInitialState != 1 && m_enMPInitialState != 2) return;
  const std::uint8_t* t = m_bSortOutBuf;
  if (!so::HasStoredImageMark(t)) return;
  // The length is that of the destination, so the stored candidates must have the same layout as
  // m_stEarlierRootBlk.
  std::memcpy(m_stEarlierRootBlk, t + so::kRootCandidates, sizeof m_stEarlierRootBlk);
  m_bEarlierRomCodeVersion = t[so::kStoredBootInfo + kCtrlRevisionByte];
}

// --- The driver ------------------------------------------------------------------------

_stDll_Status_K641 CDgInitK641::DoScan() {
  ReleaseVxRecord(m_pstAllGoodVxBitTbl, u"DoScan", false);
  m_bIntCBRbLongFlash = 0xFF;
  DoInitialization();
  // This test precedes Boot(), because DoInitialization also returns normally when BootInfo is
  // missing.
  if (m_pstBoot == nullptr) return m_stStatus;
  const qv::BootInfo b = Boot();
  if ((DoCheckBICS3Flash() != 0 || DoCheckBICS4Flash() != 0) && b.bCardMode() == 5 && CIS() != nullptr) {
    CIS()[kCisBics36] = 0x10;
    CIS()[kCisBics37] = 6;
  }
  if (m_stStatus.xResult == 0) return m_stStatus;

  // The only way back to the top is the plane change at the end of the body. It requires
  // m_xForce2Plane to be 0 and sets it to 1, so that the procedure is repeated once and not
  // without end.
  for (;;) {
    if (m_enMPInitialState == 3)
      DoReMPProcedure();
    else
      DoMPProcedure();

    SetBit(CIS(), kCisByte0D, 4, Disable_360 == 1);
    SetBit(CIS(), kCisByte25, 6, EnSWP == 1);

    // Compares as many bytes as BootString holds, so the literal must be at least that long. The
    // array type fixes it at six characters and the terminator.
    const auto string_is = [&](const char (&s)[7]) {
      return std::equal(b.BootString().begin(), b.BootString().end(), reinterpret_cast<const std::uint8_t*>(s));
    };
    // The attribute is saved while the stage is still 0xFF and put back when the BOOTDG string is
    // found with stage 3, so the value carried over is the one from before the retries.
    if (string_is("VXK641") && b.bSwapRetryStage() == 0xFF) b.bOnePassAttributeKept(b.bOnePassAttribute());
    if (string_is("BOOTDG") && b.bSwapRetryStage() == 3) b.bOnePassAttribute(b.bOnePassAttributeKept());

    // Only stages 1 and 2 are taken from BootInfo; with another value m_bRetryStage keeps what it
    // had.
    if (b.bSwapRetryStage() == 1 || b.bSwapRetryStage() == 2) m_bRetryStage = b.bSwapRetryStage();
    if (m_bRetryStage == 1 || m_bRetryStage == 3) {
      DbgTcharPrint(u"[DoScan] RunSwapCodeError Retry First Time\n");
    } else if (m_bRetryStage == 2) {
      DbgTcharPrint(u"[DoScan] RunSwapCodeError Retry Second Time\n");
      // This bit is read again after the loop, where it makes leave_ddr true and so takes the
      // second retry out of DDR.
      m_bForceOption |= 0x40;
    }
    // All three retry stages turn on the sector index and EnBC. The stage is written back to
    // BootInfo before SendBootData, so the boot data is built from the updated record.
    if (m_bRetryStage >= 1 && m_bRetryStage <= 3) {
      Enable_Sector_Index = 1;
      EnBC = 1;
      b.bSwapRetryStage(m_bRetryStage);
    }
    if (Enable_Sector_Index == 1) EnBC = 1;

    DoRejectSectorIndexByBootInfo();
    if (m_stStatus.xResult == 0) return m_stStatus;

    // The DDR and cache test below runs after the controller has accepted the boot data, so
    // changes to BootInfo that the test relies on belong above this line.
    if (!SendBootData(u"[DoScan] SetBootInfo() fail!\n")) return m_stStatus;

    if (m_enMPInitialState != 3) {
      // Cleared on each pass, so errors counted before a plane change do not fail the repeated
      // pass.
      m_nSectorTestErr = 0;
      if (DoCheckDDRAndCacheTesting() == 0) {
        m_stStatus = {0, STEP_FUNCTION_SCAN, UFD_DLL_CACHE_TEST_FAIL};
        return m_stStatus;
      }
      // DDR-only flash has no SDR mode to go on in, sector index or not.
      if ((m_stOnePassAttr & kInterface) == 0 && (Enable_Sector_Index == 0 || DoCheckDDROnlyFlash() != 0)) {
        DbgTcharPrint(u"[DoScan] DDR:%d\n", m_nSectorTestErr);
        m_stStatus = {0, STEP_FUNCTION_SCAN, UFD_DLL_DDR_TEST_FAIL};
        return m_stStatus;
      }
      if (m_nSectorTestErr > 0) {
        DbgTcharPrint(u"[DoScan] sector test error:%d\n", m_nSectorTestErr);
        m_stStatus.xResult = 0;
        m_stStatus.bStep = STEP_FUNCTION_SCAN;
        // Entry 0 records a failure with the sector index on, entry 1 a failure with it off. A
        // single failure marks the status and the scan goes on; it returns early only once both
        // entries are set.
        m_xSectorTestFail[Enable_Sector_Index != 0 ? 0 : 1] = 1;
        if (m_xSectorTestFail[0] == 1 && m_xSectorTestFail[1] == 1) {
          m_stStatus = {0, STEP_FUNCTION_SCAN, UFD_DLL_SECTOR_TEST_FAIL};
          return m_stStatus;
        }
      }
    }

    if (DoCheckN28Flash() != 0) m_stOnePassAttr |= kInterface | kCacheEnable;

    if ((DoCheckN18Flash() != 0 || DoCheckN28Flash() != 0) && (m_stOnePassAttr & kInterface) == 0 &&
        b.VXPlaneRaw() == kFourPlaneRaw && m_xForce2Plane == 0) {
      DbgTcharPrint(u"[DoScan] Force 2Plane mode for 4Plane SDR mode N18!!\n");
      m_xForce2Plane = 1;
      // Clears bits 3 and 4 and sets bit 2, so a plane field of 0x10 becomes 0x04. The value no
      // longer equals kFourPlaneRaw, and the repeated procedure decodes its parameters for the new
      // mode.
      b.bVX_Card_Mode()[1] = static_cast<std::uint8_t>((b.bVX_Card_Mode()[1] & ~0x18) | 0x04);
      m_bForceOption |= 0x80;
      continue;
    }
    break;
  }

  const bool n18 = DoCheckN18Flash() != 0 || DoCheckN28Flash() != 0;
  // Three separate reasons lead out of DDR: a zero YMP interface byte when m_bIsYDIDero is set,
  // N18 or N28 in the 8LC sort mode with attribute bit 6 set and bit 7 clear, or force bit 0x40,
  // which the second retry sets.
  const bool leave_ddr = (SortOut().Byte(kYmpInterface) == 0 && m_bIsYDIDero != 0) ||
                         (n18 && (m_stOnePassAttr & 0x40) != 0 && (m_stOnePassAttr & 0x80) == 0 &&
                          (m_bSortOutAttr & so::kSortMode8LC) != 0) ||
                         (m_bForceOption & 0x40) != 0;
  if (leave_ddr) {
    // The attribute bit and the controller setting have to change together, or the host would go
    // on as if DDR were still in use.
    m_stOnePassAttr &= static_cast<std::uint8_t>(~kInterface);
    TurnOnOffDDRSetting(0);
  }

  // Groups whose bit in m_bDieMask is set are skipped: with two groups and a mask of 0x02, only
  // group 0 is checked. The limit of 8 keeps the shift within one byte of mask.
  if (DoCheckB16AFlash() != 0)
    for (std::uint32_t i = 0; i < CEGroups() && i < 8; ++i)
      if (((m_bDieMask >> i) & 1) == 0) DoCheckHiddenBlockPopErase(static_cast<std::uint8_t>(i));

  if (m_enMPInitialState == 0 && DoCheckHynixMLC_3DNAND() == 0 && DoCheckN28Flash() == 0) {
    if (m_pstSortInfo->nCompareOptimization != 0)
      DoSetH2OptimizeModeSetting();
    else
      DoCheckED3InternalCopyBack();
  }

  if (m_bWorkAroundEraseFlag != 0) {
    DbgTcharPrint(u"[DoScan] Work Around Erase Is Enabled.\n");
    // The special erase comes first, and when it fails the normal one is not attempted; either
    // failure ends the scan.
    if (DoEraseAllBlock(ERASE_TYPE_SPECIAL, CHECK_VALUE_NONE) == 0 ||
        DoEraseAllBlock(ERASE_TYPE_NORMAL, CHECK_VALUE_NONE) == 0) {
      m_stStatus = {0, STEP_SORT_CHECK, DG_ERASE_FS_BLOCK_FAIL};
      return m_stStatus;
    }
  }

  // The answer is kept in a variable so that the two mode changes stay paired: the root boot
  // blocks are assigned in booting mode, and TLC mode is set again afterwards.
  const bool hynix_modes = DoCheckV3Flash() != 0 || DoCheckV4Flash() != 0;
  if (hynix_modes) SetHynixBootingMode();
  DoAssignRootBootBlkUseInitCode(nullptr);
  if (hynix_modes) SetHynixTLCMode();

  DoMarkRootBootBlkBadInVXBitmap();
  DbgTcharPrint(u"[DoScan] End(MP times = %d)!\n", b.bMPCount());
  return m_stStatus;
}

// Returns false with m_stStatus already set, so callers return the record as it is. The text
// argument is traced only when the controller refuses the data, not when the data could not be
// built.
bool CDgInitK641::SendBootData(const char16_t* refused_trace) {
  // The length is BootInfo's, from the drive: boot data longer than the buffer
  // cannot be built.
  const bool built = DoBuildBootData(m_bBootData) != 0;
  // BootInfo counts in units of two 512-byte sectors. The product is formed as size_t, so a large
  // count such as 200 gives 400 and is compared with the buffer in full, before the cast to one
  // byte.
  const std::size_t sectors = 2 * std::size_t{Boot().TotalECCSectorNum()};
  if (!built || sectors * 512 > sizeof m_bBootData) {
    m_stStatus = {0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR};
    return false;
  }
  if (SetBootInfo(static_cast<std::uint8_t>(sectors), m_bBootData) == 0) {
    DbgTcharPrint(refused_trace);
    m_stStatus = {0, STEP_SORT_CHECK, DG_CMD_SET_BOOT_FAIL};
    return false;
  }
  return true;
}

// --- The MP procedure -------------------------------------------------------------------

std::uint8_t CDgInitK641::SortResultError(std::uint8_t result) {
  // The position in the table is the result code, so the order must match what DoBinSorting
  // returns: 1 gives DG_TOO_MANY_BAD_BLOCKS and 2 gives DG_LOAD_SORTOUT_FILE_FAIL. Codes past the
  // end fall back to DG_TOO_MANY_BAD_BLOCKS.
  static constexpr std::uint8_t kErrors[] = {0,
                                             DG_TOO_MANY_BAD_BLOCKS,
                                             DG_LOAD_SORTOUT_FILE_FAIL,
                                             DG_NOT_SUPPORT_FLASH_MODEL,
                                             REBUILD_SYS_BLOCK_FAIL,
                                             UFD_EXECUTE_INIT_I_FAIL,
                                             DG_CMD_SET_BOOT_FAIL,
                                             DG_LOAD_BIN_FILE_ERROR,
                                             DG_ED3_SLC_PAGE_NUM_UNCORRECT};
  return result < std::size(kErrors) ? kErrors[result] : std::uint8_t{DG_TOO_MANY_BAD_BLOCKS};
}

// Marks blocks bad in both block bitmaps of the table for three reasons: a program or erase
// failure, an ECC level above its limit, or an SLC ECC level above its own limit. Bits are only
// set, so repeating the call on the same table changes nothing.
void CDgInitK641::DoMarkBlockByEccLevel(std::uint8_t* sort_out) {
  if (sort_out == nullptr) return;
  const so::SortOutTable t(std::span<std::uint8_t>(sort_out, so::kTableBytes));
  const std::uint32_t n = PhysicalBlocks();
  // The place of the second bitmap depends on the block count, which is why each write is checked
  // against the start of the level table.
  const std::size_t second = so::SlcBitmapOffset(n);
  // Each bitmap and level table stays inside its own region of the table.
  const auto mark_in = [&](std::size_t region, std::size_t end, std::uint32_t i) {
    if (region + i / 8 < end) t.SetBit(region, i, true);
  };
  const auto mark = [&](std::uint32_t i) {
    mark_in(so::kBlockBitmap, so::kEccLevels, i);
    mark_in(second, so::kEccLevels, i);
  };
  // Two levels share a byte, so 0x2000 bytes hold levels for 16384 blocks. A block past that has
  // no level and gets -1.
  const auto level_of = [&](std::size_t region, std::uint32_t i) -> int {
    return i / 2 < 0x2000 ? t.Nibble(region, i) : -1;
  };
  for (std::uint32_t i = 0; i < n; ++i)
    if (i / 8 < 0x2000 && t.Bit(so::kProgramEraseFailBitmap, i)) mark(i);
  // The limit itself is still accepted: with a limit of 5, level 5 stays good and level 6 is
  // marked.
  for (std::uint32_t i = 0; i < n; ++i)
    if (level_of(so::kEccLevels, i) > Enable_Block_ECC_Number) mark(i);
  for (std::uint32_t i = 0; i < n; ++i)
    if (level_of(so::kSlcEccLevels, i) > Enable_Block_SLC_ECC_Number) mark(i);
}

// Sorts the blocks, adjusts the sort-out table, then loops over parameters, bitmaps and boot block
// tables until a pass needs no new parameters. Many of the steps report only through
// m_stStatus.xResult, so it is set to 1 before a group of them and tested after it.
_stDll_Status_K641 CDgInitK641::DoMPProcedure() {
  const auto fail = [this](std::uint8_t step, std::uint8_t error) {
    m_stStatus = {0, step, error};
    return m_stStatus;
  };
  // Sets result and step but keeps the error code already in the record.
  const auto succeed = [this]() {
    m_stStatus = {1, STEP_SORT_CHECK, m_stStatus.bErrorCode};
    return m_stStatus;
  };
  if (m_pstBoot == nullptr || m_pstSortInfo == nullptr) return fail(STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR);
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();

  const std::uint8_t sorted = DoBinSorting();
  if (sorted != 0) return fail(STEP_DG_SORT, SortResultError(sorted));
  // The sort-out is there: what the procedure checks from here starts from success.
  m_stStatus = {1, STEP_DG_SORT, m_stStatus.bErrorCode};

  // The host receives the table as sorted, before the ECC marks and mode changes below alter it.
  // Retries leave the host's first copy alone.
  if (m_pbHostSortOut != nullptr && m_bRetryStage == 0) std::memcpy(m_pbHostSortOut, m_bSortOutBuf, kSortOutBytes);

  if (m_pstSortInfo->nRBOption != 0 && t.Byte(so::kRBFailFlash) != 0) {
    DbgTcharPrint(u"[DoMPProcedure] Special setting - Do not support RB fail Flash.\n");
    return fail(STEP_SORT_CHECK, DG_NOT_SUPPORT_RB_FAIL_FLASH);
  }

  if (m_bIsYDIDero == 1) {
    if (m_enSortingTableExist != 1 && m_enMPInitialState == 0) DoBuildZOTSortingInfo();
    // The last nonzero level in the table becomes the floor, so levels of 1000, 900 and 0 give
    // 900. With no level set the floor is 0 and the test below cannot fail.
    std::uint16_t floor = 0;
    for (const std::uint32_t level : m_dwBinLevelTbl)
      if (level != 0) floor = static_cast<std::uint16_t>(level);
    if (t.Be16(kYmpMinGoodBlocks) < floor) {
      DbgTcharPrint(u"[DoMPProcedure] There are wrong bin condition for YMP\n");
      b.wBadVXBlkNum(kYmpBadMarker);
      b.wBadBlkCE0(kYmpBadMarker);
      b.wBadBlkCE1(kYmpBadMarker);
      return fail(STEP_FUNCTION_CONFIG, DG_NO_ENOUGH_GOOD_BLOCK);
    }
  }

  if (ReportProgress(0.1f) == kStopStatus) return fail(STEP_SORT_CHECK, DG_USER_STOP);

  // Placed before the copies to m_bSortOutOrg and m_bSortOutWork, so that both contain the marks.
  if (Enable_Block_ECC == 1) DoMarkBlockByEccLevel(m_bSortOutBuf);

  // Copies the sort mode from the table to the member and to BootInfo together. It is called again
  // further down for some flash types, after the steps that may have changed the table.
  const auto take_sort_attribute = [&]() {
    m_bSortOutAttr = t.Byte(so::kSortMode);
    b.bSortOutAttr(m_bSortOutAttr);
  };
  take_sort_attribute();
  // Read before the steps below can change the table; the SLC conversion test compares it with the
  // page count in BootInfo.
  const std::uint16_t sorted_pages = t.Be16(so::kPagesPerBlock);

  if (DoCheckV3Flash() != 0 || DoCheckV4Flash() != 0) DoDislodgeProgramEraseFailBlock();
  // When none of the three reuse options is on, the failed blocks are removed for other flash too;
  // V3 and V4 flash have it done whatever the options say.
  if (UseProgramEraseFailBlock == 0 && UseRBFailBlock == 0 && UseSLCRetryBlock == 0)
    DoDislodgeProgramEraseFailBlock();
  DoSetVXExtIntMode();

  // In mode 2 the original copy is not refreshed, while the working copy below is made in every
  // mode.
  if (m_bVXExtIntMode != 2) std::memcpy(m_bSortOutOrg, m_bSortOutBuf, kSortOutBytes);
  std::memcpy(m_bSortOutWork, m_bSortOutBuf, kSortOutBytes);

  if (m_bVXExtIntMode != 2 && ((m_bIsYDIDero != 0 && t.Byte(kYmpSlcConversion) == 1) ||
                               (m_bForceOption2 & 0x01) != 0 ||
                               ((m_bForceOption2 & 0x10) != 0 && sorted_pages != b.wPagePerBlock())))
    DoChange8LCToSLCMode(m_bSortOutWork, m_bSortOutBuf);

  DoSetOnePassBinLevelMask();
  // Read after the possible SLC conversion, so each parameter decode below works with the size of
  // the table actually in use.
  const std::uint32_t size = t.Be32(so::k8LCSize);
  DoCheckMinCapacityLimitation();
  if (m_stStatus.xResult == 0) return m_stStatus;

  const std::uint8_t fs_type = b.Flash_Type();
  if (fs_type == 4 || fs_type == 5 || fs_type == 8 || DoCheckHynixMLC_3DNAND() != 0) take_sort_attribute();

  if (m_pbHostBitmap != nullptr) std::fill_n(m_pbHostBitmap, kHostBitmapBytes, 0);
  DoScanStoreBBTable(m_bSortOutBuf);

  DoScanStoreECCLevelTable(m_bSortOutBuf);
  DoSaveMPDbgInfo();
  if (m_enMPInitialState == 0) DoSetSpecialCaseFlag();
  DoSetFlashOperationParam();
  DoAjustUsbPhyParameter();

  if (IsRandomDummy()) {
    // A rerun of the procedure builds the table again: the earlier one goes first.
    delete[] m_pbRandomDummyTbl;
    m_pbRandomDummyTbl = nullptr;
    const std::uint32_t bytes = GetRandomDummyTblSize();
    // A size of 0 still allocates one byte, and the nothrow form returns null on failure, so the
    // test below covers running out of memory without an exception.
    m_pbRandomDummyTbl = new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]();
    const int from_file = (m_pstSortInfo->bFlags & kSortOutFileFlag) != 0 ? 1 : 0;
    if (m_pbRandomDummyTbl == nullptr || DoGetRandomDummyTable(m_pbRandomDummyTbl, from_file) == 0) {
      // Freeing and clearing the pointer together leaves nothing for a later run to delete a
      // second time.
      delete[] m_pbRandomDummyTbl;
      m_pbRandomDummyTbl = nullptr;
      return fail(STEP_DG_SORT, DG_LOAD_SORTOUT_FILE_FAIL);
    }
  }

  if (m_enMPInitialState == 1 || m_enMPInitialState == 2) {
    if (!SendBootData(u"[DoScan] SetBootInfo() fail!\n")) return m_stStatus;
  }

  std::vector<std::uint8_t> cis_bad(kCisBadInfoBytes, 0);
  bool cis_bad_valid = false;
  // Whether the CIS information can be used is read from xResult, which is still 1 from the steps
  // above. A failed read does not end the procedure; the bitmaps are then built without it.
  if (m_enMPInitialState > 0) {
    DbgTcharPrint(u"[DoMPProcedure] Read cis_bad block info\n");
    ReadCISBadBlock(cis_bad.data());
    if (m_stStatus.xResult == 1) {
      DbgTcharPrint(u"[DoMPProcedure] CIS_Bad Info is valid!\n");
      cis_bad_valid = true;
    }
  }

  // The erase is left out only when the blocks were sorted in this very run: first MP, no sort-out
  // file, no mixed VX mode and no existing sorting table. If one of these differs, the blocks are
  // erased here.
  const bool sorted_here = m_enMPInitialState == 0 && (m_pstSortInfo->bFlags & kSortOutFileFlag) == 0 &&
                           m_en2MixVXMode == 0 && m_enSortingTableExist == 0;
  if (!sorted_here && DoEraseAllBlock(ERASE_TYPE_NORMAL, CHECK_VALUE_NONE) == 0)
    return fail(STEP_SORT_CHECK, DG_ERASE_FS_BLOCK_FAIL);

  if (m_pstSortInfo->bExtraBlock != 0) {
    DbgTcharPrint(u"[DoMPProcedure] Upgrade capacity\n");
    DoForceUpgradeSize(m_bSortOutBuf, size, m_bAllowEcc);
  }

  DbgTcharPrint(u"[DoMPProcedure] Determine parameters\n");
  if (DoScanCheckParam(size, 0).xResult == 0) return m_stStatus;

  // The strong-page rebuild and the change to multi-plane each decode the
  // parameters once more, at most once each, so the loop always ends.
  int retry = 0;
  bool plane_changed = false;
  for (;;) {
    bool redetermine = false;
    // The flag is set before anything else, so this branch is taken once at most. It skips the
    // rest of the pass and goes straight to the new parameter decode at the bottom of the loop.
    if (!plane_changed && b.VXPlaneRaw() == kOnePlaneRaw && DoCheckCapacityToSpeed(size) != 0) {
      plane_changed = true;
      b.bSpecialCaseFlag(static_cast<std::uint8_t>(b.bSpecialCaseFlag() | 0x08));
      redetermine = true;
    }
    if (!redetermine) {
      if (DoCheckN28Flash() != 0) CheckCapacity_GA();
      if (b.VXPlaneRaw() == kFourPlaneRaw) Do4PModeMarkBadSLCOnlyNeedRetry();

      DbgTcharPrint(u"[DoMPProcedure] Start building bitmap table\n");
      m_stStatus.xResult = 1;
      DoScanBuildBitmap(m_bSortOutBuf);
      if (m_stStatus.xResult == 0) return m_stStatus;
      m_pstSortInfo->nBitmapDone = DoCalculateGoodBlockByBBTabl(m_bSortOutBuf, 0, 0);
      DbgTcharPrint(u"[DoMPProcedure] Build Bitmap Done.\n");
      if (IsRandomDummy()) {
        DbgTcharPrint(u"[DoMPProcedure] Start building random dummy mpde hidden block bitmap table\n");
        DoScanBuildRandomDummyModeHiddenBlkBitmap();
        DbgTcharPrint(u"[DoMPProcedure] Build random dummy mpde hidden block Bitmap Done.\n");
      }
      // Applied after the bitmaps are built, because the build starts from the sort-out table and
      // the CIS information has to be added on top.
      if (m_enMPInitialState > 0 && cis_bad_valid) {
        DoUpdateBitmap(cis_bad.data());
        if (IsRandomDummy()) DoUpdateRandomDummyModeHiddenBlkBitmap(cis_bad.data());
      }

      DoSetOnePassSortInfo();
      if (CIS() != nullptr) {
        CIS()[kCisByte0D] &= 0x7F;
        CIS()[kCisByte0A] = 0;
      }
      // From here to the test after the ECC level table xResult must not be set back to 1, since
      // that one test covers all the VX builds between.
      m_stStatus.xResult = 1;
      DoInitializeVXBitMapAndEccLevelTbl();
      DbgTcharPrint(u"[DoMPProcedure] Start building VX bitmap table\n");
      DoScanBuildVXBitmap();
      DbgTcharPrint(u"[DoMPProcedure] Build VX Bitmap Done.\n");
      DbgTcharPrint(u"[DoMPProcedure] Start building VX SLC retry table\n");
      DoScanBuildVxSLCRetryTbl();
      DbgTcharPrint(u"[DoMPProcedure] Build VX SLC retry table Done\n");
      DbgTcharPrint(u"[DoMPProcedure] Start building VX ECC level table\n");
      DoBuildVxECCLevelTable();
      DbgTcharPrint(u"[DoMPProcedure] Build VX ECC level Done.\n");
      if (m_stStatus.xResult == 0) return m_stStatus;

      if (IsTwoGroup() && m_enMPInitialState == 0) {
        if (DoScanCheckParamGroup1(size, retry).xResult == 0) return m_stStatus;
        CheckGroupExtCrdMod();
        // Either of the two top flag bits is enough. The bad block number is copied after the
        // marking, so both groups hold the same figure.
        if ((b.bFlashFlags() & 0xC0) != 0 && m_pstBootG1 != nullptr) {
          DoMarkBadGroupBlock();
          BootG1().wBadVXBlkNum(b.wBadVXBlkNum());
        }
        DoSettleTwoGroupPattern();
      }

      DbgTcharPrint(u"[DoMPProcedure] Start building Boot block table\n");
      DoScanUpdateBootParam(0);
      DbgTcharPrint(u"[DoMPProcedure] Build Boot block table Done.\n");
      if (IsTwoGroup()) {
        DbgTcharPrint(u"[DoMPProcedure] Start building group 1 Boot block table\n");
        DoScanUpdateBootParam(1);
        DbgTcharPrint(u"[DoMPProcedure] Build group 1 Boot block table Done.\n");
        if (DecideGroupOrder() == 0) return fail(STEP_FUNCTION_CONFIG, DG_NO_ENOUGH_GOOD_BLOCK);
        if (b.bGroupOrder() != 0)
          DbgTcharPrint(u"[DoMPProcedure] Group 0 at plane 1.\n");
        else
          DbgTcharPrint(u"[DoMPProcedure] Group 0 at plane 0.\n");
        DbgTcharPrint(u"[DoMPProcedure] Search valid block for root boot.\n");
      }
      if (m_stStatus.xResult == 0) return m_stStatus;

      // A rerun of any kind, a card-mode high nibble of 3 or more, a pass after a rebuild, mixed
      // VX mode or dummy write pages end the work here. As retry is among the conditions, the
      // strong-page test runs once at most in a call.
      if (m_enMPInitialState > 0 || (b.bFS_Card_Mode()[0] & 0xF0) > 0x20 || retry != 0 || m_en2MixVXMode != 0 ||
          b.bmDummyWritePage() != 0)
        return succeed();

      if (!SendBootData(u"[DoMPProcedure] SetBootInfo() fail!\n")) return m_stStatus;

      if (IsRandomDummy()) {
        DbgTcharPrint(u"[DoMPProcedure] Start Strong page table Write Read test...\n");
        const std::uint16_t v = DoDetectStrongPageTbl();
        // The test's failures end the run whatever the page mode.
        if (v == kStrongStop) return fail(STEP_SORT_CHECK, DG_USER_STOP);
        if (v == kStrongWriteFail) return fail(STEP_SORT_CHECK, DG_CMD_VX_WRITE_FAIL);
        if (v == kStrongReadFail) return fail(STEP_SORT_CHECK, DG_CMD_VX_READ_FAIL);
        // A result equal to the current strong page number needs no new table, and an unusable
        // result keeps the old one; both count as success.
        if (v == kStrongNotValid || v == b.wStrongPageNum()) return succeed();
        DbgTcharPrint(u"[DoMPProcedure] Rebuild new strong page table.\n");
        // The new count goes into the working copy first, the table is transformed there, and the
        // whole copy then replaces m_bSortOutBuf, from which the next pass builds its bitmaps.
        qv::PutBe16(m_bSortOutWork + so::kSlcPageCount, v);
        DoTransformStrongPageTbl2SortOut(0, m_bSortOutWork, 0, 0x800);
        std::memcpy(m_bSortOutBuf, m_bSortOutWork, kSortOutBytes);
        if (IsTwoGroup() && b.bGroupOrder() != 0) {
          std::uint8_t* g0 = m_ppBootBufG0[qv::kBootEntryStrongPage];
          std::uint8_t* g1 = m_ppBootBufG1[qv::kBootEntryStrongPage];
          if (g0 != nullptr && g1 != nullptr) {
            // The copy has to come before the swap: group 1 takes the entry in its original order,
            // and only group 0 gets its two 1024-byte halves exchanged.
            std::memcpy(g1, g0, kStrongPageEntryBytes);
            std::swap_ranges(g0, g0 + kStrongPageEntryBytes / 2, g0 + kStrongPageEntryBytes / 2);
          }
        }
        DoJumpROM(4, 0);
        retry = 1;
        redetermine = true;
      } else {
        // Without random dummy mode the test is optional: flash types 4, 5 and 8, Hynix MLC 3D
        // NAND and a clear option bit 0 finish without it.
        if (fs_type == 4 || fs_type == 5 || fs_type == 8 || DoCheckHynixMLC_3DNAND() != 0 ||
            (m_pstSortInfo->bCisOption64 & 0x01) == 0)
          return succeed();
        const std::uint16_t v = DoDetectStrongPageTbl();
        DbgTcharPrint(u"[DoMPProcedure] Strong/User page table Write Read test result...wValidPageCnt=%d\n", v);
        if (v == kStrongStop) return fail(STEP_SORT_CHECK, DG_USER_STOP);
        if (v == kStrongWriteFail) return fail(STEP_SORT_CHECK, DG_CMD_VX_WRITE_FAIL);
        if (v == kStrongReadFail) return fail(STEP_SORT_CHECK, DG_CMD_VX_READ_FAIL);
        if (v == kStrongNotValid) {
          DbgTcharPrint(
              u"[DoDetectStrongPageTbl] Force to set HiddenPageMode and RandomPageMode as user page mode.\n");
          // Clears the two lowest bits, so 0x07 becomes 0x04, and the procedure still succeeds. A
          // valid page count is only traced here and causes no rebuild.
          b.bVX_Card_Mode()[0] &= 0xFC;
        }
        return succeed();
      }
    }
    DbgTcharPrint(u"[DoMPProcedure] Determine parameters\n");
    // Reached only after a plane change or a strong-page rebuild. The retry argument tells the
    // decode which: 0 after a plane change alone, 1 once the table has been rebuilt.
    if (DoScanCheckParam(size, retry).xResult == 0) return m_stStatus;
  }
}
