// Places a dialog template's controls on a page: each with its id, its place
// in pixels and its caption, fixed or from the string table. The string-table
// captions are set when the page is created, in the UI language.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <initializer_list>
#include <utility>
#include <vector>

#include "resources/string_table.h"

namespace qv::dialogs {

class PageBuilder {
 public:
  explicit PageBuilder(QWidget* page) : page_(page) {}

  // `id` 0: a control without an id; `caption` 0: none from the string table.
  QGroupBox* Group(int id, QRect at, int caption = 0, const char* fixed = nullptr);
  QLabel* Label(int id, QRect at, int caption = 0, const char* fixed = nullptr);
  QCheckBox* Check(int id, QRect at, int caption = 0, const char* fixed = nullptr);
  QRadioButton* Radio(int id, QRect at, int caption = 0, const char* fixed = nullptr);
  QPushButton* Button(int id, QRect at, const char* fixed = nullptr);
  QLineEdit* Edit(int id, QRect at, bool read_only = false);
  QComboBox* Combo(int id, QRect at, std::initializer_list<const char*> items = {});

  void SetCaptions(resources::UiLanguage language) const;

 private:
  template <typename T>
  T* Place(int id, QRect at);
  void Caption(QWidget* control, int caption, const char* fixed);

  QWidget* page_;
  std::vector<std::pair<QWidget*, int>> captioned_;
};

}  // namespace qv::dialogs
