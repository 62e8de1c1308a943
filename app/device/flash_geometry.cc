/*
 * Derives a drive's CE count, CE bitmap, card-mode factors, CE table and zone and block figures
 * from raw ID-page and boot bytes. The ID-page counts take the first non-empty entry as the
 * reference for the others. A CE bitmap then goes with a card mode into the CE table functions,
 * which split the mode into ways and planes and trace when CEs are lacking. No state is kept
 * between calls, and input that is too short mostly yields 0 instead of an error.
 */
#include "device/flash_geometry.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/format.h"

namespace qv::device {
namespace {

// Counting and the bitmap stop at entry 3, although CopyFlashIDOfCE reaches entries up to 7.
constexpr int kCountedEntries = 4;

bool EntryEmpty(ConstSpan page, int entry) {
  const std::uint8_t maker = page[entry * kIdEntryBytes];
  return maker == 0x00 || maker == 0xFF;
}

// The size check here also covers the callers: they index the page only after a result of 0 or
// more.
int FirstNonEmptyEntry(ConstSpan page) {
  if (page.size() < kIdPageBytes) return -1;
  for (int i = 0; i < kCountedEntries; ++i)
    if (!EntryEmpty(page, i)) return i;
  return -1;
}

void Trace(std::u16string_view format, int value) {
  platform::OutputDebugText(platform::Format(format, value));
}

void TraceShortage(const char16_t* prefix, int ways, std::uint8_t bitmap) {
  platform::OutputDebugText(platform::Format(u"%s.Real CE Table(%d) NOT ENOUGH for %d-Way !!",
                                             prefix, int{bitmap}, ways));
}

// Has no bounds check; the caller must have made sure that at + 1 lies inside the span.
std::uint16_t Be16(ConstSpan b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

}  // namespace

// The reference entry matches itself, so a page with a non-empty entry gives at least 1.
int CountCEsWithFirstID(ConstSpan id_page) {
  const int first = FirstNonEmptyEntry(id_page);
  if (first < 0) return 0;
  const auto* id = id_page.data() + first * kIdEntryBytes;
  int count = 0;
  for (int i = 0; i < kCountedEntries; ++i)
    if (std::memcmp(id_page.data() + i * kIdEntryBytes, id, kFlashIdLength) == 0) ++count;
  return count;
}

// Only the maker byte is compared, not the whole ID, so the bitmap can have more bits than
// CountCEsWithFirstID counts. Makers 2C FF 2C FF give 0x05.
std::uint8_t CEBitmapOf(ConstSpan id_page) {
  const int first = FirstNonEmptyEntry(id_page);
  if (first < 0) return 0;
  std::uint8_t bitmap = 0;
  for (int i = 0; i < kCountedEntries; ++i)
    if (id_page[i * kIdEntryBytes] == id_page[first * kIdEntryBytes])
      bitmap = static_cast<std::uint8_t>(bitmap | (1u << i));
  return bitmap;
}

int CountCEBitmapBits(std::uint8_t bitmap) { return std::popcount(unsigned{bitmap} & 0x0Fu); }

void CopyFlashIDOfCE(ConstSpan id_page, int ce, std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  if (ce < 0 || ce > 7 || id_page.size() < kIdPageBytes) return;
  // A length past the 16-byte entry reads on into the page, never past it.
  const std::size_t start = static_cast<std::size_t>(ce) * kIdEntryBytes;
  // CE 7 starts at byte 112, which leaves at most 400 bytes to copy; what lies beyond keeps the
  // zeros filled in above.
  const std::size_t n = std::min(out.size(), kIdPageBytes - start);
  std::copy_n(id_page.begin() + start, n, out.begin());
}

// Looks at the first five bytes of entry 0 only; the sixth ID byte plays no part.
bool IsMicronFlashID(ConstSpan id_page) {
  static constexpr std::uint8_t kIds[3][5] = {{0x2C, 0xA3, 0x60, 0x32, 0xC6},
                                              {0x2C, 0xD3, 0x1C, 0x12, 0xC6},
                                              {0x2C, 0xD3, 0x1C, 0x32, 0xC6}};
  if (id_page.size() < 5) return false;
  return std::any_of(std::begin(kIds), std::end(kIds),
                     [&](const auto& id) { return std::memcmp(id, id_page.data(), 5) == 0; });
}

// With 0x81, 0x02, 0x90 in bytes 192 to 194, `which` 1 returns 0x90 and 2 returns 0x81, since 0x02
// lacks the flag.
std::uint8_t FindFlaggedByte(ConstSpan record, int which) {
  if (record.size() < 195 || (which != 1 && which != 2)) return 0;
  int found = 0;
  for (int at = 194; at >= 192; --at) {
    if ((record[at] & 0x80) == 0) continue;
    if (++found == which) return record[at];
  }
  return 0;
}

// Modes 1-9 repeat 1, 2, 4 ways within each group of three, 10-12 have three ways and 13-15 one.
// Mode 6 gives (6 - 1) % 3 = 2, so four ways.
int GetCEWayCount(int card_mode) {
  if (card_mode < 1 || card_mode > 15) return 0;
  if (card_mode >= 13) return 1;
  if (card_mode >= 10) return 3;
  static constexpr int kWays[3] = {1, 2, 4};
  return kWays[(card_mode - 1) % 3];
}

// Up to mode 9 the group of three sets the planes: mode 6 gives (6 - 1) / 3 = 1, so two. From 10
// on the place within the group sets them: 10, 11, 12 give 1, 2, 4.
int GetPlaneCount(int card_mode) {
  if (card_mode < 1 || card_mode > 15) return 0;
  static constexpr int kPlanes[3] = {1, 2, 4};
  if (card_mode >= 10) return kPlanes[(card_mode - 10) % 3];
  return kPlanes[(card_mode - 1) / 3];
}

// Inverse of the two factor functions for 1, 2 or 4 CEs: four CEs on two planes give 4 / 2 + 4 =
// 6. Three CEs round down to the two-way mode, so modes 10-12 are not chosen for them.
int GetFittingVXType(int ce_bits, int planes) {
  switch (planes) {
    case 1:
      return ce_bits / 2 + 1;
    case 2:
      return ce_bits / 2 + 4;
    case 4:
      return ce_bits / 2 + 7;
    default:
      return 0;
  }
}

int CheckVXCETable(int card_mode, std::uint8_t bitmap) {
  const int n = CountCEBitmapBits(bitmap);
  if (n == 0) {
    Trace(u"[CheckVXCETable].Real CE Table is ZERO(%d) !!\n", bitmap);
    return 0;
  }
  const int ways = GetCEWayCount(card_mode);
  if (card_mode == 1 || ways == 1) return 1;
  // A card mode outside 1..15 fails here without a trace.
  if (ways == 0) return 0;
  if (n >= ways) return 1;
  TraceShortage(u"[GetVX641VXCETable]", ways, bitmap);
  return 0;
}

// Leaves `out` untouched on failure. Only the number of CEs counts, not which bits are set.
int GetVX641VXCETable(std::array<std::uint8_t, 4>& out, std::uint8_t bitmap, int card_mode) {
  const int n = CountCEBitmapBits(bitmap);
  if (n == 0) {
    Trace(u"[GetVX641VXCETable].Real CE Table is ZERO(%d) !!", bitmap);
    return 0;
  }
  const int ways = GetCEWayCount(card_mode);
  if (card_mode == 1 || ways == 1) {
    out = {0xFF, 0xFF, 0xFF, 0xFF};
    // One entry per CE from 0xF0 up: three CEs give F0 F1 F2 FF. The bit count is at most 4, so
    // the index stays inside the table.
    for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(0xF0 + i);
    return 1;
  }
  if (ways == 0) return 0;
  if (n < ways) {
    TraceShortage(u"[GetVX641VXCETable]", ways, bitmap);
    return 0;
  }
  out = {0x00, 0xFF, 0xFF, 0xFF};
  // Two ways on four CEs form two groups, so a second entry is used; the other accepted cases keep
  // only the first.
  if (ways == 2 && n == 4) out[1] = 0x01;
  return 1;
}

// Each byte holds two CE nibbles, so the result is 0..8; 0xF2 counts as one.
int CountValidCENibbles(ConstSpan boot) {
  if (boot.size() < 28) return 0;
  int count = 0;
  for (int i = 24; i < 28; ++i) count += ((boot[i] & 0x0F) != 0x0F) + ((boot[i] >> 4) != 0x0F);
  return count;
}

int GetBootDataNibble32(ConstSpan boot) { return boot.size() > 32 ? boot[32] >> 4 : 0; }
int GetBootData35Bit6(ConstSpan boot) { return boot.size() > 35 ? (boot[35] >> 6) & 1 : 0; }
std::uint32_t GetBootDataPageBytes(ConstSpan boot) {
  return boot.size() > 58 ? std::uint32_t{boot[58]} * 512 : 0;
}
int GetBootDataFlag38(ConstSpan boot) { return boot.size() > 38 ? boot[38] & 1 : 0; }
int GetTotalZones(ConstSpan boot) {
  return boot.size() > 59 ? CountValidCENibbles(boot) * boot[59] : 0;
}

std::int64_t SumBlockWeights(ConstSpan boot_work, std::uint32_t per_block) {
  // The 256-byte table ends at 1,280, so this one check covers every index below.
  if (boot_work.size() < 1280) return 0;
  // Bit 3 of byte 38 selects which of two big-endian fields supplies the multiplier.
  const std::int64_t ppb = (boot_work[38] & 0x08) ? Be16(boot_work, 54) : Be16(boot_work, 66);
  const int n = boot_work[74];
  const int planes = boot_work[33] & 0x07;
  const int m = boot_work[73];
  if (planes == 0 || m == 0) return 0;  // no table to index: nothing to weigh
  std::int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    const int t = boot_work[1024 + (i / planes) % m];
    if (t == 0) continue;
    if (t == 0xFF) {
      sum += 256;
      continue;
    }
    // Spreads 256 - t over the planes from plane 0 up, at most 256 each, and adds what is left of
    // 256. With t = 192 and two planes, f is 128 then -128, adding 128 and 256: 384 = 192 x 2.
    const int f = (256 - t) * planes - (i % planes) * 256;
    sum += f >= 256 ? 0 : f <= 0 ? 256 : 256 - f;
  }
  // Computed in 64 bits, as the product of these factors can exceed 32; it turns negative when
  // `sum` is larger than n x per_block.
  return std::int64_t{boot_work[72]} * (std::int64_t{n} * per_block - sum) * ppb;
}

int CountWordsToTerminator(std::span<const std::uint16_t> table) {
  const std::size_t limit = std::min<std::size_t>(table.size(), 1024);
  for (std::size_t i = 0; i < limit; ++i)
    if (table[i] == 0xFFFF) return static_cast<int>(i);
  return static_cast<int>(limit);
}

}  // namespace qv::device
