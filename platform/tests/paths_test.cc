/*
 * Tests the mapping between Windows-style and native paths. Drive letters become folders under a
 * settable root, Z stands for the native root, and names are matched to existing files regardless
 * of case.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace platform {
namespace {

using platform_test::TempDir;

TEST(Paths, ProgramFolderIsWindowsFormWithTrailingBackslash) {
  std::u16string folder = ProgramFolder();
  ASSERT_GE(folder.size(), 4u);
  EXPECT_EQ(folder.substr(0, 3), u"Z:\\");
  EXPECT_EQ(folder.back(), u'\\');
  // Appending an empty name adds a trailing separator, since a path with one does not compare
  // equal to the same path without it.
  EXPECT_EQ(NativePath(folder), ProgramFolderNative() / "");
  EXPECT_EQ(NativePath(ProgramPath()).parent_path(), ProgramFolderNative());
}

TEST(Paths, DriveLettersMapUnderTheDriveRoot) {
  TempDir dir;
  SetDriveRoot(dir.path());
  EXPECT_EQ(NativePath(u"C:\\QVLOG\\a.txt"), dir.path() / "drive_c/QVLOG/a.txt");
  EXPECT_EQ(NativePath(u"d:/x"), dir.path() / "drive_d/x");
  // Z leads to the native root whatever drive root is set.
  EXPECT_EQ(NativePath(u"Z:\\tmp\\x"), std::filesystem::path("/tmp/x"));
  EXPECT_EQ(NativePath(u"C:\\QVLOG\\"), dir.path() / "drive_c/QVLOG/");
  // The drive root is global, so it is reset before the temporary folder goes away.
  SetDriveRoot({});
}

TEST(Paths, RelativeAndNativePathsKeepTheirForm) {
  EXPECT_EQ(NativePath(u"Configuration\\DIDero.ini"), std::filesystem::path("Configuration/DIDero.ini"));
  EXPECT_EQ(NativePath(u"/tmp/a/b"), std::filesystem::path("/tmp/a/b"));
  // An absolute path gains the Z drive, while a relative one just has its separators changed.
  EXPECT_EQ(WindowsPath("/tmp/a"), u"Z:\\tmp\\a");
  EXPECT_EQ(WindowsPath("a/b"), u"a\\b");
}

TEST(Paths, NamesMatchCaseInsensitivelyWhenNotExact) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "Bin/AA01");
  platform_test::WriteBytes(dir.path() / "Bin/AA01/Code.BIN", "x");
  std::u16string base = WindowsPath(dir.path());
  EXPECT_EQ(NativePath(base + u"\\bin\\aa01\\code.bin"), dir.path() / "Bin/AA01/Code.BIN");
  // A name that does not exist in any case stays as written.
  EXPECT_EQ(NativePath(base + u"\\BIN\\new.txt"), dir.path() / "Bin/new.txt");
  // As spelt: the same mapping without a look at the folders.
  EXPECT_EQ(NativePathAsSpelt(base + u"\\bin\\aa01\\code.bin"), dir.path() / "bin/aa01/code.bin");
  EXPECT_EQ(NativePathAsSpelt(u"C:\\QVLOG\\"), DriveRoot() / "drive_c/QVLOG/");
  EXPECT_EQ(NativePathAsSpelt(u"Configuration\\DIDero.ini"), std::filesystem::path("Configuration/DIDero.ini"));
  // An exact spelling that exists wins over another that matches in case only.
  std::filesystem::create_directories(dir.path() / "bin/aa01");
  // Both spellings now exist side by side, which takes a file system that distinguishes case. Each
  // request must then reach the file spelt exactly as asked.
  platform_test::WriteBytes(dir.path() / "bin/aa01/code.bin", "y");
  EXPECT_EQ(NativePath(base + u"\\bin\\aa01\\code.bin"), dir.path() / "bin/aa01/code.bin");
  EXPECT_EQ(NativePath(base + u"\\Bin\\AA01\\Code.BIN"), dir.path() / "Bin/AA01/Code.BIN");
}

}  // namespace
}  // namespace platform
