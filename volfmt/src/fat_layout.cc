/*
 * Checks the FAT parameters and computes where each part of the volume goes: reserved sectors,
 * FATs, fixed root and data area. CheckFatParam should pass first, because the layout arithmetic
 * takes its ranges for granted. DecideFatLayout then picks the type and cluster size, sizes the
 * FAT, applies the alignment and tests whether the resulting cluster count still suits the type.
 * In the parameters, -1 means "choose for me", and the recommend type selects the table that does
 * so.
 */
#include "fat_layout.h"

#include <cstdlib>
#include <iterator>

#include "copy_plan.h"
#include "shared/fat_disk_tables.h"
#include "trace.h"

namespace volfmt {
namespace {

constexpr std::uint64_t kBytesPerSector = 512;
constexpr std::uint32_t kMaxFat32Clusters = 0x0FFFFFF5;  // highest usable cluster number - 1

// The alternative FAT32 table (the standard ones are shared with the main program).
constexpr fat_tables::DiskSizeRow kFat32AltTable[] = {{66600, 0},    {532480, 1},   {1049431, 8},
                                                      {33554432, 16}, {67108864, 32}, {268435455, 64}};

// Rows must stay in ascending order of their limit, because SdRecommendation takes the first one
// that is large enough. The last row has the largest 64-bit limit, so a search always ends with a
// match.
constexpr SdRow kSdTable[] = {
    {8032, 12, 16, 16},         {16224, 12, 32, 16},        {32448, 12, 32, 32},
    {64896, 12, 32, 32},        {130783, 12, 32, 32},       {130847, 16, 64, 16},
    {259584, 16, 64, 32},       {519168, 16, 64, 32},       {1038336, 16, 128, 32},
    {2076672, 16, 128, 32},     {4194239, 16, 128, 64},     {4201855, 32, 8192, 32},
    {8323072, 32, 8192, 64},    {16678912, 32, 8192, 64},   {33423360, 32, 8192, 64},
    {4294967295u, 32, 8192, 64}, {~std::uint64_t{0}, 32, 8192, 0}};

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

bool IsPowerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }


// Steps 1 and 2: FAT type and cluster size; -1 when none fits.
int ChooseTypeAndCluster(FatFmtParam& p, std::uint32_t sectors, int recommend_type,
                         std::uint32_t* spc) {
  int bits = p.fatBits;
  // 0 means "not chosen yet". It is also what a table can give when it has no fitting cluster
  // size, which the test for 0 below turns into an error.
  std::uint32_t c = p.sectorsPerCluster == -1 ? 0 : static_cast<std::uint32_t>(p.sectorsPerCluster);
  if (recommend_type == 1) {
    const SdRow& row = SdRecommendation(sectors);
    if (bits == -1) bits = row.fat_bits;
    Trace(u"Forcing align_data_cluster when using MSFAT recommend alt 1\n");
    // An alignment switched on by the caller with a positive unit is kept; otherwise the table's
    // unit is used. The changes go into the caller's record, where DecideFatLayout reads the
    // alignment and the FAT count afterwards.
    if (!(p.alignDataCluster == 1 && p.alignDataClusterSize > 0)) {
      p.alignDataCluster = 1;
      p.alignDataClusterSize = static_cast<std::int32_t>(row.align);
    }
    Trace(u"Forcing number of FAT to 2\n");
    p.fatCount = 2;
    if (p.sectorsPerCluster == -1) c = row.sectors_per_cluster;
  } else {
    if (bits == -1) bits = RecommendFatBits(sectors, recommend_type);
    if (p.sectorsPerCluster == -1) c = RecommendClusterSize(sectors, bits, recommend_type == 2);
  }
  if (bits == 0) {
    Trace(u"Recommendation cannot find a suit FAT bit for this media with %d sectors\n", sectors);
    return -1;
  }
  if (c == 0) {
    Trace(u"Recommendation table cannot find a suitable cluster size\n");
    return -1;
  }
  if (c > 128) {
    Trace(u"Cluster size is too large, it cannot be greater than 128 and the value is %d\n", c);
    return -1;
  }
  *spc = c;
  return bits;
}

// Step 6: reserved sectors that align the data area. -1 when the unit is missing.
std::int64_t AlignedReserved(const FatFmtParam& p, std::uint64_t volume_first, std::int64_t r,
                             std::int64_t fats, std::int64_t d) {
  std::int64_t t = p.alignDataClusterSize;
  if (t == -1) {
    Trace(u"User specify align_data_cluster flag but doesn't provide align_data_cluster_size information\n");
    return -1;
  }
  if (t <= 0) {
    Trace(u"Invalid alignment unit %d sectors\n", p.alignDataClusterSize);
    return -1;
  }
  const std::int64_t u = p.alignOffset;
  const std::int64_t abs_u = std::llabs(u);
  // Finds where the data area would start within an alignment unit. With the volume at 2048, 8
  // reserved sectors, 2000 FAT sectors, no fixed root and a unit of 64, 4056 % 64 = 24, so the pad
  // is 40 and 48 reserved sectors put the data at 4096.
  std::int64_t position = static_cast<std::int64_t>((volume_first + static_cast<std::uint64_t>(r + fats + d)) %
                                                    static_cast<std::uint64_t>(t));
  std::int64_t pad = t - position;
  // A negative offset larger than the pad would take sectors away from the reserved area, so one
  // more unit is added. Pad 4 with offset -10 and unit 64 becomes 68, a net gain of 58.
  if (u < 0 && pad < abs_u) pad += t;
  r += pad + u;
  // Looks for the smallest count below 256 and above the offset's size that aligns the data area
  // as counted from the volume's start. A hit replaces the padded value; in the example above it
  // is 48 again. Without a hit, as can happen with a unit of 8192, the padded value stands.
  for (std::int64_t i = 0; i < 256; ++i) {
    if (i <= abs_u || (i + fats + d) % t != 0) continue;
    r = i + u;
    if (p.createMbr == 1) r = r > 64 ? r - 64 : r + 64;
    break;
  }
  return r;
}

// Step 8: the cluster count must suit the FAT type.
bool CountSuitsType(int bits, std::uint32_t count) {
  // Readers tell the FAT type from the cluster count alone, so a count outside these ranges would
  // make them read the FAT with the wrong entry width.
  bool ok = bits == 32 ? count >= 65525 && count <= kMaxFat32Clusters
            : bits == 16 ? count >= 4085 && count <= 65524
                         : count >= 1 && count < 4085;
  if (!ok) return false;
  // Less than 16 clusters from a limit brings a message but is still accepted.
  bool close = bits == 32   ? count - 65525 < 16
               : bits == 16 ? 65525 - count < 16 || count - 4085 < 16
                            : 4085 - count < 16;
  if (close) Trace(u"Total cluster number is too close to bounary\n");
  return true;
}

}  // namespace

// Picks the type by size alone. A volume of 1500000 sectors gets FAT16, but FAT32 with recommend
// type 2, whose limit is lower.
int RecommendFatBits(std::uint64_t sectors, int recommend_type) {
  if (sectors <= 8400) return 12;
  if (sectors <= (recommend_type == 2 ? 1049431u : 2097152u)) return 16;
  return 32;
}

std::uint32_t RecommendClusterSize(std::uint64_t sectors, int fat_bits, bool alternative) {
  if (fat_bits == 12) return 4;
  using fat_tables::LookUp;
  if (fat_bits == 16) return LookUp(fat_tables::kDskTableFAT16, sectors);
  return alternative ? LookUp(kFat32AltTable, sectors) : LookUp(fat_tables::kDskTableFAT32, sectors);
}

// Takes the first row whose limit is not below the size: 130800 sectors pass the 130783 row and
// stop at 130847, the first FAT16 row.
const SdRow& SdRecommendation(std::uint64_t sectors) {
  for (const SdRow& row : kSdTable)
    if (row.limit >= sectors) return row;
  return kSdTable[std::size(kSdTable) - 1];
}

bool CheckFatParam(const FatFmtParam& p) {
  const std::int32_t c = p.sectorsPerCluster;
  if (c != -1 && c != 1) {
    if (c >= 2 && c <= 128) {
      // A power of two is required, so 6 is refused although it is even.
      if (!IsPowerOfTwo(c)) {
        Trace(u"Cluster size must be multiply of 2, your input is %d sectors\n", c);
        return false;
      }
    } else {
      Trace(u"invalid cluster size, %d sectors\n", c);
      return false;
    }
  }
  if (p.fatBits != 12 && p.fatBits != 16 && p.fatBits != 32 && p.fatBits != -1) {
    Trace(u"Invalid FAT bit %d\n", p.fatBits);
    return false;
  }
  if (p.fatCount != -1 && p.fatCount > 2) {
    Trace(u"Number of FAT cannot be greater than two, you provided %d\n", p.fatCount);
    return false;
  }
  if (p.fatCount != -1 && p.fatCount < 1) {
    Trace(u"Number of FAT must be one or two, you provided %d\n", p.fatCount);
    return false;
  }
  // The boot sector stores this number in 16 bits; -1 leaves the choice to DecideFatLayout.
  if (p.rootEntries < -1 || p.rootEntries > 65535) {
    Trace(u"Invalid number of root entries %d\n", p.rootEntries);
    return false;
  }
  if (p.recommendType < 0 || p.recommendType > 2) {
    Trace(u"Invalid recommend type %d\n", p.recommendType);
    return false;
  }
  return CheckCopyFields(p.copyCount, p.sources, p.destinations, p.copyFlags,
                         p.copyCount > 0 || p.dosSystemFiles == 1);
}

// Fills `out` and returns the FAT bits, or returns -1 with a message and leaves `out` as it was.
// With recommend type 1 the alignment and FAT count in `p` may change on the way, so the caller
// must pass a record it can give up.
int DecideFatLayout(FatFmtParam& p, FatLayout* out, std::uint64_t volume_first,
                    std::uint32_t sectors, int recommend_type) {
  std::uint32_t c = 0;
  const int bits = ChooseTypeAndCluster(p, sectors, recommend_type, &c);
  if (bits < 0) return -1;
  const std::int64_t n = p.fatCount == -1 ? 2 : p.fatCount;
  std::int64_t e = p.rootEntries != -1 ? p.rootEntries : bits == 16 ? 512 : bits == 12 ? 224 : 0;
  std::int64_t r = bits == 32 ? 8 : 1;
  if (bits == 32 && e != 0) {
    Trace(u"FAT32 has no fixed root directory, root entries must be 0, your input is %d\n", e);
    return -1;
  }
  // An entry takes 32 bytes, so the 224 entries of the FAT12 default fill 14 sectors.
  const std::int64_t d = static_cast<std::int64_t>(CeilDiv(32 * e, kBytesPerSector));
  const std::int64_t s = sectors;
  // Guards the subtraction below, whose result is cast to unsigned and would wrap if negative.
  if (s <= d + r) {
    Trace(u"Volume of %d sectors is too small for FAT%d\n", sectors, bits);
    return -1;
  }
  // Half-bytes per FAT entry: 3, 4 or 8. Counting in half-bytes keeps the 12-bit case in whole
  // numbers, with 1024 of them in a sector.
  const std::int64_t k = bits / 4;
  // Estimates the clusters by charging each one for its data and its entry in every FAT. For 2880
  // sectors, FAT12, two FATs, 14 root sectors and 1 sector per cluster: 1024 * 2865 / (6 + 1024),
  // rounded up, is 2849. The FAT then needs 2851 * 3 / 1024, rounded up to 9 sectors.
  const std::uint64_t x = CeilDiv(2 * kBytesPerSector * static_cast<std::uint64_t>(s - d - r),
                                  static_cast<std::uint64_t>(k * n) + 2 * c * kBytesPerSector);
  const std::uint64_t f = CeilDiv((x + 2) * static_cast<std::uint64_t>(k), 2 * kBytesPerSector);
  // The FAT12 and FAT16 boot sector holds the FAT size in 16 bits.
  if (bits != 32 && f > 65535) {
    Trace(u"FAT size is too larget for FAT%d, please use bigger one\n", bits);
    return -1;
  }
  const std::int64_t fats = n * static_cast<std::int64_t>(f);
  if (p.alignDataCluster == 1) {
    // Alignment needs the final FAT size, so it comes after it. It moves the data area, which is
    // why the clusters are counted anew below.
    r = AlignedReserved(p, volume_first, r, fats, d);
    if (r < 0) return -1;
  }
  if (r < 1 || r > 65535) {
    Trace(u"Reserved sector count %d is out of range\n", r);
    return -1;
  }
  const std::int64_t first_data = r + fats + d;
  if (first_data >= s) {
    Trace(u"Volume of %d sectors is too small for FAT%d\n", sectors, bits);
    return -1;
  }
  const std::uint64_t clusters = static_cast<std::uint64_t>(s - first_data) / c;
  const std::uint64_t capacity = 2 * f * kBytesPerSector / static_cast<std::uint64_t>(k);
  // Entries 0 and 1 of a FAT belong to no cluster, hence the 2. In the 2880-sector example, 2847
  // clusters need 2849 entries, and 9 sectors hold 3072.
  if (clusters + 2 > capacity) {
    Trace(u"Bug, FAT entries is not enough for all the clusters\n");
    Trace(u"\tTotal cluster = %d\n", clusters);
    Trace(u"\tFAT sectors/entries = %d/%d\n", f, capacity);
    return -1;
  }
  if (!CountSuitsType(bits, static_cast<std::uint32_t>(clusters))) return -1;
  *out = FatLayout{bits,
                   static_cast<std::uint32_t>(n),
                   static_cast<std::uint32_t>(f),
                   static_cast<std::uint32_t>(e),
                   static_cast<std::uint32_t>(d),
                   static_cast<std::uint32_t>(r),
                   static_cast<std::uint32_t>(first_data),
                   c,
                   static_cast<std::uint32_t>(clusters)};
  Trace(u"============== FAT Param ==============\n");
  Trace(u"\tresv_sec(%d)\n\tsec_per_clus(%d)\n", r, c);
  Trace(u"============== FAT Param ==============\n");
  return bits;
}

}  // namespace volfmt
