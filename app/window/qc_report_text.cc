/*
 * Builds the text report of a drive's failed quality checks, setting what the drive has beside
 * what the settings expect. An entry counts as failed when its check is on and its result is not
 * 0; if there is none, no report is produced. Otherwise a heading is followed by the blocks of the
 * failed checks in a fixed order, filled from the drive record, the measured values and the
 * settings. The partition block reads the result codes themselves and can go down to single LUNs.
 */
#include "window/qc_report_text.h"

#include "device/qc_rules.h"
#include "platform/format.h"
#include "platform/text.h"

namespace qv::window {
namespace {

namespace qc = device::qc;

// Result entries of the checks with a block, in the report's order.
enum Entry : std::size_t {
  // The values index both the result row and the table of counted checks, so they must stay in
  // step with them. Entries 7 and 13 are jumped over and have no block here.
  kVid = 0, kPid, kScsiVendor, kScsiProduct, kUsbVendor, kUsbProduct, kPower,
  kSerial = 8, kMPDate, kFlashType, kFlashId, kChannelA,
  kBinName = 14, kCapacity, kPartition, kHiddenArea, kCopyTest, kEmptyLun,
  kFirstLunVolume = 20,
};
constexpr std::uint8_t kUnsupportedFileSystem = 25;

template <std::size_t N>
std::u16string Trimmed(const char16_t (&field)[N]) {
  return qc::TrimTrailingBlanks(platform::FieldText(field));
}
template <std::size_t N>
std::u16string UpperTrimmed(const char16_t (&field)[N]) {
  return qc::UpperAscii(Trimmed(field));
}

// The expected flash type: the setting's part between its first two "_", its
// first 12 characters when it is longer than that, else nothing (the job
// passes such a part without comparing).
std::u16string ExpectedFlashType(std::u16string_view flash_name) {
  const std::optional<std::u16string> part = qc::FlashTypePart(flash_name);
  // A part of 15 characters is cut to 12; one of exactly 12 gives nothing.
  if (!part || part->size() <= 12) return {};
  return part->substr(0, 12);
}

}  // namespace

std::u16string FormatQCReportLine(std::u16string_view name, std::u16string_view drive,
                                  std::u16string_view expected) {
  return platform::Format(u"%s\t%s\t%s\r\n", name, drive, expected);
}

std::u16string GetPartitionKindShortName(int kind) {
  static constexpr const char16_t* kNames[] = {u"P", u"C", u"P+P", u"P+S", u"C+P", u"C+S", u"P+P+S", u"C+P+S"};
  // Kind 2 gives "P+P"; a kind outside the table leaves the column empty.
  if (kind < 0 || kind >= static_cast<int>(std::size(kNames))) return {};
  return kNames[kind];
}

std::u16string BuildLunErrorLine(const jobs::QCResultRow& results, int lun) {
  static constexpr const char16_t* kLines[] = {u"Partition\t\t\tFirst Lun Error (%s)\r\n",
                                               u"Partition\t\t\tSecond Lun Error (%s)\r\n",
                                               u"Partition\t\t\tThird Lun Error (%s)\r\n"};
  if (lun < 0 || lun > 2) return {};
  const char16_t* error = nullptr;
  // The LUN's code sits in entry 20 + lun: 27 in entry 21 gives "Second Lun Error (Volume Label
  // Error)". Other codes, 0 included, add no line.
  switch (results[kFirstLunVolume + lun]) {
    case 26: error = u"File System Type Error"; break;
    case 27: error = u"Volume Label Error"; break;
    case 28: error = u"Access Type Error"; break;
    case 29: error = u"Compare Files Error"; break;
    default: return {};
  }
  return platform::Format(kLines[lun], error);
}

std::optional<std::u16string> BuildQCCompareReportText(const QCReportInput& in) {
  // The results, measured, drive and qc pointers must all be set, as they are dereferenced at
  // once.
  const jobs::QCResultRow& r = *in.results;
  const _stQCSetting& measured = *in.measured;
  const UsbDeviceRecord& drive = *in.drive;
  const _stQCSetting& s = in.qc->setting;
  // A failed reformat step counts as a failed partition check while
  // Check_Format is on, as it does for the job.
  const settings::QCCheckTable on = qc::CountedChecks(in.qc->flags, s);
  const auto failed = [&](std::size_t entry) { return on[entry] != 0 && r[entry] != 0; };

  bool any = false;
  // Looks at every entry, also those without a block below, so a report can consist of the heading
  // alone.
  for (std::size_t entry = 0; entry < jobs::kQCResultEntries; ++entry) any = any || failed(entry);
  if (!any) return std::nullopt;

  std::u16string text = u"\tFlash Info\tQCSetting\r\n\t-------------------------------------------------\r\n";
  if (failed(kVid))
    text += platform::Format(u"VID\t%s\t\t%s\r\n", qc::HexWord(drive.VID), qc::HexWord(s.VID));
  if (failed(kPid))
    text += platform::Format(u"PID\t%s\t\t%s\r\n", qc::HexWord(drive.PID), qc::HexWord(s.PID));
  if (failed(kScsiVendor))
    text += FormatQCReportLine(u"SCSI-V", Trimmed(drive.SCSICustomerString), Trimmed(s.SCSIVendor));
  if (failed(kScsiProduct))
    text += FormatQCReportLine(u"SCSI-P", Trimmed(drive.SCSIProductString), Trimmed(s.SCSIProduct));
  if (failed(kUsbVendor))
    text += FormatQCReportLine(u"USB-V", Trimmed(drive.USBCustomerString), Trimmed(s.USBVendor));
  if (failed(kUsbProduct))
    text += FormatQCReportLine(u"USB-P", Trimmed(drive.USBProductString), Trimmed(s.USBProduct));
  // USB counts MaxPower in 2 mA units, or 8 mA at SuperSpeed, so the connection speed is needed to
  // get milliamps.
  if (failed(kPower))
    text += platform::Format(u"Power\t%dmA\t\t%dmA\r\n",
                             qc::PowerMilliamps(drive.MaxPower, drive.ConnectionInfo.Speed), s.Power);
  if (failed(kSerial)) {
    // Both sides are trimmed and upper-cased, so letter case does not show up as a difference. A
    // nonzero SNType shows the expected serials as the range SN0~SN1.
    const std::u16string serial = UpperTrimmed(drive.SerialNumberString);
    text += s.SNType != 0
                ? platform::Format(u"SN\t%s\t%s~%s\r\n", serial, UpperTrimmed(s.SN0), UpperTrimmed(s.SN1))
                : FormatQCReportLine(u"SN", serial, UpperTrimmed(s.SN));
  }
  if (failed(kMPDate))
    text += FormatQCReportLine(u"MPDate", platform::FieldText(measured.MPDate), platform::FieldText(s.MPDate));
  if (failed(kFlashType))
    text += FormatQCReportLine(u"FlashType", platform::FieldText(measured.FlashName),
                               ExpectedFlashType(platform::FieldText(s.FlashName)));
  // The same measured ID is set against each of the three expected ones, giving three lines.
  if (failed(kFlashId))
    for (const auto* expected : {&s.FlashID0, &s.FlashID1, &s.FlashID2})
      text += FormatQCReportLine(u"FlashID", platform::FieldText(measured.FlashID0), platform::FieldText(*expected));
  if (failed(kChannelA))
    text += platform::Format(u"CEs\t%d\t\t%d\r\n", measured.ChannelA, qc::ExpectedCeCount(s.ChannelA) & 0xFF);
  if (failed(kBinName))
    text += FormatQCReportLine(u"FWBinName", platform::FieldText(measured.FWBinName), platform::FieldText(s.FWBinName));
  // The drive's own capacity is held in measured.CapacityMin and stands against the range from the
  // settings.
  if (failed(kCapacity))
    text += platform::Format(u"Capacity\t%d(MB)\t\t%d~%d(MB)\r\n", measured.CapacityMin, s.CapacityMin, s.CapacityMax);
  // Tests only that the check is on, not failed(): the LUN entries 20 to 22 carry their own codes
  // and are read even when entry 16 is 0.
  if (on[kPartition] != 0) {
    if (r[kPartition] == qc::kPartitionFailed) {
      text += platform::Format(u"Partition\t%s\t\t%s\r\n", GetPartitionKindShortName(measured.Partition),
                               GetPartitionKindShortName(s.Partition));
      // The lock is named only beneath a failed partition result, as a further detail of it.
      if (r[qc::kSecureLockEntry] == qc::kSecureLunLocked) text += u"Partition\t\t\tSecure Lun Locked\r\n";
    } else {
      for (int lun = 0; lun < 3; ++lun) text += BuildLunErrorLine(r, lun);
    }
  }
  if (failed(kHiddenArea)) text += u"HiddenArea\tCompare Files Error\r\n";
  if (failed(kCopyTest)) text += u"CopyTest\tCopy Test Failed\r\n";
  // Only code 25 names the file system; any other nonzero result reads as a LUN that was not
  // empty.
  if (failed(kEmptyLun))
    text += r[kEmptyLun] == kUnsupportedFileSystem ? u"Check Empty Lun:\tThe file system was unsupported.\r\n"
                                                   : u"Lun was not empty\r\n";
  return text;
}

}  // namespace qv::window
