// The station window on simulated boards through PortSentry: the refresh
// places the drives on their ports, drives arrive and leave, a tag puts a drive
// on the port it names, a hub gets its block of ports, and a whole board runs
// its MP. Every drive and its device object share a clock of their own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "board_mp_settings.h"
#include "device/mp_status_code.h"
#include "first_mp_container.h"
#include "first_mp_pieces.h"
#include "hang_limit.h"
#include "jobs/port_globals.h"
#include "jobs/port_topology.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/sim_desktop.h"
#include "platform/text.h"
#include "platform/window.h"
#include "quiet_services.h"
#include "resources/string_table.h"
#include "real_board.h"
#include "settings/qc_globals.h"
#include "settings/settings_file.h"
#include "shared/scrambler.h"
#include "shared/window_messages.h"
#include "sim/board.h"
#include "sim/usb_tree.h"
#include "station_drives.h"
#include "ui/controls.h"
#include "ui_test_util.h"
#include "window/dev_info_dlg.h"
#include "window/main_dialog.h"

namespace qv::window {
namespace {

using jobs::testing::BoardDevice;
using jobs::testing::FormattingBoardDevice;
using jobs::testing::PortClock;

constexpr int kHangMs = static_cast<int>(platform::testing::kHangLimit.count());
constexpr std::uint32_t kResultTimeText = 63030;  // "Time", the first word of a result text

// A port's own time, as the job engine's board tests keep it. PortSentry and
// the window work in real time: while the port's drive is away (it
// re-enumerates during its job), a sleep of its job also waits, in real time
// and at most 20 s, until the window has put the drive back on its port.
class WindowPortClock : public PortClock {
 public:
  using PortClock::PortClock;
  void SetPort(int port) { port_.store(port); }
  void Sleep(platform::Millis duration) override {
    PortClock::Sleep(duration);
    const int port = port_.load();
    if (port < 0) return;
    auto until = std::chrono::steady_clock::now() + platform::testing::kHangLimit;
    char16_t id[kPathChars], handle[kPathChars];
    while (std::chrono::steady_clock::now() < until) {
      UIDeviceTable* t = GetUIDeviceTable();
      if (t == nullptr || (t->ReadPaths(port, id, handle) && handle[0] != 0)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::atomic<int> port_{-1};
};

std::u16string Serial(const char16_t* instance_id) {
  std::u16string id(instance_id);
  std::size_t slash = id.rfind(u'\\');
  return slash == std::u16string::npos ? id : id.substr(slash + 1);
}

class BoardServices : public testing::QuietServices {
 public:
  BoardServices(ui::Prompts& prompts, std::map<std::u16string, std::shared_ptr<WindowPortClock>>& clocks,
                std::u16string bin)
      : QuietServices(prompts), clocks_(clocks), bin_(std::move(bin)) {}
  int location_mode = 0;
  int vendor_index = 0;
  int capacity_max = 0;
  // More of the settings the station loads.
  std::function<void(_stDIDeroSetting&)> more_settings;
  // The devices run the MP's own file-system format, not the stand-in.
  bool real_format = false;
  // The drives (by serial) whose devices get a copy of the settings with
  // this [ProductInfo] VID.
  std::map<std::u16string, WORD> other_vid;
  // Section QCSetting of the station's settings file, as the station itself
  // loads and saves it.
  bool station_qc_file = false;
  // [DIDero] bGetDescOnDevArrival of the file: an arriving drive's record
  // has its VID, PID and string descriptors.
  int descriptors_on_arrival = 0;

  int ReadProfileInt(std::u16string_view section, std::u16string_view key, int def,
                     std::u16string_view file) override {
    if (key == u"bGetDescOnDevArrival") return descriptors_on_arrival;
    return QuietServices::ReadProfileInt(section, key, def, file);
  }

  int LoadMPSettingIni(_stDIDeroSetting& record) override {
    record = testing::BoardFirstMPSettings(bin_);
    if (capacity_max != 0) record.CapacitySetting.Max = capacity_max;
    record.DIDeroOption.VendorIndex = static_cast<BYTE>(vendor_index);
    record.DIDeroOption.LocationMode = static_cast<BYTE>(location_mode);
    if (more_settings) more_settings(record);
    return 1;
  }
  void LoadQCSettingIni(_stDIDeroSetting& record) override {
    if (station_qc_file) SystemServices::LoadQCSettingIni(record);
  }
  bool SaveQCSettingIni(const _stDIDeroSetting& record) override {
    return !station_qc_file || SystemServices::SaveQCSettingIni(record);
  }
  // The handler link: always open, its lines kept.
  bool OpenRemoteIO(const _stRemoteIOSetting&) override { return true; }
  bool CloseRemoteIO(bool) override { return true; }
  bool SendRemoteIO(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.emplace_back(text);
    return true;
  }
  std::vector<std::string> Sent() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  std::unique_ptr<jobs::CDeviceFactory> CreatePool(_stDIDeroSetting* s) override {
    return std::make_unique<jobs::CDeviceFactory>(
        s, platform::SystemClock(),
        [this](jobs::DeviceClass, int port, _stDIDeroSetting* settings) -> std::unique_ptr<BoardDevice> {
          auto entry = std::make_unique<UsbDeviceRecord>();
          GetUIDeviceTable()->Read(port, *entry);
          const std::u16string serial = Serial(entry->InstanceID);
          auto it = clocks_.find(serial);
          std::shared_ptr<WindowPortClock> clock = it == clocks_.end() ? nullptr : it->second;
          if (!clock) return nullptr;
          clock->SetPort(port);
          if (auto vid = other_vid.find(serial); vid != other_vid.end()) settings = CopyWithVid(*settings, vid->second);
          if (real_format) return std::make_unique<FormattingBoardDevice>(port, settings, clock, formats_);
          return std::make_unique<BoardDevice>(port, settings, clock, formats_);
        });
  }

 private:
  // A copy kept until the services end: the device reads it for its life.
  _stDIDeroSetting* CopyWithVid(const _stDIDeroSetting& settings, WORD vid) {
    auto copy = std::make_unique<_stDIDeroSetting>(settings);
    copy->ProductInfo.VID = vid;
    std::lock_guard<std::mutex> lock(mu_);
    copies_.push_back(std::move(copy));
    return copies_.back().get();
  }

  std::map<std::u16string, std::shared_ptr<WindowPortClock>>& clocks_;
  std::u16string bin_;
  std::atomic<int> formats_{0};
  mutable std::mutex mu_;
  std::vector<std::string> sent_;                         // guarded by mu_
  std::vector<std::unique_ptr<_stDIDeroSetting>> copies_;  // guarded by mu_
};

// The station's settings file, put back as it was when the test ends (a
// build of the test programs alone has none: it is removed again).
class StationFileKept {
 public:
  StationFileKept() : path_(platform::NativePath(settings::StationSettingsPath())) {
    existed_ = std::filesystem::exists(path_);
    if (existed_) bytes_ = Now();
    else made_folder_ = std::filesystem::create_directories(path_.parent_path());
  }
  ~StationFileKept() {
    std::error_code ec;
    if (!existed_) {
      std::filesystem::remove(path_, ec);
      if (made_folder_) std::filesystem::remove(path_.parent_path(), ec);
      return;
    }
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  }
  std::string Now() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  const std::string& before() const { return bytes_; }

 private:
  std::filesystem::path path_;
  bool existed_ = false;
  bool made_folder_ = false;
  std::string bytes_;
};

// Answers the modal windows as they show, one step each, in turn: a timer of
// the event loop (a nested modal loop runs it too) offers the modal window to
// the next step, which returns false for a window that is not its own (a
// window that stays open may take the next step too). Past the hang limit
// every modal window is closed, so that a missing window fails the test
// instead of hanging it.
class ModalAnswers {
 public:
  using Step = std::function<bool(QWidget*)>;
  explicit ModalAnswers(std::vector<Step> steps) : steps_(std::move(steps)) {
    took_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }
  bool all_answered() const { return next_ == steps_.size(); }

 private:
  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr) return;
    if (next_ < steps_.size() && steps_[next_](w)) {
      ++next_;
    } else if (took_.elapsed() > kHangMs) {
      ADD_FAILURE() << "an unanswered modal window: " << w->windowTitle().toStdString();
      ui::testing::KeyClick(w, Qt::Key_Escape);
    }
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QTimer timer_;
  QElapsedTimer took_;
};

// The stored form of a clear password, as the settings file holds it.
std::u16string StoredPassword(std::u16string_view clear) {
  std::vector<std::uint8_t> bytes(clear.size());
  EncodePassword(bytes, clear.size(), clear);
  return HexTokenText(bytes);
}

void TypeInto(QWidget* dialog, int id, const QString& text) {
  auto* edit = ui::Control<QLineEdit>(dialog, id);
  ASSERT_NE(edit, nullptr) << id;
  edit->setText(text);
}

void ClickIn(QWidget* dialog, int id) {
  auto* button = ui::Control<QAbstractButton>(dialog, id);
  ASSERT_NE(button, nullptr) << id;
  button->click();
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths earlier jobs recorded per port would place this board's
    // drives on those ports.
    for (int p = 0; p < 32; ++p) jobs::SetPortTopology(p, u"", u"");
    ui::SetDesktopSizeOverride(QSize(1920, 1080));
    sub_ = "window_board_" + std::to_string(::getpid());
    std::filesystem::path image = platform::ProgramFolderNative() / sub_ / "station16.bin";
    ASSERT_EQ(sim::station::WriteFirstMPContainer(sim::station::StationBoardFlash(), image), "");
    services_ = std::make_unique<BoardServices>(prompts_, clocks_, platform::FromUtf8(sub_ + "\\station16.bin"));
    platform::SetDesktopBackend(&desktop_);
  }
  void TearDown() override {
    dlg_.reset();
    backends_.reset();
    settings::UpdateQCGlobals(_stQCSetting{});
    for (int p = 0; p < jobs::kBoardPorts; ++p) {
      jobs::g_QCResultByPort.Set(p, {});
      jobs::g_QCActualByPort.Set(p, {});
    }
    platform::SetDesktopBackend(nullptr);
    ui::SetDesktopSizeOverride(QSize());
    std::error_code ec;
    std::filesystem::remove_all(platform::ProgramFolderNative() / sub_, ec);
  }

  sim::TargetFactory Factory() {
    return sim::station::StationDriveFactory([this](const sim::BoardDrive& d, sim::DriveConfig& config) {
      auto clock = std::make_shared<WindowPortClock>(tree_time_, tree_);
      config.clock = [clock] { return std::chrono::steady_clock::time_point(clock->Now()); };
      std::u16string serial = d.document->RawValue(d.section, u"Serial").value_or(u"");
      std::transform(serial.begin(), serial.end(), serial.begin(),
                     [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; });
      clocks_[serial] = clock;
    });
  }
  void LoadBoard(const std::string& file) {
    sim::BoardLoad load = sim::LoadBoardFile(
        tree_, platform::FromUtf8(std::string(QV_SOURCE_DIR) + "/sim/boards/" + file), Factory());
    ASSERT_TRUE(load.ok) << platform::ToUtf8(load.error);
    nodes_ = load.nodes;
  }
  void Open() {
    backends_ = std::make_unique<sim::ScopedBackends>(tree_);
    dlg_ = std::make_unique<CVXMPDlg>(*services_, loop_);
    ASSERT_TRUE(dlg_->OnInitDialog());
    dlg_->show();
    Settle();
  }
  // The refresh (or a change of the tree) and every arrival pass are done.
  void Settle() {
    ASSERT_TRUE(ui::testing::SpinUntil([&] {
      return dlg_->refresh_ended() && dlg_->ArrivalsInFlight() == 0;
    }));
    ui::testing::SpinUntil([] { return false; }, 50);  // late sends of the change
    ASSERT_TRUE(ui::testing::SpinUntil([&] { return dlg_->ArrivalsInFlight() == 0; }));
  }
  std::u16string PortSerial(int port) {
    auto e = std::make_unique<UsbDeviceRecord>();
    GetUIDeviceTable()->Read(port, *e);
    return e->InstanceID[0] ? Serial(e->InstanceID) : u"";
  }
  // The final status record of a passed port may come after its count.
  void AwaitFinalTexts(const std::map<int, std::u16string>& placed) {
    ui::testing::SpinUntil([&] {
      for (const auto& [port, serial] : placed)
        if (dlg_->board().display(port).main.text.find(u"Time") == std::u16string::npos &&
            dlg_->board().port_state(port) == kPortPassed)
          return false;
      return true;
    });
  }
  // Once "Device Info" shows: its text into `report`, its picture (unless
  // `picture` is empty), then Escape.
  void ReadReportWhenShown(QString& report, const std::string& picture) {
    QTimer::singleShot(0, dlg_.get(), [&report, picture] {
      ui::testing::SpinUntil([&] { return QApplication::activeModalWidget() != nullptr; });
      QWidget* w = QApplication::activeModalWidget();
      if (w == nullptr) return;
      if (auto* edit = ui::Control<QPlainTextEdit>(w, idc::kDevInfoText)) report = edit->toPlainText();
      if (!picture.empty()) ui::testing::SaveTextPicture(w, picture);
      ui::testing::KeyClick(w, Qt::Key_Escape);
    });
  }
  static int PortOf(const std::map<int, std::u16string>& placed, std::u16string_view serial) {
    for (const auto& [p, s] : placed)
      if (s == serial) return p;
    ADD_FAILURE() << "not placed";
    return 0;
  }
  // Start MP, then every port's job and rollback is done and each drive that
  // left during its job is back.
  void RunMP() {
    const std::map<int, std::u16string> placed = Placed();
    ui::Control<ui::CButtonST>(dlg_.get(), idc::kStartMP)->click();
    ASSERT_TRUE(ui::testing::SpinUntil([&] { return dlg_->board().running() == 0; }, kHangMs));
    AwaitIdlePool();
    ASSERT_TRUE(ui::testing::SpinUntil([&] { return Placed() == placed; }, kHangMs));
    Settle();
  }
  // A run under `locale`: each progress text the jobs show is the language's,
  // and so is each passed port's result.
  void ExpectJobTextsIn(const char* locale, resources::UiLanguage language) {
    const char* before = std::getenv("LC_ALL");
    const std::string kept = before ? before : "";
    ::setenv("LC_ALL", locale, 1);
    LoadBoard("superspeed4.ini");
    Open();
    if (before) ::setenv("LC_ALL", kept.c_str(), 1);
    else ::unsetenv("LC_ALL");
    ASSERT_EQ(dlg_->text_language(), language);
    int progress = 0;
    dlg_->SetRecordObserver([&](const PortMessage& m, bool shown) {
      const int port = m.port, code = m.status_code;
      if (!shown) return;
      const std::u16string english = device::MPStatusPortText(code, resources::UiLanguage::kEnglish);
      const std::u16string own = device::MPStatusPortText(code, language);
      if (english.empty() || own == english) return;
      ++progress;
      EXPECT_EQ(dlg_->board().display(port).main.text, own) << code;
    });
    RunMP();
    dlg_->SetRecordObserver({});
    EXPECT_GT(progress, 0);
    const std::u16string time(resources::LoadStringText(kResultTimeText, language));
    ASSERT_NE(time, resources::LoadStringText(kResultTimeText, resources::UiLanguage::kEnglish));
    for (const auto& [port, serial] : Placed()) {
      const PortDisplay& d = dlg_->board().display(port);
      EXPECT_EQ(dlg_->board().port_state(port), kPortPassed) << port << " " << platform::ToUtf8(d.main.text);
      EXPECT_EQ(d.main.text.rfind(time, 0), 0u) << port << " " << platform::ToUtf8(d.main.text);
    }
    ui::testing::SaveTextPicture(dlg_.get(), std::string("board_jobs_") + locale);
  }
  // Every port's worker is done, its rollback too.
  void AwaitIdlePool() {
    ASSERT_TRUE(ui::testing::SpinUntil([&] {
      for (int p = 0; p < 32; ++p)
        if (dlg_->pool()->IsBusy(p)) return false;
      return true;
    }, kHangMs));
  }
  void PickActionItem(int selection) {
    auto* combo = ui::Control<QComboBox>(dlg_.get(), idc::kActionItem);
    combo->setCurrentIndex(selection);
    emit combo->activated(selection);  // as the operator's pick
  }
  // The labels of the volumes of the drive on `port`, LUN by LUN, as the tree
  // has them (the port's record may get a late volume's letter only at the
  // next refresh).
  std::vector<std::u16string> PortLabels(int port) {
    auto e = std::make_unique<UsbDeviceRecord>();
    GetUIDeviceTable()->Read(port, *e);
    std::vector<std::u16string> labels;
    for (const auto& [name, node] : nodes_) {
      const std::optional<sim::NodeView> view = tree_.View(node);
      if (!view || view->instance_id != platform::FieldText(e->InstanceID)) continue;
      for (const sim::LunView& lun : view->luns)
        for (const auto& volume : lun.volumes) {
          const auto info = volume.letter != 0 ? tree_.volumes().GetVolumeInformation(volume.letter) : std::nullopt;
          labels.push_back(info ? info->label : u"<none>");
        }
    }
    return labels;
  }
  std::map<int, std::u16string> Placed() {
    std::map<int, std::u16string> out;
    for (int p = 0; p < 32; ++p)
      if (!PortSerial(p).empty()) out[p] = PortSerial(p);
    return out;
  }

  std::string sub_;
  platform::FakeClock window_time_;  // the window's threads', when a test sets it
  platform::FakeClock tree_time_;
  sim::UsbTree tree_{tree_time_};
  std::map<std::u16string, std::shared_ptr<WindowPortClock>> clocks_;
  std::map<std::u16string, sim::UsbTree::NodeId> nodes_;
  ui::ScriptedPrompts prompts_;
  std::unique_ptr<BoardServices> services_;
  platform::SimDesktop desktop_;
  std::unique_ptr<sim::ScopedBackends> backends_;
  platform::MessageLoop loop_;
  std::unique_ptr<CVXMPDlg> dlg_;
};

TEST_F(BoardTest, SixteenPortBoardRunsItsMP) {
  LoadBoard("station16.ini");
  Open();
  // PortSentry's ports; the drive of another product line is on none.
  const std::map<int, std::u16string> placed = Placed();
  ASSERT_EQ(placed.size(), 5u);
  for (const auto& [port, serial] : placed) EXPECT_NE(serial, u"07A1B2C300000015") << port;
  ui::testing::SavePicture(dlg_.get(), "board16_before");
  ui::Control<ui::CButtonST>(dlg_.get(), idc::kStartMP)->click();
  EXPECT_EQ(dlg_->board().running(), 5);
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return dlg_->board().running() == 0; }));
  AwaitFinalTexts(placed);
  int bad_port = -1;
  for (const auto& [port, serial] : placed)
    if (serial == u"07A1B2C300000013") bad_port = port;
  ASSERT_GE(bad_port, 0);
  // The failed drive's rollback re-enumerates it: its workers end after it,
  // then it arrives again on its port.
  AwaitIdlePool();
  Settle();
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return PortSerial(bad_port) == placed.at(bad_port); }, kHangMs));
  Settle();
  ui::testing::SavePicture(dlg_.get(), "board16_after");
  for (const auto& [port, serial] : placed) {
    if (port == bad_port) {
      // Its factory-bad blocks leave it under the capacity minimum. Back on
      // its port, the drive still shows its failure in red.
      EXPECT_EQ(dlg_->board().port_state(port), kPortFailed);
      EXPECT_EQ(dlg_->board().port_result(port), 62552);
      auto* main = ui::Control<ui::CLabel>(dlg_.get(), idc::kPortMain + port);
      EXPECT_EQ(main->Text().rfind(u"62552", 0), 0u) << platform::ToUtf8(main->Text());
      EXPECT_EQ(main->TextColor(), ui::Rgb(255, 0, 0));
      EXPECT_TRUE(main->FitsText(main->Text())) << platform::ToUtf8(main->Text());
    } else {
      EXPECT_EQ(dlg_->board().port_state(port), kPortPassed)
          << port << " " << platform::ToUtf8(dlg_->board().display(port).main.text);
      EXPECT_EQ(dlg_->board().port_result(port), kResultPass) << port;
      // The capacity the drive's flash gives: 254 MB of user blocks.
      EXPECT_NE(dlg_->board().display(port).main.text.find(u": 254M"), std::u16string::npos)
          << platform::ToUtf8(dlg_->board().display(port).main.text);
    }
  }
  EXPECT_EQ(dlg_->board().passed(), 4);
  EXPECT_EQ(dlg_->board().failed(), 1);
  EXPECT_TRUE(ui::FindControl(dlg_.get(), idc::kStartMP)->isEnabled());
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(BoardTest, ThirtyTwoPortBoardWithSevenPortHubsAndAHubOnAHub) {
  services_->vendor_index = 1;
  LoadBoard("station32.ini");
  Open();
  // Each identified drive renumbers the drives before it as its hub joins the
  // numbering, but only the last one is sent; a refresh places them all anew.
  ui::Control<ui::CButtonST>(dlg_.get(), idc::kRefresh)->click();
  Settle();
  const std::map<int, std::u16string> placed = Placed();
  std::string where;
  for (const auto& [port, serial] : placed) where += std::to_string(port) + "=" + platform::ToUtf8(serial) + " ";
  // General hub numbering: hubs in path order, each hub's ports after the
  // ones before it, the hub that holds another hub one port less: bases 0, 7,
  // 14, 21 and 27 for the four 7-port hubs and the 4-port hub on the last one.
  const std::map<int, std::u16string> expected = {
      {0, u"07A1B2C300000031"},  {6, u"07A1B2C300000032"},  {10, u"07A1B2C300000033"},
      {14, u"07A1B2C300000034"}, {19, u"07A1B2C300000035"}, {22, u"07A1B2C300000036"},
      {27, u"07A1B2C300000037"}, {30, u"07A1B2C300000038"}};
  ASSERT_EQ(placed, expected) << where;
  ui::testing::SavePicture(dlg_.get(), "board32_before");
  ui::Control<ui::CButtonST>(dlg_.get(), idc::kStartMP)->click();
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return dlg_->board().running() == 0; }));
  ui::testing::SpinUntil([&] {
    for (const auto& [port, serial] : placed)
      if (dlg_->board().display(port).main.text.find(u"Time") == std::u16string::npos) return false;
    return true;
  });
  ui::testing::SavePicture(dlg_.get(), "board32_after");
  for (const auto& [port, serial] : placed) {
    EXPECT_EQ(dlg_->board().port_state(port), kPortPassed)
        << port << " " << platform::ToUtf8(dlg_->board().display(port).main.text);
    EXPECT_NE(dlg_->board().display(port).main.text.find(u": 254M"), std::u16string::npos) << port;
  }
  EXPECT_EQ(dlg_->board().passed(), 8);
}

TEST_F(BoardTest, TheSwitchBringsASuperSpeedDriveBackAtHighSpeedOnItsPort) {
  services_->window_clock = &window_time_;
  platform::FakeClock& window_time = window_time_;
  LoadBoard("superspeed4.ini");
  Open();
  const std::map<int, std::u16string> placed = Placed();
  ASSERT_EQ(placed.size(), 2u);
  const int port = PortOf(placed, u"07A1B2C300000041");
  const auto speed = [&] {
    auto e = std::make_unique<UsbDeviceRecord>();
    GetUIDeviceTable()->Read(port, *e);
    return e->InstanceID[0] ? e->ConnectionInfo.Speed : -1;
  };
  ASSERT_EQ(speed(), 3);
  const std::uint32_t to_hs = platform::RegisterWindowMessage(UWM_SWITCH_TO_HIGH_SPEED_MSG_NAME);
  const int threads = dlg_->port_threads()->Running();
  platform::SendMessage(dlg_->notify_window(), to_hs, 40, 1);
  EXPECT_EQ(dlg_->port_threads()->Running(), threads) << "no port 40";
  platform::SendMessage(dlg_->notify_window(), to_hs, static_cast<platform::WParam>(port), 1);
  ASSERT_EQ(dlg_->port_threads()->Running(), threads + 1);
  ASSERT_TRUE(window_time.AwaitWaiters(2));  // the monitor's cycle and the switch
  window_time.Advance(platform::Millis(2999));
  ui::testing::SpinUntil([] { return false; }, 50);
  EXPECT_EQ(speed(), 3) << "the switch waits its 3 s";
  window_time.Advance(platform::Millis(1));
  // The drive leaves and, after the board's re-enumeration gap, comes back at
  // High Speed on the same port.
  EXPECT_TRUE(ui::testing::SpinUntil([&] {
    if (speed() == -1) tree_time_.Advance(platform::Millis(300));
    return speed() == 2;
  })) << speed();
  Settle();
  EXPECT_EQ(Placed(), placed);
}

TEST_F(BoardTest, APortShowsItsDrivesLetterOnceTheVolumeMountsAndItsNumberAfterRemoval) {
  services_->window_clock = &window_time_;
  LoadBoard("superspeed4.ini");
  Open();
  const int port = PortOf(Placed(), u"07A1B2C300000042");
  auto* button = ui::Control<ui::CButtonST>(dlg_.get(), idc::kPortButton + port);
  const QString number = QString::asprintf("%02d", port + 1);
  // The monitor's cycles: a second of the window's time each.
  const auto cycles = [&](int n) {
    for (int i = 0; i < n; ++i) {
      if (!window_time_.AwaitWaiters(1)) return;
      window_time_.Advance(platform::Millis(1000));
      ui::testing::SpinUntil([] { return false; }, 20);
    }
  };
  cycles(2);
  EXPECT_EQ(button->text(), number) << "no volume yet";
  ASSERT_TRUE(tree_.MountVolume(nodes_.at(u"Drive2"), 0, 0));
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_TRUE(ui::testing::SpinUntil([&] {
    cycles(1);
    return button->text() == "G";
  })) << button->text().toStdString();
  EXPECT_TRUE(button->isEnabled());
  ASSERT_TRUE(tree_.SetConnected(nodes_.at(u"Drive2"), false));
  EXPECT_TRUE(ui::testing::SpinUntil([&] {
    cycles(1);
    return button->text() == number;
  })) << button->text().toStdString();
  EXPECT_FALSE(button->isEnabled());
}

TEST_F(BoardTest, DrivesArriveAndLeave) {
  LoadBoard("station16.ini");
  Open();
  const std::map<int, std::u16string> before = Placed();
  // Pulled: its port is empty, the button shows the number and is disabled.
  sim::UsbTree::NodeId drive1 = nodes_.at(u"Drive1");
  int port1 = -1;
  for (const auto& [p, s] : before)
    if (s == u"07A1B2C300000011") port1 = p;
  ASSERT_GE(port1, 0);
  // (The UI thread never waits for the tree: the tree's notifications wait for it.)
  ASSERT_TRUE(tree_.SetConnected(drive1, false));
  EXPECT_TRUE(ui::testing::SpinUntil([&] { return PortSerial(port1).empty(); }));
  Settle();
  auto* button = ui::Control<ui::CButtonST>(dlg_.get(), idc::kPortButton + port1);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text(), QString::asprintf("%02d", port1 + 1));
  // Plugged again: back on its port.
  ASSERT_TRUE(tree_.SetConnected(drive1, true));
  EXPECT_TRUE(ui::testing::SpinUntil([&] { return !PortSerial(port1).empty(); }));
  Settle();
  EXPECT_EQ(PortSerial(port1), u"07A1B2C300000011");
  EXPECT_TRUE(ui::Control<ui::CButtonST>(dlg_.get(), idc::kPortButton + port1)->isEnabled());
  EXPECT_EQ(Placed(), before);
}

TEST_F(BoardTest, ATagPutsTheDriveOnThePortItNames) {
  LoadBoard("station16.ini");
  // A drive that re-enumerated during a job on port 11: its tag says so.
  sim::DeviceSpec spec;
  spec.serial = u"07A1B2C3000000AA";
  std::shared_ptr<sim::ScsiTarget> drive;
  platform::ProfileDocument doc;
  doc.Set(u"Tagged", u"PortTag", u"520_11_I_0-0-3-3");
  doc.Set(u"Tagged", u"Serial", u"07A1B2C3000000AA");
  drive = Factory()(sim::BoardDrive{u"Tagged", u"0-0-3-3", &doc});
  ASSERT_NE(drive, nullptr);
  spec.target = drive;
  ASSERT_NE(tree_.PlugDevice(u"0-0-3-3", spec), 0u);
  Open();
  EXPECT_EQ(PortSerial(11), u"07A1B2C3000000AA");
  auto e = std::make_unique<UsbDeviceRecord>();
  GetUIDeviceTable()->Read(11, *e);
  EXPECT_EQ(std::u16string(e->TopologyPath), u"0-0-3-3");
  for (int p = 0; p < 32; ++p)
    if (p != 11) EXPECT_NE(PortSerial(p), u"07A1B2C3000000AA") << p;
}

TEST_F(BoardTest, ByHubEachHubGetsABlockOfPorts) {
  services_->location_mode = 1;
  LoadBoard("station16.ini");
  Open();
  // Drives on hub ports 0 and 2 of the first hub, 1 of the second, ...: each
  // hub's block begins at the first free port, the drive on its own hub port.
  const auto& layout = dlg_->hub_layout();
  int blocks = 0;
  for (int p = 0; p < 16; ++p) {
    if (layout[p].empty()) continue;
    std::u16string path = layout[p];
    int last = path.back() - u'0';
    if (last == 0) ++blocks;
    std::u16string s = PortSerial(p);
    if (!s.empty()) {
      auto e = std::make_unique<UsbDeviceRecord>();
      GetUIDeviceTable()->Read(p, *e);
      EXPECT_EQ(std::u16string(e->TopologyPath), path) << p;
    }
  }
  EXPECT_GE(blocks, 1);
  EXPECT_EQ(layout[0], u"0-0-0-0");
  EXPECT_EQ(layout[3], u"0-0-0-3");
  EXPECT_EQ(PortSerial(0), u"07A1B2C300000011");
  EXPECT_EQ(PortSerial(2), u"07A1B2C300000012");
}

TEST_F(BoardTest, AutoModeMapsTheHubsAndARefreshPlacesByTheMap) {
  const std::filesystem::path map = platform::ProgramFolderNative() / "PortLocation.ini";
  std::error_code ec;
  std::filesystem::remove(map, ec);
  LoadBoard("station16.ini");
  Open();
  const std::map<int, std::u16string> before = Placed();
  ASSERT_FALSE(before.empty());
  auto* combo = ui::Control<QComboBox>(dlg_.get(), idc::kLocationMode);
  combo->setCurrentIndex(2);
  emit combo->activated(2);
  Settle();
  ASSERT_TRUE(std::filesystem::exists(map));
  EXPECT_EQ(dlg_->settings().DIDeroOption.LocationMode, 2);
  const std::u16string file = platform::FromUtf8(map.string());
  int located = platform::GetPrivateProfileIntW(u"PortLocationMapInfo", u"LocatePortCount", -1, file);
  EXPECT_GT(located, 0);
  // Every drive sits on the port whose socket the map names.
  const std::map<int, std::u16string> after = Placed();
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [port, serial] : after) {
    auto e = std::make_unique<UsbDeviceRecord>();
    GetUIDeviceTable()->Read(port, *e);
    std::u16string want = platform::GetPrivateProfileStringW(
        u"PortLocationMapInfo", u"PortIndex" + platform::FromUtf8(std::to_string(port + 1)), u"", 261, file);
    EXPECT_EQ(std::u16string(e->TopologyPath), want) << port;
    EXPECT_EQ(dlg_->location_table()[port].path, want) << port;
  }
  std::filesystem::remove(map, ec);
}

TEST_F(BoardTest, PlacedDrivesShowWhatTheyAreAndStatusOpensTheirReport) {
  LoadBoard("station16.ini");
  Open();
  const std::map<int, std::u16string> placed = Placed();
  ASSERT_EQ(placed.size(), 5u);
  for (const auto& [port, serial] : placed) {
    const std::u16string& text = dlg_->board().display(port).main.text;
    // A blank drive: its flash's name, interface, capacity, ID and CE count.
    EXPECT_NE(text.find(u"Capacity:"), std::u16string::npos) << port << " " << platform::ToUtf8(text);
    EXPECT_NE(text.find(u"\r\nID:"), std::u16string::npos) << port << " " << platform::ToUtf8(text);
    EXPECT_NE(text.find(u" CE:"), std::u16string::npos) << port << " " << platform::ToUtf8(text);
  }
  EXPECT_NE(dlg_->settings().FlashSetting.FlashTypeName[0], 0);
  ui::testing::SavePicture(dlg_.get(), "board16_status_texts");
  // Status from the first port's menu: "Device Info" with the drive's report.
  const int port = placed.begin()->first;
  QString report;
  ReadReportWhenShown(report, "device_info_board16");
  dlg_->SetMenuChooser([](const std::vector<std::pair<int, bool>>&) { return kCmdPortStatus; });
  ui::Control<ui::CButtonST>(dlg_.get(), idc::kPortButton + port)->click();
  EXPECT_TRUE(report.startsWith("After Production: NO\n")) << report.left(200).toStdString();
  // A blank drive's block status cannot be read: no original bad count, not a 0.
  EXPECT_FALSE(report.contains("Original Bad Number")) << report.toStdString();
  EXPECT_TRUE(report.contains("Runtime Bad Number : : ")) << report.toStdString();
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(BoardTest, AReportOfADriveWhosePathIsGoneEndsAtOnceWithZeros) {
  LoadBoard("station16.ini");
  Open();
  const std::map<int, std::u16string> placed = Placed();
  ASSERT_FALSE(placed.empty());
  const int port = placed.begin()->first;
  auto e = std::make_unique<UsbDeviceRecord>();
  GetUIDeviceTable()->Read(port, *e);
  // The drive's path no longer opens (pulled while the report reads it): each
  // command is tried once, not every second for five minutes.
  tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, std::u16string(e->DeviceHandle), 0, sim::kEveryTime});
  QString report;
  ReadReportWhenShown(report, "");
  QElapsedTimer took;
  took.start();
  dlg_->PortCommand(port, kCmdPortStatus);
  EXPECT_LT(took.elapsed(), 120000) << "tried once, not every second for five minutes";
  EXPECT_TRUE(report.startsWith("After Production: NO\n")) << report.left(200).toStdString();
  EXPECT_TRUE(report.contains("Total Block Number : 0\nRuntime Bad Number : 0\n"))
      << report.toStdString();
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(BoardTest, AfterMPAndRefreshProducedDrivesShowTheirProducedForm) {
  LoadBoard("station16.ini");
  Open();
  const std::map<int, std::u16string> placed = Placed();
  ASSERT_EQ(placed.size(), 5u);
  for (const auto& [port, serial] : placed) EXPECT_EQ(dlg_->board().display(port).main.color, 0) << port;
  ui::Control<ui::CButtonST>(dlg_.get(), idc::kStartMP)->click();
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return dlg_->board().running() == 0; }));
  AwaitFinalTexts(placed);
  std::vector<int> passed;
  for (const auto& [port, serial] : placed)
    if (dlg_->board().port_state(port) == kPortPassed) passed.push_back(port);
  ASSERT_FALSE(passed.empty());
  // The workers have left their jobs (they read the settings that Refresh reloads).
  ASSERT_TRUE(ui::testing::SpinUntil([&] {
    for (int p = 0; p < 32; ++p)
      if (dlg_->pool()->IsBusy(p)) return false;
    return true;
  }));
  ui::Control<ui::CButtonST>(dlg_.get(), idc::kRefresh)->click();
  Settle();
  const _stCapacitySetting& c = dlg_->settings().CapacitySetting;
  ASSERT_NE(c.Type, 2);  // the board's settings: no bin grading
  for (int port : passed) {
    const PortDisplay& d = dlg_->board().display(port);
    // Produced: the status text with the colour of the [Capacity] display keys
    // (MainStatusTextColor_Detech 0 without bins: 0xFF9000).
    EXPECT_NE(d.main.text.find(u"Capacity:"), std::u16string::npos) << port << platform::ToUtf8(d.main.text);
    if (c.MainStatusTextColor_Detech == 0) EXPECT_EQ(d.main.color, 0xFF9000) << port;
  }
  ui::testing::SavePicture(dlg_.get(), "board16_produced_status_texts");
}

// Produced drives pass a second MP, a re-MP: the settings' capacity maximum is
// the drives' 254 MB, since a re-MP fails a drive whose good blocks are below
// the maximum's block count with 62552. A Stop MP right after a re-MP has run
// its init code I leaves the drive's boot data without its CIS blocks, which
// the hidden-block reservation after the stop point writes: the next re-MP
// cannot read the CIS bad-block lists and fails with 62571, and the rollback
// of a re-MP outside the swap code does nothing.
TEST_F(BoardTest, ProducedDrivesPassASecondMPAndFailOneAfterAStopInTheirInitCode) {
  services_->capacity_max = 254;
  LoadBoard("station16.ini");
  Open();
  const std::map<int, std::u16string> placed = Placed();
  ASSERT_EQ(placed.size(), 5u);
  RunMP();
  std::vector<int> produced;
  for (const auto& [port, serial] : placed)
    if (dlg_->board().port_state(port) == kPortPassed) produced.push_back(port);
  ASSERT_EQ(produced.size(), 4u);
  RunMP();
  for (int port : produced)
    EXPECT_EQ(dlg_->board().port_state(port), kPortPassed)
        << port << ": " << platform::ToUtf8(dlg_->board().display(port).main.text);
  EXPECT_TRUE(prompts_.Unexpected().empty());
  // Stop MP as the first re-MP reports its init code I done.
  std::set<int> stopped;
  bool stop_sent = false;
  dlg_->SetRecordObserver([&](const PortMessage& m, bool shown) {
    if (!shown || m.status_code != 12471) return;
    stopped.insert(m.port);
    if (!stop_sent) ui::Control<ui::CButtonST>(dlg_.get(), idc::kStopMP)->click();
    stop_sent = true;
  });
  RunMP();
  dlg_->SetRecordObserver({});
  ASSERT_FALSE(stopped.empty());
  for (int port : stopped) EXPECT_EQ(dlg_->board().port_result(port), 62514) << port;
  RunMP();
  for (int port : stopped) {
    EXPECT_EQ(dlg_->board().port_state(port), kPortFailed) << port;
    EXPECT_EQ(dlg_->board().port_result(port), 62571) << port;
  }
}

// Under a Chinese locale the jobs' own texts, their progress and result texts,
// are in the window's UI language.
// The password dialog's step: `typed` entered, then OK.
ModalAnswers::Step EnterPassword(const QString& typed) {
  return [typed](QWidget* w) {
    if (ui::FindControl(w, 1320) == nullptr || !w->isVisible()) return false;
    TypeInto(w, 1320, typed);
    ClickIn(w, ui::kIdOk);
    return true;
  };
}

// The QC setting dialog's step: `act` on it.
ModalAnswers::Step InQcDialog(std::function<void(QWidget*)> act) {
  return [act = std::move(act)](QWidget* w) {
    if (ui::FindControl(w, 2012) == nullptr) return false;
    act(w);
    return true;
  };
}

// In QC Mode the Setting button asks the QC password (the MP one is refused),
// then shows the station's QC setting dialog: OK saves section QCSetting into
// the settings file and the QC check flags; Cancel writes nothing.
TEST_F(BoardTest, InQcModeSettingTakesTheQcPasswordAndOkSavesTheQcSection) {
  StationFileKept kept;
  services_->station_qc_file = true;
  services_->more_settings = [](_stDIDeroSetting& r) {
    platform::CopyToField(r.PasswordSetting.PWD, std::size(r.PasswordSetting.PWD), StoredPassword(u"mp-7"));
    platform::CopyToField(r.PasswordSetting.QC_PWD, std::size(r.PasswordSetting.QC_PWD), StoredPassword(u"qc-7"));
  };
  LoadBoard("superspeed4.ini");
  Open();
  PickActionItem(3);
  {
    ModalAnswers answers({EnterPassword("mp-7"), EnterPassword("qc-7"), InQcDialog([](QWidget* w) {
                            ClickIn(w, 2011);  // Check_VID
                            TypeInto(w, 2012, "BEEF");
                            ClickIn(w, 2002);
                          })});
    ui::Control<ui::CButtonST>(dlg_.get(), idc::kSetting)->click();
    EXPECT_TRUE(answers.all_answered());
  }
  platform::ProfileFile file(settings::StationSettingsPath());
  EXPECT_EQ(file.GetString(u"QCSetting", u"VID", u"", 64), u"BEEF");
  EXPECT_EQ(file.GetString(u"QCSetting", u"Check_VID", u"", 64), u"1");
  const settings::QCGlobals qc = settings::GetQCGlobals();
  EXPECT_EQ(qc.setting.VID, 0xBEEF);
  EXPECT_EQ(qc.flags[0], 1);
  EXPECT_NE(kept.Now(), kept.before());

  const std::string saved = kept.Now();
  {
    ModalAnswers answers({EnterPassword("qc-7"), InQcDialog([](QWidget* w) {
                            TypeInto(w, 2012, "CAFE");
                            ClickIn(w, 2001);
                          })});
    ui::Control<ui::CButtonST>(dlg_.get(), idc::kSetting)->click();
    EXPECT_TRUE(answers.all_answered());
  }
  EXPECT_EQ(kept.Now(), saved);
  EXPECT_EQ(settings::GetQCGlobals().setting.VID, 0xBEEF);
  EXPECT_EQ(dlg_->settings().QCSetting.VID, 0xBEEF);
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

// Four drives produced by an MP with the real format (two public LUNs), one of
// them under another [ProductInfo] VID; then, in QC Mode and started by the
// handler, the QC of the same drives with Check_Format on: the three with the
// VID of [QCSetting] pass, the other fails and its report shows both VIDs.
TEST_F(BoardTest, DrivesProducedByAnMPPassTheirQcAndTheOneWithAnotherVidFails) {
  StationFileKept kept;
  _stDIDeroSetting qc_record = settings::DefaultSettings();
  _stQCSetting& q = qc_record.QCSetting;
  q.Check_VID = q.Check_Format = q.Check_Partition = 1;
  q.VID = 0x1234;
  q.Partition = 2;
  q.Lun0FileSystem = q.Lun1FileSystem = 0;  // FAT
  platform::CopyToField(q.Lun0Label, std::size(q.Lun0Label), u"QC ZERO");
  platform::CopyToField(q.Lun1Label, std::size(q.Lun1Label), u"QC ONE");
  ASSERT_TRUE(settings::SaveQCSettings(qc_record, settings::StationSettingsPath()));
  services_->station_qc_file = true;
  services_->real_format = true;
  const std::u16string other = u"07A1B2C300000023";
  services_->other_vid[other] = 0x4321;
  services_->more_settings = [](_stDIDeroSetting& r) {
    _stPartitionSetting& p = r.PartitionSetting;
    p.DisableFSFormat = 0;
    p.PartitionType = 2;
    p.Lun0SizeRatio = 50;
    p.Lun0FileSystem = p.Lun1FileSystem = 1;  // FAT16
    platform::CopyToField(p.Lun0Label, std::size(p.Lun0Label), u"MP ZERO");
    platform::CopyToField(p.Lun1Label, std::size(p.Lun1Label), u"MP ONE");
    r.RemoteIOSetting.CommMode = 2;  // the handler's link
    r.DIDeroOption.bGetDescOnDevArrival = 1;
  };
  // The VID check reads the record of the drive as it came back from its
  // reformat: its descriptors are read on arrival.
  services_->descriptors_on_arrival = 1;
  LoadBoard("qc4.ini");
  Open();
  const std::map<int, std::u16string> placed = Placed();
  ASSERT_EQ(placed.size(), 4u);
  RunMP();
  for (const auto& [port, serial] : placed) {
    ASSERT_EQ(dlg_->board().port_state(port), kPortPassed)
        << port << " " << platform::ToUtf8(dlg_->board().display(port).main.text);
    EXPECT_EQ(PortLabels(port), (std::vector<std::u16string>{u"MP ZERO", u"MP ONE"})) << port;
  }

  PickActionItem(3);
  std::map<int, std::vector<int>> codes;  // of the records each port showed
  dlg_->SetRecordObserver([&](const PortMessage& m, bool shown) {
    if (shown) codes[m.port].push_back(m.status_code);
  });
  std::u16string mask(static_cast<std::size_t>(placed.rbegin()->first + 1), u'0');
  for (const auto& [port, serial] : placed) mask[static_cast<std::size_t>(port)] = u'1';
  const std::uint32_t start_msg = platform::RegisterWindowMessage(UWM_HANDLER_START_MP_MSG_NAME);
  platform::SendMessage(dlg_->notify_window(), start_msg, reinterpret_cast<platform::WParam>(&mask), 0);
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return !services_->Sent().empty(); }, kHangMs));
  AwaitIdlePool();
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return Placed() == placed; }, kHangMs));
  Settle();
  dlg_->SetRecordObserver({});
  std::u16string line = u"@TEST_DONE";
  int other_port = -1;
  for (const auto& [port, serial] : placed) {
    const bool passes = serial != other;
    line += passes ? u" 0000" : u" 2574";
    if (!passes) other_port = port;
    SCOPED_TRACE(port);
    EXPECT_EQ(dlg_->board().port_state(port), passes ? kPortPassed : kPortFailed)
        << platform::ToUtf8(dlg_->board().display(port).main.text);
    EXPECT_EQ(std::count(codes[port].begin(), codes[port].end(), device::kMPQCPassed), passes ? 1 : 0);
    if (!passes) EXPECT_EQ(dlg_->board().port_result(port), 62574);
    // Every drive was reformatted with the QC labels before its checks.
    EXPECT_EQ(PortLabels(port), (std::vector<std::u16string>{u"QC ZERO", u"QC ONE"}));
  }
  EXPECT_EQ(services_->Sent(), std::vector<std::string>{platform::ToUtf8(line + u"+")});
  ui::testing::SavePicture(dlg_.get(), "board_qc4_after_qc");

  // Status: the failed port's report; the others open nothing.
  QString report;
  ReadReportWhenShown(report, "qc_report_board4");
  dlg_->PortCommand(other_port, kCmdPortStatus);
  EXPECT_EQ(report.toStdString(), "\tFlash Info\tQCSetting\n\t-------------------------------------------------\n"
                                  "VID\t4321\t\t1234\n");
  for (const auto& [port, serial] : placed) {
    if (port == other_port) continue;
    bool looked = false, opened = false;
    QTimer::singleShot(0, dlg_.get(), [&looked, &opened] {
      looked = true;
      if (QWidget* w = QApplication::activeModalWidget()) {
        opened = true;
        ui::testing::KeyClick(w, Qt::Key_Escape);
      }
    });
    dlg_->PortCommand(port, kCmdPortStatus);
    ASSERT_TRUE(ui::testing::SpinUntil([&looked] { return looked; }, kHangMs));
    EXPECT_FALSE(opened) << port;
  }
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(BoardTest, UnderSimplifiedChineseTheJobsTextsAreSimplifiedChinese) {
  ExpectJobTextsIn("zh_CN.UTF-8", resources::UiLanguage::kSimplifiedChinese);
}

TEST_F(BoardTest, UnderTraditionalChineseTheJobsTextsAreTraditionalChinese) {
  ExpectJobTextsIn("zh_TW.UTF-8", resources::UiLanguage::kTraditionalChinese);
}

}  // namespace
}  // namespace qv::window
