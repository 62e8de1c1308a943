/*
 * Works out how many blocks a drive's capacity takes. The size class and flash kind pick a row and
 * column of the megabyte table, or the input gives the size directly; the hidden megabytes are
 * added, and the sectors are divided by the block size. The functions keep no state.
 */
#include "jobs/dg_capacity.h"

namespace qv::jobs {
namespace {

constexpr std::int64_t kSectorsPerMB = 2048;
constexpr std::int64_t kSectorsPerGiB = std::int64_t{1} << 21;

// MB by size class; row 0 is the extra of capacity type 4, rows 1-5 flash kinds 0-4.
constexpr std::array<std::array<std::int64_t, kDgCapacityClasses>, 6> kCapacityMB = {{
    {2, 4, 8, 15, 15, 16, 16},
    {965, 1929, 3859, 7716, 15377, 30738, 61457},
    {965, 1929, 3859, 7716, 15377, 30738, 61457},
    {965, 1929, 3859, 7675, 15377, 30738, 61457},
    {965, 1929, 3859, 7726, 15377, 30738, 61457},
    {965, 1929, 3828, 7655, 15479, 30943, 61457},
}};

// Division truncates toward zero, which is already the ceiling for a <= 0. With b above 0, 5 / 2
// gives 3 and -5 / 2 gives -2.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return a <= 0 ? a / b : (a + b - 1) / b; }

}  // namespace

int DgCapacityClass(std::int64_t gib) {
  int c = 0;
  // For 5 GiB the limits 1, 2 and 4 are passed and 8 stops the loop, giving class 3.
  for (std::int64_t limit = 1; c < kDgCapacityClasses - 1 && gib > limit; limit *= 2) ++c;
  return c;
}

int DgFlashKind(std::uint8_t boot32) {
  switch (boot32 & 0x07) {
    case 2: return 0;
    case 4: return 4;
    case 0: return (boot32 >> 4) == 5 ? 2 : 1;
    case 1: return 3;
    default: return 0;
  }
}

std::optional<std::int32_t> DgCapacityBlocks(const DgCapacityInput& in) {
  if (in.sectors_per_block == 0) return std::nullopt;
  const std::int64_t m = in.sectors_per_block;
  const int c = DgCapacityClass(in.gib);
  switch (in.type) {
    case 1: {
      // The + 1 steps over row 0, which belongs to type 4.
      const std::int64_t mb = kCapacityMB[DgFlashKind(in.boot32) + 1][c] + in.hidden;
      return static_cast<std::int32_t>(CeilDiv(mb * kSectorsPerMB, m) - in.extra_reserve);
    }
    case 3:
      return static_cast<std::int32_t>(CeilDiv((in.max_mb + in.hidden) * kSectorsPerMB, m));
    case 4: {
      const std::int64_t extra = in.fat_extra ? kCapacityMB[0][c] : 0;
      const std::int64_t sectors = (extra + in.hidden) * kSectorsPerMB +
                                   (100 - in.bad_block_percent) * in.gib * kSectorsPerGiB / 100;
      // A nonzero quotient gains one block even when the division is exact: 4096 sectors at 2048
      // per block give 3.
      const std::int64_t q = sectors / m;
      return static_cast<std::int32_t>(q != 0 ? q + 1 : q);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace qv::jobs
