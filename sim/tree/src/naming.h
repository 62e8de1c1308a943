// Names the system gives devices: instance IDs, interface paths, hub names,
// driver keys and volume GUID paths. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/guid.h"
#include "sim/usb_tree.h"

namespace sim::internal {

// Setup classes whose GUIDs start the driver keys.
enum class SetupClass { kUsb, kDisk, kCdrom, kHdc };
std::u16string SetupClassText(SetupClass c);

// "\\?\" + the instance ID with '\' as '#' + "#" + the class GUID.
std::u16string InterfacePath(std::u16string_view instance_id, const platform::Guid& class_guid);
// A hub's name: its hub interface path without the "\\?\" prefix.
std::u16string HubName(std::u16string_view instance_id);

// A USB serial string the system takes as the device's unique ID: 1 to 126
// characters from 0x21 to 0x7F, no ','.
bool UsableSerial(std::u16string_view serial);
// The unique ID the system makes up for a device without a usable serial:
// "<depth>&<hash of the parent's ID>&0&<port>".
std::u16string MadeUpUniqueId(std::u16string_view parent_instance_id, int depth,
                              std::uint32_t port);
// Instance IDs are upper case, as the configuration manager reports them.
// "USB\VID_xxxx&PID_xxxx\<unique ID>".
std::u16string UsbInstanceId(std::uint16_t vid, std::uint16_t pid, std::u16string_view unique_id);
// "USBSTOR\DISK&VEN_x&PROD_y&REV_z\<unique ID>&<lun>" (CDROM for CD-ROM units);
// blanks in the texts become '_'.
std::u16string UsbstorInstanceId(const LunSpec& lun, std::u16string_view unique_id, int index);

std::u16string ControllerInstanceId(int index);
std::u16string RootHubInstanceId(int index, bool usb3);

// "\\?\Volume{...}\", the same for the same seed.
std::u16string VolumeGuidPath(std::u16string_view seed);

// 32-bit FNV-1a of the text's code units.
std::uint32_t Hash32(std::u16string_view text);

}  // namespace sim::internal
