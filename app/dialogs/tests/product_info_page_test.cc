#include "dialogs/product_info_page.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <atomic>
#include <thread>

#include "platform/text.h"
#include "prompt_test_util.h"
#include "settings/serial_state.h"
#include "settings/settings_file.h"
#include "page_test_util.h"
#include "ui/controls.h"
#include "ui/qt_text.h"
#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

// The page with a date the test sets.
class DatedProductPage : public CProductInfoPage {
 public:
  jobs::LocalDate LocalToday() const override { return today; }
  jobs::LocalDate today{2024, 3, 5};
};

template <std::size_t N>
void Put(char16_t (&field)[N], std::u16string_view text) {
  platform::CopyToField(field, N, text);
}

class ProductPageTest : public ::testing::Test {
 protected:
  ProductPageTest() : record_(settings::DefaultSettings()) { block_ = record_.ProductInfo; }
  ~ProductPageTest() override {
    for (const std::u16string& p : prompts_.Unexpected()) ADD_FAILURE() << platform::ToUtf8(p);
  }
  void Open(jobs::LocalDate today = {2024, 3, 5}) {
    page_ = pages_.Create(prompts_);
    page_->today = today;
    page_->FillPage(block_);
    pages_.Show();
  }
  template <typename T = QWidget>
  T* C(int id) {
    return dialogs_test::Find<T>(page_, id);
  }
  void Click(int id) { dialogs_test::ClickControl(C<QAbstractButton>(id)); }
  void Type(int id, const QString& text) { dialogs_test::TypeOver(C<QLineEdit>(id), text); }
  std::u16string TextOf(int id) { return ui::FromQ(C<QLineEdit>(id)->text()); }
  _stProductInfo Collected() {
    _stProductInfo out = block_;  // the record holds what the page was filled with
    EXPECT_EQ(page_->CollectPage(out), 0);
    return out;
  }
  void ExpectRefused() {
    prompts_.ExpectMessage();
    _stProductInfo out = block_;
    EXPECT_EQ(page_->CollectPage(out), -1);
    EXPECT_EQ(std::memcmp(&out, &block_, sizeof out), 0);
    ASSERT_FALSE(dialogs_test::MessageTexts(prompts_).empty());
    EXPECT_EQ(dialogs_test::MessageTexts(prompts_).back(), u"Input Value Error, Please Check Again!");
  }
  void RukParts(const char16_t* serial, int digits18) {
    Put(block_.ModelIncRUK, u"A");
    Put(block_.OptionIncRUK, u"B");
    Put(block_.IdentificationIncRUK, u"C");
    Put(block_.SerialIncRUK, serial);
    block_.Serial18DigitalRUK = digits18;
  }

  _stDIDeroSetting record_;
  _stProductInfo block_;
  ui::ScriptedPrompts prompts_;
  dialogs_test::PageHost<DatedProductPage> pages_;
  DatedProductPage* page_ = nullptr;
};

TEST_F(ProductPageTest, SerialTypeEnablesOverTheSevenSchemesAndNone) {
  // 6049 6050 6051 6052 6046 6048 6008 6009 6121 4002..4006 4007 4009/4010
  struct Case {
    int radio;
    const char* enables;
  } cases[] = {
      {6042, "0000111 01 0 0 0"}, {6384, "0000111 01 0 0 0"}, {6004, "1000111 11 0 0 0"},
      {6044, "0111111 01 0 0 0"}, {6500, "0000000 00 0 0 0"}, {4000, "0000000 00 1 0 1"},
      {4001, "0000000 00 0 1 1"},
  };
  auto enables = [this] {
    std::string s;
    for (int id : {6049, 6050, 6051, 6052, 6046, 6048, 6008}) s += C(id)->isEnabled() ? '1' : '0';
    s += ' ';
    for (int id : {6009, 6121}) s += C(id)->isEnabled() ? '1' : '0';
    s += ' ';
    bool parts = C(4002)->isEnabled();
    for (int id : {4003, 4004, 4005, 4006}) EXPECT_EQ(C(id)->isEnabled(), parts) << id;
    s += parts ? '1' : '0';
    s += ' ';
    s += C(4007)->isEnabled() ? '1' : '0';
    s += ' ';
    EXPECT_EQ(C(4009)->isEnabled(), C(4010)->isEnabled());
    s += C(4009)->isEnabled() ? '1' : '0';
    for (int id : {4000, 4001, 4008}) EXPECT_TRUE(C(id)->isEnabled()) << id;
    return s;
  };
  Open();
  for (const Case& c : cases) {
    Click(c.radio);
    EXPECT_TRUE(C<QRadioButton>(c.radio)->isChecked());
    EXPECT_EQ(enables(), c.enables) << c.radio;
  }
  // None checked: a stored scheme outside 0..6 changes no enabling and is kept.
  block_.SNType = 9;
  Open();
  for (int id : {6042, 6384, 6004, 6044, 6500, 4000, 4001}) {
    EXPECT_FALSE(C<QRadioButton>(id)->isChecked()) << id;
  }
  EXPECT_EQ(enables(), "1111110 11 1 1 1");  // as built; "8 Digit" leaves 6008 off
  EXPECT_EQ(static_cast<int>(Collected().SNType), 9);
}

TEST_F(ProductPageTest, SerialTextsOfFixAndIncreaseAreChecked) {
  Open();
  Click(6044);
  ExpectRefused();
  Type(6050, "A-1");
  ExpectRefused();
  Type(6050, "AB1");
  EXPECT_EQ(platform::FieldText(Collected().SNPrefix), u"AB1");
  Click(6004);
  Type(6049, "AB-12");
  ExpectRefused();
  Type(6049, "AB12");
  _stProductInfo out = Collected();
  EXPECT_EQ(out.SNType, 1);
  EXPECT_EQ(platform::FieldText(out.SN), u"AB12");
  // Random Set checks neither text.
  Type(6049, "");
  Click(6042);
  EXPECT_EQ(Collected().SNType, 0);
}

TEST_F(ProductPageTest, IdsStringsPowerAndDigitCount) {
  block_.Power = 250;
  block_.Power_U3 = 999;
  block_.SNUserDefine = 25;
  block_.SNDigit = 1;
  Open();
  EXPECT_EQ(TextOf(2012), u"6E2B");
  EXPECT_EQ(TextOf(2014), u"537A");
  EXPECT_EQ(C<QComboBox>(6028)->currentText(), "200mA");
  EXPECT_EQ(C<QComboBox>(6029)->currentText(), "304mA");
  EXPECT_EQ(C<QComboBox>(6008)->currentText(), "14");
  Type(2012, "1a2b");
  Type(2014, "zz");  // unreadable: the stored id stays
  Type(6019, "VENDOR-LONGER");  // the box takes 8 characters
  Type(6022, "Product");
  _stProductInfo out = Collected();
  EXPECT_EQ(out.VID, 0x1A2B);
  EXPECT_EQ(out.PID, 0x537A);
  EXPECT_EQ(platform::FieldText(out.SCSIVendor), u"VENDOR-L");
  EXPECT_EQ(platform::FieldText(out.USBProduct), u"Product");
  EXPECT_EQ(out.Power, 200);
  EXPECT_EQ(out.Power_U3, 304);
  EXPECT_EQ(out.SNUserDefine, 14);
  EXPECT_EQ(out.SNDigit, 1);
}

TEST_F(ProductPageTest, StartAndCountKeepEveryDigitOfSixtyFourBits) {
  block_.SNType = 2;
  Put(block_.SNPrefix, u"QV");
  block_.SNStart = 18446744073709551615ULL;
  block_.SNCount = 12345678901234567890ULL;
  Open();
  EXPECT_EQ(TextOf(6051), u"18446744073709551615");  // longer than the box's typing limit
  _stProductInfo out = Collected();
  EXPECT_EQ(out.SNStart, 18446744073709551615ULL);
  EXPECT_EQ(out.SNCount, 12345678901234567890ULL);
  // Such a text can be shortened, not lengthened.
  QLineEdit* start = C<QLineEdit>(6051);
  start->setFocus();
  QTest::keyClick(start, Qt::Key_End);
  QTest::keyClick(start, Qt::Key_Backspace);
  QTest::keyClick(start, Qt::Key_Backspace);
  QTest::keyClicks(start, "9");
  EXPECT_EQ(TextOf(6051), u"184467440737095516");
  // "8 Digit" lets five digits be typed, "User Def." ten.
  Type(6051, "1234567890123");
  EXPECT_EQ(TextOf(6051), u"12345");
  Click(6048);
  Type(6051, "1234567890123");
  EXPECT_EQ(TextOf(6051), u"1234567890");
  EXPECT_TRUE(C(6008)->isEnabled());
  Click(6046);
  EXPECT_FALSE(C(6008)->isEnabled());
}

TEST_F(ProductPageTest, RukDigitModesNormaliseTheIncreaseSerial) {
  block_.SNType = 4;
  RukParts(u"1234", 0);
  Open();
  EXPECT_EQ(TextOf(4005), u"000");
  EXPECT_EQ(TextOf(4008), u"ABC000E3051234");
  Click(4010);
  EXPECT_EQ(TextOf(4006), u"0001234");
  EXPECT_EQ(TextOf(4005), u"00");
  EXPECT_EQ(TextOf(4008), u"ABC002403050001234");
  Click(4009);
  EXPECT_EQ(TextOf(4006), u"1234");
  EXPECT_EQ(TextOf(4008), u"ABC000E3051234");
  _stProductInfo out = Collected();
  EXPECT_EQ(platform::FieldText(out.DisplayFullSerialRUK), u"ABC000E3051234");
  EXPECT_EQ(platform::FieldText(out.ReservedIncRUK), u"000");
  EXPECT_EQ(out.Serial18DigitalRUK, 0);
  // Typing a part composes the serial again.
  Type(4002, "Z");
  EXPECT_EQ(TextOf(4008), u"ZBC000E3051234");
  ui::testing::SavePicture(pages_.Host(), "product_info_page_ruk_increase");
}

TEST_F(ProductPageTest, RukSerialsOn2026AndFromTheFixedSerial) {
  block_.SNType = 4;
  RukParts(u"1234", 0);
  Open({2026, 1, 1});
  EXPECT_EQ(TextOf(4008), u"ABC000101011234");  // 15 characters
  // 18 digits of a 7-character serial kept from the file.
  block_ = record_.ProductInfo;
  block_.SNType = 4;
  RukParts(u"2345678", 1);
  Open();
  EXPECT_EQ(TextOf(4008), u"ABC00240305" u"2345678");
  // RUK Fix pads the fixed serial to 14 digits.
  block_ = record_.ProductInfo;
  block_.SNType = 5;
  Put(block_.SerialFixRUK, u"123");
  Open();
  EXPECT_EQ(TextOf(4008), u"00000000000123");
  Click(4010);
  EXPECT_EQ(TextOf(4008), u"000000000000000123");
}

TEST_F(ProductPageTest, ModifiedFlag) {
  block_.SNType = 2;
  Put(block_.SNPrefix, u"AB");
  Open();
  EXPECT_EQ(page_->Modified(), 0);
  EXPECT_EQ(Collected().SNSettingChanged, 0);
  Click(6044);  // the scheme it has already
  EXPECT_EQ(page_->Modified(), 0);
  Type(6050, "CD");
  EXPECT_EQ(page_->Modified(), 1);
  EXPECT_EQ(Collected().SNSettingChanged, 1);
  // Picking another scheme counts as well.
  Open();
  EXPECT_EQ(page_->Modified(), 0);
  Click(6042);
  EXPECT_EQ(page_->Modified(), 1);
  EXPECT_EQ(Collected().SNSettingChanged, 1);
  // And a RUK part; the page's own texts while filling do not count.
  block_.SNType = 4;
  Open();
  EXPECT_EQ(page_->Modified(), 0);
  Type(4003, "X");
  EXPECT_EQ(page_->Modified(), 1);
}

// The workers advance the counters while the page is filled and collected: both
// go through the counters' lock (a race here is what ThreadSanitizer reports).
TEST_F(ProductPageTest, FillAndCollectTakeTheSerialCountersLock) {
  Open();
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop.load()) settings::TakeNextIncreaseNumber(record_);
  });
  for (int i = 0; i < 50; ++i) {
    page_->FillFromRecord(record_);
    EXPECT_EQ(page_->CollectIntoRecord(record_), 0);
  }
  stop = true;
  worker.join();
}

}  // namespace
}  // namespace qv::dialogs
