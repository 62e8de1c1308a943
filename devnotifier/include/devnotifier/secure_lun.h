// A maker drive's secure LUN: the three vendor commands that read its LUN
// information and security status and unlock or lock it, the login block and
// its TEA encipherment, and the reading of the replies.
//
// Every command goes once through IssueScsiCmdSpt on the slot's open device
// (10-second time-out, no sense buffer); each returns 1 or 0, 0 at once for no
// device. Stateless; any thread, one thread at a time per open device.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devnotifier/notifier_record.h"
#include "platform/scsi.h"

namespace devnotifier {

inline constexpr std::size_t kLunInfoSectorBytes = 512;
inline constexpr std::size_t kSecurityStatusBytes = 48;
inline constexpr std::size_t kLoginBlockBytes = 512;
inline constexpr std::size_t kPasswordBlockBytes = 32;
inline constexpr std::size_t kPasswordBytes = 16;
inline constexpr int kLunCount = 4;
inline constexpr std::uint8_t kSecureLunAttribute = 0x40;
inline constexpr std::uint8_t kUnlockedBit = 0x01;

// The command blocks, every byte not named zero.
std::array<std::uint8_t, 10> ReadLunInfoCdb(std::uint8_t sectors);  // E0 30, byte 8 = sectors
std::array<std::uint8_t, 6> ReadSecurityStatusCdb();                 // E0 32
std::array<std::uint8_t, 10> SecurityLoginCdb();                     // E0 33 00 01, byte 8 = 1
std::array<std::uint8_t, 10> SecurityLogoutCdb();                    // E0 33 11, byte 8 = 1

// `buffer` holds sectors x 512 bytes of LUN information afterwards.
int ReadLunInfo(platform::ScsiDevice* device, std::uint8_t* buffer, std::uint8_t sectors);
// `buffer` holds the 48 status bytes afterwards.
int ReadSecurityStatus(platform::ScsiDevice* device, std::uint8_t* buffer);
// Sends the 512-byte login block.
int SecurityLogin(platform::ScsiDevice* device, const std::uint8_t* login_block);
int SecurityLogout(platform::ScsiDevice* device);

// The first LUN (0 to 3) that exists (nonzero word at bytes 16-31) and is a
// secure LUN (bit 6 of its attribute byte at 48-51); -1 when none is.
int SecureLunOf(std::span<const std::uint8_t, kLunInfoSectorBytes> lun_info);

// Stores KeyByte, RetryCount, LockState, LoginResult and the hint (bytes 32-47
// in the ANSI code page `code_page`, up to a zero byte) in the record.
void StoreSecurityStatus(NotifierDeviceRecord& record,
                         std::span<const std::uint8_t, kSecurityStatusBytes> status, int code_page);

// The 128-bit TEA key.
struct TeaKey {
  std::uint32_t k[4] = {};
};
// The Tiny Encryption Algorithm's encipherment of two words, in place.
void TeaEncipher(std::uint32_t v[2], const TeaKey& key);
// Four 8-byte blocks enciphered alone, each read and written as two big-endian
// words.
void TeaEncipherBlocks(std::span<std::uint8_t, kPasswordBlockBytes> buffer, const TeaKey& key);

// The login key's fixed words that the drive's firmware shares: k1 to k3, and
// the addend that the drive's key byte joins to make k0.
struct CipherKeyWords {
  std::uint32_t k1 = 0, k2 = 0, k3 = 0;
  std::uint32_t k0_addend = 0;
};
// k0 = addend + key byte in 32 bits (the carry dropped), k1 to k3 the fixed words.
TeaKey LoginKey(const CipherKeyWords& words, std::uint8_t key_byte);
// Enciphers the password block in place and copies it to `out`.
void EncipherPasswordBlock(std::span<std::uint8_t, kPasswordBlockBytes> block, std::uint8_t key_byte,
                           const CipherKeyWords& words,
                           std::span<std::uint8_t, kPasswordBlockBytes> out);
// The password block: the password in `code_page`, its first 16 bytes, then
// zeros.
void FillPasswordBlock(std::u16string_view password, int code_page,
                       std::span<std::uint8_t, kPasswordBlockBytes> block);

// Clears a buffer that held a password or a block made from it, in a way the
// compiler does not drop.
void WipeBytes(std::span<std::uint8_t> bytes);

// Where the key words live: "Configuration\DevNotifier.ini" in the program
// folder, section [SecureLun], keys KeyWord1 to KeyWord3 and KeyAddend, each a
// 32-bit word in hex ("0x" optional).
inline constexpr char16_t kCipherKeyFile[] = u"Configuration\\DevNotifier.ini";
inline constexpr char16_t kCipherKeySection[] = u"SecureLun";
// The words of the file at `path`; empty optional (traced, without any value)
// when the file is missing or a key is absent or not a hex word.
std::optional<CipherKeyWords> LoadCipherKeyWords(std::u16string_view path);

}  // namespace devnotifier
