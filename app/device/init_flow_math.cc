/*
 * Works out init and clock bytes from boot information with fixed tables and integer or float
 * arithmetic, keeping no state between calls. The ECC fit joins the tables: parity bytes decide
 * how much spare a level leaves, and correctable bits decide which level comes next when that is
 * too little.
 */
#include "device/init_flow_math.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::device {
namespace {

constexpr std::array<int, 16> kParityBytes = {42, 42, 50, 70, 84, 98, 112, 124,
                                              64, 126, 0,  0,  208, 32, 0, 0};
constexpr std::array<int, 16> kCorrectableBits = {0, 24, 28, 40, 48, 56, 64, 70,
                                                  36, 72, 0, 0, 228, 72, 95, 0};
constexpr int kGroupWords = 64;
constexpr std::uint16_t kGroupEnd = 0x2400;

// The level one step below a level of `bits` correctable bits; -1 for none.
int LowerLevel(int bits) {
  // Level numbers do not follow strength: level 8 corrects 36 bits, so the steps down run from 3
  // (40 bits) to 8 and then to 2 (28 bits).
  switch (bits) {
    case 72: return 7;
    case 70: return 6;
    case 64: return 5;
    case 56: return 4;
    case 48: return 3;
    case 40: return 8;
    case 36: return 2;
    case 28: return 1;
    case 24: return 0;
    default: return -1;
  }
}

}  // namespace

std::uint8_t InitOneMode(std::uint8_t scan_level, bool boot36_bit3) {
  constexpr std::array<std::uint8_t, 7> kClear = {3, 6, 6, 4, 2, 5, 3};
  constexpr std::array<std::uint8_t, 7> kSet = {5, 4, 4, 4, 5, 5, 5};
  if (scan_level >= kClear.size()) return 3;
  return boot36_bit3 ? kSet[scan_level] : kClear[scan_level];
}

int EccParityBytes(int index) { return index >= 0 && index < 16 ? kParityBytes[index] : 0; }

int EccCorrectableBits(int index) {
  return index >= 0 && index < 16 ? kCorrectableBits[index] : 0;
}

int LargestBadColumnCount(std::span<const std::uint8_t> table, int planes) {
  int largest = 0;
  for (int g = 0; g < planes; ++g) {
    for (int i = 0; i < kGroupWords; ++i) {
      const std::size_t at = (std::size_t(g) * kGroupWords + i) * 2;
      if (at + 1 >= table.size()) break;
      // The index of the end mark is the number of words before it, which is the group's count.
      if ((table[at] | (table[at + 1] << 8)) == kGroupEnd) {
        largest = std::max(largest, i);
        break;
      }
    }
  }
  return largest;
}

// Example: byte 58 = 32 gives 16 frames. With 18,592 page bytes and 8 metadata bytes, level 9
// leaves 18592 - 16 x 1150 - 8 = 184. For 200 bad columns it steps to level 7, which leaves 216,
// and bits 3-6 change from 9 to 7.
std::uint8_t FitEccLevel(std::span<const std::uint8_t, kBootDataBytes> boot,
                         std::uint16_t page_total_bytes, int bad_columns) {
  const int frames = boot[58] / 2;
  const int metadata = (boot[37] & 0x20) ? 12 : 8;
  std::uint8_t byte33 = boot[33];
  const auto free_spare = [&](int level) {
    return int{page_total_bytes} - frames * (1024 + EccParityBytes(level)) - metadata;
  };
  int level = (byte33 >> 3) & 0x0F;
  // Ends because each step leads to a level with fewer correctable bits, down to level 0, which
  // has no lower one.
  while (bad_columns > free_spare(level)) {
    const int lower = LowerLevel(EccCorrectableBits(level));
    if (lower < 0) break;
    level = lower;
    byte33 = static_cast<std::uint8_t>((byte33 & ~0x78) | (level << 3));
  }
  return byte33;
}

void RecalibrateHighSpeedClock(std::span<std::uint8_t, kBootDataBytes> boot) {
  if (boot[106] == 0) return;
  const float a = boot[106];
  int b_raw = boot[107] + 256 * (boot[108] & 0x0F);
  // Bytes 107 and 108 hold a signed 12-bit number: 0xF38 is 3896, which becomes -200.
  if (b_raw >= 2048) b_raw -= 4096;
  const float b = static_cast<float>(b_raw);
  const float line1 = (a * 0.005f * b + a * 166.667f) * 0.0078125f;
  const long r1 = std::lround(line1);
  boot[109] = static_cast<std::uint8_t>(r1 & 0xFF);
  // The second formula works on the low byte as stored, covering what the first rounding left
  // over. With a = 100 and b = 0, line1 is about 130.2, so byte 109 is 130 and r2 is 66.
  const float r1_low = static_cast<float>(r1 & 0xFF);
  const float numerator = (2000.0f * b + 66667000.0f) * a - r1_low * 51.2f * 1000000.0f;
  const float line2 = numerator / (a * (0.0486f * b + 1620.0f));
  const long r2 = std::lround(line2);
  boot[110] = static_cast<std::uint8_t>(r2 & 0xFF);
  // The upper four bits of byte 111 belong to something else and are kept; a negative r2 is stored
  // as 12-bit two's complement.
  boot[111] = static_cast<std::uint8_t>((boot[111] & 0xF0) | ((r2 >> 8) & 0x0F));
}

}  // namespace qv::device
