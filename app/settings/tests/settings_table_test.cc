// The value forms on a small section of their own, byte for byte.
#include "settings/settings_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "test_util.h"

namespace settings {
namespace {

using platform_test::kBom;
using platform_test::Le;

// Ties a key to a member of the record's DIDeroOption part, so each row below names its field only
// once.
#define F(name) QV_SETTING_FIELD(DIDeroOption, name)

// The last column is the text used when the file lacks the key: ReaderParsesEachForm leaves
// ClusterSize_8_KB out and gets ",". Row order is the order WriteOrder::kWithPath writes, so a row
// added or moved here changes the expected bytes and names in the tests below.
const KeyDef kKeys[] = {
    {u"ActionItem", Form::kDecimal, F(ActionItem), u"0"},
    {u"DoAutoMP", Form::kFlag, F(DoAutoMP), u"0"},
    {u"C51RWClk", Form::kHex, F(C51RWClk), u"0"},
    {u"bReID_Cmd", Form::kHex2, F(bReID_Cmd), u"00"},
    {u"Switch_Speed_Mode", Form::kReal, F(Switch_Speed_Mode), u"15"},
    {u"MPBinFileName", Form::kQuotedText, F(MPBinFileName), u""},
    {u"ClusterSize_8_KB", Form::kClusterList, F(ClusterSize_8_KB), u","},
    {u"UpSpeedVXTypeIdx", Form::kCardModeList, F(UpSpeedVXTypeIdx), u""},
    {u"HiddenQ", Form::kDecimal, F(HiddenQ), u"0"},
};
// An entry gives the first and last key of a run and the key it goes behind, with null meaning the
// end of the section. Both runs here are one key long: HiddenQ goes from last place to just behind
// ActionItem, and DoAutoMP from second place to the end.
const OrderMove kMoves[] = {{u"HiddenQ", u"HiddenQ", u"ActionItem"},
                            {u"DoAutoMP", u"DoAutoMP", nullptr}};
const SectionDef kSection{u"T", kKeys, kMoves};

class FormsTest : public ::testing::Test {
 protected:
  // Gives the fields a test does not set a known value. The writer test relies on it for
  // ClusterSize_8_KB, which stays empty and is still written as ",".
  FormsTest() { std::memset(&rec_, 0, sizeof rec_); }
  std::u16string Path() const { return platform::WindowsPath(dir_.path() / "t.ini"); }
  std::string Bytes() const { return platform_test::ReadBytes(dir_.path() / "t.ini"); }
  platform_test::TempDir dir_;
  _stDIDeroSetting rec_;
};

// Writing is not the mirror of reading for a flag: 2 goes out as 0 here, while
// ReaderParsesEachForm gets 2 back from the text "2".
TEST_F(FormsTest, WriterEmitsEachFormByteExact) {
  auto& o = rec_.DIDeroOption;
  o.ActionItem = -5;
  o.DoAutoMP = 2;
  o.C51RWClk = 0xAB;
  o.bReID_Cmd = 5;
  o.Switch_Speed_Mode = 20.5f;
  // Eight bytes are the three UTF-16 characters and their terminator. The trailing blank shows
  // that the quotes keep it in the file.
  std::memcpy(o.MPBinFileName, u"a, ", 8);
  // 255 marks an unused entry. The 0 set at index 1 is skipped as well without ending the list, so
  // 3, 0, 5 is written as "3, 5".
  std::memset(o.UpSpeedVXTypeIdx, 255, 15);
  o.UpSpeedVXTypeIdx[0] = 3;
  o.UpSpeedVXTypeIdx[1] = 0;
  o.UpSpeedVXTypeIdx[2] = 5;
  o.HiddenQ = 200;
  // The header has no line end here, so the expected bytes also prove that one is supplied before
  // the first key.
  platform::ProfileFile file(Path(), kBom + Le("[T]"));
  WriteSection(file, kSection, WriteOrder::kWithPath, rec_);
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(Bytes(), kBom + Le("[T]\r\nActionItem=-5\r\nDoAutoMP=0\r\nC51RWClk=AB\r\nbReID_Cmd=05\r\n"
                               "Switch_Speed_Mode=20.50\r\nMPBinFileName=\"a, \"\r\n"
                               "ClusterSize_8_KB=\",\"\r\nUpSpeedVXTypeIdx=3, 5\r\nHiddenQ=200\r\n"));
}

TEST_F(FormsTest, StationOrderMovesRunsAfterTheirAnchorOrToTheEnd) {
  std::vector<std::u16string> names;
  for (const KeyDef* k : KeysInOrder(kSection, WriteOrder::kStation)) names.push_back(k->key);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ActionItem", u"HiddenQ", u"C51RWClk", u"bReID_Cmd",
                                                u"Switch_Speed_Mode", u"MPBinFileName",
                                                u"ClusterSize_8_KB", u"UpSpeedVXTypeIdx", u"DoAutoMP"}));
}

// Bad or oversized text never fails the read: "zz" gives 0, and -1 ends up as 255 in the one-byte
// HiddenQ.
TEST_F(FormsTest, ReaderParsesEachForm) {
  platform_test::WriteBytes(dir_.path() / "t.ini",
                            kBom + Le("[T]\r\nActionItem=-5\r\nDoAutoMP=2\r\nC51RWClk=1ab\r\n"
                                      "bReID_Cmd=zz\r\nSwitch_Speed_Mode=20.5\r\n"
                                      "MPBinFileName=\"a, \"\r\nUpSpeedVXTypeIdx= 3,5,20,7\r\n"
                                      "HiddenQ=-1\r\n"));
  platform::ProfileFile file(Path());
  ReadSection(file, kSection, ReadMode::kStation, rec_);
  const auto& o = rec_.DIDeroOption;
  EXPECT_EQ(o.ActionItem, -5);
  EXPECT_EQ(o.DoAutoMP, 2);
  EXPECT_EQ(o.C51RWClk, 0xAB);  // low 8 bits of 0x1AB
  EXPECT_EQ(o.bReID_Cmd, 0);
  EXPECT_FLOAT_EQ(o.Switch_Speed_Mode, 20.5f);
  EXPECT_EQ(std::u16string(o.MPBinFileName), u"a, ");
  EXPECT_EQ(std::u16string(o.ClusterSize_8_KB), u",");
  // The entry 20 ends the list, so the 7 behind it is not stored either and everything after 3 and
  // 5 stays 255.
  BYTE want[15];
  std::memset(want, 255, 15);
  want[0] = 3;
  want[1] = 5;
  EXPECT_EQ(0, std::memcmp(o.UpSpeedVXTypeIdx, want, 15));
  EXPECT_EQ(o.HiddenQ, 255);
}

// These parsers take digits only, with no sign or prefix, so "-3" and "x1" stop at once and give
// 0. In "fFg1" the g ends the number and the 1 behind it is not picked up.
TEST(LeadingNumbers, StopAtTheFirstOtherCharacter) {
  EXPECT_EQ(LeadingDecimal(u"300x"), 300u);
  EXPECT_EQ(LeadingDecimal(u"-3"), 0u);
  EXPECT_EQ(LeadingDecimal(u""), 0u);
  EXPECT_EQ(LeadingHex(u"fFg1"), 0xFFu);
  EXPECT_EQ(LeadingHex(u"x1"), 0u);
}

TEST(CNumbers, HexAndDecimalAsTheCLibraryReadsThem) {
  struct HexCase {
    std::u16string_view text;
    std::uint32_t value;
  };
  // Two rows reach 0xFFFFFFFF by different ways: "-1" is negated within 32 bits, while the nine
  // digits of "123456789" overflow and are clamped. With a 64-bit long, strtoul itself would not
  // clamp the latter.
  const HexCase hex[] = {{u"6e2b", 0x6E2B},     {u"0x6E2B", 0x6E2B},    {u"  16E2B", 0x16E2B},
                         {u"-1", 0xFFFFFFFF},   {u"123456789", 0xFFFFFFFF}, {u"zz", 0},
                         {u"0x", 0},            {u"0xg", 0},           {u"+Ab_", 0xAB}};
  for (const HexCase& c : hex) EXPECT_EQ(ParseHexUlong(c.text), c.value) << platform::ToUtf8(c.text);
  struct DecCase {
    std::u16string_view text;
    std::int32_t value;
  };
  // The lowest value is spelled as a subtraction because 2147483648 does not fit an int literal.
  // In "- 1" the blank after the sign leaves no digits to read, hence 0.
  const DecCase dec[] = {{u" -12x", -12},        {u"+7", 7},           {u"x", 0},
                         {u"", 0},               {u"2147483647", 2147483647},
                         {u"2147483648", 2147483647}, {u"-2147483648", -2147483647 - 1},
                         {u"-99999999999", -2147483647 - 1}, {u"- 1", 0}};
  for (const DecCase& c : dec) EXPECT_EQ(ParseDecimalLong(c.text), c.value) << platform::ToUtf8(c.text);
}

}  // namespace
}  // namespace settings
