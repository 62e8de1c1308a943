// Candidate addresses of the stored record, the table layout, the marks of a
// read and the comparison of two sort-out tables.
#include "jobs/dg_stored_table.h"

#include <algorithm>

#include "shared/byte_order.h"

namespace qv::jobs {
namespace {

constexpr std::array<std::uint8_t, 20> kT1 = {0x00, 0x06, 0x3F, 0x80, 0xC0, 0x40, 0x00,
                                              0x22, 0x12, 0x33, 0x7F, 0x2F, 0x50, 0x3F,
                                              0xC0, 0x01, 0x00, 0x4F, 0x3F, 0x2F};
constexpr std::array<std::uint8_t, 20> kT2 = {0x00, 0xF7, 0x00, 0x73, 0xFF, 0x31, 0xFF,
                                              0x10, 0xC0, 0x08, 0x00, 0x8C, 0x80, 0xCE,
                                              0x80, 0xEF, 0x7F, 0x7F, 0x7F, 0xFF};
constexpr std::array<std::uint8_t, 9> kT3 = {0x00, 0x04, 0x08, 0x0C, 0x01, 0x02, 0x06, 0x0A, 0x10};
constexpr std::array<std::uint8_t, 10> kT4 = {0x00, 0x13, 0x24, 0x37, 0x68,
                                              0x8B, 0xAC, 0xDF, 0xF0, 0xF7};
constexpr std::array<std::uint8_t, 8> kT5 = {0xF1, 0xC8, 0x9F, 0x76, 0x4D, 0x24, 0xFB, 0xD2};
constexpr std::array<std::uint8_t, 8> kT6 = {0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C, 0x0E};
constexpr std::array<std::uint32_t, 10> kPageSizes = {0,    256,   512,   1024,  2048,
                                                      4096, 8192, 16384, 1536, 3072};
constexpr std::array<std::uint32_t, 16> kPhase2Base = {0,  31, 62, 135, 190, 5,  15, 46,
                                                       77, 150, 0xCD, 20, 0, 31, 62, 135};

// Offset and capacity of the page list, for half-page and for quarter-page chunks;
// StoredTableLayoutOf picks one pair.
constexpr std::size_t kListAtHalf = 272;
constexpr std::size_t kListAtQuarter = 1024;
constexpr std::size_t kEntriesHalf = 24;
constexpr std::size_t kEntriesQuarter = 48;
constexpr std::size_t kMarkByte = 2190;
constexpr std::size_t kLocationsAt = 2320;
constexpr std::size_t kBitmapAt = 0x2000;
constexpr std::size_t kNibblesAt = 0x4000;

std::uint8_t Byte(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

std::uint16_t Le16(std::span<const std::uint8_t, kSortOutBytes> t, std::size_t at) {
  return static_cast<std::uint16_t>(t[at] | t[at + 1] << 8);
}

// Zero counts as one plane, so that planes - 1 is usable as a mask.
std::uint8_t Planes(std::uint8_t boot33) {
  const std::uint8_t planes = boot33 & 0x07;
  return planes == 0 ? 1 : planes;
}

}  // namespace

// Expects k from 0 to 19 and i from 0 to 13, since both index the tables unchecked. Up to i = 8, k
// picks bytes 2 and 3 and i picks byte 4; i = 9 is computed, and higher values use the remaining
// tables.
StoredCandidate StoredRecordPhase1Address(int i, int k, int j) {
  StoredCandidate a{};
  a[0] = 0;
  a[1] = Byte(4u * static_cast<std::uint32_t>(j));
  if (i <= 8) {
    a[2] = kT1[k];
    a[3] = kT2[k];
    a[4] = kT3[i];
  } else if (i == 9) {
    a[2] = (k & 1) ? 0xFF : 0x00;
    // Pairs of k give a power of two and the value just below it: k = 4 gives 16, k = 5 gives 15
    // with byte 2 at 0xFF. Only the low 8 bits are kept, so k = 12 gives 0.
    a[3] = Byte((4u << (k >> 1)) - static_cast<std::uint32_t>(k & 1));
    a[4] = 0x00;
  } else {
    // Each i covers two table entries, one for k below 10 and one for the rest: i = 12 with k = 13
    // gives entry 5, and i = 13 ends at entry 7.
    const int at = (i - 10) * 2 + k / 10;
    a[2] = kT4[k % 10];
    a[3] = kT5[at];
    a[4] = kT6[at];
  }
  return a;
}

// The index must lie in 0 to 159: index / 16 picks one of ten page sizes, index % 16 the position
// within that group.
StoredCandidate StoredRecordPhase2Address(int g, int q, int index, int cell_type) {
  const auto J = static_cast<std::uint32_t>(index);
  const std::uint32_t p = kPageSizes[J / 16];
  // The | 1 makes the step odd. For index 17, p is 256 and the step 24 | 1 = 25, so l starts as 25
  // + 256 + 1 = 282.
  const std::uint32_t step = J < 16 ? 13 : ((3 * p / 32) | 1);
  auto l = static_cast<std::uint16_t>(step * (J % 16) + p + J / 16);
  std::uint32_t k = 0;
  if (g == 0) {
    // Clears as many low bits as index % 4 says: index 3 gives l = 39, and clearing three bits
    // leaves 32.
    l = static_cast<std::uint16_t>(l & ~((1u << (J % 4)) - 1));
  } else {
    k = kPhase2Base[J % 16] + J / 16;
    // Clears one bit instead, from bit 3 for index % 4 = 0 down to bit 0 for 3; cell type 4 keeps
    // l whole.
    if (cell_type != 4) l = static_cast<std::uint16_t>(l & ~(1u << (3 - J % 4)));
  }
  // Tests l after the bits were cleared, so the masking above has to come first.
  if (l >= 8192) k %= 192;
  StoredCandidate a{};
  a[0] = 0;
  a[1] = Byte(4u * static_cast<std::uint32_t>(q));
  a[2] = Byte(k);
  a[3] = Byte(l);
  a[4] = Byte(l >> 8);
  // These three steps work on the finished bytes and overlap: index 128 to 143 gets both the
  // cleared bit and 0x30, while 144 and above gets only 0xC0.
  if (J >= 112 && J <= 143) a[3] &= static_cast<std::uint8_t>(~0x08);
  if (J >= 128 && J <= 143) a[4] |= 0x30;
  if (J >= 144) a[4] |= 0xC0;
  return a;
}

StoredLocation SplitStoredRow(std::uint32_t row, std::uint8_t boot93, std::uint8_t boot33) {
  // The cap, with at most 3 plane bits, keeps the shifts below 32 whatever byte 93 holds.
  const unsigned page_bits = std::min(boot93 / 8u, 24u);
  const std::uint8_t planes = Planes(boot33);
  unsigned plane_bits = 0;
  while ((1u << plane_bits) < planes) ++plane_bits;
  // From the low end a row holds page, plane, then block. With byte 93 = 64 and two planes there
  // are 8 page bits and 1 plane bit, so row 0x0B35 is page 0x35, plane 1, block 5.
  const std::uint32_t block = row >> (page_bits + plane_bits);
  StoredLocation at;
  at.page = static_cast<std::uint16_t>(row & ((1u << page_bits) - 1));
  at.plane = static_cast<std::uint8_t>((row >> page_bits) & (planes - 1u));
  at.block_high = Byte(block >> 8);
  at.block_low = Byte(block);
  return at;
}

// The page is stored high byte first, as in the places that MarkStoredLocations writes.
StoredLocation StoredLocationAt(std::span<const std::uint8_t, 5> bytes) {
  return StoredLocation{bytes[0], bytes[1], bytes[2],
                        static_cast<std::uint16_t>(bytes[3] << 8 | bytes[4])};
}

std::optional<StoredTableLayout> StoredTableLayoutOf(std::uint8_t record58, bool quarter) {
  StoredTableLayout layout;
  layout.quarter = quarter;
  layout.page_length = record58 * 512u;
  // A chunk is the part of each flash page that holds table data: a record byte of 32 makes a
  // 16384-byte page and a chunk of 8192, or 4096 with `quarter`.
  layout.chunk = layout.page_length / (quarter ? 4 : 2);
  layout.list_at = quarter ? kListAtQuarter : kListAtHalf;
  layout.list_entries = quarter ? kEntriesQuarter : kEntriesHalf;
  // A page length of zero from the flash would divide by zero; more pages than
  // a list holds would read past the list into the second one and beyond.
  if (layout.chunk == 0) return std::nullopt;
  layout.pages = static_cast<std::uint32_t>(kSortOutBytes / layout.chunk);
  if (layout.pages == 0 || layout.pages > layout.list_entries) return std::nullopt;
  return layout;
}

void PutShareEntry(std::span<std::uint8_t, kShareEntryBytes> entry, const StoredLocation& location) {
  entry[0] = 0;
  entry[1] = location.block_high;
  // Here the page goes low byte first, the reverse of its order in the table itself.
  entry[2] = location.block_low;
  entry[3] = Byte(location.page);
  entry[4] = Byte(location.page >> 8);
  entry[5] = 0;
  entry[6] = location.plane;
}

void MarkStoredLocations(std::span<std::uint8_t, kSortOutBytes> table,
                         std::span<std::uint8_t, kShareEntriesBytes> share,
                         const std::array<StoredLocation, 3>& locations, std::uint8_t planes) {
  // The bit is added with |=, so the other marks in this byte survive.
  table[kMarkByte] |= 0x04;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    const StoredLocation& at = locations[i];
    // The places lie back to back, five bytes each, in the order of `locations`.
    std::uint8_t* place = table.data() + kLocationsAt + 5 * i;
    place[0] = at.block_high;
    place[1] = at.plane;
    place[2] = at.block_low;
    place[3] = Byte(at.page >> 8);
    place[4] = Byte(at.page);
    PutShareEntry(share.subspan(kShareEntryBytes * i).first<kShareEntryBytes>(), at);
    const auto n = static_cast<std::uint16_t>((planes & 0x07) * (at.block_low + at.block_high) +
                                              at.plane);
    // Both areas are indexed modulo 256, so a large n wraps inside its own 256 bytes. An n of 11
    // sets bit 3 of bitmap byte 1 and, below, clears the high nibble of nibble byte 5.
    table[kBitmapAt + (n / 8) % 256] |= static_cast<std::uint8_t>(1u << (n % 8));
    std::uint8_t& nibbles = table[kNibblesAt + (n / 2) % 256];
    nibbles &= n % 2 == 0 ? 0xF0 : 0x0F;
  }
}

void MovePX4418Tail(std::span<std::uint8_t, kSortOutBytes> table) {
  // The source is zeroed after the copy, so the two ranges must not overlap. The first move's
  // target ends at 4864, exactly where its source starts.
  auto move = [&](std::size_t from, std::size_t to, std::size_t n) {
    std::copy_n(table.begin() + from, n, table.begin() + to);
    std::fill_n(table.begin() + from, n, 0);
  };
  move(4864, 3840, 1024);
  move(8064, 3552, 128);
}

bool TakeOlderSharePages(std::span<const std::uint8_t> page, std::size_t first,
                         std::uint32_t pages_per_block,
                         std::array<std::uint16_t, kOlderSharePages>& pages) {
  constexpr std::size_t kDivisorAt = 18;
  constexpr std::array<std::size_t, 4> kFieldsAt = {36, 84, 132, 180};
  constexpr std::size_t kPage5At = 277, kPage6At = 244;
  const bool names_first = first == 1;
  // Checks the furthest byte read, the second of the field at 277, and that four entries fit from
  // `first` on.
  if (page.size() < kPage5At + 2 || first + kFieldsAt.size() > kOlderSharePages) return false;
  const auto be16 = [&](std::size_t at) { return std::uint32_t{qv::Be16(page.data() + at)}; };
  const std::uint32_t divisor = be16(kDivisorAt);
  // The divisor is read from the page itself, and a zero there rejects it.
  if (divisor == 0) return false;
  // The work is done on a copy, so a rejected page leaves `pages` untouched. The final check runs
  // over the whole copy, including entries held from before.
  std::array<std::uint16_t, kOlderSharePages> taken = pages;
  for (std::size_t i = 0; i < kFieldsAt.size(); ++i)
    taken[first + i] = static_cast<std::uint16_t>(be16(kFieldsAt[i]) / divisor);
  if (names_first) {
    taken[5] = static_cast<std::uint16_t>(be16(kPage5At) / divisor);
    taken[6] = static_cast<std::uint16_t>(be16(kPage6At));
  }
  // The numbers come from the flash: each must name a page of the block.
  for (std::uint16_t number : taken)
    if (number >= pages_per_block) return false;
  pages = taken;
  return true;
}

// Returns 1 when the tables match and 0 when they do not. `mix` is set on each match and otherwise
// left alone, except for the pair 2 and 3 at the end.
int CompareSortOutTables(std::span<const std::uint8_t, kSortOutBytes> s,
                         std::span<const std::uint8_t, kSortOutBytes> n, std::int32_t& mix) {
  // Besides agreeing with each other, each table must hold equal bytes at 1082 and 1096.
  const bool same_geometry = s[1096] == n[1096] && Le16(s, 1090) == Le16(n, 1090) &&
                             s[1082] == s[1096] && n[1082] == n[1096];
  // Either both tables pass the comparison of their own two words, or both carry bit 2 of byte
  // 1517; one table of each sort is not enough.
  const bool room = (Le16(s, 1076) >= Le16(s, 1090) && Le16(n, 1076) >= Le16(n, 1090)) ||
                    ((s[1517] & 0x04) && (n[1517] & 0x04));
  if (!same_geometry || !room) return 0;
  const bool s_mixed = (s[1502] & 0x04) != 0;
  const bool n_mixed = (n[1502] & 0x04) != 0;
  if (s_mixed != n_mixed) return 0;
  if (!s_mixed) {
    // The mask takes bits 2 to 4, which must hold the value 2 in both tables to give mix 2.
    mix = ((s[1063] & 0x1C) == 0x08 && (n[1063] & 0x1C) == 0x08) ? 2 : 1;
    return 1;
  }
  const std::uint8_t f = s[1515];
  const std::uint8_t g = n[1515];
  if (f == g || (f == 1 && g == 2) || (f == 2 && g == 1)) {
    // Testing f alone is enough: g is either equal to it or the other half of the pair 1 and 2,
    // and both of those are in the range.
    const bool four = (f >= 1 && f <= 4) || f == 7 || f == 71 || f == 83;
    mix = four ? 4 : 1;
    return 1;
  }
  // This pair still counts as no match, yet `mix` becomes 4, so a caller can see a changed `mix`
  // together with a result of 0.
  if ((f == 2 && g == 3) || (f == 3 && g == 2)) mix = 4;
  return 0;
}

}  // namespace qv::jobs
