// The station's own device class for the K641 controller generation: the
// device interface plus the operations of its own that the job flows call.
//
// One object per port job, owned by the worker pool; the port's worker thread
// calls everything except Stop, which the UI thread may call at any time.
// Operations whose flows are not in this build yet trace that and fail: the
// int-returning ones return 0, the job steps throw CTQDeviceException with the
// generic failure code.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/block_lists.h"
#include "device/boot_buffer.h"
#include "device/card_mode_selection.h"
#include "device/card_mode_table.h"
#include "device/dev_info_rules.h"
#include "device/device_exception.h"
#include "device/device_io.h"
#include "device/flash_geometry.h"
#include "device/format_binding.h"
#include "device/format_rules.h"
#include "device/unified_bin.h"
#include "device/virtual_device.h"
#include "jobs/port_globals.h"
#include "jobs/serial_number.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "resources/string_table.h"
#include "settings/qc_globals.h"
#include "shared/dev_info.h"
#include "shared/show_msg_to_port.h"

struct _stDIDeroSetting;
struct UsbDeviceRecord;
struct _stShowMsgToPort;

namespace qv::device {

class StoredTableCodec;

inline constexpr std::int32_t kDeviceScsiTimeoutS = 20;
inline constexpr std::uint32_t kPendingStepFailure = 61101;  // "UFD_ERROR_CODE"
inline constexpr int kBinLevels = 20;
inline constexpr std::size_t kCisInfoCopyBytes = 1024;
inline constexpr std::size_t kMPRecordBytes = 352;
inline constexpr std::size_t kInitCodeIBytes = 8192;
// The execute command counts the data sent along in a byte of sectors.
inline constexpr std::size_t kMaxInitImageBytes = 255 * 512;
// The USB vendor ID that the pre-MP checks of both device classes refuse.
inline constexpr std::uint16_t kReservedVendorId = 0x3A6C;

// Selects the re-MP form of the self-test flow (slot 6).
struct SelfTestReMPForm {};

class CK641A : public virtual CVirtualVXDevice {
 public:
  // `port` 0..31; `settings` outlives the object (the card-mode lookups write
  // its `CardModePartNo`, nothing else); waits go through `clock`.
  CK641A(int port, _stDIDeroSetting* settings,
         platform::Clock& clock = platform::SystemClock());
  ~CK641A() override;
  CK641A(const CK641A&) = delete;
  CK641A& operator=(const CK641A&) = delete;

  // --- The device interface -----------------------------------------------------
  int OpenDevice() override;
  std::u16string SetDeviceString(std::u16string_view text) override;
  std::u16string GenerateSerialNumber() override;
  void CloseDevice() override;
  void Run() override;
  void DoRollback() override;
  int GetDevInfo(_stDevInfo* info, int mode) override;
  int GetDevStatus(std::u16string* part_number, std::int32_t* ce_match, std::uint8_t* ce_count,
                   std::uint8_t* planes, std::uint8_t* flash_type,
                   std::uint64_t* capacity) override;
  int ResetDevice(int code, int argument) override;
  void Stop() override;
  std::u16string GetDeviceString() const override;
  void NotifyMPProgress(std::uint32_t code, std::intptr_t parameter) override;
  int ReadFlashID() override;
  void GetFlashIDOfCE(int ce, std::uint8_t* out, std::uint8_t length) override;
  int GetAllBlocksStatus(const std::uint8_t* bitmap, std::uint8_t* status_map,
                         std::uint8_t* block_list, std::int32_t* good, std::int32_t* bad,
                         std::int32_t* gap) override;
  int ReadISPData(std::uint8_t* map_a, std::uint8_t* map_b, std::int32_t* count_a,
                  std::int32_t* count_b) override;

  // --- Operations of this class, in slot order ----------------------------------------
  virtual void DoMPByMode(int card_mode);                                // 0
  virtual int ExecuteInitOne();                                          // 1
  virtual void DoExecInitCode_MP_ST();                                   // 2
  virtual int ExecuteInitTwo();                                          // 3
  virtual void DoInitEntry();                                            // 4
  virtual std::unique_ptr<CTQDeviceException> DoExecInitCode_MP_ST(
      const std::uint8_t* slc_bitmap, const std::uint8_t* lc8_bitmap);   // 5
  virtual std::unique_ptr<CTQDeviceException> DoExecInitCode_MP_ST(
      const std::uint8_t* slc_bitmap, const std::uint8_t* lc8_bitmap,
      SelfTestReMPForm);                                                 // 6
  virtual int ExecuteBootBuffer(int kind, std::uint8_t ce, std::uint8_t* bitmap,
                                std::uint16_t* out_a, std::uint16_t* out_b,
                                std::uint16_t* out_c, std::uint16_t* out_d);  // 7
  virtual void DoExecInitCode_ReMP(int argument);                        // 8
  virtual void DoExecInitCode_ReMP();                                    // 9
  virtual void WriteISPAndCIS();                                         // 10
  virtual int WriteISP();                                                // 11
  virtual int BuildCISData();                                            // 12
  virtual int BuildCISStrings();                                         // 13
  virtual int BuildCISPartNo();                                          // 14
  virtual int K641A_GetCISBlockData();                                   // 15
  virtual void ReconnectDevice();                                        // 16
  virtual void DoFileSystemFormat();                                     // 17
  virtual int IsRunningSwapCode();                                       // 18
  virtual int GetFittingVXType();                                        // 19
  virtual void GetTargetCapacityBlocks();                                // 20
  virtual int LoadInitBin();                                             // 21
  virtual int PrepareCETable(int ce_count);                              // 22
  virtual int DetectFlash(int a, int b, int c);                          // 23
  virtual void CopyTest();                                               // 24
  virtual int CopyTestByVXMode();                                        // 25
  virtual int CheckFlashID(int card_mode);                               // 26
  virtual int FindCardModeBin(int card_mode);                            // 27
  virtual int FindCardModeBinByFlashID(int card_mode);                   // 28
  virtual int IsCEModeUnsupported();                                     // 29
  virtual void GetCEBitmap(std::uint8_t* out);                           // 30
  virtual int GetDevBootData();                                          // 31
  virtual void DoMP();                                                   // 32
  virtual void DoUpdateISPAndCIS();                                      // 33
  virtual void CheckBeforeMP();                                          // 34
  virtual int GetCardModePartNoText(int card_mode);                      // 35
  virtual int EraseBootBlock(const std::uint8_t* boot, int throw_flag);  // 36
  virtual int WriteBitmapBlock(const std::uint8_t* boot);                // 37
  virtual void DoEraseSwapCodeAfterMP();                                 // 38
  virtual int CountValidCENibbles();                                     // 39
  virtual void DoQCJobs();                                               // 40
  virtual void BuildResultText(std::uint32_t code, _stShowMsgToPort* out,
                               const _stDevInfo* info);                 // 41
  virtual int CheckFlashSupport();                                      // 42
  virtual int LoadReadFlashIDBin();                                     // 43
  virtual int LoadInitMain();                                           // 44
  virtual int LoadInitEntry();                                          // 45

  // --- Init code execution and images --------------------------------------------
  // Both keep the 32-byte port tag at 0x7E0: it is read before the execute
  // command and written back after it (only when it was read). Results: 1 when
  // the execute command succeeded, else 0; nothing throws.
  // Uploads the first `code_length` bytes of `code` (as a 16-bit count, whole
  // sectors, none when 0 or less) with the boot information command, then runs
  // the code at `address` with `exec_sectors` sectors (0 sends 1) of
  // `exec_data`, zero-padded. A failed upload, or a `code` shorter than
  // `code_length`, gives 0 before the port tag is touched.
  int ExecInitCodeI(std::span<const std::uint8_t> code, std::int32_t code_length,
                    std::uint16_t address, std::uint8_t mode,
                    std::span<const std::uint8_t> exec_data, std::uint8_t exec_sectors,
                    std::uint16_t param_a, std::uint16_t param_b, std::uint32_t timeout_s);
  int ExecInitCodeAt0xA000(const InitCodeExecParam& param, std::span<const std::uint8_t> exec_data,
                           std::uint8_t exec_sectors, std::uint32_t timeout_s);
  // The init code I image (entry type 0 of the init-code bin), at most 8,192
  // bytes, into `out` (zeroed first); 1 when read.
  int ReadCardModeEntry(std::span<std::uint8_t, kInitCodeIBytes> out);
  // Runs the init-0 image once per unit and collects the page each run leaves
  // at 0x1600; copies min(units x 512, out.size()) bytes to `out`. 1 when the
  // image was found and read (even when every run failed), else 0.
  int LoadInit0(std::span<std::uint8_t> out);
  // Runs the init main of the part-code file in "bin\BA01\" with the device's
  // read-retry code put in; 1 when it ran.
  int LoadPartCodeInitMain();

  // --- Helpers and state the other steps read ----------------------------------------
  int IsMicronFlashOfDevice() const;
  // Card-mode table lookups without loading: the forced flash of the settings,
  // the card-mode text of the drive's MP record, the flash ID the drive reports.
  // Each copies the table to `out` when given; 1 when found.
  int GetCardModeTableBySetting(CardModeTable* out);
  int GetCardModeTableByMPRecord(CardModeTable* out);
  int GetCardModeTableByFlashID(CardModeTable* out);
  // The drive's capacity in sectors by its card-mode table; 1 when one was found.
  int GetCardModeCapacity(std::uint64_t* out);
  // Packs the boot work area, with the working boot information in slot 0, into
  // `destination` (see device/boot_buffer.h): the bytes packed, 0 when refused.
  std::size_t ArrangeBootBuffer(std::span<std::uint8_t> destination);
  // The thorough ID read of the reports: the read-ID code, then the three ID
  // command forms on both passes until the card-mode table knows the flash.
  int ReadFlashIDWithVariants();
  // What the command layer's wrappers need of this object.
  DeviceIo Io() const;
  // 1 when the flash passes the flash filter of the settings (section Other);
  // clears the filter-mismatch flag, which the callers set on 0.
  int CheckFlashFilter();
  int FilterMismatch() const { return m_nFilterMismatch; }
  // The block lists with every input and output of the full form: the bitmap
  // (131,072 bytes) or null to read it from the drive, the status map (65,536
  // bytes) and block list (65,536 BlockRecord), the counts of the lists and of
  // the raw FS blocks, the card-mode parameter block (6,444 bytes) and the boot
  // data (1,024 bytes) or null for the device's own. Each output may be null.
  int GetAllBlocksStatus(const std::uint8_t* bitmap, std::uint8_t* status_map,
                         std::uint8_t* block_list, std::int32_t* good, std::int32_t* bad,
                         std::int32_t* gap, std::int32_t* raw_good, std::int32_t* raw_bad,
                         std::int32_t* raw_gap, const std::uint8_t* params,
                         const std::uint8_t* boot);
  // Reads the drive's stored block bitmap chunk by chunk into `bitmap`
  // (131,072 bytes, filled by the caller); `boot` (1,024 bytes) or null for the
  // device's boot data names the blocks. 1 when at least one chunk was read.
  int ReadBitMapFromBlocks(std::uint8_t* bitmap, const std::uint8_t* boot);
  // GetAllBlocksStatus reads the drive's bitmap once in a job and keeps it:
  // a later call that would read the same blocks the same way takes the kept
  // copy. The steps that rewrite the bitmap or boot blocks (init code I and the
  // other scans, the bitmap writers, the boot block erase) and the start of a
  // job forget it.
  void ForgetReadBitmap();

  int Port() const { return m_nPort; }
  int CardMode() const { return m_nCardMode; }
  std::int32_t ScsiTimeout() const { return m_nScsiTimeout; }
  std::uint32_t PageLength() const { return m_dwPageLength; }
  bool HasPageBuffer() const { return m_pPageBuffer != nullptr; }
  bool HasInitWorkBuffer() const { return m_pInitWorkBuffer != nullptr; }
  int CEMapMatch() const { return m_nCEMapMatch; }
  int CISBlockRead() const { return m_nCISBlockRead; }
  int StopFlag() const { return m_nStopFlag.load(); }
  int BinCount() const { return m_nBinCount; }
  const std::array<std::uint8_t, kIdPageBytes>& IdPage() const { return m_IDPage; }
  const std::array<std::uint8_t, kBootDataBytes>& BootData() const { return m_BootData; }
  const std::array<std::uint8_t, kBootWorkAreaBytes>& BootWorkArea() const {
    return *m_pBootWorkArea;
  }
  const std::array<std::uint8_t, kBootParamRecordBytes>& BootParams() const { return m_BootParams; }
  const std::array<std::uint8_t, kCisInfoCopyBytes>& CISInfo() const { return m_CISInfo; }
  const std::u16string& ProgramFolder() const { return m_strProgramFolder; }
  const CardModeTable& CardModeTableData() const { return *m_pCardModeTable; }
  const std::array<std::uint8_t, kBootBufferBytes>& BootBuffer() const { return *m_pBootBuffer; }
  const std::u16string& PartNoText() const { return m_strPartNoText; }
  const std::u16string& CardModeText() const { return m_strCardModeText; }

  // --- Hidden block reservation and card-mode selection --------------------------
  // Picks the hidden free queue and the system blocks from the block status of
  // the drive's stored bitmap and writes them, with the swap code sizes, into the
  // working boot information; 1 on success, 0 on failure (nothing thrown).
  virtual int ReserveHiddenBlocks();
  // The card mode that is faster than mode 1 and still gives the capacity
  // target, or that gives more capacity than `current_mode`; 255 when the
  // baseline allows no change, the baseline itself when no candidate does.
  // `boot_info` is the working boot information (1,024 bytes), `params` the
  // card-mode parameter block (6,444 bytes) or null for the device's own. Throw
  // CTQDeviceException (no rollback) 61133, 63053, 63043 or 61113.
  virtual std::uint8_t SelectCardModeForSpeed(std::uint8_t* boot_info,
                                              const std::uint8_t* params);
  virtual std::uint8_t SelectCardModeForCapacity(std::uint8_t* boot_info, int current_mode,
                                                 const std::uint8_t* params);
  // Bin `index` (0..19) of the device's bin capacities in sectors; 0 for an
  // index of 20 or more or a null `boot_info`.
  int GetBinCapacitySectors(int index, const std::uint8_t* boot_info, std::uint64_t* sectors) const;
  // Blocks of the hidden area (0 when it is off); 0 for a null `boot_info` or
  // a block size of 0.
  int GetHiddenAreaBlocks(std::uint32_t* blocks, const std::uint8_t* boot_info) const;
  // The capacity target of a card-mode change and the sectors per block; 0
  // when the drive's capacity or its block size is unknown.
  int GetChangeTypeCapacity(std::uint64_t* target, std::uint32_t* block_sectors,
                            const std::uint8_t* boot_info);
  std::uint16_t HiddenBlockCount() const { return m_wHiddenBlockCount; }
  const std::array<std::uint8_t, kHiddenQueueBytes>& HiddenFreeQueue() const {
    return m_HiddenFreeQueue;
  }
  std::int32_t CapacityBlocks() const { return m_nCapacityBlocks; }

  // --- ISP, CIS and system-area writing ------------------------------------------------
  // The DQS-delay test on the first swap-code block: 0 passed, 1 a page compared
  // wrong, 2 not run or failed. Either output may be null.
  int CalibrateDQSDelay(std::uint8_t* u3, std::uint8_t* u2);
  // Appends verified CIS copies to both CIS blocks; throws CTQDeviceException.
  virtual void UpdateSystemArea();
  // Measures the CIS block `address` names (its page and sector are set here)
  // and, with `rewrite`, compacts it to its bad-block information pages. 1, or 0
  // when a buffer cannot be allocated or a page to keep cannot be read.
  int ReWriteCISBadInfo(std::uint16_t* free_pages, _VX_MODE_ADDRESS_K641& address,
                        std::uint16_t* used_pages, int rewrite);
  int DQSCalibrationResult() const { return m_nDQSCalibration; }
  std::uint8_t ExpectedVoltage() const { return m_bExpectedVoltage; }
  // The drive's DQS bytes before this job (CIS bytes 29 and 15); 0xFF: none.
  void SetPreviousDQSDelay(std::uint8_t u3, std::uint8_t u2) {
    m_bPrevDQSDelayU3 = u3;
    m_bPrevDQSDelayU2 = u2;
  }
  // --- Self-test MP flows, block bitmaps and the bitmap refresh ------------------
  // Writes `bitmap` (131,072 bytes) chunk by chunk into the bitmap blocks (or
  // the boot blocks) that `boot` (1,024 bytes of boot information) names, after
  // erasing the bitmap blocks of both lists; 1 when written, 0 at the first
  // failure or for a chunk size that does not divide the bitmap.
  virtual int WriteBitMapToBlocks(const std::uint8_t* bitmap, const std::uint8_t* boot);
  // The re-MP refresh of the drive's stored bitmap (`bytes` long, one word per
  // block address). None throws; 1 or 0.
  // The bitmap block list whose first page is a valid bitmap page: 0 or 1
  // (list 1 when neither is).
  int FindValidBitmapGroup();
  // Reads the stored bitmap into `bitmap` (zero-filled by the caller) and adds
  // the blocks of the two bad-block lists of CIS block 1.
  virtual int ReadDriveBitmap(std::uint8_t* bitmap, std::size_t bytes);
  // Adds the stored bitmap to `bitmap` and writes it into the blocks of both
  // lists with a read-back check; a block that fails is marked bad and the
  // entry moves on (the moved block numbers stay in the boot data).
  virtual int RewriteBitmapBlocks(std::uint8_t* bitmap, std::size_t bytes);
  void MarkBitmapBlockBad(std::uint8_t* bitmap, std::size_t bytes, std::uint8_t zone,
                          std::uint8_t block);
  // --- Progress reporting, rollback and the init flows ---------------------------
  static constexpr std::size_t kHiddenFreeQueueBytes = 768;  // 384 block addresses
  // The language of the port texts; the main window sets it from the user's
  // locale (English until then).
  void SetUiLanguage(resources::UiLanguage language) { m_UiLanguage = language; }
  // The job's saved results (the job engine fills and clears them):
  // NotifyMPProgress uses the device information when its total capacity is
  // above 0 and the port record when its main text is not empty.
  _stDevInfo& SavedDevInfo() { return *m_pSavedDevInfo; }
  _stShowMsgToPort& SavedPortMessage() { return *m_pSavedPortMessage; }
  // 0 while the file-system format step runs (it sets 1 when it ends); a
  // failure then came from that step. 1 at construction.
  void SetFormatDone(int done) { m_nFormatDone = done; }
  // --- Job engine: serial numbers, result text and the finished-drive tests -----
  // The serial stored in the drive, from its device information.
  std::u16string GetDevInfoSerial();
  // Set once this job has written the swap code and the CIS.
  void SetISPAndCISWritten(int written) { m_nISPAndCISWritten = written; }
  int ISPAndCISWritten() const { return m_nISPAndCISWritten; }
  // NTFS format of drive `letter` through the format runner program of the
  // program folder, then the copy of `copy_folder`: 1 or the copy's result when
  // done, 0 failed, -1 stopped (see jobs/ntfs_format.h).
  virtual int NTFSFormat(std::u16string_view label, char16_t letter,
                         std::u16string_view copy_folder);
  int CopyFolderToVolume(std::u16string_view source, std::u16string_view target);
  // The open/short test of a drive that runs its swap code: a pattern into a
  // free block of the hidden free queue and back; throws its failure.
  virtual void DoOpenShortTestSwap();
  // The copy test of one LUN region (sizes in sectors); throws its failure. The
  // medium is loaded again whatever the outcome.
  void CopyTestRegion(std::uint32_t size, std::uint32_t percent, std::uint32_t cycles,
                      std::uint32_t start);
  // The native copy test with `test_blocks` test blocks (slot 25 runs it with
  // the MP sequence's 4); 1 when it ran or had nothing to test, else it throws.
  int CopyTestByVXMode(std::uint8_t test_blocks);

  // --- Job dispatch and the station MP sequence ----------------------------------
  // The flow of the current job (0 MP, 1 erase MP, 2 ReMP, 3 information update,
  // 4 open/short test), set by the job entry.
  int MPType() const { return m_nMPType; }
  // The MP type that the MP actions choose from the flash settings and, for
  // scan level 0, whether the drive holds boot data.
  int ChooseMPSubMode();
  // Writes the port tag (model "520", this port, `state`, the port's topology
  // path) into controller memory; throws 62560 when the write fails.
  void WritePortTag(char16_t state);
  // Re-identification before the MP sequence; throws its failures.
  void DoReIDStep();
  // Its last part: the ReID command of the settings, twice; throws 63078.
  void IssueReIDCommands();
  const std::array<std::uint8_t, 3>& KeptCISBytes() const { return m_KeptCISBytes; }
  const std::u16string& SavedElapsedTime() const { return m_strSavedElapsedTime; }
  std::int64_t MPStartTime() const { return m_llMPStartTime; }
  // --- Format step of a job and the format entry ----------------------------------------
  // The LUN walk of DoFileSystemFormat by PartitionType, from the PIA of the CIS
  // read from the drive and the boot data; throws CTQDeviceException. The
  // engine-driven path's twin passes `engine_path`: its alignment takes the
  // pages per block by byte 501 and the NTFS LUN writes no traces.
  void FileSystemFormat(bool engine_path = false);
  // Formats one LUN FAT16, FAT32 or exFAT with VolFmtLib: 1 formatted; 0 when the
  // library or its entry is missing or the formatter gave a positive result;
  // throws 61125 (FAT16 too large), 62514 (stopped) or 62524 otherwise.
  int FormatLun(int hdd_type, int fat_code, std::u16string_view copy_folder,
                std::u16string_view label, std::uint32_t sector_count,
                std::uint32_t start_sector, int alignment, int cluster);
  int DispatchFormat(const FormatRequest& request);
  // The format step's alignment unit in sectors (pages per block x sectors per
  // page of the boot data) and its cluster for a LUN of `sectors`: the cluster
  // rule of the settings file, else the sectors per page.
  int FormatAlignment(bool engine_path) const;
  int FormatClusterOf(std::uint32_t sectors) const;
  int FATFormat(int cluster, const FormatRequest& request);
  int ExFATFormat(int cluster, const FormatRequest& request);
  // The image at `path` to sector `address`; both throw on failure.
  void WriteCdromImage(std::u16string_view path, std::uint32_t address);
  void WriteHiddenArea(std::u16string_view path, std::uint32_t address);
  // LUN 0 as NTFS on its drive letter with `label`, then the copy of
  // `copy_folder`; `traced` writes the failure traces.
  void FormatLunByDriveLetter(std::u16string_view label, std::u16string_view copy_folder, bool traced = true);
  // Deletes "QV520SecurityPack.exe" from the copy folder `folder` unless that
  // folder is the program's own "AP" folder, which keeps its copy.
  void DeleteSecurityPackCopy(std::u16string_view folder) const;
  // Binds VolFmtLib for `fat_code` into the device's formatter slot; false (the
  // slot empty) when the library or its entry is missing.
  virtual bool BindFormatter(int fat_code);
  // The drive's total sector count by the PIA; the context of the disk callbacks.
  std::uint32_t PiaTotalSectors() const;
  UstorContext MakeUstorContext(const FormatRequest& request) const;
  // Up to three calls of a formatter export while it fails; the last result
  // and the number of repeated calls.
  struct FormatCalls {
    int result = 0;
    int repeats = 0;
  };
  template <typename Export, typename Param>
  FormatCalls CallFormatter(Export format, UstorContext& context, std::uint64_t start,
                            std::uint32_t hidden, Param& param);
  RAW_CB m_RawCallbacks{};
  std::unique_ptr<FormatterBinding> m_pFormatter;

 protected:
  // The job entry of the job engine, run by Run on the worker thread.
  virtual void DoMPJobs();
  // A step whose flow is not in this build: traced, then the generic failure.
  [[noreturn]] void FailPending(const char16_t* operation) const;
  // Reads the boot information and takes it into the device in `form`; 1 or 0.
  int ReadDevBootData(BootDataForm form);
  int ReturnPending(const char16_t* operation) const;
  // The three TEST UNIT READY probes at the end of a job on the port's own path.
  void ProbePresence();
  // 1 when the drive's CIS reads back and has the form of a CIS the station
  // writes (the last step of an MP reads its result from it), else 0.
  virtual int CheckCisReadBack();
  void AllocateInitWorkBuffer(std::size_t bytes);
  // Compares the flash voltage bit of the controller with the expected one;
  // throws the read failure or the mismatch.
  void CheckFlashVoltage();
  // The drive's stored MP record, deciphered; 1 on success.
  virtual int ReadStoredMPRecord(std::span<std::uint8_t, kMPRecordBytes> out);

  // --- QC (ActionItem 3): the drive, volume, file and layout checks --------------
  // What one QC job works with: the QC settings and check switches as they
  // stood at its start, the port's drive letters and the port's result row,
  // which every change publishes whole to g_QCResultByPort.
  struct QCJob {
    _stQCSetting setting{};
    settings::QCCheckTable flags{};
    jobs::PortDriveLetterRow letters{};
    jobs::QCResultRow results{};
  };
  // The running job's state; a check called outside a job takes the globals.
  QCJob& QC();
  void SetQCResult(std::size_t entry, std::uint8_t code);
  // The job's end: the values measured into the port's g_QCActualByPort record.
  void FillQCActualValues();
  // The partition kind 0-7 of the CIS read at open.
  int GetPartitionKind();
  // 1 when GetPartitionKind equals the Partition of `qc`.
  int IsPartitionKindMatched(_stQCSetting qc);
  // The file system, label, access type and copy folder of each LUN of `kind`
  // against the QC settings, into result entries 20-22; the result means
  // nothing.
  int CheckLunVolumes(int kind);
  // The LUN index the drive gives for the volume at `letter`; nonzero on success.
  int ReadVolumeLunIndex(char16_t letter, std::uint8_t* index);
  // 1 when LUN `lun`'s attribute bits match LunNHDDType and LunNReadOnly (a
  // CD-ROM LUN always does), else 0.
  int CheckLunAccessType(int lun);
  // 1 when the volume at `letter` holds the files of `folder`, else 0.
  int CompareCopyFolder(char16_t letter, std::u16string_view folder);
  // 1 when the hidden area holds HiddenFilePath's bytes, else 0.
  int QC_CompareHiddenAreaFile();
  // 1 when a test file copied onto the public LUN reads back the same.
  int QCCopyTestFile();
  // 0 empty, 20 not empty or no volume status, 25 another file system.
  int CheckLunEmpty(char16_t letter);
  // The volume's clusters, file-system code and MB; nonzero on success, else
  // the last error traced and waited for.
  int GetDiskSpaceStatus(char16_t letter, std::uint32_t* total_clusters, std::uint32_t* free_clusters,
                         int* file_system, std::uint64_t* total_mb, std::uint64_t* free_mb);
  // Each public and secure data LUN holds "*.h2w" files of at least 90 % of its
  // volume; throws 62701 (none), 62702 (too little, or no volume size) or 62703
  // (the secure LUN locked), else returns.
  void CheckH2TestData();
  // Formats the data LUNs of the drive's kind once more with the QC values and
  // reconnects the drive: 1 done (or not in the swap code), 0 failed (another
  // partition kind, a locked secure LUN with entry 23 = 30, a LUN the format
  // entry did not format). The format entry's exceptions end the job.
  int QCReformat();
  // The formats of QCReformat; 1 when every LUN was formatted.
  int QCFormatLuns();
  // 1 when the security status says the secure LUN is open (bits 0 and 1 of
  // status byte 2), 0 when it is locked or the status cannot be read.
  int IsSecureLunUnlocked();
  std::unique_ptr<QCJob> m_pQCJob;

  // One card-mode bin found in the device's container.
  struct CardModeMatch {
    std::u16string part_no;
    std::u16string token_text;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  std::u16string ContainerPath() const;
  bool LookupCardMode(std::u16string_view flash_id, std::optional<std::u16string_view> ce,
                      std::optional<std::u16string_view> flash_type, CardModeMatch& match,
                      FlashIdMatch id_match = FlashIdMatch::kWhole) const;
  // The forced flash's bin by `id` (the settings' `FlashID` as bytes), CE and
  // interface texts; a 12-digit `FlashID` (the form the flash page keeps an
  // entry's ID in) then by its first 12 digits, `id` becoming the bin's whole ID.
  bool LookupForcedCardMode(std::array<std::uint8_t, 8>& id, std::u16string_view ce,
                            std::u16string_view flash_type, CardModeMatch& match) const;
  // ID-page entries 0-7: those below `ces` hold `id` and 8 zero bytes, the others 0xFF.
  void WriteForcedIdPage(const std::array<std::uint8_t, 8>& id, int ces);
  bool ReadCardModeTable(const CardModeMatch& match, CardModeTable& out) const;
  // The same from the container at `path`: the table filled with 0xFF, then at
  // most its 11,292 bytes of the bin read into it.
  bool ReadCardModeTable(std::u16string_view path, const CardModeMatch& match,
                         CardModeTable& out) const;
  // Takes `table` as the device's card-mode table and builds the working boot
  // information from it for `card_mode`; false, with both left as they were,
  // for a table the boot information cannot be built from.
  bool InstallCardModeTable(CardModeTable& table, int card_mode);
  // The four tokens of the record's card-mode text; false when it holds a byte
  // of 0x80 or above or fewer than four tokens.
  bool CardModeTokensOfRecord(std::array<std::u16string, 4>& tokens);
  bool FindRecordCardMode(const std::array<std::u16string, 4>& tokens, CardModeMatch& match) const;
  void SetCardModePartNo(std::u16string_view text);
  // Runs `image` at 0x9000 without upload (mode 0, parameters 0, the SCSI
  // time-out); 0 for an image longer than 255 sectors, nothing sent.
  int RunImageAt9000(std::span<const std::uint8_t> image);
  // Reads the read-ID code file at `path` whole and runs it at 0x9000; 0 for a
  // missing or empty file, a failed read or run (each traced).
  int RunReadIdFile(std::u16string_view path);
  // Runs the init main (entry type 5) of bin `bin_name` in the container at
  // `path` with the read-retry code put in at byte 3,072; 0, nothing run, when
  // the entry is missing, unreadable or too short to take the retry code.
  int RunInitMainWithRetryCode(std::u16string_view path, std::u16string_view bin_name);
  // One execute command framed by the port tag's save and restore.
  int ExecuteKeepingPortTag(std::uint16_t address, const InitCodeExecParam& param,
                            std::span<const std::uint8_t> exec_data, std::uint8_t exec_sectors,
                            std::uint32_t timeout_s);
  // The init-code bin's entry of `type` in the device's container; false when
  // the bin name is empty or the entry is missing.
  bool FindInitCodeEntry(std::uint8_t type, std::uint32_t* offset, std::uint32_t* size) const;
  // Reads the init-code bin's entry of `type` and runs it at 0x9000; `name`
  // names the loader in its traces. 1 when it ran.
  int RunInitCodeEntry(std::uint8_t type, const char16_t* name);
  // The page of one init-0 run, saved around by the port tag; false when the run failed.
  bool RunInit0Unit(std::span<const std::uint8_t> image, std::uint8_t unit,
                    std::span<std::uint8_t, 512> page);
  void ClearCardModeTexts();

  // --- Self-test MP flows, block bitmaps and the bitmap refresh ------------------
  // The self-test flow's buffers and results, and its steps; each step throws
  // its failure.
  struct SelfTestWork;
  void SelfTestBitmaps(SelfTestWork& w, const std::uint8_t* slc, const std::uint8_t* lc8);
  // ExecuteBootBuffer up to its closing reset: 1 when both pages were found.
  int SelfTestBitmapFound(int kind, std::uint8_t ce, std::uint8_t* bitmap,
                          std::array<std::uint16_t*, 4> outputs);
  void SelfTestPrepare();
  void SelfTestSendBoot(std::uint8_t fill);
  void SelfTestLists(const std::vector<std::uint8_t>& bitmap, std::vector<BlockRecord>* list,
                     std::int32_t* good);
  void SelfTestRunTimeBad(SelfTestWork& w);
  void SelfTestFirstBitmap(SelfTestWork& w);
  void SelfTestRunInitCode(SelfTestWork& w, std::uint8_t mode, bool init_entry);
  void SelfTestBootBlocks(SelfTestWork& w);
  void SelfTestAreas(SelfTestWork& w);
  void SelfTestHiddenCount(SelfTestWork& w);
  void SelfTestFormalBitmap(SelfTestWork& w);
  // form: 0 slot 2, 1 slot 5, 2 slot 6.
  void RunSelfTestFlow(const std::uint8_t* slc_bitmap, const std::uint8_t* lc8_bitmap, int form);
  // The bitmap pages of one list read into `out`, page k of block j being
  // bitmap page j x (pages per block) + k; false at the first bad page unless
  // `go_on`, which goes on with the next block and reports through `any_failed`.
  bool ReadBitmapPages(int list, std::span<std::uint8_t> out, bool go_on, bool* any_failed);
  bool MergeCisBadLists(std::span<std::uint8_t> bitmap);
  // One bitmap block of a list written and read back; false on any failure.
  bool WriteBitmapBlockPages(std::uint8_t zone, std::uint8_t block, int entry,
                             std::span<const std::uint8_t> bitmap);

  // --- Hidden block reservation and card-mode selection --------------------------
  struct ModeSelection;
  std::uint8_t SelectCardMode(std::uint8_t* boot_info, int baseline, const std::uint8_t* params,
                              bool for_speed);
  // Whether the firmware bin of the current card-mode table holds an entry of
  // `type`; both codes of `mode` (its swap code and the read-retry code).
  bool HasFirmwareEntry(std::uint8_t type, std::uint32_t* size = nullptr) const;
  bool HasModeCodes(int mode) const;
  // What `mode` gives the drive, measured on the stored bitmap.
  ModeFit EvaluateCardMode(ModeSelection& selection, int mode);
  std::uint16_t m_wHiddenBlockCount = 0;
  std::array<std::uint8_t, kHiddenQueueBytes> m_HiddenFreeQueue{};

  std::u16string m_strProgramFolder;
  std::int32_t m_nCapacityBlocks = 0;
  std::uint32_t m_dwPageLength = 0;
  std::array<std::uint8_t, kIdPageBytes> m_IDPage{};
  std::unique_ptr<std::uint8_t[]> m_pPageBuffer;
  std::unique_ptr<std::uint8_t[]> m_pInitWorkBuffer;
  std::int32_t m_nScsiTimeout = kDeviceScsiTimeoutS;
  std::int32_t m_nCardMode = 1;
  std::int32_t m_nQCEmptyLunCheck = 0;
  std::u16string m_strDeviceString;
  std::u16string m_strPartNoText;
  std::u16string m_strCardModeText;
  std::array<std::int32_t, kBinLevels> m_BinCapacity{};
  std::int32_t m_nCEMapMatch = 0;
  std::int32_t m_nBinCount = 0;
  std::int32_t m_nMPType = 0;
  std::int32_t m_nCISBlockRead = 0;
  std::int32_t m_nFilterMismatch = 0;
  std::uint8_t m_bExpectedVoltage = 2;  // 0 or 1 from the CIS options; 2 or more: no check
  std::int64_t m_llMPStartTime = 0;
  // The bitmap GetAllBlocksStatus last read from the drive in this job, and
  // the bytes that chose the blocks and pages it came from.
  struct ReadBitmap {
    std::vector<std::uint8_t> source;
    std::unique_ptr<std::array<std::uint8_t, kBlockBitmapBytes>> bits;
  };
  ReadBitmap m_ReadBitmap;
  std::array<std::uint8_t, kBootDataBytes> m_BootData{};
  std::unique_ptr<std::array<std::uint8_t, kBootWorkAreaBytes>> m_pBootWorkArea;
  std::unique_ptr<CardModeTable> m_pCardModeTable;
  std::unique_ptr<std::array<std::uint8_t, kBootBufferBytes>> m_pBootBuffer;
  std::array<std::uint8_t, kBootParamRecordBytes> m_BootParams{};
  std::array<std::uint8_t, kCisInfoCopyBytes> m_CISInfo{};
  std::atomic<std::int32_t> m_nStopFlag{0};
  std::int32_t m_nPort;
  _stDIDeroSetting* m_pSettings;
  platform::Clock& m_clock;

  // --- Device information ---
  // The integer value of `key` in section DIDero of the settings file in the
  // program folder; 0 (not the default) when the file does not exist.
  std::int32_t ReadDIDeroIniInt(std::u16string_view key, std::int32_t default_value) const;
  // Copies the 20 bin capacities of the settings into the device; the number of
  // leading ones greater than 0.
  int CopyBinLevelList();
  // The engine's share table stored on the drive (2,048 bytes); 1 when a table
  // with its tag was found, else 0.
  int ReadShareTableFromFlash(std::span<std::uint8_t, kShareTableBytes> out);
  // The ECC codec and encryption library, loaded by name for one read; null
  // when either is missing or incomplete.
  virtual std::unique_ptr<StoredTableCodec> LoadStoredTableCodec() const;
  // Steps of GetDevInfo.
  void FillDevInfoFlash(_stDevInfo& info, int mode);
  void FillDevInfoFromCis(_stDevInfo& info);
  // The LUN sizes, USB IDs, serial and INQUIRY texts of the CIS.
  void FillDevInfoCisFields(_stDevInfo& info);
  void FillDevInfoFromRecord(_stDevInfo& info);
  void FillDevInfoFromShareTable(_stDevInfo& info,
                                 std::span<const std::uint8_t, kShareTableBytes> table);
  bool FillDevInfoPartNumber(_stDevInfo& info);
  void FillDevInfoFromBoot(_stDevInfo& info);
  void SetDevInfoBin(_stDevInfo& info, std::uint64_t mib);
  bool ShareTableScanHit(StoredTableCodec& codec, int pass, int i, int j, std::uint8_t retry,
                         std::span<std::uint8_t, kShareTableBytes> out);
  // --- USB descriptors, PIA and MP record of the CIS -----------------------------------
  // All write the CIS information member (the station's CIS image). The byte
  // layouts are in device/cis_records.h.
  // Both descriptor areas (CIS 128-479) from section ProductInfo and the serial
  // text (the device string); returns the second flagged ID-page byte.
  virtual int BuildUsbDescriptors();
  // Clears CIS 512-1023, fills the PIA from sections Partition and Capacity and
  // the boot information, then stores the scrambled MP record. Throws 62519
  // (rollback) when the layout does not fit or the LUN contents do not.
  virtual void UpdatePIA();
  // The MP record in clear at CIS 672 (kept from the drive for Update Information).
  virtual void BuildMPRecord();
  // BuildMPRecord, then scrambles CIS 672-1023; the key index (ignored).
  virtual int StoreScrambledMPRecord();
  // 1 when the configured LUN contents (copy folders, CD-ROM image) fit the PIA's LUNs.
  virtual int CheckLunContentFits();
  // 1 when the copy folder of LUN 0, 1 or 2 fits that LUN.
  virtual int CheckLunFolderFits(int lun);
  // The local time as "%Y/%m/%d_%H:%M:%S".
  std::u16string FormatMPTime(std::time_t time) const;
  // The time and program version the MP record carries: the current time and
  // the running program's file version.
  virtual std::time_t CurrentMPTime() const;
  virtual std::u16string ProgramVersionText() const;
  std::int32_t m_nBinIndex = 0;          // 1-based bin of the drive, set by UpdatePIA
  std::int32_t m_nDQSCalibration = 2;    // result of the CIS data build (0..2)
  // --- ISP, CIS and system-area writing ------------------------------------------------
  std::uint8_t m_bPrevDQSDelayU3 = 0xFF;
  std::uint8_t m_bPrevDQSDelayU2 = 0xFF;
  void EraseSwapCodeTable(std::uint8_t erase_mode);
  void FillSwapCodeBlocks(_VX_MODE_ADDRESS_K641 copy0, _VX_MODE_ADDRESS_K641 copy1,
                          std::uint8_t write_mode);
  // The CIS page's content: the drive's CIS (or the member) brought up to date.
  std::array<std::uint8_t, kCisInfoCopyBytes> AssembleCisCopy();
  void UpdateClockBytes(std::span<std::uint8_t, kCisInfoCopyBytes> cis);
  // --- Progress reporting, rollback and the init flows ---------------------------
  // Steps of the init flows owned elsewhere: the capacity planning and minimum
  // check of the re-MP flow.
  virtual void PrepareCapacityInfo();
  virtual int CheckCapacityMinimum();
  // Ejects the drive's volumes through the detection library (the device path
  // of the port's table entry); 1 when ejected.
  virtual int EjectDrive();
  // The window that gets the progress messages: the application's main window.
  virtual platform::Hwnd HostWindow() const;
  // The mode byte of init code I by `ScanLevel` and boot byte 36 bit 3.
  std::uint8_t GetInitOneMode() const;
  // Runs init entry, then init code I at 0xA000 with the boot buffer uploaded;
  // throws 61102 (rollback) when the run fails.
  void RunInitCodeOne(std::uint8_t sectors, std::uint8_t mode,
                      std::span<const std::uint8_t, kInitCodeIBytes> image);
  // Lowers the ECC level of boot byte 33 until the bad columns fit the spare.
  virtual void FitECCLevelToSpare();
  // The CE count that the init flows hand to PrepareCETable.
  int InitFlowCECount(bool any_force) const;
  // Packs the boot work area into a fresh buffer of TotalECCSectorNum x 1,024
  // bytes filled with `fill` and sends it; false when the send failed.
  bool SendBootBuffer(std::uint8_t fill);
  // The self-test flow or init code I, as the settings choose.
  void RunInitOneOrSelfTest();
  // Chooses another card mode after init code I when the settings ask for it;
  // true when the drive was brought up again in the new mode.
  bool ReselectCardMode();
  std::uint8_t PortSpeed() const;
  void SendPortRecord(_stShowMsgToPort& record, std::uint32_t count_message,
                      std::intptr_t count_lparam, bool count_waits);
  void BuildFinalSuccess(std::uint32_t code, _stShowMsgToPort& record);
  void BuildQCSuccess(std::uint32_t code, _stShowMsgToPort& record);
  // GetDevInfo and BuildResultText as the report calls them: a throwing one is
  // traced and counts as a failure, so the port always gets its record.
  bool SafeGetDevInfo(_stDevInfo& info, int mode);
  bool SafeBuildResultText(std::uint32_t code, _stShowMsgToPort& record, const _stDevInfo& info);

  resources::UiLanguage m_UiLanguage = resources::UiLanguage::kEnglish;
  std::unique_ptr<_stDevInfo> m_pSavedDevInfo = std::make_unique<_stDevInfo>();
  std::unique_ptr<_stShowMsgToPort> m_pSavedPortMessage = std::make_unique<_stShowMsgToPort>();
  std::int32_t m_nFormatDone = 1;
  // --- Job engine: serial numbers, result text and the finished-drive tests -----
  // Today's local date, for the date parts of serial numbers.
  virtual jobs::LocalDate LocalToday() const;
  std::int32_t m_nISPAndCISWritten = 0;  // "ISP and CIS written" mark
  // The copy-test routine (entry type 3 of the init-code bin), padded to whole
  // sectors; throws 62616 when it cannot be read.
  virtual std::vector<std::uint8_t> LoadCopyTestRoutine();
  // --- Re-MP of a produced drive and the capacity planning it shares with the init flows ---
  void SetFreeQueueCounts();
  // Recomputes boot bytes 109-111 for a high-speed link.
  virtual void RecalibrateClockBytes();
  // The buffers and steps of one re-MP run (device/k641a_remp_flow.h), and the
  // two parts of the full re-MP after the bitmap refresh.
  struct ReMPFlow;
  void ReMPChangeCardMode(ReMPFlow& flow);
  void ReMPRunInitCodeII(ReMPFlow& flow);
  // --- Job dispatch and the station MP sequence ----------------------------------
  // The self-test preparation that ends an MP of scan level 6.
  void PrepareSelfTest();
  void PrepareSelfTestInitCode();
  // The port's device path from the main window's table; empty when none.
  std::u16string PortDevicePath() const;
  // The port's entry of the main window's table; null when there is none.
  std::unique_ptr<UsbDeviceRecord> PortDeviceRecord() const;
  // The job start stamp: milliseconds on the device's clock, the unit the
  // elapsed MP time of the device information is measured in.
  virtual std::int64_t CurrentJobTime() const;
  std::array<std::uint8_t, 3> m_KeptCISBytes{0xFF, 0xFF, 0xFF};
  std::u16string m_strSavedElapsedTime;
};

}  // namespace qv::device
