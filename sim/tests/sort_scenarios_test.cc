// The sorting scenarios: every one is a usable flash whose faults lie on it, its truth
// names only blocks of the flash, and the word-line layout its model key picks exists.
#include "sim/sort_scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/word_lines.h"

namespace {

// Compares the scenario catalogue with a table of expected values written out by hand. Each name
// is looked up, its profile and faults go through the validators, whose empty string means no
// error, and its page, SLC page and word-line counts must match the row. The block numbers in the
// truth and fault sets are then checked against the flash size and against each other.
TEST(SortScenarios, EachIsAUsableFlashWithItsFaultsAndTruthOnIt) {
  const std::vector<std::string> names = sim::SortScenarioNames();
  ASSERT_EQ(names.size(), 7u);
  struct Want {
    const char* name;
    std::uint16_t pages, slc_pages;
    std::size_t word_lines;
  } wants[] = {{"Micron B16", 2304, 768, 792}, {"Micron N18", 3072, 768, 792},
               {"Toshiba 768-page", 768, 256, 256}, {"Hynix", 1152, 384, 384},
               {"Normal uncorrectable", 64, 0, 0},  {"Toshiba 192-page", 192, 64, 64},
               {"Normal failed read", 64, 0, 0}};
  // Seven distinct names found in a list of seven also prove that the list has no extra or
  // repeated name.
  for (const Want& w : wants) EXPECT_NE(std::find(names.begin(), names.end(), w.name), names.end()) << w.name;
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    const std::optional<sim::SortScenario> s = sim::FindSortScenario(w.name);
    // The lines below dereference the scenario, so a failed lookup has to end the test here.
    ASSERT_TRUE(s);
    EXPECT_EQ(sim::ValidateProfile(s->flash), "");
    EXPECT_EQ(sim::ValidateSortFaults(s->flash, s->faults), "");
    EXPECT_EQ(s->flash.pages_per_block, w.pages);
    EXPECT_EQ(s->boot.slc_pages, w.slc_pages);
    // The count need not equal slc_pages: Micron B16 has 768 SLC pages but 792 word lines. The two
    // 64-page scenarios expect 0.
    EXPECT_EQ(sim::WordLineModel(s->flash).WordLines(), w.word_lines);
    const std::uint32_t blocks = sim::SortBlockCount(s->flash);
    for (const auto* set : {&s->truth.bad_everywhere, &s->truth.bad_native, &s->truth.retry_native})
      for (std::uint32_t b : *set) EXPECT_LT(b, blocks);
    // The two sets are disjoint: a block that is bad everywhere is not listed again as bad in
    // native access.
    for (std::uint32_t b : s->truth.bad_native) EXPECT_FALSE(s->truth.bad_everywhere.count(b)) << b;
    for (std::uint32_t b : s->faults.factory_bad) EXPECT_TRUE(s->truth.bad_everywhere.count(b)) << b;
  }
  EXPECT_FALSE(sim::FindSortScenario("Micron B17"));
}

}  // namespace
