// The advanced flash options (dialog 6234): eight scan and sorting options the
// flash setting page keeps in this object between its fill, the dialog's runs
// and its collect. The dialog never touches the settings record. Results: 1 OK
// (Enter too), 2 Cancel, Escape or the close box (the values as before the run).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstdint>

#include "resources/string_table.h"
#include "ui/controls.h"
#include "ui/prompts.h"

namespace qv::dialogs {

class CAdvanced : public ui::Dialog {
 public:
  CAdvanced(ui::Prompts& prompts, resources::UiLanguage language, QWidget* parent = nullptr);

  int DoModal();
  bool OnInitDialog();
  void OnOK() override;      // 6237 and Enter
  void OnCancel() override;  // 6238, Escape, close box

  // The option values, read and written directly by the flash page.
  std::uint8_t Pattern = 0;
  std::uint8_t ScanBlockMode = 0;
  std::uint8_t CacheProgram = 0;
  std::uint8_t MultiPlane = 0;
  std::uint8_t SortingCapacityType = 0;
  int LLFScanTimes = 0;
  int LLFRevise = 0;
  int CompareOptimization = 0;

 private:
  struct Values {
    std::uint8_t bytes[5];
    int ints[3];
  };
  Values Save() const;
  void Restore(const Values& v);
  void ShowOptions();

  ui::Prompts& prompts_;
  resources::UiLanguage language_;
  Values at_open_{};
  QComboBox* pattern_ = nullptr;     // 6089
  QComboBox* block_mode_ = nullptr;  // 6094
  QComboBox* cache_ = nullptr;       // 6095
  QComboBox* plane_ = nullptr;       // 6096
  QComboBox* capacity_ = nullptr;    // 6533
  QLineEdit* scan_times_ = nullptr;  // 6092
  QCheckBox* revise_ = nullptr;      // 6091
  QCheckBox* compare_ = nullptr;     // 6540
  QPushButton* ok_ = nullptr;        // 6237
  QPushButton* cancel_ = nullptr;    // 6238
};

}  // namespace qv::dialogs
