/*
 * Drives an engine through one pass over a sort-out table. Values taken from BootInfo are set
 * first, the later steps read the table from the engine's own buffer, and a checked step that
 * fails ends the run with the engine's status.
 */
#include "first_production.h"

#include <algorithm>
#include <bit>

#include "dginit_k641/sort_out_table.h"

namespace dginit_k641::testing {

namespace so = dginit_k641::sort_out;

_stDll_Status_K641 PrepareFirstProduction(CDgInitK641& e, std::span<const std::uint8_t> sort_out) {
  // Both checks come before anything is written, so a rejected call leaves the engine as it was; a
  // longer table is accepted and its tail ignored.
  if (e.m_pstBoot == nullptr || sort_out.size() < so::kTableBytes) return {0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR};
  std::copy_n(sort_out.begin(), so::kTableBytes, e.m_bSortOutBuf);
  const qv::BootInfo b = e.Boot();
  e.bPageBitNumber = b.bPageBitNumber();
  // One set bit counts as one CE: a mask of 0x0F gives 4.
  e.m_bCENum = static_cast<std::uint8_t>(std::popcount(b.bCEMask()));
  e.m_bPreVXPlaneMode = b.VXPlane();
  e.m_wOrgStrongPageNum = b.wStrongPageNum();
  e.DoInitializeBitMapTbl();
  if (e.m_stStatus.xResult != 1) return e.m_stStatus;

  e.m_bSortOutAttr = e.m_bSortOutBuf[so::kSortMode];
  b.bSortOutAttr(e.m_bSortOutAttr);
  if (e.m_pbHostBitmap != nullptr) {
    std::fill_n(e.m_pbHostBitmap, 0x2000, 0);
    std::copy_n(e.m_bSortOutBuf + so::kBlockBitmap, 0x2000, e.m_pbHostBitmap);
  }
  e.DoScanStoreECCLevelTable(e.m_bSortOutBuf);
  const std::uint32_t size = e.SortOut().Be32(so::k8LCSize);
  if (e.DoScanCheckParam(size, 0).xResult != 1) return e.m_stStatus;
  e.DoScanBuildBitmap(e.m_bSortOutBuf);
  if (e.m_stStatus.xResult != 1) return e.m_stStatus;
  e.DoSetOnePassSortInfo();
  e.DoInitializeVXBitMapAndEccLevelTbl();
  e.DoScanBuildVXBitmap();
  e.DoScanBuildVxSLCRetryTbl();
  e.DoBuildVxECCLevelTable();
  if (e.m_stStatus.xResult != 1) return e.m_stStatus;
  e.DoScanUpdateBootParam(0);
  return e.m_stStatus;
}

}  // namespace dginit_k641::testing
