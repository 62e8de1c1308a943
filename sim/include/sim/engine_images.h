// What the flash initialisation engine's init codes do in a simulated drive.
//
// Test images start with an 8-byte tag that tells the drive which code it got:
// - the main init code, run at 0x9000 with 32 sectors (0x03): the flash becomes
//   reachable and, once the host has uploaded boot data, that upload becomes the
//   drive's boot data, so the native layout follows the host's boot information;
// - the entry code, run at 0x9000 with 6 sectors: the flash becomes reachable;
// - the fourth-stage code, placed at 0xC000 by DMA and started by 0xEE: the
//   sorting firmware runs (sim/sorting_firmware.h).
// Every image a controller receives carries the retry code of its boot data at
// bytes 3,072-4,095. The splice check compares them with the retry-code section of
// the boot data the drive serves at that moment (placed by its section sizes,
// bytes 258-263) and logs each mismatch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/init_behaviour.h"

namespace sim {

using ImageTag = std::array<std::uint8_t, 8>;
inline constexpr ImageTag kEngineMainCodeTag = {'K', '6', '4', '1', 'M', 'A', 'I', 'N'};
inline constexpr ImageTag kEngineEntryCodeTag = {'K', '6', '4', '1', 'E', 'N', 'T', 'R'};
inline constexpr ImageTag kEngineFourthStageTag = {'K', '6', '4', '1', 'I', 'N', 'I', '4'};

inline constexpr std::size_t kSpliceOffset = 3072;
inline constexpr std::size_t kSpliceMaxBytes = 1024;

// Thread-safe.
class SpliceLog {
 public:
  void Checked(std::string image);
  void Mismatch(std::string text);
  std::vector<std::string> CheckedImages() const;
  std::vector<std::string> Mismatches() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> checked_;
  std::vector<std::string> mismatches_;
};

// Where the retry-code section lies in 23,552 bytes of boot data: its offset and
// length (at most 1,024 bytes; 0 when the boot data names none).
struct SectionPlace {
  std::size_t offset = 0;
  std::size_t length = 0;
};
SectionPlace RetryCodePlace(std::span<const std::uint8_t> boot_data);

// Registers the three behaviours; the log of their splice checks.
std::shared_ptr<SpliceLog> RegisterEngineImages(BehaviourRegistry& registry);

// The K537 engine's test images, each starting with its tag:
// - the USB init code, run at 0x8000 (any whole number of sectors): the flash
//   becomes reachable; its bytes 3,072-4,095 are checked against the retry code of
//   the boot data the drive holds (placed by the K537 layout, K537RetryCodePlace);
// - the search code, run at 0x9000 with 10 sectors: the flash becomes reachable;
// - the compare code of the cache program test, run at 0x9000 with byte 5 = 6 and
//   16 sectors: it fails for the configured pairs (CDB bytes 6 and 7) and the
//   controller returns to its ROM; otherwise it passes;
// - bank code (memory kind 6 at 0x8000) and the copy-back code piece (kind 1 at
//   0xC800) are no runs: the controller's bank-main mode and copy-back command
//   need them loaded (sim/src/k537_ops.cc).
inline constexpr ImageTag kK537UsbInitTag = {'K', '5', '3', '7', 'U', 'S', 'B', 'I'};
inline constexpr ImageTag kK537SearchCodeTag = {'K', '5', '3', '7', 'S', 'R', 'C', 'H'};
inline constexpr ImageTag kK537CompareCodeTag = {'K', '5', '3', '7', 'C', 'M', 'P', 'R'};
inline constexpr ImageTag kK537BankCodeTag = {'K', '5', '3', '7', 'B', 'A', 'N', 'K'};
inline constexpr ImageTag kK537CopyBackCodeTag = {'K', '5', '3', '7', 'C', 'P', 'B', 'K'};

struct K537ImageOptions {
  std::vector<std::array<std::uint8_t, 2>> failing_cache_pairs;  // (CDB 6, CDB 7) of the cache test
};

// The retry code in 9,216 bytes of K537 boot data: the parts of bytes 258-264 that
// are neither 0 nor 0xFF come in order (boot information and bad columns by
// sectors; zone gaps 512 bytes, page tables 3,072, retry table 512 when flagged),
// the retry code the fifth, at most 1,024 bytes of it.
SectionPlace K537RetryCodePlace(std::span<const std::uint8_t> boot_data);

// Registers the three K537 runs; the log of the USB init code's splice checks.
std::shared_ptr<SpliceLog> RegisterK537EngineImages(BehaviourRegistry& registry, K537ImageOptions options = {});

// Where a generation's boot data holds its retry code.
using SectionPlacer = SectionPlace (*)(std::span<const std::uint8_t> boot_data);

namespace behaviour {
// Compares the image's splice region with the boot data's retry code (found by
// `place`), then runs `then`.
InitBehaviour CheckSplice(std::shared_ptr<SpliceLog> log, std::string image, InitBehaviour then,
                          SectionPlacer place = RetryCodePlace);
}  // namespace behaviour

}  // namespace sim
