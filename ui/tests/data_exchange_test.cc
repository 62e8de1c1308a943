// Data exchange stops at the first refused field with the framework's prompt
// and focuses it; the other way it fills the controls.
#include "ui/data_exchange.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QApplication>
#include <QLineEdit>

namespace qv::ui {
namespace {

// The dialog must stay the first member: the controls are created as its children, and it deletes
// them, so the raw pointers need no cleanup.
struct Form {
  QDialog dialog;
  QLineEdit* count = new QLineEdit(&dialog);
  QLineEdit* delay = new QLineEdit(&dialog);
  QLineEdit* name = new QLineEdit(&dialog);
  QCheckBox* auto_mp = new QCheckBox(&dialog);
  QComboBox* mode = new QComboBox(&dialog);
  int count_v = 0, delay_v = 0, auto_v = 0, mode_v = 0;
  std::u16string name_v;
  Form() {
    mode->addItems({"a", "b", "c"});
    dialog.show();
  }
  // One pass over the fields, from controls to members when `save` is true and the other way when
  // false. The order of the calls matters: it decides which of several bad fields is reported.
  bool Exchange(Prompts& p, bool save) {
    DataExchange dx(p, &dialog, save);
    dx.Int(count, count_v);
    dx.IntRange(delay, delay_v, 1, 60);
    dx.Text(name, name_v, 8);
    dx.Check(auto_mp, auto_v);
    dx.ComboIndex(mode, mode_v);
    return dx.ok();
  }
};

TEST(DataExchange, RefusedFieldsStopWithThePrompt) {
  struct Case {
    QString count, delay, name;
    const char16_t* prompt;  // null: accepted
    int field;               // 0 count, 1 delay, 2 name
  };
  // The delays 0 and 61 lie just outside 1 to 60, while 60 is accepted, so that row gets as far as
  // the nine-character name. In the last row both delay and name are bad and only the delay, which
  // comes first, is reported.
  const Case cases[] = {
      {"12", "5", "abc", nullptr, -1},
      {"x1", "5", "abc", u"Please enter an integer.", 0},
      {"", "5", "abc", u"Please enter an integer.", 0},
      {"12", "61", "abc", u"Please enter an integer between 1 and 60.", 1},
      {"12", "0", "abc", u"Please enter an integer between 1 and 60.", 1},
      {"12", "60", "abcdefghi", u"Please enter no more than 8 characters.", 2},
      {"12", "abc", "abcdefghi", u"Please enter an integer between 1 and 60.", 1},
  };
  for (const Case& c : cases) {
    Form f;
    f.count->setText(c.count);
    f.delay->setText(c.delay);
    f.name->setText(c.name);
    // Both settings differ from the members' starting 0, so a pass that ran on after a refusal
    // would show in them.
    f.auto_mp->setChecked(true);
    f.mode->setCurrentIndex(2);
    ScriptedPrompts p;
    // Queues an answer for the refusal's message; otherwise it would be logged as unexpected and
    // fail the check below.
    if (c.prompt) p.ExpectMessage();
    bool ok = f.Exchange(p, true);
    EXPECT_EQ(ok, c.prompt == nullptr) << c.count.toStdString();
    EXPECT_TRUE(p.Unexpected().empty());
    if (c.prompt) {
      ASSERT_EQ(p.Shown().size(), 1u);
      EXPECT_EQ(p.Shown()[0].text, c.prompt);
      QLineEdit* fields[] = {f.count, f.delay, f.name};
      // Application-wide focus needs an active window, which a platform may not grant in a test;
      // the dialog's own record of its focused child serves as the second way to pass.
      EXPECT_EQ(QApplication::focusWidget() == fields[c.field] || f.dialog.focusWidget() == fields[c.field], true);
      EXPECT_EQ(f.auto_v, 0);  // later fields untouched
    } else {
      EXPECT_EQ(f.count_v, 12);
      EXPECT_EQ(f.delay_v, 5);
      EXPECT_EQ(f.name_v, u"abc");
      EXPECT_EQ(f.auto_v, 1);
      EXPECT_EQ(f.mode_v, 2);
    }
  }
}

// These calls store first and check afterwards, so a value that parses but is refused is already
// in the member: "61" leaves 61 there and stops before the text, which stays "old". "x" does not
// parse, so nothing is stored and the 9 remains. With "7" and "abcde" the number passes and the
// overlong text is stored, then refused.
TEST(DataExchange, CheckAfterStoreKeepsTheRefusedValueInTheMember) {
  struct Case {
    QString number, text;
    int number_v;
    std::u16string text_v;
    const char16_t* prompt;  // null: accepted
  };
  const Case cases[] = {
      {"60", "abcd", 60, u"abcd", nullptr},
      {"61", "abcd", 61, u"old", u"Please enter an integer between 0 and 60."},
      {"-1", "abcd", -1, u"old", u"Please enter an integer between 0 and 60."},
      {"7", "abcde", 7, u"abcde", u"Please enter no more than 4 characters."},
      {"x", "abcde", 9, u"old", u"Please enter an integer."},
  };
  for (const Case& c : cases) {
    QDialog dialog;
    auto* number = new QLineEdit(c.number, &dialog);
    auto* text = new QLineEdit(c.text, &dialog);
    // No row's number is 9 and no row's text is "old", so an untouched member can be told from a
    // stored one.
    int number_v = 9;
    std::u16string text_v = u"old";
    ScriptedPrompts p;
    if (c.prompt) p.ExpectMessage();
    DataExchange dx(p, &dialog, true);
    dx.IntThenRange(number, number_v, 0, 60);
    dx.TextThenMaxChars(text, text_v, 4);
    EXPECT_EQ(dx.ok(), c.prompt == nullptr) << c.number.toStdString();
    EXPECT_EQ(number_v, c.number_v) << c.number.toStdString();
    EXPECT_EQ(text_v, c.text_v) << c.number.toStdString();
    // One prompt at most, even in the last row where both fields are bad.
    ASSERT_EQ(p.Shown().size(), c.prompt ? 1u : 0u);
    if (c.prompt) EXPECT_EQ(p.Shown()[0].text, c.prompt);
  }
}

// While the operator is still editing, a refused field keeps its member and
// the exchange goes on: no prompt, every other field taken.
TEST(DataExchange, KeepValueRefusalTakesTheOtherFieldsQuietly) {
  // Three fields are bad in different ways: an empty number, 61 above the limit of 60, and nine
  // characters where eight are allowed.
  Form f;
  f.count->setText("");
  f.delay->setText("61");
  f.name->setText("abcdefghi");
  f.auto_mp->setChecked(true);
  f.mode->setCurrentIndex(2);
  // Starting values other than zero or empty show that a refusal keeps the member instead of
  // resetting it.
  f.count_v = 4;
  f.delay_v = 5;
  f.name_v = u"old";
  ScriptedPrompts p;
  DataExchange dx(p, &f.dialog, true, DataExchange::Refusal::kKeepValue);
  dx.Int(f.count, f.count_v);
  dx.IntRange(f.delay, f.delay_v, 1, 60);
  dx.Text(f.name, f.name_v, 8);
  dx.Check(f.auto_mp, f.auto_v);
  dx.ComboIndex(f.mode, f.mode_v);
  // The result stays true in this mode, so a caller cannot learn from it that a value was refused.
  EXPECT_TRUE(dx.ok());
  EXPECT_TRUE(p.Shown().empty());
  EXPECT_EQ(f.count_v, 4);
  EXPECT_EQ(f.delay_v, 5);
  EXPECT_EQ(f.name_v, u"old");
  EXPECT_EQ(f.auto_v, 1);
  EXPECT_EQ(f.mode_v, 2);
}

TEST(DataExchange, MembersIntoControls) {
  Form f;
  // A negative number shows that the sign survives the way into the control; this field has no
  // range to refuse it.
  f.count_v = -7;
  f.delay_v = 30;
  f.name_v = u"Port";
  f.auto_v = 1;
  f.mode_v = 1;
  ScriptedPrompts p;
  EXPECT_TRUE(f.Exchange(p, false));
  EXPECT_EQ(f.count->text(), "-7");
  EXPECT_EQ(f.delay->text(), "30");
  EXPECT_EQ(f.name->text(), "Port");
  EXPECT_TRUE(f.auto_mp->isChecked());
  EXPECT_EQ(f.mode->currentIndex(), 1);
  // Filling the controls raises no prompt, and none was scripted.
  EXPECT_TRUE(p.Shown().empty());
}

TEST(ScriptedPrompts, AnUnexpectedPromptIsRecordedAndCancelled) {
  ScriptedPrompts p;
  p.Expect({PromptKind::kOpenFile, kResultOk, u"/tmp/a.ini", 0});
  // The queued answer is for a file dialog, so this message finds no match and is cancelled. Its
  // log entry is built from kind and text; the caption is not part of it.
  EXPECT_EQ(p.MessageBox(nullptr, u"surprise", u"QV520DIDero", Buttons::kOkCancel), kResultCancel);
  ASSERT_EQ(p.Unexpected().size(), 1u);
  EXPECT_EQ(p.Unexpected()[0], u"message: surprise");
  // The mismatch did not use up the file answer, so the next prompt of that kind still gets it and
  // the queue ends empty.
  EXPECT_EQ(p.OpenFile(nullptr, u"Import", u"*.ini"), std::optional<std::u16string>(u"/tmp/a.ini"));
  EXPECT_EQ(p.Pending(), 0u);
}

}  // namespace
}  // namespace qv::ui
