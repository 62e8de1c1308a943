// Device identification shared by PortSentry and the notifier: INQUIRY through
// a device's disk or CD-ROM interface or its drive letter, the maker test on
// the INQUIRY data, the vendor read's command block, driver keys, the owner of
// a drive letter and the volumes of the drive letters.
//
// What the two programs do differently is an IdentifyOptions record, whose
// defaults are PortSentry's. The functions write no trace lines: they tell the
// caller which step failed and with which system error.
//
// An INQUIRY counts only when it completes with status good: the data of a
// command that ended with a check condition is not the drive's identity.
// Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.h"
#include "platform/scsi.h"
#include "portsentry/common/device_services.h"

namespace portsentry {

inline constexpr std::size_t kInquiryBytes = 48;  // PortSentry's transfer
inline constexpr std::size_t kMaxInquiryBytes = 512;
inline constexpr std::size_t kVendorBlockBytes = 512;
inline constexpr int kInquirySends = 10;
inline constexpr int kInquiryEnumerations = 10;  // repeats after the first list
inline constexpr platform::Millis kInquiryRetryWait{300};
inline constexpr std::uint16_t kVendorReadTimeout = 20;

// Which tags in INQUIRY bytes 40-44 name the maker's drives.
enum class MakerTags : std::uint8_t {
  kStation,   // "VXNT1", "VXNTZ", "DOLVF", "MAHUF"
  kNotifier,  // "VXNT" and any byte 44, "DOLVF", "MAHUF"
};

// 1 when the INQUIRY data (at least 45 bytes) carries one of the tags.
std::int32_t DeviceLineCheck(std::span<const std::uint8_t> inquiry,
                             MakerTags tags = MakerTags::kStation);

enum class IdentifyStep : std::uint8_t {
  kInterfaceList,  // the interfaces of the class cannot be listed
  kOpen,           // the interface or "\\.\X:" cannot be opened
  kSend,           // the INQUIRY failed and is not tried again
  kNotFound,       // a list of interfaces without the device (one per pass)
};
struct IdentifyFailure {
  IdentifyStep step;
  std::uint32_t error;  // the system error (kErrorSuccess after a SCSI status)
};

struct IdentifyOptions {
  MakerTags tags = MakerTags::kStation;
  // The data-in transfer and the CDB's allocation length.
  std::size_t inquiry_bytes = kInquiryBytes;  // at most kMaxInquiryBytes
  std::uint8_t allocation_length = kInquiryBytes;
  // The maker test reads only the bytes the device returned (else the whole
  // transfer, zero where nothing came).
  bool tags_in_returned_bytes = false;
  // Lists of the interfaces, 300 ms apart, before the search gives up.
  int enumeration_passes = kInquiryEnumerations + 1;
  // Opens the device's interface once and gives up on the first failure other
  // than kErrorGenFailure (or the tenth send); otherwise each send opens the
  // interface, and a failure other than kErrorGenFailure goes on with the next
  // interface.
  bool open_once = false;
  // The open device goes to Inquiry::device (else it is closed).
  bool keep_device = false;
  // Told of every failed step; may be empty.
  std::function<void(const IdentifyFailure&)> on_failure;
};

struct Inquiry {
  std::uint8_t data[kMaxInquiryBytes] = {};
  std::uint32_t returned = 0;  // bytes the device returned
  std::int32_t vx_dev = 0;
  std::u16string device_path;
  std::unique_ptr<platform::ScsiDevice> device;  // IdentifyOptions::keep_device
};

// INQUIRY through the interfaces of `interface_class` whose device's parent is
// `instance_id`: a send that fails with kErrorGenFailure is repeated after 300
// ms (10 sends per interface), a list of interfaces without success is asked
// again after 300 ms. 1 with the data, VXDev and the interface path.
int GetInquiryDataByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                              const platform::Guid& interface_class, Inquiry* out,
                              const IdentifyOptions& options = {});
// One INQUIRY through "\\.\X:"; 1 with the data and that path.
int GetInquiryDataByDriveLetter(const DeviceServices& s, char16_t letter, Inquiry* out,
                                const IdentifyOptions& options = {});

// The vendor read of the controller's identification block (flash ID first):
// E0 10 06 90 00 0E 00 00 <units> 00, data in.
std::array<std::uint8_t, 10> VendorReadCdb(std::uint8_t units);

// The driver key of the device `instance_id`; 1 with a non-empty key. On
// failure *failure (when given) says whether the device or its key was
// missing.
enum class DriverKeyFailure : std::uint8_t { kNoDevice, kNoKey };
int GetDriverKeyNameByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                                std::u16string* key, DriverKeyFailure* failure = nullptr);

// The instance ID of the device that owns drive `letter` ('A'..'Z', lower case
// taken as upper): the parent of the disk interface (removable and fixed drives)
// or CD-ROM interface (CD-ROM drives) whose device number is the drive's.
// Writes it to `instance_id` (260 units, cut to 259 and terminated); 1, or 0.
int GetDevInstIDByDrvLetter(const DeviceServices& services, char16_t letter, char16_t* instance_id);

// Volumes.
char16_t UnitMaskToDriveLetter(std::uint32_t unit_mask);  // 0 for an empty mask
// The volume GUID path of "X:\", without its trailing backslash unless asked
// to keep it; empty on failure.
std::u16string GetVolumeNameByDriveLetter(const DeviceServices& s, char16_t letter,
                                          bool keep_backslash = false);
struct VolumeSpace {
  std::uint64_t total_bytes = 0, free_bytes = 0;
  std::uint32_t total_clusters = 0, free_clusters = 0, serial = 0;
  std::u16string label, file_system;
};
// 1 when the size and the volume information could both be read.
int QueryVolumeSpace(const DeviceServices& s, char16_t letter, VolumeSpace* out);

// The removable and CD-ROM drives that have a volume GUID path, in letter
// order, at most `limit`; empty optional when no drive or no volume service is
// there.
struct DriveVolume {
  char16_t letter = 0;
  std::u16string path;
};
std::optional<std::vector<DriveVolume>> ListDriveVolumes(const DeviceServices& s, std::size_t limit,
                                                         bool keep_backslash);

}  // namespace portsentry
