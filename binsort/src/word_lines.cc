/*
 * Maps the word-line rows of a flash block to the pages they hold, and back, for several makers
 * and models. Compact segments and page rules are expanded into row tables at compile time; three
 * models instead have their rows written into sThrd at run time, which must happen before they are
 * read. One direction turns a row into its sorted pages, the other finds the row of a page by
 * formula, page rule or table search. List and bitmap conversions and the spreading of ECC results
 * build on these. A table without data tells callers to use a formula or report no pages.
 */
#include "binsort/word_lines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "binsort/device.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"

namespace binsort {

namespace {

constexpr std::uint8_t kMakerMicron = 0x2C, kMakerIntel = 0x89, kMakerB5 = 0xB5, kMakerSamsung = 0xEC,
                       kMakerToshiba = 0x98, kMakerSanDisk = 0x45, kMakerHynix = 0xAD, kMaker9B = 0x9B;
// S_WLListToPages drops pages at or past this limit, and S_PageMapToWLMap treats them as not set,
// so neither indexes beyond the bitmap.
constexpr std::uint32_t kBitmapPages = 6144;  // pages a 768-byte page bitmap holds

// Rows a..b: row r = first + step x (r - a), column by column.
struct Seg {
  // Both ends are inclusive. A segment of a three-column table leaves the fourth first and step at
  // zero, and the expanders do not read that column.
  std::uint16_t a, b;
  std::array<std::uint16_t, 4> first, step;
};

// Rows that no segment covers stay all zero, which reads as page 0, so the segments have to cover
// the table without gaps. In kH64, row 3 lies in the segment starting at row 2, so its pages are
// 3+3, 7+3 and 11+3: 6, 10 and 14.
template <std::size_t R, std::size_t C, std::size_t N>
constexpr std::array<std::uint16_t, R * C> Expand(const Seg (&segs)[N]) {
  std::array<std::uint16_t, R * C> out{};
  for (const Seg& s : segs)
    for (std::size_t r = s.a; r <= s.b && r < R; ++r)
      for (std::size_t c = 0; c < C; ++c)
        out[r * C + c] = static_cast<std::uint16_t>(s.first[c] + s.step[c] * (r - s.a));
  return out;
}

// Run-time twin of Expand for tables stored in sThrd. It writes row_count x cols contiguous
// entries and does not clear the rest, so a row outside the segments keeps its old content.
template <std::size_t N>
void ExpandInto(std::uint16_t* rows, std::size_t row_count, std::size_t cols, const Seg (&segs)[N]) {
  for (const Seg& s : segs)
    for (std::size_t r = s.a; r <= s.b && r < row_count; ++r)
      for (std::size_t c = 0; c < cols; ++c)
        rows[r * cols + c] = static_cast<std::uint16_t>(s.first[c] + s.step[c] * (r - s.a));
}

// The pages of a row are staggered: row 0 holds 0, 2, 5, row 1 holds 1, 4, 8 and row 2 holds 3, 7,
// 11. The last two rows close the pattern with 183, 187, 190 and 186, 189, 191, so pages 0 to 191
// appear once each. RulePageToWL is the inverse and must change together with it.
constexpr Seg kH64[] = {{0, 1, {0, 2, 5}, {1, 2, 3}}, {2, 61, {3, 7, 11}, {3, 3, 3}}, {62, 63, {183, 187, 190}, {3, 2, 1}}};
constexpr Seg kH86[] = {{0, 1, {0, 2, 5}, {1, 2, 3}}, {2, 83, {3, 7, 11}, {3, 3, 3}}, {84, 85, {249, 253, 256}, {3, 2, 1}}};
// Same stagger as kH64 over 128 rows. The last row comes out as 378, 381, 383, which is why
// RulePageToWL treats pages from 381 up apart.
constexpr Seg kH128[] = {
    {0, 1, {0, 2, 5}, {1, 2, 3}}, {2, 125, {3, 7, 11}, {3, 3, 3}}, {126, 127, {375, 379, 382}, {3, 2, 1}}};
constexpr Seg kH192[] = {{0, 191, {0, 1, 2}, {3, 3, 3}}};
constexpr Seg kSamsungPlain[] = {{0, 63, {0, 1, 2}, {3, 3, 3}}};
// Rows with fewer than three pages repeat one of them: row 1 is 1, 1, 2 and row 87 is 255 three
// times. S_WLPages removes the repeats. SamsungPageToWL holds the inverse as formulas with the
// same borders.
constexpr Seg kSamsungKind34[] = {{0, 1, {0, 0, 0}, {1, 1, 2}},
                                  {2, 3, {3, 3, 4}, {2, 3, 3}},
                                  {4, 84, {8, 9, 10}, {3, 3, 3}},
                                  {85, 86, {251, 251, 252}, {2, 2, 2}},
                                  {87, 87, {255, 255, 255}, {0, 0, 0}}};
// Two pages per row at rows 0 to 3 and 252 to 255, three between them, and a single page on rows
// 256 to 263. The borders 8, 752 and 760 return in SamsungPageToWL.
constexpr Seg kSamsung256[] = {{0, 3, {0, 0, 1}, {2, 2, 2}},
                               {4, 251, {8, 9, 10}, {3, 3, 3}},
                               {252, 255, {752, 752, 753}, {2, 2, 2}},
                               {256, 263, {760, 760, 760}, {1, 1, 1}}};
// Rows start with one page, then two, then three. The third page is placed about 32 rows late: row
// 64 holds 113, 114 and 208, and 208 falls between the 206, 207 of row 95 and the 209, 210 of row
// 96.
constexpr Seg kMicron2[] = {{0, 15, {0, 0, 0}, {1, 1, 1}},          {16, 31, {16, 17, 17}, {2, 2, 2}},
                            {32, 63, {48, 49, 112}, {2, 2, 3}},     {64, 496, {113, 114, 208}, {3, 3, 3}},
                            {497, 511, {1412, 1413, 1506}, {3, 3, 2}}, {512, 527, {1457, 1458, 1458}, {3, 3, 3}},
                            {528, 543, {1505, 1505, 1505}, {2, 2, 2}}};
// Same shape as kMicron2 with a distance of about 16 rows: row 32 holds 57, 58 and 104, while row
// 47 holds 102 and 103.
constexpr Seg kB05A[] = {{0, 7, {0, 0, 0}, {1, 1, 1}},          {8, 15, {8, 9, 9}, {2, 2, 2}},
                         {16, 31, {24, 25, 56}, {2, 2, 3}},     {32, 248, {57, 58, 104}, {3, 3, 3}},
                         {249, 255, {708, 709, 754}, {3, 3, 2}}, {256, 263, {729, 730, 730}, {3, 3, 3}},
                         {264, 271, {753, 753, 753}, {2, 2, 2}}};
// Columns are not in ascending page order here: row 24 reads 36, 61, 60. Code that needs the order
// must go through S_WLPages.
constexpr Seg kB16[] = {{0, 11, {0, 0, 0}, {1, 1, 1}},
                        {12, 23, {12, 13, 13}, {2, 2, 2}},
                        {24, 47, {36, 61, 60}, {1, 3, 3}},
                        {48, 744, {62, 133, 132}, {3, 3, 3}},
                        {745, 756, {2153, 2225, 2224}, {3, 4, 4}},
                        {757, 767, {2189, 2271, 2270}, {3, 2, 2}},
                        {768, 779, {2222, 2223, 2223}, {4, 4, 4}},
                        {780, 791, {2292, 2292, 2292}, {1, 1, 1}}};
constexpr Seg kB37R[] = {{0, 3, {0, 0, 0}, {1, 1, 1}},
                         {4, 255, {4, 5, 6}, {3, 3, 3}},
                         {256, 263, {760, 761, 761}, {2, 2, 2}},
                         {264, 515, {776, 777, 778}, {3, 3, 3}},
                         {516, 519, {1532, 1532, 1532}, {1, 1, 1}}};
// Four columns. Rows with fewer pages fill up by repeating the last one, so row 12 is 12, 13, 14,
// 14 and rows 780 to 791 hold one page four times.
constexpr Seg kN18[] = {{0, 11, {0, 0, 0, 0}, {1, 1, 1, 1}},
                        {12, 23, {12, 13, 14, 14}, {3, 3, 3, 3}},
                        {24, 47, {48, 49, 50, 120}, {3, 3, 3, 4}},
                        {48, 756, {121, 122, 123, 216}, {4, 4, 4, 4}},
                        {757, 767, {2957, 2958, 2959, 3050}, {4, 4, 4, 2}},
                        {768, 779, {3001, 3002, 3003, 3003}, {4, 4, 4, 4}},
                        {780, 791, {3049, 3049, 3049, 3049}, {2, 2, 2, 2}}};
// Many borders fall on multiples of 12 rows, where the page steps change between 3, 4 and 5. A
// wrong step shifts the rest of its segment, so check the last row of a segment against the first
// row of the next after an edit.
constexpr Seg kN28[] = {{0, 11, {0, 0, 0, 0}, {1, 1, 1, 1}},
                        {12, 23, {12, 26, 25, 25}, {1, 3, 3, 3}},
                        {24, 47, {24, 62, 61, 133}, {3, 3, 3, 4}},
                        {48, 60, {96, 135, 134, 229}, {3, 4, 4, 4}},
                        {61, 563, {136, 187, 186, 281}, {4, 4, 4, 4}},
                        {564, 575, {2148, 2199, 2198, 2198}, {4, 4, 4, 4}},
                        {576, 587, {2196, 2247, 2246, 2293}, {4, 4, 4, 4}},
                        {588, 599, {2244, 2295, 2294, 2294}, {4, 4, 4, 4}},
                        {600, 611, {2292, 2342, 2341, 2413}, {4, 3, 3, 4}},
                        {612, 623, {2340, 2378, 2377, 2377}, {3, 3, 3, 3}},
                        {624, 635, {2376, 2415, 2414, 2497}, {3, 4, 4, 4}},
                        {636, 647, {2412, 2462, 2461, 2461}, {4, 3, 3, 3}},
                        {648, 659, {2460, 2499, 2498, 2581}, {3, 4, 4, 4}},
                        {660, 671, {2496, 2546, 2545, 2629}, {4, 3, 3, 4}},
                        {672, 684, {2544, 2583, 2582, 2677}, {3, 4, 4, 4}},
                        {685, 1140, {2584, 2635, 2634, 2729}, {4, 4, 4, 4}},
                        {1141, 1151, {4408, 4459, 4458, 4554}, {4, 4, 4, 5}},
                        {1152, 1163, {4452, 4503, 4502, 4552}, {4, 4, 4, 5}},
                        {1164, 1175, {4500, 4551, 4550, 4550}, {4, 5, 5, 5}},
                        {1176, 1187, {4548, 4548, 4548, 4548}, {5, 5, 5, 5}}};

// Micron model 1: a rule per row.
constexpr std::array<std::uint16_t, 260 * 3> BuildMicron1() {
  std::array<std::uint16_t, 260 * 3> out{};
  // The first rows do not fit the formula used from row 8 on, so they are listed.
  constexpr std::uint16_t kRows2To7[6][3] = {{2, 8, 12}, {3, 9, 13}, {4, 10, 18}, {5, 11, 19}, {6, 16, 24}, {7, 17, 25}};
  for (int r = 0; r < 260; ++r) {
    const int k = r / 2, j = r % 2;
    int row[3];
    if (r < 2) {
      row[0] = row[1] = row[2] = r;
    } else if (r < 8) {
      for (int c = 0; c < 3; ++c) row[c] = kRows2To7[r - 2][c];
    } else if (r < 254) {
      // Rows go in pairs that share k, with j picking the odd one: row 8 gives 14, 22, 30 and row
      // 9 gives 15, 23, 31.
      row[0] = 6 * k - 10 + j, row[1] = 6 * k - 2 + j, row[2] = 6 * k + 6 + j;
    } else if (r < 258) {
      // These four rows have two pages, and the third column repeats the second: row 254 gives
      // 752, 760, 760.
      row[0] = 6 * k - 10 + j, row[1] = 6 * k - 2 + j, row[2] = 6 * k - 2 + j;
    } else {
      row[0] = row[1] = row[2] = 764 + (r - 258);
    }
    for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(r * 3 + c)] = static_cast<std::uint16_t>(row[c]);
  }
  return out;
}

// B27A and B27B are given page by page: segments of pages with a base row and a kind.
struct PageSeg {
  // Page range, both ends inclusive. The meaning of kind differs between the two tables: kind 2 in
  // kB27A is not kind 2 in kB27B, so a segment cannot be moved from one to the other.
  std::uint16_t first, last;
  std::int16_t base;
  std::uint8_t kind;
};

constexpr PageSeg kB27A[] = {{0, 17, 0, 0},       {18, 53, 18, 1},      {54, 89, 36, 0},      {90, 2411, 36, 3},
                             {2412, 2465, 810, 4}, {2466, 2501, 846, 1}, {2502, 2537, 828, 2}, {2538, 2573, 864, 2},
                             {2574, 2591, 900, 0}, {2592, 2627, 882, 1}, {2628, 2645, 936, 0}, {2646, 2681, 918, 1},
                             {2682, 2735, 900, 4}, {2736, 5057, 936, 3}, {5058, 5111, 1710, 4}, {5112, 5147, 1746, 1},
                             {5148, 5183, 1728, 2}};
// Bases fall as pages rise, because this model is filled from the high rows down in groups of six:
// page 0 lands on row 1182, page 5 on row 1187 and page 6 on row 1176.
constexpr PageSeg kB27B[] = {{0, 11, 1182, 0},     {12, 35, 1170, 1},    {36, 59, 1158, 0},    {60, 1607, 1158, 2},
                             {1608, 1655, 642, 3}, {1656, 1691, 630, 2}, {1692, 1739, 606, 4}, {1740, 1751, 582, 0},
                             {1752, 1775, 570, 1}, {1776, 1787, 558, 0}, {1788, 1823, 582, 5}, {1824, 3371, 558, 2},
                             {3372, 3419, 42, 3},  {3420, 3455, 30, 2}};

// A row of -1 means that the page is in no segment.
struct RowCol {
  int row = -1, col = 0;
};

constexpr RowCol B27APlace(int page) {
  for (const PageSeg& s : kB27A) {
    if (page < s.first || page > s.last) continue;
    const int q = page - s.first, b = s.base;
    switch (s.kind) {
      case 0: return {b + q, 0};
      case 1: return {b + q / 2, q % 2};
      // The upper column comes first: page 2502 goes to row 828 column 2 and page 2503 to column 1
      // of the same row.
      case 2: return {b + q / 2, q % 2 ? 1 : 2};
      default: {
        // Pages come in threes, two on the near row and the third on a row further up by this
        // distance. Page 90 is row 36 column 2, page 91 is row 36 column 1 and page 92 is row 72
        // column 0.
        const int far = s.kind == 3 ? 36 : 54;
        return {b + q / 3 + (q % 3 == 2 ? far : 0), 2 - q % 3};
      }
    }
  }
  return {};
}

constexpr RowCol B27BPlace(int page) {
  for (const PageSeg& s : kB27B) {
    if (page < s.first || page > s.last) continue;
    const int q = page - s.first, b = s.base;
    switch (s.kind) {
      case 0: return {b + q % 6 - 6 * (q / 6), 0};
      // Twelve pages fill six rows, two to a row, then the next twelve drop six rows: page 12 is
      // row 1170 and page 24 is row 1164.
      case 1: return {b + (q % 12) / 2 - 6 * (q / 12), q % 2};
      case 2:
      case 5: {
        // Eighteen pages serve a group of six rows. Page 60 is row 1158 column 2, page 61 column 1
        // of that row, and page 62 goes back 24 rows to row 1134 column 0. Page 78 opens the next
        // group at row 1152.
        const int e = (q % 18) / 3 - 6 * (q / 18);
        if (q % 3 != 2) return {b + e, q % 3 == 0 ? 2 : 1};
        return {b + e - (s.kind == 2 ? 24 : 36), 0};
      }
      default: {
        const int r = (q % 24) / 4 + b - 6 * (q / 24);
        // Of four pages the first two stay on the near row and the other two go to an earlier one:
        // pages 1608 and 1609 are on row 642, pages 1610 and 1611 on row 618.
        const int back = (q % 4 >= 2) ? (s.kind == 3 ? 24 : 12) : 0;
        constexpr int kCol[4] = {2, 1, 0, 1};
        return {r - back, kCol[q % 4]};
      }
    }
  }
  return {};
}

// Rows from a page rule; a column no page lands in repeats the row's first page.
template <std::size_t R>
constexpr std::array<std::uint16_t, R * 3> FromPageRule(RowCol (*place)(int), int pages) {
  std::array<std::uint16_t, R * 3> out{};
  // One bit per column of a row. It is needed because page 0 is a real entry and cannot be told
  // from an empty slot by its value.
  std::array<std::uint8_t, R> filled{};
  for (int p = 0; p < pages; ++p) {
    const RowCol rc = place(p);
    if (rc.row < 0 || rc.row >= static_cast<int>(R)) continue;
    out[static_cast<std::size_t>(rc.row) * 3 + static_cast<std::size_t>(rc.col)] = static_cast<std::uint16_t>(p);
    filled[static_cast<std::size_t>(rc.row)] |= static_cast<std::uint8_t>(1u << rc.col);
  }
  // Copies the page of the lowest filled column into the gaps: row 18 of B27A gets pages 18 and 19
  // in columns 0 and 1, so column 2 becomes 18. Rows without a page stay zero.
  for (std::size_t r = 0; r < R; ++r) {
    int any = -1;
    for (int c = 0; c < 3 && any < 0; ++c)
      if (filled[r] & (1u << c)) any = c;
    if (any < 0) continue;
    for (int c = 0; c < 3; ++c)
      if (!(filled[r] & (1u << c))) out[r * 3 + static_cast<std::size_t>(c)] = out[r * 3 + static_cast<std::size_t>(any)];
  }
  return out;
}

// Evaluated at compile time, so S_FixedWLTable can hand out pointers that stay valid for the life
// of the program. The row count given to Expand must reach the last segment row, since rows past
// it are dropped.
constexpr auto kMicron1Rows = BuildMicron1();
constexpr auto kMicron2Rows = Expand<544, 3>(kMicron2);
constexpr auto kB05ARows = Expand<272, 3>(kB05A);
constexpr auto kB16Rows = Expand<792, 3>(kB16);
// The page argument is one past the last page of the segment list, 5183 here and 3455 for B27B.
constexpr auto kB27ARows = FromPageRule<1782>(B27APlace, 5184);
constexpr auto kB27BRows = FromPageRule<1188>(B27BPlace, 3456);
constexpr auto kH64Rows = Expand<64, 3>(kH64);
constexpr auto kH86Rows = Expand<86, 3>(kH86);
constexpr auto kH128Rows = Expand<128, 3>(kH128);
constexpr auto kH192Rows = Expand<192, 3>(kH192);
constexpr auto kSamsungPlainRows = Expand<64, 3>(kSamsungPlain);
constexpr auto kSamsungKind34Rows = Expand<88, 3>(kSamsungKind34);
constexpr auto kSamsung256Rows = Expand<264, 3>(kSamsung256);

template <std::size_t N>
WlRows View(const std::array<std::uint16_t, N>& a) {
  // The row count is derived from three columns, so a four-column array must not be passed here.
  return WlRows{a.data(), static_cast<std::uint16_t>(N / 3), 3};
}

bool IsMicronMaker(std::uint8_t m) { return m == kMakerMicron || m == kMakerIntel || m == kMakerB5; }
bool IsRuleMaker(std::uint8_t m) {
  return m == kMakerToshiba || m == kMakerSanDisk || m == kMakerHynix || m == kMaker9B;
}
bool IsSubType34(const sThrd& t) { return t.bEd3Model == 3 || t.bEd3Model == 4; }

// No value for the models whose rows live in sThrd; callers then turn to S_BuiltWLTable.
std::optional<WlFixed> MicronFixed(std::uint8_t code) {
  switch (code) {
    case micron::kM1: return WlFixed::kMicron1;
    case micron::kM2: return WlFixed::kMicron2;
    case micron::kB05A: return WlFixed::kB05A;
    case micron::kB16: return WlFixed::kB16;
    case micron::kB27A: return WlFixed::kB27A;
    case micron::kB27B: return WlFixed::kB27B;
    default: return std::nullopt;
  }
}

// Selected by the number of word lines alone. Other counts have no table and use three consecutive
// pages per row.
std::optional<WlFixed> HTable(std::uint16_t w) {
  switch (w) {
    case 64: return WlFixed::kH64;
    case 86: return WlFixed::kH86;
    case 128: return WlFixed::kH128;
    case 192: return WlFixed::kH192;
    default: return std::nullopt;
  }
}

// The table of a Micron or Samsung flash by the choice table (first match); none
// for the rule path and for makers without mapping.
WlRows ChooseTable(const sThrd& t) {
  if (IsMicronMaker(t.bVender)) {
    if (auto f = MicronFixed(t.bMicronModel)) return S_FixedWLTable(*f);
    return S_BuiltWLTable(t, t.bMicronModel);
  }
  if (t.bVender == kMakerSamsung) {
    if (IsSubType34(t)) return S_FixedWLTable(WlFixed::kSamsungKind34);
    if (t.bSamsung256) return S_FixedWLTable(WlFixed::kSamsung256);
  }
  return {};
}

int Consecutive(std::uint32_t first, int n, std::uint16_t out[4]) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(first + static_cast<std::uint32_t>(i));
  return n;
}

// Returns 0 and leaves out untouched when there is no table or the row is past its end.
int RowPages(const WlRows& rows, std::uint32_t w, std::uint16_t out[4]) {
  if (!rows.data || w >= rows.rows) return 0;
  for (int c = 0; c < rows.cols; ++c) out[c] = rows.At(w, static_cast<std::size_t>(c));
  return rows.cols;
}

// Toshiba, SanDisk, Hynix and maker 0x9B.
int RulePages(const sThrd& t, std::uint32_t w, std::uint16_t out[4]) {
  const std::uint16_t rows = t.wSlcPages;
  if (t.bVender == kMakerHynix && (t.bFlashGenCode & 0x3C)) {
    // The branches give two, three or four consecutive pages per row. With 384 rows and 1536 pages
    // there are four, so row 10 holds pages 40 to 43; any other page count gives three.
    if (rows == 288) return Consecutive(2 * w, 2, out);
    if (rows == 384) return t.wMaxPage == 1536 ? Consecutive(4 * w, 4, out) : Consecutive(3 * w, 3, out);
    if (rows == 512 || rows == 576) return Consecutive(3 * w, 3, out);
    return 0;
  }
  if (auto h = HTable(rows)) return RowPages(S_FixedWLTable(*h), w, out);
  return Consecutive(3 * w, 3, out);
}

// Column 0 of row i as the page bitmap reduction reads it.
std::optional<std::uint32_t> StandingPage(const sThrd& t, std::uint32_t i) {
  if (IsMicronMaker(t.bVender) || t.bVender == kMakerSamsung) {
    const WlRows rows = ChooseTable(t);
    if (rows.data) return i < rows.rows ? std::optional<std::uint32_t>(rows.At(i, 0)) : std::nullopt;
    if (t.bVender == kMakerSamsung) return 3 * i;
    return std::nullopt;
  }
  if (!IsRuleMaker(t.bVender)) return std::nullopt;
  const std::uint16_t w = t.wSlcPages;
  if (t.bVender == kMakerHynix && (t.bFlashGenCode & 0x1C)) {
    if (w == 288) return 2 * i;
    if (w == 384 && t.wMaxPage == 1536) return 4 * i;
    if (w == 384 || w == 576) return 3 * i;
    return std::nullopt;
  }
  if (auto h = HTable(w)) {
    const WlRows rows = S_FixedWLTable(*h);
    return i < rows.rows ? std::optional<std::uint32_t>(rows.At(i, 0)) : std::nullopt;
  }
  return 3 * i;
}

// Scans row by row and stops at the first hit, so a page repeated within its row still gives one
// answer.
std::optional<std::uint16_t> SearchRows(const WlRows& rows, std::uint16_t p) {
  if (!rows.data) return std::nullopt;
  for (std::size_t r = 0; r < rows.rows; ++r)
    for (std::size_t c = 0; c < rows.cols; ++c)
      if (rows.At(r, c) == p) return static_cast<std::uint16_t>(r);
  return std::nullopt;
}

// B27A and B27B go straight through their page rule instead of searching a table. A page without a
// row returns the row count, one past the last valid row, so callers must compare before using it
// as an index.
std::uint16_t MicronPageToWL(const sThrd& t, std::uint16_t p) {
  RowCol rc;
  if (t.bMicronModel == micron::kB27A) rc = B27APlace(p);
  if (t.bMicronModel == micron::kB27B) rc = B27BPlace(p);
  if (t.bMicronModel == micron::kB27A || t.bMicronModel == micron::kB27B)
    return rc.row >= 0 ? static_cast<std::uint16_t>(rc.row) : S_GetWLRowCount(t);
  return SearchRows(ChooseTable(t), p).value_or(S_GetWLRowCount(t));
}

std::uint16_t SamsungPageToWL(const sThrd& t, std::uint32_t p) {
  if (IsSubType34(t)) {
    // Follows kSamsungKind34: page 4 gives row 2, page 5 row 3, page 250 row 84, page 251 row 85
    // and page 255 row 87.
    if (p <= 4) return static_cast<std::uint16_t>((p + 1) / 2);
    if (p < 251) return static_cast<std::uint16_t>((p - 5) / 3 + 3);
    return static_cast<std::uint16_t>((p - 251) / 2 + 85);
  }
  if (t.bSamsung256) {
    if (p < 8) return static_cast<std::uint16_t>(p / 2);
    // Single-page rows start at row 256 with page 760, hence the difference of 504. This test has
    // to come before the one for 752, which would also accept these pages.
    if (p > 759) return static_cast<std::uint16_t>(p - 504);
    if (p >= 752) return static_cast<std::uint16_t>((p - 752) / 2 + 252);
    return static_cast<std::uint16_t>((p - 8) / 3 + 4);
  }
  return static_cast<std::uint16_t>(p / 3);
}

std::uint16_t RulePageToWL(const sThrd& t, std::uint32_t p) {
  if (t.bFlashGenCode != 0)
    return static_cast<std::uint16_t>(((t.bFlashGenCode & 0x04) && t.bVender == kMakerHynix) ? p / 2 : p / 3);
  // Pages 0 and 2 share row 0 and page 1 opens row 1; the general formula at the end does not hold
  // for them.
  if (p < 3) return p == 1 ? 1 : 0;
  if (t.wMaxPage == 258) {
    if (p >= 255) return p == 256 ? 84 : 85;
  } else if (t.wMaxPage == 384) {
    if (p >= 381) return p == 382 ? 126 : 127;
  } else if (p >= 189) {
    return p == 190 ? 62 : 63;
  }
  // Inverse of the staggered tables. Page 7 gives 2 - 1 + 1 = 2, page 11 gives 3 - 2 + 1 = 2 and
  // page 3 gives 1 - 0 + 1 = 2, the three pages of row 2.
  return static_cast<std::uint16_t>(p / 3 - p % 3 + 1);
}

}  // namespace

WlRows S_FixedWLTable(WlFixed which) {
  switch (which) {
    case WlFixed::kMicron1: return View(kMicron1Rows);
    case WlFixed::kMicron2: return View(kMicron2Rows);
    case WlFixed::kB05A: return View(kB05ARows);
    case WlFixed::kB16: return View(kB16Rows);
    case WlFixed::kB27A: return View(kB27ARows);
    case WlFixed::kB27B: return View(kB27BRows);
    case WlFixed::kH64: return View(kH64Rows);
    case WlFixed::kH86: return View(kH86Rows);
    case WlFixed::kH128: return View(kH128Rows);
    case WlFixed::kH192: return View(kH192Rows);
    case WlFixed::kSamsungPlain: return View(kSamsungPlainRows);
    case WlFixed::kSamsungKind34: return View(kSamsungKind34Rows);
    case WlFixed::kSamsung256: return View(kSamsung256Rows);
  }
  return {};
}

void S_BuildWLTableN18(sThrd& t) { ExpandInto(&t.wl_n18[0][0], 792, 4, kN18); }
void S_BuildWLTableN28(sThrd& t) { ExpandInto(&t.wl_n28[0][0], 1188, 4, kN28); }
void S_BuildWLTableB37R(sThrd& t) { ExpandInto(&t.wl_b37r[0][0], 520, 3, kB37R); }

// The view points into t, so it lives no longer than t, and its content is valid once the matching
// build function has run. Other models get an empty view.
WlRows S_BuiltWLTable(const sThrd& t, std::uint8_t model) {
  switch (model) {
    case micron::kN18: return WlRows{&t.wl_n18[0][0], 792, 4};
    case micron::kN28: return WlRows{&t.wl_n28[0][0], 1188, 4};
    case micron::kB37R: return WlRows{&t.wl_b37r[0][0], 520, 3};
    default: return {};
  }
}

// Adds the extra rows of a model to wSlcPages, so 256 becomes 260 for kM1. Two models replace the
// count altogether, including the two rows added just before.
std::uint16_t S_GetWLRowCount(const sThrd& t) {
  std::uint32_t w = t.wSlcPages;
  if (IsSubType34(t)) w += 2;
  switch (t.bMicronModel) {
    case micron::kM1: w += 4; break;
    case micron::kM2: w += 32; break;
    case micron::kB05A: w += 16; break;
    case micron::kB16: w += 24; break;
    case micron::kN18: w += 24; break;
    case micron::kB27A: w += 54; break;
    case micron::kB27B: w += 36; break;
    case micron::kN28: w = 1188; break;
    case micron::kB37R: w = 520; break;
    default: break;
  }
  if (t.bSamsung256) w += 8;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(w, 0xFFFF));
}

// Returns the number of distinct pages written to out, or 0 for a maker without mapping. Row 12 of
// N28 is stored as 12, 26, 25, 25 and comes back as 12, 25, 26 with a result of 3.
int S_WLPages(const sThrd& t, std::uint32_t w, std::uint16_t out[4]) {
  std::uint16_t raw[4] = {};
  int n = 0;
  if (IsMicronMaker(t.bVender)) {
    n = RowPages(ChooseTable(t), w, raw);
  } else if (t.bVender == kMakerSamsung) {
    const WlRows rows = ChooseTable(t);
    n = rows.data ? RowPages(rows, w, raw) : Consecutive(3 * w, 3, raw);
  } else if (IsRuleMaker(t.bVender)) {
    n = RulePages(t, w, raw);
  }
  // Ascending, repeats dropped.
  int k = 0;
  for (int i = 0; i < n; ++i) {
    int j = k;
    while (j > 0 && out[j - 1] > raw[i]) --j;
    // The search stopped at the first entry not larger than the new one, so a repeat can only sit
    // directly before the insert position.
    if (j > 0 && out[j - 1] == raw[i]) continue;
    for (int m = k; m > j; --m) out[m] = out[m - 1];
    out[j] = raw[i];
    ++k;
  }
  return k;
}

// Takes big-endian row numbers. Going through a bitmap merges repeated rows and shared pages. The
// target is cleared after the input has been read.
void S_WLListToPages(const sThrd& t, const std::uint8_t* wl_list, std::size_t count, std::uint8_t* page_list) {
  std::uint8_t bitmap[kPageBitmapBytes] = {};
  for (std::size_t i = 0; i < count && i < kMaxListEntries; ++i) {
    std::uint16_t pages[4];
    const int n = S_WLPages(t, S_GetBE16(wl_list + 2 * i), pages);
    for (int k = 0; k < n; ++k)
      if (pages[k] < kBitmapPages) C_SetBit(bitmap, pages[k]);
  }
  std::memset(page_list, 0, kPageListBytes);
  C_PageListBitmap(t, page_list, bitmap, 1);
}

// Tests one page per row, the one in column 0. Bits already set in wl_bitmap are kept and counted,
// so the result is the total after the merge and not the number of new rows.
std::uint32_t S_PageMapToWLMap(const sThrd& t, const std::uint8_t* page_bitmap, std::uint8_t* wl_bitmap) {
  const std::uint16_t rows = S_GetWLRowCount(t);
  std::uint32_t set = 0;
  for (std::uint32_t i = 0; i < rows; ++i) {
    const std::optional<std::uint32_t> p = StandingPage(t, i);
    if (p && *p < kBitmapPages && C_TestBit(page_bitmap, *p)) C_SetBit(wl_bitmap, i);
    set += C_TestBit(wl_bitmap, i);
  }
  return set;
}

std::uint16_t S_PageToWL(const sThrd& t, std::uint16_t p) {
  if (IsMicronMaker(t.bVender)) return MicronPageToWL(t, p);
  if (t.bVender == kMakerSamsung) return SamsungPageToWL(t, p);
  if (IsRuleMaker(t.bVender)) return RulePageToWL(t, p);
  return 0;
}

// Raises the pages of a word line to the worst value among them, once that value exceeds the
// second scan threshold. With a threshold of 30, results 3, 40, 5 become 40, 40, 40, while 3, 20,
// 5 stay as they are.
void S_SpreadWLEcc(sThrd& t, std::size_t count, std::uint8_t* const* arrays, std::size_t bytes) {
  WlRows rows{};
  if (IsSubType34(t)) rows = S_FixedWLTable(WlFixed::kSamsungKind34);
  if (t.bSamsung256) rows = S_FixedWLTable(WlFixed::kSamsung256);
  // Later matches replace earlier ones, so a fixed Micron table wins over the Samsung choices
  // above.
  if (auto f = MicronFixed(t.bMicronModel)) rows = S_FixedWLTable(*f);
  if (!rows.data) rows = S_BuiltWLTable(t, t.bMicronModel);
  const std::uint16_t row_count = S_GetWLRowCount(t);
  const std::uint8_t read_ecc = C_GetScanThresholds(t).second;
  for (std::size_t a = 0; a < count; ++a) {
    std::uint8_t* result = arrays[a];
    if (!result) continue;
    for (std::uint32_t i = 0; i < row_count; ++i) {
      std::uint16_t pages[4];
      const int n = rows.data ? RowPages(rows, i, pages) : Consecutive(3 * i, 3, pages);
      std::optional<std::uint8_t> m;
      for (int k = 0; k < n; ++k)
        if (pages[k] < bytes) m = std::max(m.value_or(0), result[pages[k]]);
      if (!m || *m <= read_ecc) continue;
      for (int k = 0; k < n; ++k)
        if (pages[k] < bytes) result[pages[k]] = *m;
    }
  }
}

// Widens the pages in list_section to all pages of their word lines: page to row, repeated rows
// dropped, then rows back to pages in page_list.
void S_MakePairedPageList(sThrd& t) {
  const std::uint16_t rows = S_GetWLRowCount(t);
  const std::uint16_t n = std::min(ListCount(t.list_section), kMaxListEntries);
  std::vector<std::uint8_t> seen((rows + 7u) / 8u + 1u, 0);
  std::vector<std::uint8_t> wl_list;
  wl_list.reserve(std::size_t{n} * 2);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t w = S_PageToWL(t, S_GetBE16(t.list_section + 2 * i));
    // Also discards pages without a row, for which S_PageToWL returned the row count.
    if (w >= rows || C_TestBit(seen.data(), w)) continue;
    C_SetBit(seen.data(), w);
    wl_list.push_back(static_cast<std::uint8_t>(w >> 8));
    wl_list.push_back(static_cast<std::uint8_t>(w));
  }
  S_WLListToPages(t, wl_list.data(), wl_list.size() / 2, t.page_list);
}

}  // namespace binsort
