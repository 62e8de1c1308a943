// The flash initialisation engine of the K641 controller (library DgInitK641).
//
// The host creates one engine per drive job on its port worker's thread, hands it
// the sort-information record (shared/dginit_k641_records.h) and calls, in order:
// SetSortotBuffer, on a retry SetOrgSortout and SetForceSDR_SectorIndex, then
// fnDgInitScan, DoSetConfigParam, fnDgInitConfigure, and deletes it. The engine
// sends every vendor command through the host's command callback and reports
// progress through the progress callback; it never opens a device.
//
// Up to 32 engines live at once, one per thread: an engine keeps no process-wide
// mutable state. Its clock, random generator and program folder come from its
// environment. No exception leaves a method; failures are results.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dginit_common/command_sender.h"
#include "dginit_common/environment.h"
#include "dginit_common/block_tables.h"
#include "dginit_common/page_tables.h"
#include "dginit_common/random_bytes.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/text.h"
#include "shared/boot_info.h"
#include "shared/dginit_k641_records.h"
#include "shared/sort_records.h"
#include "dginit_k641/engine_constants.h"
#include "dginit_k641/engine_records.h"
#include "dginit_k641/ext_crd_mod.h"
#include "dginit_k641/free_queue.h"
#include "dginit_k641/link_table.h"
#include "dginit_k641/pia_record.h"
#include "dginit_k641/root_candidates.h"
#include "dginit_k641/root_location.h"
#include "dginit_k641/share_table.h"
#include "dginit_k641/sort_out_table.h"
#include "dginit_k641/vendor_commands.h"

#define DGINIT_K641_API __attribute__((visibility("default")))

class DGINIT_K641_API CDgInitK641 {
 public:
  // The host's constructor: system clock, the running program's folder.
  CDgInitK641(_stSort_Info_K641* sort_info, const char16_t* bin_path, const char16_t* scode_name,
              const char16_t* mcode_name, const char16_t* mp_bin_file_name, int remp,
              const int* sector_test_fail, const char16_t* tool_version);
  // The same with the environment given (tests).
  CDgInitK641(_stSort_Info_K641* sort_info, const char16_t* bin_path, const char16_t* scode_name,
              const char16_t* mcode_name, const char16_t* mp_bin_file_name, int remp,
              const int* sector_test_fail, const char16_t* tool_version,
              const dginit_k641::Environment& environment);
  // A copy would share the heap tables of its source.
  CDgInitK641(const CDgInitK641&) = delete;
  CDgInitK641& operator=(const CDgInitK641&) = delete;

  // The ten virtual operations, in slot order.
  virtual ~CDgInitK641();
  virtual _stDll_Status_K641 fnDgInitScan();
  virtual _stDll_Status_K641 fnDgInitConfigure();
  virtual void DoSetConfigParam(_stConfig_Info_K641* config);
  // The sort-out of the drive (sorting_run.cc): 0 ready, 1 too many bad blocks, 2
  // import failed, 3 flash or geometry not supported, page tables or interface
  // failed, 4 flash mix failed, 5 init code or boot data after sorting failed, 6
  // SetBootInfo failed, 7 init-4 code or sorting library not loaded.
  virtual std::uint8_t DoBinSorting();
  virtual _stDll_Status_K641 WriteRootBlock(_stRootInfo_K641* info, std::uint8_t* data);
  virtual int DoCalculateISPUseBlkCnt();
  virtual int DoCalculateISPUseBlkCntG1();
  virtual _stDll_Status_K641 DoWriteISP();
  virtual _stDll_Status_K641 DoAssignRootBootBlkUseInitCode(std::uint8_t* unused);

  // Preparation of a job.
  void SetSortotBuffer(std::uint8_t* buffer);
  void SetOrgSortout(const std::uint8_t* sort_out);
  void SetForceSDR_SectorIndex(std::uint8_t stage);

  // --- Init-1 driver (init_one.cc) -------------------------------------------------
  // fnDgInitScan runs DoScan: the initialisation, the MP or ReMP procedure with
  // the boot data, the DDR and cache test, the 2-plane rerun of 4-plane N18/N28
  // flash, the erases and slot 9. Each writes m_stStatus and returns a copy.
  _stDll_Status_K641 DoScan();
  // What the driver takes from BootInfo and the record before the procedures.
  void DoInitialization();
  // States 0, 1 and 2: sorting, its post-processing and the parameter loop.
  _stDll_Status_K641 DoMPProcedure();
  // State 3: a drive's own tables instead of a sort-out (remp_procedure.cc).
  _stDll_Status_K641 DoReMPProcedure();
  // The error of a failed sorting run's result code (1-7); 0 for 0, and error 1
  // for a code the run never gives, so an unsorted flash is never used.
  static std::uint8_t SortResultError(std::uint8_t result);
  // With Enable_Block_ECC 1: marks in both block bitmaps of `sort_out` (a whole
  // table) the blocks of the mark bitmap at 0x8000 and those whose ECC levels
  // exceed the two limits; never past a region's end.
  void DoMarkBlockByEccLevel(std::uint8_t* sort_out);
  // A ReMP with a sort-out table (states 1, 2) whose table is a stored image
  // ("VUDA" mark): keeps its root records and its BootInfo's ROM code version,
  // which slot 9 restores instead of searching; otherwise nothing is kept.
  void DoKeepEarlierRootRecords();
  // Builds the boot data into m_bBootData and sends them (2 x BootInfo 0x100
  // sectors) to the controller. False with the status set: error 11 when they
  // cannot be built or that length leaves the buffer, error 16 with
  // `refused_trace` when the controller refuses them.
  bool SendBootData(const char16_t* refused_trace);

  // --- Flash families: 1 when the flash is of that kind, else 0 ------------------
  int DoCheckED3_OBP_3DType() const;
  int DoCheckHynixMLC_3DNAND() const;
  int DoCheckHynixV3() const;
  int DoCheckB95Flash() const;
  int DoCheckB05AFlash() const;
  int DoCheckL06Flash() const;
  int DoCheckBiCS3_2C8DFlash() const;
  int DoCheckBiCS3_2C4DFlash() const;
  int DoCheckB16AFlash() const;
  int DoCheckBICS3Flash() const;
  int DoCheckBICS4Flash() const;
  int DoCheckV4Flash() const;
  int DoCheckV3Flash() const;
  int DoCheckHynixFlash() const;
  int DoCheckL06BFlash() const;
  int DoCheckN18Flash() const;
  int DoCheckN28Flash() const;
  int DoCheckB27AFlash() const;
  int DoCheckB27BFlash() const;
  int DoCheckB27SeriesFlash() const;
  int DoCheckSamsungV4Flash() const;
  int DoCheckDDROnlyFlash() const;
  int DoCheckNatureDDRFlash() const;
  int DoCheckSamsung19nmED3() const;
  int DoCheckGoodBlkOnly() const;
  int DoCheckRepeatPrgFlash() const;
  int DoCheckBiCS3UseSpecialFWCode() const;

  // CE helpers.
  std::uint8_t GetRealCeNum(std::uint8_t mask) const;
  std::uint8_t GetVXCeGroupNum() const;
  int GetVX641VXCETable(std::uint8_t* table, std::uint8_t mask, std::uint8_t way) const;

  // --- Firmware images -----------------------------------------------------------
  // m_bIsYDIDero from the bin folder: 1 when it is the tool's absolute folder.
  int DoCheckYDIDeroBinFolder();
  // The swap-code entry type for the flash and layout in use.
  std::uint8_t DoGetSCodeIndex() const;
  // 0, 1 (user pages differ from pages per block) or 2 (sectors per page differ
  // from sectors per plane) for group 0 or 1.
  int DoCheckFlashDefectMode(int group) const;
  // 1 when the swap code comes from a plain special-firmware file.
  int LoadSpecialFW() const;
  // The file of the bin folder that stands for a special-firmware name of any
  // version: the first in name order; empty when there is none.
  std::u16string FindSPFW(std::u16string_view path) const;

  // The container lookups, each on the container at `path`, opened read-only;
  // 1 and the out values, or 0 with a trace. Every table, bin and entry is checked
  // against the file before it is read.
  // The first entry of `entry_type` in the code bin named `bin_name` (whole name,
  // upper-cased): its absolute file offset and size in bytes.
  int DGGetBinInfoInUnifiedBin(std::u16string_view path, std::u16string_view bin_name, std::uint8_t entry_type,
                               std::uint32_t* offset, std::uint32_t* size);
  // The bin named `bin_name`: its kind (unified_bin::BinKind), offset and size,
  // and for card-mode and CIS-option bins "PartNo_FlashID_CENum_FlashType" of its
  // own name (`name_parts` left as it was for other kinds).
  int DGGetBinInfoInUnifiedBin(std::u16string_view path, std::u16string_view bin_name, std::uint8_t* kind,
                               std::uint32_t* offset, std::uint32_t* size, std::u16string* name_parts);
  // The same for the bin at `index` of the name table, with its name.
  int DGGetBinInfoInUnifiedBin(std::u16string_view path, std::uint16_t index, std::u16string* name,
                               std::uint8_t* kind, std::uint32_t* offset, std::uint32_t* size,
                               std::u16string* name_parts);
  // Reads `length` bytes from `offset`, fewer when the file ends earlier; 1 when
  // all of those came. `buffer` holds `length` bytes.
  int DoReadBinFile(std::u16string_view path, std::uint32_t offset, std::uint32_t length, std::uint8_t* buffer);
  // The init code of `type` (enINIT_CODE_TYPE) from the M-code bin of the
  // container into `buffer` of `buffer_size` bytes; 1 and its size in `length`.
  // Type 0 is cut to 0x4000 bytes. An entry larger than the buffer is refused with
  // its size in `length` and nothing written.
  int DoGetInitCodeFromBin(int type, std::uint8_t* buffer, std::uint32_t buffer_size, std::uint32_t* length);
  // The full path of a firmware file: the bin folder and `name`, under
  // m_szModuleDir unless m_bIsYDIDero; empty (a file that is not there) when it
  // would leave its folder or pass 259 characters.
  std::u16string FirmwareFilePath(std::u16string_view name) const;

  // --- Init codes: 1 when placed (and started), else 0 ------------------------
  int Load_InitMain();
  int Load_Init4Code(int quick);
  int Load_InitCompare();
  int Load_InitEntry();
  int Load_InitSearchRoot();
  int Load_InitSearchCE1();
  int TurnOnRunbBankCode();
  int TurnOffRunbBankCode();
  std::uint8_t BackupSLCHeadCmdValue();
  int TurnOnWorkAroundErase();
  int TurnOffWorkAroundErase(std::uint8_t value);

  // --- Sort-out table -------------------------------------------------------------
  // The table the engine holds (group 0; Group(1) for the second flash group).
  dginit_k641::sort_out::SortOutTable SortOut() {
    return dginit_k641::sort_out::SortOutTable(std::span<std::uint8_t>(m_bSortOutBuf, sizeof m_bSortOutBuf));
  }
  // The flash and page types of the sorting input; 0, or 3 for a flash type the
  // sorting cannot take.
  int DoSetFlashAndPageType(std::uint8_t* flash_type, std::uint8_t* page_type);
  // Completes the table after sorting: block 0, counts, capacities, the
  // bad-column index and the page-count corrections.
  void DoAddInfoInSortOut(std::uint16_t blocks, std::uint8_t page_type);
  // 0 when the SLC page list names pages the bitmap cannot hold (the table
  // would lose them), else 1.
  int DoAdjustSortOutFormat();
  void DoSetOnePassSortInfo();
  // 1 when the flash is good enough for the two-way interleave.
  int DoPreCheckFlashQualityBySortOut();
  // The random dummy table from the sort-out file or the page-map file of the
  // port, `GetRandomDummyTblSize` bytes into `buffer`; 1 or 0.
  int DoGetRandomDummyTable(std::uint8_t* buffer, int from_sort_out_file);
  void DoRebuildRandomDummySortOut(const std::uint8_t* buffer, std::uint32_t length);
  std::uint32_t GetRandomDummyTblSize() const;

  // --- Special-case, operation and debug bytes ------------------------------------
  void DoSetSpecialCaseFlag();
  void DoSetFlashOperationParam();
  void DoReMPSetFlashOperationParam();
  void DoSetH2OptimizeModeSetting();
  void DoSaveMPDbgInfo();

  // --- Capacity, dies and copy-back bits ----------------------------------------
  // Usable physical blocks of one CE; 0 without FS zones.
  std::uint16_t GetPhysicalBlkCntPerCE() const;
  // MB of `sectors` per FS plane, cut to a power of two from 512 MB on.
  std::uint32_t AdjustMaxFlashSizeByPowerOfTwo(std::uint32_t sectors) const;
  // Counts the dies with more than 50 good blocks into m_bValidDieNum and clears
  // the m_bDieMask bit of each CE that has them; always 1.
  int DoCheckValidDieCnt();
  void TurnOnOffCISInternalCB(int on);
  void TurnOnOffCISExternalCB(int on);

  // --- Capacity model and bin levels ------------------------------------------------
  // Sizes in MB of 2048 sectors, block counts 16-bit, divisions toward zero.
  std::uint16_t GetPhysicalBlkCntWithGapPerCE() const;
  // Blocks per CE x CEs per way, kept to 16 bits.
  std::uint16_t GetTotalBlkCnt() const;
  std::uint32_t GetFlashSize() const;
  // m_dwBinLevelTbl: from m_nFixMin for capacity type 3, else the 120 MB power-of-
  // two classes below `max_size`, biggest first, ended by zeros.
  void DoScanSetBinLevel(std::uint32_t max_size);
  // The bin `size` reaches (the next smaller one with the relaxed-target flag);
  // its index goes to m_bTargetBinLevel.
  std::uint32_t DoGetTargetBinLevelSize(std::uint32_t size);
  // Index of the first level `size` reaches, 0 when none.
  std::uint8_t DoGetCurrentBin(std::uint32_t size) const;
  // The bin the good native blocks reach after `reserved` blocks; 0 MB when the
  // reserve takes them all.
  std::uint32_t GetCurrentBinLevelSize(std::uint16_t reserved);
  // Blocks the firmware will reserve, at most 255; 0 when the swap code gives no
  // valid block count. `hidden_out` (may be null) gets the blocks that may sit on
  // SLC-only blocks.
  std::uint8_t DoEstimateReservedBlockCount(std::uint16_t* hidden_out);
  std::uint16_t DoEstimateReservedSize(std::uint8_t blocks) const;
  // Fails the status (step 2, error 7) when the sorted 8LC capacity does not pass
  // the estimated reserve; no verdict without an estimate.
  void DoCheckMinCapacityLimitation();
  // Accepts blocks of higher ECC levels until the drive reaches the next bin
  // within 2 %; 1 when the tables changed.
  int DoForceUpgradeSize(std::uint8_t* sort_out, std::uint32_t size, std::uint8_t allowed_ecc);
  // Sort-out 0x900 := the capacity in MB of the good blocks of the sort-out's
  // bitmap at its sorted pages and sectors per page.
  void DoStoreSorted8LCSize(std::uint8_t* sort_out);
  std::uint8_t DoSetOptAllowECC(std::uint8_t allowed_ecc) const;
  std::uint32_t AdjustMaxSize(std::uint32_t mb) const;
  // User sectors of the drive (both groups), limited by nBlockLimit for type 4.
  std::uint32_t DgDecideTotalSizeBySector() const;
  std::uint32_t DgDecideTotalSizeBySector_GA() const;
  // The flash as the free-queue sizing rule sees it.
  dginit_k641::FreeQueueFlash FreeQueueFlashOf() const;
  std::uint8_t m_bTargetBinLevel = 0;
  std::uint32_t m_dwGaCapacity[3] = {};  // sectors for 4, 2 and 1 planes

  // --- Second flash group -------------------------------------------------------------
  // The plane factor of the group-0 bCardMode (1, 2 or 4; 0 for a type without one).
  std::uint8_t GetVXTypeWay() const;
  // Both groups' geometry and ECC modes into the ExtCrdMod record (entry 10).
  void CheckGroupExtCrdMod();
  // Marks every native block of the unusable plane (bFlashFlags bit 6: plane 0,
  // else plane 1) bad and adds them to the bad-block count at +482.
  void DoMarkBadGroupBlock();
  // 1 when group 0 has no user pages or both groups' first +52 user entries agree.
  int DoCompareTwoGroupPattern();
  // Two groups of equal sectors, page counts and user page tables become one
  // group again (flags, CIS byte 2 bit 7); else the CIS keeps two-group mode.
  void DoSettleTwoGroupPattern();
  // The group-1 half of the sort-out as group 1's geometry, page tables and
  // bad-column area, its planes following group 0's; the arguments do not change
  // the decoding.
  _stDll_Status_K641 DoScanCheckParamGroup1(std::uint32_t capacity, int rebuild);
  // Which group sits on plane 0, or one group again; 0 when neither plane holds
  // its group's reserve.
  int DecideGroupOrder();
  // The plane-0 group's page tables first, the plane-1 group's second.
  void DoMergeUserPageTable();
  // The block count of `level` (1..15) of a group for the order decision: group
  // 0 from its level table, group 1 from the level bitmaps over the native blocks
  // of group 1's plane.
  std::uint16_t GroupLevelBlkCnt(int group, std::size_t level) const;

  // --- Block sets of the GA capacity check -------------------------------------------
  // A sorted list of 1P block numbers without duplicates; rows of 8 lists.
  using GaBlockList = std::vector<std::uint32_t>;
  using GaBlockRows = std::vector<std::array<GaBlockList, 8>>;
  // Settles the plane count of N28 flash by the capacity of wholly good plane
  // groups; the status comes from the final decoding.
  void CheckCapacity_GA();
  void SortoutData_OBBT(const std::uint8_t* bitmap, int row, std::uint32_t blocks, GaBlockRows& lists);
  static GaBlockList MergeBlock(const GaBlockList& a, const GaBlockList& b);
  int GetSLCBlock();
  static int IsUseBadBlock(std::uint32_t first, std::uint32_t size, GaBlockList& bad, GaBlockList& slc);
  int GetBlockSetByPlane();
  int GetGoodBlockSet();
  int FillSLCSetBlk();
  int FillTLCSetBlk();
  int FillSLCBlk() const;
  int GetGoodBlkSetSize();
  GaBlockRows m_GaBadList8LC = GaBlockRows(8);
  GaBlockRows m_GaBadList = GaBlockRows(8);
  GaBlockRows m_GaSLCList = GaBlockRows(16);
  GaBlockRows m_GaSLCListKept = GaBlockRows(16);
  GaBlockRows m_GaGoodSetList = GaBlockRows(16);
  GaBlockRows m_GaGoodSetKept = GaBlockRows(16);
  std::uint16_t m_wGaGoodSetCnt = 0;
  std::uint8_t m_bGaSLCSetCnt = 0;
  std::uint16_t m_wGaTLCSetCnt = 0;
  std::uint16_t m_wGaWay = 1;
  std::uint16_t m_wGaPlane = 4;
  std::uint16_t m_wGaMode = 2;
  std::uint8_t m_bGaGroupCnt = 1;
  std::uint32_t m_dwGaLastSLCIdx = 0;
  std::uint32_t m_dwGaBlockCnt = 0;  // n of the current check
  // By mode index (0 one plane, 1 two, 2 four): SLC blocks to pick, SLC groups
  // set aside in 8LC mode, groups kept back.
  std::uint8_t m_bGaSLCBlkNum[3] = {};
  std::uint8_t m_bGaSLCSetNum[3] = {};
  std::uint8_t m_bGaKeptSetNum[3] = {};
  std::uint8_t m_bGaWorkCounters[512] = {};

  // --- Plane, way and ext-int mode --------------------------------------------------
  // Settles the plane request against the capacity rates; 1 when the run changed
  // to multi-plane.
  int DoCheckCapacityToSpeed(std::uint32_t capacity);
  int IsCapToSpeed(std::uint32_t capacity);
  int IsSpeedToCap();
  int Is8LCToSLC();
  int DoChangePlaneMode(std::uint32_t capacity);
  // Stack or interleave, with VXPlane, the CE table and the card-mode bits.
  void DoSetVXExtIntMode();
  // Measures the interleaved sort-out and restores it; 1 when interleave keeps
  // the one-way bin, `planes` the VX planes found.
  int DoChooseVXExtIntMode(std::uint8_t* planes);
  int DoCheckFWSupport4P() const;
  int DoCheckFWSupportSLCMultiPlane() const;
  int DoCheckFWSupportPlaneModeForTwoWay(std::uint8_t planes) const;
  // Internal or external copy-back: BootInfo bSpecialCaseFlag bit 1 and the CIS.
  void DoCheckED3InternalCopyBack();
  int DoCheck2MixMPedAlready() const;
  std::uint8_t DoCheckPreVXMode() const;
  void DoCheckProgramCnt();
  // 0, 1 or 2: how far the plane pages differ from the block's pages.
  int FlashDefectClass() const;

  // --- Block reservation: the counts -------------------------------------------------
  // The free-queue counts of the configuration record from MaxLogCnt.
  void SetReservedFreeQBlkCnt();
  // Raises MaxLogCnt while it costs no bin level (and the queues stay within
  // 180 and 120 blocks); 0 when nothing was tried.
  int CheckAddMaxLogCnt(std::uint16_t system_blocks);
  // Data queue plus the system and hidden blocks that do not fit on SLC-only blocks.
  std::uint16_t GetTotalReservedSystemBlkCnt(std::uint16_t system_blocks);
  // Blocks beyond what the reached bin needs; mode 0 by the bin's size, 1 and 2
  // by the ECC levels that would fill it (2 gives the level).
  std::uint16_t DoCalculateResidualBlkCnt(std::uint16_t reserved, std::uint8_t group1_reserved, std::uint8_t mode);
  std::uint16_t DoCalculateResidualBlkCntToBin3(std::uint16_t reserved, std::uint16_t group1_reserved);
  // Takes the residual from the SLC-only and 8LC-only classes; what is left.
  std::uint16_t DoDecideED3Copyback(std::uint16_t system_blocks, std::uint16_t residual);
  // Spreads the free-queue targets over the plane slots by their good blocks.
  void DoDecideFreeQCntPerPlane(std::uint16_t total, std::uint16_t hidden);
  int DoCheckReduceHiddenBlkTest(std::uint16_t unused);
  int DoCheckFixPlaneModeForSystemAndFreeQBlk();
  std::uint16_t DoCalculateHiddenDataFreeQ(std::uint16_t blocks);
  std::uint16_t DoCalculateHiddenDataFreeQG1(std::uint16_t blocks);
  std::uint16_t DoCalculateGroupResidualBlk(std::uint16_t reserved);
  std::uint16_t DoCalculateGroupResidualBlkG1(std::uint16_t reserved);
  void DoCustomizeFreeQCntForHynix(std::uint16_t extra);
  // Plane slots: CEs per way x FS planes per VX plane (0 when either is 0), at most 16.
  std::uint32_t PlaneSlots() const;
  // Index of the first bin level `size` reaches; -1 when it reaches none.
  int BinLevelOf(std::uint32_t size) const;
  std::uint8_t m_bGroup0HFQBlkNum = 0;
  std::uint8_t m_bGroup1HFQBlkNum = 0;
  std::uint8_t m_bGroup0DFQBlkNum = 0;
  std::uint8_t m_bGroup1DFQBlkNum = 0;
  std::uint8_t m_bPickFailCnt = 0;
  std::uint16_t m_wHiddenFreeQPerPlane[16] = {};
  std::uint16_t m_wDataFreeQPerPlane[16] = {};
  std::uint8_t m_bCurrentDieIdx[16] = {};
  std::int32_t m_bFixPlaneMode = 0;

  // --- Block reservation: picking -----------------------------------------------------
  // Search flag bits: 0-1 plane within the way, 2 SLC-only class first, 3 hidden
  // free-queue block, 4 all planes, 5 verify each candidate, 6 only the level
  // being searched.
  // The flag and CE of the next pick; 0 when nothing is left to try.
  int DoDecideNextFreeQBlkStatus(int last_failed, std::uint8_t* flag, std::uint8_t* ce, int data, int first);
  // The next plane (and CE) to search; 0xFF when every round failed.
  std::uint8_t DoGetNextSelectedPlaneAndCEAndTbl(int last_failed, std::uint8_t* flag, int data, std::uint8_t plane,
                                                 std::uint8_t* ce);
  // Picks, marks and counts the first usable block of the lowest ECC level in the
  // CE's dies from `die` on; 1 and `out`, or 0.
  int DoAssignHiddenBlock_UsingVxBitmapTbl(_stVxBlock_K641* out, std::uint8_t flag, int data, std::uint8_t ce,
                                           std::uint8_t die);
  // The die span and dies per CE of the picker; false when BootInfo gives none.
  bool PickerDies(std::uint32_t& span, std::uint32_t& dies) const;
  int m_xToggle8LCErase = 0;  // verify failures switch between SLC and 8LC erases
  // Sets aside the system, hidden and data free-queue blocks: counts into the
  // configuration record and BootInfo, picks into BootInfo and the free-queue
  // table. A retry re-picks what the failed step in m_stStatus names. 1 done, 0
  // failed (the status set) or stopped (xStop set).
  int DoReservedHiddenBlock_UsingVxBitmapTbl(int retry);

  // --- LBA link table -------------------------------------------------------------
  // Links the free good native blocks to the logical blocks of the user area:
  // link pages into pbLinkTbl, the last link table into pbLastLinkTbl; every
  // linked block is marked in the native bitmap. 1 when every good block is
  // linked, else 0. The first chooses the variant for the flash.
  int DoBuildLbaLinkTbl_ByVxBitmap(_WorkingTbl_K641* table);
  int DoBuildLbaLinkTbl_ByVxBitmap_MCEMDIE(_WorkingTbl_K641* table);
  int DoBuildLbaLinkTbl_ByVxBitmap_N18(_WorkingTbl_K641* table);
  std::uint8_t m_bLinkOption = 0;  // the host's link option, copied by Init-1

  // --- One-pass bin decision -----------------------------------------------------
  // Letters: bit 0 S, 1 G, 2 A, 3 P. Bins are the host's capacity list, bin 1 first.
  void DoSetOnePassBinLevelMask();
  std::uint8_t DoCheckCurrentSupportBinLevel();
  // `map`: an 8,192-byte program/erase-fail map; may clear bmCacheEnable.
  void CheckProgramFail_TurnOffCache(std::uint8_t* map, std::uint16_t blocks);
  // Bin name and attribute into BootInfo, both sort-outs and the CIS image.
  void DecidedSGAPBin();
  int IsDropToLowerBin(std::uint8_t bin, std::uint16_t system_blocks, std::uint16_t extra);
  int DoCheckYMPBinCondition();
  void DropBinLevelByProgramTime(double seconds);
  // Set bits (count_set nonzero) or clear bits among the first `bits` of `bitmap`.
  std::uint32_t CalculateGoodBlockNum(const std::uint8_t* bitmap, std::uint32_t bits, std::uint8_t count_set);
  // Big-endian 16-bit entries of the clear bits of `bytes` bytes, at most
  // `capacity` written; the number of clear bits.
  std::uint32_t ChangeBitMaptoIndex(const std::uint8_t* bitmap, std::uint32_t bytes, std::uint8_t* out,
                                    std::uint32_t capacity);
  int IsPlanePEF(const std::uint8_t* bitmap, std::uint16_t block, std::uint16_t blocks, std::uint8_t count_set);
  std::uint16_t CalculatePEFBlockNum(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t blocks,
                                     std::uint8_t count_set);
  // The sort-out from the QV410 sorting table behind the host pointer; 0 and the
  // sort-out untouched when the table does not fit the host's area or the sort-out.
  int DoBuildSortOutByORCASortingTbl();
  std::uint8_t m_bCISClockHigh = 0;  // nibbles of CIS byte 39 after the decision
  std::uint8_t m_bCISClockLow = 0;

  // --- Zone information, bad-block table and boot data ---------------------------
  // Copies the native bitmap into the zone information pages and counts its set
  // bits per 256 scanned blocks; always result 1.
  _stDll_Status_K641 DoBuildZoneInfo_ByVxBitmap(_WorkingTbl_K641* table);
  // The native block number of a full address: shifted by bPageBitNumber.
  std::uint16_t FullAddrToZoneBlk(std::uint32_t address) const;
  // Completes the bad-block table of `table` (sub-zone gaps and counts).
  void DoBuildBadBlockTbl(_WorkingTbl_K641* table);
  // Lays the sections of the group-0 boot buffer into `buffer` (0x5C00 bytes) by
  // the section sizes of BootInfo; 0 when they do not fit the buffer or a section
  // is larger than its boot-buffer entry.
  int DoBuildBootData(std::uint8_t* buffer);
  // Stores the zone information pages in the zone information blocks of BootInfo
  // and reads them back; a second attempt follows a failed verification.
  _stDll_Status_K641 WriteZoneInfoBlock(_WorkingTbl_K641* table);
  // Writes the link pages and the last link table of `table` in two copies into
  // the link-table blocks and reads them back; never past the reserved blocks.
  _stDll_Status_K641 WriteLinkTableBlock(_WorkingTbl_K641* table);

  // --- Root block writer ------------------------------------------------------------
  // WriteRootBlock (slot 5) writes, at each filled root location, the root page of
  // the boot data's first 1,024 bytes, the extra-code pages and random dummy
  // pages, and in the last filled location the share table; the BC flag word is
  // the [DIDero] bTurnOnBCDuringWriteRoot setting during the run and as it was
  // after it. A location that fails is walked once more without dummy pages.
  // The option byte of the root block's page commands by flash type.
  std::uint8_t RootPageOption() const;
  // The flag argument of the root block's page commands: 1 while the BC flag
  // word is 1, else 0.
  std::uint8_t RootBcFlag() const;
  // The 5-cycle address of a root location record: columns from bytes 15 and 14,
  // rows from bytes 16, 17 and 18.
  static _st5Cycle_K641 RootLocationCycle(const _RootBlkStatus_K641& location);
  // A root page (0xF0 "VXK641", then the first 1,024 bytes of `data`) at the
  // location's 5-cycle address, read back at once unless `no_verify`; the block
  // is erased after a failed write or read. `index` is only traced.
  _stDll_Status_K641 WriteRootPage(std::uint8_t* data, _RootBlkStatus_K641* location, std::uint8_t index,
                                   int no_verify, int unused);
  // The extra-code page (0xF2, then the 3,072 bytes of `code`; 1,024 on V3/V4
  // flash with ROM code version 16 or 17) at the location's address, likewise.
  _stDll_Status_K641 WriteExtraCodePage(std::uint8_t* code, _RootBlkStatus_K641* location, std::uint8_t unused1,
                                        int no_verify, int unused2);
  // Reads the root page back: its first 1,024 data bytes must equal `data`; the
  // block is erased after a failure unless `no_erase` (a failed read always).
  _stDll_Status_K641 ReadRootPageForVerify(std::uint8_t* data, _RootBlkStatus_K641* location, std::uint8_t index,
                                           int no_erase);
  // A flash reset when bit 1 of `flags` is set.
  void DoRbDelay(int flags, int unused);
  struct RootPages;
  struct RootBlockWriter;

  // --- FS bitmap, bad-block table and boot parameters ----------------------------
  // Sort-out arguments are whole tables of kSortOutBytes; the CIS bad-block
  // information is its 3,072 bytes. A BootInfo value the step divides by, or
  // indexes with, that is 0 fails the step with result 0, step 2, error 11.
  void DoInitializeBitMapTbl();
  void DoScanBuildBitmap(std::uint8_t* sort_out);
  void DoScanBuildRandomDummyModeHiddenBlkBitmap();
  void DoUpdateBitmap(const std::uint8_t* cis_bad_info);
  void DoUpdateRandomDummyModeHiddenBlkBitmap(const std::uint8_t* cis_bad_info);
  void DoScanStoreBBTable(const std::uint8_t* sort_out);
  void DoDislodgeProgramEraseFailBlock();
  int Do4PModeMarkBadSLCOnlyNeedRetry();
  int DoRebuildBBTable(std::uint8_t* sort_out, std::uint8_t level);
  int DoRebuildBBTableByBlock(std::uint8_t* sort_out, std::uint8_t level, std::uint16_t count);
  int DoReduceBBTable(std::uint8_t* sort_out, std::uint8_t level);
  int DoGetBBTableFromECCTable(const std::uint8_t* table);
  std::uint16_t DoCalculateGoodBlockByBBTabl(const std::uint8_t* sort_out, int pseudo, int second);
  std::uint16_t DoCalculateBlockCntByECCLevel(const std::uint8_t* sort_out, std::uint8_t level, int second, int mode);
  void DoScanUpdateBootParam(int group);

  // --- Native bitmap and ECC-level tables -----------------------------------------
  void DoInitializeVXBitMapAndEccLevelTbl();
  void DoScanBuildVXBitmap();
  void DoScanBuildVxSLCRetryTbl();
  void DoScanStoreECCLevelTable(const std::uint8_t* sort_out);
  void DoBuildVxECCLevelTable();
  void DoMarkBadVXBitmapByFsAddr(_FS_MODE_ADDRESS_K641 address);
  void DoMarkBadForSomePlane(std::uint8_t group, std::uint8_t sub_block);
  std::uint16_t DoGetGoodBlkCntPerCePlane(std::uint8_t group, std::uint8_t sub_block);
  int DoMarkBadVxBitTblByECCThreshold(std::uint16_t count, int slc);
  int DoCheckECCLevelThreshold(std::uint32_t native_block, std::uint8_t threshold, int slc);
  void DoCreateAllGoodVxBitmapForInitSearchRoot();
  // The first native block at or after `first` that is good in the native bitmap,
  // of ECC level 1..`level`, on plane `plane` and (in two-group mode) of the
  // group's order; with `exclude_retry` a first pass skips SLC-retry blocks.
  // 1 and `out` filled, or 0 with `out` untouched.
  int DoSearchGoodBlkUsingVxBitmapTbl(_stVxBlock_K641* out, std::uint16_t first, std::uint8_t level,
                                      int exclude_retry, std::uint8_t plane);
  // The 3 KB of bad-block information of a produced drive's CIS blocks (pages 1-3,
  // 1 KB each) into `buffer`; with a host CIS image page 4 must read as well.
  _stDll_Status_K641 ReadCISBadBlock(std::uint8_t* buffer);
  // A CIS block entry of BootInfo as a native block of the current plane mode.
  std::uint16_t CisEntryToNative(std::uint16_t entry) const;
  // Proves native block `block` by erase, write, read, compare and a final erase;
  // 1 pass, 0 fail (m_wVerifyFailCnt counts the failures).
  int DoVerifySystemBlock(std::uint16_t block, int deferred);
  // 1 when `block` is among the MP free-queue blocks of the drive in a ReMP.
  int DoReMPCheckMatchMPHFQBlk(std::uint16_t block);
  std::uint16_t m_wVerifyFailCnt = 0;
  std::uint16_t m_wFreeQBlkIndex = 0xFFFF;  // the free-queue pick counter of the reservation
  int m_bReduceHiddenBlkTest = 0;
  std::uint16_t m_wMPFreeQBlk[512] = {};    // snapshot of the drive's system block list
  // --- Page tables (big-endian page lists of the host's boot buffer) -------------
  // Walks stop at a table's end (4,096 user, 1,024 strong entries) whatever the
  // counts of BootInfo say.
  void DoTransformUserPageTbl2SortOut(int group, std::uint8_t* buffer, std::uint32_t offset, std::uint32_t end);
  void DoTransformStrongPageTbl2SortOut(int group, std::uint8_t* buffer, std::uint32_t offset, std::uint32_t end);
  std::uint16_t DoCalculateDummyPageIndex(std::uint16_t strong_index, int ext_int);
  std::uint16_t DoSwitchToStrongPageIndex(std::uint16_t page);
  int DoCheckStrongPageTable(std::uint16_t user_index);
  // The page input of the sorting run: sort-out 0x000 the strong pages, 0x400 the
  // host's list B, 0x800 its weak page list A, each as a page bitmap ending in
  // its count. 0, or 3 when a flash that needs the weak pages has none.
  std::uint8_t DoTransformPageIdxToBitMap();
  // The word-line rule of B95 flash on the tables of `group` (0 or 1).
  int DoCalculateB95_WL(int group = 0);
  int DoCalculateB05A_WL();
  // Marks the user entries of each asymmetric word line: entry j gets bit 15 while
  // j is below the page limit of the current entry, else the walk moves on to
  // the next limit.
  int DoHandleAsymmetricWL();
  // Makes bit 5 of controller byte 0xC8A8 equal to `on` and bit 4 of 0xC8A9 equal
  // to `extended`, writing a byte only when it changes; 1, or 0 with the status set.
  int TurnOnOffXdataBadColumnSetting(int on, int extended);
  // Turns an 8LC sort-out into an SLC one: `backup` keeps the table before the
  // change (both get the SLC mode bit); the SLC bitmap, levels, page count, page
  // bitmap and size take the 8LC ones' places. 0 and nothing changed for a
  // sort-out that is not 8LC, else 1.
  int DoChange8LCToSLCMode(std::uint8_t* backup, std::uint8_t* sort_out);
  // Writes and reads the strong (hidden page mode) or user pages of 8 good test
  // blocks: the number of pages valid in every block, or 0xFFFF user stop, 0xFFFE
  // erase or write failure, 0xFFFD read failure, 0xFFFC no test blocks or not
  // every page valid. The test blocks end erased.
  std::uint16_t DoDetectStrongPageTbl();
  // Tests whether pages programmed m_bProgramCnt times keep their data; resets the
  // count to 1 (result 1) when they do not or when no block could be tested,
  // else keeps it (result 0). A count of 1 returns 1 at once.
  int DoCheckRepeatProgramCnt();
  // --- Scan parameter decoding of flash group 0 -----------------------------------
  // The sort-out in m_bSortOutBuf as BootInfo geometry, page tables, bad-column
  // area and CIS plane bits; the arguments do not change the decoding. Counts
  // that do not fit their tables or 16-bit fields fail it with result 0, step 2.
  _stDll_Status_K641 DoScanCheckParam(std::uint32_t capacity, int rebuild);
  // The group's page list or bitmap (user) and SLC page list or bitmap (strong)
  // of the sort-out into the group's page tables.
  void DoTransformSortOut2UserPageTbl(int group);
  void DoTransformSortOut2StrongPageTbl(int group);
  // Page tables and counts of the dummy-write and random dummy page modes.
  void DoSetDummyWriteMode(std::uint8_t* sort_out, int group);
  // Re-settles the plane mode of a ReMP whose page tables already exist.
  void DoUpdateMultiPlaneParam(std::uint32_t capacity, std::uint32_t unused);
  // Fails the status when the group's pages or sectors are below the firmware's
  // limits (errors 24, 9, 44; the last failing check wins).
  void DoCheckFWLimitation(std::uint8_t group);
  // BootInfo +0, the native type, from the ext-int mode and VXPlane.
  void DoDecideVXType();
  // Raises VXPlane to 2 or 4 when the multi-plane size keeps the one-plane bin
  // `capacity` reaches (or the host asks for multi-plane); 1 when VXPlane is
  // above 1 afterwards by this or an earlier change.
  int DoScanCheckChangePlaneMode(std::uint32_t capacity);
  std::uint16_t m_wOrgStrongPageNum = 0;  // BootInfo +54 as the host delivered it

  // --- DDR, cache and hidden-block tests --------------------------------------------
  // Decides the DDR interface (m_stOnePassAttr bit 5), runs the cache test of
  // every die (bit 1) and commits the bad-column format of the decision to the
  // controller (SDR) or the boot buffer (DDR); the flash is left in SDR mode.
  // 1 done whatever the outcome, 0 when a cache test lost the device.
  int DoCheckDDRAndCacheTesting();
  // The cache-program test of one die: 1 done (`stop` 1 when no further die is to
  // be tested), 0 when the device is gone. Its test blocks end erased.
  int DoCheckCacheTesting(std::uint8_t die, int* stop);
  // Sets the hidden/data pop-erase bits of CIS byte 2 when a write-read pattern
  // shows more than 16 bit errors above pattern 0 on a die's SLC block; always 1.
  int DoCheckHiddenBlockPopErase(std::uint8_t die);
  std::uint8_t m_bDDRTestResult = 0;  // 0 passed, 1 both detections failed, 2 no switch to DDR
  std::uint8_t m_bInitECCMode = 0;    // bmECCMode as initialisation read it

  // --- Quality test and merge-time drop of the one-pass bin decision ---------------
  // 1 when every FS plane's average nonzero ECC level of the sort-out is below the
  // record's threshold (0 and 0xFF there become 10).
  int IsFlashGoodQuality();
  // Narrows m_bBinLevelMask by the performance an average merge (or program) time
  // of `seconds` gives the flash family; `factor` picks the family's second factor.
  void DropBinLevelByIntCBRbTime(double seconds, int factor);
  std::uint8_t m_bIntCBRbLongFlash = 0;  // 1: the merge time dropped the drive below GS

  // --- Bad-column tables ----------------------------------------------------------
  // Entries are 16-bit little-endian: the column in bits 0-14, the low type bit in
  // bit 15, the high type bit in a parallel bit array; a column of 0x7FFF ends a
  // list. Types: 0 a bad column, 1 a range start (the next entry its end), 2 a
  // sector index (an ECC frame starts there), 3 a rebuilt range's end.
  // The section lengths of the controller's table at 0x4000 into
  // m_wBCTLengthPerPlane, FSPlane sections; 0 after a failed read.
  int DoCalculateBadColumnLength();
  // The controller's table with the boot area's table in the section of the
  // boot plane, into m_wMaxEccBCTbl; 0 after a failed read.
  int GetMaxEccBadColumnTbl();
  // Rewrites a plane's boot table (224 entries, 56 bytes of type bits) for a
  // boot area written with the ECC of `mode`: new sector indexes by that mode's
  // frames, in sector mode the spare columns of each frame skipped as ranges.
  // Flags bit 7 counts columns one by one, else in pairs. `out` (may be null)
  // gets the entries written, terminator included, or 0 when the table stays.
  // 0 when the table is refused (sector indexes that do not ascend): it stays
  // as it was; else 1, also when it needs no rewrite.
  int BootBadColumnUseMaxEcc(std::uint8_t* entries, std::uint8_t* bits, std::uint8_t mode, std::uint8_t flags,
                             std::uint16_t* out);
  // Sets (on) or clears the bad-column bits of a BootInfo-format buffer.
  void TurnOnOffBootBadColumnSetting(std::uint8_t* info, int on);
  // Copies the bad-column sections of `source` into `destination` (whole
  // sort-outs) without their sector-index entries; with Enable_Sector_Index 0
  // every section is ended by 0xFFFF.
  void DoRemoveBCTableSectorIndex(const std::uint8_t* source, std::uint8_t* destination);
  // The sort-out's bad-column table without sector-index entries into BootInfo
  // and the boot buffer; 0 when the sector index stays.
  int DoRejectSectorIndexByBootInfo();
  // The flash's default bad-column table from the controller into the host's
  // default-table record: 1 when every entry is at least 0x2400, else 0.
  int DoGetDefaultBadColumnTbl();
  // Checks a native page the controller programmed with its test pattern: 255 on
  // a data mismatch (or geometry that names no FS page), else the number of
  // frame pairs read back erased or uncorrectable.
  std::uint8_t CheckFlashSectorIndexError(std::uint8_t zone, std::uint8_t block, std::uint16_t page);
  // Merges the bad columns of both halves of `input` (a whole sort-out) section by
  // section into a new table with sector-index entries and ranges, in the merge
  // area; 0 for an ECC mode without a parity length.
  int DoRebuildBCTable(const std::uint8_t* input);
  // Joins the two tables of a flash-mix pair (0x18000 bytes) into one of twice
  // the blocks; 0 when their bad-column entries do not fit one table.
  int DoFlashMix(std::uint8_t* pair);
  // Folds a table of two ways into the two-way interleaved one: a block is good
  // when both halves are, at the worse ECC level.
  int DoFlashInterleaved(std::uint8_t* table);
  std::uint8_t m_bSortOutMerge[kSortOutBytes] = {};
  // Turns a one-byte-granular table (1,024 entries, 256 bytes of type bits) into
  // the two-byte granularity of DDR mode, section by section: kind 0 keeps no
  // bad column, 1 as many as the page's spare allows, 2 all, 3 leaves the table.
  // 0 with bmBCExist set when a section keeps fewer frames than the page needs.
  int DoTransformOneByteBadColumn2TwoByte(std::uint8_t* entries, std::uint8_t* bits, std::uint8_t mode,
                                          std::uint8_t kind);
  // The same with sector-index entries: one where each frame starts.
  int DoTransformOneByteBadColumn2TwoByteForSectorIndex(std::uint8_t* entries, std::uint8_t* bits, std::uint8_t mode,
                                                        std::uint8_t kind);
  std::uint16_t m_wBCTLengthPerPlane[8] = {};
  std::uint8_t m_wMaxEccBCTbl[2048 + 512] = {};  // entries, then type bits
  int m_bUseMaxEccBoot = 1;

  // --- Boot block reservation and the boot table pages ----------------------------
  // Chooses and proves the two chains of boot blocks among the first CE group's
  // native blocks and records them in BootInfo; 1 when both chains are complete.
  int DoReserveBootBlock_ByVxBitMap();
  // Takes the boot chains and the root locations out of the native bitmap.
  void DoMarkRootBootBlkBadInVXBitmap();
  // The four tables behind the boot pages of copy `copy` (0 or 1): writers
  // (deferred 0: each spill page read back at once), read-back verifiers and the
  // readers that take a table back from copy 0, else copy 1.
  _stDll_Status_K641 WriteBitmap(int deferred, std::uint8_t copy);
  _stDll_Status_K641 WriteBBTable(int deferred, std::uint8_t copy);
  _stDll_Status_K641 WriteECCLevelTable(int deferred, std::uint8_t copy);
  _stDll_Status_K641 WriteRandomDummyTable(int deferred, std::uint8_t copy);
  _stDll_Status_K641 ReadBitmapForVerify(std::uint8_t copy);
  _stDll_Status_K641 ReadBBTableForVerify(std::uint8_t copy);
  _stDll_Status_K641 ReadECCLevelTableForVerify(std::uint8_t copy);
  _stDll_Status_K641 ReadRandomDummyTableForVerify(std::uint8_t copy);
  // A table is changed only when every page of it was read from a copy; with
  // both copies failing the result is 0 and the table stays as it was.
  _stDll_Status_K641 ReadBitmap();
  _stDll_Status_K641 ReadBBTable();
  _stDll_Status_K641 ReadECCLevelTable();
  _stDll_Status_K641 ReadRandomDummyTable();
  // The root location record of a 24-bit row address: page and FS block and
  // plane by bPageBitNumber and the FS planes, the ECC level of the block, and
  // whether it is set in the native bitmap (marked) and its page in the page
  // table (listed). A block beyond the flash: marked 1, listed 0, level 0xAB.
  _RootBlkStatus_K641 ChangeBlockType(std::uint32_t row);
  // Tests a root location: erases its block, writes a random page at the
  // location (filler pages at the other strong pages of the first attempt) and
  // reads it back with 5-cycle addressing, two attempts at most; the block ends
  // erased. 1 when an attempt passed, with the bit-error count of the location's
  // frame in `value` (else `limit`) and the block address in `block`.
  int DoBlockTestForRoot(_RootBlkStatus_K641 location, std::uint16_t* block, std::uint8_t sectors,
                         std::uint8_t limit, std::uint8_t* value);
  // The standard root search over the ROM's candidate table: fills the root
  // location table, 1 when at least two locations passed; `timed` 1 ends it
  // after 300 seconds on the engine's clock.
  int DoSearchRootBlock(int timed);
  // The search for ROM code versions 0x11-0x13 over their candidate list.
  int DoSearchRootBlock_ROM_CODE_BA();
  // Finds pages for the extra code in the root blocks; 1 when at least one.
  int DoSearchExtraCodePageByRootBlock();
  // One candidate location of a root search: pass and column index for the
  // trace, its index in the list, row, column, and whether a group starts
  // there (progress report and time check before it).
  struct RootCandidate {
    std::uint32_t pass, column_index, index, row;
    std::uint16_t column;
    bool group_start;
  };
  // The search procedure shared by both candidate lists (thresholds, passes, skip rules).
  int WalkRootCandidates(const std::vector<RootCandidate>& list, bool timed, bool trace_rows);
  // Writes the search-root set-up data (test mode, block count, erase and
  // program counts, the bad-block bitmap) to controller space 2, then releases
  // the native bitmap; `use_slc_table` picks the table of the 3D family. 1 when
  // every write went through.
  int DoSetupInitSearchRoot(int* use_slc_table);
  // Write/read test of pages [first_page, end_page) of one FS block (plane 0):
  // a random image per page, its first read-back must match with a good ECC
  // status; the block is erased before and after. 1 when every page passed.
  int FSBlockTest(std::uint8_t ce, std::uint8_t zone, std::uint8_t block, std::uint16_t first_page,
                  std::uint16_t end_page);
  // Reports progress; true with the user-stop status when the host answers stop.
  bool RootProgressStopped(float fraction);
  // The boot plane's section of the engine's bad-column table (entries and type
  // bits) into the boot table of BootInfo and the front of the two-byte buffer;
  // both rewritten for the max-ECC boot area when the sector index is on. False
  // when the drive's table is refused by that rewrite.
  bool BuildBootBadColumnCopy();
  // The ROM code version and the four root records kept from the earlier run of
  // a ReMP (0: none kept); slot 9 restores them instead of searching.
  std::uint8_t m_bEarlierRomCodeVersion = 0;
  _RootBlkStatus_K641 m_stEarlierRootBlk[dginit_k641::kRootLocations] = {};
  // Controller byte 0x8FF0 of space 0, the ROM code version; 0 when the read fails.
  std::uint8_t GetRomCodeVersion();
  // The root location table; an empty slot has both block bytes 0xFF.
  _RootBlkStatus_K641 m_stRootBlk[dginit_k641::kRootLocations] = {};
  // Per table (enBootTable) and copy: 1 when every page of the copy read back as
  // written since the copy was last written (a writer sets it, its own read-backs
  // and the verifier clear it), whatever the result byte of the methods says.
  std::uint8_t m_bBootTableCopyGood[dginit_k641::kBootTables][2] = {};

  // Bytes of each table of m_pstVxBitTbl (b x 256), of each level bitmap and of
  // each table of m_pstAllGoodVxBitTbl.
  std::size_t m_nVxTblBytes = 0;
  std::size_t m_nVxEccTblBytes = 0;
  std::size_t m_nAllGoodVxTblBytes = 0;

  // --- The boot block and the protected tables ------------------------------------
  // Writes both copies of the boot block from `table`'s boot data (BootInfo first):
  // boot pages, the four table pages, the stored sort-out and the filler pages,
  // verified at once or after each copy, and once more in the other verification
  // mode after a failure that is not a stop. An attempt fails when neither copy
  // of the boot pages, or of one table, or of the second sort-out copy verified.
  // Controller byte 0x47 of space 1 is restored on every exit.
  _stDll_Status_K641 WriteBootBlock(_WorkingTbl_K641* table);
  // The boot pages of one copy from `data` (link::kBootDataBytes bytes).
  _stDll_Status_K641 WriteBoot(std::uint8_t* data, int mode, std::uint8_t copy);
  _stDll_Status_K641 ReadBootForVerify(std::uint8_t* data, std::uint8_t copy);
  // Random pages from the copy's last written page to the end of that block.
  _stDll_Status_K641 WriteDummyBoot(int mode, std::uint8_t copy);
  // 1 when FS block address `block` is one of the boot blocks 0-7 of either copy
  // or in `list` (up to its first 0xFFFF, at most 128 entries), compared without
  // the plane bits.
  int IsBootBlock(std::uint16_t block, const std::uint16_t* list) const;
  void EraseBoot();

  // The stored sort-out: the stamped m_bSortOutOrg, ECC encoded and enciphered
  // page by page. The first copy (half-page slices, list A), the second (quarter-
  // page slices, lists B and C) behind it, and on N28 flash the second copy in a
  // block of its own. The first and second copies give 1 also when pages failed
  // (traced, their addresses still listed); the N28 copy gives 1 only when every
  // page was written and read back as meant, else 0 with error 10. All give 0
  // with nothing written when a library, a function, a buffer or room for the
  // whole copy is missing. The live sort-out is unchanged after every call.
  int WriteSortOutTable(int unused, std::uint8_t copy);
  int WriteSortOutTable2(int unused, std::uint8_t copy);
  int WriteSortOutTable2_N28(int unused, std::uint8_t copy, std::uint16_t* tried, std::uint16_t* tried_count);
  // The lowest usable block of the sort-out's block bitmap that is neither a boot
  // block nor in `tried`; 0xFFFF when there is none.
  std::uint16_t GetSortoutSLCBlock(std::uint16_t* tried);
  // Builds, protects, writes and reads back the share table at `location`'s
  // 5-cycle address from `root_page` (1,024 bytes of root-page data); the written
  // (enciphered) code goes to `saved_copy` and its length to `saved_length`. A
  // page too small for the whole table from the location's column gets its short
  // form; one too small for that sets m_bShareTableNoRoom and writes nothing.
  int WriteShareTableBlock(const std::uint8_t* root_page, _RootBlkStatus_K641* location, std::uint8_t unused1,
                           int unused2, int unused3, std::uint8_t* saved_copy, std::uint32_t* saved_length);
  bool m_bShareTableNoRoom = false;
  // Reads the share table again and compares `size` bytes with `saved_copy`.
  bool VerifyShareTableBlock(const std::uint8_t* saved_copy, _RootBlkStatus_K641* location, std::uint8_t unused1,
                             int unused2, std::uint32_t size);
  // The sort-out page-address lists, 0xFF from construction: list A the first
  // copy's pages (page + 24 x copy), B the second copy's (page + 48 x copy), C
  // as B with the block byte's plane bits cleared.
  dginit_k641::SortOutListA m_bSortOutListA = dginit_k641::FilledBytes<dginit_k641::kSortOutListABytes>(0xFF);
  dginit_k641::SortOutListB m_bSortOutListB = dginit_k641::FilledBytes<dginit_k641::kSortOutListBBytes>(0xFF);
  dginit_k641::SortOutListB m_bSortOutListC = dginit_k641::FilledBytes<dginit_k641::kSortOutListBBytes>(0xFF);
  // What the share table carries at 512: nothing fills it yet, so it stays zero.
  std::array<std::uint8_t, dginit_k641::kDDRDetectResultBytes> m_bDDRDetectResult{};
  // Per copy: 1 when every boot page read back as written since the copy was
  // last written.
  std::uint8_t m_bBootCopyGood[2] = {};
  // The libraries of the stored tables, loaded by these names for each table.
  std::u16string m_strEccLibrary = u"qvecc.dll";
  std::u16string m_strCipherLibrary = u"encryption.dll";
  // Entry `block` (0-11) of the chain of boot copy `copy`; 0xFFFF beyond them.
  std::uint16_t BootChainEntry(std::uint8_t copy, std::uint32_t block) const;
  // The FS address of page `page` of 16-bit block address `block`: zone and block
  // from the address without its FS plane bits, the plane from its low bits.
  _FS_MODE_ADDRESS_K641 FsAddressOfBlock(std::uint16_t block, std::uint16_t page, std::uint8_t option) const;
  // The native address of page `page` of chain block `block` of boot copy
  // `copy`; false beyond the twelve chain blocks.
  bool BootChainVXAddress(std::uint8_t copy, std::uint32_t block, std::uint32_t page,
                          _VX_MODE_ADDRESS_K641& a) const;
  // Native pages per chain block (P) and whether dummy pages go below each page.
  std::uint32_t BootChainPagesPerBlock() const;
  // Chain positions of a boot copy's boot pages, tables and random dummy table;
  // its stored sort-out follows them.
  std::uint32_t BootTablePositions() const;
  // Chain positions a boot copy fills with its own pages (those and both
  // sort-out copies); the filler starts here.
  std::uint32_t BootCopyPositions() const;
  bool BootDummyPageMode() const;
  struct StoredTableLibraries;
  struct SortOutWriter;
  struct BootPages;

  // --- Vendor commands: nonzero when the command completed ----------------------
  int ReadVXPageData(const _VX_MODE_ADDRESS_K641* a, std::uint8_t option, std::uint8_t* data, std::uint8_t sectors);
  int WriteVXPageData(const _VX_MODE_ADDRESS_K641* a, std::uint8_t option, std::uint8_t* data, std::uint8_t sectors);
  int ReadFSPageData(const _FS_MODE_ADDRESS_K641* a, std::uint8_t mode, std::uint8_t option, std::uint8_t* data,
                     std::uint8_t sectors);
  int WriteFSPageData(const _FS_MODE_ADDRESS_K641* a, std::uint8_t mode, std::uint8_t option, std::uint8_t* data,
                      std::uint8_t sectors);
  int EraseVXBlock(const _VX_MODE_ADDRESS_K641* a, std::uint8_t slc);
  int EraseFSBlock(const _FS_MODE_ADDRESS_K641* a, int slc);
  int WritePhysicalCycleAddressData(std::uint8_t low, std::uint8_t flag, std::uint8_t mode, std::uint8_t option,
                                    _st5Cycle_K641 c, std::uint8_t* data, std::uint8_t sectors);
  int ReadPhysicalCycleAddressData(std::uint8_t low, std::uint8_t flag, std::uint8_t mode, std::uint8_t option,
                                   _st5Cycle_K641 c, std::uint8_t* data, std::uint8_t sectors);
  int VxMultiplaneReadBlockCommand(const _VX_MODE_ADDRESS_K641* a, std::uint8_t mode, std::uint16_t start,
                                   std::uint16_t count);
  int VxMultiplaneWriteBlockCommand(const _VX_MODE_ADDRESS_K641* a, std::uint8_t mode, std::uint16_t start,
                                    std::uint16_t count);
  int VxMultiplaneWriteReadTestCommand(const _VX_MODE_ADDRESS_K641* a, std::uint8_t mode, std::uint16_t start,
                                       std::uint16_t count);
  int ReadBadColumn(std::uint8_t ce, std::uint8_t planes, std::uint8_t p3, std::uint16_t w1, std::uint16_t w2,
                    std::uint8_t* data, std::uint8_t sectors);
  int InitCompareCommand(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t* data, std::uint8_t sectors,
                         const std::uint8_t pattern[6]);
  int ReadMemory(std::uint16_t address, std::uint8_t space, std::uint8_t* data, std::uint16_t length);
  int WriteMemory(std::uint16_t address, std::uint8_t space, const std::uint8_t* data, std::uint16_t length);
  int ReadMemoryByDMA(std::uint16_t address, std::uint8_t* data, std::uint8_t sectors, std::uint16_t ignored);
  int WriteMemoryByDMA(std::uint16_t address, std::uint8_t* data, std::uint8_t sectors, std::uint16_t ignored);
  int DoExcuteInitCode(const std::uint8_t* code, std::uint16_t address, std::uint8_t sectors);
  int GetBootInfo(std::uint8_t sectors, std::uint8_t* data);
  int SetBootInfo(std::uint8_t sectors, const std::uint8_t* data);
  int DoGetFlashID(std::uint8_t* out, int alternate);
  int DoJumpROM(std::uint8_t code, std::uint8_t argument);
  int DoJumpAddress(std::uint8_t code, std::uint16_t address);
  int DoJumpED3CopyBackCmd(std::uint8_t code, std::uint16_t address, std::uint8_t p3, std::uint16_t w4,
                           std::uint16_t w5, std::uint16_t w6, std::uint16_t w7);
  int ResetFlashCmd(std::uint8_t argument);
  int DoInitDGCmd();
  int PreSetReadRetry();
  int DoExecuteReadRetryCmd(std::uint8_t a, std::uint8_t b);
  int SetFeature_InitMain(std::uint8_t p1, std::uint8_t p2, const std::uint8_t* params, std::uint8_t n,
                          std::uint8_t p5, std::uint8_t p6);
  int SetHynixBootingMode();
  int SetHynixTLCMode();
  int HardReset_FDh(std::uint8_t* out);

  // --- Flash interface: SDR/DDR switches and the timing registers ------------------
  // Each returns 1 when done, else 0 with a trace; none writes m_stStatus.
  // Switches the flash to DDR (with dqs_only 1 the DQS-calibration-only command)
  // and sets the DQS delay: the middle entry of the controller's calibration
  // table, or the CIS value when the table has none; one retry through SDR.
  int Change2DDRMode(std::uint8_t mode, int dqs_only);
  // Switches the flash back to SDR; fails on Samsung flash, sends nothing for
  // flash that runs in toggle mode only.
  int Change2SDRMode(std::uint8_t mode, int clock_only);
  int Set_CLK(std::uint8_t fmc_clock, std::uint8_t ecc_clock);
  int Set_Interface(std::uint8_t interface_bits);
  int Set_DQS_Delay();
  int Set_RW_CMD_PulseWidth_Access();
  // Records DDR on or off in BootInfo (bytes 11, 36, 94, 476) and the sort-out.
  void TurnOnOffDDRSetting(int on);
  // The DDR write/read detection over up to eight SLC test blocks, raising the
  // dummy cycle after a read the controller blames on it; 1 pass with the dummy
  // cycle in BootInfo byte 104.
  int DoDetectDDRMode();
  // The SDR write/read test of the CIS pulse widths on one page per native plane
  // of each test block; 1 when every page passed (and at least one was tested).
  int DoTestRWPulseWidth();
  std::uint8_t m_bUsbPhyKind = 0;  // first USB PHY byte; 4 selects the USB 3 settings
  int m_nDDRTestBCMode = 0;        // 0, 1 or 2: bad-column kind of the DDR detection
  std::uint8_t m_bTwoByteBCBuf[2560] = {};  // the bad-column table in the DDR format

  // --- Erase of all blocks and of the free-queue blocks --------------------------
  // Erases every block of every CE that is not a system information block (FS
  // addressing), checking the check pages after each erase when `check` asks;
  // 1 done, 0 stopped, or a sector count, buffer or geometry it cannot work with.
  int DoEraseAllBlock(enEraseType_K641 type, enCheckValueType_K641 check);
  // Erases the free-queue blocks of BootBuffer entry 2 in native addressing; 1
  // done, 0 stopped by the user.
  int DoEraseFreeQBlock();
  // --- System information blocks ----------------------------------------------------
  // Both records to their defaults.
  void DoSetDefaultSystemBlkInfo();
  // Fills record `mix` (0 or 1) by the MP state: the sort-out's BootInfo copy of
  // that group (first production of a flash-mix drive; group 0 for a ReMP with a
  // sort-out), BootInfo itself (ReMP without one), the host's share-table entries
  // (imported table). Copies the source's chain blocks 0-7 into BootInfo.
  void DoGetSystemBlkInfo(std::uint8_t mix);
  // 1 when the FS block address `fs_address` holds a system block that record
  // `mix` lists (traced), else 0.
  int DoCheckSysBlkInfoBlkByFsAddr(std::uint8_t mix, std::uint16_t fs_address);
  // Marks record 0's chain, root and CIS blocks in the native bitmap `table`
  // (and in its class tables where the mode keeps them); the give-back clears
  // them in m_pstVxBitTbl again, leaving roots that were bad from the factory.
  void DoMarkBadSysInfoBlkToVxBitmap(_stVXBitTbl_K641* table);
  void DoRecoverSysInfoBlkToVxBitmap();
  // Erases the earlier system blocks the state leaves behind (native addressing).
  void DoEraseOrigSysInfoBlk();
  // 1 when native block `block` is one of BootInfo's current zone-information,
  // CIS, swap-code or link-table blocks (traced), else 0.
  int DoCheckMatchCurrentSysBlk(std::uint32_t block);
  // 1 on B27A or B27B flash.
  int DoCheckBitmapFormatInBoot() const;
  // The native block of a root entry, a chain entry and the FS address of a root
  // entry, in the current plane modes.
  std::uint32_t SysBlkRootNative(const std::array<std::uint8_t, SystemBlkInfo::kRootBytes>& root) const;
  std::uint32_t SysBlkChainNative(std::uint16_t entry) const;
  std::uint32_t SysBlkRootFsAddress(const std::array<std::uint8_t, SystemBlkInfo::kRootBytes>& root) const;
  std::array<SystemBlkInfo, 2> m_stSysBlkInfo{};

  // --- Imported sorting tables ---------------------------------------------------------
  // A sort-out file that names a foreign table (byte 0x088E) sets the table kind and
  // the share-table locations, then the system-block records are read.
  void DoHandleLoadSortOutFileToMP();
  // The sort-out of an imported table: kinds 1 and 3 from the record, kind 2 by the
  // QV410 conversion. 0, or 2 when the conversion refuses its table.
  int DoHandleLoadShareTblToMP();
  // The 19 pages of a ZOT table (kZotTableBytes) from the first share-table
  // location that holds each; 1, or 0 at the first page none holds (the pages
  // read before stay in `table`).
  int DoGetZOTSortingTable(std::uint8_t* table);
  // Rebuilds the ZOT table's bad-column entries and index in place (planes 0 and 1
  // for the boot area's maximum ECC); 1, or 0 with the table untouched when its
  // lengths leave the bad-column area.
  int DoChangeBCTBySortingTbl(std::uint8_t* table);
  // The sort-out from a ZOT table; 1, or 0 with the sort-out untouched when the
  // table's counts (or BootInfo's page counts) leave their regions.
  int DoReconstructSortOutDataBySortingTbl(const std::uint8_t* table);
  // The in-house tool's bin condition from the sort-out into sort-out 0x09D0.
  void DoBuildZOTSortingInfo();
  static constexpr std::size_t kZotTableBytes = 0x13000;
  static constexpr std::size_t kZotSortingInfoBytes = 22;
  std::uint8_t m_bZOTSortingInfo[kZotSortingInfoBytes] = {};

  // The status sector a page read ends with.
  static int VXPageReadStatusInfo_IsAllOne(const std::uint8_t* status);
  static int VXPageReadStatusInfo_ECCDecodeFail(const std::uint8_t* status);
  static int VXPageReadStatusInfo_IsUnhealth(const std::uint8_t* status);
  static std::uint8_t VXPageReadStatusInfo_GetMaxBitErrorCount(const std::uint8_t* status);
  static void GetExtendedBitErrorCounts(const std::uint8_t* status, int frames, std::uint8_t* out);
  // Puts `page` into the row cycles of `c` by bPageBitNumber.
  int SetPageNumberIn5CycleAddressForNormalPlaneMode(_st5Cycle_K641* c, std::uint16_t page) const;

  // --- Settings and diagnostics -------------------------------------------------
  // The program folder into `dir` (kPathChars units, terminated); with
  // keep_separator 0 its trailing backslash is removed.
  void GetModuleDir(char16_t* dir, int keep_separator) const;
  std::uint32_t GetIniFileInt(std::u16string_view section, std::u16string_view key,
                              std::int32_t default_value) const;
  void DoLoadINIFile();

  // A trace line "[port]: text", only while EnableLog is set; cut at 4,095 units.
  template <typename... Args>
  void DbgPrint1(std::string_view format, const Args&... args) const {
    if (!EnableLog) return;
    try {
      EmitTrace(platform::Format(platform::FromUtf8(format), args...), kPrint1Limit);
    } catch (...) {  // a trace line never ends a step
    }
  }
  // The same with a wide format; the line is cut at 259 units.
  template <typename... Args>
  void DbgTcharPrint(std::u16string_view format, const Args&... args) const {
    if (!EnableLog) return;
    try {
      EmitTrace(platform::Format(format, args...), kTcharLimit);
    } catch (...) {
    }
  }

  void OutputBufData(const std::uint8_t* buffer, std::uint32_t length, const char16_t* name);
  void OutputSortOutData(const char16_t* name, const std::uint8_t* buffer, std::uint32_t length);
  int Scramble(std::uint8_t* buffer, std::uint16_t seed, std::uint16_t length, std::uint8_t mode) const;
  void OutputVXAddress(const _VX_MODE_ADDRESS_K641* address) const;
  void OutputFSAddress(const _FS_MODE_ADDRESS_K641* address) const;
  std::u16string MapBinaryToPrintableChar(const std::uint8_t* buffer, std::uint32_t length,
                                          std::uint32_t start_address, std::uint32_t bytes_per_line,
                                          std::u16string& text) const;
  int SaveRawDataSortOutFile(int write, const std::uint8_t* buffer, std::uint32_t length, std::uint8_t a,
                             std::uint8_t b, std::uint8_t c);
  std::uint32_t DoGetFileSize(std::FILE* stream) const;
  void CheckRBDelayStatus();
  void PrintFSAddress() const {}
  void OutputRootAddress() const {}
  void OutputBootInfoData() const {}
  // The initialisation trace block of Init-1.
  void DoInitializationTrace() const;

  // --- CIS image, bytes 0-511 --------------------------------------------------------
  // Each builder edits the host's CISImage in place and does nothing without it;
  // the option, INQUIRY and descriptor builders also need the MP settings block.
  // Initial bytes 12, 26 and 27, then the controller's pulse widths.
  void DoCISInitialization();
  // The USB PHY bytes of the controller (space 3, address 0) into BootInfo
  // 106-111 and m_bUsbPhyKind; 0 when they could not be read.
  int DoAjustUsbPhyParameter();
  // The tool or station variant bytes of Init-2.
  void DoSetDIDeroCIS();
  // LED, page-count, log-block, write-protect and LUN attribute bytes.
  void DoUpdateCISOption();
  // Bytes 64-127: the INQUIRY data with the SCSI vendor and product texts.
  void DoUpdateDefCISInquiry();
  // Bytes 128-479: the USB 2 and USB 3 descriptor areas with the string slots.
  void DoUpdateDefCISDescriptor();
  void AdjustCISSettingForSDRMode();
  void AdjustU2CISDQSDelay(std::uint8_t delay);
  void AdjustU3CISDQSDelay(std::uint8_t delay);
  void TurnOnOffCISCacheOperation(int on);
  void TurnOnOffCISMultiPlaneOperation(int on);
  // Fuse byte 1 or 2 of a flash-ID reply (bytes 194 down to 192); 0 for none.
  std::uint8_t GetValideFuseByte(const std::uint8_t* data, std::uint8_t which) const;
  _stConfigSetting_K641* m_pstConfigSetting = nullptr;  // from DoSetConfigParam
  std::u16string m_strSerialNumber;  // the settings block's serial text, resolved once
  // Stands in for DoTestRWPulseWidth in the SDR adjustment when set (tests).
  std::function<int()> m_fnTestRWPulseWidth;

  // --- PIA, MP record and CIS writing ----------------------------------------------
  // The PIA (CIS bytes 512-671) and the scrambled MP record (672-1023) from the MP
  // settings, and the total capacity into BootInfo and the kept sort-out. 1 when
  // built; 0 when the hidden area, the LUN layout or a LUN source does not fit the
  // drive, and the CIS image is then left as it was.
  int DoUpdatePIA();
  // Bytes 556-557: the password retry count and the password flags.
  void SetPwdItemInPIA();
  // FAT sectors of a FAT32 volume of `sectors` sectors.
  std::uint32_t GetFATSize_FAT32(std::uint32_t sectors) const;
  // 1 when the image (kind 1) or the folder tree (kind 0) of LUN `lun` (0-2) fits
  // the LUN's capacity in the PIA, or when there is nothing to check; else 0.
  int CheckLunFile(int lun, int kind);
  // 1 when every LUN source of the partition type fits its LUN.
  int CheckLunFileSize();
  // Fills the MP record from the host record, the settings and the engine's state
  // and scrambles it in place.
  void UpdateSecretData();
  // Completes the CIS image and stores it with the bad-block table of `table` in
  // both CIS blocks of BootInfo, every page on every native plane, and reads them
  // back; succeeds when one block reads back as written.
  _stDll_Status_K641 DoWriteCIS(_WorkingTbl_K641* table);
  // 1 when the ISP writer takes the swap code from a special-firmware file (the
  // N18 file, read as a container, is none).
  int SwapCodeFromSpecialFile() const;
  // The copy-back of a special firmware file: internal, unless the setting
  // bDisable1PIntCopyBackForSpFW keeps it external (BootInfo flag and CIS bits).
  void ApplySpecialFirmwareCopyBack();
  // User sectors outside the hidden area, as the last DoUpdatePIA settled them.
  std::uint32_t m_dwDataCapacity = 0;
  // The local time the MP record takes; null: the system's local time.
  std::function<std::tm()> m_fnLocalTime;
  // The MP record as the host delivered it, kept at the first UpdateSecretData so
  // that a repeated build starts from it and not from the scrambled bytes.
  std::array<std::uint8_t, dginit_k641::cis::kMPRecordBytes> m_bMPRecordHost{};
  bool m_xMPRecordHostKept = false;

  // --- Init-2 driver and the ReMP procedure -------------------------------------
  // DoReMPProcedure (declared with the Init-1 driver) reads the tables back from
  // the boot block, brings ECC level, capacity and plane mode in line with the
  // settings, rebuilds the native tables and erases the flash.
  // The final edits of the boot data image (BootInfo first) that the root block
  // carries, and the controller's copy of its bad-column table; 1, or 0 with the
  // status set when a controller command failed.
  int DoFinalRootBlockEdits(std::uint8_t* image);
  // The host's answer to a progress report of `fraction` (kStopStatus: stop).
  std::uint8_t ReportProgress(float fraction);
  // The clear bits of the host's bad-block bitmap over the blocks of a way.
  std::uint32_t HostBitmapGoodBlocks() const;
  // The one-plane geometry of a ReMP that leaves multi-plane mode.
  void DownToSinglePlane();
  _stDll_Status_K641 RunReMP();
  struct Init2Run;
  void RunInit2(Init2Run& run);
  bool WriteSystem(Init2Run& run);
  void ReleaseInit2(Init2Run& run);

  // --- Members shared by the engine's steps -------------------------------------
  _stSort_Info_K641* m_pstSortInfo = nullptr;
  _stConfig_Info_K641* m_pstConfigInfo = nullptr;
  _stConfigTbl_K641* m_pstConfigTbl = nullptr;
  _stDll_Status_K641 m_stStatus{1, 1, 1};

  std::uint8_t m_bPort = 0;
  std::uint8_t m_bTarget = 0;
  std::uint32_t m_dwUserData = 0;
  DgCmdCallback m_pfnDgCmdCallback = nullptr;
  DgProgressCallback m_pfnDgProgressCallback = nullptr;

  int m_xReMP = 0;
  int m_enMPInitialState = 0;
  int m_enSortingTableExist = 0;
  int m_en2MixVXMode = 0;
  int m_enUsbMPSpeedMode = 0;
  int m_bChangeOptMode = 0;
  int m_nHWWriteProtect = 0;
  std::uint8_t m_bAllowEcc = 0;
  std::uint8_t m_bOptimizeType = 0;
  float m_fCapRate = 0;
  float m_fSLCModeCapRate = 0;
  int m_bFastScan = 0;
  int m_bSkipDgFlag = 0;
  std::uint8_t m_bForceOption = 0;
  std::uint8_t m_bForceOptionOrg = 0;  // the record's value, never changed
  std::uint8_t m_bForceOption2 = 0;
  std::uint8_t m_bOnePassSortOption = 0;
  std::uint8_t m_bOPSBinRule = 0;
  int m_bFinishedProduct = 0;
  std::uint8_t m_bED3PseudoPlane = 0;
  std::uint8_t m_bWorkAroundEraseFlag = 0;
  int m_nFixMin = 0;
  int m_nFixMax = 0;
  std::uint8_t m_bCapacityType = 0;
  std::uint8_t m_bHostOption = 0;
  std::uint8_t m_bSortingCapacityType = 0;

  const char16_t* m_pszBinPath = nullptr;
  const char16_t* m_pszSCodeName = nullptr;
  const char16_t* m_pszMCodeName = nullptr;
  const char16_t* m_szMPBinFileName = nullptr;
  const char16_t* m_pszBinSortVersion = nullptr;  // the record's text, copied aligned
  char16_t m_szBinSortVersion[dginit_k641::kPathChars] = {};
  char16_t m_szModuleDir[dginit_k641::kPathChars] = {};
  char16_t m_szToolVersion[dginit_k641::kPathChars] = {};
  int m_bIsYDIDero = 0;
  // The main init code, fetched once and sent on every Load_InitMain.
  std::uint8_t m_bInitMainCode[dginit_k641::kInitMainBytes] = {};
  int m_xInitMainLoaded = 0;
  std::uint8_t m_bInitCompareCode[dginit_k641::kInitCompareBytes] = {};  // for the cache test
  std::uint8_t m_bInitEntryCode[dginit_k641::kInitEntryBytes] = {};
  int m_xDiffVXPlane = 0;    // set by the link-table builder
  int m_xSwapCodeRsvOK = 1;  // set and cleared by the hidden-block reservation

  std::uint8_t m_bSortOutBuf[kSortOutAreaBytes] = {};
  std::uint8_t m_bSortOutWork[kSortOutBytes] = {};
  std::uint8_t m_bSortOutOrg[kSortOutBytes] = {};
  std::uint8_t m_bSortOutTemp[kSortOutBytes] = {};
  std::uint8_t m_bBootData[qv::kBootBufferBytes] = {};
  std::uint8_t m_bCETable240[240] = {};
  std::uint8_t m_bCETable480[480] = {};
  std::uint8_t m_bFlashID[512] = {};
  std::uint8_t m_bWorkArea4000[0x4000] = {};
  std::uint8_t m_bWorkArea2000[0x2000] = {};
  std::uint8_t m_bWorkArea400[0x400] = {};
  std::uint32_t m_dwBinLevelTbl[20] = {};
  std::uint8_t m_bHostBlock[3080] = {};

  std::uint8_t* m_pbHostSortOut = nullptr;
  std::uint8_t* m_pbHostBitmap = nullptr;
  std::uint8_t* m_pbEccLevelTbl = nullptr;
  std::int32_t* m_pnHostFlag = nullptr;  // followed by the default bad-column record
  std::uint8_t* m_pbHostPointer = nullptr;
  std::uint8_t* m_pbCISImage = nullptr;
  _stPageTblRecord_K641* m_pstPageTblRecord = nullptr;
  std::array<std::uint8_t*, qv::kBootBufferEntryCount> m_ppBootBufG0{};
  std::array<std::uint8_t*, qv::kBootBufferEntryCount> m_ppBootBufG1{};
  std::uint8_t* m_pstBoot = nullptr;    // the group-0 BootInfo (entry 0)
  std::uint8_t* m_pstBootG1 = nullptr;  // the group-1 BootInfo
  std::uint8_t* m_pbExtCrdMod = nullptr;  // entry 10 of group 0
  std::uint8_t* m_pstFsCrdMod = nullptr;
  std::uint8_t* m_pstFsCrdModG1 = nullptr;
  std::uint8_t* m_pstVxCrdMod = nullptr;
  std::uint8_t* m_pstVxCrdModG1 = nullptr;
  std::uint8_t* m_pstOptCrdMod = nullptr;  // BootInfo + 36

  _stBitTbl_K641* m_pstBitTbl = nullptr;
  _stVXBitTbl_K641* m_pstVxBitTbl = nullptr;
  _stVXBitTbl_K641* m_pstAllGoodVxBitTbl = nullptr;
  _stExtendedPageTbl_K641* m_pstExtendedPageTbl = nullptr;
  std::array<std::array<_stVxEccLevelTbl_K641, 16>, 2> m_stVxEccLevelTbl{};
  std::uint8_t* m_pbRandomDummyTbl = nullptr;

  std::uint8_t m_bCENum = 1;
  std::uint8_t m_bVXExtIntMode = 1;
  std::uint8_t m_bPreVXPlaneMode = 1;
  std::uint8_t bPageBitNumber = 0;
  std::uint32_t m_bBinLevelMask = 0;
  std::uint8_t m_stOnePassAttr = 0;
  std::uint8_t m_bSortOutAttr = 0;
  std::uint8_t m_bCtrlRevision = 0;
  std::uint8_t m_bDQSDelay = 0;
  std::uint8_t m_bDieMask = 0xFF;
  std::uint8_t m_bValidDieNum = 0;
  int m_xQuickSort = 0;
  int m_xForce2Plane = 0;
  std::uint8_t m_bRetryStage = 0;
  int m_nSectorTestErr = 0;
  int m_xSectorTestFail[2] = {};
  // Repeats of each program and erase command; at least one send.
  std::uint8_t m_bProgramCnt = 1;
  std::uint8_t m_bEraseCnt = 1;
  int m_bED38LCErase = 0;       // erases stay in 8LC mode whatever the caller asks
  int m_bSpecialEraseMode = 0;  // every erase carries the special-erase bit

  // Engine settings, named after their keys.
  int CACHE_DISABLE = 0;
  std::uint8_t ECC_FMC_CLOCK = 0;
  int DisaleCacheProgram = 0;
  float Switch_Speed_Mode = 15;
  int EnBC = 0;
  int En8LCVerify = 0;
  int Enable_Sector_Index = 0;
  int Enable_Block_ECC = 0;
  std::uint8_t Enable_Block_ECC_Number = 8;
  std::uint8_t Enable_Block_SLC_ECC_Number = 5;
  int Disable_360 = 1;
  int Force_InternalCopy = 0;
  int UseProgramEraseFailBlock = 1;
  int UseRBFailBlock = 1;
  int UseSLCRetryBlock = 1;
  int EnSWP = 0;
  int bRefillFreeQ = 0;
  int bTurnOnBCDuringWriteRoot = 0;
  int bDisable1PIntCopyBackForSpFW = 0;
  std::uint8_t bSLCOnlyMaxECCForHiddenFreeQ = 15;
  std::uint8_t bCISRepeatEraseCount = 0;
  int EnableLog = 0;

  platform::Clock* m_pClock = nullptr;
  std::mt19937 m_Random;
  // The random bytes of the test pages and dummy pages, eight to a draw; seeded
  // as m_Random.
  dginit_common::RandomBytes m_RandomBytes;

  qv::BootInfo Boot() const { return BootOf(m_pstBoot); }
  qv::BootInfo BootG1() const { return BootOf(m_pstBootG1); }

 private:
  static constexpr std::size_t kPrint1Limit = 4095;
  static constexpr std::size_t kTcharLimit = 259;
  static qv::BootInfo BootOf(std::uint8_t* p) {
    return qv::BootInfo(std::span<std::uint8_t, qv::kBootInfoBytes>(p, qv::kBootInfoBytes));
  }
  void Construct(const char16_t* tool_version, const int* sector_test_fail);
  void ResolveSlots();
  void FillSortOutBuffer();
  void FreeTables();
  void EmitTrace(std::u16string line, std::size_t limit) const;
  // Where the commands go: the host's callback with the record's values, time-out 5.
  dginit_common::CommandLink Link() const;
  // Sends `c` (`repeat` times, at least once) through the host's callback; the
  // result of the last send.
  int Send(const dginit_k641::cdb::Command& c, const void* data, int repeat = 1);
  int TransferMemory(std::uint8_t op, std::uint16_t address, std::uint8_t space, std::uint8_t* data,
                     std::uint16_t length);
  int SendTwice(const dginit_k641::cdb::Command& c, void* data);
  int MatchesFlash(int check) const;
  // The group-0 user and strong page tables with their capacities.
  dginit_common::PageTables PageTablesG0() const;
  // Flash type 4, 5 or 8 in FS card-mode byte 0, or the Hynix MLC 3D flash.
  bool Is3DClass() const;
  // CE groups: m_bCENum / m_bVXExtIntMode (0 for an ext-int mode of 0).
  std::uint32_t CEGroups() const { return m_bVXExtIntMode == 0 ? 0 : m_bCENum / m_bVXExtIntMode; }
  bool In8LCMode() const { return (m_bSortOutAttr & 0x08) != 0; }
  bool Is3D8LC() const { return Is3DClass() && In8LCMode(); }
  bool IsRandomDummy() const { return m_pstBoot != nullptr && Boot().bmRandomDummy() != 0; }
  bool IsTwoGroup() const { return m_pstBoot != nullptr && Boot().bmTwoGroup() != 0; }
  bool IsPseudoPlane3D() const { return Is3DClass() && m_bED3PseudoPlane != 0; }
  // Physical blocks of the sort-out bitmaps: blocks per CE x CE groups.
  std::uint32_t PhysicalBlocks() const { return std::uint32_t{GetPhysicalBlkCntPerCE()} * CEGroups(); }
  void FailTables() { m_stStatus = {0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR}; }
  // The sort-out's bad-block bitmap for the shared rebuilds; an 8LC table's second
  // part follows the level set at `second_set` of m_pbEccLevelTbl.
  dginit_common::block_tables::BadBlockBitmap BadBlockBitmapOf(std::uint8_t* sort_out, std::size_t second_set,
                                                               std::size_t second_bytes) const;
  void FreeVxTables();
  // Frees a native bitmap record and its tables; traced "[method] table Done."
  void ReleaseVxRecord(_stVXBitTbl_K641*& record, std::u16string_view method, bool traced);
  // Marks native block n in the class tables of the mode (8LC mode of the 3D
  // family: SLC-only and all-good; random dummy mode: SLC-only) with their counts.
  void MarkVxClassTables(std::uint32_t n);
  void ReleaseEccLevelTables();
  // Marks the native blocks of one pass over an FS bitmap; see native_bitmap.cc.
  struct VxPass;
  bool VxGeometry(std::uint32_t& rows, std::uint32_t& f, std::uint32_t& vx_plane) const;
  void WalkVxRows(const std::uint8_t* fs, std::uint32_t fs_bytes, VxPass& pass) const;
  std::uint8_t* CIS() const { return m_pbCISImage; }
  void SetExtraLogPages();
  void SetDebugPlaneBits(std::uint8_t& info) const;
  void CountOnlySlcBlocks(std::uint16_t blocks, std::uint8_t page_type, std::uint32_t slc_bitmap);
  void BuildBadColumnIndex();
  void CorrectPageCounts();
  // The ECC frame, fixed parameters, bad-column area and plane map of a group.
  void SetFrameAndBadColumnParams(int group);
  int BuildStrongPageTblByCommonPages(int group, std::uint16_t pages, std::size_t cut, std::size_t threshold);
  // Fetches init code `type` into `buffer` of `size` bytes for the loader of
  // `code` ("InitMain"): traced, and a failure sets result 0, step 2, error 45.
  int FetchInitCode(int type, std::uint8_t* buffer, std::uint32_t size, std::uint32_t* length,
                    std::u16string_view code);
  // Jump to the ROM with `code`, then the pause the controller needs.
  void JumpToRomAndSettle(std::uint8_t code);
  // The 1,024 bytes of boot data (BootBuffer entry 6) at 3,072 of `image`.
  void SpliceRetryCode(std::uint8_t* image) const;
  int ReadInitMainFile(std::uint32_t* size);
  std::u16string SettingsPath() const;
  int TransformToTwoByte(std::uint8_t* entries, std::uint8_t* bits, std::uint8_t mode, std::uint8_t kind,
                         bool sector_index);
  // The swap code in its ISP blocks (isp_writing.cc).
  struct SwapCodeSource;
  struct IspWriter;
  // The boot block reservation and the boot table pages (boot_reservation.cc,
  // boot_table_pages.cc).
  struct BootReservation;
  struct BootTableWalk;
  SwapCodeSource ChooseSwapCode(std::u16string_view method) const;
  int LoadSwapCode(const SwapCodeSource& source, std::u16string_view method, bool read_image,
                   std::vector<std::uint8_t>* image, std::uint32_t* size);
  int CountIspBlocks(int group);
  _stDll_Status_K641 WriteIsp();
  // The cache test (cache_test.cc); a device that still answers a memory read.
  struct CacheTest;
  bool DeviceAnswers();
  // Steps of the DDR decision (ddr_decision.cc). DecideDDRInterface runs the
  // switch and the detections and says whether the two-byte table is this run's;
  // TakeOverEarlierAttributes is 1 when a ReMP keeps the earlier attributes;
  // CommitDDRBadColumns is false when the table cannot be made two-byte (nothing
  // is committed then).
  bool DecideDDRInterface(bool bc, int extended);
  int TakeOverEarlierAttributes();
  void CommitSDRBadColumns();
  bool CommitDDRBadColumns(bool converted);

  std::u16string m_strProgramFolder;
};

// --- Bindings of the block sorting library ------------------------------------------
// Each loads its library by name from the program folder ("BinSort_K537.dll", or
// "BinSort_K537_B.dll" for the ones ending in 1), calls its entry with the caller
// token and releases the library. A library that cannot be loaded or lacks the
// entry is not called: the sorts give 0 (not sorted), the version leaves the
// 100-byte buffer as it was.
extern "C" {
DGINIT_K641_API std::uint8_t _SortMain(_stSortInput* input, DgProgressCallback progress, DgCmdCallback command);
DGINIT_K641_API std::uint8_t _SortMain1(_stSortInput* input, DgProgressCallback progress, DgCmdCallback command);
DGINIT_K641_API void _GetBinSortVersion(char* buffer);
DGINIT_K641_API void _GetBinSortVersion1(char* buffer);
DGINIT_K641_API std::uint8_t _DieSortMain(std::uint32_t a, std::uint32_t b, std::uint32_t c);
}
