// The shown main window under the workers' load: 32 threads send port display
// records as the jobs do (each send waits for the window, at most 2,000 ms);
// the rate the window takes them at and the longest wait of a send.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "recording_services.h"
#include "shared/window_messages.h"
#include "ui/controls.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
