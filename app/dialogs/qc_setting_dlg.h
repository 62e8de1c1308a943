// The QC setting dialog (dialog 2000): the 25 QC switches and the values QC
// expects, with their enable rules and couplings, the LUN rows and the
// choosers, an opening copy for Cancel, Import (ends with 100), Export of the
// whole record, and the drive-information request to another tool's window.
// It edits the record's QC block in place; the caller saves the file on 1 and
// 100. Results: 1 OK, 2 Cancel, Escape or the close box, 100 after Import.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <string>

#include "dialogs/flash_type_list.h"
#include "dialogs/qc_setting_rules.h"
#include "resources/string_table.h"
#include "settings/didero_setting.h"
#include "settings/settings_file.h"
#include "ui/controls.h"
#include "ui/prompts.h"

namespace qv::dialogs {

class CQCSettingDlg : public ui::Dialog {
 public:
  // `station_file`: the settings file whose container names fill the flash-type list.
  CQCSettingDlg(_stDIDeroSetting* setting, ui::Prompts& prompts, resources::UiLanguage language,
                QWidget* parent = nullptr,
                std::u16string station_file = settings::StationSettingsPath());

  int DoModal();
  bool OnInitDialog();

  void OnOK() override;            // 2002
  void OnCancel() override;        // 2001, Escape, close box
  void OnBnClickedImport();        // 2003
  void OnBnClickedExport();        // 2004
  void OnBnClickedGetDriveInfo();  // 2046
  // The query of the default button (Enter): all fields read and written back.
  void OnDefaultButtonQuery();

  // The data exchange of every value control; false when a field is refused.
  bool UpdateData(bool save);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // What the controls exchange with.
  struct Members {
    QCSwitches switches{};
    std::u16string vid, pid, scsi_vendor, scsi_product, usb_vendor, usb_product, mp_version;
    int power = 0;    // list position
    int sn_type = 0;  // 0 "Fix", 1 "Range"
    std::u16string sn, sn0, sn1, mp_date;
    std::array<FlashIdRow, 3> flash_id;
    int channel_a = 0, channel_b = 0;
    std::u16string fw_bin_name;
    int capacity_min = 0, capacity_max = 0;
    int partition = 0;
    std::array<std::u16string, 3> lun_label, lun_path;
    std::u16string hidden_path;
    std::array<int, 3> lun_fs{}, lun_hdd{}, lun_read_only{};
  };

  std::u16string Text(int id) const;
  void BuildControls();
  void Fill();
  // Collect into the record's QC block; false when it stopped.
  bool Collect();
  // The handlers' frame: fields read, `act`, fields written back when the read
  // took them all.
  template <typename F>
  void WithFields(F act);
  void SetSwitch(QCSwitch s, bool on);
  bool Checked(QCSwitch s) const;
  void EnableIds(std::initializer_list<int> ids, bool on);
  void ApplyEnableRules();
  void ApplySwitchRule(QCSwitch s);
  void DiskPartitionRule();
  void PartitionKindRule();
  void FileSystemRule(int lun);
  void OnSwitchClicked(QCSwitch s);
  void OnFormatClicked();
  void OnH2DataClicked();
  void OnSelectAllClicked();
  void ChooseFolder(int lun);
  void ChooseHiddenFile();

  _stDIDeroSetting* pSetting;
  _stQCSetting* pQCSetting;
  _stQCSetting stOpeningCopy{};
  ui::Prompts& prompts_;
  resources::UiLanguage language_;
  std::u16string station_file_;
  Members m_;
  bool initialised_ = false;

  std::array<QCheckBox*, kQCSwitchCount> switch_box_{};
  QCheckBox* select_all_ = nullptr;                      // 2074
  QLineEdit* vid_ = nullptr;                             // 2012
  QLineEdit* pid_ = nullptr;                             // 2014
  QLineEdit* scsi_vendor_ = nullptr;                     // 2015
  QLineEdit* scsi_product_ = nullptr;                    // 2016
  QLineEdit* usb_vendor_ = nullptr;                      // 2017
  QLineEdit* usb_product_ = nullptr;                     // 2018
  QComboBox* power_ = nullptr;                           // 2019
  QLineEdit* mp_version_ = nullptr;                      // 2023
  QRadioButton* fix_ = nullptr;                          // 2081
  QRadioButton* range_ = nullptr;                        // 2082
  QLineEdit* sn_ = nullptr;                              // 2024
  QLineEdit* sn0_ = nullptr;                             // 2045
  QLineEdit* sn1_ = nullptr;                             // 2044
  QLineEdit* mp_date_ = nullptr;                         // 2025
  QComboBox* flash_type_ = nullptr;                      // 2062
  std::array<std::array<QLineEdit*, 6>, 3> flash_id_{};  // 2026 to 2043
  QComboBox* channel_a_ = nullptr;                       // 2056
  QComboBox* channel_b_ = nullptr;                       // 2059
  QLineEdit* fw_bin_name_ = nullptr;                     // 2090
  QLineEdit* capacity_min_ = nullptr;                    // 2067
  QLineEdit* capacity_max_ = nullptr;                    // 2068
  QComboBox* partition_ = nullptr;                       // 2020
  QLineEdit* hidden_path_ = nullptr;                     // 3135
  std::array<QGroupBox*, 3> lun_group_{};                // 2084 to 2086
  std::array<QLineEdit*, 3> lun_label_{};                // 3115 to 3117
  std::array<QLineEdit*, 3> lun_path_{};                 // 3120, 3121, 3130
  std::array<QComboBox*, 3> lun_fs_{};                   // 3123, 3127, 3132
  std::array<QCheckBox*, 3> lun_hdd_{};                  // 3124, 3128, 3133
  std::array<QCheckBox*, 3> lun_read_only_{};            // 3125, 3129, 3134
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* get_drive_info_ = nullptr;
};

}  // namespace qv::dialogs
