// Small operations each generation's engine class carries with the same
// behaviour; the engines' members of these names call them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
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

// --- Bin levels: 20 capacities in MB, largest first --------------------------------
inline constexpr std::size_t kBinLevels = 20;
// Index of the first level `size` reaches (size >= level); kBinLevels when it reaches none.
std::size_t LevelReached(const std::uint32_t (&table)[kBinLevels], std::uint32_t size);
// The first level `size` reaches, 0 when it reaches none.
std::uint8_t CurrentBin(const std::uint32_t (&table)[kBinLevels], std::uint32_t size);
// The levels of a fixed capacity: entry i is `fixed` >> i.
void FixedBinLevels(std::uint32_t (&table)[kBinLevels], std::uint32_t fixed);
// The power-of-two levels below `max_size`: the largest 120 x 2^k strictly below
// it (120 at least), then each entry half the one before while that one is at
// least 120, then 0 (120, 60, 0, ... at the bottom).
void PowerOfTwoBinLevels(std::uint32_t (&table)[kBinLevels], std::uint32_t max_size);
// The target level of `size`: the first level it reaches (0 when none), one
// further when `relaxed`; from the last level a relaxed target stays there, or,
// with `past_last`, is kBinLevels (a size of 0).
std::size_t TargetBinLevel(const std::uint32_t (&table)[kBinLevels], std::uint32_t size, bool relaxed,
                           bool past_last);

// Bytes of the random-dummy table: 64 for each block of each chip enable.
inline constexpr std::uint32_t kRandomDummyBytesPerBlock = 64;
std::uint32_t RandomDummyTblSize(std::uint16_t blocks_per_ce, std::uint32_t ces);

// Puts `page` into the row cycles of a five-cycle address (`cycles`, 5 bytes): with
// b = `page_bits` the low b bits of the page go into row byte 2 and, above 8,
// into row byte 3 (byte 4 is never touched). 0 for a null address; for b above
// 16 the bytes are still written, `too_many_pages` is told b (when given) and
// the result is 0; else 1.
int SetPageNumberIn5Cycle(std::uint8_t* cycles, unsigned page_bits, std::uint16_t page,
                          const std::function<void(unsigned)>& too_many_pages);

}  // namespace dginit_common
