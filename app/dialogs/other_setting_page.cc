/*
 * Builds the page's controls and carries its values between the `_stOtherSetting` block, the
 * members and the widgets. Filling runs from the block to the members and then through
 * UpdateData(false) to the controls; collecting runs UpdateData(true) first and then hands one set
 * of values to CollectOtherBlock. The flash type list, hub cycler box, product radios and one-pass
 * radios have no member and are read and set directly. LeaveValues reports members only, so the
 * exchange has to run before it is asked.
 */
#include "dialogs/other_setting_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/chip_setting_rules.h"
#include "dialogs/flash_type_list.h"
#include "dialogs/page_controls.h"
#include "ui/controls.h"
#include "platform/text.h"
#include "ui/data_exchange.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

namespace {

constexpr int kPageWidth = 694;
constexpr int kPageHeight = 476;
// The two tables run in parallel, and the index is also the stored OPSBinRule: rule 4 is button
// 6385 with caption 51164.
constexpr int kOpsIds[6] = {6295, 6296, 6297, 6298, 6385, 6387};
constexpr int kOpsTexts[6] = {51159, 51160, 51161, 51162, 51164, 51165};

}  // namespace

// Controls are created first, then laid out and connected; SetUp comes last because it works on
// controls that must already exist. Each control is a Qt child of the page or of a group box, so
// Qt deletes it along with its parent.
COtherSetting::COtherSetting(ui::Prompts& prompts, resources::UiLanguage language,
                             std::u16string station_file)
    : prompts_(prompts), language_(language), station_file_(std::move(station_file)) {
  resize(kPageWidth, kPageHeight);
  // Qt makes radio buttons under one parent exclude each other, so each set of choices needs a
  // group box of its own.
  auto group = [this](int id) {
    auto* g = new QGroupBox(this);
    ui::SetControlId(g, id);
    return g;
  };
  auto radio = [](int id, QWidget* parent) {
    auto* r = new QRadioButton(parent);
    ui::SetControlId(r, id);
    return r;
  };
  auto box = [](int id, QWidget* parent) {
    auto* b = new QCheckBox(parent);
    ui::SetControlId(b, id);
    return b;
  };
  auto edit = [](int id, QWidget* parent, int width) {
    auto* e = new QLineEdit(parent);
    ui::SetControlId(e, id);
    e->setFixedWidth(width);
    return e;
  };
  auto label = [](int id, QWidget* parent, const QString& text = {}) {
    auto* l = new QLabel(text, parent);
    // Id 0 marks fixed text that nothing looks up by control id.
    if (id > 0) ui::SetControlId(l, id);
    return l;
  };

  // "Compel Specify Flash".
  QGroupBox* flash = group(6513);
  auto* fg = new QGridLayout(flash);
  // The index doubles as the m_FlashSelect value: 0 picks from the list, 1 takes the typed flash
  // ID, and 2 is button 6504.
  for (int i = 0; i < 3; ++i) flash_select_[i] = radio(6502 + i, flash);
  flash_type_ = new QComboBox(flash);
  ui::SetControlId(flash_type_, 6505);
  flash_type_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  flash_type_->setMinimumContentsLength(28);
  fg->addWidget(flash_select_[0], 0, 0);
  fg->addWidget(label(6501, flash), 0, 1);
  fg->addWidget(flash_type_, 0, 2);
  fg->addWidget(flash_select_[1], 1, 0);
  auto* id_row = new QHBoxLayout;
  id_row->addWidget(label(0, flash, "Flash ID"));
  for (int i = 0; i < 6; ++i) {
    flash_id_[i] = edit(6506 + i, flash, 36);
    id_row->addWidget(label(0, flash, "0x"));
    id_row->addWidget(flash_id_[i]);
  }
  id_row->addStretch();
  fg->addLayout(id_row, 1, 1, 1, 2);
  fg->addWidget(flash_select_[2], 2, 0);
  fg->addWidget(label(6512, flash), 2, 1, 1, 2);
  fg->setColumnStretch(2, 1);

  // "Auto MP".
  QGroupBox* auto_mp = group(6035);
  auto* ag = new QHBoxLayout(auto_mp);
  delay_ = edit(6153, auto_mp, 40);
  ag->addWidget(label(6151, auto_mp));
  ag->addWidget(delay_);
  ag->addWidget(label(6157, auto_mp));
  ag->addStretch();

  // "BurnIn Setup".
  QGroupBox* burn = group(6034);
  auto* bg = new QGridLayout(burn);
  burn_in_ = box(6036, burn);
  speed_test_ = box(6245, burn);
  more_ = radio(6037, burn);
  more_->setText("More than 1 cycle");
  cycle_ = edit(6039, burn, 40);
  less_ = radio(6038, burn);
  less_->setText("Less Than 1 cycle");
  percent_ = new QSlider(Qt::Horizontal, burn);
  ui::SetControlId(percent_, 6040);
  percent_text_ = label(6041, burn);
  percent_text_->setMinimumWidth(28);
  bg->addWidget(burn_in_, 0, 0);
  bg->addWidget(speed_test_, 0, 1, 1, 2);
  bg->addWidget(more_, 1, 0);
  auto* cycle_row = new QHBoxLayout;
  cycle_row->addWidget(cycle_);
  cycle_row->addWidget(label(0, burn, "Cycle"));
  cycle_row->addStretch();
  bg->addLayout(cycle_row, 1, 1, 1, 2);
  bg->addWidget(less_, 2, 0);
  bg->addWidget(percent_, 2, 1);
  auto* percent_row = new QHBoxLayout;
  percent_row->addWidget(percent_text_);
  percent_row->addWidget(label(0, burn, "%"));
  bg->addLayout(percent_row, 2, 2);
  bg->setColumnStretch(1, 1);
  hub_cycler_ = box(6388, this);

  // "INI Comment".
  QGroupBox* comment = group(6539);
  comment->setTitle("INI Comment");
  comment_ = new QLineEdit(comment);
  ui::SetControlId(comment_, 6538);
  (new QVBoxLayout(comment))->addWidget(comment_);

  // "PCBA/SortingBoard Test Setting".
  QGroupBox* product = group(6291);
  auto* pg = new QHBoxLayout(product);
  pcba_ = radio(6292, product);
  sorting_board_ = radio(6293, product);
  pg->addWidget(pcba_);
  pg->addWidget(sorting_board_);
  pg->addStretch();

  // "One Pass Setting".
  QGroupBox* ops = group(6294);
  auto* og = new QGridLayout(ops);
  for (int i = 0; i < 6; ++i) {
    ops_[i] = radio(kOpsIds[i], ops);
    // Three buttons to a row: index 4 lands in row 1, column 1. Row 2 stays free for the two check
    // boxes.
    og->addWidget(ops_[i], i / 3, i % 3);
  }
  gc_to_ac_ = box(6299, ops);
  gc_to_ac_->setText("GC->AC");
  display_4p_ = box(6578, ops);
  display_4p_->setText("Display4P");
  og->addWidget(gc_to_ac_, 2, 0);
  og->addWidget(display_4p_, 2, 1);

  auto* root = new QGridLayout(this);
  root->addWidget(flash, 0, 0, 1, 2);
  root->addWidget(auto_mp, 1, 0);
  root->addWidget(product, 1, 1);
  root->addWidget(burn, 2, 0);
  root->addWidget(ops, 2, 1);
  root->addWidget(hub_cycler_, 3, 0, 1, 2);
  root->addWidget(comment, 4, 0, 1, 2);
  root->setRowStretch(5, 1);

  for (int i = 0; i < 3; ++i) {
    // `clicked` does not fire when code calls setChecked, so filling the page does not run these
    // handlers. The slider's valueChanged does fire on setValue, which is why FillPage blocks it.
    connect(flash_select_[i], &QAbstractButton::clicked, this, [this, i] { OnBnClickedFlashSelect(i); });
  }
  connect(burn_in_, &QAbstractButton::clicked, this, [this] { OnBnClickedNeedBurnIn(); });
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{more_, less_, speed_test_, gc_to_ac_, display_4p_}) {
    connect(b, &QAbstractButton::clicked, this, [this] { TakeControls(); });
  }
  connect(percent_, &QSlider::valueChanged, this, [this] { OnTrackbarMoved(); });
  connect(percent_, &QSlider::sliderReleased, this, [this] { OnTrackbarMoved(); });
  SetUp();
}

std::u16string COtherSetting::Text(int id) const {
  return std::u16string(resources::LoadStringText(static_cast<std::uint32_t>(id), language_));
}

void COtherSetting::SetUp() {
  // 1. Captions and limits.
  SetCaptions(this,
              {{6513, 51114}, {6502, 51005}, {6501, 51005},
               {6503, 51115}, {6504, 51116}, {6512, 51117},
               {6035, 51087}, {6151, 51088}, {6157, 51196},
               {6034, 51089}, {6036, 51090}, {6245, 51198},
               {6388, 51201}, {6291, 51097}, {6292, 51098},
               {6293, 51099}, {6294, 51158}},
              language_);
  for (int i = 0; i < 6; ++i) ops_[i]->setText(ui::ToQ(Text(kOpsTexts[i])));
  for (QLineEdit* e : {delay_, cycle_}) {
    e->setMaxLength(2);
    AcceptDigitsOnly(e);
  }
  for (QLineEdit* e : flash_id_) {
    // Two characters in each of six edits make up the 12 that CheckOtherLeave asks for.
    e->setMaxLength(2);
    ForceUpperCase(e);
  }
  // 2. The trackbar.
  percent_->setRange(0, 100);
  percent_->setTickInterval(10);
  percent_->setTickPosition(QSlider::TicksBelow);
  percent_->setPageStep(10);
  // 3. The flash-type entries of the image containers.
  FillFlashTypeList(flash_type_, station_file_);
}

void COtherSetting::EnableBurnIn(bool on) {
  // The speed test box is not in this list, so it stays usable while burn-in is off.
  for (QWidget* w : std::initializer_list<QWidget*>{more_, less_, cycle_, percent_}) w->setEnabled(on);
}

bool COtherSetting::UpdateData(bool save) { return Exchange(save, ui::DataExchange::Refusal::kPrompt); }

// One routine serves both directions, so the field order is the same for filling and saving. The
// result is false once a field has been refused.
bool COtherSetting::Exchange(bool save, ui::DataExchange::Refusal refusal) {
  ui::DataExchange dx(prompts_, this, save, refusal);
  for (int i = 0; i < 6; ++i) dx.Text(flash_id_[i], m_FlashID[i]);
  dx.Int(delay_, m_AutoMPDelayTime);
  dx.Check(burn_in_, m_BurnIn);
  dx.Check(speed_test_, m_SpeedTest);
  // The radio pair and the percent label are moved by hand rather than through `dx`, so they need
  // their own test to be skipped after a refusal. Choice 0 is "More than 1 cycle", 1 is the other
  // button.
  if (dx.ok()) {
    if (save) {
      m_CycleChoice = CheckedRadio({more_, less_});
    } else {
      CheckRadio({more_, less_}, m_CycleChoice);
    }
  }
  dx.Int(cycle_, m_BurnInCycle);
  if (dx.ok()) {
    if (save) {
      // The label only mirrors the slider; CollectPage takes the number from the slider itself.
      m_Percent = ui::FromQ(percent_text_->text());
    } else {
      percent_text_->setText(ui::ToQ(m_Percent));
    }
  }
  dx.Check(gc_to_ac_, m_GCToAC);
  dx.Check(display_4p_, m_Display4P);
  // The comment takes what the settings file can hold of it, at most 128 characters.
  dx.TextThenMaxChars(comment_, m_Comment, save ? CommentCharLimit(ui::FromQ(comment_->text())) : kMaxCommentChars);
  return dx.ok();
}

OtherLeaveValues COtherSetting::LeaveValues() const {
  // The values are matched by position, so their order must follow the fields of OtherLeaveValues.
  // m_FlashSelect is kept current by the click handler, the others by the exchange.
  return {m_FlashSelect == 1, m_FlashID, m_BurnIn != 0, m_CycleChoice == 0, m_BurnInCycle};
}

void COtherSetting::ApplyFlashSelectControls() {
  // A value outside 0 to 2 leaves the buttons and the enabled state as they are.
  if (m_FlashSelect < 0 || m_FlashSelect > 2) return;
  // Mode 0 enables the list, mode 1 the six edits, and mode 2 neither.
  flash_type_->setEnabled(m_FlashSelect == 0);
  for (QLineEdit* e : flash_id_) e->setEnabled(m_FlashSelect == 1);
  CheckRadio({flash_select_[0], flash_select_[1], flash_select_[2]}, m_FlashSelect);
}

void COtherSetting::OnBnClickedFlashSelect(int mode) {
  // Only the mode and the enabled state change; text typed into the flash ID edits survives a
  // switch to another mode and back.
  m_FlashSelect = mode;
  ApplyFlashSelectControls();
}

void COtherSetting::OnBnClickedNeedBurnIn() {
  // The members have to be refreshed first, because the next line decides by m_BurnIn and not by
  // the box.
  TakeControls();
  EnableBurnIn(m_BurnIn != 0);
}

void COtherSetting::OnTrackbarMoved() {
  // Both slider signals end here; the release just sets the same text once more.
  m_Percent = ui::FromQ(QString::number(percent_->value()));
  percent_text_->setText(ui::ToQ(m_Percent));
}

void COtherSetting::FillPage(_stOtherSetting block) {
  // 1.
  {
    QSignalBlocker b(flash_type_);
    const std::u16string name(platform::FieldText(block.FlashName));
    // Clearing the selection first means a stored name that is not found leaves the list without a
    // choice, instead of keeping an old one. An empty name takes the first entry, if there is one.
    flash_type_->setCurrentIndex(-1);
    if (name.empty()) {
      if (flash_type_->count() > 0) flash_type_->setCurrentIndex(0);
    } else {
      const int entries = std::min(flash_type_->count(), kMaxFlashTypeEntries);
      for (int i = 0; i < entries; ++i) {
        if (ui::FromQ(flash_type_->itemText(i)) == name) {
          flash_type_->setCurrentIndex(i);
          break;
        }
      }
    }
  }
  // 2.
  if (block.FlashType <= 2) m_FlashSelect = block.FlashType;
  // A stored type above 2 was not taken over, so the earlier mode is applied again here.
  ApplyFlashSelectControls();
  // 3. - 5.
  m_AutoMPDelayTime = block.AutoMPDelayTime;
  m_SpeedTest = block.SpeedTest;
  m_GCToAC = block.GCToACBin;
  m_Display4P = block.Show4PlaneInfo;
  // The stored type packs two settings: 1 is burn-in with more than one cycle, 2 is burn-in with
  // less than one, and other values mean off. Type 2 thus gives m_BurnIn 1 and m_CycleChoice 1;
  // with burn-in off the cycle choice is left as it was.
  m_BurnIn = block.BurnInType == 1 || block.BurnInType == 2 ? 1 : 0;
  m_BurnInCycle = block.BurnInCycle;
  hub_cycler_->setChecked(block.HubCyclerWhenExit == 1);
  if (m_BurnIn == 0) EnableBurnIn(false);
  if (block.BurnInType == 1) m_CycleChoice = 0;
  if (block.BurnInType == 2) m_CycleChoice = 1;
  {
    // With signals blocked OnTrackbarMoved does not run, so m_Percent is set separately below and
    // reaches the label through UpdateData(false).
    QSignalBlocker b(percent_);
    percent_->setValue(block.BurnInPercent);
  }
  m_Percent = ui::FromQ(QString::number(block.BurnInPercent));
  m_Comment = std::u16string(platform::FieldText(block.IniComment));
  // 6.
  UpdateData(false);
  // 7.
  if (auto bytes = FlashIdEdits(platform::FieldText(block.FlashID))) {
    // This must follow UpdateData(false), which writes m_FlashID into the same edits and would
    // overwrite these texts. The members pick them up at the next saving exchange.
    for (int i = 0; i < 6; ++i) flash_id_[i]->setText(ui::ToQ((*bytes)[i]));
  }
  // 8. - 9.
  CheckRadio({pcba_, sorting_board_}, block.FinishedProduct == 1 ? 0 : 1);
  // A rule above 5 is passed as -1, an index that none of the six buttons has.
  CheckRadio({ops_[0], ops_[1], ops_[2], ops_[3], ops_[4], ops_[5]},
             block.OPSBinRule <= 5 ? block.OPSBinRule : -1);
}

// Two steps can refuse: the exchange, which prompts by itself, and CollectOtherBlock, whose
// refusal is shown here. Either way the caller gets -1.
int COtherSetting::CollectPage(_stOtherSetting& block) {
  // 1. A box the exchange refuses has shown its prompt: nothing is written.
  if (!UpdateData(true)) return -1;
  // 2. - 7., every check before anything is written.
  OtherPageValues v;
  v.mode = m_FlashSelect;
  // No selection is passed on as an empty name.
  v.flash_entry = flash_type_->currentIndex() < 0 ? std::u16string() : ui::FromQ(flash_type_->currentText());
  for (int i = 0; i < 6; ++i) v.flash_id[i] = ui::FromQ(flash_id_[i]->text());
  v.delay = m_AutoMPDelayTime;
  v.speed_test = m_SpeedTest;
  v.burn_in = m_BurnIn;
  v.cycle_choice = m_CycleChoice;
  v.cycle = m_BurnInCycle;
  v.percent = percent_->value();
  v.hub_cycler = hub_cycler_->isChecked() ? 1 : 0;
  v.comment = m_Comment;
  // These are stored values, not button positions: the first button gives 1, the second 0, and -1
  // means neither is checked.
  v.finished_product = pcba_->isChecked() ? 1 : sorting_board_->isChecked() ? 0 : -1;
  v.ops_bin_rule = CheckedRadio({ops_[0], ops_[1], ops_[2], ops_[3], ops_[4], ops_[5]});
  v.gc_to_ac = m_GCToAC;
  v.display_4p = m_Display4P;
  // A nonzero result is the string id of the message to show.
  if (const int refused = CollectOtherBlock(v, block); refused != 0) {
    prompts_.MessageBox(this, Text(refused), u"QV520DIDero", ui::Buttons::kOk);
    return -1;
  }
  return 0;
}

}  // namespace qv::dialogs
