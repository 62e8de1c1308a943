// The controller's memory spaces as the vendor memory commands see them: four
// spaces of 64 KiB each, 16-bit addresses. Space 0 is the ROM (read-only to the host),
// 1 and 2 are working memory, 3 holds the USB PHY clock values.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

inline constexpr std::uint8_t kMemorySpaces = 4;

// Locations the host relies on.
namespace mem {
inline constexpr std::uint16_t kPortTag = 0x07E0;        // space 2, 32 bytes
inline constexpr std::uint16_t kPortTagSize = 32;
inline constexpr std::uint16_t kReadStatus = 0x0331;     // space 2: bit p = plane p of the last page read failed
inline constexpr std::uint16_t kDqsTable = 0x0F90;       // space 2, 256 bytes of DQS candidates
inline constexpr std::uint16_t kInit0Result = 0x1600;    // space 2, 512 bytes
inline constexpr std::uint16_t kMultiplaneResult = 0x069D;  // space 2: 4 bytes (time or error code)
inline constexpr std::uint16_t kMultiplaneEcc = 0x06A1;  // space 2: 4 bytes, ECC maxima per plane
inline constexpr std::uint16_t kCompareStatus = 0x06A9;  // space 2: 1 byte
inline constexpr std::uint16_t kFlashVoltage = 0xC015;   // space 2: bit 3 = flash voltage
inline constexpr std::uint16_t kDqsDelay = 0xC831;       // space 2
inline constexpr std::uint16_t kDummyCycle = 0xC841;     // space 2
inline constexpr std::uint16_t kDmaCode = 0xC000;        // DMA area: the code started by 0xEE
inline constexpr std::uint16_t kModel = 0x8FF0;          // space 0: 16 AA, 17 BA, 19 DA
inline constexpr std::uint16_t kPhyClock = 0x0000;       // space 3, 4 bytes
}  // namespace mem

class ControllerMemory {
 public:
  ControllerMemory();

  // Reads `out.size()` bytes; the address wraps at 16 bits. False for a bad space.
  bool Read(std::uint8_t space, std::uint16_t address, std::span<std::uint8_t> out) const;
  // Writes; the address wraps at 16 bits. False for a bad space.
  bool Write(std::uint8_t space, std::uint16_t address, std::span<const std::uint8_t> bytes);

  std::uint8_t Byte(std::uint8_t space, std::uint16_t address) const;
  void SetByte(std::uint8_t space, std::uint16_t address, std::uint8_t value);
  std::vector<std::uint8_t> Bytes(std::uint8_t space, std::uint16_t address, std::size_t n) const;
  void SetBe32(std::uint8_t space, std::uint16_t address, std::uint32_t value);

  // Zeroes every space (power on).
  void Clear();

 private:
  std::vector<std::uint8_t> bytes_;  // kMemorySpaces x 65,536
};

}  // namespace sim
