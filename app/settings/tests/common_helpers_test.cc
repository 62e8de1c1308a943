/*
 * Checks number parsing, cluster size tables, file and tree helpers and the program folder lookup
 * against fixed expected values. The pure functions run through tables whose rows sit on both
 * sides of a limit. The file tests share a fixture that builds a fresh tree with Write and hands
 * its paths over through Win. Failures are expected as plain values, 0 or empty text, so the tests
 * pin what a caller gets when a path is missing or a result does not fit.
 */
#include "settings/common_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "test_util.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

TEST(ParseDecimalU64, ReadsLeadingDigits) {
  struct Case {
    std::u16string_view text;
    std::uint64_t value;
  };
  // The first row is the largest 64-bit value and the second is one more: overflow gives 0,
  // neither a wrapped nor a clamped number. Blanks and signs are not skipped, so " 7" and "+7"
  // have no leading digit and give 0 too.
  const Case cases[] = {
      {u"18446744073709551615", 18446744073709551615ull},
      {u"18446744073709551616", 0},
      {u"99999999999999999999", 0},
      {u"123abc", 123},
      {u"-5", 0},
      {u" 7", 0},
      {u"+7", 0},
      {u"", 0},
      {u"0042", 42},
      {u"1000000", 1000000},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimalU64(c.text), c.value);
}

TEST(DecideFATClusterSize, FollowsTheDiskSizeTables) {
  struct Case {
    int type;
    std::uint32_t sectors;
    std::uint8_t spc;
  };
  // Upper limits belong to their row: for type 16, 32680 sectors still give 2 and 32681 give 4. A
  // 0 means no cluster size applies, as for a disk too small (16 with 8400), too large (16 with
  // 4194305) or an unknown type (12).
  const Case cases[] = {
      {-1, 2097152, 32},   {-1, 2097153, 8},     {-1, 8400, 0},        {16, 8400, 0},
      {16, 8401, 2},       {16, 32680, 2},       {16, 32681, 4},       {16, 262144, 4},
      {16, 524288, 8},     {16, 1048576, 16},    {16, 1048577, 32},    {16, 4194304, 64},
      {16, 4194305, 0},    {16, 0xFFFFFFFF, 0},  {32, 66600, 0},       {32, 66601, 1},
      {32, 532480, 1},     {32, 532481, 8},      {32, 16777216, 8},    {32, 33554432, 16},
      {32, 67108864, 32},  {32, 67108865, 64},   {32, 0xFFFFFFFF, 64}, {12, 100000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecideFATClusterSize(c.type, c.sectors), c.spc) << c.type << " " << c.sectors;
}

TEST(GetExFatClusterSize, FirstRowAboveTheSize) {
  // Here a limit belongs to the next row, unlike in the FAT table: 2076671 sectors give 32 and
  // 2076672 already give 64. From 4294705152 sectors on the result is 0.
  const std::pair<std::uint64_t, std::uint32_t> cases[] = {
      {0, 32},           {2076671, 32},      {2076672, 64},         {66945023, 64},
      {66945024, 256},   {268173311, 256},   {268173312, 512},      {1073479679, 512},
      {1073479680, 1024}, {4294705151, 1024}, {4294705152, 0},      {1ull << 40, 0},
  };
  for (const auto& [sectors, spc] : cases) EXPECT_EQ(GetExFatClusterSize(sectors), spc) << sectors;
}

// A fresh folder per test; paths handed to the helpers in Windows form.
class FileHelpers : public ::testing::Test {
 protected:
  std::u16string Win(const fs::path& rel) const { return platform::WindowsPath(root_ / rel); }
  void Write(const fs::path& rel, const std::string& content) const {
    fs::create_directories((root_ / rel).parent_path());
    // Binary mode keeps the byte count equal to the content's length, which the size and digest
    // tests rely on.
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }

  // Must stay declared before root_: members are initialised in this order, and root_ reads its
  // path from dir_.
  platform_test::TempDir dir_;
  const fs::path root_ = dir_.path();
};

TEST_F(FileHelpers, FileSize) {
  Write("empty.bin", "");
  Write("big.bin", std::string(16385, 'q'));
  fs::create_directories(root_ / "folder");
  EXPECT_EQ(GetFileSizeByPath(Win("big.bin")), 16385u);
  // An empty file, a missing one and a folder all give 0, so the result alone cannot tell them
  // apart.
  EXPECT_EQ(GetFileSizeByPath(Win("empty.bin")), 0u);
  EXPECT_EQ(GetFileSizeByPath(Win("missing.bin")), 0u);
  EXPECT_EQ(GetFileSizeByPath(Win("folder")), 0u);
}

TEST_F(FileHelpers, CompareByDigest) {
  const std::string content(40000, 'z');
  // The copies differ in the last of 40000 bytes, so a digest that stopped early would call them
  // equal.
  std::string changed_last = content;
  changed_last.back() = 'y';
  Write("a.bin", content);
  Write("b.bin", content);
  Write("c.bin", changed_last);
  Write("short.bin", content.substr(0, 16384));
  Write("e1.bin", "");
  Write("e2.bin", "");
  fs::create_directories(root_ / "folder");
  EXPECT_EQ(CompareFilesByMD5(Win("a.bin"), Win("b.bin")), 1);
  EXPECT_EQ(CompareFilesByMD5(Win("a.bin"), Win("c.bin")), 0);
  EXPECT_EQ(CompareFilesByMD5(Win("a.bin"), Win("short.bin")), 0);
  EXPECT_EQ(CompareFilesByMD5(Win("e1.bin"), Win("e2.bin")), 1);
  EXPECT_EQ(CompareFilesByMD5(Win("e1.bin"), Win("missing.bin")), 0);
  // A file that cannot be read is never equal, not even to itself; two empty files are, since both
  // have a digest.
  EXPECT_EQ(CompareFilesByMD5(Win("missing.bin"), Win("missing.bin")), 0);
  EXPECT_EQ(CompareFilesByMD5(Win("folder"), Win("folder")), 0);
}

TEST_F(FileHelpers, CountsFilesAndFoldersAndTracesFolders) {
  Write("one.txt", "1");
  Write("two.txt", "2");
  for (const char* f : {"sub/a", "sub/b", "sub/c"}) Write(f, "x");
  platform::DebugCapture capture;
  // Folders count as well: two files, the folder "sub" and its three files make 6. The trace holds
  // a line for "sub" but none for the start folder.
  EXPECT_EQ(CountFilesRecursive(Win("")), 6u);
  EXPECT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Count(Win("sub") + u"\n"), 1u);
  EXPECT_EQ(CountFilesRecursive(Win("sub")), 3u);
}

TEST_F(FileHelpers, SkipsSystemVolumeInformationAnywhere) {
  Write("one.txt", "1");
  Write("System Volume Information/IndexerVolumeGuid", "g");
  Write("sub/x", "x");
  Write("sub/System Volume Information/deep/y", "y");
  Write("System Volume Information.txt", "file of that name counts");
  Write("system volume information/z", "other case counts");
  platform::DebugCapture capture;
  // The 6 are one.txt, sub, sub/x, the .txt file, the lower-case folder and its z. The match is on
  // the exact name and case, and a skipped folder hides its whole content.
  EXPECT_EQ(CountFilesRecursive(Win("")), 6u);
  EXPECT_FALSE(capture.Contains(u"System Volume Information"));
}

TEST_F(FileHelpers, MissingFolderCountsNothingAndLinksAreNotFollowed) {
  EXPECT_EQ(CountFilesRecursive(Win("missing")), 0u);
  Write("sub/a", "x");
  // The link points back at the root, so following it would walk in circles. It still counts as
  // one entry: sub, sub/a and loop make 3.
  fs::create_directory_symlink(root_, root_ / "sub" / "loop");
  platform::DebugCapture capture;
  EXPECT_EQ(CountFilesRecursive(Win("")), 3u);
}

// Sizes above 4 GiB are sparse files: the sum must not lose their high bits.
TEST_F(FileHelpers, FolderBytesCountsWholeTreeIn64BitsWithoutLinks) {
  Write("a.bin", std::string(1000, 'a'));
  Write("deep/er/b.bin", std::string(24, 'b'));
  {
    std::ofstream big(root_ / "deep" / "big.bin", std::ios::binary);
    // Writing one byte at offset 2^32 + 5 makes the size 2^32 + 6 without filling the gap.
    big.seekp((std::streamoff{1} << 32) + 5);
    big.put('z');
  }
  fs::create_directory_symlink(root_ / "deep", root_ / "loop");
  EXPECT_EQ(FolderBytes(Win("")), 1000u + 24u + (std::uint64_t{1} << 32) + 6u);
  EXPECT_EQ(FolderBytes(Win("deep/er")), 24u);
  EXPECT_EQ(FolderBytes(Win("missing")), 0u);
}

TEST(GetOwnModuleName, WritesTheProgramFolder) {
  std::array<char16_t, kModuleNameChars> out;
  // The filler shows that the terminators checked below were written by the call and were not
  // there before.
  out.fill(u'#');
  GetOwnModuleName(out);
  const std::u16string folder(out.data());
  EXPECT_EQ(folder, platform::ProgramFolder());
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), u'\\');
  EXPECT_EQ(out.back(), u'\0');
}

TEST(GetOwnModuleName, FolderThatDoesNotFitGivesEmptyText) {
  const std::size_t size = platform::ProgramFolder().size();
  std::array<char16_t, 8> small;
  small.fill(u'#');
  // With a folder text of 8 or more characters, the terminator has no room in the array; a shorter
  // one would make this test meaningless.
  ASSERT_GE(size, small.size());
  GetOwnModuleName(small);
  EXPECT_EQ(small[0], u'\0');
  EXPECT_EQ(small[7], u'\0');
}

}  // namespace
}  // namespace qv
