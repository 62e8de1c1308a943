// CK641A: the QC job (ActionItem 3). Re-checks a produced drive against the
// QC settings in a fixed order, stops at the first check that fails, keeps the
// port's result row and measured values, and throws "QCTool Compare Failed"
// when a switched-on check failed.
#include <array>
#include <memory>

#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/qc_rules.h"
#include "device/stored_mp_record.h"
#include "platform/text.h"
#include "shared/device_table.h"

namespace qv::device {
namespace {

// Runs one QC job for a port. DoQCJobs takes a new snapshot of the settings, does the optional H2
// check and reformat, then goes through the switched-on checks until one fails. SetQCResult writes
// each outcome under its entry, 0 for passed or not run, and publishes the row at once, so other
// readers see it even when an exception ends the job. FillQCActualValues then stores what was
// measured, and only after that is the row judged. The methods share the job that QC() creates on
// first use.
constexpr std::uint32_t kPleaseDoMPFirst = 62572;
constexpr std::uint32_t kQCCompareFailed = 62574;

// Check entries (the flag table's order) and their failure codes.
enum QCEntry : std::size_t {
  kQCVid = 0,
  kQCPid,
  kQCScsiVendor,
  kQCScsiProduct,
  kQCUsbVendor,
  kQCUsbProduct,
  kQCPower,
  kQCMPVersion,
  kQCSerial,
  kQCMPDate,
  kQCFlashType,
  kQCFlashId,
  kQCChannelA,
  kQCChannelB,
  kQCBinName,
  kQCCapacity,
  kQCPartition,
  kQCHiddenArea,
  kQCCopyTest,
  kQCEmptyLun,
  kQCFirstLunVolume,
  kQCCountedEntries = 23,  // entries 0-22 can fail the job
};
// Failure code of entries 0-18: the entry plus one.
constexpr std::uint8_t CodeOf(QCEntry entry) { return static_cast<std::uint8_t>(entry + 1); }

template <std::size_t N>
std::u16string Text(const char16_t (&field)[N]) {
  return std::u16string(platform::FieldText(field));
}

// Only trailing blanks are ignored, on both sides, so a padded drive string "ABC   " matches the
// setting "ABC".
bool SameTrimmed(std::u16string_view drive, std::u16string_view setting) {
  return qc::TrimTrailingBlanks(drive) == qc::TrimTrailingBlanks(setting);
}

}  // namespace

// Settings, flags and drive letters are copied once, so a settings change during the job does not
// reach it. The reference is valid until m_pQCJob is reset.
CK641A::QCJob& CK641A::QC() {
  if (!m_pQCJob) {
    m_pQCJob = std::make_unique<QCJob>();
    const settings::QCGlobals globals = settings::GetQCGlobals();
    m_pQCJob->setting = globals.setting;
    m_pQCJob->flags = globals.flags;
    m_pQCJob->letters = jobs::g_PortDriveLetters.Get(m_nPort);
  }
  return *m_pQCJob;
}

void CK641A::SetQCResult(std::size_t entry, std::uint8_t code) {
  QCJob& job = QC();
  // An entry past the end of the row is dropped, so no code can land outside it.
  if (entry >= job.results.size()) return;
  job.results[entry] = code;
  jobs::g_QCResultByPort.Set(m_nPort, job.results);
}

void CK641A::DoQCJobs() {
  // Step 1: a fresh job, its rows cleared.
  m_pQCJob.reset();
  // The reset must come first: QC() would otherwise hand back the previous job with its old
  // settings. The references s and on point into this object.
  QCJob& job = QC();
  jobs::g_QCActualByPort.Set(m_nPort, _stQCSetting{});
  jobs::g_QCResultByPort.Set(m_nPort, job.results);
  const _stQCSetting& s = job.setting;
  const settings::QCCheckTable& on = job.flags;

  // This throw, like one from the H2 check, skips the end step, so the measured values stay
  // cleared.
  if (IsRunningSwapCode() == 0) throw CTQDeviceException(true, kPleaseDoMPFirst);
  if (s.Check_H2Data != 0) CheckH2TestData();
  // A failed reformat ends the checks; with Check_Format on it counts as a
  // failed partition check (see qc::CountedChecks).
  const bool reformat_failed = s.Check_Format != 0 && QCReformat() == 0;
  if (reformat_failed) SetQCResult(kQCPartition, CodeOf(kQCPartition));

  // Fetched after the reformat, since that step reconnects the device. Without a record the checks
  // run against a cleared one instead of a null pointer.
  std::unique_ptr<UsbDeviceRecord> record = PortDeviceRecord();
  if (!record) {
    record = std::make_unique<UsbDeviceRecord>();
    ClearDeviceRecord(*record);
  }
  const UsbDeviceRecord& r = *record;
  const std::u16string id_text = qc::FlashIdText(m_IDPage);

  // Each check: false when it failed, its code stored.
  auto check = [&](QCEntry entry, bool passed, std::uint8_t code) {
    SetQCResult(entry, passed ? 0 : code);
    return passed;
  };
  // A lambda, so that the return at the first failure still leads on to the end step.
  auto run = [&]() {
    if (reformat_failed) return;
    if (on[kQCVid] && !check(kQCVid, qc::HexWord(r.VID) == qc::HexWord(s.VID), CodeOf(kQCVid))) return;
    if (on[kQCPid] && !check(kQCPid, qc::HexWord(r.PID) == qc::HexWord(s.PID), CodeOf(kQCPid))) return;
    const std::pair<QCEntry, std::pair<std::u16string, std::u16string>> texts[] = {
        {kQCScsiVendor, {Text(r.SCSICustomerString), Text(s.SCSIVendor)}},
        {kQCScsiProduct, {Text(r.SCSIProductString), Text(s.SCSIProduct)}},
        {kQCUsbVendor, {Text(r.USBCustomerString), Text(s.USBVendor)}},
        {kQCUsbProduct, {Text(r.USBProductString), Text(s.USBProduct)}},
    };
    for (const auto& [entry, pair] : texts)
      if (on[entry] && !check(entry, SameTrimmed(pair.first, pair.second), CodeOf(entry))) return;
    // The speed is passed along because USB counts MaxPower in 2 mA units, but in 8 mA units at
    // SuperSpeed. The result must equal the setting; it is not an upper limit.
    if (on[kQCPower] &&
        !check(kQCPower, qc::PowerMilliamps(r.MaxPower, r.ConnectionInfo.Speed) == s.Power, CodeOf(kQCPower)))
      return;
    // Entry 7 (MP version) compares nothing.
    if (on[kQCSerial] && !check(kQCSerial, qc::SerialMatches(Text(r.SerialNumberString), s), CodeOf(kQCSerial)))
      return;
    if (on[kQCMPDate]) {
      std::array<std::uint8_t, kStoredRecordBytes> clear{};
      UnscrambleStoredMPRecord(m_CISInfo, clear);
      if (!check(kQCMPDate, qc::MPDateMatches(qc::MPDateText(clear), Text(s.MPDate)), CodeOf(kQCMPDate))) return;
    }
    if (on[kQCFlashType] &&
        !check(kQCFlashType, qc::FlashTypeMatches(Text(s.FlashName), id_text), CodeOf(kQCFlashType)))
      return;
    if (on[kQCFlashId] && !check(kQCFlashId, qc::FlashIdMatches(id_text, s), CodeOf(kQCFlashId))) return;
    if (on[kQCChannelA] &&
        !check(kQCChannelA, ReadFlashID() == qc::ExpectedCeCount(s.ChannelA), CodeOf(kQCChannelA)))
      return;
    if (on[kQCChannelB] &&
        !check(kQCChannelB, ReadFlashID() == qc::ExpectedCeCount(s.ChannelB), CodeOf(kQCChannelB)))
      return;
    if (on[kQCBinName]) {
      std::array<std::uint8_t, kMPRecordBytes> clear{};
      // A record that cannot be read counts as a failed check and does not end the job by itself.
      if (ReadStoredMPRecord(clear) != 1) return void(check(kQCBinName, false, CodeOf(kQCBinName)));
      const std::u16string stored = qc::StoredBinName(clear);
      // The name goes into the row before the compare, so a mismatch still shows what the drive
      // holds. FillQCActualValues starts from this row and keeps it.
      _stQCSetting actual = jobs::g_QCActualByPort.Get(m_nPort);
      platform::CopyToField(actual.FWBinName, std::size(actual.FWBinName), stored);
      jobs::g_QCActualByPort.Set(m_nPort, actual);
      if (!check(kQCBinName, qc::BinNameMatches(stored, Text(s.FWBinName)), CodeOf(kQCBinName))) return;
    }
    if (on[kQCCapacity] &&
        !check(kQCCapacity, qc::CapacityInRange(qc::CapacityMB(m_CISInfo), s), CodeOf(kQCCapacity)))
      return;
    if (on[kQCPartition]) {
      if (!check(kQCPartition, IsPartitionKindMatched(s) != 0, CodeOf(kQCPartition))) return;
      // Stores its own codes for LUN 0 to 2 in entries 20 to 22. They do not stop the checks below
      // and are judged in the end step.
      CheckLunVolumes(s.Partition);
    }
    if (on[kQCHiddenArea] &&
        !check(kQCHiddenArea, s.HiddenFilePath[0] == 0 || QC_CompareHiddenAreaFile() != 0, CodeOf(kQCHiddenArea)))
      return;
    if (on[kQCCopyTest] && !check(kQCCopyTest, QCCopyTestFile() != 0, CodeOf(kQCCopyTest))) return;
    // The stored code is CheckLunEmpty's own result (0, 20 or 25), not one from CodeOf.
    if (on[kQCEmptyLun] && GetPartitionKind() == 0 && job.letters[0] != 0)
      SetQCResult(kQCEmptyLun, static_cast<std::uint8_t>(CheckLunEmpty(job.letters[0])));
  };
  run();

  // The end step.
  FillQCActualValues();
  const settings::QCCheckTable counted = qc::CountedChecks(on, s);
  // Example: a wrong label on LUN 1 leaves code 27 in entry 21, which throws only if counted[21]
  // is set.
  for (std::size_t entry = 0; entry < kQCCountedEntries; ++entry)
    if (counted[entry] != 0 && job.results[entry] != 0) throw CTQDeviceException(true, kQCCompareFailed);
}

// Measures again instead of taking values over from the checks, so the row is also filled for
// checks that an earlier failure kept from running.
void CK641A::FillQCActualValues() {
  const QCJob& job = QC();
  const settings::QCCheckTable on = qc::CountedChecks(job.flags, job.setting);
  _stQCSetting actual = jobs::g_QCActualByPort.Get(m_nPort);
  const std::u16string id_text = qc::FlashIdText(m_IDPage);
  if (on[kQCMPDate]) {
    std::array<std::uint8_t, kStoredRecordBytes> clear{};
    UnscrambleStoredMPRecord(m_CISInfo, clear);
    platform::CopyToField(actual.MPDate, std::size(actual.MPDate), qc::MPDateText(clear));
  }
  if (on[kQCFlashType]) platform::CopyToField(actual.FlashName, std::size(actual.FlashName), id_text);
  if (on[kQCFlashId]) platform::CopyToField(actual.FlashID0, std::size(actual.FlashID0), id_text);
  if (on[kQCChannelA]) actual.ChannelA = ReadFlashID();
  // The row reuses the settings type, so the one measured capacity is kept in the field of the
  // lower limit.
  if (on[kQCCapacity]) actual.CapacityMin = static_cast<int>(qc::CapacityMB(m_CISInfo));
  if (on[kQCPartition]) actual.Partition = GetPartitionKind();
  jobs::g_QCActualByPort.Set(m_nPort, actual);
}

}  // namespace qv::device
