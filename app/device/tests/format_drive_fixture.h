// A produced drive on a simulated port for the format step: the swap code
// runs, the CIS on flash carries the PIA of its LUN layout, the boot data gives
// 4 sectors per page and 64 pages per block, and the LUN's volume has drive
// letter E. The device under test records its progress codes and stands in for
// the NTFS runner.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "device/cis_records.h"
#include "device/device_exception.h"
#include "jobs/port_globals.h"
#include "device/k641a.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim/stored_tables.h"
#include "sim_port_fixture.h"
#include "test_util.h"

namespace qv::device::testing {

// The sectors of the drive's areas.
struct LunLayout {
  std::uint32_t lun_sectors[3] = {0, 0, 0};
  std::uint32_t lun_start[3] = {0, 0, 0};
  std::uint32_t hidden_sectors = 0;
  std::uint32_t hidden_start = 0;
  std::uint32_t total = 0;
};

inline std::array<std::uint8_t, 1024> CisWithPia(const LunLayout& l) {
  std::array<std::uint8_t, 1024> cis{};
  PIARecord pia;
  std::memset(&pia, 0, sizeof(pia));
  pia.dwTotalCapacity.Set(l.total);
  for (int i = 0; i < 3; ++i) {
    pia.dwLunCapacity[i].Set(l.lun_sectors[i]);
    pia.dwLunLBAOffset[i].Set(l.lun_start[i]);
  }
  pia.dwHiddenCapacity.Set(l.hidden_sectors);
  pia.dwHiddenLBAOffset.Set(l.hidden_start);
  pia.SecurityFlags = 0x03;  // no password: a secure LUN is open
  std::memcpy(cis.data() + kCisPiaOffset, &pia, sizeof(pia));
  return cis;
}

// Serves the drive, but keeps its medium in on START STOP UNIT (counted), and
// runs `on_write` before each LBA write. The volume queries go to the drive.
class MediumKeepingTarget : public sim::ScsiTarget, public sim::VolumeSource {
 public:
  explicit MediumKeepingTarget(std::shared_ptr<sim::Drive> drive) : drive_(std::move(drive)) {}
  sim::ScsiReply Execute(std::span<const std::uint8_t> cdb, sim::DataDirection direction,
                         std::span<std::uint8_t> data, std::uint32_t timeout_seconds) override {
    return ExecuteOnUnit(0, cdb, direction, data, timeout_seconds);
  }
  sim::ScsiReply ExecuteOnUnit(int unit, std::span<const std::uint8_t> cdb, sim::DataDirection direction,
                               std::span<std::uint8_t> data, std::uint32_t timeout_seconds) override {
    if (!cdb.empty() && cdb[0] == 0x1B) {
      medium_requests.push_back(cdb[4]);
      return sim::ScsiReply{};
    }
    if (cdb.size() > 1 && cdb[0] == 0xE0 && cdb[1] == 0x1C && on_write) on_write();
    return drive_->ExecuteOnUnit(unit, cdb, direction, data, timeout_seconds);
  }
  void AttachHost(sim::TargetHost* host) override { drive_->AttachHost(host); }
  std::optional<sim::VolumeFacts> VolumeOnLun(int lun, std::uint32_t* error = nullptr) override {
    return drive_->VolumeOnLun(lun, error);
  }
  std::unique_ptr<sim::SectorDevice> LunDevice(int lun, std::uint32_t* error) override {
    return drive_->LunDevice(lun, error);
  }
  void SetMedium(bool present) override { drive_->SetMedium(present); }
  bool ReadLunSectors(int lun, std::vector<std::uint8_t>& out) override {
    return drive_->ReadLunSectors(lun, out);
  }
  bool WriteLunSectors(int lun, std::span<const std::uint8_t> in) override {
    return drive_->WriteLunSectors(lun, in);
  }

  std::vector<std::uint8_t> medium_requests;  // byte 4: 2 eject, 3 load
  std::function<void()> on_write;

 private:
  std::shared_ptr<sim::Drive> drive_;
};

// A formatter stand-in: each call is recorded and answered from `results` (the
// last one repeats; empty: 0).
struct FakeFormatter {
  struct Call {
    bool exfat;
    std::uint32_t start, hidden;
    FatFmtParam fat;
    ExFatFmtParam ex;
  };
  std::vector<Call> calls;
  std::vector<int> results;
  // Set: run in place of the result list, with the callbacks the formatter got.
  std::function<int(void* user, RAW_CB& cb)> body;
  int Next() {
    const std::size_t i = calls.size() - 1;
    return results.empty() ? 0 : results[std::min(i, results.size() - 1)];
  }
};
inline FakeFormatter* g_fake_formatter = nullptr;

inline int FakeFormatToFAT(void* user, RAW_CB* cb, std::uint32_t start, std::uint32_t, std::uint32_t hidden,
                           std::uint32_t, FatFmtParam* p) {
  g_fake_formatter->calls.push_back({false, start, hidden, *p, {}});
  return g_fake_formatter->body ? g_fake_formatter->body(user, *cb) : g_fake_formatter->Next();
}
inline int FakeFormatToEXFAT(void* user, RAW_CB* cb, std::uint32_t start, std::uint32_t,
                             std::uint32_t hidden, std::uint32_t, ExFatFmtParam* p) {
  g_fake_formatter->calls.push_back({true, start, hidden, {}, *p});
  return g_fake_formatter->body ? g_fake_formatter->body(user, *cb) : g_fake_formatter->Next();
}

class FormatDevice : public CK641A {
 public:
  using CK641A::CK641A;
  // With a fake formatter set the library is not loaded; `missing_library`
  // binds nothing.
  bool BindFormatter(int fat_code) override {
    bound_fat_codes.push_back(fat_code);
    if (missing_library) return false;
    if (g_fake_formatter == nullptr) return CK641A::BindFormatter(fat_code);
    m_pFormatter = std::make_unique<FormatterBinding>();
    m_pFormatter->format_fat = FakeFormatToFAT;
    m_pFormatter->format_exfat = FakeFormatToEXFAT;
    return true;
  }
  bool missing_library = false;
  std::vector<int> bound_fat_codes;  // each bind's FAT size code, in order
  void NotifyMPProgress(std::uint32_t code, std::intptr_t parameter) override {
    progress.emplace_back(code, static_cast<int>(parameter));
  }
  int NTFSFormat(std::u16string_view label, char16_t letter,
                 std::u16string_view copy_folder) override {
    ntfs_calls.push_back({std::u16string(label), letter, std::u16string(copy_folder)});
    return ntfs_result;
  }
  void SetProgramFolder(std::u16string folder) { m_strProgramFolder = std::move(folder); }
  void SetMPType(int type) { m_nMPType = type; }
  void PatchIdPage(std::initializer_list<std::uint8_t> id) { std::copy(id.begin(), id.end(), m_IDPage.begin()); }

  struct NtfsCall {
    std::u16string label;
    char16_t letter;
    std::u16string folder;
  };
  std::vector<std::pair<std::uint32_t, int>> progress;
  std::vector<NtfsCall> ntfs_calls;
  int ntfs_result = 1;
};

class FormatDriveFixture : public SimPortFixture {
 protected:
  static constexpr int kPort = 3;

  FormatDriveFixture() : settings_(std::make_unique<_stDIDeroSetting>()) {
    std::memset(settings_.get(), 0, sizeof(_stDIDeroSetting));
  }
  ~FormatDriveFixture() override {
    ::qv::jobs::g_PortAbortFlag[kPort].store(0);
    g_fake_formatter = nullptr;
  }

  // A produced drive plugged into `tree_port` and placed on board `port`, its
  // LUN 0 volume at `letter`.
  struct PluggedDrive {
    std::shared_ptr<sim::Drive> drive;
    std::shared_ptr<MediumKeepingTarget> target;
    sim::UsbTree::NodeId node = 0;
  };
  PluggedDrive PlugAt(int port, std::u16string_view tree_port, const LunLayout& layout,
                      char16_t letter) {
    PluggedDrive p;
    sim::DriveConfig config = Config(1);
    config.user_sectors = layout.total;
    auto boot = ValidBootData(1, 2, 4);
    boot[50] = 0x00;
    boot[51] = 64;  // pages per block
    boot[53] = 32;  // pages per block of the engine path (bit 5 of 501 clear)
    boot[55] = 128;
    boot[57] = 4;   // sectors per page
    boot[336] = 0;
    boot[337] = 3;  // the CIS block
    boot[338] = boot[339] = 0xFF;
    config.boot_data = boot;
    config.clock = [this] { return std::chrono::steady_clock::time_point(fake_clock_.Now()); };
    p.drive = sim::Drive::Create(std::move(config));
    EXPECT_TRUE(p.drive);
    if (!p.drive) return p;
    std::array<std::uint8_t, 1024> cis = CisWithPia(layout);
    if (shape_cis_) shape_cis_(cis);
    EXPECT_TRUE(p.drive->WithState([&](sim::DriveState& s) {
      s.mode = sim::ControllerMode::kSwapCode;
      s.flash_ready = true;
      sim::UpdateIdPagesForMode(s);
      if (swap_code_on_flash_) {
        // The copy the boot data names (native block 0): a reset boots it again.
        std::vector<std::uint8_t> header(512, 0);
        const char tag[] = {'\xD2', 'S', 'W', 'A', 'P'};
        std::copy(std::begin(tag), std::end(tag), header.begin());
        if (sim::ProgramNativePage(s, 0, 0, 0, header, std::vector<std::uint8_t>(512, 0x21)) != sim::NandResult::kOk)
          return false;
      }
      return sim::StoreCisPage(s, cis) == sim::NandResult::kOk;
    }));
    p.target = std::make_shared<MediumKeepingTarget>(p.drive);
    sim::DeviceSpec d;
    d.serial = u"07A1B2C" + std::u16string(1, static_cast<char16_t>(u'0' + port));
    d.target = p.target;
    sim::VolumeSpec volume;
    volume.letter = letter;
    volume.block_device_file = block_device_file_;
    d.luns[0].volumes.push_back(volume);
    if (shape_device_) shape_device_(d);
    p.node = tree_.PlugDevice(tree_port, d);
    EXPECT_NE(p.node, 0u);
    EXPECT_TRUE(tree_.WaitIdle());
    auto view = tree_.View(p.node);
    EXPECT_TRUE(view && !view->luns.empty());
    if (!view || view->luns.empty()) return p;
    auto record = std::make_unique<UsbDeviceRecord>();
    ClearDeviceRecord(*record);
    view->instance_id.copy(record->InstanceID, kPathChars - 1);
    view->luns[0].interface_path.copy(record->DeviceHandle, kPathChars - 1);
    EXPECT_TRUE(table_.Place(port, *record));
    return p;
  }

  // A device on board `port` over the test folder.
  template <typename Device = FormatDevice>
  std::unique_ptr<Device> OpenOn(int port) {
    auto device = std::make_unique<Device>(port, settings_.get(), clock_);
    device->SetProgramFolder(platform::WindowsPath(folder_.path()) + u"\\");
    EXPECT_EQ(device->OpenDevice(), 1);
    return device;
  }

  // Plugs the drive with `layout` (a drive plugged before is pulled first) and
  // opens the device on it.
  void Plug(const LunLayout& layout) {
    if (node_ != 0) {
      device_.reset();
      ASSERT_TRUE(tree_.Unplug(node_));
      ASSERT_TRUE(tree_.WaitIdle());
      node_ = 0;
    }
    layout_ = layout;
    PluggedDrive p = PlugAt(kPort, u"0-0-1-2", layout, u'E');
    ASSERT_TRUE(p.drive && p.node != 0);
    drive_ = p.drive;
    target_ = p.target;
    node_ = p.node;
    device_ = OpenOn(kPort);
    drive_->ResetCounters();
  }

  // Sectors of the drive's LBA space.
  std::vector<std::uint8_t> Sectors(std::uint32_t lba, std::uint32_t count) const {
    std::vector<std::uint8_t> out(std::size_t{count} * 512);
    EXPECT_TRUE(drive_->ReadUserSectors(lba, out));
    return out;
  }
  std::uint64_t SectorsWritten() const { return drive_->Counters().lba_sectors_written; }

  // A host folder below the test folder, as a Windows path, made when missing.
  std::u16string Folder(const std::string& name) {
    std::filesystem::create_directories(folder_.path() / name);
    return platform::WindowsPath(folder_.path() / name);
  }
  std::filesystem::path Native(const std::string& name) const { return folder_.path() / name; }

  _stPartitionSetting& Part() { return settings_->PartitionSetting; }
  template <std::size_t N>
  static void Set(char16_t (&field)[N], std::u16string_view text) {
    platform::CopyToField(field, N, text);
  }

  // Runs `step` and gives the failure code it threw (0: none).
  template <typename Step>
  static std::uint32_t FailureOf(Step step) {
    try {
      step();
    } catch (const CTQDeviceException& e) {
      EXPECT_TRUE(e.Rollback());
      return e.ErrorCode();
    }
    return 0;
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  platform_test::TempDir folder_;
  std::shared_ptr<MediumKeepingTarget> target_;
  std::unique_ptr<FormatDevice> device_;
  LunLayout layout_;
  bool block_device_file_ = false;  // the LUN's volumes get a block-device file
  bool swap_code_on_flash_ = false;  // a reset (the reconnection) brings the swap code back
  // Set: change the CIS stored on the drive, and the device as the tree gets it
  // (units, volumes), before the drive is plugged.
  std::function<void(std::array<std::uint8_t, 1024>&)> shape_cis_;
  std::function<void(sim::DeviceSpec&)> shape_device_;
};

}  // namespace qv::device::testing
