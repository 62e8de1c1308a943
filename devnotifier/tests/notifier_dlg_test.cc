// The notifier's window as a user meets it on simulated drives: the empty
// window, a locked drive in two languages, the button typed and clicked, the
// update for no drive, and the window's two ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QtTest/QTest>
#include <memory>
#include <optional>

#include "devnotifier/notifier_devices.h"
#include "notifier_dlg.h"
#include "platform/debug_output.h"
#include "platform/error_text.h"
#include "platform/format.h"
#include "platform/system_error.h"
#include "platform/window.h"
#include "sim/drive.h"
#include "sim/flash_profile.h"
#include "sim/usb_tree.h"
#include "ui/message_pump.h"
#include "ui/qt_text.h"
#include "ui_test_util.h"

namespace devnotifier {
namespace {

using qv::ui::testing::SpinUntil;

// Given both to the simulated drive in Secure() and to the window through its options, so the two
// ends of an unlock work from the same key.
constexpr CipherKeyWords kWords{0x1A2B3C4Du, 0x5E6F7081u, 0x92A3B4C5u, 0xD6E7F809u};

// A locked drive with a password, a hint and the default number of tries. Tests take a copy and
// change single fields of it.
sim::SecureLunConfig Secure() {
  sim::SecureLunConfig c;
  c.present = true;
  c.lun_words = {1, 1, 0, 0};
  // The 0x40 is what makes the window show the drive: the first test sets all four attributes to
  // 0, and the window stays empty.
  c.lun_attributes = {0, 0x40, 0, 0};
  c.key_byte = 0x5A;
  const char hint[] = "first pet";
  // Copies the nine characters without the terminator; the rest of the field keeps its initial
  // value.
  std::copy(hint, hint + 9, c.hint.begin());
  c.password = {'r', 'e', 'x', '2', '0', '2', '4'};
  c.key_words = {kWords.k1, kWords.k2, kWords.k3};
  c.key_addend = kWords.k0_addend;
  return c;
}

// One window on its own tree, with the drives plugged before it starts.
struct Scene {
  // Plugs the drives, lets the tree settle and only then creates the layer and the window. The
  // window therefore finds them through the refresh it starts, not through arrivals, and is ready
  // to use when the constructor returns.
  explicit Scene(std::vector<sim::SecureLunConfig> drives,
                 qv::UiLanguage language = qv::UiLanguage::kEnglish,
                 std::optional<CipherKeyWords> keys = kWords) {
    // Four ports, so a scene takes at most four drives, on 0-0-0 to 0-0-3.
    tree.AddHostController(4);
    for (std::size_t i = 0; i < drives.size(); ++i) {
      sim::DriveConfig c;
      c.profile = sim::StandardProfile(1);
      c.secure = drives[i];
      auto drive = std::shared_ptr<sim::Drive>(sim::Drive::Create(std::move(c)));
      sim::DeviceSpec d;
      d.serial = u"SCENE" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      d.target = drive;
      nodes.push_back(tree.PlugDevice(u"0-0-" + std::u16string(1, static_cast<char16_t>(u'0' + i)), d));
      // The parameter hides the member of the same name, hence this->. Keeping the drive lets a
      // test add faults or read counters after it was plugged.
      this->drives.push_back(drive);
    }
    EXPECT_TRUE(tree.WaitIdle());
    devices = std::make_unique<NotifierDevices>(
        portsentry::DeviceServices{&platform::SystemClock(), &tree.scsi(), &tree.volumes(), &tree.nodes(),
                                   &tree.usb()});
    CNotifierDlg::Options o;
    o.events = &tree.events();
    o.prompts = &prompts;
    o.language = language;
    o.keys = keys;
    dlg = std::make_unique<CNotifierDlg>(*devices, o);
    dlg->OnInitDialog();
    dlg->show();
    // The refresh runs on its own thread while this loop keeps events moving. The processEvents
    // call after it handles what was still queued when the refresh ended, so the controls are up
    // to date.
    EXPECT_TRUE(SpinUntil([&] { return devices->RefreshFinished(); }));
    QCoreApplication::processEvents();
  }
  ~Scene() {
    // The window holds a reference to the devices, so it has to go first.
    dlg.reset();
    devices.reset();
  }
  template <class T>
  T* Get(int id) {
    return qv::ui::Control<T>(dlg.get(), id);
  }
  std::u16string Text(int id) {
    // Finds the text by trying each kind of control in turn. A missing control, or one of another
    // kind, gives a question mark, which matches none of the expected texts, so the check fails
    // instead of crashing.
    QWidget* w = qv::ui::FindControl(dlg.get(), id);
    if (auto* l = dynamic_cast<QLabel*>(w)) return qv::ui::FromQ(l->text());
    if (auto* b = dynamic_cast<QAbstractButton*>(w)) return qv::ui::FromQ(b->text());
    if (auto* e = dynamic_cast<QLineEdit*>(w)) return qv::ui::FromQ(e->text());
    if (auto* g = dynamic_cast<QGroupBox*>(w)) return qv::ui::FromQ(g->title());
    return u"?";
  }
  // Types the password and clicks the button.
  void TypeAndClick(const QString& password) {
    QLineEdit* edit = Get<QLineEdit>(idc::kPassword);
    // The field is disabled while the drive is unlocked. Then nothing is typed, and the click
    // alone asks for the lock.
    if (edit->isEnabled()) {
      QTest::mouseClick(edit, Qt::LeftButton);
      QTest::keyClicks(edit, password);
    }
    QTest::mouseClick(Get<QPushButton>(idc::kLogInOut), Qt::LeftButton);
    QCoreApplication::processEvents();
  }

  // The members are destroyed from the bottom up: the window and the devices before the prompts,
  // drives, tree, pump and loop they use.
  platform::MessageLoop loop;
  qv::ui::MessagePump pump{loop};
  sim::UsbTree tree;
  std::vector<sim::UsbTree::NodeId> nodes;
  std::vector<std::shared_ptr<sim::Drive>> drives;
  qv::ui::ScriptedPrompts prompts;
  std::unique_ptr<NotifierDevices> devices;
  std::unique_ptr<CNotifierDlg> dlg;
};

void Picture(QWidget* w, const std::string& name) {
#if !defined(__SANITIZE_THREAD__)
  // Qt draws the picture partly on pooled threads that ThreadSanitizer cannot follow.
  qv::ui::testing::SavePicture(w, name);
#else
  (void)w;
  (void)name;
#endif
}

TEST(NotifierDlg, BeforeAnySecureDriveTheWindowIsEmpty) {
  sim::SecureLunConfig none = Secure();
  none.lun_attributes = {0, 0, 0, 0};
  Scene s({none});
  EXPECT_EQ(s.dlg->windowTitle(), "Security Manager");
  EXPECT_EQ(s.Text(idc::kGroup), u"Security Information");
  EXPECT_EQ(s.Text(idc::kEnterPassword), u"Please Enter Password");
  EXPECT_EQ(s.Text(idc::kHintLabel), u"Password Hint");
  EXPECT_EQ(s.Text(idc::kRetryLabel), u"Retry Count Remains");
  EXPECT_EQ(s.Text(idc::kHint), u"");
  EXPECT_EQ(s.Text(idc::kRetries), u"");
  QLineEdit* edit = s.Get<QLineEdit>(idc::kPassword);
  ASSERT_NE(edit, nullptr);
  EXPECT_FALSE(edit->isEnabled());
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(edit->maxLength(), 16);
  EXPECT_EQ(s.Text(idc::kLogInOut), u"Lock");
  EXPECT_FALSE(s.Get<QPushButton>(idc::kLogInOut)->isEnabled());
  // These two controls exist, but the user never sees them, so they are tested for presence and
  // for being hidden.
  for (int hidden : {idc::kExit, idc::kShowStatus}) {
    ASSERT_NE(s.Get<QPushButton>(hidden), nullptr);
    EXPECT_FALSE(s.Get<QPushButton>(hidden)->isVisible());
  }
  EXPECT_TRUE(s.Get<QPushButton>(idc::kExit)->isDefault());
  // The template's proportions: 334 x 82 dialog units.
  const QFontMetrics m(s.dlg->font());
  // A horizontal dialog unit is a quarter of the average character width, a vertical one an eighth
  // of the height. With a font 8 wide and 16 high the window would be 668 by 164 pixels.
  EXPECT_EQ(s.dlg->width(), 334 * m.averageCharWidth() / 4);
  EXPECT_EQ(s.dlg->height(), 82 * m.height() / 8);
  EXPECT_FALSE(s.dlg->windowIcon().isNull());
  Picture(s.dlg.get(), "notifier_empty");
}

TEST(NotifierDlg, ALockedDriveInEnglishAndTraditionalChinese) {
  const struct {
    qv::UiLanguage language;
    std::u16string caption, button;
    const char* picture;
  } cases[] = {
      {qv::UiLanguage::kEnglish, u"Security Manager", u"Unlock", "notifier_locked_en"},
      {qv::UiLanguage::kTraditionalChinese, u"\u5B89\u5168\u7BA1\u7406\u54E1", u"\u89E3\u9396",
       "notifier_locked_zh_TW"},
  };
  // Each language gets a scene of its own, since the language is set in the options when the
  // window is created.
  for (const auto& c : cases) {
    Scene s({Secure()}, c.language);
    EXPECT_EQ(qv::ui::FromQ(s.dlg->windowTitle()), c.caption);
    EXPECT_EQ(s.Text(idc::kHint), u"first pet");
    EXPECT_EQ(s.Text(idc::kRetries), u"5");
    EXPECT_EQ(s.Text(idc::kLogInOut), c.button);
    EXPECT_TRUE(s.Get<QPushButton>(idc::kLogInOut)->isEnabled());
    EXPECT_TRUE(s.Get<QLineEdit>(idc::kPassword)->isEnabled());
    // A 17th character cannot be typed.
    QTest::keyClicks(s.Get<QLineEdit>(idc::kPassword), "0123456789abcdefX");
    EXPECT_EQ(s.Get<QLineEdit>(idc::kPassword)->text(), "0123456789abcdef");
    s.Get<QLineEdit>(idc::kPassword)->clear();
    // Typed only so that the picture shows a filled field; the button is not pressed.
    QTest::keyClicks(s.Get<QLineEdit>(idc::kPassword), "rex");
    Picture(s.dlg.get(), c.picture);
  }
}

// One press of the button and the state expected after it. The caption names what the next press
// would do, so Unlock goes with a locked drive and an enabled field, Lock with the opposite.
struct Press {
  QString typed;
  std::u16string message;  // empty: none
  std::u16string button;
  bool edit_enabled;
  std::u16string tries;
};

TEST(NotifierDlg, TheButtonTypedAndClicked) {
  sim::FaultRule login_fails;
  // Locking uses this command as well as unlocking: the same rule produces the failure in the
  // "lock fails" case.
  login_fails.op = 0x33;
  sim::FaultRule status_fails;
  // Hits the read that follows the unlock. The window then reports the failure and keeps its
  // earlier state, Unlock with 5 tries, even though the password was right.
  status_fails.op = 0x32;
  auto preset = [](std::uint8_t result, bool unlocked = false, std::uint8_t tries = 5) {
    sim::SecureLunConfig c = Secure();
    c.login_result = result;
    c.unlocked = unlocked;
    c.tries_left = tries;
    return c;
  };
  const struct {
    const char* name;
    sim::SecureLunConfig drive;
    std::vector<sim::FaultRule> faults;  // added after the window shows the drive
    // Played in order on one window. In the first case the tries go from 5 to 4 after the wrong
    // password, back to 5 after the right one, and stay there when the drive is locked.
    std::vector<Press> presses;
  } cases[] = {
      {"wrong, right, lock",
       Secure(),
       {},
       {{"rex2023", u"Unlock FAIL(Password Incorrect)", u"Unlock", true, u"4"},
        {"rex2024", u"", u"Lock", false, u"5"},
        {"", u"", u"Unlock", true, u"5"}}},
      {"no tries left", preset(0, false, 0), {}, {{"rex2024", u"Unlock FAIL(Exceed Retry Limit)", u"Unlock", true, u"0"}}},
      {"result 0", preset(0), {login_fails}, {{"rex2024", u"Unlock FAIL", u"Unlock", true, u"5"}}},
      {"result 5", preset(5), {login_fails}, {{"rex2024", u"Unlock FAIL", u"Unlock", true, u"5"}}},
      {"status read fails", Secure(), {status_fails}, {{"rex2024", u"Get Device Info FAIL", u"Unlock", true, u"5"}}},
      {"both fail", Secure(), {login_fails, status_fails},
       {{"rex2024", u"Unlock FAIL, Get Device Info FAIL", u"Unlock", true, u"5"}}},
      {"lock fails", preset(4, true), {login_fails}, {{"", u"Lock FAIL(Other Error)", u"Lock", false, u"5"}}},
  };
  // Spans all cases, so the last check covers every trace. The text it looks for is the part that
  // the right and the wrong password share.
  platform::DebugCapture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s({c.drive});
    ASSERT_TRUE(s.Get<QPushButton>(idc::kLogInOut)->isEnabled());
    // Added only now so that the commands which filled the window went through.
    for (const sim::FaultRule& f : c.faults) s.drives[0]->AddFault(f);
    for (const Press& p : c.presses) {
      SCOPED_TRACE(p.typed.toStdString());
      // A message has to be announced before it appears; otherwise it counts as unexpected and
      // fails the check at the end of the case.
      if (!p.message.empty()) s.prompts.ExpectMessage();
      const std::size_t before = s.prompts.Shown().size();
      s.TypeAndClick(p.typed);
      const auto shown = s.prompts.Shown();
      ASSERT_EQ(shown.size(), before + (p.message.empty() ? 0 : 1));
      if (!p.message.empty()) {
        EXPECT_EQ(shown.back().text, p.message);
        EXPECT_EQ(shown.back().caption, u"devnotifier");
        EXPECT_EQ(shown.back().buttons, qv::ui::Buttons::kOk);
      }
      EXPECT_EQ(s.Text(idc::kLogInOut), p.button);
      EXPECT_EQ(s.Get<QLineEdit>(idc::kPassword)->isEnabled(), p.edit_enabled);
      // The field is emptied after every press, whether it succeeded or failed.
      EXPECT_TRUE(s.Get<QLineEdit>(idc::kPassword)->text().isEmpty());
      EXPECT_EQ(s.Text(idc::kRetries), p.tries);
    }
    EXPECT_TRUE(s.prompts.Unexpected().empty());
  }
  EXPECT_FALSE(capture.Contains(u"rex202"));
}

TEST(NotifierDlg, WithoutAKeyFileAnUnlockSendsNothing) {
  Scene s({Secure()}, qv::UiLanguage::kEnglish, std::nullopt);
  // Drops the commands the window sent while it was starting, so the count below belongs to the
  // press alone.
  s.drives[0]->ResetCounters();
  s.prompts.ExpectMessage();
  s.TypeAndClick("rex2024");
  ASSERT_EQ(s.prompts.Shown().size(), 1u);
  EXPECT_EQ(s.prompts.Shown()[0].text, u"Unlock FAIL");
  // Not even a status read goes out: without keys the press ends before it reaches the drive.
  EXPECT_EQ(s.drives[0]->Counters().commands, 0u);
  EXPECT_EQ(s.Text(idc::kLogInOut), u"Unlock");
}

TEST(NotifierDlg, AnUpdateForNoDriveResetsTheWindowAndDumpsNothing) {
  Scene s({Secure()});
  ASSERT_EQ(s.Text(idc::kLogInOut), u"Unlock");
  platform::DebugCapture capture;
  // The table's slots are 0 to 25, so both numbers lie outside it; 26 is the first one past the
  // end.
  for (platform::WParam slot : {platform::WParam{255}, platform::WParam{26}}) {
    EXPECT_EQ(platform::SendMessage(s.dlg->notify_window(), s.devices->update_message(), slot, 0), 1);
    EXPECT_EQ(s.Text(idc::kLogInOut), u"Lock");
    EXPECT_FALSE(s.Get<QPushButton>(idc::kLogInOut)->isEnabled());
    EXPECT_FALSE(s.Get<QLineEdit>(idc::kPassword)->isEnabled());
    EXPECT_EQ(s.Text(idc::kHint), u"");
  }
  EXPECT_FALSE(capture.Contains(u"###"));
  // The slot's own update shows it again and dumps its record.
  const std::uint8_t slot = s.devices->SelectedSlot();
  platform::SendMessage(s.dlg->notify_window(), s.devices->update_message(), slot, 0);
  EXPECT_EQ(s.Text(idc::kLogInOut), u"Unlock");
  EXPECT_EQ(capture.Count(u"### VXDev[" + platform::Format(u"%d", slot) + u"](TRUE)\n"), 1u);
}

TEST(NotifierDlg, EscapeClosesTheDevicesEnterDoesNot) {
  const struct {
    Qt::Key key;
    int result;
    bool devices_open;
  } cases[] = {{Qt::Key_Escape, qv::ui::kIdCancel, false}, {Qt::Key_Return, qv::ui::kIdOk, true}};
  for (const auto& c : cases) {
    Scene s({Secure()});
    // exec() blocks until the dialog ends, so the key is queued here and pressed from inside the
    // dialog's own event loop.
    QTimer::singleShot(0, s.dlg.get(), [&] { QTest::keyClick(s.dlg.get(), c.key); });
    EXPECT_EQ(s.dlg->exec(), c.result);
    // Read before the scene is destroyed, so an open handle here means that closing the window
    // left it open.
    const bool open = s.devices->Inspect([](const NotifierTables& t) {
      for (const NotifierDeviceRecord& r : t.NotifierDeviceTable)
        if (r.DeviceHandle) return true;
      return false;
    });
    EXPECT_EQ(open, c.devices_open);
    EXPECT_EQ(s.dlg->notify_window(), 0u);  // the platform window went with it
    EXPECT_EQ(platform::FindWindow(kNotifierWindowClass), 0u);
  }
}

// Refuses the device-interface registration as a system without the service
// would; counts the volume registrations.
class RefusingEvents : public platform::DeviceEvents {
 public:
  Registration RegisterDeviceInterfaces(platform::Hwnd, const platform::Guid&) override {
    // Sets the error before returning 0, because the window builds its trace from the last error.
    platform::SetLastError(platform::kErrorInvalidParameter);
    return 0;
  }
  Registration RegisterVolumes(platform::Hwnd) override { return ++volumes; }
  bool Unregister(Registration r) override {
    unregistered.push_back(r);
    return true;
  }
  // Serves as the counter and as the next registration value, so the first volume registration is
  // 1.
  Registration volumes = 0;
  std::vector<Registration> unregistered;
};

TEST(NotifierDlg, ARefusedRegistrationIsTracedAndTheVolumesAreStillRegistered) {
  platform::MessageLoop loop;
  qv::ui::MessagePump pump{loop};
  sim::UsbTree tree;
  NotifierDevices devices(portsentry::DeviceServices{&platform::SystemClock(), &tree.scsi(), &tree.volumes(),
                                                     &tree.nodes(), &tree.usb()});
  RefusingEvents events;
  CNotifierDlg::Options o;
  o.events = &events;
  o.program_name = u"devnotifier";
  platform::DebugCapture capture;
  {
    // The inner block ends the window before the unregistrations are checked, since they happen
    // when it is destroyed.
    CNotifierDlg dlg(devices, o);
    dlg.OnInitDialog();
    EXPECT_EQ(events.volumes, 1u);
    // Takes the expected text from the same lookup, so the test does not depend on the wording of
    // the system's message.
    const std::optional<std::u16string> text = platform::GetWin32ErrorText(platform::kErrorInvalidParameter);
    ASSERT_TRUE(text);
    EXPECT_EQ(capture.Count(u"[devnotifier_OnInitDialog].RegisterDeviceNotification(GUID_DEVINTERFACE_USB_DEVICE) "
                            u"FAIL, Error Code : " + *text),
              1u);
  }
  // Only the registration that was made goes with the window.
  EXPECT_EQ(events.unregistered, std::vector<platform::DeviceEvents::Registration>{1});
}

}  // namespace
}  // namespace devnotifier
