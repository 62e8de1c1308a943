// The LUNs as the swap code serves them on their units: their place in the
// user LBA space (the PIA's LUN sizes from byte 516, start sectors from byte
// 536, big-endian), READ CAPACITY, READ and WRITE, and the secure LUN's lock:
// while the security firmware keeps it locked, reads and READ CAPACITY answer
// NOT READY, MEDIUM NOT PRESENT (2/3A/00), as a drive answers for a unit whose
// medium the system may not see, and writes DATA PROTECT (7/27/00).
#include <algorithm>

#include "command.h"
#include "shared/byte_order.h"

namespace sim::detail {

namespace {

constexpr std::size_t kPiaLunSizes = 516;
constexpr std::size_t kPiaLunStarts = 536;
constexpr int kPiaLuns = 3;

// Sectors of the 10-byte transfer commands (LBA at 2, count at 7).
struct Transfer {
  std::uint32_t lba = 0;
  std::uint32_t count = 0;
};

// The transfer's sectors in the user LBA space; unset (with the reply) when the
// unit cannot take it.
std::optional<std::uint32_t> Start(CommandEnv& env, const Transfer& t, bool write, ScsiReply& refusal) {
  if (!env.state.medium_present) {
    refusal = Check(sense::kMediumNotPresent);
    return std::nullopt;
  }
  if (SecureUnitLocked(env.state, env.unit)) {
    refusal = Check(write ? sense::kWriteProtected : sense::kMediumNotPresent);
    return std::nullopt;
  }
  const std::optional<LunExtent> lun = LunExtentOf(env.state, env.unit);
  if (!lun) {
    refusal = Check(sense::kMediumNotPresent);
    return std::nullopt;
  }
  if (std::uint64_t{t.lba} + t.count > lun->size) {
    refusal = Check(sense::kLbaOutOfRange);
    return std::nullopt;
  }
  return lun->start + t.lba;
}

}  // namespace

std::optional<LunExtent> LunExtentOf(DriveState& s, int lun) {
  if (lun < 0 || lun >= kPiaLuns) return std::nullopt;
  std::optional<std::array<std::uint8_t, kCisBytes>> cis;
  if (s.user_map)
    cis = s.user_map->cis;
  else if (s.config.user_sectors != 0)
    cis = FindCurrentCis(s);
  if (!cis) return std::nullopt;
  const LunExtent e{qv::Be32(cis->data() + kPiaLunStarts + 4 * lun), qv::Be32(cis->data() + kPiaLunSizes + 4 * lun)};
  if (e.size == 0 || std::uint64_t{e.start} + e.size > UserSpaceSectors(s)) return std::nullopt;
  return e;
}

ScsiReply HandleReadCapacity(CommandEnv& env, const Command& cmd) {
  ScsiReply refusal;
  if (!Start(env, Transfer{}, false, refusal)) return refusal;
  const std::optional<LunExtent> lun = LunExtentOf(env.state, env.unit);
  std::array<std::uint8_t, 8> reply{};
  qv::PutBe32(reply.data(), lun->size - 1);
  qv::PutBe32(reply.data() + 4, 512);
  return SendIn(env, cmd, reply);
}

ScsiReply HandleRead10(CommandEnv& env, const Command& cmd) {
  const Transfer t{cmd.be32(2), cmd.be16(7)};
  ScsiReply refusal;
  const std::optional<std::uint32_t> at = Start(env, t, false, refusal);
  if (!at) return refusal;
  if (cmd.data.size() < std::size_t{t.count} * 512) return Check(sense::kInvalidField);
  const std::span<std::uint8_t> out = cmd.data.first(std::size_t{t.count} * 512);
  if (const UserIo r = ReadUserSpace(env.state, *at, out); r != UserIo::kOk) return UserIoFailure(r);
  env.counters.bytes_in += out.size();
  env.counters.lba_sectors_read += t.count;
  return Good(static_cast<std::uint32_t>(out.size()));
}

ScsiReply HandleWrite10(CommandEnv& env, const Command& cmd) {
  const Transfer t{cmd.be32(2), cmd.be16(7)};
  ScsiReply refusal;
  const std::optional<std::uint32_t> at = Start(env, t, true, refusal);
  if (!at) return refusal;
  const auto in = TakeOut(env, cmd, std::size_t{t.count} * 512);
  if (!in) return Check(sense::kInvalidField);
  if (const UserIo r = WriteUserSpace(env.state, *at, *in); r != UserIo::kOk) return UserIoFailure(r);
  env.counters.lba_sectors_written += t.count;
  return Good(static_cast<std::uint32_t>(in->size()));
}

}  // namespace sim::detail
