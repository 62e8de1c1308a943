// The sorting firmware (init-4) of a simulated drive: the code that the block sorting
// engine talks to with 16-byte E0 EE commands once the DMA-loaded code runs.
//
// While it runs, an E0 EE command whose bytes 2-15 are not all zero is one of its
// operations, chosen by CDB byte 2. Each operation has its own direction and data
// length; an operation the firmware does not know fails as on a controller (CHECK
// CONDITION, invalid field in CDB).
//
// Its variable area lives in controller memory space 2 at `var_base`: byte 0 is 1
// while it runs, byte 26 is 1 once it is ready, byte 13 is its error flag. Every byte
// the host writes there stays readable.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

struct SortingFirmwareOptions {
  std::uint16_t var_base = 0x0E00;  // 0x1000 in the variant layout
  std::uint8_t ready = 1;           // byte 26 at the start (the handshake sets it later)
};

struct SortingFirmwareState {
  bool running = false;
  SortingFirmwareOptions options;
  std::vector<std::uint8_t> retry_table;                // the last retry set sent (E0 27 D0, 12,288 bytes)
  std::vector<std::array<std::uint8_t, 6>> nand_commands;  // E0 EE 12, in order
  std::array<std::array<std::uint8_t, 4>, 8> feature10{};  // feature 0x10 per CE
};

// The operations of the sorting firmware.
namespace sortop {
inline constexpr std::uint8_t kReadMemory = 0x10;   // CDB 3-4 address, 5-6 length (<= 512), 7 = 2
inline constexpr std::uint8_t kWriteMemory = 0x11;
inline constexpr std::uint8_t kControl = 0x00;      // init-4 control; CDB 3 = mode (6: a command script)
inline constexpr std::uint8_t kExit = 0x01;         // the firmware ends: later operations fail
inline constexpr std::uint8_t kNandCommand = 0x12;  // six NAND command bytes in CDB 3..8
inline constexpr std::uint16_t kRetryTableAddress = 0xD000;
inline constexpr std::size_t kRetryTableBytes = 12288;
inline constexpr std::uint16_t kFeatureOut = 0x2000;  // where a get-feature script leaves its 4 bytes
inline constexpr std::uint16_t kErrorFlag = 13;
inline constexpr std::uint16_t kReady = 26;
}  // namespace sortop

}  // namespace sim
