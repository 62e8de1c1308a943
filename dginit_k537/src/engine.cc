// Construction, configuration hand-over and release of an engine, the buffers it
// attaches to the host's tables, the services both generations carry, and the
// operations whose drivers come later.
#include <algorithm>
#include <cstring>
#include <new>

#include "dginit_common/services.h"
#include "dginit_common/slots.h"
#include "dginit_common/sort_library.h"
#include "dginit_k537/dginit_k537.h"
#include "platform/handles.h"
#include "platform/paths.h"

namespace {

namespace kind = dginit_k537_handle;

using dginit_common::Resolve;

// Construct takes the repeat count of the erases from here.
constexpr std::size_t kRepeatEraseCountByte = 63;  // of the CIS option bytes
constexpr std::uint8_t kWorkAroundEraseBit = 0x80;  // record byte 98618

}  // namespace

// The library's application object: its start-up only reports success.
class CDgInitK537App {
 public:
  CDgInitK537App() { InitInstance(); }
  bool InitInstance() { return true; }
};

namespace {
// Built during the library's static initialisation, which runs InitInstance once.
const CDgInitK537App theApp;
}  // namespace

// An empty Environment selects the system clock and the platform's program folder.
CDgInitK537::CDgInitK537(_stSort_Info_K537* sort_info, const char16_t* bin_folder, const char16_t* second_path,
                         int remp)
    : CDgInitK537(sort_info, bin_folder, second_path, remp, dginit_k537::Environment{}) {}

// The clock is kept as a plain pointer and not released here, so one passed in the environment has
// to outlive the engine.
CDgInitK537::CDgInitK537(_stSort_Info_K537* sort_info, const char16_t* bin_folder, const char16_t* second_path,
                         int remp, const dginit_k537::Environment& environment)
    : m_pSortInfo(sort_info),
      m_bReMP(remp),
      m_pszBinFolder(bin_folder),
      m_pszSecondPath(second_path),
      m_pClock(environment.clock != nullptr ? environment.clock : &platform::SystemClock()),
      m_Random(environment.random_seed),
      m_RandomBytes(environment.random_seed) {
  try {
    // The folder has to be known before Construct runs, because GetModuleDir builds m_szModuleDir
    // from it.
    m_strProgramFolder = environment.program_folder.empty() ? platform::ProgramFolder() : environment.program_folder;
    Construct();
  } catch (...) {  // nothing is thrown to the host: the scan reports the failure
    // The exception ends here, so the object counts as constructed and its destructor will run
    // later. The status takes the same value as for a missing record.
    m_stStatus = {0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR};
  }
}

// Fixed defaults come first, then the host's record, then what depends on the resolved slots. With
// a null record the arrays are still filled, but no slot has been resolved, so methods test their
// table pointers before use.
void CDgInitK537::Construct() {
  m_stStatus = {1, STEP_DG_SORT, 1};
  m_bCmdRepeatCnt = 1;
  m_bRootNotFound = dginit_k537::kRootNotFound;
  std::fill(std::begin(m_SortOut), std::end(m_SortOut), m_bReMP != 0 ? 0xFF : 0x00);
  std::fill(std::begin(m_OrgSortOut), std::end(m_OrgSortOut), 0x00);
  std::fill(std::begin(m_BootData), std::end(m_BootData), 0xFF);
  std::fill(std::begin(m_CETable240), std::end(m_CETable240), 0xFF);
  std::fill(std::begin(m_szModuleDir), std::end(m_szModuleDir), u'\0');
  GetModuleDir(m_szModuleDir, 1);
  if (m_pSortInfo == nullptr) {
    m_stStatus = {0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR};
    return;
  }
  // The fields below are copied, so later changes to them in the host's record do not reach these
  // members. What is read through m_pSortInfo later, such as the threshold in
  // DoPunchSLCOnlyTblByECCThreshold, does follow the record.
  const _stSort_Info_K537& r = *m_pSortInfo;
  m_bPortNum = r.bPort;
  m_bTarget = r.bTarget;
  m_dwUserData = r.dwUserData;
  m_enSortingTableExist = r.nSortingTableExist;
  m_bChangeOptMode = r.nChangeOptMode;
  m_bCapacityType = r.bCapacityType;
  m_bOption98542 = r.bOption98542;
  m_bOption98543 = r.bOption98543;
  m_bCISOptionByte = r.bCISOption;
  m_bAllowEccLvl = r.bAllowEccLvl;
  m_fCapRate = r.fCapRate;
  std::memcpy(m_dwBinLevel, r.dwBinLevel, sizeof(m_dwBinLevel));  // packed: no aligned access
  m_bFlash2Mix = r.nFlash2Mix;
  m_bPartialSorting = r.nPartialSorting;
  m_bFastScan = r.nFastScan;
  m_bSkipDgFlag = r.nSkipDgFlag;
  m_bForceOption = r.bForceOption;
  m_bScanOption = r.bForceOption;
  m_bED3PseudoPlane = r.bED3PseudoPlane;
  m_dwTopBinLevel = r.nTopBinLevel;
  m_nOption98709 = r.nOption98709;
  // Reduced to 0 or 1. FsEraseMode acts on it only while m_bWorkAroundErasing is set as well.
  m_bWorkAroundErase = (r.bOptionBits & kWorkAroundEraseBit) != 0 ? 1 : 0;
  // Has to come before the lines below, which read through m_pBootInfo, m_pBootInfoG1 and
  // m_pCISOption.
  ResolveSlots();
  // The card modes are pointers into the host's boot info, so they show later changes to it;
  // m_bVXType is a copy of byte 0 as it is now.
  if (m_pBootInfo != nullptr) {
    m_pFSCardMode = m_pBootInfo + 32;
    m_pExtCardMode = m_pBootInfo + 36;
    m_pVXCardMode = m_pBootInfo + 38;
    m_bVXType = m_pBootInfo[0];
  }
  if (m_pBootInfoG1 != nullptr) {
    m_pFSCardModeG1 = m_pBootInfoG1 + 32;
    m_pExtCardModeG1 = m_pBootInfoG1 + 36;
    m_pVXCardModeG1 = m_pBootInfoG1 + 38;
  }
  // Read once: DoSetConfigParam may replace m_pCISOption later, but this count stays. A 0, also
  // used when there are no option bytes, still lets an erase go out once.
  m_bRepeatEraseCount = m_pCISOption != nullptr ? m_pCISOption[kRepeatEraseCountByte] : 0;
}

// Every slot of the record is resolved once, here.
void CDgInitK537::ResolveSlots() {
  // Resolve checks the handle against the expected kind, and a mismatch gives null. The pointers
  // set here can therefore be null one by one, whatever the others are.
  const _stSort_Info_K537& r = *m_pSortInfo;
  std::uint32_t tables[kK537HostTables];
  std::memcpy(tables, r.hHostTables, sizeof(tables));  // packed: no aligned access
  m_pPlaneBadTbl = Resolve<_stPlaneBadTbl_K537>(tables[K537_TABLE_PLANE_BAD], kind::kPlaneBadTable);
  m_pVXBitTbl = Resolve<_stVXBitTbl_K537>(tables[K537_TABLE_VX_BIT], kind::kVXBitTable);
  m_pBBTable = Resolve<std::uint8_t>(tables[K537_TABLE_BB], kind::kBBTable);
  m_pECCLevelTbl = Resolve<std::uint8_t>(tables[K537_TABLE_ECC_LEVEL], kind::kEccLevelTable);
  m_pVXECCLevelTbl = Resolve<_stVXEccLevelEntry_K537>(tables[K537_TABLE_VX_ECC_LEVEL], kind::kVXEccLevelTable);
  m_pVXECCLevelTblG1 =
      Resolve<_stVXEccLevelEntry_K537>(tables[K537_TABLE_VX_ECC_LEVEL_G1], kind::kVXEccLevelTable);
  m_pBadColumnTbl = Resolve<std::uint8_t>(tables[K537_TABLE_BAD_COLUMN], kind::kBadColumnRecord);
  m_pORCASortTbl = Resolve<std::uint8_t>(tables[K537_TABLE_ORCA], kind::kOrcaSortTable);
  // The array and its entries have separate kinds, and the entries end up as plain pointers in
  // m_ppBootBuf.
  dginit_common::ResolveHandleArray(r.hBootBufG0, kind::kBootBufferArray, kind::kBootBufferEntry, m_ppBootBuf);
  dginit_common::ResolveHandleArray(r.hBootBufG1, kind::kBootBufferArray, kind::kBootBufferEntry, m_ppBootBufG1);
  // These are shortcuts into the arrays filled just above, so they must follow them. Entry 0 is
  // the boot info of its group; entry 8 of the first array holds group 1's page and sector counts,
  // which ResidualOf reads.
  m_pBootInfo = m_ppBootBuf[0];
  m_pBootInfoG1 = m_ppBootBufG1[0];
  m_pBootBufEntry8 = m_ppBootBuf[8];
  dginit_common::ResolveHandleArray(r.hFlagByteTable, kind::kFlagByteTable, kind::kFlagByte, m_ppCISVarByte);
  m_pCISOption = Resolve<std::uint8_t>(r.hCISOption, kind::kCISOption);
  m_pPageTblRecord = Resolve<_stPageTblRecord_K537>(r.hPageTblRecord, kind::kPageTableRecord);
  // Resolve hands back an object pointer, so the callbacks are fetched as void and cast to their
  // function types.
  m_pfnCmdCallback = reinterpret_cast<DgCmdCallback>(Resolve<void>(r.hCmdCallback, kind::kCmdCallback));
  m_pfnProgressCallback =
      reinterpret_cast<DgProgressCallback>(Resolve<void>(r.hProgressCallback, kind::kProgressCallback));
}

// The host's tables must still exist at this point, because the freed slots in them are set to 0.
CDgInitK537::~CDgInitK537() { FreeHostTableBuffers(); }

CDgInitK537_B002::CDgInitK537_B002(_stSort_Info_K537* sort_info, const char16_t* bin_folder,
                                   const char16_t* second_path, int remp)
    : CDgInitK537(sort_info, bin_folder, second_path, remp) {}

CDgInitK537_B002::CDgInitK537_B002(_stSort_Info_K537* sort_info, const char16_t* bin_folder,
                                   const char16_t* second_path, int remp,
                                   const dginit_k537::Environment& environment)
    : CDgInitK537(sort_info, bin_folder, second_path, remp, environment) {}

// The base destructor runs the same release again afterwards. By then the table slots of the
// engine's buffers hold 0, so no buffer is deleted twice.
CDgInitK537_B002::~CDgInitK537_B002() { FreeHostTableBuffers(); }

// A null config clears m_pConfigInfo and leaves the host setting and option bytes as they were.
// Otherwise m_pCISOption is replaced even when the config's pointer is null.
void CDgInitK537::DoSetConfigParam(_stConfig_Info_K537* config) {
  m_pConfigInfo = config;
  if (config == nullptr) return;
  m_pHostSetting = config->pConfigTbl;
  m_pCISOption = config->pCISOption;
}

// --- The buffers attached to the host's tables ----------------------------------------

// A host's own buffer has another kind and stays.
std::uint32_t CDgInitK537::FreeEngineBuffer(std::uint32_t handle) {
  // The return value is what the caller must store in its slot: 0 after a release, or the
  // unchanged handle when the buffer is not the engine's.
  auto* buffer = Resolve<std::uint8_t>(handle, kind::kEngineBuffer);
  if (buffer == nullptr) return handle;
  m_EngineBufferBytes.erase(handle);
  // The handle goes before the memory, so it cannot resolve to a deleted buffer.
  platform::ReleaseHandle(handle);
  delete[] buffer;
  return 0;
}

// The old engine buffer is released first, so its contents are lost even when the new one cannot
// be made. On failure the slot then holds 0, or the host's own handle if that was there. The slot
// gets its new handle last, once buffer, handle and size all exist.
std::uint8_t* CDgInitK537::AttachEngineBuffer(std::uint32_t& slot, std::uint32_t bytes, std::uint8_t fill) {
  slot = FreeEngineBuffer(slot);
  // A size of 0 still allocates one byte, while 0 is recorded as the size, so EngineBuffer later
  // gives an empty span.
  auto* buffer = new (std::nothrow) std::uint8_t[std::max<std::uint32_t>(bytes, 1)];
  if (buffer == nullptr) return nullptr;
  std::fill_n(buffer, bytes, fill);
  const std::uint32_t handle = platform::RegisterHandle(buffer, kind::kEngineBuffer);
  if (handle == 0) {
    delete[] buffer;
    return nullptr;
  }
  try {
    // The size is kept per handle because the host's slot holds the handle alone; EngineBuffer
    // needs it to bound its span.
    m_EngineBufferBytes[handle] = bytes;
  } catch (...) {  // no memory for its size: the buffer goes again
    platform::ReleaseHandle(handle);
    delete[] buffer;
    return nullptr;
  }
  slot = handle;
  return buffer;
}

// Empty for a host's own buffer and for a released handle, so callers can pass a slot's value
// without testing it first.
std::span<std::uint8_t> CDgInitK537::EngineBuffer(std::uint32_t handle) const {
  auto* buffer = Resolve<std::uint8_t>(handle, kind::kEngineBuffer);
  const auto size = m_EngineBufferBytes.find(handle);
  if (buffer == nullptr || size == m_EngineBufferBytes.end()) return {};
  return {buffer, size->second};
}

std::uint8_t* CDgInitK537::AttachVXBitTblBuffer(int which, std::uint32_t bytes, std::uint8_t fill) {
  if (m_pVXBitTbl == nullptr) return nullptr;
  _stVXBitTbl_K537& t = *m_pVXBitTbl;
  // The table is packed and its fields cannot be bound to the reference AttachEngineBuffer takes,
  // so the handle travels through a local copy.
  std::uint32_t slot = which == 0 ? t.hBitmap : which == 1 ? t.hCombinedBitmap : t.hSLCBitmap;
  std::uint8_t* buffer = AttachEngineBuffer(slot, bytes, fill);
  // Written back after a failure too: the old buffer is gone by then, and the table would
  // otherwise keep a dead handle.
  if (which == 0)
    t.hBitmap = slot;
  else if (which == 1)
    t.hCombinedBitmap = slot;
  else
    t.hSLCBitmap = slot;
  return buffer;
}

bool CDgInitK537::AttachVXEccLevelBuffers(std::size_t level, std::uint32_t bytes, std::uint8_t fill) {
  if (m_pVXECCLevelTbl == nullptr || level >= kK537EccLevels) return false;
  _stVXEccLevelEntry_K537& entry = m_pVXECCLevelTbl[level];
  std::uint32_t xlc = entry.hXLCBitmap;
  std::uint32_t slc = entry.hSLCBitmap;
  // If the first attach fails, the second is not tried and the SLC slot keeps its earlier buffer.
  // Both handles are written back below in either case, so false can leave one of the pair
  // attached.
  const bool attached = AttachEngineBuffer(xlc, bytes, fill) != nullptr && AttachEngineBuffer(slc, bytes, fill) != nullptr;
  entry.hXLCBitmap = xlc;
  entry.hSLCBitmap = slc;
  return attached;
}

std::span<std::uint8_t> CDgInitK537::TableBitmap(const _stVXBitTbl_K537& t, int which) const {
  if (which < 0 || which > 2) return {};
  return EngineBuffer(which == 0 ? t.hBitmap : which == 1 ? t.hCombinedBitmap : t.hSLCBitmap);
}

std::span<std::uint8_t> CDgInitK537::VXBitTblBuffer(int which) const {
  return m_pVXBitTbl == nullptr ? std::span<std::uint8_t>{} : TableBitmap(*m_pVXBitTbl, which);
}

std::span<std::uint8_t> CDgInitK537::VXEccLevelBuffer(std::size_t level, bool slc) const {
  if (m_pVXECCLevelTbl == nullptr || level >= kK537EccLevels) return {};
  const _stVXEccLevelEntry_K537& entry = m_pVXECCLevelTbl[level];
  return EngineBuffer(slc ? entry.hSLCBitmap : entry.hXLCBitmap);
}

std::uint8_t* CDgInitK537::AttachPlaneBadSecondRows(std::uint32_t bytes) {
  if (m_pPlaneBadTbl == nullptr) return nullptr;
  const std::uint32_t host = m_pPlaneBadTbl->hSecondRows;
  // AttachEngineBuffer would overwrite a host's handle with its own, so a nonzero slot that is not
  // an engine buffer is refused and left alone.
  if (host != 0 && Resolve<std::uint8_t>(host, kind::kEngineBuffer) == nullptr) return nullptr;  // the host's own
  std::uint32_t slot = host;
  std::uint8_t* buffer = AttachEngineBuffer(slot, bytes, 0);
  m_pPlaneBadTbl->hSecondRows = slot;
  return buffer;
}

// The length comes from wSectors: 16 sectors make 8,192 bytes. A host array is given that length
// as it stands, since no other size is known for it.
std::span<std::uint8_t> CDgInitK537::PlaneBadRows(int which) const {
  if (m_pPlaneBadTbl == nullptr) return {};
  const std::size_t bytes = std::size_t{m_pPlaneBadTbl->wSectors} * 512;
  const std::uint32_t handle = which == 0 ? m_pPlaneBadTbl->hMainRows : m_pPlaneBadTbl->hSecondRows;
  if (auto* host = Resolve<std::uint8_t>(handle, kind::kHostRowArray)) return {host, bytes};
  const std::span<std::uint8_t> own = which == 0 ? std::span<std::uint8_t>{} : EngineBuffer(handle);
  // An engine buffer is cut to the smaller of its recorded size and the table's size: with 4,096
  // bytes attached and wSectors at 16, the span stays at 4,096. The main rows have no engine
  // buffer to fall back on and come out empty.
  return own.first(std::min(own.size(), bytes));
}

// Hands out the second rows and makes them when there are none yet. Here clear matters for
// existing rows; new ones are zero-filled by AttachPlaneBadSecondRows.
std::span<std::uint8_t> CDgInitK537::SecondRows(bool clear) {
  std::span<std::uint8_t> rows = PlaneBadRows(1);
  if (!rows.empty()) {
    if (clear) std::fill(rows.begin(), rows.end(), 0);
    return rows;
  }
  if (m_pPlaneBadTbl == nullptr) return {};
  const std::size_t bytes = std::size_t{m_pPlaneBadTbl->wSectors} * 512;
  if (AttachPlaneBadSecondRows(static_cast<std::uint32_t>(bytes)) == nullptr) return {};
  // Looked up again rather than built from the pointer, so the span gets the same bounds as in
  // other calls.
  return PlaneBadRows(1);
}

// FreeEngineBuffer passes a host's handle through unchanged, so writing its result back clears the
// engine's slots and keeps the host's. That also makes a second call on the same tables find
// nothing left to free.
void CDgInitK537::FreeHostTableBuffers() {
  if (m_pVXBitTbl != nullptr) {
    m_pVXBitTbl->hBitmap = FreeEngineBuffer(m_pVXBitTbl->hBitmap);
    m_pVXBitTbl->hSLCBitmap = FreeEngineBuffer(m_pVXBitTbl->hSLCBitmap);
    m_pVXBitTbl->hCombinedBitmap = FreeEngineBuffer(m_pVXBitTbl->hCombinedBitmap);
  }
  if (m_pVXECCLevelTbl != nullptr) {
    for (std::size_t level = 0; level < kK537EccLevels; ++level) {
      _stVXEccLevelEntry_K537& entry = m_pVXECCLevelTbl[level];
      entry.hXLCBitmap = FreeEngineBuffer(entry.hXLCBitmap);
      entry.hSLCBitmap = FreeEngineBuffer(entry.hSLCBitmap);
    }
  }
  ReleaseRootSearchBitmaps();
  // The second row array is the engine's too when it made it: without this it would leak.
  if (m_pPlaneBadTbl != nullptr) m_pPlaneBadTbl->hSecondRows = FreeEngineBuffer(m_pPlaneBadTbl->hSecondRows);
}

// --- Services both generations carry ---------------------------------------------------

void CDgInitK537::GetModuleDir(char16_t* dir, int keep_separator) const {
  // Works from the folder stored at construction, so a folder given in the environment applies
  // here too.
  dginit_common::GetModuleDir(m_strProgramFolder, dir, keep_separator);
}

std::uint32_t CDgInitK537::DoGetFileSize(std::FILE* stream) const { return dginit_common::DoGetFileSize(stream); }

std::uint8_t CDgInitK537::DoSetOptAllowECC(std::uint8_t allowed_ecc) const {
  return dginit_common::DoSetOptAllowECC(allowed_ecc);
}

std::uint32_t CDgInitK537::ChangeBitMaptoIndex(const std::uint8_t* bitmap, std::uint32_t bytes, std::uint8_t* out,
                                               std::uint32_t capacity) const {
  return dginit_common::ChangeBitMaptoIndex(bitmap, bytes, out, capacity);
}

std::uint32_t CDgInitK537::GetFATSize_FAT32(std::uint32_t sectors) const {
  return dginit_common::GetFATSize_FAT32(sectors);
}

std::uint8_t CDgInitK537::_SortMain(_stSortInput* input, DgProgressCallback progress, DgCmdCallback command) const {
  // The callbacks are the caller's arguments, not the engine's own members, and of the sort's
  // outcome just the result code is passed on.
  return dginit_common::sort_library::SortMain(dginit_common::sort_library::kFirst, input, progress, command).result;
}

// --- The operations whose drivers come later --------------------------------------------

_stDll_Status_K537 CDgInitK537::fnDgInitScan() {
  m_stStatus = {0, STEP_SORT_CHECK, 0};
  return m_stStatus;
}

_stDll_Status_K537 CDgInitK537::fnDgInitConfigure() {
  m_stStatus = {0, STEP_FUNCTION_CONFIG, 0};
  return m_stStatus;
}

std::uint8_t CDgInitK537::DoBinSorting() { return 3; }  // the sorting failure "Can't support the Flash Model"

_stDll_Status_K537 CDgInitK537::WriteRootBlock(_stRootInfo_K537*, std::uint8_t*) {
  return {0, STEP_WRITE_ROOT_BLOCK, 0};
}

_stDll_Status_K537 CDgInitK537::DoAssignSystemBlockUseInitCode(std::uint8_t*, int, int) {
  return {0, STEP_FUNCTION_SCAN, 0};
}
