// Init code I and init code II as a drive runs them on a first-time MP.
//
// Both refuse an upload whose card mode (byte 0) the flash cannot be driven in
// (more CE ways or planes than it has), and both count the good LBA blocks
// themselves into bytes 98-99 (high byte first): the native blocks of that card
// mode without a bad part, less the blocks the boot information names for the
// system (boot and bitmap block lists, CIS blocks 336-339, the swap-code table
// 340-403 and the hidden free queue 1,280-2,047).
//
// Init code I (execute at 0xA000, the 8 KiB image as data) starts from the boot
// buffer the host uploaded just before: its first `TotalECCSectorNum` (byte
// 256) x 1,024 bytes must all have come, else the run fails. It scans the flash
// in the card mode of the uploaded boot information (byte 0) and leaves new
// boot data: the upload, with the boot block lists (304 and 320) naming the
// first two good native blocks unless the upload already named good ones (a
// boot block entry holds each byte of the block's address times VXPlane, boot
// byte 39 bits 2-4), the
// bitmap block lists (272 and 280) the next two, and one pair each (bytes 252,
// 288). Both bitmap blocks are erased and get the scan's block bitmap (a
// 16-bit word per FS block, bit CE + 4 x plane set for a bad or missing block)
// with the bitmap page header 0x87.
//
// Init code II (command 0x04) needs the boot buffer of its own flow: byte 42
// bit 5 set and the hidden free queue (offsets 1,280-2,047) naming only
// native blocks of the flash (0xFF 0xFF ends nothing, it is skipped). It keeps
// the upload, with its own count of good LBA blocks, as the new boot data and,
// when CIS block 1 (bytes 336-337) is blank, writes its bad-block information
// there (sim/system_area.h).
//
// Every run is logged with its mode, the upload it started from and the code.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/init_behaviour.h"

namespace sim {

struct InitFlowRun {
  std::uint8_t mode = 0;
  std::vector<std::uint8_t> upload;
  std::vector<std::uint8_t> code;
};

class InitFlowLog {
 public:
  void Add(bool init_two, InitFlowRun run);
  std::vector<InitFlowRun> InitOne() const;
  std::vector<InitFlowRun> InitTwo() const;

 private:
  mutable std::mutex mu_;
  std::vector<InitFlowRun> init_one_;
  std::vector<InitFlowRun> init_two_;
};

struct InitFlowImages {
  std::vector<std::uint8_t> init_one_prefix;  // start of the init code I image
  std::vector<std::uint8_t> init_two_prefix;  // start of the init code II image
};

// Registers both behaviours; the log of their runs.
std::shared_ptr<InitFlowLog> RegisterInitFlows(BehaviourRegistry& registry, const InitFlowImages& images);

}  // namespace sim
