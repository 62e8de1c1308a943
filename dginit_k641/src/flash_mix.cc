// Sort-outs rebuilt from two halves: the two tables of a flash-mix drive joined
// into one, and one table of two ways folded into the two-way interleaved form.
// Both are built in the merge area and copied over the live table.
#include <algorithm>
#include <cstring>

#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/sort_out_table.h"

namespace {

namespace so = dginit_k641::sort_out;

constexpr std::size_t kPlaneMapEntries = 16;
constexpr std::size_t kSections = 8;
constexpr std::size_t kEntries = so::kBadColumnEntries;
// The other block bitmaps of a table: region and bytes.
constexpr std::pair<std::size_t, std::size_t> kMarkBitmaps[] = {{so::kProgramEraseFailBitmap, 0x2000},
                                                                 {so::kRBFailBitmap, 0x1000},
                                                                 {so::kSlcRetryBitmap, 0x1000}};

so::SortOutTable Table(std::uint8_t* p) { return so::SortOutTable(std::span<std::uint8_t>(p, so::kTableBytes)); }

void Preset(std::uint8_t* t) {
  std::fill(t + so::kBlockBitmap, t + so::kBlockBitmap + 0x2000, 0xFF);
  for (const auto& [at, bytes] : kMarkBitmaps) std::fill(t + at, t + at + bytes, 0xFF);
}

}  // namespace

int CDgInitK641::DoFlashInterleaved(std::uint8_t* table) {
  DbgTcharPrint(u"[DoFlashInterleaved] Start\n");
  if (m_pstBoot == nullptr || table == nullptr) return 1;
  const std::uint32_t n = std::uint32_t{GetPhysicalBlkCntPerCE()} * (m_bCENum == 4 ? 2 : 1);
  std::memcpy(m_bSortOutMerge, table, so::kTableBytes);
  std::memcpy(m_bSortOutOrg, table, so::kTableBytes);
  const so::SortOutTable s = Table(table), r = Table(m_bSortOutMerge);
  for (std::size_t i = 0; i < Boot().FSPlane() && i < kPlaneMapEntries; ++i)
    r.SetByte(so::kPlaneMap + i, static_cast<std::uint8_t>(i));
  DoRebuildBCTable(table);
  Preset(m_bSortOutMerge);
  std::fill(m_bSortOutMerge + so::kEccLevels, m_bSortOutMerge + so::kEccLevels + 0x4000, 0);

  // The second half's ECC nibbles start ceil(n / 32) x 16 bytes into each level
  // table, block i's nibble in the same half-byte as i; an odd n has no such
  // split, and every nibble is found by its own block number.
  const std::size_t second = (n + 31) / 32 * 16;
  const auto nibble = [&](std::size_t region, std::uint32_t i, bool upper) -> std::uint8_t {
    if (n % 2 != 0) return s.Nibble(region, upper ? n + i : i);
    if (!upper) return s.Nibble(region, i);
    const std::uint8_t byte = s.Byte(region + second + i / 2);
    return static_cast<std::uint8_t>(i % 2 == 0 ? byte & 0x0F : byte >> 4);
  };
  const std::size_t slc_from = so::SlcBitmapOffset(2 * n), slc_to = so::SlcBitmapOffset(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto both_good = [&](std::size_t region) { return !s.Bit(region, i) && !s.Bit(region, n + i); };
    if (both_good(so::kBlockBitmap)) r.SetBit(so::kBlockBitmap, i, false);
    if (!s.Bit(slc_from, i) && !s.Bit(slc_from, n + i)) r.SetBit(slc_to, i, false);
    for (const auto& [at, bytes] : kMarkBitmaps)
      if (both_good(at)) r.SetBit(at, i, false);
    const std::uint8_t first = nibble(so::kEccLevels, i, false), last = nibble(so::kEccLevels, i, true);
    r.SetNibble(so::kEccLevels, i, std::max(first, last));
    r.SetNibble(so::kSlcEccLevels, i, nibble(so::kSlcEccLevels, i, first <= last));
  }
  std::memcpy(m_bSortOutBuf, m_bSortOutMerge, so::kTableBytes);
  return 1;
}

int CDgInitK641::DoFlashMix(std::uint8_t* pair) {
  DbgTcharPrint(u"[DoFlashMix] Start\n");
  if (m_pstBoot == nullptr || pair == nullptr) return 0;
  std::uint8_t* t1 = pair;
  std::uint8_t* t2 = pair + so::kTableBytes;
  constexpr std::size_t kEarlierSortAttr = 0x05ED;
  if ((t1[kEarlierSortAttr] & 0x04) != 0 || (t2[kEarlierSortAttr] & 0x04) != 0)
    for (std::uint8_t* t : {t1, t2}) {
      std::memcpy(m_bSortOutWork, t, so::kTableBytes);
      DoChange8LCToSLCMode(m_bSortOutWork, t);
    }
  const std::uint32_t m = m_bCENum == 4 ? 2 : 1;
  const std::uint32_t n = std::uint32_t{GetPhysicalBlkCntPerCE()} * m;
  const std::uint32_t planes = Boot().FSPlane() * m;
  const so::SortOutTable a = Table(t1), b = Table(t2);

  // The bad-column index first: entries that do not fit one table fail the mix
  // before anything is written.
  std::uint16_t counts[kSections] = {}, firsts[kSections] = {};
  std::uint32_t total1 = 0, total2 = 0;
  for (std::size_t s = 0; s < kSections; ++s) firsts[s] = a.Be16(so::kBadColumnFirst + 2 * s);
  for (std::uint32_t j = 0; j < planes && j < kSections; ++j) {
    counts[j] = a.Be16(so::kBadColumnCount + 2 * j);
    total1 += counts[j];
    total2 += b.Be16(so::kBadColumnCount + 2 * j);
    if (planes + j < kSections) counts[planes + j] = b.Be16(so::kBadColumnCount + 2 * j);
  }
  for (std::uint32_t j = planes; j < 2 * planes && j < kSections && j > 0; ++j)
    firsts[j] = static_cast<std::uint16_t>(firsts[j - 1] + counts[j - 1]);
  const std::uint32_t second_first = planes < kSections ? firsts[planes] : total1;
  // Table 2's planes are copied from where its own index puts them, which need
  // not be entry 0.
  bool outside = false;
  for (std::uint32_t j = 0; j < planes && j < kSections; ++j)
    outside = outside ||
              std::uint32_t{b.Be16(so::kBadColumnFirst + 2 * j)} + b.Be16(so::kBadColumnCount + 2 * j) > kEntries;
  if (total1 + total2 > kEntries || second_first + total2 > kEntries || outside) {
    DbgTcharPrint(u"[DoFlashMix] Too many bad columns (%d + %d)\n", total1, total2);
    return 0;
  }

  std::memcpy(m_bSortOutMerge, t1, so::kTableBytes);
  const so::SortOutTable r = Table(m_bSortOutMerge);
  for (std::size_t i = 0; i < planes && i < kPlaneMapEntries; ++i)
    r.SetByte(so::kPlaneMap + i, static_cast<std::uint8_t>(i));
  Preset(m_bSortOutMerge);
  const std::size_t slc_from = so::SlcBitmapOffset(n), slc_to = so::SlcBitmapOffset(2 * n);
  for (const auto& [t, base] : {std::pair{a, 0u}, std::pair{b, n}})
    for (std::uint32_t k = 0; k < n; ++k) {
      if (!t.Bit(so::kBlockBitmap, k)) r.SetBit(so::kBlockBitmap, base + k, false);
      if (!t.Bit(slc_from, k)) r.SetBit(slc_to, base + k, false);
      for (const auto& [at, bytes] : kMarkBitmaps)
        if (!t.Bit(at, k)) r.SetBit(at, base + k, false);
    }
  // Table 2's levels behind table 1's: by half-bytes, or nibble by nibble when
  // n is odd and table 2's first block shares a byte with table 1's last.
  const std::size_t half = (n + 1) / 2;
  for (const std::size_t region : {so::kEccLevels, so::kSlcEccLevels}) {
    if (n % 2 == 0)
      for (std::size_t i = 0; i < half; ++i) r.SetByte(region + half + i, b.Byte(region + i));
    else
      for (std::uint32_t k = 0; k < n; ++k) r.SetNibble(region, n + k, b.Nibble(region, k));
  }
  for (std::size_t s = 0; s < kSections; ++s) {
    r.SetBe16(so::kBadColumnFirst + 2 * s, firsts[s]);
    if (s < 2 * planes) r.SetBe16(so::kBadColumnCount + 2 * s, counts[s]);
  }
  // Each entry keeps its type bit at its new index.
  std::uint32_t to = second_first;
  for (std::uint32_t j = 0; j < planes && j < kSections; ++j) {
    const std::uint32_t from = b.Be16(so::kBadColumnFirst + 2 * j), count = b.Be16(so::kBadColumnCount + 2 * j);
    for (std::uint32_t e = 0; e < count; ++e, ++to) {
      r.SetByte(so::kBadColumns + 2 * to, b.Byte(so::kBadColumns + 2 * (from + e)));
      r.SetByte(so::kBadColumns + 2 * to + 1, b.Byte(so::kBadColumns + 2 * (from + e) + 1));
      r.SetBit(so::kBadColumnBits, to, b.Bit(so::kBadColumnBits, from + e));
    }
  }
  std::memcpy(m_bSortOutBuf, m_bSortOutMerge, so::kTableBytes);
  DoPreCheckFlashQualityBySortOut();
  return 1;
}
