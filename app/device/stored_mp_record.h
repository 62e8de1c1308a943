// The drive's stored MP record (352 bytes kept scrambled at CIS byte 672): how
// it is unscrambled and the fields the device information reads from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qv::device {

inline constexpr std::size_t kStoredRecordCisOffset = 672;
inline constexpr std::size_t kStoredRecordBytes = 352;
inline constexpr std::size_t kStoredCisBytes = 1024;

// The record's bytes of a 1,024-byte CIS, unscrambled with the built-in key.
void UnscrambleStoredMPRecord(std::span<const std::uint8_t, kStoredCisBytes> cis,
                              std::span<std::uint8_t, kStoredRecordBytes> out);

// The fields the reports take from a clear record. Texts are the field's bytes up
// to its first 0 (or its whole width), converted with the ANSI code page.
struct StoredMPRecordFields {
  std::u16string version;         // bytes 0-19
  std::u16string mp_time;         // bytes 20-38
  std::uint32_t capacity_mib = 0; // bytes 45-48, little-endian
  std::u16string card_mode_text;  // bytes 49-98
  std::u16string bin_file;        // bytes 149-198
  std::u16string tool_tag;        // bytes 199-248
  std::int32_t self_test = 0;     // byte 249 bit 0
};
StoredMPRecordFields ParseStoredMPRecord(std::span<const std::uint8_t, kStoredRecordBytes> record);

// The card-mode text of a clear record when it is one the station wrote: printable
// ASCII ending inside its 50-byte field, four '_'-separated tokens none of them
// empty. A drive that was never produced, or whose record is damaged, gives none.
std::optional<std::u16string> ValidRecordCardModeText(
    std::span<const std::uint8_t, kStoredRecordBytes> record);

}  // namespace qv::device
