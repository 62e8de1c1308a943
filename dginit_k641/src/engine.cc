// Construction, preparation and release of an engine, and the host's entry points.
#include <algorithm>
#include <cstring>
#include <new>

#include "dginit_common/slots.h"
#include "dginit_k641/dginit_k641.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "shared/dginit_k641_config_setting.h"

namespace {

namespace kind = dginit_k641_handle;

// When this bit is set in bFlags, a run with m_enMPInitialState 0 starts from the record's
// sort-out area even if nSortingTableExist is 0.
constexpr std::uint8_t kSortOutFileFlag = 0x08;  // record byte 6 bit 3

using dginit_common::Resolve;

// The entries of a BootBuffer array: each one a handle, 0 for an absent entry.
void ResolveBootBuffer(std::uint32_t handle, std::array<std::uint8_t*, qv::kBootBufferEntryCount>& out) {
  dginit_common::ResolveHandleArray(handle, kind::kBootBufferArray, kind::kBootBufferEntry, out);
}

// The serial-number text the settings block names by handle: up to its zero, at
// most kSerialNumberTextMax units; empty without a block or a handle.
std::u16string SerialNumberText(const _stConfigSetting_K641* setting) {
  if (setting == nullptr) return {};
  // A handle that does not resolve gives the same empty text as a null settings block, so callers
  // need no separate error path.
  const auto* text = Resolve<const char16_t>(setting->hSerialNumber, kind::kSerialNumberText);
  if (text == nullptr) return {};
  std::u16string out;
  for (std::size_t i = 0; i < kSerialNumberTextMax && text[i] != 0; ++i) out.push_back(text[i]);
  return out;
}

}  // namespace

// Delegates with a default Environment, so the clock comes from platform::SystemClock() and the
// program folder is whatever that default leaves or, if empty, platform::ProgramFolder().
CDgInitK641::CDgInitK641(_stSort_Info_K641* sort_info, const char16_t* bin_path, const char16_t* scode_name,
                         const char16_t* mcode_name, const char16_t* mp_bin_file_name, int remp,
                         const int* sector_test_fail, const char16_t* tool_version)
    : CDgInitK641(sort_info, bin_path, scode_name, mcode_name, mp_bin_file_name, remp, sector_test_fail,
                  tool_version, dginit_k641::Environment{}) {}

// A null clock in the environment selects the system clock, and m_Random and m_RandomBytes both
// start from the one random_seed. The work that can fail is left to Construct, inside the try
// block.
CDgInitK641::CDgInitK641(_stSort_Info_K641* sort_info, const char16_t* bin_path, const char16_t* scode_name,
                         const char16_t* mcode_name, const char16_t* mp_bin_file_name, int remp,
                         const int* sector_test_fail, const char16_t* tool_version,
                         const dginit_k641::Environment& environment)
    : m_pstSortInfo(sort_info),
      m_xReMP(remp),
      m_pszBinPath(bin_path),
      m_pszSCodeName(scode_name),
      m_pszMCodeName(mcode_name),
      m_szMPBinFileName(mp_bin_file_name),
      m_pClock(environment.clock != nullptr ? environment.clock : &platform::SystemClock()),
      m_Random(environment.random_seed),
      m_RandomBytes(environment.random_seed) {
  try {
    m_strProgramFolder = environment.program_folder.empty() ? platform::ProgramFolder() : environment.program_folder;
    Construct(tool_version, sector_test_fail);
  } catch (...) {  // nothing is thrown to the host: Init-1 reports the failure
    // Since the exception ends here, the object still counts as constructed and its destructor
    // will run. Members set before the throw keep their values, so m_stStatus is what tells the
    // host that preparation failed.
    m_stStatus = {0, STEP_FUNCTION_SCAN, DG_LOAD_MEMORY_ERROR};
  }
}

// Copies the record's settings into members, resolves the handles, and then fills the tables that
// depend on both. The order matters: FillSortOutBuffer reads m_enMPInitialState,
// m_enSortingTableExist, m_en2MixVXMode and m_pstBoot, so these must be set before it is called.
void CDgInitK641::Construct(const char16_t* tool_version, const int* sector_test_fail) {
  // Must come before the reference below, because every later step, ResolveSlots and
  // FillSortOutBuffer included, dereferences the record unchecked.
  if (m_pstSortInfo == nullptr) {
    m_stStatus = {0, STEP_FUNCTION_SCAN, DG_LOAD_MEMORY_ERROR};
    return;
  }
  const _stSort_Info_K641& r = *m_pstSortInfo;
  m_enSortingTableExist = r.nSortingTableExist;
  m_enMPInitialState = r.nMPInitialState;
  m_bChangeOptMode = r.nChangeOptimize;
  m_nHWWriteProtect = r.nHWWriteProtect;
  m_bPort = r.bPort;
  m_bCapacityType = r.bCapacityType;
  m_bHostOption = r.bHostOption;
  m_bSortingCapacityType = r.bSortingCapacityType;
  m_bOptimizeType = r.bOptimizeType;
  m_bAllowEcc = r.bAllowEcc;
  m_fCapRate = r.fCapRate;
  m_fSLCModeCapRate = r.fSLCModeCapRate;
  // The text sits at an odd offset of the packed record: the engine keeps an aligned copy.
  std::memcpy(m_szBinSortVersion, m_pstSortInfo->szBinSortVersion, sizeof(m_szBinSortVersion));
  // Forces a terminator, as a text that fills the whole field of the record would otherwise have
  // none.
  m_szBinSortVersion[dginit_k641::kPathChars - 1] = 0;
  m_pszBinSortVersion = m_szBinSortVersion;
  // Sets m_pstBoot and m_pstBootG1, which the card-mode pointers and FillSortOutBuffer further
  // down rely on.
  ResolveSlots();
  m_bTarget = r.bTarget;
  m_dwUserData = r.dwUserData;
  // Takes bit 7 alone as 0 or 1: 0x80 gives 1, 0x7F gives 0.
  m_bWorkAroundEraseFlag = (r.bCisOption64 >> 7) & 1;
  m_bFastScan = r.nFastScan;
  m_bSkipDgFlag = r.nSkipDGFlag;
  m_bForceOption = r.bForceOption;
  // A second copy of the option as the host gave it, so that the original value stays available if
  // m_bForceOption is changed.
  m_bForceOptionOrg = r.bForceOption;
  m_bForceOption2 = r.bForceOption2;
  m_nFixMin = r.nFixMin;
  m_nFixMax = r.nFixMax;
  m_bED3PseudoPlane = r.bED3PseudoPlane;
  m_bOnePassSortOption = r.bOnePassSortOption;
  m_bOPSBinRule = r.bOPSBinRule;
  m_bFinishedProduct = r.nFinishedProduct;
  m_en2MixVXMode = r.n2MixVXMode;
  m_enUsbMPSpeedMode = r.nUsbMPSpeedMode;

  if (tool_version != nullptr) {
    const std::u16string_view v(tool_version);
    // Leaves one unit for the zero written below; a longer version text is cut, not rejected.
    const std::size_t n = std::min(v.size(), dginit_k641::kPathChars - 1);
    std::copy_n(v.begin(), n, m_szToolVersion);
    m_szToolVersion[n] = 0;
  }
  if (m_pstBoot != nullptr) {
    // These point into the boot information itself and are not copies: a write through them
    // changes the block, and they are valid only as long as it is.
    m_pstFsCrdMod = m_pstBoot + 32;
    m_pstVxCrdMod = m_pstBoot + 38;
    m_pstOptCrdMod = m_pstBoot + 36;
  }
  // The second group is optional. Its absence is not an error, and its card-mode pointers are then
  // simply not set here.
  if (m_pstBootG1 != nullptr) {
    m_pstFsCrdModG1 = m_pstBootG1 + 32;
    m_pstVxCrdModG1 = m_pstBootG1 + 38;
  }
  FillSortOutBuffer();
  std::fill(std::begin(m_bBootData), std::end(m_bBootData), 0xFF);
  std::fill(std::begin(m_bCETable240), std::end(m_bCETable240), 0xFF);
  std::fill(std::begin(m_bCETable480), std::end(m_bCETable480), 0xFF);
  std::memcpy(m_dwBinLevelTbl, r.dwBinLevelTbl, sizeof(m_dwBinLevelTbl));  // packed: no aligned access
  std::copy(std::begin(r.bHostBlock), std::end(r.bHostBlock), m_bHostBlock);
  GetModuleDir(m_szModuleDir, 1);
  if (sector_test_fail != nullptr) {
    // The caller must supply at least two values; they are copied, so the array is not needed
    // after construction.
    m_xSectorTestFail[0] = sector_test_fail[0];
    m_xSectorTestFail[1] = sector_test_fail[1];
  }
  // The trace switch is known from the start, so the lines before the settings
  // load show when it is on.
  EnableLog = static_cast<int>(GetIniFileInt(u"Other", u"EnableLog", 0));
  // Tested last, so an engine without boot information or callbacks still holds its settings and
  // tables. Only the status is set, and the object remains usable enough to report it.
  if (m_pstBoot == nullptr || m_pfnDgCmdCallback == nullptr || m_pfnDgProgressCallback == nullptr)
    m_stStatus = {0, STEP_FUNCTION_SCAN, DG_LOAD_MEMORY_ERROR};
}

// Every slot of the record is resolved once, here.
void CDgInitK641::ResolveSlots() {
  const _stSort_Info_K641& r = *m_pstSortInfo;
  ResolveBootBuffer(r.hBootBufG0, m_ppBootBufG0);
  ResolveBootBuffer(r.hBootBufG1, m_ppBootBufG1);
  // Has to follow the array resolution above, since the block is one of its entries; an absent
  // entry makes the pointer null, which Construct reports as a load error.
  m_pstBoot = m_ppBootBufG0[qv::kBootEntryBootInfo];
  m_pstBootG1 = m_ppBootBufG1[qv::kBootEntryBootInfo];
  m_pbExtCrdMod = m_ppBootBufG0[qv::kBootEntryExtCrdMod];
  m_pbHostBitmap = Resolve<std::uint8_t>(r.hHostBitmap, kind::kHostBitmap);
  m_pbEccLevelTbl = Resolve<std::uint8_t>(r.hEccLevelTbl, kind::kEccLevelTable);
  m_pnHostFlag = Resolve<std::int32_t>(r.hHostFlag, kind::kHostFlagWord);
  m_pbHostPointer = Resolve<std::uint8_t>(r.hHostPointer, kind::kHostPointer);
  m_pbCISImage = Resolve<std::uint8_t>(r.hCISImage, kind::kCISImage);
  m_pstPageTblRecord = Resolve<_stPageTblRecord_K641>(r.hPageTblRecord, kind::kPageTableRecord);
  // The handle resolves to an untyped address, so the cast must match the signature the host's
  // function really has.
  m_pfnDgCmdCallback = reinterpret_cast<DgCmdCallback>(Resolve<void>(r.hCmdCallback, kind::kCmdCallback));
  m_pfnDgProgressCallback =
      reinterpret_cast<DgProgressCallback>(Resolve<void>(r.hProgressCallback, kind::kProgressCallback));
}

// Chooses where the working sort-out table comes from, then prepares the boot information to
// match. A nonzero initial state keeps the earlier production's values and returns early; state 0
// resets the production count and marks.
void CDgInitK641::FillSortOutBuffer() {
  const _stSort_Info_K641& r = *m_pstSortInfo;
  if (m_enMPInitialState != 0) {
    std::fill_n(m_bSortOutBuf, kSortOutBytes, 0xFF);
    std::copy_n(r.bSortOutArea1, kSortOutBytes, m_bSortOutBuf);
    if (m_pstBoot == nullptr) return;
    const qv::BootInfo b = Boot();
    // A count of 0xFFFF is treated as not set and becomes 0, rather than standing for 65,535 good
    // blocks. Other values are kept.
    if (b.wOnlySLCModeGoodBlkCnt1P() == 0xFFFF) b.wOnlySLCModeGoodBlkCnt1P(0);
    if (b.wOnlySLCModeGoodBlkCnt2P() == 0xFFFF) b.wOnlySLCModeGoodBlkCnt2P(0);
    if (b.wOnlySLCModeGoodBlkCnt4P() == 0xFFFF) b.wOnlySLCModeGoodBlkCnt4P(0);
    // Continues the count that a first production starts at 1 below, so the next run makes it 2.
    b.bMPCount(static_cast<std::uint8_t>(b.bMPCount() + 1));
    return;
  }
  // The mixed mode is tested first and so overrides the table flags; it also copies
  // kSortOutAreaBytes instead of kSortOutBytes. With no mode and no table flag, the run starts
  // from an all-zero table.
  if (m_en2MixVXMode != 0)
    std::copy_n(r.bSortOutArea1, kSortOutAreaBytes, m_bSortOutBuf);
  else if (m_enSortingTableExist != 0 || (r.bFlags & kSortOutFileFlag) != 0)
    std::copy_n(r.bSortOutArea1, kSortOutBytes, m_bSortOutBuf);
  else
    std::fill_n(m_bSortOutBuf, kSortOutBytes, 0);
  if (m_pstBoot == nullptr) return;
  // The page count is the first two bytes, high byte first: 0x06, 0xC0 is 0x06C0 = 1,728. All four
  // bytes are copied, so the two after the count are overwritten as well.
  static constexpr std::uint8_t kV4Preset[4] = {0x06, 0xC0, 0x36, 0x00};  // 1,728 pages per block
  static constexpr std::uint8_t kV3Preset[4] = {0x04, 0x80, 0x48, 0x00};  // 1,152 pages per block
  // V4 is tested first and wins if both checks hold; if neither does, the page count in the boot
  // information stays as it was.
  if (DoCheckV4Flash())
    std::copy_n(kV4Preset, 4, m_pstBoot + qv::boot_info_offset::wPagePerBlock);
  else if (DoCheckV3Flash())
    std::copy_n(kV3Preset, 4, m_pstBoot + qv::boot_info_offset::wPagePerBlock);
  Boot().bMPCount(1);
  Boot().bRootBadMask(0);
  Boot().bmFirstProduction(1);
  if (m_pstBootG1 != nullptr) {
    BootG1().bRootBadMask(0);
    BootG1().bmFirstProduction(1);
  }
}

CDgInitK641::~CDgInitK641() { FreeTables(); }

// Each table freed with a trace line, its pointer cleared: a second call is harmless.
void CDgInitK641::FreeTables() {
  // Takes the pointer by reference so that the member itself is cleared, and is generic because
  // the tables differ in element type. A null pointer is harmless to delete[] but still gets its
  // trace line.
  const auto release = [this](auto*& p, std::u16string_view name) {
    delete[] p;
    p = nullptr;
    DbgTcharPrint(u"[~CDgInitK641] %s Done.\n", name);
  };
  DbgTcharPrint(u"[~CDgInitK641] Free VxBitTbl\n");
  ReleaseVxRecord(m_pstVxBitTbl, u"~CDgInitK641", true);
  DbgTcharPrint(u"[~CDgInitK641] VxBitTbl Done.\n");
  DbgTcharPrint(u"[~CDgInitK641] Free BitTbl\n");
  if (m_pstBitTbl != nullptr) {
    // The arrays go before the record that holds their pointers; deleting the record first would
    // lose them.
    release(m_pstBitTbl->pbTbl, u"pbTbl");
    release(m_pstBitTbl->pbSLCTbl, u"pbSLCTbl");
    delete m_pstBitTbl;
    m_pstBitTbl = nullptr;
  }
  DbgTcharPrint(u"[~CDgInitK641] BitTbl Done.\n");
  DbgTcharPrint(u"[~CDgInitK641] Free ExtendedPageTbl\n");
  if (m_pstExtendedPageTbl != nullptr) {
    release(m_pstExtendedPageTbl->wStrongPageTbl, u"wStrongPageTbl");
    release(m_pstExtendedPageTbl->wUserPageTbl, u"wUserPageTbl");
    delete m_pstExtendedPageTbl;
    m_pstExtendedPageTbl = nullptr;
  }
  DbgTcharPrint(u"[~CDgInitK641] ExtendedPageTbl Done.\n");
  DbgTcharPrint(u"[~CDgInitK641] Free VxEccLevelTbl\n");
  ReleaseEccLevelTables();
  DbgTcharPrint(u"[~CDgInitK641] VxEccLevelTbl Done.\n");
  DbgTcharPrint(u"[~CDgInitK641] Free AllGoodVxBitTbl\n");
  ReleaseVxRecord(m_pstAllGoodVxBitTbl, u"~CDgInitK641", false);
  DbgTcharPrint(u"[~CDgInitK641] AllGoodVxBitTbl Done.\n");
  delete[] m_pbRandomDummyTbl;
  m_pbRandomDummyTbl = nullptr;
  DbgTcharPrint(u"[~CDgInitK641] Free all Done.\n");
}

// Frees the five tables of a record, then the record, and clears the caller's pointer through the
// reference. A null record returns at once, without a trace line even when traced is set.
void CDgInitK641::ReleaseVxRecord(_stVXBitTbl_K641*& record, std::u16string_view method, bool traced) {
  if (record == nullptr) return;
  const auto release = [&](std::uint8_t*& p, std::u16string_view name) {
    delete[] p;
    p = nullptr;
    if (traced) DbgTcharPrint(u"[%s] %s Done.\n", method, name);
  };
  release(record->pbTbl, u"pbTbl");
  release(record->pbAllGoodTbl, u"pbAllGoodTbl");
  release(record->pbSLCOnlyTbl, u"pbSLCOnlyTbl");
  release(record->pb8LCOnlyTbl, u"pb8LCOnlyTbl");
  release(record->pbSLCRetryTbl, u"pbSLCRetryTbl");
  delete record;
  record = nullptr;
}

void CDgInitK641::ReleaseEccLevelTables() {
  for (auto& set : m_stVxEccLevelTbl)
    for (auto& t : set) {
      delete[] t.pbLevel;
      delete[] t.pbSLCLevel;
      // Resets the whole entry, clearing both pointers, so a repeated release deletes only nulls.
      t = {};
    }
}

// Keeps the pointer without copying: the buffer stays the host's and must outlive its use by the
// engine.
void CDgInitK641::SetSortotBuffer(std::uint8_t* buffer) { m_pbHostSortOut = buffer; }

void CDgInitK641::SetOrgSortout(const std::uint8_t* sort_out) {
  // Overwrites the start of the table that construction filled, so it must be called after it and
  // before the table is used. The source must hold kSortOutAreaBytes bytes; null leaves the table
  // unchanged.
  if (sort_out != nullptr) std::copy_n(sort_out, kSortOutAreaBytes, m_bSortOutBuf);
}

void CDgInitK641::SetForceSDR_SectorIndex(std::uint8_t stage) { m_bRetryStage = stage; }

// The three structures are kept by pointer and must stay alive, while the serial number is copied
// and changes only with another call. A null config clears all three pointers and the text.
void CDgInitK641::DoSetConfigParam(_stConfig_Info_K641* config) {
  m_pstConfigInfo = config;
  m_pstConfigTbl = config != nullptr ? config->pstConfigTbl : nullptr;
  m_pstConfigSetting = config != nullptr ? config->pstConfigSetting : nullptr;
  try {
    m_strSerialNumber = SerialNumberText(m_pstConfigSetting);
  } catch (...) {  // no serial number rather than an exception to the host
    // The configuration pointers set above remain in force; only the text is given up.
    m_strSerialNumber.clear();
  }
}
