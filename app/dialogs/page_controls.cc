#include "dialogs/page_controls.h"

#include <QGroupBox>
#include <QLabel>
#include <QValidator>

#include "ui/controls.h"
#include "ui/qt_text.h"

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

void SetCaptions(QWidget* root, std::initializer_list<Caption> captions, resources::UiLanguage language) {
  for (Caption c : captions) {
    QWidget* w = ui::FindControl(root, c.id);
    const QString text = ui::ToQ(resources::LoadStringText(static_cast<std::uint32_t>(c.text), language));
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
    if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
  }
}

}  // namespace qv::dialogs
