// The capacity and display page (tab 3 of the MP setting frame, template 6228):
// the capacity type with its extra reserve, minimum and maximum or bad-block
// percentage, the texts and colours the board shows for the sort and optimize
// modes, the show boxes and colour sources, and through "Bin" the bin grade
// table its CCapacityBin object keeps. It edits `_stCapacitySetting` by the
// frame's page contract.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <array>

#include "dialogs/capacity_bin_dlg.h"
#include "dialogs/color_swatch.h"
#include "dialogs/mp_setting_pages.h"
#include "resources/string_table.h"
#include "ui/prompts.h"

namespace qv::dialogs {

class CCapacity : public CCapacityPage {
 public:
  CCapacity(ui::Prompts& prompts, resources::UiLanguage language);

  void FillPage(_stCapacitySetting block) override;
  int CollectPage(_stCapacitySetting& block) override;
  bool UpdateData(bool save) override;
  CapacityLeaveValues LeaveValues() const override;
  void RunBinGradeTable() override;

  // The checked capacity radio's index, remembered; the remembered one when
  // none is checked.
  int GetCapacityType() const;
  void ApplyCapacityTypeControls();
  void OnColourClicked(int swatch);  // 0..4: block, page, sector, speed, capacity

  CCapacityBin& BinGrade() { return *bin_; }

 private:
  std::u16string Text(int id) const;
  void SetUp();

  ui::Prompts& prompts_;
  resources::UiLanguage language_;
  CCapacityBin* bin_ = nullptr;

  // Page values.
  mutable int m_CapacityType = 0;
  int m_ExtraReserve = 0;
  int m_Min = 0;
  int m_Max = 0;
  int m_BadBlock = 0;
  std::array<std::uint32_t, 5> colour_{};  // block, page, sector, speed first, capacity first

  std::array<QRadioButton*, 5> type_{};   // 6001..6005
  QLineEdit* extra_reserve_ = nullptr;    // 6007
  QLineEdit* bad_block_ = nullptr;        // 6010
  QLineEdit* min_ = nullptr;              // 6014
  QLineEdit* max_ = nullptr;              // 6015
  std::array<QLineEdit*, 5> mode_text_{};    // 6546, 6547, 6548, 6556, 6557
  std::array<CColorSwatch*, 5> swatch_{};    // 6549..6553
  std::array<QCheckBox*, 10> show_{};        // 6559..6561, 6571..6577
  std::array<QComboBox*, 4> colour_source_{};  // 6563, 6565, 6568, 6570
};

}  // namespace qv::dialogs
