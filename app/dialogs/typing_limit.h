// A typing limit as the system's edit boxes have it: the operator cannot type
// past `max_chars` (or type anything but digits, when so set), while a text the
// program sets is shown whole. QLineEdit's own maximum length would cut such a
// text; a validator is not applied to setText.
#pragma once

#include <QLineEdit>
#include <QValidator>

namespace qv::dialogs {

class TypingLimit : public QValidator {
 public:
  TypingLimit(QLineEdit* edit, int max_chars, bool digits_only)
      : QValidator(edit), max_chars_(max_chars), digits_only_(digits_only), shown_(edit->text()) {
    // The text before each edit: a change is validated before it is shown.
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { shown_ = text; });
  }
  void SetMaxChars(int max_chars) { max_chars_ = max_chars; }

  State validate(QString& input, int&) const override {
    // A longer text the program set stays acceptable and can be shortened.
    if (max_chars_ >= 0 && input.size() > max_chars_ && input.size() > shown_.size()) {
      return Invalid;
    }
    if (digits_only_) {
      for (QChar c : input) {
        if (c < u'0' || c > u'9') return Invalid;
      }
    }
    return Acceptable;
  }

 private:
  int max_chars_;
  bool digits_only_;
  QString shown_;
};

// Sets (or changes) the typing limit of `edit`.
inline void SetTypingLimit(QLineEdit* edit, int max_chars, bool digits_only = false) {
  if (auto* limit = const_cast<TypingLimit*>(dynamic_cast<const TypingLimit*>(edit->validator()))) {
    limit->SetMaxChars(max_chars);
    return;
  }
  edit->setValidator(new TypingLimit(edit, max_chars, digits_only));
}

}  // namespace qv::dialogs
