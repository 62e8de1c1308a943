/*
 * Finds out what an arrived drive is and where it is plugged in, and traces failures to the debug
 * output. IdentifyDevice walks the USB tree for the device, sends the inquiry by instance ID and
 * reads the flash ID through the device that the inquiry left open. The drive-letter functions do
 * the inquiry and flash-ID read for a volume whose drive has no open device so far. Both inquiries
 * share one set of options, and both flash-ID reads share one command. No state is kept between
 * calls; the services and result buffers come from the caller.
 */
#include "devnotifier/notifier_identify.h"

#include <memory>

#include "platform/debug_output.h"
#include "platform/error_text.h"
#include "platform/format.h"
#include "platform/system_error.h"
#include "platform/volumes.h"
#include "portsentry/common/spti_request.h"

namespace devnotifier {
namespace {

using portsentry::IdentifyFailure;
using portsentry::IdentifyStep;

// The system's text for a code; a bare line end when it has none.
std::u16string ErrorLine(std::uint32_t code) {
  std::optional<std::u16string> text = FormatErrorText(code);
  return text ? *text : std::u16string(u"\n");
}

void Trace(const std::u16string& text) { platform::OutputDebugText(text); }

// Letter E gives \\.\E: without a trailing backslash, the form that opens the volume itself and
// not its root directory.
std::u16string LetterPath(char16_t letter) { return platform::Format(u"\\\\.\\%c:", letter); }

// The trace depends on the step that failed. A failed send leaves out the instance ID, and only
// the not-found case prints the code in hex, so 259 appears as (0x00000103).
void TraceInstanceInquiry(std::u16string_view id, const IdentifyFailure& f) {
  const std::u16string head = platform::Format(u"[GetInquiryDataByDevInstID].Device Instance ID(%s)", id);
  switch (f.step) {
    case IdentifyStep::kInterfaceList:
      return Trace(head + u" SetupDiGetClassDevs FAIL, Error Code : " + ErrorLine(f.error));
    case IdentifyStep::kOpen:
      return Trace(head + u" CreateFile FAIL, Error Code : " + ErrorLine(f.error));
    case IdentifyStep::kSend:
      return Trace(platform::Format(u"[GetInquiryDataByDevInstID].Issue INQUIRY FAIL !!, ErrorCode : %s",
                                    ErrorLine(f.error)));
    case IdentifyStep::kNotFound: {
      const std::optional<std::u16string> text = FormatErrorText(f.error);
      return Trace(head + platform::Format(u" SetupDiEnumDeviceInterfaces FAIL !!, ErrorCode : (0x%08X)%s",
                                           f.error, text ? *text : std::u16string()));
    }
  }
}

// Every step other than the open is reported as a failed pass-through request.
void TraceLetterInquiry(char16_t letter, const IdentifyFailure& f) {
  if (f.step == IdentifyStep::kOpen)
    Trace(platform::Format(u"[GetInquiryDataByDevInstID].Drive Letter(%c) CreateFile FAIL !!.\n", letter) +
          ErrorLine(f.error));
  else
    Trace(platform::Format(
              u"[GetInquiryDataByDevInstID].Drive Letter(%c) DeviceIoControl(IOCTL_SCSI_PASS_THROUGH) FAIL !!.\n",
              letter) +
          ErrorLine(f.error));
}

// There is no default case, so a compiler that checks enum switches can point out a new value. A
// value outside the list gives an empty text.
const char16_t* WalkFailureText(portsentry::WalkFailure f) {
  switch (f) {
    case portsentry::WalkFailure::kHostControllerList:
      return u"[EnumerateHostControllers].SetupDiEnumDeviceInterfaces FAIL !!\n";
    case portsentry::WalkFailure::kRootHubName:
      return u"[EnumerateHub].deviceName == NULL !!\n";
    case portsentry::WalkFailure::kOpenHub:
      return u"[EnumerateHub].CreateFile FAIL !!\n";
    case portsentry::WalkFailure::kNodeInformation:
      return u"[EnumerateHub].DeviceIoControl FAIL !!\n";
    case portsentry::WalkFailure::kConnection:
      return u"[EnumerateHubPorts].IOCTL_USB_GET_NODE_CONNECTION_INFORMATION FAIL !!\n";
  }
  return u"";
}

// The flash-ID read's command: one 512-byte unit, data in.
struct FlashIdCommand {
  // The command points into this object's own cdb array and into the caller's buffer. The object
  // must therefore stay in place, uncopied, and the buffer must stay alive until the command has
  // been executed.
  explicit FlashIdCommand(std::span<std::uint8_t> out) : cdb(portsentry::VendorReadCdb(1)) {
    command.Direction = kSptiDataIn;
    command.CdbLength = static_cast<std::uint8_t>(cdb.size());
    command.Cdb = cdb.data();
    command.DataLength = static_cast<std::uint32_t>(out.size());
    command.Data = out.data();
  }
  std::array<std::uint8_t, 10> cdb;
  SptiCommand command{};
};

}  // namespace

std::optional<std::u16string> FormatErrorText(std::uint32_t code) {
  return platform::GetWin32ErrorText(code);
}

// Shared by the inquiry by instance ID and the one by letter, so both judge a drive by the same
// rules.
portsentry::IdentifyOptions NotifierIdentifyOptions() {
  portsentry::IdentifyOptions o;
  o.tags = portsentry::MakerTags::kNotifier;
  o.inquiry_bytes = portsentry::kMaxInquiryBytes;
  // 255 is the largest length that fits in one byte.
  o.allocation_length = 0xFF;  // the device returns what it has, at least 45 bytes
  o.tags_in_returned_bytes = true;
  o.enumeration_passes = kNotifierInquiryPasses;
  o.open_once = true;
  // The open device is needed after the inquiry: the flash-ID read uses it and the slot's record
  // takes it over.
  o.keep_device = true;
  return o;
}

int GetInquiryDataByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                              portsentry::Inquiry* out) {
  Trace(platform::Format(u"[GetInquiryDataByDevInstID].Device Instance ID(%s)\n", instance_id));
  portsentry::IdentifyOptions o = NotifierIdentifyOptions();
  // The callback holds only a view of the ID, so it is good only while the caller's string lives.
  o.on_failure = [instance_id](const IdentifyFailure& f) { TraceInstanceInquiry(instance_id, f); };
  return portsentry::GetInquiryDataByDevInstID(s, instance_id, platform::kGuidDevInterfaceDisk, out,
                                               o);
}

int GetInquiryDataByDriveLetter(const DeviceServices& s, char16_t letter,
                                portsentry::Inquiry* out) {
  portsentry::IdentifyOptions o = NotifierIdentifyOptions();
  o.on_failure = [letter](const IdentifyFailure& f) { TraceLetterInquiry(letter, f); };
  return portsentry::GetInquiryDataByDriveLetter(s, letter, out, o);
}

// A null device or an invalid command returns 0 before anything is sent. Only a request that
// itself failed is traced; for each outcome other than good the sense data is handed to CopySense
// and the result is 0. Data is copied back on success alone.
int IssueScsiCmdSpt(platform::ScsiDevice* device, const SptiCommand& command, std::uint8_t* sense) {
  if (device == nullptr || !portsentry::ValidSptiCommand(command)) return 0;
  // A new request is built for each call, so no buffer is shared between commands.
  auto request = std::make_unique<portsentry::SptiRequest>(command, kNotifierScsiTimeout);
  const platform::ScsiResult result = request->Execute(*device);
  if (result.outcome == platform::ScsiOutcome::kRequestFailed)
    Trace(u"[IssueScsiCmdSpt].Issue SCSI Command FAIL, Error Code :" + ErrorLine(result.error));
  if (result.outcome != platform::ScsiOutcome::kGood) {
    request->CopySense(sense);
    return 0;
  }
  request->CopyDataIn();
  return 1;
}

// Uses a device that is already open and leaves it open.
int ReadFlashIDDataByHandle(platform::ScsiDevice* device, std::span<std::uint8_t> out) {
  FlashIdCommand c(out);
  return IssueScsiCmdSpt(device, c.command, nullptr);
}

// Opens the drive by its letter for this one read and closes it on return. The trace can name the
// letter, which IssueScsiCmdSpt does not know.
int GetFlashIDDataByDriveLetter(const DeviceServices& s, char16_t letter,
                                std::span<std::uint8_t> out) {
  if (s.scsi == nullptr || letter == 0) return 0;
  // Preset so that the trace has a defined code even if Open sets none.
  std::uint32_t error = platform::kErrorFileNotFound;
  std::unique_ptr<platform::ScsiDevice> device = s.scsi->Open(LetterPath(letter), &error);
  if (!device) {
    Trace(platform::Format(u"[GetFlashIDDataByDriveLetter].Drive Letter(%c) CreateFile !!.\n", letter) +
          ErrorLine(error));
    return 0;
  }
  FlashIdCommand c(out);
  auto request = std::make_unique<portsentry::SptiRequest>(c.command, kNotifierScsiTimeout);
  const platform::ScsiResult result = request->Execute(*device);
  if (result.outcome == platform::ScsiOutcome::kRequestFailed)
    Trace(platform::Format(u"Drive Letter(%c) DeviceIoControl(IOCTL_SCSI_PASS_THROUGH) FAIL !!.\n", letter) +
          ErrorLine(result.error));
  if (result.outcome != platform::ScsiOutcome::kGood) return 0;
  request->CopyDataIn();
  return 1;
}

// Without a volume service or a root directory the two results stay as the caller set them; a
// failed size query sets both to zero.
int GetVolumeSizeMB(const DeviceServices& s, char16_t letter, std::int32_t* total_mb,
                    std::int32_t* free_mb) {
  if (s.volumes == nullptr || s.volumes->GetDriveType(letter) == platform::DriveType::kNoRootDir)
    return 0;
  const std::optional<platform::DiskFreeSpace> f = s.volumes->GetDiskFreeSpace(letter);
  if (!f) {
    *total_mb = 0;
    *free_mb = 0;
    return 0;
  }
  // Widened to 64 bits before multiplying, as the byte count of a volume of 4 GiB or more does not
  // fit in 32. With 8 sectors of 512 bytes a cluster is 4096 bytes, and 1,000,000 clusters shifted
  // right by 20 give 3906 MB, the fraction dropped.
  const std::uint64_t cluster = std::uint64_t{f->sectors_per_cluster} * f->bytes_per_sector;
  *total_mb = static_cast<std::int32_t>(static_cast<std::uint32_t>((cluster * f->total_clusters) >> 20));
  *free_mb = static_cast<std::int32_t>(static_cast<std::uint32_t>((cluster * f->free_clusters) >> 20));
  return 1;
}

// A failure returns 0 and traces which of the two lookups went wrong, the device or its registry
// property.
int GetDriverKeyNameByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                                std::u16string* key) {
  portsentry::DriverKeyFailure why{};
  if (portsentry::GetDriverKeyNameByDevInstID(s, instance_id, key, &why)) return 1;
  Trace(why == portsentry::DriverKeyFailure::kNoDevice
            ? u"[GetDriverKeyNameByDevInstID].SetupDiEnumDeviceInfo FAIL !!\n"
            : u"[GetDriverKeyNameByDevInstID].SetupDiGetDeviceRegistryProperty FAIL !!\n");
  return 0;
}

// The caller sets the search targets beforehand and reads the outcome from `search` afterwards;
// walk failures are only traced.
void WalkTree(const DeviceServices& s, portsentry::TopologySearch& search) {
  search.get_descriptors = false;
  search.options.connection_v2 = false;
  search.options.chain_hub_details = false;
  search.options.on_failure = [](portsentry::WalkFailure f) { Trace(WalkFailureText(f)); };
  portsentry::EnumerateHostControllers(s, search);
}

// The result says whether the walk found the device, not whether the drive answered. A failed
// inquiry or flash-ID read still returns true, so the slot gets its location without that data.
// When the walk finds nothing, no command is sent.
bool IdentifyDevice(const DeviceServices& s, std::u16string_view instance_id,
                    std::u16string_view driver_key, std::u16string_view flow, Identification* out) {
  out->search.target_instance_id = std::u16string(instance_id);
  out->search.target_driver_key = std::u16string(driver_key);
  WalkTree(s, out->search);
  if (!out->search.found) return false;
  if (!GetInquiryDataByDevInstID(s, instance_id, &out->inquiry))
    Trace(platform::Format(u"[%s].Device Instance ID(%s), GetInquiryDataByDevInstID FAIL !!\n", flow,
                           instance_id));
  // The flash ID is read only when the inquiry set vx_dev and left a device open.
  if (out->inquiry.vx_dev != 0 && out->inquiry.device &&
      !ReadFlashIDDataByHandle(out->inquiry.device.get(), out->flash_id))
    Trace(platform::Format(u"[%s].Device Instance ID(%s), GetFlashIDDataByDriveLetter FAIL !!\n", flow,
                           instance_id));
  return true;
}

}  // namespace devnotifier
