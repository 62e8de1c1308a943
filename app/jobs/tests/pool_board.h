// A simulated board for the worker pool (no test framework: the benchmark
// uses it too): up to 32 drives behind 8-port hubs,
// each placed on its board port in the main window's table, a test main window
// that receives the job messages, and a pool whose device objects are the
// station's class with the steps that other parts of the job engine provide
// stood in by small ones that still talk to the simulated drive.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "boot_data_fixture.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "device/mp_status_code.h"
#include "device/port_commands.h"
#include "jobs/device_factory.h"
#include "platform/fake_clock.h"
#include "platform/format.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "settings/serial_state.h"
#include "sim/drive.h"
#include "sim/drive_state.h"
#include "sim/usb_tree.h"
#include "sim_port_fixture.h"
#include "test_main_window.h"
#include "window/ui_device_table.h"
#include "hang_limit.h"


namespace qv::jobs::testing {

// Steps each port ran, in order, kept beyond the device objects' lives.
class StepLog {
 public:
  void Add(int port, std::string step) {
    std::lock_guard<std::mutex> lock(mu_);
    steps_[port].push_back(std::move(step));
  }
  std::vector<std::string> Of(int port) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = steps_.find(port);
    return it == steps_.end() ? std::vector<std::string>{} : it->second;
  }
  std::size_t Count(int port, const std::string& step) const {
    const auto s = Of(port);
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), step));
  }

 private:
  mutable std::mutex mu_;
  std::map<int, std::vector<std::string>> steps_;
};

inline constexpr std::uint32_t kStandInWriteFail = 62521;  // "Copy Test - Write Data Error"
inline constexpr std::uint32_t kStandInReadFail = 62522;   // "Copy Test - Read Data Error"
inline constexpr std::uint32_t kStandInCompareFail = 62523;
inline constexpr std::uint32_t kVendorReadLba = 0x17;
inline constexpr std::uint32_t kVendorWriteLba = 0x1C;

// The station's class with stand-ins for the steps of other parts of the job
// engine (progress reports, serials, init entry, ISP and CIS, tests, format):
// each logs its name, sends its progress codes and moves a few sectors over
// the drive's LBA commands, failing like the real step when the drive fails.
class SimStationDevice : public device::CK641A {
 public:
  SimStationDevice(int port, _stDIDeroSetting* settings, platform::Clock& clock,
                   platform::Hwnd window, StepLog& log,
                   std::function<void(int, const std::string&)> on_step)
      : CK641A(port, settings, clock), window_(window), log_(log), on_step_(std::move(on_step)) {}

  void NotifyMPProgress(std::uint32_t code, std::intptr_t) override {
    _stShowMsgToPort record{};
    record.Port = static_cast<std::uint8_t>(m_nPort);
    record.StatusCode = static_cast<std::int32_t>(code);
    const auto port = static_cast<platform::WParam>(m_nPort);
    // Real-time limits that only catch a hang: the job's fake clock jumps with
    // every worker's sleep.
    if (device::IsFinalSuccessCode(code) || code == device::kMPQCPassed)
      platform::SendMessage(window_, success_, port, 0);
    else if (!device::IsMPStatusCode(code) && code != device::kRecoverySuccessCode)
      platform::SendMessageTimeout(window_, fail_, port, static_cast<platform::LParam>(code),
                                   platform::testing::kHangLimit, nullptr, platform::SystemClock());
    platform::SendMessageTimeout(window_, show_, reinterpret_cast<platform::WParam>(&record), 0,
                                 platform::testing::kHangLimit, nullptr, platform::SystemClock());
  }
  int CheckCisReadBack() override { return 1; }  // the stood-in steps write no CIS
  std::u16string GenerateSerialNumber() override {
    const auto n = settings::TakeNextIncreaseNumber(*m_pSettings);
    return SetDeviceString(platform::Format(u"SN%08d", static_cast<int>(n)));
  }
  void CheckBeforeMP() override {
    Step("CheckBeforeMP");
    const std::u16string serial = GetDeviceString();
    log_.Add(m_nPort, "serial=" + std::string(serial.begin(), serial.end()));  // ASCII
    if (ReadFlashID() == 0) throw device::CTQDeviceException(false, 61128);
  }
  int CheckFlashID(int) override { return 1; }
  void DoInitEntry() override {
    Step("DoInitEntry");
    Write(0, 64);
  }
  void DoExecInitCode_ReMP(int) override { Step("DoExecInitCode_ReMP"); }
  void WriteISPAndCIS() override {
    Step("WriteISPAndCIS");
    NotifyMPProgress(device::kMPIspCisWriting, 0);
    Write(64, 64);
    NotifyMPProgress(device::kMPIspCisWritten, 0);
  }
  void UpdateSystemArea() override {
    Step("UpdateSystemArea");
    Write(64, 16);
  }
  void DoOpenShortTestSwap() override {
    Step("DoOpenShortTestSwap");
    Read(0, 32);
  }
  int CopyTestByVXMode() override {
    Step("CopyTestByVXMode");
    return 1;
  }
  void CopyTest() override {
    Step("CopyTest");
    std::vector<std::uint8_t> out(64 * 512), in(64 * 512);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + m_nPort);
    if (!device::UstorWriteLBA(m_clock, m_nPort, 256, 64, out, 20))
      throw device::CTQDeviceException(false, kStandInWriteFail);
    if (!device::UstorReadAbsoluteLBA(m_clock, m_nPort, 256, 64, in, 20))
      throw device::CTQDeviceException(false, kStandInReadFail);
    if (in != out) throw device::CTQDeviceException(false, kStandInCompareFail);
  }
  void DoFileSystemFormat() override {
    Step("DoFileSystemFormat");
    NotifyMPProgress(device::kMPFormatStart, 0);
    Write(1024, 32);
    NotifyMPProgress(device::kMPFormatDone, 0);
  }
  void DoRollback() override { Step("DoRollback"); }
  void BuildResultText(std::uint32_t, _stShowMsgToPort*, const _stDevInfo*) override {
    Step("BuildResultText");
  }

 private:
  void Step(const char* name) {
    log_.Add(m_nPort, name);
    if (on_step_) on_step_(m_nPort, name);
  }
  void Write(std::uint32_t lba, std::uint8_t sectors) {
    std::vector<std::uint8_t> data(sectors * 512u, 0x5A);
    if (!device::UstorWriteLBA(m_clock, m_nPort, lba, sectors, data, 20))
      throw device::CTQDeviceException(false, kStandInWriteFail);
  }
  void Read(std::uint32_t lba, std::uint8_t sectors) {
    std::vector<std::uint8_t> data(sectors * 512u);
    if (!device::UstorReadAbsoluteLBA(m_clock, m_nPort, lba, sectors, data, 20))
      throw device::CTQDeviceException(false, kStandInReadFail);
  }

  platform::Hwnd window_;
  StepLog& log_;
  std::function<void(int, const std::string&)> on_step_;
  const std::uint32_t show_ = platform::RegisterWindowMessage(UWM_SHOW_MSG_TO_PORT_MSG_NAME);
  const std::uint32_t success_ =
      platform::RegisterWindowMessage(UWM_ADD_MP_SUCCESS_COUNT_MSG_NAME);
  const std::uint32_t fail_ = platform::RegisterWindowMessage(UWM_ADD_MP_FAIL_COUNT_MSG_NAME);
};

// Boot data of a drive the station built before, whose swap-code copy sits in
// native block 1, so that it boots the swap code after every reset.
inline std::vector<std::uint8_t> StationBootData() {
  auto boot = device::testing::ValidBootData(1, 2, 4);
  boot[35] = 0x00;
  boot[294] = 0xFF;
  boot[340] = 0;
  boot[341] = 1;
  return boot;
}

inline void InstallSwapCode(sim::Drive& drive) {
  drive.WithState([](sim::DriveState& s) {
    std::vector<std::uint8_t> header(512, 0x00), data(4 * 512, 0x00);
    header[0] = 0xD2;
    header[1] = 'S', header[2] = 'W', header[3] = 'A', header[4] = 'P';
    return sim::ProgramNativePage(s, 1, 0, 0, header, data);
  });
  drive.PowerCycle();
}

// The board, the test main window and the pool, without a test framework (the
// benchmark uses it too).
class SimBoard {
 public:
  SimBoard() : settings_(std::make_unique<_stDIDeroSetting>()) {
    tree_.AddHostController(4);
    window::SetUIDeviceTable(&table_);
    settings_->ProductInfo.SNType = 2;
    settings_->ProductInfo.SNStart = 1000;
    settings_->FlashSetting.ScanLevel = 4;  // a full MP (type 0) on the station's class
  }
  virtual ~SimBoard() {
    pool_.reset();
    for (int p = 0; p < kBoardPorts; ++p) jobs::g_PortAbortFlag[p].store(0);
    window::SetUIDeviceTable(nullptr);
  }

  // Plugs `count` drives, drive i on port i % 8 of hub i / 8, on board port i.
  bool PlugBoard(int count) {
    for (int hub = 0; hub * 8 < count; ++hub) {
      sim::HubSpec spec;
      spec.ports = 8;
      if (tree_.PlugHub(platform::Format(u"0-0-%d", hub), spec) == 0) return false;
    }
    for (int i = 0; i < count; ++i)
      if (!PlugDrive(i)) return false;
    return true;
  }

  virtual bool PlugDrive(int port) {
    sim::DriveConfig config;
    config.profile = device::testing::SmallFlash(1);
    config.user_sectors = 4096;
    config.boot_data = StationBootData();
    config.clock = [this] { return std::chrono::steady_clock::time_point(fake_.Now()); };
    std::shared_ptr<sim::Drive> drive = sim::Drive::Create(std::move(config));
    if (!drive) return false;
    InstallSwapCode(*drive);
    return PlugOnPort(port, std::move(drive));
  }

  // Plugs `drive` on port port % 8 of hub port / 8 and places it on board `port`;
  // the tree reaches it through `target` when one is given.
  bool PlugOnPort(int port, std::shared_ptr<sim::Drive> drive,
                  std::shared_ptr<sim::ScsiTarget> target = nullptr) {
    sim::DeviceSpec d;
    d.manufacturer = u"QV";
    d.product = u"USB DISK";
    d.serial = platform::Format(u"07A1%04d", port);
    d.target = target ? std::move(target) : drive;
    const auto node = tree_.PlugDevice(platform::Format(u"0-0-%d-%d", port / 8, port % 8), d);
    if (node == 0 || !tree_.WaitIdle()) return false;
    drives_[port] = std::move(drive);
    nodes_[port] = node;
    return Place(port);
  }

  bool Place(int port) {
    auto view = tree_.View(nodes_[port]);
    if (!view || view->luns.empty()) return false;
    auto record = std::make_unique<UsbDeviceRecord>();
    ClearDeviceRecord(*record);
    view->instance_id.copy(record->InstanceID, kPathChars - 1);
    view->luns[0].interface_path.copy(record->DeviceHandle, kPathChars - 1);
    view->topology.copy(record->TopologyPath, kPathChars - 1);
    std::copy_n("VXNT1", 5, record->InquiryData + 40);
    record->ConnectionInfo.Speed = 2;
    return table_.Place(port, *record);
  }

  // The drive leaves the board (and the main window clears its port).
  void Unplug(int port) {
    tree_.Unplug(nodes_[port]);
    tree_.WaitIdle();
    table_.Clear(port);
  }

  void StartPool() {
    pool_ = std::make_unique<CDeviceFactory>(
        settings_.get(), clock_,
        [this](DeviceClass kind, int port, _stDIDeroSetting* s) {
          classes_[port] = kind;
          return std::make_unique<SimStationDevice>(port, s, clock_, window_.hwnd(), steps_,
                                                    [this](int p, const std::string& step) {
                                                      if (on_step_) on_step_(p, step);
                                                    });
        });
    pool_->Initialize();
  }

  bool WaitIdle() { return pool_->WaitForIdle(platform::testing::kHangLimit, platform::SystemClock()); }

  std::set<int> Ports(int count) const {
    std::set<int> s;
    for (int i = 0; i < count; ++i) s.insert(i);
    return s;
  }

  platform::FakeClock fake_;
  sim::UsbTree tree_{fake_};
  device::testing::TreeSyncedClock clock_{fake_, tree_};
  sim::ScopedBackends backends_{tree_};
  window::UIDeviceTable table_;
  TestMainWindow window_;
  StepLog steps_;
  std::function<void(int, const std::string&)> on_step_;  // set before StartPool
  std::map<int, DeviceClass> classes_;                   // written on the UI (test) thread
  std::map<int, std::shared_ptr<sim::Drive>> drives_;
  std::map<int, sim::UsbTree::NodeId> nodes_;
  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<CDeviceFactory> pool_;
};


}  // namespace qv::jobs::testing
