// Writes the flash of a board drive produced before: the drive of a board
// file's section, made blank from its drive-model keys, goes through one whole
// job of the worker pool under the settings the board brings (its [Station]
// keys over the defaults), with the station's own classes (the engine-driven
// one with the flash initialisation engine and the sorting library); what its
// flash then holds goes into a flash file (sim/flash_file.h) that the section's
// ProducedFlash key names.
//
//   qv_produced_drive <board file> <drive section> <flash file>
//
// Runs from the program folder, where the job finds its bin set, image file,
// libraries and formatter.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "jobs/dg_engine_k641.h"
#include "jobs/dgk641a.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "real_board.h"
#include "settings/board_settings.h"
#include "settings/settings_file.h"
#include "sim/flash_file.h"
#include "station_drives.h"

namespace {

namespace fs = std::filesystem;
using qv::jobs::testing::PortClock;
using qv::jobs::testing::PortClockHolder;

class StationDevice : private PortClockHolder, public qv::device::CK641A {
 public:
  StationDevice(int port, _stDIDeroSetting* settings, std::shared_ptr<PortClock> clock)
      : PortClockHolder{std::move(clock)}, CK641A(port, settings, *port_clock) {}
};

class EngineDevice : private PortClockHolder, public qv::jobs::CDGK641A {
 public:
  EngineDevice(int port, _stDIDeroSetting* settings, std::shared_ptr<PortClock> clock)
      : PortClockHolder{std::move(clock)}, CDGK641A(port, settings, *port_clock) {
    SetEngineFactory(qv::jobs::K641EngineFactory());
  }
};

// One drive on the first port of the board of pool_board.h, on a clock of its
// own, with the classes the pool chooses.
class ProducingBoard : public qv::jobs::testing::SimBoard {
 public:
  explicit ProducingBoard(const _stDIDeroSetting& settings) {
    *settings_ = settings;
    qv::window::SetMainWindow(window_.hwnd());
  }
  ~ProducingBoard() override {
    pool_.reset();
    qv::window::SetMainWindow(0);
  }
  bool Plug(const sim::BoardDrive& section, std::string& error) {
    sim::HubSpec hub;
    hub.ports = 8;
    if (tree_.PlugHub(u"0-0-0", hub) == 0) return false;
    clock_of_drive_ = std::make_shared<PortClock>(fake_, tree_);
    std::shared_ptr<sim::Drive> drive =
        sim::station::MakeStationDrive(section, [this](const sim::BoardDrive&, sim::DriveConfig& config) {
          config.clock = [clock = clock_of_drive_] { return std::chrono::steady_clock::time_point(clock->Now()); };
        }, &error);
    return drive && PlugOnPort(0, std::move(drive));
  }
  void Start() {
    pool_ = std::make_unique<qv::jobs::CDeviceFactory>(
        settings_.get(), clock_,
        [this](qv::jobs::DeviceClass kind, int port,
               _stDIDeroSetting* s) -> std::unique_ptr<qv::device::CVirtualVXDevice> {
          classes_[port] = kind;
          if (kind == qv::jobs::DeviceClass::kEngineDriven)
            return std::make_unique<EngineDevice>(port, s, clock_of_drive_);
          return std::make_unique<StationDevice>(port, s, clock_of_drive_);
        });
    pool_->Initialize();
  }

 private:
  std::shared_ptr<PortClock> clock_of_drive_;
};

// The defaults with the board's [Station] keys, through a settings file of
// the run's own.
bool BoardSettings(const std::u16string& board, _stDIDeroSetting& out) {
  const fs::path file = fs::temp_directory_path() / ("qv_produced_drive_" + std::to_string(::getpid()) + ".ini");
  std::error_code ec;
  fs::remove(file, ec);
  const std::u16string path = platform::FromUtf8(file.string());
  const bool ok = settings::ApplyBoardSettings(board, path) && settings::LoadStationSettings(out, path) == 1;
  fs::remove(file, ec);
  return ok;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "qv_produced_drive: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qv_produced_drive <board file> <drive section> <flash file>\n");
    return 2;
  }
  const std::u16string board_path = platform::FromUtf8(argv[1]);
  const std::u16string section = platform::FromUtf8(argv[2]);
  const std::optional<std::string> bytes = platform::ReadProfileBytes(board_path);
  if (!bytes) return Fail(std::string(argv[1]) + ": cannot be read");
  // The section as a blank drive: without the flash it is to be given.
  platform::ProfileDocument board = platform::ProfileDocument::Parse(*bytes);
  if (!board.SectionBody(section)) return Fail(std::string("no section [") + argv[2] + "]");
  board.Set(section, u"ProducedFlash", u"");
  _stDIDeroSetting settings = settings::DefaultSettings();
  if (!BoardSettings(board_path, settings)) return Fail("the board's settings cannot be read");

  ProducingBoard run(settings);
  std::string error;
  const sim::BoardDrive drive{section, board.RawValue(section, u"Port").value_or(u""), &board,
                              platform::NativePath(board_path).parent_path().string(), nullptr};
  if (!run.Plug(drive, error)) return Fail(std::string("[") + argv[2] + "]: " + (error.empty() ? "not plugged" : error));
  run.Start();
  if (run.pool_->AddWorkItem(0) != 1) return Fail("the job did not start");
  if (!run.window_.WaitEnded(run.Ports(1)) || !run.WaitIdle()) return Fail("the job did not end");
  const qv::jobs::testing::PortLog log = run.window_.Log(0);
  if (log.successes != 1) {
    std::string codes;
    for (std::intptr_t code : log.failures) codes += " " + std::to_string(code);
    return Fail(std::string("[") + argv[2] + "] did not pass:" + codes);
  }
  std::size_t pages = 0;
  const std::vector<std::uint8_t> file = run.drives_.at(0)->WithState([&](sim::DriveState& s) {
    pages = s.nand.StoredPages();
    // The boot data the controller keeps in its boot area (not what the host
    // gave for this power-on only).
    return sim::FlashFileBytes(s.nand, s.boot_data_from_host ? std::span<const std::uint8_t>{}
                                                             : std::span<const std::uint8_t>(s.boot_data));
  });
  const fs::path out(argv[3]), part(std::string(argv[3]) + ".part");
  {
    std::ofstream f(part, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!f) return Fail(part.string() + ": cannot be written");
  }
  std::error_code ec;
  fs::rename(part, out, ec);
  if (ec) return Fail(out.string() + ": cannot be written");
  std::printf("%s [%s]: %zu pages, %zu bytes, %s path\n", out.filename().string().c_str(), argv[2], pages,
              file.size(), run.classes_.at(0) == qv::jobs::DeviceClass::kEngineDriven ? "engine" : "station");
  return 0;
}
