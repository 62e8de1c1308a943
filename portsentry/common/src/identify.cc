/*
 * Asks storage devices, found by the instance ID of their parent node or by drive letter, for a
 * SCSI INQUIRY reply and checks it for maker tags; also looks up driver keys, instance IDs, volume
 * names and sizes. Both INQUIRY lookups end in SendInquiry, which fills the caller's Inquiry. The
 * lookup by ID goes through the present interfaces with retries, the one by letter opens and sends
 * once. IdentifyOptions sets the lengths, the tags, the retry style and whether the open device is
 * handed to the caller. Nothing is kept between calls.
 */
#include "portsentry/common/identify.h"

#include <algorithm>
#include <cstring>

#include "platform/format.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "shared/device_table.h"

namespace portsentry {
namespace {

constexpr std::uint8_t kInquirySenseBytes = 24;
constexpr std::uint32_t kInquiryTimeout = 2;
constexpr std::size_t kMaxInterfaceDetailBytes = 1024;

// 'E' gives "\\.\E:". Without a trailing backslash Windows opens the volume itself, not its root
// directory.
std::u16string LetterPath(char16_t letter) { return platform::Format(u"\\\\.\\%c:", letter); }

void Report(const IdentifyOptions& o, IdentifyStep step, std::uint32_t error) {
  if (o.on_failure) o.on_failure(IdentifyFailure{step, error});
}

// One INQUIRY on an open device. Good: 1. The request's error (or
// kErrorSuccess after a SCSI status other than good) in *error otherwise.
int SendInquiry(platform::ScsiDevice& device, const IdentifyOptions& o, Inquiry* out,
                std::uint32_t* error) {
  // Opcode 0x12 with byte 1 zero asks for the standard INQUIRY data. The allocation length told to
  // the device (byte 4) is set apart from the buffer size given to the transport.
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, o.allocation_length, 0};
  const std::size_t bytes = std::min(o.inquiry_bytes, kMaxInquiryBytes);
  std::uint8_t data[kMaxInquiryBytes] = {};
  std::uint8_t sense[kInquirySenseBytes] = {};
  platform::ScsiRequest r;
  r.direction = platform::ScsiDirection::kIn;
  r.cdb = cdb;
  r.data = std::span<std::uint8_t>(data, bytes);
  r.sense = sense;
  r.timeout_seconds = kInquiryTimeout;
  const platform::ScsiResult result = device.Execute(r);
  *error = result.outcome == platform::ScsiOutcome::kRequestFailed ? result.error
                                                                   : platform::kErrorSuccess;
  // A bad SCSI status leaves kErrorSuccess in *error. That is not kErrorGenFailure, so the retry
  // loops do not send again after it.
  if (result.outcome != platform::ScsiOutcome::kGood) return 0;
  // The whole zero-filled buffer is copied, so no bytes of an earlier reply stay behind a short
  // one.
  std::memcpy(out->data, data, sizeof data);
  out->returned = std::min<std::uint32_t>(result.transferred, static_cast<std::uint32_t>(bytes));
  // This decides how a short reply is judged. With 44 bytes returned and "VXNT" at offset 40,
  // checking only the returned bytes gives 0, as DeviceLineCheck wants 45; checking the whole
  // requested length can still give 1 for the notifier's tags.
  const std::size_t checked = o.tags_in_returned_bytes ? out->returned : bytes;
  out->vx_dev = DeviceLineCheck(std::span<const std::uint8_t>(out->data, checked), o.tags);
  return 1;
}

// What one interface means for the search by instance ID: kDone ends it with 1, kGiveUp ends it
// with 0 and drops the remaining passes, kNext tries the following interface.
enum class InterfaceResult { kDone, kGiveUp, kNext };

// Each send opens the interface (PortSentry).
InterfaceResult InquireReopening(const DeviceServices& s, const std::u16string& path,
                                 const IdentifyOptions& o, Inquiry* out) {
  for (int send = 0; send < kInquirySends; ++send) {
    std::uint32_t error = platform::kErrorFileNotFound;
    std::unique_ptr<platform::ScsiDevice> device = s.scsi->Open(path, &error);
    if (!device) {
      Report(o, IdentifyStep::kOpen, error);
      return InterfaceResult::kGiveUp;
    }
    if (SendInquiry(*device, o, out, &error)) {
      out->device_path = path;
      // Without keep_device the handle closes on return, and only the path and data are left to
      // the caller.
      if (o.keep_device) out->device = std::move(device);
      return InterfaceResult::kDone;
    }
    // Only kErrorGenFailure is worth another send. Other errors move on to the next interface
    // here, while InquireOpenOnce ends the search on them.
    if (error != platform::kErrorGenFailure) {
      Report(o, IdentifyStep::kSend, error);
      return InterfaceResult::kNext;
    }
    // Closed before the wait, so that the device is not held open meanwhile and the next send
    // starts on a new handle.
    device.reset();
    s.clock->Sleep(kInquiryRetryWait);
  }
  Report(o, IdentifyStep::kSend, platform::kErrorGenFailure);
  return InterfaceResult::kNext;
}

// The interface opened once; any failure but kErrorGenFailure, or the tenth,
// ends the search.
InterfaceResult InquireOpenOnce(const DeviceServices& s, const std::u16string& path,
                                const IdentifyOptions& o, Inquiry* out) {
  std::uint32_t error = platform::kErrorFileNotFound;
  std::unique_ptr<platform::ScsiDevice> device = s.scsi->Open(path, &error);
  if (!device) {
    Report(o, IdentifyStep::kOpen, error);
    return InterfaceResult::kGiveUp;
  }
  // Counts from 1, so that the last permitted send breaks out below without another wait.
  for (int send = 1;; ++send) {
    if (SendInquiry(*device, o, out, &error)) {
      out->device_path = path;
      if (o.keep_device) out->device = std::move(device);
      return InterfaceResult::kDone;
    }
    if (error != platform::kErrorGenFailure || send == kInquirySends) break;
    s.clock->Sleep(kInquiryRetryWait);
  }
  Report(o, IdentifyStep::kSend, error);
  return InterfaceResult::kGiveUp;
}

// Null for other drive types, on which GetDevInstIDByDrvLetter stops.
const platform::Guid* InterfaceClassOf(platform::DriveType type) {
  switch (type) {
    case platform::DriveType::kRemovable:
    case platform::DriveType::kFixed:
      return &platform::kGuidDevInterfaceDisk;
    case platform::DriveType::kCdrom:
      return &platform::kGuidDevInterfaceCdrom;
    default:
      return nullptr;
  }
}

// 'e' and 'E' give 'E'; anything else, such as '1', gives 0, which stands for no letter.
char16_t Upper(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  return letter >= u'A' && letter <= u'Z' ? letter : 0;
}

// Opened with no access rights, since only the device number is queried. Empty when the open or
// the query fails.
std::optional<platform::StorageDeviceNumber> DeviceNumberOf(platform::Volumes& volumes,
                                                            std::u16string_view path) {
  std::unique_ptr<platform::StorageHandle> h =
      volumes.OpenStorage(path, platform::StorageAccess::kNone, nullptr);
  if (!h) return std::nullopt;
  return h->DeviceNumber();
}

}  // namespace

// The tags sit at offset 40 and are up to 5 characters long, hence the minimum of 45 bytes, which
// also keeps every comparison inside the span. The notifier's set takes anything that starts with
// "VXNT": "VXNT7" gives 1 there and 0 with the other set.
std::int32_t DeviceLineCheck(std::span<const std::uint8_t> q, MakerTags tags) {
  if (q.size() < 45) return 0;
  auto at = [&](const char* text, std::size_t n) { return std::memcmp(q.data() + 40, text, n) == 0; };
  if (at("DOLVF", 5) || at("MAHUF", 5)) return 1;
  if (tags == MakerTags::kNotifier) return at("VXNT", 4) ? 1 : 0;
  return at("VXNT1", 5) || at("VXNTZ", 5) ? 1 : 0;
}

// Matches the ID against the parent of each present interface, because the interface belongs to
// the disk or CD-ROM node and the ID names the node above it. The comparison is exact, case
// included. The first interface that answers wins.
int GetInquiryDataByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                              const platform::Guid& interface_class, Inquiry* out,
                              const IdentifyOptions& o) {
  // Cleared before any check, so a failed call never leaves an earlier verdict. The other fields
  // stay as they were.
  out->vx_dev = 0;
  if (s.nodes == nullptr || s.scsi == nullptr || instance_id.empty()) return 0;
  for (int pass = 0; pass < o.enumeration_passes; ++pass) {
    // The wait comes only between passes; each pass lists the interfaces anew and so can see a
    // device that has arrived since.
    if (pass > 0) s.clock->Sleep(kInquiryRetryWait);
    const auto interfaces = s.nodes->PresentInterfaces(interface_class);
    if (!interfaces) {
      Report(o, IdentifyStep::kInterfaceList, platform::GetLastError());
      return 0;
    }
    for (const platform::DeviceInterface& i : *interfaces) {
      const std::optional<std::u16string> parent = s.nodes->InstanceId(s.nodes->Parent(i.device));
      if (!parent || *parent != instance_id) continue;
      const InterfaceResult r = o.open_once ? InquireOpenOnce(s, i.path, o, out)
                                            : InquireReopening(s, i.path, o, out);
      if (r == InterfaceResult::kDone) return 1;
      if (r == InterfaceResult::kGiveUp) return 0;
    }
    // Also reached when a matching interface was asked but returned kNext, so this report can
    // follow a kSend one in the same pass.
    Report(o, IdentifyStep::kNotFound, platform::kErrorNoMoreItems);
  }
  return 0;
}

// Opens the volume and sends once, with no retry even after kErrorGenFailure. The letter is used
// as given; 0 is refused.
int GetInquiryDataByDriveLetter(const DeviceServices& s, char16_t letter, Inquiry* out,
                                const IdentifyOptions& o) {
  out->vx_dev = 0;
  if (s.scsi == nullptr || letter == 0) return 0;
  const std::u16string path = LetterPath(letter);
  std::uint32_t error = platform::kErrorFileNotFound;
  std::unique_ptr<platform::ScsiDevice> device = s.scsi->Open(path, &error);
  if (!device) {
    Report(o, IdentifyStep::kOpen, error);
    return 0;
  }
  if (!SendInquiry(*device, o, out, &error)) {
    Report(o, IdentifyStep::kSend, error);
    return 0;
  }
  out->device_path = path;
  if (o.keep_device) out->device = std::move(device);
  return 1;
}

// Only byte 8 varies, with the units asked for. Opcode 0xE0 lies in the range SCSI leaves to
// vendors (0xC0 to 0xFF).
std::array<std::uint8_t, 10> VendorReadCdb(std::uint8_t units) {
  return {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, units, 0x00};
}

// On failure *key is untouched and the reason goes to *failure, if given. A missing service or an
// empty ID counts as kNoDevice, like a node that cannot be located.
int GetDriverKeyNameByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                                std::u16string* key, DriverKeyFailure* failure) {
  DriverKeyFailure why = DriverKeyFailure::kNoDevice;
  const platform::DevInst node =
      s.nodes != nullptr && !instance_id.empty() ? s.nodes->Locate(instance_id) : 0;
  if (node != 0) {
    std::optional<std::u16string> k = s.nodes->DriverKey(node);
    if (k && !k->empty()) {
      *key = k->substr(0, kPathChars - 1);
      return 1;
    }
    why = DriverKeyFailure::kNoKey;
  }
  if (failure != nullptr) *failure = why;
  return 0;
}

// Links a letter to its device through the storage device number: the volume's number is compared
// with that of every present interface of the drive's class, and the ID of the matching
// interface's parent is copied out. The buffer must hold kPathChars characters; it is written only
// on success.
int GetDevInstIDByDrvLetter(const DeviceServices& s, char16_t letter, char16_t* instance_id) {
  letter = Upper(letter);
  if (letter == 0 || instance_id == nullptr || s.volumes == nullptr || s.nodes == nullptr) return 0;
  const std::optional<platform::StorageDeviceNumber> drive =
      DeviceNumberOf(*s.volumes, LetterPath(letter));
  if (!drive) return 0;
  // Windows numbers disks and CD-ROMs separately, so disk 0 and CD-ROM 0 can exist together.
  // Listing only the drive's own class keeps them apart.
  const platform::Guid* class_guid = InterfaceClassOf(s.volumes->GetDriveType(letter));
  if (class_guid == nullptr) return 0;
  const auto interfaces = s.nodes->PresentInterfaces(*class_guid);
  if (!interfaces) return 0;
  for (const platform::DeviceInterface& i : *interfaces) {
    if (platform::InterfaceDetailBytes(i.path) > kMaxInterfaceDetailBytes) continue;
    const platform::DevInst parent = s.nodes->Parent(i.device);
    if (parent == 0) continue;
    const auto number = DeviceNumberOf(*s.volumes, i.path);
    // Partition numbers are left out: the volume is a partition, the interface the whole disk.
    if (!number || number->device_number != drive->device_number) continue;
    const std::optional<std::u16string> id = s.nodes->InstanceId(parent);
    if (!id) continue;
    platform::CopyToField(instance_id, kPathChars, *id);
    return 1;
  }
  return 0;
}

// The lowest set bit wins: 0x18 has bits 3 and 4 set and gives 'D'. 0 when bits 0 to 25 are all
// clear.
char16_t UnitMaskToDriveLetter(std::uint32_t unit_mask) {
  for (int i = 0; i < 26; ++i)
    if (unit_mask & (1u << i)) return static_cast<char16_t>(u'A' + i);
  return 0;
}

std::u16string GetVolumeNameByDriveLetter(const DeviceServices& s, char16_t letter,
                                          bool keep_backslash) {
  if (s.volumes == nullptr) return {};
  std::optional<std::u16string> name = s.volumes->VolumeNameForMountPoint(letter);
  // An empty name must stop here, as pop_back on an empty string is undefined.
  if (!name || name->empty()) return {};
  if (!keep_backslash) name->pop_back();  // the trailing backslash
  return name->substr(0, kPathChars - 1);
}

// Returns 1 only when both queries succeed. If the second fails, the result is 0 but the sizes
// already filled in stay.
int QueryVolumeSpace(const DeviceServices& s, char16_t letter, VolumeSpace* out) {
  *out = VolumeSpace{};
  if (s.volumes == nullptr) return 0;
  const std::optional<platform::DiskFreeSpace> f = s.volumes->GetDiskFreeSpace(letter);
  if (!f) return 0;
  // Widened to 64 bits before multiplying: 8 sectors of 512 bytes make a 4,096-byte cluster, and
  // 2,000,000 of those are 8,192,000,000 bytes, too many for 32 bits.
  const std::uint64_t cluster = std::uint64_t{f->sectors_per_cluster} * f->bytes_per_sector;
  out->total_clusters = f->total_clusters;
  out->free_clusters = f->free_clusters;
  out->total_bytes = cluster * f->total_clusters;
  out->free_bytes = cluster * f->free_clusters;
  const std::optional<platform::VolumeInformation> v = s.volumes->GetVolumeInformation(letter);
  if (!v) return 0;
  out->label = v->label.substr(0, kPathChars - 1);
  out->serial = v->serial_number;
  out->file_system = v->file_system.substr(0, kPathChars - 1);
  return 1;
}

// No value means the drives could not be listed (no service, or an empty drive mask); an empty
// list means that none qualified. Letters come in order from A, up to `limit` entries.
std::optional<std::vector<DriveVolume>> ListDriveVolumes(const DeviceServices& s, std::size_t limit,
                                                         bool keep_backslash) {
  if (s.volumes == nullptr) return std::nullopt;
  const std::uint32_t mask = s.volumes->LogicalDrives();
  if (mask == 0) return std::nullopt;
  std::vector<DriveVolume> list;
  for (int i = 0; i < 26 && list.size() < limit; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const auto letter = static_cast<char16_t>(u'A' + i);
    const platform::DriveType type = s.volumes->GetDriveType(letter);
    if (type != platform::DriveType::kRemovable && type != platform::DriveType::kCdrom) continue;
    std::u16string path = GetVolumeNameByDriveLetter(s, letter, keep_backslash);
    // A drive without a volume name is left out and does not count towards the limit.
    if (!path.empty()) list.push_back({letter, std::move(path)});
  }
  return list;
}

}  // namespace portsentry
