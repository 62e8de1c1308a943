// NTFS format through the runner program (stood in by small scripts that
// record what they were given) and the copy onto the new volume.
#include "jobs/ntfs_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/debug_output.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "test_util.h"

namespace qv::jobs {
namespace {

namespace fs = std::filesystem;

class NtfsFormatTest : public ::testing::Test {
 protected:
  NtfsFormatTest() : saved_root_(platform::DriveRoot()) {
    platform::SetDriveRoot(dir_.path());
    fs::create_directory(dir_ / "drive_e");
    fs::create_directory(dir_ / "work");
    clock_.SetAutoAdvance(true);
    run_.port = 4;
    run_.working_folder = dir_ / "work";
    run_.clock = &clock_;
  }
  ~NtfsFormatTest() override { platform::SetDriveRoot(saved_root_); }
  void Runner(const std::string& body) {
    const fs::path p = dir_ / "runner.sh";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    run_.runner = p;
  }
  std::string Work(const char* name) { return platform_test::ReadBytes(dir_ / "work" / name); }
  std::u16string Win(const fs::path& p) { return platform::WindowsPath(p); }

  platform_test::TempDir dir_;
  fs::path saved_root_;
  platform::FakeClock clock_;
  NtfsFormatRun run_;
};

TEST(FmtRunnerArguments, RootAndTheLabelAsOneArgument) {
  EXPECT_EQ(FmtRunnerArguments(u'E', u"My Disk"), (std::vector<std::string>{"E:\\", "My Disk"}));
  EXPECT_EQ(FmtRunnerArguments(u'F', u""), (std::vector<std::string>{"F:\\"}));
}

TEST_F(NtfsFormatTest, RunnerGetsRootAndLabelInTheProgramFolder) {
  Runner("for a in \"$@\"; do echo \"[$a]\"; done > args.txt; exit 1");
  EXPECT_EQ(NTFSFormat(run_, u"My Disk; rm -rf x", u'E', u""), 1);
  EXPECT_EQ(Work("args.txt"), "[E:\\]\n[My Disk; rm -rf x]\n");
  EXPECT_EQ(NTFSFormat(run_, u"", u'E', u""), 1);
  EXPECT_EQ(Work("args.txt"), "[E:\\]\n");
}

TEST_F(NtfsFormatTest, FailedRunsAreRetriedASecondApart) {
  Runner("n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count; "
         "[ $n -ge 3 ] && exit 1; exit 0");
  platform::DebugCapture capture;
  const platform::Millis start = clock_.Now();
  EXPECT_EQ(NTFSFormat(run_, u"L", u'E', u""), 1);
  EXPECT_EQ(Work("count"), "3\n");
  EXPECT_EQ(capture.Count(u"[4][ERROR][NTFSFormat] NTFS format retry-1 (E:) \n"), 1u);
  EXPECT_EQ(capture.Count(u"[4][ERROR][NTFSFormat] NTFS format retry-2 (E:) \n"), 1u);
  EXPECT_TRUE(capture.Contains(u"[4][INFO][NTFSFormat] NTFS format (E:) Done !\n"));
  EXPECT_EQ(clock_.Now() - start, platform::Millis(2000));
}

TEST_F(NtfsFormatTest, ThreeFailuresOrNoRunnerFail) {
  Runner("exit 0");
  EXPECT_EQ(NTFSFormat(run_, u"L", u'E', u""), 0);
  run_.runner = dir_ / "missing";
  platform::DebugCapture capture;
  const platform::Millis start = clock_.Now();
  EXPECT_EQ(NTFSFormat(run_, u"L", u'E', u""), 0);
  EXPECT_EQ(capture.Count(u"[4][ERROR][NTFSFormat] ShellExecuteEx() FAIL !!\n"), 3u);
  EXPECT_EQ(clock_.Now(), start);  // no pauses
  EXPECT_EQ(NTFSFormat(run_, u"L", u'1', u""), 0);
}

TEST_F(NtfsFormatTest, StopEndsTheRunner) {
  Runner("exec sleep 30");
  run_.stopped = [] { return true; };
  EXPECT_EQ(NTFSFormat(run_, u"L", u'E', u""), -1);
}

TEST_F(NtfsFormatTest, RunnerThatDoesNotEndInTimeFails) {
  Runner("exec sleep 30");
  run_.stopped = [this] {
    clock_.Advance(kFmtRunnerTimeout);  // time passes while the runner hangs
    return false;
  };
  EXPECT_EQ(NTFSFormat(run_, u"L", u'E', u""), 0);
}

TEST_F(NtfsFormatTest, CopyFolderIsCopiedWithItsTree) {
  Runner("exit 1");
  const fs::path src = dir_ / "copy";
  fs::create_directories(src / "sub" / "deeper");
  fs::create_directories(src / "empty");
  platform_test::WriteBytes(src / "a.txt", "A");
  platform_test::WriteBytes(src / "sub" / "deeper" / "b.bin", "BB");
  fs::create_directory_symlink(src, src / "loop");  // not followed
  EXPECT_EQ(NTFSFormat(run_, u"L", u'E', Win(src)), 1);
  const fs::path e = dir_ / "drive_e";
  EXPECT_EQ(platform_test::ReadBytes(e / "a.txt"), "A");
  EXPECT_EQ(platform_test::ReadBytes(e / "sub" / "deeper" / "b.bin"), "BB");
  EXPECT_TRUE(fs::is_directory(e / "empty"));
  EXPECT_FALSE(fs::exists(e / "loop"));
  // A copy folder that does not exist: done, nothing copied.
  EXPECT_EQ(NTFSFormat(run_, u"L", u'E', Win(dir_ / "nothing")), 1);
}

TEST_F(NtfsFormatTest, CopyStopsOrFails) {
  const fs::path src = dir_ / "copy";
  fs::create_directories(src / "sub");
  platform_test::WriteBytes(src / "sub" / "x.txt", "X");
  EXPECT_EQ(CopyFolderToVolume([] { return true; }, Win(src), u"E:\\"), -1);
  EXPECT_FALSE(fs::exists(dir_ / "drive_e" / "sub"));
  // "sub" is a file on the target: the copy into it fails.
  platform_test::WriteBytes(dir_ / "drive_e" / "sub", "file");
  EXPECT_EQ(CopyFolderToVolume({}, Win(src), u"E:\\"), 0);
}

}  // namespace
}  // namespace qv::jobs
