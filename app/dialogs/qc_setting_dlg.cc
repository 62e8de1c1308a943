/*
 * Lets an operator edit the QC block of a settings record through a modal dialog. The values
 * travel in two hops: Fill() takes the block into m_ and UpdateData(false) puts m_ into the
 * controls; UpdateData(true) and Collect() go the other way. The enable rules run on top of that
 * and read the controls rather than m_, so they come after a fill or an exchange. OnInitDialog()
 * must run before the controls mean anything, and it takes the opening copy that OnCancel()
 * restores. OK and Export write the controls into the record, while Import loads a file straight
 * into it and closes.
 */
#include "dialogs/qc_setting_dlg.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cstring>
#include <filesystem>

#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/window.h"
#include "shared/window_messages.h"
#include "ui/data_exchange.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

namespace {

// Control ids of the buttons; the values given to done() are the separate ui:: constants, so kIdOk
// here and ui::kIdOk must not be swapped.
constexpr int kIdCancel = 2001;
constexpr int kIdOk = 2002;
constexpr int kIdImport = 2003;
constexpr int kIdExport = 2004;
constexpr int kIdGetDriveInfo = 2046;
constexpr int kIdSelectAll = 2074;
// Upper bound of both capacity edits, in MB as their labels say; the lower bound is 0.
constexpr int kCapacityLimit = 500000;
constexpr int kFlashModelText = 51103;  // "Please select Flash Model."
constexpr std::u16string_view kOtherToolClass = u"TQeZHRDIDeroing";
constexpr std::u16string_view kQCCaption = u"QV520QCTool";

// The check boxes' own texts; some take the string table's at opening.
constexpr std::array<std::u16string_view, kQCSwitchCount> kSwitchTexts = {
    u"VID", u"PID", u"SCSI Vendor String", u"SCSI Product String", u"USB Vendor String",
    u"USB Product String", u"Power Adjustment", u"MP Version", u"Serial Number", u"MP Date",
    u"Flash Type", u"FlashID", u"ChannelA CEs", u"ChannelB CEs", u"FW Bin Name",
    u"Total Capacity", u"Disk Partition Type", u"Hidden Area", u"Check *.h2w Files",
    u"Format before QC", u"Lun 0", u"Lun 1", u"Lun 2", u"Check Empty Lun", u"Copy Test"};

// The eight controls of each LUN row, as the partition rules switch them.
constexpr std::array<std::array<int, 8>, 3> kLunControls = {{
    {3115, 3120, 3122, 3158, 3123, 3124, 3125, 2078},
    {3116, 3121, 3126, 3159, 3127, 3128, 3129, 2079},
    {3117, 3130, 3131, 3160, 3132, 3133, 3134, 2080},
}};
// The same ids as entries 2 and 3 of each kLunControls row, so the tables must change together;
// otherwise the partition rules would switch an id that no button carries.
constexpr std::array<int, 3> kLunChooser = {3122, 3126, 3131};
constexpr std::array<int, 3> kLunClear = {3158, 3159, 3160};

// The clear buttons' icon: a cross.
QPixmap ClearIcon() {
  QPixmap icon(14, 14);
  // A new pixmap has undefined contents, so it is cleared before painting.
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(176, 32, 32), 2.2, Qt::SolidLine, Qt::RoundCap));
  // Both strokes run from 3.5 to 10.5 in a 14-pixel square, which leaves a margin of 3.5 on each
  // side.
  p.drawLine(QPointF(3.5, 3.5), QPointF(10.5, 10.5));
  p.drawLine(QPointF(10.5, 3.5), QPointF(3.5, 10.5));
  return icon;
}

}  // namespace

// `setting` must not be null and must outlive the dialog, since its QC block is edited in place
// through pQCSetting. The same lifetime holds for `prompts`, kept by reference. The controls are
// built here but stay unfilled until OnInitDialog().
CQCSettingDlg::CQCSettingDlg(_stDIDeroSetting* setting, ui::Prompts& prompts,
                             resources::UiLanguage language, QWidget* parent,
                             std::u16string station_file)
    : ui::Dialog(parent),
      pSetting(setting),
      pQCSetting(&setting->QCSetting),
      prompts_(prompts),
      language_(language),
      station_file_(std::move(station_file)) {
  BuildControls();
}

std::u16string CQCSettingDlg::Text(int id) const {
  return std::u16string(resources::LoadStringText(static_cast<std::uint32_t>(id), language_));
}

// Creates the controls first, then lays them out, hides some and connects the handlers last. Each
// factory below gives its widget a control id, which is how EnableIds() finds it later; a widget
// made without one can't be reached by the id-based rules.
void CQCSettingDlg::BuildControls() {
  auto check = [this](int id, std::u16string_view text, QWidget* parent = nullptr) {
    auto* b = new QCheckBox(ui::ToQ(text), parent != nullptr ? parent : this);
    ui::SetControlId(b, id);
    return b;
  };
  auto edit = [this](int id, QWidget* parent = nullptr) {
    auto* e = new QLineEdit(parent != nullptr ? parent : this);
    ui::SetControlId(e, id);
    return e;
  };
  auto list = [this](int id, QWidget* parent = nullptr) {
    auto* c = new QComboBox(parent != nullptr ? parent : this);
    ui::SetControlId(c, id);
    return c;
  };
  auto button = [this](int id, std::u16string_view text, QWidget* parent = nullptr) {
    auto* b = new QPushButton(ui::ToQ(text), parent != nullptr ? parent : this);
    ui::SetControlId(b, id);
    return b;
  };
  auto label = [this](std::u16string_view text, QWidget* parent = nullptr) {
    return new QLabel(ui::ToQ(text), parent != nullptr ? parent : this);
  };
  const QPixmap clear_icon = ClearIcon();
  auto clear_button = [&](int id, QWidget* parent = nullptr) {
    QPushButton* b = button(id, u"", parent);
    b->setIcon(QIcon(clear_icon));
    b->setFixedWidth(26);
    return b;
  };
  // Returns the widget so that the call can sit inside addWidget().
  auto narrow = [](QWidget* w, int width) {
    w->setFixedWidth(width);
    return w;
  };

  // Index i ties a box to its id, its text and m_.switches[i], so the id and text tables must keep
  // the order of QCSwitch.
  for (int i = 0; i < kQCSwitchCount; ++i)
    switch_box_[i] = check(kQCSwitchBoxIds[i], kSwitchTexts[i]);
  select_all_ = check(kIdSelectAll, u"Select All");
  vid_ = edit(2012);
  pid_ = edit(2014);
  scsi_vendor_ = edit(2015);
  scsi_product_ = edit(2016);
  usb_vendor_ = edit(2017);
  usb_product_ = edit(2018);
  power_ = list(2019);
  // Items go in by table index because m_.power holds the list position, which the QCPower
  // functions turn from and into the stored value.
  for (int i = 0; i < static_cast<int>(kQCPowerMilliamps.size()); ++i)
    power_->addItem(ui::ToQ(QCPowerItem(i)));
  mp_version_ = edit(2023);
  fix_ = new QRadioButton(ui::ToQ(u"Fix"), this);
  ui::SetControlId(fix_, 2081);
  range_ = new QRadioButton(ui::ToQ(u"Range"), this);
  ui::SetControlId(range_, 2082);
  // Keeps Fix and Range exclusive, so UpdateData() can take "Fix not checked" to mean Range.
  auto* sn_group = new QButtonGroup(this);
  sn_group->addButton(fix_);
  sn_group->addButton(range_);
  sn_ = edit(2024);
  sn0_ = edit(2045);
  sn1_ = edit(2044);
  mp_date_ = edit(2025);
  flash_type_ = list(2062);
  // Sizes the list for 24 characters instead of its longest entry, so long flash names don't widen
  // the column.
  flash_type_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  flash_type_->setMinimumContentsLength(24);
  for (int r = 0; r < 3; ++r) {
    for (int f = 0; f < 6; ++f) {
      // Ids run on row by row: row 1, field 2 is 2026 + 6 + 2 = 2034, and the last one is 2026 +
      // 12 + 5 = 2043.
      flash_id_[r][f] = edit(2026 + r * 6 + f);
      flash_id_[r][f]->setFixedWidth(30);
    }
  }
  channel_a_ = list(2056);
  channel_b_ = list(2059);
  // Both channel lists get the same items in the same order, since the block stores the list index
  // itself.
  for (std::u16string_view c : kQCChannels) {
    channel_a_->addItem(ui::ToQ(c));
    channel_b_->addItem(ui::ToQ(c));
  }
  fw_bin_name_ = edit(2090);
  capacity_min_ = edit(2067);
  capacity_max_ = edit(2068);
  partition_ = list(2020);
  for (std::u16string_view k : kQCPartitionKinds) partition_->addItem(ui::ToQ(k));
  hidden_path_ = edit(3135);
  // Read-only, so the text changes through the chooser, the clear button or a fill, but not by
  // typing; the chooser is therefore the place where the length is checked.
  hidden_path_->setReadOnly(true);

  ok_ = button(kIdOk, u"OK");
  cancel_ = button(kIdCancel, u"Cancel");
  import_ = button(kIdImport, u"Import");
  export_ = button(kIdExport, u"Export");
  get_drive_info_ = button(kIdGetDriveInfo, u"Get Drive Info");

  // Left column: the identity and flash checks.
  auto* left = new QGridLayout;
  int row = 0;
  // Places a switch box in column 0 and its value across columns 1 to 4, then advances `row`, so
  // the order of the calls is the order on screen. Rows that hold more than one switch are built
  // by hand and must advance `row` themselves.
  auto add_row = [&](QCSwitch s, QWidget* value) {
    left->addWidget(switch_box_[s], row, 0);
    if (value != nullptr) left->addWidget(value, row, 1, 1, 4);
    ++row;
  };
  {
    auto* ids = new QHBoxLayout;
    ids->addWidget(narrow(vid_, 60));
    ids->addSpacing(12);
    ids->addWidget(switch_box_[kQCPID]);
    ids->addWidget(narrow(pid_, 60));
    ids->addStretch();
    left->addWidget(switch_box_[kQCVID], row, 0);
    left->addLayout(ids, row, 1, 1, 4);
    ++row;
  }
  add_row(kQCSCSIVendor, scsi_vendor_);
  add_row(kQCSCSIProduct, scsi_product_);
  add_row(kQCUSBVendor, usb_vendor_);
  add_row(kQCUSBProduct, usb_product_);
  add_row(kQCPower, power_);
  add_row(kQCMPVersion, mp_version_);
  {
    auto* sn = new QGridLayout;
    sn->addWidget(fix_, 0, 0);
    sn->addWidget(sn_, 0, 1, 1, 3);
    sn->addWidget(range_, 1, 0);
    sn->addWidget(sn0_, 1, 1);
    sn->addWidget(label(u"~"), 1, 2);
    sn->addWidget(sn1_, 1, 3);
    left->addWidget(switch_box_[kQCSN], row, 0, Qt::AlignTop);
    left->addLayout(sn, row, 1, 1, 4);
    ++row;
  }
  {
    auto* date = new QHBoxLayout;
    date->addWidget(narrow(mp_date_, 90));
    date->addWidget(label(u"(MMDDYYYY)"));
    date->addStretch();
    left->addWidget(switch_box_[kQCMPDate], row, 0);
    left->addLayout(date, row, 1, 1, 4);
    ++row;
  }
  add_row(kQCFlashType, flash_type_);
  {
    auto* rows = new QVBoxLayout;
    for (int r = 0; r < 3; ++r) {
      auto* line = new QHBoxLayout;
      for (QLineEdit* e : flash_id_[r]) line->addWidget(e);
      line->addStretch();
      rows->addLayout(line);
    }
    left->addWidget(switch_box_[kQCFlashID], row, 0, Qt::AlignTop);
    left->addLayout(rows, row, 1, 1, 4);
    ++row;
  }
  {
    auto* channels = new QHBoxLayout;
    channels->addWidget(narrow(channel_a_, 60));
    channels->addSpacing(12);
    channels->addWidget(switch_box_[kQCChannelB]);
    channels->addWidget(narrow(channel_b_, 60));
    channels->addStretch();
    left->addWidget(switch_box_[kQCChannelA], row, 0);
    left->addLayout(channels, row, 1, 1, 4);
    ++row;
  }
  add_row(kQCFWBinName, fw_bin_name_);
  {
    auto* cap = new QHBoxLayout;
    cap->addWidget(narrow(capacity_min_, 80));
    cap->addWidget(label(u"MB ~"));
    cap->addWidget(narrow(capacity_max_, 80));
    cap->addWidget(label(u"MB"));
    cap->addStretch();
    left->addWidget(switch_box_[kQCCapacity], row, 0);
    left->addLayout(cap, row, 1, 1, 4);
    ++row;
  }
  // `row` is now one past the last used row; giving that empty row the stretch keeps the others
  // packed at the top.
  left->setRowStretch(row, 1);

  // Right column: partitions, LUN rows, hidden area and the QC run switches.
  auto* right = new QVBoxLayout;
  {
    auto* part = new QHBoxLayout;
    part->addWidget(switch_box_[kQCPartition]);
    part->addWidget(partition_, 1);
    right->addLayout(part);
  }
  {
    auto* heads = new QHBoxLayout;
    heads->addSpacing(8);
    heads->addWidget(narrow(label(u"Label"), 110));
    heads->addWidget(label(u"Path"), 1);
    right->addLayout(heads);
  }
  // Each LUN row takes its ids from kLunControls by position: 0 label, 1 path, 4 file system, 5
  // HDD type, 6 read only. Reordering the table would give controls each other's ids.
  for (int l = 0; l < 3; ++l) {
    auto* group = new QGroupBox(ui::ToQ(platform::Format(u"Lun%d", l)), this);
    ui::SetControlId(group, 2084 + l);
    lun_group_[l] = group;
    lun_label_[l] = edit(kLunControls[l][0], group);
    lun_label_[l]->setFixedWidth(110);
    lun_path_[l] = edit(kLunControls[l][1], group);
    lun_path_[l]->setReadOnly(true);
    QPushButton* choose = button(kLunChooser[l], u"...", group);
    choose->setFixedWidth(30);
    QPushButton* clear = clear_button(kLunClear[l], group);
    lun_fs_[l] = list(kLunControls[l][4], group);
    for (std::u16string_view fs : kQCFileSystems) lun_fs_[l]->addItem(ui::ToQ(fs));
    lun_hdd_[l] = check(kLunControls[l][5], u"HDD Type", group);
    lun_read_only_[l] = check(kLunControls[l][6], u"Read Only", group);
    // The box was created on the dialog with the other switches and moves into its group here. The
    // sum relies on the three LUN switches having consecutive values.
    QCheckBox* lun_box = switch_box_[kQCLun0 + l];
    lun_box->setParent(group);
    auto* grid = new QGridLayout(group);
    grid->addWidget(lun_label_[l], 0, 0);
    grid->addWidget(lun_path_[l], 0, 1, 1, 3);
    grid->addWidget(choose, 0, 4);
    grid->addWidget(clear, 0, 5);
    grid->addWidget(lun_fs_[l], 1, 0);
    grid->addWidget(lun_hdd_[l], 1, 1);
    grid->addWidget(lun_read_only_[l], 1, 2);
    grid->addWidget(lun_box, 1, 3);
    grid->setColumnStretch(3, 1);
    right->addWidget(group);
    // `l` is captured by value, since the handler runs long after the loop has ended.
    connect(choose, &QAbstractButton::clicked, this, [this, l] { ChooseFolder(l); });
    // Empties the control alone; m_ and the record follow with the next UpdateData(true) and
    // Collect().
    connect(clear, &QAbstractButton::clicked, this, [this, l] { lun_path_[l]->clear(); });
    // activated comes from a user's choice, not from setCurrentIndex(), so filling the list
    // doesn't run the rule; ApplyEnableRules() covers that case.
    connect(lun_fs_[l], &QComboBox::activated, this, [this, l](int) { FileSystemRule(l); });
  }
  {
    auto* hidden = new QHBoxLayout;
    hidden->addWidget(switch_box_[kQCHiddenArea]);
    hidden->addWidget(hidden_path_, 1);
    QPushButton* choose = button(3136, u"...");
    choose->setFixedWidth(30);
    hidden->addWidget(choose);
    QPushButton* clear = clear_button(3161);
    hidden->addWidget(clear);
    right->addLayout(hidden);
    connect(choose, &QAbstractButton::clicked, this, [this] { ChooseHiddenFile(); });
    connect(clear, &QAbstractButton::clicked, this, [this] { hidden_path_->clear(); });
  }
  {
    auto* runs = new QGridLayout;
    runs->addWidget(switch_box_[kQCH2Data], 0, 0);
    runs->addWidget(switch_box_[kQCFormat], 0, 1);
    runs->addWidget(switch_box_[kQCEmptyLun], 1, 0);
    runs->addWidget(switch_box_[kQCCopyTest], 1, 1);
    runs->addWidget(select_all_, 2, 0);
    right->addLayout(runs);
  }
  right->addStretch();

  auto* columns = new QHBoxLayout;
  columns->addLayout(left, 1);
  columns->addSpacing(10);
  columns->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(import_);
  buttons->addWidget(export_);
  buttons->addStretch();
  buttons->addWidget(get_drive_info_);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* root = new QVBoxLayout(this);
  root->addLayout(columns);
  root->addLayout(buttons);

  // The template's hidden controls.
  for (QWidget* w :
       {static_cast<QWidget*>(switch_box_[kQCMPVersion]), static_cast<QWidget*>(mp_version_),
        static_cast<QWidget*>(switch_box_[kQCChannelB]), static_cast<QWidget*>(channel_b_)}) {
    // Hidden controls still take part in UpdateData(), Fill() and Collect(), so their stored
    // values pass through the dialog. Dropping them from the exchange would break that round trip.
    // No enable rule turns these four back on.
    w->hide();
    w->setEnabled(false);
  }
  // Hidden but still exchanged, so the stored LUN switches are carried through as well.
  for (int l = 0; l < 3; ++l) switch_box_[kQCLun0 + l]->hide();
  get_drive_info_->hide();
  // No push button is the default: Enter is the dialog's own (keyPressEvent);
  // a push button with the focus still takes its own Enter.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setDefault(false);

  connect(ok_, &QAbstractButton::clicked, this, [this] { OnOK(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
  connect(import_, &QAbstractButton::clicked, this, [this] { OnBnClickedImport(); });
  connect(export_, &QAbstractButton::clicked, this, [this] { OnBnClickedExport(); });
  connect(get_drive_info_, &QAbstractButton::clicked, this, [this] { OnBnClickedGetDriveInfo(); });
  connect(select_all_, &QAbstractButton::clicked, this, [this] { OnSelectAllClicked(); });
  connect(partition_, &QComboBox::activated, this, [this](int) { PartitionKindRule(); });
  // These switches share one handler; Format and H2 data follow with their own because they also
  // change other switches. The signal is clicked, not toggled, so a setChecked() from code doesn't
  // set off a chain of handlers.
  for (QCSwitch s : {kQCVID, kQCPID, kQCSCSIVendor, kQCSCSIProduct, kQCUSBVendor, kQCUSBProduct,
                     kQCPower, kQCHiddenArea, kQCPartition, kQCCapacity, kQCSN, kQCMPDate,
                     kQCChannelA, kQCFlashType, kQCFlashID, kQCFWBinName}) {
    connect(switch_box_[s], &QAbstractButton::clicked, this, [this, s] { OnSwitchClicked(s); });
  }
  connect(switch_box_[kQCFormat], &QAbstractButton::clicked, this, [this] { OnFormatClicked(); });
  connect(switch_box_[kQCH2Data], &QAbstractButton::clicked, this, [this] { OnH2DataClicked(); });
}

// The fill happens once per object: a second call shows the controls as the last run left them.
// OnInitDialog() may also be called beforehand, and is then not repeated here.
int CQCSettingDlg::DoModal() {
  if (!initialised_) OnInitDialog();
  return exec();
}

// The order of the steps matters: the opening copy is taken before anything can write to the
// block, and the flash-type list is filled before Fill() selects the stored type in it.
bool CQCSettingDlg::OnInitDialog() {
  initialised_ = true;
  // 1. Texts of the UI language.
  setWindowTitle(ui::ToQ(Text(50012)));
  cancel_->setText(ui::ToQ(Text(50006)));
  ok_->setText(ui::ToQ(Text(50005)));
  import_->setText(ui::ToQ(Text(50013)));
  export_->setText(ui::ToQ(Text(50014)));
  // Listed in the order of their string ids, which start at 50015: kQCPower at index 4 takes 50019
  // and kQCPartition at index 5 takes 50020.
  constexpr QCSwitch kTexts[] = {kQCSCSIVendor, kQCSCSIProduct, kQCUSBVendor,
                                 kQCUSBProduct, kQCPower,       kQCPartition};
  for (int i = 0; i < 6; ++i) switch_box_[kTexts[i]]->setText(ui::ToQ(Text(50015 + i)));
  fix_->setText(ui::ToQ(Text(50021)));
  range_->setText(ui::ToQ(Text(50022)));
  // 2. Lists at their first item, edit limits.
  {
    QSignalBlocker b1(power_);
    QSignalBlocker b2(partition_);
    power_->setCurrentIndex(0);
    partition_->setCurrentIndex(0);
  }
  // The limits also hold for text set from code: QLineEdit cuts whatever Fill() puts in beyond
  // them.
  vid_->setMaxLength(4);
  pid_->setMaxLength(4);
  scsi_vendor_->setMaxLength(8);
  scsi_product_->setMaxLength(16);
  usb_vendor_->setMaxLength(32);
  usb_product_->setMaxLength(32);
  mp_date_->setMaxLength(8);
  // Two characters per field, so a row of six holds the 12 characters that Fill() splits.
  for (auto& r : flash_id_) {
    for (QLineEdit* e : r) e->setMaxLength(2);
  }
  for (QLineEdit* e : {sn_, sn0_, sn1_}) e->setMaxLength(20);
  for (QLineEdit* e : lun_label_) e->setMaxLength(kQCLunLabelChars);
  // 3. The opening copy.
  std::memcpy(&stOpeningCopy, pQCSetting, sizeof stOpeningCopy);
  // 4. The flash-type list from the containers.
  FillFlashTypeList(flash_type_, station_file_);
  // 5. The controls from the block, then the enable rules.
  Fill();
  return true;
}

// Moves values between the controls and m_: `save` true reads the controls, false writes them. The
// record itself is not touched. A refused field ends the exchange, so the order of the calls
// decides which members are current when it returns false.
bool CQCSettingDlg::UpdateData(bool save) {
  ui::DataExchange dx(prompts_, this, save);
  for (int i = 0; i < kQCSwitchCount; ++i) dx.Check(switch_box_[i], m_.switches[i]);
  dx.Text(vid_, m_.vid);
  dx.Text(pid_, m_.pid);
  dx.Text(scsi_vendor_, m_.scsi_vendor);
  dx.Text(scsi_product_, m_.scsi_product);
  dx.Text(usb_vendor_, m_.usb_vendor);
  dx.Text(usb_product_, m_.usb_product);
  dx.ComboIndex(power_, m_.power);
  dx.Text(mp_version_, m_.mp_version);
  // The radio pair has no exchange call of its own, so the test is made here to leave it alone
  // after a refusal.
  if (dx.ok()) {
    if (save) {
      m_.sn_type = fix_->isChecked() ? 0 : 1;
    } else {
      (m_.sn_type == 0 ? fix_ : range_)->setChecked(true);
    }
  }
  dx.Text(sn_, m_.sn);
  dx.Text(sn0_, m_.sn0);
  dx.Text(sn1_, m_.sn1);
  dx.Text(mp_date_, m_.mp_date);
  for (int r = 0; r < 3; ++r) {
    for (int f = 0; f < 6; ++f) dx.Text(flash_id_[r][f], m_.flash_id[r][f]);
  }
  dx.ComboIndex(channel_a_, m_.channel_a);
  dx.ComboIndex(channel_b_, m_.channel_b);
  dx.Text(fw_bin_name_, m_.fw_bin_name);
  // Both ends accept 0 to 500000; the limits are applied here, so Collect() can copy the numbers
  // as they are.
  dx.IntRange(capacity_min_, m_.capacity_min, 0, kCapacityLimit);
  dx.IntRange(capacity_max_, m_.capacity_max, 0, kCapacityLimit);
  dx.ComboIndex(partition_, m_.partition);
  for (int l = 0; l < 3; ++l) dx.Text(lun_label_[l], m_.lun_label[l]);
  for (int l = 0; l < 3; ++l) dx.Text(lun_path_[l], m_.lun_path[l]);
  dx.Text(hidden_path_, m_.hidden_path);
  for (int l = 0; l < 3; ++l) {
    dx.ComboIndex(lun_fs_[l], m_.lun_fs[l]);
    dx.Check(lun_hdd_[l], m_.lun_hdd[l]);
    dx.Check(lun_read_only_[l], m_.lun_read_only[l]);
  }
  return dx.ok();
}

// Loads the record's block into m_, then into the controls, and ends with the enable rules. It
// overwrites whatever was typed, which is what OnCancel() wants from it.
void CQCSettingDlg::Fill() {
  const _stQCSetting& q = *pQCSetting;
  using platform::FieldText;
  // 1. The switches (FW Bin Name only for 1, step 8).
  m_.switches = SwitchesOf(q);
  // Overrides what SwitchesOf() gave: a stored 1 ticks the box, while a 2, for example, leaves it
  // clear.
  m_.switches[kQCFWBinName] = q.Check_FWBinName == 1 ? 1 : 0;
  // 3. Flash-ID rows of 12 characters or more; shorter ones leave the row.
  const char16_t* ids[3] = {q.FlashID0, q.FlashID1, q.FlashID2};
  // The fields are reached through pointers, which lose the array size, so 13 is passed by hand:
  // 12 characters and the terminator.
  for (int r = 0; r < 3; ++r) {
    if (auto row = SplitFlashId(FieldText(ids[r], 13))) m_.flash_id[r] = *row;
  }
  // 4.
  m_.vid = platform::Format(u"%04X", static_cast<unsigned>(q.VID));
  // Padded with zeros to the four characters the edit holds: 0x90C becomes "090C".
  m_.pid = platform::Format(u"%04X", static_cast<unsigned>(q.PID));
  m_.scsi_vendor = std::u16string(FieldText(q.SCSIVendor));
  m_.scsi_product = std::u16string(FieldText(q.SCSIProduct));
  m_.usb_vendor = std::u16string(FieldText(q.USBVendor));
  m_.usb_product = std::u16string(FieldText(q.USBProduct));
  m_.mp_version = std::u16string(FieldText(q.MPVersion));
  // 5. - 7.
  m_.power = QCPowerFillPosition(q.Power);
  m_.sn_type = QCSNType(q.SNType);
  m_.sn = std::u16string(FieldText(q.SN));
  m_.sn0 = std::u16string(FieldText(q.SN0));
  m_.sn1 = std::u16string(FieldText(q.SN1));
  m_.mp_date = std::u16string(FieldText(q.MPDate));
  m_.channel_a = q.ChannelA;
  m_.channel_b = q.ChannelB;
  // 8. - 9.
  m_.fw_bin_name = std::u16string(FieldText(q.FWBinName));
  m_.capacity_min = q.CapacityMin;
  m_.capacity_max = q.CapacityMax;
  m_.partition = q.Partition;
  m_.hidden_path = std::u16string(FieldText(q.HiddenFilePath));
  // Gathering the separately named LUN fields in arrays lets one loop serve the three rows. Their
  // sizes, 32 and 260, must be passed explicitly and must match those in Collect().
  const char16_t* labels[3] = {q.Lun0Label, q.Lun1Label, q.Lun2Label};
  const char16_t* paths[3] = {q.Lun0FilePath, q.Lun1FilePath, q.Lun2FilePath};
  const int fs[3] = {q.Lun0FileSystem, q.Lun1FileSystem, q.Lun2FileSystem};
  const int hdd[3] = {q.Lun0HDDType, q.Lun1HDDType, q.Lun2HDDType};
  const int ro[3] = {q.Lun0ReadOnly, q.Lun1ReadOnly, q.Lun2ReadOnly};
  for (int l = 0; l < 3; ++l) {
    m_.lun_label[l] = std::u16string(FieldText(labels[l], 32));
    m_.lun_path[l] = std::u16string(FieldText(paths[l], 260));
    m_.lun_fs[l] = fs[l];
    m_.lun_hdd[l] = hdd[l];
    m_.lun_read_only[l] = ro[l];
  }
  // 10. Into the controls; 2. the stored flash type.
  UpdateData(false);
  {
    QSignalBlocker block(flash_type_);
    // Starts from no selection, so an earlier choice doesn't linger. If it stays that way and the
    // flash-type switch is on, Collect() asks for a model.
    flash_type_->setCurrentIndex(-1);
  }
  SelectFlashType(flash_type_, FieldText(q.FlashName));
  // Comes last because the rules look at the check boxes and lists, which must already show the
  // new values.
  ApplyEnableRules();
}

// Writes the controls into the record's block, from OK and from Export. A refused field leaves the
// block untouched, but the flash-type stop comes after the first switches are written; OnCancel()
// takes those back from the opening copy.
bool CQCSettingDlg::Collect() {
  // 1. A refused field stops here, before anything is written.
  if (!UpdateData(true)) return false;
  _stQCSetting& q = *pQCSetting;
  const QCSwitches& s = m_.switches;
  // 2.
  for (QCSwitch i : {kQCVID, kQCPID, kQCSCSIVendor, kQCSCSIProduct, kQCUSBVendor, kQCUSBProduct,
                     kQCPower, kQCMPVersion, kQCSN, kQCMPDate}) {
    // kQCSwitchFields holds pointers to members indexed by switch. The flash-type and FW Bin Name
    // switches are not in these loops because each has its own handling.
    q.*kQCSwitchFields[i] = s[i];
  }
  // 3.
  q.Check_FlashType = s[kQCFlashType];
  // The name is required and stored only while the switch is on; when it is off, the record keeps
  // its previous FlashName.
  if (q.Check_FlashType != 0) {
    const std::u16string name =
        flash_type_->currentIndex() < 0 ? std::u16string() : ui::FromQ(flash_type_->currentText());
    // Reached with nothing selected as well, since index -1 was turned into an empty name.
    if (name.empty()) {
      prompts_.MessageBox(this, Text(kFlashModelText), u"QV520DIDero", ui::Buttons::kOk);
      return false;
    }
    platform::CopyToField(q.FlashName, std::size(q.FlashName), name);
  }
  // 4. - 5.
  for (QCSwitch i : {kQCFlashID, kQCChannelA, kQCChannelB, kQCCapacity, kQCPartition, kQCHiddenArea,
                     kQCH2Data, kQCFormat, kQCLun0, kQCLun1, kQCLun2, kQCCopyTest, kQCEmptyLun}) {
    q.*kQCSwitchFields[i] = s[i];
  }
  // 6.
  if (auto v = ScanHex4(m_.vid)) q.VID = *v;
  // Text that doesn't scan gives no value, and the record then keeps its old id.
  if (auto v = ScanHex4(m_.pid)) q.PID = *v;
  // 7. - 10.
  platform::CopyToField(q.SCSIVendor, std::size(q.SCSIVendor), m_.scsi_vendor);
  platform::CopyToField(q.SCSIProduct, std::size(q.SCSIProduct), m_.scsi_product);
  platform::CopyToField(q.USBVendor, std::size(q.USBVendor), m_.usb_vendor);
  platform::CopyToField(q.USBProduct, std::size(q.USBProduct), m_.usb_product);
  // m_.power is a list position, not a stored value, so it is converted back here.
  q.Power = QCPowerOfPosition(m_.power);
  platform::CopyToField(q.MPVersion, std::size(q.MPVersion), m_.mp_version);
  q.SNType = fix_->isChecked() ? 0 : 1;
  platform::CopyToField(q.SN, std::size(q.SN), m_.sn);
  platform::CopyToField(q.SN0, std::size(q.SN0), m_.sn0);
  platform::CopyToField(q.SN1, std::size(q.SN1), m_.sn1);
  platform::CopyToField(q.MPDate, std::size(q.MPDate), m_.mp_date);
  // 11.
  char16_t* ids[3] = {q.FlashID0, q.FlashID1, q.FlashID2};
  // Six fields of two characters and the terminator make the 13 of the field.
  for (int r = 0; r < 3; ++r) platform::CopyToField(ids[r], 13, JoinFlashId(m_.flash_id[r]));
  // 12. - 14.
  q.ChannelA = m_.channel_a;
  q.ChannelB = m_.channel_b;
  // Stored as exactly 1 or 0, since Fill() ticks the box for 1 alone.
  q.Check_FWBinName = s[kQCFWBinName] != 0 ? 1 : 0;
  platform::CopyToField(q.FWBinName, std::size(q.FWBinName), m_.fw_bin_name);
  q.CapacityMin = m_.capacity_min;
  q.CapacityMax = m_.capacity_max;
  q.Partition = m_.partition;
  // 15.
  platform::CopyToField(q.HiddenFilePath, std::size(q.HiddenFilePath), m_.hidden_path);
  char16_t* labels[3] = {q.Lun0Label, q.Lun1Label, q.Lun2Label};
  char16_t* paths[3] = {q.Lun0FilePath, q.Lun1FilePath, q.Lun2FilePath};
  for (int l = 0; l < 3; ++l) {
    // Sizes are written out because the arrays hold plain pointers; they are the same 32 and 260
    // that Fill() reads with.
    platform::CopyToField(labels[l], 32, m_.lun_label[l]);
    platform::CopyToField(paths[l], 260, m_.lun_path[l]);
  }
  // 16.
  q.Lun0FileSystem = m_.lun_fs[0];
  q.Lun1FileSystem = m_.lun_fs[1];
  q.Lun2FileSystem = m_.lun_fs[2];
  q.Lun0HDDType = m_.lun_hdd[0];
  q.Lun1HDDType = m_.lun_hdd[1];
  q.Lun2HDDType = m_.lun_hdd[2];
  q.Lun0ReadOnly = m_.lun_read_only[0];
  q.Lun1ReadOnly = m_.lun_read_only[1];
  q.Lun2ReadOnly = m_.lun_read_only[2];
  return true;
}

// Common frame of the click handlers. What `act` changes must go into both m_ and the control:
// after a good read m_ overwrites the control, and after a refused one the control alone counts.
template <typename F>
void CQCSettingDlg::WithFields(F act) {
  const bool read = UpdateData(true);
  // Runs even after a refused read, so a click still has its effect while another field holds a
  // bad value.
  act();
  // After a refused field the members behind it are stale: writing them back
  // would undo what the operator typed there.
  if (read) UpdateData(false);
}

// Sets m_ and the box together, so the change survives WithFields() whether or not it writes back.
// setChecked() emits no clicked signal, so the switch's own handler does not run.
void CQCSettingDlg::SetSwitch(QCSwitch s, bool on) {
  m_.switches[s] = on ? 1 : 0;
  switch_box_[s]->setChecked(on);
}

// Asks the box, not m_, because m_ lags behind until the next read.
bool CQCSettingDlg::Checked(QCSwitch s) const { return switch_box_[s]->isChecked(); }

// Looks the controls up by id from the dialog; an id without a control is skipped.
void CQCSettingDlg::EnableIds(std::initializer_list<int> ids, bool on) {
  for (int id : ids) {
    if (QWidget* w = ui::FindControl(this, id)) w->setEnabled(on);
  }
}

// Enables a switch's value controls to match its box. Disabling keeps their content, and they are
// still exchanged, so a value returns when the switch is ticked again.
void CQCSettingDlg::ApplySwitchRule(QCSwitch s) {
  const bool on = Checked(s);
  switch (s) {
    case kQCVID:
      EnableIds({2012}, on);
      break;
    case kQCPID:
      EnableIds({2014}, on);
      break;
    case kQCSCSIVendor:
      EnableIds({2015}, on);
      break;
    case kQCSCSIProduct:
      EnableIds({2016}, on);
      break;
    case kQCUSBVendor:
      EnableIds({2017}, on);
      break;
    case kQCUSBProduct:
      EnableIds({2018}, on);
      break;
    case kQCPower:
      EnableIds({2019}, on);
      break;
    case kQCHiddenArea:
      // The chooser and clear buttons are switched, while the read-only path stays as it is.
      EnableIds({3136, 3161}, on);
      break;
    case kQCPartition:
      DiskPartitionRule();
      break;
    case kQCCapacity:
      EnableIds({2067, 2068}, on);
      break;
    case kQCSN:
      // Switches the single number, both range ends and the two radio buttons together, whichever
      // of Fix and Range is chosen.
      EnableIds({2024, 2045, 2044, 2081, 2082}, on);
      break;
    case kQCMPDate:
      EnableIds({2025}, on);
      break;
    case kQCChannelA:
      EnableIds({2056}, on);
      break;
    case kQCFlashType:
      EnableIds({2062}, on);
      break;
    case kQCFlashID:
      for (auto& r : flash_id_) {
        for (QLineEdit* e : r) e->setEnabled(on);
      }
      break;
    case kQCFWBinName:
      fw_bin_name_->setEnabled(on);
      break;
    // Switches with no value controls to enable need nothing here.
    default:
      break;
  }
}

void CQCSettingDlg::ApplyEnableRules() {
  for (QCSwitch s : {kQCVID, kQCPID, kQCSCSIVendor, kQCSCSIProduct, kQCUSBVendor, kQCUSBProduct,
                     kQCPower, kQCHiddenArea, kQCPartition, kQCCapacity, kQCSN, kQCMPDate,
                     kQCChannelA, kQCFlashType, kQCFlashID}) {
    ApplySwitchRule(s);
  }
  fw_bin_name_->setEnabled(Checked(kQCFWBinName));
}

// With the partition switch on, the partition kind decides which LUN rows are usable. With it off,
// Format is cleared too, and the 24 controls in kLunControls are disabled.
void CQCSettingDlg::DiskPartitionRule() {
  if (Checked(kQCPartition)) {
    partition_->setEnabled(true);
    switch_box_[kQCHiddenArea]->setEnabled(true);
    PartitionKindRule();
    for (int l = 0; l < 3; ++l) FileSystemRule(l);
    return;
  }
  SetSwitch(kQCFormat, false);
  partition_->setEnabled(false);
  for (const auto& lun : kLunControls) {
    for (int id : lun) EnableIds({id}, false);
  }
}

// Sets the group titles and enabled rows for the selected partition kind. If the kind has no view,
// both stay as they are and only the file-system rule runs.
void CQCSettingDlg::PartitionKindRule() {
  if (auto view = QCPartitionKindView(partition_->currentIndex())) {
    lun_group_[0]->setTitle(ui::ToQ(view->title0));
    lun_group_[1]->setTitle(ui::ToQ(view->title1));
    lun_group_[2]->setTitle(ui::ToQ(view->title2));
    // Row 0 is on for each kind that has a view. With lun1 true and lun2 false, rows 0 and 1 are
    // enabled and row 2 is disabled.
    const bool on[3] = {true, view->lun1, view->lun2};
    for (int l = 0; l < 3; ++l) {
      for (int id : kLunControls[l]) EnableIds({id}, on[l]);
    }
  }
  // Must follow the loop above, which enables whole rows, including the HDD Type and Read Only
  // boxes that a CD-ROM row may not use.
  for (int l = 0; l < 3; ++l) FileSystemRule(l);
}

// A CD-ROM row can be neither HDD type nor read only, so both boxes are cleared and disabled.
// Another file system enables them again but doesn't bring back the old ticks.
void CQCSettingDlg::FileSystemRule(int lun) {
  // A disabled list means the row is switched off; going on would enable two of its boxes.
  if (!lun_fs_[lun]->isEnabled()) return;
  const bool cdrom = lun_fs_[lun]->currentIndex() == kQCFileSystemCdrom;
  if (cdrom) {
    // Disabling alone would not do: a disabled box keeps its tick, and UpdateData() would still
    // read it.
    lun_hdd_[lun]->setChecked(false);
    lun_read_only_[lun]->setChecked(false);
  }
  lun_hdd_[lun]->setEnabled(!cdrom);
  lun_read_only_[lun]->setEnabled(!cdrom);
}

void CQCSettingDlg::OnSwitchClicked(QCSwitch s) {
  WithFields([] {});
  // Runs after the write-back, because the rules may change controls without touching m_, and a
  // later write-back would undo that.
  ApplySwitchRule(s);
}

// Formatting needs partitioning, so ticking Format also ticks the partition switch; clearing
// Format leaves it alone.
void CQCSettingDlg::OnFormatClicked() {
  bool run_partition_rule = false;
  WithFields([&] {
    if (Checked(kQCFormat)) {
      SetSwitch(kQCPartition, true);
      run_partition_rule = true;
    }
  });
  // Kept outside WithFields(): FileSystemRule() clears boxes in the controls alone, and writing m_
  // back afterwards would restore their ticks.
  if (run_partition_rule) DiskPartitionRule();
}

// Ticking the H2 switch ticks Format with it. Clearing it drops Format only when the partition
// switch is off; with partitioning on, Format stays as it was.
void CQCSettingDlg::OnH2DataClicked() {
  WithFields([&] {
    if (Checked(kQCH2Data)) {
      SetSwitch(kQCFormat, true);
    } else if (!Checked(kQCPartition)) {
      SetSwitch(kQCFormat, false);
    }
  });
}

// Applies the master box to the switches in m_, shows them, then runs the enable rules once for
// the new state.
void CQCSettingDlg::OnSelectAllClicked() {
  WithFields([&] {
    ApplySelectAll(m_.switches, select_all_->isChecked());
    // Copied by hand because WithFields() skips its write-back after a refused field.
    for (int i = 0; i < kQCSwitchCount; ++i) switch_box_[i]->setChecked(m_.switches[i] != 0);
  });
  // Setting the boxes from code emits no clicked signal, so no switch handler has updated the
  // value controls.
  ApplyEnableRules();
}

void CQCSettingDlg::ChooseFolder(int lun) {
  std::optional<std::u16string> chosen = prompts_.Folder(this, {});
  // No value or an empty one leaves the current path in place.
  if (!chosen || chosen->empty()) return;
  std::u16string path = platform::WindowsPath(platform::NativePath(*chosen));
  // A path its field cannot hold would be stored cut: it is not taken.
  if (static_cast<int>(path.size()) > kQCPathChars) return;
  lun_path_[lun]->setText(ui::ToQ(path));
}

void CQCSettingDlg::ChooseHiddenFile() {
  std::optional<std::u16string> chosen = prompts_.OpenFile(this, {}, u"*.*");
  if (!chosen || chosen->empty()) return;
  // With an error code, is_regular_file() reports a failed lookup as false instead of throwing, so
  // such a file is not taken.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(platform::NativePath(*chosen), ec)) return;
  std::u16string path = platform::WindowsPath(platform::NativePath(*chosen));
  // The same limit as for the LUN folders; the path is dropped whole, not cut.
  if (static_cast<int>(path.size()) > kQCPathChars) return;
  hidden_path_->setText(ui::ToQ(path));
}

// A refused field or a missing flash model keeps the dialog open, so the operator can correct it.
void CQCSettingDlg::OnOK() {
  if (!Collect()) return;
  // OnInitDialog() runs once per object, so the copy is renewed here; if the dialog is shown
  // again, Cancel returns to the values just accepted.
  std::memcpy(&stOpeningCopy, pQCSetting, sizeof stOpeningCopy);
  if (!UpdateData(true)) return;
  done(ui::kIdOk);
}

// Puts the block back as it was when opened or last accepted with OK, including anything Export or
// a stopped Collect() has written. The controls are refilled so that they match the record again.
void CQCSettingDlg::OnCancel() {
  // A byte copy works only while _stQCSetting stays trivially copyable; a member such as
  // std::u16string would break this and the other two copies.
  std::memcpy(pQCSetting, &stOpeningCopy, sizeof stOpeningCopy);
  Fill();
  done(ui::kIdCancel);
}

// Loads a chosen file straight into the record. On success the dialog closes without Collect(), so
// values still in the controls are dropped instead of overwriting the imported ones.
void CQCSettingDlg::OnBnClickedImport() {
  std::optional<std::u16string> chosen = prompts_.OpenFile(this, {}, u"*.ini");
  if (!chosen || chosen->empty()) return;
  std::u16string path = platform::WindowsPath(platform::NativePath(*chosen));
  // A file the settings layer refuses changes nothing and keeps the dialog open.
  if (!settings::ImportSettings(*pSetting, pSetting->QCSetting, path)) {
    prompts_.MessageBox(this, u"Import Setting Fail", kQCCaption, ui::Buttons::kOk);
    return;
  }
  // Recorded after the import has succeeded, so a refused file never becomes the remembered path.
  platform::CopyToField(pSetting->DIDeroOption.ImportIniFilePath,
                        std::size(pSetting->DIDeroOption.ImportIniFilePath), path);
  prompts_.MessageBox(this, u"Import OK", kQCCaption, ui::Buttons::kOk);
  // A result of its own, so the caller can tell an import from a plain OK.
  done(ui::kIdImported);
}

// Saves the whole record, not just the QC block, and leaves the dialog open. The opening copy
// isn't renewed, so a later Cancel still takes back the values collected here.
void CQCSettingDlg::OnBnClickedExport() {
  std::optional<std::u16string> chosen = prompts_.SaveFile(this, {}, u"*.ini");
  if (!chosen || chosen->empty()) return;
  std::u16string path = platform::WindowsPath(platform::NativePath(*chosen));
  const std::size_t slash = path.find_last_of(u"\\/");
  // A dot counts as an extension only after the last separator. In C:\v1.2\qc the dot is at 5 and
  // the separator at 7, so the name becomes C:\v1.2\qc.ini; C:\qc.txt keeps its own ending.
  const std::size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
    path += u".ini";
  // Collected after the file is chosen, so backing out of the chooser leaves the record unchanged,
  // and before the export, which writes from the record.
  if (!Collect()) return;
  if (!settings::ExportSettings(*pSetting, path)) {
    prompts_.MessageBox(this, u"Export Fail: the file cannot be written.", kQCCaption,
                        ui::Buttons::kOk);
    return;
  }
  prompts_.MessageBox(this, u"Export OK", kQCCaption, ui::Buttons::kOk);
}

void CQCSettingDlg::OnBnClickedGetDriveInfo() {
  // The other tool's window; in the station nothing of that class is found.
  const platform::Hwnd other = platform::FindWindow(kOtherToolClass);
  if (other == 0) return;
  // The message is registered by name, so both programs must use the same name to get the same
  // number; 0 means that registration failed.
  const std::uint32_t message = platform::RegisterWindowMessage(UWM_MP_GET_DRIVE_INFO_MSG_NAME);
  // Posted, not sent, so the dialog doesn't wait for the other window to handle it.
  if (message != 0) platform::PostMessage(other, message, 0, 0);
}

void CQCSettingDlg::OnDefaultButtonQuery() {
  // An empty action still reads and checks the fields, then writes the accepted values back in
  // their normal form.
  WithFields([] {});
}

void CQCSettingDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // A focused push button has taken its own Enter; anything else asks for the
    // default button, the hidden Get Drive Info, and the dialog stays open.
    event->accept();
    OnDefaultButtonQuery();
    OnBnClickedGetDriveInfo();
    return;
  }
  // Other keys keep the base dialog's handling, Escape among them.
  ui::Dialog::keyPressEvent(event);
}

}  // namespace qv::dialogs
