/*
 * Builds the remote handler link page and moves its settings between a _stRemoteIOSetting block,
 * the page's members and its widgets. The enable box, address and port pass through Exchange in
 * either direction, while the radio buttons and serial lists are read straight from the widgets
 * when they are needed. OnCreatePage has to run first, because Exchange fails until a prompts
 * object is set. FillPage then loads a block, the click and edit handlers keep the members
 * current, and CollectPage writes a block once CheckLeave has passed.
 */
#include "dialogs/remote_io_page.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRegularExpressionValidator>

#include "platform/text.h"
#include "ui/controls.h"
#include "ui/data_exchange.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

namespace {

constexpr int kPageWidth = 694;
constexpr int kPageHeight = 480;
constexpr int kFirstListId = 6520;

}  // namespace

// Every widget gets the page as its parent, so Qt deletes them with it and the raw pointers need
// no cleanup.
CRemoteIOPage::CRemoteIOPage() {
  setFixedSize(kPageWidth, kPageHeight);
  auto label = [this](QRect at, const char* text) {
    auto* l = new QLabel(text, this);
    l->setGeometry(at);
  };
  enable_box_ = new QCheckBox(this);
  enable_box_->setGeometry(14, 10, 300, 22);
  ui::SetControlId(enable_box_, 6531);
  // Makes the radios exclude each other. Neither is checked at first, so CommModeOf can still give
  // 0.
  auto* modes = new QButtonGroup(this);
  lan_ = new QRadioButton("LAN", this);
  lan_->setGeometry(14, 44, 120, 22);
  ui::SetControlId(lan_, 6514);
  label({40, 70, 160, 18}, "IP Address");
  label({250, 70, 80, 18}, "Port");
  address_edit_ = new QLineEdit(this);
  address_edit_->setGeometry(40, 90, 200, 22);
  ui::SetControlId(address_edit_, 6516);
  label({242, 90, 8, 22}, ":");
  port_edit_ = new QLineEdit(this);
  port_edit_->setGeometry(250, 90, 80, 22);
  ui::SetControlId(port_edit_, 6517);
  // Limits typing to digits, but an empty box or 99999 still gets past it; the range is checked in
  // HandlerLinkAcceptable.
  port_edit_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), port_edit_));
  rs232_ = new QRadioButton("RS232", this);
  rs232_->setGeometry(14, 128, 120, 22);
  ui::SetControlId(rs232_, 6515);
  modes->addButton(lan_);
  modes->addButton(rs232_);
  // 6520 COM port, 6521 data bit, 6522 stop bit, 6523 baud rate, 6524 parity.
  const char* names[kSerialListCount] = {"COM Port", "Data Bit", "Stop Bit", "Baud Rate", "Parity"};
  // Maps list index to screen row: baud rate is index 3 but row 1, so it sits at y = 154 + 28 =
  // 182.
  const int row[kSerialListCount] = {0, 2, 3, 1, 4};  // shown as COM, baud, data, stop, parity
  for (int i = 0; i < kSerialListCount; ++i) {
    label({40, 154 + row[i] * 28, 90, 22}, names[i]);
    auto* c = new QComboBox(this);
    c->setGeometry(132, 154 + row[i] * 28, 140, 22);
    // Ids, lists_ and SerialList share this index, so reordering one means reordering the others.
    ui::SetControlId(c, kFirstListId + i);
    for (std::u16string_view item : SerialListItems(static_cast<SerialList>(i))) c->addItem(ui::ToQ(item));
    lists_[i] = c;
    // Only the operator's picks count, not the page's own selections.
    connect(c, &QComboBox::activated, this, [this] { OnListPicked(); });
  }
  // clicked and textEdited report user actions only, so setChecked and setText calls from the page
  // do not come back through these handlers.
  connect(enable_box_, &QAbstractButton::clicked, this, [this] { OnEnableClicked(); });
  for (QRadioButton* r : {lan_, rs232_}) {
    connect(r, &QAbstractButton::clicked, this, [this] { TakeControls(); });
  }
  // An edit of the address or port is taken, not checked, while it is typed.
  for (QLineEdit* e : {address_edit_, port_edit_}) {
    connect(e, &QLineEdit::textEdited, this, [this] { TakeControls(); });
  }
}

void CRemoteIOPage::OnCreatePage(ui::Prompts& prompts, resources::UiLanguage language) {
  // The page keeps a plain pointer, so the prompts object must outlive its use here.
  prompts_ = &prompts;
  language_ = language;
  enable_box_->setText(ui::ToQ(resources::LoadStringText(51120, language_)));
  address_edit_->setMaxLength(kServerIpChars);
  for (QComboBox* c : lists_) c->setCurrentIndex(0);
  // OnListPicked sets this to 1 and nothing else in the class clears it, so a pick stays recorded
  // across later FillPage calls.
  changed_ = 0;
}

bool CRemoteIOPage::UpdateData(bool save) { return Exchange(save, ui::DataExchange::Refusal::kPrompt); }

bool CRemoteIOPage::Exchange(bool save, ui::DataExchange::Refusal refusal) {
  // Handlers that fire before OnCreatePage end here with the members unchanged.
  if (prompts_ == nullptr) return false;
  ui::DataExchange dx(*prompts_, this, save, refusal);
  dx.Check(enable_box_, enable_);
  dx.Text(address_edit_, address_, kServerIpChars);
  dx.Int(port_edit_, port_);
  return dx.ok();
}

// Judges address_ and port_ as last taken, so an exchange with save set must come first; the
// radios are read live.
bool CRemoteIOPage::LinkAcceptable() {
  if (HandlerLinkAcceptable(enable_ != 0, CommModeOf(rs232_->isChecked(), lan_->isChecked()), address_, port_))
    return true;
  prompts_->MessageBox(this, resources::LoadStringText(51108, language_), u"QV520DIDero", ui::Buttons::kOk);
  (IsDottedIPv4(address_) ? port_edit_ : address_edit_)->setFocus();
  return false;
}

// The link check is skipped when the exchange fails, so it does not judge values that were not
// taken.
bool CRemoteIOPage::CheckLeave() { return UpdateData(true) && LinkAcceptable(); }

// enable_box_ is left out, since otherwise a link switched off could not be switched on again.
void CRemoteIOPage::EnableLinkControls(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(lan_), static_cast<QWidget*>(rs232_),
                     static_cast<QWidget*>(address_edit_), static_cast<QWidget*>(port_edit_)}) {
    w->setEnabled(on);
  }
  for (QComboBox* c : lists_) c->setEnabled(on);
}

void CRemoteIOPage::FillPage(_stRemoteIOSetting b) {
  // 1, 2.
  enable_ = b.EnableAutoHandler;
  // Any other mode, such as 0, leaves the radios as they were.
  if (b.CommMode == 1) {
    rs232_->setChecked(true);
  } else if (b.CommMode == 2) {
    lan_->setChecked(true);
  }
  // 3. A stored index the list cannot show leaves it without a selection.
  address_ = std::u16string(platform::FieldText(b.ServerIP));
  port_ = b.ServerPort;
  // Listed in SerialList order, not in the order of the rows on screen.
  const int stored[kSerialListCount] = {b.ComPort, b.DataBit, b.StopBit, b.BaudRate, b.Parity};
  for (int i = 0; i < kSerialListCount; ++i) {
    const int v = stored[i];
    // An empty selection saved as 255 in an 8-bit field fails the count test and comes back as -1.
    lists_[i]->setCurrentIndex(v >= 0 && v < lists_[i]->count() ? v : -1);
  }
  // Shows the members just loaded; without it the next keystroke would take the old texts back
  // over them.
  UpdateData(false);
  // 4.
  EnableLinkControls(enable_ != 0);
}

void CRemoteIOPage::OnEnableClicked() {
  // Must come first, as the next line uses the enable_ it refreshes.
  TakeControls();
  EnableLinkControls(enable_ != 0);
}

void CRemoteIOPage::OnListPicked() {
  TakeControls();
  // Qt also sends activated when the current item is picked again, so that counts as a change too.
  changed_ = 1;
}

int CRemoteIOPage::CollectPage(_stRemoteIOSetting& b) {
  // 1. A port box that holds no number, or a LAN link without a usable address
  // and port, is refused with nothing written.
  if (!CheckLeave()) return -1;
  // 2, 3. A list without a selection stores -1 (255 in the 8-bit fields).
  b.CommMode = static_cast<BYTE>(CommModeOf(rs232_->isChecked(), lan_->isChecked()));
  b.EnableAutoHandler = enable_;
  auto stored = [this](int i) { return lists_[i]->currentIndex(); };
  b.ComPort = static_cast<BYTE>(stored(0));
  b.DataBit = static_cast<BYTE>(stored(1));
  b.StopBit = static_cast<BYTE>(stored(2));
  b.BaudRate = stored(3);
  b.Parity = static_cast<BYTE>(stored(4));
  // The length passed is that of the whole field, terminator included.
  platform::CopyToField(b.ServerIP, std::size(b.ServerIP), address_);
  b.ServerPort = port_;
  b.RemoteIOSettingChanged = changed_;
  return 0;
}

}  // namespace qv::dialogs
