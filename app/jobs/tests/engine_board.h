// A simulated board whose ports run the engine-driven class through the worker
// pool, with a producing stand-in for the flash initialisation engine: its
// scan reports its stages through the progress callback, reads the drive's
// boot information through the command callback and leaves a sort-out in the
// host's buffer; its configure lays the drive down as produced with the
// simulator's system-area functions (boot information with the engine's
// signature, two swap-code copies, the CIS with the LUNs of the settings block
// it was handed, its bad-block pages and the scrambled MP record), so that the
// reconnection, the copy test and the real format follow.
//
// Drives are blank drives of the board's flash, whose bin set the build puts
// into the program folder; each runs the set's read-ID code and init main.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/dgk641a.h"
#include "real_board.h"
#include "settings/settings_file.h"
#include "shared/dginit_k641_config_setting.h"
#include "sim/stored_tables.h"
#include "sim/system_area.h"

namespace qv::jobs::testing {

// What the engines of one port do and saw; shared between the test thread and
// the port's worker.
struct EnginePortScript {
  std::mutex mu;
  std::optional<_stDll_Status_K641> scan_failure;  // the scan ends with it
  int engines = 0;
  int configures = 0;
  std::vector<int> remp_flags;  // the ReMP flag of each engine
  std::vector<int> lun_sectors;  // LUN sizes of the last drive laid down
};

// Blocks of the produced drive's system area (native block numbers of zone 0).
inline constexpr std::uint8_t kEngineCisBlock1 = 2;
inline constexpr std::uint8_t kEngineCisBlock2 = 3;
inline constexpr std::uint8_t kEngineSwapBlock1 = 4;
inline constexpr std::uint8_t kEngineSwapBlock2 = 5;
// The user space the engine plans on the drive, in sectors.
inline constexpr std::uint32_t kEngineUserSectors = 65536;

class ProducingEngine : public DgEngine {
 public:
  ProducingEngine(std::shared_ptr<sim::Drive> drive, const DgEngineArgs& args,
                  EnginePortScript& script)
      : drive_(std::move(drive)), record_(*args.record), remp_(args.remp), script_(script) {
    std::lock_guard<std::mutex> lock(script_.mu);
    ++script_.engines;
    script_.remp_flags.push_back(args.remp);
  }
  void SetSortotBuffer(std::uint8_t* buffer) override { sort_out_ = buffer; }
  void SetOrgSortout(const std::uint8_t*) override {}
  void SetForceSDR_SectorIndex(std::uint8_t) override {}

  _stDll_Status_K641 fnDgInitScan() override {
    using namespace dginit_k641_handle;
    const auto progress = reinterpret_cast<DgProgressCallback>(
        platform::ResolveHandle(record_.hProgressCallback, kProgressCallback));
    const auto command =
        reinterpret_cast<DgCmdCallback>(platform::ResolveHandle(record_.hCmdCallback, kCmdCallback));
    if (!progress || !command) return {0, 1, 11};
    for (std::uint8_t stage : {std::uint8_t{0}, std::uint8_t{6}}) {
      std::uint8_t status = stage;
      progress(record_.bPort, 0, &status, 0.5f);
      if (status == 0x84) return {0, 2, 2};
    }
    // The engine's first command: the drive's boot information.
    std::array<std::uint8_t, 10> cdb{0xE0, 0x22, 0, 0, 0, 0, 0, 0, 1, 0};
    std::array<std::uint8_t, 512> boot{};
    SptiCommand request{1, static_cast<std::uint8_t>(cdb.size()), cdb.data(),
                        static_cast<std::uint32_t>(boot.size()), boot.data()};
    if (command(record_.dwUserData, 0, &request, 5, record_.bPort) == 0) return {0, 1, 20};
    {
      std::lock_guard<std::mutex> lock(script_.mu);
      if (script_.scan_failure) return *script_.scan_failure;
    }
    // The sorted sort-out, as the engine hands it to the host.
    if (sort_out_)
      for (std::size_t i = 0; i < kSortOutBytes; ++i)
        sort_out_[i] = static_cast<std::uint8_t>(i * 5 + record_.bPort);
    return {1, 1, 0};
  }

  void DoSetConfigParam(_stConfig_Info_K641* config) override {
    if (config && config->pstConfigSetting) setting_ = *config->pstConfigSetting;
  }

  _stDll_Status_K641 fnDgInitConfigure() override {
    using namespace dginit_k641_handle;
    const auto* table = platform::ResolveHandleAs<const std::uint32_t>(record_.hBootBufG0, kBootBufferArray);
    auto* image = table ? platform::ResolveHandleAs<std::uint8_t>(table[0], kBootBufferEntry) : nullptr;
    auto* cis = platform::ResolveHandleAs<std::uint8_t>(record_.hCISImage, kCISImage);
    if (!image || !cis || !setting_) return {0, 9, 11};
    const std::vector<std::uint32_t> luns = LunSectors(*setting_);
    LayImage(image);
    const std::array<std::uint8_t, sim::kCisBytes> written = BuildCis(cis, luns);
    std::copy(written.begin(), written.end(), cis);
    const std::vector<std::uint8_t> boot(image, image + sim::kBootDataBytes);
    const bool laid = drive_->WithState([&](sim::DriveState& s) {
      s.boot_data = boot;
      const std::vector<std::uint8_t> swap = SwapImage();
      return sim::WriteSwapCodeCopy(s, 0, swap) == sim::NandResult::kOk &&
             sim::WriteSwapCodeCopy(s, 1, swap) == sim::NandResult::kOk &&
             sim::WriteBadBlockInfo(s, sim::BadBlockInfo{}) == sim::NandResult::kOk &&
             sim::WriteCisCopy(s, 4, written) == sim::NandResult::kOk;
    });
    std::lock_guard<std::mutex> lock(script_.mu);
    ++script_.configures;
    script_.lun_sectors.assign(luns.begin(), luns.end());
    return laid ? _stDll_Status_K641{1, 9, 0} : _stDll_Status_K641{0, 35, 19};
  }

 private:
  static constexpr std::size_t kSwapPageSectors = 8;
  static constexpr std::size_t kSwapPages = 5;

  // The user space split as the settings block asks: one LUN, or two public
  // ones by LUN 0's ratio.
  static std::vector<std::uint32_t> LunSectors(const _stConfigSetting_K641& s) {
    const std::uint32_t total = kEngineUserSectors;
    if (s.PartitionType != 2) return {total};
    const auto first =
        static_cast<std::uint32_t>(std::uint64_t{total} * static_cast<std::uint32_t>(s.Lun0SizeRatio) / 100);
    return {first, total - first};
  }

  static std::vector<std::uint8_t> SwapImage() {
    std::vector<std::uint8_t> image(kSwapPages * kSwapPageSectors * 512);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 3 + 1);
    return image;
  }

  // The boot information of the produced drive, in the host's image: the
  // engine's signature, the CIS blocks, the swap-code area and the user blocks.
  void LayImage(std::uint8_t* image) const {
    std::memcpy(image + 17, "BOOTDG", 6);
    image[35] |= 0x40;
    image[336] = 0;
    image[337] = kEngineCisBlock1;
    image[338] = 0;
    image[339] = kEngineCisBlock2;
    // The good user blocks of the plan, by the boot information's block size:
    // pages per block (bytes 52-53, or 54-55 with bit 3 of byte 38) x sectors
    // per page (byte 57).
    const std::size_t pages_at = (image[38] & 0x08) != 0 ? 54 : 52;
    const std::uint32_t block_sectors =
        (std::uint32_t{image[pages_at]} << 8 | image[pages_at + 1]) * image[57];
    const std::uint32_t blocks = block_sectors == 0 ? 0 : kEngineUserSectors / block_sectors;
    image[98] = static_cast<std::uint8_t>(blocks >> 8);
    image[99] = static_cast<std::uint8_t>(blocks);
    std::vector<std::uint8_t> boot(image, image + sim::kBootDataBytes);
    sim::SwapCodeArea area;
    area.copies = 2;
    area.blocks_per_copy = 1;
    area.table = {{0, kEngineSwapBlock1}, {0, kEngineSwapBlock2}};
    area.image_sectors = static_cast<std::uint16_t>(kSwapPages * kSwapPageSectors);
    area.page_sectors = static_cast<std::uint8_t>(kSwapPageSectors);
    sim::SetSwapCodeArea(boot, area);
    std::copy(boot.begin(), boot.end(), image);
  }

  // The host's CIS with the INQUIRY data, the PIA of `luns` and the MP record
  // carrying the host program's version and the scan level.
  std::array<std::uint8_t, sim::kCisBytes> BuildCis(const std::uint8_t* host,
                                                    const std::vector<std::uint32_t>& luns) const {
    std::array<std::uint8_t, sim::kCisBytes> cis{};
    std::copy(host, host + sim::kCisBytes, cis.begin());
    static constexpr std::uint8_t kInquiry[44] = {
        0x00, 0x80, 0x00, 0x00, 0x3B, 0x00, 0x00, 0x00, 'E', 'N', 'G', 'I', 'N', 'E', ' ', ' ',
        'B',  'O',  'A',  'R',  'D',  ' ',  ' ',  ' ',  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        '0',  '0',  '0',  '9',  0x6E, 0x2B, 0x64, 0x1A, 'V', 'X', 'N', 'T'};
    std::fill(cis.begin() + 64, cis.begin() + 128, 0);
    std::copy(std::begin(kInquiry), std::end(kInquiry), cis.begin() + 64);
    cis[64 + 44] = '1';
    // PIA: the total at 512, the LUN sizes at 516 and their starts at 536, big-endian.
    std::fill(cis.begin() + 512, cis.begin() + 672, 0);
    const auto be32 = [&](std::size_t at, std::uint32_t v) {
      for (int b = 0; b < 4; ++b) cis[at + b] = static_cast<std::uint8_t>(v >> (24 - 8 * b));
    };
    std::uint32_t start = 0;
    for (std::size_t l = 0; l < luns.size() && l < 3; ++l) {
      be32(516 + 4 * l, luns[l]);
      be32(536 + 4 * l, start);
      start += luns[l];
    }
    be32(512, start);
    // The MP record: the version text at 0 and the card-mode text at 49 (ANSI),
    // the scan level at 42, the tool tag at 199.
    std::array<std::uint8_t, sim::kMPRecordBytes> record{};
    for (std::size_t i = 0; i < 16 && setting_->szToolFileVersion[i] != 0; ++i)
      record[i] = static_cast<std::uint8_t>(setting_->szToolFileVersion[i]);
    for (std::size_t i = 0; i < 99 && setting_->szDeviceText[i] != 0; ++i)
      record[49 + i] = static_cast<std::uint8_t>(setting_->szDeviceText[i]);
    record[42] = setting_->ScanLevel;
    static constexpr char kTag[] = "QV520DIDero_201012D";
    std::copy(kTag, kTag + sizeof kTag - 1, record.begin() + 199);
    sim::PutScrambledMPRecord(std::span<std::uint8_t, sim::kCisBytes>(cis), record);
    return cis;
  }

  std::shared_ptr<sim::Drive> drive_;
  _stSort_Info_K641& record_;
  int remp_;
  EnginePortScript& script_;
  std::uint8_t* sort_out_ = nullptr;
  std::optional<_stConfigSetting_K641> setting_;
};

// The engine-driven class on a port's own clock with the producing engine.
class EngineBoardDevice : private PortClockHolder, public CDGK641A {
 public:
  EngineBoardDevice(int port, _stDIDeroSetting* settings, std::shared_ptr<PortClock> clock,
                    std::shared_ptr<sim::Drive> drive, EnginePortScript& script)
      : PortClockHolder{std::move(clock)}, CDGK641A(port, settings, *port_clock) {
    SetEngineFactory([drive = std::move(drive), &script](const DgEngineArgs& args) {
      return std::make_unique<ProducingEngine>(drive, args, script);
    });
  }
};

class EngineBoard : public SimBoard {
 public:
  EngineBoard() {
    window::SetMainWindow(window_.hwnd());
    _stDIDeroSetting& s = *settings_;
    s = settings::DefaultSettings();
    s.ProductInfo.SNType = 2;
    s.ProductInfo.SNStart = 1000;
    s.OtherSetting.FlashType = 2;     // no flash filter
    s.FlashSetting.OptimizeType = 3;  // the engine path
    s.FlashSetting.ScanLevel = 0;     // MP on a blank drive, ReMP on a produced one
    s.FlashSetting.ScanMode = 0;
    s.PartitionSetting.PartitionType = 2;  // two public LUNs
    s.PartitionSetting.Lun0SizeRatio = 50;
    s.PartitionSetting.Lun0FileSystem = 1;  // FAT16
    s.PartitionSetting.Lun1FileSystem = 1;
    const std::u16string label = u"ENGINE";
    std::copy(label.begin(), label.end(), s.PartitionSetting.Lun0Label);
    std::copy(label.begin(), label.end(), s.PartitionSetting.Lun1Label);
  }
  ~EngineBoard() override {
    pool_.reset();  // the workers end before the clocks and drives they use
    window::SetMainWindow(0);
  }

  bool PlugDrive(int port) override {
    auto clock = std::make_shared<PortClock>(fake_, tree_);
    sim::DriveConfig config = device::testing::BlankDriveConfig(sim::station::StationBoardFlash());
    config.user_sectors = kEngineUserSectors;
    config.cell_flags = {0xA0, 0x00, 0x00};  // a flagged byte of a controller the path supports
    config.clock = [clock] { return std::chrono::steady_clock::time_point(clock->Now()); };
    std::shared_ptr<sim::Drive> drive = sim::Drive::Create(std::move(config));
    if (!drive) return false;
    AcceptCode(*drive, sim::InitCodeKind::kReadId, {'Q', 'V', 'R', 'E', 'A', 'D', 'I', 'D'});
    AcceptCode(*drive, sim::InitCodeKind::kInitMain, {'Q', 'V', 'M', 'C', 'O', 'D', 'E', '1'});
    clocks_[port] = std::move(clock);
    scripts_[port] = std::make_unique<EnginePortScript>();
    return PlugOnPort(port, std::move(drive));
  }

  // The pool making the engine-driven class for the engine path.
  void StartEnginePool() {
    pool_ = std::make_unique<CDeviceFactory>(
        settings_.get(), clock_,
        [this](DeviceClass kind, int port, _stDIDeroSetting* s) -> std::unique_ptr<device::CVirtualVXDevice> {
          classes_[port] = kind;
          if (kind != DeviceClass::kEngineDriven) return nullptr;
          return std::make_unique<EngineBoardDevice>(port, s, clocks_.at(port), drives_.at(port),
                                                     *scripts_.at(port));
        });
    pool_->Initialize();
  }

  EnginePortScript& Script(int port) { return *scripts_.at(port); }

  std::map<int, std::shared_ptr<PortClock>> clocks_;  // written on the test thread
  std::map<int, std::unique_ptr<EnginePortScript>> scripts_;

 private:
  // The code whose image starts with `tag` runs (at 0x9000) and readies the flash.
  static void AcceptCode(sim::Drive& drive, sim::InitCodeKind kind, std::vector<std::uint8_t> tag) {
    drive.RegisterInitBehaviour(kind, sim::ExecMatch{{}, 0x9000, {}, std::move(tag)},
                                [](sim::InitContext&) { return sim::ExecOutcome::Ok(); });
  }
};

}  // namespace qv::jobs::testing
