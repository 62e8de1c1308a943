// The product information page (tab 2, template 6230; where "Update
// Information" opens): VID and PID, the SCSI and USB strings, the serial-number
// schemes with the RUK parts and the full RUK serial composed for display, and
// the USB 2 and USB 3 power values. A modified flag tells the main window that
// the serial settings changed, so that serials waiting under the old scheme are
// dropped.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <utility>
#include <vector>

#include "dialogs/mp_setting_pages.h"
#include "dialogs/page_builder.h"
#include "dialogs/product_info_rules.h"

namespace qv::dialogs {

class CProductInfoPage : public CProductInfo {
 public:
  CProductInfoPage();

  void OnCreatePage(ui::Prompts& prompts, resources::UiLanguage language) override;
  void FillPage(_stProductInfo block) override;
  int CollectPage(_stProductInfo& block) override;

  int Modified() const { return modified_; }

  // The local date of the RUK date code; tests set their own.
  virtual jobs::LocalDate LocalToday() const;

  // Handlers.
  void OnSerialTypeClicked(int type);
  void ApplySerialType();
  void OnDigitRadio(bool user_defined);
  void ApplyRukDigitMode(bool digits18);
  void UpdateRukFullSerial();

 private:
  std::u16string Text(int id) const;
  void BuildControls();
  int CheckedType() const;
  void CheckType(int type);
  QLineEdit* Edit(int id) const;
  std::u16string EditText(int id) const;
  void SetEditText(int id, std::u16string_view text);

  ui::Prompts* prompts_ = nullptr;
  resources::UiLanguage language_ = resources::UiLanguage::kEnglish;
  int modified_ = 0;
  int current_type_ = -1;

  QButtonGroup* type_group_ = nullptr;   // the seven scheme radios, one group
  QButtonGroup* digit_group_ = nullptr;  // 6046, 6048
  QButtonGroup* ruk_digit_group_ = nullptr;  // 4009, 4010
  QComboBox* power_u2_ = nullptr;       // 6028
  QComboBox* power_u3_ = nullptr;       // 6029
  QComboBox* digit_count_ = nullptr;    // 6008
  QCheckBox* zero_stuffing_ = nullptr;  // 6009
  QCheckBox* yymmdd_ = nullptr;         // 6121
  QRadioButton* digit8_ = nullptr;      // 6046
  QRadioButton* user_def_ = nullptr;    // 6048
  QRadioButton* ruk14_ = nullptr;       // 4009
  QRadioButton* ruk18_ = nullptr;       // 4010
  PageBuilder build_{this};
};

}  // namespace qv::dialogs
