// The bin grade table (dialog 6236, "Capacity"): 20 bins with a two-character
// name, a capacity in MB, a fixed-capacity flag, the S, G, A and P flags and a
// colour, and one colour for each of S, G, A and P. The capacity page keeps the
// table in this object; a run edits it in place. OK (Enter too) stores the rows
// after the fix rule, the order check and the names check; Cancel, Escape and
// the close box bring back the table the run opened with.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "dialogs/capacity_rules.h"
#include "dialogs/color_swatch.h"
#include "resources/string_table.h"
#include "ui/controls.h"
#include "ui/prompts.h"

namespace qv::dialogs {

class CCapacityBin : public ui::Dialog {
 public:
  CCapacityBin(ui::Prompts& prompts, resources::UiLanguage language, QWidget* parent = nullptr);

  int DoModal();
  bool OnInitDialog();
  void OnOK() override;      // 6240 and Enter
  void OnCancel() override;  // 6239, Escape, close box
  void OnBnClickedReset();   // 6241
  void OnBnClickedResetSGAP();  // 6242

  // The table, read and written directly by the capacity page.
  BinTable Table = EmptyBinTable();

 private:
  void ShowValues();
  void ShowColours();
  void ChooseColour(std::uint32_t& colour);

  ui::Prompts& prompts_;
  resources::UiLanguage language_;
  BinTable backup_ = EmptyBinTable();
  std::array<QLineEdit*, kBinCount> name_{};      // 6202 + k
  std::array<QLineEdit*, kBinCount> capacity_{};  // 6162 + k
  std::array<QCheckBox*, kBinCount> fix_{};       // 6182 + k
  std::array<std::array<QCheckBox*, 4>, kBinCount> sgap_{};  // 6300 + 4k ..
  std::array<CColorSwatch*, kBinCount> swatch_{};  // 6248 + k
  std::array<CColorSwatch*, 4> sgap_swatch_{};     // 6380 ..
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* reset_sgap_ = nullptr;
};

}  // namespace qv::dialogs
