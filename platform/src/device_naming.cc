/*
 * Builds Windows-style names for USB, storage and PCI devices, hubs and volumes from a few
 * identity values. Instance ids can be passed on to InterfacePath, and Hash32 supplies the parts
 * that would otherwise need a stored number. Nothing here keeps state, so the same input gives the
 * same name again.
 */
#include "platform/device_naming.h"

#include "platform/device_nodes.h"
#include "platform/format.h"

namespace platform::naming {
namespace {

std::u16string Underscored(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c == u' ') c = u'_';
  return out;
}

}  // namespace

std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

// 32-bit FNV-1a, taken over UTF-16 units instead of bytes. Changing it changes the ids and volume
// paths built from it.
std::uint32_t Hash32(std::u16string_view text) {
  std::uint32_t h = 2166136261u;
  for (char16_t c : text) {
    h ^= static_cast<std::uint32_t>(c);
    h *= 16777619u;
  }
  return h;
}

std::u16string SetupClassText(SetupClass c) {
  switch (c) {
    case SetupClass::kUsb:
      return u"{36fc9e60-c465-11cf-8056-444553540000}";
    case SetupClass::kDisk:
      return u"{4d36e967-e325-11ce-bfc1-08002be10318}";
    case SetupClass::kCdrom:
      return u"{4d36e965-e325-11ce-bfc1-08002be10318}";
    case SetupClass::kHdc:
      return u"{4d36e96a-e325-11ce-bfc1-08002be10318}";
  }
  return {};
}

std::u16string DriverKey(SetupClass c, int n) { return SetupClassText(c) + Format(u"\\%04d", n); }

// USB\VID_1234&PID_5678\AB becomes \\?\USB#VID_1234&PID_5678#AB# followed by the class GUID.
std::u16string InterfacePath(std::u16string_view instance_id, const Guid& class_guid) {
  std::u16string path = u"\\\\?\\";
  for (char16_t c : instance_id) path.push_back(c == u'\\' ? u'#' : c);
  return path + u"#" + GuidText(class_guid);
}

std::u16string HubName(std::u16string_view instance_id) {
  return InterfacePath(instance_id, kGuidDevInterfaceUsbHub).substr(4);
}

// The bounds are inclusive: 126 characters pass and 127 do not. One space (0x20) or comma rejects
// the whole serial.
bool UsableSerial(std::u16string_view serial) {
  if (serial.empty() || serial.size() > 126) return false;
  for (char16_t c : serial)
    if (c < 0x21 || c > 0x7F || c == u',') return false;
  return true;
}

// "1-2" gives 4 and "1-2-3" gives 5; without a dash the result is 3.
int UniqueIdDepth(std::u16string_view topology) {
  int dashes = 0;
  for (char16_t c : topology) dashes += c == u'-';
  return dashes + 3;
}

std::u16string MadeUpUniqueId(std::u16string_view parent_instance_id, int depth,
                              std::uint32_t port) {
  return Format(u"%d&%X&0&%u", depth, Hash32(parent_instance_id), port);
}

std::u16string UsbInstanceId(std::uint16_t vid, std::uint16_t pid, std::u16string_view unique_id) {
  // Upper-casing covers unique_id as well, so ids that differ in ASCII letter case alone become
  // equal.
  return UpperAscii(Format(u"USB\\VID_%04X&PID_%04X\\%s", vid, pid, unique_id));
}

std::u16string UsbstorInstanceId(bool cdrom, std::u16string_view vendor,
                                 std::u16string_view product, std::u16string_view revision,
                                 std::u16string_view unique_id, int lun) {
  // Padding spaces are kept as underscores: a vendor of "AB" and two spaces gives VEN_AB__.
  return UpperAscii(Format(u"USBSTOR\\%s&VEN_%s&PROD_%s&REV_%s\\%s&%d", cdrom ? u"CDROM" : u"DISK",
                           Underscored(vendor), Underscored(product), Underscored(revision),
                           unique_id, lun));
}

std::u16string PciInstanceId(const PciIdentity& pci) {
  return Format(u"PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X\\3&%X&0&%02X", pci.vendor,
                pci.device, pci.subsystem, pci.revision, pci.location, pci.slot_function);
}

std::u16string RootHubInstanceId(std::u16string_view controller_instance_id, bool usb3) {
  return Format(u"USB\\ROOT_HUB%s\\4&%X&0&0", usb3 ? u"30" : u"20",
                Hash32(controller_instance_id));
}

// Hashes of three variants of the seed fill the GUID. The masks make the third group start with 1
// and the fourth with 8, 9, a or b, as in a version 1 GUID: low bits 0xABCD of b become 1bcd.
std::u16string VolumeGuidPath(std::u16string_view seed) {
  const std::uint32_t a = Hash32(seed);
  const std::uint32_t b = Hash32(std::u16string(seed) + u"#");
  const std::uint32_t c = Hash32(std::u16string(seed) + u"##");
  return Format(u"\\\\?\\Volume{%08x-%04x-%04x-%04x-%04x%08x}\\", a, b >> 16,
                (b & 0x0FFF) | 0x1000, (c >> 16 & 0x3FFF) | 0x8000, c & 0xFFFF, a ^ b);
}

}  // namespace platform::naming
