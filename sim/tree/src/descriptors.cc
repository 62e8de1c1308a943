/*
 * Builds the USB descriptors of a simulated drive or hub and answers descriptor requests from
 * them. DescriptorsOf fills in the strings first, because the device descriptor's string indexes
 * depend on which of them are empty, and then appends the configuration set byte by byte.
 * AnswerGetDescriptor works from that finished value alone.
 */
#include "descriptors.h"

#include <algorithm>
#include <cstring>

namespace sim::internal {
namespace {

constexpr std::uint8_t kSuperSpeed = 3;

void Put(std::vector<std::uint8_t>& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}

// The non-bulk sizes serve the hub's interrupt endpoint; bulk sizes are 1024 at SuperSpeed, 512 at
// speed 2 and 64 below that.
std::uint16_t MaxPacket(std::uint8_t speed, bool bulk) {
  if (!bulk) return speed == kSuperSpeed ? 2 : 1;
  if (speed == kSuperSpeed) return 1024;
  return speed == 2 ? 512 : 64;
}

// The size goes out low byte first, so 512 becomes 00 02. At SuperSpeed the companion must
// directly follow its endpoint.
void PutEndpoint(std::vector<std::uint8_t>& out, int address, int attributes, std::uint16_t size,
                 int interval, std::uint8_t speed) {
  Put(out, {7, 5, address, attributes, size & 0xFF, size >> 8, interval});
  if (speed == kSuperSpeed) Put(out, {6, 0x30, 0, 0, 0, 0});  // SuperSpeed companion
}

// Run this after the last endpoint is appended: bytes 2 and 3 hold the total length and are zero
// until then. A drive at speed 2 has 9 + 9 + 7 + 7 = 32 bytes, and at SuperSpeed two companions
// make it 44.
void FinishConfiguration(std::vector<std::uint8_t>& c) {
  c[2] = static_cast<std::uint8_t>(c.size() & 0xFF);
  c[3] = static_cast<std::uint8_t>(c.size() >> 8);
}

UsbDeviceDescriptor DeviceDescriptor(std::uint16_t vid, std::uint16_t pid, std::uint16_t bcd,
                                     std::uint8_t speed, std::uint8_t device_class,
                                     const std::vector<std::u16string>& strings) {
  UsbDeviceDescriptor d{};
  d.bLength = 18;
  d.bDescriptorType = 1;
  d.bcdUSB = speed == kSuperSpeed ? 0x0320 : (speed == 2 ? 0x0210 : 0x0110);
  d.bDeviceClass = device_class;
  d.bDeviceProtocol = device_class == 9 && speed == 2 ? 1 : 0;
  // At SuperSpeed this field is an exponent: 9 means 2^9 = 512 bytes.
  d.bMaxPacketSize0 = speed == kSuperSpeed ? 9 : 64;
  d.idVendor = vid;
  d.idProduct = pid;
  d.bcdDevice = bcd;
  // Index 0 tells the host that there is no such string. `strings` must hold manufacturer, product
  // and serial in this order.
  d.iManufacturer = strings[0].empty() ? 0 : 1;
  d.iProduct = strings[1].empty() ? 0 : 2;
  d.iSerialNumber = strings[2].empty() ? 0 : 3;
  d.bNumConfigurations = 1;
  return d;
}

}  // namespace

Descriptors DescriptorsOf(const DeviceSpec& spec) {
  Descriptors d;
  d.strings = {spec.manufacturer, spec.product, spec.serial};
  d.device = DeviceDescriptor(spec.vid, spec.pid, spec.bcd_device, spec.speed, 0, d.strings);
  d.endpoints = 2;
  // A configuration supplied by the spec is used byte for byte, without a length being filled in,
  // and the endpoint count stays 2 whatever it holds.
  if (!spec.configuration.empty()) {
    d.configuration = spec.configuration;
    return d;
  }
  auto& c = d.configuration;
  Put(c, {9, 2, 0, 0, 1, 1, 0, 0x80, spec.max_power});
  Put(c, {9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0});  // mass storage, SCSI, bulk-only
  PutEndpoint(c, 0x81, 2, MaxPacket(spec.speed, true), 0, spec.speed);
  PutEndpoint(c, 0x02, 2, MaxPacket(spec.speed, true), 0, spec.speed);
  FinishConfiguration(c);
  return d;
}

Descriptors DescriptorsOf(const HubSpec& spec) {
  Descriptors d;
  d.strings = {spec.manufacturer, spec.product, spec.serial};
  d.device = DeviceDescriptor(spec.vid, spec.pid, spec.bcd_device, spec.speed, 9, d.strings);
  d.endpoints = 1;
  auto& c = d.configuration;
  Put(c, {9, 2, 0, 0, 1, 1, 0, 0xE0, 50});
  Put(c, {9, 4, 0, 0, 1, 0x09, 0, 0, 0});
  PutEndpoint(c, 0x81, 3, MaxPacket(spec.speed, false), 12, spec.speed);
  FinishConfiguration(c);
  return d;
}

std::optional<std::vector<std::uint8_t>> AnswerGetDescriptor(const Descriptors& d,
                                                             std::uint16_t value,
                                                             std::uint16_t length) {
  const int type = value >> 8;
  const int index = value & 0xFF;
  std::vector<std::uint8_t> out;
  if (type == 1 && index == 0) {
    out.resize(sizeof d.device);
    std::memcpy(out.data(), &d.device, sizeof d.device);
  } else if (type == 2 && index == 0) {
    out = d.configuration;
  } else if (type == 3 && index == 0) {
    Put(out, {4, 3, kLanguageEnglishUs & 0xFF, kLanguageEnglishUs >> 8});
  } else if (type == 3 && index <= static_cast<int>(d.strings.size()) &&
             !d.strings[index - 1].empty()) {
    const std::u16string& s = d.strings[index - 1];
    // The length byte also covers the two-byte header, so 126 characters give 2 + 252 = 254, the
    // largest even length that fits; longer strings are cut.
    const std::size_t chars = std::min<std::size_t>(s.size(), 126);
    out.push_back(static_cast<std::uint8_t>(2 + 2 * chars));
    out.push_back(3);
    for (std::size_t i = 0; i < chars; ++i) Put(out, {s[i] & 0xFF, s[i] >> 8});
  } else {
    return std::nullopt;
  }
  // Hosts often ask for just the first 9 configuration bytes to learn the total length, so a short
  // request gets a cut answer, not a stall.
  if (out.size() > length) out.resize(length);
  return out;
}

}  // namespace sim::internal
