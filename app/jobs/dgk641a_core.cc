// CDGK641A: the engine run of an MP, a ReMP or an information update on this
// path: the checks and preparation of the drive, the engine's input record,
// one engine object per attempt in the fixed call order, and the engine's
// status turned into the job's failure.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device/card_mode_selection.h"
#include "device/device_exception.h"
#include "device/device_io.h"
#include "device/device_trace.h"
#include "device/byte_order.h"
#include "device/flash_geometry.h"
#include "device/mp_status_code.h"
#include "device/port_commands.h"
#include "jobs/dg_errors.h"
#include "jobs/dg_host_callbacks.h"
#include "jobs/dgk641a.h"
#include "jobs/port_globals.h"
#include "platform/debug_output.h"
#include "platform/library.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "utility/utility.h"

namespace qv::jobs {

// The handles of one attempt's record slots, released when the attempt ends.
struct CDGK641A::DgAttemptHandles {
  // The engine's input record stores only the values of these handles, which FillDGInputRecord
  // makes anew for each attempt.
  platform::ScopedHandle device, bitmap, ecc_levels, host_flag, cis, page_record, progress, command;
  platform::ScopedHandle page_list0, page_list1, table0, table1;
  // table0 and table1 are made over the addresses of these two arrays, so the struct must stay
  // where it was filled. A zero entry is an empty one; the handles behind the others are owned by
  // the entries vector below.
  std::array<platform::Handle32, kBootBufferEntryCount> image_entries{};
  std::array<platform::Handle32, kBootBufferEntryCount> copy_entries{};
  std::vector<platform::ScopedHandle> entries;
  // The settings block of the configure and the serial text it names; the
  // block holds the secure LUN's password, so it is wiped when the attempt ends.
  _stConfigSetting_K641 setting{};
  // serial_handle is made over this string's own buffer, so the text must not change while the
  // handle is in use. FillDGConfigSetting resets the handle before it assigns a new text.
  std::u16string serial;
  platform::ScopedHandle serial_handle;
  ~DgAttemptHandles() {
    // The writes go through a volatile pointer because a compiler may drop a plain memset on an
    // object that is about to die, and the password would then stay in memory.
    volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(&setting);
    for (std::size_t b = 0; b < sizeof setting; ++b) bytes[b] = 0;
  }
};

namespace {

using device::CTQDeviceException;

// Message ids carried by the exceptions of this path; FailedScanCode also picks from them when a
// scan fails.
constexpr std::uint32_t kFlashModelUnsupported = 62570;  // "Can't support the Flash Model"
constexpr std::uint32_t kFilterMismatch = 62578;     // "Flash is not the same as filter setting"
constexpr std::uint32_t kPreloadCisFailed = 61126;   // "Preload Default CIS Option value failed"
constexpr std::uint32_t kWrongChannel = 61130;       // "Wrong Channel Setting"
constexpr std::uint32_t kCapacityMinimum = 62552;    // "Current Good_LBA_Blk do not meet the min requirement"
constexpr std::uint32_t kCheckCapacityError = 62598;  // "Check Capacity Error"
constexpr std::uint32_t kBootBlockFailed = 61112;    // "Generate Boot Block Failed"
constexpr std::uint32_t kRetryCodeFailed = 61113;    // "Load Retry code Failed"
constexpr std::uint32_t kShareTableNotFound = 63046; // "Share Table Not Found"
constexpr std::uint32_t kInitOneFailed = 61102;      // "UFD_EXECUTE_INIT_I_FAIL"
constexpr std::uint32_t kSetBootFailed = 62540;      // "DG_CMD_SET_BOOT_FAIL"
constexpr std::uint32_t kDoMPFirst = 62572;          // "Please Do MP First"
constexpr std::uint32_t kFlashMixed = 63042;         // "UFD_DB_FLASH_MIXED_FAIL"
constexpr std::uint32_t kSortFileFailed = 62597;     // "Load SortOut File failed"
constexpr std::uint32_t kOpenInitOneFailed = 61106;  // "Open init code I Failed"
constexpr std::uint32_t kDeviceRemoved = 62561;      // "Device Removed"
constexpr std::uint32_t kCommandTimeout = 62588;     // "Vendor command timeout"
constexpr std::uint32_t kRBPinFailed = 62555;        // "RB Pin doesn't work"

// Values of the engine's bErrorCode; DoDGCore acts on them only when xResult is 0.
constexpr std::uint8_t kSectorTestFailed = 49;
constexpr std::uint8_t kDdrTestFailed = 50;
// A chip that fails its DDR test every time ends its job after this many.
constexpr int kDdrAttempts = 3;
// Goes into m_byRetryState after a failed DDR test, and the next attempt hands it to
// SetForceSDR_SectorIndex.
constexpr std::uint8_t kRetrySlowMode = 3;
// Status bytes that LastDgStatus can give for the port; FailedScanCode compares against them.
constexpr std::uint8_t kStatusReady = 0x91;
constexpr std::uint8_t kStatusTimeout = 0x93;
constexpr std::uint8_t kStatusNoFlashModel = 0x94;
constexpr std::uint8_t kStatusRBPin = 0x8E;

constexpr int kMPTypeReMP = 2;
constexpr int kMPTypeUpdate = 3;
constexpr std::size_t kTypeByte = 136;
constexpr std::uint8_t kTypeAA = 16, kTypeBA = 17;
constexpr std::size_t kImageEcc = 499, kImagePageRepeat = 502, kImageUploadKB = 256;
constexpr std::size_t kCisEraseRepeat = 63, kCisPageRepeat = 30;
constexpr std::size_t kSortOutMixByte = 1502;
constexpr std::size_t kCardPseudoPlane = 1732;
constexpr std::size_t kCardBadColumn1 = 604, kCardBadColumn2 = 608;
constexpr std::size_t kCardPageList0 = 3828, kCardPageList1 = 5876;
constexpr char kOldestVersion[] = "18.0130";
constexpr std::size_t kVersionChars = 7;
constexpr std::size_t kRecordScanLevel = 42;  // stored MP record: the scan level it was made with
constexpr platform::HandleKind kHostDevice = platform::HandleKindCode("KDEV");

// Where each entry of a host pointer table lies in the boot-information image.
constexpr std::array<std::size_t, kBootBufferEntryCount> kImageSections = {
    0, 0x400, 0x500, 0x800, 0x2800, 0x3000, 0x3A00, 0x3E00, 0x4000, 0x4200, 0x4A00, 0x4C00, 0x5400};

// Picks the ECC index from the high four bits of the boot byte and ignores the low ones: 0x2F
// gives 8, 0x45 gives 12 and 0x30 falls to the default 4.
std::uint8_t DefaultEccIndex(std::uint8_t boot32) {
  switch (boot32 >> 4) {
    case 2:
      return 8;
    case 4:
    case 5:
    case 8:
      return 12;
    default:
      return 4;
  }
}

// A setting of 1 or 2 is passed on as it is. With 0 the optimize type decides: types 0 and 3 ask
// for 2, the others for 0. A setting above 2 also gives 0.
std::uint8_t PlaneRequest(std::uint8_t multi_plane, std::uint8_t optimize_type) {
  if (multi_plane == 1) return 1;
  if (multi_plane == 2) return 2;
  if (multi_plane == 0) return (optimize_type == 0 || optimize_type == 3) ? 2 : 0;
  return 0;
}

// True when the stored version text (its first seven bytes) is newer than the
// oldest one whose sort-out a ReMP can take.
bool NewerThanOldest(std::span<const std::uint8_t> record) {
  // Compares byte by byte, which orders the versions correctly because the digits stand in fixed
  // places: "18.0131" is newer, while "18.0130" itself and "17.9999" are not. The record must hold
  // at least seven bytes. Seven bytes of 0xFF count as newer, seven zeros do not.
  return std::lexicographical_compare(kOldestVersion, kOldestVersion + kVersionChars,
                                      record.begin(), record.begin() + kVersionChars);
}

}  // namespace

// Returns 1 whenever it returns; each failure it detects leaves as an exception. The flash must be
// identified first, because the flow works from the ID page and card mode of the drive.
int CDGK641A::DoDGMP() {
  if (IdentifyDGFlash() != 1) throw CTQDeviceException(false, kFlashModelUnsupported);
  DoDGMPFlow(m_nMPType == kMPTypeReMP ? 1 : 0);
  return 1;
}

// The argument is ignored: this entry runs the flow as a ReMP whatever m_nMPType says, except that
// DoDGMPFlow still returns at once for an update.
void CDGK641A::DoExecInitCode_ReMP(int) { DoDGMPFlow(1); }

// Runs one drive from a clean state: clears the records and host buffers, checks the flash against
// filter and support, prepares the CIS, lets DoDGCore do the engine work and then checks the
// capacity reached. An information update returns before anything is touched. Failures are thrown,
// so a normal return means the capacity checks passed as well.
void CDGK641A::DoDGMPFlow(int remp) {
  if (m_nMPType == kMPTypeUpdate) return;
  // Clearing happens here, once per run and not per attempt, so values put into the record during
  // one attempt are still there when DoDGCore tries again.
  std::memset(m_pSortInfo.get(), 0, sizeof(_stSort_Info_K641));
  m_PageTblRecord = {};
  m_CisWritten.reset();
  m_ConfigTbl = {};
  std::fill_n(m_pHostBitmap.get(), kHostBitmapBytes, 0);
  std::fill_n(m_pHostFlag.get(), kHostFlagBufferBytes, 0);
  std::fill_n(m_pEccLevelTable.get(), kEccLevelTableBytes, 0);
  // The flag is set before the throw so that a mismatch can still be told from other failures once
  // the exception has been handled.
  if (CheckFlashFilter() == 0) {
    m_nFilterMismatch = 1;
    throw CTQDeviceException(true, kFilterMismatch);
  }
  CheckFlashSupport();
  // Asked once, before the eject, and the same answer decides below whether the CIS is kept.
  const bool swap = IsRunningSwapCode() == 1;
  if (swap) EjectDrive();

  auto& image = *m_pBootWorkArea;
  // The repeat count comes from the CIS only after an earlier run has written one. 0 and 0xFF, as
  // cleared or erased memory reads, are no usable count and become 1.
  m_byDgEraseRepeat = m_nISPAndCISWritten != 0 ? m_CISInfo[kCisEraseRepeat] : 1;
  if (m_byDgEraseRepeat == 0 || m_byDgEraseRepeat == 0xFF) m_byDgEraseRepeat = 1;
  // The image entry is the one that lasts: the next step clears the CIS again except for a ReMP on
  // swap code, and DoDGCore copies the count from the image to the CIS after the scan.
  if (image[kImagePageRepeat] == 0 || image[kImagePageRepeat] == 0xFF) {
    image[kImagePageRepeat] = 1;
    m_CISInfo[kCisPageRepeat] = 1;
  }
  // Only a ReMP of a drive that runs swap code keeps the CIS it has; in the other cases it is
  // zeroed and built again from the part number.
  if (remp == 0 || !swap) {
    m_CISInfo.fill(0);
    if (BuildCISPartNo() == 0) throw CTQDeviceException(true, kPreloadCisFailed);
  }
  SetDGCISOptionBytes();
  // A setting of 0 turns the check off. Otherwise at least that many CEs must answer with the
  // first one's ID: with 4 set, 2 matching CEs end the job and 4 or more pass.
  const std::uint8_t channels = m_pSettings->FlashSetting.FlashChannel;
  if (channels != 0 && device::CountCEsWithFirstID(m_DgIdPage) < channels)
    throw CTQDeviceException(true, kWrongChannel);
  // Stop requests are looked at on both sides of the engine run; one found afterwards throws
  // before the drive is marked as written.
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, device::kUserStopsCode);
  DoDGCore(remp);
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, device::kUserStopsCode);
  // Reached only when DoDGCore returned without throwing. It lets the next run take its erase
  // repeat from the CIS, and it is set before the capacity checks, so a drive that fails those is
  // still marked.
  m_nISPAndCISWritten = 1;
  if (CheckCapacityMinimum() != 1) throw CTQDeviceException(true, kCapacityMinimum);
  if (CheckCapacityFitsFlash() != 1) throw CTQDeviceException(true, kCheckCapacityError);
}

// Prepares the boot data and retry code, then loops over attempts until one yields a scan status.
// An attempt uploads the boot information, gets its sort-out from the drive or a file, fills the
// record, makes an engine and scans; after a good scan the same engine configures the drive. The
// results are then copied back into the members. It returns 0 on success and throws on failure, so
// the return value tells the caller nothing.
int CDGK641A::DoDGCore(int remp) {
  const auto& option = m_pSettings->DIDeroOption;
  _stSort_Info_K641& r = *m_pSortInfo;
  auto& image = *m_pBootWorkArea;
  r.nSortingTableExist = 0;
  // A ReMP starts at 3 and TakeReMPSortOut replaces that with the state it finds; an MP stays at
  // 0.
  r.nMPInitialState = remp != 0 ? 3 : 0;
  std::memset(r.bHostBlock, 0, sizeof r.bHostBlock);
  r.bOnePassSortOption = GetUsedBinLevelColumns();

  if (PrepareDGBootData(remp) == 0) throw CTQDeviceException(true, kBootBlockFailed);
  // The retry code may be skipped only by a ReMP on a drive with the boot signature, and bit 0x10
  // of ForceOption makes it load even then.
  const bool skip_retry_code =
      remp != 0 && HasDGBootSignature() != 0 && (option.ForceOption & 0x10) == 0;
  if (!skip_retry_code && LoadDGRetryCode() == 0) throw CTQDeviceException(true, kRetryCodeFailed);

  // The sorting library's version, by the file the engine loads.
  m_strBinSortVersion.clear();
  const std::u16string binsort =
      m_strProgramFolder + platform::FromUtf8(platform::SharedLibraryFileName(u"BinSort_K537.dll"));
  utility::GetFileVerInfo(binsort, &m_strBinSortVersion);

  const bool swap = IsRunningSwapCode() == 1;
  // Emptied first so that a level read from an earlier drive cannot stay: without a value
  // FillDGConfigSetting uses the scan level of the settings.
  m_byStoredScanLevel.reset();
  if (remp != 0 && swap) {
    std::array<std::uint8_t, device::kMPRecordBytes> stored{};
    const bool readable = ReadStoredMPRecord(stored) == 1;
    if (readable) m_byStoredScanLevel = stored[kRecordScanLevel];
    // Bit 0x02 of SkipDGFlag waives the version check. A record that cannot be read is not refused
    // here either; the sort-out read in TakeReMPSortOut decides about such a drive.
    if ((option.SkipDGFlag & 0x02) == 0 && readable && !NewerThanOldest(stored))
      throw CTQDeviceException(true, kShareTableNotFound);
    // Bit 0x08 forces a CIS built from the part number, even though DoDGMPFlow kept the drive's
    // own for this kind of ReMP.
    if ((option.ForceOption & 0x08) != 0) {
      m_CISInfo.fill(0);
      if (BuildCISPartNo() == 0) throw CTQDeviceException(true, kPreloadCisFailed);
    }
  }

  // The buffer is arranged once; each pass of the loop below uploads it again.
  ArrangeBootBuffer(*m_pBootBuffer);
  ResetDevice(4, 8);
  if (LoadInitMain() == 0) throw CTQDeviceException(true, kInitOneFailed);

  // Declared outside the try block so that the handler can still destroy an engine left by a
  // failed attempt.
  std::unique_ptr<DgEngine> engine;
  try {
    bool erase_done = false;
    int ddr_failures = 0;
    std::optional<_stDll_Status_K641> scan;
    // Two paths start the loop again: the one-time erase and a failed DDR test. Both reset the
    // device and load the init code first, since the next pass begins by uploading the boot
    // information. Both are bounded, by erase_done and kDdrAttempts.
    while (!scan) {
      // Every attempt starts without a status seen.
      ClearDgStatus(m_nPort);
      // The upload length comes from the drive: it may not reach past the buffer.
      const std::size_t upload = std::size_t{image[kImageUploadKB]} * 1024;
      if (upload > m_pBootBuffer->size() ||
          device::UstorSetBootInfo(m_clock, *m_pBootBuffer, static_cast<std::uint16_t>(upload),
                                   m_nPort, static_cast<std::uint32_t>(m_nScsiTimeout)) == 0)
        throw CTQDeviceException(true, kSetBootFailed);

      const bool signature = HasDGBootSignature() != 0;
      if (remp != 0) {
        TakeReMPSortOut(signature);
      } else {
        if (option.LoadSortingFile != 0 && ReadSortDataHex() != 1)
          throw CTQDeviceException(true, kSortFileFailed);
        if (swap) SetDGFlashTimingMode();
        // An MP that loads a sorting file or finds swap code running erases the drive first. The
        // flag lets the second pass go on to the engine instead of erasing again.
        if (!erase_done && (option.LoadSortingFile != 0 || swap)) {
          if (EraseAllDGBlocks() == 0) throw CTQDeviceException(true, kInitOneFailed);
          erase_done = true;
          ResetDevice(4, 8);
          if (LoadInitMain() == 0) throw CTQDeviceException(true, kInitOneFailed);
          continue;
        }
      }
      // Also needed for a ReMP when the drive shows no boot signature, since it then goes on much
      // as a first MP does.
      if (remp == 0 || !signature) {
        if (IsPartCodeDE1B() || IsPartCodeDE1E() || IsPartCodeDF1F() || IsPartCodeDF1G()) {
          SetDGFeatureF5();
          if (IsPartCodeDE1B()) ReadDGCmd43Byte();
        }
        if (CheckDE47ReadMode() == 0) throw CTQDeviceException(true, kOpenInitOneFailed);
      }

      DgAttemptHandles handles;
      FillDGInputRecord(remp, handles);
      const std::uint8_t type = m_DgIdPage[kTypeByte];
      // No engine is made for any other type. The all-zero status counts as a failed scan, so it
      // ends the loop and leads to the throw behind it.
      if (type != kTypeAA && type != kTypeBA) {
        scan = _stDll_Status_K641{0, 0, 0};
        break;
      }
      const std::array<int, 2> sector_test_fail{};
      // Zero-filled and one character longer than what is copied, so a long name is cut and still
      // ends with a zero.
      char16_t mp_bin[kDgNameChars] = {};
      std::copy_n(m_strBinFile.begin(), std::min(m_strBinFile.size(), kDgNameChars - 1), mp_bin);
      DgEngineArgs args;
      args.record = &r;
      args.bin_folder = m_szBinFolder;
      args.scode_name = m_szSCodeName;
      args.mcode_name = m_szMCodeName;
      args.mp_bin_name = mp_bin;
      args.remp = remp;
      args.sector_test_fail = sector_test_fail.data();
      args.tool_tag = kDgToolTag;
      args.clock = &m_clock;
      // Without a factory, or when it gives no engine, the attempt ends with the same all-zero
      // failed status as an unknown type.
      engine = m_EngineFactory ? m_EngineFactory(args) : nullptr;
      if (!engine) {
        scan = _stDll_Status_K641{0, 0, 0};
        break;
      }
      engine->SetSortotBuffer(m_pKeptSortOut->data());
      // 0 and 0xFF mean that no retry is asked for. After a DDR failure the value is 3, so the
      // next engine also gets the kept sort-out and the forced index.
      if (m_byRetryState != 0 && m_byRetryState != 0xFF) {
        engine->SetOrgSortout(m_pKeptSortOut->data());
        engine->SetForceSDR_SectorIndex(m_byRetryState);
      }
      m_stDllStatus = engine->fnDgInitScan();
      // The counter moves only when the DDR test is what failed. Failures one and two start again;
      // at the third, 3 < 3 is false, so the status becomes the scan result and is thrown after
      // the loop.
      if (m_stDllStatus.xResult == 0 && m_stDllStatus.bErrorCode == kDdrTestFailed &&
          ++ddr_failures < kDdrAttempts) {
        platform::OutputDebugText(u"DLL_DDR_TEST_FAIL retry\r\n");
        m_byRetryState = kRetrySlowMode;
        // The engine goes before the continue, because leaving the loop body releases the handles
        // its record names.
        engine.reset();
        if (m_nStopFlag.load() != 0 || IsPortAborted(m_nPort))
          throw CTQDeviceException(true, device::kUserStopsCode);
        ResetDevice(4, 8);
        if (LoadInitMain() == 0) throw CTQDeviceException(true, kInitOneFailed);
        continue;
      }
      // Thrown straight away, so a failed sector test keeps its own message and never passes
      // through FailedScanCode, which might replace it by the state of the port.
      if (m_stDllStatus.xResult == 0 && m_stDllStatus.bErrorCode == kSectorTestFailed)
        throw CTQDeviceException(true, DGErrorToStringID(kSectorTestFailed));
      scan = m_stDllStatus;
      if (scan->xResult != 0) {
        // The engine and the attempt's handles live on through the configure.
        if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, device::kUserStopsCode);
        GetTargetCapacityBlocks();
        std::copy_n(image.begin(), device::kBootDataBytes, m_BootData.begin());
        // The handles go along because the settings block and the serial text live in them and
        // have to last through the configure.
        const _stDll_Status_K641 configured = ConfigureEngine(*engine, handles);
        if (configured.xResult == 0)
          throw CTQDeviceException(true, DGErrorToStringID(configured.bErrorCode));
        // Has a value only after a successful configure; DoDGMPFlow empties it at the start of
        // each run.
        m_CisWritten = m_CISInfo;
        // Copied a second time because the engine holds handles into the image and the configure
        // can change it after the first copy.
        std::copy_n(image.begin(), device::kBootDataBytes, m_BootData.begin());
      }
      engine.reset();  // before the attempt's handles go
    }

    // What the engine left, after a scan of either outcome.
    m_nCardMode = image[0];
    // The engine's value is kept in the member and in the CIS, where DoDGMPFlow reads it back at
    // the start of a later run.
    m_byDgEraseRepeat = r.bFlashOperation;
    m_CISInfo[kCisEraseRepeat] = r.bFlashOperation;
    // The bin table makes a round trip: FillDGInputRecord gives these capacities to the engine,
    // and its version of them is taken back here, even after a failed scan.
    std::memcpy(m_BinCapacity.data(), r.dwBinLevelTbl, sizeof r.dwBinLevelTbl);
    m_CISInfo[kCisPageRepeat] = image[kImagePageRepeat];
    // Thrown only after the copies above, and inside the try block, so that the handler's clean-up
    // runs too.
    if (scan->xResult == 0) throw CTQDeviceException(true, FailedScanCode(*scan));
  } catch (const CTQDeviceException&) {
    engine.reset();
    // Only the two bytes at 482 are refreshed on failure, the bad-block count that
    // FillDgDevInfoBlocks reads; the rest of m_BootData stays as it was.
    std::copy_n(image.begin() + 482, 2, m_BootData.begin() + 482);
    throw;
  }
  engine.reset();
  return 0;
}

// Finds the sort-out a ReMP starts from and sets nMPInitialState and nSortingTableExist to match.
// The share table in flash comes first when the option is on and the signature is absent;
// otherwise the table stored on the drive is read. A drive that offers neither ends the job.
void CDGK641A::TakeReMPSortOut(bool signature) {
  const auto& option = m_pSettings->DIDeroOption;
  _stSort_Info_K641& r = *m_pSortInfo;
  std::memset(r.bSortOutArea1, 0, kSortOutAreaBytes);
  // A loaded share table sets the state to 0, which skips the stored table below. When loading
  // fails and the signature is still absent, the drive has nothing to start from and needs an MP
  // first.
  if (option.LoadShareTable != 0 && !signature) {
    if (LoadShareTableFromFlash() == 1)
      r.nMPInitialState = 0;
    else if (HasDGBootSignature() == 0)
      throw CTQDeviceException(true, kDoMPFirst);
  }
  if (r.nMPInitialState != 0) {
    if (ReadStoredSortTable(1, SortOut(), 0) == 0) throw CTQDeviceException(true, kShareTableNotFound);
    // With this bit the table is written out as a hex dump and must come from mixed flash:
    // CheckDGFlashMix has to be nonzero and the top bit of the mix byte clear.
    if ((option.SkipDGFlag & 0x02) != 0) {
      WriteSortDataHex(u"SortData_Out_K641", SortOut());
      if (CheckDGFlashMix() == 0 || (SortOut()[kSortOutMixByte] & 0x80) != 0)
        throw CTQDeviceException(true, kShareTableNotFound);
    }
    // With the signature the state is 1 on swap code and 2 otherwise. Without it the run counts as
    // initial, state 0, and the value 4 tells the engine that a sorting table exists.
    if (signature) {
      r.nMPInitialState = IsRunningSwapCode() == 1 ? 1 : 2;
    } else {
      r.nSortingTableExist = 4;
      r.nMPInitialState = 0;
    }
    // Mixed flash overrides the choice just made: a drive set to state 1 above ends at 0 here,
    // provided its stored sort-out matches; if it does not, the job ends.
    if ((SortOut()[kSortOutMixByte] & 0x80) == 0 && CheckDGFlashMix() != 0) {
      if (CompareStoredSortOut() != 1) throw CTQDeviceException(true, kFlashMixed);
      r.nMPInitialState = 0;
      r.nSortingTableExist = 0;
    }
  }
}

// Turns a failed scan into the message id to throw. The engine's own error is the fallback; a
// missing device, an abort and the last port status take its place, in that order.
std::uint32_t CDGK641A::FailedScanCode(const _stDll_Status_K641& status) {
  // Read before the mode switches below, so that it is the status the scan left.
  const std::optional<std::uint8_t> last = LastDgStatus(m_nPort);
  // Turns false only for error 1 with a known status other than ready; when no status was seen,
  // the drive counts as present.
  bool present = true;
  if (status.bErrorCode == 1 && last) present = *last == kStatusReady;
  const device::DeviceIo io = Io();
  device::SwitchMode(io, 2);
  device::SwitchMode(io, 0);
  const bool no_path = PortDevicePath().empty();
  std::uint32_t code = DGErrorToStringID(status.bErrorCode);
  // The order matters. A timeout without a device path is a removal, and with a path a command
  // timeout unless the port was aborted. For error 1 with status 0x94 and no path, present is
  // false, so the flash-model message is chosen. An empty status equals none of these values.
  if (no_path && (present || last == kStatusTimeout))
    code = kDeviceRemoved;
  else if (IsPortAborted(m_nPort))
    code = device::kUserStopsCode;
  else if (!no_path && last == kStatusTimeout)
    code = kCommandTimeout;
  else if (last == kStatusNoFlashModel)
    code = kFlashModelUnsupported;
  else if (last == kStatusRBPin)
    code = kRBPinFailed;
  // The trace shows the engine's raw error, which may differ from the id returned.
  device::TraceDeviceMessage(u"[%d][ERROR][DoDGCore] %sError: %d\n", m_nPort,
                             DGStepText(status.bStep).c_str(), static_cast<int>(status.bErrorCode));
  return code;
}

// Fills the configuration table and settings block, hands both to the engine and returns the
// status of its configure; the caller turns a zero xResult into an exception.
_stDll_Status_K641 CDGK641A::ConfigureEngine(DgEngine& engine, DgAttemptHandles& handles) {
  const auto& s = *m_pSettings;
  m_ConfigTbl = {};
  // Despite its name the field receives the number of CEs that share the first ID, not a size.
  m_ConfigTbl.dwCapacity = static_cast<std::uint32_t>(device::CountCEsWithFirstID(m_DgIdPage));
  m_ConfigTbl.nHiddenFreeQBlkNum = 64;
  m_ConfigTbl.nDataFreeQBlkNum = 64;
  m_ConfigTbl.MaxLogCnt = s.DIDeroOption.HiddenQ;
  m_ConfigTbl.MaxZone0Log = s.DIDeroOption.DataQ;
  m_ConfigTbl.nBlockLimit = static_cast<std::uint32_t>(m_nCapacityBlocks);
  m_ConfigTbl.nBinLevelNum = static_cast<std::uint32_t>(m_nBinCount);
  m_ConfigTbl.dwBinLevelMask = static_cast<std::uint32_t>(s.CapacitySetting.BinFixCapacity);
  m_ConfigTbl.nBinLevelSelected = static_cast<std::uint32_t>(m_nBinIndex);
  FillDGConfigSetting(handles.setting, handles.serial, handles.serial_handle);
  // Holds only pointers to the table and the attempt's settings block. It is a local, so the
  // configure that uses it has to run before this method returns.
  _stConfig_Info_K641 config{&m_ConfigTbl, &handles.setting, 0};
  engine.DoSetConfigParam(&config);
  return engine.fnDgInitConfigure();
}

// Makes the attempt's handles and writes the record the engine is created from. It leaves
// nMPInitialState and nSortingTableExist alone, since TakeReMPSortOut or DoDGCore has already set
// them.
void CDGK641A::FillDGInputRecord(int remp, DgAttemptHandles& h) {
  using namespace dginit_k641_handle;
  const _stDIDeroSetting& s = *m_pSettings;
  const auto& o = s.DIDeroOption;
  const auto& f = s.FlashSetting;
  const auto& c = s.CapacitySetting;
  _stSort_Info_K641& r = *m_pSortInfo;
  auto& image = *m_pBootWorkArea;
  const std::uint8_t* table = CardModeBytes();

  h.device = platform::ScopedHandle(this, kHostDevice);
  h.bitmap = platform::ScopedHandle(m_pHostBitmap.get(), kHostBitmap);
  h.ecc_levels = platform::ScopedHandle(m_pEccLevelTable.get(), kEccLevelTable);
  h.host_flag = platform::ScopedHandle(m_pHostFlag.get(), kHostFlagWord);
  h.cis = platform::ScopedHandle(m_CISInfo.data(), kCISImage);
  // Both image tables: the second over a copy taken now, its entries 9 and 10
  // into the image itself and 12 and 13 empty.
  std::copy_n(image.begin(), std::min(image.size(), m_pBootInfoCopy->size()), m_pBootInfoCopy->begin());
  for (std::size_t e = 0; e < kBootBufferEntryCount; ++e) {
    h.entries.emplace_back(image.data() + kImageSections[e], kBootBufferEntry);
    h.image_entries[e] = h.entries.back().get();
    // The index counts from 0, so 11 and 12 are the last two entries; their copy handles keep the
    // zero they were initialised with.
    if (e == 11 || e == 12) continue;
    // For indexes 8 and 9 both tables name the same bytes, at 0x4000 and 0x4200 of the image, so a
    // change made through one table shows in the other.
    std::uint8_t* copy = (e == 8 || e == 9) ? image.data() + kImageSections[e]
                                            : m_pBootInfoCopy->data() + kImageSections[e];
    h.entries.emplace_back(copy, kBootBufferEntry);
    h.copy_entries[e] = h.entries.back().get();
  }
  h.table0 = platform::ScopedHandle(h.image_entries.data(), kBootBufferArray);
  h.table1 = platform::ScopedHandle(h.copy_entries.data(), kBootBufferArray);
  auto* card = const_cast<std::uint8_t*>(table);
  h.page_list0 = platform::ScopedHandle(card + kCardPageList0, kPageList);
  h.page_list1 = platform::ScopedHandle(card + kCardPageList1, kPageList);
  // Stores the handle values of both page lists, so it has to follow their creation and come
  // before the record gets its own handle.
  m_PageTblRecord = {m_wPageListCount[0], h.page_list0.get(), m_wPageListCount[1], h.page_list1.get()};
  h.page_record = platform::ScopedHandle(&m_PageTblRecord, kPageTableRecord);
  h.progress = platform::ScopedHandle(reinterpret_cast<void*>(&HostProgressCallback), kProgressCallback);
  h.command = platform::ScopedHandle(reinterpret_cast<void*>(&HostScsiCmdCallback), kCmdCallback);
  InstallHostContext();

  r.bPort = static_cast<std::uint8_t>(m_nPort);
  r.dwUserData = h.device.get();
  if (remp == 0 && o.LoadSortingFile != 0) r.bFlags |= 0x08;
  // Without ChangeOptimize both rates are 255, which lies outside the range of a percentage.
  r.fCapRate = f.ChangeOptimize != 0 ? device::ParsePercentage(f.ChangeTypePercentage) : 255.0f;
  r.fSLCModeCapRate = f.ChangeOptimize != 0 ? device::ParsePercentage(f.ChangeSLCModePercentage) : 255.0f;
  r.nChangeOptimize = f.ChangeOptimize;
  r.nHWWriteProtect = s.PartitionSetting.EnableHWWriteProtect;
  r.bVxChip = 6;
  // The setting counts from 1, and 0 leaves the choice open: 9 gives index 8. With 0, a ReMP on
  // swap code keeps the index in its image, and the other runs derive one from boot byte 32.
  if (f.ECC != 0)
    r.bAllowEcc = static_cast<std::uint8_t>(f.ECC - 1);
  else if (remp != 0 && IsRunningSwapCode() == 1)
    r.bAllowEcc = image[kImageEcc];
  else
    r.bAllowEcc = DefaultEccIndex(m_BootData[32]);
  // A packed text field: byte copies only.
  std::memset(r.szBinSortVersion, 0, sizeof r.szBinSortVersion);
  // At most 259 characters, or 518 bytes, are copied; the memset leaves zeros behind a shorter
  // text.
  std::memcpy(r.szBinSortVersion, m_strBinSortVersion.data(),
              std::min<std::size_t>(m_strBinSortVersion.size(), 259) * sizeof(char16_t));
  r.hHostBitmap = h.bitmap.get();
  r.hEccLevelTbl = h.ecc_levels.get();
  r.hHostFlag = h.host_flag.get();
  // Packs level and check into one number: level 2 with check 1 gives 2 * 8 + 1 + 9 = 26. This is
  // the level of the settings, whereas the configure block prefers the one stored on the drive.
  r.bType = static_cast<std::uint8_t>(f.ScanLevel * 8 + f.LLFCheck + 9);
  r.bPattern = f.Pattern;
  r.bScanCnt = f.LLFScanTimes;
  r.bScanBlkMode = f.ScanBlockMode;
  r.n565 = 64;
  r.n569 = 64;
  r.nLoadSingleT = o.LoadSingleT;
  r.bRModeMaxCnt = o.RModeMaxCnt;
  r.bOptimizeType = f.OptimizeType;
  r.bPlaneRequest = PlaneRequest(f.MultiPlane, f.OptimizeType);
  r.bCacheProgram = f.CacheProgram;
  std::memcpy(r.dwBinLevelTbl, m_BinCapacity.data(), sizeof r.dwBinLevelTbl);
  r.bCapacityType = c.Type;
  r.bSortingCapacityType = f.SortingCapacityType;
  r.hBootBufG0 = h.table0.get();
  r.hBootBufG1 = h.table1.get();
  r.hCISImage = h.cis.get();
  r.hPageTblRecord = h.page_record.get();
  r.hProgressCallback = h.progress.get();
  r.hCmdCallback = h.command.get();
  SetDGTimingParams(&r, *this);
  r.bFlashOperation = m_byDgEraseRepeat;
  r.nDgBinSetting = o.bDgBinSetting;
  r.bSortingClock = o.bSortingClock;
  r.bScanOption = o.bScanOption;
  r.bSortOption = o.bSortOption;
  r.bED3PseudoPlane = table[kCardPseudoPlane];
  r.bExtraBlock = o.ExtraBlock;
  r.nExtraPage = o.ExtraPage;
  r.bExtraLog = o.ExtraLog;
  r.nSLCTwoPlaneEnable = o.SLCTwoPlaneEnable;
  r.nUsePageMode = o.bUsePageMode;
  r.nDisableRR = o.bDisableRR;
  r.bCisOption64 = m_byCISOption[0];
  r.bCisOption65 = m_byCISOption[1];
  r.bCisOption66 = m_byCISOption[2];
  r.nRelaxativeChangeOptMode = o.bRelaxativeChangeOptMode;
  r.bDGOption = o.bDGOption;
  r.bLinkOption = o.bLinkOption;
  r.nRBOption = o.bRBOption;
  r.nIgnoreRB = 0;
  r.nCompareOptimization = f.CompareOptimization;
  // Stored low byte first: the bytes 34 12 read as 0x1234.
  r.wDefaultBadColumn1 = device::Le16(table + kCardBadColumn1);
  r.wDefaultBadColumn2 = device::Le16(table + kCardBadColumn2);
  r.bDCISClock = static_cast<std::uint8_t>(o.DCISClock);
  r.nCheck8LCErase = o.Check8LCErase;
  r.nFastScan = f.FastScan;
  r.nSkipDGFlag = o.SkipDGFlag;
  r.nFinishedProduct = s.OtherSetting.FinishedProduct;
  r.bForceOption = static_cast<std::uint8_t>(o.ForceOption);
  r.bForceOption2 = static_cast<std::uint8_t>(o.ForceOption2);
  r.bOPSBinRule = s.OtherSetting.OPSBinRule;
  r.nFixMin = c.Min;
  r.nFixMax = c.Max;
  // The copy takes its length from the destination, so a source of another size must stop the
  // build and not be read past its end.
  static_assert(sizeof c.SelectBinSGAP == sizeof r.bHostSettings);
  std::memcpy(r.bHostSettings, c.SelectBinSGAP, sizeof r.bHostSettings);
  r.n2MixVXMode = m_nFlashMix;
  r.nUsbMPSpeedMode = PortSpeed();
}

}  // namespace qv::jobs
