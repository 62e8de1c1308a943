// The security firmware of a drive with a secure LUN: what it reports in the
// LUN information (E0 30) and the security status (E0 32), and how it answers
// the login and logout command (E0 33).
//
// A drive configured with the firmware (`DriveConfig::secure`) keeps that one.
// Any other drive runs the firmware its booted CIS declares while its swap code
// runs: the LUNs of the CIS layout bytes (32-37) with their PIA sizes, the
// password (CIS 560, 32 bytes, zero-ended), the hint (592) and the tries (556)
// of the PIA; bit 0 of CIS 557 means no password, and the secure LUN is then
// open, else it starts locked. While it is locked its unit has no medium.
// Status byte 2 has bits 0 and 1 set while the secure LUN is open.
//
// The drive keeps its password and the cipher words it shares with the host
// program. A login block's first 32 bytes are four 8-byte blocks enciphered
// with TEA under k0 = addend + key byte, k1 to k3 the words; the drive
// deciphers them with its own TEA decipher and compares the first 16 bytes
// with its password padded with zeros. A match unlocks (result 0, the tries
// back at their limit); a mismatch fails the command, takes one try and sets
// result 1; with no tries left the command fails with result 2; on a drive
// without a secure LUN login and logout fail with result 3. Logout locks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

inline constexpr int kSecureLuns = 4;
inline constexpr std::uint8_t kSecureLunBit = 0x40;

struct SecureLunConfig {
  bool present = false;  // the drive runs the security firmware; else the raw reply bytes
  std::array<std::uint32_t, kSecureLuns> lun_words{};     // E0 30 bytes 16-31, big-endian
  std::array<std::uint8_t, kSecureLuns> lun_attributes{};  // E0 30 bytes 48-51
  std::uint8_t key_byte = 0;
  std::uint8_t retry_limit = 5;
  std::uint8_t tries_left = 5;
  bool unlocked = false;
  std::uint8_t login_result = 0;
  std::array<std::uint8_t, 16> hint{};  // E0 32 bytes 32-47, ANSI bytes
  std::vector<std::uint8_t> password;   // ANSI bytes, at most 16
  std::array<std::uint32_t, 3> key_words{};  // k1, k2, k3
  std::uint32_t key_addend = 0;              // k0 = addend + key byte
};

// What the firmware keeps while it runs.
struct SecureLunState {
  SecureLunConfig now;  // tries, lock state and result change
  bool taken_from_cis = false;  // a drive without configured firmware: `now` is this boot's
  std::vector<std::uint8_t> last_login_block;  // the 512 bytes of the last login, as sent
  std::array<std::uint8_t, 32> last_deciphered{};  // its first 32 bytes deciphered
  std::uint32_t logins = 0, logouts = 0;
};

// The drive's TEA decipher of two words, in place (32 cycles, delta 9E3779B9).
void TeaDecipher(std::uint32_t v[2], const std::array<std::uint32_t, 4>& key);

// The first LUN that exists and is secure; -1 when none is.
int SecureLunIndex(const SecureLunConfig& c);

// The firmware a CIS declares (present only when it has a secure LUN); the key
// byte and cipher words come from `keys`.
SecureLunConfig SecurityOfCis(std::span<const std::uint8_t, 1024> cis, const SecureLunConfig& keys);

}  // namespace sim
