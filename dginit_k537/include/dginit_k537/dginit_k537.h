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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dginit_common/block_tables.h"
#include "dginit_common/command_sender.h"
#include "dginit_common/environment.h"
#include "dginit_common/flash_tests.h"
#include "dginit_common/random_bytes.h"
#include "dginit_k537/vendor_commands.h"
#include "platform/clock.h"
#include "shared/dginit_k537_records.h"
#include "shared/k537_boot_info.h"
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
inline constexpr std::size_t kSysBlkRecords = 6;  // the system-block records of one search
inline constexpr std::uint8_t kRootNotFound = 71;  // the system-block search's empty value
inline constexpr int kCallbackTimeout = 300;

// Firmware files: a bank code, a code piece, an init code (names below "B002\").
inline constexpr std::uint32_t kBankCodeBytes = 3072;
inline constexpr std::uint32_t kOtpPieceBytes = 4096;
inline constexpr std::uint32_t kCopyBackPieceBytes = 5120;
inline constexpr std::uint16_t kBankCodeAddress = 0x8000;  // memory kind 6
inline constexpr std::uint16_t kBankCode3Address = 0xB000;
inline constexpr std::uint8_t kBankCodeKind = 6;
inline constexpr std::uint16_t kCodePieceAddress = 0xC800;  // memory kind 1, 512-byte pieces
inline constexpr std::uint8_t kCodePieceKind = 1;
inline constexpr std::uint16_t kUsbInitAddress = 0x8000;
inline constexpr std::size_t kUsbInitMinBytes = 4096;
inline constexpr std::size_t kRetryCodeOffset = 3072;  // of the USB init code: BootBuffer entry 6
inline constexpr std::size_t kRetryCodeBytes = 1024;
inline constexpr std::size_t kMaxFirmwareFileBytes = 1 << 20;
inline constexpr std::uint16_t kSearchCodeAddress = 0x9000;
inline constexpr std::uint8_t kSearchCodeSectors = 10;
inline constexpr std::uint16_t kBankMainOn = 0xC003;   // device-control mode 3
inline constexpr std::uint16_t kBankMainOff = 0xC006;
inline constexpr std::uint16_t kCopyBackEntry = 0xC803;
inline constexpr std::uint8_t kCacheOptionBit = 0x10;  // CIS option byte 0

// The firmware status: 32 bytes of memory kind 2.
inline constexpr std::uint16_t kFirmwareStatusAddress = 0x02E1;
inline constexpr std::uint8_t kFirmwareStatusBytes = 32;
inline constexpr std::uint8_t kFirmwareStatusFailByte = 19;  // nonzero: the read or copy-back failed

// What DoCheckED3CopyBack found for one block it used.
struct CopyBackBlock {
  std::uint16_t block = 0;
  std::uint8_t flags = 0;           // kCopyBack... below
  std::uint16_t failures = 0;       // page reads the firmware status called failed
  std::uint16_t bit1_failures = 0;  // of them, those with status bit 1
};
inline constexpr std::uint8_t kCopyBackSource = 0x01;
inline constexpr std::uint8_t kCopyBackTarget = 0x02;
inline constexpr std::uint8_t kCopyBackFailed = 0x20;  // a source whose pages did not read back
// Results of DoCheckED3CopyBack.
inline constexpr std::uint8_t kCopyBackFailedTest = 0;  // a piece, a block or a command failed
inline constexpr std::uint8_t kCopyBackDone = 1;
inline constexpr std::uint8_t kCopyBackNoMemory = 2;
inline constexpr std::uint8_t kCopyBackStopped = 3;

}  // namespace dginit_k537

// The root information record slot 5 is handed (its fields belong to the root block writer).
struct _stRootInfo_K537 {};

#pragma pack(push, 1)
// The system blocks an earlier production of the drive used, or an outside
// sorting table names, for one group. Block numbers are big-endian; 0xFFFF, or a
// first byte of 0xFF, is an empty entry.
struct _stReMPSysBlkInfo_K537 {
  std::uint8_t bBootTypeCnt;                            // 0: filled boot-type entries, at most 6
  _RootBlkStatus_K537 BootType[dginit_k537::kSysBlkRecords];  // 1: FS block at bytes 10-11, plane at 12
  std::uint8_t bSortTblEntry[4][8];                     // 175: the record's entries at 98656; block at 1-2
  std::uint8_t bFirstList[2][8][2];                     // 207: the two boot block copies (BootInfo 304-335)
  std::uint8_t bSecondList[2][2];                       // 239: BootInfo 336-339
  std::uint8_t bThirdList[32][2];                       // 243: BootInfo 340-403
};
#pragma pack(pop)
static_assert(sizeof(_stReMPSysBlkInfo_K537) == dginit_k537::kReMPSysBlkInfoBytes);
static_assert(offsetof(_stReMPSysBlkInfo_K537, bBootTypeCnt) == 0);
static_assert(offsetof(_stReMPSysBlkInfo_K537, BootType) == 1);
static_assert(offsetof(_stReMPSysBlkInfo_K537, bSortTblEntry) == 175);
static_assert(offsetof(_stReMPSysBlkInfo_K537, bFirstList) == 207);
static_assert(offsetof(_stReMPSysBlkInfo_K537, bSecondList) == 239);
static_assert(offsetof(_stReMPSysBlkInfo_K537, bThirdList) == 243);

// The kinds of system block a ReMP record keeps.
enum eSysBlkType : int {
  SYS_BLK_BOOT_TYPE = 0,    // the boot-type entries
  SYS_BLK_FIRST_LIST = 1,   // 16 boot blocks, BootInfo 304-335
  SYS_BLK_SECOND_LIST = 2,  // 2 blocks, BootInfo 336-339
  SYS_BLK_THIRD_LIST = 3,   // 32 blocks, BootInfo 340-403
};

// The H-test a verify of a hidden block runs against its partner block.
enum eDgInitK537_HiddenHTestType_t : int {
  HTestSinglePass = 0,  // one program attempt per page
  HTestRetry = 1,       // up to 10 program attempts per page
  HTestNone = 2,        // no partner: verify only
};

namespace dginit_k537 {
struct ReservationPlan;  // the counts of one reservation (src/reservation.h)
}  // namespace dginit_k537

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
  // 2, the configure step result 0 with step 9, slots 4, 5 and 9 failures of
  // their own steps, each with error byte 0. Slots 6 and 7 count the swap code's
  // blocks of group 0 and 1 (0 with the status step 9, error 45 when its file is
  // missing or shorter than 4,096 bytes; 0xFF above 32 blocks a copy); slot 8
  // writes its copies.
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

  // --- Engine tables and geometry (no command is sent) --------------------------------
  // Usable blocks of one CE, without and with the zone gaps subtracted.
  std::uint16_t GetPhysicalBlkCntPerCE() const;
  std::uint16_t DoGetPhysicalBlkCntWithGapPerCE() const;
  // Strong index `index` as a user-table index; `page`'s strong-table index; 1 when
  // user entry `index` is a strong page.
  std::uint16_t DoCalculateDummyPageIndex(std::uint16_t index) const;
  std::uint16_t DoSwitchToStrongPageIndex(std::uint16_t page) const;
  int DoCheckStrongPageTable(std::uint16_t index) const;
  // The first bin level the capacity (MB) reaches, 0 when none.
  std::uint8_t DoGetCurrentBin(std::uint32_t capacity_mb) const;
  // Blocks of ECC level `level` (the first level table of m_pECCLevelTbl, or its
  // second at +0x2000): mode 0 all, 1 good in m_pBBTable, 2 bad there, 3 good, of
  // CE `range` and on plane `plane`. The first argument is not read.
  std::uint16_t DoCalculateBlockCntByECCLevel(const std::uint8_t* unused, std::uint8_t level, int second,
                                              std::uint8_t mode, std::uint8_t range, std::uint8_t plane) const;
  // The ways of the VX block type: 1, 2 or 4; 0 for an unknown type.
  std::uint8_t GetVXTypeWay() const;
  std::uint32_t GetRandomDummyTblSize() const;
  // The sort-out's page tables into the boot buffer of group `group` (0 or 1).
  void DoTransformSortOut2UserPageTbl(std::uint8_t group);
  void DoTransformSortOut2StrongPageTbl(std::uint8_t group);

  // --- Firmware pieces and init codes (1 done, 0 failed; the status stays) --------------
  // The path of firmware file `name` (it begins with "B002\"): the module folder,
  // the sub-folder from its second character, the name. Empty when the path would
  // leave the program folder: such a file is missing.
  std::u16string FirmwareFilePath(std::u16string_view name) const;
  int LoadBankMain();
  int LoadBankMain0();
  int LoadBankMain2();
  int LoadBankMain3();
  int TurnOnRunBankMainMode();
  int TurnOffRunBankMainMode();
  int Load19NMOTPBin();
  int LoadED3CopyBackBin();
  // The file of the USB init code for the flash fitted (FS flash code first, then the maker).
  std::u16string_view UsbInitCodeName() const;
  int Load_InitUsb();
  int Load_InitSearchCE1();
  // The cache program test over the pairs of BootBuffer entry 2: CIS option byte 0
  // bit 4 set while every test passes, cleared at the first failure.
  int Load_InitCompare();
  int SetFeature_InitCode4(std::uint8_t command, std::uint8_t address, const std::uint8_t* data, int length);
  int SetFeature_InitUSB(std::uint8_t command, std::uint8_t address, const std::uint8_t* data, int length);

  // --- Flash families (1 = true; no command is sent) ------------------------------------
  int DoCheckSandisk7THLFlash() const;
  int DoCheckRepeatPrgFlash() const;
  int DoCheckGoodBlkOnly() const;
  int DoCheck15nmED3Flash() const;
  // Also sets m_bSP1Support when true.
  int DoCheckSP1SupportFlashList();
  int DoCheckB95Flash() const;
  int DoCheckSamsung19nmED3() const;
  int DoCheckHynixV3() const;
  int DoCheckHynixV2() const;
  int DoCheckED3_OBP() const;
  int CheckNeedToDoHTestOnHiddenBlocksForLLF() const;
  int CheckNeedToDoHTestOnHiddenBlocksForReMP() const;

  // --- Flash-level operations -------------------------------------------------------
  // The SLC form of the 0xC000-byte sort-out `source` in `target` (they may be the same).
  int DoChange8LCToSLCMode(const std::uint8_t* source, std::uint8_t* target) const;
  // The first block from `start` below GetPhysicalBlkCntPerCE that is good in the
  // native-mode bitmap (its first buffer, or its third with `second`) and in one of
  // the VX ECC-level tables 1 to min(tables, 15); its number into `block`.
  int DoSearchGoodBlkUsingVxBitmapTbl(_stVxBlock_K537* block, std::uint16_t start, std::uint8_t tables,
                                      int second) const;
  // Erases the boot blocks both copies list; the status result stays 0.
  void EraseBoot();
  int DoSetClockSet(std::uint8_t a, std::uint8_t b, std::uint8_t c);
  int EnableRetryFlash();
  int DisableRetryFlash();
  int DoCacheProgramTest(std::uint8_t a, std::uint8_t b, const std::uint8_t* data);
  // Byte `index` of the firmware status (0 without an output or past its 32 bytes);
  // the 32 bytes into `output`.
  std::uint8_t DoCheckFWStsInfo(std::uint8_t index, std::uint8_t* output);
  // Reads the page; 1 when it decoded (status byte 29 clear) with at most `limit`
  // bit errors (status byte 31, into `output` when given).
  int HTestReadVXPageOnePlanesAndCheckECCStatus(const _VX_MODE_ADDRESS_K537* a, std::uint8_t sectors,
                                                std::uint8_t* buffer, std::uint8_t mode, std::uint8_t limit,
                                                int ignored, std::uint8_t* output);
  int SetPageNumberIn5CycleAddressForNormalPlaneMode(_st5Cycle_K537* c, std::uint16_t page) const;
  // The bit errors of `count` sectors of a status sector (512 bytes) as "FF", "EE"
  // or "%02X" joined by "-"; the largest count printed into `output`.
  std::u16string GetExtendedBitErrorCounts(const std::uint8_t* status, int count, std::uint8_t* output) const;
  // A hex dump of `data` to the system debug output, sixteen bytes a line.
  void OutputBufToMsg(const std::uint8_t* data, std::uint32_t length) const;
  // The chained-XOR scrambler; a count of 0 touches nothing.
  static void ScrambleData(const std::uint8_t* source, std::uint8_t* target, std::uint16_t count, std::uint8_t key);
  static void DeScrambleData(std::uint8_t* output, std::uint8_t* buffer, std::uint16_t count, std::uint8_t key);
  // The internal copy-back decision into BootInfo's special case and host flag
  // bytes 3-5.
  void DoCheckED3InternalCopyBack();
  // The flash's copy-back tested on good blocks; kCopyBack... results, the blocks
  // used in m_CopyBackBlocks.
  std::uint8_t DoCheckED3CopyBack();

  // --- Scan result tables: the sort-out as the tables the engine allocates from -------
  // A build whose drive data it cannot divide by (sectors per page, boot page KB,
  // strong pages, pages per block or FS or VX planes of 0, more VX than FS planes)
  // or whose host table is absent fails: result 0, step 2, error 11.
  // Sort-out 0x2000-0x3FFF into m_pBBTable; 0x4000-0x7FFF into m_pECCLevelTbl.
  void DoScanStoreBBTable(std::uint8_t* sort_out);
  void DoScanStoreECCLevelTable(std::uint8_t* sort_out);
  // The plane-bad row arrays from the sort-out's bad-block bitmaps, with the bad
  // blocks of CEs 0 and 1 (BootInfo words 484, 486) and the pages of the arrays (289).
  void DoScanBuildBitmap(std::uint8_t* sort_out);
  // The second row array from m_SortOut's second bitmap (random dummy mode).
  void DoScanBuildRandomDummyModeHiddenBlkBitmap();
  // The native-mode bitmaps of m_pVXBitTbl with their counts, from the row arrays.
  void DoScanBuildVXBitmap();
  // The XLC and SLC bitmaps and counts of the 16 ECC levels from m_pECCLevelTbl.
  void DoBuildVxECCLevelTable();
  // The boot data size and the pages and blocks of the boot areas in group
  // `group`'s BootInfo.
  void DoScanUpdateBootParam(std::uint8_t group);
  // Marks the failed plane group of two-group mode bad.
  void DoMarkBadGroupBlock();
  // Marks VX block 0, the boot blocks and the system-block records bad.
  void DoMarkBadVXBitmap();
  // Marks the VX block of one FS address bad (FF FF rows are ignored).
  void DoMarkBadVXBitmapByFsAddr(_FS_MODE_ADDRESS_K537 address);
  // Plane group `group` of CE `ce`'s region: its good blocks marked bad, or counted.
  void DoMarkBadForSomePlane(std::uint8_t ce, std::uint8_t group);
  std::uint16_t DoGetGoodBlkCntPerCePlane(std::uint8_t ce, std::uint8_t group);

  // --- The system blocks of an earlier production (m_ReMPSysBlkInfo) -----------------
  void DoSetDefaultReMPSystemBlkInfo();
  // Group `group`'s record from its BootInfo (ReMP, two flash kinds) or from the
  // record's sorting-table entries.
  void DoGetReMPSystemBlkInfo(std::uint8_t group);
  // 1 when FS block `block` is a recorded system block of either group.
  int DoCheckReMPInfoBlkByFsAddr(std::uint16_t block);
  // The recorded blocks marked bad in `table`'s main bitmap; marked good again in
  // m_pVXBitTbl (the lists also in its companion bitmaps).
  void DoMarkBadReMPInfoBlkToVxBitmap(_stVXBitTbl_K537* table);
  void DoRecoverReMPInfoBlkToVxBitmap();
  // 1 when (a, b) (and plane c for kind 0) is in this run's list of that kind.
  int DoCheckSameInfoBlk(eSysBlkType kind, std::uint8_t a, std::uint8_t b, std::uint8_t c);
  // Erases the recorded boot-type and first-list blocks this run does not use again.
  void DoEraseOrigReMPInfoBlk();

  // --- ECC-level and bad-block table tools ---------------------------------------------
  // The sort-out's bad-block bitmap by the levels of m_pECCLevelTbl (the shared
  // rebuilds): blocks of level 1..`level` good; of a level above it bad; the first
  // `count` of level `level` good.
  int DoRebuildBBTable(std::uint8_t* sort_out, std::uint8_t level);
  int DoReduceBBTable(std::uint8_t* sort_out, std::uint8_t level);
  int DoRebuildBBTableByBlock(std::uint8_t* sort_out, std::uint8_t level, std::uint16_t count);
  // 1 when VX block `block`'s level (first table, or the second) is at least
  // `level` or is 0.
  int DoCheckECCLevelThreshold(std::uint16_t block, std::uint8_t level, int second);
  // SLC-only blocks whose SLC level passes the record's threshold + 1 leave the SLC bitmap.
  void DoPunchSLCOnlyTblByECCThreshold();
  // `count` free blocks of the poorest levels marked bad: 1 done (also for 0), 0 not
  // enough (a count above the good count marks nothing).
  int DoPunchVxBitMapByECCLevelTbl(std::uint16_t count);
  // Blocks beyond the bin level the good blocks less `reserved` reach (mode 0), or
  // counted by ECC level (mode 1 the blocks, mode 2 the level reached); 0 past 0xC000.
  std::uint16_t DoCalculateResidualBlkCnt(std::uint16_t reserved, std::uint16_t reserved_g1, std::uint8_t mode);
  // Blocks above the middle of the target bin and the one above it.
  std::uint16_t DoCalculateResidualBlkCntToBin3(std::uint16_t reserved, std::uint16_t reserved_g1);
  // A ReMP drive's run-time bad blocks (its stored page set of 3,072 bytes) into the
  // plane-bad row arrays; the random-dummy twin into the second array, CE 0 only.
  void DoUpdateBitmap(std::uint8_t* page_set);
  void DoUpdateRandomDummyModeHiddenBlkBitmap(std::uint8_t* page_set);

  // --- The swap code in its blocks ----------------------------------------------------
  // The swap-code file below the bin folder ("B002\\RetrySC_UT.bin", ...) by the
  // flash kind and vendor, with the B95 rule of group `group` (0 or 1).
  std::u16string SwapCodeName(int group) const;

  // --- Scan option setters and bin levels -----------------------------------------------
  // The host options of this run into BootInfo's debug bytes (477-478).
  void DoSaveDebugInfo();
  // The downgrade bits of the card modes and the CIS variable and option bytes.
  void DoSetDowngradeParam();
  // BootInfo's special-case bytes (501, 476) rebuilt from the sort-out's 0x81C and 0x81E.
  void DoSetSpecialCaseFlag();
  void DoSetH2OptimizeModeSetting();
  // The repeat counts, the flash operation bytes and the page limit.
  void DoSetFlashOperationParam();
  // m_dwBinLevel from the maximum size (MB): a fixed capacity's halvings, or the
  // power-of-two levels below it; the same power-of-two levels into the record's
  // second table (98461).
  void DoScanSetBinLevel(std::uint32_t max_size);
  void DoScanSetDefaultBinLevel(std::uint32_t max_size);
  // The target bin of `size` (MB): the first level it reaches, the next smaller
  // one with the record's dword 98620 set (0 MB past the last); its index into
  // m_bTargetBinIdx.
  std::uint32_t DoGetTargetBinLevelSize(std::uint32_t size);
  // The root search's bit table with all blocks good: its main bitmap, and on ED3
  // flash with a second table or in random dummy mode its SLC and combined ones.
  // A second call replaces the bitmaps of the first.
  void DoCreateAllGoodVxBitmapForInitSearchRoot();
  // Frees the root search's bitmaps (the scan, at its end; the destructor).
  void ReleaseRootSearchBitmaps();
  // 1 when the flash must copy back outside itself: any flash but ED3, or a CE
  // and plane set of fewer than 56 good blocks over its ECC levels in `table`.
  int IsForceExtCopyBack(std::uint8_t* table);

  // --- Reserved and hidden blocks -----------------------------------------------------
  // How many blocks the drive keeps out of the user area, picked from the native
  // bitmap and verified: the system blocks into BootInfo's table, the link, hidden
  // and data free-queue blocks into BootBuffer entry 2. `retry` is 0 on the first
  // run, else the step that failed (what it needs is picked again). 1 done, 0 failed.
  int DoReservedHiddenBlock_UsingVxBitmapTbl(int retry);
  // One block from `cursor` on by the selector bits (kSelector... in
  // src/reservation.h); 1 picked (the cursor names it), 0 none. A stop sets the
  // stop field of the configuration record; an H-test limit sets `htest_failed`.
  int DoAssignHiddenBlock_UsingVxBitmapTbl(_stVxBlock_K537* cursor, std::uint8_t* pattern, std::uint8_t* read,
                                           std::uint8_t* selector, int link_or_data, std::uint8_t ce,
                                           std::uint16_t partner, eDgInitK537_HiddenHTestType_t type,
                                           int* htest_failed);
  // Writes and reads native block `block` (zone x 256 + block) with the pattern,
  // after an H-test against `partner` (0xFFFF none); 1 good, 0 bad. `pattern`
  // holds (bVXSectorPerPage + 1) x 512 bytes, `read` bSectorPerPage + 1 sectors.
  int DoVerifySystemBlock(std::uint16_t block, std::uint8_t* pattern, std::uint8_t* read, int write_all_first,
                          int unused, std::uint16_t partner, eDgInitK537_HiddenHTestType_t type, int* htest_failed);
  // The next plane group or bitmap of a selection; 0 when none is left.
  int DoChangeSelectedVXBitTbl(std::uint8_t* selector, std::uint8_t start);
  // The host's hidden and data counts from its log block count.
  void SetReservedSystemBlkCnt();
  int GetTotalReservedSystemBlkCnt(int n);
  // The bin level the good blocks less `n` reach in `levels` (20 MB levels), n
  // itself when none.
  std::uint32_t GetCurrentBinLevelSize(std::uint16_t n, const std::uint32_t (&levels)[kK537BinLevels]);
  // One more log block when it costs no bin level: 1 kept, 0 not (at 4 already).
  int CheckAddMaxLogCnt(std::uint16_t n, const std::uint32_t (&levels)[kK537BinLevels]);
  // The capacity rate asks for more planes: 1 switch, 0 keep.
  int IsCapToSpeed();
  std::uint32_t AdjustMaxFlashSizeByPowerOfTwo(std::uint32_t sectors) const;
  // The blocks the firmware will reserve (0 without a swap-code count).
  std::uint8_t DoEstimateReservedBlockCount(int flag);
  // The VX block to two planes when the flash and the capacity (MB) allow it.
  int DoChangePlaneMode(std::uint32_t target);

  // --- The scan parameter check ---------------------------------------------------------
  // The group-0 sorting result into BootInfo's geometry, plane mode and page
  // tables; a failure is result 0, step 2 and error 24 (too few pages), 48 (too
  // few sectors), 4 (an unusable strong page count) or 13 (no link page count);
  // in two-group mode 13 and 24 of the link steps set bSpecialFlags2 bit 6 instead.
  // Only the first argument is read.
  _stDll_Status_K537 DoScanCheckParam(int keep_zone_cnt, unsigned long capacity, int retry);
  // The page tables of the dummy-write and random-dummy modes from the page bitmap
  // at `sort_out` + 0x1F80 + 0x8000 x `group`.
  void DoSetDummyWriteMode(std::uint8_t* sort_out, std::uint8_t group);
  // The plane mode a ReMP keeps, four planes when the capacity allows.
  void DoUpdateMultiPlaneParam(unsigned long capacity);
  // 1 when the VX block may take the next plane count without losing the target
  // capacity (MB); 0 also for drive data without a CE or a plane group.
  int DoScanCheckChangePlaneMode(unsigned long capacity);

  // --- The two-group scan: plane group 1 (BootInfo m_pBootInfoG1, sort-out + 0x8000) ----
  // Group 1's sorting result into its BootInfo, plane mode and page tables. A
  // size or link failure of group 1 sets G0 bSpecialFlags2 bit 7 and the check
  // goes on; with group 0 failed already (bit 6) it is result 0, step 2 and its
  // code (24, 44, 5, 15 or 13). An unusable ED3 strong page count (4) and no link
  // page count of a block below 4 pages (13) always fail. Only the first two
  // arguments are read.
  _stDll_Status_K537 DoScanCheckParamGroup1(int keep_zone_cnt, unsigned long capacity, int retry);
  // The two-group record (both groups' geometry, group 0 first) into BootBuffer entry 8.
  void CheckGroupExtCrdMod();
  // 1 when the first G0 wPagePerBlock words of both groups' user tables are equal.
  int DoCompareTwoGroupPattern();
  // Which plane group comes first, or whether one is dropped, by the blocks each
  // needs for its system area; then both groups' page tables into group 0's. 1
  // done, 0 neither group has enough good blocks (nothing changes).
  int DecideGroupOrder();
  void DoMergeUserPageTable();
  // The blocks a group's hidden data keeps besides the `needed` ones; the group's
  // link blocks into its BootInfo byte 83.
  std::uint16_t DoCalculateHiddenDataFreeQ(std::uint16_t needed);
  std::uint16_t DoCalculateHiddenDataFreeQG1(std::uint16_t needed);
  // The group's VX blocks above the bin level its good blocks less `reserved`
  // reach; 0 when none is reached.
  std::uint16_t DoCalculateGroupResidualBlk(std::uint16_t reserved);
  std::uint16_t DoCalculateGroupResidualBlkG1(std::uint16_t reserved);

  // --- LUN copy checks (the settings of m_pConfigInfo, the LUN sizes of m_pCISOption) --
  // 1 when the source of `unit` (0-2) fits the unit: `source` 0 its folder, the
  // whole tree (an empty path passes; a folder that cannot be listed, or a path
  // with no room for the listing pattern in 260 bytes, fails), 1 its image file
  // (one that cannot be opened fails). Other units or sources pass.
  int CheckLunFile(int unit, int source);
  // 1 when every source the LUN mode (settings int +2967) copies fits.
  int CheckLunFileSize();

  // --- Flash tests of the scan (commands on real blocks) ----------------------------------
  // 0 when the repeat-program count stays in force, 1 when it is set back to 1 (a
  // count of 1, or no block tested, gives 1).
  int DoCheckRepeatProgramCnt();
  // N when every one of the N pages is strong on ten good blocks, 0xFFFF when the
  // host stopped, else 0 (also when ten good blocks are not found: nothing is erased).
  std::uint16_t DoDetectStrongPageTbl();
  // The primary and backup boot blocks into BootInfo 304-335 and 272-287; 1 when
  // all were found. `retry` 0 allows one more search pass.
  int DoReserveBootBlock_ByVxBitMap(int retry);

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
  // A bitmap the engine attached to the native-mode bit table (0 main, 1 combined,
  // 2 SLC) or to level `level` of the VX ECC-level table (`slc`: its second), with
  // the bytes it was given; absent when another buffer sits in the slot.
  std::span<std::uint8_t> VXBitTblBuffer(int which) const;
  std::span<std::uint8_t> VXEccLevelBuffer(std::size_t level, bool slc) const;
  // The plane-bad record's main (0) or second (1) row array, of the record's
  // sector count (less where the engine's own second array is shorter).
  std::span<std::uint8_t> PlaneBadRows(int which) const;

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
  std::uint8_t m_bSortFlags = 0;  // the sort-out's sort flags (0x811), set by the scan
  int m_bSP1Support = 0;
  std::vector<dginit_k537::CopyBackBlock> m_CopyBackBlocks;

  // Work buffers.
  std::uint8_t m_SortOut[dginit_k537::kSortOutBytes] = {};
  std::uint8_t m_SortOutWork[dginit_k537::kSortOutBytes] = {};
  std::uint8_t m_OrgSortOut[dginit_k537::kSortOutBytes] = {};
  std::uint8_t m_BootData[dginit_k537::kBootDataBytes] = {};
  std::uint8_t m_BadColumnMaxEccImage[dginit_k537::kBadColumnImageBytes] = {};
  std::uint8_t m_WorkArea[dginit_k537::kWorkAreaBytes] = {};
  std::uint8_t m_CETable240[dginit_k537::kCETableBytes] = {};
  std::vector<std::uint8_t> m_RandomDummyTbl;
  // The root search's bit table, the engine's own; its bitmaps are engine buffers.
  _stVXBitTbl_K537 m_RootSearchVXBitTbl{};
  _stVXBitTbl_K537* m_pRootSearchVXBitTbl = &m_RootSearchVXBitTbl;
  _stReMPSysBlkInfo_K537 m_ReMPSysBlkInfo[2] = {};
  // This run's system-block records (the search fills them); the first whose
  // error count is 71 or whose row is 0xFFFF ends the list.
  _RootBlkStatus_K537 m_SysBlkInfo[dginit_k537::kSysBlkRecords] = {};

  // Scan state of the table builds.
  std::uint8_t m_bRegroupMode = 0;    // 2: the worst plane group is marked bad
  int m_bOnePlaneWorse = 0;           // one plane group far worse than another
  std::uint8_t m_bWorstPlaneGroup = 0;
  std::uint8_t m_bCurBinIdx = 0;      // the bin the last residual count found
  std::uint8_t m_bTargetBinIdx = 0;   // the bin the run aims at
  std::uint8_t m_bReMPVXPlane = 0;    // VX planes a ReMP kept from the drive; 0 none
  std::uint8_t m_bBadColumnMaxEcc = 0;  // the bad columns are spread with the maximum ECC

  // The scan's state of the later steps.
  std::uint8_t m_bRootFlags = 0;
  std::uint8_t m_bDeferVerify = 0;         // write all boot pages before reading them back
  std::uint8_t m_bDisableDeferVerify = 0;
  std::uint8_t m_bAltErase = 0;            // the alternate erase is in force (CIS option byte 13 bit 4)
  std::uint8_t m_bAltEraseRetry = 0;       // a failed boot block of ED3 flash is retried with it
  std::uint16_t m_wBadColumnLen[8] = {};   // bad columns per FS plane

  // Command control and state.
  std::uint8_t m_bCmdRepeatCnt = 1;
  std::uint8_t m_bRepeatEraseCount = 0;
  std::uint8_t m_bRootNotFound = dginit_k537::kRootNotFound;
  std::uint8_t m_bDisableEraseOption = 0;  // bit 4 of CIS option byte 13, set by the scan
  int m_bErasingAll = 0;
  int m_bWorkAroundErasing = 0;

  platform::Clock* m_pClock = nullptr;
  std::mt19937 m_Random;
  // The random bytes of the swap code's random pages, eight to a draw; seeded
  // as m_Random.
  dginit_common::RandomBytes m_RandomBytes;

 private:
  void Construct();
  void ResolveSlots();
  // Where the commands go: the host's callback with the record's values, time-out 300.
  dginit_common::CommandLink Link() const;
  int Send(const dginit_common::cdb::Command& c, const void* data, int repeat = 1);
  // Chip enables in use: the bits of BootInfo's CE map (byte 16).
  std::uint8_t CeCount() const;
  qv::K537BootInfo Boot() const {
    return qv::K537BootInfo(std::span<std::uint8_t, qv::kK537BootInfoBytes>(m_pBootInfo, qv::kK537BootInfoBytes));
  }
  qv::K537BootInfo BootG1() const {
    return qv::K537BootInfo(std::span<std::uint8_t, qv::kK537BootInfoBytes>(m_pBootInfoG1, qv::kK537BootInfoBytes));
  }
  bool IsED3() const { return m_pBootInfo != nullptr && Boot().IsED3(); }
  int MatchesFlash(int check) const;
  // An engine buffer behind a handle with the bytes it was given; empty for a
  // handle of anything else.
  std::span<std::uint8_t> EngineBuffer(std::uint32_t handle) const;
  // A new engine buffer of `bytes` bytes of `fill` for a slot holding `slot` (an
  // earlier engine buffer there is freed first); null when no memory can be had.
  std::uint8_t* AttachEngineBuffer(std::uint32_t& slot, std::uint32_t bytes, std::uint8_t fill);
  // Frees the engine buffer behind `handle`; the slot's new value (a host's own
  // handle stays).
  std::uint32_t FreeEngineBuffer(std::uint32_t handle);
  // The second row array, attached when the host gave none (cleared when `clear`).
  std::span<std::uint8_t> SecondRows(bool clear);
  // A bitmap of a native-mode bit table (0 main, 1 combined, 2 SLC) the engine attached.
  std::span<std::uint8_t> TableBitmap(const _stVXBitTbl_K537& table, int which) const;
  // The shared rebuild's view of a sort-out's bad-block bitmap.
  dginit_common::block_tables::BadBlockBitmap BadBlockBitmapOf(std::uint8_t* sort_out) const;
  void FailTables() { m_stStatus = {0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR}; }
  bool IsTwoGroup() const { return m_pBootInfo != nullptr && Boot().bmTwoGroup() != 0; }
  bool IsRandomDummy() const { return m_pBootInfo != nullptr && Boot().bmRandomDummy() != 0; }
  // ED3 flash with a second (SLC) table: sort flags bit 3.
  bool IsED3TwoTable() const { return IsED3() && (m_bSortFlags & 0x08) != 0; }
  bool IsPseudoPlane() const { return IsED3() && m_bED3PseudoPlane != 0; }
  // FS planes F, VX planes V, VX blocks a row n = F / V, rows per CE and VX zones
  // of a CE's region; false when the drive data gives nothing to divide by.
  struct VxShape {
    std::uint32_t fs = 0, vx = 0, n = 0, rows = 0, zones = 0, ces = 0;
  };
  bool VxGeometry(VxShape& shape) const;
  // Marks VX block i bad: the main bitmap with the good, bad and plane-group
  // counts, and the SLC bitmap with its count (ED3 two-table, random dummy).
  void MarkVxBlock(std::uint32_t i);
  // A recorded block in native numbering: a boot-type entry's FS block and plane,
  // a list's block.
  std::uint32_t NativeOfBootType(const _RootBlkStatus_K537& entry) const;
  std::uint32_t NativeOfListBlock(std::uint32_t block) const;
  // Calls `each(native, list)` for every recorded block of the ReMP records (list:
  // the eSysBlkType, `entry` its index there).
  template <class Each>
  void ForEachRecordedBlock(Each&& each) const;
  // This run's system-block records in use.
  std::size_t CurrentSysBlkCount() const;
  // Reads a firmware file whole, opening it up to `attempts` times until it opens
  // with a nonzero size; false when it is missing, cannot be opened, is empty,
  // larger than kMaxFirmwareFileBytes or not of `exact` bytes (when given).
  bool ReadFirmwareFile(std::u16string_view name, std::vector<std::uint8_t>& bytes, std::size_t exact = 0,
                        int attempts = 1) const;
  int LoadBankCode(std::u16string_view name, std::uint16_t address);
  int LoadCodePieces(std::u16string_view name, std::uint32_t bytes);
  // The progress callback with `fraction`; true when the host answered stop.
  bool ProgressStopped(float fraction);
  // Steps of DoCheckED3CopyBack.
  std::uint8_t CopyBackTableCount() const;
  int CopyBackPlaneSet() const;
  bool TestCopyBackSource(std::uint16_t block, std::span<std::uint8_t> random, std::span<std::uint8_t> read,
                          std::uint32_t& pages, bool& stopped);
  bool CopyBackOnto(std::uint16_t target, const std::uint16_t (&sources)[3], std::span<std::uint8_t> read,
                    std::uint32_t& pages, bool& stopped);
  // The erase mode byte of an FS erase (plane, CE, option and work-around bits).
  std::uint8_t FsEraseMode(const _FS_MODE_ADDRESS_K537& a, int option) const;

  // Steps of the reservation (src/reservation_*.cc).
  bool PlanReservation(dginit_k537::ReservationPlan& plan);
  void PlanMlcCopyBack(dginit_k537::ReservationPlan& plan);
  void PlanTwoTable(dginit_k537::ReservationPlan& plan);
  bool PickSystemBlocks(dginit_k537::ReservationPlan& plan, int retry);
  bool PickReservedList(dginit_k537::ReservationPlan& plan, int retry);
  // A retry run marks the blocks it keeps taken, so no re-pick lands on one.
  void KeepRecordedBlocks(const dginit_k537::ReservationPlan& plan, int retry);
  // Verify helpers.
  bool HTest(std::uint16_t block, std::uint16_t partner, const std::uint8_t* pattern, std::uint8_t* read,
             std::uint32_t pages, bool write_all_first, int attempts, bool& retried);
  bool WriteVxPage(std::uint16_t block, std::uint32_t page, const std::uint8_t* pattern);
  // 1 good, 0 bad, -1 the read command failed; `compare` with the pattern.
  int ReadVxPage(std::uint16_t block, std::uint32_t page, const std::uint8_t* pattern, std::uint8_t* read,
                 bool compare);
  // BootInfo byte 0 and its copy m_bVXType.
  void SetVXTypeByte(std::uint8_t type);
  // CIS variable byte 0: bit 1 for a multi-plane VX block, else bit 0.
  void SetCISPlaneBits(bool multi);
  // VX block i of the first CE in FS terms: its row, physical block number and plane byte.
  struct FsBlockOf {
    std::uint32_t row = 0, physical = 0;
    std::uint8_t plane = 0;
  };
  FsBlockOf FsAddressOfVxBlock(std::uint32_t i) const;
  _FS_MODE_ADDRESS_K537 FsTestAddress(const FsBlockOf& block) const;
  // The erase after a test: both halves of a pseudo-plane block of ED3 flash when asked.
  void EraseTestBlock(_FS_MODE_ADDRESS_K537 a, bool both_halves);
  void WriteFsPage(_FS_MODE_ADDRESS_K537 a, std::uint16_t page, std::uint8_t mode, std::span<std::uint8_t> data);
  dginit_common::PageCheck CheckFsPage(_FS_MODE_ADDRESS_K537 a, std::uint16_t page, std::uint8_t mode,
                                       std::span<const std::uint8_t> data, std::span<std::uint8_t> read,
                                       std::uint8_t status_bits);

  // The swap code's block count of group `group` and its writer.
  struct IspFlash;
  std::uint8_t CountIspBlocks(int group);
  _stDll_Status_K537 WriteIsp();

  std::u16string m_strProgramFolder;
  std::unordered_map<std::uint32_t, std::uint32_t> m_EngineBufferBytes;  // handle -> bytes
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
