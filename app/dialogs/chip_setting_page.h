// The flash setting page (tab 0 of the MP setting frame, template 6224): the
// forced flash type from the image containers' card-mode entries, flash count,
// channel, read and write cycle, optimisation with its change percentage, scan
// mode and level, LLF check, ECC, quick sort, and through "Advanced" the eight
// options its CAdvanced object keeps. It edits `_stFlashSetting` by the frame's
// page contract.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <string>

#include "dialogs/advanced_dlg.h"
#include "dialogs/mp_setting_pages.h"
#include "resources/string_table.h"
#include "settings/settings_file.h"
#include "ui/prompts.h"

namespace qv::dialogs {

class CChipSetting : public CChipSettingPage {
 public:
  // `station_file`: the settings file whose containers fill the flash-type list.
  CChipSetting(ui::Prompts& prompts, resources::UiLanguage language,
               std::u16string station_file = settings::StationSettingsPath());

  void FillPage(_stFlashSetting block) override;
  int CollectPage(_stFlashSetting& block) override;
  bool UpdateData(bool save) override;
  FlashLeaveValues LeaveValues() const override;

  // Handlers.
  void OnCbnSelchangeOptimize();   // 6070
  void OnBnClickedHighLevel();     // 6073
  void OnBnClickedLowLevel();      // 6074
  void OnBnClickedQuickSort();     // 6117
  void OnBnClickedManual();        // 6059
  void OnCbnSelchangeScanLevel();  // 6076
  void OnBnClickedAdvanced();      // 6078

  CAdvanced& Advanced() { return *advanced_; }

 private:
  std::u16string Text(int id) const;
  void Message(int id);
  void SetUp();
  void UpdateOptimizeControls();
  void ApplyScanModeControls();
  void ApplyLLFSetOptimize();
  void FillScanLevels(bool low_level);
  void FillFlashNum(bool forced);
  void Select(QComboBox* list, int index);
  void Enable(std::initializer_list<QWidget*> controls, bool on);
  void OnMixedNumberChanged(QLineEdit* edit);

  ui::Prompts& prompts_;
  resources::UiLanguage language_;
  std::u16string station_file_;
  CAdvanced* advanced_ = nullptr;

  // Page values.
  int m_ForceFlash = 0;
  int m_ChangeOptimize = 0;
  int m_QuickSort = 0;
  int m_ScanMode = 0;
  std::u16string m_ChangeTypePercentage;
  std::u16string m_ChangeSLCModePercentage;

  QComboBox* flash_type_ = nullptr;         // 6058
  QCheckBox* manual_ = nullptr;             // 6059
  QComboBox* flash_num_ = nullptr;          // 6066
  QComboBox* channel_ = nullptr;            // 6067
  QComboBox* read_cycle_ = nullptr;         // 6068
  QComboBox* write_cycle_ = nullptr;        // 6069
  QComboBox* optimize_ = nullptr;           // 6070
  QCheckBox* change_ = nullptr;             // 6071
  QLineEdit* change_percent_ = nullptr;     // 6072
  QLabel* slc_label_ = nullptr;             // 6118
  QLineEdit* slc_percent_ = nullptr;        // 6119
  QLabel* slc_unit_ = nullptr;              // 6120
  QRadioButton* high_ = nullptr;            // 6073
  QRadioButton* low_ = nullptr;             // 6074
  QComboBox* llf_check_ = nullptr;          // 6075
  QComboBox* scan_level_ = nullptr;         // 6076
  QCheckBox* quick_sort_ = nullptr;         // 6117
  QComboBox* ecc_ = nullptr;                // 6077
  QPushButton* advanced_button_ = nullptr;  // 6078
  QComboBox* partial_ = nullptr;            // 6085
  QComboBox* mixed_ = nullptr;              // 6090
  QLineEdit* mixed_bin_ = nullptr;          // 1032
  QLineEdit* mixed_type_ = nullptr;         // 1033
};

}  // namespace qv::dialogs
