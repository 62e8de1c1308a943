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

namespace behaviour {
// Compares the image's splice region with the boot data's retry code, then runs `then`.
InitBehaviour CheckSplice(std::shared_ptr<SpliceLog> log, std::string image, InitBehaviour then);
}  // namespace behaviour

}  // namespace sim
