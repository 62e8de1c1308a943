// A simulated board whose ports run the engine-driven class through the worker
// pool, with a producing stand-in for the flash initialisation engine: its
// scan reports its stages through the progress callback, reads the drive's
// boot information through the command callback and leaves a sort-out in the
// host's buffer; its configure lays the drive down as the engine's writers
// leave a produced drive, with the simulator's system-area and stored-table
// functions: boot information with the engine's signature and the geometry
// its scan decoded, two swap-code copies, both CIS blocks (four
// bad-information pages, then the CIS page with the LUNs of the settings block
// it was handed and the scrambled MP record), the sort-out stored in both boot
// blocks and the share table that names its pages in a root location. So the
// reconnection, the copy test and the real format follow, a ReMP finds the
// stored sort-out and an Update Information appends its CIS copies.
//
// Drives are blank drives of the flash whose bin set the build puts into the
// program folder, made from drive-model keys as the station's board files make
// them; each runs the set's read-ID code and init main.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "encryption/encryption.h"
#include "jobs/dgk641a.h"
#include "platform/library.h"
#include "qvecc/qvecc.h"
#include "real_board.h"
#include "settings/settings_file.h"
#include "shared/byte_order.h"
#include "shared/dginit_k641_config_setting.h"
#include "platform/profile.h"
#include "station_drives.h"
#include "sim/drive_state.h"
#include "sim/flash_layout.h"
#include "sim/stored_tables.h"
#include "sim/system_area.h"

namespace qv::jobs::testing {

// What the engines of one port do and saw; shared between the test thread and
// the port's worker.
struct EnginePortScript {
  std::mutex mu;
  std::optional<_stDll_Status_K641> scan_failure;  // the scan ends with it
  std::optional<std::uint32_t> pia_total;  // the PIA total the configure writes instead of the LUNs' sum
  int engines = 0;
  int configures = 0;
  std::vector<int> remp_flags;  // the ReMP flag of each engine
  std::vector<int> lun_sectors;  // LUN sizes of the last drive laid down
  std::vector<std::uint8_t> stored_sort_out;  // what the last configure stored on the flash
  std::vector<std::uint8_t> remp_sort_out;    // the sort-out a ReMP engine found in its record
};

// Blocks of the produced drive's system area (native block numbers of zone 0).
inline constexpr std::uint8_t kEngineCisBlock1 = 2;
inline constexpr std::uint8_t kEngineCisBlock2 = 3;
inline constexpr std::uint8_t kEngineSwapBlock1 = 4;
inline constexpr std::uint8_t kEngineSwapBlock2 = 5;
// The two boot blocks (physical blocks of plane 0), which hold the stored sort-out.
inline constexpr std::array<std::uint16_t, 2> kEngineBootBlocks = {8, 9};
// The share table lies in the fourth root location: the ROM's candidate row
// 0x007380 of CE 0 at column 0 (table 0, entry 3 of the station's search).
inline constexpr std::uint32_t kEngineShareTableRow = 0x007380;
// The user space the engine plans on the drive, in sectors.
inline constexpr std::uint32_t kEngineUserSectors = 32768;

// The drive-model keys (sim/station/station_drives.h) of a blank drive of the
// flash the build's card-mode table describes, whose controller cell the
// engine-driven path supports; the drive's init codes are keyed apart.
inline constexpr char kEngineDriveKeys[] = "Flash=engine_board\r\nCellFlags=A0,00,00\r\nSwapCodeTag=VXNT1\r\n";

// The drive of a board section with these keys, as the station's board files
// make it; `adjust` may change its configuration first.
inline std::shared_ptr<sim::Drive> MakeKeyedDrive(const std::string& keys,
                                                  const std::function<void(sim::DriveConfig&)>& adjust = {}) {
  const platform::ProfileDocument document = platform::ProfileDocument::Parse("[Drive]\r\n" + keys);
  const sim::BoardDrive section{u"Drive", u"", &document};
  return sim::station::MakeStationDrive(section, [&](const sim::BoardDrive&, sim::DriveConfig& config) {
    if (adjust) adjust(config);
  });
}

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
    if (remp_ != 0) {
      // A ReMP works from the sort-out the host read back from the flash.
      std::lock_guard<std::mutex> lock(script_.mu);
      script_.remp_sort_out.assign(record_.bSortOutArea1, record_.bSortOutArea1 + kSortOutBytes);
    }
    // The sorted sort-out, as the engine keeps it and hands it to the host.
    sorted_.resize(kSortOutBytes);
    for (std::size_t i = 0; i < kSortOutBytes; ++i)
      sorted_[i] = static_cast<std::uint8_t>(i * 5 + record_.bPort);
    if (sort_out_) std::copy(sorted_.begin(), sorted_.end(), sort_out_);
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
    if (!image || !cis || !setting_ || sorted_.empty()) return {0, 9, 11};
    const std::vector<std::uint32_t> luns = LunSectors(*setting_);
    const sim::FlashProfile profile =
        drive_->WithState([](sim::DriveState& s) { return s.config.profile; });
    LayImage(image, profile);
    std::array<std::uint8_t, sim::kCisBytes> written = BuildCis(cis, luns);
    {
      std::lock_guard<std::mutex> lock(script_.mu);
      if (script_.pia_total) PutBe32(written.data() + 512, *script_.pia_total);
    }
    std::copy(written.begin(), written.end(), cis);
    const std::vector<std::uint8_t> boot(image, image + sim::kBootDataBytes);
    const std::vector<std::uint8_t> stored = StampedSortOut(boot);
    const bool laid = drive_->WithState([&](sim::DriveState& s) {
      s.boot_data = boot;
      return LaySwapCode(s) && LayCisBlocks(s, written) && LayStoredTables(s, stored, written);
    });
    std::lock_guard<std::mutex> lock(script_.mu);
    ++script_.configures;
    script_.lun_sectors.assign(luns.begin(), luns.end());
    script_.stored_sort_out = stored;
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

  // FS plane bits and planes of the boot information (byte 33).
  static unsigned PlaneBits(std::span<const std::uint8_t> boot) { return (boot[33] >> 1) & 0x03u; }
  static unsigned FsPlanes(std::span<const std::uint8_t> boot) {
    return std::max(1u, boot[33] & 0x07u);
  }

  // The boot information of the produced drive, in the host's image: the
  // engine's signature, the geometry its scan decoded from the flash, the CIS
  // blocks, the boot blocks, the swap-code area and the user blocks.
  void LayImage(std::uint8_t* image, const sim::FlashProfile& profile) const {
    std::memcpy(image + 17, "BOOTDG", 6);
    image[35] |= 0x40;
    // Page mode on a flash outside the 3D family: every page of a block is a
    // user and a strong page (bits 0-3 of byte 38 clear); a native page is the
    // card mode's planes of the flash's good sectors.
    const sim::NativeLayout layout =
        sim::LayoutForCardMode(image[0], profile).value_or(sim::NativeLayout{1, 1});
    const auto pages = static_cast<std::uint16_t>(profile.pages_per_block * layout.ways);
    image[38] &= 0xF0;
    PutBe16(image + 50, pages);
    PutBe16(image + 52, pages);
    PutBe16(image + 54, pages);
    image[56] = layout.planes;
    image[58] = static_cast<std::uint8_t>(profile.page_sectors);
    image[57] = static_cast<std::uint8_t>(image[56] * image[58]);
    image[336] = 0;
    image[337] = kEngineCisBlock1;
    image[338] = 0;
    image[339] = kEngineCisBlock2;
    // The first entry of each boot chain: (FS zone x 256 + FS block) x planes + plane.
    const std::span<const std::uint8_t> view(image, sim::kBootDataBytes);
    for (std::size_t c = 0; c < kEngineBootBlocks.size(); ++c)
      PutBe16(image + 304 + 16 * c, static_cast<std::uint16_t>(kEngineBootBlocks[c] * FsPlanes(view)));
    // The good user blocks of the plan: pages per block x sectors per native page.
    const std::uint32_t block_sectors = std::uint32_t{pages} * image[57];
    PutBe16(image + 98,
            static_cast<std::uint16_t>(block_sectors == 0 ? 0 : kEngineUserSectors / block_sectors));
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

  static bool LaySwapCode(sim::DriveState& s) {
    const std::vector<std::uint8_t> swap = SwapImage();
    return sim::EraseNativeBlock(s, kEngineSwapBlock1) == sim::NandResult::kOk &&
           sim::EraseNativeBlock(s, kEngineSwapBlock2) == sim::NandResult::kOk &&
           sim::WriteSwapCodeCopy(s, 0, swap) == sim::NandResult::kOk &&
           sim::WriteSwapCodeCopy(s, 1, swap) == sim::NandResult::kOk;
  }

  // The 780-byte bad-block table of the working table: the good-block count of
  // every 256 native blocks (a count of 255 standing for 256), no zone gaps,
  // then S, S - M and M (no blocks counted below the last system block).
  static std::vector<std::uint8_t> BadBlockTable(std::uint32_t native_blocks) {
    std::vector<std::uint8_t> t(780, 0);
    const std::uint32_t groups = std::min<std::uint32_t>((native_blocks + 255) / 256, 512);
    std::fill_n(t.begin(), groups, 0xFF);
    PutBe16(t.data() + 774, static_cast<std::uint16_t>(groups * 256));
    PutBe16(t.data() + 776, static_cast<std::uint16_t>(groups * 256));
    return t;
  }

  // Each CIS block erased, then pages 0-3 of bad-block information (header 97
  // 01, the bad-block table in pages 0 and 1, zeros in 2 and 3) and the CIS
  // page 4 (header 97 00 "CIS"), as the engine's CIS writer leaves them.
  static bool LayCisBlocks(sim::DriveState& s, std::span<const std::uint8_t, sim::kCisBytes> cis) {
    const sim::FlashMap map = sim::CurrentMap(s);
    const std::size_t page_bytes = std::size_t{map.NativePageSectors()} * 512;
    const std::vector<std::uint8_t> table = BadBlockTable(map.NativeBlocks());
    std::array<std::uint8_t, 512> info_header{};
    info_header[0] = 0x97;
    info_header[1] = 0x01;
    std::array<std::uint8_t, 512> cis_header{};
    cis_header[0] = 0x97;
    std::copy_n("CIS", 3, cis_header.begin() + 2);
    for (std::uint8_t block : {kEngineCisBlock1, kEngineCisBlock2}) {
      if (sim::EraseNativeBlock(s, block) != sim::NandResult::kOk) return false;
      for (std::uint32_t page = 0; page < 5; ++page) {
        std::vector<std::uint8_t> data(page_bytes, 0);
        if (page < 2) std::copy(table.begin(), table.end(), data.begin());
        if (page == 4) std::copy(cis.begin(), cis.end(), data.begin());
        const auto& header = page == 4 ? cis_header : info_header;
        if (sim::ProgramNativePage(s, block, page, 0, header, data) != sim::NandResult::kOk) return false;
      }
    }
    return true;
  }

  // The sort-out as the engine stores it: the sorted table with the boot
  // information record at 0x400 and "VUDA" and a zero byte at 0x8F0.
  std::vector<std::uint8_t> StampedSortOut(const std::vector<std::uint8_t>& boot) const {
    std::vector<std::uint8_t> t = sorted_;
    std::copy_n(boot.begin(), 1024, t.begin() + 0x400);
    std::copy_n("VUDA", 5, t.begin() + 0x8F0);
    return t;
  }

  // The pages of the quarter-page sort-out copy in boot block `copy`: after the
  // boot data and bitmap pages of the block (the user page table is the
  // identity here), 0xC000 / (128 x sectors per page) pages.
  static std::vector<sim::PhysPage> SortOutPages(std::span<const std::uint8_t> boot, std::size_t copy) {
    const std::uint16_t address = Be16(boot.data() + 304 + 16 * copy);
    const auto block = static_cast<std::uint16_t>(address >> PlaneBits(boot));
    const auto plane = static_cast<std::uint8_t>(address & (FsPlanes(boot) - 1));
    const unsigned per_page = std::max(1u, unsigned{boot[253]});
    const unsigned first = (boot[256] + per_page - 1) / per_page + boot[289];
    const std::size_t count = boot[58] == 0 ? 0 : kSortOutBytes / (128u * boot[58]);
    std::vector<sim::PhysPage> pages;
    for (std::size_t k = 0; k < count; ++k)
      pages.push_back({sim::PhysBlock{0, plane, block}, static_cast<std::uint16_t>(first + k)});
    return pages;
  }

  // The 2,048-byte share table: the boot information as the root page carries
  // it, under the tag "VUDA641"; list A empty (this stand-in stores no
  // half-page copies), no DDR results, lists B and C naming the pages of the
  // quarter-page copies; the CIS byte 3 and the user capacity of the plan.
  static std::vector<std::uint8_t> ShareTable(std::span<const std::uint8_t> boot,
                                              std::span<const std::uint8_t, sim::kCisBytes> cis) {
    std::vector<std::uint8_t> t(2048, 0);
    std::copy_n(boot.begin(), 1024, t.begin());
    std::copy_n("VUDA641", 8, t.begin());
    std::fill_n(t.begin() + 272, 240, 0xFF);
    std::fill_n(t.begin() + 512, 504, 0x00);
    std::fill_n(t.begin() + 1024, 960, 0xFF);
    for (std::size_t copy = 0; copy < kEngineBootBlocks.size(); ++copy) {
      const std::vector<sim::PhysPage> pages = SortOutPages(boot, copy);
      for (std::size_t k = 0; k < pages.size() && k < 48; ++k) {
        const sim::PhysPage& p = pages[k];
        const std::array<std::uint8_t, 5> entry = {
            static_cast<std::uint8_t>(p.block.block >> 8), p.block.plane,
            static_cast<std::uint8_t>(p.block.block), static_cast<std::uint8_t>(p.page >> 8),
            static_cast<std::uint8_t>(p.page)};
        const std::size_t at = 5 * (k + 48 * copy);
        std::copy(entry.begin(), entry.end(), t.begin() + 1024 + at);
        std::copy(entry.begin(), entry.end(), t.begin() + 1504 + at);
        // List C holds the block with its plane bits cleared.
        t[1504 + at + 2] = static_cast<std::uint8_t>(p.block.block << PlaneBits(boot));
      }
    }
    t[1985] = boot[491];
    t[1986] = cis[3];
    PutLe32(t.data() + 1987, kEngineUserSectors);
    return t;
  }

  // Both sort-out copies into their boot blocks and the share table into its
  // root location, each block erased first.
  static bool LayStoredTables(sim::DriveState& s, const std::vector<std::uint8_t>& sort_out,
                              std::span<const std::uint8_t, sim::kCisBytes> cis) {
    const std::uint32_t chunk = 128u * s.boot_data[58];
    for (std::size_t copy = 0; copy < kEngineBootBlocks.size(); ++copy) {
      const std::vector<sim::PhysPage> pages = SortOutPages(s.boot_data, copy);
      if (pages.empty() || s.nand.Erase(pages.front().block) != sim::NandResult::kOk ||
          !sim::StoreSortOutChunks(s, sort_out, chunk, pages))
        return false;
    }
    const std::optional<sim::PhysPage> root = sim::CurrentMap(s).RowPage(0, kEngineShareTableRow);
    return root && s.nand.Erase(root->block) == sim::NandResult::kOk &&
           sim::StoreShareTable(s, 0, kEngineShareTableRow, 0, ShareTable(s.boot_data, cis));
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
  std::vector<std::uint8_t> sorted_;  // the sort-out of the last successful scan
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

  // The drive-model keys of the drive plugged on `port`: it runs the bin
  // set's read-ID code and init main, and keeps the boot data the stand-in
  // lays; the stand-in lays down a plan of a fixed user space.
  virtual std::string DriveKeys(int) const {
    return std::string(kEngineDriveKeys) + "InitCodes=BinSetKeepingBoot\r\nUserSectors=" +
           std::to_string(kEngineUserSectors) + "\r\n";
  }

  bool PlugDrive(int port) override {
    auto clock = std::make_shared<PortClock>(fake_, tree_);
    std::shared_ptr<sim::Drive> drive = MakeKeyedDrive(DriveKeys(port), [clock](sim::DriveConfig& config) {
      config.clock = [clock] { return std::chrono::steady_clock::time_point(clock->Now()); };
    });
    if (!drive) return false;
    clocks_[port] = std::move(clock);
    scripts_[port] = std::make_unique<EnginePortScript>();
    std::shared_ptr<sim::ScsiTarget> target = WrapDrive(port, drive);
    return PlugOnPort(port, std::move(drive), std::move(target));
  }

  // What the tree reaches the drive of `port` through; null: the drive itself.
  virtual std::shared_ptr<sim::ScsiTarget> WrapDrive(int, const std::shared_ptr<sim::Drive>&) {
    return nullptr;
  }

  // The pool making the engine-driven class for the engine path.
  void StartEnginePool() {
    StartPoolWith([this](int port, _stDIDeroSetting* s) {
      return std::make_unique<EngineBoardDevice>(port, s, clocks_.at(port), drives_.at(port), *scripts_.at(port));
    });
  }

  // The pool, each class it chooses recorded; the engine-driven devices are
  // `make`'s, the station's class its own.
  using EngineDeviceMaker = std::function<std::unique_ptr<device::CVirtualVXDevice>(int port, _stDIDeroSetting*)>;
  void StartPoolWith(EngineDeviceMaker make) {
    pool_ = std::make_unique<CDeviceFactory>(
        settings_.get(), clock_,
        [this, make = std::move(make)](DeviceClass kind, int port,
                                       _stDIDeroSetting* s) -> std::unique_ptr<device::CVirtualVXDevice> {
          classes_[port] = kind;
          if (kind != DeviceClass::kEngineDriven) return nullptr;
          return make(port, s);
        });
    pool_->Initialize();
  }

  EnginePortScript& Script(int port) { return *scripts_.at(port); }

  std::map<int, std::shared_ptr<PortClock>> clocks_;  // written on the test thread
  std::map<int, std::unique_ptr<EnginePortScript>> scripts_;

 private:
  // The codec libraries stay mapped while the board runs. The stand-in codes
  // every stored page with them on all ports at once, and a library unmapped
  // on one thread while another maps it is ordered by the loader's own lock,
  // which the thread checker does not see.
  std::unique_ptr<platform::SharedLibrary> codec_ = platform::SharedLibrary::Load(qvecc::kLibraryName);
  std::unique_ptr<platform::SharedLibrary> cipher_ =
      platform::SharedLibrary::Load(encryption::kLibraryName);
};

}  // namespace qv::jobs::testing
