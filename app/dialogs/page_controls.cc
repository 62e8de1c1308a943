#include "dialogs/page_controls.h"

#include <QValidator>

namespace qv::dialogs {

namespace {

class DigitsOnly : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    for (QChar c : input) {
      if (c < u'0' || c > u'9') return Invalid;
    }
    return Acceptable;
  }
};

class UpperCase : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

}  // namespace

void AcceptDigitsOnly(QLineEdit* edit) { edit->setValidator(new DigitsOnly(edit)); }
void ForceUpperCase(QLineEdit* edit) { edit->setValidator(new UpperCase(edit)); }

void CheckRadio(std::initializer_list<QRadioButton*> group, int index) {
  int i = 0;
  for (QRadioButton* b : group) {
    // An exclusive group would keep its checked button: clear it on its own.
    const bool exclusive = b->autoExclusive();
    b->setAutoExclusive(false);
    b->setChecked(i++ == index);
    b->setAutoExclusive(exclusive);
  }
}

int CheckedRadio(std::initializer_list<QRadioButton*> group) {
  int i = 0;
  for (QRadioButton* b : group) {
    if (b->isChecked()) return i;
    ++i;
  }
  return -1;
}

}  // namespace qv::dialogs
