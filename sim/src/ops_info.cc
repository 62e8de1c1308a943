// Replies of the controller's information commands (flash ID, boot data, bad
// columns, status, CIS) and the user LBA space.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "command.h"

namespace sim::detail {

namespace {

constexpr std::uint8_t kReadIdCommand = 0x90;
constexpr std::uint8_t kSecondIdPage = 0x30;

// A reply of `sectors` x 512 bytes that starts with `head` and is padded with `fill`.
std::vector<std::uint8_t> Sectors(std::uint32_t sectors, std::span<const std::uint8_t> head, std::uint8_t fill) {
  // The sector count alone fixes the size, so a longer head is cut: 600 bytes into one sector keep
  // the first 512.
  std::vector<std::uint8_t> out(sectors * 512u, fill);
  std::copy_n(head.begin(), std::min(head.size(), out.size()), out.begin());
  return out;
}

// Byte 8 is the sector count of the reply, so zero is refused in every form. A 12-byte command
// must carry 0x08 in byte 2 and ask for page 0; other lengths take 0x06 or 0x0C and may also ask
// for page 0x30.
bool KnownIdForm(const Command& cmd) {
  const std::uint8_t b2 = cmd.b(2);
  if (cmd.b(3) != kReadIdCommand || cmd.b(8) == 0) return false;
  if (cmd.length() == 12) return b2 == 0x08 && cmd.b(4) == 0;
  return (b2 == 0x06 || b2 == 0x0C) && (cmd.b(4) == 0 || cmd.b(4) == kSecondIdPage);
}

// The read form of a known ID command; none for the second page and for a
// parameter set of the 12-byte form that names none of the three.
std::optional<IdReadForm> FormOf(const Command& cmd) {
  if (cmd.length() != 12) return cmd.b(4) == 0 ? std::optional(IdReadForm::kPlain) : std::nullopt;
  // Bit 0 of byte 5 picks the Alt variant and is masked out of the set number: 0x05, 0x44, 0x77 in
  // bytes 5-7 give set 0x04 and so k3Alt. Set 0x0E matches whatever bytes 6 and 7 hold.
  const bool alt = (cmd.b(5) & 0x01) != 0;
  const std::uint8_t set = cmd.b(5) & 0xFE;
  if (set == 0x0E) return alt ? IdReadForm::k1Alt : IdReadForm::k1;
  if (set == 0x04 && cmd.b(6) == 0x44 && cmd.b(7) == 0x11) return alt ? IdReadForm::k2Alt : IdReadForm::k2;
  if (set == 0x04 && cmd.b(6) == 0x44 && cmd.b(7) == 0x77) return alt ? IdReadForm::k3Alt : IdReadForm::k3;
  return std::nullopt;
}

}  // namespace

ScsiReply HandleGetFlashId(CommandEnv& env, const Command& cmd) {
  if (!KnownIdForm(cmd)) return Check(sense::kInvalidField);
  // A copy, because the entries laid over it below must not change the page kept in the state.
  std::array<std::uint8_t, kIdPageBytes> page =
      cmd.b(4) == kSecondIdPage ? env.state.second_id_page : env.state.id_page;
  const std::optional<IdReadForm> form = FormOf(cmd);
  // A command without a form, or a form that has no entry in id_by_form, ends at end() and gets
  // the stored page as it is.
  const auto entries = form ? env.state.id_by_form.find(*form) : env.state.id_by_form.end();
  if (entries != env.state.id_by_form.end()) {
    // Entries land 16 bytes apart, so entry 3 starts at byte 48; the cap of 8 keeps every start
    // within the first 128 bytes.
    const std::size_t n = std::min<std::size_t>(entries->second.size(), 8);
    for (std::size_t ce = 0; ce < n; ++ce)
      std::copy(entries->second[ce].begin(), entries->second[ce].end(), page.begin() + ce * 16);
  }
  return SendIn(env, cmd, Sectors(cmd.b(8), page, 0x00));
}

ScsiReply HandleGetBootInfo(CommandEnv& env, const Command& cmd) {
  const std::uint8_t n = cmd.b(8);
  // A request longer than the stored data is refused, not padded, since the span below points
  // straight into boot_data.
  if (n == 0 || n * 512u > env.state.boot_data.size()) return Check(sense::kInvalidField);
  return SendIn(env, cmd, std::span<const std::uint8_t>(env.state.boot_data.data(), n * 512u));
}

ScsiReply HandleSetBootInfo(CommandEnv& env, const Command& cmd) {
  const std::uint8_t n = cmd.b(8);
  // A zero count and a failed transfer both leave this unset and end in the same refusal, before
  // the state is touched.
  const auto bytes = n == 0 ? std::nullopt : TakeOut(env, cmd, n * 512u);
  if (!bytes) return Check(sense::kInvalidField);
  env.state.upload.assign(bytes->begin(), bytes->end());
  if (env.state.config.rom_flash_with_boot_info && env.state.mode == ControllerMode::kRom)
    env.state.flash_ready = true;
  return Good(static_cast<std::uint32_t>(bytes->size()));
}

ScsiReply HandleReadBadColumn(CommandEnv& env, const Command& cmd) {
  if (cmd.b(8) == 0) return Check(sense::kInvalidField);
  return SendIn(env, cmd, Sectors(cmd.b(8), env.state.config.bad_column_table, 0xFF));
}

ScsiReply HandleReadCisInfo(CommandEnv& env, const Command& cmd) {
  // The count must match the CIS size exactly. It is checked before the mode, so a wrong count is
  // an invalid field in any mode.
  if (cmd.b(8) != kCisBytes / 512) return Check(sense::kInvalidField);
  if (env.state.mode != ControllerMode::kSwapCode) return Check(sense::kCommandSequence);
  const auto cis = FindCurrentCis(env.state);
  if (!cis) return Check(sense::kUnrecoveredRead);
  return SendIn(env, cmd, *cis);
}

ScsiReply HandleCmd43(CommandEnv& env, const Command& cmd) { return SendIn(env, cmd, env.state.config.cmd43_reply); }

ScsiReply HandleHardReset(CommandEnv& env, const Command& cmd) {
  // The station takes 4 bytes, the engine 1: the host's buffer says which.
  const std::size_t n = std::min<std::size_t>(cmd.data.size(), 4);
  // Since n can reach 4, hard_reset_reply must hold at least 4 bytes.
  if (n == 0) return Check(sense::kInvalidField);
  return SendIn(env, cmd, std::span<const std::uint8_t>(env.state.config.hard_reset_reply.data(), n));
}

ScsiReply HandleReadLba(CommandEnv& env, const Command& cmd) {
  const std::uint32_t lba = cmd.be32(2);
  const std::uint8_t n = cmd.b(8);
  if (n == 0) return Check(sense::kInvalidField);
  // The sum is taken in 64 bits: LBA 0xFFFFFFFF plus one sector would wrap to 0 in 32 bits and
  // pass the check.
  if (std::uint64_t{lba} + n > UserSpaceSectors(env.state)) return Check(sense::kLbaOutOfRange);
  std::vector<std::uint8_t> bytes(n * 512u);
  if (const UserIo r = ReadUserSpace(env.state, lba, bytes); r != UserIo::kOk) return UserIoFailure(r);
  const ScsiReply reply = SendIn(env, cmd, bytes);
  if (reply.status == 0) env.counters.lba_sectors_read += n;
  return reply;
}

ScsiReply HandleWriteLba(CommandEnv& env, const Command& cmd) {
  const std::uint32_t lba = cmd.be32(2);
  const std::uint8_t n = cmd.b(8);
  if (n == 0) return Check(sense::kInvalidField);
  // The range is checked before the host's data is taken, so a refused write changes nothing in
  // the user space.
  if (std::uint64_t{lba} + n > UserSpaceSectors(env.state)) return Check(sense::kLbaOutOfRange);
  const auto bytes = TakeOut(env, cmd, n * 512u);
  if (!bytes) return Check(sense::kInvalidField);
  if (const UserIo r = WriteUserSpace(env.state, lba, *bytes); r != UserIo::kOk) return UserIoFailure(r);
  env.counters.lba_sectors_written += n;
  return Good(n * 512u);
}

}  // namespace sim::detail
