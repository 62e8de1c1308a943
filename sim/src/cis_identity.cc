#include "sim/cis_identity.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::size_t kDevice = 128;
constexpr std::size_t kConfiguration = 146;
constexpr std::size_t kProductString = 192;
constexpr std::size_t kManufacturerString = 256;
constexpr std::size_t kSerialString = 288;
constexpr std::size_t kInquiry = 64;

// A string descriptor within its slot: UTF-16LE units after the two header
// bytes, up to the descriptor's length or a 0 unit; a descriptor claiming more
// than its slot is read to the slot's end.
std::u16string StringAt(std::span<const std::uint8_t, kCisBytes> cis, std::size_t at, std::size_t slot) {
  const std::size_t length = std::min<std::size_t>(cis[at], slot);
  if (length < 2 || cis[at + 1] != 0x03) return {};
  std::u16string text;
  for (std::size_t i = at + 2; i + 1 < at + length; i += 2) {
    const auto unit = static_cast<char16_t>(cis[i] | (cis[i + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

}  // namespace

std::optional<UsbIdentity> IdentityOfCis(std::span<const std::uint8_t, kCisBytes> cis) {
  if (cis[kDevice] != 0x12 || cis[kDevice + 1] != 0x01) return std::nullopt;
  UsbIdentity id;
  id.vid = static_cast<std::uint16_t>(cis[kDevice + 8] | (cis[kDevice + 9] << 8));
  id.pid = static_cast<std::uint16_t>(cis[kDevice + 10] | (cis[kDevice + 11] << 8));
  if (cis[kDevice + 14] != 0) id.manufacturer = StringAt(cis, kManufacturerString, 32);
  if (cis[kDevice + 15] != 0) id.product = StringAt(cis, kProductString, 64);
  if (cis[kDevice + 16] != 0) id.serial = StringAt(cis, kSerialString, 96);
  id.max_power = cis[kConfiguration + 8];
  std::copy_n(cis.begin() + kInquiry, id.inquiry.size(), id.inquiry.begin());
  return id;
}

std::optional<UsbIdentity> CurrentIdentity(DriveState& state) {
  if (state.mode != ControllerMode::kSwapCode) return std::nullopt;
  const auto cis = FindCurrentCis(state);
  if (!cis) return std::nullopt;
  return IdentityOfCis(*cis);
}

}  // namespace sim
