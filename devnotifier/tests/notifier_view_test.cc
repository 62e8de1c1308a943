// The window's texts per language, what it shows for a slot, and the record
// dump line for line.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "devnotifier/notifier_view.h"
#include "platform/text.h"

namespace devnotifier {
namespace {

// Fixes what the notifier's presentation layer returns for given inputs, without opening a window
// or a device. A locale name selects a language, the language selects a text table with its code
// page, and the loaded texts feed the view built for a slot. The view tests share a fixture
// holding one set of device tables and the English texts. The dump tests fill a single record by
// hand and compare the returned lines, so wording, order and line count are all part of the
// contract.
std::string U8(const std::u16string& s) { return platform::ToUtf8(s); }

// Among these cases only zh_TW gives Traditional Chinese. The other zh locales, zh_HK and zh_MO
// included, give Simplified, and ja_JP or an empty name falls back to English.
TEST(NotifierTexts, TheLocaleChoosesTheColumn) {
  const struct {
    const char* locale;
    qv::UiLanguage language;
  } cases[] = {
      {"zh_TW.UTF-8", qv::UiLanguage::kTraditionalChinese}, {"zh_HK.UTF-8", qv::UiLanguage::kSimplifiedChinese},
      {"zh_SG", qv::UiLanguage::kSimplifiedChinese},        {"zh_MO.UTF-8", qv::UiLanguage::kSimplifiedChinese},
      {"zh_CN.GB2312", qv::UiLanguage::kSimplifiedChinese}, {"en_US.UTF-8", qv::UiLanguage::kEnglish},
      {"ja_JP.UTF-8", qv::UiLanguage::kEnglish},            {"", qv::UiLanguage::kEnglish},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::ChooseUiLanguage(c.locale), c.language) << c.locale;
    // LC_ALL wins over LANG, as for the station.
    auto env = [&](const char* name) -> const char* {
      // The fake environment puts the case in LC_ALL and a constant zh_TW in LANG. If LANG were
      // read first, en_US.UTF-8 would come out as Traditional Chinese and the check would fail.
      if (std::strcmp(name, "LC_ALL") == 0) return c.locale;
      if (std::strcmp(name, "LANG") == 0) return "zh_TW.UTF-8";
      return nullptr;
    };
    // The empty name is left out here because POSIX treats an empty LC_ALL as unset. LANG's zh_TW
    // could then decide, and the English expected for the direct call would not apply.
    if (*c.locale) {
      EXPECT_EQ(qv::ChooseUiLanguage(qv::UserLocaleName(env)), c.language) << c.locale;
    }
  }
}

TEST(NotifierTexts, EachColumnConvertsFromItsCodePage) {
  // Code page 65001 is UTF-8, 950 is Big5 and 936 is GBK. A table's bytes only decode correctly
  // with its own page, so text and code page have to change together.
  EXPECT_EQ(UiTextTable(qv::UiLanguage::kEnglish).code_page, 65001);
  EXPECT_EQ(UiTextTable(qv::UiLanguage::kTraditionalChinese).code_page, 950);
  EXPECT_EQ(UiTextTable(qv::UiLanguage::kSimplifiedChinese).code_page, 936);
  // The index is the text's fixed position, the same in all three languages, so inserting a text
  // in the middle shifts every later row. Index 5 has no row here.
  const struct {
    std::size_t index;
    std::u16string english, traditional, simplified;
  } rows[] = {
      {0, u"Security Manager", u"\u5B89\u5168\u7BA1\u7406\u54E1", u"\u5B89\u5168\u7BA1\u7406\u5458"},
      {1, u"Security Information", u"\u5B89\u5168\u8CC7\u8A0A", u"\u5B89\u5168\u8D44\u8BAF"},
      {2, u"Please Enter Password", u"\u8ACB\u8F38\u5165\u5BC6\u78BC", u"\u8BF7\u8F93\u5165\u5BC6\u7801"},
      {3, u"Password Hint", u"\u5BC6\u78BC\u63D0\u793A", u"\u5BC6\u7801\u63D0\u793A"},
      {4, u"Password Incorrect", u"\u5BC6\u78BC\u932F\u8AA4", u"\u5BC6\u7801\u9519\u8BEF"},
      {6, u"Lock", u"\u4E0A\u9396", u"\u4E0A\u9501"},
      {7, u"Unlock", u"\u89E3\u9396", u"\u89E3\u9501"},
      {8, u"Retry Count Remains", u"\u5269\u9918\u91CD\u8A66\u6B21\u6578", u"\u5269\u4F59\u91CD\u8BD5\u6B21\u6570"},
      {9, u"Exceed Retry Limit", u"\u8D85\u904E\u91CD\u8A66\u6B21\u6578", u"\u8D85\u8FC7\u91CD\u8BD5\u6B21\u6570"},
      {10, u"Lock FAIL", u"\u4E0A\u9396\u5931\u6557", u"\u4E0A\u9501\u5931\u8D25"},
      {11, u"Unlock FAIL", u"\u89E3\u9396\u5931\u6557", u"\u89E3\u9501\u5931\u8D25"},
      {12, u"Get Device Info FAIL", u"\u53D6\u5F97\u88DD\u7F6E\u8CC7\u8A0A\u5931\u6557",
       u"\u53D6\u5F97\u88C5\u7F6E\u8D44\u8BAF\u5931\u8D25"},
      {13, u"No Security Lun", u"\u7121 Security Lun", u"\u65E0 Security Lun"},
      {14, u"Other Error", u"\u5176\u4ED6\u932F\u8AA4", u"\u5176\u4ED6\u9519\u8BEF"},
  };
  const NotifierTexts en = LoadNotifierTexts(qv::UiLanguage::kEnglish);
  const NotifierTexts tw = LoadNotifierTexts(qv::UiLanguage::kTraditionalChinese);
  const NotifierTexts cn = LoadNotifierTexts(qv::UiLanguage::kSimplifiedChinese);
  for (const auto& r : rows) {
    EXPECT_EQ(en[r.index], r.english) << r.index;
    // The message adds the loaded text in UTF-8, so a failed conversion can be read in the test
    // output.
    EXPECT_EQ(tw[r.index], r.traditional) << r.index << " " << U8(tw[r.index]);
    EXPECT_EQ(cn[r.index], r.simplified) << r.index << " " << U8(cn[r.index]);
  }
  EXPECT_EQ(en[kTextUnlockSuccessfully], u"Unlock Successfully");
}

class ViewTest : public ::testing::Test {
 protected:
  // make_unique value-initialises the tables, so a test sets just the fields it is about.
  std::unique_ptr<NotifierTables> tables_ = std::make_unique<NotifierTables>();
  NotifierTexts en_ = LoadNotifierTexts(qv::UiLanguage::kEnglish);
};

TEST_F(ViewTest, NoDriveIsTheEmptyState) {
  // A retry count is planted in slot 0 so that an implementation falling back to the first record
  // would show "3" instead of an empty text.
  tables_->NotifierDeviceTable[0].RetryCount = 3;  // not shown: no slot of the table
  // 26 is the first number past the last slot, 25, which the next test uses. 255 is the number the
  // window is sent when no drive is selected.
  for (std::uint8_t slot : {std::uint8_t{26}, std::uint8_t{200}, std::uint8_t{255}}) {
    const NotifierView v = ViewForSlot(*tables_, slot, en_);
    EXPECT_EQ(v.caption, u"Security Manager");
    EXPECT_EQ(v.group, u"Security Information");
    EXPECT_EQ(v.enter_password, u"Please Enter Password");
    EXPECT_EQ(v.hint_label, u"Password Hint");
    EXPECT_EQ(v.retry_label, u"Retry Count Remains");
    EXPECT_FALSE(v.edit_enabled);
    EXPECT_EQ(v.hint, u"");
    // The button keeps the label "Lock" even with no drive; it is button_enabled that stops it
    // from being pressed.
    EXPECT_EQ(v.button, u"Lock");
    EXPECT_FALSE(v.button_enabled);
    EXPECT_EQ(v.retries, u"");
  }
}

// Bit 0 of LockState alone decides the view. 0xFE has every other bit set and still counts as
// locked, while 0x01 and 0x03 count as unlocked. The button names the action it will perform, not
// the current state, so a locked drive reads "Unlock" and accepts a password.
TEST_F(ViewTest, ALockedAndAnUnlockedDrive) {
  const struct {
    std::uint8_t lock_state;
    bool edit;
    std::u16string button;
  } cases[] = {{0x00, true, u"Unlock"}, {0x01, false, u"Lock"}, {0xFE, true, u"Unlock"}, {0x03, false, u"Lock"}};
  for (const auto& c : cases) {
    NotifierDeviceRecord& r = tables_->NotifierDeviceTable[25];
    r.LockState = c.lock_state;
    r.RetryCount = 12;
    // A full hint: 16 characters.
    std::memcpy(r.PasswordHint, u"0123456789abcdef", 16 * sizeof(char16_t));
    const NotifierView v = ViewForSlot(*tables_, 25, en_);
    EXPECT_EQ(v.edit_enabled, c.edit);
    EXPECT_EQ(v.button, c.button);
    EXPECT_TRUE(v.button_enabled);
    // All 16 characters come back and nothing after them, because the copy above writes no
    // terminator and leaves the following character as it was initialised.
    EXPECT_EQ(v.hint, u"0123456789abcdef");
    EXPECT_EQ(v.retries, u"12");
  }
}

// Copies the characters without a terminator, two bytes each. The end of the text therefore
// depends on the field still being zero behind it, and the caller must pass a text shorter than
// the field.
void Put(char16_t* field, std::u16string_view text) { std::memcpy(field, text.data(), text.size() * 2); }

TEST(RecordDump, AMakerDriveLineForLine) {
  auto r = std::make_unique<NotifierDeviceRecord>();
  Put(r->InstanceID, u"USB\\VID_13FE&PID_6300\\07A1");
  Put(r->DriverKeyName, u"{36FC9E60-C465-11CF-8056-444553540000}\\0007");
  Put(r->TopologyPath, u"0-0-1-2");
  Put(r->ParentHubName, u"ROOT0");
  Put(r->HubName, u"HUB1");
  r->TotalNumberOfHub = 2;
  Put(r->HubSerial, u"ZT03");
  r->HubPortIndex = 1;
  r->DevicePortIndex = 2;
  r->ConnectType = 0;
  r->UIPortIndex = 10;
  r->DevInst = 4711;
  r->CurrentWorkingSpeed = 2;
  r->VXDev = 1;
  // Offset 40 is 0x28 in the dump, so these five bytes appear as 0x28 to 0x2C. The zero bytes
  // around them are not listed.
  std::memcpy(r->InquiryData + 40, "VXNT1", 5);
  const std::uint8_t id[] = {0x98, 0xD7, 0x94, 0x32, 0x76, 0x56};
  std::memcpy(r->FlashID, id, 6);
  Put(r->VolumeName[0], u"\\\\?\\Volume{1}\\");
  r->tchDriveLetter[0] = u'E';
  r->TotalMB[0] = 3800;
  r->FreeMB[0] = 3790;
  // The first line is a bare newline, which puts InstanceID at index 1 and the inquiry data at
  // index 15. The next test relies on these positions.
  const std::vector<std::u16string> expected = {
      u"\n",
      u"### InstanceID[3](USB\\VID_13FE&PID_6300\\07A1)\n",
      u"### DriverKeyName[3]({36FC9E60-C465-11CF-8056-444553540000}\\0007)\n",
      u"### TopologyPath[3](0-0-1-2)\n",
      u"### ParentHubName[3](ROOT0)\n",
      u"### HubName[3](HUB1)\n",
      u"### TotalNumberOfHub[3](2)\n",
      u"### HubSerial[3](ZT03)\n",
      u"### HubPortIndex[3] = 1\n",
      u"### Device Port Index[3] = 2\n",
      u"### Connect Type[3] = SORTING_BOARD\n",
      u"### UI Port Index[3] = 10\n",
      u"### DevInst[3] = 4711\n",
      u"### Current Working Speed[3] = High Speed\n",
      u"### VXDev[3](TRUE)\n",
      u"### Inquiry Data[3] = Offset/Value(0x28/\"V\"), Offset/Value(0x29/\"X\"), Offset/Value(0x2A/\"N\"), "
      u"Offset/Value(0x2B/\"T\"), Offset/Value(0x2C/0x31)\n",
      u"### FlashID[3] = (98, D7, 94, 32, 76, 56)\n",
      u"###\t  volume[0] = \\\\?\\Volume{1}\\, tchDriveLetter[0] = E(3800MB/3790MB)\n",
  };
  // Slot 3 appears in the brackets of the field lines, while the volume line counts volumes and so
  // shows 0. Comparing the whole vector also catches an extra, missing or reordered line.
  EXPECT_EQ(RecordDumpLines(*r, 3), expected);
}

TEST(RecordDump, AForeignDriveWithThreeVolumes) {
  auto r = std::make_unique<NotifierDeviceRecord>();
  Put(r->InstanceID, u"USB\\VID_0951&PID_1666\\5B8C");
  r->ConnectType = 1;
  r->CurrentWorkingSpeed = 7;
  // A nonzero byte far from offset 40 shows that the dump scans the inquiry data by offset and
  // does not just print the five bytes at 0x28.
  r->InquiryData[1] = 0x80;
  std::memcpy(r->InquiryData + 40, "ABCD1", 5);
  const char16_t* names[] = {u"\\\\?\\Volume{a}\\", u"\\\\?\\Volume{b}\\", u"\\\\?\\Volume{c}\\"};
  // Each volume gets its own values: t = 1 gives letter G, 200 MB in total and 1 MB free, so a
  // mixed-up index shows in the text.
  for (int t = 0; t < 3; ++t) {
    Put(r->VolumeName[t], names[t]);
    r->tchDriveLetter[t] = static_cast<char16_t>(u'F' + t);
    r->TotalMB[t] = 100 * (t + 1);
    r->FreeMB[t] = t;
  }
  const std::vector<std::u16string> lines = RecordDumpLines(*r, 0);
  // 19 is the 16 lines up to the inquiry data plus three volumes. There is no FlashID line for
  // this record, so the volumes start at index 16, not 17.
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[10], u"### Connect Type[0] = DEMO_BOARD\n");
  // This test never sets UIPortIndex, so 255 is what an untouched record prints, not 0.
  EXPECT_EQ(lines[11], u"### UI Port Index[0] = 255\n");
  EXPECT_EQ(lines[13], u"### Current Working Speed[0] = Unknown Speed\n");
  EXPECT_EQ(lines[14], u"### VXDev[0](FALSE)\n");
  EXPECT_EQ(lines[15],
            u"### Inquiry Data[0] = Offset/Value(0x01/0x80), Offset/Value(0x28/0x41), Offset/Value(0x29/0x42), "
            u"Offset/Value(0x2A/0x43), Offset/Value(0x2B/0x44), Offset/Value(0x2C/0x31)\n");
  EXPECT_EQ(lines[16], u"###\t  volume[0] = \\\\?\\Volume{a}\\, tchDriveLetter[0] = F(100MB/0MB)\n");
  EXPECT_EQ(lines[17], u"###\t  volume[1] = \\\\?\\Volume{b}\\, tchDriveLetter[1] = G(200MB/1MB)\n");
  EXPECT_EQ(lines[18], u"###\t  volume[2] = \\\\?\\Volume{c}\\, tchDriveLetter[2] = H(300MB/2MB)\n");
  // Types and speeds by their numbers.
  const struct {
    std::int32_t type;
    std::uint8_t speed;
    std::u16string type_line, speed_line;
  } named[] = {{0, 0, u"SORTING_BOARD", u"Low Speed"},
               {2, 1, u"GENERAL_HUB", u"Full Speed"},
               {-1, 3, u"GENERAL_HUB", u"Super Speed"},
               {5, 4, u"GENERAL_HUB", u"Unknown Speed"}};
  // Type 0 is SORTING_BOARD and 1, checked above, is DEMO_BOARD; the other values tried, -1 among
  // them, read as GENERAL_HUB. Speeds 0 to 3 have names, and 4 and 7 are unknown.
  for (const auto& n : named) {
    r->ConnectType = n.type;
    r->CurrentWorkingSpeed = n.speed;
    const auto l = RecordDumpLines(*r, 7);
    EXPECT_EQ(l[10], u"### Connect Type[7] = " + n.type_line + u"\n");
    EXPECT_EQ(l[13], u"### Current Working Speed[7] = " + n.speed_line + u"\n");
  }
}

}  // namespace
}  // namespace devnotifier
