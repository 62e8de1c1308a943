// Child programs: argument vectors reach the child whole, exit codes come back,
// and time-outs and stops end the child.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/fake_clock.h"
#include "test_util.h"
#include "hang_limit.h"

namespace platform {
namespace {

const std::filesystem::path kTest = "/usr/bin/test";

int RunTest(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
  auto p = Process::Start(kTest, args, options);
  if (!p) return -100;
  FakeClock clock;
  EXPECT_EQ(p->Wait(kInfinite, clock), Process::WaitResult::kExited);
  return p->ExitCode().value_or(-1);
}

TEST(Process, ArgumentsReachTheChildWhole) {
  // Split by a shell, "a b" would be two words and test would fail.
  EXPECT_EQ(RunTest({"a b", "=", "a b"}), 0);
  EXPECT_EQ(RunTest({"a b", "=", "a"}), 1);
  EXPECT_EQ(RunTest({"$(x)", "=", "$(x)"}), 0);
}

TEST(Process, WorkingFolderIsTheChildsCurrentFolder) {
  platform_test::TempDir dir;
  std::ofstream(dir / "marker") << "x";
  EXPECT_EQ(RunTest({"-f", "marker"}, {dir.path(), false}), 0);
  EXPECT_EQ(RunTest({"-f", "marker"}), 1);
}

TEST(Process, MissingProgramIsNotStarted) {
  EXPECT_EQ(Process::Start("/nonexistent/program", {}), nullptr);
}

TEST(Process, TimeOutOnTheClockKillsTheChild) {
  FakeClock clock;
  auto p = Process::Start("/bin/sleep", {"30"});
  ASSERT_NE(p, nullptr);
  int polls = 0;
  // Time passes on the fake clock while the child runs.
  const auto advance = [&] {
    if (++polls == 3) clock.Advance(Millis(60'000));
    return false;
  };
  EXPECT_EQ(p->Wait(Millis(59'000), clock, advance), Process::WaitResult::kTimedOut);
  EXPECT_TRUE(p->Ended());
  EXPECT_FALSE(p->ExitCode().has_value());
}

TEST(Process, StopEndsTheChild) {
  FakeClock clock;
  auto p = Process::Start("/bin/sleep", {"30"});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Wait(kInfinite, clock, [] { return true; }), Process::WaitResult::kStopped);
  EXPECT_TRUE(p->Ended());
}

TEST(Process, DestroyingARunningChildKillsIt) {
  int pid = 0;
  {
    auto p = Process::Start("/bin/sleep", {"30"});
    ASSERT_NE(p, nullptr);
    pid = p->Pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: no such process
}

// A program started on its own keeps running after the starter let go of it,
// and leaves no child behind in the starter (no zombie, nothing to reap).
TEST(Process, DetachedProgramOutlivesItsStartAndIsNoChild) {
  platform_test::TempDir dir;
  const std::filesystem::path script = dir.path() / "late_mark.sh";
  const std::filesystem::path mark = dir.path() / "mark";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nsleep 0.2\necho done > \"$1\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_TRUE(Process::StartDetached(script, {mark.string()}, {dir.path(), true}));
  EXPECT_FALSE(std::filesystem::exists(mark));  // not awaited
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The shell creates the file before it writes the line: wait for the line.
  std::string line;
  ASSERT_TRUE(platform::testing::WaitUntil(
      [&] {
        std::ifstream in(mark);
        line.clear();
        return std::getline(in, line) && line == "done";
      },
      std::chrono::milliseconds(10)))
      << "last read: \"" << line << "\"";
}

TEST(Process, DetachedStartOfAMissingProgramFails) {
  EXPECT_FALSE(Process::StartDetached("/nonexistent/program", {}));
  EXPECT_FALSE(Process::StartDetached("/bin/sh", {}, {"/nonexistent/folder", false}));
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
}  // namespace platform
