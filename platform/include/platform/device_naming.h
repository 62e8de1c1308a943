// Names the system gives devices: instance IDs, interface paths, hub names,
// driver keys and volume GUID paths, in the forms the configuration manager
// reports them. Every device backend (simulated or real) names its devices with
// these, so the station sees one form whatever answers it. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/guid.h"

namespace platform::naming {

// Setup classes whose GUIDs start the driver keys.
enum class SetupClass { kUsb, kDisk, kCdrom, kHdc };
std::u16string SetupClassText(SetupClass c);
// "<class GUID>\<nnnn>": the n-th driver key of a class.
std::u16string DriverKey(SetupClass c, int n);

// "\\?\" + the instance ID with '\' as '#' + "#" + the class GUID.
std::u16string InterfacePath(std::u16string_view instance_id, const Guid& class_guid);
// A hub's name: its hub interface path without the "\\?\" prefix.
std::u16string HubName(std::u16string_view instance_id);

// A USB serial string the system takes as the device's unique ID: 1 to 126
// characters from 0x21 to 0x7F, no ','.
bool UsableSerial(std::u16string_view serial);
// The depth part of a made-up unique ID for a device on the port `topology`
// ("0-0-2": 5).
int UniqueIdDepth(std::u16string_view topology);
// The unique ID the system makes up for a device without a usable serial:
// "<depth>&<hash of the parent's ID>&0&<port>".
std::u16string MadeUpUniqueId(std::u16string_view parent_instance_id, int depth,
                              std::uint32_t port);
// Instance IDs are upper case, as the configuration manager reports them.
// "USB\VID_xxxx&PID_xxxx\<unique ID>".
std::u16string UsbInstanceId(std::uint16_t vid, std::uint16_t pid, std::u16string_view unique_id);
// "USBSTOR\DISK&VEN_x&PROD_y&REV_z\<unique ID>&<lun>" (CDROM for CD-ROM units);
// blanks in the texts become '_'.
std::u16string UsbstorInstanceId(bool cdrom, std::u16string_view vendor,
                                 std::u16string_view product, std::u16string_view revision,
                                 std::u16string_view unique_id, int lun);

// "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssssss&REV_rr\3&<location>&0&<slot and function>".
struct PciIdentity {
  std::uint16_t vendor = 0;
  std::uint16_t device = 0;
  std::uint32_t subsystem = 0;  // subsystem device << 16 | subsystem vendor
  std::uint8_t revision = 0;
  std::uint32_t location = 0;     // the hash of the bus the function sits on
  std::uint8_t slot_function = 0;  // device << 3 | function
};
std::u16string PciInstanceId(const PciIdentity& pci);
// A root hub of the controller with this instance ID: "USB\ROOT_HUB20\4&<hash>&0&0"
// (ROOT_HUB30 for a controller with USB 3 ports).
std::u16string RootHubInstanceId(std::u16string_view controller_instance_id, bool usb3);

// "\\?\Volume{...}\", the same for the same seed.
std::u16string VolumeGuidPath(std::u16string_view seed);

// 32-bit FNV-1a of the text's code units.
std::uint32_t Hash32(std::u16string_view text);

// The text with ASCII letters in upper case: the key under which instance IDs
// and paths compare as the system compares them.
std::u16string UpperAscii(std::u16string text);

}  // namespace platform::naming
