// Pure rules of the device information.
#include "device/dev_info_rules.h"

#include <algorithm>

#include "platform/format.h"

namespace qv::device {
namespace {

constexpr std::uint64_t kFirstBinAbove = std::uint64_t{1} << 32;
constexpr std::array<std::uint16_t, 10> kScanBase = {0,    256,  512,   1024, 2048,
                                                     4096, 8192, 16384, 1536, 3072};
constexpr std::array<std::uint8_t, 16> kScanOffset = {0x00, 0x1F, 0x3E, 0x87, 0xBE, 0x05,
                                                      0x0F, 0x2E, 0x4D, 0x96, 0xCD, 0x14,
                                                      0x00, 0x1F, 0x3E, 0x87};
constexpr char kShareTableTag[8] = {'V', 'U', 'D', 'A', '6', '4', '1', '\0'};

// High byte first; the caller must make sure that `at + 1` is inside the span.
std::uint16_t Be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

}  // namespace

int CountLeadingPositiveBins(std::span<const std::int32_t> capacities) {
  int count = 0;
  while (count < static_cast<int>(capacities.size()) && capacities[count] > 0) ++count;
  return count;
}

bool ChooseBin(std::span<const std::int32_t> capacities, std::span<const std::int32_t> colours,
               std::uint64_t mib, BinChoice& out) {
  // A bin without a colour cannot be chosen, so the shorter list sets the limit.
  const std::size_t n = std::min(capacities.size(), colours.size());
  for (std::size_t j = 0; j < n; ++j) {
    // The first match wins, so the entries should descend: with 30000, 15000, 0 a value of 16000
    // gets level 2. An entry of 0 matches everything, and a negative one turns into a huge
    // unsigned value.
    const bool fits = mib >= kFirstBinAbove
                          ? j == 0
                          : static_cast<std::uint32_t>(capacities[j]) <= mib;
    if (!fits) continue;
    out.level = static_cast<std::uint8_t>(j + 1);
    out.colour = colours[j] & 0x00FFFFFF;
    return true;
  }
  return false;
}

std::u16string ControllerModelText(std::uint8_t model) {
  switch (model) {
    case 16: return u"QV520M-AA";
    case 17: return u"QV520M-BA";
    case 19: return u"QV520M-DA";
    default: return {};
  }
}

std::u16string_view GradeLetters(std::uint8_t grade) {
  static constexpr std::u16string_view kLetters[] = {u"S",  u"GS", u"GW", u"GR",
                                                     u"GC", u"GP", u"AS", u"AC"};
  return grade >= 1 && grade <= 8 ? kLetters[grade - 1] : std::u16string_view{};
}

std::uint8_t FlashTypeCodeOfToken(std::u16string_view token) {
  static constexpr std::u16string_view kTypes[] = {u"SD", u"TG", u"OF", u"ST"};
  for (std::uint8_t k = 0; k < 4; ++k)
    if (token == kTypes[k]) return k;
  return 4;
}

// The tests run in order of priority, so sector mode wins over page mode. `boot` must reach at
// least to byte 501.
std::uint8_t SortModeOf(std::span<const std::uint8_t> boot, int way_count, int llf_check) {
  if (boot[72] != boot[58]) return 2;
  // The zero test also guards the division. With 512 at 52, two ways and 512 at 66, 256 differs
  // from 512 and the result is page mode.
  if (way_count != 0 && Be16(boot, 66) != Be16(boot, 52) / way_count) return 1;
  // 0xFF needs its own test because it would pass the 0x60 mask.
  const std::uint8_t b501 = boot[501];
  if (b501 != 0 && b501 != 0xFF && (b501 & 0x60) != 0 && llf_check != 0 &&
      Be16(boot, 54) < Be16(boot, 66))
    return 1;
  return 0;
}

ShareTableFields ParseShareTable(std::span<const std::uint8_t, kShareTableBytes> t) {
  ShareTableFields f;
  // One byte carries three fields: 0xB8 gives sort mode 2, a CE map match of 1 and 4 planes, the
  // plane count being stored less one.
  const std::uint8_t b = t[1984];
  f.ce_map_match = (b >> 5) & 1;
  f.planes_in_use = static_cast<std::uint8_t>(((b >> 3) & 0x03) + 1);
  f.sort_mode = static_cast<std::uint8_t>(b >> 6);
  f.grade = t[1985];
  f.slc = (t[1986] >> 1) & 1;
  f.total_sectors = std::uint32_t{t[1987]} | (std::uint32_t{t[1988]} << 8) |
                    (std::uint32_t{t[1989]} << 16) | (std::uint32_t{t[1990]} << 24);
  return f;
}

bool HasShareTableTag(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof kShareTableTag &&
         std::equal(std::begin(kShareTableTag), std::end(kShareTableTag), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// `j` splits into a group of 16 (d) and a place in it (r), and must stay below 160, as kScanBase
// has ten entries. For pass 0 and j = 37, d is 2, r is 5 and step is 49, so f is 759; the mask
// clears bit 0 and the last two cycles are 0xF6 and 0x02.
std::array<std::uint8_t, 5> ShareTableCycles(int pass, int i, int j, std::uint8_t boot32) {
  const int d = j / 16, r = j % 16;
  const std::uint32_t step = d == 0 ? 13u : ((3u * kScanBase[d] / 32u) | 1u);
  std::uint16_t f = static_cast<std::uint16_t>(r * step + kScanBase[d] + d);
  std::uint8_t g = 0;
  if (pass == 0) {
    f = static_cast<std::uint16_t>(f & (0xFFFFu << (j % 4)));
  } else {
    g = static_cast<std::uint8_t>(kScanOffset[r] + d);
    // Clears one bit of the low four, bit 3 for j % 4 = 0 down to bit 0 for 3.
    if ((boot32 & 0x07) != 4) f = static_cast<std::uint16_t>(f & ~(8u >> (j % 4)));
  }
  // Keeps g below 192 for the high addresses: in pass 1, j = 106 gives 211, which becomes 19.
  if (f >= 8192) g = static_cast<std::uint8_t>(g % 192);
  std::array<std::uint8_t, 5> c{0, static_cast<std::uint8_t>(4 * i), g,
                                static_cast<std::uint8_t>(f & 0xFF),
                                static_cast<std::uint8_t>(f >> 8)};
  // In the groups from j = 128 on, f stays below 8192, so the bits set here and below do not
  // collide with address bits.
  if (j >= 144) c[4] |= 0xC0;
  if (j >= 112 && j <= 143) {
    c[3] &= 0xF7;
    if (j >= 128) c[4] |= 0x30;
  }
  return c;
}

// Uses the high four bits of the byte; ShareTableCycles tests the low three.
std::uint8_t ShareTableRetryByte(std::uint8_t boot32) {
  switch (boot32 >> 4) {
    case 4: return 0x27;
    case 5: return 0x67;
    default: return 0x07;
  }
}

}  // namespace qv::device
