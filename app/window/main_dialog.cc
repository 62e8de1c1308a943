/*
 * Runs the station's main window: start-up, drive arrivals and removals, port display and job
 * control. Messages enter WindowProc, which calls a handler, then repaints the changed ports. An
 * accepted arrival starts a thread that copies the shared slots, reads port tags, queues a result
 * and posts a message; the window thread then applies that result to the UI device table. `board_`
 * holds the port states and texts, and RepaintPorts copies them to the labels. Start-up must
 * succeed before the event loop is entered, because the handlers rely on the table, the mapping
 * and the settings it prepares.
 */
#include "window/main_dialog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <cstring>

#include "device/port_tag.h"
#include "jobs/port_globals.h"
#include "jobs/port_topology.h"
#include "platform/format.h"
#include "platform/text.h"
#include "shared/window_messages.h"
#include "ui/qt_text.h"
#include "window/host_window.h"
#include "window/port_tag.h"
#include "window/ui_device_table.h"
#include "window/ui_language.h"

namespace qv::window {
namespace {

// Our own message: an arrival thread has a result for the window.
constexpr std::uint32_t kArrivalResultMsg = platform::kWmUser + 0x201;

// Registered messages get their ids at run time, so they cannot be case labels. `message_kinds_`
// maps each id to one of these constants, which WindowProc can switch on.
enum Kind {
  kArrival = 1,
  kExistArrival,
  kVolumeArrival,
  kRemove,
  kFreeSpace,
  kRefreshPortInfo,
  kShowMsg,
  kSuccess,
  kFail,
  kCloseAP,
  kSwitchHighSpeed,
  kHandlerStart,
  kHandlerStop,
  kHandlerAutoDownload,
  kHandlerDownloadIni,
};

// Stops at the terminator or after `cap` characters, whichever comes first, so a field filled to
// its last character is not read past its end.
std::u16string Field(const char16_t* s, std::size_t cap = kPathChars) {
  std::size_t n = 0;
  while (n < cap && s[n] != 0) ++n;
  return std::u16string(s, n);
}

// Cuts the text to `cap` - 1 characters and always ends it with a zero: with a `cap` of 4,
// "abcdef" is stored as "abc". `dst` must have room for `cap` characters; what lies behind the
// terminator is left as it was.
void CopyField(char16_t* dst, std::u16string_view v, std::size_t cap = kPathChars) {
  std::size_t n = std::min(v.size(), cap - 1);
  std::memcpy(dst, v.data(), n * sizeof(char16_t));
  dst[n] = 0;
}

// 1 when the INQUIRY data carries the station's maker tag "VXNT1"; 0 for
// "VXNTZ"; 0xFF otherwise.
int IsVXDevice(const std::uint8_t* inquiry) {
  // Bytes 40 to 44 are read, so the buffer must hold at least 45. The callers here compare with 1,
  // which means that 0 and 0xFF are both treated as a foreign drive.
  if (std::memcmp(inquiry + 40, "VXNT", 4) != 0) return 0xFF;
  if (inquiry[44] == '1') return 1;
  if (inquiry[44] == 'Z') return 0;
  return 0xFF;
}

// Ports count from 0 in the code and from 1 on the screen: port 0 reads "01" and port 31 reads
// "32".
std::u16string PortNumberText(int port) { return platform::Format(u"%02d", port + 1); }

// The idle port's picture: a plug drawn in the board's colours.
QPixmap IdlePortIcon() {
  QPixmap pm(22, 22);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0, 128, 128, 90));
  p.setPen(QColor(0, 128, 128, 160));
  p.drawRoundedRect(4, 6, 14, 10, 2, 2);
  p.drawRect(8, 9, 2, 3);
  p.drawRect(12, 9, 2, 3);
  return pm;
}

}  // namespace

// What an arrival thread hands to the window thread. It owns its records and tags, so after the
// hand-over neither side needs a lock for them. `removals_seen` is the removal counter as it stood
// before the thread started; RemovedSince compares against it.
struct CVXMPDlg::ArrivalResult {
  enum Kind { kTag, kPass } kind = kPass;
  ArrivalContext context;
  std::uint64_t removals_seen = 0;
  std::unique_ptr<UsbDeviceRecord> record;      // kTag: the drive's slot
  std::unique_ptr<UsbDeviceRecord[]> snapshot;  // kPass: the 64 copies
  std::map<std::u16string, bool> tags;          // kPass: device path -> valid tag
};

// The board starts with English texts, because the language is chosen only in OnInitDialog, which
// then replaces the whole object. No start-up step that can fail runs here; those belong to
// OnInitDialog.
CVXMPDlg::CVXMPDlg(StationServices& services, platform::MessageLoop& loop, QWidget* parent)
    : ui::Dialog(parent),
      services_(services),
      loop_(loop),
      board_(resources::UiTexts(resources::UiLanguage::kEnglish),
             [&services](const std::u16string& line) { services.Trace(line); }) {
  setWindowTitle("QV520DIDero");
  settings_ = _stDIDeroSetting{};
  const std::pair<const char16_t*, int> names[] = {
      {UWM_USB_DEVICE_ARRIVAL_MSG_NAME, kArrival},
      {UWM_EXIST_USB_DEVICE_ARRIVAL_MSG_NAME, kExistArrival},
      {UWM_USB_VOLUME_ARRIVAL_MSG_NAME, kVolumeArrival},
      {UWM_USB_DEVICE_REMOVE_MSG_NAME, kRemove},
      {UWM_USB_DEVICE_FREESPACE_MSG_REFRESH_NAME, kFreeSpace},
      {UWM_REFRESH_PORT_INFO_MSG_NAME, kRefreshPortInfo},
      {UWM_SHOW_MSG_TO_PORT_MSG_NAME, kShowMsg},
      {UWM_ADD_MP_SUCCESS_COUNT_MSG_NAME, kSuccess},
      {UWM_ADD_MP_FAIL_COUNT_MSG_NAME, kFail},
      {UWM_CLOSE_AP_FROMM_HANDLER_MSG_NAME, kCloseAP},
      {UWM_SWITCH_TO_HIGH_SPEED_MSG_NAME, kSwitchHighSpeed},
      {UWM_HANDLER_START_MP_MSG_NAME, kHandlerStart},
      {UWM_HANDLER_STOP_MP_MSG_NAME, kHandlerStop},
      {UWM_HANDLER_AUTO_DOWNLOAD_MSG_NAME, kHandlerAutoDownload},
      {UWM_HANDLER_DOWNLOAD_INI_MSG_NAME, kHandlerDownloadIni},
  };
  // The ids must be in the map before the platform window exists, since WindowProc ignores a
  // message it cannot find there.
  for (auto [name, kind] : names) message_kinds_[platform::RegisterWindowMessage(name)] = kind;
  // Registered without a handler.
  for (const char16_t* name :
       {UWM_USB_DEVICE_DRIVEADD_MSG_NAME, UWM_USB_DEVICE_DRIVEREMOVED_MSG_NAME,
        UWM_USB_DEVICE_MEDIAINSERTED_MSG_NAME, UWM_USB_DEVICE_MEDIAREMOVED_MSG_NAME,
        UWM_USB_DEVICE_FREESPACE_MSG_NAME, UWM_MP_GET_DRIVE_INFO_MSG_NAME,
        UWM_MP_SETUP_FINISH_MSG_NAME, UWM_CLOSE_TRIGGER_MSG_NAME, UWM_RESTART_PROGRAM_MSG_NAME,
        UWM_CLOSE_PROGRAM_MSG_NAME, UWM_CLOSE_ALL_MSG_NAME})
    platform::RegisterWindowMessage(name);
  // The controls are created first, as DoDataExchange gives ids to existing widgets.
  BuildControls();
  DoDataExchange();
  // The dialog's platform window: PortSentry and the workers send to it.
  hwnd_ = platform::CreateWindow(u"QV520DIDero", u"QV520DIDero",
                                 [this](platform::Hwnd, std::uint32_t m, platform::WParam w,
                                        platform::LParam l) { return WindowProc(m, w, l); });
  pump_ = std::make_unique<ui::MessagePump>(loop_);
  StartWindowThreads();
  // The window's keys are seen before any of its controls gets them.
  qApp->installEventFilter(this);
}

CVXMPDlg::~CVXMPDlg() {
  qApp->removeEventFilter(this);
  // FailStartup has already released what it had and set `ended_`, so a failed start-up does not
  // go through EndWindow as well.
  if (!ended_) EndWindow(0);
  // Left to the process's end while the trigger program was told.
  if (detection_left_) ReleaseDetection();
  pump_.reset();
  if (hwnd_ != 0) platform::DestroyWindow(hwnd_);
}

// at() throws std::out_of_range for an entry the copied table does not have, where a plain index
// would read past its end.
const std::u16string& CVXMPDlg::Text(int entry) const { return ui_text_storage_.at(entry); }


// Creates all 32 port rows whatever the board's size, so a change of board type needs no new
// widgets. The port lambdas capture the index or id by value, and the double-click tests `n_` when
// it happens, not when it is connected.
void CVXMPDlg::BuildControls() {
  // Every control is a child of the window, placed by the board's arrangement
  // (ApplyGeometry); the frames lie behind the ports they hold.
  for (int f = 0; f < kFrameCount; ++f) {
    frames_[f] = new QGroupBox(this);
    ui::SetControlId(frames_[f], kFrameFirst + f);
  }
  for (int i = 0; i < 32; ++i) {
    port_buttons_[i] = new ui::CButtonST(this);
    port_main_[i] = new ui::CLabel(this);
    port_sub_[i] = new ui::CLabel(this);
    const int id = idc::kPortButton + i;
    QObject::connect(port_buttons_[i], &QAbstractButton::clicked, this, [this, id] { OnPortButton(id); });
    port_main_[i]->OnDoubleClick([this, i] {
      if (i < n_) PortCommand(i, kCmdPortStatus);
    });
  }
  start_ = new ui::CButtonST(this);
  setting_ = new ui::CButtonST(this);
  refresh_ = new ui::CButtonST(this);
  stop_ = new ui::CButtonST(this);
  action_combo_ = new QComboBox(this);
  location_combo_ = new QComboBox(this);
  auto_mp_ = new QCheckBox(this);
  reserve_ = new QCheckBox(this);
  check_1318_ = new QCheckBox(this);
  erase_fw_ = new QCheckBox(this);
  mp_clock_ = new QLabel(this);
  action_label_ = new ui::CLabel(this);
  setting_group_ = new QGroupBox(this);
  for (int i = 0; i < 6; ++i) setting_labels_[i] = new ui::CLabel(this);
  ApplyGeometry(BoardLayout(32));
  QObject::connect(start_, &QAbstractButton::clicked, this, [this] { OnBnClickedButtonStartMP(); });
  QObject::connect(stop_, &QAbstractButton::clicked, this, [this] { OnBnClickedButtonStopMP(); });
  QObject::connect(refresh_, &QAbstractButton::clicked, this, [this] { OnBnClickedButtonRefresh(); });
  QObject::connect(setting_, &QAbstractButton::clicked, this, [this] { OnBnClickedButtonSetting(); });
  // QComboBox::activated and QAbstractButton::clicked fire on the operator's action, not on
  // setCurrentIndex or setChecked. Start-up can therefore preset the controls without running
  // these handlers.
  QObject::connect(action_combo_, &QComboBox::activated, this, [this](int) { OnActionItemChange(); });
  QObject::connect(auto_mp_, &QAbstractButton::clicked, this, [this] { OnDoAutoMPCheck(); });
  QObject::connect(reserve_, &QAbstractButton::clicked, this, [this] { OnManualRefreshCheck(); });
  QObject::connect(erase_fw_, &QAbstractButton::clicked, this, [this] { OnEraseFWCodeCheck(); });
  QObject::connect(check_1318_, &QAbstractButton::clicked, this, [this] { OnSwitchPortNumCheck(); });
  QObject::connect(location_combo_, &QComboBox::activated, this, [this](int s) { OnLocationModeChange(s); });
}

// Port controls get consecutive ids from a base. OnPortButton depends on this when it subtracts
// idc::kPortButton to get the port back.
void CVXMPDlg::DoDataExchange() {
  ui::SetControlId(start_, idc::kStartMP);
  ui::SetControlId(setting_, idc::kSetting);
  ui::SetControlId(refresh_, idc::kRefresh);
  ui::SetControlId(stop_, idc::kStopMP);
  ui::SetControlId(action_label_, idc::kActionLabel);
  for (int i = 0; i < 6; ++i) ui::SetControlId(setting_labels_[i], idc::kSettingLabel + i);
  ui::SetControlId(action_combo_, idc::kActionItem);
  ui::SetControlId(location_combo_, idc::kLocationMode);
  ui::SetControlId(auto_mp_, idc::kAutoMP);
  ui::SetControlId(reserve_, idc::kReserveResult);
  ui::SetControlId(check_1318_, idc::kCheck1318);
  ui::SetControlId(erase_fw_, idc::kEraseFW);
  ui::SetControlId(setting_group_, idc::kSettingGroup);
  ui::SetControlId(mp_clock_, idc::kMPClock);
  for (int i = 0; i < 32; ++i) {
    ui::SetControlId(port_buttons_[i], idc::kPortButton + i);
    ui::SetControlId(port_main_[i], idc::kPortMain + i);
    ui::SetControlId(port_sub_[i], idc::kPortSub + i);
  }
}

// The common way out of a failed start-up step. The message box comes first, while everything
// still exists. The table and the mapping are released only if they were obtained; hook removal
// and the notification stop are called in any case, also when their step was not reached. Setting
// `ended_` keeps the destructor from ending the window a second time.
void CVXMPDlg::FailStartup(const std::u16string& message) {
  services_.Prompts().MessageBox(this, message, program_name_, ui::Buttons::kOk);
  // Undo what exists, each once.
  if (table_allocated_) {
    services_.FreeDeviceTable();
    table_allocated_ = false;
  }
  if (shared_ != nullptr) {
    services_.CloseMapping();
    shared_ = nullptr;
  }
  services_.RemovePopupHook();
  hook_installed_ = false;
  services_.StopUSBDeviceChangeNotification();
  notification_started_ = false;
  ended_ = true;
  done(0);
}

// False is returned only after FailStartup has run, and DoModal then skips the event loop. Four
// steps can fail: device table, PortSentry, mapping and settings. Their order matters: PortSentry
// is started with the mapping's name before the mapping is opened, and the settings are loaded
// before the board is sized from them.
bool CVXMPDlg::OnInitDialog() {
  // 1. Language.
  UiLanguageChoice lang = SelectUILanguage();
  for (const std::u16string& line : lang.trace) services_.Trace(line);
  ui_language_ = lang.ui_language;
  text_language_ = lang.table;
  ui_text_ = &resources::UiTexts(lang.table);
  ui_text_storage_.assign(ui_text_->begin(), ui_text_->end());
  // Replaces the board made in the constructor, so anything set on the old one would be lost;
  // ports and states are therefore set further down.
  board_ = RunBoard(*ui_text_, [this](const std::u16string& line) { services_.Trace(line); });
  // 2. System menu: About through the window's context menu; the icon.
  // 3. Names.
  program_name_ = services_.ProgramName();
  module_path_ = services_.ModulePath();
  version_ = services_.FileVersion();
  program_folder_ = services_.ProgramFolder();
  location_path_ = program_folder_ + u"PortLocation.ini";
  settings_path_ = program_folder_ + u"Configuration\\DIDero.ini";
  // 4. The two keys read straight from the file.
  int do_not_show = services_.ReadProfileInt(u"Other", u"DoNotShowNextTime", 0, settings_path_);
  int show_all = services_.ReadProfileInt(u"DIDero", u"bShowAllUSBStorageDev", 0, settings_path_);
  // With DoNotShowNextTime at 0, show-all mode locks Start, Setting and Stop, and the normal mode
  // opens the finished-product settings. Any other value skips both. This runs before the settings
  // are loaded in step 8.
  if (do_not_show == 0) {
    if (show_all == 1) {
      start_->setEnabled(false);
      setting_->setEnabled(false);
      stop_->setEnabled(false);
    } else {
      services_.FinishedProductSetting(this, settings_path_, lang.table);
    }
  }
  // 5. Device table.
  if (!services_.AllocateDeviceTable()) {
    FailStartup(u"[OnInitDialog].Allocation UI Device Memory FAIL, Please Restart Program !!");
    return false;
  }
  table_allocated_ = true;
  // 6. Mapping name and PortSentry.
  settings::LocalTime t = services_.Now();
  // The time down to the millisecond gives each start its own mapping name: at 09:05:07.012 the
  // last nine digits are 090507012. The same string goes to PortSentry and to OpenMapping, so both
  // sides meet on one object.
  mapping_name_ = u"Global\\PortSentryMappingObjectName_" +
                  platform::Format(u"%04d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day, t.hour,
                                   t.minute, t.second, t.millisecond);
  if (services_.StartUSBDeviceChangeNotification(mapping_name_) == 0) {
    FailStartup(u"[OnInitDialog].StartUSBDeviceChangeNotification FAIL, Please Restart Program !!");
    return false;
  }
  notification_started_ = true;
  // 7. Mapping.
  std::u16string step, error;
  shared_ = services_.OpenMapping(mapping_name_, &step, &error);
  if (shared_ == nullptr) {
    services_.Trace(platform::Format(u"[%s_PortSentry].%s FAIL, Error Code : ", program_name_, step) + error);
    FailStartup(platform::Format(u"[%s_PortSentry].%s FAIL, Please Restart Program !!\n", program_name_, step));
    return false;
  }
  // 8. Settings.
  if (services_.LoadMPSettingIni(settings_) == 0) {
    FailStartup(u"[OnInitDialog].Load MP Setting Ini File Fail !!");
    return false;
  }
  // 9. Shared table and its header.
  std::memset(shared_->Slot, 0, sizeof shared_->Slot);
  // Runs after the slots are zeroed; the other way round, the zeroing would wipe the placement
  // values set here.
  for (UsbDeviceRecord& r : shared_->Slot) ResetSlotPlacement(r);
  SharedDeviceTableHeader& h = shared_->Header;
  // PortSentry sends its messages to this window, so the handle must be in the header before the
  // refresh in step 26 asks for every attached device.
  h.hNotifyWnd = hwnd_;
  h.bTarnwellCustom_2x4Hub = services_.ReadProfileInt(u"DIDero", u"bTarnwellCustom_2x4Hub", 0, settings_path_);
  h.bGetDescOnDevArrival = services_.ReadProfileInt(u"DIDero", u"bGetDescOnDevArrival", 0, settings_path_);
  h.bOnlyScanVXDev = services_.ReadProfileInt(u"DIDero", u"bOnlyScanVXDev", 1, settings_path_);
  h.ReverseSortingBoardPortIndex =
      services_.ReadProfileInt(u"DIDero", u"ReverseSortingBoardPortIndex", 0, settings_path_);
  switch (settings_.DIDeroOption.VendorIndex) {
    case 0: h.PortsPerBoard = 16; break;
    case 1: h.PortsPerBoard = 32; break;
    case 3: h.PortsPerBoard = 16; break;
    default: h.PortsPerBoard = 8;
  }
  h.bNoSerialSortingBoard = services_.ReadProfileInt(u"DIDero", u"bNoSerialSortingBoard", 0, settings_path_);
  window::SetMainWindow(hwnd_);
  // 10. Pop-up closer.
  services_.InstallPopupHook();
  hook_installed_ = true;
  // 11. Colours and fonts.
  hub_layout_ = {};
  button_font_ = QFont("Consolas");
  button_font_.setPixelSize(20);
  button_font_.setBold(true);
  // 12. MP clock.
  mp_clock_->setText(ui::ToQ(Text(75) + u"   00:00:00"));
  // 13. Screen.
  QSize desk = ui::DesktopSize();
  // Either dimension is enough: 800 x 600 and 1024 x 600 count as small, 1024 x 768 does not. A
  // small screen also forces VendorIndex to 0, whatever the settings file says.
  small_screen_ = desk.width() < 801 || desk.height() < 601;
  if (small_screen_) settings_.DIDeroOption.VendorIndex = 0;
  if (small_screen_) ApplyCompactLayout();
  else LayoutBoard(1);
  // 14. QC settings.
  services_.LoadQCSettingIni(settings_);
  // 15. Action item.
  {
    QSignalBlocker block(action_combo_);
    action_combo_->clear();
    // The position in the list is the stored ActionItem value, so the order of these texts is part
    // of the settings' meaning. Position 3 is the one that other methods test for QC.
    for (int e : {15, 16, 17, 18}) action_combo_->addItem(ui::ToQ(Text(e)));
    action_combo_->setCurrentIndex(settings_.DIDeroOption.ActionItem);
  }
  // The signals were blocked while the list was filled, so the handler is called by hand to bring
  // the window in line with the chosen item.
  OnActionItemChange();
  // 16. Location mode.
  {
    QSignalBlocker block(location_combo_);
    location_combo_->clear();
    for (int e : {84, 85, 87, 88}) location_combo_->addItem(ui::ToQ(Text(e)));
    location_combo_->setCurrentIndex(settings_.DIDeroOption.LocationMode);
  }
  // 17. Check boxes.
  auto_mp_->setText(ui::ToQ(Text(small_screen_ ? 91 : 20)));
  auto_mp_->setChecked(settings_.DIDeroOption.DoAutoMP != 0);
  reserve_->setText(ui::ToQ(Text(small_screen_ ? 92 : 21)));
  reserve_->setChecked(settings_.DIDeroOption.ManualRefresh != 0);
  erase_fw_->hide();
  erase_fw_->setText(ui::ToQ(Text(small_screen_ ? 94 : 23)));
  erase_fw_->setChecked(settings_.DIDeroOption.bEraseFWCodeAfterMP != 0);
  check_1318_->setText("Switch Port Num");
  check_1318_->setChecked(false);
  setting_group_->setTitle(ui::ToQ(Text(24)));
  start_->setText(ui::ToQ(Text(10)));
  setting_->setText(ui::ToQ(Text(11)));
  refresh_->setText(ui::ToQ(Text(12)));
  stop_->setText(ui::ToQ(Text(13)));
  // 18. Worker pool.
  pool_ = services_.CreatePool(&settings_);
  // Without a pool the window still opens, but nothing can be started: the start callbacks test
  // `pool_` and report failure to the board.
  if (pool_) {
    // The jobs' texts in the window's UI language.
    pool_->SetUiLanguage(text_language_);
    pool_->Initialize();
  }
  // 19. Captions and the remote link.
  ApplySettingToUI();
  // 20. The board.
  n_ = GetBoardPortCount(settings_.DIDeroOption.VendorIndex);
  // The port count is taken this late because step 13 may have changed VendorIndex. SetUpPort
  // needs the button font from step 11 as well.
  board_.SetBoardPorts(n_);
  for (int p = 0; p < n_; ++p) SetUpPort(p);
  locating_ = false;
  // 21. Location map.
  if (settings_.DIDeroOption.LocationMode == 2 || settings_.DIDeroOption.LocationMode == 3) {
    // Modes 2 and 3 need the location file. Without it the mode falls back to 0, and the 0 is
    // written to the settings file too, so the next start does not ask for a map again.
    if (services_.FileExists(location_path_)) {
      LoadPortLocationMap();
    } else {
      location_path_.clear();
      settings_.DIDeroOption.LocationMode = 0;
      services_.WriteProfileString(u"DIDero", u"LocationMode", u"0", settings_path_);
    }
  }
  {
    // The combo box was filled before the map was looked for, so its selection is set again in
    // case the mode has fallen back to 0.
    QSignalBlocker block(location_combo_);
    location_combo_->setCurrentIndex(settings_.DIDeroOption.LocationMode);
  }
  // 22. Port text font.
  ChoosePortTextFont(show_all == 1);
  // 23. Station log.
  if (services_.ReadProfileInt(u"DIDero", u"EnableLogResult", 0, settings_path_) != 0) {
    // The log's path is built from the time taken in step 6, while `start_time_` is read afresh
    // here.
    std::u16string log = settings::StationLogPath(t, services_.ComputerName());
    start_time_ = services_.Now();
    services_.OpenStationLog(log);
  }
  // 24. Trigger program.
  if (!services_.TriggerWindowPresent()) {
    std::u16string program = program_folder_ + u"QV520MPTrigger.exe";
    // The '^' divides folder from file name, so both travel in one argument: folder "C:\App\" and
    // program "X" give "C:\App\^X.exe". A trigger program that does not start is only traced;
    // start-up goes on.
    std::u16string argument = program_folder_ + u"^" + program_name_ + u".exe";
    if (!services_.StartProgram(program, argument))
      services_.Trace(platform::Format(u"[ERROR].ShellExecuteEx(%s) FAIL !!\n", program));
  }
  // 25. Foreground.
  raise();
  activateWindow();
  // 26. Every attached device.
  services_.RefreshAllUSBDevice(1, 1, 1);
  // 27. Monitor thread.
  NoteBoardState();
  if (monitor_) monitor_->Start();
  return true;
}

int CVXMPDlg::DoModal() {
  if (!OnInitDialog()) return 0;
  return exec();
}

// Gives a port its empty look and the idle state together, so that button, labels and board agree.
// The button stays disabled until ShowButtonForEntry finds a device path in the port's entry.
void CVXMPDlg::SetUpPort(int p) {
  port_buttons_[p]->setEnabled(false);
  port_buttons_[p]->setFont(button_font_);
  port_buttons_[p]->setText(ui::ToQ(PortNumberText(p)));
  port_buttons_[p]->SetIcon(IdlePortIcon());
  port_buttons_[p]->SetColors(ui::Rgb(240, 240, 240), 0);
  board_.set_port_state(p, kPortIdle);
  port_main_[p]->SetTextColor(kIdleTextColor);
  port_sub_[p]->SetTextColor(kIdleTextColor);
  port_main_[p]->SetBkColor(kIdleBkColor);
  port_sub_[p]->SetBkColor(kIdleBkColor);
}

// Show-all mode wins over the board type. After that, VendorIndex 1, the 32-port board, gets the
// smaller 11-pixel face and the other boards 12 pixels.
void CVXMPDlg::ChoosePortTextFont(bool show_all) {
  if (show_all) SetPortTextFont("Arial", 20);
  else if (settings_.DIDeroOption.VendorIndex == 1) SetPortTextFont("Arial", 11);
  else SetPortTextFont("Verdana", 12);
}

void CVXMPDlg::SetPortTextFont(const QString& face, int size) {
  main_font_ = QFont(face);
  main_font_.setPixelSize(size);
  main_font_.setWeight(QFont::DemiBold);
  // Boards with fewer than 32 ports set the first 16 labels, the 8-port board included. Only the
  // main labels are touched; the second line takes its font in RepaintPorts.
  for (int p = 0; p < (n_ == 32 ? 32 : 16); ++p) port_main_[p]->SetLabelFont(main_font_);
}

void CVXMPDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = menu.addAction(QString("About %1...").arg(ui::ToQ(program_name_)));
  if (menu.exec(event->globalPos()) == about) {
    ui::Dialog box(this);
    box.setWindowTitle(QString("About %1").arg(ui::ToQ(program_name_)));
    auto* layout = new QVBoxLayout(&box);
    auto* label = new QLabel(ui::ToQ(u"QV520DIDero  V." + version_), &box);
    ui::SetControlId(label, idc::kAboutVersion);
    layout->addWidget(label);
    box.exec();
  }
}

// ---- messages ----

platform::LResult CVXMPDlg::WindowProc(std::uint32_t message, platform::WParam w, platform::LParam l) {
  platform::LResult result = 0;
  // Once the device table is gone, what still arrives changes nothing.
  if (ending_ && GetUIDeviceTable() == nullptr) return 0;
  if (message == kArrivalResultMsg) {
    ApplyArrival();
  } else if (message == platform::kWmTimer) {
    if (w == 1) OnLocateTimer();
  } else if (message == platform::kWmUser + 0x202) {
    ApplyThreadResults();
  } else if (message == platform::kWmUser + 0x203) {
    ApplyDownloadResult();
  } else {
    auto it = message_kinds_.find(message);
    // An unknown message leaves at once, without the repaint, the state note and the observer call
    // that follow a handled one.
    if (it == message_kinds_.end()) return 0;
    switch (it->second) {
      case kArrival: result = OnUsbDeviceArrival(static_cast<int>(w), false); break;
      case kExistArrival: result = OnUsbDeviceArrival(static_cast<int>(w), true); break;
      case kVolumeArrival: result = OnUsbVolumeArrival(static_cast<int>(w)); break;
      case kRemove:
        // Both parameters are pointers to the sender's text. The handler copies the strings
        // through Field and keeps neither pointer.
        result = OnUsbDeviceRemove(reinterpret_cast<const char16_t*>(w),
                                   reinterpret_cast<const char16_t*>(l));
        break;
      case kFreeSpace:
        // Marks the end of a refresh; OnBnClickedButtonRefresh clears this flag before it asks for
        // a new one.
        refresh_ended_ = true;
        result = 1;
        break;
      case kRefreshPortInfo: result = 1; break;
      case kShowMsg: result = OnShowMsgToPort(reinterpret_cast<const _stShowMsgToPort*>(w)); break;
      case kSuccess: result = OnAddMPSuccessCount(static_cast<int>(w), l); break;
      case kFail: result = OnAddMPFailCount(static_cast<int>(w), l); break;
      case kCloseAP: result = OnCloseAPFromHandler(); break;
      case kSwitchHighSpeed:
        result = OnSwitchToHighSpeed(static_cast<int>(w), static_cast<int>(l));
        break;
      case kHandlerStart:
        // The parameter is the address of a std::u16string, so the sender must live in this
        // process and keep the string alive during the call. A 0 is ignored.
        if (w != 0) OnHandlerStartMP(*reinterpret_cast<const std::u16string*>(w));
        break;
      case kHandlerStop: OnHandlerStopMP(); break;
      case kHandlerAutoDownload:
        if (w != 0) OnHandlerAutoDownload(*reinterpret_cast<const std::u16string*>(w));
        break;
      case kHandlerDownloadIni:
        if (w != 0) OnHandlerDownloadIni(*reinterpret_cast<const std::u16string*>(w));
        break;
    }
  }
  RepaintPorts();
  NoteBoardState();
  if (observer_) observer_();
  return result;
}

// What counts is the device path: an entry with an instance id but no path holds no device. A port
// out of range or a missing table gives false, so callers may pass a port number straight from a
// message.
bool CVXMPDlg::HoldsDevice(int port) const {
  UIDeviceTable* t = GetUIDeviceTable();
  if (t == nullptr || port < 0 || port >= 32) return false;
  char16_t id[kPathChars], handle[kPathChars];
  return t->ReadPaths(port, id, handle) && handle[0] != 0;
}

// Returns 1 when the drive was taken up and 0 when it was ignored. The two kinds of arrival differ
// for incomplete records: in show-all mode an existing drive is accepted even without ids, while a
// new one always needs both InstanceID and DriverKeyName.
platform::LResult CVXMPDlg::OnUsbDeviceArrival(int slot, bool existing) {
  if (shared_ == nullptr || slot < 0 || slot >= kSlots || ending_) return 0;
  // PortSentry holds its table lock while it waits here: the slot is whole.
  auto local = std::make_unique<UsbDeviceRecord>();
  std::memcpy(local.get(), &shared_->Slot[slot], sizeof *local);
  // Starts from a blank context, so nothing of the slot's previous drive gets into the new
  // thread's copy.
  contexts_[slot] = ArrivalContext{};
  contexts_[slot].slot = static_cast<std::uint8_t>(slot);
  const bool show_all = settings_.DIDeroOption.bShowAllUSBStorageDev == 1;
  const bool empty = local->InstanceID[0] == 0 || local->DriverKeyName[0] == 0;
  if (existing) {
    if (show_all || (!empty && IsVXDevice(local->InquiryData) == 1)) {
      StartArrivalThread(slot);
      return 1;
    }
    return 0;
  }
  if (empty) return 0;
  // While ports are being located, an arrival only tells which socket was used. No thread is
  // started, the drive is not placed, and its maker tag is not asked for.
  if (locating_) {
    RecordLocatedPort(*local);
    return 1;
  }
  if (show_all || IsVXDevice(local->InquiryData) == 1) {
    StartArrivalThread(slot);
    return 1;
  }
  return 0;
}

platform::LResult CVXMPDlg::OnUsbVolumeArrival(int slot) {
  if (shared_ == nullptr || slot < 0 || slot >= kSlots) return 0;
  auto local = std::make_unique<UsbDeviceRecord>();
  std::memcpy(local.get(), &shared_->Slot[slot], sizeof *local);
  if (settings_.DIDeroOption.bShowAllUSBStorageDev != 1 &&
      (local->InstanceID[0] == 0 || local->DriverKeyName[0] == 0 || IsVXDevice(local->InquiryData) != 1))
    return 0;
  UIDeviceTable* t = GetUIDeviceTable();
  if (t == nullptr) return 0;
  auto entry = std::make_unique<UsbDeviceRecord>();
  // The port is found by instance id, and the search ends at the first match. If no port holds the
  // drive yet, nothing changes and the result is still 1.
  for (int p = 0; p < n_; ++p) {
    if (!t->Read(p, *entry) || Field(entry->InstanceID) != Field(local->InstanceID)) continue;
    t->Place(p, *local);  // the whole shared record over the entry
    ShowButtonForEntry(p, *local);
    break;
  }
  return 1;
}

// Only the first drive letter is looked at. A drive without one, or with something other than A to
// Z or a to z, shows the port number instead.
void CVXMPDlg::ShowButtonForEntry(int p, const UsbDeviceRecord& e) {
  if (p < 0 || p >= n_) return;
  char16_t letter = e.tchDriveLetter[0];
  bool is_letter = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
  port_buttons_[p]->setText(ui::ToQ(is_letter ? std::u16string(1, letter) : PortNumberText(p)));
  port_buttons_[p]->SetIcon(QPixmap());
  port_buttons_[p]->setEnabled(e.DeviceHandle[0] != 0);
}

// `driver_key` only has to be non-empty; the port is found by instance id alone. The removal is
// recorded before the table is searched, so it also counts for a drive that an arrival thread is
// still working on.
platform::LResult CVXMPDlg::OnUsbDeviceRemove(const char16_t* instance_id, const char16_t* driver_key) {
  if (instance_id == nullptr || driver_key == nullptr) return 0;
  std::u16string id = Field(instance_id), key = Field(driver_key);
  if (id.empty() || key.empty()) return 0;
  // Arrival passes that began before this removal must not bring the drive back.
  removed_at_[id] = removal_seq_.fetch_add(1) + 1;
  UIDeviceTable* t = GetUIDeviceTable();
  if (t == nullptr) return 1;
  auto entry = std::make_unique<UsbDeviceRecord>();
  for (int i = 0; i < n_; ++i) {
    if (!t->Read(i, *entry) || entry->InstanceID[0] == 0 || Field(entry->InstanceID) != id) continue;
    t->Clear(i);
    board_.PortRemoved(i, reserve_->isChecked(), id);
    port_buttons_[i]->setText(ui::ToQ(PortNumberText(i)));
    port_buttons_[i]->setEnabled(false);
    break;
  }
  return 1;
}

// Example: a thread starts with the counter at 4, then its drive is removed and recorded as 5. As
// 5 > 4, the result is dropped. If the drive comes back, its new thread starts with 5, and 5 > 5
// is false, so that result is accepted. An id that was never removed gives false.
bool CVXMPDlg::RemovedSince(const char16_t* instance_id, std::uint64_t seen) const {
  auto it = removed_at_.find(Field(instance_id));
  return it != removed_at_.end() && it->second > seen;
}

void CVXMPDlg::StartArrivalThread(int slot) {
  // Finished threads are joined as new ones start.
  for (auto it = arrival_threads_.begin(); it != arrival_threads_.end();) {
    if ((*it)->Finished()) it = arrival_threads_.erase(it);
    else ++it;
  }
  // Copied here because another arrival in the same slot may reset `contexts_[slot]` while the
  // thread runs. The port count is captured by value for the same reason.
  ArrivalContext c = contexts_[slot];  // the thread's own copy
  // Read before the thread starts, so a removal at any later moment gets a higher number and is
  // noticed.
  std::uint64_t seen = removal_seq_.load();
  int n = n_;
  // Counted before the thread exists, so ArrivalsInFlight has no gap in which a starting thread is
  // missed. If the start fails, the count is taken back.
  arrivals_running_.fetch_add(1);
  auto thread = platform::Thread::Start([this, c, seen, n] {
    ArrivalThreadBody(c, seen, n);
    arrivals_running_.fetch_sub(1);
  });
  if (!thread) {
    arrivals_running_.fetch_sub(1);
    return;
  }
  arrival_threads_.push_back(std::move(thread));
}

// Runs outside the window thread and touches no widget. Reading and writing tags stays here, so a
// slow drive does not hold up the window. A valid tag names the port directly; without one, the
// data for a full placement pass is collected.
void CVXMPDlg::ArrivalThreadBody(ArrivalContext c, std::uint64_t removals_seen, int n) {
  auto result = std::make_unique<ArrivalResult>();
  result->removals_seen = removals_seen;
  auto copies = std::make_unique<UsbDeviceRecord[]>(kSlots);
  // A failed copy ends the thread without a result or a message, so this arrival changes nothing
  // on the window.
  if (services_.CopySharedSlots(copies.get()) == 0) return;
  const UsbDeviceRecord& local = copies[c.slot];
  std::u16string model, path;
  std::uint8_t port = 0;
  std::uint16_t state = 0;
  if (ParsePortTag(&port, &state, n, local.DeviceHandle, &model, &path) == 1) {
    c.port = port;
    c.state = state;
    c.model = model;
    c.path = path;
    // Only the low byte of the state holds the letter. ApplyTagPlacement tests the same byte in
    // the context, which still holds 'W' after this rewrite.
    if ((state & 0xFF) == 'W') {
      // The tag is rewritten with 'I' for the port it names.
      auto tag = device::BuildPortTag(u"520", port, u'I', path);
      WritePortTag(local.DeviceHandle, tag.data());
    }
    result->kind = ArrivalResult::kTag;
    result->record = std::make_unique<UsbDeviceRecord>();
    std::memcpy(result->record.get(), &local, sizeof local);
  } else {
    // The placement pass: the tag of every device the rules may look at.
    result->kind = ArrivalResult::kPass;
    // Each device path is read once: empty slots and paths already in the map are skipped. The
    // result is kept by path, so the window thread can look it up without touching a drive.
    for (int s = 0; s < kSlots; ++s) {
      std::u16string handle = Field(copies[s].DeviceHandle);
      if (copies[s].InstanceID[0] == 0 || handle.empty() || result->tags.count(handle)) continue;
      result->tags[handle] = ParsePortTag(nullptr, nullptr, n, handle.c_str(), nullptr, nullptr) == 1;
    }
    // Drives already placed on a port may be absent from the copied slots, so their paths are read
    // too unless the map has them.
    if (UIDeviceTable* t = GetUIDeviceTable()) {
      char16_t id[kPathChars], handle[kPathChars];
      for (int p = 0; p < n; ++p) {
        if (!t->ReadPaths(p, id, handle) || handle[0] == 0 || result->tags.count(Field(handle))) continue;
        result->tags[Field(handle)] = ParsePortTag(nullptr, nullptr, n, handle, nullptr, nullptr) == 1;
      }
    }
    result->snapshot = std::move(copies);
  }
  result->context = c;
  {
    std::lock_guard<std::mutex> lock(arrivals_mu_);
    arrivals_.push_back(std::move(result));
  }
  // Posted only after the result is in the queue, so the window does not look too early. Posting
  // does not wait for the window, so the thread can finish while the window is busy.
  platform::PostMessage(hwnd_, kArrivalResultMsg, 0, 0);
}

// Adds running threads and waiting results. A thread queues its result before it lowers the count,
// so for a moment one arrival may count twice, but it cannot be missed between the two.
int CVXMPDlg::ArrivalsInFlight() const {
  std::lock_guard<std::mutex> lock(arrivals_mu_);
  return arrivals_running_.load() + static_cast<int>(arrivals_.size());
}

// Takes one result per message, oldest first. The lock covers only the removal from the queue, so
// arrival threads can go on queuing while the placement runs. Once the window is ending, results
// are taken and thrown away.
void CVXMPDlg::ApplyArrival() {
  std::unique_ptr<ArrivalResult> r;
  {
    std::lock_guard<std::mutex> lock(arrivals_mu_);
    if (arrivals_.empty()) return;
    r = std::move(arrivals_.front());
    arrivals_.pop_front();
  }
  if (ending_) return;
  if (r->kind == ArrivalResult::kTag) ApplyTagPlacement(*r);
  else ApplyPlacementPass(*r);
}

void CVXMPDlg::ApplyTagPlacement(ArrivalResult& r) {
  UIDeviceTable* t = GetUIDeviceTable();
  const ArrivalContext& c = r.context;
  if (t == nullptr || c.port >= 32 || RemovedSince(r.record->InstanceID, r.removals_seen)) return;
  UsbDeviceRecord& rec = *r.record;
  // The shared record knows nothing of the tag, so the port and path that the tag gave are written
  // into it before it goes into the table.
  rec.UIPortIndex = c.port;
  CopyField(rec.TopologyPath, c.path);
  t->Place(c.port, rec);
  // For a tag that read 'W' only the button is updated: the port's texts stay, and no delayed
  // start is triggered. Other tags go through ShowDevicePort, which can do both.
  if ((c.state & 0xFF) == 'W') {
    ShowButtonForEntry(c.port, rec);
  } else if (c.port < n_) {
    ShowDevicePort(c.port);
  }
}

// Turns the thread's snapshot and the present table into input for PlanPlacement, then carries the
// plan out. The decisions are made there; this method filters, copies and executes.
void CVXMPDlg::ApplyPlacementPass(ArrivalResult& r) {
  UIDeviceTable* t = GetUIDeviceTable();
  if (t == nullptr) return;
  const bool show_all = settings_.DIDeroOption.bShowAllUSBStorageDev == 1;
  PlacementInput in;
  for (int s = 0; s < kSlots; ++s) {
    UsbDeviceRecord& rec = r.snapshot[s];
    if (rec.InstanceID[0] == 0) continue;
    if ((!show_all && IsVXDevice(rec.InquiryData) != 1) || RemovedSince(rec.InstanceID, r.removals_seen)) {
      // A foreign drive, or one removed since the thread started, is blanked and its view left at
      // the default, so the plan has no drive to place from this slot.
      std::memset(&rec, 0, sizeof rec);
      continue;
    }
    auto tag = r.tags.find(Field(rec.DeviceHandle));
    in.snapshot[s] = ViewOf(rec, tag != r.tags.end() && tag->second);
  }
  auto entry = std::make_unique<UsbDeviceRecord>();
  for (int p = 0; p < kBoardPortsMax; ++p) {
    if (!t->Read(p, *entry) || entry->InstanceID[0] == 0) continue;
    auto tag = r.tags.find(Field(entry->DeviceHandle));
    in.ports[p] = ViewOf(*entry, tag != r.tags.end() && tag->second);
    in.ports[p].hubs.clear();
  }
  for (int p = 0; p < kBoardPortsMax; ++p) {
    // Port states and topologies are read now and not in the thread, so the plan works with the
    // board as it is when the steps are applied.
    in.port_state[p] = board_.port_state(p);
    in.topology_hs[p] = jobs::GetPortTopology(p, false);
    in.topology_ss[p] = jobs::GetPortTopology(p, true);
  }
  in.hub_layout = hub_layout_;
  in.location = location_table_;
  in.board_ports = n_;
  in.location_mode = settings_.DIDeroOption.LocationMode;
  in.hub_block = settings_.DIDeroOption.bPortNumberForPortIdxByPlugSeq_Hub;
  PlacementPlan plan = PlanPlacement(std::move(in));
  // The layout found by this pass is kept as input for the next one, so hubs keep their place from
  // one arrival to another.
  hub_layout_ = plan.hub_layout;
  for (const PlacementStep& step : plan.steps) {
    if (step.kind == PlacementStep::kReset) {
      ResetPort(step.port);
    } else {
      // The step names a slot of the snapshot, not of shared memory, so what is stored is the same
      // record the plan was made from. The table is filled first, because ShowDevicePort reads the
      // entry back.
      t->Place(step.port, r.snapshot[step.slot]);
      board_.set_port_state(step.port, kPortIdle);
      ShowDevicePort(step.port);
    }
  }
}

void CVXMPDlg::ResetPort(int q) {
  if (UIDeviceTable* t = GetUIDeviceTable()) t->Clear(q);
  // The table has entries beyond the board's ports. These are cleared as well, but they have no
  // visible button or text to reset.
  if (q >= n_) return;
  port_buttons_[q]->setText(ui::ToQ(PortNumberText(q)));
  port_buttons_[q]->setEnabled(false);
  board_.ClearTexts(q);
}

void CVXMPDlg::ShowDevicePort(int p) {
  UIDeviceTable* t = GetUIDeviceTable();
  auto entry = std::make_unique<UsbDeviceRecord>();
  if (t == nullptr || p < 0 || p >= n_ || !t->Read(p, *entry)) return;
  // The drive a rollback re-enumerated keeps its job's result on the port.
  const bool returned = board_.PortReturned(p, Field(entry->InstanceID));
  BuildPortStatusText(p, !returned);
  ShowButtonForEntry(p, *entry);
  // EnableRunControls(false) disables both Auto MP and Start, so this combination means that an
  // automatic run is under way. A drive plugged in now starts by itself after the set delay. Start
  // alone can also be disabled by show-all mode, which is why both are tested.
  if (auto_mp_->isChecked() && !auto_mp_->isEnabled() && !start_->isEnabled() && port_threads_)
    port_threads_->StartDelayedStart(p, settings_.OtherSetting.AutoMPDelayTime);
}

platform::LResult CVXMPDlg::OnShowMsgToPort(const _stShowMsgToPort* record) {
  if (record == nullptr) return 0;
  // Read while the worker waits in its send: the record lives only that long.
  PortMessage m = ReadPortMessage(record);
  const bool shown = board_.ShowMessage(m, HoldsDevice(m.port), locating_);
  if (record_observer_ && m.port >= 0 && m.port < kBoardPortsMax) record_observer_(m, shown);
  return 0;
}

platform::LResult CVXMPDlg::OnAddMPSuccessCount(int port, std::intptr_t value) {
  // `last` tells that the run's final result has come in. The handler then gets its report before
  // the controls are set from the board's state below.
  const bool last = board_.AddSuccess(port, value, HoldsDevice(port), auto_mp_->isChecked());
  NoteRemoteEnd(port);
  if (count_observer_ && port >= 0 && port < kBoardPortsMax) count_observer_(port, true, value);
  if (last)
    ReportResultToHandler();
  EnableRunControls(board_.controls_enabled());
  return 0;
}

platform::LResult CVXMPDlg::OnAddMPFailCount(int port, std::intptr_t code) {
  const bool last = board_.AddFail(port, code, HoldsDevice(port), auto_mp_->isChecked());
  NoteRemoteEnd(port);
  if (count_observer_ && port >= 0 && port < kBoardPortsMax) count_observer_(port, false, code);
  if (last)
    ReportResultToHandler();
  EnableRunControls(board_.controls_enabled());
  return 0;
}

void CVXMPDlg::RepaintPorts() {
  // Only ports the board lists as changed are redrawn. Ports past the board's size are passed
  // over, as their labels are not in use.
  for (int p : board_.TakeChanged()) {
    if (p >= n_) continue;
    const PortDisplay& d = board_.display(p);
    port_main_[p]->SetText(d.main.text);
    port_main_[p]->SetTextColor(d.main.color);
    port_main_[p]->SetBkColor(d.main.mark ? kMarkBkColor : kIdleBkColor);
    port_main_[p]->SetCenterImage(d.main.centred);
    port_sub_[p]->SetText(d.sub.text);
    port_sub_[p]->SetTextColor(d.sub.color);
    port_sub_[p]->SetBkColor(d.sub.mark ? kMarkBkColor : kIdleBkColor);
    port_sub_[p]->SetCenterImage(d.sub.centred);
    // A size of 0 means no request, and the label keeps the font it has.
    if (d.sub.font_size != 0) {
      QFont f("Courier New");
      f.setPixelSize(d.sub.font_size);
      port_sub_[p]->SetLabelFont(f);
    }
  }
}

// ---- run control ----

void CVXMPDlg::EnableRunControls(bool enable) {
  // `stop_` is missing from this list on purpose of the run: it must stay usable while the other
  // controls are locked.
  for (QWidget* w : std::initializer_list<QWidget*>{start_, setting_, refresh_, action_combo_,
                                                    location_combo_, auto_mp_, reserve_, check_1318_,
                                                    erase_fw_})
    w->setEnabled(enable);
  // The board keeps the same state, because the success and fail handlers read it back through
  // controls_enabled().
  board_.EnableRunControls(enable);
}

// Brings the drive letters up to date before a QC run. If the refresh does not return 1, the table
// and the letters for the jobs stay as they were.
void CVXMPDlg::QcRefreshLetters() {
  if (services_.RefreshAllUSBDevice(1, 1, 0) != 1 || shared_ == nullptr) return;
  UIDeviceTable* t = GetUIDeviceTable();
  auto entry = std::make_unique<UsbDeviceRecord>();
  for (int p = 0; p < kBoardPortsMax && t; ++p) {
    if (!t->Read(p, *entry) || entry->InstanceID[0] == 0) continue;
    for (const UsbDeviceRecord& s : shared_->Slot) {
      if (Field(s.InstanceID) != Field(entry->InstanceID)) continue;
      t->Place(p, s);
      // Read again after Place, so the letters passed on below are the new ones and not those read
      // at the top of the loop.
      t->Read(p, *entry);
      break;
    }
    // The whole row: a letter the drive no longer has must not stay.
    const char16_t* l = entry->tchDriveLetter;
    jobs::g_PortDriveLetters.Set(p, {l[0], l[1], l[2]});
  }
}

// While ports are being located this button finishes the procedure instead. Otherwise the port
// count is taken anew, since the settings may name another board type by now.
void CVXMPDlg::OnBnClickedButtonStartMP() {
  if (locating_) {
    FinishLocation();
    return;
  }
  n_ = GetBoardPortCount(settings_.DIDeroOption.VendorIndex);
  board_.SetBoardPorts(n_);
  // A remote command brings one character per port. With the mask "1011", ports 0, 2 and 3 may
  // start, while port 1 and every port from 4 on may not, as the mask ends there. Without a
  // pending remote command each port is selected.
  auto selected = [this](int p) {
    if (!remote_pending_) return true;
    return p < static_cast<int>(remote_mask_.size()) && remote_mask_[p] != u'0' && remote_mask_[p] != 0;
  };
  bool any = false;
  for (int p = 0; p < n_ && !any; ++p) any = HoldsDevice(p) && selected(p);
  // Nothing can start. In communication modes 1 and 2 the handler is still sent a report, so its
  // command does not go unanswered.
  if (!any) {
    remote_pending_ = false;
    if (settings_.RemoteIOSetting.CommMode == 1 || settings_.RemoteIOSetting.CommMode == 2)
      ReportResultToHandler();
    return;
  }
  if (settings_.DIDeroOption.ActionItem == 3) QcRefreshLetters();
  board_.SetActionItem(settings_.DIDeroOption.ActionItem);
  board_.StartMP([this](int p) { return HoldsDevice(p); }, selected,
                 [this](int p) { return pool_ && pool_->AddWorkItem(static_cast<std::uint8_t>(p)) != 0; });
  // Locked only if at least one job is running; if the pool took none, no result would come in to
  // unlock the controls again.
  if (board_.running() > 0) EnableRunControls(false);
  // A button click does not pass through WindowProc, so the repaint, the state note and the
  // observer call are made here.
  RepaintPorts();
  NoteBoardState();
  if (observer_) observer_();
}

void CVXMPDlg::OnBnClickedButtonStopMP() {
  if (pool_) pool_->StopAll();
  // With Auto MP checked the controls come back at once and not with the last result. Enabling
  // Auto MP also ends the automatic start in ShowDevicePort, which needs that box to be disabled.
  if (auto_mp_->isChecked()) EnableRunControls(true);
}

void CVXMPDlg::OnBnClickedButtonRefresh() {
  if (locating_) {
    SkipLocatedPort();
    return;
  }
  // Loading replaces the settings, so the current serial number count is saved here and put back
  // afterwards; otherwise it would fall back to the file's value.
  const std::uint64_t sn_count = settings_.ProductInfo.SNCount;
  if (services_.LoadMPSettingIni(settings_) == 0) {
    services_.Prompts().MessageBox(this, u"[OnBnClickedButtonRefresh].Load MP Setting Ini File Fail !!",
                                   program_name_, ui::Buttons::kOk);
    return;
  }
  settings_.ProductInfo.SNCount = sn_count;
  services_.LoadQCSettingIni(settings_);
  ApplySettingToUI();
  int selection = location_combo_->currentIndex();
  if (selection == 2 || selection == 3) {
    if (services_.FileExists(program_folder_ + u"PortLocation.ini")) {
      LoadPortLocationMap();
      // The mode comes from the combo box, not from the file just loaded, so a choice made on the
      // window survives the refresh.
      settings_.DIDeroOption.LocationMode = static_cast<BYTE>(selection);
    } else {
      settings_.DIDeroOption.LocationMode = 0;
      QSignalBlocker block(location_combo_);
      location_combo_->setCurrentIndex(0);
    }
  } else {
    for (int p = 0; p < n_; ++p) {
      port_buttons_[p]->setText(ui::ToQ(PortNumberText(p)));
      port_buttons_[p]->setEnabled(false);
      port_buttons_[p]->SetIcon(QPixmap());
    }
  }
  board_.Refresh();
  mp_clock_->setText(ui::ToQ(Text(75) + u"   00:00:00"));
  if (settings_.DIDeroOption.DoJump0BeforeRefresh == 1 && port_threads_) {
    // Each port's thread copies the path before the table is cleared below.
    UIDeviceTable* jt = GetUIDeviceTable();
    char16_t id[kPathChars], handle[kPathChars];
    for (int p = 0; p < n_ && jt; ++p)
      if (jt->ReadPaths(p, id, handle) && handle[0] != 0)
        port_threads_->StartJump0(p, std::u16string(platform::FieldText(handle, kPathChars)));
  }
  // Clears 64 entries, more than any board has ports, so no drive from an earlier and larger
  // layout remains.
  if (UIDeviceTable* t = GetUIDeviceTable())
    for (int p = 0; p < 64; ++p) t->Clear(p);
  if (shared_ != nullptr) {
    SharedDeviceTableHeader& h = shared_->Header;
    h.bTarnwellCustom_2x4Hub = settings_.DIDeroOption.bTarnwellCustom_2x4Hub;
    h.bGetDescOnDevArrival = settings_.DIDeroOption.bGetDescOnDevArrival;
    h.bOnlyScanVXDev = settings_.DIDeroOption.bOnlyScanVXDev;
    h.ReverseSortingBoardPortIndex = settings_.DIDeroOption.ReverseSortingBoardPortIndex;
    h.bNoSerialSortingBoard = settings_.DIDeroOption.bNoSerialSortingBoard;
    // Cleared before the refresh is asked for. Done afterwards, it could wipe out an end message
    // that had already come in.
    refresh_ended_ = false;
    services_.RefreshAllUSBDevice(1, 1, 1);
  }
  RepaintPorts();
}

// The commands are offered with an enabled flag each: start and status only while the port is not
// running, stop at any time. If `menu_chooser_` is set, it gets this list and picks the command in
// place of the pop-up menu.
void CVXMPDlg::OnPortButton(int control_id) {
  int port = control_id - idc::kPortButton;
  if (port < 0 || port >= n_) return;
  const bool running = board_.port_state(port) == kPortRunning;
  std::vector<std::pair<int, bool>> items = {
      {kCmdPortStart, !running}, {kCmdPortStatus, !running}, {kCmdPortStop, true}};
  int command = 0;
  if (menu_chooser_) {
    command = menu_chooser_(items);
  } else {
    QMenu menu(this);
    QAction* start = menu.addAction(ui::ToQ(Text(10)));
    QAction* status = menu.addAction(ui::ToQ(Text(14)));
    QAction* stop = menu.addAction(ui::ToQ(Text(13)));
    start->setEnabled(!running);
    status->setEnabled(!running);
    QWidget* b = port_buttons_[port];
    QAction* chosen = menu.exec(b->mapToGlobal(b->rect().bottomLeft()));
    // A dismissed menu returns a null action, which matches none of the three and gives 0, so no
    // command is run.
    command = chosen == start ? kCmdPortStart : chosen == status ? kCmdPortStatus : chosen == stop ? kCmdPortStop : 0;
  }
  if (command != 0) PortCommand(port, command);
}

// Reached from the port menu and, for the status command, from a double-click on the port's main
// label. With action item 3 the status command builds the QC compare report instead of the device
// information.
void CVXMPDlg::PortCommand(int port, int command) {
  switch (command) {
    case kCmdPortStop:
      if (pool_) pool_->StopPort(port);
      break;
    case kCmdPortStatus:
      if (settings_.DIDeroOption.ActionItem == 3) BuildQCCompareReport(port);
      else BuildDeviceInfoText(port);
      break;
    case kCmdPortStart: {
      // The same mask rule as in OnBnClickedButtonStartMP: during a pending remote command a port
      // outside the mask cannot be started by hand either.
      bool selected = !remote_pending_ ||
                      (port < static_cast<int>(remote_mask_.size()) && remote_mask_[port] != u'0' &&
                       remote_mask_[port] != 0);
      if (!HoldsDevice(port) || !selected) return;
      if (settings_.DIDeroOption.ActionItem == 3) QcRefreshLetters();
      board_.SetActionItem(settings_.DIDeroOption.ActionItem);
      if (board_.StartPort(port, true, true, [this](int p) {
            return pool_ && pool_->AddWorkItem(static_cast<std::uint8_t>(p)) != 0;
          }))
        EnableRunControls(false);
      RepaintPorts();
      NoteBoardState();
      break;
    }
  }
}

platform::LResult CVXMPDlg::OnCloseAPFromHandler() {
  // The system's close (SC_CLOSE), after the handler's send has returned: the
  // normal exit, as the close box.
  QMetaObject::invokeMethod(this, [this] { OnCancel(); }, Qt::QueuedConnection);
  return 0;
}

// A second instance leaves before any window is made. `on_dialog` gets the window before DoModal,
// so what it sets is in place during start-up. The dialog is a local object, so its destructor has
// finished the clean-up when this returns; the result is 0 in both cases.
int CVXMPApp::InitInstance(bool already_running, platform::MessageLoop& loop,
                           const std::function<void(CVXMPDlg&)>& on_dialog) {
  if (already_running) return 0;
  CVXMPDlg dlg(services_, loop);
  if (on_dialog) on_dialog(dlg);
  dlg.DoModal();
  return 0;
}

}  // namespace qv::window
