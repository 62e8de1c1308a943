// Init-2, the host's second call: the bin decision and CIS settings, then per
// attempt the block reservation, the erases, the zone information, the link
// table and its blocks, the bad-block table and the CIS, the swap code, the boot
// data and boot block, the final edits of the root-block copy and the root block.
// A failed link-table, CIS or swap-code write starts a new attempt from the state
// saved before the first reservation, three attempts in all (on N28 flash it
// counts as success instead).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/init2_tables.h"

namespace {

constexpr int kAttempts = 3;
constexpr std::uint16_t kNoBinMarker = 520;   // the three block counts of a drive without a bin
constexpr std::uint8_t kNoOnePassBin = 0x4E;  // 'N'
constexpr std::size_t kLastLinkTableBytes = sizeof(dginit_k641::link::LastLinkTable);
constexpr std::uint16_t kBadColumnTable = 0x4000;  // controller memory, space 2
constexpr std::uint16_t kBadColumnCopy = 0x4080;
constexpr std::uint16_t kBadColumnCopyBytes = 128;

bool Stopped(const _stDll_Status_K641& s) { return s.xResult == 0 && s.bErrorCode == DG_USER_STOP; }

}  // namespace

// What one Init-2 call owns: the working tables, the state every attempt starts
// from and the retry counters. Whatever is still allocated when the call ends,
// by any path, is released here.
struct CDgInitK641::Init2Run {
  explicit Init2Run(CDgInitK641& engine) : e(engine), t(std::make_unique<_WorkingTbl_K641>()) {}
  ~Init2Run() { FreeHeapTables(); }
  Init2Run(const Init2Run&) = delete;
  Init2Run& operator=(const Init2Run&) = delete;

  // The heap tables of one attempt; each pointer is null after its release.
  void FreeZoneInfo() {
    delete[] t->pbZoneInfoTbl;
    t->pbZoneInfoTbl = nullptr;
    t->nZoneInfoTblBytes = 0;
  }
  void FreeLink() {
    delete[] t->pbLinkTbl;
    t->pbLinkTbl = nullptr;
    t->nLinkTblBytes = 0;
  }
  void FreeLastLink() {
    delete[] t->pbLastLinkTbl;
    t->pbLastLinkTbl = nullptr;
  }
  void FreeHeapTables() {
    FreeZoneInfo();
    FreeLink();
    FreeLastLink();
  }
  // The working tables as every attempt starts: cleared, the 0xFF areas set.
  void Prepare() {
    FreeHeapTables();
    t->Reset();
  }

  // The tables of the native bitmap record, in the record's order.
  static std::array<std::uint8_t*, 5> Tables(_stVXBitTbl_K641& r) {
    return {r.pbTbl, r.pbAllGoodTbl, r.pbSLCOnlyTbl, r.pb8LCOnlyTbl, r.pbSLCRetryTbl};
  }
  void Save() {
    _stVXBitTbl_K641& r = *e.m_pstVxBitTbl;
    const auto tables = Tables(r);
    for (std::size_t i = 0; i < tables.size(); ++i)
      if (tables[i] != nullptr) saved_tables[i].assign(tables[i], tables[i] + saved_bytes);
    saved_counts = r;
    if (e.m_pstConfigTbl != nullptr) saved_config = *e.m_pstConfigTbl;
    std::copy(std::begin(e.m_bCurrentDieIdx), std::end(e.m_bCurrentDieIdx), saved_dies.begin());
    saved = true;
  }
  // The host's CIS image as the CIS settings left it: the swap-code write edits
  // it in place, so a retry writes the CIS it would have written first.
  void SaveCis() {
    if (e.m_pbCISImage != nullptr) saved_cis.assign(e.m_pbCISImage, e.m_pbCISImage + kCISImageBytes);
  }
  void RestoreCis() {
    if (e.m_pbCISImage != nullptr && saved_cis.size() == kCISImageBytes)
      std::copy(saved_cis.begin(), saved_cis.end(), e.m_pbCISImage);
  }
  void Restore() {
    if (!saved || e.m_pstVxBitTbl == nullptr) return;
    _stVXBitTbl_K641& r = *e.m_pstVxBitTbl;
    const auto tables = Tables(r);
    for (std::size_t i = 0; i < tables.size(); ++i)
      if (tables[i] != nullptr && saved_tables[i].size() == saved_bytes)
        std::copy(saved_tables[i].begin(), saved_tables[i].end(), tables[i]);
    _stVXBitTbl_K641 counts = saved_counts;
    counts.pbTbl = r.pbTbl;
    counts.pbAllGoodTbl = r.pbAllGoodTbl;
    counts.pbSLCOnlyTbl = r.pbSLCOnlyTbl;
    counts.pb8LCOnlyTbl = r.pb8LCOnlyTbl;
    counts.pbSLCRetryTbl = r.pbSLCRetryTbl;
    r = counts;
    if (e.m_pstConfigTbl != nullptr) {
      _stConfigTbl_K641& c = *e.m_pstConfigTbl;
      c.nHiddenFreeQBlkNum = saved_config.nHiddenFreeQBlkNum;
      c.nDataFreeQBlkNum = saved_config.nDataFreeQBlkNum;
      c.MaxLogCnt = saved_config.MaxLogCnt;
      c.MaxZone0Log = saved_config.MaxZone0Log;
    }
    std::copy(saved_dies.begin(), saved_dies.end(), std::begin(e.m_bCurrentDieIdx));
  }
  bool Retrying() const { return link_retry != 1 || cis_retry != 1 || isp_retry != 1; }

  CDgInitK641& e;
  std::unique_ptr<_WorkingTbl_K641> t;
  std::size_t saved_bytes = 0;
  std::array<std::vector<std::uint8_t>, 5> saved_tables;
  _stVXBitTbl_K641 saved_counts{};
  _stConfigTbl_K641 saved_config{};
  std::array<std::uint8_t, 16> saved_dies{};
  std::vector<std::uint8_t> saved_cis;
  bool saved = false;
  int link_retry = 1, cis_retry = 1, isp_retry = 1;
};

_stDll_Status_K641 CDgInitK641::fnDgInitConfigure() {
  std::unique_ptr<Init2Run> run;
  try {
    run = std::make_unique<Init2Run>(*this);
    RunInit2(*run);
  } catch (...) {  // nothing is thrown to the host: the run's tables go with it
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_LOAD_MEMORY_ERROR};
  }
  try {
    if (run) ReleaseInit2(*run);
  } catch (...) {
  }
  return m_stStatus;
}

// Steps 1-18; every return leads to the release of step 19.
void CDgInitK641::RunInit2(Init2Run& run) {
  const auto fail = [this](std::uint8_t step, std::uint8_t error) { m_stStatus = {0, step, error}; };
  // 1.
  run.t->Reset();
  DbgTcharPrint(u"[fnDgInitConfigure] Entry Init 2 function.\n");
  if (m_pstBoot == nullptr) return fail(STEP_FUNCTION_CONFIG, DG_LOAD_MEMORY_ERROR);
  const qv::BootInfo b = Boot();
  // The saved bitmap: every native block of every CE group, counted in full width.
  run.saved_bytes = std::min(dginit_k641::SavedVxBitmapBytes(b.bVX_ZonePerCEGrp(), CEGroups()), m_nVxTblBytes);
  // 2.
  if (Enable_Sector_Index == 1) GetMaxEccBadColumnTbl();
  // 3.
  if (DoCheckN28Flash() && m_pstVxBitTbl == nullptr) return fail(STEP_FUNCTION_CONFIG, DG_NO_ENOUGH_GOOD_BLOCK);
  // 4.
  DecidedSGAPBin();
  DoSetDIDeroCIS();
  if (std::uint32_t{b.bBadColumnSectPerCE()} * m_bCENum > 8) TurnOnOffXdataBadColumnSetting(0, b.bmExtBadColumn());
  // 5.
  const auto no_bin = [&] {
    b.wBadVXBlkNum(kNoBinMarker);
    b.wBadBlkCE0(kNoBinMarker);
    b.wBadBlkCE1(kNoBinMarker);
    fail(STEP_FUNCTION_CONFIG, DG_NO_ENOUGH_GOOD_BLOCK);
  };
  if (m_bIsYDIDero != 0 && DoCheckYMPBinCondition() == 0) {
    DbgTcharPrint(u"[fnDgInitConfigure] There are wrong bin condition for YMP\n");
    return no_bin();
  }
  // 6.
  if (m_pstVxBitTbl != nullptr) run.Save();
  run.SaveCis();

  if (!WriteSystem(run)) return;

  // 18. Also after a stop inside a write: the bin check can turn it into its
  // error, and the closing line does not tell a stop from a success.
  if ((b.bDgDebugInfo1() & 0x04) != 0 && b.bOnePassBinName() == kNoOnePassBin) {
    DbgTcharPrint(u"[fnDgInitConfigure] There has no suitable one pass bin, return false\n");
    return no_bin();
  }
  DbgTcharPrint(u"[fnDgInitConfigure] Write System And Table Block Successfully.\n");
}

// Steps 7-17, the attempts. False when the run ends at the release; true when it
// goes on to the bin check (also after a stop inside a write).
bool CDgInitK641::WriteSystem(Init2Run& run) {
  const auto fail = [this](std::uint8_t step, std::uint8_t error) {
    m_stStatus = {0, step, error};
    return false;
  };
  const qv::BootInfo b = Boot();
  _WorkingTbl_K641& t = *run.t;
  const bool hynix = DoCheckV3Flash() != 0 || DoCheckV4Flash() != 0;
  // On N28 flash a failed link-table, CIS or swap-code write counts as success.
  const bool n28 = DoCheckN28Flash() != 0;
  const auto n28_passes = [&]() {
    if (n28 && m_stStatus.xResult == 0 && !Stopped(m_stStatus)) m_stStatus = {1, m_stStatus.bStep, 0};
  };
  // A failed write: another attempt, or with the last one the run ends.
  const auto next_attempt = [&run](int& counter) {
    ++counter;
    if (counter > kAttempts) return false;
    run.FreeHeapTables();
    return true;
  };
  for (;;) {
    // 7.
    if (run.Retrying()) {
      run.Restore();
      run.RestoreCis();
      DbgTcharPrint(u"[fnDgInitConfigure] Retry - Reentry Init 2 function.\n");
    }
    // 8.
    if (DoReservedHiddenBlock_UsingVxBitmapTbl(0) == 0) {
      if (m_pstConfigInfo != nullptr && m_pstConfigInfo->xStop == 1) return fail(STEP_FUNCTION_CONFIG, DG_USER_STOP);
      // A reservation that failed is never reported as a success.
      if (m_stStatus.xResult == 0 && m_stStatus.bErrorCode == DG_LOAD_BIN_FILE_ERROR) return false;
      if (m_stStatus.xResult == 0 && m_stStatus.bErrorCode == DG_NO_ENOUGH_GOOD_BLOCK) {
        DbgTcharPrint(u"[fnDgInitConfigure] No enough good blocks!\n");
        return false;
      }
      DbgTcharPrint(u"[fnDgInitConfigure] Reserve Hidden Block Failed!\n");
      return fail(STEP_FUNCTION_CONFIG, DG_RESERVED_HIDDEN_FAIL);
    }
    // 9.
    if (m_bWorkAroundEraseFlag != 0) {
      DbgTcharPrint(u"[fnDgInitConfigure] Do WAE Before Write System Blocks\n");
      if (DoEraseAllBlock(ERASE_TYPE_SPECIAL, CHECK_VALUE_NONE) == 0)
        return fail(STEP_FUNCTION_CONFIG, DG_ERASE_FS_BLOCK_FAIL);
    }
    if (hynix || (DoCheckED3_OBP_3DType() != 0 && CIS() != nullptr && (CIS()[2] & 0x20) == 0)) {
      DbgTcharPrint(u"[fnDgInitConfigure] Do 8LC Erase Before Write System Blocks\n");
      m_bED38LCErase = 1;
      const int erased = DoEraseAllBlock(ERASE_TYPE_NORMAL, CHECK_VALUE_NONE);
      m_bED38LCErase = 0;
      if (erased == 0) return fail(STEP_SORT_CHECK, DG_ERASE_FS_BLOCK_FAIL);
    }
    if (DoEraseFreeQBlock() == 0) return fail(STEP_FUNCTION_CONFIG, DG_ERASE_FS_BLOCK_FAIL);
    // 10.
    if (m_enMPInitialState == 3) DoRecoverSysInfoBlkToVxBitmap();
    run.Prepare();
    ReportProgress(0.9f);  // no stop here

    // 11.
    const std::size_t zone_bytes = (std::size_t{static_cast<std::uint16_t>(b.bFS_ZonePerCE() * CEGroups())} *
                                        b.FSPlane() + 7) / 8 * 1024;
    t.pbZoneInfoTbl = new (std::nothrow) std::uint8_t[zone_bytes]();
    if (t.pbZoneInfoTbl == nullptr) {
      DbgTcharPrint(u"[fnDgInitConfigure] Load Memory pbZoneInfoTbl Failed!\n");
      return fail(STEP_FUNCTION_CONFIG, DG_LOAD_MEMORY_ERROR);
    }
    t.nZoneInfoTblBytes = zone_bytes;
    DbgTcharPrint(u"[fnDgInitConfigure] Start To Build Zone Info Table.\n");
    m_stStatus = DoBuildZoneInfo_ByVxBitmap(&t);
    if (m_stStatus.xResult == 0) {
      DbgTcharPrint(u"[fnDgInitConfigure] Build Zone Info Table Failed!\n");
      return false;
    }

    // 12.
    DbgTcharPrint(u"[fnDgInitConfigure] Start To Build LBA Link Table.\n");
    const std::uint32_t blocks = m_pstVxBitTbl != nullptr ? m_pstVxBitTbl->wVxBlockCnt : 0;
    // The link-table blocks come from the head of the hidden free queue: a count
    // the drive data cannot give, or more than were reserved, is no link table.
    const std::uint32_t link_blocks = dginit_k641::LinkTableBlockCount(blocks, b.bLinkPagePerBlk());
    if (link_blocks == 0 || link_blocks > b.wFirstFreeRunEnd() || link_blocks > 0xFF)
      return fail(STEP_BUILD_LBA_LINK_TBL, DG_BUILD_LINK_TABLE_FAIL);
    b.bLinkTblBlkNum(static_cast<std::uint8_t>(link_blocks));
    // Room for the page a two-group change closes early.
    const std::size_t link_pages = (blocks + 255) / 256 + (b.bmTwoGroup() != 0 || m_bLinkOption == 1 ? 1 : 0);
    t.pbLinkTbl = new (std::nothrow) std::uint8_t[link_pages * 1024]();
    if (t.pbLinkTbl == nullptr) {
      DbgTcharPrint(u"[fnDgInitConfigure] Load Memory pbLinkTbl Failed!\n");
      return fail(STEP_FUNCTION_CONFIG, DG_LOAD_MEMORY_ERROR);
    }
    t.nLinkTblBytes = link_pages * 1024;
    t.pbLastLinkTbl = new (std::nothrow) std::uint8_t[kLastLinkTableBytes];
    if (t.pbLastLinkTbl == nullptr) {
      DbgTcharPrint(u"[fnDgInitConfigure] Load Memory pbLastLinkTbl Failed!\n");
      return fail(STEP_FUNCTION_CONFIG, DG_LOAD_MEMORY_ERROR);
    }
    std::fill_n(t.pbLastLinkTbl, kLastLinkTableBytes, 0xFF);
    if (DoBuildLbaLinkTbl_ByVxBitmap(&t) == 0) {
      if (!Stopped(m_stStatus)) fail(STEP_BUILD_LBA_LINK_TBL, DG_BUILD_LINK_TABLE_FAIL);
      return false;
    }
    DbgTcharPrint(u"[fnDgInitConfigure] Write Link Table Block.\n");
    m_stStatus = WriteLinkTableBlock(&t);
    n28_passes();
    if (m_stStatus.xResult == 0 && !Stopped(m_stStatus)) {
      DbgTcharPrint(u"[fnDgInitConfigure] Write Link Table Failed!\n");
      if (!next_attempt(run.link_retry)) return fail(STEP_BUILD_LBA_LINK_TBL, DG_BUILD_LINK_TABLE_FAIL);
      continue;
    }

    // 13.
    DbgTcharPrint(u"[fnDgInitConfigure] Build And Write Link Table Block Done.\n");
    run.link_retry = 1;
    if (m_enMPInitialState == 1 || m_enMPInitialState == 2 || (m_enMPInitialState == 0 && m_en2MixVXMode != 0))
      DoEraseOrigSysInfoBlk();
    if (m_stStatus.xResult == 0) return true;
    DbgTcharPrint(u"[fnDgInitConfigure] Start To Build Bad Block.\n");
    DoBuildBadBlockTbl(&t);
    DbgTcharPrint(u"[fnDgInitConfigure] Start To Write CIS/Bad Info Blcok\n");
    m_stStatus = DoWriteCIS(&t);
    n28_passes();
    if (m_stStatus.xResult == 0 && !Stopped(m_stStatus)) {
      DbgTcharPrint(u"[fnDgInitConfigure] Build And Write CIS/Bad Table Failed!\n");
      if (!next_attempt(run.cis_retry)) return false;
      continue;
    }
    DbgTcharPrint(u"[fnDgInitConfigure] Build And Write CIS/Bad Block Done.\n");
    if (m_stStatus.xResult == 0) return true;

    // 14.
    DbgTcharPrint(u"[fnDgInitConfigure] Start To Write ISP Blcok.\n");
    m_stStatus = DoWriteISP();
    n28_passes();
    if (m_stStatus.xResult == 0 && !Stopped(m_stStatus)) {
      DbgTcharPrint(u"[fnDgInitConfigure] Write ISP Block Failed!\n");
      if (!next_attempt(run.isp_retry)) return false;
      continue;
    }
    DbgTcharPrint(u"[fnDgInitConfigure] Write ISP Block Done.\n");
    if (m_stStatus.xResult == 0) return true;
    break;
  }

  // 15.
  ReportProgress(0.95f);  // no stop here
  DbgTcharPrint(u"[fnDgInitConfigure] Start To Build Boot Block Information.\n");
  if (DoBuildBootData(t.bBootData) == 0) return fail(STEP_BUILD_BOOT_TBL, DG_BUILD_BOOT_DATA_FAIL);
  DbgTcharPrint(u"[fnDgInitConfigure] Start To Write Boot Block.\n");
  if (hynix) SetHynixBootingMode();
  m_stStatus = WriteBootBlock(&t);
  if (m_stStatus.xResult == 0 && !Stopped(m_stStatus)) {
    DbgTcharPrint(u"[fnDgInitConfigure] Write Boot Block Failed!\n");
    return false;
  }
  DbgTcharPrint(u"[fnDgInitConfigure] Write Boot Block Done.\n");
  if (m_stStatus.xResult == 0) return true;

  // 16.
  if (!DoFinalRootBlockEdits(t.bBootData)) return false;

  // 17.
  DbgTcharPrint(u"[fnDgInitConfigure] Start To Write Root Block\n");
  _stRootInfo_K641 root_info{};
  m_stStatus = WriteRootBlock(&root_info, t.bBootData);
  if (m_stStatus.xResult == 0 && !Stopped(m_stStatus)) {
    DbgTcharPrint(u"[fnDgInitConfigure] Write Root Block Failed!\n");
    return false;
  }
  DbgTcharPrint(u"[fnDgInitConfigure] Write Root Block Done.\n");
  if (m_enMPInitialState == 3) DoEraseOrigSysInfoBlk();
  return true;
}

int CDgInitK641::DoFinalRootBlockEdits(std::uint8_t* image) {
  const qv::BootInfo b = Boot();
  const auto set = [image](std::size_t at, std::uint8_t bits) { image[at] = static_cast<std::uint8_t>(image[at] | bits); };
  const auto clear = [image](std::size_t at, std::uint8_t bits) {
    image[at] = static_cast<std::uint8_t>(image[at] & ~bits);
  };
  const bool hynix = DoCheckV3Flash() != 0 || DoCheckV4Flash() != 0;
  if (b.bmEnbadColumn() != 0) {
    DbgTcharPrint(DoGetDefaultBadColumnTbl() != 0 ? u"[DoScan] Default bad column table exists!\n"
                                                   : u"[DoScan] Default bad column table does not exist!\n");
    // The controller keeps a copy of its bad-column table for the firmware.
    std::uint8_t table[kBadColumnCopyBytes] = {};
    if (ReadMemory(kBadColumnTable, 2, table, kBadColumnCopyBytes) == 0) {
      m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_CMD_READ_MEM_FAIL};
      return 0;
    }
    if (WriteMemory(kBadColumnCopy, 2, table, kBadColumnCopyBytes) == 0) {
      m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_CMD_WRITE_MEM_FAIL};
      return 0;
    }
    if (m_pnHostFlag != nullptr && *m_pnHostFlag != 0) {
      set(0x21, 0x80);
      set(0x25, 0x80);
    } else if (TurnOnOffXdataBadColumnSetting(0, 0) == 0) {
      DbgTcharPrint(u"[fnDgInitConfigure] TurnOnOffXdataBadColumnSetting(FALSE) failed!\n");
      return 0;
    }
  }
  set(0x2A, 0x80);
  std::fill_n(image + 0x1B0, 14, 0);
  image[0x21] = static_cast<std::uint8_t>((image[0x21] & 0xBF) | 0x38);
  image[0x3D] = 0;
  if ((b.bFS_Card_Mode()[3] & 0x20) != 0 && hynix) image[0x93] = 0xDA;
  if ((hynix && (m_bCtrlRevision == 0x10 || m_bCtrlRevision == 0x11)) ||
      std::uint32_t{b.bBadColumnSectPerCE()} * m_bCENum > 8) {
    clear(0x23, 0x42);
    clear(0x2A, 0x08);
    clear(0x20, 0x08);
  }
  return 1;
}

// Step 19: every table of the run and the random dummy table of Init-1.
void CDgInitK641::ReleaseInit2(Init2Run& run) {
  DbgTcharPrint(u"[fnDgInitConfigure] Free Memory Start...\n");
  DbgTcharPrint(u"[fnDgInitConfigure] Free Zone Info Table.\n");
  run.FreeZoneInfo();
  DbgTcharPrint(u"[fnDgInitConfigure] Free Link Table.\n");
  run.FreeLink();
  DbgTcharPrint(u"[fnDgInitConfigure] Free Last Link Table.\n");
  run.FreeLastLink();
  DbgTcharPrint(u"[fnDgInitConfigure] Free Origi VX BitMap Table.\n");
  for (auto& copy : run.saved_tables) std::vector<std::uint8_t>().swap(copy);
  DbgTcharPrint(u"[fnDgInitConfigure] Free Random Dummy Table.\n");
  delete[] m_pbRandomDummyTbl;
  m_pbRandomDummyTbl = nullptr;
  DbgTcharPrint(u"[fnDgInitConfigure] Init2 Function End\n");
}
