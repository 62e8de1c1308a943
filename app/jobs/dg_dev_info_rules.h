// Pure rules of the engine-driven device information: the flash-type letters
// of a graded drive and the good-block count by the block weights of the
// boot data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv::jobs {

// The letters of grade `g` (boot image byte 491) by [Other] OPSBinRule `rule`:
// for g 1..9 the grade letters, the first two characters of `bin_name`, then
// "X" with `four_plane_mark` and "T" with `plane_factor_two`; for g one of the
// letters 'A', 'G', 'P', 'S' that letter and the two bin-name characters only.
// Empty for any other g.
struct DgLetterInput {
  std::uint8_t grade = 0;
  int rule = 0;
  std::uint16_t bad_blocks = 0;
  bool gc_to_ac = false;  // [Other] GCToACBin
  std::u16string_view bin_name;
  bool four_plane_mark = false;
  bool plane_factor_two = false;
};
std::u16string DgFlashTypeLetters(const DgLetterInput& in);

// Good blocks (16-bit arithmetic): blocks per zone (boot bytes 48-49) x n
// minus the summed weights of the zone entries, n = `valid_ce_bytes` x boot
// byte 59. 0 when the plane count (boot byte 33 bits 0-2), `way_factor`,
// planes / way factor or boot byte 73 is 0: such a drive names no weights.
std::uint16_t DgGoodBlocks(std::span<const std::uint8_t> boot,
                           std::span<const std::uint8_t> zone_weights, int way_factor,
                           int valid_ce_bytes);

}  // namespace qv::jobs
