// One whole sorting run on a simulated drive for the run tests: the drive whose
// sorting firmware runs, its test host, the caller's sort-out buffer with the boot
// information of the flash, the input record and a fake clock that moves itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "binsort/sort_main.h"
#include "binsort_sim_host.h"
#include "platform/fake_clock.h"
#include "platform/handles.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "shared/sort_records.h"
#include "test_util.h"

namespace binsort_test {

inline const char* CallerToken() { return reinterpret_cast<const char*>(kSortCallerToken.data()); }

struct SortCall {
  explicit SortCall(const sim::FlashProfile& flash = SortingProfile(), const sim::SortFaults& faults = {},
                    std::uint8_t port = 0)
      : profile(flash) {
    sim::SortingFirmwareOptions options;
    options.spend = [this](std::chrono::milliseconds ms) { clock.Advance(platform::Millis(ms.count())); };
    drive = StartSortingDrive(flash, faults, options);
    host = std::make_unique<SimHost>(drive.get(), port);
    clock.SetAutoAdvance(true);
    so.assign(sortout::kCallerBytes, 0);
    so_handle = platform::ScopedHandle(so.data(), kSortOutHandleKind);
    PrepareSortRun(flash, so.data(), in, dir.path(), 3);
    in.bPortID = port;
    in.handle = host->user();
    in.hSortOut = so_handle.get();
  }

  std::uint8_t Sort(const char* token = CallerToken()) {
    binsort::RunEnv env;
    env.clock = &clock;
    env.seed = 7;
    env.alloc_fail_at = alloc_fail_at;
    env.host_folder = platform::WindowsPath(dir.path()) + u"\\";
    return binsort::S_SortMain(&in, SimHost::ProgressCallback, SimHost::CommandCallback, token, env);
  }

  // The run through the library's export, as the engine calls it: as port `port` on a
  // host of its own (`library_host`), with the library's system clock, and the retry
  // file in the program folder under `retry_name` while it runs (the library builds
  // its paths on the program folder).
  static constexpr std::size_t kRetryNameBytes = sizeof(_stSortNewPara::szRetryFile);
  std::uint8_t SortThroughLibrary(const platform::SharedLibrary& lib, std::uint8_t port, const std::string& retry_name,
                                  const char* token = CallerToken()) {
    using SortMainFn = std::uint8_t (*)(const _stSortInput*, DgProgressCallback, DgCmdCallback, const char*);
    const auto sort_main = lib.Function<SortMainFn>("__SortMain");
    if (!sort_main || retry_name.size() >= kRetryNameBytes) return 0xFF;
    const std::filesystem::path retry = platform::ProgramFolderNative() / retry_name;
    std::filesystem::copy_file(dir / "retry.bin", retry, std::filesystem::copy_options::overwrite_existing);
    std::memset(so.data() + sortout::kRetryFileName, 0, kRetryNameBytes);
    std::memcpy(so.data() + sortout::kRetryFileName, retry_name.data(), retry_name.size());
    library_host = std::make_unique<SimHost>(drive.get(), port);
    in.bPortID = port;
    in.handle = library_host->user();
    const std::uint8_t result = sort_main(&in, SimHost::ProgressCallback, SimHost::CommandCallback, token);
    std::filesystem::remove(retry);
    return result;
  }

  // Settings of [Other], as the station keeps them (UTF-16 with its mark).
  void Settings(const std::string& lines) {
    WriteOtherSettings(dir.path(), lines);
  }
  // The run's log (LogAtt must have asked for one).
  std::string Log() const {
    return platform_test::ReadBytes(dir / "log" / ("Port" + std::string(in.bPortID < 9 ? "0" : "") +
                                                   std::to_string(in.bPortID + 1)) / "slog.txt");
  }

  std::uint8_t FinalStatus() const {
    const auto p = host->Progress();
    return p.empty() ? 0 : p.back().status;
  }
  // Blocks whose bit is set in the sort-out bitmap at `offset`.
  std::vector<std::uint32_t> BadBlocks(std::size_t offset = sortout::kBlockBitmap) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t b = 0; b < in.wMaxBlock; ++b)
      if (so[offset + b / 8] & (1u << (b % 8))) out.push_back(b);
    return out;
  }
  std::size_t Count(std::uint8_t op) const {
    std::size_t n = 0;
    for (const LoggedCommand& c : host->Commands()) n += c.cdb[1] == 0xEE && c.cdb[2] == op;
    return n;
  }

  sim::FlashProfile profile;
  platform_test::TempDir dir;
  platform::FakeClock clock;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<SimHost> host;
  std::unique_ptr<SimHost> library_host;
  std::vector<std::uint8_t> so;
  platform::ScopedHandle so_handle;
  _stSortInput in{};
  std::size_t alloc_fail_at = 0;
};

}  // namespace binsort_test
