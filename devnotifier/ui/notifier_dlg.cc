/*
 * Shows one drive slot at a time in a fixed-size Qt dialog and passes the typed password to the
 * device layer. The constructor builds the controls once; after that, Apply is the one place that
 * writes to them. Display data runs one way: an update message names a slot, its handler derives a
 * view from the device tables, and Apply puts that view on the widgets. The button follows the
 * same path, asking the device layer for an update instead of changing widgets itself.
 * OnInitDialog acquires the platform window, the registrations and the refresh, and Shutdown
 * releases them.
 */
#include "notifier_dlg.h"

#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "devnotifier/notifier_identify.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/system_error.h"
#include "platform/window.h"
#include "ui/qt_text.h"

namespace devnotifier {
namespace {

using qv::ui::FromQ;
using qv::ui::ToQ;

// The window's font: the CJK font of this system at 9 points (the template's
// font is not on Linux).
QFont NotifierFont() {
  QFont font(QStringLiteral("WenQuanYi Micro Hei"));
  font.setPointSize(9);
  return font;
}

// Dialog units of `font`: 4 per average character width across, 8 per
// character height down.
QRect Dlu(const QFontMetrics& m, int x, int y, int w, int h) {
  // Multiplying before dividing keeps the fraction until the end: with an average width of 7 and a
  // height of 16, the group box at 9, 7, 255, 64 becomes 15, 14, 446, 128 pixels.
  const int cx = m.averageCharWidth(), cy = m.height();
  return QRect(x * cx / 4, y * cy / 8, w * cx / 4, h * cy / 8);
}

void Wipe(QString& text) {
  text.fill(QChar(u'\0'));
  text.clear();
}

}  // namespace

QIcon NotifierIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 3));
  // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the ellipse. It
  // ends at x 9 and 23, y 3 + 16 / 2 = 11, where the two legs start; the body is painted later and
  // covers their lower ends.
  p.drawArc(QRect(9, 3, 14, 16), 0, 180 * 16);
  p.drawLine(9, 11, 9, 15);
  p.drawLine(23, 11, 23, 15);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 150, 30));
  p.drawRoundedRect(QRect(5, 14, 22, 16), 3, 3);
  p.setBrush(QColor(60, 60, 60));
  p.drawEllipse(QRect(14, 18, 4, 4));
  p.drawRect(QRect(15, 21, 2, 5));
  return QIcon(pixmap);
}

CNotifierDlg::CNotifierDlg(NotifierDevices& devices, Options options, QWidget* parent)
    : qv::ui::Dialog(parent), devices_(devices), options_(std::move(options)) {
  setWindowIcon(NotifierIcon());  // large and small
  // Must precede BuildControls, which measures this font to place and size everything.
  setFont(NotifierFont());
  setWindowTitle(QStringLiteral("ZARureruriDode"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  BuildControls();
}

CNotifierDlg::~CNotifierDlg() { Shutdown(); }

void CNotifierDlg::BuildControls() {
  const QFontMetrics m(font());
  auto place = [&](QWidget* w, int id, int x, int y, int cx, int cy) {
    qv::ui::SetControlId(w, id);
    w->setGeometry(Dlu(m, x, y, cx, cy));
  };
  // The box and the labels are siblings, and Qt stacks later siblings on top, so the box has to be
  // created before what appears inside it.
  group_ = new QGroupBox(QStringLiteral("Security Information"), this);
  place(group_, idc::kGroup, 9, 7, 255, 64);
  exit_ = new QPushButton(QStringLiteral("Exit"), this);
  place(exit_, idc::kExit, 83, 7, 71, 21);
  exit_->setDefault(true);
  exit_->hide();
  show_status_ = new QPushButton(QStringLiteral("Show Status"), this);
  place(show_status_, idc::kShowStatus, 7, 7, 71, 21);
  show_status_->hide();
  enter_password_ = new QLabel(QStringLiteral("Please Enter Password"), this);
  place(enter_password_, idc::kEnterPassword, 23, 26, 85, 8);
  hint_label_ = new QLabel(QStringLiteral("Password Hint"), this);
  place(hint_label_, idc::kHintLabel, 23, 41, 85, 8);
  retry_label_ = new QLabel(QStringLiteral("Retry Count Remains"), this);
  place(retry_label_, idc::kRetryLabel, 23, 56, 85, 8);
  password_ = new QLineEdit(this);
  place(password_, idc::kPassword, 113, 24, 112, 14);
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(kPasswordLimit);
  password_->setFrame(true);
  password_->setFocusPolicy(Qt::StrongFocus);
  hint_ = new QLabel(QStringLiteral("Password Hint"), this);
  place(hint_, idc::kHint, 115, 41, 86, 8);
  retries_ = new QLabel(this);
  place(retries_, idc::kRetries, 115, 56, 86, 8);
  log_in_out_ = new QPushButton(QStringLiteral("LogInOut"), this);
  place(log_in_out_, idc::kLogInOut, 270, 13, 56, 48);
  log_in_out_->setFocusPolicy(Qt::StrongFocus);
  // A push button in a dialog is auto-default unless told otherwise, and would take over the
  // default role from exit_ when focused.
  log_in_out_->setAutoDefault(false);
  for (QLabel* l : {enter_password_, hint_label_, retry_label_, hint_, retries_}) {
    // Keeps QLabel from detecting markup in the texts Apply sets, so a hint containing tags is
    // shown literally.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  QObject::connect(exit_, &QPushButton::clicked, this, [this] { OnOK(); });
  QObject::connect(show_status_, &QPushButton::clicked, this, [this] { OnCancel(); });
  QObject::connect(log_in_out_, &QPushButton::clicked, this, [this] { OnLogInOut(); });
  setFixedSize(Dlu(m, 0, 0, kNotifierWidthDlu, kNotifierHeightDlu).size());
}

// Every call empties the password edit, so an update message that arrives while the user is typing
// discards the input.
void CNotifierDlg::Apply(const NotifierView& v) {
  setWindowTitle(ToQ(v.caption));
  group_->setTitle(ToQ(v.group));
  enter_password_->setText(ToQ(v.enter_password));
  hint_label_->setText(ToQ(v.hint_label));
  retry_label_->setText(ToQ(v.retry_label));
  password_->clear();
  password_->setMaxLength(kPasswordLimit);
  password_->setEnabled(v.edit_enabled);
  hint_->setText(ToQ(v.hint));
  log_in_out_->setText(ToQ(v.button));
  log_in_out_->setEnabled(v.button_enabled);
  retries_->setText(ToQ(v.retries));
}

bool CNotifierDlg::OnInitDialog() {
  // The texts are loaded first because both the first view and the update handler read them.
  texts_ = LoadNotifierTexts(options_.language);
  devices_.ClearTables();
  Apply(ViewForSlot(NotifierTables{}, kNoSlot, texts_));
  hwnd_ = platform::CreateWindow(kNotifierWindowClass, u"",
                                 [this](platform::Hwnd h, std::uint32_t m, platform::WParam w,
                                        platform::LParam l) -> platform::LResult {
                                   if (m == platform::kWmDeviceChange) return devices_.HandleDeviceChange(w, l);
                                   if (m == devices_.update_message()) return OnUpdateUiDeviceInfo(w);
                                   return platform::DefWindowProc(h, m, w, l);
                                 });
  if (hwnd_ != 0 && options_.events != nullptr) {
    usb_registration_ = options_.events->RegisterDeviceInterfaces(hwnd_, platform::kGuidDevInterfaceUsbDevice);
    // A failure here is only traced; the volume registration is still tried and the refresh still
    // starts.
    if (usb_registration_ == 0) {
      const std::optional<std::u16string> text = FormatErrorText(platform::GetLastError());
      platform::OutputDebugText(
          platform::Format(u"[%s_OnInitDialog].RegisterDeviceNotification(GUID_DEVINTERFACE_USB_DEVICE) FAIL, "
                           u"Error Code : ",
                           options_.program_name) +
          text.value_or(u"\n"));
    }
    volume_registration_ = options_.events->RegisterVolumes(hwnd_);
  }
  // Started last, so the window that handles the update message is already in place.
  devices_.StartRefreshAllTree();
  return true;
}

int CNotifierDlg::DoModal() {
  OnInitDialog();
  return exec();
}

platform::LResult CNotifierDlg::OnUpdateUiDeviceInfo(platform::WParam slot_param) {
  // The range is checked on the full value before narrowing: 256 cast straight to 8 bits would
  // pass for slot 0.
  const std::uint8_t slot = slot_param >= kNotifierSlots ? kNoSlot : static_cast<std::uint8_t>(slot_param);
  NotifierView view;
  std::vector<std::u16string> dump;
  // The view and the dump lines are built inside the callback but used after it, so no widget or
  // trace work runs while the tables are being inspected. The kNoSlot test also keeps the index
  // within the table.
  devices_.Inspect([&](const NotifierTables& t) {
    view = ViewForSlot(t, slot, texts_);
    if (slot != kNoSlot) dump = RecordDumpLines(t.NotifierDeviceTable[slot], slot);
  });
  Apply(view);
  for (const std::u16string& line : dump) platform::OutputDebugText(line);
  return 1;
}

void CNotifierDlg::OnLogInOut() {
  QString typed = password_->text();
  std::u16string password = FromQ(typed);
  Wipe(typed);
  const LogInOutOutcome outcome = devices_.LogInOut(password, options_.keys ? &*options_.keys : nullptr);
  std::fill(password.begin(), password.end(), u'\0');
  password.clear();
  // An outcome not marked as shown ends here, with neither a message nor an update. An empty
  // message skips only the box; the slot is still updated.
  if (!outcome.shown) return;
  const std::u16string message = LogInOutMessage(outcome, texts_);
  if (!message.empty() && options_.prompts != nullptr)
    options_.prompts->MessageBox(this, message, options_.program_name, qv::ui::Buttons::kOk);
  devices_.SendUpdate(outcome.slot);
}

void CNotifierDlg::OnOK() {
  Shutdown();
  done(qv::ui::kIdOk);
}

void CNotifierDlg::OnCancel() {
  devices_.CloseAllDevices();
  Shutdown();
  done(qv::ui::kIdCancel);
}

void CNotifierDlg::Shutdown() {
  // OnOK and OnCancel come through here and the destructor follows, so the flag lets the release
  // happen once. Nothing resets it, so one object serves one run. The devices and the events
  // object must outlive the dialog.
  if (shut_down_) return;
  shut_down_ = true;
  if (options_.events != nullptr) {
    if (usb_registration_ != 0) options_.events->Unregister(usb_registration_);
    if (volume_registration_ != 0) options_.events->Unregister(volume_registration_);
  }
  usb_registration_ = volume_registration_ = 0;
  // The refresh is stopped while the platform window still exists; the window goes last because
  // its handler captures this dialog.
  devices_.StopRefresh();
  if (hwnd_ != 0) platform::DestroyWindow(hwnd_);
  hwnd_ = 0;
}

}  // namespace devnotifier
