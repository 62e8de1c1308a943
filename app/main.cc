// qv520didero: the MP station. Its window runs on the device backends that
// --devices=sim|linux or $QV_DEVICES names: "sim" (the default) is the
// simulated board named by $QV_SIM_BOARD (the engine board by default), whose
// [Station] keys go into the settings file; "linux" this machine's own USB
// tree, which lists only the maker's drives. Without a display
// it runs that board once: the refresh places the drives, Start MP runs them,
// and a line per started port tells how it ended. Without a display and with
// EnableAutoHandler set it serves the remote handler instead: it clicks
// nothing, prints a line per port at each result line and ends through the
// normal exit (the handler's "@CLOSE_AP+", or SIGINT/SIGTERM).
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/backend_sets.h"
#include "platform/desktop.h"
#include "platform/paths.h"
#include "platform/sim_desktop.h"
#include "platform/text.h"
#include "platform/window.h"
#include "settings/board_settings.h"
#include "settings/settings_file.h"
#include "shared/maker_ids.h"
#include "sim/board_backends.h"
#include "station_drives.h"
#include "ui/controls.h"
#include "ui/prompts.h"
#include "window/main_dialog.h"
#include "window/registered_messages.h"
#include "window/run_outcomes.h"
#include "window/single_instance.h"
#include "window/station_services.h"

namespace {

// The process-wide objects, in the order they come into being. The mutex comes
// first: a second start of the station ends at once, without a window; without
// a display it says so on stderr and ends with 1, so that a script sees it.
const app::SingleInstanceMutex g_single_instance_mutex(app::kSingleInstanceMutexName);
// The application module registers the device group (and uses none of it).
const app::DeviceMessageIds g_application_messages = app::RegisterDeviceMessages();

bool HasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* s = std::getenv(v);
    if (s != nullptr && *s != '\0') return true;
  }
  return false;
}

// The offscreen platform with one 1920 x 1080 screen, described in a file of
// a folder of the process's own (made afresh under $XDG_RUNTIME_DIR, else the
// temporary folder), which goes once the platform has read it.
class OffscreenScreen {
 public:
  // Without a private folder: the platform's own screen, and a line on stderr.
  void Use() {
    qv::ui::SetDesktopSizeOverride(QSize(1920, 1080));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime != nullptr && *runtime != '\0' && std::filesystem::is_directory(runtime)
                           ? std::string(runtime)
                           : QDir::tempPath().toStdString();
    std::string pattern = base + "/qv520didero-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "no private folder for the screen description under %s\n", base.c_str());
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      return;
    }
    folder_ = pattern;
    const std::string path = folder_ + "/screen.json";
    std::ofstream(path) << R"({"screens":[{"name":"station","x":0,"y":0,"width":1920,"height":1080,)"
                        << R"("logicalDpiX":96,"logicalDpiY":96}]})";
    const std::string platform = "offscreen:configfile=" + path;
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  }
  // The platform has read it: the file and its folder go.
  void Remove() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
  }
  ~OffscreenScreen() { Remove(); }

 private:
  std::string folder_;
};

std::atomic<bool> g_stop_requested{false};
extern "C" void OnStopSignal(int) { g_stop_requested.store(true); }

// Runs the board once without an operator: after the refresh's end message and
// its arrival threads, Start MP as a click; when no port runs any more (or the
// limit passed), one line per started port and the window's end.
class HeadlessRun {
 public:
  HeadlessRun(qv::window::CVXMPDlg& dlg, int limit_seconds) : dlg_(dlg), limit_(limit_seconds) {
    QObject::connect(&timer_, &QTimer::timeout, &dlg_, [this] { Step(); });
    timer_.start(50);
    started_at_ = std::chrono::steady_clock::now();
    // Each port's last count with its final record's text: a drive that
    // re-enumerates after its rollback leaves its port idle before the summary.
    dlg_.SetCountObserver([this](int port, bool passed, std::intptr_t value) {
      outcomes_.NoteCount(port, passed, value, port < dlg_.board_ports() ? OneLine(port) : std::string());
    });
    // The final record is taken whether the port showed it or not: a port
    // whose drive is already gone drops it, and its re-arrival's placement
    // text (which carries no result code) follows.
    dlg_.SetRecordObserver([this](const qv::window::PortMessage& m, bool) {
      outcomes_.NoteRecord(m.port, m.status_code, OneLine(m.main_text));
    });
  }
  int exit_code() const { return exit_code_; }
  // Serving: the lines of ports whose final records had not come in by the end.
  void End() { PrintPendingOutcomes(std::chrono::steady_clock::now(), true); }

 private:
  // The port's main text on one line: its own line breaks become " | ".
  std::string OneLine(int p) const { return OneLine(dlg_.board().display(p).main.text); }
  static std::string OneLine(const std::u16string& main_text) {
    std::string text = platform::ToUtf8(main_text);
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') continue;
      line += text[i] == '\n' ? std::string(" | ") : std::string(1, text[i]);
    }
    return line;
  }

  void PrintOutcome(int p) const {
    const qv::window::PortOutcome& o = outcomes_.outcome(p);
    std::printf("%02d %s %d %s\n", p + 1, qv::window::OutcomeLabel(o.kind), o.result, o.text.c_str());
  }

  // The first refresh has ended (or a refresh that finds no device has had
  // its time) and no arrival has come in for half a second.
  bool Settled(std::chrono::steady_clock::time_point now) {
    // A refresh that finds no device ends without its message.
    bool waiting = !dlg_.refresh_ended() && now - started_at_ < std::chrono::seconds(10);
    if (waiting || dlg_.ArrivalsInFlight() != 0) {
      quiet_since_ = now;
      return false;
    }
    return now - quiet_since_ >= std::chrono::milliseconds(500);
  }

  // What each placed drive is, as its port shows it.
  void PrintPlaced() const {
    for (int p = 0; p < dlg_.board_ports(); ++p)
      if (!dlg_.board().display(p).main.text.empty()) std::printf("%02d placed %s\n", p + 1, OneLine(p).c_str());
  }

  void Step() {
    auto now = std::chrono::steady_clock::now();
    if (phase_ == 0 && dlg_.settings().RemoteIOSetting.EnableAutoHandler != 0) return StartServing();
    if (phase_ == 3) {
      // Serving the handler: only the normal exit ends the station.
      if (g_stop_requested.load()) {
        PrintPendingOutcomes(now, true);
        phase_ = 2;
        timer_.stop();
        std::printf("stop signal: closing\n");
        dlg_.EndWindow(qv::ui::kIdCancel);
        return;
      }
      PrintPendingOutcomes(now);
      // Once the first drives have settled, what each port holds, so that a
      // watcher knows when a start finds the board's drives.
      if (!settled_shown_ && Settled(now)) {
        settled_shown_ = true;
        PrintPlaced();
        std::printf("drives settled\n");
        std::fflush(stdout);
      }
      return;
    }
    if (phase_ == 0) {
      if (!Settled(now)) return;
      PrintPlaced();
      auto* start = qv::ui::Control<qv::ui::CButtonST>(&dlg_, qv::window::idc::kStartMP);
      if (start != nullptr && start->isEnabled()) start->click();
      for (int p = 0; p < dlg_.board_ports(); ++p)
        if (dlg_.board().port_state(p) == qv::window::kPortRunning) started_.push_back(p);
      std::printf("started %zu port(s)\n", started_.size());
      run_started_ = now;
      phase_ = 1;
      if (started_.empty()) Finish(nullptr);
      return;
    }
    if (phase_ == 1) {
      // The count that ends a port's job comes just before its final record:
      // the summary waits a moment for the records of the last counts.
      if (dlg_.board().running() == 0) {
        if (ended_at_ == std::chrono::steady_clock::time_point{}) ended_at_ = now;
        if (FinalTextsIn(started_) || now - ended_at_ >= kFinalRecordWait) return Finish(nullptr);
        return;
      }
      ended_at_ = {};
      if (now - run_started_ > std::chrono::seconds(limit_)) Finish(u"time limit");
    }
  }

  void StartServing() {
    if (!dlg_.remote_link_open()) {
      // The console has shown "Please check RemoteIo HW setting".
      phase_ = 2;
      timer_.stop();
      exit_code_ = 1;
      dlg_.EndWindow(qv::ui::kIdCancel);
      return;
    }
    phase_ = 3;
    exit_code_ = 0;
    std::printf("serving the remote handler\n");
    dlg_.SetResultLineObserver([this](const std::u16string& line) {
      std::printf("result line %s\n", platform::ToUtf8(line).c_str());
      // The ports reported since the last line, printed once their final
      // records (which follow the last count) are in.
      for (int p = 0; p < dlg_.board_ports(); ++p)
        if (outcomes_.reported(p) && std::find(pending_.begin(), pending_.end(), p) == pending_.end())
          pending_.push_back(p);
      pending_since_ = std::chrono::steady_clock::now();
    });
  }

  // True when every reported port among `ports` has its final record's text.
  bool FinalTextsIn(const std::vector<int>& ports) const {
    return std::all_of(ports.begin(), ports.end(), [this](int p) {
      return !outcomes_.reported(p) || outcomes_.outcome(p).text_taken;
    });
  }

  void PrintPendingOutcomes(std::chrono::steady_clock::time_point now, bool at_end = false) {
    if (pending_.empty()) return;
    if (!at_end && !FinalTextsIn(pending_) && now - pending_since_ < kFinalRecordWait) return;
    for (int p : pending_) {
      PrintOutcome(p);
      outcomes_.Clear(p);
    }
    pending_.clear();
    std::fflush(stdout);
  }

  void Finish(const char16_t* why) {
    phase_ = 2;
    timer_.stop();
    bool all = dlg_.board().running() == 0 && why == nullptr;
    for (int p : started_) {
      if (outcomes_.reported(p)) {
        PrintOutcome(p);
        continue;
      }
      std::printf("%02d %s %d %s\n", p + 1, qv::window::OutcomeLabel(qv::window::PortOutcomeKind::kNotReported),
                  dlg_.board().port_result(p), OneLine(p).c_str());
    }
    if (why != nullptr) std::printf("stopped: %s\n", platform::ToUtf8(why).c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at_).count();
    std::printf("wall time: %.1f s\n", seconds);
    exit_code_ = all ? 0 : 1;
    dlg_.EndWindow(qv::ui::kIdCancel);
  }

  qv::window::CVXMPDlg& dlg_;
  int limit_;
  QTimer timer_;
  int phase_ = 0;
  bool settled_shown_ = false;
  std::vector<int> started_;
  qv::window::RunOutcomes outcomes_;
  std::vector<int> pending_;  // serving: ports of the last result line not yet printed
  std::chrono::steady_clock::time_point started_at_, quiet_since_, run_started_, ended_at_, pending_since_;
  static constexpr std::chrono::seconds kFinalRecordWait{2};
  int exit_code_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
  if (g_single_instance_mutex.LastError() == app::kErrorAlreadyExists) {
    if (HasDisplay()) return 0;
    std::fprintf(stderr, "another station is running\n");
    return 1;
  }
  // The ANSI code page of the station's locale (or of QV_ANSI_CODE_PAGE), set
  // before anything reads a file or starts a thread.
  platform::SetStationAnsiCodePage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("QV520 MP station\nprogram folder: %s\nsettings file:  %s\nANSI code page: %d\n",
              platform::ToUtf8(platform::ProgramFolder()).c_str(),
              platform::ToUtf8(settings::StationSettingsPath()).c_str(), platform::AnsiCodePage());

  // The device backends, installed as the process's until the end. The board
  // of the "sim" set brings the settings its drives need: its [Station] keys
  // go into the settings file before anything reads it.
  static const std::u16string kDefaultBoard = u"SimBoards\\engine16.ini";
  platform::BackendSetFactory board_set =
      sim::BoardBackendSet(kDefaultBoard, sim::station::StationDriveFactory());
  platform::RegisterBackendSet("sim", [board_set](const platform::BackendSetOptions& options) {
    platform::BackendSetStart start = board_set(options);
    if (start.set != nullptr &&
        !settings::ApplyBoardSettings(sim::ChosenBoardFile(kDefaultBoard), settings::StationSettingsPath()))
      std::fprintf(stderr, "settings file: the board's keys cannot be written\n");
    return start;
  });
  platform::BackendSetOptions device_options;
  device_options.makers = qv::StationMakerIdSource(settings::StationSettingsPath());
  platform::BackendSetStart devices =
      platform::StartBackendSet(platform::ChosenBackendSet(argc, argv), device_options);
  if (devices.set == nullptr) {
    std::fprintf(stderr, "%s\n", devices.error.c_str());
    return devices.exit_code;
  }
  for (const std::string& line : devices.lines) std::printf("%s\n", line.c_str());
  platform::SimDesktop desktop;  // the pop-up closer's desktop
  platform::SetDesktopBackend(&desktop);

  const bool headless = !HasDisplay();
  OffscreenScreen screen;
  if (headless) screen.Use();
  QApplication application(argc, argv);
  screen.Remove();
  platform::MessageLoop loop;
  qv::ui::ConsolePrompts console([](const std::string& line) { std::fputs(line.c_str(), stdout); });
  qv::ui::QtPrompts dialogs;
  qv::ui::Prompts& prompts = headless ? static_cast<qv::ui::Prompts&>(console) : dialogs;
  qv::window::SystemServices services(prompts);
  if (headless) services.SetConsole([](const std::string& line) { std::fputs(line.c_str(), stdout); });
  std::unique_ptr<HeadlessRun> run;
  qv::window::CVXMPApp station(services);
  if (headless) {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
  }
  const char* limit = std::getenv("QV_RUN_LIMIT_SECONDS");
  // The window shows when its start-up has built it (the dialog's run).
  station.InitInstance(false, loop, [&](qv::window::CVXMPDlg& dlg) {
    if (headless) run = std::make_unique<HeadlessRun>(dlg, limit ? std::atoi(limit) : 600);
  });
  int code = headless ? (run ? run->exit_code() : 1) : 0;
  if (run) run->End();
  run.reset();
  platform::SetDesktopBackend(nullptr);
  return code;
}
