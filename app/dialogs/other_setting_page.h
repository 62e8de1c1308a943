// The other setting page (tab 4 of the MP setting frame, template 6226): the
// flash filter (a flash type from the image containers, a flash ID, or none),
// the automatic-MP delay, burn-in, the speed test, the finished-product choice,
// the one-pass bin rule, the hub reset at exit and the settings comment. It
// edits `_stOtherSetting` by the frame's page contract; `SRE` and
// `DoNotShowNextTime` stay as they are.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <array>
#include <string>

#include "dialogs/mp_setting_pages.h"
#include "dialogs/other_setting_rules.h"
#include "resources/string_table.h"
#include "settings/settings_file.h"
#include "ui/data_exchange.h"
#include "ui/prompts.h"

namespace qv::dialogs {

class COtherSetting : public COtherSettingPage {
 public:
  // `station_file`: the settings file whose containers fill the flash-type list.
  COtherSetting(ui::Prompts& prompts, resources::UiLanguage language,
                std::u16string station_file = settings::StationSettingsPath());

  void FillPage(_stOtherSetting block) override;
  int CollectPage(_stOtherSetting& block) override;
  bool UpdateData(bool save) override;
  OtherLeaveValues LeaveValues() const override;

  void ApplyFlashSelectControls();
  void OnBnClickedFlashSelect(int mode);  // 6502, 6503, 6504
  void OnBnClickedNeedBurnIn();           // 6036
  void OnTrackbarMoved();                 // 6040

 private:
  std::u16string Text(int id) const;
  void SetUp();
  void EnableBurnIn(bool on);
  bool Exchange(bool save, ui::DataExchange::Refusal refusal);
  // A click takes the controls without prompting; the boxes are checked when
  // the page is left or collected.
  void TakeControls() { Exchange(true, ui::DataExchange::Refusal::kKeepValue); }

  ui::Prompts& prompts_;
  resources::UiLanguage language_;
  std::u16string station_file_;

  // Page values.
  int m_FlashSelect = 0;
  int m_AutoMPDelayTime = 0;
  int m_BurnIn = 0;
  int m_BurnInCycle = 0;
  int m_SpeedTest = 0;
  int m_GCToAC = 0;
  int m_Display4P = 0;
  int m_CycleChoice = 0;  // 0 "More than 1 cycle", 1 "Less Than 1 cycle"
  std::u16string m_Percent;
  std::array<std::u16string, 6> m_FlashID;
  std::u16string m_Comment;

  std::array<QRadioButton*, 3> flash_select_{};  // 6502, 6503, 6504
  QComboBox* flash_type_ = nullptr;               // 6505
  std::array<QLineEdit*, 6> flash_id_{};          // 6506..6511
  QLineEdit* delay_ = nullptr;                    // 6153
  QCheckBox* burn_in_ = nullptr;                  // 6036
  QCheckBox* speed_test_ = nullptr;               // 6245
  QRadioButton* more_ = nullptr;                  // 6037
  QLineEdit* cycle_ = nullptr;                    // 6039
  QRadioButton* less_ = nullptr;                  // 6038
  QSlider* percent_ = nullptr;                    // 6040
  QLabel* percent_text_ = nullptr;                // 6041
  QCheckBox* hub_cycler_ = nullptr;               // 6388
  QLineEdit* comment_ = nullptr;                  // 6538
  QRadioButton* pcba_ = nullptr;                  // 6292
  QRadioButton* sorting_board_ = nullptr;         // 6293
  std::array<QRadioButton*, 6> ops_{};            // 6295, 6296, 6297, 6298, 6385, 6387
  QCheckBox* gc_to_ac_ = nullptr;                 // 6299
  QCheckBox* display_4p_ = nullptr;               // 6578
};

}  // namespace qv::dialogs
