// Word-line layouts of the flash makers and models the sorting firmware knows.
#include "sim/word_lines.h"

#include <algorithm>
#include <functional>

namespace sim {

namespace {

using Row = std::vector<std::uint16_t>;

// Word lines from_wl..to_wl: page of column c = p[c] + d[c] x (wl - from_wl).
struct Run {
  int from_wl, to_wl;
  // Columns may repeat a page when a word line holds fewer pages than the table has columns; the
  // WordLineModel constructor drops the repeats.
  int p[4];
  int d[4];
};

std::vector<Row> FromRuns(std::initializer_list<Run> runs, int columns) {
  std::vector<Row> rows;
  for (const Run& r : runs)
    for (int wl = r.from_wl; wl <= r.to_wl; ++wl) {
      if (static_cast<int>(rows.size()) <= wl) rows.resize(static_cast<std::size_t>(wl) + 1);
      Row& row = rows[static_cast<std::size_t>(wl)];
      row.clear();
      for (int c = 0; c < columns; ++c) row.push_back(static_cast<std::uint16_t>(r.p[c] + r.d[c] * (wl - r.from_wl)));
    }
  return rows;
}

std::vector<Row> Stride(int word_lines, int pages_each) {
  std::vector<Row> rows(static_cast<std::size_t>(word_lines));
  for (int wl = 0; wl < word_lines; ++wl)
    for (int k = 0; k < pages_each; ++k) rows[static_cast<std::size_t>(wl)].push_back(static_cast<std::uint16_t>(pages_each * wl + k));
  return rows;
}

// A layout given page by page: place(page) = word line (negative: none).
std::vector<Row> FromPlaces(int pages, int word_lines, const std::function<int(int)>& place) {
  std::vector<Row> rows(static_cast<std::size_t>(word_lines));
  for (int page = 0; page < pages; ++page) {
    const int wl = place(page);
    // Negative or too large results are dropped, so such a page belongs to no word line.
    if (wl >= 0 && wl < word_lines) rows[static_cast<std::size_t>(wl)].push_back(static_cast<std::uint16_t>(page));
  }
  return rows;
}

std::vector<Row> MicronFamily1() {
  std::vector<Row> rows(260);
  const int second[6][3] = {{2, 8, 12}, {3, 9, 13}, {4, 10, 18}, {5, 11, 19}, {6, 16, 24}, {7, 17, 25}};
  for (int wl = 0; wl < 260; ++wl) {
    const int half = wl / 2, odd = wl % 2;
    Row& row = rows[static_cast<std::size_t>(wl)];
    if (wl <= 1 || wl >= 258) {
      const int page = wl <= 1 ? wl : 764 + (wl - 258);
      row = {static_cast<std::uint16_t>(page)};
    } else if (wl <= 7) {
      for (int c : second[wl - 2]) row.push_back(static_cast<std::uint16_t>(c));
    } else {
      const int top = wl <= 253 ? 6 * half + 6 + odd : 6 * half - 2 + odd;
      row = {static_cast<std::uint16_t>(6 * half - 10 + odd), static_cast<std::uint16_t>(6 * half - 2 + odd),
             static_cast<std::uint16_t>(top)};
    }
  }
  return rows;
}

std::vector<Row> MicronFamily2() {
  return FromRuns({{0, 15, {0, 0, 0}, {1, 1, 1}},
                   {16, 31, {16, 17, 17}, {2, 2, 2}},
                   {32, 63, {48, 49, 112}, {2, 2, 3}},
                   {64, 496, {113, 114, 208}, {3, 3, 3}},
                   {497, 511, {1412, 1413, 1506}, {3, 3, 2}},
                   {512, 527, {1457, 1458, 1458}, {3, 3, 3}},
                   {528, 543, {1505, 1505, 1505}, {2, 2, 2}}},
                  3);
}

std::vector<Row> MicronB05A() {
  return FromRuns({{0, 7, {0, 0, 0}, {1, 1, 1}},
                   {8, 15, {8, 9, 9}, {2, 2, 2}},
                   {16, 31, {24, 25, 56}, {2, 2, 3}},
                   {32, 248, {57, 58, 104}, {3, 3, 3}},
                   {249, 255, {708, 709, 754}, {3, 3, 2}},
                   {256, 263, {729, 730, 730}, {3, 3, 3}},
                   {264, 271, {753, 753, 753}, {2, 2, 2}}},
                  3);
}

std::vector<Row> MicronB16() {
  return FromRuns({{0, 11, {0, 0, 0}, {1, 1, 1}},
                   {12, 23, {12, 13, 13}, {2, 2, 2}},
                   {24, 47, {36, 61, 60}, {1, 3, 3}},
                   {48, 744, {62, 133, 132}, {3, 3, 3}},
                   {745, 756, {2153, 2225, 2224}, {3, 4, 4}},
                   {757, 767, {2189, 2271, 2270}, {3, 2, 2}},
                   {768, 779, {2222, 2223, 2223}, {4, 4, 4}},
                   {780, 791, {2292, 2292, 2292}, {1, 1, 1}}},
                  3);
}

std::vector<Row> MicronN18() {
  return FromRuns({{0, 11, {0, 0, 0, 0}, {1, 1, 1, 1}},
                   {12, 23, {12, 13, 14, 14}, {3, 3, 3, 3}},
                   {24, 47, {48, 49, 50, 120}, {3, 3, 3, 4}},
                   {48, 756, {121, 122, 123, 216}, {4, 4, 4, 4}},
                   {757, 767, {2957, 2958, 2959, 3050}, {4, 4, 4, 2}},
                   {768, 779, {3001, 3002, 3003, 3003}, {4, 4, 4, 4}},
                   {780, 791, {3049, 3049, 3049, 3049}, {2, 2, 2, 2}}},
                  4);
}

std::vector<Row> MicronN28() {
  return FromRuns({{0, 11, {0, 0, 0, 0}, {1, 1, 1, 1}},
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
                   {1176, 1187, {4548, 4548, 4548, 4548}, {5, 5, 5, 5}}},
                  4);
}

std::vector<Row> MicronB37R() {
  return FromRuns({{0, 3, {0, 0, 0}, {1, 1, 1}},
                   {4, 255, {4, 5, 6}, {3, 3, 3}},
                   {256, 263, {760, 761, 761}, {2, 2, 2}},
                   {264, 515, {776, 777, 778}, {3, 3, 3}},
                   {516, 519, {1532, 1532, 1532}, {1, 1, 1}}},
                  3);
}

// A segment of pages first..last with its base word line and placement kind.
struct PageRun {
  // Both page bounds are inclusive. The meaning of kind belongs to the function that holds the
  // table: kind 2 means pairs of pages in PlaceB27A but groups of three in PlaceB27B.
  int first, last, base, kind;
};

// Finds the run holding the page and works from its offset q. The runs cover pages 0 to 5183
// without gaps, matching the count Layout passes in.
int PlaceB27A(int page) {
  static constexpr PageRun kRuns[] = {
      {0, 17, 0, 0},        {18, 53, 18, 1},      {54, 89, 36, 0},      {90, 2411, 36, 3},     {2412, 2465, 810, 4},
      {2466, 2501, 846, 1}, {2502, 2537, 828, 2}, {2538, 2573, 864, 2}, {2574, 2591, 900, 0},  {2592, 2627, 882, 1},
      {2628, 2645, 936, 0}, {2646, 2681, 918, 1}, {2682, 2735, 900, 4}, {2736, 5057, 936, 3},  {5058, 5111, 1710, 4},
      {5112, 5147, 1746, 1}, {5148, 5183, 1728, 2}};
  for (const PageRun& r : kRuns) {
    if (page < r.first || page > r.last) continue;
    const int q = page - r.first;
    if (r.kind == 0) return r.base + q;
    if (r.kind == 1 || r.kind == 2) return r.base + q / 2;
    const int jump = r.kind == 3 ? 36 : 54;
    return r.base + q / 3 + (q % 3 == 2 ? jump : 0);
  }
  return -1;
}

// Word lines are filled in groups of six: upwards inside a group, then on to the group six lower.
// Pages 0 to 5 go to 1182 to 1187, and pages 6 to 11 to 1176 to 1181. Kinds differ in how many
// pages are placed per step.
int PlaceB27B(int page) {
  static constexpr PageRun kRuns[] = {
      {0, 11, 1182, 0},     {12, 35, 1170, 1},    {36, 59, 1158, 0},    {60, 1607, 1158, 2},  {1608, 1655, 642, 3},
      {1656, 1691, 630, 2}, {1692, 1739, 606, 4}, {1740, 1751, 582, 0}, {1752, 1775, 570, 1}, {1776, 1787, 558, 0},
      {1788, 1823, 582, 5}, {1824, 3371, 558, 2}, {3372, 3419, 42, 3},  {3420, 3455, 30, 2}};
  for (const PageRun& r : kRuns) {
    if (page < r.first || page > r.last) continue;
    const int q = page - r.first, b = r.base;
    switch (r.kind) {
      case 0: return b + q % 6 - 6 * (q / 6);
      // Two pages per word line, so twelve fill a group: pages 12 and 13 are on 1170, and page 24
      // starts again at 1164.
      case 1: return b + (q % 12) / 2 - 6 * (q / 12);
      case 2:
      case 5: {
        // Three pages per step, 18 per group. The third goes to a lower word line: page 60 is on
        // 1158 and page 62 on 1158 - 24 = 1134.
        const int e = b + (q % 18) / 3 - 6 * (q / 18);
        if (q % 3 != 2) return e;
        return e - (r.kind == 2 ? 24 : 36);
      }
      default: {
        // Kinds 3 and 4 take four pages per step, 24 per group. The last two go lower: page 1608
        // is on 642, and page 1610 on 642 - 24 = 618.
        const int wl = b + (q % 24) / 4 - 6 * (q / 24);
        if (q % 4 < 2) return wl;
        return wl - (r.kind == 3 ? 24 : 12);
      }
    }
  }
  return -1;
}

std::vector<Row> HynixToshibaTable(int word_lines) {
  switch (word_lines) {
    case 64: return FromRuns({{0, 1, {0, 2, 5}, {1, 2, 3}}, {2, 61, {3, 7, 11}, {3, 3, 3}}, {62, 63, {183, 187, 190}, {3, 2, 1}}}, 3);
    case 86: return FromRuns({{0, 1, {0, 2, 5}, {1, 2, 3}}, {2, 83, {3, 7, 11}, {3, 3, 3}}, {84, 85, {249, 253, 256}, {3, 2, 1}}}, 3);
    case 128:
      return FromRuns({{0, 1, {0, 2, 5}, {1, 2, 3}}, {2, 125, {3, 7, 11}, {3, 3, 3}}, {126, 127, {375, 379, 382}, {3, 2, 1}}}, 3);
    case 192: return FromRuns({{0, 191, {0, 1, 2}, {3, 3, 3}}}, 3);
    default: return Stride(word_lines, 3);
  }
}

// Picks the layout from the first flash ID byte, then from the model key. An unmatched combination
// returns no rows, which leaves the model without any page placed.
std::vector<Row> Layout(const FlashProfile& profile) {
  const FlashModelKey& key = profile.model;
  const std::uint8_t maker = profile.flash_id[0];
  const int w = key.slc_pages;
  switch (maker) {
    case 0x2C:
    case 0x89:
    case 0xB5:
      switch (key.micron_model) {
        case 0x01: return MicronFamily1();
        case 0x02: return MicronFamily2();
        case 0x04: return MicronB05A();
        case 0x08: return MicronB16();
        case 0x10: return MicronN18();
        case 0x20: return FromPlaces(5184, 1782, PlaceB27A);
        case 0x40: return FromPlaces(3456, 1188, PlaceB27B);
        case 0x80: return MicronN28();
        case 0xA0: return MicronB37R();
        default: return {};
      }
    case 0xEC:
      if (key.model_subtype == 3 || key.model_subtype == 4)
        return FromRuns({{0, 1, {0, 0, 0}, {1, 1, 2}},
                         {2, 3, {3, 3, 4}, {2, 3, 3}},
                         {4, 84, {8, 9, 10}, {3, 3, 3}},
                         {85, 86, {251, 251, 252}, {2, 2, 2}},
                         {87, 87, {255, 255, 255}, {0, 0, 0}}},
                        3);
      if (key.samsung_256_wl)
        return FromRuns({{0, 3, {0, 0, 1}, {2, 2, 2}},
                         {4, 251, {8, 9, 10}, {3, 3, 3}},
                         {252, 255, {752, 752, 753}, {2, 2, 2}},
                         {256, 263, {760, 760, 760}, {1, 1, 1}}},
                        3);
      return Stride(w, 3);
    case 0xAD:
      // Any one of these four bits selects the consecutive layouts. A word-line count not listed
      // there yields no rows instead of falling through to HynixToshibaTable.
      if (key.generation_code & 0x3C) {
        if (w == 288) return Stride(w, 2);
        // 1536 pages over 384 word lines make four on each; other block sizes use three.
        if (w == 384) return Stride(w, profile.pages_per_block == 1536 ? 4 : 3);
        if (w == 512 || w == 576) return Stride(w, 3);
        return {};
      }
      return HynixToshibaTable(w);
    case 0x98:
    case 0x45:
    case 0x9B: return HynixToshibaTable(w);
    default: return {};
  }
}

}  // namespace

// Cleans the chosen rows and builds the reverse index. Each of_page_ entry starts at -1, meaning
// the page is on no word line.
WordLineModel::WordLineModel(const FlashProfile& profile) : of_page_(profile.pages_per_block, -1) {
  rows_ = Layout(profile);
  for (std::size_t wl = 0; wl < rows_.size(); ++wl) {
    Row& row = rows_[wl];
    // Must come before the index is filled, since a page at or past pages_per_block would write
    // outside of_page_.
    std::erase_if(row, [&](std::uint16_t p) { return p >= profile.pages_per_block; });
    // std::unique removes adjacent repeats, so the row has to be sorted first.
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    for (std::uint16_t p : row)
      if (of_page_[p] < 0) of_page_[p] = static_cast<std::int32_t>(wl);
  }
}

// Returns a copy in ascending order without repeats. It is empty for a word line past the layout,
// and also for one that has no pages in the block.
std::vector<std::uint16_t> WordLineModel::PagesOf(std::size_t w) const {
  return w < rows_.size() ? rows_[w] : std::vector<std::uint16_t>{};
}

std::optional<std::size_t> WordLineModel::WordLineOf(std::uint16_t page) const {
  // The range test must come first, as it guards the lookup beside it.
  if (page >= of_page_.size() || of_page_[page] < 0) return std::nullopt;
  return static_cast<std::size_t>(of_page_[page]);
}

}  // namespace sim
