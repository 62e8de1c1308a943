// The simulated flash's word-line model: every layout is a partition of its block,
// and a few word lines and pages written out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "sim/word_lines.h"

namespace {

using Pages = std::vector<std::uint16_t>;

// Sets just the maker byte, the page count and the model key; the other fields keep their
// defaults.
sim::FlashProfile Profile(std::uint8_t maker, std::uint16_t pages, sim::FlashModelKey key) {
  sim::FlashProfile p;
  p.flash_id[0] = maker;
  p.pages_per_block = pages;
  p.model = key;
  return p;
}

TEST(SimWordLines, EveryMicronLayoutCoversItsBlockOnce) {
  struct Case {
    std::uint8_t code;
    std::uint16_t pages;
    std::size_t word_lines;
  };
  const Case cases[] = {{0x01, 768, 260},  {0x02, 1536, 544}, {0x04, 768, 272},   {0x08, 2304, 792},
                        {0x10, 3072, 792}, {0x20, 5184, 1782}, {0x40, 3456, 1188}, {0x80, 4608, 1188},
                        {0xA0, 1536, 520}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const sim::WordLineModel m(Profile(0x2C, c.pages, {c.code, 0, false, 0, 0}));
    ASSERT_EQ(m.WordLines(), c.word_lines);
    // Counts how often each page is listed: 0 would be a gap between word lines, 2 an overlap. The
    // inner check also holds WordLineOf to being the inverse of PagesOf.
    std::vector<int> seen(c.pages, 0);
    for (std::size_t w = 0; w < m.WordLines(); ++w) {
      ASSERT_FALSE(m.PagesOf(w).empty()) << w;
      for (std::uint16_t p : m.PagesOf(w)) {
        ++seen[p];
        EXPECT_EQ(m.WordLineOf(p), w);
      }
    }
    for (std::size_t p = 0; p < c.pages; ++p) EXPECT_EQ(seen[p], 1) << "page " << p;
  }
}

TEST(SimWordLines, HandWrittenWordLines) {
  const sim::WordLineModel hynix(Profile(0xAD, 576, {0, 0, false, 0x04, 288}));
  EXPECT_EQ(hynix.PagesOf(3), (Pages{6, 7}));
  EXPECT_EQ(hynix.WordLineOf(7), 3u);
  const sim::WordLineModel b27b(Profile(0x2C, 3456, {0x40, 0, false, 0, 0}));
  EXPECT_EQ(b27b.WordLineOf(3440), 0u);
  const sim::WordLineModel b16(Profile(0x2C, 2304, {0x08, 0, false, 0, 0}));
  EXPECT_EQ(b16.PagesOf(24), (Pages{36, 60, 61}));
  const sim::WordLineModel samsung(Profile(0xEC, 768, {0, 0, true, 0, 256}));
  // At three pages each, 264 word lines would hold 792 pages, 24 more than the block has. Some
  // therefore hold fewer: the first has two, the last just page 767.
  EXPECT_EQ(samsung.WordLines(), 264u);
  EXPECT_EQ(samsung.PagesOf(0), (Pages{0, 1}));
  EXPECT_EQ(samsung.PagesOf(263), (Pages{767}));
  const sim::WordLineModel toshiba(Profile(0x98, 192, {0, 0, false, 0, 64}));
  EXPECT_EQ(toshiba.PagesOf(1), (Pages{1, 4, 8}));
}

TEST(SimWordLines, NoLayoutAndPagesBeyondTheBlock) {
  const sim::WordLineModel none(Profile(0x01, 256, {0, 0, false, 0, 64}));
  // Without a layout even page 0 has no word line, so callers must test the optional before using
  // it.
  EXPECT_EQ(none.WordLines(), 0u);
  EXPECT_FALSE(none.WordLineOf(0).has_value());
  // A block shorter than the layout keeps only its own pages.
  const sim::WordLineModel cut(Profile(0xEC, 10, {0, 0, false, 0, 64}));
  EXPECT_EQ(cut.PagesOf(3), (Pages{9}));
  EXPECT_TRUE(cut.PagesOf(4).empty());
  EXPECT_FALSE(cut.WordLineOf(10).has_value());
}

}  // namespace
