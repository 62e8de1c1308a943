// The engine-driven device class: a drive whose flash the flash
// initialisation engine scans, sorts and gives its system tables. It keeps all
// of the station's device class and replaces what differs on this path: it
// identifies the flash and picks the card-mode bin among the "58201D*" unified
// bins of its bin folder, runs its own read-ID and init main codes, and holds
// the buffers the engine run is handed.
//
// One object per port job, used by the port's worker thread only (Stop aside,
// as for the station's class).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/k641a.h"
#include "jobs/dg_engine.h"
#include "platform/clock.h"
#include "platform/handles.h"
#include "shared/dginit_k641_config_setting.h"
#include "shared/dginit_k641_records.h"
#include "shared/unified_bin.h"

struct _stDIDeroSetting;

namespace qv::jobs {

struct DgHostContext;

inline constexpr std::size_t kDgControllerParamBytes = 2560;
inline constexpr std::size_t kDgBootInfoCopyBytes = 23552;
inline constexpr std::size_t kDgNameChars = 260;
inline constexpr std::size_t kDgListedBins = 32;
inline constexpr std::size_t kDgBinNameTakenChars = 130;
inline constexpr std::size_t kDgPartCodeCount = 13;

// The part codes of the flashes this path handles, in their order.
extern const std::array<std::u16string_view, kDgPartCodeCount> kDgPartCodes;

// 1 when `name` holds one of the part codes.
bool IsKnownDGPartFile(std::u16string_view name);

// The bin folder below the program folder by byte 136 of the ID reply.
std::u16string_view DgBinFolderFor(std::uint8_t controller_variant);

// The eight ID bytes of a forced flash ID text: up to 12 hex digits taken as
// six byte pairs; a pair that is not two hex digits, and bytes 6 and 7, are 0.
std::array<std::uint8_t, 8> ForcedFlashIdBytes(std::u16string_view text);

class CDGK641A : public device::CK641A {
 public:
  // `port` 0..31; `settings` outlives the object. Reads the flash IDs once and
  // picks the bin folder from the reply.
  CDGK641A(int port, _stDIDeroSetting* settings,
           platform::Clock& clock = platform::SystemClock());
  ~CDGK641A() override;

  // --- Operations of this class, in slot order; 1 = success -----------------------
  virtual int DoDGMP();                 // 0
  virtual int IdentifyDGFlash();        // 1
  virtual int SelectDGBinBySetting();   // 2
  virtual int SelectDGBinInSwapCode();  // 3
  virtual int SelectDGBinInROM();       // 4

  // --- Overrides of the station's class ------------------------------------------
  // The CE bitmap of the class's ID reply, OR-ed into *out; sets the CE layout.
  void GetCEBitmap(std::uint8_t* out) override;  // 30
  int LoadReadFlashIDBin() override;             // 43
  int LoadInitMain() override;                   // 44

  // 1 when the part and its IDs show a second die on CE 1 (layout 1), CE 2
  // (2) or CE 2 and 3 (3), with `layout` set; else 0.
  int FindDGCELayout(int* layout) const;

  // The ID read that GetDevInfo uses: the number of CEs that carry the first ID.
  std::uint8_t DGIdentifyRetry();
  // The plain ID read into the class's own copy of the reply; nonzero on success.
  std::uint8_t ReadDGFlashIDPage();
  // Picks the S-code and M-code bin names among the first 32 of `names`; 1
  // when both were seen.
  int FindSMCodeBins(std::span<const unified_bin::BinName> names);

  // --- Preparation of a drive for the engine ------------------------------------------
  // The boot data and boot-information image for a first MP (`mode` 0) or a
  // ReMP; 0 when the image's byte 256 ends up 0, else 1.
  int PrepareDGBootData(int mode);
  // The retry code of the S-code bin when boot byte 35 asks for it; 1 when
  // done or not needed.
  int LoadDGRetryCode();
  // The CE bitmap into boot byte 16 and, for more than one CE, the CE nibble
  // map (bytes 28-31) and channel map (bytes 40-41).
  void BuildDGCEMap();
  void SetDGSingleCEBootParams();
  int CheckDGFlashMix();
  // SET FEATURES of the flash timing mode by cell type; 1 when sent or not needed.
  int SetDGFlashTimingMode();
  int HasDGBootSignature() const;
  // The CIS option bytes of the part; the result of IsPartCodeDD18.
  int SetDGCISOptionBytes();
  int CheckDE47ReadMode();
  int SetDGFeatureF5();
  int ReadDGCmd43Byte();
  // Bit j set when column j of the bin level table is used by any bin.
  std::uint8_t GetUsedBinLevelColumns() const;
  // Erases every block of the flash, skipping the groups the sort-out's skip
  // table marks, in up to four passes until the drive no longer runs its swap
  // code: 1 then, else 0. A stop ends a pass early.
  int EraseAllDGBlocks();

  // --- The host callbacks' view of this port ----------------------------------------
  // The port's clock, text language and check-point prompt for the callbacks.
  struct DgHostContext HostContext() const;
  // Installs HostContext() as the port's context of the callbacks.
  void InstallHostContext() const;
  void SetCheckPointPrompt(std::function<void(std::u16string_view)> prompt) {
    m_CheckPointPrompt = std::move(prompt);
  }
  const _stDIDeroSetting* Settings() const { return m_pSettings; }
  void ClearImageByte12() { (*m_pBootWorkArea)[12] = 0; }

  // --- Part-code predicates: the flash parts the later steps treat apart ----------
  int IsPartCodeDD18() const;
  int IsPartCodeDE1B() const;
  int IsPartCodeDE1E() const;
  int IsMicronFlashDG() const;
  int IsPartCodeDF1F() const;
  int IsPartCodeDF1G() const;
  int IsPartCodeDE69() const;
  int IsPartCodeDF6C() const;
  int IsPartCodeDF77() const;
  // 1 when CE 0's six ID bytes of the class's reply copy equal CE 1's or CE 2's.
  int IsSameIDOnOtherCE() const;

  // --- State the later steps read ----------------------------------------------------
  const std::u16string& BinFile() const { return m_strBinFile; }
  std::u16string BinFolder() const { return Text(m_szBinFolder); }
  std::u16string SCodeName() const { return Text(m_szSCodeName); }
  std::u16string MCodeName() const { return Text(m_szMCodeName); }
  const std::array<std::uint8_t, device::kIdPageBytes>& DgIdPage() const { return m_DgIdPage; }
  std::uint8_t RetryState() const { return m_byRetryState; }
  int FlashMix() const { return m_nFlashMix; }
  int CELayout() const { return m_nCELayout; }
  std::uint8_t DgCEMask() const { return m_byDgCEMask; }
  const std::array<std::uint8_t, 3>& CISOption() const { return m_byCISOption; }
  // The two page-list lengths of the card-mode table, each byte-swapped.
  const std::array<std::uint16_t, 2>& PageListCounts() const { return m_wPageListCount; }
  // The sort-out table of the engine's input record (0x18000 bytes).
  std::uint8_t* SortOut();

  // --- Stored sort tables on the flash and sort-out files ----------------------------
  // The share table of an older controller generation from the drive, by
  // [DIDero] LoadShareTable (2: the older stored sort-out, 1: the "IDBT"
  // copies); 1 when read. Never for a drive that runs its swap code.
  int LoadShareTableFromFlash();
  // Searches the flash for the stored record of `tag_mode` (1 "VUDA641", 0
  // "VUDA"), prepares the controller from it and reads its table into `out`
  // (0xC000 bytes); `pick` nonzero reads by the CE layout. 1 when read.
  virtual int ReadStoredSortTable(int tag_mode, std::uint8_t* out, std::uint8_t pick);
  // The older table's tail moved into place inside the sort-out buffer; 1.
  int MovePX4418TableTail();
  // The "IDBT" copies of the QV410 generation's share table in the top 100
  // blocks, read into `out` (45,760 bytes) with the copies' places in the
  // share-table entries; the number of copies found (at most 2).
  std::uint8_t ReadQV410ShareTable(std::uint8_t* out);
  // Writes 0xC000 bytes of `table` to program folder + bin folder + `stem` +
  // "_<port>.hex"; a file that cannot be made is skipped.
  void WriteSortDataHex(std::u16string_view stem, const std::uint8_t* table);
  // "SortData_Out_K641_<port>.hex" of the program folder into the sort-out
  // buffer; 1 only for exactly 0xC000 bytes.
  int ReadSortDataHex();
  // The stored sort-out against the new one (the buffer's second 0xC000
  // bytes); 1 when compatible, with the flash-mix mode set.
  int CompareStoredSortOut();

  // --- The engine run ---------------------------------------------------------------
  // The factory of the engine objects; without one no engine can be made and
  // an attempt ends as a failed scan.
  void SetEngineFactory(DgEngineFactory factory) { m_EngineFactory = std::move(factory); }
  // Checks and prepares the drive, then runs the engine (DoDGCore); throws
  // the job's failure. `remp` nonzero: a ReMP of a produced drive.
  void DoDGMPFlow(int remp);
  // The attempts of the engine run: the input record, one engine per attempt
  // (again in the slower interface mode after a failed DDR test, at most three
  // in a row), the status turned into the job's failure; 0 or throws.
  int DoDGCore(int remp);
  // A ReMP of this path is the engine run with its ReMP flag.
  void DoExecInitCode_ReMP(int argument) override;  // 8
  using CK641A::DoExecInitCode_ReMP;
  // The last engine status and the configuration values kept after a job.
  const _stDll_Status_K641& EngineStatus() const { return m_stDllStatus; }
  const _stConfigTbl_K641& ConfigTable() const { return m_ConfigTbl; }
  std::uint8_t EraseRepeat() const { return m_byDgEraseRepeat; }

  // --- The MP sequence around the engine and the overrides of this path -------------
  // DoMP: the checks, the engine run and the reconnection, again while the
  // reconnection asks for another pass; then copy test and format, or the
  // result record and the swap-code erase. Every job starts from retry state 0
  // and a cleared kept sort-out.
  void DoMP() override;                 // 32
  // Three resets until the swap code runs: a drive that stays away raises the
  // retry state (0 -> 1 -> 2); in state 2 it fails with 61108.
  void ReconnectDevice() override;      // 16
  // After the engine and the reconnection: the drive runs its swap code, with
  // the CIS the job wrote as its own and the stored sort table a ReMP needs;
  // a drive that does not fails with 61108 (rollback). The share table is
  // read from the init code, so the drive is reset into its swap code after.
  virtual void ProveProducedDrive();
  // Up to three resets until the swap code runs (waits of 1, 2 s between).
  bool ResetIntoSwapCode();
  void DoFileSystemFormat() override;   // 17
  void DoUpdateISPAndCIS() override;    // 33
  void WriteISPAndCIS() override;       // 10
  void CheckBeforeMP() override;        // 34
  int CheckFlashSupport() override;     // 42
  int IsCEModeUnsupported() override;   // 29
  // The leading bytes of boot bytes 24-27 other than 0xFF (0..4).
  int CountValidCENibbles() override;   // 39
  // The station's reset without the ID read after it.
  int ResetDevice(int code, int argument) override;
  // Erases the two boot blocks of a failed job (as the settings allow) by
  // the engine's boot-block addresses; a plane count of 0 erases none.
  void DoRollback() override;

  // --- What the engine left on the drive -------------------------------------------
  // The boot information in the engine's form (sizes 268/269 may be 0xFF, the
  // section of byte 262 always taken); 1 or 0.
  int GetDevBootData() override;        // 31
  // The capacity block count by the engine path's capacity classes.
  void GetTargetCapacityBlocks() override;  // 20
  // 1 when the total of the PIA the engine wrote fits the flash (its CEs of
  // the boot information's blocks, pages and sectors), else 0.
  int CheckCapacityFitsFlash();
  // CIS bytes 0-63 from the CIS-option bin of the chosen unified bin; 1 or 0.
  int BuildCISPartNo() override;        // 14
  // The record of what the engine left on the drive; 0 when the drive gives
  // no flash ID, else 1 (with what could be filled).
  int GetDevInfo(_stDevInfo* info, int quick) override;
  // The result record in the engine's form: the interface mode, planes and
  // SLC mark on the first line and the two background selects.
  void BuildResultText(std::uint32_t code, _stShowMsgToPort* out,
                       const _stDevInfo* info) override;  // 41

 protected:
  // Steps of GetDevInfo: the sizes, texts and bin of the CIS and the stored
  // record (or the kept boot data's total without a CIS), the block counts,
  // and the flash-type letters with the interface mode.
  void FillDgDevInfoSizes(_stDevInfo& info,
                          const std::array<std::uint8_t, device::kBootDataBytes>& kept);
  void FillDgDevInfoBlocks(_stDevInfo& info);
  void FillDgDevInfoLetters(_stDevInfo& info, bool swap);
  // One card-mode entry found by the common search.
  struct DgMatch {
    std::u16string path;  // the unified bin file
    CardModeMatch entry;
  };
  // Searches the bin folder's "58201D*" files in name order for a card-mode
  // entry of `id_text` and `ce_text` in a file of a known part code that holds
  // both code bins; sets m_strBinFile as it goes.
  bool SearchDGBin(std::u16string_view id_text, std::u16string_view ce_text, DgMatch& found);
  // Reads the entry's table and builds the boot data from it for the device's
  // current card mode; false when either fails.
  bool LoadDGCardMode(const DgMatch& found);
  std::u16string DgFilePath(std::u16string_view name) const;
  // Cell-type code (boot byte 32 bits 0-2) is `cell` and m_strBinFile holds `code`.
  int PartCodeWithCell(int cell, std::u16string_view code) const;
  const std::uint8_t* CardModeBytes() const;
  int SendDGFeature(std::uint8_t address, const std::array<std::uint8_t, 4>& params);
  // Fills the image with 0xFF and takes boot bytes 232-233, 262 and 256 from
  // the card-mode table.
  void ClearDGImageToBootDefaults();
  // The working tables of the image from the card-mode table, the page lists'
  // lengths and a page buffer of the boot data's page size.
  void ResetDGWorkingTables();
  static std::u16string Text(const char16_t (&field)[kDgNameChars]);
  static void SetText(char16_t (&field)[kDgNameChars], std::u16string_view text);

  std::unique_ptr<std::array<std::uint8_t, kDgControllerParamBytes>> m_pControllerParams;
  std::unique_ptr<_stSort_Info_K641> m_pSortInfo;
  std::unique_ptr<std::uint8_t[]> m_pHostBitmap;     // 8,192 bytes
  std::unique_ptr<std::uint8_t[]> m_pHostFlag;       // 2,056 bytes
  std::unique_ptr<std::uint8_t[]> m_pEccLevelTable;  // 32,768 bytes
  std::uint8_t m_byAddrMode = 0;
  std::array<std::uint8_t, 3> m_byCISOption{};
  std::uint8_t m_byDgCEMask = 0;
  std::array<std::uint8_t, device::kIdPageBytes> m_DgIdPage{};
  std::u16string m_strBinFile;
  char16_t m_szBinFolder[kDgNameChars] = {};
  char16_t m_szSCodeName[kDgNameChars] = {};
  char16_t m_szMCodeName[kDgNameChars] = {};
  std::int32_t m_nFlashMix = 0;
  std::int32_t m_nCELayout = 0;
  std::unique_ptr<std::array<std::uint8_t, kDgBootInfoCopyBytes>> m_pBootInfoCopy;
  std::uint8_t m_byRetryState = 0;
  std::unique_ptr<std::array<std::uint8_t, kSortOutAreaBytes>> m_pKeptSortOut;
  // The CIS image as the engine's configure left it (what it wrote), until the
  // station's own edits after the run; empty before a configure passed.
  std::optional<std::array<std::uint8_t, device::kCisInfoCopyBytes>> m_CisWritten;
  std::array<std::uint16_t, 2> m_wPageListCount{};
  std::function<void(std::u16string_view)> m_CheckPointPrompt;
  // --- The engine run's state --------------------------------------------------------
  struct DgAttemptHandles;
  // The input record of one attempt from the settings and the device, with
  // the attempt's handles registered in `handles`.
  void FillDGInputRecord(int remp, DgAttemptHandles& handles);
  // The sort-out source of a ReMP (step of an attempt); throws its failure.
  void TakeReMPSortOut(bool signature);
  // The failure of a scan that did not succeed.
  std::uint32_t FailedScanCode(const _stDll_Status_K641& status);
  // The configuration records of a successful scan, then the configure.
  _stDll_Status_K641 ConfigureEngine(DgEngine& engine, DgAttemptHandles& handles);
  // The product and partition settings block of the configure, from the
  // settings and the device; `serial` holds the drive's serial-number text,
  // which the block names through `serial_handle`.
  void FillDGConfigSetting(_stConfigSetting_K641& out, std::u16string& serial,
                           platform::ScopedHandle& serial_handle) const;
  // On a ReMP, the scan level the drive's stored MP record carries.
  std::optional<std::uint8_t> m_byStoredScanLevel;
  DgEngineFactory m_EngineFactory;
  _stDll_Status_K641 m_stDllStatus{};
  _stConfigTbl_K641 m_ConfigTbl{};
  _stPageTblRecord_K641 m_PageTblRecord{};
  std::uint8_t m_byDgEraseRepeat = 1;
  std::u16string m_strBinSortVersion;
  // The sort-out buffer as the record's host page table after an import of
  // the QV410 table (slot 557).
  platform::ScopedHandle m_SortOutHandle;

  // --- Stored sort tables: the steps of a read ------------------------------------------
  struct StoredRecord;
  // The two-phase search for the record; true with `found` filled.
  bool FindStoredRecord(const device::StoredTableCodec& codec, int tag_mode, std::uint8_t byte2,
                        std::uint8_t byte7, StoredRecord& found);
  // Blocks per plane the top-block scans count down from: boot byte 74 x the
  // card-mode table's blocks per plane, less planes x the CE table's entry of
  // boot byte 73 - 1. Unset when that entry lies outside the table.
  std::optional<std::int64_t> DGBlockLimit() const;
  // The controller set up from the record before its pages are read; 0 on a
  // failed command or an upload that does not fit the boot buffer.
  int PrepareStoredTableRead(const StoredRecord& record, int tag_mode);
  // The table pages through the record's lists into `out`; true when the
  // chunk holding byte 2,288 carried its tag.
  bool ReadStoredTablePages(const device::StoredTableCodec& codec, const StoredRecord& record,
                            int tag_mode, std::uint8_t read_option, std::uint8_t* out);
};

}  // namespace qv::jobs
