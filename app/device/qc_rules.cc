/*
 * Compares what was read from a finished drive with the limits in a QC setting. One group of
 * functions extracts values from raw bytes: the date and firmware name from the stored record, the
 * capacity and partition layout from the CIS block. The other group normalises text and tests it
 * against the setting's fields. The functions keep no state and do not check the length of the
 * byte blocks they index, so callers must pass complete ones.
 */
#include "device/qc_rules.h"

#include <algorithm>
#include <cmath>

#include "device/stored_mp_record.h"
#include "platform/format.h"
#include "platform/text.h"

namespace qv::device::qc {
namespace {

constexpr std::size_t kMPTimeOffset = 20;
constexpr std::size_t kMPTimeBytes = 19;
constexpr std::size_t kDateBytesCompared = 8;
constexpr std::size_t kFlashTypeDigits = 12;
constexpr std::size_t kLunCountByte = 32;
constexpr std::size_t kLunAttributeBytes = 33;
constexpr std::size_t kDriveFlagsByte = 37;
constexpr std::uint8_t kHiddenSecureLun = 0x04;
constexpr std::size_t kLunSizesOffset = 516;

constexpr std::uint8_t kCdrom = 0x02;
constexpr std::uint8_t kPresent = 0x08;
constexpr std::uint8_t kSecure = 0x40;

// Reads four bytes, high byte first, and does no bounds check; CapacityMB reaches up to byte 531
// through it.
std::uint32_t Be32(CisBytes cis, std::size_t at) {
  return (std::uint32_t{cis[at]} << 24) | (std::uint32_t{cis[at + 1]} << 16) |
         (std::uint32_t{cis[at + 2]} << 8) | cis[at + 3];
}

// Needs all of `bits` set, unlike the plain mask tests beside it, which react to any one of them.
bool Has(std::uint8_t a, std::uint8_t bits) { return (a & bits) == bits; }
bool Public(std::uint8_t a) { return (a & (kCdrom | kSecure)) == 0 && Has(a, kPresent); }
bool Cdrom(std::uint8_t a) { return Has(a, kCdrom | kPresent) && (a & kSecure) == 0; }
// A secure LUN counted in N (present) or hidden (not present, N one less).
bool Secure(std::uint8_t a, bool hidden, int n, int visible_n) {
  if ((a & kCdrom) != 0 || (a & kSecure) == 0) return false;
  return hidden ? n == visible_n - 1 && (a & kPresent) == 0 : n == visible_n && Has(a, kPresent);
}

std::u16string Field(const char16_t* field, std::size_t width) {
  return std::u16string(platform::FieldText(field, width));
}
template <std::size_t N>
std::u16string Field(const char16_t (&field)[N]) {
  return Field(field, N);
}

std::u16string TrimmedUpper(std::u16string_view text) { return UpperAscii(TrimTrailingBlanks(text)); }

}  // namespace

// Strips spaces only and keeps the first character even if it is a space, so three spaces become
// one; an empty text stays empty.
std::u16string TrimTrailingBlanks(std::u16string_view text) {
  std::size_t end = text.size();
  while (end > 1 && text[end - 1] == u' ') --end;
  return std::u16string(text.substr(0, end));
}

std::u16string UpperAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

std::u16string LowerAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = platform::AsciiLower(c);
  return out;
}

std::u16string HexWord(std::uint16_t value) { return platform::Format(u"%04X", value); }

// At most six bytes, giving 12 digits, the same width that FlashTypeMatches compares.
std::u16string FlashIdText(std::span<const std::uint8_t> id) {
  std::u16string out;
  for (std::size_t i = 0; i < 6 && i < id.size(); ++i) out += platform::Format(u"%02X", id[i]);
  return out;
}

// The unit is 8 mA at speed 3 and 2 mA otherwise: 50 gives 400 or 100.
int PowerMilliamps(std::uint8_t max_power, std::uint8_t speed) {
  return max_power * (speed == 3 ? 8 : 2);
}

// SNType 0 asks for one exact serial, other values for a range with both ends included. The range
// is compared as text, character by character, so numeric order holds only for serials of equal
// length: "10" sorts before "9".
bool SerialMatches(std::u16string_view drive_serial, const _stQCSetting& qc) {
  const std::u16string value = TrimmedUpper(drive_serial);
  if (qc.SNType == 0) return value == TrimmedUpper(Field(qc.SN));
  return TrimmedUpper(Field(qc.SN0)) <= value && value <= TrimmedUpper(Field(qc.SN1));
}

// Takes the date digits out of the 19-byte time text at record bytes 20 to 38: "2024/05/17
// 10:20:30" becomes "20240517".
std::u16string MPDateText(RecordBytes clear_record) {
  const auto bytes = clear_record.subspan(kMPTimeOffset, kMPTimeBytes);
  std::u16string chars;
  for (std::size_t i = 0; i < bytes.size();) {
    char16_t c = bytes[i];
    // A byte of 0x80 or more is joined with the next into one unit, so the positions below count
    // characters rather than bytes. The unit holds the raw byte pair, not converted Unicode.
    if (bytes[i] >= 0x80 && i + 1 < bytes.size()) {
      c = static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
      i += 2;
    } else {
      ++i;
    }
    if (c == 0) break;  // the text ends
    chars.push_back(c);
  }
  std::u16string date;
  // Positions 4 and 7 hold the separators and are skipped; a text that ended early just gives
  // fewer digits.
  for (std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9})
    if (at < chars.size()) date.push_back(chars[at]);
  return date;
}

// Compares at most 8 bytes and stops at a common end. Anything after the eighth byte is ignored,
// while a shorter text matches only if the other ends at the same place.
bool MPDateMatches(std::u16string_view measured, std::u16string_view setting) {
  const std::string a = platform::ToCodePage(measured, platform::kAnsiCodePage);
  const std::string b = platform::ToCodePage(setting, platform::kAnsiCodePage);
  for (std::size_t i = 0; i < kDateBytesCompared; ++i) {
    const char ca = i < a.size() ? a[i] : '\0';
    const char cb = i < b.size() ? b[i] : '\0';
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
  return true;
}

// Returns the part between the first two underscores: "A_B_C" gives "B", "A_B" gives an empty text
// and "AB" gives no value.
std::optional<std::u16string> FlashTypePart(std::u16string_view flash_name) {
  const std::size_t first = flash_name.find(u'_');
  if (flash_name.empty() || first == std::u16string_view::npos) return std::nullopt;
  const std::u16string_view rest = flash_name.substr(first + 1);
  const std::size_t second = rest.find(u'_');
  if (second == std::u16string_view::npos) return std::u16string();
  return std::u16string(rest.substr(0, second));
}

bool FlashTypeMatches(std::u16string_view flash_name, std::u16string_view id_text) {
  const std::optional<std::u16string> part = FlashTypePart(flash_name);
  // A part of 12 characters or fewer is not compared and counts as a match; from 13 on, its first
  // 12 must equal the ID text, case included.
  if (!part || part->size() <= kFlashTypeDigits) return true;
  return std::u16string_view(*part).substr(0, kFlashTypeDigits) == id_text;
}

bool FlashIdMatches(std::u16string_view id_text, const _stQCSetting& qc) {
  const std::u16string value = LowerAscii(id_text);
  for (const auto* field : {&qc.FlashID0, &qc.FlashID1, &qc.FlashID2})
    if (LowerAscii(Field(*field)) == value) return true;
  return false;
}

// Two to the power of the setting: 0 gives 1, 3 gives 8.
int ExpectedCeCount(int channel_setting) {
  return static_cast<int>(std::pow(2.0, static_cast<double>(channel_setting)));
}

// The local array is not cleared first, so the record must fill all kRecordBytes of it.
std::u16string StoredBinName(RecordBytes clear_record) {
  std::array<std::uint8_t, kRecordBytes> copy;
  std::copy(clear_record.begin(), clear_record.end(), copy.begin());
  return ParseStoredMPRecord(copy).bin_file;
}

// Adds the extension to the setting only, so "fw01" and "FW01.bin" both expect a stored "FW01.BIN"
// in any case.
bool BinNameMatches(std::u16string_view stored, std::u16string_view setting) {
  std::u16string expected = UpperAscii(setting);
  if (expected.size() < 4 || expected.substr(expected.size() - 4) != u".BIN") expected += u".BIN";
  return UpperAscii(stored) == expected;
}

// Adds the four LUN sizes in 64 bits, so the sum cannot overflow, and rounds down: 62914560
// sectors give 30720 MB.
std::uint64_t CapacityMB(CisBytes cis) {
  std::uint64_t sectors = 0;
  for (std::size_t i = 0; i < 4; ++i) sectors += Be32(cis, kLunSizesOffset + 4 * i);
  return sectors * 512 / 1024 / 1024;
}

bool CapacityInRange(std::uint64_t mb, const _stQCSetting& qc) {
  return static_cast<std::uint32_t>(qc.CapacityMin) <= mb && mb <= static_cast<std::uint32_t>(qc.CapacityMax);
}

// Tests the LUN attributes against eight layouts and returns the index of the one that fits. The
// count byte is one less than the number of LUNs: a single public LUN has n = 0. With attributes
// 0x08 and 0x40, the hidden flag set and n = 0, the second LUN counts as hidden secure and the
// result is 3. A layout that fits none also gives 0.
int PartitionKind(CisBytes cis) {
  const int n = cis[kLunCountByte];
  const std::uint8_t a0 = cis[kLunAttributeBytes], a1 = cis[kLunAttributeBytes + 1],
                     a2 = cis[kLunAttributeBytes + 2];
  const bool h = (cis[kDriveFlagsByte] & kHiddenSecureLun) != 0;
  const bool two_public = Public(a1) && !h && n == 1;
  const bool fits[8] = {
      Public(a0) && !h && n == 0,
      Cdrom(a0) && !h && n == 0,
      Public(a0) && two_public,
      Public(a0) && Secure(a1, h, n, 1),
      Cdrom(a0) && two_public,
      Cdrom(a0) && Secure(a1, false, n, 1) && !h,
      Public(a0) && Public(a1) && Secure(a2, h, n, 2),
      Cdrom(a0) && Public(a1) && Secure(a2, h, n, 2),
  };
  for (int kind = 0; kind < 8; ++kind)
    if (fits[kind]) return kind;
  return 0;
}

// The position in the list is the returned code, so its order must stay; the comparison is
// case-sensitive.
int FileSystemCode(std::u16string_view name) {
  constexpr std::u16string_view kNames[] = {u"FAT", u"FAT32", u"exFAT", u"NTFS"};
  for (int code = 0; code < 4; ++code)
    if (name == kNames[code]) return code;
  return kFileSystemOther;
}

// Works on a copy and only ever adds the partition entry; the caller's table stays as it was.
settings::QCCheckTable CountedChecks(const settings::QCCheckTable& flags, const _stQCSetting& qc) {
  settings::QCCheckTable counted = flags;
  if (qc.Check_Format != 0) counted[kPartitionEntry] = 1;
  return counted;
}

}  // namespace qv::device::qc
