/*
 * Works the password dialog with synthetic key presses and mouse clicks, then checks the messages,
 * the settings record and the settings file. FileText turns a Row into an ini file, ImportSettings
 * loads it into the record, Run drives the dialog, and OperatorTable compares the outcome with the
 * row. The file bytes and the record's passwords are saved before Run, so that a refused press can
 * be shown to change nothing. Two smaller tests cover leaving without OK and the translated texts.
 */
#include "dialogs/password_dlg.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "dialog_test_util.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "shared/scrambler.h"
#include "ui/qt_text.h"
#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

using dialogs_test::IniValues;
using dialogs_test::kBom;
using dialogs_test::Le;
using dialogs_test::ReadBytes;
using dialogs_test::WriteBytes;

// Gives the text a password has in the file, or "?" if it cannot be encoded, which cannot pass for
// hex text.
std::string Hex(std::u16string_view clear) {
  auto bytes = EncodeNewPassword(clear);
  return bytes ? platform::ToUtf8(qv::HexTokenText(*bytes)) : std::string("?");
}

// Types `text` as key presses; characters without a key of their own arrive
// as the text of a key event, as an input method delivers them.
void TypeText(QWidget* field, std::u16string_view text) {
  for (char16_t c : text) {
    if (c < 0x80) {
      QTest::keyClick(field, static_cast<char>(c));
    } else {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(c)));
      QCoreApplication::sendEvent(field, &press);
    }
  }
}

// One press of the Setting button as the operator works the dialog.
struct Row {
  // The name shows up in failure traces and also selects extra steps: "new and check differ" saves
  // a picture and "change to empty" runs the dialog twice. Renaming either row means changing
  // those comparisons too.
  const char* name;
  int action = 0;
  std::u16string mp, qc;        // stored clear passwords ("" stored as the empty text)
  bool mp_key = true;           // false: no PWD key in the file
  int remember_mp = 0, remember_qc = 0;
  std::u16string typed;         // typed into 1320 (after any pre-fill)
  bool change = false;
  std::u16string fresh, check;
  bool uncheck_change = false;  // Change Password clicked again before OK
  bool click_remember = false;
  bool locked = false;          // the settings path cannot be written
  // Expected:
  int result = 1;               // 0: the dialog stays open
  // One expected message is queued for each text, so the number shown must match as well as the
  // words.
  std::vector<std::u16string> messages;
  std::u16string field_after;   // 1320 when the dialog stays open
  bool file_unchanged = false;
  std::map<std::string, std::string> values;  // section.key of the file after OK
  // Compared after each OK even when left empty, so a row that ends with a stored password has to
  // fill it in.
  std::u16string clear_after;   // the record's password of the mode after OK
};

class PasswordDialog : public ::testing::Test {
 protected:
  std::string FileText(const Row& r) {
    std::string s = "[DIDero]\r\nActionItem=" + std::to_string(r.action) + "\r\n[PASSWORD]\r\n";
    // An empty password is written as an empty value; leaving the key out altogether is the
    // separate mp_key case.
    if (r.mp_key) s += "PWD=" + (r.mp.empty() ? std::string() : Hex(r.mp)) + "\r\n";
    s += "QC_PWD=" + (r.qc.empty() ? std::string() : Hex(r.qc)) + "\r\n";
    s += "REMEMBER_PWD=" + std::to_string(r.remember_mp) + "\r\nREMEMBER_QC_PWD=" +
         std::to_string(r.remember_qc) + "\r\n";
    return s;
  }
  // Runs one row; returns the dialog's result (0 when it stayed open).
  int Run(const Row& r, _stDIDeroSetting& record, std::u16string& path, ui::ScriptedPrompts& prompts,
          bool picture = false) {
    // The second argument matches none of the stored passwords, yet rows that type the stored one
    // pass, so it does not decide the check.
    CPasswordDlg dlg(&record, u"not the stored one", path, prompts, resources::UiLanguage::kEnglish,
                     u"qv520didero");
    dlg.OnInitDialog();
    dlg.show();
    auto* password = ui::Control<QLineEdit>(&dlg, 1320);
    auto* change = ui::Control<QCheckBox>(&dlg, 1322);
    auto* fresh = ui::Control<QLineEdit>(&dlg, 1325);
    auto* check = ui::Control<QLineEdit>(&dlg, 1326);
    // Focus is required only if the window became active, which a test display may not grant.
    EXPECT_TRUE(password->hasFocus() || !dlg.isActiveWindow());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->maxLength(), 16);
    EXPECT_FALSE(fresh->isVisible());
    EXPECT_FALSE(check->isEnabled());
    TypeText(password, r.typed);
    if (r.change) {
      QTest::mouseClick(change, Qt::LeftButton);
      EXPECT_TRUE(fresh->isVisible() && fresh->isEnabled() && check->isEnabled());
      TypeText(fresh, r.fresh);
      TypeText(check, r.check);
      if (picture) ui::testing::SavePicture(&dlg, "password_dialog_change");
    }
    // The second click hides the new password but keeps its text, so OK has to go by the check box
    // and not by what the fields hold.
    if (r.uncheck_change) {
      QTest::mouseClick(change, Qt::LeftButton);
      EXPECT_FALSE(fresh->isVisible() || fresh->isEnabled());
      EXPECT_EQ(fresh->text(), ui::ToQ(r.fresh));  // the texts stay
    }
    // A click toggles: it turns a remembered 1 into 0 and a 0 into 1.
    if (r.click_remember) QTest::mouseClick(ui::Control<QCheckBox>(&dlg, 1327), Qt::LeftButton);
    QTest::keyClick(password, Qt::Key_Return);  // Enter: the default button, OK
    // Still visible means OK was refused. Escape then closes the dialog, and 0 is returned because
    // its own result is now kIdCancel.
    if (dlg.isVisible()) {
      EXPECT_EQ(ui::FromQ(password->text()), r.field_after) << r.name;
      if (!r.messages.empty() && r.messages[0] == u"Password doesn't match !") {
        EXPECT_TRUE(fresh->text().isEmpty() && check->text().isEmpty()) << r.name;
      }
      QTest::keyClick(password, Qt::Key_Escape);
      EXPECT_FALSE(dlg.isVisible());
      EXPECT_EQ(dlg.result(), ui::kIdCancel);
      return 0;
    }
    return dlg.result();
  }
  platform_test::TempDir dir_;
};

TEST_F(PasswordDialog, OperatorTable) {
  // The literal "10" expected below holds for this key, so a build with another key skips the
  // whole table.
  if (std::string(QV_CONFIGURED_SCRAMBLE_KEY) != "LxBarnHug") GTEST_SKIP() << "other key";
  const std::u16string kMismatch = u"Password doesn't match !";
  std::vector<Row> rows;
  {
    Row r{"stored empty passes empty"};
    r.values = {{"PASSWORD.PWD", ""}, {"PASSWORD.REMEMBER_PWD", "0"}};
    rows.push_back(r);
  }
  {
    Row r{"key missing passes empty"};
    r.mp_key = false;
    r.values = {{"PASSWORD.REMEMBER_PWD", "0"}};
    rows.push_back(r);
  }
  {
    Row r{"case-only difference"};
    r.mp = u"Abc";
    r.typed = u"abc";
    // Refused without a message: messages and field_after stay empty, so the dialog remains open
    // with the wrong entry wiped.
    r.result = 0;
    r.file_unchanged = true;
    rows.push_back(r);
  }
  {
    // 0x41 XORed with the nine key bytes of "LxBarnHug" (fold 0x51) is 0x10.
    Row r{"one character as one byte"};
    r.change = true;
    r.fresh = r.check = u"A";
    r.values = {{"PASSWORD.PWD", "10"}, {"PASSWORD.REMEMBER_PWD", "0"}};
    r.clear_after = u"A";
    rows.push_back(r);
  }
  {
    Row r{"change to empty"};
    r.mp = u"Abc";
    r.typed = u"Abc";
    // fresh and check are both empty and therefore match, so the empty password is accepted as the
    // new one.
    r.change = true;
    r.values = {{"PASSWORD.PWD", ""}};
    rows.push_back(r);
  }
  {
    Row r{"new and check differ"};
    r.change = true;
    r.fresh = u"x1";
    r.check = u"y1";
    r.result = 0;
    r.messages = {kMismatch};
    r.file_unchanged = true;
    rows.push_back(r);
  }
  {
    Row r{"remember written without a change"};
    r.mp = u"Abc";
    r.typed = u"Abc";
    r.click_remember = true;
    r.values = {{"PASSWORD.REMEMBER_PWD", "1"}, {"PASSWORD.PWD", Hex(u"Abc")}};
    r.clear_after = u"Abc";
    rows.push_back(r);
  }
  {
    Row r{"pre-filled, remember cleared"};
    r.mp = u"Abc";
    // Nothing is typed: the remembered password fills the field and passes the check, and the
    // click then takes the tick away.
    r.remember_mp = 1;
    r.click_remember = true;
    r.values = {{"PASSWORD.REMEMBER_PWD", "0"}};
    r.clear_after = u"Abc";
    rows.push_back(r);
  }
  {
    Row r{"change unchecked after typing"};
    r.mp = u"Abc";
    r.typed = u"Abc";
    r.change = true;
    r.fresh = r.check = u"n1";
    r.uncheck_change = true;
    r.values = {{"PASSWORD.PWD", Hex(u"Abc")}, {"PASSWORD.REMEMBER_PWD", "0"}};
    r.clear_after = u"Abc";
    rows.push_back(r);
  }
  // Actions 1 and 2 use PWD, as action 0 does, and leave QC_PWD as it was; action 3 uses QC_PWD.
  for (int action : {1, 2}) {
    Row r{"MP password for other actions"};
    r.action = action;
    r.mp = u"mp";
    r.qc = u"qc";
    r.typed = u"mp";
    r.change = true;
    r.fresh = r.check = u"m2";
    r.values = {{"PASSWORD.PWD", Hex(u"m2")}, {"PASSWORD.QC_PWD", Hex(u"qc")},
                {"PASSWORD.REMEMBER_PWD", "0"}};
    r.clear_after = u"m2";
    rows.push_back(r);
  }
  {
    Row r{"QC password for QC"};
    r.action = 3;
    r.mp = u"mp";
    r.qc = u"qc";
    r.typed = u"qc";
    r.change = true;
    r.fresh = r.check = u"Z";
    // The tick goes to the key of the current mode: REMEMBER_QC_PWD becomes 1 and REMEMBER_PWD
    // stays 0.
    r.click_remember = true;
    r.values = {{"PASSWORD.PWD", Hex(u"mp")}, {"PASSWORD.QC_PWD", Hex(u"Z")},
                {"PASSWORD.REMEMBER_QC_PWD", "1"}, {"PASSWORD.REMEMBER_PWD", "0"}};
    r.clear_after = u"Z";
    rows.push_back(r);
  }
  {
    Row r{"QC mode refuses the MP password"};
    r.action = 3;
    r.mp = u"mp";
    r.qc = u"qc";
    r.typed = u"mp";
    r.result = 0;
    r.file_unchanged = true;
    rows.push_back(r);
  }
  {
    Row r{"accented letter refused"};
    r.change = true;
    r.fresh = r.check = u"caf\u00E9";
    r.result = 0;
    r.messages = {u"This password cannot be stored as typed: it is too long or holds accented letters."};
    r.file_unchanged = true;
    rows.push_back(r);
  }
  {
    Row r{"two Chinese characters kept"};
    r.change = true;
    r.fresh = r.check = u"\u8001\u9F8D";
    r.values = {{"PASSWORD.PWD", Hex(u"\u8001\u9F8D")}};
    r.clear_after = u"\u8001\u9F8D";
    rows.push_back(r);
  }
  {
    Row r{"file that cannot be written"};
    r.mp = u"Abc";
    r.typed = u"Abc";
    r.change = true;
    r.fresh = r.check = u"n2";
    r.locked = true;
    r.result = 0;
    // Unlike a wrong password, a failed write leaves the correct entry in the field, and the
    // record keeps its old password.
    r.field_after = u"Abc";
    r.messages = {u"The new password could not be written to the settings file."};
    r.clear_after = u"Abc";
    rows.push_back(r);
  }

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    std::filesystem::path file = dir_ / ("row" + std::to_string(i) + ".ini");
    WriteBytes(file, kBom + Le(FileText(r)));
    _stDIDeroSetting record = settings::DefaultSettings();
    _stQCSetting qc{};
    ASSERT_TRUE(settings::ImportSettings(record, qc, platform::WindowsPath(file)));
    std::u16string path = platform::WindowsPath(file);
    // Import has already read the good file. A directory now stands at the path, and it cannot be
    // opened for writing as a file, whatever rights the test runs with.
    if (r.locked) {
      file = dir_ / ("locked" + std::to_string(i));
      std::filesystem::create_directory(file);
      path = platform::WindowsPath(file);
    }
    const std::string before = r.locked ? std::string() : ReadBytes(file);
    const _stPasswordSetting old = record.PasswordSetting;
    ui::ScriptedPrompts prompts;
    for (std::size_t m = 0; m < r.messages.size(); ++m) prompts.ExpectMessage();
    int result = Run(r, record, path, prompts, std::string(r.name) == "new and check differ");
    EXPECT_EQ(result, r.result);
    std::vector<ui::Prompt> shown = prompts.Shown();
    ASSERT_EQ(shown.size(), r.messages.size());
    for (std::size_t m = 0; m < shown.size(); ++m) {
      EXPECT_EQ(shown[m].text, r.messages[m]);
      EXPECT_EQ(shown[m].caption, u"qv520didero");
    }
    EXPECT_TRUE(prompts.Unexpected().empty());
    const PasswordMode mode = PasswordModeFor(r.action);
    if (r.file_unchanged) EXPECT_EQ(ReadBytes(file), before);
    if (r.result == 0) {
      EXPECT_EQ(std::memcmp(&old, &record.PasswordSetting, sizeof old), 0);
      continue;
    }
    auto ini = IniValues(file);
    for (const auto& [key, value] : r.values) EXPECT_EQ(ini[key], value) << key;
    EXPECT_EQ(StoredClearPassword(record, mode), r.clear_after);
    // The record's stored text is what the file holds.
    std::u16string stored(mode == PasswordMode::kQC ? record.PasswordSetting.QC_PWD
                                                    : record.PasswordSetting.PWD);
    // Done only when the row names the key: record and file must then hold the same encoded text.
    if (r.values.count(mode == PasswordMode::kQC ? "PASSWORD.QC_PWD" : "PASSWORD.PWD")) {
      EXPECT_EQ(platform::ToUtf8(stored),
                ini[mode == PasswordMode::kQC ? "PASSWORD.QC_PWD" : "PASSWORD.PWD"]);
    }
    if (std::string(r.name) == "change to empty") {
      // From then on an empty entry passes.
      Row next{"then empty passes"};
      ui::ScriptedPrompts again;
      // The same record and file are used again with nothing typed, so a result of 1 shows that
      // the first run's change took effect.
      EXPECT_EQ(Run(next, record, path, again), 1);
    }
  }
}

TEST_F(PasswordDialog, CancelAndCloseBoxWriteNothing) {
  std::filesystem::path file = dir_ / "DIDero.ini";
  WriteBytes(file, kBom + Le("[PASSWORD]\r\nPWD=\r\nREMEMBER_PWD=0\r\n"));
  const std::string before = ReadBytes(file);
  for (int how = 0; how < 2; ++how) {
    _stDIDeroSetting record = settings::DefaultSettings();
    ui::ScriptedPrompts prompts;
    CPasswordDlg dlg(&record, u"", platform::WindowsPath(file), prompts,
                     resources::UiLanguage::kEnglish);
    dlg.OnInitDialog();
    dlg.show();
    // Ticking the box first gives the dialog a change to drop; otherwise an unchanged file would
    // prove little.
    QTest::mouseClick(ui::Control<QCheckBox>(&dlg, 1327), Qt::LeftButton);
    if (how == 0) {
      QTest::mouseClick(ui::Control<QPushButton>(&dlg, ui::kIdCancel), Qt::LeftButton);
    } else {
      dlg.close();
    }
    EXPECT_EQ(dlg.result(), ui::kIdCancel);
    EXPECT_EQ(record.PasswordSetting.REMEMBER_PWD, 0);
    EXPECT_EQ(ReadBytes(file), before);
  }
}

TEST_F(PasswordDialog, TextsInTheUiLanguage) {
  _stDIDeroSetting record = settings::DefaultSettings();
  ui::ScriptedPrompts prompts;
  // The window is never shown and OK never pressed; title and labels are read straight after
  // OnInitDialog.
  CPasswordDlg dlg(&record, u"", u"unused.ini", prompts, resources::UiLanguage::kTraditionalChinese);
  dlg.OnInitDialog();
  EXPECT_EQ(ui::FromQ(dlg.windowTitle()), u"\u5BC6\u78BC");
  EXPECT_EQ(ui::FromQ(ui::Control<QCheckBox>(&dlg, 1322)->text()), u"\u8B8A\u66F4\u5BC6\u78BC");
  EXPECT_EQ(ui::FromQ(ui::Control<QPushButton>(&dlg, ui::kIdCancel)->text()), u"\u53D6\u6D88");
}

}  // namespace
}  // namespace qv::dialogs
