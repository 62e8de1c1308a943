// The flash initialisation engine of the K537 controller (library DgInitK537).
//
// A host fills the sort-information record (shared/dginit_k537_records.h) and
// keeps it alive, creates one engine per drive and job (CDgInitK537, or
// CDgInitK537_B002, which behaves the same), and calls, in order: fnDgInitScan,
// DoSetConfigParam, fnDgInitConfigure, and deletes it. The engine sends every
// vendor command through the host's command callback and reports progress
// through the progress callback; it never opens a device.
//
// Up to 32 engines live at once, one per thread: an engine keeps no process-wide
// mutable state. Its clock, random generator and program folder come from its
// environment. No exception leaves a method; failures are results and statuses.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dginit_common/command_sender.h"
#include "dginit_common/environment.h"
#include "dginit_k537/vendor_commands.h"
#include "platform/clock.h"
#include "shared/dginit_k537_records.h"
#include "shared/sort_records.h"

#define DGINIT_K537_API __attribute__((visibility("default")))

namespace dginit_k537 {

using Environment = dginit_common::Environment;

inline constexpr std::size_t kPathChars = 260;
inline constexpr std::size_t kSortOutBytes = kK537SortOutBytes;
inline constexpr std::size_t kBootDataBytes = kK537BootDataBytes;
inline constexpr std::size_t kBadColumnImageBytes = 2560;
inline constexpr std::size_t kWorkAreaBytes = 512;
inline constexpr std::size_t kCETableBytes = 240;
inline constexpr std::size_t kReMPSysBlkInfoBytes = 307;
inline constexpr std::uint8_t kRootNotFound = 71;  // the system-block search's empty value
inline constexpr int kCallbackTimeout = 300;

}  // namespace dginit_k537

// The root information record slot 5 is handed (its fields belong to the root block writer).
struct _stRootInfo_K537 {};

class DGINIT_K537_API CDgInitK537 {
 public:
  // The host's constructor: system clock, the running program's folder. The
  // sub-folder text is used from its second character on; the second path is kept.
  CDgInitK537(_stSort_Info_K537* sort_info, const char16_t* bin_folder, const char16_t* second_path, int remp);
  // The same with the environment given (tests).
  CDgInitK537(_stSort_Info_K537* sort_info, const char16_t* bin_folder, const char16_t* second_path, int remp,
              const dginit_k537::Environment& environment);
  // A copy would free the buffers attached to the host's tables twice.
  CDgInitK537(const CDgInitK537&) = delete;
  CDgInitK537& operator=(const CDgInitK537&) = delete;

  // The ten virtual operations, in slot order; the engine calls slots 4-9 through
  // the object. Until their drivers are built the scan answers result 0 with step
  // 2, the configure step result 0 with step 9, slots 4-9 failures of their own
  // steps, each with error byte 0.
  virtual ~CDgInitK537();
  virtual _stDll_Status_K537 fnDgInitScan();
  virtual _stDll_Status_K537 fnDgInitConfigure();
  virtual void DoSetConfigParam(_stConfig_Info_K537* config);
  virtual std::uint8_t DoBinSorting();
  virtual _stDll_Status_K537 WriteRootBlock(_stRootInfo_K537* info, std::uint8_t* data);
  virtual std::uint8_t DoCalculateISPUseBlkCnt();
  virtual std::uint8_t DoCalculateISPUseBlkCntG1();
  virtual _stDll_Status_K537 DoWriteISP();
  virtual _stDll_Status_K537 DoAssignSystemBlockUseInitCode(std::uint8_t* boot_data, int fs_bad_column, int remp);

  // --- Services both generations carry ---------------------------------------------
  // The program folder into `dir` (kPathChars units); with 0 the trailing separator goes.
  void GetModuleDir(char16_t* dir, int keep_separator) const;
  std::uint32_t DoGetFileSize(std::FILE* stream) const;
  std::uint8_t DoSetOptAllowECC(std::uint8_t allowed_ecc) const;
  // The clear bits of `bytes` bitmap bytes as big-endian 16-bit words, at most
  // `capacity` of them; the number of clear bits.
  std::uint32_t ChangeBitMaptoIndex(const std::uint8_t* bitmap, std::uint32_t bytes, std::uint8_t* out,
                                    std::uint32_t capacity) const;
  std::uint32_t GetFATSize_FAT32(std::uint32_t sectors) const;
  // The sorting library "BinSort_K537.dll" from the program folder for one call: 1
  // sorted, 0 not (also when the library or its entry is missing).
  std::uint8_t _SortMain(_stSortInput* input, DgProgressCallback progress, DgCmdCallback command) const;

  // --- Vendor commands: nonzero when the command went through ------------------------
  // Repeated by m_bCmdRepeatCnt; a count of 0 still sends once.
  int WritePhysicalCycleAddressData(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                    _st5Cycle_K537 address, std::uint8_t* data, std::uint8_t sectors);
  int ReadPhysicalCycleAddressData(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                   _st5Cycle_K537 address, std::uint8_t* data, std::uint8_t sectors);
  int ReadBadColumn(std::uint8_t ce_group, std::uint8_t fs_planes, std::uint8_t mode, std::uint16_t first,
                    std::uint16_t second, std::uint8_t* data, std::uint8_t sectors);
  int WriteFSPageData(const _FS_MODE_ADDRESS_K537* a, std::uint8_t ce, std::uint8_t mode, std::uint8_t* data,
                      std::uint8_t sectors, int ignored);
  int ReadFSPageData(const _FS_MODE_ADDRESS_K537* a, std::uint8_t ce, std::uint8_t mode, std::uint8_t* data,
                     std::uint8_t sectors);
  int WriteVXPageData(const _VX_MODE_ADDRESS_K537* a, std::uint8_t mode, std::uint8_t* data, std::uint8_t sectors);
  int ReadVXPageData(const _VX_MODE_ADDRESS_K537* a, std::uint8_t mode, std::uint8_t* data, std::uint8_t sectors);
  // Controller memory of `kind` in 64-byte pieces; a failed piece is sent once
  // more after 3,000 ms, a second failure gives 0.
  int WriteMemory(std::uint16_t address, std::uint8_t kind, const std::uint8_t* data, std::uint16_t length);
  int ReadMemory(std::uint16_t address, std::uint8_t kind, std::uint8_t* data, std::uint16_t length);
  int WriteMemoryByDMA(std::uint16_t address, const std::uint8_t* data, std::uint8_t kind, std::uint16_t length);
  int ReadMemoryByDMA(std::uint16_t address, std::uint8_t* data, std::uint8_t sectors, std::uint16_t ignored);
  // Repeated by m_bRepeatEraseCount; a count of 0 still sends once.
  int EraseVXBlock(const _VX_MODE_ADDRESS_K537* a, std::uint8_t option);
  // With the option and no erase of all blocks running, memory 0xC845 (kind 2) is
  // saved, set to 1 for the erase and restored; a failed save sends nothing.
  int EraseFSBlock(const _FS_MODE_ADDRESS_K537* a, int option);
  // The 512-byte flash ID page, copied to `out` when given.
  int DoGetFlashID(std::uint8_t* out, int all_ce);
  int DoJumpROM(std::uint8_t mode);
  int DoJumpAddress(std::uint8_t mode, std::uint16_t address);
  // A sector count of 0 sends one sector.
  int DoExcuteInitCode(const std::uint8_t* code, std::uint16_t address, std::uint8_t sectors);
  int DoJumpED3CopyBackCmd(std::uint8_t mode, std::uint16_t address, std::uint8_t b, std::uint16_t w1,
                           std::uint16_t w2, std::uint16_t w3, std::uint16_t w4);
  int GetBootInfo(std::uint8_t sectors, std::uint8_t* data);
  // The boot data, then FF FF to 0xC8A2 whatever it gave; the boot data's result.
  int SetBootInfo(std::uint8_t sectors, const std::uint8_t* data);
  int PreSetReadRetry();
  int DoInitDGCmd();
  // The bytes before the first 0xFF of four (the physical CE table, BootInfo 24-27).
  static std::uint8_t GetCeGroupNum(const std::uint8_t* four);

  // --- The buffers the engine attaches to the host's tables ---------------------------
  // Each is registered as dginit_k537_handle::kEngineBuffer in the table's slot (an
  // earlier one of the engine's is freed first) and freed by the destructor, which
  // puts the slot back to 0. Null when the table is absent or no memory can be had.
  // `which`: 0 the main, 1 the combined, 2 the SLC bitmap of the native-mode bit table.
  std::uint8_t* AttachVXBitTblBuffer(int which, std::uint32_t bytes, std::uint8_t fill);
  // Both bitmaps of ECC level `level` (0-15) of the group-0 VX ECC-level table.
  bool AttachVXEccLevelBuffers(std::size_t level, std::uint32_t bytes, std::uint8_t fill);
  // The second row array of the plane-bad record, when the host gave none.
  std::uint8_t* AttachPlaneBadSecondRows(std::uint32_t bytes);
  // The engine's buffers attached to the host's tables, each freed once, its slot
  // put back to 0: the bit table's first, third and second bitmap, both bitmaps of
  // the 16 VX ECC-level entries, the plane-bad record's second array.
  void FreeHostTableBuffers();

  // --- Members (public: the host-boundary and test view of the object) ----------------
  // Boundary.
  _stSort_Info_K537* m_pSortInfo = nullptr;
  _stConfig_Info_K537* m_pConfigInfo = nullptr;
  _stConfigTbl_K537* m_pHostSetting = nullptr;
  std::uint8_t* m_pCISOption = nullptr;  // the record's CIS option bytes, then the configuration's
  int m_bReMP = 0;
  const char16_t* m_pszBinFolder = nullptr;
  const char16_t* m_pszSecondPath = nullptr;
  char16_t m_szModuleDir[dginit_k537::kPathChars] = {};
  std::uint8_t m_bPortNum = 0;
  std::uint8_t m_bTarget = 0;
  std::uint32_t m_dwUserData = 0;
  DgCmdCallback m_pfnCmdCallback = nullptr;
  DgProgressCallback m_pfnProgressCallback = nullptr;
  _stDll_Status_K537 m_stStatus{1, 1, 1};

  // Copies of record fields.
  int m_enSortingTableExist = 0;
  int m_bChangeOptMode = 0;
  std::uint8_t m_bCapacityType = 0;
  std::uint8_t m_bOption98542 = 0;
  std::uint8_t m_bOption98543 = 0;
  std::uint8_t m_bCISOptionByte = 0;  // record byte 74
  std::uint8_t m_bAllowEccLvl = 0;
  float m_fCapRate = 0;
  std::uint32_t m_dwBinLevel[kK537BinLevels] = {};
  int m_bFlash2Mix = 0;
  int m_bPartialSorting = 0;
  int m_bFastScan = 0;
  int m_bSkipDgFlag = 0;
  std::uint8_t m_bForceOption = 0;
  std::uint8_t m_bScanOption = 0;
  std::uint8_t m_bED3PseudoPlane = 0;
  int m_dwTopBinLevel = 0;
  int m_nOption98709 = 0;
  std::uint8_t m_bWorkAroundErase = 0;
  _stPlaneBadTbl_K537* m_pPlaneBadTbl = nullptr;
  _stVXBitTbl_K537* m_pVXBitTbl = nullptr;
  std::uint8_t* m_pBBTable = nullptr;
  std::uint8_t* m_pECCLevelTbl = nullptr;
  _stVXEccLevelEntry_K537* m_pVXECCLevelTbl = nullptr;
  _stVXEccLevelEntry_K537* m_pVXECCLevelTblG1 = nullptr;
  std::uint8_t* m_pBadColumnTbl = nullptr;
  std::uint8_t* m_pORCASortTbl = nullptr;
  _stPageTblRecord_K537* m_pPageTblRecord = nullptr;
  std::array<std::uint8_t*, kK537FlagBytes> m_ppCISVarByte{};  // the flag-byte table

  // Boot information of both groups.
  std::array<std::uint8_t*, kK537BootBufferEntries> m_ppBootBuf{};
  std::array<std::uint8_t*, kK537BootBufferEntries> m_ppBootBufG1{};
  std::uint8_t* m_pBootInfo = nullptr;
  std::uint8_t* m_pBootInfoG1 = nullptr;
  std::uint8_t* m_pFSCardMode = nullptr;   // BootInfo + 32
  std::uint8_t* m_pExtCardMode = nullptr;  // BootInfo + 36
  std::uint8_t* m_pVXCardMode = nullptr;   // BootInfo + 38
  std::uint8_t* m_pFSCardModeG1 = nullptr;
  std::uint8_t* m_pExtCardModeG1 = nullptr;
  std::uint8_t* m_pVXCardModeG1 = nullptr;
  std::uint8_t* m_pBootBufEntry8 = nullptr;
  std::uint8_t m_bVXType = 0;  // BootInfo byte 0
  std::uint8_t m_bPlaneBitLocation = 0;

  // Work buffers.
  std::uint8_t m_SortOut[dginit_k537::kSortOutBytes] = {};
  std::uint8_t m_SortOutWork[dginit_k537::kSortOutBytes] = {};
  std::uint8_t m_OrgSortOut[dginit_k537::kSortOutBytes] = {};
  std::uint8_t m_BootData[dginit_k537::kBootDataBytes] = {};
  std::uint8_t m_BadColumnMaxEccImage[dginit_k537::kBadColumnImageBytes] = {};
  std::uint8_t m_WorkArea[dginit_k537::kWorkAreaBytes] = {};
  std::uint8_t m_CETable240[dginit_k537::kCETableBytes] = {};
  std::vector<std::uint8_t> m_RandomDummyTbl;
  std::uint8_t m_ReMPSysBlkInfo[2][dginit_k537::kReMPSysBlkInfoBytes] = {};

  // Command control and state.
  std::uint8_t m_bCmdRepeatCnt = 1;
  std::uint8_t m_bRepeatEraseCount = 0;
  std::uint8_t m_bRootNotFound = dginit_k537::kRootNotFound;
  std::uint8_t m_bDisableEraseOption = 0;  // bit 4 of CIS option byte 13, set by the scan
  int m_bErasingAll = 0;
  int m_bWorkAroundErasing = 0;

  platform::Clock* m_pClock = nullptr;
  std::mt19937 m_Random;

 private:
  void Construct();
  void ResolveSlots();
  // Where the commands go: the host's callback with the record's values, time-out 300.
  dginit_common::CommandLink Link() const;
  int Send(const dginit_common::cdb::Command& c, const void* data, int repeat = 1);
  // Chip enables in use: the bits of BootInfo's CE map (byte 16).
  std::uint8_t CeCount() const;
  // The erase mode byte of an FS erase (plane, CE, option and work-around bits).
  std::uint8_t FsEraseMode(const _FS_MODE_ADDRESS_K537& a, int option) const;

  std::u16string m_strProgramFolder;
};

// The same engine under its second name; its destructor frees the buffers before
// the base destructor runs (which then finds nothing left to free).
class DGINIT_K537_API CDgInitK537_B002 : public CDgInitK537 {
 public:
  CDgInitK537_B002(_stSort_Info_K537* sort_info, const char16_t* bin_folder, const char16_t* second_path, int remp);
  CDgInitK537_B002(_stSort_Info_K537* sort_info, const char16_t* bin_folder, const char16_t* second_path, int remp,
                   const dginit_k537::Environment& environment);
  ~CDgInitK537_B002() override;
};
