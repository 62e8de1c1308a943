// The finished-product question (dialog 154), asked at start before the
// settings file is read: PCBA or sorting-board test station, and whether to ask
// again. It reads and writes its two keys of section Other in the settings file
// itself; OK writes them, Escape and the close box write nothing.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <functional>
#include <string>

#include "dialogs/finished_product_rules.h"
#include "resources/string_table.h"
#include "ui/controls.h"

namespace qv::dialogs {

class CFinishedProductSetting : public ui::Dialog {
 public:
  // `settings_path`: the program folder + "Configuration\DIDero.ini".
  CFinishedProductSetting(std::u16string_view settings_path, resources::UiLanguage language,
                          QWidget* parent = nullptr);
  int DoModal();
  bool OnInitDialog();
  void OnOK() override;

 private:
  std::u16string path_;
  resources::UiLanguage language_;
  bool initialised_ = false;
  QGroupBox* group_ = nullptr;       // 6287
  QRadioButton* pcba_ = nullptr;     // 6288
  QRadioButton* sorting_ = nullptr;  // 6289
  QCheckBox* do_not_show_ = nullptr;  // 6290
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;    // hidden
};

// Asks the question at start. With `print` (a station without a display) the
// question is printed, one line per text and state, and answered OK as it stands.
void AskFinishedProduct(QWidget* parent, std::u16string_view settings_path,
                        resources::UiLanguage language,
                        const std::function<void(const std::string&)>& print = {});

}  // namespace qv::dialogs
