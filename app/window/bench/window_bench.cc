// The shown main window under load: 32 threads send port display records as
// the jobs do (each send waits for the window, at most 2,000 ms), the rate the
// window takes them at and the longest wait of a send; a refresh of a
// simulated board of 32 drives through PortSentry, to the last placement; and
// the handler's result line after a remote run of 32 ports that all pass.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "board_mp_settings.h"
#include "first_mp_container.h"
#include "first_mp_pieces.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "platform/sim_desktop.h"
#include "platform/text.h"
#include "platform/window.h"
#include "quiet_services.h"
#include "recording_services.h"
#include "settings/settings_file.h"
#include "shared/window_messages.h"
#include "sim/board.h"
#include "sim/drive.h"
#include "sim/usb_tree.h"
#include "station_drives.h"
#include "ui/controls.h"
#include "ui/prompts.h"
#include "window/main_dialog.h"

namespace {

void BM_PortRecords32Threads(benchmark::State& state) {
  qv::window::testing::RecordingServices services;
  platform::MessageLoop loop;
  qv::ui::SetDesktopSizeOverride(QSize(1920, 1080));
  services.settings_.DIDeroOption.VendorIndex = 1;
  qv::window::CVXMPDlg dlg(services, loop);
  if (!dlg.OnInitDialog()) {
    state.SkipWithError("start-up failed");
    return;
  }
  dlg.show();
  // Every port holds a drive, so each record is shown.
  for (int p = 0; p < 32; ++p) {
    UsbDeviceRecord r{};
    r.InstanceID[0] = u'A';
    r.DeviceHandle[0] = u'\\';
    qv::window::GetUIDeviceTable()->Place(p, r);
  }
  const std::uint32_t msg = platform::RegisterWindowMessage(UWM_SHOW_MSG_TO_PORT_MSG_NAME);
  const int per_thread = static_cast<int>(state.range(0));
  std::int64_t records = 0;
  double longest_ms = 0;
  int withdrawn = 0;
  for (auto _ : state) {
    std::atomic<int> done{0}, lost{0};
    std::vector<double> longest(32, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t) {
      threads.emplace_back([&, t] {
        _stShowMsgToPort rec{};
        rec.Port = static_cast<std::uint8_t>(t);
        rec.MainColor = 0x00FF00;
        for (int i = 0; i < per_thread; ++i) {
          const char16_t text[] = u"Scan Flash ...";
          std::copy(std::begin(text), std::end(text), rec.MainText);
          rec.StatusCode = 12470 + i % 10;
          auto t0 = std::chrono::steady_clock::now();
          if (!platform::SendMessageTimeout(dlg.notify_window(), msg,
                                            reinterpret_cast<platform::WParam>(&rec), 0,
                                            platform::Millis(2000)))
            lost.fetch_add(1);
          double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
          longest[t] = std::max(longest[t], ms);
        }
        done.fetch_add(1);
      });
    }
    while (done.load() < 32) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (auto& th : threads) th.join();
    records += 32LL * per_thread;
    longest_ms = std::max(longest_ms, *std::max_element(longest.begin(), longest.end()));
    withdrawn += lost.load();
  }
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["longest_send_ms"] = longest_ms;
  state.counters["withdrawn"] = withdrawn;
  dlg.EndWindow(2);
  qv::ui::SetDesktopSizeOverride(QSize());
}
BENCHMARK(BM_PortRecords32Threads)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 32-port board's settings.
class BoardServices : public qv::window::testing::QuietServices {
 public:
  using QuietServices::QuietServices;
  int LoadMPSettingIni(_stDIDeroSetting& record) override {
    record = settings::DefaultSettings();
    record.DIDeroOption.VendorIndex = 1;
    return 1;
  }
};

// Eight 4-port hubs on an 8-port root hub, a blank drive on every hub port.
std::filesystem::path WriteBoard32(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "refresh32.ini";
  std::ofstream f(path);
  f << "[Board]\nName=Refresh board, 32 ports\nControllers=1\nSystemDisk=C\nReenumerationGapMs=300\nHubs=";
  for (int h = 0; h < 8; ++h) f << (h ? "," : "") << "Hub" << h;
  f << "\nDrives=";
  for (int d = 0; d < 32; ++d) f << (d ? "," : "") << "Drive" << d;
  f << "\n\n[Controller0]\nRootPorts=8\nUsb3=1\n";
  for (int h = 0; h < 8; ++h)
    f << "\n[Hub" << h << "]\nPort=0-0-" << h << "\nPorts=4\nVID=05E3\nPID=0610\nProduct=USB2.0 Hub\nSpeed=2\n";
  for (int d = 0; d < 32; ++d) {
    char serial[17];
    std::snprintf(serial, sizeof serial, "07A1B2C3000001%02d", d);
    f << "\n[Drive" << d << "]\nPort=0-0-" << d / 4 << "-" << d % 4
      << "\nVID=13FE\nPID=6300\nManufacturer=QV\nProduct=USB DISK 2.0\nSerial=" << serial
      << "\nSpeed=2\nMaxPower=50\n";
  }
  return path;
}

// What a window on a simulated board needs around it: the tree as the
// process's backends, the pop-up closer's desktop, a 1920 x 1080 desktop, the
// prompts and the message loop; all undone in reverse.
struct BoardWindowEnv {
  explicit BoardWindowEnv(sim::UsbTree& tree) : backends(tree) {
    platform::SetDesktopBackend(&desktop);
    qv::ui::SetDesktopSizeOverride(QSize(1920, 1080));
  }
  ~BoardWindowEnv() {
    qv::ui::SetDesktopSizeOverride(QSize());
    platform::SetDesktopBackend(nullptr);
  }
  sim::ScopedBackends backends;
  platform::SimDesktop desktop;
  qv::ui::ScriptedPrompts prompts;
  platform::MessageLoop loop;
};

int PlacedCount() {
  int placed = 0;
  auto r = std::make_unique<UsbDeviceRecord>();
  for (int p = 0; p < 32; ++p)
    if (qv::window::GetUIDeviceTable()->Read(p, *r) && r->InstanceID[0] != 0) ++placed;
  return placed;
}

// The longest the UI thread spent in one round of its events (a handler that
// keeps it busy keeps PortSentry's sends waiting).
double g_longest_busy_ms = 0;

bool SpinUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto t0 = std::chrono::steady_clock::now();
    if (t0 > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    g_longest_busy_ms = std::max(
        g_longest_busy_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return true;
}

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void BM_Refresh32Drives(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("window_bench_" + std::to_string(::getpid()));
  platform::FakeClock tree_time;
  sim::UsbTree tree(tree_time);
  std::vector<std::shared_ptr<sim::Drive>> drives;
  const sim::TargetFactory station = sim::station::StationDriveFactory();
  const sim::BoardLoad load = sim::LoadBoardFile(
      tree, platform::FromUtf8(WriteBoard32(folder).string()), [&](const sim::BoardDrive& d) {
        std::shared_ptr<sim::ScsiTarget> target = station(d);
        if (auto drive = std::dynamic_pointer_cast<sim::Drive>(target)) drives.push_back(drive);
        return target;
      });
  if (!load.ok) {
    state.SkipWithError(platform::ToUtf8(load.error).c_str());
    return;
  }
  {
    BoardWindowEnv env(tree);
    BoardServices services(env.prompts);
    auto dlg = std::make_unique<qv::window::CVXMPDlg>(services, env.loop);
    const auto settled = [&] { return dlg->refresh_ended() && dlg->ArrivalsInFlight() == 0; };
    if (!dlg->OnInitDialog() || !SpinUntil(settled, std::chrono::seconds(120))) {
      state.SkipWithError("start-up or its refresh failed");
    } else {
      dlg->show();
      double longest_ms = 0;
      int placed = 32;
      for (const auto& d : drives) d->ResetCounters();
      g_longest_busy_ms = 0;
      for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        qv::ui::Control<qv::ui::CButtonST>(dlg.get(), qv::window::idc::kRefresh)->click();
        // The refresh has begun once its end flag drops; then every arrival pass.
        SpinUntil([&] { return !dlg->refresh_ended(); }, std::chrono::seconds(5));
        SpinUntil([&] { return settled() && PlacedCount() == 32; }, std::chrono::seconds(120));
        longest_ms = std::max(longest_ms, Ms(t0));
        placed = std::min(placed, PlacedCount());
      }
      // What the refreshes asked of each drive (INQUIRY, the vendor block, the
      // window's port-tag reads).
      std::uint64_t commands = 0, vendor = 0;
      for (const auto& d : drives) {
        const sim::DriveCounters c = d->Counters();
        commands += c.commands;
        for (std::uint64_t n : c.vendor_ops) vendor += n;
      }
      const double per_drive = static_cast<double>(state.iterations()) * static_cast<double>(drives.size());
      state.counters["commands_per_drive"] = per_drive > 0 ? static_cast<double>(commands) / per_drive : 0;
      state.counters["vendor_cmds_per_drive"] = per_drive > 0 ? static_cast<double>(vendor) / per_drive : 0;
      state.counters["longest_ms"] = longest_ms;
      state.counters["fewest_placed"] = placed;
      state.counters["ui_busy_ms"] = g_longest_busy_ms;
      // One port's "Device Info" report: from Status to the shown dialog,
      // which is then closed.
      double report_ms = -1;
      const auto r0 = std::chrono::steady_clock::now();
      QTimer::singleShot(0, dlg.get(), [&] {
        SpinUntil([] { return QApplication::activeModalWidget() != nullptr; }, std::chrono::seconds(60));
        report_ms = Ms(r0);
        if (QWidget* w = QApplication::activeModalWidget())
          QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
      });
      dlg->PortCommand(0, qv::window::kCmdPortStatus);
      state.counters["report_ms"] = report_ms;
      dlg->EndWindow(2);
    }
    dlg.reset();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_Refresh32Drives)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first MP of the station's image file, in real time as the station runs it.
class FirstMPServices : public qv::window::testing::QuietServices {
 public:
  FirstMPServices(qv::ui::Prompts& prompts, std::u16string bin) : QuietServices(prompts), bin_(std::move(bin)) {}
  int LoadMPSettingIni(_stDIDeroSetting& record) override {
    record = qv::window::testing::BoardFirstMPSettings(bin_);
    record.DIDeroOption.VendorIndex = 1;
    return 1;
  }

 private:
  std::u16string bin_;
};

// "@START_TEST" with 32 ports: the run through the station's pool; the time
// measured is the UI thread's from the last port's count to the built line
// (32 temporary devices, each reading its drive's information). The line is
// built for CommMode 0: nothing is sent.
void BM_ResultLine32PassedPorts(benchmark::State& state) {
  const std::string sub = "window_bench_line_" + std::to_string(::getpid());
  const std::filesystem::path folder = platform::ProgramFolderNative() / sub;
  if (const std::string e = sim::station::WriteFirstMPContainer(sim::station::StationBoardFlash(), folder / "station16.bin");
      !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  sim::UsbTree tree;
  const sim::BoardLoad load = sim::LoadBoardFile(tree, platform::FromUtf8(WriteBoard32(folder).string()),
                                                 sim::station::StationDriveFactory());
  if (!load.ok) {
    state.SkipWithError(platform::ToUtf8(load.error).c_str());
    return;
  }
  {
    BoardWindowEnv env(tree);
    FirstMPServices services(env.prompts, platform::FromUtf8(sub + "\\station16.bin"));
    auto dlg = std::make_unique<qv::window::CVXMPDlg>(services, env.loop);
    const auto settled = [&] { return dlg->refresh_ended() && dlg->ArrivalsInFlight() == 0; };
    std::chrono::steady_clock::time_point last_count;
    std::u16string line;
    double line_ms = 0;
    dlg->SetCountObserver([&](int, bool, std::intptr_t) { last_count = std::chrono::steady_clock::now(); });
    dlg->SetResultLineObserver([&](const std::u16string& l) {
      line_ms = Ms(last_count);
      line = l;
    });
    if (!dlg->OnInitDialog() || !SpinUntil(settled, std::chrono::seconds(120)) || PlacedCount() != 32) {
      state.SkipWithError("start-up, its refresh or the placement of 32 drives failed");
    } else {
      dlg->show();
      double run_ms = 0, longest_ms = 0;
      int passed_fields = 32;
      // One run per repetition: a second MP of the produced drives is another job.
      for (auto _ : state) {
        line.clear();
        const auto t0 = std::chrono::steady_clock::now();
        dlg->OnHandlerStartMP(std::u16string(32, u'1'));
        if (!SpinUntil([&] { return !line.empty(); }, std::chrono::seconds(600))) {
          state.SkipWithError("no result line");
          break;
        }
        run_ms = std::max(run_ms, Ms(t0));
        state.SetIterationTime(line_ms / 1000.0);
        longest_ms = std::max(longest_ms, line_ms);
        // A passed port's field read from its drive: bin type (or 0), planes,
        // the grade letter, the bin character.
        int passed = 0;
        const std::u16string fields = line.substr(std::u16string(u"@TEST_DONE").size());
        for (std::size_t i = 0; i + 5 <= fields.size(); i += 5)
          if (fields[i + 3] == u'B' || fields[i + 3] == u'P' || fields[i + 3] == u'S') ++passed;
        passed_fields = std::min(passed_fields, passed);
        // The drives back on their ports and the workers idle before the next run.
        SpinUntil([&] { return settled() && PlacedCount() == 32; }, std::chrono::seconds(120));
        SpinUntil([&] {
          for (int p = 0; p < 32; ++p)
            if (dlg->pool()->IsBusy(p)) return false;
          return true;
        }, std::chrono::seconds(120));
      }
      state.counters["line_ms"] = longest_ms;
      state.counters["line_ms_per_port"] = longest_ms / 32;
      state.counters["run_ms"] = run_ms;
      state.counters["passed_fields"] = passed_fields;
      dlg->EndWindow(2);
    }
    dlg.reset();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_ResultLine32PassedPorts)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
