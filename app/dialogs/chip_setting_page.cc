/*
 * Builds the flash chip and MP setup page and moves its values between the controls, the page's
 * members and a _stFlashSetting block. The constructor creates and connects the controls and SetUp
 * fills the fixed lists; FillPage then shows a block and CollectPage checks the page and writes it
 * back. Between those two, the click and selection handlers keep the controls consistent with the
 * optimize type and the scan mode. m_ScanMode is the state they share: UpdateOptimizeControls and
 * ApplyScanModeControls read it, not the radio buttons, so it must be set before they run.
 */
#include "dialogs/chip_setting_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "dialogs/chip_setting_rules.h"
#include "dialogs/flash_type_list.h"
#include "dialogs/mp_setting_rules.h"
#include "platform/format.h"
#include "platform/text.h"
#include "ui/data_exchange.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

namespace {

constexpr int kFlashModelText = 51103;     // "Please select Flash Model."
constexpr int kDefaultText = 51085;        // "(Default)"
constexpr int kCapOptimizeText = 51015;    // "Change to Cap Optimize, when Cap <"
constexpr int kSpeedOptimizeText = 51016;  // "Change to Speed Optimize, when Cap >"
// This and kSpeedSlcOptimize are positions in the optimize list that SetUp fills. OptimizeType in
// the block holds the same index, so reordering that list would change the meaning of stored
// settings.
constexpr int kLlfSetOptimize = 2;
constexpr int kSpeedSlcOptimize = 3;
// An index into the ECC list, not a level. Entry 0 is the default text and level n stands at n +
// 1, so 13 selects "12".
constexpr int kLowLevelEcc = 13;  // "12"
// The page's size inside the frame's tab control (pixels).
constexpr int kPageWidth = 694;
constexpr int kPageHeight = 476;

}  // namespace

CChipSetting::CChipSetting(ui::Prompts& prompts, resources::UiLanguage language,
                           std::u16string station_file)
    : prompts_(prompts), language_(language), station_file_(std::move(station_file)) {
  auto label = [this](int id, QWidget* parent) {
    auto* l = new QLabel(parent);
    if (id > 0) ui::SetControlId(l, id);
    return l;
  };
  auto list = [](int id, QWidget* parent) {
    auto* c = new QComboBox(parent);
    ui::SetControlId(c, id);
    return c;
  };
  auto edit = [](int id, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    ui::SetControlId(e, id);
    return e;
  };
  resize(kPageWidth, kPageHeight);
  auto* chip = new QGroupBox(this);
  ui::SetControlId(chip, 6079);
  auto* setup = new QGroupBox(this);
  ui::SetControlId(setup, 6084);

  // "Chip Type".
  auto* chip_grid = new QGridLayout(chip);
  flash_type_ = list(6058, chip);
  // The width follows the 28 characters set below instead of the longest entry, so a long flash
  // name cannot widen the page.
  flash_type_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  flash_type_->setMinimumContentsLength(28);
  manual_ = new QCheckBox(chip);
  ui::SetControlId(manual_, 6059);
  flash_num_ = list(6066, chip);
  channel_ = list(6067, chip);
  read_cycle_ = list(6068, chip);
  write_cycle_ = list(6069, chip);
  chip_grid->addWidget(label(6501, chip), 0, 0);
  chip_grid->addWidget(flash_type_, 0, 1, 1, 3);
  chip_grid->addWidget(manual_, 0, 4);
  chip_grid->addWidget(label(6080, chip), 1, 0);
  chip_grid->addWidget(flash_num_, 1, 1);
  chip_grid->addWidget(label(6081, chip), 1, 2);
  chip_grid->addWidget(channel_, 1, 3);
  chip_grid->addWidget(label(6082, chip), 2, 0);
  chip_grid->addWidget(read_cycle_, 2, 1);
  chip_grid->addWidget(label(6083, chip), 2, 2);
  chip_grid->addWidget(write_cycle_, 2, 3);
  chip_grid->setColumnStretch(1, 1);
  chip_grid->setColumnStretch(3, 1);

  // "MP Setup".
  auto* grid = new QGridLayout(setup);
  // `row` moves on only with the last item of each grid line, through `row++`. A control added to
  // a line must go before that item, or it lands one line lower.
  int row = 0;
  optimize_ = list(6070, setup);
  grid->addWidget(label(1313, setup), row, 0);
  grid->addWidget(optimize_, row++, 1, 1, 2);
  change_ = new QCheckBox(setup);
  ui::SetControlId(change_, 6071);
  change_percent_ = edit(6072, setup);
  change_percent_->setFixedWidth(60);
  auto* change_row = new QHBoxLayout;
  change_row->addWidget(change_);
  change_row->addWidget(change_percent_);
  change_row->addWidget(new QLabel("%", setup));
  change_row->addStretch();
  grid->addLayout(change_row, row++, 0, 1, 4);
  slc_label_ = label(6118, setup);
  slc_percent_ = edit(6119, setup);
  slc_percent_->setFixedWidth(60);
  slc_unit_ = label(6120, setup);
  slc_unit_->setText("%");
  auto* slc_row = new QHBoxLayout;
  slc_row->addWidget(slc_label_);
  slc_row->addWidget(slc_percent_);
  slc_row->addWidget(slc_unit_);
  slc_row->addStretch();
  grid->addLayout(slc_row, row++, 0, 1, 4);
  high_ = new QRadioButton(setup);
  ui::SetControlId(high_, 6073);
  low_ = new QRadioButton(setup);
  ui::SetControlId(low_, 6074);
  auto* modes = new QHBoxLayout;
  modes->addWidget(high_);
  modes->addWidget(low_);
  modes->addStretch();
  grid->addWidget(label(6086, setup), row, 0);
  grid->addLayout(modes, row++, 1, 1, 3);
  llf_check_ = list(6075, setup);
  grid->addWidget(label(6087, setup), row, 0);
  grid->addWidget(llf_check_, row++, 1, 1, 2);
  scan_level_ = list(6076, setup);
  grid->addWidget(label(6088, setup), row, 0);
  grid->addWidget(scan_level_, row++, 1, 1, 2);
  quick_sort_ = new QCheckBox(setup);
  ui::SetControlId(quick_sort_, 6117);
  ecc_ = list(6077, setup);
  QLabel* ecc_label = label(6532, setup);
  ecc_label->setText("ECC");
  advanced_button_ = new QPushButton(setup);
  ui::SetControlId(advanced_button_, 6078);
  auto* ecc_row = new QHBoxLayout;
  ecc_row->addWidget(quick_sort_);
  ecc_row->addSpacing(16);
  ecc_row->addWidget(ecc_label);
  ecc_row->addWidget(ecc_);
  ecc_row->addStretch();
  ecc_row->addWidget(advanced_button_);
  grid->addLayout(ecc_row, row++, 0, 1, 4);
  partial_ = list(6085, setup);
  mixed_ = list(6090, setup);
  mixed_bin_ = edit(1032, setup);
  mixed_type_ = edit(1033, setup);
  grid->addWidget(new QLabel("PartialSorting :", setup), row, 0);
  grid->addWidget(partial_, row, 1);
  grid->addWidget(new QLabel("EnableMixed :", setup), row, 2);
  grid->addWidget(mixed_, row++, 3);
  grid->addWidget(new QLabel("MixedBinNum :", setup), row, 0);
  grid->addWidget(mixed_bin_, row, 1);
  grid->addWidget(new QLabel("MixedVXType :", setup), row, 2);
  grid->addWidget(mixed_type_, row++, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  auto* root = new QVBoxLayout(this);
  root->addWidget(chip);
  root->addWidget(setup);
  root->addStretch();

  advanced_ = new CAdvanced(prompts_, language_, this);

  // `activated` and `clicked` come from the operator only; setCurrentIndex and setChecked do not
  // send them. FillPage therefore has to call the optimize functions itself, and the handlers can
  // change other controls without starting each other.
  connect(optimize_, &QComboBox::activated, this, [this](int) { OnCbnSelchangeOptimize(); });
  connect(high_, &QAbstractButton::clicked, this, [this] { OnBnClickedHighLevel(); });
  connect(low_, &QAbstractButton::clicked, this, [this] { OnBnClickedLowLevel(); });
  connect(quick_sort_, &QAbstractButton::clicked, this, [this] { OnBnClickedQuickSort(); });
  connect(manual_, &QAbstractButton::clicked, this, [this] { OnBnClickedManual(); });
  connect(scan_level_, &QComboBox::activated, this, [this](int) { OnCbnSelchangeScanLevel(); });
  connect(advanced_button_, &QAbstractButton::clicked, this, [this] { OnBnClickedAdvanced(); });
  // The rule holds for the program's own texts too.
  connect(mixed_bin_, &QLineEdit::textChanged, this, [this] { OnMixedNumberChanged(mixed_bin_); });
  connect(mixed_type_, &QLineEdit::textChanged, this,
          [this] { OnMixedNumberChanged(mixed_type_); });
  // Runs last because it looks controls up by id and fills lists through the member pointers, so
  // each of them must exist by now.
  SetUp();
}

std::u16string CChipSetting::Text(int id) const {
  return std::u16string(resources::LoadStringText(static_cast<std::uint32_t>(id), language_));
}

void CChipSetting::Message(int id) {
  prompts_.MessageBox(this, Text(id), u"QV520DIDero", ui::Buttons::kOk);
}

void CChipSetting::Select(QComboBox* list, int index) {
  // Keeps index notifications from going out while the program itself sets the list.
  QSignalBlocker block(list);
  // An index beyond the list shows no selection.
  list->setCurrentIndex(index);
}

void CChipSetting::Enable(std::initializer_list<QWidget*> controls, bool on) {
  for (QWidget* w : controls) w->setEnabled(on);
}

void CChipSetting::SetUp() {
  // 1. Captions.
  struct Caption {
    int id, text;
  };
  for (Caption c :
       {Caption{6079, 51004}, Caption{6501, 51005}, Caption{6080, 51007}, Caption{6081, 51008},
        Caption{6082, 51140}, Caption{6083, 51141}, Caption{6084, 51010}, Caption{1313, 51011},
        Caption{6118, 51167}, Caption{6086, 51017}, Caption{6087, 51020}, Caption{6088, 51024}}) {
    // The control's real class decides whether the text becomes a label text or a box title. If no
    // control is found, both casts give null and the caption is skipped.
    QWidget* w = ui::FindControl(this, c.id);
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(ui::ToQ(Text(c.text)));
    if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(ui::ToQ(Text(c.text)));
  }
  manual_->setText(ui::ToQ(Text(51006)));
  change_->setText(ui::ToQ(Text(kCapOptimizeText)));
  high_->setText(ui::ToQ(Text(51018)));
  low_->setText(ui::ToQ(Text(51019)));
  quick_sort_->setText(ui::ToQ(Text(51163)));
  advanced_button_->setText(ui::ToQ(Text(51040)));
  // 2. Lists.
  const QString def = ui::ToQ(Text(kDefaultText));
  auto fill = [](QComboBox* c, const QStringList& items) {
    QSignalBlocker block(c);
    c->clear();
    c->addItems(items);
  };
  fill(channel_, {def});
  Select(channel_, 0);
  fill(optimize_,
       {ui::ToQ(Text(51012)), ui::ToQ(Text(51013)), ui::ToQ(Text(51014)), ui::ToQ(Text(51166))});
  Select(optimize_, 0);
  // The texts are not in id order: index 2, which low-level mode selects, shows text 51022.
  // LLFCheck stores the index, so the order here must stay.
  fill(llf_check_, {ui::ToQ(Text(51021)), ui::ToQ(Text(51023)), ui::ToQ(Text(51022))});
  Select(llf_check_, 1);
  const QStringList cycles = {def, "66ns", "50ns", "41ns", "33ns", "25ns", "20ns"};
  fill(read_cycle_, cycles);
  fill(write_cycle_, cycles);
  QStringList ecc = {def};
  // Gives 17 entries, the default and levels 0 to 15, each level one place above its number.
  for (int level = 0; level <= 15; ++level) ecc << QString::number(level);
  fill(ecc_, ecc);
  Select(read_cycle_, 0);
  Select(write_cycle_, 0);
  // 3.
  Enable({slc_label_, slc_percent_, slc_unit_}, false);
  change_percent_->hide();
  // The limit holds for text set by the program as well as for typing, so a stored percentage
  // shows at most five characters.
  change_percent_->setMaxLength(5);
  slc_percent_->setMaxLength(5);
  Select(ecc_, 0);
  // 4. The flash-type entries of the image containers.
  FillFlashTypeList(flash_type_, station_file_);
  // 5.
  fill(partial_, {"Disable", "Enable"});
  fill(mixed_, {"Disable", "Enable"});
  Select(partial_, 0);
  Select(mixed_, 0);
  mixed_bin_->setText({});
  mixed_type_->setText({});
  // These four are disabled for the operator, yet FillPage still shows the block's values in them
  // and CollectPage reads them back.
  Enable({partial_, mixed_, mixed_bin_, mixed_type_}, false);
}

// The two modes have lists of different length, four entries for low-level and seven for
// high-level, so the same ScanLevel index means another text in each. Refilling loses the
// selection; callers select an entry afterwards.
void CChipSetting::FillScanLevels(bool low_level) {
  QStringList items;
  if (low_level) {
    for (int id = 51032; id <= 51035; ++id) items << ui::ToQ(Text(id));
  } else {
    for (int id = 51025; id <= 51031; ++id) items << ui::ToQ(Text(id));
  }
  QSignalBlocker block(scan_level_);
  scan_level_->clear();
  scan_level_->addItems(items);
}

// With a forced flash the list holds four entries, so index 3 shows "4". Without one only the
// default remains, and a stored FlashNum above 0 then shows no selection.
void CChipSetting::FillFlashNum(bool forced) {
  QSignalBlocker block(flash_num_);
  flash_num_->clear();
  flash_num_->addItem(ui::ToQ(Text(kDefaultText)));
  if (forced) flash_num_->addItems({"1", "2", "4"});
}

bool CChipSetting::UpdateData(bool save) {
  ui::DataExchange dx(prompts_, this, save);
  dx.Check(manual_, m_ForceFlash);
  dx.Check(change_, m_ChangeOptimize);
  dx.Check(quick_sort_, m_QuickSort);
  if (save) {
    // With neither radio checked the mode is -1, which CollectPage takes as a sign to leave the
    // block's ScanMode alone.
    m_ScanMode = high_->isChecked() ? 0 : low_->isChecked() ? 1 : -1;
  } else {
    high_->setChecked(m_ScanMode == 0);
    low_->setChecked(m_ScanMode == 1);
  }
  dx.Text(change_percent_, m_ChangeTypePercentage);
  dx.Text(slc_percent_, m_ChangeSLCModePercentage);
  return dx.ok();
}

FlashLeaveValues CChipSetting::LeaveValues() const {
  // Returns the members, not what the controls show, so edits made since the last UpdateData(true)
  // are not in it.
  return {m_ChangeOptimize, m_ChangeTypePercentage};
}

// Shows a block in an order that matters. The members and the optimize index come first because
// the optimize functions read them; those functions refill lists and select defaults, so the
// stored scan level, LLF check and ECC are selected after them. UpdateData(false) at the end puts
// the members into the controls.
void CChipSetting::FillPage(_stFlashSetting block) {
  // 1. - 3.
  m_ForceFlash = block.ForceFlash;
  const int entries = std::min(flash_type_->count(), kMaxFlashTypeEntries);
  if (m_ForceFlash != 0) {
    // A forced flash is stored as separate fields, so they are joined into the text of a list
    // entry to find it again. Only the first kMaxFlashTypeEntries entries are searched.
    const std::u16string target =
        ForcedFlashTarget(platform::FieldText(block.ForceFlashName),
                          platform::FieldText(block.FlashID), block.CENum, block.FlashInterface);
    std::vector<std::u16string> texts;
    for (int i = 0; i < entries; ++i) texts.push_back(ui::FromQ(flash_type_->itemText(i)));
    Select(flash_type_, ForcedFlashEntryIndex(texts, target, platform::FieldText(block.FlashID).size()));
    FillFlashNum(true);
  } else {
    Select(flash_type_, entries > 0 ? 0 : -1);
    FillFlashNum(false);
  }
  Select(flash_num_, 0);
  Enable({flash_type_, manual_}, true);
  // 4.
  m_ScanMode = block.ScanMode;
  Select(flash_num_, block.FlashNum);
  Select(channel_, block.FlashChannel);
  Select(read_cycle_, block.FlashReadCycleTime);
  Select(write_cycle_, block.FlashWriteCycleTime);
  m_ChangeOptimize = block.ChangeOptimize;
  m_ChangeTypePercentage = std::u16string(platform::FieldText(block.ChangeTypePercentage));
  m_ChangeSLCModePercentage = std::u16string(platform::FieldText(block.ChangeSLCModePercentage));
  m_QuickSort = block.FastScan == kQuickSortOn ? 1 : 0;
  // 5.
  Select(optimize_, block.OptimizeType);
  // ApplyLLFSetOptimize sets m_ScanMode to 0. The mode test below then takes the high-level branch
  // even if the block stored ScanMode 1.
  if (block.OptimizeType == kLlfSetOptimize) {
    ApplyLLFSetOptimize();
  } else {
    UpdateOptimizeControls();
  }
  // 6.
  if (m_ScanMode == 1) {
    low_->setChecked(true);
    high_->setChecked(false);
    FillScanLevels(true);
    // Only a default: index 1 here and index 2 for the LLF check give way to the block's own
    // values in step 7.
    Select(scan_level_, 1);
    Select(llf_check_, 2);
    Enable({llf_check_, advanced_button_}, true);
  } else {
    high_->setChecked(true);
    low_->setChecked(false);
    FillScanLevels(false);
    Select(scan_level_, 0);
    llf_check_->setEnabled(false);
    advanced_button_->setEnabled(block.OptimizeType == kLlfSetOptimize);
  }
  // 7.
  Select(llf_check_, block.LLFCheck);
  // The list was refilled for the final mode just above, so the stored index now meets the right
  // entries. The LLF set type is fixed at level 0 whatever the block says.
  Select(scan_level_, block.OptimizeType == kLlfSetOptimize ? 0 : block.ScanLevel);
  if (optimize_->currentIndex() == kLlfSetOptimize) {
    Select(ecc_, 0);
    ecc_->setEnabled(false);
  } else {
    Select(ecc_, block.ECC);
  }
  // 8.
  CAdvanced& a = *advanced_;
  a.Pattern = block.Pattern;
  a.ScanBlockMode = block.ScanBlockMode;
  a.CacheProgram = block.CacheProgram;
  a.MultiPlane = block.MultiPlane;
  a.SortingCapacityType = block.SortingCapacityType;
  a.LLFScanTimes = block.LLFScanTimes;
  a.LLFRevise = block.LLFRevise;
  a.CompareOptimization = block.CompareOptimization;
  // 9.
  Select(partial_, OnOffItem(block.PartialSorting));
  Select(mixed_, OnOffItem(block.EnableMixedFunction));
  // Setting the text sends textChanged, so OnMixedNumberChanged also sees the block's numbers and
  // may replace them.
  mixed_bin_->setText(QString::number(block.MixedFuncAtBinNum));
  mixed_type_->setText(QString::number(block.MixedFuncVXType));
  // 10.
  UpdateData(false);
}

// Returns -1 after a refused check and 0 once the block is written. Each check stands before the
// first write, so a refusal leaves the block as it was; a new check belongs there too.
int CChipSetting::CollectPage(_stFlashSetting& block) {
  // 1. - 3. The checks, before anything is written.
  if (!UpdateData(true)) return -1;
  // The percentage counts only while the change box is set; then a value that reads as 0 is
  // refused. With the box clear, any text goes into the block.
  if (m_ChangeOptimize != 0 && ScanPercentage(m_ChangeTypePercentage) == 0) {
    Message(kInputValueErrorText);
    return -1;
  }
  std::optional<ForcedFlashFields> forced;
  if (m_ForceFlash != 0) {
    // No selection is treated like an empty entry, so both lead to the request to select a flash
    // model.
    const std::u16string entry =
        flash_type_->currentIndex() < 0 ? std::u16string() : ui::FromQ(flash_type_->currentText());
    if (entry.empty()) {
      Message(kFlashModelText);
      return -1;
    }
    forced = SplitFlashTypeEntry(entry);
  }
  // Without manual selection `forced` stays empty, and the block keeps its former flash name, ID,
  // CE number and interface.
  if (forced) {
    platform::CopyToField(block.ForceFlashName, std::size(block.ForceFlashName), forced->name);
    platform::CopyToField(block.FlashID, std::size(block.FlashID), forced->flash_id);
    block.CENum = forced->ce;
    block.FlashInterface = forced->interface_code;
  }
  // 4.
  block.ForceFlash = m_ForceFlash;
  // The block's present value goes along with the index because a list can have no selection,
  // index -1, which is no valid setting.
  block.FlashNum = CollectedIndex(flash_num_->currentIndex(), block.FlashNum);
  block.FlashChannel = CollectedIndex(channel_->currentIndex(), block.FlashChannel);
  block.FlashReadCycleTime = CollectedIndex(read_cycle_->currentIndex(), block.FlashReadCycleTime);
  block.FlashWriteCycleTime =
      CollectedIndex(write_cycle_->currentIndex(), block.FlashWriteCycleTime);
  block.OptimizeType = CollectedIndex(optimize_->currentIndex(), block.OptimizeType);
  block.ChangeOptimize = m_ChangeOptimize;
  platform::CopyToField(block.ChangeTypePercentage, std::size(block.ChangeTypePercentage),
                        m_ChangeTypePercentage);
  platform::CopyToField(block.ChangeSLCModePercentage, std::size(block.ChangeSLCModePercentage),
                        m_ChangeSLCModePercentage);
  if (m_ScanMode >= 0) block.ScanMode = m_ScanMode;
  block.LLFCheck = CollectedIndex(llf_check_->currentIndex(), block.LLFCheck);
  block.ScanLevel = CollectedIndex(scan_level_->currentIndex(), block.ScanLevel);
  block.ECC = CollectedIndex(ecc_->currentIndex(), block.ECC);
  block.FastScan = m_QuickSort != 0 ? kQuickSortOn : 0;
  // 5.
  const CAdvanced& a = *advanced_;
  block.Pattern = a.Pattern;
  block.LLFRevise = a.LLFRevise;
  block.LLFScanTimes = static_cast<std::uint8_t>(a.LLFScanTimes);
  block.CacheProgram = a.CacheProgram;
  block.ScanBlockMode = a.ScanBlockMode;
  block.MultiPlane = a.MultiPlane;
  block.SortingCapacityType = a.SortingCapacityType;
  block.CompareOptimization = a.CompareOptimization;
  // 6.
  if (partial_->currentIndex() >= 0) block.PartialSorting = OnOffValue(partial_->currentIndex());
  if (mixed_->currentIndex() >= 0) block.EnableMixedFunction = OnOffValue(mixed_->currentIndex());
  block.MixedFuncAtBinNum = static_cast<std::uint8_t>(ReadDecimal(ui::FromQ(mixed_bin_->text())));
  block.MixedFuncVXType = static_cast<std::uint8_t>(ReadDecimal(ui::FromQ(mixed_type_->text())));
  return 0;
}

// Works in three steps: a common state, the differences of the chosen type, then the scan mode's
// rules. The LLF set type has no case here because OnCbnSelchangeOptimize and FillPage send it to
// ApplyLLFSetOptimize.
void CChipSetting::UpdateOptimizeControls() {
  // 1.
  change_->setEnabled(false);
  // Brings back the radios, the percentage and the scan level that ApplyLLFSetOptimize disables,
  // so switching from that type to another frees them again.
  Enable({change_percent_, high_, low_}, true);
  Enable({slc_label_, slc_percent_, slc_unit_}, false);
  scan_level_->setEnabled(true);
  // 2.
  switch (optimize_->currentIndex()) {
    case 0:
      change_->setText(ui::ToQ(Text(kCapOptimizeText)));
      slc_percent_->setText("0");
      break;
    case 1:
      change_->setText(ui::ToQ(Text(kSpeedOptimizeText)));
      slc_percent_->setText("0");
      break;
    case kSpeedSlcOptimize:
      change_->setText(ui::ToQ(Text(kSpeedOptimizeText)));
      change_->setChecked(true);
      // In high-level mode this type pins the scan level to entry 0. ApplyScanModeControls refills
      // the list afterwards but does not enable it, so the lock holds; in low-level mode the list
      // stays open.
      if (m_ScanMode == 0) {
        FillScanLevels(false);
        Select(scan_level_, 0);
        scan_level_->setEnabled(false);
      }
      break;
    default:
      break;
  }
  // 3.
  ApplyScanModeControls();
}

// Refills the scan levels and selects the mode's default, 0 for high-level and 1 for low-level, so
// a level chosen earlier is lost whenever the optimize type changes. A mode of -1 changes nothing.
void CChipSetting::ApplyScanModeControls() {
  if (m_ScanMode == 0) {
    Enable({llf_check_, ecc_}, false);
    FillScanLevels(false);
    Select(scan_level_, 0);
    quick_sort_->setEnabled(false);
  } else if (m_ScanMode == 1) {
    Enable({llf_check_, ecc_}, true);
    FillScanLevels(true);
    Select(scan_level_, 1);
    Select(llf_check_, 2);
    quick_sort_->setEnabled(true);
  }
}

// This type leaves little to choose: high-level mode, scan level 0, default ECC and no quick sort
// are set and their controls disabled, while the advanced button is enabled.
void CChipSetting::ApplyLLFSetOptimize() {
  high_->setChecked(true);
  low_->setChecked(false);
  FillScanLevels(false);
  change_->setText(ui::ToQ(Text(kSpeedOptimizeText)));
  change_->setEnabled(false);
  change_percent_->setEnabled(true);
  Enable({high_, low_, slc_label_, slc_percent_, slc_unit_}, false);
  slc_percent_->setText("0");
  Enable({llf_check_, scan_level_}, false);
  advanced_button_->setEnabled(true);
  Select(scan_level_, 0);
  Select(ecc_, 0);
  ecc_->setEnabled(false);
  // Must follow the radios set above: when the operator next picks another type,
  // UpdateOptimizeControls reads this member to choose the scan list.
  m_ScanMode = 0;
  quick_sort_->setChecked(false);
  quick_sort_->setEnabled(false);
}

void CChipSetting::OnCbnSelchangeOptimize() {
  if (optimize_->currentIndex() == kLlfSetOptimize) {
    ApplyLLFSetOptimize();
  } else {
    UpdateOptimizeControls();
  }
}

void CChipSetting::OnBnClickedHighLevel() {
  // Set before UpdateOptimizeControls is called, which would otherwise apply the rules of the
  // former mode.
  m_ScanMode = 0;
  high_->setChecked(true);
  low_->setChecked(false);
  FillScanLevels(false);
  Select(scan_level_, 0);
  Select(ecc_, 0);
  // Nothing in UpdateOptimizeControls touches the advanced button, and in mode 0 it disables the
  // other two again, so all three stay off.
  Enable({llf_check_, ecc_, advanced_button_}, false);
  UpdateOptimizeControls();
}

void CChipSetting::OnBnClickedLowLevel() {
  m_ScanMode = 1;
  high_->setChecked(false);
  low_->setChecked(true);
  FillScanLevels(true);
  Select(scan_level_, 1);
  Select(llf_check_, 2);
  // UpdateOptimizeControls enables or disables the ECC list but does not select in it, so level 12
  // is still shown when this handler ends.
  Select(ecc_, kLowLevelEcc);
  UpdateOptimizeControls();
  Enable({llf_check_, ecc_, advanced_button_}, true);
}

// Puts scan level and ECC back to the low-level defaults, entries 1 and 13, replacing earlier
// choices, but leaves the LLF check selection alone. m_ScanMode is not set here; the next
// UpdateData(true) takes it from the radios.
void CChipSetting::OnBnClickedQuickSort() {
  // Set or cleared, the click switches to low-level format.
  high_->setChecked(false);
  low_->setChecked(true);
  FillScanLevels(true);
  Select(scan_level_, 1);
  Select(ecc_, kLowLevelEcc);
  Enable({llf_check_, ecc_, advanced_button_}, true);
}

void CChipSetting::OnBnClickedManual() {
  // Forcing needs a flash to force, so without an entry the box is cleared again. setChecked sends
  // no `clicked`, so this handler does not run a second time.
  if (flash_type_->currentIndex() < 0 || flash_type_->currentText().isEmpty()) {
    manual_->setChecked(false);
    Message(kFlashModelText);
    return;
  }
  // Brings the new state of the box into m_ForceFlash, which the next line uses to choose between
  // the short and the full number list.
  UpdateData(true);
  FillFlashNum(m_ForceFlash != 0);
  Select(flash_num_, 0);
}

void CChipSetting::OnCbnSelchangeScanLevel() {
  // In low-level mode the choice of a scan level has no effect on the other controls.
  if (!high_->isChecked()) return;
  if (scan_level_->currentIndex() == 0) {
    ecc_->setEnabled(true);
  } else {
    change_->setEnabled(false);
    change_percent_->setEnabled(true);
    ecc_->setEnabled(false);
  }
}

void CChipSetting::OnMixedNumberChanged(QLineEdit* edit) {
  if (auto replacement = MixedNumberReplacement(ui::FromQ(edit->text()))) {
    // A changed text sends textChanged and enters this method again. It ends when the new text
    // needs no further change, so MixedNumberReplacement has to settle on its own result.
    edit->setText(ui::ToQ(*replacement));
  }
}

// The dialog works on the fields of `advanced_`; they reach the settings block only when
// CollectPage runs.
void CChipSetting::OnBnClickedAdvanced() { advanced_->DoModal(); }

}  // namespace qv::dialogs
