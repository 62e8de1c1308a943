/*
 * Moves values between dialog members and Qt controls, one call per field, in the direction save_
 * fixes at construction. The calls share ok_: once Fail clears it, the following calls return
 * without touching control or member, so the order of calls decides which bad field is reported.
 * Members taken before the failure keep their new values.
 */
#include "ui/data_exchange.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/format.h"
#include "ui/qt_text.h"

namespace qv::ui {

DataExchange::DataExchange(Prompts& prompts, QWidget* dialog, bool save, std::u16string caption)
    : prompts_(prompts), dialog_(dialog), save_(save), caption_(std::move(caption)) {}

DataExchange::DataExchange(Prompts& prompts, QWidget* dialog, bool save, Refusal refusal)
    : DataExchange(prompts, dialog, save) {
  refusal_ = refusal;
}

// With kKeepValue this returns before ok_ is cleared, which is what lets the exchange go on.
// Otherwise the focus is set after the message box returns, and a line edit gets its text selected
// for retyping.
void DataExchange::Fail(QWidget* field, std::u16string_view prompt) {
  if (refusal_ == Refusal::kKeepValue) return;
  prompts_.MessageBox(dialog_, prompt, caption_, Buttons::kOk);
  field->setFocus();
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
  ok_ = false;
}

// Accepts a whole decimal number with blanks around it: " -5 " gives -5, while "12a" fails because
// end stops at the "a". The separate INT32 check is needed where long is 64 bits wide. On failure,
// out is untouched.
bool DataExchange::ParseInt(QLineEdit* field, int& out) {
  std::string text = field->text().trimmed().toStdString();
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

void DataExchange::Int(QLineEdit* field, int& value) {
  if (!ok_) return;
  if (!save_) {
    field->setText(QString::number(value));
    return;
  }
  int v = 0;
  if (!ParseInt(field, v)) return Fail(field, u"Please enter an integer.");
  value = v;
}

void DataExchange::IntRange(QLineEdit* field, int& value, int min, int max) {
  if (!ok_) return;
  if (!save_) {
    field->setText(QString::number(value));
    return;
  }
  int v = 0;
  if (!ParseInt(field, v) || v < min || v > max)
    return Fail(field, platform::Format(u"Please enter an integer between %d and %d.", min, max));
  value = v;
}

void DataExchange::Text(QLineEdit* field, std::u16string& value, int max_chars) {
  if (!ok_) return;
  if (!save_) {
    field->setText(ToQ(value));
    return;
  }
  std::u16string v = FromQ(field->text());
  // The length counts UTF-16 units, so a character outside the basic plane counts as two. A
  // negative max_chars means no limit.
  if (max_chars >= 0 && static_cast<int>(v.size()) > max_chars)
    return Fail(field, platform::Format(u"Please enter no more than %d characters.", max_chars));
  value = std::move(v);
}

// Unlike IntRange, the member changes before the range is checked: with a range of 1 to 10, an
// entry of 50 is stored and then prompted for, where IntRange would keep the old value.
void DataExchange::IntThenRange(QLineEdit* field, int& value, int min, int max) {
  Int(field, value);
  if (!ok_ || !save_ || (value >= min && value <= max)) return;
  Fail(field, platform::Format(u"Please enter an integer between %d and %d.", min, max));
}

void DataExchange::TextThenMaxChars(QLineEdit* field, std::u16string& value, int max_chars) {
  Text(field, value);
  if (!ok_ || !save_ || static_cast<int>(value.size()) <= max_chars) return;
  Fail(field, platform::Format(u"Please enter no more than %d characters.", max_chars));
}

void DataExchange::Check(QAbstractButton* box, int& value) {
  if (!ok_) return;
  if (!save_) {
    box->setChecked(value != 0);
    return;
  }
  value = box->isChecked() ? 1 : 0;
}

void DataExchange::ComboIndex(QComboBox* combo, int& value) {
  if (!ok_) return;
  if (!save_) {
    combo->setCurrentIndex(value);
    return;
  }
  // Without a selection the index is -1, and the member takes that value.
  value = combo->currentIndex();
}

}  // namespace qv::ui
