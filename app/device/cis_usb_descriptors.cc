// INQUIRY data and the USB 2 / USB 3 descriptor areas of the CIS.
#include <algorithm>
#include <cstring>

#include "device/cis_records.h"
#include "platform/text.h"
#include "shared/usb_descriptors.h"

namespace qv::device {
namespace {

constexpr std::uint8_t kStringDescriptorType = 0x03;
constexpr std::uint8_t kConfigurationAttributes = 0x80;  // bus powered
constexpr std::uint8_t kMassStorageClass = 8, kScsiSubclass = 6, kBulkOnlyProtocol = 0x50;
constexpr std::uint8_t kBulk = 0x02;

// Writing byte by byte gives the low-first order of USB fields at any alignment of p: 0x0409 is
// stored as 09 04.
void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Copies the record's raw memory and returns the address just behind it, so calls can be chained.
// The layout therefore depends on record types without padding: 18 + 9 + 9 + 7 + 7 bytes lead from
// CIS 128 to 178.
template <typename Record>
std::uint8_t* Put(std::uint8_t* at, const Record& record) {
  std::memcpy(at, &record, sizeof(Record));
  return at + sizeof(Record);
}

// The ANSI form of `text`, cut at the last whole character that fits `field`,
// into `field` preset with spaces.
void PutPaddedAnsi(std::u16string_view text, std::span<std::uint8_t> field) {
  std::fill(field.begin(), field.end(), ' ');
  std::string bytes = platform::ToCodePage(text, platform::kAnsiCodePage);
  // The text is shortened and converted again, because cutting the converted bytes could split a
  // double-byte character. Five two-byte characters make 10 bytes; for an 8-byte field one is
  // dropped and 8 bytes remain.
  while (bytes.size() > field.size() && !text.empty()) {
    text.remove_suffix(1);
    bytes = platform::ToCodePage(text, platform::kAnsiCodePage);
  }
  std::copy_n(bytes.begin(), std::min(bytes.size(), field.size()), field.begin());
}

// The division rounds down and the clamp keeps the result in one byte: 500 mA in units of 2 gives
// 250, 900 mA in units of 8 gives 112, and 600 mA in units of 2 stops at 255.
std::uint8_t MaxPowerUnits(int milliamps, int unit) {
  return static_cast<std::uint8_t>(std::clamp(milliamps / unit, 0, 255));
}

// Fields not set here stay 0, among them the device class, which leaves the class to the interface
// descriptor. The callers fill in the manufacturer and product indexes afterwards. `max_packet` is
// a byte count for USB 2 (64) but an exponent for USB 3 (9 means 512).
UsbDeviceDescriptor DeviceDescriptor(const UsbIdentity& id, std::uint16_t bcd,
                                     std::uint8_t max_packet) {
  UsbDeviceDescriptor d{};
  d.bLength = sizeof(UsbDeviceDescriptor);
  d.bDescriptorType = 0x01;
  d.bcdUSB = bcd;
  d.bMaxPacketSize0 = max_packet;
  d.idVendor = id.vid;
  d.idProduct = id.pid;
  d.bcdDevice = bcd;
  d.iSerialNumber = id.serial.empty() ? 0 : 4;
  d.bNumConfigurations = 1;
  return d;
}

// `total` has to cover this descriptor and everything sent with it: 9 + 9 + 7 + 7 = 32 for USB 2,
// and two 6-byte companions more, 44, for USB 3.
UsbConfigurationDescriptor ConfigurationDescriptor(std::uint16_t total, std::uint8_t power) {
  return {sizeof(UsbConfigurationDescriptor), 0x02, total, 1, 1, 0, kConfigurationAttributes,
          power};
}

// Announces two endpoints, so exactly two endpoint descriptors must follow it in the area.
UsbInterfaceDescriptor InterfaceDescriptor() {
  return {sizeof(UsbInterfaceDescriptor), 0x04, 0, 0, 2, kMassStorageClass, kScsiSubclass,
          kBulkOnlyProtocol, 0};
}

// Bit 7 of the address is the direction: 0x81 is endpoint 1 towards the host, 0x02 is endpoint 2
// from the host.
UsbEndpointDescriptor BulkEndpoint(std::uint8_t address, std::uint16_t packet) {
  return {sizeof(UsbEndpointDescriptor), 0x05, address, kBulk, packet, 0};
}

// SuperSpeed endpoint companion: max burst 3, no streams, no interval bytes.
std::uint8_t* PutCompanion(std::uint8_t* at) {
  const std::uint8_t companion[6] = {0x06, 0x30, 0x03, 0x00, 0x00, 0x00};
  std::memcpy(at, companion, sizeof(companion));
  return at + sizeof(companion);
}

// `length` is stored as given, not derived from `text`. With "2" and 34 the descriptor counts 15
// further units behind the one character, which read as 0 because the area was cleared beforehand.
void PutDefaultString(std::u16string_view text, std::uint8_t length, std::span<std::uint8_t> slot) {
  slot[0] = length;
  slot[1] = kStringDescriptorType;
  for (std::size_t i = 0; i < text.size() && 2 + 2 * i + 1 < slot.size(); ++i)
    PutLe16(&slot[2 + 2 * i], text[i]);
}

void BuildUsb2Area(const UsbIdentity& id, std::span<std::uint8_t, kCisUsb2Bytes> area) {
  UsbDeviceDescriptor device = DeviceDescriptor(id, 0x0210, 64);
  device.iManufacturer = id.vendor.empty() ? 0 : 2;
  // An empty vendor or product changes the index in this descriptor, while the USB 3 one keeps 2
  // and 3.
  device.iProduct = id.product.empty() ? 1 : 3;
  std::uint8_t* p = Put(area.data(), device);  // CIS 128
  p = Put(p, ConfigurationDescriptor(32, MaxPowerUnits(id.power_ma, 2)));  // CIS 146
  p = Put(p, InterfaceDescriptor());
  p = Put(p, BulkEndpoint(0x81, 512));
  p = Put(p, BulkEndpoint(0x02, 512));
  // Device qualifier for USB 2.10 with a 64-byte endpoint 0 and one configuration. Its 10 bytes
  // put the language list at 188.
  const std::uint8_t qualifier[10] = {0x0A, 0x06, 0x10, 0x02, 0, 0, 0, 64, 1, 0};
  std::memcpy(p, qualifier, sizeof(qualifier));  // CIS 178
  // String descriptor 0, listing the single language 0x0409 (US English).
  const std::uint8_t language[4] = {0x04, 0x03, 0x09, 0x04};
  std::memcpy(p + sizeof(qualifier), language, sizeof(language));  // CIS 188

  // The string constants are offsets in the whole CIS, so the start of this area is subtracted
  // first.
  auto slot = [&](std::size_t cis_offset, std::size_t bytes) {
    return area.subspan(cis_offset - kCisUsb2Offset, bytes);
  };
  const auto product = slot(kCisProductString, kCisProductStringBytes);
  if (id.product.empty())
    PutDefaultString(u"2", 34, product);
  else
    BuildStringDescriptor(id.product, product);
  const auto vendor = slot(kCisVendorString, kCisVendorStringBytes);
  if (id.vendor.empty())
    PutDefaultString(u"Device Storage", 32, vendor);
  else
    BuildStringDescriptor(id.vendor, vendor);
  // Without a serial the slot stays zero, in step with iSerialNumber 0.
  if (!id.serial.empty()) BuildStringDescriptor(id.serial, slot(kCisSerialString, kCisSerialStringBytes));
}

void BuildUsb3Area(const UsbIdentity& id, std::span<std::uint8_t, kCisUsb3Bytes> area) {
  UsbDeviceDescriptor device = DeviceDescriptor(id, 0x0320, 9);
  device.iManufacturer = 2;
  device.iProduct = 3;
  std::uint8_t* p = Put(area.data(), device);  // CIS 384
  p = Put(p, ConfigurationDescriptor(44, MaxPowerUnits(id.power_u3_ma, 8)));  // CIS 402
  p = Put(p, InterfaceDescriptor());
  // USB 3 requires a companion directly behind its endpoint descriptor, hence the nesting.
  p = PutCompanion(Put(p, BulkEndpoint(0x81, 1024)));
  p = PutCompanion(Put(p, BulkEndpoint(0x02, 1024)));
  // BOS (CIS 446): header, USB 2.0 extension (LPM), SuperSpeed capability.
  std::uint8_t bos[22] = {0x05, 0x0F, 22, 0, 2,                          //
                          0x07, 0x10, 0x02, 0x06, 0, 0, 0,               //
                          0x0A, 0x10, 0x03, 0x00, 0, 0, 0x02, 0x0A, 0xFF, 0x07};
  // The third capability starts at 5 + 7 = 12 and its speed mask lies 4 bytes in, so the mask is
  // at 16.
  PutLe16(&bos[16], id.superspeed_speeds);
  std::memcpy(p, bos, sizeof(bos));
}

}  // namespace

void BuildInquiryData(std::u16string_view scsi_vendor, std::u16string_view scsi_product,
                      std::span<std::uint8_t, kCisInquiryBytes> out) {
  std::fill(out.begin(), out.end(), 0);
  out[1] = 0x80;  // removable medium
  // Counts the bytes after byte 4: 59 + 5 makes a response of 64 bytes.
  out[4] = 0x3B;  // additional length
  PutPaddedAnsi(scsi_vendor, out.subspan(8, 8));
  PutPaddedAnsi(scsi_product, out.subspan(16, 16));
  // Bytes 32 to 35 are the revision text "0009"; the vendor-specific part begins at 36.
  const std::uint8_t tail[13] = {'0', '0', '0', '9', 0x6E, 0x2B, 0x64, 0x1A, 'V', 'X', 'N', 'T', '1'};
  std::memcpy(&out[32], tail, sizeof(tail));
}

// Looks at bytes 194, 193 and 192 in that order and considers the first two that have bit 7 set.
// Bit 0 in one of them drops the 5 Gbps bit (0x0008) from the speed mask. Offsets past the end of
// the page are skipped, so a short page yields 0x000E.
std::uint16_t SuperSpeedSpeeds(std::span<const std::uint8_t> id_page) {
  int found = 0;
  for (std::size_t at = 194; at >= 192 && found < 2; --at) {
    if (at >= id_page.size() || !(id_page[at] & 0x80)) continue;
    ++found;
    if (id_page[at] & 0x01) return 0x0006;
  }
  return 0x000E;
}

std::uint8_t BuildStringDescriptor(std::u16string_view text, std::span<std::uint8_t> slot) {
  if (slot.size() < 2) return 0;
  // Two bytes go to the header: a 32-byte slot holds 15 units, and then has no room for the
  // terminator below.
  std::size_t chars = std::min(text.size(), (slot.size() - 2) / 2);
  // A high surrogate whose partner was cut off would be a broken character.
  if (chars > 0 && chars < text.size() && text[chars - 1] >= 0xD800 && text[chars - 1] < 0xDC00)
    --chars;
  const auto length = static_cast<std::uint8_t>(2 * (chars + 1));
  slot[0] = length;
  slot[1] = kStringDescriptorType;
  for (std::size_t i = 0; i < chars; ++i) PutLe16(&slot[2 + 2 * i], text[i]);
  // The terminator is not counted in the length.
  if (2 + 2 * chars + 2 <= slot.size()) PutLe16(&slot[2 + 2 * chars], 0);
  return length;
}

// Clearing comes first because the builders skip unused bytes and rely on them being 0. It also
// wipes whatever lies between the two areas.
void BuildUsbDescriptorAreas(const UsbIdentity& identity, CisSpan cis) {
  std::fill(cis.begin() + kCisUsb2Offset, cis.begin() + kCisUsb3Offset + kCisUsb3Bytes, 0);
  BuildUsb2Area(identity, cis.subspan<kCisUsb2Offset, kCisUsb2Bytes>());
  BuildUsb3Area(identity, cis.subspan<kCisUsb3Offset, kCisUsb3Bytes>());
}

}  // namespace qv::device
