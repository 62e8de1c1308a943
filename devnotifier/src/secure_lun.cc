/*
 * Speaks the vendor SCSI commands for a drive's secure LUN and prepares the password block that a
 * login carries. For a login, FillPasswordBlock lays out the password, EncipherPasswordBlock
 * enciphers it with TEA under the key from LoginKey, and SecurityLogin sends it. That key mixes
 * words from the key file with a byte the drive reports, so ReadSecurityStatus and
 * StoreSecurityStatus have to come before a login. The functions keep no state of their own, and
 * the commands return 0 for a null device or a missing buffer, which callers treat as failure.
 */
#include "devnotifier/secure_lun.h"

#include <algorithm>
#include <cstring>

#include "devnotifier/notifier_identify.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "shared/byte_order.h"
#include "shared/spti_command.h"

namespace devnotifier {
namespace {

constexpr std::uint8_t kVendor = 0xE0;
constexpr std::uint32_t kTeaDelta = 0x9E3779B9u;
constexpr int kTeaCycles = 32;

// The array size N becomes the CDB length, so a 6-byte or 10-byte command needs no separate count.
// The CDB is taken by value, and the pointer stored in the request stays valid until the call
// returns.
template <std::size_t N>
int Issue(platform::ScsiDevice* device, std::array<std::uint8_t, N> cdb, std::uint8_t direction,
          void* data, std::uint32_t length) {
  if (device == nullptr) return 0;
  SptiCommand command{};
  command.Direction = direction;
  command.CdbLength = static_cast<std::uint8_t>(N);
  command.Cdb = cdb.data();
  command.DataLength = length;
  command.Data = data;
  return IssueScsiCmdSpt(device, command, nullptr);
}

// A hex word of the key file: up to 8 hex digits, "0x" optional, nothing else.
std::optional<std::uint32_t> HexWord(const std::optional<std::u16string>& raw) {
  if (!raw) return std::nullopt;
  std::u16string_view v = *raw;
  if (v.size() >= 2 && v[0] == u'0' && (v[1] == u'x' || v[1] == u'X')) v.remove_prefix(2);
  // Counted after the prefix is removed, so "0x" alone is refused, and eight digits at most means
  // the shifts below never push a digit out of the 32-bit word.
  if (v.empty() || v.size() > 8) return std::nullopt;
  std::uint32_t word = 0;
  for (char16_t c : v) {
    int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                : c >= u'a' && c <= u'f' ? c - u'a' + 10
                : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                         : -1;
    if (digit < 0) return std::nullopt;
    // Each digit moves the earlier ones up by four bits: "1F" gives 0x1, then 0x1F.
    word = (word << 4) | static_cast<std::uint32_t>(digit);
  }
  return word;
}

}  // namespace

// Byte 8 carries the sector count; ReadLunInfo sizes its transfer from the same number, and the
// two have to agree.
std::array<std::uint8_t, 10> ReadLunInfoCdb(std::uint8_t sectors) {
  return {kVendor, 0x30, 0, 0, 0, 0, 0, 0, sectors, 0};
}

std::array<std::uint8_t, 6> ReadSecurityStatusCdb() { return {kVendor, 0x32, 0, 0, 0, 0}; }

// Login and logout share the first two bytes; bytes 2 and 3 tell them apart, 0x00 0x01 for login
// and 0x11 0x00 for logout.
std::array<std::uint8_t, 10> SecurityLoginCdb() { return {kVendor, 0x33, 0x00, 0x01, 0, 0, 0, 0, 0x01, 0}; }

std::array<std::uint8_t, 10> SecurityLogoutCdb() { return {kVendor, 0x33, 0x11, 0, 0, 0, 0, 0, 0x01, 0}; }

// The buffer must hold sectors * kLunInfoSectorBytes bytes, which cannot be checked here.
int ReadLunInfo(platform::ScsiDevice* device, std::uint8_t* buffer, std::uint8_t sectors) {
  if (buffer == nullptr || sectors == 0) return 0;
  return Issue(device, ReadLunInfoCdb(sectors), kSptiDataIn, buffer,
               static_cast<std::uint32_t>(sectors * kLunInfoSectorBytes));
}

int ReadSecurityStatus(platform::ScsiDevice* device, std::uint8_t* buffer) {
  if (buffer == nullptr) return 0;
  return Issue(device, ReadSecurityStatusCdb(), kSptiDataIn, buffer, kSecurityStatusBytes);
}

// login_block must be kLoginBlockBytes long. LogInOut puts the enciphered password at its start
// and leaves the rest zero.
int SecurityLogin(platform::ScsiDevice* device, const std::uint8_t* login_block) {
  if (login_block == nullptr) return 0;
  // The request only reads data-out bytes.
  return Issue(device, SecurityLoginCdb(), kSptiDataOut, const_cast<std::uint8_t*>(login_block),
               kLoginBlockBytes);
}

int SecurityLogout(platform::ScsiDevice* device) {
  return Issue(device, SecurityLogoutCdb(), kSptiNoData, nullptr, 0);
}

// Returns the lowest LUN that exists and carries the secure attribute, or -1. Each LUN has a
// big-endian word from byte 16 on, nonzero if it exists, and an attribute byte from byte 48 on:
// for LUN 1 these are bytes 20 to 23 and byte 49. The words reach byte 48 after eight LUNs, so the
// layout has no room for more.
int SecureLunOf(std::span<const std::uint8_t, kLunInfoSectorBytes> lun_info) {
  for (int lun = 0; lun < kLunCount; ++lun) {
    const bool exists = qv::Be32(lun_info.data() + 16 + 4 * lun) != 0;
    if (exists && (lun_info[48 + lun] & kSecureLunAttribute) != 0) return lun;
  }
  return -1;
}

void StoreSecurityStatus(NotifierDeviceRecord& record,
                         std::span<const std::uint8_t, kSecurityStatusBytes> status, int code_page) {
  record.KeyByte = status[0];
  record.RetryCount = status[1];
  record.LockState = status[2];
  record.LoginResult = status[4];
  const auto* hint = reinterpret_cast<const char*>(status.data() + 32);
  // The hint may fill all kHintChars bytes without a terminating zero; the search then stops at
  // the end of that range.
  const std::size_t length = std::find(hint, hint + kHintChars, '\0') - hint;
  const std::u16string text = platform::FromCodePage(std::string_view(hint, length), code_page);
  // Clearing the whole field first keeps the tail of a longer, older hint from showing behind a
  // shorter new one.
  std::fill(std::begin(record.PasswordHint), std::end(record.PasswordHint), u'\0');
  std::copy_n(text.begin(), std::min(text.size(), kHintChars), record.PasswordHint);
}

// Enciphers one pair of words in place. The arithmetic relies on unsigned wrap-around: sum is
// 0x9E3779B9 in the first cycle and 0x3C6EF372 in the second. The second line uses the v0 just
// computed, so the two lines cannot be swapped.
void TeaEncipher(std::uint32_t v[2], const TeaKey& key) {
  std::uint32_t v0 = v[0], v1 = v[1], sum = 0;
  for (int i = 0; i < kTeaCycles; ++i) {
    sum += kTeaDelta;
    v0 += ((v1 << 4) + key.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key.k[1]);
    v1 += ((v0 << 4) + key.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key.k[3]);
  }
  v[0] = v0;
  v[1] = v1;
}

// Works in place on 8 bytes at a time, so kPasswordBlockBytes must be a multiple of 8. Words are
// read and written big-endian whatever the host's byte order: bytes 01 02 03 04 become 0x01020304.
void TeaEncipherBlocks(std::span<std::uint8_t, kPasswordBlockBytes> buffer, const TeaKey& key) {
  for (std::size_t at = 0; at < kPasswordBlockBytes; at += 8) {
    std::uint32_t v[2] = {qv::Be32(buffer.data() + at), qv::Be32(buffer.data() + at + 4)};
    TeaEncipher(v, key);
    qv::PutBe32(buffer.data() + at, v[0]);
    qv::PutBe32(buffer.data() + at + 4, v[1]);
  }
}

// Only the first key word depends on the drive: an addend of 0x10 and a key byte of 0x05 give
// 0x15, and the sum wraps at 32 bits. The other three come unchanged from the key file.
TeaKey LoginKey(const CipherKeyWords& words, std::uint8_t key_byte) {
  TeaKey key;
  key.k[0] = words.k0_addend + std::uint32_t{key_byte};
  key.k[1] = words.k1;
  key.k[2] = words.k2;
  key.k[3] = words.k3;
  return key;
}

// Enciphers block in place before copying it, so afterwards both block and out hold the enciphered
// bytes and the caller's plain password block is gone. The key is wiped before returning.
void EncipherPasswordBlock(std::span<std::uint8_t, kPasswordBlockBytes> block, std::uint8_t key_byte,
                           const CipherKeyWords& words,
                           std::span<std::uint8_t, kPasswordBlockBytes> out) {
  TeaKey key = LoginKey(words, key_byte);
  TeaEncipherBlocks(block, key);
  std::copy(block.begin(), block.end(), out.begin());
  WipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(key.k), sizeof key.k));
}

// The length limit counts bytes after the code page conversion, not characters; a longer password
// is cut at kPasswordBytes and a shorter one is followed by zeros. The converted copy is wiped,
// while the caller's password is left alone.
void FillPasswordBlock(std::u16string_view password, int code_page,
                       std::span<std::uint8_t, kPasswordBlockBytes> block) {
  std::fill(block.begin(), block.end(), 0);
  std::string ansi = platform::ToCodePage(password, code_page);
  std::copy_n(ansi.begin(), std::min(ansi.size(), kPasswordBytes), block.begin());
  WipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(ansi.data()), ansi.size()));
}

void WipeBytes(std::span<std::uint8_t> bytes) {
  // Writing through volatile keeps the compiler from dropping stores to memory that is not read
  // again.
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

// Gives all four words or none: an unreadable file, a missing value or a bad digit in any one of
// them leaves the result empty. LogInOut accepts a null key pointer for that case and then refuses
// to unlock.
std::optional<CipherKeyWords> LoadCipherKeyWords(std::u16string_view path) {
  const std::optional<std::string> bytes = platform::ReadProfileBytes(path);
  std::optional<CipherKeyWords> words;
  if (bytes) {
    const platform::ProfileDocument doc = platform::ProfileDocument::Parse(*bytes);
    const auto k1 = HexWord(doc.RawValue(kCipherKeySection, u"KeyWord1"));
    const auto k2 = HexWord(doc.RawValue(kCipherKeySection, u"KeyWord2"));
    const auto k3 = HexWord(doc.RawValue(kCipherKeySection, u"KeyWord3"));
    const auto addend = HexWord(doc.RawValue(kCipherKeySection, u"KeyAddend"));
    // The values must follow the field order of CipherKeyWords, with the addend last.
    if (k1 && k2 && k3 && addend) words = CipherKeyWords{*k1, *k2, *k3, *addend};
  }
  if (!words)
    platform::OutputDebugText(platform::Format(
        u"[LoadCipherKeyWords].Key file(%s) missing or malformed, unlocking is not possible !!\n", path));
  return words;
}

}  // namespace devnotifier
