// The one-pass sorting of a drive into a performance class (the letters S, G, A
// and P) and a capacity bin of the host's list: the bin-level mask, the allowed
// letters, the cache turn-off on too many program/erase-fail blocks, the
// decision itself, the drop by program time and the bin condition of the
// absolute-folder tool.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "dginit_common/services.h"
#include "dginit_k641/dginit_k641.h"

namespace {

namespace so = dginit_k641::sort_out;

// The four bits match m_bBinLevelMask, so a mask reads as a set of letters: 15 allows all four, 14
// removes S, 12 leaves A and P, and 8 leaves P alone.
constexpr std::uint8_t kLetterS = 0x01;
constexpr std::uint8_t kLetterG = 0x02;
constexpr std::uint8_t kLetterA = 0x04;
constexpr std::uint8_t kLetterP = 0x08;

// m_stOnePassAttr
constexpr std::uint8_t kDeciding = 0x01;
constexpr std::uint8_t kCacheEnable = 0x02;
// Set, this bit rules out S and G in DoCheckCurrentSupportBinLevel. DropBinLevelByProgramTime sets
// it for the slowest flash.
constexpr std::uint8_t kBCExist = 0x04;
constexpr std::uint8_t kInterface = 0x20;

constexpr std::size_t kPefMapBytes = 0x2000;  // 65,536 blocks
constexpr std::size_t kRbfMapBytes = 0x1000;  // 32,768 blocks
constexpr std::size_t kBadBitmapBytes = so::kEccLevels - so::kBlockBitmap;
constexpr std::size_t kStoredBootInfo = so::kStoredBootInfo;
constexpr std::size_t kStoredDebugInfo1 = kStoredBootInfo + 0x1DE;  // bit 2: flash-mix bin name kept
constexpr std::size_t kStoredBinName = kStoredBootInfo + 0x1EB;     // the earlier run's bin name

// Fixes two layouts at once: 20 four-byte capacities in dwBinLevelTbl, and 20 rows of four 32-bit
// flags in bHostSettings.
constexpr std::size_t kBins = 20;

// One-pass bin names.
enum : std::uint8_t {
  kBinS = 1, kBinGS = 2, kBinGW = 3, kBinGR = 4, kBinGC = 5, kBinGP = 6, kBinAS = 7, kBinAC = 8, kBinP = 9,
  // Lies far outside kBinText, so it must not be used as an index there. The bin loop indexes the
  // text only after a letter was chosen, when the name is 1 to 9.
  kNoBin = 0x4E,
};
// Indexed by the enum value above, so the two lists must keep the same order.
constexpr const char16_t* kBinText[] = {u"", u"S", u"GS", u"GW", u"GR", u"GC", u"GP", u"AS", u"AC", u"P"};

// Two-bit level of the attribute (bits 3-4) and two-bit class (bits 6-7).
std::uint8_t LevelOf(std::uint8_t attr) { return (attr >> 3) & 0x03; }
// Attribute 0x58 gives level 3, since 0x58 >> 3 is 0x0B and its low two bits are 3, and class 1,
// since 0x58 >> 6 is 1.
std::uint8_t ClassOf(std::uint8_t attr) { return (attr >> 6) & 0x03; }

bool In(std::uint8_t v, std::initializer_list<std::uint8_t> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// Clears in `map` (of `bytes`) every block of the first `bits` that `bad` (of
// `bad_bytes`) marks.
void ClearBad(std::uint8_t* map, std::size_t bytes, const std::uint8_t* bad, std::size_t bad_bytes,
              std::uint32_t bits) {
  // The smallest of the three sizes wins, so neither array is read or written past its end when
  // the drive has more blocks than a map covers.
  const std::size_t n = std::min({std::size_t{bits}, bytes * 8, bad_bytes * 8});
  for (std::size_t k = 0; k < n; ++k)
    if ((bad[k / 8] >> (k % 8)) & 1u) map[k / 8] = static_cast<std::uint8_t>(map[k / 8] & ~(1u << (k % 8)));
}

}  // namespace

// Counts the bits equal to count_set: non-zero counts marked blocks, zero counts unmarked ones.
// The length is not checked, so the caller must limit `bits` to the size of the bitmap, as
// DecidedSGAPBin does with sizeof * 8.
std::uint32_t CDgInitK641::CalculateGoodBlockNum(const std::uint8_t* bitmap, std::uint32_t bits,
                                                 std::uint8_t count_set) {
  if (bitmap == nullptr) return 0;
  std::uint32_t n = 0;
  for (std::uint32_t k = 0; k < bits; ++k) {
    const bool set = ((bitmap[k / 8] >> (k % 8)) & 1u) != 0;
    if (set == (count_set != 0)) ++n;
  }
  return n;
}

std::uint32_t CDgInitK641::ChangeBitMaptoIndex(const std::uint8_t* bitmap, std::uint32_t bytes, std::uint8_t* out,
                                               std::uint32_t capacity) {
  return dginit_common::ChangeBitMaptoIndex(bitmap, bytes, out, capacity);
}

// Tells whether all blocks of the plane group holding `block` have the wanted bit value. Level 3
// groups four blocks and level 1 groups two; the other levels have no group and give 1 without
// reading the bitmap.
int CDgInitK641::IsPlanePEF(const std::uint8_t* bitmap, std::uint16_t block, std::uint16_t /*blocks*/,
                            std::uint8_t count_set) {
  const std::uint8_t level = LevelOf(m_stOnePassAttr);
  std::uint32_t group = 0;
  if (level == 3) group = 4;
  else if (level == 1) group = 2;
  if (group == 0 || bitmap == nullptr) return 1;
  // Rounds down to the start of the group: block 7 with groups of four gives 4, so blocks 4 to 7
  // are tested.
  const std::uint32_t first = block / group * group;
  for (std::uint32_t k = first; k < first + group; ++k) {
    const bool set = ((bitmap[k / 8] >> (k % 8)) & 1u) != 0;
    if (set != (count_set != 0)) return 0;
  }
  return 1;
}

// Counts plane groups, not blocks: a group counts once when at least one of its blocks matches
// count_set in `a` and none of its blocks is set in `b`. At levels 0 and 2 the group is a single
// block and `b` has no influence, because IsPlanePEF then returns 1.
std::uint16_t CDgInitK641::CalculatePEFBlockNum(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t blocks,
                                                std::uint8_t count_set) {
  if (a == nullptr || b == nullptr) return 0;
  const std::uint8_t level = LevelOf(m_stOnePassAttr);
  const std::uint32_t group = level == 3 ? 4 : level == 1 ? 2 : 1;
  std::uint16_t n = 0;
  // The division drops an incomplete last group: 10 blocks in groups of four give two groups, and
  // blocks 8 and 9 are left out.
  for (std::uint32_t g = 0; g < blocks / group; ++g) {
    bool hit = false;
    for (std::uint32_t k = g * group; k < (g + 1) * group && !hit; ++k)
      hit = (((a[k / 8] >> (k % 8)) & 1u) != 0) == (count_set != 0);
    if (hit && IsPlanePEF(b, static_cast<std::uint16_t>(g * group), blocks, 0) == 1) ++n;
  }
  return n;
}

// Starts again from all four letters and removes those above the bin name an earlier run stored.
// Because it resets the mask, it has to run before the two drop methods that clear mask bits; run
// afterwards, it would undo their result.
void CDgInitK641::DoSetOnePassBinLevelMask() {
  const so::SortOutTable t = SortOut();
  const std::uint8_t x = t.Byte(kStoredBinName);
  m_bBinLevelMask = 15;
  if (m_enMPInitialState == 0) {
    if (m_en2MixVXMode != 0 && t.Flag(kStoredDebugInfo1, 2)) {
      if (In(x, {3, 4, 5})) m_bBinLevelMask = 14;
      else if (In(x, {7, 8})) m_bBinLevelMask = 12;
      else if (In(x, {6, 9})) m_bBinLevelMask = 8;
    }
    // Narrows the mask left by the flash-mix step instead of replacing it. A stored name of 3 with
    // both conditions met goes from 15 to 14 and then to 12.
    if (m_bVXExtIntMode == 1) {
      if (x == 2) m_bBinLevelMask &= ~0x01u;
      else if (In(x, {3, 4, 5, 7, 8})) m_bBinLevelMask &= ~0x03u;
    }
  } else if (m_pstBoot != nullptr && (Boot().bDgDebugInfo1() & 0x04) != 0) {
    // Mode 1 takes the earlier name from BootInfo, while mode 2 takes it from the sort-out.
    if (m_bVXExtIntMode == 1) {
      const std::uint8_t name = Boot().bOnePassBinName();
      if (name == 2) m_bBinLevelMask = 14;
      else if (In(name, {3, 4, 5, 7, 8})) m_bBinLevelMask = 12;
    } else if (m_bVXExtIntMode == 2) {
      if (In(x, {3, 4, 5})) m_bBinLevelMask &= ~0x01u;
      else if (In(x, {7, 8})) m_bBinLevelMask &= ~0x03u;
      else if (In(x, {6, 9})) m_bBinLevelMask &= ~0x07u;
    }
  }
  // Has to stay last, since the forced option overrides every restriction set above.
  if ((m_bForceOption2 & 0x02) != 0) m_bBinLevelMask = 15;
}

// Derives the letters from the attribute alone, then cuts them with the mask. A class of 2 or 3
// yields no letter at all, and DecidedSGAPBin then ends without a bin.
std::uint8_t CDgInitK641::DoCheckCurrentSupportBinLevel() {
  const std::uint8_t a = m_stOnePassAttr;
  const std::uint8_t level = LevelOf(a);
  const bool no_bc = (a & kBCExist) == 0;
  const bool ddr = (a & kInterface) != 0;
  std::uint8_t letters = 0;
  if (no_bc && ((a & kCacheEnable) != 0 || m_bVXExtIntMode == 2) && level != 0 && ClassOf(a) == 0 && ddr) {
    const std::uint32_t planes = m_pstBoot != nullptr ? Boot().FSPlane() : 0;
    // With four-plane support in the firmware, S needs a level that covers all planes: four planes
    // need level 3, two planes need at least level 1. Zero planes is tested first, because planes
    // - 1 would wrap around.
    if (DoCheckFWSupport4P() != 1 || planes == 0 || planes - 1 <= level) letters |= kLetterS;
  }
  if (no_bc && level != 0 && ClassOf(a) == 0 && ddr) letters |= kLetterG;
  if (ClassOf(a) == 0) letters |= kLetterA;
  if (ClassOf(a) == 1) letters |= kLetterP;
  letters = static_cast<std::uint8_t>(letters & m_bBinLevelMask);
  DbgTcharPrint(u"[DoCheckCurrentSupportBinLevel] m_bBinLevelMask = 0x%02X\n", m_bBinLevelMask);
  DbgTcharPrint(u"[DoCheckCurrentSupportBinLevel] bOnePassSortOption = 0x%02X (bit0~bit3 represent S G A P)\n",
                letters);
  return letters;
}

// Works on the caller's map and clears bad blocks in it. It must run before
// DoCheckCurrentSupportBinLevel, because losing the cache bit also costs the drive the letter S
// unless m_bVXExtIntMode is 2.
void CDgInitK641::CheckProgramFail_TurnOffCache(std::uint8_t* map, std::uint16_t blocks) {
  if (map == nullptr || GetIniFileInt(u"DIDero", u"Use_PEF_TOff_Cache", 0) == 0) return;
  // The clamp also keeps a configured 0 from becoming a division by zero below.
  const std::uint32_t div = std::clamp<std::uint32_t>(GetIniFileInt(u"DIDero", u"PEF_DIV", 6), 2, 10);
  const so::SortOutTable t = SortOut();
  std::uint32_t limit = t.Be16(so::kProgramEraseLimits + 2);
  if (limit == 0) limit = t.Be16(so::kProgramEraseLimits);
  std::size_t half = 0;
  // In this mode only the second half of the map is judged. It starts at the block count rounded
  // up to 256: 2000 blocks give 8 * 32 = 256 bytes, which is bit 2048.
  if (In8LCMode()) half = std::size_t{(blocks + 255u) >> 8} * 32;
  // Both halves stay inside their regions: a second half past a region counts nothing.
  const std::size_t map_bytes = half < kPefMapBytes ? kPefMapBytes - half : 0;
  const std::size_t bad_bytes = half < kBadBitmapBytes ? kBadBitmapBytes - half : 0;
  std::uint8_t* m = map + std::min(half, kPefMapBytes);
  ClearBad(m, map_bytes, m_bSortOutBuf + so::kBlockBitmap + std::min(half, kBadBitmapBytes), bad_bytes, blocks);
  // Bits beyond the map are not counted.
  const std::uint32_t marked =
      CalculateGoodBlockNum(m, static_cast<std::uint32_t>(std::min<std::size_t>(blocks, map_bytes * 8)), 1);
  // The division rounds down: a limit of 100 with divisor 6 gives 16, so the 17th marked block
  // turns the cache off. If both stored limits are zero, a single marked block is enough.
  if (limit / div < marked) {
    m_stOnePassAttr = static_cast<std::uint8_t>(m_stOnePassAttr & ~kCacheEnable);
    CACHE_DISABLE = 1;
  }
}

// Returns 1 when the size left after the reserve and `extra` blocks is below the bin's capacity.
// `bin` counts from 0; without sort info, or past the last bin, the capacity stays 0 and only a
// size below zero could cause a drop.
int CDgInitK641::IsDropToLowerBin(std::uint8_t bin, std::uint16_t system_blocks, std::uint16_t extra) {
  std::uint32_t capacity = 0;
  if (m_pstSortInfo != nullptr && bin < kBins)
    std::memcpy(&capacity, reinterpret_cast<const std::uint8_t*>(m_pstSortInfo->dwBinLevelTbl) + 4 * bin, 4);
  const auto reserved = static_cast<std::uint16_t>(extra + GetTotalReservedSystemBlkCnt(system_blocks));
  if (GetCurrentBinLevelSize(reserved) < capacity) {
    DbgTcharPrint(u"[IsDropToLowerBin] TRUE !!\n");
    return 1;
  }
  DbgTcharPrint(u"[IsDropToLowerBin] FALSE !!\n");
  return 0;
}

// Leaves one result in BootInfo, both sort-outs and the CIS bytes. The mask and attribute must
// already hold the drops by program and merge time, because the allowed letters are computed from
// them here. If one of the three tables is missing, it returns with nothing changed.
void CDgInitK641::DecidedSGAPBin() {
  if (m_pstSortInfo == nullptr || m_pstBoot == nullptr || m_pstVxBitTbl == nullptr) return;
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();
  _stSort_Info_K641& r = *m_pstSortInfo;

  // 1. Private copies of the fail maps without the blocks already bad.
  const std::uint32_t n = PhysicalBlocks();
  std::uint8_t pef[kPefMapBytes];
  std::uint8_t rbf[kRbfMapBytes];
  std::memcpy(pef, m_bSortOutBuf + so::kProgramEraseFailBitmap, sizeof pef);
  std::memcpy(rbf, m_bSortOutBuf + so::kRBFailBitmap, sizeof rbf);
  const std::uint8_t* bad = m_bSortOutBuf + so::kBlockBitmap;
  ClearBad(pef, sizeof pef, bad, kBadBitmapBytes, n);
  ClearBad(rbf, sizeof rbf, bad, kBadBitmapBytes, n);
  DbgTcharPrint(u"[DecidedSGAPBin] Start to select S G A P Bin \n");

  // 2.
  CheckProgramFail_TurnOffCache(pef, static_cast<std::uint16_t>(n));

  // 3. The fail counts: measured in a first MP, kept from the drive in a ReMP.
  std::uint32_t pef_count = 0, rbf_count = 0, either = 0;
  if (m_enMPInitialState == 0) {
    pef_count = CalculateGoodBlockNum(pef, std::min<std::uint32_t>(n, sizeof pef * 8), 1);
    rbf_count = CalculateGoodBlockNum(rbf, std::min<std::uint32_t>(n, sizeof rbf * 8), 1);
    const std::size_t join = std::min<std::size_t>(n / 8 + 1, sizeof rbf);
    // Overwrites the program/erase copy with the union, so pef_count has to be taken before this
    // loop. A block that failed both ways counts once: 5 and 4 failures with 2 shared blocks give
    // 7.
    for (std::size_t i = 0; i < join; ++i) pef[i] |= rbf[i];
    either = CalculateGoodBlockNum(pef, std::min<std::uint32_t>(n, sizeof pef * 8), 1);
    const so::SortOutTable org(std::span<std::uint8_t>(m_bSortOutOrg, sizeof m_bSortOutOrg));
    org.SetBe16(so::kFailCounts, static_cast<std::uint16_t>(pef_count));
    org.SetBe16(so::kFailCounts + 2, static_cast<std::uint16_t>(rbf_count));
    org.SetBe16(so::kFailCounts + 4, static_cast<std::uint16_t>(either));
    DbgTcharPrint(u"[DecidedSGAPBin] MP_Normal_State - PEF Blocks = 0x%02X , RBF Blocks = 0x%02X, "
                  u"PEOrRBF Blocks = 0x%02X\n",
                  pef_count, rbf_count, either);
  } else if (m_enMPInitialState == 1 || m_enMPInitialState == 2) {
    pef_count = t.Be16(so::kFailCounts);
    rbf_count = t.Be16(so::kFailCounts + 2);
    either = t.Be16(so::kFailCounts + 4);
    DbgTcharPrint(u"[DecidedSGAPBin] ReMP_ST_With or Without_SC_State - PEF Blocks = 0x%02X , RBF Blocks = 0x%02X, "
                  u"PEOrRBF Blocks = 0x%02X \n",
                  pef_count, rbf_count, either);
  }

  // 4-5. The letters the drive allows and those the host allows per bin.
  std::uint8_t letters = DoCheckCurrentSupportBinLevel();
  std::uint32_t good = m_pstVxBitTbl->wGoodVxBlkCnt;
  std::uint8_t* matrix = r.bHostSettings;  // 20 x S, G, A, P as little-endian 32-bit ints
  // Unless the option and the sort-out flag both enable host settings, the matrix is overwritten
  // in place with ones, so every bin accepts every letter.
  if (!(m_bOnePassSortOption != 0 && t.Flag(so::kExtraFlags, 5)))
    for (std::size_t k = 0; k < sizeof r.bHostSettings; k += 4) {
      matrix[k] = 1;
      matrix[k + 1] = matrix[k + 2] = matrix[k + 3] = 0;
    }
  // Letter index 0 to 3 stands for S, G, A and P, so G of bin index 2 starts at byte 16 * 2 + 4 =
  // 36. Any non-zero byte of the four allows the letter.
  const auto host_allows = [&](std::size_t bin, std::size_t letter) {
    const std::uint8_t* p = matrix + 16 * bin + 4 * letter;
    return (p[0] | p[1] | p[2] | p[3]) != 0;
  };
  const auto capacity = [&](std::size_t bin) {
    std::uint32_t c = 0;
    std::memcpy(&c, reinterpret_cast<const std::uint8_t*>(r.dwBinLevelTbl) + 4 * bin, 4);
    return c;
  };

  // 6-7. The log blocks and the reserve.
  if (m_pstConfigTbl != nullptr) {
    std::uint32_t log = 3;
    if (DoCheckB27AFlash() || DoCheckB27BFlash()) log = 4;
    if (DoCheckB27AFlash() && m_bCENum >= 2) log = 6;
    m_pstConfigTbl->MaxLogCnt = log;
  }
  CheckAddMaxLogCnt(4);
  SetReservedFreeQBlkCnt();
  const std::uint16_t reserved = GetTotalReservedSystemBlkCnt(4);

  // 8. The first bin the good blocks reach.
  const std::uint32_t page_sectors = std::uint32_t{b.wUserPageNum()} * b.bVX_SectorPerPage();
  // Signed 64-bit arithmetic lets a reserve larger than the good blocks give a negative size
  // instead of a huge one. With 1000 good blocks, 40 reserved and 8192 sectors per block, the size
  // is 960 * 8192 / 2048 = 3840.
  const std::int64_t size = (std::int64_t{good} - reserved) * page_sectors / 2048;
  // Stays 0 when no capacity is reached, so the search below then begins at the first bin. A
  // capacity of zero accepts any size that is not negative.
  std::size_t start = 0;
  for (std::size_t i = 0; i < kBins; ++i)
    if (size >= 0 && static_cast<std::uint64_t>(size) >= capacity(i)) {
      start = i;
      break;
    }

  // 9. Bin by bin, the best letter both sides allow.
  std::uint8_t name = b.bOnePassBinName();
  bool chosen = false;
  std::uint8_t* cis = CIS();
  // Used for the outcomes named AS, AC and P; the DDR names leave these CIS bits alone.
  const auto as_cis = [&] {
    if (cis == nullptr) return;
    cis[1] = static_cast<std::uint8_t>(cis[1] | 0x03);
    cis[0] = static_cast<std::uint8_t>(cis[0] & ~0x18);
  };
  for (std::size_t i = start; i < kBins && !chosen; ++i) {
    TurnOnOffCISCacheOperation((m_stOnePassAttr & kCacheEnable) != 0 ? 1 : 0);
    TurnOnOffDDRSetting((m_stOnePassAttr & kInterface) != 0 ? 1 : 0);
    // Set again for each bin and cleared only when S is chosen, so a drive that ends with another
    // name, or with none, keeps the bit in its stored attribute.
    m_stOnePassAttr = static_cast<std::uint8_t>(m_stOnePassAttr | kDeciding);
    // `letters` lives across the rounds, so S removed here stays removed for the later bins too.
    if (m_bVXExtIntMode == 1 && cis != nullptr && (cis[0] & 0x10) == 0) letters &= ~kLetterS;
    const bool ddr = (m_stOnePassAttr & kInterface) != 0;
    const std::uint8_t level = LevelOf(m_stOnePassAttr);
    const auto bin_number = static_cast<std::uint32_t>(i + 1);
    if ((letters & kLetterS) != 0 && host_allows(i, 0)) {
      // S needs its capacity also without the blocks that failed a program, an
      // erase or a ready/busy wait; the two-way interleave takes S regardless.
      if (GetCurrentBinLevelSize(static_cast<std::uint16_t>(either + reserved)) >= capacity(i)) {
        DbgTcharPrint(u"[IsDropToLowerBin] FALSE !!\n");
        chosen = true;
      } else {
        DbgTcharPrint(u"[IsDropToLowerBin] TRUE !!\n");
        if (m_bVXExtIntMode == 2)
          chosen = true;
        else
          DbgTcharPrint(u"[DecidedSGAPBin] Too much PEF or RBF Blocks (%d), choose lower bin level.\n",
                        pef_count + rbf_count);
      }
      if (chosen) {
        name = kBinS;
        m_stOnePassAttr = static_cast<std::uint8_t>(m_stOnePassAttr & ~kDeciding);
      }
    }
    // Takes over within the same bin when S was refused for its capacity. G, A and P have no such
    // test of their own.
    if (!chosen && (letters & kLetterG) != 0 && host_allows(i, 1)) {
      name = kBinGS;
      chosen = true;
    }
    if (!chosen && (letters & kLetterA) != 0 && host_allows(i, 2)) {
      // Letter A covers five names. With DDR and a non-zero level, the flag set by
      // DropBinLevelByIntCBRbTime separates GW from GR, and level 0 gives GC; without DDR the
      // level separates AS from AC.
      if (ddr) name = level != 0 ? (m_bIntCBRbLongFlash == 1 ? kBinGW : kBinGR) : kBinGC;
      else name = level != 0 ? kBinAS : kBinAC;
      if (!ddr) as_cis();
      chosen = true;
    }
    if (!chosen && (letters & kLetterP) != 0 && host_allows(i, 3)) {
      if (ddr && (level != 0 || t.Byte(so::kSortMode) == 0x14)) {
        name = kBinGP;
      } else {
        name = kBinP;
        as_cis();
      }
      chosen = true;
    }
    if (chosen) {
      DbgTcharPrint(u"[DecidedSGAPBin] BIN %d %s is choosen.\n", bin_number, kBinText[name]);
      break;
    }
    const std::uint32_t c = capacity(i);
    // No letter fitted, so the block count shrinks to just under the refused bin: a capacity of
    // 3840 at 8192 sectors per block gives 960 - 4 = 956. The value reaches the table only if a
    // later bin is chosen.
    if (c != 0 && page_sectors != 0) good = static_cast<std::uint16_t>(std::uint64_t{c} * 2048 / page_sectors - 4);
    else good = static_cast<std::uint16_t>(good - 4);
    name = kNoBin;
  }

  // 10-13.
  if (chosen) m_pstVxBitTbl->wGoodVxBlkCnt = static_cast<std::uint16_t>(good);
  if ((m_stOnePassAttr & kBCExist) == 0) b.bmEnbadColumn(0);
  if ((m_stOnePassAttr & kInterface) != 0 && cis != nullptr) {
    if ((m_bSkipDgFlag & 0x80) != 0) cis[39] = ECC_FMC_CLOCK;
    else if (DoCheckV3Flash() || DoCheckV4Flash()) cis[39] = 0x66;
    else cis[39] = 0x76;
    cis[29] = 0x15;
  }
  // Relies on the enum order: 1 to 6 are S to GP, while AS, AC, P and kNoBin fall outside the
  // range and keep the byte as it is.
  if (name >= kBinS && name <= kBinGP && cis != nullptr)
    cis[3] = static_cast<std::uint8_t>(En8LCVerify != 0 ? cis[3] | 0x01 : cis[3] & ~0x01);

  // 14. The outcome into BootInfo and both sort-outs.
  if (cis != nullptr) {
    // Splits the clock byte into its two digits after step 13 may have changed it: 0x76 gives 7
    // and 6.
    m_bCISClockHigh = static_cast<std::uint8_t>(cis[39] >> 4);
    m_bCISClockLow = static_cast<std::uint8_t>(cis[39] & 0x0F);
  }
  b.bOnePassBinName(name);
  b.bOnePassAttribute(m_stOnePassAttr);
  const so::SortOutTable org(std::span<std::uint8_t>(m_bSortOutOrg, sizeof m_bSortOutOrg));
  for (const so::SortOutTable& s : {t, org}) {
    s.SetByte(so::kOnePassAttribute, m_stOnePassAttr);
    s.SetByte(so::kOnePassBinName, name);
  }
  DbgTcharPrint(u"[DecidedSGAPBin] One Pass Bin Name = %d(%C), Attribute : 0x%02X !!\n", name, name,
                m_stOnePassAttr);

  // 15. The USB 3 class runs GC and GP in their DDR mode.
  if (m_bUsbPhyKind == 4 && (name == kBinGC || name == kBinGP)) {
    const std::uint8_t mode = name == kBinGC ? 2 : 3;
    const int extended = m_pstOptCrdMod != nullptr ? (m_pstOptCrdMod[1] >> 6) & 1 : 0;
    const bool no_bc = (m_stOnePassAttr & kBCExist) == 0;
    // The bad-column setting is switched off around the mode changes and restored with the same
    // `extended` value, so the two calls must stay paired.
    if (no_bc) TurnOnOffXdataBadColumnSetting(0, extended);
    Change2DDRMode(mode, DoCheckB27BFlash() || DoCheckSamsungV4Flash() || DoCheckN28Flash() ? 1 : 0);
    Change2SDRMode(2, 0);
    if (no_bc) TurnOnOffXdataBadColumnSetting(1, extended);
  }
}

int CDgInitK641::DoCheckYMPBinCondition() {
  const so::SortOutTable t = SortOut();
  const std::uint8_t vx_type = t.Byte(so::kBinCondition);
  const std::uint8_t level = t.Byte(so::kBinCondition + 2);
  const std::uint8_t ddr = t.Byte(so::kBinCondition + 4);
  const std::uint8_t present = t.Byte(so::kBinCondition + 0x14);
  const std::uint8_t cache = t.Byte(so::kBinCondition + 0x15);
  // Cache and DDR state are reduced to 0 or 1 and must equal the stored bytes exactly, so a stored
  // 2 cannot match. Level 14 fails whatever the rest says.
  bool met = level != 14 && ((m_stOnePassAttr & kCacheEnable) != 0 ? 1 : 0) == cache &&
             ((m_stOnePassAttr & kInterface) != 0 ? 1 : 0) == ddr;
  // The card mode is compared only in a first MP and only when the `present` byte is set. Without
  // BootInfo that comparison fails.
  if (met && m_enMPInitialState == 0 && present != 0)
    met = m_pstBoot != nullptr && Boot().bCardMode() == vx_type;
  if (met) return 1;
  DbgTcharPrint(u"[DoCheckYMPBinCondition] Bin level = %d\n", level);
  DbgTcharPrint(u"[DoCheckYMPBinCondition] Vx Type = %d\n", vx_type);
  DbgTcharPrint(u"[DoCheckYMPBinCondition] Cache enable = %d\n", cache);
  DbgTcharPrint(u"[DoCheckYMPBinCondition] DDR enable = %d\n", ddr);
  return 0;
}

// Judges only the two flash families below; others return with mask and attribute untouched. The
// upper bounds are exclusive: on B16A with USB 3, 1.6 s drops to A, while exactly 1.7 s already
// falls in the slowest group.
void CDgInitK641::DropBinLevelByProgramTime(double seconds) {
  const bool usb3 = m_bUsbPhyKind == 4;
  double lower = 0, upper = 0;
  if (DoCheckB16AFlash()) {
    lower = usb3 ? 1.5 : 1.55;
    upper = usb3 ? 1.7 : 1.75;
  } else if (DoCheckBICS3Flash()) {
    lower = usb3 ? 0.58 : 0.6;
    upper = usb3 ? 0.68 : 0.7;
  } else {
    return;
  }
  if (seconds < lower) {
    DbgTcharPrint(u"[DropBinLevelByProgramTime] RB normal flash\n");
  } else if (seconds < upper) {
    DbgTcharPrint(u"[DropBinLevelByProgramTime] RB long flash, drop to A Bin\n");
    m_bBinLevelMask &= ~0x03u;
  } else {
    DbgTcharPrint(u"[DropBinLevelByProgramTime] RB long flash, drop to U2 Bin\n");
    // Goes through the attribute instead of the mask, so a later DoSetOnePassBinLevelMask does not
    // undo it. It also keeps DecidedSGAPBin from switching the bad-column flag off in BootInfo.
    m_stOnePassAttr = static_cast<std::uint8_t>(m_stOnePassAttr | kBCExist);
  }
}
