// Word-line tables: partitions of every block, rows written out by hand, the rule
// path and the Samsung forms, the bitmap reduction, the spread of results, and the
// simulator's own model against the engine's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/word_lines.h"
#include "sim/word_lines.h"

namespace {

using binsort::sThrd;
using Pages = std::vector<std::uint16_t>;

// Filled by position, so the field order is part of every table and test below. The last three
// fields default to zero or false, which lets the Micron entries stop after the row count. Context
// never reads rows: it is only the expected answer, and a test that doesn't need it can pass 0.
struct Model {
  const char* name;
  std::uint8_t maker;
  std::uint8_t code;        // Micron model code
  std::uint16_t slc_pages;  // W
  std::uint16_t pages;      // pages per block
  std::uint16_t rows;       // expected row count
  std::uint8_t gen = 0;
  std::uint8_t subtype = 0;
  bool samsung256 = false;
};

// Copies the model's fields into a fresh context and then runs all three table builders whatever
// the model is, so a test can switch models without knowing which table is behind it. Tests may
// still change fields on the returned context afterwards.
std::unique_ptr<sThrd> Context(const Model& m) {
  auto t = binsort::NewContext(binsort::RunEnv{}, nullptr, nullptr);
  t->bVxChip = 6;
  t->bVender = m.maker;
  t->bMicronModel = m.code;
  t->wSlcPages = m.slc_pages;
  t->wMaxPage = m.pages;
  t->bFlashGenCode = m.gen;
  t->bEd3Model = m.subtype;
  t->bSamsung256 = m.samsung256 ? 1 : 0;
  binsort::S_BuildWLTableN18(*t);
  binsort::S_BuildWLTableN28(*t);
  binsort::S_BuildWLTableB37R(*t);
  return t;
}

// The result buffer holds four pages, the widest row expected here (N18 and N28 have such rows). A
// count of 0 becomes an empty vector, which the tests take to mean that the row doesn't exist or
// the maker has no mapping.
Pages WL(const sThrd& t, std::uint32_t w) {
  std::uint16_t out[4];
  const int n = binsort::S_WLPages(t, w, out);
  return Pages(out, out + n);
}

// Feeds word lines through the engine's list form, two big-endian bytes each, and decodes the page
// list that comes back. The output starts as 0xAB rather than zero, so the engine has to write the
// count itself: a count left unwritten would not read as an empty list.
Pages ListPages(const sThrd& t, const std::vector<std::uint16_t>& wls) {
  std::vector<std::uint8_t> list(2 * wls.size() + 2);
  for (std::size_t i = 0; i < wls.size(); ++i) binsort::S_PutBE16(list.data() + 2 * i, wls[i]);
  std::vector<std::uint8_t> out(binsort::kPageListBytes, 0xAB);
  binsort::S_WLListToPages(t, list.data(), wls.size(), out.data());
  Pages v;
  for (std::size_t i = 0; i < binsort::ListCount(out.data()); ++i) v.push_back(binsort::S_GetBE16(out.data() + 2 * i));
  return v;
}

// Other tests pick entries by index: 1 is N18, 4 is B27B and 8 is family8. Inserting or reordering
// entries changes what those tests run on, so new models belong at the end.
const Model kMicron[] = {
    {"B37R", 0x2C, 0xA0, 512, 1536, 520},  {"N18", 0x2C, 0x10, 768, 3072, 792},
    {"N28", 0x89, 0x80, 1152, 4608, 1188}, {"B27A", 0x2C, 0x20, 1728, 5184, 1782},
    {"B27B", 0xB5, 0x40, 1152, 3456, 1188}, {"family1", 0x2C, 0x01, 256, 768, 260},
    {"family2", 0x2C, 0x02, 512, 1536, 544}, {"family4", 0x2C, 0x04, 256, 768, 272},
    {"family8", 0x2C, 0x08, 768, 2304, 792},
};

TEST(SortWordLines, EveryMicronTableIsAPartitionOfItsBlockWithItsRowCount) {
  for (const Model& m : kMicron) {
    SCOPED_TRACE(m.name);
    auto t = Context(m);
    ASSERT_EQ(binsort::S_GetWLRowCount(*t), m.rows);
    std::vector<int> owner(m.pages, -1);
    // Walks the rows and records which one claimed each page. The bound check has to come before
    // owner is indexed. The ownership check also fails if a row lists a page twice, so rows with
    // fewer pages must come back without repeats. Together with the later sweep for unclaimed
    // pages this proves a partition.
    for (std::uint32_t w = 0; w < m.rows; ++w) {
      const Pages pages = WL(*t, w);
      ASSERT_FALSE(pages.empty()) << "row " << w;
      for (std::uint16_t p : pages) {
        ASSERT_LT(p, m.pages) << "row " << w;
        ASSERT_EQ(owner[p], -1) << "page " << p << " in rows " << owner[p] << " and " << w;
        owner[p] = static_cast<int>(w);
      }
    }
    for (std::size_t p = 0; p < m.pages; ++p) EXPECT_NE(owner[p], -1) << "page " << p << " in no row";
    EXPECT_TRUE(WL(*t, m.rows).empty());
  }
}

// Goes from page to word line and back through the list routine, not S_WLPages, so the list
// expansion is tested as well. Requiring a count of exactly 1 rejects both a missing page and one
// listed twice.
TEST(SortWordLines, PageToWordLineInvertsTheListOfEveryMicronModel) {
  for (const Model& m : kMicron) {
    SCOPED_TRACE(m.name);
    auto t = Context(m);
    for (std::uint32_t p = 0; p < m.pages; ++p) {
      const std::uint16_t w = binsort::S_PageToWL(*t, static_cast<std::uint16_t>(p));
      ASSERT_LT(w, m.rows) << "page " << p;
      const Pages pages = ListPages(*t, {w});
      ASSERT_TRUE(std::count(pages.begin(), pages.end(), p) == 1) << "page " << p << " word line " << w;
    }
    // A page of no row gives the row count.
    EXPECT_EQ(binsort::S_PageToWL(*t, m.pages), m.rows);
  }
  // On B27B the rows don't follow page order: page 0 is on row 1182 and page 3440 on row 0. The 0
  // expected here is therefore a real row.
  auto b27b = Context(kMicron[4]);
  EXPECT_EQ(binsort::S_PageToWL(*b27b, 3440), 0);
}

// Many of the chosen rows sit on either side of a change in layout. B37R, for example, has 4 rows
// of one page, 252 of three, 8 of two, 252 of three and 4 of one, which makes 520 rows and 4 + 756
// + 16 + 756 + 4 = 1536 pages. Row 255 is thus 4 + 3 * 251 = 757 to 759, and row 256 starts at 760
// with two pages.
TEST(SortWordLines, RowsWrittenOutByHandFromTheSegmentTables) {
  const std::map<std::string, std::vector<std::pair<std::uint32_t, Pages>>> rows = {
      {"B37R", {{0, {0}}, {3, {3}}, {4, {4, 5, 6}}, {255, {757, 758, 759}}, {256, {760, 761}}, {263, {774, 775}},
                {264, {776, 777, 778}}, {515, {1529, 1530, 1531}}, {516, {1532}}, {519, {1535}}}},
      {"N18", {{0, {0}}, {11, {11}}, {12, {12, 13, 14}}, {23, {45, 46, 47}}, {24, {48, 49, 50, 120}},
               {47, {117, 118, 119, 212}}, {48, {121, 122, 123, 216}}, {756, {2953, 2954, 2955, 3048}},
               {757, {2957, 2958, 2959, 3050}}, {767, {2997, 2998, 2999, 3070}}, {768, {3001, 3002, 3003}},
               {779, {3045, 3046, 3047}}, {780, {3049}}, {791, {3071}}}},
      {"N28", {{12, {12, 25, 26}}, {24, {24, 61, 62, 133}}, {48, {96, 134, 135, 229}},
               {61, {136, 186, 187, 281}}, {600, {2292, 2341, 2342, 2413}}, {612, {2340, 2377, 2378}},
               {1140, {4404, 4454, 4455, 4549}}, {1141, {4408, 4458, 4459, 4554}}, {1176, {4548}}, {1187, {4603}}}},
      {"family1", {{0, {0}}, {1, {1}}, {2, {2, 8, 12}}, {7, {7, 17, 25}}, {8, {14, 22, 30}}, {9, {15, 23, 31}},
                   {253, {747, 755, 763}}, {254, {752, 760}}, {257, {759, 767}}, {258, {764}}, {259, {765}}}},
      {"family2", {{15, {15}}, {16, {16, 17}}, {32, {48, 49, 112}}, {63, {110, 111, 205}}, {64, {113, 114, 208}},
                   {497, {1412, 1413, 1506}}, {511, {1454, 1455, 1534}}, {512, {1457, 1458}}, {543, {1535}}}},
      {"family4", {{8, {8, 9}}, {16, {24, 25, 56}}, {32, {57, 58, 104}}, {248, {705, 706, 752}},
                   {249, {708, 709, 754}}, {256, {729, 730}}, {271, {767}}}},
      {"family8", {{12, {12, 13}}, {24, {36, 60, 61}}, {47, {59, 129, 130}}, {48, {62, 132, 133}},
                   {745, {2153, 2224, 2225}}, {757, {2189, 2270, 2271}}, {768, {2222, 2223}}, {791, {2303}}}},
      {"B27A", {{0, {0}}, {18, {18, 19}}, {36, {54, 90, 91}}, {72, {92, 198, 199}}, {1781, {5111}}}},
      {"B27B", {{1187, {5}}, {1182, {0}}, {0, {3440}}}},
  };
  // Models and hand-written rows are joined by name, and a model with no entry is passed over
  // without a failure, so the two spellings must stay the same.
  for (const Model& m : kMicron) {
    auto it = rows.find(m.name);
    if (it == rows.end()) continue;
    auto t = Context(m);
    for (const auto& [w, pages] : it->second) EXPECT_EQ(WL(*t, w), pages) << m.name << " row " << w;
  }
}

TEST(SortWordLines, RulePathAndSamsungByHand) {
  {  // Hynix, W = 288, generation bit 0x04: two pages per word line.
    auto t = Context({"hynix", 0xAD, 0, 288, 576, 288, 0x04});
    EXPECT_EQ(WL(*t, 0), (Pages{0, 1}));
    EXPECT_EQ(WL(*t, 3), (Pages{6, 7}));
    EXPECT_EQ(WL(*t, 287), (Pages{574, 575}));
    EXPECT_EQ(binsort::S_PageToWL(*t, 7), 3);
  }
  // Only the Toshiba table uses max_page. The two Samsung tables leave it 0 and their loops give
  // the page count directly.
  struct Case {
    std::uint16_t max_page, page, wl;
  };
  // Toshiba, generation code 0.
  const Case toshiba[] = {{258, 0, 0}, {258, 1, 1}, {258, 2, 0}, {258, 3, 2}, {258, 4, 1}, {258, 100, 33},
                          {258, 254, 83}, {258, 255, 85}, {258, 256, 84}, {258, 257, 85}, {384, 380, 125},
                          {384, 381, 127}, {384, 382, 126}, {384, 383, 127}, {192, 188, 61}, {192, 189, 63},
                          {192, 190, 62}, {192, 191, 63}, {768, 500, 63}};
  for (const Case& c : toshiba) {
    auto t = Context({"toshiba", 0x98, 0, 86, c.max_page, 86});
    EXPECT_EQ(binsort::S_PageToWL(*t, c.page), c.wl) << c.max_page << " page " << c.page;
  }
  {  // H tables by W on the rule path.
    auto t = Context({"toshiba", 0x98, 0, 64, 192, 64});
    EXPECT_EQ(WL(*t, 1), (Pages{1, 4, 8}));
    EXPECT_EQ(WL(*t, 62), (Pages{183, 187, 190}));
    EXPECT_EQ(WL(*t, 63), (Pages{186, 189, 191}));
    t->wSlcPages = 100;  // no table: 3w .. 3w + 2
    EXPECT_EQ(WL(*t, 10), (Pages{30, 31, 32}));
  }
  const Case kind34[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 1}, {0, 4, 2}, {0, 5, 3}, {0, 250, 84}, {0, 251, 85},
                         {0, 253, 86}, {0, 255, 87}};
  // The values fit single or paired rows at both ends with threes between: from page 5 on, the row
  // is 3 + (page - 5) / 3, so page 250 gives 3 + 81 = 84. Page 255 is alone on row 87.
  for (const Case& c : kind34) {
    auto t = Context({"samsung34", 0xEC, 0, 86, 256, 88, 0, 3});
    EXPECT_EQ(binsort::S_PageToWL(*t, c.page), c.wl) << "kind 3/4 page " << c.page;
  }
  const Case s256[] = {{0, 0, 0}, {0, 7, 3}, {0, 8, 4}, {0, 751, 251}, {0, 752, 252}, {0, 759, 255},
                       {0, 760, 256}, {0, 767, 263}};
  // Four rows of two pages, 248 of three, four of two and eight of one add up to 264 rows and 768
  // pages. Page 751 gives 4 + 743 / 3 = 251, and page 752 starts the second run of pairs at row
  // 252.
  for (const Case& c : s256) {
    auto t = Context({"samsung256", 0xEC, 0, 256, 768, 264, 0, 0, true});
    EXPECT_EQ(binsort::S_PageToWL(*t, c.page), c.wl) << "256 page " << c.page;
  }
  {
    auto t = Context({"samsung", 0xEC, 0, 64, 192, 64});
    EXPECT_EQ(binsort::S_PageToWL(*t, 100), 33);
    EXPECT_EQ(WL(*t, 33), (Pages{99, 100, 101}));
    auto k = Context({"samsung34", 0xEC, 0, 86, 256, 88, 0, 4});
    EXPECT_EQ(binsort::S_GetWLRowCount(*k), 88);
    EXPECT_EQ(WL(*k, 1), (Pages{1, 2}));
    EXPECT_EQ(WL(*k, 87), (Pages{255}));
  }
  {  // A maker without mapping.
    // Without a mapping the row and list forms come back empty, but the page lookup returns 0, the
    // same value as a real row 0. A caller can't tell the two apart from that result alone.
    auto t = Context({"other", 0x01, 0, 64, 192, 64});
    EXPECT_TRUE(WL(*t, 3).empty());
    EXPECT_TRUE(ListPages(*t, {0, 1, 2}).empty());
    EXPECT_EQ(binsort::S_PageToWL(*t, 100), 0);
  }
}

// The three routines read different bits of the Hynix generation code: 0x20 takes
// the rule path's two-page form, but the bitmap reduction reads every third page and
// the page lookup divides by three.
TEST(SortWordLines, HynixGenerationBitsAreReadDifferentlyByEachRoutine) {
  auto t = Context({"hynix", 0xAD, 0, 288, 576, 288, 0x20});
  EXPECT_EQ(WL(*t, 3), (Pages{6, 7}));
  EXPECT_EQ(binsort::S_PageToWL(*t, 7), 2);
  std::uint8_t pages[binsort::kPageBitmapBytes] = {};
  binsort::C_SetBit(pages, 6);
  binsort::C_SetBit(pages, 9);
  std::uint8_t wls[64] = {};
  EXPECT_EQ(binsort::S_PageMapToWLMap(*t, pages, wls), 2u);
  EXPECT_TRUE(binsort::C_TestBit(wls, 2));  // page 6 stands for row 2 here, yet it is a page of word line 3
  EXPECT_TRUE(binsort::C_TestBit(wls, 3));
}

// Only a row's standing page marks it: 0, 12 and 36 do, while 13 and 61 add nothing. The reduction
// adds to the bits already in the map and counts them too, so the earlier bit 5 brings the total
// to 4. Bit 792 fits in the 100-byte map but lies past the last row, 791.
TEST(SortWordLines, PageMapReductionCountsStandingPagesAndEarlierBits) {
  auto t = Context(kMicron[8]);  // family 8: row 12 = (12, 13, 13), row 24 = (36, 61, 60)
  std::uint8_t pages[binsort::kPageBitmapBytes] = {};
  for (std::uint16_t p : {0, 12, 13, 36, 61}) binsort::C_SetBit(pages, p);
  std::uint8_t wls[100] = {};
  binsort::C_SetBit(wls, 5);
  binsort::C_SetBit(wls, 792);  // beyond the row count: not counted
  EXPECT_EQ(binsort::S_PageMapToWLMap(*t, pages, wls), 4u);
  for (std::uint32_t w : {0u, 5u, 12u, 24u}) EXPECT_TRUE(binsort::C_TestBit(wls, w)) << w;
  EXPECT_FALSE(binsort::C_TestBit(wls, 13));

  auto h = Context({"hynix", 0xAD, 0, 288, 576, 288, 0x04});  // standing page 2i
  std::uint8_t hp[binsort::kPageBitmapBytes] = {};
  binsort::C_SetBit(hp, 4);
  binsort::C_SetBit(hp, 5);
  std::uint8_t hw[40] = {};
  EXPECT_EQ(binsort::S_PageMapToWLMap(*h, hp, hw), 1u);
  EXPECT_TRUE(binsort::C_TestBit(hw, 2));

  h->wSlcPages = 512;  // generation bits 0x1C never mark for this W
  std::uint8_t none[80] = {};
  EXPECT_EQ(binsort::S_PageMapToWLMap(*h, hp, none), 0u);
}

// The spread works in place on each array by itself. A row whose worst value is strictly above
// base + increment gets that value on all its pages; any other row keeps its separate values, as
// row 25 does with a worst of exactly 10.
TEST(SortWordLines, SpreadRaisesARowToItsWorstResultOnlyAboveTheReadThreshold) {
  auto t = Context(kMicron[8]);
  t->bLevelBase = 10;  // read threshold = base + increment = 10
  t->bLevelInc = 0;
  std::vector<std::uint8_t> a(2304, 1), b(2304, 1);
  a[36] = 5, a[61] = 11, a[60] = 3;  // row 24: 11 > 10
  a[37] = 9, a[64] = 10, a[63] = 2;  // row 25: 10 is not above
  b[2303] = 0xCC;                    // row 791 is the page alone
  b[2292] = 0xFE, b[2293] = 4;       // row 780 = 2292 alone; 2293 is row 781
  std::uint8_t* arrays[2] = {a.data(), b.data()};
  binsort::S_SpreadWLEcc(*t, 2, arrays, 2304);
  EXPECT_EQ(a[36], 11);
  EXPECT_EQ(a[60], 11);
  EXPECT_EQ(a[61], 11);
  EXPECT_EQ(a[37], 9);
  EXPECT_EQ(a[63], 2);
  EXPECT_EQ(a[64], 10);
  EXPECT_EQ(b[2303], 0xCC);
  EXPECT_EQ(b[2293], 4);

  // N18: four pages per row from the built table.
  auto n = Context(kMicron[1]);
  n->bLevelBase = 10;
  std::vector<std::uint8_t> c(3072, 0);
  c[216] = 20;  // row 48 = (121, 122, 123, 216)
  std::uint8_t* one[1] = {c.data()};
  binsort::S_SpreadWLEcc(*n, 1, one, c.size());
  for (std::size_t p : {121u, 122u, 123u, 216u}) EXPECT_EQ(c[p], 20) << p;
  EXPECT_EQ(c[124], 0);

  // Without a table: pages 3i .. 3i + 2; a short array is never written past.
  auto s = Context({"toshiba", 0x98, 0, 64, 192, 64});
  s->bLevelBase = 10;
  // Page 7 belongs to the group 6, 7, 8, but the array ends at 7, so only 6 and 7 become 30. The
  // grouping here is by plain threes even though this flash's word-line table puts page 8 with
  // pages 1 and 4.
  std::vector<std::uint8_t> d(8, 0);
  d[7] = 30;
  std::uint8_t* short_one[1] = {d.data()};
  binsort::S_SpreadWLEcc(*s, 1, short_one, d.size());
  EXPECT_EQ(d, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 30, 30}));
}

// The spread picks its table by tests in order, the later one winning: the Micron
// code over the Samsung 256-word-line flag over the kind 3/4 sub-type.
TEST(SortWordLines, SpreadTableChoiceTheLaterTestWins) {
  struct Case {
    std::uint8_t subtype;
    bool samsung256;
    std::uint8_t code;
    std::vector<std::size_t> row_pages;  // the pages of the row of page 2
  } cases[] = {
      {3, false, 0, {1, 2}},     // kind 3/4: row 1 = 1, 1, 2
      {3, true, 0, {2, 3}},      // 256 word lines: row 1 = 2, 2, 3
      {3, true, 0x08, {2}},      // family 8: row 2 = 2, 2, 2
      {0, false, 0, {0, 1, 2}},  // no table: pages 3i .. 3i + 2
  };
  // The middle cases keep the earlier selectors set and add a stronger one, so the losing choice
  // is still present when the winner is checked. The maker stays 0xEC even with Micron code 0x08,
  // which shows that the code decides. Comparing the whole raised list also catches pages raised
  // by mistake.
  for (const Case& c : cases) {
    auto t = Context({"spread", 0xEC, c.code, 256, 2304, 0, 0, c.subtype, c.samsung256});
    t->bLevelBase = 10;
    std::vector<std::uint8_t> a(2304, 0);
    a[2] = 40;
    std::uint8_t* arrays[1] = {a.data()};
    binsort::S_SpreadWLEcc(*t, 1, arrays, a.size());
    std::vector<std::size_t> raised;
    for (std::size_t p = 0; p < a.size(); ++p)
      if (a[p] == 40) raised.push_back(p);
    EXPECT_EQ(raised, c.row_pages) << int(c.subtype) << " " << c.samsung256 << " " << int(c.code);
  }
}

// Pages 36 and 61 share row 24, which must be expanded only once, and page 12 brings in 13. The
// result is expected in ascending page order although the section list is not sorted.
TEST(SortWordLines, PairedPageListHoldsEveryPageOfTheSectionsWordLines) {
  auto t = Context(kMicron[8]);
  std::memset(t->list_section, 0, binsort::kPageListBytes);
  const std::uint16_t section[] = {36, 61, 12};
  for (std::size_t i = 0; i < 3; ++i) binsort::S_PutBE16(t->list_section + 2 * i, section[i]);
  binsort::SetListCount(t->list_section, 3);
  binsort::C_MakePageList(*t, 23);
  Pages got;
  for (std::size_t i = 0; i < binsort::ListCount(t->page_list); ++i) got.push_back(binsort::S_GetBE16(t->page_list + 2 * i));
  EXPECT_EQ(got, (Pages{12, 13, 36, 60, 61}));
}

// The simulator's word-line model, written on its own from the same layouts,
// agrees with the engine on every page and every word line.
TEST(SortWordLines, SimulatorModelAgreesWithTheEngineOnEveryPage) {
  std::vector<Model> models(std::begin(kMicron), std::end(kMicron));
  models.push_back({"samsung", 0xEC, 0, 64, 192, 64});
  models.push_back({"samsung34", 0xEC, 0, 86, 256, 88, 0, 3});
  models.push_back({"samsung256", 0xEC, 0, 256, 768, 264, 0, 0, true});
  models.push_back({"toshiba64", 0x98, 0, 64, 192, 64});
  models.push_back({"sandisk86", 0x45, 0, 86, 258, 86});
  models.push_back({"9b128", 0x9B, 0, 128, 384, 128});
  models.push_back({"hynix288", 0xAD, 0, 288, 576, 288, 0x04});
  models.push_back({"hynix576", 0xAD, 0, 576, 1728, 576, 0x08});
  models.push_back({"toshiba-gen1", 0x98, 0, 256, 768, 256, 0x01});
  for (const Model& m : models) {
    SCOPED_TRACE(m.name);
    auto t = Context(m);
    sim::FlashProfile profile;
    profile.flash_id[0] = m.maker;
    profile.pages_per_block = m.pages;
    // This initialiser is positional and its order differs from Model: sub-type and the Samsung
    // flag come before the generation code here, but after it there.
    profile.model = {m.code, m.subtype, m.samsung256, m.gen, m.slc_pages};
    const sim::WordLineModel model(profile);
    ASSERT_EQ(model.WordLines(), binsort::S_GetWLRowCount(*t));
    // Vector equality also compares the order of pages within a row. The lookup below tests
    // has_value first because the model reports a page without a word line as an empty optional,
    // whereas the engine returns a plain number.
    for (std::uint32_t w = 0; w < model.WordLines(); ++w) ASSERT_EQ(model.PagesOf(w), WL(*t, w)) << "row " << w;
    for (std::uint32_t p = 0; p < m.pages; ++p) {
      const auto w = model.WordLineOf(static_cast<std::uint16_t>(p));
      ASSERT_TRUE(w.has_value()) << "page " << p;
      ASSERT_EQ(*w, binsort::S_PageToWL(*t, static_cast<std::uint16_t>(p))) << "page " << p;
    }
  }
}

}  // namespace
