/*
 * Builds the replies that command handlers return and moves the controller between its power-on,
 * boot and ROM states. Handlers take host data through TakeOut and answer through SendIn, Good or
 * Check, so the byte counters follow only transfers that passed the size check. BootController
 * settles the boot data first, then the mode, then what depends on that mode.
 */
#include "command.h"
#include "sim/rom_boot.h"
#include "swap_free_queue.h"

#include <algorithm>

namespace sim::detail {

ScsiReply Good(std::uint32_t transferred) {
  ScsiReply r;
  r.transferred = transferred;
  return r;
}

ScsiReply Check(Sense s) {
  ScsiReply r;
  r.status = 2;
  r.sense[0] = 0x70;  // current error, fixed format
  r.sense[2] = s.key;
  r.sense[7] = 10;    // additional length
  r.sense[12] = s.asc;
  r.sense[13] = s.ascq;
  // The 8 bytes up to and including the additional length, plus the 10 it announces.
  r.sense_length = 18;
  return r;
}

ScsiReply NotCompleted() {
  ScsiReply r;
  r.completed = false;
  return r;
}

ScsiReply SendIn(CommandEnv& env, const Command& cmd, std::span<const std::uint8_t> bytes) {
  if (cmd.data.size() < bytes.size()) return Check(sense::kInvalidField);
  std::copy(bytes.begin(), bytes.end(), cmd.data.begin());
  env.counters.bytes_in += bytes.size();
  return Good(static_cast<std::uint32_t>(bytes.size()));
}

std::optional<std::span<const std::uint8_t>> TakeOut(CommandEnv& env, const Command& cmd, std::size_t n) {
  if (cmd.data.size() < n) return std::nullopt;
  // Counts n even when the host sent more; the returned span views the host's buffer, not a copy.
  env.counters.bytes_out += n;
  return std::span<const std::uint8_t>(cmd.data.data(), n);
}

ScsiReply FlashFailure(NandResult r, Sense on_bad) {
  // Any result other than kBadBlock, success included, becomes an invalid field, so call this only
  // after a failure.
  return Check(r == NandResult::kBadBlock ? on_bad : sense::kInvalidField);
}

ScsiReply UserIoFailure(UserIo r) {
  switch (r) {
    case UserIo::kOutOfRange: return Check(sense::kLbaOutOfRange);
    case UserIo::kReadError: return Check(sense::kUnrecoveredRead);
    default: return Check(sense::kWriteError);
  }
}

void PowerOnMemory(DriveState& s) {
  s.memory.Clear();
  std::fill(s.dma_area.begin(), s.dma_area.end(), 0);
  s.memory.SetByte(0, mem::kModel, s.config.model);
  s.memory.Write(3, mem::kPhyClock, s.config.phy_clock);
  // Configuration bit 0 lands in bit 3: 1 gives 0x08, 0 gives 0x00.
  s.memory.SetByte(2, mem::kFlashVoltage, static_cast<std::uint8_t>((s.config.flash_voltage_bit & 1) << 3));
  s.memory.SetByte(2, mem::kDqsDelay, s.config.dqs_delay);
  if (s.config.generation == ControllerGeneration::kK537)
    s.bank_code.assign(0x10000 - kK537BankCodeStart, 0);
}

void BootController(DriveState& s) {
  if (s.config.generation == ControllerGeneration::kK537) {
    BootK537Controller(s);
    return;
  }
  // The ROM takes its boot data from the root block when the flash holds one;
  // boot data the host gave lived in working memory only.
  if (!BootFromRootBlock(s) && s.boot_data_from_host) {
    // Reached only when the root block gave nothing; clearing the flag keeps the next boot from
    // wiping again.
    std::fill(s.boot_data.begin(), s.boot_data.end(), 0xFF);
    s.boot_data_from_host = false;
  }
  s.running_code.reset();
  s.running_image.clear();
  s.ddr = false;
  s.busy_until = {};
  s.secure.taken_from_cis = false;  // the firmware takes this boot's PIA
  const bool swap = !s.config.force_rom && HasValidSwapCode(s);
  s.mode = swap ? ControllerMode::kSwapCode : ControllerMode::kRom;
  s.flash_ready = swap;
  // Must follow the mode assignment, since the state is its only input.
  UpdateIdPagesForMode(s);
  if (swap) LoadSwapCodeFreeQueue(s);
  LoadUserSpace(s);
}

// Unlike a boot, this leaves the boot data, ddr and busy_until as they are.
void EnterRom(DriveState& s) {
  s.mode = ControllerMode::kRom;
  s.running_code.reset();
  s.running_image.clear();
  s.flash_ready = false;
  UpdateIdPagesForMode(s);
}

void ClobberPortTag(DriveState& s) {
  if (!s.config.clobber_port_tag) return;
  const std::vector<std::uint8_t> junk(mem::kPortTagSize, 0xCC);
  s.memory.Write(2, mem::kPortTag, junk);
}

}  // namespace sim::detail
