// The station's one end: the day's log summary, every thread of the window
// stopped and joined, the pool, the device table, the settings saved, the
// remote link closed, the hub reset, the trigger program told, PortSentry
// released.
#include "platform/format.h"
#include "platform/text.h"
#include "shared/window_messages.h"
#include "window/diagnostics.h"
#include "window/host_window.h"
#include "window/main_dialog.h"
#include "window/ui_device_table.h"

namespace qv::window {

void CVXMPDlg::EndWindow(int result) {
  if (ended_) return;
  ending_ = true;
  auto pump = [this] { loop_.Pump(); };
  // 1. Hidden.
  hide();
  // 2. The day's log summary.
  if (settings_.DIDeroOption.EnableLogResult != 0) {
    end_time_ = services_.Now();
    WriteLogSummary();
    services_.CloseStationLog();
  }
  // 3. The monitor: awaited; past a second only traced, and awaited still.
  if (monitor_ && !monitor_->Stop(pump, platform::Millis(1000)))
    services_.Trace(u"[OnBnClickedCancel].Wait Monitor Format Window Thread Exit to TIMEOUT !!\n");
  // The window's other threads use the device table and the pool too: stopped
  // and joined before either goes. The sends they wait in are handled meanwhile.
  if (port_threads_) port_threads_->StopAll(pump);
  for (auto& t : arrival_threads_) {
    while (!t->Join(platform::Millis(5))) pump();
  }
  arrival_threads_.clear();
  // A settings download's file work ends before the settings are saved.
  JoinDownload();
  // 4. The pool: each worker signalled and awaited while the window still
  // takes their last reports.
  if (pool_) {
    auto stopper = platform::Thread::Start([this] { pool_->Uninitialize(); });
    if (stopper) {
      while (!stopper->Join(platform::Millis(5))) pump();
    } else {
      pool_->Uninitialize();
    }
  }
  pool_.reset();
  window::SetMainWindow(0);
  // 5. The device table (its process-wide pointer is cleared first).
  if (table_allocated_) services_.FreeDeviceTable();
  table_allocated_ = false;
  // 6. The settings.
  services_.SaveMPSettingIni(settings_);
  // 7. The remote link.
  if (link_open_ && settings_.RemoteIOSetting.EnableAutoHandler != 0) CloseRemoteLink();
  // 8. The location procedure's timer.
  if (locating_) platform::KillTimer(hwnd_, 1);
  // 9. The fonts are values here: nothing to free.
  // 10. The hub reset.
  if (settings_.OtherSetting.HubCyclerWhenExit == 1) RunHubCycler();
  // 11. The trigger program, or PortSentry released now.
  TellTriggerOrRelease();
  // 12. The dialog's end.
  ended_ = true;
  done(result);
}

void CVXMPDlg::WriteLogSummary() {
  LogSummary s;
  s.action_item = settings_.DIDeroOption.ActionItem;
  s.version = version_;
  s.bin = std::u16string(platform::FieldText(settings_.DIDeroOption.MPBinFileName));
  s.bin_ba = std::u16string(platform::FieldText(settings_.DIDeroOption.MPBinFileName_BA));
  s.computer = services_.ComputerName();
  s.vid = settings_.ProductInfo.VID;
  s.pid = settings_.ProductInfo.PID;
  s.flash_type = std::u16string(platform::FieldText(settings_.FlashSetting.FlashTypeName));
  s.start = start_time_;
  s.end = end_time_;
  s.started = board_.started();
  s.passed = board_.passed();
  s.failed = board_.failed();
  for (const std::u16string& line : LogSummaryLines(s)) services_.WriteStationLog(line);
}

void CVXMPDlg::RunHubCycler() {
  // Not awaited; a failed start is not reported.
  (void)services_.StartDetachedProgram(program_folder_ + u"HubCycler.exe");
}

void CVXMPDlg::TellTriggerOrRelease() {
  const platform::Hwnd trigger = services_.FindTriggerWindow();
  if (trigger == 0) {
    ReleaseDetection();
    return;
  }
  const std::uint32_t style = platform::GetWindowExStyle(trigger);
  const bool app_window = (style & platform::kWsExAppWindow) != 0 || (style & platform::kWsExToolWindow) == 0;
  platform::PostMessage(trigger,
                        platform::RegisterWindowMessage(app_window ? UWM_CLOSE_PROGRAM_MSG_NAME : UWM_CLOSE_ALL_MSG_NAME),
                        0, 0);
  // The shared table, the hook and PortSentry stay until the process ends.
  detection_left_ = true;
}

void CVXMPDlg::ReleaseDetection() {
  if (shared_ != nullptr) services_.CloseMapping();
  shared_ = nullptr;
  if (hook_installed_) services_.RemovePopupHook();
  hook_installed_ = false;
  if (notification_started_) services_.StopUSBDeviceChangeNotification();
  notification_started_ = false;
  detection_left_ = false;
}

}  // namespace qv::window
