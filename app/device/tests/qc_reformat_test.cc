// The QC job's first two steps on simulated produced drives: the H2 test-data
// check over files written through the files service, and the reformat step
// with the real formatter, whose volumes are read back with fsck.fat, mlabel,
// fsck.exfat and the system's volume query. The station's settings record is
// compared byte for byte with its copy from before.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "devnotifier/secure_lun.h"
#include "platform/files.h"
#include "platform/scsi.h"
#include "lun_volume.h"
#include "qc_drive_fixture.h"
#include "support/checkers.h"
#include "support/mem_disk.h"

namespace qv::device::testing {
namespace {

namespace fs = std::filesystem;
using volfmt_test::RunTool;

constexpr std::uint32_t kNoH2Data = 62701, kH2DataTooSmall = 62702, kSecureLunProtected = 62703;

// The whole settings record, for the byte-for-byte comparison.
std::vector<std::uint8_t> RecordBytes(const _stDIDeroSetting& s) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&s);
  return std::vector<std::uint8_t>(b, b + sizeof s);
}

class QcReformatTest : public QcVolumesTest {
 protected:
  QcReformatTest() {
    swap_code_on_flash_ = true;
    settings_->DIDeroOption.ActionItem = 3;
    Set(Part().Lun0Label, u"STATION");  // the station's own values, which QC must leave alone
    Part().Lun0FileSystem = 2;
    Part().Lun1FileSystem = 3;
  }

  // The code a step threw (0: none), whatever its rollback flag.
  template <typename Step>
  static std::uint32_t Thrown(Step step) {
    try {
      step();
    } catch (const CTQDeviceException& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  // A host file of `bytes` bytes (sparse) copied to `target` through the files service.
  void PutFile(const std::u16string& target, std::uint64_t bytes) {
    const fs::path host = Native("h2") / std::to_string(files_++);
    fs::create_directories(host.parent_path());
    { std::ofstream(host).close(); }
    fs::resize_file(host, bytes);
    ASSERT_TRUE(platform::CopyFile(platform::WindowsPath(host), target)) << platform::ToUtf8(target);
  }
  // 90 % of the volume at `letter`, as the check rounds it.
  std::uint64_t NinetyPercent(char16_t letter) {
    const auto space = tree_.volumes().GetDiskFreeSpace(letter);
    EXPECT_TRUE(space);
    if (!space) return 0;
    return std::uint64_t{space->sectors_per_cluster} * space->bytes_per_sector * space->total_clusters * 90 / 100;
  }
  // The secure LUN's password in the PIA: the drive starts with it locked.
  static void WithPassword(std::array<std::uint8_t, 1024>& cis) {
    cis[556] = 5;
    cis[557] = 0x02;
    cis[560] = 'p';
    cis[561] = 'w';
  }
  // The login as the secure-LUN window sends it (the drive's key byte and
  // cipher words are the simulator's defaults, all zero).
  bool Login(const std::u16string& password) {
    std::uint32_t error = 0;
    const auto device = platform::ScsiTransportBackend()->Open(path_of_drive(), &error);
    if (!device) return false;
    std::array<std::uint8_t, devnotifier::kPasswordBlockBytes> block{}, sent{};
    devnotifier::FillPasswordBlock(password, 1252, block);
    devnotifier::EncipherPasswordBlock(block, 0, devnotifier::CipherKeyWords{}, sent);
    std::array<std::uint8_t, devnotifier::kLoginBlockBytes> login{};
    std::copy(sent.begin(), sent.end(), login.begin());
    return devnotifier::SecurityLogin(device.get(), login.data()) == 1;
  }
  std::u16string path_of_drive() { return tree_.View(node_)->luns[0].interface_path; }
  // The volume of LUN `lun` (starting `hidden` sectors in), copied from the
  // drive into sparse images for the checkers.
  std::unique_ptr<volfmt_test::ImageFiles> LunVolume(int lun, std::uint32_t hidden = 0) {
    return LunVolumeImage([this](std::uint32_t lba, std::uint32_t n) { return Sectors(lba, n); },
                          layout_.lun_start[lun], layout_.lun_sectors[lun], hidden);
  }

  int files_ = 0;
};

// --- The H2 test-data check -----------------------------------------------------------

TEST_F(QcReformatTest, H2FilesMustFillNinetyPercentOfEachDataLun) {
  const std::string fat32 = Fat("h2_fat32.img", "34816", "H2A", {"-F", "32", "-s", "1"});
  const std::string exfat = ExFat("h2_exfat.img", 3, "H2B");
  const std::string blank_ex = volfmt_test::ReadFile(exfat);
  PlugUnits({{sim::LunKind::kDisk, fat32, kPublic, u'E'}, {sim::LunKind::kDisk, exfat, kPublic, u'F'}}, 1);
  ASSERT_EQ(tree_.volumes().GetVolumeInformation(u'E')->file_system, u"FAT32");
  ASSERT_EQ(tree_.volumes().GetVolumeInformation(u'F')->file_system, u"exFAT");
  const std::uint64_t e = NinetyPercent(u'E'), f = NinetyPercent(u'F');
  // LUN 0's files go into a copy of its image with mtools; LUN 1's through the
  // files service.
  int hosts = 0;
  const auto sparse = [&](std::uint64_t bytes) {
    const std::string host = Native("h2host" + std::to_string(hosts++)).string();
    { std::ofstream(host).close(); }
    fs::resize_file(host, bytes);
    return host;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> fat_tools;  // mtools commands on the image ("IMG")
    std::function<void()> exfat_files;
    std::uint32_t thrown;
  };
  const Case cases[] = {
      {"exactly 90 % on both, in two files on LUN 0",
       {{"mcopy", "-i", "IMG", sparse(e / 2), "::1.h2w"}, {"mcopy", "-i", "IMG", sparse(e - e / 2), "::2.H2W"}},
       [&] { PutFile(u"F:\\1.h2w", f); }, 0},
      {"one byte less on LUN 1", {{"mcopy", "-i", "IMG", sparse(e), "::1.h2w"}}, [&] { PutFile(u"F:\\1.h2w", f - 1); },
       kH2DataTooSmall},
      {"a folder named x.h2w adds nothing, not even what it holds",
       {{"mcopy", "-i", "IMG", sparse(e - 1), "::1.h2w"}, {"mmd", "-i", "IMG", "::x.h2w"},
        {"mcopy", "-i", "IMG", sparse(e / 20), "::x.h2w/big.h2w"}},
       [&] { PutFile(u"F:\\1.h2w", f); }, kH2DataTooSmall},
      {"only a folder matches: nothing to add up", {{"mmd", "-i", "IMG", "::x.h2w"}}, [&] { PutFile(u"F:\\1.h2w", f); },
       kH2DataTooSmall},
      {"no match on LUN 1", {{"mcopy", "-i", "IMG", sparse(e), "::1.h2w"}}, [&] { PutFile(u"F:\\1.h2x", f); },
       kNoH2Data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = Native("h2_case.img").string();
    fs::copy_file(fat32, image, fs::copy_options::overwrite_existing);
    for (std::vector<std::string> argv : c.fat_tools) {
      for (std::string& a : argv)
        if (a == "IMG") a = image;
      Ok(argv);
    }
    const std::string bytes = volfmt_test::ReadFile(image);
    ASSERT_TRUE(drive_->WriteLunSectors(0, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    ASSERT_TRUE(drive_->WriteLunSectors(1, {reinterpret_cast<const std::uint8_t*>(blank_ex.data()), blank_ex.size()}));
    ASSERT_NO_FATAL_FAILURE(c.exfat_files());
    qc_->Reload();
    EXPECT_EQ(Thrown([&] { qc_->CheckH2TestData(); }), c.thrown);
  }
}

TEST_F(QcReformatTest, H2CheckOfALockedAndAnUnlockedSecureLun) {
  const std::string pub = ExFat("h2_pub.img", 3, "PUB"), sec = ExFat("h2_sec.img", 3, "SEC");
  shape_more_cis_ = WithPassword;
  PlugUnits({{sim::LunKind::kDisk, pub, kPublic, u'E'}, {sim::LunKind::kDisk, sec, kSecure, u'F'}}, 1);
  ASSERT_EQ(qc_->GetPartitionKind(), 3);
  PutFile(u"E:\\a.h2w", NinetyPercent(u'E') * 95 / 90);
  EXPECT_EQ(qc_->IsSecureLunUnlocked(), 0);
  EXPECT_EQ(Thrown([&] { qc_->CheckH2TestData(); }), kSecureLunProtected);
  EXPECT_FALSE(tree_.volumes().GetVolumeInformation(u'F'));  // no medium while locked
  ASSERT_FALSE(Login(u"pv"));
  ASSERT_TRUE(Login(u"pw"));
  EXPECT_EQ(qc_->IsSecureLunUnlocked(), 1);
  PutFile(u"F:\\a.h2w", NinetyPercent(u'F') * 95 / 90);
  EXPECT_EQ(Thrown([&] { qc_->CheckH2TestData(); }), 0u);
}

TEST_F(QcReformatTest, H2CheckOfACdromOnlyDriveChecksNothing) {
  PlugUnits({{sim::LunKind::kCdrom, "", kCdrom, 0}}, 0);
  ASSERT_EQ(qc_->GetPartitionKind(), 1);
  drive_->ResetCounters();
  EXPECT_EQ(Thrown([&] { qc_->CheckH2TestData(); }), 0u);
  EXPECT_EQ(drive_->Counters().commands, 0u);
}

// --- The reformat step ------------------------------------------------------------------

// Kinds 0, 2, 3 and 6 formatted with the QC values by the real formatter: each
// volume carries its QC label and file system, the FAT ones pass fsck.fat and
// carry the label mlabel reads, the exFAT ones pass fsck.exfat; the drive is
// reconnected; the station's record is as it was.
TEST_F(QcReformatTest, ReformatGivesEachDataLunItsQcFileSystemAndLabel) {
  struct Lun {
    std::uint32_t kib;  // its size
    std::uint8_t attribute;
    int file_system;  // the QC code
    const char16_t* label;
    const char* name;  // what the volume query names the file system
  };
  struct Case {
    int kind;
    std::uint8_t n;
    std::vector<Lun> luns;
  };
  // FAT16 wants 8,400 sectors or more, FAT32 65,525 clusters.
  const Case cases[] = {
      {0, 0, {{300000, kPublic, 1, u"QCZERO", "FAT32"}}},
      {2, 1, {{16384, kPublic | 0x01, 0, u"QCA", "FAT"}, {3072, kPublic, 2, u"QCB", "exFAT"}}},
      {3, 1, {{3072, kPublic, 2, u"QCP", "exFAT"}, {16384, kSecure, 0, u"QCS", "FAT"}}},
      {6, 2, {{16384, kPublic, 0, u"A6", "FAT"}, {16384, kPublic, 0, u"B6", "FAT"}, {3072, kSecure, 2, u"C6", "exFAT"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<Unit> units;
    for (std::size_t i = 0; i < c.luns.size(); ++i)
      units.push_back({sim::LunKind::kDisk, "", c.luns[i].attribute, static_cast<char16_t>(u'E' + i), c.luns[i].kib * 2});
    ASSERT_NO_FATAL_FAILURE(PlugUnits(units, c.n));
    Settings([&](_stQCSetting& s) {
      s.Partition = c.kind;
      int* fs[] = {&s.Lun0FileSystem, &s.Lun1FileSystem, &s.Lun2FileSystem};
      int* hdd[] = {&s.Lun0HDDType, &s.Lun1HDDType, &s.Lun2HDDType};
      char16_t* labels[] = {s.Lun0Label, s.Lun1Label, s.Lun2Label};
      for (std::size_t i = 0; i < c.luns.size(); ++i) {
        *fs[i] = c.luns[i].file_system;
        *hdd[i] = c.luns[i].attribute & 0x01;
        platform::CopyToField(labels[i], 32, c.luns[i].label);
      }
    });
    const std::vector<std::uint8_t> before = RecordBytes(*settings_);
    const int reenumerations = tree_.View(node_)->counters.reenumerations;
    EXPECT_EQ(qc_->QCReformat(), 1);
    EXPECT_EQ(RecordBytes(*settings_), before);
    EXPECT_EQ(tree_.View(node_)->counters.reenumerations, reenumerations + 1);
    using P = std::pair<std::uint32_t, int>;
    EXPECT_EQ(qc_->progress, (std::vector<P>{{12483, 0}, {12484, 0}}));
    for (std::size_t i = 0; i < c.luns.size(); ++i) {
      SCOPED_TRACE(i);
      const char16_t letter = static_cast<char16_t>(u'E' + i);
      const auto info = tree_.volumes().GetVolumeInformation(letter);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->label, c.luns[i].label);
      EXPECT_EQ(platform::ToUtf8(info->file_system), c.luns[i].name);
      if ((c.luns[i].attribute & 0x01) != 0) continue;  // an MBR volume: the query read it
      const auto volume = LunVolume(static_cast<int>(i));
      if (c.luns[i].file_system == 2) {
        EXPECT_TRUE(volfmt_test::ExFatVolumeClean(*volume));
      } else {
        // (The formatter's FAT32 layout has no room for a backup boot sector,
        // which fsck.fat notes without finding an error.)
        const auto fsck = volume->FsckFat();
        EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
        const auto label = volume->Mtools("mlabel", {"-i", volume->volume(), "-s", "::"});
        EXPECT_NE(label.output.find(platform::ToUtf8(c.luns[i].label)), std::string::npos) << label.output;
      }
    }
  }
}

TEST_F(QcReformatTest, QcFat32ReachesTheFormatterAsThirtyTwoAndTheCopyFolderComesAlong) {
  PlugUnits({{sim::LunKind::kDisk, "", kPublic, u'E', 69632}}, 0);
  HostFile("qccopy/README.TXT", "copied by the reformat\n");
  const std::u16string copy = Folder("qccopy");
  FakeFormatter spy;
  g_fake_formatter = &spy;
  Settings([&](_stQCSetting& s) {
    s.Partition = 0;
    s.Lun0FileSystem = 1;
    platform::CopyToField(s.Lun0Label, 32, u"SPIED");
    platform::CopyToField(s.Lun0FilePath, 260, copy);
  });
  const std::vector<std::uint8_t> before = RecordBytes(*settings_);
  EXPECT_EQ(qc_->QCReformat(), 1);
  EXPECT_EQ(qc_->bound_fat_codes, std::vector<int>{32});
  ASSERT_EQ(spy.calls.size(), 1u);
  EXPECT_EQ(std::u16string(spy.calls[0].fat.label), u"SPIED");
  EXPECT_EQ(RecordBytes(*settings_), before);  // [Partition] keeps Lun0FileSystem 2 and its label
  g_fake_formatter = nullptr;
}

TEST_F(QcReformatTest, ALockedSecureLunOrAnotherKindFormatsNothing) {
  struct Case {
    const char* name;
    bool password;
    int partition;
    std::uint8_t lock_entry;
  };
  for (const Case& c : {Case{"the secure LUN locked", true, 3, 30}, Case{"another kind", false, 2, 0}}) {
    SCOPED_TRACE(c.name);
    shape_more_cis_ = c.password ? std::function<void(std::array<std::uint8_t, 1024>&)>(WithPassword) : nullptr;
    PlugUnits({{sim::LunKind::kDisk, "", kPublic, u'E'}, {sim::LunKind::kDisk, "", kSecure, u'F'}}, 1);
    Settings([&](_stQCSetting& s) { s.Partition = c.partition; });
    const std::vector<std::uint8_t> before = RecordBytes(*settings_);
    EXPECT_EQ(qc_->QCReformat(), 0);
    EXPECT_EQ(qc_->Results()[23], c.lock_entry);
    EXPECT_EQ(SectorsWritten(), 0u);
    EXPECT_TRUE(qc_->progress.empty());
    EXPECT_TRUE(qc_->bound_fat_codes.empty());
    EXPECT_EQ(RecordBytes(*settings_), before);
  }
}

// NTFS on LUN 0 goes to the NTFS format of its drive letter with the QC label
// and copy folder, as the MP's format step does; on LUN 1 it reaches the FAT
// formatter as code 128, which refuses it.
TEST_F(QcReformatTest, NtfsOnLunZeroFormatsTheMpsWayAndOnLunOneFails) {
  PlugUnits({{sim::LunKind::kDisk, "", kPublic, u'E'}, {sim::LunKind::kDisk, "", kPublic, u'F', 6144}}, 1);
  const std::u16string copy = Folder("ntfscopy");
  Settings([&](_stQCSetting& s) {
    s.Partition = 2;
    s.Lun0FileSystem = 3;
    s.Lun1FileSystem = 2;
    platform::CopyToField(s.Lun0Label, 32, u"QC NTFS");
    platform::CopyToField(s.Lun0FilePath, 260, copy);
  });
  EXPECT_EQ(qc_->QCReformat(), 1);
  ASSERT_EQ(qc_->ntfs_calls.size(), 1u);
  EXPECT_EQ(qc_->ntfs_calls[0].label, u"QC NTFS");
  EXPECT_EQ(qc_->ntfs_calls[0].letter, u'E');
  EXPECT_EQ(qc_->ntfs_calls[0].folder, copy);
  EXPECT_EQ(qc_->bound_fat_codes, std::vector<int>{64});
  EXPECT_EQ(tree_.volumes().GetVolumeInformation(u'F')->file_system, u"exFAT");

  Settings([&](_stQCSetting& s) {
    s.Partition = 2;
    s.Lun1FileSystem = 3;
  });
  EXPECT_EQ(Thrown([&] { qc_->QCReformat(); }), 62524u);
}

// Two ports reformat at once, and a FAT16 LUN too large for FAT16 stops the
// step with 61125: the shared record is byte for byte what it was.
TEST_F(QcReformatTest, TheSharedRecordStaysAsItWas) {
  shape_cis_ = [](std::array<std::uint8_t, 1024>& cis) {
    cis[32] = 0;
    cis[33] = kPublic;
  };
  LunLayout small;
  small.lun_sectors[0] = small.total = 32768;
  const char16_t* tree_ports[] = {u"0-0-1-0", u"0-0-1-1"};
  std::vector<PluggedDrive> drives;
  std::vector<std::unique_ptr<QcDevice>> devices;
  for (int i = 0; i < 2; ++i) {
    drives.push_back(PlugAt(10 + i, tree_ports[i], small, static_cast<char16_t>(u'H' + i)));
    ASSERT_TRUE(drives.back().drive);
    jobs::g_PortDriveLetters.Set(10 + i, {static_cast<char16_t>(u'H' + i), 0, 0});
  }
  _stQCSetting qc{};
  qc.Partition = 0;
  platform::CopyToField(qc.Lun0Label, 32, u"AT ONCE");
  settings::UpdateQCGlobals(qc);
  for (int i = 0; i < 2; ++i) devices.push_back(OpenOn<QcDevice>(10 + i));
  const std::vector<std::uint8_t> before = RecordBytes(*settings_);
  const iconv_t keep = iconv_open("CP1252", "UTF-16LE");  // see the format step's test of three ports
  ASSERT_NE(keep, reinterpret_cast<iconv_t>(-1));
  std::vector<int> results(2, -1);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&, i] { results[i] = devices[i]->QCReformat(); });
  for (auto& w : workers) w.join();
  iconv_close(keep);
  EXPECT_EQ(results, (std::vector<int>{1, 1}));
  EXPECT_EQ(RecordBytes(*settings_), before);
  for (char16_t letter : {u'H', u'I'}) EXPECT_EQ(tree_.volumes().GetVolumeInformation(letter)->label, u"AT ONCE");
  for (int i = 0; i < 2; ++i) jobs::g_PortDriveLetters.Set(10 + i, {});

  // A FAT16 LUN of 4,194,304 sectors: 61125 before anything is written.
  LunLayout large;
  large.lun_sectors[0] = large.total = 4194304;
  shape_device_ = nullptr;
  Plug(large);
  jobs::g_PortDriveLetters.Set(kPort, {u'E', 0, 0});
  qc_ = OpenOn<QcDevice>(kPort);
  drive_->ResetCounters();
  EXPECT_EQ(Thrown([&] { qc_->QCReformat(); }), 61125u);
  EXPECT_EQ(SectorsWritten(), 0u);
  EXPECT_EQ(RecordBytes(*settings_), before);
}

}  // namespace
}  // namespace qv::device::testing
