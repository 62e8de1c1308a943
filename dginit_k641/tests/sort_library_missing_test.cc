// The sorting run and the bindings beside a first library without its sort entry
// and no second library at all.
#include <gtest/gtest.h>

#include <cstring>

#include "sorting_run_fixture.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::SortRunRig;
using dginit_k641::testing::StandIn;
using dginit_k641::testing::TraceText;

class MissingSortLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(first.ok()); }
  SortRunRig rig;
  StandIn first{u"BinSort_K537.dll"};  // holds everything but __SortMain
};

// A library that cannot be called ends the run with 7 before anything is sent;
// the block counts of BootInfo stay as they were.
TEST_F(MissingSortLibraryTest, RunEndsWithSevenAndSendsNothing) {
  struct Case {
    const char16_t* mp_bin;
    const char16_t* trace;
    std::uint64_t first_loads;  // the version, and the look for the sort entry when it is the chosen one
  };
  const std::vector<Case> cases = {
      {u"MP.bin", u"[3]: [DoBinSorting] Sorting library BinSort_K537.dll or its __SortMain not found\n", 2},
      {u"MP_58201DE1E.bin", u"[3]: [DoBinSorting] Sorting library BinSort_K537_B.dll or its __SortMain not found\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.mp_bin));
    rig.WriteContainer(platform::ToUtf8(c.mp_bin));
    for (const std::size_t at : {0x1E2u, 0x1E4u, 0x1E6u}) qv::PutBe16(rig.Info().bytes().data() + at, 0x1111);
    const auto use0 = first.Use();
    platform::DebugCapture capture;
    auto engine = rig.Engine(c.mp_bin);
    const std::size_t from = rig.host->Commands().size();
    EXPECT_EQ(engine->DoBinSorting(), 7) << TraceText(capture);
    EXPECT_TRUE(rig.CommandsSince(from).empty());
    EXPECT_TRUE(capture.Contains(c.trace)) << TraceText(capture);
    EXPECT_FALSE(capture.Contains(u"Too Many Bad Blocks"));
    for (const std::size_t at : {0x1E2u, 0x1E4u, 0x1E6u}) EXPECT_EQ(qv::Be16(rig.Info().bytes().data() + at), 0x1111);
    // A library found without its entry is released again; the missing one was
    // never loaded.
    const auto use = first.Use();
    EXPECT_EQ(use.loads - use0.loads, c.first_loads);
    EXPECT_EQ(use.releases - use0.releases, c.first_loads);
    EXPECT_EQ(platform::SharedLibraryUseOf(u"BinSort_K537_B.dll").loads, 0u);
  }
}

TEST_F(MissingSortLibraryTest, BindingsKeepTheirResultZero) {
  Bytes sort_out(0xC000, 0);
  const platform::ScopedHandle handle(sort_out.data(), kSortOutHandleKind);
  _stSortInput input{};
  input.hSortOut = handle.get();
  const auto use0 = first.Use();
  EXPECT_EQ(_SortMain(&input, nullptr, nullptr), 0);
  EXPECT_EQ(_SortMain1(&input, nullptr, nullptr), 0);
  EXPECT_EQ(platform::SharedLibraryUseOf(u"BinSort_K537_B.dll").loads, 0u);
  char buffer[100];
  std::memset(buffer, 0x5A, sizeof buffer);
  _GetBinSortVersion1(buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(100, 0x5A));
  EXPECT_EQ(_DieSortMain(1, 2, 3), 0);
  const auto use = first.Use();
  EXPECT_EQ(use.loads - use0.loads, 2u);  // the sort and the die sort
  EXPECT_EQ(use.releases - use0.releases, 2u);
  EXPECT_TRUE(std::all_of(sort_out.begin(), sort_out.end(), [](std::uint8_t v) { return v == 0; }));
}

}  // namespace
