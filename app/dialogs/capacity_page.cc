/*
 * Builds the capacity settings page and moves its values between a settings block and the widgets.
 * FillPage loads a block into the widgets, the members and the table of the bin dialog;
 * CollectPage checks the input and writes it back to a block. In between, the edits hold text that
 * reaches the members only through UpdateData, while colours go to colour_ at once and bin edits
 * stay in the dialog's Table. The field helpers return pointers in the same order as the widget
 * arrays, so one index serves a field and its widget.
 */
#include "dialogs/capacity_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "dialogs/capacity_rules.h"
#include "dialogs/chip_setting_rules.h"
#include "dialogs/mp_setting_rules.h"
#include "dialogs/page_controls.h"
#include "platform/text.h"
#include "ui/data_exchange.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

namespace {

constexpr int kPageWidth = 694;
constexpr int kPageHeight = 476;
constexpr int kModeTextIds[5] = {6546, 6547, 6548, 6556, 6557};
// The first three IDs belong to the group built with first = 0 and the other seven to the one
// built with first = 3; ShowFields has to keep the same split.
constexpr int kShowIds[10] = {6559, 6560, 6561, 6571, 6572, 6573, 6574, 6575, 6576, 6577};
constexpr int kColourSourceIds[4] = {6563, 6565, 6568, 6570};
// One less than the 260 characters given as the field size, which leaves room for a terminator.
constexpr int kMaxFieldChars = 259;

// The ten show fields of the block in the order of kShowIds.
std::array<int*, 10> ShowFields(_stCapacitySetting& b) {
  // The pointers lead into the block that was passed in, so they can be used for reading and
  // writing but only while that block exists.
  return {&b.ShowSortMode_Detech, &b.ShowOptimizeMode_Detech, &b.ShowBinLevel_Detech,
          &b.ShowSortMode_MPed,   &b.ShowOptimizeMode_MPed,   &b.ShowBinLevel_MPed,
          &b.ShowSerialNumber_MPed, &b.ShowBadBlockNumber_MPed, &b.ShowMPTime_MPed,
          &b.ShowToggle_MPed};
}
// Main comes before sub, and Detech before MPed, matching kColourSourceIds: indexes 0 and 1 are
// the first group, 2 and 3 the second.
std::array<BYTE*, 4> ColourSourceFields(_stCapacitySetting& b) {
  return {&b.MainStatusTextColor_Detech, &b.SubStatusTextColor_Detech, &b.MainStatusTextColor_MPed,
          &b.SubStatusTextColor_MPed};
}
// The index is that of mode_text_ and of ModeColourFields: 0 to 2 are the sort modes, 3 and 4 the
// optimize modes.
std::array<char16_t*, 5> ModeTextFields(_stCapacitySetting& b) {
  return {b.BlockModeString, b.PageModeString, b.SectorModeString, b.SpeedFirstString,
          b.CapacityFirstString};
}
std::array<int*, 5> ModeColourFields(_stCapacitySetting& b) {
  return {&b.BlockModeColor, &b.PageModeColor, &b.SectorModeColor, &b.SpeedFirstColor,
          &b.CapacityFirstColor};
}

}  // namespace

CCapacity::CCapacity(ui::Prompts& prompts, resources::UiLanguage language)
    : prompts_(prompts), language_(language) {
  resize(kPageWidth, kPageHeight);
  // Gives the swatches a defined colour for the time before the first FillPage.
  colour_.fill(kGreen);
  // An ID of 0 marks a fixed label that gets no control ID.
  auto label = [this](int id, QWidget* parent, const char* text = "") {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    if (id > 0) ui::SetControlId(l, id);
    return l;
  };
  auto edit = [](int id, QWidget* parent, int width) {
    auto* e = new QLineEdit(parent);
    ui::SetControlId(e, id);
    if (width > 0) e->setFixedWidth(width);
    return e;
  };
  auto group = [this](int id) {
    auto* g = new QGroupBox(this);
    ui::SetControlId(g, id);
    return g;
  };

  // "Capacity Setting".
  QGroupBox* capacity = group(1314);
  auto* cap = new QGridLayout(capacity);
  for (int i = 0; i < 5; ++i) {
    // All five buttons share one parent, which is what makes Qt treat them as mutually exclusive.
    type_[i] = new QRadioButton(capacity);
    ui::SetControlId(type_[i], 6001 + i);
  }
  extra_reserve_ = edit(6007, capacity, 50);
  min_ = edit(6014, capacity, 70);
  max_ = edit(6015, capacity, 70);
  bad_block_ = edit(6010, capacity, 40);
  for (QLineEdit* e : {extra_reserve_, min_, max_, bad_block_}) AcceptDigitsOnly(e);
  cap->addWidget(type_[0], 0, 0);
  cap->addWidget(type_[1], 1, 0);
  auto* reserve_row = new QHBoxLayout;
  reserve_row->addWidget(new QLabel(ui::ToQ(Text(51079)), capacity));
  reserve_row->addWidget(extra_reserve_);
  reserve_row->addWidget(label(0, capacity, "( 0 ~ 60 )"));
  reserve_row->addStretch();
  cap->addLayout(reserve_row, 1, 1);
  cap->addWidget(type_[2], 2, 0);
  cap->addWidget(type_[3], 3, 0);
  auto* fix_row = new QHBoxLayout;
  fix_row->addWidget(new QLabel(ui::ToQ(Text(51092)), capacity));
  fix_row->addWidget(min_);
  fix_row->addWidget(label(0, capacity, "MB"));
  fix_row->addSpacing(12);
  fix_row->addWidget(new QLabel(ui::ToQ(Text(51093)), capacity));
  fix_row->addWidget(max_);
  fix_row->addWidget(label(0, capacity, "MB"));
  fix_row->addStretch();
  cap->addLayout(fix_row, 3, 1);
  cap->addWidget(type_[4], 4, 0);
  auto* bad_row = new QHBoxLayout;
  bad_row->addWidget(new QLabel(ui::ToQ(Text(51094)), capacity));
  bad_row->addWidget(bad_block_);
  bad_row->addWidget(label(0, capacity, "%"));
  bad_row->addStretch();
  cap->addLayout(bad_row, 4, 1);
  cap->setColumnStretch(1, 1);

  // "Sort Mode" and "Optimize Mode": a text, its edit and its swatch per mode.
  auto mode_rows = [&](QGroupBox* g, std::initializer_list<int> rows) {
    auto* grid = new QGridLayout(g);
    int r = 0;
    for (int i : rows) {
      static constexpr int kTextIds[5] = {6543, 6544, 6545, 6554, 6555};
      static constexpr const char* kNames[5] = {"Block", "Page", "Sector", "", ""};
      grid->addWidget(label(kTextIds[i], g, kNames[i]), r, 0);
      mode_text_[i] = edit(kModeTextIds[i], g, 0);
      grid->addWidget(mode_text_[i], r, 1);
      swatch_[i] = new CColorSwatch(g);
      ui::SetControlId(swatch_[i], 6549 + i);
      swatch_[i]->setFixedSize(40, 20);
      // The mode number is copied into the handler, since i does not outlive the loop.
      swatch_[i]->OnClicked([this, i] { OnColourClicked(i); });
      grid->addWidget(swatch_[i], r, 2);
      ++r;
    }
    grid->setColumnStretch(1, 1);
  };
  QGroupBox* sort = group(6541);
  mode_rows(sort, {0, 1, 2});
  QGroupBox* optimize = group(6542);
  mode_rows(optimize, {3, 4});

  // "Detech Result Show" and "MPed Result Show".
  // The MPed group's seven boxes go in two columns so its longest text
  // ("Bad Block Number") keeps its whole width inside the frame.
  auto show_group = [&](QGroupBox* g, int first, int count, int columns, int main_text,
                        int sub_text, int first_source) {
    auto* v = new QVBoxLayout(g);
    auto* boxes = new QGridLayout;
    for (int i = 0; i < count; ++i) {
      show_[first + i] = new QCheckBox(g);
      ui::SetControlId(show_[first + i], kShowIds[first + i]);
      boxes->addWidget(show_[first + i], i / columns, i % columns);
    }
    v->addLayout(boxes);
    auto* sources = new QGridLayout;
    for (int j = 0; j < 2; ++j) {
      colour_source_[first_source + j] = new QComboBox(g);
      ui::SetControlId(colour_source_[first_source + j], kColourSourceIds[first_source + j]);
      sources->addWidget(label(j == 0 ? main_text : sub_text, g), j, 0);
      sources->addWidget(colour_source_[first_source + j], j, 1);
    }
    sources->setColumnStretch(1, 1);
    v->addLayout(sources);
  };
  QGroupBox* detect = group(6558);
  show_group(detect, 0, 3, 3, 6562, 6564, 0);
  QGroupBox* mped = group(6566);
  show_group(mped, 3, 7, 2, 6567, 6569, 2);

  auto* root = new QGridLayout(this);
  root->addWidget(capacity, 0, 0, 1, 2);
  root->addWidget(sort, 1, 0);
  root->addWidget(optimize, 1, 1);
  root->addWidget(detect, 2, 0);
  root->addWidget(mped, 2, 1);
  root->setRowStretch(3, 1);

  // The dialog lives as long as the page, because its Table is where the bins are kept between
  // FillPage and CollectPage.
  bin_ = new CCapacityBin(prompts_, language_, this);

  // Qt emits clicked for a user's click but not for setChecked(). A click on type 2 opens the bin
  // table, and does so again when that type is already selected.
  for (int i : {0, 1, 3, 4}) {
    connect(type_[i], &QAbstractButton::clicked, this, [this] { ApplyCapacityTypeControls(); });
  }
  connect(type_[2], &QAbstractButton::clicked, this, [this] { RunBinGradeTable(); });
  SetUp();
}

std::u16string CCapacity::Text(int id) const {
  return std::u16string(resources::LoadStringText(static_cast<std::uint32_t>(id), language_));
}

// Runs once, at the end of the constructor, because it needs every widget to exist.
void CCapacity::SetUp() {
  // 1. Captions and the edits' limits.
  SetCaptions(this,
              {{1314, 51076}, {6001, 51077}, {6002, 51078},
               {6003, 51113}, {6004, 51080}, {6005, 51081},
               {6541, 51143}, {6542, 51144},
               {6554, 51145}, {6555, 51146}, {6558, 51147},
               {6566, 51152}, {6559, 51143}, {6560, 51144},
               {6561, 51148}, {6571, 51143}, {6572, 51144},
               {6573, 51148}, {6574, 51153}, {6575, 51154},
               {6576, 51155}, {6577, 51156}, {6562, 51149},
               {6567, 51149}, {6564, 51151}, {6569, 51151}},
              language_);
  // Two characters limit the percentage to 99, and six limit each capacity to 999999 MB.
  bad_block_->setMaxLength(2);
  min_->setMaxLength(6);
  max_->setMaxLength(6);
  // 2. Texts replaced by the fill; every show box checked.
  const char* texts[5] = {"(Block)", "(Page)", "(Sector)", "S", "C"};
  for (int i = 0; i < 5; ++i) mode_text_[i]->setText(texts[i]);
  for (QCheckBox* b : show_) b->setChecked(true);
  // 3. The colour sources, in this order in every language.
  for (QComboBox* list : colour_source_) {
    // The blocker keeps the rebuilding of the list from sending selection changes.
    QSignalBlocker block(list);
    list->clear();
    list->addItems({ui::ToQ(Text(51150)), ui::ToQ(Text(51143)), ui::ToQ(Text(51144))});
    list->setCurrentIndex(0);
  }
  for (int i = 0; i < 5; ++i) swatch_[i]->SetColor(colour_[i]);
  m_CapacityType = 0;
}

// Remembers the last checked button even though the method is const. With none checked it returns
// the remembered type, which is 0 after SetUp.
int CCapacity::GetCapacityType() const {
  const int checked = CheckedRadio({type_[0], type_[1], type_[2], type_[3], type_[4]});
  if (checked >= 0) m_CapacityType = checked;
  return m_CapacityType;
}

void CCapacity::ApplyCapacityTypeControls() {
  const std::optional<CapacityEdits> on =
      CapacityTypeEdits(CheckedRadio({type_[0], type_[1], type_[2], type_[3], type_[4]}));
  // Without a rule for the current selection the edits keep the state they have.
  if (!on) return;
  extra_reserve_->setEnabled(on->extra_reserve);
  min_->setEnabled(on->min);
  max_->setEnabled(on->max);
  bad_block_->setEnabled(on->bad_block);
}

// With save true the edits are read into the members, with false the members are shown in the
// edits. The result is false when the exchange refused a box.
bool CCapacity::UpdateData(bool save) {
  ui::DataExchange dx(prompts_, this, save);
  dx.IntThenRange(extra_reserve_, m_ExtraReserve, 0, kMaxExtraReserve);
  dx.Int(min_, m_Min);
  dx.Int(max_, m_Max);
  dx.Int(bad_block_, m_BadBlock);
  return dx.ok();
}

// The type is read from the buttons now, but the three numbers are those of the last UpdateData;
// text typed since then is not included.
CapacityLeaveValues CCapacity::LeaveValues() const {
  return {GetCapacityType(), m_ExtraReserve, m_Min, m_Max};
}

void CCapacity::RunBinGradeTable() { bin_->DoModal(); }

// `swatch` is the mode number, 0 to 4. The colour is held in colour_ and reaches a settings block
// only in CollectPage.
void CCapacity::OnColourClicked(int swatch) {
  std::optional<ui::ColorRef> chosen = prompts_.Colour(this, 0);
  if (!chosen) return;
  colour_[swatch] = *chosen;
  swatch_[swatch]->SetColor(*chosen);
  update();
}

// The block is taken by value: the field helpers need a block they may write to, and the caller's
// own stays unchanged.
void CCapacity::FillPage(_stCapacitySetting block) {
  // 1.
  CheckRadio({type_[0], type_[1], type_[2], type_[3], type_[4]}, block.Type);
  // The edits are enabled by an explicit call because checking a button from code does not emit
  // clicked.
  ApplyCapacityTypeControls();
  // 2.
  m_ExtraReserve = ClampExtraReserve(block.ExtraReserve);
  m_Min = block.Min;
  m_Max = block.Max;
  m_BadBlock = block.BadBlock;
  // 3.
  bin_->Table = BinTableOf(block);
  // 4.
  std::array<char16_t*, 5> texts = ModeTextFields(block);
  std::array<int*, 5> colours = ModeColourFields(block);
  for (int i = 0; i < 5; ++i) {
    mode_text_[i]->setText(ui::ToQ(platform::FieldText(texts[i], 260)));
    colour_[i] = static_cast<std::uint32_t>(*colours[i]);
    swatch_[i]->SetColor(colour_[i]);
  }
  // 5.
  std::array<int*, 10> shows = ShowFields(block);
  // Only a stored 1 counts as checked. A stored 2 shows an empty box, and collecting the page then
  // writes 0.
  for (int i = 0; i < 10; ++i) show_[i]->setChecked(*shows[i] == 1);
  std::array<BYTE*, 4> sources = ColourSourceFields(block);
  for (int j = 0; j < 4; ++j) {
    QSignalBlocker b(colour_source_[j]);
    // An index beyond the list shows no selection.
    colour_source_[j]->setCurrentIndex(*sources[j] < colour_source_[j]->count() ? *sources[j] : -1);
  }
  // 6.
  UpdateData(false);
}

// Returns 0 on success and -1 on refused input. Both checks come before the first assignment to
// `block`, so a refusal leaves it as it was, although the members may already have new values.
int CCapacity::CollectPage(_stCapacitySetting& block) {
  // 1. - 3. A box the exchange refuses has shown its prompt: nothing is written.
  if (!UpdateData(true)) return -1;
  // Read once, so that the type that was checked is also the type that is stored.
  const int type = GetCapacityType();
  if (CheckCapacityLeave({type, m_ExtraReserve, m_Min, m_Max}) != 0) {
    prompts_.MessageBox(this, Text(kInputValueErrorText), u"QV520DIDero", ui::Buttons::kOk);
    return -1;
  }
  // 4.
  block.Type = static_cast<BYTE>(type);
  block.ExtraReserve = static_cast<BYTE>(m_ExtraReserve);
  block.Min = m_Min;
  block.Max = m_Max;
  block.BadBlock = m_BadBlock;
  // 5.
  StoreBinTable(bin_->Table, block);
  // 6.
  std::array<char16_t*, 5> texts = ModeTextFields(block);
  std::array<int*, 5> colours = ModeColourFields(block);
  for (int i = 0; i < 5; ++i) {
    // The text is cut before the copy: 300 typed characters are stored as the first 259.
    platform::CopyToField(texts[i], 260, ui::FromQ(mode_text_[i]->text()).substr(0, kMaxFieldChars));
    *colours[i] = static_cast<int>(colour_[i]);
  }
  // 7.
  std::array<int*, 10> shows = ShowFields(block);
  for (int i = 0; i < 10; ++i) *shows[i] = show_[i]->isChecked() ? 1 : 0;
  std::array<BYTE*, 4> sources = ColourSourceFields(block);
  // A list without a selection keeps the stored byte. With three items, a stored 5 is shown as -1
  // by FillPage and is still 5 after collecting.
  for (int j = 0; j < 4; ++j) *sources[j] = CollectedIndex(colour_source_[j]->currentIndex(), *sources[j]);
  return 0;
}

}  // namespace qv::dialogs
