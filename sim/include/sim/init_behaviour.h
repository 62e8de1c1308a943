// What running init code does in a simulated drive.
//
// The drive runs no code: when the host executes init code (vendor operation 0x03,
// init code II with 0x04, the DMA-loaded code with 0xEE, or starts the loaded init
// main with 0x09), the drive looks up a behaviour registered for that request and
// runs it; it may change controller memory, the boot data, the ID page, the flash or
// fail. A run whose code no behaviour matches fails (check condition, ILLEGAL
// REQUEST, invalid field in parameter list), except 0x09 and the compare command,
// which have built-in defaults.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/sorting_firmware.h"
#include "sim/vendor_command.h"

namespace sim {

struct DriveState;

enum class InitCodeKind : std::uint8_t {
  kReadId,       // the read-ID code
  kInitI,        // init code I
  kInitII,       // init code II
  kInitEntry,
  kInitMain,
  kInit0,
  kCompare,      // the cache-test compare command (0x03 with CDB byte 2 = 0xA0)
  kFourthStage,  // code started by 0xEE
  kOther,
};

const char* InitCodeKindName(InitCodeKind kind);

struct ExecRequest {
  std::uint8_t op = 0;         // 0x03, 0x04, 0x09 or 0xEE
  std::uint16_t address = 0;   // CDB 2-3 of 0x03; 0xA000 for 0x04; 0xC000 for 0xEE; 0x9000 for 0x09
  std::uint8_t mode = 0;       // CDB 5 of 0x03 (p1 of the compare command)
  std::uint8_t p2 = 0;         // CDB 6 (compare: zone)
  std::uint8_t p7 = 0;         // CDB 7 (init-0: unit index; compare: block)
  std::uint16_t param_a = 0;   // CDB 9-10
  std::uint16_t param_b = 0;   // CDB 11-12
  bool compare = false;        // the compare command; its SLC blocks are in CDB 9-14
  std::span<const std::uint8_t> code;  // data sent; 0xEE: memory at 0xC000; 0x09: the init main that ran
  std::span<const std::uint8_t> cdb;
};

struct ExecOutcome {
  bool ok = true;
  bool flash_ready = true;        // flash commands work while this code runs
  bool transport_failure = false;  // the command does not complete at all
  Sense sense = sense::kInternalFailure;

  static ExecOutcome Ok(bool flash_ready = true) { return ExecOutcome{true, flash_ready, false, {}}; }
  static ExecOutcome Fail(Sense s = sense::kInternalFailure) { return ExecOutcome{false, false, false, s}; }
  static ExecOutcome TransportFailure() { return ExecOutcome{false, false, true, {}}; }
};

// A behaviour runs with the drive locked and may change any of its state; it must not
// call the drive's public methods.
struct InitContext {
  const ExecRequest& request;
  DriveState& state;
};

using InitBehaviour = std::function<ExecOutcome(InitContext&)>;

// Which requests an entry serves. Unset fields match anything; `code_prefix` must be
// the start of the code sent. An entry without `op` serves 0x03, 0x04 and 0xEE; 0x09
// is served only by entries that name it. Entries of kind kCompare serve only the
// compare command, and it only them.
struct ExecMatch {
  std::optional<std::uint8_t> op;
  std::optional<std::uint16_t> address;
  std::optional<std::uint8_t> mode;
  std::vector<std::uint8_t> code_prefix;
};

// Thread-safe; one registry may serve the drives of a whole board.
class BehaviourRegistry {
 public:
  struct Found {
    InitCodeKind kind;
    InitBehaviour behaviour;
  };

  void Register(InitCodeKind kind, ExecMatch match, InitBehaviour behaviour);
  // The most specific matching entry (code prefix before mode before address before
  // op; among equals the latest registered), or unset.
  std::optional<Found> Find(const ExecRequest& request) const;
  void Clear();
  std::size_t size() const;

 private:
  struct Entry {
    InitCodeKind kind;
    ExecMatch match;
    InitBehaviour behaviour;
  };
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// A byte range to put into a buffer.
struct BytePatch {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// Ready-made behaviours.
namespace behaviour {
InitBehaviour Succeed(bool flash_ready = true);
InitBehaviour Fail(Sense s = sense::kInternalFailure);
// The boot data becomes the last SetBootInfo upload (cut or padded with 0xFF to
// 23,552 bytes), then the patches apply.
InitBehaviour EchoUploadToBootData(std::vector<BytePatch> patches = {});
InitBehaviour SetBootData(std::vector<std::uint8_t> boot_data);
InitBehaviour WriteMemory(std::uint8_t space, std::uint16_t address, std::vector<std::uint8_t> bytes);
// Runs `second` when `first` succeeds; the outcome is the last one run.
InitBehaviour Then(InitBehaviour first, InitBehaviour second);
// The sorting firmware (sim/sorting_firmware.h) starts: its variable area says it runs.
InitBehaviour SortingFirmware(SortingFirmwareOptions options = {});
}  // namespace behaviour

}  // namespace sim
