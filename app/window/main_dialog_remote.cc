// The remote handler's side of the main window: its four messages, the
// settings downloads and the result line. Everything here runs on the UI
// thread except a download's file work, which runs on a thread of its own.
#include <memory>

#include "jobs/device_factory.h"
#include "platform/format.h"
#include "platform/text.h"
#include "shared/dev_info.h"
#include "window/main_dialog.h"
#include "window/remote_link.h"

namespace qv::window {

namespace {
constexpr std::uint32_t kDownloadDoneMsg = platform::kWmUser + 0x203;
}  // namespace

bool CVXMPDlg::SendToHandler(std::string_view reply) {
  const int mode = settings_.RemoteIOSetting.CommMode;
  if (mode != 1 && mode != 2) return false;
  return services_.SendRemoteIO(reply);
}

void CVXMPDlg::OnHandlerStartMP(const std::u16string& mask) {
  // Never over a pending remote start; none while the board locates its
  // ports, the station ends or Start MP is off without a run.
  const bool run = board_.running() > 0;
  const char16_t* refused = remote_pending_                              ? u"a remote start is pending"
                            : locating_                                  ? u"the ports are being located"
                            : ending_                                    ? u"the station ends"
                            : !start_->isEnabled() && !run ? u"Start MP is disabled"
                                                                         : nullptr;
  if (refused != nullptr) {
    services_.Trace(platform::Format(u"[OnHandlerStartMP].@START_TEST \"%s\" dropped: %s\n", mask,
                                     std::u16string(refused)));
    return;
  }
  remote_mask_ = mask;
  remote_pending_ = true;
  remote_end_state_.fill(0);
  remote_end_result_.fill(0);
  // A result line still kept from an earlier run is the handler's past.
  DropUnsentLine(u"a new remote start");
  if (run) {
    // The operator's run goes on untouched; its end sends the line.
    services_.Trace(platform::Format(
        u"[OnHandlerStartMP].@START_TEST \"%s\" taken during a run: the line follows its end\n", mask));
    return;
  }
  // Pressed after the handler's send has returned, as a click.
  QMetaObject::invokeMethod(this, [this] { OnBnClickedButtonStartMP(); }, Qt::QueuedConnection);
}

void CVXMPDlg::NoteRemoteEnd(int port) {
  if (!remote_pending_ || port < 0 || port >= kBoardPortsMax) return;
  const int state = board_.port_state(port);
  if (state != kPortPassed && state != kPortFailed) return;
  remote_end_state_[port] = state;
  remote_end_result_[port] = board_.port_result(port);
}

void CVXMPDlg::OnHandlerStopMP() {
  if (pool_) pool_->StopAll();
  if (auto_mp_->isChecked()) EnableRunControls(true);
  remote_pending_ = false;
}

void CVXMPDlg::OnHandlerAutoDownload(const std::u16string& path) {
  // Only for MP: in other modes acknowledged and nothing else.
  if (settings_.DIDeroOption.ActionItem != 0) return;
  handler_file_name_ = path;
  StartDownload(DownloadKind::kAuto, path);
}

void CVXMPDlg::OnHandlerDownloadIni(const std::u16string& name) {
  const int action = settings_.DIDeroOption.ActionItem;
  if (action != 0 && action != 3) return;
  handler_file_name_ = name;
  if (!IsBareFileName(name)) {
    services_.Trace(platform::Format(u"[OnHandlerDownloadIni].\"%s\" is no bare file name: refused\n", name));
    SendToHandler("@DOWNLOADFAIL+");
    return;
  }
  StartDownload(DownloadKind::kIni, u"D:\\WUX\\" + name);
}

void CVXMPDlg::StartDownload(DownloadKind kind, std::u16string source) {
  const char* refused = kind == DownloadKind::kAuto ? "@DOWNLOADFAIL+" : "DOWNLOADINIFAIL";
  if (board_.running() > 0 || download_thread_ || ending_) {
    services_.Trace(u"[StartDownload].A port runs or a download is going on: refused\n");
    SendToHandler(refused);
    return;
  }
  download_kind_ = kind;
  const std::u16string target = settings_path_;
  const platform::Hwnd hwnd = hwnd_;
  download_thread_ = platform::Thread::Start([this, source = std::move(source), target, hwnd] {
    download_result_ = static_cast<int>(ReplaceSettingsFile(source, target));
    platform::PostMessage(hwnd, kDownloadDoneMsg, 0, 0);
  });
  if (!download_thread_) SendToHandler(refused);
}

void CVXMPDlg::JoinDownload() {
  if (!download_thread_) return;
  while (!download_thread_->Join(platform::Millis(5))) loop_.Pump();
  download_thread_.reset();
}

void CVXMPDlg::ApplyDownloadResult() {
  if (!download_thread_) return;
  JoinDownload();
  const auto result = static_cast<DownloadResult>(download_result_.load());
  const bool ini = download_kind_ == DownloadKind::kIni;
  if (result != DownloadResult::kCopied) {
    services_.Trace(platform::Format(u"[%s].\"%s\" not taken (%d)\n", ini ? u"DownloadIniFromHandler" : u"AutoDownloadIni",
                                     handler_file_name_, static_cast<int>(result)));
    SendToHandler(!ini || result == DownloadResult::kMissing ? "@DOWNLOADFAIL+" : "DOWNLOADINIFAIL");
    return;
  }
  // The reply right after the copy, before the reload: a file that turns the
  // link off still gets its answer. Nothing runs on the UI thread in between,
  // so a close can only come after the reload, and saves the new settings.
  SendToHandler(ini ? "DOWNLOADINIOK" : "@DOWNLOADOK+");
  if (services_.RefreshMPSettingIni(settings_) == 0)
    services_.Trace(u"[ApplyDownloadResult].Load MP Setting Ini File Fail !!\n");
  services_.LoadQCSettingIni(settings_);
  ApplySettingToUI();
}

void CVXMPDlg::ReportResultToHandler() {
  if (settings_.DIDeroOption.ActionItem == 3) ReportQCResultToHandler();
  else ReportMPResultToHandler();
}

int CVXMPDlg::ReportMPResultToHandler() { return ReportResultLine(false); }
int CVXMPDlg::ReportQCResultToHandler() { return ReportResultLine(true); }

int CVXMPDlg::ReportResultLine(bool qc) {
  remote_pending_ = false;
  if (remote_mask_.empty()) return 0;
  int state[kBoardPortsMax] = {};
  int result[kBoardPortsMax] = {};
  for (int p = 0; p < kBoardPortsMax; ++p) {
    // A port of the run that ended keeps that end, whatever happened to it since.
    const bool ended = remote_end_state_[p] != 0;
    state[p] = ended ? remote_end_state_[p] : board_.port_state(p);
    result[p] = ended ? remote_end_result_[p] : board_.port_result(p);
  }
  remote_end_state_.fill(0);
  remote_end_result_.fill(0);
  ResultLineInput in;
  in.mask = remote_mask_;
  in.board_ports = n_;
  in.port_state = state;
  in.port_result = result;
  in.capacity_type = settings_.CapacitySetting.Type;
  in.qc = qc;
  in.facts = [this](int port) -> std::optional<HandlerPortFacts> {
    auto info = std::make_unique<_stDevInfo>();
    std::memset(info.get(), 0, sizeof *info);
    if (jobs::CDeviceFactory::TempDeviceGetDevInfo(port, pool_.get(), info.get()) == 0) return std::nullopt;
    return HandlerFactsOf(*info);
  };
  const std::u16string line = BuildHandlerResultLine(in);
  services_.Trace(platform::Format(qc ? u"[ReportQCResultToHandler]: \"%s\"" : u"[ReportMPResultToHandler]: \"%s\"", line));
  if (!qc) remote_mask_.clear();
  if (result_line_observer_) result_line_observer_(line);
  const int mode = settings_.RemoteIOSetting.CommMode;
  if (mode != 1 && mode != 2) return 0;
  const std::string ansi = platform::ToCodePage(line, platform::kAnsiCodePage);
  if (services_.SendRemoteIO(ansi)) {
    DropUnsentLine(u"a newer line was sent");
    return 1;
  }
  // The link is down: the line waits for it, tried again on each monitor cycle.
  services_.Trace(u"[ReportResultLine].Not sent: kept until the link is back\n");
  unsent_line_ = ansi;
  unsent_.store(true);
  return 0;
}

void CVXMPDlg::SendUnsentLine() {
  if (!unsent_.load()) return;
  const int mode = settings_.RemoteIOSetting.CommMode;
  if ((mode != 1 && mode != 2) || !services_.SendRemoteIO(unsent_line_)) return;
  services_.Trace(platform::Format(u"[SendUnsentLine]: \"%s\" sent\n",
                                   platform::FromCodePage(unsent_line_, platform::kAnsiCodePage)));
  DropUnsentLine(nullptr);
}

void CVXMPDlg::DropUnsentLine(const char16_t* why) {
  if (!unsent_.exchange(false)) return;
  if (why != nullptr)
    services_.Trace(platform::Format(u"[DropUnsentLine]: \"%s\" dropped: %s\n",
                                     platform::FromCodePage(unsent_line_, platform::kAnsiCodePage), std::u16string(why)));
  unsent_line_.clear();
}

std::string CVXMPDlg::unsent_result_line() const { return unsent_.load() ? unsent_line_ : std::string(); }

}  // namespace qv::window
