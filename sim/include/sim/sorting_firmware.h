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
// the host writes there stays readable. At its start it places the geometry block
// (byte 1 CEs, bytes 4-5 blocks per CE, big-endian) at `var_base`, its FMC block
// bytes at 0xC800, its APB block at 0xC000 and the CE-count byte at 0xCA.
//
// Init-4 control (operation 0x00, CDB byte 3 = mode) carries the handshake: mode 1
// takes 6 sectors and keeps byte 0 as the firmware's correction strength; mode 2
// answers 2 sectors with the check value in bytes 69-70 (big-endian) and four bytes
// at 257-260 that differ per handshake; mode 3 (2 sectors) must carry those four at
// 154-157, and byte 26 becomes 1; without them byte 26 reads 0.
//
// Its flash operations (erase, program and read of block ranges 0x21-0x23 and of
// block lists 0x31-0x34) answer from the drive's sorting flash (sim/sort_flash.h),
// whose correction strength is byte 0 of mode 1 (the profile's ECC limit before it).
// Its read retry (the item variables, op 0x78 mode 2 and op 0x24) is told in
// sim/sorting_read_retry.h.
//
// A read the flash's faults fail (SortFaults::failed_reads: a page read or a memory
// read) ends with CHECK CONDITION; the firmware goes on running, its error flag clear.
//
// Control byte 0xC0 holds the 96-byte SLC block table the host writes. Its check of
// that table (a write of 1 to control byte 380, or a retry-set load) is refused when
// the flash's faults say the check fails (sim/sort_flash.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/sorting_bad_columns.h"
#include "sim/sorting_read_param.h"
#include "sim/sorting_read_retry.h"

namespace sim {

struct SortingFirmwareOptions {
  std::uint16_t var_base = 0x0E00;  // 0x1000 in the variant layout
  std::uint8_t ready = 1;           // byte 26 at the start (the handshake sets it later)
  std::optional<std::uint16_t> check_value;  // bytes 69-70 of mode 2; unset: the value the engine expects
  bool ready_on_handshake = true;   // false: byte 26 never becomes 1
  std::uint8_t fmc_kind = 0;        // high nibble of FMC byte 36
  std::uint8_t fmc_byte39 = 0x01;   // bit 0: 8 extra bytes per ECC frame, else 12
  std::array<std::uint8_t, 2> fmc_bc_data{};  // FMC bytes 0xA2 and 0xA3
  std::uint8_t fmc_byte_a8 = 0;
  std::optional<std::uint8_t> ce_byte;  // controller byte 0xCA; unset: the profile's CE count
  std::vector<std::uint8_t> apb;        // the APB block at 0xC000 (unset bytes read 0)
  // The time its flash work takes (the fault profile's program time), handed to the
  // host's clock while the command runs; null: the time is not spent.
  std::function<void(std::chrono::milliseconds)> spend;
};

struct SortingFirmwareState {
  bool running = false;
  SortingFirmwareOptions options;
  std::vector<std::uint8_t> retry_table;                // the last retry set sent (E0 27 D0, 12,288 bytes)
  std::vector<std::array<std::uint8_t, 6>> nand_commands;  // E0 EE 12, in order
  std::array<std::array<std::uint8_t, 4>, 8> feature10{};  // feature 0x10 per CE
  std::uint8_t correction_strength = 0;                  // byte 0 of the handshake's mode 1, then the
                                                         // ECC bits of the bad-column header's index
  std::uint32_t handshakes = 0;                          // mode-2 answers given
  std::optional<std::array<std::uint8_t, 4>> token;      // the four bytes of the last answer
  SortingBadColumnState bad_columns;
  // Op 0x78 mode 1 takes the four clock bytes at control byte 0x40 as they are then.
  std::optional<std::array<std::uint8_t, 4>> clock;
  std::uint32_t clock_sets = 0;
  SortingReadRetryState read_retry;
  SortingReadParamState read_param;
  std::uint8_t list_pattern = 0xFF;  // pattern byte of the last list program (0x32/0x34)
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
inline constexpr std::uint16_t kFmcBlock = 0xC800;
inline constexpr std::uint16_t kApbBlock = 0xC000;
inline constexpr std::uint16_t kCeCount = 0x00CA;
}  // namespace sortop

}  // namespace sim
