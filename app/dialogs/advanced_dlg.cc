/*
 * Builds and runs a modal dialog that edits eight option values held in the dialog object itself.
 * The constructor only lays out the widgets; each DoModal call then sets the captions, refills the
 * lists, takes a snapshot of the values and shows them before the event loop starts. OK copies the
 * widgets back into the members and closes only if the data exchange accepts them, while Cancel
 * puts the snapshot back.
 */
#include "dialogs/advanced_dlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "dialogs/chip_setting_rules.h"
#include "ui/data_exchange.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

CAdvanced::CAdvanced(ui::Prompts& prompts, resources::UiLanguage language, QWidget* parent)
    : ui::Dialog(parent), prompts_(prompts), language_(language) {
  auto* root = new QVBoxLayout(this);
  auto* groups = new QGridLayout;
  int at = 0;
  // Makes one titled list and places it in a two-column grid, row by row. The counter is shared by
  // reference: the fifth call sees at = 4 and lands in row 2, column 0.
  auto group_list = [&](int id, const char* title) {
    auto* g = new QGroupBox(QString::fromUtf8(title), this);
    auto* c = new QComboBox(g);
    ui::SetControlId(c, id);
    (new QVBoxLayout(g))->addWidget(c);
    groups->addWidget(g, at / 2, at % 2);
    ++at;
    return c;
  };
  pattern_ = group_list(6089, "Pattern");
  block_mode_ = group_list(6094, "Scan Block Mode");
  cache_ = group_list(6095, "Cache Program");
  plane_ = group_list(6096, "Multi Plane");
  capacity_ = group_list(6533, "Capacity Type");
  root->addLayout(groups);
  auto* times = new QHBoxLayout;
  auto* times_label = new QLabel(this);
  ui::SetControlId(times_label, 6155);
  scan_times_ = new QLineEdit(this);
  ui::SetControlId(scan_times_, 6092);
  times->addWidget(times_label);
  times->addWidget(scan_times_);
  root->addLayout(times);
  revise_ = new QCheckBox(this);
  ui::SetControlId(revise_, 6091);
  compare_ = new QCheckBox(this);
  ui::SetControlId(compare_, 6540);
  root->addWidget(revise_);
  root->addWidget(compare_);
  ok_ = new QPushButton(this);
  ui::SetControlId(ok_, 6237);
  cancel_ = new QPushButton(this);
  ui::SetControlId(cancel_, 6238);
  // Enter is OK with every value stored.
  ok_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  root->addLayout(buttons);
  connect(ok_, &QAbstractButton::clicked, this, [this] { OnOK(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

// The initialisation has to run before every exec(), because it takes the snapshot that Cancel
// restores; without it Cancel would bring back the values of an earlier run.
int CAdvanced::DoModal() {
  OnInitDialog();
  return exec();
}

bool CAdvanced::OnInitDialog() {
  auto text = [this](int id) {
    return ui::ToQ(resources::LoadStringText(static_cast<std::uint32_t>(id), language_));
  };
  // 1. Title and captions.
  setWindowTitle(text(51040));
  revise_->setText(text(51041));
  ui::Control<QLabel>(this, 6155)->setText(text(51042));
  ok_->setText(text(50005));
  cancel_->setText(text(50006));
  compare_->setText(text(51142));
  // 2. The lists (again on every run: the object lives as long as its page).
  auto fill = [](QComboBox* c, std::initializer_list<QString> items) {
    // Signals are held back while the list is rebuilt, and clear() keeps a second run from adding
    // the same items again.
    QSignalBlocker block(c);
    c->clear();
    for (const QString& i : items) c->addItem(i);
  };
  // The position of an item is the stored value, so the order matters: a MultiPlane of 2 selects
  // "On".
  fill(plane_, {text(51085), "Off", "On"});
  fill(cache_, {text(51085), "Off", "On"});
  fill(block_mode_, {"All Block", "Even Block", "Odd Block"});
  fill(pattern_, {"Random(Default)", "00...00...", "AA55...AA55...", "0123...0123..."});
  fill(capacity_, {"Max", "Normal"});
  // 3.
  at_open_ = Save();
  ShowOptions();
  return true;
}

void CAdvanced::ShowOptions() {
  // A value beyond its list shows no selection.
  pattern_->setCurrentIndex(Pattern);
  block_mode_->setCurrentIndex(ScanBlockMode);
  cache_->setCurrentIndex(CacheProgram);
  plane_->setCurrentIndex(MultiPlane);
  capacity_->setCurrentIndex(SortingCapacityType);
  ui::DataExchange dx(prompts_, this, false);
  dx.Int(scan_times_, LLFScanTimes);
  dx.Check(revise_, LLFRevise);
  dx.Check(compare_, CompareOptimization);
}

// Restore reads these arrays back by index, so a new option needs the same position in both
// functions.
CAdvanced::Values CAdvanced::Save() const {
  return {{Pattern, ScanBlockMode, CacheProgram, MultiPlane, SortingCapacityType},
          {LLFScanTimes, LLFRevise, CompareOptimization}};
}

void CAdvanced::Restore(const Values& v) {
  Pattern = v.bytes[0];
  ScanBlockMode = v.bytes[1];
  CacheProgram = v.bytes[2];
  MultiPlane = v.bytes[3];
  SortingCapacityType = v.bytes[4];
  LLFScanTimes = v.ints[0];
  LLFRevise = v.ints[1];
  CompareOptimization = v.ints[2];
}

// Members are overwritten step by step. If the exchange refuses a box, the dialog stays open with
// the list selections already stored, and a later Cancel still undoes them from at_open_.
void CAdvanced::OnOK() {
  // The list selections first; a list without one keeps its value.
  Pattern = CollectedIndex(pattern_->currentIndex(), Pattern);
  ScanBlockMode = CollectedIndex(block_mode_->currentIndex(), ScanBlockMode);
  CacheProgram = CollectedIndex(cache_->currentIndex(), CacheProgram);
  // A stored 7, for example, selects nothing in this three-item list; currentIndex() is then -1
  // and MultiPlane stays 7.
  MultiPlane = CollectedIndex(plane_->currentIndex(), MultiPlane);
  SortingCapacityType = CollectedIndex(capacity_->currentIndex(), SortingCapacityType);
  ui::DataExchange dx(prompts_, this, true);
  dx.Int(scan_times_, LLFScanTimes);
  dx.Check(revise_, LLFRevise);
  dx.Check(compare_, CompareOptimization);
  if (!dx.ok()) return;
  done(ui::kIdOk);
}

void CAdvanced::OnCancel() {
  Restore(at_open_);
  done(ui::kIdCancel);
}

}  // namespace qv::dialogs
