// Faults a test makes a simulated drive show on chosen commands.
//
// Each command is described by a CommandKey taken from its CDB:
//   memory 0x00/0x01: address, byte count; DMA 0x26/0x27: address, sectors
//   device control 0x02: address = control code
//   exec 0x03: execution address (compare: 0), sectors; 0x04: 0xA000, sectors
//   native-page and block commands 0x11/0x14/0x19/0x74/0x75/0x79/0x7B:
//     address = native block (zone x 256 + block), count = sectors (multi-plane: pages)
//     native and FS page commands 0x13/0x14/0x16/0x19/0x1B also: page = CDB 5-6
//   FS commands 0x13/0x16/0x1B: address = zone x 256 + block, count = sectors
//   physical 0x15/0x1A: address = row (c4 c3 c2), count = sectors
//   LBA 0x17/0x1C: address = LBA, count = sectors
//   flash ID 0x10: address = CDB byte 4, count = sectors; boot 0x22/0x23: count = sectors
//   E0 EE: operation = CDB byte 2; memory operations 0x10/0x11: address = CDB 3-4,
//     count = CDB 5-6; other operations: address = first block (CDB 6-7)
//   every other command: 0, 0 (INQUIRY: count = allocation length)
// A K537 drive's forms put the block (CDB 3-4), the page (5-6) and the row (4-6) at
// the same places, so the same rules hit them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/vendor_command.h"

namespace sim {

struct CommandKey {
  bool vendor = true;     // CDB byte 0 is 0xE0; op is then CDB byte 1, else CDB byte 0
  std::uint8_t op = 0;
  std::uint32_t address = 0;
  std::uint32_t count = 0;
  std::uint8_t operation = 0;  // E0 EE: the sorting firmware's operation (CDB byte 2)
  std::optional<std::uint32_t> page;  // page commands only
};

CommandKey KeyOfCdb(std::span<const std::uint8_t> cdb);

enum class FaultAction {
  kCheckCondition,    // the command completes with CHECK CONDITION and `sense`; nothing done
  kTransportFailure,  // the request does not complete; nothing done
  kUnplugBefore,      // the drive leaves (TargetHost::Unplug) before doing anything
  kUnplugAfter,       // the drive does the command, then leaves before answering
  kSortingError,      // CHECK CONDITION with `sense`, and the sorting firmware sets its error flag
  // A page read that completes but delivers one damaged byte: of the data
  // (kCorruptData, the first byte) or of the stored header bytes the status
  // sector carries (kCorruptSpare, byte 5); the flash keeps what it holds, so
  // a read the rule no longer hits returns it unharmed.
  kCorruptData,
  kCorruptSpare,
};

struct FaultRule {
  bool vendor = true;
  std::optional<std::uint8_t> op;  // unset: any command of that family
  std::optional<std::uint32_t> address;
  std::optional<std::uint32_t> count;
  std::uint32_t skip = 0;   // matching commands that pass before the fault hits
  std::uint32_t times = 1;  // matching commands that then fail; 0 = all from then on
  FaultAction action = FaultAction::kCheckCondition;
  Sense sense = sense::kInternalFailure;
  std::optional<std::uint8_t> operation;  // E0 EE only: CDB byte 2 (last, so positional rules keep their meaning)
  std::optional<std::uint32_t> page;      // page commands only: the page (CDB 5-6)
};

// Not thread-safe: the owning drive locks.
class FaultInjector {
 public:
  void Add(FaultRule rule);
  void Clear();
  // The rule that hits this command, if any (the first added wins); advances the
  // counts of every rule the command matches.
  std::optional<FaultRule> Hit(const CommandKey& key);
  // Rules that can still hit.
  std::size_t Active() const;

 private:
  struct Slot {
    FaultRule rule;
    std::uint32_t seen = 0;
    std::uint32_t fired = 0;
  };
  std::vector<Slot> slots_;
};

}  // namespace sim
