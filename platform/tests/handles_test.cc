/*
 * Tests a process-wide table that gives objects 32-bit handles and resolves them back to pointers.
 * An entry is found only with the kind it was registered under and only until it is released. A
 * scoped owner can do the release, and registration must also hold up when many threads use it
 * together.
 */
#include "platform/handles.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr HandleKind kBuffer = HandleKindCode("BUFR");
constexpr HandleKind kTable = HandleKindCode("TABL");

TEST(HandlesTest, KindCodeIsBigEndianFourCharacters) {
  // The first character lands in the top byte: B, U, F, R are 0x42, 0x55, 0x46, 0x52.
  EXPECT_EQ(kBuffer, 0x42554652u);
}

TEST(HandlesTest, ResolvesOnlyWithTheRegisteredKindUntilReleased) {
  int a = 1, b = 2;
  Handle32 ha = RegisterHandle(&a, kBuffer);
  Handle32 hb = RegisterHandle(&b, kTable);
  ASSERT_NE(ha, 0u);
  ASSERT_NE(hb, 0u);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(ResolveHandleAs<int>(ha, kBuffer), &a);
  EXPECT_EQ(ResolveHandleAs<int>(hb, kTable), &b);
  EXPECT_EQ(ResolveHandle(ha, kTable), nullptr);  // another kind
  EXPECT_TRUE(ReleaseHandle(ha));
  EXPECT_EQ(ResolveHandle(ha, kBuffer), nullptr);  // released
  EXPECT_FALSE(ReleaseHandle(ha));                 // a second release is harmless
  EXPECT_EQ(ResolveHandleAs<int>(hb, kTable), &b);  // the other one stays
  EXPECT_TRUE(ReleaseHandle(hb));
}

TEST(HandlesTest, RefusesNullObjectZeroKindAndZeroHandle) {
  int a = 0;
  EXPECT_EQ(RegisterHandle(nullptr, kBuffer), 0u);
  EXPECT_EQ(RegisterHandle(&a, 0), 0u);
  EXPECT_EQ(ResolveHandle(0, kBuffer), nullptr);
  EXPECT_FALSE(ReleaseHandle(0));
  EXPECT_EQ(ResolveHandle(0xDEADBEEF, kBuffer), nullptr);  // never handed out
}

TEST(HandlesTest, ReleasedHandleIsNotHandedOutAgainAtOnce) {
  int a = 0;
  Handle32 first = RegisterHandle(&a, kBuffer);
  ReleaseHandle(first);
  Handle32 second = RegisterHandle(&a, kBuffer);
  // If the number were reused at once, a stale copy of first would resolve to the newer
  // registration.
  EXPECT_NE(first, second);
  EXPECT_EQ(ResolveHandle(first, kBuffer), nullptr);
  ReleaseHandle(second);
}

TEST(HandlesTest, ScopedHandleReleasesAtEndAndMoves) {
  int a = 0;
  // The table is shared by the whole process, so the test compares with the count at its start
  // rather than with 0.
  std::uint32_t before = RegisteredHandleCount();
  Handle32 h;
  {
    ScopedHandle outer;
    {
      ScopedHandle inner(&a, kTable);
      h = inner.get();
      // The move empties inner, so its destructor at the end of this block must not release the
      // handle that outer now owns.
      outer = std::move(inner);
      EXPECT_EQ(inner.get(), 0u);
    }
    EXPECT_EQ(ResolveHandleAs<int>(h, kTable), &a);  // moved out, still registered
  }
  EXPECT_EQ(ResolveHandle(h, kTable), nullptr);
  EXPECT_EQ(RegisteredHandleCount(), before);
}

TEST(HandlesTest, ThreadsGetDistinctHandlesAndResolveTheirOwn) {
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<Handle32>> got(kThreads);
  std::vector<int> objects(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it. Each thread appends to its own list, so
    // no lock is needed.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Handle32 h = RegisterHandle(&objects[t], kBuffer);
        // Leaving early makes this thread's list shorter than 500, which the size check after the
        // join reports.
        if (ResolveHandle(h, kBuffer) != &objects[t]) return;
        got[t].push_back(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<Handle32> all;
  for (auto& list : got) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kEach));
    all.insert(list.begin(), list.end());
  }
  // A handle given out twice would merge in the set and leave fewer than 8 * 500 = 4000.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0u), 0u);
  for (Handle32 h : all) EXPECT_TRUE(ReleaseHandle(h));
}

}  // namespace
}  // namespace platform
