#include "utility/utility.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/paths.h"
#include "test_util.h"

namespace utility {
namespace {

TEST(Utility, TokensCountEmptyOnes) {
  int n = -1;
  EXPECT_EQ(GetTokenCount(u"8G,16G,,,", u',', &n), 1);
  EXPECT_EQ(n, 5);
  GetTokenCount(u"", u',', &n);
  EXPECT_EQ(n, 0);
  GetTokenCount(u"3", u',', &n);
  EXPECT_EQ(n, 1);
}

TEST(Utility, TokenStringByNumber) {
  std::u16string t;
  EXPECT_EQ(GetTokenString(u"8G,16G,,,32G", u',', 2, &t), 1);
  EXPECT_EQ(t, u"16G");
  EXPECT_EQ(GetTokenString(u"8G,16G,,,32G", u',', 3, &t), 1);
  EXPECT_EQ(t, u"");
  EXPECT_EQ(GetTokenString(u"8G,16G,,,32G", u',', 5, &t), 1);
  EXPECT_EQ(t, u"32G");
  EXPECT_EQ(GetTokenString(u"8G,16G", u',', 3, &t), 0);
  EXPECT_EQ(GetTokenString(u"8G,16G", u',', 0, &t), 0);
  EXPECT_EQ(GetTokenString(u"abcdef", u',', 1, &t, 4), 1);
  EXPECT_EQ(t, u"abc");
}

TEST(Utility, LastToken) {
  std::u16string t;
  EXPECT_EQ(GetLastTokenString(u"C:\\a\\b\\file.ini", u'\\', &t), 1);
  EXPECT_EQ(t, u"file.ini");
  GetLastTokenString(u"plain", u'\\', &t);
  EXPECT_EQ(t, u"plain");
  GetLastTokenString(u"a,", u',', &t);
  EXPECT_EQ(t, u"");
}

TEST(Utility, ByteOrderSwaps) {
  EXPECT_EQ(SwapWord(0x1234), 0x3412);
  EXPECT_EQ(ReverseWord(0xA0B1), 0xB1A0);
  EXPECT_EQ(ReverseDword(0x11223344u), 0x44332211u);
}

TEST(Utility, FileEncodingFromTheByteOrderMark) {
  platform_test::TempDir dir;
  struct Case {
    std::string bytes;
    int want;
  } cases[] = {{"\xFF\xFE[\0", 1}, {"[S]\r\n", 0}, {"", 0}, {"\xFE\xFF", 0}};
  for (const auto& c : cases) {
    auto p = dir.path() / "f.txt";
    platform_test::WriteBytes(p, c.bytes);
    std::FILE* f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(GetFileEncodingType(f), c.want);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
  }
}

TEST(Utility, ModuleNameAndFolder) {
  std::u16string full, folder;
  GetModuleNameInfo(&full, &folder);
  EXPECT_EQ(folder, platform::ProgramFolder());
  EXPECT_EQ(full.substr(0, folder.size()), folder);
  EXPECT_GT(full.size(), folder.size());
}

TEST(Utility, FileVersionFromAnEmbeddedMarker) {
  platform_test::TempDir dir;
  auto p = dir.path() / "lib.so";
  const char kBytes[] = "junk\x01QVFILEVERSION=\0more\x01QVFILEVERSION=2.3.4.5\0tail";
  platform_test::WriteBytes(p, std::string(kBytes, sizeof kBytes - 1));
  std::u16string v;
  EXPECT_EQ(GetFileVerInfo(platform::WindowsPath(p), &v), 1);
  EXPECT_EQ(v, u"2.3.4.5");
  platform_test::WriteBytes(p, "no version here");
  EXPECT_EQ(GetFileVerInfo(platform::WindowsPath(p), &v), 0);
  EXPECT_EQ(GetFileVerInfo(platform::WindowsPath(dir.path() / "missing"), &v), 0);
}

// The file is read a MiB at a time: a marker and its text found wherever they
// fall across the pieces, and a marker whose text runs past 64 characters or
// past the end of the file passed over.
TEST(Utility, FileVersionAcrossTheFilesPieces) {
  platform_test::TempDir dir;
  const auto p = dir.path() / "big.exe";
  const std::string marker("\x01QVFILEVERSION=");
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (std::size_t at = kMiB - 30; at <= kMiB + 2; ++at) {
    SCOPED_TRACE(at);
    platform_test::WriteBytes(p, std::string(at, 'x') + marker + "7.6.5.4" + std::string(1, '\0') + "tail");
    std::u16string v;
    EXPECT_EQ(GetFileVerInfo(platform::WindowsPath(p), &v), 1);
    EXPECT_EQ(v, u"7.6.5.4");
  }
  const std::string too_long = marker + std::string(65, '9') + std::string(1, '\0');
  platform_test::WriteBytes(p, std::string(kMiB - 10, 'x') + too_long + marker + "1.0" + std::string(1, '\0'));
  std::u16string v;
  EXPECT_EQ(GetFileVerInfo(platform::WindowsPath(p), &v), 1);
  EXPECT_EQ(v, u"1.0");
  platform_test::WriteBytes(p, std::string(2 * kMiB + 5, 'x') + marker + "1.2");
  EXPECT_EQ(GetFileVerInfo(platform::WindowsPath(p), &v), 0);
}

TEST(Utility, DebugMessageCarriesTagAndFormattedText) {
  platform::DebugCapture cap;
  OutputDbgEncMsg(u"QV520DIDero_201012D", 1, u"[%d][INFO][%s].x\n", 2, u"Fn");
  ASSERT_EQ(cap.Lines().size(), 1u);
  EXPECT_EQ(cap.Lines()[0], u"QV520DIDero_201012D: [2][INFO][Fn].x\n");
}

}  // namespace
}  // namespace utility
