// The partition page (tab 1, template 6232): how a finished drive is split into
// LUNs, each LUN's share on the two-thumb slider, label, copy folder or CD
// image, file system, HDD type and read-only flag, the security LUN's items, the
// hidden area, the LEDs and the format options. In "Update Information" the
// type, the security items, three format options and the slider stay locked.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/mp_setting_pages.h"
#include "dialogs/page_builder.h"
#include "dialogs/partition_rules.h"
#include "dialogs/slider_both.h"
#include "resources/string_table.h"
#include "ui/data_exchange.h"
#include "ui/prompts.h"

namespace qv::dialogs {

class CPartitionPage : public CPartition {
 public:
  CPartitionPage();

  void OnCreatePage(ui::Prompts& prompts, resources::UiLanguage language) override;
  void FillPage(_stPartitionSetting block, int update_information) override;
  int CollectPage(_stPartitionSetting& block) override;
  bool UpdateData(bool save) override;

  SliderBoth& Slider() { return slider_; }
  int Type() const { return type_; }
  std::array<int, 3> Ratios() const { return ratios_; }

  // Handlers, as the controls reach them.
  void OnTypeClicked(int type);
  void OnHddTypeClicked(int lun);
  void OnLedFrequencyClicked();
  void OnHiddenAreaClicked();
  void OnChooseHiddenFile();
  void OnClearHiddenFile();
  void ChooseLunSource(int lun);
  void OnClearLunSource(int lun);
  void ApplyFormatOption();

 private:
  // The page's values that the controls exchange with.
  struct Values {
    int SecurityMode = 0;
    std::u16string Password, PwdHint, Username, PwdRetryTimes;
    int Bootable = 0, DefAllocSize = 0, WriteMBR = 0;
    int LEDIdle = 0, EnableLEDFrequency = 0, LEDFrequency = 1;
    int EnableHWWriteProtect = 0, DoNotFSFormat = 0;
    int EnableHiddenArea = 0, HiddenAreaSize = 0;
    std::u16string HiddenFilePath;
    std::array<std::u16string, 3> Label;
    std::u16string Lun0Path;  // what 3120 shows
    std::u16string Lun1FilePath, Lun2FilePath;
    std::array<int, 3> FileSystem{};
    std::array<int, 2> HDDType{};
    std::array<int, 2> ReadOnly{};
    int Lun2HDDType = 0, Lun2ReadOnly = 0;
  };

  std::u16string Text(int id) const;
  void Message(std::u16string_view text);
  void DoDataExchange(ui::DataExchange& dx);
  bool Exchange(bool save, ui::DataExchange::Refusal refusal);
  // A click or keystroke takes the controls without prompting: a box the
  // conversion refuses keeps its value until the page is left or collected.
  void TakeControls() { Exchange(true, ui::DataExchange::Refusal::kKeepValue); }
  void OnCommonChange();
  void BuildControls();
  void CheckTypeRadio(int type);
  void GroupEnabling(int type);
  void ApplyPartitionType();
  void SetSecurityItems(bool on, bool invisible_letter);
  void UpdateLunRatioText(int r0, int r1, int r2);
  void ShowCaptions();
  void SetLunEnables(const LunEnables& e);
  void OnSliderMoved();
  void OnSliderReady();
  void ShowLun0Source();
  QWidget* Lun(int id) const;

  ui::Prompts* prompts_ = nullptr;
  resources::UiLanguage language_ = resources::UiLanguage::kEnglish;
  Values v_;
  int type_ = 0;
  std::array<int, 3> ratios_{100, 0, 0};
  std::u16string lun0_folder_;
  std::u16string lun0_image_;
  int bUpdateInfoLock = 0;
  std::array<std::u16string, 3> captions_;
  bool exchanging_ = false;

  std::array<QRadioButton*, kPartitionTypeCount> type_radio_{};
  QButtonGroup* type_group_ = nullptr;
  QCheckBox* invisible_ = nullptr;  // 6133
  QLineEdit* username_ = nullptr;   // 6537
  QLineEdit* password_ = nullptr;   // 1320
  QLineEdit* hint_ = nullptr;       // 6093
  QLineEdit* retry_ = nullptr;      // 6534
  QCheckBox* bootable_ = nullptr;   // 6108
  QCheckBox* def_alloc_ = nullptr;  // 6109
  QCheckBox* mbr_ = nullptr;        // 6110
  QComboBox* led_idle_ = nullptr;   // 6138
  QCheckBox* led_freq_on_ = nullptr;  // 6113
  QComboBox* led_freq_ = nullptr;     // 6112
  QCheckBox* hidden_ = nullptr;       // 6114
  QLineEdit* hidden_size_ = nullptr;  // 6115
  QLineEdit* hidden_file_ = nullptr;  // 6141
  QPushButton* hidden_choose_ = nullptr;  // 6116
  QPushButton* hidden_clear_ = nullptr;   // 6161
  QCheckBox* write_protect_ = nullptr;    // 6386
  QCheckBox* no_format_ = nullptr;        // 6389
  std::array<QLabel*, 3> ratio_text_{};   // 6142..6144
  std::array<QLineEdit*, 3> label_{};     // 3115..3117
  QLabel* lun0_path_caption_ = nullptr;   // 3152
  std::array<QLineEdit*, 3> path_{};      // 3120, 3121, 3130
  std::array<QPushButton*, 3> choose_{};  // 3122, 3126, 3131
  std::array<QPushButton*, 3> clear_{};   // 3158..3160
  std::array<QComboBox*, 3> file_system_{};  // 3123, 3127, 3132
  std::array<QCheckBox*, 3> hdd_{};          // 3124, 3128, 3133
  std::array<QCheckBox*, 3> read_only_{};    // 3125, 3129, 3134
  PageBuilder build_{this};
  SliderBoth slider_;
};

}  // namespace qv::dialogs
