#include "dialogs/page_builder.h"

#include "ui/controls.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

namespace {

void SetCaptionText(QWidget* control, const QString& text) {
  if (auto* g = qobject_cast<QGroupBox*>(control)) {
    g->setTitle(text);
  } else if (auto* l = qobject_cast<QLabel*>(control)) {
    l->setText(text);
  } else if (auto* b = qobject_cast<QAbstractButton*>(control)) {
    b->setText(text);
  }
}

}  // namespace

template <typename T>
T* PageBuilder::Place(int id, QRect at) {
  auto* control = new T(page_);
  control->setGeometry(at);
  if (id > 0) ui::SetControlId(control, id);
  return control;
}

void PageBuilder::Caption(QWidget* control, int caption, const char* fixed) {
  if (caption > 0) captioned_.emplace_back(control, caption);
  if (fixed != nullptr) SetCaptionText(control, QString::fromUtf8(fixed));
}

QGroupBox* PageBuilder::Group(int id, QRect at, int caption, const char* fixed) {
  auto* g = Place<QGroupBox>(id, at);
  Caption(g, caption, fixed);
  return g;
}

QLabel* PageBuilder::Label(int id, QRect at, int caption, const char* fixed) {
  auto* l = Place<QLabel>(id, at);
  Caption(l, caption, fixed);
  return l;
}

QCheckBox* PageBuilder::Check(int id, QRect at, int caption, const char* fixed) {
  auto* c = Place<QCheckBox>(id, at);
  Caption(c, caption, fixed);
  return c;
}

QRadioButton* PageBuilder::Radio(int id, QRect at, int caption, const char* fixed) {
  auto* r = Place<QRadioButton>(id, at);
  Caption(r, caption, fixed);
  return r;
}

QPushButton* PageBuilder::Button(int id, QRect at, const char* fixed) {
  auto* b = Place<QPushButton>(id, at);
  Caption(b, 0, fixed);
  return b;
}

QLineEdit* PageBuilder::Edit(int id, QRect at, bool read_only) {
  auto* e = Place<QLineEdit>(id, at);
  e->setReadOnly(read_only);
  return e;
}

QComboBox* PageBuilder::Combo(int id, QRect at, std::initializer_list<const char*> items) {
  auto* c = Place<QComboBox>(id, at);
  for (const char* item : items) c->addItem(QString::fromUtf8(item));
  return c;
}

void PageBuilder::SetCaptions(resources::UiLanguage language) const {
  for (const auto& [control, id] : captioned_) {
    SetCaptionText(control,
                   ui::ToQ(resources::LoadStringText(static_cast<std::uint32_t>(id), language)));
  }
}

}  // namespace qv::dialogs
