#include "dialogs/remote_io_page.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "platform/text.h"
#include "settings/settings_file.h"
#include "page_test_util.h"
#include "ui/controls.h"
#include "ui/qt_text.h"
#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

class RemotePageTest : public ::testing::Test {
 protected:
  // The block of a settings file without section RemoteIO: `BaudRate` 9600 and
  // `DataBit` 7 are values, not list positions.
  RemotePageTest() : block_(settings::DefaultSettings().RemoteIOSetting) {}
  ~RemotePageTest() override {
    for (const std::u16string& p : prompts_.Unexpected()) ADD_FAILURE() << platform::ToUtf8(p);
  }
  void Open() {
    page_ = pages_.Create(prompts_);
    page_->FillPage(block_);
    pages_.Show();
  }
  template <typename T = QWidget>
  T* C(int id) {
    return dialogs_test::Find<T>(page_, id);
  }
  void Click(int id) { dialogs_test::ClickControl(C<QAbstractButton>(id)); }
  void Pick(int id, int index) { dialogs_test::PickItemWithKeys(C<QComboBox>(id), index); }
  void Type(int id, const QString& text) { dialogs_test::TypeOver(C<QLineEdit>(id), text); }
  _stRemoteIOSetting Collected() {
    _stRemoteIOSetting out = block_;
    EXPECT_EQ(page_->CollectPage(out), 0);
    return out;
  }

  _stRemoteIOSetting block_;
  ui::ScriptedPrompts prompts_;
  dialogs_test::PageHost<CRemoteIOPage> pages_;
  CRemoteIOPage* page_ = nullptr;
};

TEST_F(RemotePageTest, PicksStoreTheirIndexesAndSetTheChangedFlag) {
  block_.EnableAutoHandler = 1;
  platform::CopyToField(block_.ServerIP, std::size(block_.ServerIP), u"10.0.0.7");
  Open();
  EXPECT_EQ(C<QCheckBox>(6531)->text(), "Enable Auto Handler");
  EXPECT_EQ(page_->Changed(), 0);
  EXPECT_EQ(Collected().RemoteIOSettingChanged, 0);
  Click(6514);  // a radio click is no change of the link's parameters
  EXPECT_EQ(page_->Changed(), 0);
  Pick(6523, 4);
  EXPECT_EQ(C<QComboBox>(6523)->currentText(), "115200");
  EXPECT_EQ(page_->Changed(), 1);
  Pick(6524, 0);
  Pick(6520, 0);
  Pick(6522, 2);
  Pick(6521, 1);
  _stRemoteIOSetting out = Collected();
  EXPECT_EQ(out.BaudRate, 4);
  EXPECT_EQ(out.Parity, 0);
  EXPECT_EQ(out.ComPort, 0);
  EXPECT_EQ(out.StopBit, 2);
  EXPECT_EQ(out.DataBit, 1);
  EXPECT_EQ(out.CommMode, 2);
  EXPECT_EQ(out.RemoteIOSettingChanged, 1);
  Click(6515);
  EXPECT_EQ(Collected().CommMode, 1);
}

// A list that cannot show its stored value stores -1 (255 in the 8-bit fields).
TEST_F(RemotePageTest, ListsWithoutASelectionStoreMinusOne) {
  ASSERT_EQ(block_.BaudRate, 9600);
  ASSERT_EQ(block_.DataBit, 7);
  block_.EnableAutoHandler = 1;
  Open();
  EXPECT_EQ(C<QComboBox>(6523)->currentIndex(), -1);
  EXPECT_EQ(C<QComboBox>(6521)->currentIndex(), -1);
  EXPECT_EQ(C<QComboBox>(6520)->currentText(), "2");  // ComPort 1
  _stRemoteIOSetting out = Collected();
  EXPECT_EQ(out.BaudRate, -1);
  EXPECT_EQ(out.DataBit, 255);
  EXPECT_EQ(out.ComPort, 1);
  // Once picked, the list's index is stored.
  Pick(6521, 1);
  EXPECT_EQ(Collected().DataBit, 1);
}

TEST_F(RemotePageTest, DisabledLinkKeepsEveryValue) {
  block_.EnableAutoHandler = 0;
  block_.CommMode = 2;
  platform::CopyToField(block_.ServerIP, std::size(block_.ServerIP), u"10.0.0.7");
  block_.ServerPort = 7001;
  block_.BaudRate = 2;
  block_.DataBit = 1;
  block_.StopBit = 2;
  block_.Parity = 3;
  Open();
  for (int id : {6514, 6515, 6516, 6517, 6520, 6521, 6522, 6523, 6524}) {
    EXPECT_FALSE(C(id)->isEnabled()) << id;
  }
  EXPECT_TRUE(C<QRadioButton>(6514)->isChecked());
  _stRemoteIOSetting out = Collected();
  EXPECT_EQ(std::memcmp(&out, &block_, sizeof out), 0);
  // Turned on, the nine controls can be used.
  Click(6531);
  for (int id : {6514, 6515, 6516, 6517, 6520, 6521, 6522, 6523, 6524}) {
    EXPECT_TRUE(C(id)->isEnabled()) << id;
  }
  EXPECT_EQ(Collected().EnableAutoHandler, 1);
  EXPECT_EQ(page_->Changed(), 0);
}

// The address and port are taken as typed, checked when the page is left or
// collected: a LAN link needs a dotted IPv4 address and a port of 1..65535.
// Editing them sets no changed flag (the main window compares them itself).
TEST_F(RemotePageTest, AddressAndPortAreCheckedWhenLeftOrCollectedAndSetNoChangedFlag) {
  block_.EnableAutoHandler = 1;
  block_.CommMode = 2;
  platform::CopyToField(block_.ServerIP, std::size(block_.ServerIP), u"10.0.0.7");
  Open();
  ui::testing::SavePicture(pages_.Host(), "remote_io_page_lan");
  Type(6516, "192.168.1.20");
  Type(6517, "");  // emptied while typing: no prompt yet
  Type(6517, "8080");
  EXPECT_TRUE(prompts_.Shown().empty());
  EXPECT_EQ(page_->Changed(), 0);
  _stRemoteIOSetting out = Collected();
  EXPECT_EQ(platform::FieldText(out.ServerIP), u"192.168.1.20");
  EXPECT_EQ(out.ServerPort, 8080);
  EXPECT_EQ(out.RemoteIOSettingChanged, 0);

  const std::u16string kValueError = u"Input Value Error, Please Check Again!";
  const struct {
    const char* address;
    const char* port;
    const char16_t* message;
  } refused[] = {
      {"1.2.3", "8080", kValueError.c_str()},
      {"192.168.1.20", "65536", kValueError.c_str()},
      {"192.168.1.20", "0", kValueError.c_str()},
      {"192.168.1.20", "", u"Please enter an integer."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.address) + ":" + r.port);
    Type(6516, r.address);
    Type(6517, r.port);
    const std::size_t before = prompts_.Shown().size();
    prompts_.ExpectMessage();
    _stRemoteIOSetting kept = block_;
    EXPECT_EQ(page_->CollectPage(kept), -1);
    EXPECT_EQ(std::memcmp(&kept, &block_, sizeof kept), 0);
    ASSERT_EQ(prompts_.Shown().size(), before + 1);
    EXPECT_EQ(prompts_.Shown().back().text, r.message);
    prompts_.ExpectMessage();
    EXPECT_FALSE(page_->CheckLeave());
  }
  // Over the serial port the address is stored as typed, cut to its 63 characters.
  Click(6515);
  Type(6517, "7000");
  Type(6516, QString(80, 'a'));
  EXPECT_EQ(platform::FieldText(Collected().ServerIP), std::u16string(63, u'a'));
  EXPECT_TRUE(page_->CheckLeave());
}

}  // namespace
}  // namespace qv::dialogs
