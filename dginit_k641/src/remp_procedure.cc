// The ReMP procedure of Init-1 for a drive that already holds a system and no
// sort-out table: the engine's tables are read back from the boot block, the
// ECC level, capacity and plane mode follow the current settings, the native
// tables are rebuilt and the flash is erased for Init-2.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <optional>

#include "dginit_k641/dginit_k641.h"

namespace {

namespace so = dginit_k641::sort_out;

constexpr std::uint8_t kSpecialMultiPlane = 0x08;  // bSpecialCaseFlag bit 3
constexpr std::uint8_t kSpecialTwoGroups = 0x10;   // bit 4
constexpr std::uint8_t kRootPageExtraCode = 0x04;  // CIS option byte 64 bit 2 of the record
constexpr std::size_t kCisBadInfoBytes = 3072;
constexpr float kNoCapRate = 255.0f;

}  // namespace

std::uint8_t CDgInitK641::ReportProgress(float fraction) {
  std::uint8_t answer = 0;
  if (m_pfnDgProgressCallback != nullptr) m_pfnDgProgressCallback(m_bPort, 0, &answer, fraction);
  return answer;
}

std::uint32_t CDgInitK641::HostBitmapGoodBlocks() const {
  if (m_pbHostBitmap == nullptr) return 0;
  const std::size_t bytes = std::min<std::size_t>((std::size_t{GetTotalBlkCnt()} + 7) / 8, kHostBitmapBytes);
  std::uint32_t good = 0;
  for (std::size_t i = 0; i < bytes; ++i) good += 8 - static_cast<std::uint32_t>(std::popcount(m_pbHostBitmap[i]));
  return good;
}

_stDll_Status_K641 CDgInitK641::DoReMPProcedure() {
  try {
    return RunReMP();
  } catch (...) {  // nothing is thrown to the host
    m_stStatus = {0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
}

_stDll_Status_K641 CDgInitK641::RunReMP() {
  const auto stop = [this] {
    m_stStatus = {0, STEP_SORT_CHECK, DG_USER_STOP};
    return m_stStatus;
  };
  const auto unreadable = [this] {
    m_stStatus = {0, STEP_READ_REMP_TABLES, REBUILD_SYS_BLOCK_FAIL};
    return m_stStatus;
  };
  // 1.
  if (ReportProgress(0.0f) == kStopStatus) return stop();
  if (m_pstBoot == nullptr || m_pstSortInfo == nullptr) {
    m_stStatus = {0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  const qv::BootInfo b = Boot();
  std::uint8_t* sort_out = m_bSortOutBuf;

  // 2.
  m_bSortOutAttr = b.bSortOutAttr();
  DoSetVXExtIntMode();
  DoSetOnePassBinLevelMask();
  DoSetDefaultSystemBlkInfo();
  DoGetSystemBlkInfo(0);
  DoReMPSetFlashOperationParam();
  DoAjustUsbPhyParameter();

  // 3. The tables the earlier production stored behind the boot pages.
  DbgTcharPrint(u"[DoReMPProcedure] Read bitmap\n");
  if (ReadBitmap().xResult == 0) return unreadable();
  DbgTcharPrint(u"[DoReMPProcedure] Read BB table\n");
  if (ReadBBTable().xResult == 0) return unreadable();
  DbgTcharPrint(u"[DoReMPProcedure] Read ECC level table\n");
  if (ReadECCLevelTable().xResult == 0) return unreadable();
  const bool random_dummy = IsRandomDummy();
  if (random_dummy) {
    // A rerun of the procedure (the 2-plane retry of Init-1) replaces the table.
    delete[] m_pbRandomDummyTbl;
    const std::size_t bytes = (std::size_t{GetRandomDummyTblSize()} + 511) / 512 * 512;
    m_pbRandomDummyTbl = new (std::nothrow) std::uint8_t[bytes]();
    if (m_pbRandomDummyTbl == nullptr || ReadRandomDummyTable().xResult == 0) {
      delete[] m_pbRandomDummyTbl;
      m_pbRandomDummyTbl = nullptr;
      return unreadable();
    }
  }

  // 4. ECC level and capacity.
  const std::uint8_t allowed = m_bAllowEcc;
  const std::uint8_t first = b.bFirstEccLevel();
  const auto host_bitmap_to_sort_out = [&] {
    if (m_pbHostBitmap != nullptr) std::memcpy(sort_out + so::kBlockBitmap, m_pbHostBitmap, kHostBitmapBytes);
  };
  const auto lower_ecc = [&] {
    DoRebuildBBTable(sort_out, allowed);
    DoScanBuildBitmap(sort_out);
    b.bEccLevel(allowed);
  };
  // The size the good blocks of the sort-out give, in MB, for the forced upgrade.
  const auto upgrade = [&] {
    const std::uint32_t good = DoCalculateGoodBlockByBBTabl(sort_out, m_bED3PseudoPlane, 0);
    DbgTcharPrint(u"[DoReMPProcedure] Upgrade capacity\n");
    const std::uint32_t per_block = std::uint32_t{b.wUserPageNum()} * b.bVX_SectorPerPage() / 2 / 1024;
    DoForceUpgradeSize(sort_out, good * per_block, first);
  };
  if (b.bmTablesUpgraded() != 0) {
    DbgTcharPrint(u"[DoReMPProcedure] Upgrade capacity\n");
    if (first > allowed) {
      lower_ecc();
    } else if (const std::uint8_t x = b.bUpgradeEccLevel(); x <= allowed) {
      DoRebuildBBTable(sort_out, static_cast<std::uint8_t>(x - 1));
      DoRebuildBBTableByBlock(sort_out, x, b.wUpgradeBlkNum());
      upgrade();
    }
  } else if (m_pstSortInfo->bExtraBlock != 0) {
    if (first > allowed) {
      lower_ecc();
    } else {
      host_bitmap_to_sort_out();
      upgrade();
    }
  } else if (b.bEccLevel() != allowed) {
    DbgTcharPrint(u"[DoReMPProcedure] Change ECC\n");
    if (first != allowed)
      DoRebuildBBTable(sort_out, allowed);
    else
      host_bitmap_to_sort_out();
    DoScanBuildBitmap(sort_out);
    b.bEccLevel(allowed);
  }

  // 5.
  if (random_dummy) {
    host_bitmap_to_sort_out();
    DbgTcharPrint(u"[DoReMPProcedure] Start building random dummy mpde hidden block bitmap table\n");
    DoScanBuildRandomDummyModeHiddenBlkBitmap();
    DbgTcharPrint(u"[DoReMPProcedure] Build random dummy mpde hidden block Bitmap Done.\n");
  }

  // 6. The blocks that went bad in use, from the CIS blocks.
  DbgTcharPrint(u"[DoReMPProcedure] Read cis_bad block info\n");
  std::array<std::uint8_t, kCisBadInfoBytes> cis_bad{};
  if (ReadCISBadBlock(cis_bad.data()).xResult == 0) return unreadable();
  DoUpdateBitmap(cis_bad.data());
  if (random_dummy) DoUpdateRandomDummyModeHiddenBlkBitmap(cis_bad.data());

  // The valid dies, counted from the drive's own bitmap: without a sorting run
  // nothing else counts them, and a count of 0 sizes no hidden free queue, so
  // Init-2 would reserve no link-table blocks. The sort-out stays as it is.
  if (m_pbHostBitmap != nullptr) {
    std::array<std::uint8_t, kHostBitmapBytes> kept{};
    std::memcpy(kept.data(), sort_out + so::kBlockBitmap, kHostBitmapBytes);
    std::memcpy(sort_out + so::kBlockBitmap, m_pbHostBitmap, kHostBitmapBytes);
    DoCheckValidDieCnt();
    std::memcpy(sort_out + so::kBlockBitmap, kept.data(), kHostBitmapBytes);
  }

  // 7.
  const bool ed3 = DoCheckED3_OBP_3DType() != 0;
  const bool twin_log = m_pstSortInfo->nLoadSingleT != 0 || (m_pstSortInfo->bCisOption64 & 0x40) != 0;
  b.bmTwinLog(twin_log && !ed3 ? 1 : 0);
  m_pstSortInfo->bCisOption64 = static_cast<std::uint8_t>(m_pstSortInfo->bCisOption64 & ~kRootPageExtraCode);
  DoSaveMPDbgInfo();
  b.bmFlagsReMPClear(0);
  if (ed3 && CIS() != nullptr) CIS()[3] = static_cast<std::uint8_t>(CIS()[3] & ~0x10);
  m_pstSortInfo->nBitmapDone = static_cast<std::int32_t>(HostBitmapGoodBlocks());

  // 8. and 9. The plane mode: up to multi-plane, or back down to one plane.
  const std::uint8_t special = b.bSpecialCaseFlag();
  std::uint8_t& plane_request = m_pstSortInfo->bPlaneRequest;
  const bool pseudo_pair = (m_bSortOutAttr & 0x02) != 0 && (m_bSortOutAttr & 0x10) == 0;
  if ((special & (kSpecialMultiPlane | kSpecialTwoGroups)) == 0) {
    DbgTcharPrint(u"[DoReMPProcedure] ReMP - Check size for up to multi-plane mode\n");
    std::uint32_t size = GetFlashSize();
    if (pseudo_pair) size *= 2;
    if (m_bCapacityType != 2) {
      if (m_pstSortInfo->nDgBinSetting != 0)
        DoScanSetBinLevel(size);
      else
        std::fill(std::begin(m_dwBinLevelTbl), std::end(m_dwBinLevelTbl), 0u);
    }
    std::uint64_t good = HostBitmapGoodBlocks();
    if (pseudo_pair) good *= 2;
    const auto capacity =
        static_cast<std::uint32_t>(std::uint64_t{b.wUserPageNum()} * b.bSectorPerPage() * good / 2 / 1024);
    if (plane_request == 2) m_bChangeOptMode = 0;
    if (m_fCapRate != kNoCapRate && plane_request == 0) {
      if (IsCapToSpeed(capacity) != 0)
        plane_request = 2;
      else
        m_bChangeOptMode = 0;
    }
    if (plane_request == 2) {
      const bool pseudo_four = ed3 && (m_bSortOutAttr & 0x02) != 0 && b.FSPlane() == 4;
      if (DoChangePlaneMode(capacity) != 0 || pseudo_four)
        b.bSpecialCaseFlag(static_cast<std::uint8_t>(b.bSpecialCaseFlag() | kSpecialMultiPlane));
    }
    if ((b.bSpecialCaseFlag() & kSpecialMultiPlane) != 0) DoUpdateMultiPlaneParam(capacity, 0);
  } else if ((special & kSpecialTwoGroups) == 0) {
    DbgTcharPrint(u"[DoReMPProcedure] ReMP - Check size for down to single-plane mode\n");
    if (m_pstSortInfo->bOptimizeType == 1 && plane_request == 0 && m_fCapRate == kNoCapRate) plane_request = 1;
    if (plane_request == 1) {
      m_bChangeOptMode = 0;
      b.bSpecialCaseFlag(static_cast<std::uint8_t>(b.bSpecialCaseFlag() & ~kSpecialMultiPlane));
      DownToSinglePlane();
    }
  }

  // 10. The native tables from the bitmaps as they now stand.
  DoSetOnePassSortInfo();
  DoInitializeVXBitMapAndEccLevelTbl();
  DoScanBuildVXBitmap();
  DoBuildVxECCLevelTable();
  b.bRootBadBefore(b.bRootBadMask());
  b.bRootBadMask(0);
  DoMarkBadSysInfoBlkToVxBitmap(m_pstVxBitTbl);
  DoCreateAllGoodVxBitmapForInitSearchRoot();
  DoMarkBadSysInfoBlkToVxBitmap(m_pstAllGoodVxBitTbl);
  if (b.bLinkPageCopyNum() == 0 || b.bLinkPageCopyNum() == 0xFF) b.bLinkPageCopyNum(1);
  // A table that could not be built is not reported as success after the erase.
  if (m_stStatus.xResult == 0) return m_stStatus;

  // 11.
  if (ReportProgress(0.1f) == kStopStatus) return stop();
  if (DoEraseAllBlock(ERASE_TYPE_NORMAL, CHECK_VALUE_NONE) == 0) {
    m_stStatus = {0, STEP_SORT_CHECK, DG_ERASE_FS_BLOCK_FAIL};
    return m_stStatus;
  }
  if (m_pnHostFlag != nullptr) *m_pnHostFlag = 0;
  m_stStatus.xResult = 1;
  m_stStatus.bStep = STEP_SORT_CHECK;
  return m_stStatus;
}

// The geometry of one plane again, by the flash and its pseudo planes.
void CDgInitK641::DownToSinglePlane() {
  const qv::BootInfo b = Boot();
  std::uint8_t* vx = m_pstVxCrdMod;
  if (vx == nullptr) return;
  const std::uint8_t card = vx[1];
  const std::uint8_t planes = card & 0x1C;
  const std::uint8_t p = (card >> 2) & 7;
  // How BootInfo changes: native type, VX planes, 0x39 from 0x3A times this
  // factor, the VX zones' factor, the new card-mode byte and the CIS plane bits.
  struct Change {
    std::uint8_t type, vx_planes, sector_factor, zone_factor, card_mode;
    bool multi;  // CIS byte 0: bit 1 set, bit 0 cleared
  };
  const Change single{1, 1, 1, 2, static_cast<std::uint8_t>((card & 0xE7) | 0x04), false};
  const Change single4{1, 1, 1, 4, static_cast<std::uint8_t>((card & 0xE7) | 0x04), false};
  std::optional<Change> change;
  constexpr const char16_t* kPseudo = u"[DoReMPProcedure] ED3 with pseudo plane : Change to single-plane mode. \n";
  if (DoCheckED3_OBP_3DType() != 0) {
    if ((m_bSortOutAttr & 0x02) != 0) {
      DbgTcharPrint(kPseudo);
      if (planes == 0x10) change = Change{4, 2, 2, 2, static_cast<std::uint8_t>((card & 0xEB) | 0x08), true};
    } else if ((m_bSortOutAttr & 0x10) != 0) {
      if (p == 2) {
        DbgTcharPrint(u"[DoReMPProcedure] ED3_OBP_3DType : Update parameter for Single-Plane.\n");
        change = single;
      } else if (p == 4) {
        change = single4;
      }
    } else {
      DbgTcharPrint(kPseudo);
      if (planes != 0x04) change = single;
    }
  } else {
    DbgTcharPrint(u"[DoReMPProcedure] Non ED3_OBP_3DType : Update parameter for Single-Plane.\n");
    change = planes == 0x08 ? single : single4;
  }
  if (!change) return;
  b.bCardMode(change->type);
  b.bVX_Plane(change->vx_planes);
  b.bVX_SectorPerPage(static_cast<std::uint8_t>(b.bSectorPerPage() * change->sector_factor));
  b.bVX_ZonePerCEGrp(static_cast<std::uint8_t>(b.bVX_ZonePerCEGrp() * change->zone_factor));
  vx[1] = change->card_mode;
  if (std::uint8_t* cis = CIS(); cis != nullptr)
    cis[0] = static_cast<std::uint8_t>(change->multi ? (cis[0] & ~0x01) | 0x02 : (cis[0] & ~0x02) | 0x01);
}
