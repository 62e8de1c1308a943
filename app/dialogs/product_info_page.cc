/*
 * Lays out a fixed-size page of controls found by number, and moves a product information block
 * into them and back. The constructor builds and connects the controls; OnCreatePage then supplies
 * prompts, language and typing limits, FillPage loads a block, and CollectPage checks the texts
 * and writes them out. Between those, the click and text handlers keep the enabled controls and
 * the displayed RUK serial in step with the chosen scheme. The modified flag is raised by these
 * handlers, cleared at the end of filling and handed over on collecting.
 */
#include "dialogs/product_info_page.h"

#include <QGroupBox>
#include <QLabel>
#include <ctime>
#include <mutex>

#include "dialogs/typing_limit.h"
#include "platform/text.h"
#include "settings/common_helpers.h"
#include "settings/serial_state.h"
#include "ui/controls.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

namespace {

constexpr int kPageWidth = 694;
constexpr int kPageHeight = 480;

// The scheme radios and the `SNType` each stands for.
constexpr std::pair<int, int> kTypeRadios[] = {{6042, kSnRandom},      {6384, kSnNone},
                                               {6004, kSnFix},         {6044, kSnIncrease},
                                               {6500, kSnDontModify},  {4000, kSnRukIncrease},
                                               {4001, kSnRukFix}};

std::u16string Decimal(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

CProductInfoPage::CProductInfoPage() {
  // The rectangles in BuildControls are absolute and have to stay inside this size: the right-hand
  // groups end at 350 + 338 = 688 of 694.
  setFixedSize(kPageWidth, kPageHeight);
  BuildControls();
}

// Runs before the language is known, so captions are given as string numbers and get their text
// when OnCreatePage calls SetCaptions. Where the caption number is 0, a literal text is passed
// instead or there is no caption.
void CProductInfoPage::BuildControls() {
  // Group boxes first, under their controls.
  build_.Group(6235, {6, 4, 338, 52}, 51063);
  build_.Group(0, {6, 60, 338, 78}, 0, "SCSI");
  build_.Group(0, {6, 142, 338, 78}, 0, "USB");
  build_.Group(6030, {6, 224, 338, 52}, 51083);
  build_.Group(6027, {350, 4, 338, 212}, 51066);
  build_.Group(0, {350, 220, 338, 200}, 0, "RUK");

  build_.Label(0, {14, 22, 30, 22}, 0, "VID");
  build_.Edit(2012, {46, 22, 60, 22});
  build_.Label(0, {120, 22, 30, 22}, 0, "PID");
  build_.Edit(2014, {152, 22, 60, 22});
  build_.Label(6023, {14, 78, 110, 22}, 51064);
  build_.Edit(6019, {126, 78, 210, 22});
  build_.Label(6025, {14, 106, 110, 22}, 51065);
  build_.Edit(6020, {126, 106, 210, 22});
  build_.Label(6024, {14, 160, 110, 22}, 51064);
  build_.Edit(6021, {126, 160, 210, 22});
  build_.Label(6026, {14, 188, 110, 22}, 51065);
  build_.Edit(6022, {126, 188, 210, 22});
  build_.Label(0, {14, 244, 24, 22}, 0, "U2");
  power_u2_ = build_.Combo(6028, {40, 244, 110, 22});
  build_.Label(0, {180, 244, 24, 22}, 0, "U3");
  power_u3_ = build_.Combo(6029, {206, 244, 110, 22});
  // Items are added in list order, so a combo index is also the index into kU2Powers or kU3Powers
  // that the rules work with.
  for (int v : kU2Powers) power_u2_->addItem(ui::ToQ(PowerText(v)));
  for (int v : kU3Powers) power_u3_->addItem(ui::ToQ(PowerText(v)));

  // Serial-number schemes: five radios here and two in the RUK group, one group.
  type_group_ = new QButtonGroup(this);
  // These three arrays run parallel to kTypeRadios, and the loop below takes entry i of each. A
  // new scheme needs an entry in all four and a higher loop count.
  const QRect type_at[] = {{358, 22, 160, 20}, {520, 22, 160, 20}, {358, 44, 160, 20},
                           {520, 44, 160, 20}, {358, 66, 160, 20}, {358, 238, 100, 20},
                           {460, 238, 100, 20}};
  const int type_caption[] = {51067, 51200, 51068, 51070, 51107, 0, 0};
  const char* type_fixed[] = {nullptr, nullptr, nullptr, nullptr, nullptr, "Increase", "Fix"};
  for (int i = 0; i < 7; ++i) {
    QRadioButton* r = build_.Radio(kTypeRadios[i].first, type_at[i], type_caption[i], type_fixed[i]);
    const int type = kTypeRadios[i].second;
    // The group id of each radio is its SNType, which lets CheckedType return the scheme directly.
    type_group_->addButton(r, type);
    // Qt sends clicked for the operator's action but not for setChecked, so CheckType can set the
    // radios during filling without running this handler.
    connect(r, &QAbstractButton::clicked, this, [this, type] { OnSerialTypeClicked(type); });
  }
  build_.Label(6043, {358, 92, 60, 22}, 51069);
  build_.Edit(6049, {420, 92, 260, 22});
  build_.Label(6053, {358, 118, 60, 22}, 51071);
  build_.Edit(6050, {420, 118, 100, 22});
  zero_stuffing_ = build_.Check(6009, {530, 118, 150, 22}, 51202);
  build_.Label(6054, {358, 144, 60, 22}, 51072);
  build_.Edit(6051, {420, 144, 100, 22});
  build_.Label(6055, {530, 144, 50, 22}, 51073);
  build_.Edit(6052, {582, 144, 98, 22});
  // Qt makes ungrouped radio buttons with the same parent exclude one another, so each independent
  // choice on the page needs its own group.
  digit_group_ = new QButtonGroup(this);
  digit8_ = build_.Radio(6046, {358, 170, 80, 20}, 51074);
  user_def_ = build_.Radio(6048, {440, 170, 90, 20}, 51075);
  digit_group_->addButton(digit8_);
  digit_group_->addButton(user_def_);
  digit_count_ = build_.Combo(6008, {532, 170, 60, 22});
  // Index 0 is 9 digits and index 11 is 20; DigitCountIndexShown and DigitCountStored count on
  // this offset of 9.
  for (int n = 9; n <= 20; ++n) digit_count_->addItem(QString::number(n));
  yymmdd_ = build_.Check(6121, {598, 170, 86, 20}, 51203);
  connect(digit8_, &QAbstractButton::clicked, this, [this] { OnDigitRadio(false); });
  connect(user_def_, &QAbstractButton::clicked, this, [this] { OnDigitRadio(true); });

  // RUK parts.
  const char* ruk_labels[] = {"Model", "Option", "Identification", "Reserved", "Serial", "Serial"};
  const QRect ruk_label_at[] = {{358, 262, 80, 22}, {490, 262, 80, 22}, {358, 288, 80, 22},
                                {490, 288, 80, 22}, {358, 314, 80, 22}, {358, 340, 80, 22}};
  const QRect ruk_edit_at[] = {{440, 262, 40, 22}, {572, 262, 40, 22}, {440, 288, 40, 22},
                               {572, 288, 60, 22}, {440, 314, 110, 22}, {440, 340, 240, 22}};
  for (int i = 0; i < 6; ++i) {
    build_.Label(4011 + i, ruk_label_at[i], 0, ruk_labels[i]);
    // The edits are 4002 to 4007. Index 4 is 4006, the serial part, and gets the same flag as the
    // read-only 4008.
    build_.Edit(4002 + i, ruk_edit_at[i], i == 4);
  }
  build_.Edit(4008, {440, 366, 240, 22}, true);
  ruk_digit_group_ = new QButtonGroup(this);
  ruk14_ = build_.Radio(4009, {358, 394, 120, 20}, 0, "14 Digital");
  ruk18_ = build_.Radio(4010, {480, 394, 120, 20}, 0, "18 Digital");
  ruk_digit_group_->addButton(ruk14_);
  ruk_digit_group_->addButton(ruk18_);
  connect(ruk14_, &QAbstractButton::clicked, this, [this] { ApplyRukDigitMode(false); });
  connect(ruk18_, &QAbstractButton::clicked, this, [this] { ApplyRukDigitMode(true); });

  // The modified flag counts every change of these texts, the program's own too.
  for (int id : {6050, 6051, 6052}) {
    connect(Edit(id), &QLineEdit::textChanged, this, [this] { modified_ = 1; });
  }
  // 4006 is not in this list because it is not typed into: FillPage and ApplyRukDigitMode set it,
  // and both finish with a fresh UpdateRukFullSerial.
  for (int id : {4002, 4003, 4004, 4005, 4007}) {
    connect(Edit(id), &QLineEdit::textChanged, this, [this] {
      modified_ = 1;
      // This writes only 4008, whose changes are not connected to anything here, so the handler
      // does not trigger itself.
      UpdateRukFullSerial();
    });
  }
}

std::u16string CProductInfoPage::Text(int id) const {
  return std::u16string(resources::LoadStringText(static_cast<std::uint32_t>(id), language_));
}

// EditText and SetEditText use the result without a test, so the id has to belong to a line edit
// that BuildControls made.
QLineEdit* CProductInfoPage::Edit(int id) const {
  return ui::Control<QLineEdit>(const_cast<CProductInfoPage*>(this), id);
}
std::u16string CProductInfoPage::EditText(int id) const { return ui::FromQ(Edit(id)->text()); }
void CProductInfoPage::SetEditText(int id, std::u16string_view text) {
  Edit(id)->setText(ui::ToQ(text));
}

jobs::LocalDate CProductInfoPage::LocalToday() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The C library counts years from 1900 and months from 0: tm_year 126 with tm_mon 0 becomes 2026
  // and 1.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void CProductInfoPage::OnCreatePage(ui::Prompts& prompts, resources::UiLanguage language) {
  prompts_ = &prompts;
  language_ = language;
  build_.SetCaptions(language_);
  // The limits for 6049 to 6052 are 8, 3, 5 and 5, the same as SerialDigitLimits gives for the
  // 8-digit choice. OnDigitRadio replaces them when the operator picks a digit form.
  const std::pair<int, int> limits[] = {{2012, 4}, {2014, 4}, {6019, 8}, {6020, 16}, {6021, 15},
                                        {6022, 32}, {6049, 8}, {6050, 3}, {6051, 5}, {6052, 5}};
  for (auto [id, chars] : limits) SetTypingLimit(Edit(id), chars, id == 6051 || id == 6052);
  // Four is the serial length of the 14-digit RUK form; ApplyRukDigitMode sets it again for the
  // form in use.
  SetTypingLimit(Edit(4006), 4, true);
}

// Gives -1 when no radio is checked. SerialTypeRule has no rule for that, and CollectPage then
// leaves SNType alone.
int CProductInfoPage::CheckedType() const { return type_group_->checkedId(); }

void CProductInfoPage::CheckType(int type) {
  // An exclusive group does not let its checked button be unchecked. Lifting the rule for the loop
  // allows a type such as 9, which matches no radio, to leave all of them off.
  type_group_->setExclusive(false);
  for (QAbstractButton* b : type_group_->buttons()) b->setChecked(type_group_->id(b) == type);
  type_group_->setExclusive(true);
}

void CProductInfoPage::OnSerialTypeClicked(int type) {
  // Another scheme: serials waiting under the old one must not be given out.
  if (type != current_type_) modified_ = 1;
  // Stored after the comparison, so a second click on the same scheme raises no flag. Going to
  // another scheme and back does leave the flag raised.
  current_type_ = type;
  ApplySerialType();
  if (type == kSnRukIncrease || type == kSnRukFix) UpdateRukFullSerial();
}

void CProductInfoPage::ApplySerialType() {
  const std::optional<SerialTypeEnables> e = SerialTypeRule(CheckedType());
  // Without a rule the controls keep the enabled states they had.
  if (!e) return;
  const std::pair<int, bool> states[] = {
      {6049, e->sn},        {6050, e->prefix},        {6051, e->start},  {6052, e->count},
      {6046, e->digit8},    {6048, e->user_def},      {6008, e->digit_count},
      {6009, e->zero_stuffing}, {6121, e->yymmdd},    {4002, e->ruk_parts}, {4003, e->ruk_parts},
      {4004, e->ruk_parts}, {4005, e->ruk_parts},     {4006, e->ruk_parts}, {4007, e->ruk_fix},
      {4009, e->ruk_digits}, {4010, e->ruk_digits}};
  // Only the enabled state changes. The texts of disabled controls stay, and CollectPage still
  // stores them.
  for (auto [id, on] : states) ui::FindControl(this, id)->setEnabled(on);
}

void CProductInfoPage::OnDigitRadio(bool user_defined) {
  const SerialLimits l = SerialDigitLimits(user_defined);
  SetTypingLimit(Edit(6049), l.sn);
  SetTypingLimit(Edit(6050), l.prefix);
  SetTypingLimit(Edit(6051), l.start, true);
  SetTypingLimit(Edit(6052), l.count, true);
  // The digit-count list matters only for the user-defined form, so it follows the radio.
  digit_count_->setEnabled(user_defined);
  yymmdd_->setEnabled(true);
}

// Puts the RUK boxes into the 14- or 18-digit form. The reserved part is always replaced by the
// zeros of the form, whatever stood there, while the serial part is refitted: going from 14 to 18
// digits turns 0012 into 0000012. Callers have the matching radio checked first, because
// UpdateRukFullSerial reads the form from ruk18_ and not from the argument.
void CProductInfoPage::ApplyRukDigitMode(bool digits18) {
  const RukDigitForm form = RukForm(digits18);
  for (int id : {4002, 4003, 4004}) SetTypingLimit(Edit(id), 1);
  SetTypingLimit(Edit(4005), form.reserved_chars);
  SetEditText(4005, form.reserved);
  SetTypingLimit(Edit(4006), form.serial_chars, true);
  const std::u16string serial = FitRukDigits(EditText(4006), form.serial_chars);
  // An empty serial stays empty instead of becoming a row of zeros.
  if (!serial.empty()) SetEditText(4006, serial);
  SetTypingLimit(Edit(4007), form.full_chars);
  // 4008 is read-only: from 2026 on the 14-digit serial it shows is 15 long.
  UpdateRukFullSerial();
}

// Recomputes the serial shown in 4008 from the checked scheme. RUK Increase joins the parts with
// today's date code; RUK Fix fits the fixed text to the full length, so 123 in the 14-digit form
// shows as 00000000000123. Under other schemes, or with an empty fixed text, 4008 keeps what it
// shows.
void CProductInfoPage::UpdateRukFullSerial() {
  const bool digits18 = ruk18_->isChecked();
  const int type = CheckedType();
  if (type == kSnRukIncrease) {
    RukParts parts{EditText(4002), EditText(4003), EditText(4004), EditText(4005), EditText(4006)};
    SetEditText(4008, RukIncreaseFullSerial(parts, LocalToday(), digits18));
  } else if (type == kSnRukFix) {
    const std::u16string fixed = EditText(4007);
    if (!fixed.empty()) SetEditText(4008, FitRukDigits(fixed, RukForm(digits18).full_chars));
  }
}

// Works on its own copy of the block, so the caller's data is not touched. The order matters: the
// scheme comes first because the RUK display depends on it, and the flag is reset last because
// setting the texts raises it.
void CProductInfoPage::FillPage(_stProductInfo b) {
  // 1. The scheme; one outside 0..6 checks no radio and is kept.
  CheckType(b.SNType);
  current_type_ = b.SNType;
  ApplySerialType();
  // 2, 3. Digits, zero stuffing, date prefix.
  if (b.SNDigit == 0) {
    digit8_->setChecked(true);
    // ApplySerialType may just have enabled this list from the scheme alone, so the 8-digit form
    // has to switch it off afterwards.
    digit_count_->setEnabled(false);
  } else {
    user_def_->setChecked(true);
    digit_count_->setEnabled(true);
  }
  yymmdd_->setEnabled(true);
  zero_stuffing_->setChecked(b.SNZeroStuffing == 1);
  yymmdd_->setChecked(b.AddPrefixYYMMDD == 1);
  // 4. RUK parts, then their digit form.
  const bool digits18 = b.Serial18DigitalRUK == 1;
  const RukDigitForm form = RukForm(digits18);
  // Keeps the head of a text that is too long, unlike FitRukDigits, which keeps the tail. Cutting
  // first means the later fit only has to pad.
  auto first = [](std::u16string_view text, int n) {
    return std::u16string(text.substr(0, std::min<std::size_t>(text.size(), n)));
  };
  SetEditText(4002, platform::FieldText(b.ModelIncRUK));
  SetEditText(4003, platform::FieldText(b.OptionIncRUK));
  SetEditText(4004, platform::FieldText(b.IdentificationIncRUK));
  SetEditText(4006, first(platform::FieldText(b.SerialIncRUK), form.serial_chars));
  SetEditText(4007, first(platform::FieldText(b.SerialFixRUK), form.full_chars));
  // Shows the stored serial for the schemes that do not compose one; for RUK Increase the call
  // below replaces it.
  SetEditText(4008, first(platform::FieldText(b.DisplayFullSerialRUK), form.full_chars));
  (digits18 ? ruk18_ : ruk14_)->setChecked(true);
  // Comes after the radio is checked and the parts are set, since it refits the serial and
  // composes the full one from them.
  ApplyRukDigitMode(digits18);
  // 5. Ids, strings, serial texts.
  SetEditText(2012, HexId(b.VID));
  SetEditText(2014, HexId(b.PID));
  SetEditText(6019, platform::FieldText(b.SCSIVendor));
  SetEditText(6020, platform::FieldText(b.SCSIProduct));
  SetEditText(6021, platform::FieldText(b.USBVendor));
  SetEditText(6022, platform::FieldText(b.USBProduct));
  SetEditText(6049, platform::FieldText(b.SN));
  SetEditText(6050, platform::FieldText(b.SNPrefix));
  SetEditText(6051, Decimal(b.SNStart));
  SetEditText(6052, Decimal(b.SNCount));
  // 6, 7. Lists.
  power_u2_->setCurrentIndex(PowerIndexShown(b.Power, false));
  // A stored value missing from the list shows the preset, and collecting then stores that: a
  // Power_U3 of 250 appears as 304mA and comes back as 304.
  power_u3_->setCurrentIndex(PowerIndexShown(b.Power_U3, true));
  digit_count_->setCurrentIndex(DigitCountIndexShown(b.SNUserDefine));
  // 8. The filling's own changes do not count.
  modified_ = 0;
}

// Writes the page into the block and returns 0, or returns -1 with the block untouched when the
// serial text of the scheme is refused. The modified flag is copied and not cleared, so later
// calls report it again until the next FillPage.
int CProductInfoPage::CollectPage(_stProductInfo& b) {
  // 2. The serial text of the scheme.
  const int type = CheckedType();
  const std::u16string sn = EditText(6049);
  const std::u16string prefix = EditText(6050);
  // Only the text that the scheme uses is tested: the fixed serial for Fix, the prefix for
  // Increase. An empty one is refused too.
  if ((type == kSnFix && !SerialTextAcceptable(sn)) ||
      (type == kSnIncrease && !SerialTextAcceptable(prefix))) {
    // The message comes before the lock is taken, so the workers do not wait for the operator to
    // answer. Without prompts the page is still refused, silently.
    if (prompts_ != nullptr) {
      prompts_->MessageBox(this, Text(51108), u"QV520DIDero", ui::Buttons::kOk);
    }
    return -1;
  }
  // Taking the field by reference keeps its array type, so std::size gives the length of each
  // field and no length has to be passed by hand.
  auto put = [](auto& field, std::u16string_view text) {
    platform::CopyToField(field, std::size(field), text);
  };
  // The block holds the counters the workers advance: written under their lock.
  std::lock_guard<std::mutex> lock(settings::SerialStateMutex());
  // 3. Ids; an unreadable text keeps the field.
  if (auto vid = ParseHexId(EditText(2012))) b.VID = *vid;
  if (auto pid = ParseHexId(EditText(2014))) b.PID = *pid;
  // 4. Strings.
  put(b.SCSIVendor, EditText(6019));
  put(b.SCSIProduct, EditText(6020));
  put(b.USBVendor, EditText(6021));
  put(b.USBProduct, EditText(6022));
  // 5, 6. Scheme (kept with none checked), digits, boxes.
  if (type >= 0) b.SNType = static_cast<BYTE>(type);
  b.SNDigit = user_def_->isChecked() ? 1 : 0;
  b.SNZeroStuffing = zero_stuffing_->isChecked() ? 1 : 0;
  b.AddPrefixYYMMDD = yymmdd_->isChecked() ? 1 : 0;
  // 7. Serial texts and numbers.
  put(b.SN, sn);
  put(b.SNPrefix, prefix);
  b.SNStart = ParseDecimalU64(EditText(6051));
  b.SNCount = ParseDecimalU64(EditText(6052));
  // 8. Lists.
  b.Power = PowerValueStored(power_u2_->currentIndex(), false);
  b.SNUserDefine = DigitCountStored(digit_count_->currentIndex());
  b.Power_U3 = PowerValueStored(power_u3_->currentIndex(), true);
  // 9.
  b.SNSettingChanged = modified_;
  // 10. RUK texts, each cut to its field.
  put(b.ModelIncRUK, EditText(4002));
  put(b.OptionIncRUK, EditText(4003));
  put(b.IdentificationIncRUK, EditText(4004));
  put(b.ReservedIncRUK, EditText(4005));
  put(b.SerialIncRUK, EditText(4006));
  put(b.SerialFixRUK, EditText(4007));
  put(b.DisplayFullSerialRUK, EditText(4008));
  b.Serial18DigitalRUK = ruk18_->isChecked() ? 1 : 0;
  return 0;
}

}  // namespace qv::dialogs
