// The station's main window: the port board with its buttons and texts, the
// run controls, start-up, the device messages of PortSentry and the workers,
// placement of arriving drives and the window's end.
//
// Threads: everything here runs on the UI thread except the arrival threads,
// which copy the shared slots (through PortSentry, under its table lock) and
// read the drives' tags, then post what they found to the window; the rules
// and every write of the device table and the controls run on the UI thread,
// one pass at a time.
#pragma once

#include <QComboBox>
#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "platform/window.h"
#include "resources/ui_text_table.h"
#include "settings/didero_setting.h"
#include "ui/controls.h"
#include "ui/message_pump.h"
#include "window/board_layout.h"
#include "window/location_map.h"
#include "window/placement.h"
#include "window/run_board.h"
#include "window/setting_captions.h"
#include "window/station_services.h"
#include "window/window_threads.h"

namespace qv::window {

// Control ids of template 103 that the window uses.
namespace idc {
inline constexpr int kPortButton = 1000;  // + port
inline constexpr int kPortMain = 1100;    // + port
inline constexpr int kPortSub = 1200;     // + port
inline constexpr int kRefresh = 1300;
inline constexpr int kStartMP = 1301;
inline constexpr int kSetting = 1302;
inline constexpr int kStopMP = 1303;
inline constexpr int kActionLabel = 1305;
inline constexpr int kAboutVersion = 1306;
inline constexpr int kActionItem = 1308;
inline constexpr int kAutoMP = 1309;
inline constexpr int kReserveResult = 1310;
inline constexpr int kSettingGroup = 1311;
inline constexpr int kSettingLabel = 1312;  // 1312-1317
inline constexpr int kCheck1318 = 1318;
inline constexpr int kEraseFW = 1319;
inline constexpr int kMPClock = 1328;
inline constexpr int kLocationMode = 1329;
}  // namespace idc

// Port menu commands (menu 134).
inline constexpr int kCmdPortStart = 32779;
inline constexpr int kCmdPortStatus = 32780;
inline constexpr int kCmdPortStop = 32781;

class CVXMPDlg : public ui::Dialog {
 public:
  CVXMPDlg(StationServices& services, platform::MessageLoop& loop, QWidget* parent = nullptr);
  ~CVXMPDlg() override;

  // The start-up sequence; false when a step failed (the window then ended
  // with 0 after undoing what was done).
  bool OnInitDialog();
  // OnInitDialog, then the window until its end; the dialog's result.
  int DoModal();

  // Operator actions, as the controls call them.
  void OnBnClickedButtonStartMP();
  void OnBnClickedButtonStopMP();
  void OnBnClickedButtonRefresh();
  void OnPortButton(int control_id);
  void PortCommand(int port, int command);
  // The location map and the manual procedure (Start MP, Setting and Refresh
  // act as Finish, Abort and Skip while it runs).
  void OnLocationModeChange(int selection);
  void LoadPortLocationMap();
  int SavePortLocationMap();
  int UpdateUIDevTopologyToLocateFile();
  void FinishLocation();
  void AbortLocation();
  void SkipLocatedPort();
  void SetLocateLook(bool on);
  // The board's arrangement: start-up (first = 1) or after the port count toggled.
  void LayoutBoard(int first);
  void ApplyCompactLayout();
  // The station's one end (Escape, the close box, SC_CLOSE, the handler's
  // close): the log summary, every thread of the window stopped and joined,
  // the pool, the device table, the settings saved, the remote link, the hub
  // reset, the trigger program told, PortSentry released; then the dialog ends
  // with `result`.
  void OnBnClickedCancel() { EndWindow(ui::kIdCancel); }
  void EndWindow(int result);

  // The operator controls: the action item, the four check boxes, the Setting
  // button, F1's help picture, Ctrl+Alt+D's dumps.
  void OnActionItemChange();
  void OnDoAutoMPCheck();
  void OnManualRefreshCheck();
  void OnEraseFWCodeCheck();
  void OnSwitchPortNumCheck();
  void OnBnClickedButtonSetting();
  void LoadCurrentPassword(int action_item);
  void WinHelp();
  void DumpSharedMemoryDeviceInfo();
  void DumpUIDeviceInfo();
  // The six captions, the title and the remote link from the settings record.
  void ApplySettingToUI();
  bool remote_link_open() const { return link_open_; }

  // The handler's messages (the mask or file name a copy living during the
  // send) and the result line; all on the UI thread.
  void OnHandlerStartMP(const std::u16string& mask);
  void OnHandlerStopMP();
  void OnHandlerAutoDownload(const std::u16string& path);
  void OnHandlerDownloadIni(const std::u16string& name);
  int ReportMPResultToHandler();
  int ReportQCResultToHandler();
  const std::u16string& remote_test_mask() const { return remote_mask_; }
  bool remote_start_pending() const { return remote_pending_; }
  const std::u16string& handler_file_name() const { return handler_file_name_; }
  // The last result line the link could not take, in the ANSI code page; empty
  // once sent (each monitor cycle tries it again) or dropped by a new remote
  // start.
  std::string unsent_result_line() const;
  // A download's file work still running on its thread.
  bool download_running() const { return download_thread_ != nullptr; }

  // What the operator sees and tests look at.
  const RunBoard& board() const { return board_; }
  resources::UiLanguage text_language() const { return text_language_; }
  _stDIDeroSetting& settings() { return settings_; }
  int ui_language() const { return ui_language_; }
  bool small_screen() const { return small_screen_; }
  platform::Hwnd notify_window() const { return hwnd_; }
  const std::u16string& mapping_name() const { return mapping_name_; }
  const std::array<std::u16string, kBoardPortsMax>& hub_layout() const { return hub_layout_; }
  int board_ports() const { return n_; }
  bool refresh_ended() const { return refresh_ended_; }
  bool locate_active() const { return locating_; }
  const LocateProcedure& locate() const { return locate_; }
  const std::array<LocationEntry, kBoardPortsMax>& location_table() const { return location_table_; }
  int port_bitmap(int port) const { return port_bitmap_.at(port); }
  // Arrival threads still running or passes not yet applied.
  int ArrivalsInFlight() const;
  // The menu shown by a port button: the test may answer instead of the operator.
  void SetMenuChooser(std::function<int(const std::vector<std::pair<int, bool>>& items)> chooser) {
    menu_chooser_ = std::move(chooser);
  }
  // Called with each result line built for the handler (the headless driver prints the ports).
  void SetResultLineObserver(std::function<void(const std::u16string&)> observer) {
    result_line_observer_ = std::move(observer);
  }
  // Called with each success or failure count of a port 0-31 (port, passed,
  // the message's value) once the board has taken it, before any result line
  // it ends.
  void SetCountObserver(std::function<void(int, bool, std::intptr_t)> observer) {
    count_observer_ = std::move(observer);
  }
  // Called with each port display record of a port 0-31 and whether the board
  // showed it (a port that no longer holds its drive drops the record).
  void SetRecordObserver(std::function<void(const PortMessage&, bool)> observer) {
    record_observer_ = std::move(observer);
  }
  // Called after each handled message (tests and the headless driver watch the board).
  void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

  void OnOK() override {}
  void OnCancel() override { OnBnClickedCancel(); }

  // What a placed drive is, read through a temporary device and shown on its
  // port (`show` false: read and kept, not shown); the port's device
  // information report in "Device Info".
  void BuildPortStatusText(int port, bool show = true);
  void BuildDeviceInfoText(int port);
  // The port's QC compare report in the device information window; nothing
  // when no switched-on QC check failed there.
  void BuildQCCompareReport(int port);
  // Handler of the switch-to-High-Speed request: the port's thread, 0 at once.
  platform::LResult OnSwitchToHighSpeed(int port, int option);
  bool monitor_running() const { return monitor_ && monitor_->running(); }
  const PortThreads* port_threads() const { return port_threads_.get(); }
  jobs::CDeviceFactory* pool() const { return pool_.get(); }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  // The keys of the window and its controls before they reach them.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct ArrivalContext {
    std::uint8_t slot = 0;
    std::u16string model;
    std::uint8_t port = 0;
    std::uint16_t state = 0;
    std::u16string path;
  };
  struct ArrivalResult;

  void BuildControls();
  void DoDataExchange();
  void FailStartup(const std::u16string& message);
  platform::LResult WindowProc(std::uint32_t message, platform::WParam wparam, platform::LParam lparam);
  const std::u16string& Text(int entry) const;

  // Device messages.
  platform::LResult OnUsbDeviceArrival(int slot, bool existing);
  platform::LResult OnUsbVolumeArrival(int slot);
  platform::LResult OnUsbDeviceRemove(const char16_t* instance_id, const char16_t* driver_key);
  platform::LResult OnShowMsgToPort(const _stShowMsgToPort* record);
  platform::LResult OnAddMPSuccessCount(int port, std::intptr_t value);
  platform::LResult OnAddMPFailCount(int port, std::intptr_t code);
  platform::LResult OnCloseAPFromHandler();
  void StartArrivalThread(int slot);
  void ArrivalThreadBody(ArrivalContext c, std::uint64_t removals_seen, int n);
  void ApplyArrival();
  void ApplyTagPlacement(ArrivalResult& r);
  void ApplyPlacementPass(ArrivalResult& r);
  bool RemovedSince(const char16_t* instance_id, std::uint64_t seen) const;

  void ResetPort(int q);
  void ShowDevicePort(int port);
  void ShowButtonForEntry(int port, const UsbDeviceRecord& entry);
  bool HoldsDevice(int port) const;
  void EnableRunControls(bool enable);
  void RepaintPorts();
  void SetPortTextFont(const QString& face, int size);
  // A port as start-up sets it up: disabled numbered button with the idle
  // picture, idle colours, idle state.
  void SetUpPort(int port);
  // The port texts' font by the board and bShowAllUSBStorageDev.
  void ChoosePortTextFont(bool show_all);
  void ShowSettingCaptions();
  void QcRefreshLetters();
  void StartLocation();
  void RecordLocatedPort(const UsbDeviceRecord& record);
  void OnLocateTimer();
  void SetPortBitmap(int port, int bitmap);
  void ReleasePortImages(int port);
  void NumberPorts();
  void ApplyGeometry(const BoardGeometry& g);
  void CheckBoxKey(QCheckBox* box, int& field, const char16_t* key);
  void PlaceActionLabel();
  void CloseRemoteLink();
  void OpenRemoteLink();
  void ReportResultToHandler();
  int ReportResultLine(bool qc);
  void SendUnsentLine();
  void DropUnsentLine(const char16_t* why);  // `why` null: sent, no trace
  bool SendToHandler(std::string_view reply);
  enum class DownloadKind { kAuto, kIni };
  void StartDownload(DownloadKind kind, std::u16string source);
  void ApplyDownloadResult();
  void JoinDownload();
  void WriteLogSummary();
  void RunHubCycler();
  void TellTriggerOrRelease();
  void ReleaseDetection();
  std::u16string LocationFilePath() const;

  StationServices& services_;
  platform::MessageLoop& loop_;
  std::unique_ptr<ui::MessagePump> pump_;
  platform::Hwnd hwnd_ = 0;

  // Members of the window.
  const resources::UiTextTable* ui_text_ = nullptr;
  std::vector<std::u16string> ui_text_storage_;
  int ui_language_ = 0;
  resources::UiLanguage text_language_ = resources::UiLanguage::kEnglish;
  bool small_screen_ = false;
  std::array<ui::CButtonST*, 32> port_buttons_{};
  std::array<ui::CLabel*, 32> port_main_{};
  std::array<ui::CLabel*, 32> port_sub_{};
  ui::CButtonST* start_ = nullptr;
  ui::CButtonST* setting_ = nullptr;
  ui::CButtonST* refresh_ = nullptr;
  ui::CButtonST* stop_ = nullptr;
  ui::CLabel* action_label_ = nullptr;
  std::array<ui::CLabel*, 6> setting_labels_{};
  QLabel* mp_clock_ = nullptr;
  QComboBox* action_combo_ = nullptr;
  QComboBox* location_combo_ = nullptr;
  QCheckBox* auto_mp_ = nullptr;
  QCheckBox* reserve_ = nullptr;
  QCheckBox* check_1318_ = nullptr;
  QCheckBox* erase_fw_ = nullptr;
  QGroupBox* setting_group_ = nullptr;
  QFont button_font_;
  QFont main_font_;
  std::u16string program_folder_, program_name_, module_path_, version_, location_path_,
      settings_path_;
  std::array<LocationEntry, kBoardPortsMax> location_table_{};
  std::array<std::u16string, kBoardPortsMax> hub_layout_{};
  int n_ = 16;
  _stDIDeroSetting settings_{};
  RunBoard board_;
  std::unique_ptr<jobs::CDeviceFactory> pool_;
  SharedDeviceTable* shared_ = nullptr;
  bool table_allocated_ = false;
  bool notification_started_ = false;
  bool hook_installed_ = false;
  std::u16string mapping_name_;
  bool remote_pending_ = false;
  std::u16string remote_mask_;
  std::u16string handler_file_name_;
  // How each port of the pending remote run ended (0: not yet), kept for the
  // result line even when the drive's re-enumeration has reset the port since.
  std::array<int, kBoardPortsMax> remote_end_state_{};
  std::array<int, kBoardPortsMax> remote_end_result_{};
  std::string unsent_line_;
  std::atomic<bool> unsent_{false};  // read by the monitor thread
  void NoteRemoteEnd(int port);
  // The download's thread: the file work only; the reload and the reply come
  // back to the UI thread.
  std::unique_ptr<platform::Thread> download_thread_;
  DownloadKind download_kind_ = DownloadKind::kAuto;
  std::atomic<int> download_result_{0};
  bool locating_ = false;
  bool ending_ = false;
  bool ended_ = false;
  bool refresh_ended_ = false;
  LocateProcedure locate_;
  std::array<int, kBoardPortsMax> port_bitmap_{};
  std::array<QGroupBox*, kFrameCount> frames_{};
  BoardGeometry geometry_;
  // The decoded password the password dialog compares with: no trace, log or
  // dump shows it.
  std::array<char16_t, 64> current_password_{};
  bool link_open_ = false;
  RemoteLinkParams link_params_;
  settings::LocalTime start_time_, end_time_;
  bool log_open_ = false;
  bool detection_left_ = false;  // the trigger program is told: released at the process's end

  // Arrivals.
  std::array<ArrivalContext, kSlots> contexts_{};
  std::vector<std::unique_ptr<platform::Thread>> arrival_threads_;
  mutable std::mutex arrivals_mu_;
  std::deque<std::unique_ptr<ArrivalResult>> arrivals_;  // guarded by arrivals_mu_
  std::atomic<int> arrivals_running_{0};
  std::atomic<std::uint64_t> removal_seq_{0};
  std::map<std::u16string, std::uint64_t> removed_at_;  // UI thread: instance ID -> removal

  std::function<int(const std::vector<std::pair<int, bool>>&)> menu_chooser_;
  std::function<void()> observer_;
  std::function<void(const std::u16string&)> result_line_observer_;
  std::function<void(int, bool, std::intptr_t)> count_observer_;
  std::function<void(const PortMessage&, bool)> record_observer_;
  std::map<std::uint32_t, int> message_kinds_;

  // The window's own threads and what they hand to the UI thread.
  void StartWindowThreads();
  void StopWindowThreads();
  void NoteBoardState();
  void ApplyThreadResults();
  std::unique_ptr<WindowMonitor> monitor_;
  std::unique_ptr<PortThreads> port_threads_;
  std::array<std::atomic<bool>, 32> letter_shown_{};  // UI thread writes, the monitor reads
  std::atomic<bool> any_running_{false};
  std::atomic<int> board_ports_shared_{16};
  std::mutex thread_results_mu_;
  std::deque<MonitorReport> monitor_reports_;  // guarded by thread_results_mu_
  std::deque<int> delayed_starts_;             // guarded by thread_results_mu_
};

// The application: the single instance, the window class, the main window run
// modally; returns 0 (the program ends when the window ends).
class CVXMPApp {
 public:
  explicit CVXMPApp(StationServices& services) : services_(services) {}
  // `already_running`: the single-instance mutex existed before this process.
  int InitInstance(bool already_running, platform::MessageLoop& loop,
                   const std::function<void(CVXMPDlg&)>& on_dialog = {});

 private:
  StationServices& services_;
};

}  // namespace qv::window
