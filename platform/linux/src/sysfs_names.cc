#include "platform/linux/sysfs_names.h"

#include <array>

namespace platform::linuxdev {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes a decimal number of at most `digits` digits from the front of `text`.
std::optional<unsigned> TakeDecimal(std::string_view& text, std::size_t digits, unsigned max) {
  std::size_t n = 0;
  unsigned long value = 0;
  while (n < text.size() && IsDigit(text[n])) {
    if (++n > digits) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[n - 1] - '0');
  }
  if (n == 0 || value > max) return std::nullopt;
  text.remove_prefix(n);
  return static_cast<unsigned>(value);
}

std::optional<unsigned> TakeHex(std::string_view& text, std::size_t digits, unsigned max) {
  std::size_t n = 0;
  unsigned long value = 0;
  while (n < text.size() && HexValue(text[n]) >= 0) {
    if (++n > digits) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(HexValue(text[n - 1]));
  }
  if (n == 0 || value > max) return std::nullopt;
  text.remove_prefix(n);
  return static_cast<unsigned>(value);
}

bool Take(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

constexpr std::size_t kMaxNameLength = 64;

// "host:channel:target[:lun]", the whole text: `count` numbers.
std::optional<std::array<unsigned, 4>> TakeScsiNumbers(std::string_view text, std::size_t count) {
  std::array<unsigned, 4> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && !Take(text, ":")) return std::nullopt;
    const auto n = TakeDecimal(text, 6, 999999);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  if (!text.empty()) return std::nullopt;
  return numbers;
}

}  // namespace

std::optional<std::uint32_t> ParseNumber(std::string_view text, bool hex, std::uint32_t max) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
    text.remove_suffix(1);
  if (hex) Take(text, "0x");
  const std::optional<unsigned> value =
      hex ? TakeHex(text, 8, max) : TakeDecimal(text, 10, max);
  if (!value || !text.empty()) return std::nullopt;
  return *value;
}

std::optional<DeviceNumber> ParseDevNumber(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const auto major = TakeDecimal(text, 4, 4095);
  if (!major || !Take(text, ":")) return std::nullopt;
  const auto minor = TakeDecimal(text, 7, 1048575);
  if (!minor || !text.empty()) return std::nullopt;
  return DeviceNumber{*major, *minor};
}

std::optional<unsigned> ParseRootHubName(std::string_view name) {
  if (!Take(name, "usb")) return std::nullopt;
  const auto bus = TakeDecimal(name, 3, 999);
  if (!bus || *bus == 0 || !name.empty()) return std::nullopt;
  return bus;
}

std::optional<UsbName> ParseUsbDeviceName(std::string_view name) {
  if (name.size() > kMaxNameLength) return std::nullopt;
  UsbName out;
  out.text = std::string(name);
  const auto bus = TakeDecimal(name, 3, 999);
  if (!bus || *bus == 0 || !Take(name, "-")) return std::nullopt;
  out.bus = *bus;
  for (;;) {
    const auto port = TakeDecimal(name, 3, 255);
    if (!port || *port == 0 || out.route.size() == 7) return std::nullopt;
    out.route.push_back(static_cast<std::uint8_t>(*port));
    if (name.empty()) return out;
    if (!Take(name, ".")) return std::nullopt;
  }
}

std::optional<UsbInterfaceName> ParseUsbInterfaceName(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos || name.size() > kMaxNameLength) return std::nullopt;
  const std::optional<UsbName> device = ParseUsbDeviceName(name.substr(0, colon));
  if (!device) return std::nullopt;
  std::string_view rest = name.substr(colon + 1);
  const auto configuration = TakeDecimal(rest, 3, 255);
  if (!configuration || !Take(rest, ".")) return std::nullopt;
  const auto number = TakeDecimal(rest, 3, 255);
  if (!number || !rest.empty()) return std::nullopt;
  return UsbInterfaceName{device->text, *configuration, *number};
}

std::optional<RootPortName> ParseRootPortName(std::string_view name) {
  if (!Take(name, "usb")) return std::nullopt;
  const auto bus = TakeDecimal(name, 3, 999);
  if (!bus || !Take(name, "-port")) return std::nullopt;
  const auto port = TakeDecimal(name, 3, 255);
  if (!port || *port == 0 || !name.empty()) return std::nullopt;
  return RootPortName{*bus, *port};
}

std::optional<PciAddress> ParsePciAddress(std::string_view name) {
  PciAddress a;
  const auto domain = TakeHex(name, 4, 0xFFFF);
  if (!domain || !Take(name, ":")) return std::nullopt;
  const auto bus = TakeHex(name, 2, 0xFF);
  if (!bus || !Take(name, ":")) return std::nullopt;
  const auto slot = TakeHex(name, 2, 0x1F);
  if (!slot || !Take(name, ".")) return std::nullopt;
  const auto function = TakeHex(name, 1, 7);
  if (!function || !name.empty()) return std::nullopt;
  a.domain = *domain;
  a.bus = *bus;
  a.slot = *slot;
  a.function = *function;
  return a;
}

std::optional<unsigned> ParseScsiHostName(std::string_view name) {
  if (!Take(name, "host")) return std::nullopt;
  const auto host = TakeDecimal(name, 6, 999999);
  if (!host || !name.empty()) return std::nullopt;
  return host;
}

std::optional<unsigned> ParseScsiTargetName(std::string_view name) {
  if (!Take(name, "target")) return std::nullopt;
  const auto numbers = TakeScsiNumbers(name, 3);
  if (!numbers) return std::nullopt;
  return (*numbers)[0];
}

std::optional<ScsiAddress> ParseScsiAddress(std::string_view name) {
  const auto numbers = TakeScsiNumbers(name, 4);
  if (!numbers) return std::nullopt;
  return ScsiAddress{(*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]};
}

}  // namespace platform::linuxdev
