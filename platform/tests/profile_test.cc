/*
 * Checks reading and writing of INI-style settings files at several levels: calls that handle one
 * key by path, a file object that gathers changes until it is saved, a document that lives only in
 * memory, and an update that works on raw bytes. Most tests put exact bytes into a temporary
 * folder, call the code with a Windows-style path to the same file, and compare the value read or
 * the whole file. The byte comparisons pin down what a value check would miss: encoding, mark,
 * line ends, spelling and the place of new lines.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "platform/paths.h"
#include "platform/text.h"
#include "test_util.h"

namespace platform {
namespace {

using platform_test::kBom;
using platform_test::Le;
using platform_test::ReadBytes;
using platform_test::TempDir;
using platform_test::WriteBytes;

// Path and Native name the same file: Path in the form the profile functions take, Native for the
// helpers that touch the bytes directly. The test framework builds a new fixture for each test, so
// file names may repeat between tests.
class ProfileTest : public ::testing::Test {
 protected:
  std::u16string Path(const char* name) const { return WindowsPath(dir_.path() / name); }
  std::filesystem::path Native(const char* name) const { return dir_.path() / name; }
  TempDir dir_;
};

TEST_F(ProfileTest, ReadsUtf16WithWindowsRules) {
  WriteBytes(Native("a.ini"),
             kBom + Le("; comment=1\r\n[DIDero]\r\n  ActionItem = 3 \r\nName=\"a, \"\r\n"
                       "Neg=-5\r\nJunk=12abc\r\nText=abc\r\nSingle='q'\r\n[Other]\r\nActionItem=9"));
  std::u16string p = Path("a.ini");
  // Section and key match without regard to case, and the blanks around "ActionItem = 3" do not
  // count.
  EXPECT_EQ(GetPrivateProfileIntW(u"didero", u"ACTIONITEM", 7, p), 3);
  EXPECT_EQ(GetPrivateProfileIntW(u"DIDero", u"Missing", 7, p), 7);
  EXPECT_EQ(GetPrivateProfileIntW(u"DIDero", u"Neg", 0, p), -5);
  // Reading stops at the first character that is no digit, so 12abc gives 12. A key that exists
  // but holds no number gives 0, not the default of 4 passed for Text.
  EXPECT_EQ(GetPrivateProfileIntW(u"DIDero", u"Junk", 0, p), 12);
  EXPECT_EQ(GetPrivateProfileIntW(u"DIDero", u"Text", 4, p), 0);
  EXPECT_EQ(GetPrivateProfileIntW(u"Other", u"ActionItem", 0, p), 9);  // header line without line end
  // One pair of quotes comes off, and the blank inside them stays part of the value.
  EXPECT_EQ(GetPrivateProfileStringW(u"DIDero", u"Name", u"", 260, p), u"a, ");
  EXPECT_EQ(GetPrivateProfileStringW(u"DIDero", u"Single", u"", 260, p), u"q");
  // The size includes room for a terminating zero, as on Windows: 3 leaves two characters of
  // "abc".
  EXPECT_EQ(GetPrivateProfileStringW(u"DIDero", u"Text", u"", 3, p), u"ab");
  EXPECT_EQ(GetPrivateProfileStringW(u"DIDero", u"none", u"dflt", 260, p), u"dflt");
  EXPECT_EQ(GetPrivateProfileStringW(u"Nope", u"Text", u"d", 260, p), u"d");
  // Keys come in file order and in the file's spelling; the comment line and the keys of [Other]
  // are left out.
  EXPECT_EQ(GetPrivateProfileKeys(u"DIDero", p),
            (std::vector<std::u16string>{u"ActionItem", u"Name", u"Neg", u"Junk", u"Text", u"Single"}));
}

TEST_F(ProfileTest, MissingFileReadsDefaults) {
  std::u16string p = Path("none.ini");
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"K", 42, p), 42);
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"x", 260, p), u"x");
  EXPECT_TRUE(GetPrivateProfileKeys(u"S", p).empty());
}

TEST_F(ProfileTest, WritesReplaceInPlaceAppendKeysAndSectionsByteExact) {
  // The export starts a file with the BOM and a header without a line end.
  WriteBytes(Native("w.ini"), kBom + Le("[DIDero]"));
  std::u16string p = Path("w.ini");
  // The header has no line end yet, so this write must add one, or A=1 would run on in the header
  // line.
  ASSERT_TRUE(WritePrivateProfileStringW(u"DIDero", u"A", u"1", p));
  ASSERT_TRUE(WritePrivateProfileStringW(u"DIDero", u"B", u"\"x, \"", p));
  // An empty value is stored as "C=" and does not delete the key.
  ASSERT_TRUE(WritePrivateProfileStringW(u"Other", u"C", u"", p));
  // Matches the line A=1 despite the case; only the value changes, while the spelling and the
  // place stay.
  ASSERT_TRUE(WritePrivateProfileStringW(u"didero", u"a", u"22", p));
  // D belongs after the last key of its section, so it lands before [Other] and not at the end of
  // the file.
  ASSERT_TRUE(WritePrivateProfileStringW(u"DIDero", u"D", u"4", p));
  EXPECT_EQ(ReadBytes(Native("w.ini")),
            kBom + Le("[DIDero]\r\nA=22\r\nB=\"x, \"\r\nD=4\r\n[Other]\r\nC=\r\n"));
}

TEST_F(ProfileTest, KeepsUnknownLinesCommentsAndLineEnds) {
  WriteBytes(Native("lf.ini"), "; top\n[S]\nK=1\nUnknown=zz\n\n[T]\nX=1\n");
  std::u16string p = Path("lf.ini");
  // The new key goes after Unknown=zz and before the blank line that parts the sections, and takes
  // the bare \n the file uses.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"New", u"2", p));
  ASSERT_TRUE(WritePrivateProfileStringW(u"T", u"X", u"3", p));
  EXPECT_EQ(ReadBytes(Native("lf.ini")), "; top\n[S]\nK=1\nUnknown=zz\nNew=2\n\n[T]\nX=3\n");
}

TEST_F(ProfileTest, NewFileIsAnsiAndAnsiStaysAnsi) {
  std::u16string p = Path("new.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"caf\u00e9", p));
  EXPECT_EQ(ReadBytes(Native("new.ini")), "[S]\r\nK=caf\xE9\r\n");
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"", 260, p), u"caf\u00e9");
}

TEST_F(ProfileTest, Utf16FileKeepsCharactersOutsideTheAnsiPage) {
  // The mark alone makes this a UTF-16 file, so the characters written below need not fit the ANSI
  // code page.
  WriteBytes(Native("u.ini"), kBom + Le("[S]\r\n"));
  std::u16string p = Path("u.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"\u4e2d\u6587", p));
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"", 260, p), u"\u4e2d\u6587");
}

TEST_F(ProfileTest, WriteIntoMissingFolderFails) {
  // The write makes a missing file but not a missing folder.
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"1", Path("no/such/dir.ini")));
}

TEST_F(ProfileTest, BatchFileWritesOnceAndOnlyWhenChanged) {
  WriteBytes(Native("b.ini"), kBom + Le("[S]\r\nK=1\r\n"));
  ProfileFile file(Path("b.ini"));
  ASSERT_TRUE(file.existed());
  auto before = std::filesystem::last_write_time(Native("b.ini"));
  ASSERT_TRUE(file.Save());  // nothing changed: the file is not touched
  EXPECT_EQ(std::filesystem::last_write_time(Native("b.ini")), before);
  // i % 26 gives the 26 names Ka to Kz, and later rounds write the same value again. With the K
  // already there that makes the 27 keys counted below.
  for (int i = 0; i < 100; ++i) file.Write(u"S", u"K" + std::u16string(1, u'a' + i % 26), u"v");
  // Changes can be read back from the object before Save puts them into the file.
  EXPECT_EQ(file.GetString(u"S", u"Ka", u"", 260), u"v");
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(GetPrivateProfileKeys(u"S", Path("b.ini")).size(), 27u);
}

TEST_F(ProfileTest, ReadersNeverSeeAHalfWrittenFile) {
  std::u16string p = Path("c.ini");
  // Last stands behind the value that changes, so a reader that met a file cut short would miss
  // it, get the empty default and count a failure.
  WriteBytes(Native("c.ini"), kBom + Le("[S]\r\nK=0\r\nLast=end\r\n"));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (GetPrivateProfileStringW(u"S", u"Last", u"", 260, p) != u"end") bad.fetch_add(1);
    }
  });
  // The value is 1 to 50 characters long, so the file grows and shrinks and Last keeps moving.
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", std::u16string(i % 50 + 1, u'x'), p));
  stop.store(true);
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

// Integer reads as the Windows functions give them: the string reader's text
// (quotes off; empty gives the default), then the system's integer parser.
TEST_F(ProfileTest, IntegerReadTakesQuotesBlanksAndBasePrefixes) {
  // The results follow from how far the parser gets. 0xfg stops at g and gives 15, 0b2 has no
  // valid digit after its prefix and gives 0, and 010 is decimal 10. Large numbers wrap at 32
  // bits: 4294967306 is 2^32 + 10 and gives 10. A quoted blank is not empty, so it gives 0 and not
  // the default 600.
  struct Case {
    std::string value;
    std::int32_t expected;
  } cases[] = {
      {"", 600},         {"\"\"", 600},        {"\"3\"", 3},          {"'8'", 8},
      {"\" 42\"", 42},   {"\"\t7\"", 7},       {"0x2", 2},            {"0X1f", 31},
      {"0b101", 5},      {"0B11", 3},          {"0o17", 15},          {"-0x10", -16},
      {"+7", 7},         {"-5", -5},           {"010", 10},           {"12abc", 12},
      {"abc", 0},        {"0x", 0},            {"0b2", 0},            {"0xfg", 15},
      {"4294967295", -1}, {"4294967306", 10},  {"\"-0b1\"", -1},      {"\" \"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteBytes(Native("i.ini"), "[FlashSetting]\r\nInitITimeout=" + c.value + "\r\n");
    EXPECT_EQ(GetPrivateProfileIntW(u"FlashSetting", u"InitITimeout", 600, Path("i.ini")),
              c.expected);
  }
}

// Files with a UTF-8 or a big-endian UTF-16 mark are read whole and written
// back in their own form, mark included.
TEST_F(ProfileTest, Utf8AndBigEndianFilesKeepTheirForm) {
  const std::string utf8_mark = "\xEF\xBB\xBF";
  WriteBytes(Native("u8.ini"), utf8_mark + "[S]\r\nK=\xE6\x95\xB0\r\n");
  std::u16string p = Path("u8.ini");
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"", 260, p), u"\u6570");
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"L", u"\u4e2d", p));
  // The new key is written in UTF-8 as well: U+4E2D becomes E4 B8 AD.
  EXPECT_EQ(ReadBytes(Native("u8.ini")), utf8_mark + "[S]\r\nK=\xE6\x95\xB0\r\nL=\xE4\xB8\xAD\r\n");

  // Builds a big-endian file: the mark FE FF, then the high byte of each unit before the low one,
  // so U+4E2D becomes 4E 2D.
  auto be = [](const std::u16string& text) {
    std::string out("\xFE\xFF", 2);
    for (char16_t c : text) {
      out.push_back(static_cast<char>(c >> 8));
      out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
  };
  WriteBytes(Native("be.ini"), be(u"[S]\r\nK=12\r\nT=\u4e2d\r\n"));
  p = Path("be.ini");
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"K", 0, p), 12);
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"T", u"", 260, p), u"\u4e2d");
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"3", p));
  EXPECT_EQ(ReadBytes(Native("be.ini")), be(u"[S]\r\nK=3\r\nT=\u4e2d\r\n"));
}

// Bytes that Windows-1252 leaves undefined come back unchanged when any key
// of the file is written.
TEST_F(ProfileTest, AnsiFileKeepsUndefinedBytesThroughAWrite) {
  SetAnsiCodePage(1252);
  const std::string text = "[S]\r\nOdd=\x81\x8D\x8F\x90\x9D\r\nEuro=\x80\xE9\r\n";
  WriteBytes(Native("a.ini"), text);
  std::u16string p = Path("a.ini");
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"Euro", u"", 260, p), u"\u20ac\u00e9");
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"1", p));
  EXPECT_EQ(ReadBytes(Native("a.ini")), text + "K=1\r\n");
}

// Whether a file's bytes can be the text a settings file is: the forms the
// reader takes, whole, with no control characters in them.
TEST_F(ProfileTest, TextTestTakesEachFormWholeAndNothingElse) {
  SetAnsiCodePage(1252);
  const std::string le = kBom + ToUtf16LeBytes(u"[S]\r\nK=\u4e2d\r\n");
  struct Case {
    const char* what;
    std::string bytes;
    bool text;
  };
  // Bytes that contain zeros are built with an explicit length, since a plain literal would end at
  // the first zero. 3D D8 00 DE is the pair D83D DE00; either half alone is refused. UTF-16 text
  // without its mark counts as ANSI, where the zero high bytes are control characters.
  const Case cases[] = {
      {"UTF-16LE", le, true},
      {"UTF-16LE, a byte short", le.substr(0, le.size() - 1), false},
      {"UTF-16LE, a surrogate pair", kBom + Le("[S]\r\nK=") + std::string("\x3D\xD8\x00\xDE", 4), true},
      {"UTF-16LE, a lone high surrogate", kBom + Le("[S]\r\nK=") + std::string("\x3D\xD8", 2) + Le("x"), false},
      {"UTF-16LE, a lone low surrogate", kBom + Le("K=") + std::string("\x00\xDE", 2), false},
      {"UTF-16LE, a NUL", kBom + Le("[S]\r\nK=1") + std::string(2, '\0'), false},
      {"UTF-16BE", std::string("\xFE\xFF\x00[\x00S\x00]\x00\r\x00\n", 12), true},
      {"UTF-16BE, a byte short", std::string("\xFE\xFF\x00[\x00S\x00", 7), false},
      {"UTF-8", "\xEF\xBB\xBF[S]\r\nK=\xE6\x95\xB0\r\n", true},
      {"UTF-8, a sequence cut", "\xEF\xBB\xBF[S]\r\nK=\xE6\x95", false},
      {"ANSI with tabs and the undefined bytes", "[S]\r\n\tK=\x81\x8D\xE9\n", true},
      {"UTF-16LE without its mark", Le("[S]\r\nK=1\r\n"), false},
      {"ANSI with a control character", "[S]\r\nK=\x1B[0m\r\n", false},
      {"empty", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsProfileText(c.bytes), c.text) << c.what;
}

TEST_F(ProfileTest, SectionsAreTakenAndReplacedWhole) {
  ProfileDocument doc = ProfileDocument::Parse("; top\r\n[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n[a]\r\nZ=3");
  EXPECT_FALSE(doc.ends_with_line_end());
  // The name finds the first section, [A], not the later [a], and the blank line counts as part of
  // the body.
  EXPECT_EQ(doc.SectionBody(u"a"), (std::vector<std::u16string>{u"X=1", u""}));
  EXPECT_EQ(doc.SectionBody(u"C"), std::nullopt);
  // Replaces the whole body, so the blank line before [B] goes too, while the second section [a]
  // keeps Z=3.
  doc.ReplaceSection(u"A", {u"X=9", u"W=8"});
  // A section that does not exist is added at the end; Z=3 needs a line end first.
  doc.ReplaceSection(u"C", {u"V=7"});
  EXPECT_TRUE(doc.ends_with_line_end());
  EXPECT_EQ(doc.Serialize(), "; top\r\n[A]\r\nX=9\r\nW=8\r\n[B]\r\nY=2\r\n[a]\r\nZ=3\r\n[C]\r\nV=7\r\n");
}

// A document read and changed key by key answers as the same text read afresh:
// the first section of a name and the first line of a key win, lines before the
// first header belong to no section, a new key goes after the section's last
// line that is not blank, and a key that reads as a header starts a section.
TEST_F(ProfileTest, ChangedDocumentReadsAsItsTextReadAgain) {
  struct Case {
    const char* file;
    std::vector<std::array<const char16_t*, 3>> sets;  // section, key, value
    const char* text;
    std::vector<std::array<const char16_t*, 3>> reads;  // section, key, value ("" = missing)
  };
  // In the first case Z becomes a new key of the first [A], although the later [a] has one. In the
  // second the line "[C]=" reads as a header, so Z=3 lands below it and is no key of A. In the
  // third "[M=2" has no closing bracket and starts a section named "M=2"; L must go before it, and
  // M still needs a header of its own.
  const Case cases[] = {
      {"K=0\r\n[A]\r\nX=1\r\nx=2\r\n\r\n[B]\r\nY=2\r\n[a]\r\nZ=3\r\n",
       {{u"a", u"W", u"4"}, {u"A", u"X", u"5"}, {u"a", u"Z", u"6"}, {u"b", u"Y", u"7"}},
       "K=0\r\n[A]\r\nX=5\r\nx=2\r\nW=4\r\nZ=6\r\n\r\n[B]\r\nY=7\r\n[a]\r\nZ=3\r\n",
       {{u"A", u"K", u""}, {u"A", u"W", u"4"}, {u"a", u"Z", u"6"}, {u"B", u"Y", u"7"}}},
      {"[A]\r\nX=1\r\n[B]\r\nY=2\r\n",
       {{u"A", u"[C]", u""}, {u"C", u"Z", u"3"}, {u"B", u"Y", u"4"}},
       "[A]\r\nX=1\r\n[C]=\r\nZ=3\r\n[B]\r\nY=4\r\n",
       {{u"A", u"Z", u""}, {u"C", u"Z", u"3"}, {u"B", u"Y", u"4"}}},
      {"", {{u"N", u"K", u"1"}, {u"N", u"[M", u"2"}, {u"M", u"K", u"3"}, {u"N", u"L", u"4"}},
       "[N]\r\nK=1\r\nL=4\r\n[M=2\r\n[M]\r\nK=3\r\n",
       {{u"N", u"K", u"1"}, {u"N", u"L", u"4"}, {u"M=2", u"K", u""}, {u"M", u"K", u"3"}}},
  };
  for (const Case& c : cases) {
    ProfileDocument doc = ProfileDocument::Parse(c.file);
    for (const auto& [section, key, value] : c.sets) doc.Set(section, key, value);
    EXPECT_EQ(doc.Serialize(), c.text) << c.file;
    // Reading the text afresh shows up any state in the changed document that no longer fits its
    // lines.
    const ProfileDocument again = ProfileDocument::Parse(doc.Serialize());
    for (const auto& [section, key, value] : c.reads) {
      const auto expected = *value ? std::optional<std::u16string>(value) : std::nullopt;
      EXPECT_EQ(doc.RawValue(section, key), expected) << c.file << " " << ToUtf8(key);
      EXPECT_EQ(again.RawValue(section, key), expected) << c.file << " " << ToUtf8(key);
    }
  }
}

TEST_F(ProfileTest, UpdateRewritesTheFileInOneHoldOrLeavesIt) {
  WriteBytes(Native("u.ini"), "old");
  const std::u16string p = Path("u.ini");
  // The callback gets the old bytes and returns the new ones; returning nothing, as further down,
  // leaves the file alone and makes the call return false.
  EXPECT_TRUE(UpdateProfileBytes(p, [](const std::optional<std::string>& old) {
    return std::optional<std::string>(old.value_or("?") + "+new");
  }));
  EXPECT_EQ(ReadBytes(Native("u.ini")), "old+new");
  EXPECT_FALSE(UpdateProfileBytes(p, [](const std::optional<std::string>&) { return std::optional<std::string>(); }));
  EXPECT_EQ(ReadBytes(Native("u.ini")), "old+new");
  // Starts with a value, so finding nullopt afterwards proves that the callback ran and was told
  // there is no file.
  std::optional<std::string> seen = "unset";
  EXPECT_TRUE(UpdateProfileBytes(Path("none.ini"), [&](const std::optional<std::string>& old) {
    seen = old;
    return std::optional<std::string>("made");
  }));
  EXPECT_EQ(seen, std::nullopt);
  EXPECT_EQ(ReadBytes(Native("none.ini")), "made");
}

}  // namespace
}  // namespace platform
