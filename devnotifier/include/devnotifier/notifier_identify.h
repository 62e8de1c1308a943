// The notifier's identification: the shared primitives with its own options and
// trace lines, SCSI commands on an open device, the flash-ID read and the sizes
// of a volume.
//
// Traces go to the debug output with the system's text for an error code.
// Stateless; any thread (one thread at a time per open device).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/scsi.h"
#include "portsentry/common/device_services.h"
#include "portsentry/common/identify.h"
#include "portsentry/common/topology.h"
#include "shared/spti_command.h"

namespace devnotifier {

using portsentry::DeviceServices;

inline constexpr std::uint16_t kNotifierScsiTimeout = 10;
inline constexpr int kNotifierInquiryPasses = 2;

// The system's message text for an error code, or that of the network
// messages; empty optional when neither has one.
std::optional<std::u16string> FormatErrorText(std::uint32_t code);

// How the notifier identifies: its maker tags, disk interfaces only, two
// passes, the interface opened once, a 512-byte transfer, the device kept.
portsentry::IdentifyOptions NotifierIdentifyOptions();

// INQUIRY through the disk interface whose parent is `instance_id`; 1 with the
// data, VXDev and the open device in *out.
int GetInquiryDataByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                              portsentry::Inquiry* out);
// One INQUIRY through "\\.\X:"; 1 with the data, VXDev and the open device.
int GetInquiryDataByDriveLetter(const DeviceServices& s, char16_t letter,
                                portsentry::Inquiry* out);

// One SCSI command on an open device, once, with a 10-second time-out: the
// buffered block up to 2,048 data bytes, the direct one above. 1 when it
// completed with status good (data-in bytes are then in the command's buffer);
// 0 for no device, a bad command, a failed request (traced) or another status,
// with the sense bytes (18 at most) in `sense` when it is given.
int IssueScsiCmdSpt(platform::ScsiDevice* device, const SptiCommand& command, std::uint8_t* sense);

// The flash-ID vendor read (one 512-byte unit asked for, `out.size()` bytes
// read): through an open device, or through "\\.\X:" opened for the call.
int ReadFlashIDDataByHandle(platform::ScsiDevice* device, std::span<std::uint8_t> out);
int GetFlashIDDataByDriveLetter(const DeviceServices& s, char16_t letter,
                                std::span<std::uint8_t> out);

// Total and free MiB of "X:\": 0 and both kept when the drive has no root; 0
// and both 0 when its size cannot be read; else 1.
int GetVolumeSizeMB(const DeviceServices& s, char16_t letter, std::int32_t* total_mb,
                    std::int32_t* free_mb);

// The driver key of a device, failures traced; 1 with a non-empty key.
int GetDriverKeyNameByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                                std::u16string* key);

// The topology walk as the notifier makes it (no newest connection query, chain
// entries of name, path and ports), failures traced.
void WalkTree(const DeviceServices& s, portsentry::TopologySearch& search);

// What a flow learns of one device: where the walk found it, its INQUIRY (with
// the open device) and its flash-ID block (zero unless a maker's drive answered).
struct Identification {
  portsentry::TopologySearch search;
  portsentry::Inquiry inquiry;
  std::uint8_t flash_id[512] = {};
};
// Walks the tree for the device; when the walk finds it, the INQUIRY by
// instance ID and, for a maker's drive, the flash-ID read, their failures
// traced under the name of `flow`. False when the walk does not find it.
bool IdentifyDevice(const DeviceServices& s, std::u16string_view instance_id,
                    std::u16string_view driver_key, std::u16string_view flow, Identification* out);

}  // namespace devnotifier
