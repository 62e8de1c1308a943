// The QC checks' drive: a produced drive on a simulated port whose units hold
// volumes made by the system's tools (mkfs.fat, mkfs.exfat, mkntfs), with the
// port's drive letters and the QC settings of the next checks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "format_drive_fixture.h"
#include "settings/qc_globals.h"
#include "support/host_files.h"
#include "support/temp_dir.h"
#include "support/run_tool.h"

namespace qv::device::testing {

inline constexpr std::uint8_t kPublic = 0x08, kCdrom = 0x0A, kSecure = 0x48;

// The station's class with the QC checks reachable.
class QcDevice : public FormatDevice {
 public:
  using FormatDevice::FormatDevice;
  using CK641A::CheckH2TestData;
  using CK641A::CheckLunAccessType;
  using CK641A::CheckLunEmpty;
  using CK641A::CheckLunVolumes;
  using CK641A::CompareCopyFolder;
  using CK641A::GetDiskSpaceStatus;
  using CK641A::GetPartitionKind;
  using CK641A::IsPartitionKindMatched;
  using CK641A::IsSecureLunUnlocked;
  using CK641A::QC_CompareHiddenAreaFile;
  using CK641A::QCCopyTestFile;
  using CK641A::QCReformat;
  using CK641A::ReadVolumeLunIndex;
  // The next check takes the QC globals and letters as they are now.
  void Reload() { m_pQCJob.reset(); }
  jobs::QCResultRow Results() { return QC().results; }
};

// One unit of the drive: its kind and attribute byte, the image its sectors
// start with (its size gives the unit's) and the letter of its volume.
struct Unit {
  sim::LunKind kind = sim::LunKind::kDisk;
  std::string image;
  std::uint8_t attribute = kPublic;
  char16_t letter = 0;
  std::uint32_t sectors = 2048;  // without an image: the unit's size, its sectors all zero
};

class QcVolumesTest : public FormatDriveFixture {
 protected:
  ~QcVolumesTest() override {
    qc_.reset();
    settings::UpdateQCGlobals(_stQCSetting{});
    jobs::g_PortDriveLetters.Set(kPort, {});
    jobs::g_QCResultByPort.Set(kPort, {});
  }

  // --- images ---
  std::string ImagePath(const std::string& name) { return Native(name).string(); }
  static void Ok(const std::vector<std::string>& argv) {
    const auto r = volfmt_test::RunTool(argv);
    EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.output;
  }
  std::string Fat(const std::string& name, const char* kib, const char* label, std::vector<std::string> more = {}) {
    const std::string image = ImagePath(name);
    std::filesystem::remove(image);
    std::vector<std::string> argv{"mkfs.fat", "-C", "-n", label};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(image);
    argv.push_back(kib);
    Ok(argv);
    return image;
  }
  std::string Blank(const std::string& name, std::uint64_t mib) {
    const std::string image = ImagePath(name);
    std::filesystem::remove(image);
    { std::ofstream(image).close(); }
    std::filesystem::resize_file(image, mib << 20);
    return image;
  }
  std::string ExFat(const std::string& name, std::uint64_t mib, const char* label) {
    const std::string image = Blank(name, mib);
    Ok({"mkfs.exfat", "-L", label, image});
    return image;
  }
  std::string Ntfs(const std::string& name, std::uint64_t mib, const char* label) {
    const std::string image = Blank(name, mib);
    Ok({"/usr/sbin/mkntfs", "-F", "-Q", "-q", "-L", label, image});
    return image;
  }
  // A host file below the test folder; its native path.
  std::string HostFile(const std::string& name, const std::string& bytes) {
    volfmt_test::WriteFile(Native(name), bytes);
    return Native(name).string();
  }

  // --- the drive ---
  // Plugs a drive of these units (N = `n`, byte 37 = `flags`) with a hidden
  // area of `hidden_sectors` after them, and opens the device on it.
  void PlugUnits(std::vector<Unit> units, std::uint8_t n, std::uint8_t flags = 0,
                 std::uint32_t hidden_sectors = 0) {
    LunLayout layout;
    std::uint32_t start = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      layout.lun_start[i] = start;
      layout.lun_sectors[i] =
          units[i].image.empty() ? units[i].sectors : static_cast<std::uint32_t>(std::filesystem::file_size(units[i].image) / 512);
      start += layout.lun_sectors[i];
    }
    layout.hidden_start = start;
    layout.hidden_sectors = hidden_sectors;
    layout.total = start + hidden_sectors;
    shape_cis_ = [units, n, flags, more = shape_more_cis_](std::array<std::uint8_t, 1024>& cis) {
      cis[32] = n;
      for (std::size_t i = 0; i < units.size(); ++i) cis[33 + i] = units[i].attribute;
      cis[37] = flags;
      if (more) more(cis);
    };
    shape_device_ = [units](sim::DeviceSpec& d) {
      d.luns.resize(units.size());
      for (std::size_t i = 0; i < units.size(); ++i) {
        d.luns[i].kind = units[i].kind;
        d.luns[i].volumes.resize(1);
        sim::VolumeSpec& v = d.luns[i].volumes[0];
        v.letter = units[i].letter;
        v.figures_for_blank_unit = units[i].kind == sim::LunKind::kCdrom;  // a CD-ROM volume: its figures
        if (units[i].kind == sim::LunKind::kCdrom) {
          v.file_system = u"CDFS";
          v.total_clusters = v.free_clusters = 100;
        }
      }
    };
    ASSERT_NO_FATAL_FAILURE(Plug(layout));
    for (std::size_t i = 0; i < units.size(); ++i)
      if (!units[i].image.empty()) {
        const std::string bytes = volfmt_test::ReadFile(units[i].image);
        ASSERT_TRUE(drive_->WriteLunSectors(static_cast<int>(i), {reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                                 bytes.size()}));
      }
    jobs::PortDriveLetterRow letters{};
    for (std::size_t i = 0; i < units.size(); ++i) letters[i] = units[i].letter;
    jobs::g_PortDriveLetters.Set(kPort, letters);
    device_.reset();
    qc_ = OpenOn<QcDevice>(kPort);
    drive_->ResetCounters();
  }
  // Unit `lun`'s sectors written out as an image for the tools.
  std::string UnitImage(int lun, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(drive_->ReadLunSectors(lun, bytes));
    const std::string image = ImagePath(name);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return image;
  }

  // The QC settings for the next checks.
  void Settings(const std::function<void(_stQCSetting&)>& set) {
    _stQCSetting s{};
    set(s);
    settings::UpdateQCGlobals(s);
    qc_->Reload();
    jobs::g_QCResultByPort.Set(kPort, {});  // as a job's start clears it
  }

  std::unique_ptr<QcDevice> qc_;
  // Set: more changes of the CIS of the next PlugUnits (a PIA password, ...).
  std::function<void(std::array<std::uint8_t, 1024>&)> shape_more_cis_;
};

}  // namespace qv::device::testing
