#include "dialogs/partition_page.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "dialogs/typing_limit.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "ui/controls.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

namespace {

// The boxes whose fields hold 31 characters and a terminator.
constexpr int kShortTextChars = 31;
// Paths the choosers hand back must fit a 260-character field.
constexpr std::size_t kPathChars = 260;
constexpr int kHiddenSizeDigits = 4;
constexpr int kPageWidth = 694;
constexpr int kPageHeight = 480;

// Icon 2002: a black cross.
QPixmap CrossIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QPen(Qt::black, 2));
  p.drawLine(3, 3, 12, 12);
  p.drawLine(12, 3, 3, 12);
  return pm;
}

// A chooser's answer as the Windows-style path the record keeps; nothing when
// cancelled, empty or too long for its field.
std::optional<std::u16string> ChosenPath(const std::optional<std::u16string>& chosen) {
  if (!chosen || chosen->empty()) return std::nullopt;
  std::u16string path = platform::WindowsPath(platform::NativePath(*chosen));
  if (path.size() >= kPathChars) return std::nullopt;
  return path;
}

}  // namespace

CPartitionPage::CPartitionPage() {
  setFixedSize(kPageWidth, kPageHeight);
  BuildControls();
}

void CPartitionPage::BuildControls() {
  // Group boxes first, so that they lie under their controls.
  build_.Group(6105, {6, 4, 338, 106}, 51044);
  build_.Group(6106, {6, 114, 338, 94}, 51045);
  build_.Group(6107, {6, 212, 338, 62}, 51048);
  build_.Group(6111, {350, 4, 338, 74}, 51050);
  const int lun_x[3] = {6, 234, 462};
  const int lun_y = 338;
  build_.Group(2073, {lun_x[0], lun_y, 224, 140}, 0, "Lun 0");
  build_.Group(0, {lun_x[1], lun_y, 224, 140}, 0, "Lun 1");
  build_.Group(0, {lun_x[2], lun_y, 224, 140}, 0, "Lun 2");

  // The eight types: 0..3 on the left, 4..7 on the right.
  type_group_ = new QButtonGroup(this);
  for (int t = 0; t < kPartitionTypeCount; ++t) {
    const int col = t / 4;
    QRadioButton* r = build_.Radio(
        6097 + t, {col == 0 ? 14 : 150, 20 + (t % 4) * 21, col == 0 ? 134 : 190, 20}, 51127 + t);
    type_group_->addButton(r, t);
    type_radio_[t] = r;
    connect(r, &QAbstractButton::clicked, this, [this, t] { OnTypeClicked(t); });
  }

  // Security LUN.
  invisible_ = build_.Check(6133, {14, 130, 300, 20}, 51046);
  build_.Label(6536, {14, 154, 70, 22}, 51138);
  username_ = build_.Edit(6537, {86, 154, 92, 22});
  build_.Label(6134, {182, 154, 72, 22}, 50011);
  password_ = build_.Edit(1320, {256, 154, 82, 22});
  password_->setEchoMode(QLineEdit::Password);
  build_.Label(6135, {14, 180, 70, 22}, 51047);
  hint_ = build_.Edit(6093, {86, 180, 92, 22});
  build_.Label(6535, {182, 180, 72, 22}, 51139);
  retry_ = build_.Edit(6534, {256, 180, 82, 22});

  // Others.
  bootable_ = build_.Check(6108, {14, 228, 210, 20}, 0, "Bootable (Lun 0, FAT Only)");
  mbr_ = build_.Check(6110, {230, 228, 100, 20}, 0, "MBR");
  def_alloc_ = build_.Check(6109, {14, 250, 320, 20}, 51049);

  // LEDs.
  build_.Label(6137, {358, 22, 80, 22}, 51051);
  led_idle_ = build_.Combo(6138, {446, 22, 170, 22}, {"Idle Off", "Idle ON", "Idle & R/W Off", "Breathing mode"});
  led_freq_on_ = build_.Check(6113, {358, 48, 86, 22}, 51052);
  led_freq_ = build_.Combo(6112, {446, 48, 170, 22}, {"4Hz", "2Hz(Default)", "1Hz", "1/2Hz"});

  // Hidden area.
  hidden_ = build_.Check(6114, {350, 84, 200, 20}, 51053);
  build_.Label(6139, {358, 108, 50, 22}, 51054);
  hidden_size_ = build_.Edit(6115, {410, 108, 60, 22});
  build_.Label(0, {474, 108, 30, 22}, 0, "MB");
  build_.Label(6140, {358, 134, 80, 22}, 51056);
  hidden_file_ = build_.Edit(6141, {440, 134, 176, 22}, true);
  hidden_choose_ = build_.Button(6116, {620, 134, 40, 22}, ".....");
  hidden_clear_ = build_.Button(6161, {662, 134, 24, 22});

  write_protect_ = build_.Check(6386, {350, 164, 300, 20}, 0, "Enable HW Write Protect");
  no_format_ = build_.Check(6389, {350, 188, 300, 20}, 0, "Do NOT FS Format");

  // Ratio captions above the slider's left end, middle and right end.
  ratio_text_[0] = build_.Label(6142, {6, 280, 226, 16});
  ratio_text_[1] = build_.Label(6143, {234, 280, 226, 16});
  ratio_text_[2] = build_.Label(6144, {462, 280, 226, 16});
  ratio_text_[1]->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  ratio_text_[2]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  // The three LUN groups.
  const int label_ids[3] = {3149, 3150, 3151};
  const int label_edit_ids[3] = {3115, 3116, 3117};
  const int path_caption_ids[3] = {3152, 3153, 3154};
  const int path_ids[3] = {3120, 3121, 3130};
  const int choose_ids[3] = {3122, 3126, 3131};
  const int clear_ids[3] = {3158, 3159, 3160};
  const int fs_label_ids[3] = {6149, 6152, 6156};
  const int fs_ids[3] = {3123, 3127, 3132};
  const int hdd_ids[3] = {3124, 3128, 3133};
  const int ro_ids[3] = {3125, 3129, 3134};
  for (int n = 0; n < 3; ++n) {
    const int x = lun_x[n] + 6;
    const int y = lun_y;
    build_.Label(label_ids[n], {x, y + 18, 72, 22}, 51057);
    label_[n] = build_.Edit(label_edit_ids[n], {x + 74, y + 18, 138, 22});
    QLabel* caption = build_.Label(path_caption_ids[n], {x, y + 42, 212, 16}, 51058);
    if (n == 0) lun0_path_caption_ = caption;
    path_[n] = build_.Edit(path_ids[n], {x, y + 60, 150, 22}, true);
    choose_[n] = build_.Button(choose_ids[n], {x + 152, y + 60, 32, 22}, "...");
    clear_[n] = build_.Button(clear_ids[n], {x + 186, y + 60, 26, 22});
    build_.Label(fs_label_ids[n], {x, y + 86, 72, 22}, 51059);
    file_system_[n] = build_.Combo(fs_ids[n], {x + 74, y + 86, 138, 22}, {"FAT16 (< 2GB)", "FAT32", "exFAT"});
    hdd_[n] = build_.Check(hdd_ids[n], {x, y + 112, 90, 20}, 0, "HDD Type");
    read_only_[n] = build_.Check(ro_ids[n], {x + 96, y + 112, 110, 20}, 51060);
    connect(choose_[n], &QAbstractButton::clicked, this, [this, n] { ChooseLunSource(n); });
    connect(clear_[n], &QAbstractButton::clicked, this, [this, n] { OnClearLunSource(n); });
  }
  for (QCheckBox* c : {hdd_[2], read_only_[2]}) {
    c->setVisible(false);
    c->setEnabled(false);
  }

  // Handlers.
  connect(hdd_[0], &QAbstractButton::clicked, this, [this] { OnHddTypeClicked(0); });
  connect(hdd_[1], &QAbstractButton::clicked, this, [this] { OnHddTypeClicked(1); });
  connect(led_freq_on_, &QAbstractButton::clicked, this, [this] { OnLedFrequencyClicked(); });
  connect(hidden_, &QAbstractButton::clicked, this, [this] { OnHiddenAreaClicked(); });
  connect(hidden_choose_, &QAbstractButton::clicked, this, [this] { OnChooseHiddenFile(); });
  connect(hidden_clear_, &QAbstractButton::clicked, this, [this] { OnClearHiddenFile(); });
  connect(no_format_, &QAbstractButton::clicked, this, [this] { ApplyFormatOption(); });
  // The common handler: the operator's edits and these boxes' clicks only take
  // the controls into the page's values.
  for (QLineEdit* e : {label_[0], label_[1], label_[2], password_, hint_, username_, retry_,
                       hidden_size_}) {
    connect(e, &QLineEdit::textEdited, this, [this] { OnCommonChange(); });
  }
  for (QCheckBox* c : {bootable_, def_alloc_, mbr_, invisible_, read_only_[0], read_only_[1],
                       hdd_[2], read_only_[2]}) {
    connect(c, &QAbstractButton::clicked, this, [this] { OnCommonChange(); });
  }
}

std::u16string CPartitionPage::Text(int id) const {
  return std::u16string(resources::LoadStringText(static_cast<std::uint32_t>(id), language_));
}

void CPartitionPage::Message(std::u16string_view text) {
  if (prompts_ != nullptr) prompts_->MessageBox(this, text, u"QV520DIDero", ui::Buttons::kOk);
}

void CPartitionPage::OnCreatePage(ui::Prompts& prompts, resources::UiLanguage language) {
  prompts_ = &prompts;
  language_ = language;
  // 1. Run-time captions.
  build_.SetCaptions(language_);
  // 2. Lists and limits.
  for (QComboBox* fs : file_system_) {
    fs->insertItem(0, "FAT Auto");
    fs->addItem("NTFS");
    fs->setCurrentIndex(0);
  }
  led_idle_->setCurrentIndex(0);
  led_freq_->setCurrentIndex(1);
  // A longer size from the file is shown whole, not cut.
  SetTypingLimit(hidden_size_, kHiddenSizeDigits, true);
  SetTypingLimit(retry_, kShortTextChars, true);
  for (QLineEdit* e : {label_[0], label_[1], label_[2], password_, hint_, username_}) {
    e->setMaxLength(kShortTextChars);
  }
  // 3. The slider, from the left and bottom edges of 6142 to the right edge of 6144.
  const QRect left = ratio_text_[0]->geometry();
  const QRect right = ratio_text_[2]->geometry();
  const int top = left.y() + left.height() + 10;
  slider_.CreateSlider(this, QRect(left.x(), top, right.x() + right.width() - left.x(), 27),
                       {[this](int, int) { OnSliderMoved(); }, [](int) {},
                        [this] { OnSliderReady(); }});
  // 4. The clear buttons' icon.
  const QIcon cross(CrossIcon());
  for (QPushButton* b : {clear_[0], clear_[1], clear_[2], hidden_clear_}) b->setIcon(cross);
}

void CPartitionPage::DoDataExchange(ui::DataExchange& dx) {
  dx.Check(invisible_, v_.SecurityMode);
  dx.Text(password_, v_.Password, kShortTextChars);
  dx.Text(hint_, v_.PwdHint, kShortTextChars);
  dx.Text(username_, v_.Username, kShortTextChars);
  dx.Text(retry_, v_.PwdRetryTimes, kShortTextChars);
  dx.Check(bootable_, v_.Bootable);
  dx.Check(def_alloc_, v_.DefAllocSize);
  dx.Check(mbr_, v_.WriteMBR);
  dx.ComboIndex(led_idle_, v_.LEDIdle);
  dx.Check(led_freq_on_, v_.EnableLEDFrequency);
  dx.ComboIndex(led_freq_, v_.LEDFrequency);
  dx.Check(write_protect_, v_.EnableHWWriteProtect);
  dx.Check(no_format_, v_.DoNotFSFormat);
  dx.Check(hidden_, v_.EnableHiddenArea);
  dx.Text(hidden_file_, v_.HiddenFilePath);
  for (int n = 0; n < 3; ++n) dx.Text(label_[n], v_.Label[n], kShortTextChars);
  if (!dx.saving()) path_[0]->setText(ui::ToQ(v_.Lun0Path));
  dx.Text(path_[1], v_.Lun1FilePath);
  dx.Text(path_[2], v_.Lun2FilePath);
  for (int n = 0; n < 3; ++n) dx.ComboIndex(file_system_[n], v_.FileSystem[n]);
  for (int n = 0; n < 2; ++n) {
    dx.Check(hdd_[n], v_.HDDType[n]);
    dx.Check(read_only_[n], v_.ReadOnly[n]);
  }
  dx.Check(hdd_[2], v_.Lun2HDDType);
  dx.Check(read_only_[2], v_.Lun2ReadOnly);
  // Last, so that a box the conversion refuses leaves every other value taken.
  dx.Int(hidden_size_, v_.HiddenAreaSize);
}

bool CPartitionPage::UpdateData(bool save) { return Exchange(save, ui::DataExchange::Refusal::kPrompt); }

bool CPartitionPage::Exchange(bool save, ui::DataExchange::Refusal refusal) {
  if (prompts_ == nullptr || exchanging_) return false;
  exchanging_ = true;
  ui::DataExchange dx(*prompts_, this, save, refusal);
  DoDataExchange(dx);
  exchanging_ = false;
  return dx.ok();
}

void CPartitionPage::OnCommonChange() { TakeControls(); }

QWidget* CPartitionPage::Lun(int id) const { return ui::FindControl(const_cast<CPartitionPage*>(this), id); }

void CPartitionPage::SetLunEnables(const LunEnables& e) {
  for (int i = 0; i < kLunControlCount; ++i) Lun(kLunControlIds[i])->setEnabled(e[i]);
  hdd_[2]->setEnabled(false);
  read_only_[2]->setEnabled(false);
}

void CPartitionPage::CheckTypeRadio(int type) {
  type_group_->setExclusive(false);
  for (int t = 0; t < kPartitionTypeCount; ++t) type_radio_[t]->setChecked(t == type);
  type_group_->setExclusive(true);
}

void CPartitionPage::GroupEnabling(int type) { SetLunEnables(TypeChangeEnables(type)); }

void CPartitionPage::SetSecurityItems(bool on, bool invisible_letter) {
  for (QWidget* w : {static_cast<QWidget*>(password_), static_cast<QWidget*>(hint_),
                     static_cast<QWidget*>(username_), static_cast<QWidget*>(retry_)}) {
    w->setEnabled(on);
  }
  invisible_->setEnabled(on && invisible_letter);
  if (!(on && invisible_letter)) v_.SecurityMode = 0;
}

void CPartitionPage::ShowLun0Source() {
  v_.Lun0Path = IsCdRomType(type_) ? lun0_image_ : lun0_folder_;
}

void CPartitionPage::ApplyPartitionType() {
  const PartitionTypeEffects fx = PartitionTypeRule(type_);
  SetSecurityItems(fx.security_items, fx.invisible_letter);
  if (fx.clear_hdd) v_.HDDType = {0, 0};
  if (fx.lun0_fs_reset) v_.FileSystem[0] = 0;
  if (fx.lun1_fs_reset) v_.FileSystem[1] = 0;
  if (fx.lun2_fs_reset) v_.FileSystem[2] = 0;
  ShowLun0Source();
}

void CPartitionPage::UpdateLunRatioText(int r0, int r1, int r2) {
  captions_ = LunRatioCaptions(type_, r0, r1, r2);
  ShowCaptions();
}

void CPartitionPage::ShowCaptions() {
  for (int i = 0; i < 3; ++i) ratio_text_[i]->setText(ui::ToQ(captions_[i]));
}

void CPartitionPage::FillPage(_stPartitionSetting b, int update_information) {
  // 1. The type; one outside 0..7 checks no radio button.
  type_ = b.PartitionType;
  CheckTypeRadio(type_);
  // 2. Enabling without clearing, the two LUN 0 sources, the type's rules.
  GroupEnabling(type_);
  lun0_folder_ = std::u16string(platform::FieldText(b.Lun0FilePath));
  lun0_image_ = std::u16string(platform::FieldText(b.Lun0CDROMPath));
  ApplyPartitionType();
  // 3. Security, format options, LEDs.
  v_.SecurityMode = b.SecurityMode;
  v_.Password = std::u16string(platform::FieldText(b.Password));
  v_.PwdHint = std::u16string(platform::FieldText(b.PwdHint));
  v_.Username = std::u16string(platform::FieldText(b.Username));
  v_.PwdRetryTimes = std::u16string(platform::FieldText(b.PwdRetryTimes));
  v_.Bootable = b.Bootable;
  v_.DefAllocSize = b.DefAllocSize;
  v_.WriteMBR = b.WriteMBR;
  v_.LEDIdle = b.LEDIdle;
  v_.LEDFrequency = b.LEDFrequency;
  v_.EnableLEDFrequency = b.EnableLEDFrequency == 1 ? 1 : 0;
  if (v_.EnableLEDFrequency == 0) v_.LEDFrequency = 1;
  led_freq_->setEnabled(v_.EnableLEDFrequency != 0);
  v_.EnableHWWriteProtect = b.EnableHWWriteProtect == 1 ? 1 : 0;
  v_.DoNotFSFormat = b.DisableFSFormat == 1 ? 1 : 0;
  // 4. Hidden area.
  v_.EnableHiddenArea = b.EnableHiddenArea != 0 ? 1 : 0;
  for (QWidget* w : {static_cast<QWidget*>(hidden_size_), static_cast<QWidget*>(hidden_file_),
                     static_cast<QWidget*>(hidden_choose_), static_cast<QWidget*>(hidden_clear_)}) {
    w->setEnabled(v_.EnableHiddenArea != 0);
  }
  v_.HiddenAreaSize = b.HiddenAreaSize;
  v_.HiddenFilePath = std::u16string(platform::FieldText(b.HiddenFilePath));
  // 5. Captions and, once the slider works, its thumbs.
  ratios_ = {b.Lun0SizeRatio, b.Lun1SizeRatio, b.Lun2SizeRatio};
  UpdateLunRatioText(ratios_[0], ratios_[1], ratios_[2]);
  if (slider_.bReady) slider_.SetPositions(ratios_[0], HighThumbOf(ratios_[0], ratios_[1]), true, true);
  // 6. The LUNs.
  v_.Label = {std::u16string(platform::FieldText(b.Lun0Label)),
              std::u16string(platform::FieldText(b.Lun1Label)),
              std::u16string(platform::FieldText(b.Lun2Label))};
  v_.Lun1FilePath = std::u16string(platform::FieldText(b.Lun1FilePath));
  v_.Lun2FilePath = std::u16string(platform::FieldText(b.Lun2FilePath));
  v_.FileSystem = {b.Lun0FileSystem, b.Lun1FileSystem, b.Lun2FileSystem};
  v_.HDDType = {b.Lun0HDDType, b.Lun1HDDType};
  v_.ReadOnly = {b.Lun0ReadOnly, b.Lun1ReadOnly};
  v_.Lun2HDDType = b.Lun2HDDType;
  v_.Lun2ReadOnly = b.Lun2ReadOnly;
  // 7. The lock of "Update Information".
  bUpdateInfoLock = update_information != 0 ? 1 : 0;
  if (bUpdateInfoLock) {
    for (QRadioButton* r : type_radio_) r->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(invisible_), static_cast<QWidget*>(password_),
                       static_cast<QWidget*>(hint_), static_cast<QWidget*>(username_),
                       static_cast<QWidget*>(retry_), static_cast<QWidget*>(bootable_),
                       static_cast<QWidget*>(def_alloc_), static_cast<QWidget*>(mbr_),
                       static_cast<QWidget*>(&slider_)}) {
      w->setEnabled(false);
    }
  }
  // 8. Every value shown, then the final enabling of the LUN controls.
  UpdateData(false);
  ApplyFormatOption();
}

void CPartitionPage::ApplyFormatOption() {
  SetLunEnables(FormatOptionEnables(bUpdateInfoLock != 0, no_format_->isChecked(), type_));
}

void CPartitionPage::OnTypeClicked(int type) {
  TakeControls();
  // 1, 2.
  type_ = type;
  lun0_path_caption_->setText(ui::ToQ(Text(IsCdRomType(type) ? 51061 : 51058)));
  // 3. Enabling with clearing.
  GroupEnabling(type);
  v_.HDDType = {0, 0};
  v_.ReadOnly = {0, 0};
  // 4.
  ApplyPartitionType();
  // 5. Thumbs, their enabling, ratios and captions.
  const TypeThumbs th = TypeChangeThumbs(type);
  if (slider_.bReady) slider_.SetPositions(th.low, th.high, true, true);
  slider_.LowThumb().setEnabled(th.low_enabled);
  slider_.HighThumb().setEnabled(th.high_enabled);
  ratios_ = {th.ratio0, th.ratio1, th.ratio2};
  UpdateLunRatioText(ratios_[0], ratios_[1], ratios_[2]);
  UpdateData(false);
}

void CPartitionPage::OnSliderMoved() {
  // The slider's own positions, not the candidates it posted.
  ratios_ = RatiosFromThumbs(slider_.nLow, slider_.nHigh);
  UpdateLunRatioText(ratios_[0], ratios_[1], ratios_[2]);
}

void CPartitionPage::OnSliderReady() {
  const TypeThumbs th = ReadyThumbs(type_, ratios_[0], ratios_[1]);
  slider_.SetPositions(th.low, th.high, true, true);
  slider_.LowThumb().setEnabled(th.low_enabled);
  slider_.HighThumb().setEnabled(th.high_enabled);
}

void CPartitionPage::OnHddTypeClicked(int lun) {
  TakeControls();
  const int other = 1 - lun;
  const bool coupled = type_ == 2;
  if (v_.HDDType[lun] != 0) {
    v_.ReadOnly[lun] = 0;
    read_only_[lun]->setEnabled(false);
    if (coupled) {
      v_.HDDType[other] = 1;
      v_.ReadOnly[other] = 0;
      read_only_[other]->setEnabled(false);
    }
  } else {
    read_only_[lun]->setEnabled(true);
    if (coupled) {
      v_.HDDType[other] = 0;
      read_only_[other]->setEnabled(true);
    }
  }
  UpdateData(false);
}

void CPartitionPage::OnLedFrequencyClicked() {
  if (led_freq_on_->isChecked()) {
    led_freq_->setEnabled(true);
  } else {
    led_freq_->setCurrentIndex(1);
    led_freq_->setEnabled(false);
  }
}

void CPartitionPage::OnHiddenAreaClicked() {
  const bool on = hidden_->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(hidden_size_), static_cast<QWidget*>(hidden_file_),
                     static_cast<QWidget*>(hidden_choose_), static_cast<QWidget*>(hidden_clear_)}) {
    w->setEnabled(on);
  }
  TakeControls();
}

void CPartitionPage::OnChooseHiddenFile() {
  if (prompts_ == nullptr) return;
  std::optional<std::u16string> path = ChosenPath(prompts_->OpenFile(this, u"", u"*.*"));
  if (!path) return;
  v_.HiddenFilePath = *path;
  hidden_file_->setText(ui::ToQ(*path));
}

void CPartitionPage::OnClearHiddenFile() {
  v_.HiddenFilePath.clear();
  hidden_file_->clear();
}

void CPartitionPage::ChooseLunSource(int lun) {
  if (prompts_ == nullptr) return;
  if (lun == 0 && IsCdRomType(type_)) {
    std::optional<std::u16string> image =
        ChosenPath(prompts_->OpenFile(this, u"", u"*.iso;;*.nrg;;*.*"));
    if (!image) return;
    lun0_image_ = *image;
    ShowLun0Source();
    path_[0]->setText(ui::ToQ(v_.Lun0Path));
    return;
  }
  std::optional<std::u16string> folder = ChosenPath(prompts_->Folder(this, u""));
  if (!folder) return;
  if (CountFolderFiles(*folder) == 0) {
    Message(Text(51111));
    return;
  }
  if (lun == 0) {
    lun0_folder_ = *folder;
    ShowLun0Source();
  } else if (lun == 1) {
    v_.Lun1FilePath = *folder;
  } else {
    v_.Lun2FilePath = *folder;
  }
  path_[lun]->setText(ui::ToQ(lun == 0 ? v_.Lun0Path : *folder));
}

void CPartitionPage::OnClearLunSource(int lun) {
  if (lun == 0) {
    (IsCdRomType(type_) ? lun0_image_ : lun0_folder_).clear();
    ShowLun0Source();
  } else if (lun == 1) {
    v_.Lun1FilePath.clear();
  } else {
    v_.Lun2FilePath.clear();
  }
  path_[lun]->clear();
}

int CPartitionPage::CollectPage(_stPartitionSetting& b) {
  // 1. A size box the conversion refuses has shown its message: nothing is written.
  if (!UpdateData(true)) return -1;
  // 2-8. Every check before anything is written.
  PartitionCollectInput in;
  in.type = type_;
  in.ratio0 = ratios_[0];
  in.ratio1 = ratios_[1];
  in.ratio2 = ratios_[2];
  in.security_mode = v_.SecurityMode != 0;
  in.password_empty = v_.Password.empty();
  in.retry_editable = retry_->isEnabled();
  in.retry_times = v_.PwdRetryTimes;
  in.hidden_area = v_.EnableHiddenArea != 0;
  in.hidden_size_mb = v_.HiddenAreaSize;
  in.hidden_file = v_.HiddenFilePath;
  in.cd_image = v_.Lun0Path;
  if (std::optional<PartitionRefusal> refused = CheckPartitionCollect(in)) {
    Message(refused->string_id != 0 ? Text(refused->string_id) : refused->text);
    return -1;
  }
  // 9. The block.
  auto put = [](auto& field, std::u16string_view text) {
    platform::CopyToField(field, std::size(field), text);
  };
  b.PartitionType = type_;
  b.SecurityMode = v_.SecurityMode;
  put(b.Password, v_.Password);
  put(b.PwdHint, v_.PwdHint);
  put(b.Username, v_.Username);
  put(b.PwdRetryTimes, v_.PwdRetryTimes);
  b.Bootable = v_.Bootable;
  b.DefAllocSize = v_.DefAllocSize;
  b.WriteMBR = v_.WriteMBR;
  b.LEDIdle = static_cast<BYTE>(led_idle_->currentIndex());
  b.EnableLEDFrequency = led_freq_on_->isChecked() ? 1 : 0;
  b.LEDFrequency = static_cast<BYTE>(led_freq_->currentIndex());
  b.EnableHWWriteProtect = write_protect_->isChecked() ? 1 : 0;
  b.DisableFSFormat = no_format_->isChecked() ? 1 : 0;
  b.EnableHiddenArea = v_.EnableHiddenArea;
  b.HiddenAreaSize = v_.HiddenAreaSize;
  put(b.HiddenFilePath, v_.HiddenFilePath);
  b.Lun0SizeRatio = ratios_[0];
  b.Lun1SizeRatio = ratios_[1];
  b.Lun2SizeRatio = ratios_[2];
  put(b.Lun0Label, v_.Label[0]);
  put(b.Lun1Label, v_.Label[1]);
  put(b.Lun2Label, v_.Label[2]);
  put(b.Lun0FilePath, lun0_folder_);
  put(b.Lun0CDROMPath, lun0_image_);
  put(b.Lun1FilePath, v_.Lun1FilePath);
  put(b.Lun2FilePath, v_.Lun2FilePath);
  b.Lun0FileSystem = v_.FileSystem[0];
  b.Lun1FileSystem = v_.FileSystem[1];
  b.Lun2FileSystem = v_.FileSystem[2];
  b.Lun0HDDType = v_.HDDType[0];
  b.Lun1HDDType = v_.HDDType[1];
  b.Lun2HDDType = v_.Lun2HDDType;
  b.Lun0ReadOnly = v_.ReadOnly[0];
  b.Lun1ReadOnly = v_.ReadOnly[1];
  b.Lun2ReadOnly = v_.Lun2ReadOnly;
  return 0;
}

}  // namespace qv::dialogs
