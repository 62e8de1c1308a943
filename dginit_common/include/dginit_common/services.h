// Small operations each generation's engine class carries with the same
// behaviour; the engines' members of these names call them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace dginit_common {

inline constexpr std::size_t kPathChars = 260;

// `dir` (kPathChars units) gets `program_folder` (Windows form, trailing
// separator), cut to kPathChars - 1 units; with `keep_separator` 0 its last unit
// (the separator) is dropped too.
void GetModuleDir(std::u16string_view program_folder, char16_t* dir, int keep_separator);

// The size of the open file, its position left where it was; 0 without a stream
// or when the position cannot be read.
std::uint32_t DoGetFileSize(std::FILE* stream);

// The upper ECC level of a capacity upgrade for an allowed level.
std::uint8_t DoSetOptAllowECC(std::uint8_t allowed_ecc);

// The clear bits of a bitmap (bit k of byte k / 8, lowest first) as big-endian
// 16-bit words into `out`, at most `capacity` of them; the number of clear bits.
std::uint32_t ChangeBitMaptoIndex(const std::uint8_t* bitmap, std::uint32_t bytes, std::uint8_t* out,
                                  std::uint32_t capacity);

// Sectors of one FAT of a FAT32 volume of `sectors` sectors.
std::uint32_t GetFATSize_FAT32(std::uint32_t sectors);

}  // namespace dginit_common
