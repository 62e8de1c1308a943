// The five exported bindings of the sorting library, each against the stand-in
// file of its name.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/handles.h"
#include "sorting_run_fixture.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::StandIn;
using dginit_k641::testing::StandInRecord;
using dginit_k641::testing::StandInScenario;

// File-scope and atomic: the callbacks are plain functions with no context argument, and the
// thread test runs them from several threads at once.
std::atomic<int> g_progress{0};
std::atomic<int> g_commands{0};
void Progress(std::uint8_t, std::uint8_t, std::uint8_t*, float) { ++g_progress; }
int Command(std::uint32_t, std::uint8_t, SptiCommand*, int, std::uint8_t) {
  ++g_commands;
  return 1;
}

class SortLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    input.bPortID = 4;
    input.hSortOut = sort_out_handle.get();
  }
  StandIn first{u"BinSort_K537.dll"};
  StandIn second{u"BinSort_K537_B.dll"};
  // Members are built in this order, so the table exists before the handle takes its address;
  // resizing sort_out afterwards could leave the handle pointing at old storage.
  Bytes sort_out = Bytes(0xC000, 0);
  platform::ScopedHandle sort_out_handle{sort_out.data(), kSortOutHandleKind};
  _stSortInput input{};
};

TEST_F(SortLibraryTest, SortBindingsCallTheirOwnFileWithTheToken) {
  struct Case {
    const char* name;
    std::uint8_t (*binding)(_stSortInput*, DgProgressCallback, DgCmdCallback);
    bool second_file;
  };
  for (const Case& c : {Case{"_SortMain", _SortMain, false}, Case{"_SortMain1", _SortMain1, true}}) {
    SCOPED_TRACE(c.name);
    const StandIn& called = c.second_file ? second : first;
    const StandIn& other = c.second_file ? first : second;
    for (const std::uint8_t result : {1, 0}) {
      StandInScenario s;
      s.result = result;
      called.Set(s);
      // The records and load counts keep running across calls, so the checks compare differences
      // from here. The callback counters are reset instead.
      const StandInRecord a0 = called.Record(), b0 = other.Record();
      const auto use0 = called.Use();
      g_progress = 0;
      g_commands = 0;
      EXPECT_EQ(c.binding(&input, Progress, Command), result);
      const StandInRecord a = called.Record(), b = other.Record();
      EXPECT_EQ(a.sort_calls - a0.sort_calls, 1u);
      EXPECT_EQ(a.refused, a0.refused);
      EXPECT_EQ(b.sort_calls, b0.sort_calls);
      EXPECT_TRUE(a.resolved);
      // The table travels as a handle in the input; the library must have turned it back into the
      // address of sort_out.
      EXPECT_EQ(a.sort_out, sort_out.data());
      EXPECT_EQ(a.input[0], 4);
      EXPECT_EQ(g_progress.load(), 1);
      EXPECT_EQ(g_commands.load(), 1);
      // Loaded for the call and released again.
      const auto use = called.Use();
      EXPECT_EQ(use.loads - use0.loads, 1u);
      EXPECT_EQ(use.releases - use0.releases, 1u);
    }
  }
}

TEST_F(SortLibraryTest, VersionBindingsLeaveTheBufferAsItWas) {
  struct Case {
    const char* name;
    void (*binding)(char*);
    bool second_file;
  };
  for (const Case& c : {Case{"_GetBinSortVersion", _GetBinSortVersion, false},
                        Case{"_GetBinSortVersion1", _GetBinSortVersion1, true}}) {
    SCOPED_TRACE(c.name);
    const StandIn& called = c.second_file ? second : first;
    const StandIn& other = c.second_file ? first : second;
    const std::uint32_t a0 = called.Record().version_calls, b0 = other.Record().version_calls;
    const auto use0 = called.Use();
    char buffer[100];
    std::memset(buffer, 0x5A, sizeof buffer);
    c.binding(buffer);
    // Built with an explicit length, the strings compare all 100 bytes and do not stop at a null.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(100, 0x5A));
    EXPECT_EQ(called.Record().version_calls - a0, 1u);
    EXPECT_EQ(other.Record().version_calls, b0);
    EXPECT_EQ(called.Use().loads - use0.loads, 1u);
    EXPECT_EQ(called.Use().releases - use0.releases, 1u);
  }
}

TEST_F(SortLibraryTest, DieSortAnswersZeroFromTheFirstFile) {
  const std::uint32_t a0 = first.Record().die_calls, b0 = second.Record().die_calls;
  // The die sort has one binding, and it goes to the first file; the second must see no call.
  EXPECT_EQ(_DieSortMain(1, 2, 3), 0);
  EXPECT_EQ(first.Record().die_calls - a0, 1u);
  EXPECT_EQ(second.Record().die_calls, b0);
}

// Ports that sort at once each hold their own reference: none releases the
// library under another.
TEST_F(SortLibraryTest, CallsOnManyThreadsBalanceTheirLoads) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 20;
  const auto use0 = first.Use();
  const std::uint32_t calls0 = first.Record().sort_calls;
  std::atomic<int> sorted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread owns its table, handle and input, so the library and the atomic counters are
      // what the threads share.
      Bytes own(0xC000, 0);
      const platform::ScopedHandle handle(own.data(), kSortOutHandleKind);
      _stSortInput in{};
      in.bPortID = static_cast<std::uint8_t>(t);
      in.hSortOut = handle.get();
      // Each successful sort returns 1, so the sum reaches 8 x 20 = 160 only when none fails.
      for (int k = 0; k < kCalls; ++k) sorted += _SortMain(&in, Progress, Command);
    });
  // The lambdas hold references to sorted, so the joins must come before it is read or goes out of
  // scope.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(sorted.load(), kThreads * kCalls);
  EXPECT_EQ(first.Record().sort_calls - calls0, static_cast<std::uint32_t>(kThreads * kCalls));
  const auto use = first.Use();
  EXPECT_EQ(use.loads - use0.loads, static_cast<std::uint64_t>(kThreads * kCalls));
  EXPECT_EQ(use.releases - use0.releases, use.loads - use0.loads);
}

}  // namespace
