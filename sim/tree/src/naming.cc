/*
 * Derives the instance ids, interface paths and volume names of the simulated devices. They are
 * computed from the arguments alone, with Hash32 filling the made-up parts, so equal input gives
 * equal names on each run. Interface paths and root hub ids build on other instance ids, so
 * changing the form of one changes what is derived from it.
 */
#include "naming.h"

#include "platform/device_nodes.h"
#include "platform/format.h"

namespace sim::internal {
namespace {

std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

std::u16string Underscored(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c == u' ') c = u'_';
  return out;
}

}  // namespace

// FNV-1a over whole UTF-16 units, relying on unsigned wrap-around.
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

// Turns USB\VID_1234&PID_5678\AB into \\?\USB#VID_1234&PID_5678#AB# followed by the class GUID.
std::u16string InterfacePath(std::u16string_view instance_id, const platform::Guid& class_guid) {
  std::u16string path = u"\\\\?\\";
  for (char16_t c : instance_id) path.push_back(c == u'\\' ? u'#' : c);
  return path + u"#" + platform::GuidText(class_guid);
}

std::u16string HubName(std::u16string_view instance_id) {
  return InterfacePath(instance_id, platform::kGuidDevInterfaceUsbHub).substr(4);
}

// One character outside 0x21 to 0x7F, such as a space, or a comma rejects the whole serial.
bool UsableSerial(std::u16string_view serial) {
  if (serial.empty() || serial.size() > 126) return false;
  for (char16_t c : serial)
    if (c < 0x21 || c > 0x7F || c == u',') return false;
  return true;
}

// Depth 5 and port 3 give 5&hash&0&3; hashing the parent's id tells equal port numbers under
// different parents apart.
std::u16string MadeUpUniqueId(std::u16string_view parent_instance_id, int depth,
                              std::uint32_t port) {
  return platform::Format(u"%d&%X&0&%u", depth, Hash32(parent_instance_id), port);
}

std::u16string UsbInstanceId(std::uint16_t vid, std::uint16_t pid, std::u16string_view unique_id) {
  return UpperAscii(platform::Format(u"USB\\VID_%04X&PID_%04X\\%s", vid, pid, unique_id));
}

// Spaces become underscores and letters capitals, so the product "My Disk" appears as
// PROD_MY_DISK. The index at the end separates units that share a unique id.
std::u16string UsbstorInstanceId(const LunSpec& lun, std::u16string_view unique_id, int index) {
  return UpperAscii(platform::Format(u"USBSTOR\\%s&VEN_%s&PROD_%s&REV_%s\\%s&%d",
                                     lun.kind == LunKind::kCdrom ? u"CDROM" : u"DISK",
                                     Underscored(lun.vendor), Underscored(lun.product),
                                     Underscored(lun.revision), unique_id, index));
}

// Index 1 gives DEV_A36E and a final A8, so controllers differ in both places.
std::u16string ControllerInstanceId(int index) {
  return platform::Format(u"PCI\\VEN_8086&DEV_%04X&SUBSYS_00000000&REV_10\\3&11583659&0&%02X",
                          0xA36D + index, 0xA0 + 8 * index);
}

std::u16string RootHubInstanceId(int index, bool usb3) {
  return platform::Format(u"USB\\ROOT_HUB%s\\4&%X&0&0", usb3 ? u"30" : u"20",
                          Hash32(ControllerInstanceId(index)));
}

// Three hashes of the seed fill the GUID's digits; the masks set the version digit to 1 and the
// variant bits to binary 10, as in a standard UUID.
std::u16string VolumeGuidPath(std::u16string_view seed) {
  const std::uint32_t a = Hash32(seed);
  const std::uint32_t b = Hash32(std::u16string(seed) + u"#");
  const std::uint32_t c = Hash32(std::u16string(seed) + u"##");
  return platform::Format(u"\\\\?\\Volume{%08x-%04x-%04x-%04x-%04x%08x}\\", a, b >> 16,
                          (b & 0x0FFF) | 0x1000, (c >> 16 & 0x3FFF) | 0x8000, c & 0xFFFF, a ^ b);
}

}  // namespace sim::internal
