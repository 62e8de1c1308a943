// NTFS format through the runner program (stood in by small scripts that
// record what they were given) and the copy onto the new volume.
#include "jobs/ntfs_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <thread>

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

// The copy onto a volume that no file system has mounted: the letter leads to
// an image file holding a new NTFS volume, filled through the NTFS volume
// writer and read back with the NTFS tools.
class NtfsVolumeCopyTest : public NtfsFormatTest {
 protected:
  static bool HaveTools() {
    return Formatter() != nullptr && ::access("/usr/bin/ntfsls", X_OK) == 0 &&
           ::access("/usr/bin/ntfscat", X_OK) == 0;
  }
  static const char* Formatter() {
    for (const char* f : {"/usr/sbin/mkntfs", "/sbin/mkntfs"})
      if (::access(f, X_OK) == 0) return f;
    return nullptr;
  }
  // An 8 MiB NTFS image behind drive `letter` (by a link, as a letter's
  // target is); the one of E: is image_.
  void MakeVolume(char letter = 'e') {
    const fs::path image = dir_ / (std::string("volume_") + letter + ".img");
    if (letter == 'e') image_ = image;
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 8u << 20);
    ASSERT_EQ(platform_test::CommandOutput(std::string(Formatter()) +
                                           " --quick --quiet --force '" + image.string() +
                                           "' >/dev/null 2>&1; echo $?"),
              "0\n");
    const fs::path link = dir_ / (std::string("drive_") + letter);
    fs::remove(link);
    fs::create_symlink(image, link);
  }
  // The names in a folder of the volume, one a line (the tool's "." and ".."
  // left out).
  std::string Ls(const std::string& path) {
    return platform_test::CommandOutput("/usr/bin/ntfsls -p '" + path + "' '" + image_.string() +
                                        "' 2>&1 | grep -v -x -e . -e ..");
  }
  // The bytes of a file of the volume (through a file: they may hold zeros).
  std::string Cat(const std::string& path) {
    const fs::path out = dir_ / "cat.out";
    platform_test::CommandOutput("/usr/bin/ntfscat '" + image_.string() + "' '" + path + "' >'" +
                                 out.string() + "' 2>&1");
    return platform_test::ReadBytes(out);
  }
  fs::path image_;
};

TEST_F(NtfsVolumeCopyTest, TreeIsWrittenIntoTheVolume) {
  if (!HaveTools()) GTEST_SKIP() << "no NTFS tools";
  MakeVolume();
  const fs::path src = dir_ / "copy";
  fs::create_directories(src / "sub" / "deeper");
  fs::create_directories(src / "empty");
  platform_test::WriteBytes(src / "a.txt", "A");
  std::string big(200000, '\0');  // more than one write of the copy
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 251);
  platform_test::WriteBytes(src / "sub" / "deeper" / "big.bin", big);
  platform_test::WriteBytes(src / "\xE6\x95\xB0\xE6\x8D\xAE.txt", "zh");
  fs::create_directory_symlink(src, src / "loop");  // not followed
  EXPECT_EQ(CopyFolderToVolume({}, Win(src), u"E:\\"), 1);
  EXPECT_TRUE(fs::is_regular_file(image_));  // written inside, not replaced

  const std::string root = Ls("/");
  for (const char* name : {"a.txt\n", "sub\n", "empty\n", "\xE6\x95\xB0\xE6\x8D\xAE.txt\n"})
    EXPECT_NE(root.find(name), std::string::npos) << name << " in\n" << root;
  EXPECT_EQ(root.find("loop"), std::string::npos) << root;
  EXPECT_EQ(Ls("/sub/deeper"), "big.bin\n");
  EXPECT_EQ(Ls("/empty"), "");
  EXPECT_EQ(Cat("/a.txt"), "A");
  EXPECT_TRUE(Cat("/sub/deeper/big.bin") == big);  // not printed: 200,000 bytes
  EXPECT_EQ(Cat("/\xE6\x95\xB0\xE6\x8D\xAE.txt"), "zh");

  // A second copy replaces the files, a shorter one cut to its own length.
  platform_test::WriteBytes(src / "sub" / "deeper" / "big.bin", "short");
  EXPECT_EQ(CopyFolderToVolume({}, Win(src), u"E:\\"), 1);
  EXPECT_EQ(Cat("/sub/deeper/big.bin"), "short");
  EXPECT_EQ(Ls("/sub/deeper"), "big.bin\n");
}

TEST_F(NtfsVolumeCopyTest, StopFailureAndNoVolume) {
  if (!HaveTools()) GTEST_SKIP() << "no NTFS tools";
  MakeVolume();
  const fs::path src = dir_ / "copy";
  fs::create_directories(src / "sub");
  platform_test::WriteBytes(src / "sub" / "x.txt", "X");
  EXPECT_EQ(CopyFolderToVolume([] { return true; }, Win(src), u"E:\\"), -1);
  EXPECT_EQ(Ls("/"), "");
  // "sub" is a file in the volume: the copy into it fails.
  const fs::path file = dir_ / "file";
  platform_test::WriteBytes(file, "file");
  platform_test::WriteBytes(src / "sub" / "x.txt", "X");
  {
    const fs::path one = dir_ / "one";
    fs::create_directories(one);
    fs::copy_file(file, one / "sub");
    ASSERT_EQ(CopyFolderToVolume({}, Win(one), u"E:\\"), 1);
  }
  EXPECT_EQ(CopyFolderToVolume({}, Win(src), u"E:\\"), 0);
  EXPECT_EQ(Cat("/sub"), "file");
  // An image without an NTFS volume cannot be written.
  platform_test::WriteBytes(image_, std::string(1 << 20, '\0'));
  EXPECT_EQ(CopyFolderToVolume({}, Win(src), u"E:\\"), 0);
  EXPECT_EQ(platform_test::ReadBytes(image_), std::string(1 << 20, '\0'));
}

// Two ports fill their own volumes at the same time.
TEST_F(NtfsVolumeCopyTest, TwoVolumesFilledAtOnce) {
  if (!HaveTools()) GTEST_SKIP() << "no NTFS tools";
  MakeVolume('e');
  MakeVolume('f');
  const fs::path src = dir_ / "copy";
  fs::create_directories(src / "sub");
  for (int i = 0; i < 20; ++i)
    platform_test::WriteBytes(src / "sub" / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
  int results[2] = {};
  std::thread other([&] { results[1] = CopyFolderToVolume({}, Win(src), u"F:\\"); });
  results[0] = CopyFolderToVolume({}, Win(src), u"E:\\");
  other.join();
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
  for (const char* image : {"volume_e.img", "volume_f.img"}) {
    image_ = dir_ / image;
    EXPECT_EQ(Cat("/sub/f19.txt"), "19") << image;
    const std::string names = Ls("/sub");
    EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 20) << image;
  }
}

}  // namespace
}  // namespace qv::jobs
