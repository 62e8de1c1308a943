// Data exchange between a dialog's members and its controls, both ways. Into
// the members it stops at the first field it refuses: the framework's prompt
// (not an integer, out of range, too long) is shown, the field gets the focus
// and the exchange fails; later fields are left alone.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>
#include <string>

#include "ui/prompts.h"

namespace qv::ui {

class DataExchange {
 public:
  // How a field the exchange into the members refuses is met: the framework's
  // prompt and a failed exchange, or, while the operator is still editing (a
  // click or a keystroke takes the controls), the member keeping its value with
  // no prompt and the exchange going on.
  enum class Refusal { kPrompt, kKeepValue };

  // `save` true: controls into members; false: members into controls.
  DataExchange(Prompts& prompts, QWidget* dialog, bool save, std::u16string caption = u"QV520DIDero");
  DataExchange(Prompts& prompts, QWidget* dialog, bool save, Refusal refusal);

  void Int(QLineEdit* field, int& value);
  void IntRange(QLineEdit* field, int& value, int min, int max);
  void Text(QLineEdit* field, std::u16string& value, int max_chars = -1);
  // As the framework's exchange followed by its separate check: the member takes
  // the control's value first, then a value outside the range (or longer than
  // `max_chars`) draws the prompt and fails the exchange.
  void IntThenRange(QLineEdit* field, int& value, int min, int max);
  void TextThenMaxChars(QLineEdit* field, std::u16string& value, int max_chars);
  void Check(QAbstractButton* box, int& value);
  void ComboIndex(QComboBox* combo, int& value);

  bool ok() const { return ok_; }
  bool saving() const { return save_; }

 private:
  void Fail(QWidget* field, std::u16string_view prompt);
  bool ParseInt(QLineEdit* field, int& out);

  Prompts& prompts_;
  QWidget* dialog_;
  bool save_;
  std::u16string caption_;
  Refusal refusal_ = Refusal::kPrompt;
  bool ok_ = true;
};

}  // namespace qv::ui
