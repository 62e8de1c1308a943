// The NTFS format runner: its command line, its console lines, and real
// formats of image files checked with the NTFS tools.
#include "fmtrunner/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "sysfs_fixture.h"
#include "test_util.h"

namespace fmtrunner {
namespace {

namespace fs = std::filesystem;

// Words are taken from index 2 on, so a command line with no label, or even without a root, gives
// an empty string instead of failing.
TEST(FmtRunner, LabelWordsAreJoinedWithSingleSpaces) {
  EXPECT_EQ(JoinLabel({"fmtrunner", "E:\\"}), "");
  EXPECT_EQ(JoinLabel({"fmtrunner"}), "");
  EXPECT_EQ(JoinLabel({"fmtrunner", "E:\\", "My", "Disk"}), "My Disk");
  // A single argument that already contains a space gives the same label as two separate words.
  EXPECT_EQ(JoinLabel({"fmtrunner", "E:\\", "My Disk"}), "My Disk");
  // ASCII text can be cut at exactly 63 bytes. In the case after this one, byte 63 is 0xA9, a
  // continuation byte, so the cut steps back to 62 instead of leaving half a character.
  EXPECT_EQ(JoinLabel({"fmtrunner", "E:\\", std::string(70, 'a')}), std::string(63, 'a'));
  // 62 bytes, then a two-byte character that does not fit whole.
  EXPECT_EQ(JoinLabel({"f", "E:\\", std::string(62, 'a') + "\xC3\xA9"}), std::string(62, 'a'));
}

TEST(FmtRunner, RootIsALetterAndAColon) {
  EXPECT_EQ(ParseRoot("E:\\"), 'E');
  EXPECT_EQ(ParseRoot("e:"), 'E');
  EXPECT_EQ(ParseRoot("Z:/"), 'Z');
  // These fail for different reasons: too short, four characters long, a digit as the letter, no
  // colon in second place, and a device path, which must not be accepted as a root.
  for (const char* bad : {"", "E", "E:\\x", "1:\\", "EE:", "E;\\", "/dev/sda"})
    EXPECT_EQ(ParseRoot(bad), std::nullopt) << bad;
}

// The label stays one element of the argument list, so its space cannot split it into a second
// argument. The target comes last.
TEST(FmtRunner, FormatterArgumentsKeepTheLabelWhole) {
  EXPECT_EQ(
      FormatterArguments("/img", "My Disk"),
      (std::vector<std::string>{"--quick", "--quiet", "--force", "--label", "My Disk", "/img"}));
  // An empty label drops the option together with its value; otherwise the formatter would take
  // the target path as the label.
  EXPECT_EQ(FormatterArguments("/img", ""),
            (std::vector<std::string>{"--quick", "--quiet", "--force", "/img"}));
}

// Points the drive root at a temporary folder, so that "E:\" leads to the entry drive_e in it and
// a test decides what lies behind a letter. The drive root is shared by the whole process, so the
// destructor puts the old one back; this happens before the members, and with them the folder, are
// destroyed.
class FmtRunnerDrives : public ::testing::Test {
 protected:
  FmtRunnerDrives() : saved_root_(platform::DriveRoot()) { platform::SetDriveRoot(dir_.path()); }
  ~FmtRunnerDrives() override { platform::SetDriveRoot(saved_root_); }
  fs::path Image(const char* name, std::uintmax_t bytes) {
    const fs::path p = dir_ / name;
    // resize_file needs an existing file, so an empty one is created and closed first; growing it
    // fills it with zeros.
    std::ofstream(p).close();
    fs::resize_file(p, bytes);
    return p;
  }
  fs::path Script(const char* name, const char* body) {
    const fs::path p = dir_ / name;
    // The stream is a temporary and closes at the end of this statement. That matters because
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  int Run(const std::vector<std::string>& argv, const Environment& env,
          std::string* out = nullptr) {
    std::ostringstream text;
    const int code = RunFmtRunner(argv, text, env);
    if (out) *out = text.str();
    return code;
  }

  platform_test::TempDir dir_;
  fs::path saved_root_;
};

TEST_F(FmtRunnerDrives, VolumeIsTheImageOrDeviceBehindTheDrive) {
  const fs::path image = Image("disk.img", 4096);
  fs::create_symlink(image, dir_ / "drive_e");
  fs::create_directory(dir_ / "drive_f");
  // The expected path is made canonical too, because VolumeTarget follows symbolic links and the
  // temporary folder's own path may contain some.
  EXPECT_EQ(VolumeTarget('E'), fs::canonical(image));
  EXPECT_EQ(VolumeTarget('F'), std::nullopt);  // a folder is no volume
  EXPECT_EQ(VolumeTarget('G'), std::nullopt);
}

// The missing formatter is noticed before the root is looked at, so the output stops there, with
// neither the "Formatting disk...." nor the "End FmtRunner." line.
TEST_F(FmtRunnerDrives, MissingFormatterFailsWithItsLines) {
  std::string out;
  EXPECT_EQ(Run({"fmtrunner", "E:\\", "A"}, Environment{}, &out), 0);
  EXPECT_EQ(out,
            "Begin FmtRunner.\nArgument 0 is fmtrunner.\nArgument 1 is E:\\.\nArgument 2 is A.\n"
            "Failed to get FormatEx fun.\n");
}

TEST_F(FmtRunnerDrives, FormatterFailureOrNoVolumeIsAFailure) {
  Image("drive_e", 4096);
  platform::FakeClock clock;
  // The fake clock is not advanced here, so the timeout cannot be what fails the run; the exit
  // code 3 is. No unit check is set, which still allows drive_e because it is a regular file.
  Environment env{Script("fail.sh", "exit 3"), &clock, kFormatterTimeout};
  std::string out;
  EXPECT_EQ(Run({"fmtrunner", "E:\\"}, env, &out), 0);
  EXPECT_EQ(out,
            "Begin FmtRunner.\nArgument 0 is fmtrunner.\nArgument 1 is E:\\.\n"
            "Formatting disk....\nEnd FmtRunner.\nFormat failed.\n");
  // The same drive now succeeds with a formatter that returns 0, so the failures below come from
  // the root alone: no volume, not a root, and no argument, which is treated as an empty root.
  env.formatter = Script("ok.sh", "exit 0");
  EXPECT_EQ(Run({"fmtrunner", "E:\\"}, env), 1);
  EXPECT_EQ(Run({"fmtrunner", "Q:\\"}, env), 0);  // no volume behind Q:
  EXPECT_EQ(Run({"fmtrunner", "bad"}, env), 0);
  EXPECT_EQ(Run({"fmtrunner"}, env), 0);
}

TEST_F(FmtRunnerDrives, FormatterThatDoesNotFinishIsAFailure) {
  Image("drive_e", 4096);
  platform::FakeClock clock;
  // With exec, sleep takes the place of the shell, so the process being waited for is the one that
  // hangs and not a parent of it.
  Environment env{Script("hang.sh", "exec sleep 30"), &clock, kFormatterTimeout};
  // Run blocks this thread, so a second one has to move the clock. After 50 ms of real time it
  // jumps one millisecond past the ten-minute limit, and the wait ends without the formatter
  // having exited.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.Advance(kFormatterTimeout + platform::Millis(1));
  });
  std::string out;
  EXPECT_EQ(Run({"fmtrunner", "E:\\"}, env, &out), 0);
  // The thread uses the local clock and must be joined before it goes out of scope; destroying a
  // thread that is still joinable would end the program.
  later.join();
  EXPECT_NE(out.find("Format failed.\n"), std::string::npos);
}

TEST_F(FmtRunnerDrives, FormatsAnImageWithTheLabel) {
  const std::optional<fs::path> formatter = FindFormatter();
  if (!formatter || ::access("/usr/bin/ntfsinfo", X_OK) != 0) GTEST_SKIP() << "no NTFS tools";
  const fs::path image = Image("disk.img", 16 << 20);
  fs::create_symlink(image, dir_ / "drive_e");
  // The real formatter takes real time, so the system clock is used. The 16 MiB image is a regular
  // file and needs no unit check.
  Environment env{formatter, &platform::SystemClock(), kFormatterTimeout};
  std::string out;
  ASSERT_EQ(Run({"fmtrunner", "E:\\", "My", "Disk"}, env, &out), 1) << out;
  EXPECT_NE(out.find("Format succeed.\n"), std::string::npos);
  const std::string ntfsinfo = "/usr/bin/ntfsinfo -m '" + image.string() + "' 2>/dev/null";
  const std::string info = platform_test::CommandOutput(ntfsinfo);
  EXPECT_NE(info.find("Volume Name: My Disk\n"), std::string::npos) << info;
  // An empty label formats too.
  ASSERT_EQ(Run({"fmtrunner", "e:\\"}, env), 1);
  // The image still carried "My Disk" from the first run, so an empty name shows that the second
  // run, started with a lower-case root, really formatted it again.
  EXPECT_NE(platform_test::CommandOutput(ntfsinfo).find("Volume Name: \n"), std::string::npos);
}

// A drive whose volume is a block device: formatted only when it is a unit of
// the maker's USB drive that no system place uses; else refused with its reason
// and the formatter never runs.
TEST_F(FmtRunnerDrives, BlockDeviceIsFormattedOnlyWhenItIsAMakerUnit) {
  using platform::linuxdev::MakerUnitCheck;
  using platform::linuxdev::NodeIdentity;
  using platform::linuxdev::testing::SysfsFixture;
  struct Case {
    const char* what;
    std::function<void(SysfsFixture&)> edit;
    const char* refusal;  // nullptr: formatted
  };
  const Case cases[] = {
      {"the recorded maker drive", [](SysfsFixture&) {}, nullptr},
      {"another maker's drive", [](SysfsFixture& f) { f.makers.clear(); }, "a drive of another maker"},
      {"a partition at /home",
       [](SysfsFixture& f) {
         // The device under test is the whole disk, 8:32, while the added mount is of its
         // partition, 8:33. A disk must be refused when just a part of it is in use.
         f.Write(f.Proc("self/mountinfo"), platform_test::ReadBytes(f.Proc("self/mountinfo")) +
                                               "40 1 8:33 / /home rw - ext4 /dev/sdc1 rw\n");
       },
       "mounted at a system place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SysfsFixture sys;
    // The edit has to come before the check is built below, which is given the fixture's makers at
    // that point.
    c.edit(sys);
    const fs::path node = sys.Node("sdc", NodeIdentity::Kind::kBlock, {8, 32});
    // The link and the marker file may be left from the previous case: create_symlink fails on an
    // existing name, and an old marker would look like a formatter run.
    fs::remove(dir_ / "drive_e");
    fs::create_symlink(node, dir_ / "drive_e");
    const MakerUnitCheck units(sys.roots(), sys.Makers(), sys.Identity());
    platform::FakeClock clock;
    const fs::path ran = dir_ / "ran";
    fs::remove(ran);
    Environment env{Script("ok.sh", ("touch '" + ran.string() + "'").c_str()), &clock,
                    kFormatterTimeout, &units};
    std::string out;
    const int code = Run({"fmtrunner", "E:\\"}, env, &out);
    if (c.refusal == nullptr) {
      EXPECT_EQ(code, 1) << out;
      EXPECT_TRUE(fs::exists(ran));
      continue;
    }
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(ran));
    // The refusal line names the canonical device, not the drive_e link, and sits between the
    // usual start and end lines.
    EXPECT_EQ(out, "Begin FmtRunner.\nArgument 0 is fmtrunner.\nArgument 1 is E:\\.\n"
                   "Formatting disk....\nRefused " + fs::canonical(node).string() + ": " +
                       c.refusal + ".\nEnd FmtRunner.\nFormat failed.\n");
  }
}

TEST_F(FmtRunnerDrives, WithoutTheUnitCheckOnlyImageFilesAreFormatted) {
  EXPECT_EQ(RefusalOf(Image("disk.img", 4096), nullptr), std::nullopt);
  // /dev/null exists but is a character device, and the path in the next check does not exist.
  // Both give the same refusal, since without a unit check a target has to prove to be a regular
  // file.
  EXPECT_EQ(RefusalOf("/dev/null", nullptr), "not an image file");
  EXPECT_EQ(RefusalOf(dir_ / "none", nullptr), "not an image file");
}

}  // namespace
}  // namespace fmtrunner
