/*
 * Derives two facts about a graded drive from its boot data and settings. The letters come from a
 * table of grade against rule, followed by bin-name characters and marks; the good-block count
 * takes the weights of the zones in use away from the total. Both are pure functions of their
 * arguments.
 */
#include "jobs/dg_dev_info_rules.h"

namespace qv::jobs {
namespace {

// The grade letters of g 1..9 by the rule; empty for other g.
std::u16string GradeLetters(const DgLetterInput& in) {
  const int r = in.rule;
  switch (in.grade) {
    case 1:
      if (r == 1) return in.bad_blocks >= 30 ? u"S1" : u"S0";
      if (r == 2) return in.bad_blocks >= 60 ? u"S1" : u"S0";
      return u"S";
    case 2: return r == 1 || r == 5 ? u"G" : u"GS";
    case 3:
      if (r == 1 || r == 4) return u"G";
      if (r == 2 || r == 3) return u"GC";
      return r == 5 ? u"A" : u"GW";
    case 4:
      if (r == 1) return u"A";
      if (r == 2 || r == 3) return u"GC";
      return r == 4 || r == 5 ? u"G" : u"GR";
    case 5:
      if (r == 1 || r == 5) return u"A";
      if (r == 2 || r == 3) return u"GC";
      if (r == 4) return u"G";
      // Reached only by rules outside 1 to 5, so gc_to_ac has no effect under those.
      return in.gc_to_ac ? u"AC" : u"GC";
    case 6:
      if (r == 3) return u"GC";
      return r == 1 || r == 2 || r == 4 || r == 5 ? u"P" : u"GP";
    case 7: return r == 1 || r == 4 || r == 5 ? u"A" : u"AS";
    case 8: return r == 1 || r == 4 || r == 5 ? u"A" : u"AC";
    case 9: return u"P";
    default: return {};
  }
}

// A name shorter than two characters is returned whole; substr at position 0 does not throw.
std::u16string_view FirstTwo(std::u16string_view name) { return name.substr(0, 2); }

}  // namespace

std::u16string DgFlashTypeLetters(const DgLetterInput& in) {
  // The grade byte holds either a character code or a small number, and the two ranges do not
  // meet. Letter grades return here, before the X and T marks.
  switch (in.grade) {
    case 'A':
    case 'G':
    case 'P':
    case 'S':
      return std::u16string(1, static_cast<char16_t>(in.grade)) + std::u16string(FirstTwo(in.bin_name));
    default: break;
  }
  std::u16string letters = GradeLetters(in);
  // Stops here so that an unknown grade does not yield a bare bin name or mark.
  if (letters.empty()) return letters;
  letters += FirstTwo(in.bin_name);
  if (in.four_plane_mark) letters += u'X';
  if (in.plane_factor_two) letters += u'T';
  return letters;
}

std::uint16_t DgGoodBlocks(std::span<const std::uint8_t> boot,
                           std::span<const std::uint8_t> zone_weights, int way_factor,
                           int valid_ce_bytes) {
  // Byte 73 is the highest one read below.
  if (boot.size() < 74) return 0;
  const int p = boot[33] & 0x07;
  const int f = way_factor;
  const int entries = boot[73];
  // p / f is 0 when the way factor exceeds the planes; q would then be a zero divisor in the loop.
  if (p == 0 || f == 0 || p / f == 0 || entries == 0) return 0;
  const int q = p / f;
  const int n = valid_ce_bytes * boot[59];
  std::uint16_t weights = 0;
  for (int m = 0; m < n; ++m) {
    // The index wraps at the entry count, and an entry past the end of zone_weights weighs 0.
    const std::size_t index = static_cast<std::size_t>((f * m / p) % entries);
    const int c = index < zone_weights.size() ? zone_weights[index] : 0;
    int w = 0;
    if (c == 255) {
      w = 256;
    } else if (c != 0) {
      // Spreads an entry's weight over q neighbouring steps, 256 at most on each. With c = 200 and
      // q = 2, m = 0 gives x = 112 and w = 144, m = 1 gives x = -144 and w = 256: together 400,
      // which is c * q.
      const int x = (256 - c) * q - (m % q) * 256;
      w = x < 1 ? 256 : x < 256 ? 256 - x : 0;
    }
    weights = static_cast<std::uint16_t>(weights + w);
  }
  const auto per_zone = static_cast<std::uint16_t>((boot[48] << 8) | boot[49]);
  return static_cast<std::uint16_t>(per_zone * n - weights);
}

}  // namespace qv::jobs
