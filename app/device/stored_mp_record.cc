// Unscrambling and field reads of the drive's stored MP record.
#include "device/stored_mp_record.h"

#include <algorithm>
#include <string_view>

#include "platform/text.h"
#include "shared/scrambler.h"

namespace qv::device {
namespace {

// Offsets count from the start of the record, not of the CIS: the flag byte 249 here is CIS byte
// 672 + 249 = 921.
constexpr std::size_t kVersionAt = 0, kVersionBytes = 20;
constexpr std::size_t kTimeAt = 20, kTimeBytes = 19;
constexpr std::size_t kCapacityAt = 45;
constexpr std::size_t kCardModeAt = 49, kCardModeBytes = 50;
constexpr std::size_t kBinFileAt = 149, kBinFileBytes = 50;
constexpr std::size_t kToolTagAt = 199, kToolTagBytes = 50;
constexpr std::size_t kFlagsAt = 249;
constexpr int kCardModeTokens = 4;

using Record = std::span<const std::uint8_t, kStoredRecordBytes>;

// The result is a view into the record, not a copy, so it lives no longer than the record's bytes.
// A field without a 0 comes back at its full width, which is how ValidRecordCardModeText notices a
// missing terminator.
std::string_view FieldBytes(Record record, std::size_t at, std::size_t width) {
  const auto* begin = reinterpret_cast<const char*>(record.data() + at);
  const auto* end = std::find(begin, begin + width, '\0');
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::u16string AnsiField(Record record, std::size_t at, std::size_t width) {
  return platform::FromCodePage(FieldBytes(record, at, width), platform::AnsiCodePage());
}

}  // namespace

void UnscrambleStoredMPRecord(std::span<const std::uint8_t, kStoredCisBytes> cis,
                              std::span<std::uint8_t, kStoredRecordBytes> out) {
  // The copy comes first because the decryption works in place on `out`; `cis` stays scrambled.
  // 672 + 352 = 1,024, so the record ends exactly with the CIS.
  std::copy_n(cis.begin() + kStoredRecordCisOffset, kStoredRecordBytes, out.begin());
  sse_decrypt(out, BuiltInScrambleKey());
}

StoredMPRecordFields ParseStoredMPRecord(Record record) {
  StoredMPRecordFields f;
  f.version = AnsiField(record, kVersionAt, kVersionBytes);
  f.mp_time = AnsiField(record, kTimeAt, kTimeBytes);
  // Goes from the highest byte down: bytes 00 04 00 00 give 0x0400 = 1,024.
  for (int k = 3; k >= 0; --k) f.capacity_mib = (f.capacity_mib << 8) | record[kCapacityAt + k];
  f.card_mode_text = AnsiField(record, kCardModeAt, kCardModeBytes);
  f.bin_file = AnsiField(record, kBinFileAt, kBinFileBytes);
  f.tool_tag = AnsiField(record, kToolTagAt, kToolTagBytes);
  f.self_test = record[kFlagsAt] & 0x01;
  return f;
}

std::optional<std::u16string> ValidRecordCardModeText(Record record) {
  const std::string_view text = FieldBytes(record, kCardModeAt, kCardModeBytes);
  if (text.size() >= kCardModeBytes) return std::nullopt;  // no terminator in the field
  // Blanks fail too, and bytes of 0x80 or more fail whether char is signed or not.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
    return std::nullopt;
  int tokens = 1;
  // Starting as if behind a separator makes a leading '_' count as an empty token.
  char previous = '_';
  for (char c : text) {
    if (c == '_' && previous == '_') return std::nullopt;  // an empty token
    if (c == '_') ++tokens;
    previous = c;
  }
  // Catches a trailing '_' and also an empty text, for which the loop never ran. "A_B_C_D" has
  // three separators and so passes with four tokens.
  if (previous == '_' || tokens != kCardModeTokens) return std::nullopt;
  return std::u16string(text.begin(), text.end());
}

}  // namespace qv::device
