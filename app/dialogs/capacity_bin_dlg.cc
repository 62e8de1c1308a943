/*
 * Shows and edits a table of twenty bins that lives in the dialog object as Table. Opening a run
 * copies Table to backup_ and fills the widgets from it. Colour choices and the two reset buttons
 * then change Table at once, while names, capacities and check boxes wait in the widgets until OK.
 * OK passes the rows to ApplyBinRows and stays open when a message comes back; Cancel copies
 * backup_ over Table, which undoes the immediate changes as well.
 */
#include "dialogs/capacity_bin_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "dialogs/page_controls.h"
#include "platform/format.h"
#include "ui/data_exchange.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

namespace {
// The order fixes the flag index used in sgap_, Table.sgap and Table.sgap_colour: 0 is S and 3 is
// P.
constexpr char kSgap[4] = {'S', 'G', 'A', 'P'};
}

CCapacityBin::CCapacityBin(ui::Prompts& prompts, resources::UiLanguage language, QWidget* parent)
    : ui::Dialog(parent), prompts_(prompts), language_(language) {
  auto* root = new QVBoxLayout(this);
  auto* halves = new QHBoxLayout;
  root->addLayout(halves);
  QGridLayout* grids[2] = {new QGridLayout, new QGridLayout};
  for (QGridLayout* g : grids) {
    g->setHorizontalSpacing(4);
    g->setVerticalSpacing(2);
    halves->addLayout(g);
  }
  // Index 1 lies between the two grids, so the gap separates the halves.
  halves->insertSpacing(1, 16);
  // Rows 0..9 on the left, 10..19 on the right.
  for (int k = 0; k < kBinCount; ++k) {
    // Bin 13, for example, goes to the right grid (13 / 10 = 1) in row 13 % 10 = 3.
    QGridLayout* g = grids[k / 10];
    const int row = k % 10;
    g->addWidget(new QLabel("Bin", this), row, 0);
    name_[k] = new QLineEdit(this);
    ui::SetControlId(name_[k], 6202 + k);
    name_[k]->setFixedWidth(34);
    g->addWidget(name_[k], row, 1);
    capacity_[k] = new QLineEdit(this);
    ui::SetControlId(capacity_[k], 6162 + k);
    capacity_[k]->setFixedWidth(64);
    AcceptDigitsOnly(capacity_[k]);
    g->addWidget(capacity_[k], row, 2);
    g->addWidget(new QLabel("MB", this), row, 3);
    fix_[k] = new QCheckBox("Fix", this);
    ui::SetControlId(fix_[k], 6182 + k);
    g->addWidget(fix_[k], row, 4);
    for (int j = 0; j < 4; ++j) {
      sgap_[k][j] = new QCheckBox(QString(QChar(kSgap[j])), this);
      // Each bin takes four IDs. The last one, bin 19 with P, is 6300 + 76 + 3 = 6379, just below
      // the 6380 at which the flag colour swatches start.
      ui::SetControlId(sgap_[k][j], 6300 + 4 * k + j);
      g->addWidget(sgap_[k][j], row, 5 + j);
    }
    swatch_[k] = new CColorSwatch(this);
    ui::SetControlId(swatch_[k], 6248 + k);
    swatch_[k]->setFixedSize(28, 18);
    // k is captured by value because the loop variable is gone by the time of a click; the table
    // entry itself is looked up at the click.
    swatch_[k]->OnClicked([this, k] { ChooseColour(Table.colour[k]); });
    g->addWidget(swatch_[k], row, 9);
  }
  auto* colours = new QHBoxLayout;
  for (int j = 0; j < 4; ++j) {
    colours->addWidget(new QLabel(QString("Bin %1").arg(QChar(kSgap[j])), this));
    sgap_swatch_[j] = new CColorSwatch(this);
    ui::SetControlId(sgap_swatch_[j], 6380 + j);
    sgap_swatch_[j]->setFixedSize(28, 18);
    sgap_swatch_[j]->OnClicked([this, j] { ChooseColour(Table.sgap_colour[j]); });
    colours->addWidget(sgap_swatch_[j]);
    colours->addSpacing(12);
  }
  colours->addStretch();
  root->addLayout(colours);
  auto button = [this](int id) {
    auto* b = new QPushButton(this);
    ui::SetControlId(b, id);
    return b;
  };
  reset_ = button(6241);
  reset_sgap_ = button(6242);
  ok_ = button(6240);
  cancel_ = button(6239);
  reset_->setText("Reset");
  reset_sgap_->setText("Reset SGAP");
  ok_->setText("OK");
  cancel_->setText("Cancel");
  // Enter runs OK with its checks; Escape and the close box run Cancel.
  ok_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(reset_);
  buttons->addWidget(reset_sgap_);
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  root->addLayout(buttons);
  connect(ok_, &QAbstractButton::clicked, this, [this] { OnOK(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
  connect(reset_, &QAbstractButton::clicked, this, [this] { OnBnClickedReset(); });
  connect(reset_sgap_, &QAbstractButton::clicked, this, [this] { OnBnClickedResetSGAP(); });
  setWindowTitle("Capacity");
}

int CCapacityBin::DoModal() {
  OnInitDialog();
  return exec();
}

// The backup comes first, before a click can change Table. The names are set here and not in
// ShowValues, so a redraw during the run leaves typed names alone.
bool CCapacityBin::OnInitDialog() {
  // 1. - 3.
  backup_ = Table;
  ShowValues();
  for (int k = 0; k < kBinCount; ++k) {
    // The limit is set before the text, so a longer stored name is cut to two characters on
    // display.
    name_[k]->setMaxLength(2);
    name_[k]->setText(ui::ToQ(Table.name[k]));
  }
  return true;
}

void CCapacityBin::ShowValues() {
  ui::DataExchange dx(prompts_, this, false);
  for (int k = 0; k < kBinCount; ++k) {
    dx.Check(fix_[k], Table.fix[k]);
    for (int j = 0; j < 4; ++j) dx.Check(sgap_[k][j], Table.sgap[k][j]);
    dx.Int(capacity_[k], Table.capacity[k]);
  }
  ShowColours();
}

void CCapacityBin::ShowColours() {
  for (int k = 0; k < kBinCount; ++k) swatch_[k]->SetColor(Table.colour[k]);
  for (int j = 0; j < 4; ++j) sgap_swatch_[j]->SetColor(Table.sgap_colour[j]);
}

// The reference leads straight into Table, so a choice counts before OK is pressed. A prompt that
// returns no colour changes nothing.
void CCapacityBin::ChooseColour(std::uint32_t& colour) {
  std::optional<ui::ColorRef> chosen = prompts_.Colour(this, 0);
  if (!chosen) return;
  colour = *chosen;
  ShowColours();
}

void CCapacityBin::OnOK() {
  // 1. The framework's exchange of the boxes and capacities: a capacity that is
  // not an integer draws its prompt and is then read as 0.
  {
    ui::DataExchange dx(prompts_, this, true);
    for (int k = 0; k < kBinCount; ++k) {
      dx.Check(fix_[k], Table.fix[k]);
      for (int j = 0; j < 4; ++j) dx.Check(sgap_[k][j], Table.sgap[k][j]);
      dx.Int(capacity_[k], Table.capacity[k]);
    }
  }
  // 2. - 3.
  std::array<BinRow, kBinCount> rows;
  // The rows carry the widgets' contents with the capacity still as text, beside the numbers the
  // exchange has just put in Table.
  for (int k = 0; k < kBinCount; ++k) {
    rows[k].name = ui::FromQ(name_[k]->text());
    rows[k].capacity = ui::FromQ(capacity_[k]->text());
    rows[k].fix = fix_[k]->isChecked();
    for (int j = 0; j < 4; ++j) rows[k].sgap[j] = sgap_[k][j]->isChecked();
  }
  const BinOkResult r = ApplyBinRows(rows, Table);
  if (r.message != 0) {
    std::u16string text(resources::LoadStringText(static_cast<std::uint32_t>(r.message), language_));
    // For this message the edit of row r.row is rewritten from Table, and the smallest fixed
    // capacity is appended to the text.
    if (r.message == kBinMinimumText) {
      capacity_[r.row]->setText(QString::number(Table.capacity[r.row]));
      text = platform::Format(u"%s %d MB", text, kMinFixedBinCapacity);
    }
    prompts_.MessageBox(this, text, u"QV520DIDero", ui::Buttons::kOk);
    // Leaving without done() keeps the dialog open for a correction; backup_ is untouched, so
    // Cancel still works.
    return;
  }
  // 4.
  done(ui::kIdOk);
}

void CCapacityBin::OnCancel() {
  Table = backup_;
  done(ui::kIdCancel);
}

// ShowValues does not cover the names, so their edits are cleared separately.
void CCapacityBin::OnBnClickedReset() {
  Table = EmptyBinTable();
  for (QLineEdit* e : name_) e->clear();
  ShowValues();
  update();
}

// Clears the flags of every bin and turns the four flag colours green; the bins' own colours and
// the name edits stay as they are.
void CCapacityBin::OnBnClickedResetSGAP() {
  for (auto& flags : Table.sgap) flags.fill(0);
  Table.sgap_colour.fill(kGreen);
  ShowValues();
}

}  // namespace qv::dialogs
