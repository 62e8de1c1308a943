// The security firmware's commands: E0 30 and E0 32 with its fields, E0 33.
#include "sim/secure_lun.h"

#include <algorithm>

#include "command.h"
#include "shared/byte_order.h"

namespace sim {
namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;

using qv::Be32;
using qv::PutBe32;

// Deciphers the 32-byte block as four separate 8-byte blocks of big-endian words.
std::array<std::uint8_t, 32> Decipher(std::span<const std::uint8_t> block, const SecureLunConfig& c) {
  const std::array<std::uint32_t, 4> key{c.key_addend + c.key_byte, c.key_words[0], c.key_words[1],
                                         c.key_words[2]};
  std::array<std::uint8_t, 32> plain{};
  for (std::size_t at = 0; at < plain.size(); at += 8) {
    std::uint32_t v[2] = {Be32(block.data() + at), Be32(block.data() + at + 4)};
    TeaDecipher(v, key);
    PutBe32(plain.data() + at, v[0]);
    PutBe32(plain.data() + at + 4, v[1]);
  }
  return plain;
}

constexpr std::size_t kLunCountByte = 32;
constexpr std::size_t kLunAttributes = 33;
constexpr std::size_t kLayoutFlags = 37;
constexpr std::uint8_t kHiddenSecureFlag = 0x04;
constexpr std::uint8_t kLunPresentBit = 0x08;
constexpr std::size_t kPiaLunSizes = 516;
constexpr std::size_t kPiaTries = 556;
constexpr std::size_t kPiaPasswordFlags = 557;
constexpr std::uint8_t kNoPasswordBit = 0x01;
constexpr std::size_t kPiaPassword = 560;
constexpr std::size_t kPiaHint = 592;
constexpr std::size_t kPiaTextBytes = 32;
constexpr std::uint8_t kOpenStatus = 0x03;

// A zero-ended PIA text of 32 bytes.
std::vector<std::uint8_t> PiaText(std::span<const std::uint8_t, 1024> cis, std::size_t at) {
  std::vector<std::uint8_t> text;
  for (std::size_t i = 0; i < kPiaTextBytes && cis[at + i] != 0; ++i) text.push_back(cis[at + i]);
  return text;
}

bool PasswordMatches(const std::array<std::uint8_t, 32>& plain, const SecureLunConfig& c) {
  std::array<std::uint8_t, 16> expected{};
  std::copy_n(c.password.begin(), std::min<std::size_t>(c.password.size(), 16), expected.begin());
  return std::equal(expected.begin(), expected.end(), plain.begin());
}

}  // namespace

void TeaDecipher(std::uint32_t v[2], const std::array<std::uint32_t, 4>& k) {
  std::uint32_t y = v[0], z = v[1];
  std::uint32_t sum = kDelta * 32;  // 0xC6EF3720
  for (int n = 0; n < 32; ++n) {
    z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    sum -= kDelta;
  }
  v[0] = y;
  v[1] = z;
}

int SecureLunIndex(const SecureLunConfig& c) {
  for (int lun = 0; lun < kSecureLuns; ++lun)
    if (c.lun_words[lun] != 0 && (c.lun_attributes[lun] & kSecureLunBit) != 0) return lun;
  return -1;
}

SecureLunConfig SecurityOfCis(std::span<const std::uint8_t, 1024> cis, const SecureLunConfig& keys) {
  SecureLunConfig c;
  c.key_byte = keys.key_byte;
  c.key_words = keys.key_words;
  c.key_addend = keys.key_addend;
  const bool hidden = (cis[kLayoutFlags] & kHiddenSecureFlag) != 0;
  for (std::size_t lun = 0; lun < 3; ++lun) {
    const std::uint8_t a = cis[kLunAttributes + lun];
    const bool visible = lun <= cis[kLunCountByte] && (a & kLunPresentBit) != 0;
    const bool hidden_secure = hidden && (a & kSecureLunBit) != 0 && (a & kLunPresentBit) == 0;
    if (!visible && !hidden_secure) continue;
    c.lun_words[lun] = std::max<std::uint32_t>(Be32(cis.data() + kPiaLunSizes + 4 * lun), 1);
    c.lun_attributes[lun] = a;
  }
  c.present = SecureLunIndex(c) >= 0;
  if (!c.present) return c;
  c.retry_limit = c.tries_left = cis[kPiaTries];
  c.password = PiaText(cis, kPiaPassword);
  const std::vector<std::uint8_t> hint = PiaText(cis, kPiaHint);
  std::copy_n(hint.begin(), std::min(hint.size(), c.hint.size()), c.hint.begin());
  c.unlocked = (cis[kPiaPasswordFlags] & kNoPasswordBit) != 0;
  return c;
}

namespace detail {

SecureLunConfig* SecurityFirmware(DriveState& s) {
  if (s.config.secure.present) return &s.secure.now;
  if (s.mode != ControllerMode::kSwapCode) return nullptr;
  if (!s.secure.taken_from_cis) {
    s.secure.taken_from_cis = true;
    const auto cis = FindCurrentCis(s);
    s.secure.now = cis ? SecurityOfCis(*cis, s.config.secure) : SecureLunConfig{};
  }
  return s.secure.now.present ? &s.secure.now : nullptr;
}

bool SecureUnitLocked(DriveState& s, int unit) {
  const SecureLunConfig* c = SecurityFirmware(s);
  return c != nullptr && !c->unlocked && SecureLunIndex(*c) == unit;
}

// The unit the command came on, which the host reads to learn which LUN a
// volume lies on.
constexpr std::size_t kVolumeStatusUnitByte = 54;

ScsiReply HandleVolumeStatus(CommandEnv& env, const Command& cmd) {
  if (cmd.b(8) == 0) return Check(sense::kInvalidField);
  std::vector<std::uint8_t> reply(cmd.b(8) * 512u, 0);
  std::copy(env.state.config.volume_status.begin(), env.state.config.volume_status.end(), reply.begin());
  if (const SecureLunConfig* c = SecurityFirmware(env.state))
    for (int lun = 0; lun < kSecureLuns; ++lun) {
      PutBe32(reply.data() + 16 + 4 * lun, c->lun_words[lun]);
      reply[48 + lun] = c->lun_attributes[lun];
    }
  reply[kVolumeStatusUnitByte] = static_cast<std::uint8_t>(env.unit);
  return SendIn(env, cmd, reply);
}

ScsiReply HandleGetStatus(CommandEnv& env, const Command& cmd) {
  std::array<std::uint8_t, 48> reply = env.state.config.status48;
  if (const SecureLunConfig* c = SecurityFirmware(env.state)) {
    reply[0] = c->key_byte;
    reply[1] = c->tries_left;
    reply[2] = c->unlocked ? kOpenStatus : 0x00;
    reply[4] = c->login_result;
    std::copy(c->hint.begin(), c->hint.end(), reply.begin() + 32);
  }
  return SendIn(env, cmd, reply);
}

ScsiReply HandleSecurity(CommandEnv& env, const Command& cmd) {
  SecureLunState& s = env.state.secure;
  SecureLunConfig* firmware = SecurityFirmware(env.state);
  const bool login = cmd.b(2) == 0x00 && cmd.b(3) == 0x01;
  const bool logout = cmd.b(2) == 0x11;
  if ((!login && !logout) || cmd.b(8) != 1) return Check(sense::kInvalidField);
  if (login && cmd.direction != DataDirection::kOut) return Check(sense::kInvalidField);
  if (firmware == nullptr) return Check(sense::kInvalidOpcode);
  SecureLunConfig& c = *firmware;
  std::optional<std::span<const std::uint8_t>> block;
  if (login && !(block = TakeOut(env, cmd, 512))) return Check(sense::kInvalidField);
  if (SecureLunIndex(c) < 0) {
    c.login_result = 3;
    return Check(sense::kInvalidParameterList);
  }
  if (logout) {
    ++s.logouts;
    c.unlocked = false;
    c.login_result = 0;
    return Good();
  }
  ++s.logins;
  s.last_login_block.assign(block->begin(), block->end());
  if (c.tries_left == 0) {
    c.login_result = 2;
    return Check(sense::kInvalidParameterList);
  }
  s.last_deciphered = Decipher(*block, c);
  if (!PasswordMatches(s.last_deciphered, c)) {
    --c.tries_left;
    c.login_result = 1;
    return Check(sense::kInvalidParameterList);
  }
  c.unlocked = true;
  c.login_result = 0;
  c.tries_left = c.retry_limit;
  return Good(512);
}

}  // namespace detail
}  // namespace sim
