/*
 * Holds small helpers for paths, file and FAT sizes, bitmaps, bin levels and page bytes, most of
 * them independent of each other. The bin functions share a table of falling size thresholds:
 * FixedBinLevels or PowerOfTwoBinLevels fills it, LevelReached finds the first threshold a size
 * meets, and CurrentBin and TargetBinLevel turn a miss into level 0.
 */
#include "dginit_common/services.h"

#include <algorithm>
#include <string>

#include "shared/fat_disk_tables.h"

namespace dginit_common {

void GetModuleDir(std::u16string_view program_folder, char16_t* dir, int keep_separator) {
  std::u16string folder(program_folder.substr(0, std::min(program_folder.size(), kPathChars - 1)));
  // The last character is taken to be the separator without looking at it.
  if (keep_separator == 0 && !folder.empty()) folder.pop_back();
  std::copy(folder.begin(), folder.end(), dir);
  dir[folder.size()] = 0;
}

std::uint32_t DoGetFileSize(std::FILE* stream) {
  if (stream == nullptr) return 0;
  const long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(stream);
  // The caller gets its stream back at the old position. A result of 0 stands for an empty file as
  // well as for a failure.
  std::fseek(stream, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<std::uint32_t>(end);
}

std::uint8_t DoSetOptAllowECC(std::uint8_t e) {
  // The added offset shrinks from band to band, so the result never falls as `e` grows: 3 and 4
  // both give 7, 7 and 8 both give 10.
  if (e < 2) return 5;
  if (e <= 3) return static_cast<std::uint8_t>(e + 4);
  if (e <= 7) return static_cast<std::uint8_t>(e + 3);
  if (e <= 11) return static_cast<std::uint8_t>(e + 2);
  if (e <= 14) return static_cast<std::uint8_t>(e + 1);
  return 15;
}

std::uint32_t ChangeBitMaptoIndex(const std::uint8_t* bitmap, std::uint32_t bytes, std::uint8_t* out,
                                  std::uint32_t capacity) {
  if (bitmap == nullptr) return 0;
  std::uint32_t n = 0;
  for (std::uint32_t k = 0; k < bytes * 8; ++k) {
    if ((bitmap[k / 8] >> (k % 8)) & 1u) continue;
    // Counting goes on without `out` or beyond `capacity`, so the result can exceed the number of
    // entries written. Each entry is big-endian: bit 258 is stored as 1, 2.
    if (out != nullptr && n < capacity) {
      out[2 * n] = static_cast<std::uint8_t>(k >> 8);
      out[2 * n + 1] = static_cast<std::uint8_t>(k);
    }
    ++n;
  }
  return n;
}

std::uint32_t GetFATSize_FAT32(std::uint32_t sectors) {
  const std::uint64_t per_cluster = fat_tables::LookUp(fat_tables::kDskTableFAT32, sectors);
  // A volume of fewer than 8 sectors has no data area.
  const std::uint64_t data = sectors > 8 ? (std::uint64_t{sectors} - 8) * 1024 : 0;
  // In units of 1/1024 sector, a cluster costs its own sectors plus 16 for its 4-byte entry in
  // each of two FATs. With 8 sectors per cluster and 16424 sectors in all, q is 16416 * 1024 /
  // 8208 = 2048.
  const std::uint64_t divisor = per_cluster * 1024 + 16;
  const std::uint64_t q = (data + divisor - 1) / divisor;
  // Rounds (q + 2) four-byte entries up to 512-byte sectors, the 2 being FAT32's reserved entries;
  // q = 2048 gives 17.
  return static_cast<std::uint32_t>((q * 8 + 1039) >> 10);
}

std::size_t LevelReached(const std::uint32_t (&table)[kBinLevels], std::uint32_t size) {
  std::size_t i = 0;
  while (i < kBinLevels && size < table[i]) ++i;
  return i;
}

std::uint8_t CurrentBin(const std::uint32_t (&table)[kBinLevels], std::uint32_t size) {
  const std::size_t i = LevelReached(table, size);
  return static_cast<std::uint8_t>(i == kBinLevels ? 0 : i);
}

void FixedBinLevels(std::uint32_t (&table)[kBinLevels], std::uint32_t fixed) {
  for (std::size_t i = 0; i < kBinLevels; ++i) table[i] = fixed >> i;
}

void PowerOfTwoBinLevels(std::uint32_t (&table)[kBinLevels], std::uint32_t max_size) {
  constexpr std::uint32_t kSmallestBin = 120;
  // 64 bits keep the doubling from wrapping when `max_size` is near the 32-bit limit.
  std::uint64_t top = kSmallestBin;
  if (max_size > kSmallestBin) {
    while (top < max_size) top *= 2;
    // Steps back to the largest 120 * 2^n strictly below `max_size`: 1000 gives 960, but 960 gives
    // 480.
    top /= 2;
  }
  table[0] = static_cast<std::uint32_t>(top);
  // From 960 the levels run 480, 240, 120, 60 and then 0 as far as the table goes. Every size
  // meets a 0 threshold.
  for (std::size_t i = 1; i < kBinLevels; ++i) table[i] = table[i - 1] >= kSmallestBin ? table[i - 1] / 2 : 0;
}

std::size_t TargetBinLevel(const std::uint32_t (&table)[kBinLevels], std::uint32_t size, bool relaxed,
                           bool past_last) {
  std::size_t i = LevelReached(table, size);
  if (i == kBinLevels) i = 0;
  // With `past_last` the result may be kBinLevels, which is not an index into the table.
  if (relaxed && (i + 1 < kBinLevels || past_last)) ++i;
  return i;
}

std::uint32_t RandomDummyTblSize(std::uint16_t blocks_per_ce, std::uint32_t ces) {
  return std::uint32_t{blocks_per_ce} * ces * kRandomDummyBytesPerBlock;
}

int SetPageNumberIn5Cycle(std::uint8_t* c, unsigned b, std::uint16_t page,
                          const std::function<void(unsigned)>& too_many_pages) {
  if (c == nullptr) return 0;
  // Shifting a 32-bit value by 32 or more is undefined, hence the separate case. Only the low `b`
  // bits of c[2] and c[3] are replaced: b = 10 and page 0x2A5 put 0xA5 in c[2] and 2 in the low
  // two bits of c[3].
  const std::uint32_t mask = b >= 32 ? 0xFFFFFFFFu : (1u << b) - 1;
  const auto low_mask = static_cast<std::uint8_t>(mask & 0xFF);
  c[2] = static_cast<std::uint8_t>((c[2] & ~low_mask) | (page & low_mask));
  if (b > 8) {
    const auto high_mask = static_cast<std::uint8_t>((mask >> 8) & 0xFF);
    c[3] = static_cast<std::uint8_t>((c[3] & ~high_mask) | ((page >> 8) & high_mask));
  }
  // The low 16 bits are already written when a too large `b` is reported.
  if (b > 16) {
    if (too_many_pages) too_many_pages(b);
    return 0;
  }
  return 1;
}

}  // namespace dginit_common
