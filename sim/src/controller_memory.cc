/*
 * Holds the controller's address spaces as one flat, zero-filled byte vector in which a byte sits
 * at space * 65536 + address. Read and Write copy blocks that wrap inside their space; Bytes and
 * SetBe32 go through them, while Byte and SetByte index directly. A space number out of range
 * touches no memory: the call gives false or 0, or has no effect.
 */
#include "sim/controller_memory.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
constexpr std::size_t kSpaceBytes = 65536;
}

ControllerMemory::ControllerMemory() : bytes_(kMemorySpaces * kSpaceBytes, 0) {}

void ControllerMemory::Clear() { std::fill(bytes_.begin(), bytes_.end(), 0); }

bool ControllerMemory::Read(std::uint8_t space, std::uint16_t address, std::span<std::uint8_t> out) const {
  if (space >= kMemorySpaces) return false;
  // The address wraps within the space: copied in runs up to its end.
  const std::size_t base = space * kSpaceBytes;
  for (std::size_t i = 0; i < out.size();) {
    // With address 0xFFFE and four bytes, the first run copies two bytes at 0xFFFE and the second
    // two at 0, so the next space is not reached.
    const std::size_t at = (address + i) & 0xFFFF;
    const std::size_t n = std::min(out.size() - i, kSpaceBytes - at);
    std::memcpy(out.data() + i, bytes_.data() + base + at, n);
    i += n;
  }
  return true;
}

bool ControllerMemory::Write(std::uint8_t space, std::uint16_t address, std::span<const std::uint8_t> bytes) {
  if (space >= kMemorySpaces) return false;
  const std::size_t base = space * kSpaceBytes;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t at = (address + i) & 0xFFFF;
    const std::size_t n = std::min(bytes.size() - i, kSpaceBytes - at);
    std::memcpy(bytes_.data() + base + at, bytes.data() + i, n);
    i += n;
  }
  return true;
}

std::uint8_t ControllerMemory::Byte(std::uint8_t space, std::uint16_t address) const {
  return space < kMemorySpaces ? bytes_[space * kSpaceBytes + address] : 0;
}

void ControllerMemory::SetByte(std::uint8_t space, std::uint16_t address, std::uint8_t value) {
  if (space < kMemorySpaces) bytes_[space * kSpaceBytes + address] = value;
}

std::vector<std::uint8_t> ControllerMemory::Bytes(std::uint8_t space, std::uint16_t address,
                                                  std::size_t n) const {
  std::vector<std::uint8_t> out(n);
  // The result can be dropped: for an unknown space Read leaves out as it is, so the caller still
  // gets n zero bytes.
  Read(space, address, out);
  return out;
}

void ControllerMemory::SetBe32(std::uint8_t space, std::uint16_t address, std::uint32_t value) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  Write(space, address, b);
}

}  // namespace sim
