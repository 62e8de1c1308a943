// devnotifier: the notifier program. Its window shows the first maker drive
// with a secure LUN on the board named by $QV_SIM_BOARD (a simulated board
// until real backends land; default SimBoards\secure4.ini beside the program).
// Without a display it runs offscreen and, after the start-up refresh, prints
// the window's texts and exits.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "devnotifier/notifier_devices.h"
#include "devnotifier/secure_lun.h"
#include "notifier_dlg.h"
#include "platform/device_events.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/window.h"
#include "sim/board.h"
#include "sim/usb_tree.h"
#include "station_drives.h"
#include "ui/controls.h"
#include "ui/message_pump.h"
#include "ui/prompts.h"
#include "ui/qt_text.h"

namespace {

// An empty variable counts as unset. Any text in QT_QPA_PLATFORM counts as a display, even
// "offscreen", so main has to ask this before it sets that variable itself.
bool HasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* s = std::getenv(v);
    if (s != nullptr && *s != '\0') return true;
  }
  return false;
}

// A relative name is resolved against the program folder, not the working directory:
// "boards/a.ini" becomes ProgramFolder() + "boards/a.ini", with no separator added in between.
// "/tmp/a.ini" and "C:\a.ini" pass through unchanged.
std::u16string BoardPath() {
  const char* env = std::getenv("QV_SIM_BOARD");
  const std::u16string board =
      env != nullptr && *env != '\0' ? platform::FromUtf8(env) : std::u16string(u"SimBoards\\secure4.ini");
  const bool absolute = !board.empty() && (board[0] == u'/' || board[0] == u'\\' ||
                                           (board.size() > 1 && board[1] == u':'));
  return absolute ? board : platform::ProgramFolder() + board;
}

// The folder is cut off before the dot is searched for, so a dot in a folder name is not taken for
// the extension: "/opt/v1.2/notifier" gives "notifier", and "a.b.exe" gives "a.b".
std::u16string ModuleBaseName() {
  std::u16string path = platform::ProgramPath();
  const std::size_t slash = path.find_last_of(u"\\/");
  if (slash != std::u16string::npos) path = path.substr(slash + 1);
  const std::size_t dot = path.rfind(u'.');
  return dot == std::u16string::npos ? path : path.substr(0, dot);
}

// A missing control, or one that is neither label nor button, reads as an empty text, since both
// casts then yield null.
std::string Shown(QWidget* dlg, int id) {
  auto* w = qv::ui::FindControl(dlg, id);
  if (auto* label = dynamic_cast<QLabel*>(w)) return label->text().toStdString();
  if (auto* button = dynamic_cast<QAbstractButton*>(w)) return button->text().toStdString();
  return {};
}

}  // namespace

// Locals are destroyed in reverse order, so dlg goes before devices, and both go before the
// backends, the tree and the prompt objects they were given.
int main(int argc, char** argv) {
  platform::SetStationAnsiCodePage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  sim::UsbTree tree;
  const sim::BoardLoad load = sim::LoadBoardFile(tree, BoardPath(), sim::station::StationDriveFactory());
  if (!load.ok) {
    std::fprintf(stderr, "board file %s: %s\n", platform::ToUtf8(BoardPath()).c_str(),
                 platform::ToUtf8(load.error).c_str());
    return 1;
  }
  tree.WaitIdle();
  sim::ScopedBackends backends(tree);

  const bool headless = !HasDisplay();
  // Has to come before QApplication, which picks its platform plugin while it is being
  // constructed.
  if (headless) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  platform::MessageLoop loop;
  qv::ui::MessagePump pump(loop);
  qv::ui::ConsolePrompts console([](const std::string& line) { std::fputs(line.c_str(), stdout); });
  qv::ui::QtPrompts dialogs;

  devnotifier::CNotifierDlg::Options options;
  options.events = platform::DeviceEventSource();
  options.prompts = headless ? static_cast<qv::ui::Prompts*>(&console) : &dialogs;
  options.language = qv::ChooseUiLanguage(qv::UserLocaleName());
  // A missing key file does not stop the start; the dialog then receives an empty optional.
  options.keys = devnotifier::LoadCipherKeyWords(platform::ProgramFolder() + devnotifier::kCipherKeyFile);
  options.program_name = ModuleBaseName();
  devnotifier::NotifierDevices devices(portsentry::DeviceServices::Process());
  devnotifier::CNotifierDlg dlg(devices, options);
  if (!headless) return dlg.DoModal() >= 0 ? 0 : 1;

  // Without a display: the window after the start-up refresh, as text.
  dlg.OnInitDialog();
  dlg.show();
  // Starts as failure, so leaving exec() before the timer has reported also exits with 1.
  int code = 1;
  const auto started = std::chrono::steady_clock::now();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, &dlg, [&] {
    // The timer polls every 20 ms for a finished refresh. After 20 seconds the texts are printed
    // as they stand and the exit code becomes 1.
    const bool late = std::chrono::steady_clock::now() - started > std::chrono::seconds(20);
    if (!devices.RefreshFinished() && !late) return;
    timer.stop();
    pump.PumpNow();
    std::printf("caption: %s\n", dlg.windowTitle().toStdString().c_str());
    std::printf("hint:    %s\n", Shown(&dlg, devnotifier::idc::kHint).c_str());
    std::printf("tries:   %s\n", Shown(&dlg, devnotifier::idc::kRetries).c_str());
    std::printf("button:  %s\n", Shown(&dlg, devnotifier::idc::kLogInOut).c_str());
    code = late ? 1 : 0;
    dlg.OnOK();
  });
  timer.start(20);
  dlg.exec();
  return code;
}
