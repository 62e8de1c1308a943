// The main window's side of its own threads: their calls into the device
// table, PortSentry and the command layer, and the UI thread's handling of
// what they post (drive letters on the port buttons, the MP clock, the
// delayed start's Start command).
#include <cstring>

#include "device/port_commands.h"
#include "platform/format.h"
#include "platform/text.h"
#include "ui/qt_text.h"
#include "window/main_dialog.h"
#include "window/port_tag.h"
#include "window/ui_device_table.h"

namespace qv::window {
namespace {

// Our own message: a window thread has results for the UI thread.
constexpr std::uint32_t kThreadResultMsg = platform::kWmUser + 0x202;

// Only ASCII letters count, which covers all drive letters.
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The button's text doubles as state: "E:" or "E" means a drive letter is shown, "03" or an empty
// text means none. at(0) needs the check for empty first.
bool BeginsWithLetter(const QString& text) {
  return !text.isEmpty() && IsLetter(static_cast<char16_t>(text.at(0).unicode()));
}

}  // namespace

// Creates each object only if it does not exist, so a second call changes nothing. The callbacks
// capture this, so the threads must be stopped before the window goes.
void CVXMPDlg::StartWindowThreads() {
  platform::Clock& clock = services_.WindowClock();
  if (!port_threads_) {
    PortThreadCalls c;
    c.read_tag = [](const char16_t* path, std::uint8_t* tag) { return ReadPortTag(path, tag); };
    c.write_tag = [](const char16_t* path, const std::uint8_t* tag) { return WritePortTag(path, tag); };
    c.jump0 = [](const char16_t* path) { return device::UstorDeviceControlByPath(path); };
    c.switch_to_high_speed = [](int port, std::uint8_t argument) {
      return device::UstorSwitchToHighSpeed(port, argument);
    };
    c.trace = [this](const std::u16string& line) { services_.Trace(line); };
    c.post_start = [this](int port) {
      {
        // The port is queued before the message is posted, so the handler cannot arrive ahead of
        // its data; the lock is released by then.
        std::lock_guard<std::mutex> lock(thread_results_mu_);
        delayed_starts_.push_back(port);
      }
      platform::PostMessage(hwnd_, kThreadResultMsg, 0, 0);
    };
    port_threads_ = std::make_unique<PortThreads>(clock, std::move(c));
  }
  if (!monitor_) {
    MonitorCalls c;
    // Widgets and n_ belong to the UI thread, so the monitor reads the atomic copies that
    // NoteBoardState publishes.
    c.board_ports = [this] { return board_ports_shared_.load(); };
    c.device_of = [](int port, bool* table_gone) -> std::optional<std::u16string> {
      UIDeviceTable* t = GetUIDeviceTable();
      // Tells a missing table from an empty slot: both give nullopt, but only this one raises the
      // flag. It is never set to false here, so the caller has to do that.
      if (t == nullptr) {
        *table_gone = true;
        return std::nullopt;
      }
      char16_t id[kPathChars], handle[kPathChars];
      if (!t->ReadPaths(port, id, handle) || handle[0] == 0) return std::nullopt;
      return std::u16string(platform::FieldText(id, kPathChars));
    };
    c.shows_letter = [this](int port) { return letter_shown_[port].load(); };
    c.get_letters = [this](const std::u16string& id, char16_t* letters) {
      return services_.GetDriverLetterByDeviceInstanceID(id.c_str(), letters);
    };
    c.any_running = [this] { return any_running_.load(); };
    c.has_unsent = [this] { return unsent_.load(); };
    c.post = [this](MonitorReport r) {
      {
        std::lock_guard<std::mutex> lock(thread_results_mu_);
        monitor_reports_.push_back(std::move(r));
      }
      platform::PostMessage(hwnd_, kThreadResultMsg, 0, 0);
    };
    monitor_ = std::make_unique<WindowMonitor>(clock, platform::DesktopBackend(), std::move(c));
  }
}

// Pumping keeps the window's messages moving during the wait, so ApplyThreadResults can still run.
// Both objects stay in place, so a later StartWindowThreads creates no new ones.
void CVXMPDlg::StopWindowThreads() {
  auto pump = [this] { loop_.Pump(); };
  if (monitor_) monitor_->Stop(pump);
  if (port_threads_) port_threads_->StopAll(pump);
}

// Call it on the UI thread after ports or button texts change, or the monitor goes on deciding by
// old values.
void CVXMPDlg::NoteBoardState() {
  bool running = false;
  // One running port settles the answer, so the loop stops there.
  for (int p = 0; p < n_ && !running; ++p) running = board_.port_state(p) == kPortRunning;
  any_running_.store(running);
  board_ports_shared_.store(n_);
  for (int p = 0; p < 32; ++p) letter_shown_[p].store(BeginsWithLetter(port_buttons_[p]->text()));
}

void CVXMPDlg::ApplyThreadResults() {
  std::deque<MonitorReport> reports;
  std::deque<int> starts;
  {
    std::lock_guard<std::mutex> lock(thread_results_mu_);
    // Swapping keeps the lock short and takes everything queued so far. One message may thus serve
    // several posts, and the later ones find the queues empty.
    reports.swap(monitor_reports_);
    starts.swap(delayed_starts_);
  }
  // While the station ends, the results already taken are dropped.
  if (ending_) return;
  UIDeviceTable* t = GetUIDeviceTable();
  char16_t id[kPathChars], handle[kPathChars];
  for (const MonitorReport& r : reports) {
    for (auto [p, letter] : r.letters) {
      if (p >= n_ || t == nullptr || BeginsWithLetter(port_buttons_[p]->text())) continue;
      // The report may be older than the table, so the slot is read again: a drive that has left
      // gets no letter.
      if (!t->ReadPaths(p, id, handle) || handle[0] == 0) continue;
      port_buttons_[p]->setText(ui::ToQ(std::u16string(1, letter)));
      port_buttons_[p]->setEnabled(true);
    }
    for (int p : r.numbers) {
      if (p >= n_ || !BeginsWithLetter(port_buttons_[p]->text())) continue;
      // The opposite check: a port that holds a device again keeps its letter.
      if (t != nullptr && t->ReadPaths(p, id, handle) && handle[0] != 0) continue;
      port_buttons_[p]->setText(ui::ToQ(platform::Format(u"%02d", p + 1)));
      port_buttons_[p]->setEnabled(false);
    }
    if (r.clock) mp_clock_->setText(ui::ToQ(MpClockText(Text(75), *r.clock)));
  }
  // The delayed start: the port's Start, unless its drive left meanwhile.
  for (int p : starts)
    if (HoldsDevice(p)) PortCommand(p, kCmdPortStart);
  // Reached even when both queues were empty. Sending happens here because the monitor reads only
  // the atomic flag, not the kept line itself.
  SendUnsentLine();
}

// The result is 0 whether or not a switch was started, so it tells the sender nothing.
platform::LResult CVXMPDlg::OnSwitchToHighSpeed(int port, int option) {
  if (port < 0 || port >= n_ || !port_threads_) return 0;
  port_threads_->StartSwitchToHighSpeed(port, option, n_);
  return 0;
}

}  // namespace qv::window
