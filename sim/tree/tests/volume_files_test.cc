// The files of a volume whose device answers from its medium, through the
// files service, and the last errors of failed volume queries.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "sim/lun_files.h"
#include "sim/volume_source.h"
#include "support/host_files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "tree_test_util.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using volfmt_test::RunTool;

// A device whose units are images in memory; a unit's sectors fail with
// `error` while it is set.
class ImageTarget : public ScsiTarget, public VolumeSource {
 public:
  // A request that names no unit counts as one for unit 0, so it shows up in units_addressed as 0.
  ScsiReply Execute(std::span<const std::uint8_t> cdb, DataDirection direction, std::span<std::uint8_t> data,
                    std::uint32_t timeout_seconds) override {
    return ExecuteOnUnit(0, cdb, direction, data, timeout_seconds);
  }
  // Only the unit number is kept. The command bytes and the data are ignored and the reply is a
  // default one, so a test can check where a request arrived but not what it did.
  ScsiReply ExecuteOnUnit(int unit, std::span<const std::uint8_t>, DataDirection, std::span<std::uint8_t>,
                          std::uint32_t) override {
    std::lock_guard<std::mutex> lock(mu);
    units_addressed.push_back(unit);
    return ScsiReply{};
  }
  void AttachHost(TargetHost*) override {}
  // The reason for a failure is handed along in `why`: each step runs only if the one before it
  // gave a result, so the first one to fail sets the error. `error` may be null and is written
  // only when there are no facts.
  std::optional<VolumeFacts> VolumeOnLun(int lun, std::uint32_t* error) override {
    std::uint32_t why = 0;
    std::unique_ptr<SectorDevice> d = LunDevice(lun, &why);
    std::unique_ptr<LunFiles> files = d ? LunFiles::Open(*d, why) : nullptr;
    std::optional<VolumeFacts> facts = files ? files->Facts(why) : std::nullopt;
    if (!facts && error) *error = why;
    return facts;
  }
  // `error` must not be null here. A unit that fails its sectors still gets a device; only a
  // number past the end of `units` is answered with "not ready". The device refers back to this
  // target, so the target has to outlive it.
  std::unique_ptr<SectorDevice> LunDevice(int lun, std::uint32_t* error) override {
    if (lun >= static_cast<int>(units.size())) {
      *error = platform::kErrorNotReady;
      return nullptr;
    }
    return std::make_unique<Unit>(*this, lun);
  }
  // Nothing to do: a test takes the medium away by setting `error` or by changing `units`.
  void SetMedium(bool) override {}

  std::mutex mu;
  // One image per unit, indexed by unit number, with sectors of 512 bytes.
  std::vector<std::string> units;
  // Zero lets the sectors be read and written; another value is the error that each Read and Write
  // reports.
  std::uint32_t error = 0;
  std::vector<int> units_addressed;

 private:
  class Unit : public SectorDevice {
   public:
    Unit(ImageTarget& t, int lun) : t_(t), lun_(lun) {}
    // An image of 1 MiB gives 1048576 / 512 = 2048 sectors. The size is taken at each call, so a
    // replaced image counts at once.
    std::uint64_t Sectors() const override { return t_.units[lun_].size() / 512; }
    // The size of `out` sets how much is read: 1024 bytes at lba 3 are bytes 1536 to 2559 of the
    // image. The caller keeps the range within Sectors().
    bool Read(std::uint64_t lba, std::span<std::uint8_t> out, std::uint32_t& error) override {
      std::lock_guard<std::mutex> lock(t_.mu);
      if (t_.error != 0) return (error = t_.error, false);
      std::memcpy(out.data(), t_.units[lun_].data() + lba * 512, out.size());
      return true;
    }
    // Writes go straight into the string in `units`, which is why a test can save that string as
    // an image and examine it with outside tools.
    bool Write(std::uint64_t lba, std::span<const std::uint8_t> in, std::uint32_t& error) override {
      std::lock_guard<std::mutex> lock(t_.mu);
      if (t_.error != 0) return (error = t_.error, false);
      std::memcpy(t_.units[lun_].data() + lba * 512, in.data(), in.size());
      return true;
    }

   private:
    ImageTarget& t_;
    int lun_;
  };
};

// One controller with four ports, and host folders for the letters under a temporary directory.
// Tests call Plug to put the image target on a port and then use the platform's file calls, which
// ScopedBackends connects to this tree.
class VolumeFilesTest : public ::testing::Test {
 protected:
  VolumeFilesTest() : backends_(tree_) {
    tree_.AddHostController(4);
    platform::SetDriveRoot(dir_.path() / "drives");
  }
  // The drive root outlives a single test, so it is reset here, before the members and with them
  // the temporary directory are destroyed.
  ~VolumeFilesTest() override { platform::SetDriveRoot({}); }

  // A FAT12 volume of 1 MiB made by mkfs.fat, holding "IN.TXT".
  std::string FatImage() {
    const std::string image = (dir_.path() / "fat.img").string();
    // mkfs.fat -C creates the image itself and refuses one that exists, so a second call in the
    // same test needs the old file gone. The size is given in blocks of 1024 bytes.
    fs::remove(image);
    EXPECT_EQ(RunTool({"mkfs.fat", "-C", "-n", "FILES", image, "1024"}).exit_code, 0);
    volfmt_test::WriteFile(dir_.path() / "IN.TXT", "inside\n");
    EXPECT_EQ(RunTool({"mcopy", "-i", image, (dir_.path() / "IN.TXT").string(), "::"}).exit_code, 0);
    return volfmt_test::ReadFile(image);
  }
  // The units are filled before the device is plugged, as mounting may already read them, and the
  // wait lets the mount finish before the test asks anything. A test that wants another target
  // must replace target_ before this call.
  UsbTree::NodeId Plug(VolumeSpec volume, std::vector<std::string> units) {
    target_->units = std::move(units);
    DeviceSpec d = testing::Drive(u"IMG1", {volume});
    d.target = target_;
    const auto node = tree_.PlugDevice(u"0-0-1", d);
    EXPECT_TRUE(tree_.WaitIdle());
    return node;
  }
  // With the figures switched off, a unit without a file system makes queries fail instead of
  // answering with the 1000 clusters of the spec.
  static VolumeSpec At(char16_t letter) {
    VolumeSpec v = testing::Volume(u"SPEC", letter);
    v.figures_for_blank_unit = false;
    return v;
  }
  // The host's own folder of a letter.
  fs::path HostFolder(char16_t letter) const {
    return platform::NativePath(std::u16string(1, letter) + u":\\");
  }

  // The order matters: members are destroyed from last to first, so the backends go before the
  // tree they were made from, and the directory goes last.
  volfmt_test::TempDir dir_;
  UsbTree tree_;
  ScopedBackends backends_;
  std::shared_ptr<ImageTarget> target_ = std::make_shared<ImageTarget>();
};

TEST_F(VolumeFilesTest, AUnitsFilesComeFromItsSectorsOtherLettersFromTheHost) {
  const auto node = Plug(At(u'E'), {FatImage()});
  ASSERT_NE(node, 0u);
  fs::create_directories(HostFolder(u'F'));
  volfmt_test::WriteFile(HostFolder(u'F') / "HOST.TXT", "host");

  // The letter is matched without regard to case.
  EXPECT_TRUE(tree_.volumes().ServesFiles(u'e'));
  EXPECT_FALSE(tree_.volumes().ServesFiles(u'F'));
  const auto listed = platform::FindFiles(u"E:\\*.*");
  ASSERT_TRUE(listed);
  // The label FILES is also an entry of the root directory, but it must not be listed as a file.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, u"IN.TXT");
  EXPECT_EQ(platform::GetFileSize(u"F:\\HOST.TXT"), 4u);
  EXPECT_FALSE(platform::GetFileSize(u"E:\\HOST.TXT"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);

  // Onto the volume and out again: the bytes are in the unit, as mtools reads them.
  ASSERT_TRUE(platform::CopyFile(u"F:\\HOST.TXT", u"E:\\COPIED.TXT"));
  ASSERT_TRUE(platform::CopyFile(u"E:\\IN.TXT", u"F:\\BACK.TXT"));
  EXPECT_EQ(volfmt_test::ReadFile(HostFolder(u'F') / "BACK.TXT"), "inside\n");
  const std::string image = (dir_.path() / "out.img").string();
  // The unnamed stream is closed at the end of this statement, so the tools below see the whole
  // image.
  std::ofstream(image, std::ios::binary) << target_->units[0];
  EXPECT_EQ(RunTool({"mtype", "-i", image, "::COPIED.TXT"}).output, "host");
  // With -n fsck.fat changes nothing, and exit code 0 means that it found no errors, so the copy
  // left the FAT and the directory consistent.
  EXPECT_EQ(RunTool({"fsck.fat", "-n", image}).exit_code, 0);
  // The copy must not also land in the host's folder for E:.
  EXPECT_FALSE(fs::exists(HostFolder(u'E') / "COPIED.TXT"));
  EXPECT_TRUE(platform::DeleteFile(u"E:\\COPIED.TXT"));
  EXPECT_FALSE(platform::GetFileSize(u"E:\\COPIED.TXT"));

  // A request on the volume's path reaches the device on its unit.
  std::uint32_t error = 0;
  auto device = tree_.scsi().Open(u"\\\\.\\E:", &error);
  ASSERT_TRUE(device) << error;
  const std::uint8_t cdb[10] = {0xE0, 0x30, 0, 0, 0, 0, 0, 0, 1, 0};
  platform::ScsiRequest r;
  r.direction = platform::ScsiDirection::kNone;
  r.cdb = cdb;
  r.timeout_seconds = 5;
  device->Execute(r);
  // Exactly one entry, for unit 0: the file calls above went through the sector device and left no
  // commands here.
  EXPECT_EQ(target_->units_addressed, std::vector<int>{0});
}

TEST_F(VolumeFilesTest, FailedQueriesSayWhy) {
  ASSERT_NE(Plug(At(u'E'), {FatImage()}), 0u);
  auto& volumes = tree_.volumes();
  struct Row {
    const char* what;
    std::function<void()> make;
    std::uint32_t error;
  };
  const Row rows[] = {
      {"no volume at the letter", [] {}, platform::kErrorPathNotFound},
      {"the unit fails as a drive gone", [this] { target_->error = platform::kErrorDevNotExist; },
       platform::kErrorDevNotExist},
      {"the unit is not ready", [this] { target_->error = platform::kErrorNotReady; }, platform::kErrorNotReady},
      {"no file system on the unit", [this] { target_->units[0].assign(1 << 20, '\0'); },
       platform::kErrorUnrecognizedVolume},
      {"an injected fault", [this] { tree_.InjectFault(Fault{Query::kDiskFreeSpace, u"E", 0, 1, 1117}); }, 1117},
  };
  // A copy, because one row overwrites the unit with zeros.
  const std::string image = target_->units[0];
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from a working volume, so its error comes from its own change alone.
    target_->units[0] = image;
    target_->error = 0;
    row.make();
    // Nothing is mounted at G:, so the "path not found" row asks there; the other rows ask at E:.
    const char16_t letter = row.error == platform::kErrorPathNotFound ? u'G' : u'E';
    // Cleared first, so that the error checked below cannot be left from an earlier call.
    platform::SetLastError(0);
    EXPECT_FALSE(volumes.GetDiskFreeSpace(letter));
    EXPECT_EQ(platform::GetLastError(), row.error);
    if (row.error == 1117) continue;  // the fault was taken
    platform::SetLastError(0);
    EXPECT_FALSE(volumes.GetVolumeInformation(letter));
    EXPECT_EQ(platform::GetLastError(), row.error);
    EXPECT_FALSE(platform::FindFiles(platform::Format(u"%c:\\*.*", letter)));
    EXPECT_EQ(platform::GetLastError(), row.error);
  }
  target_->units[0] = image;
  target_->error = 0;
  const auto info = volumes.GetVolumeInformation(u'E');
  ASSERT_TRUE(info);
  EXPECT_EQ(info->file_system, u"FAT");
  EXPECT_EQ(info->label, u"FILES");
  // The last row left 1117 behind and nothing here cleared it, so the successful query itself has
  // to reset the last error.
  EXPECT_EQ(platform::GetLastError(), platform::kErrorSuccess);
}

TEST_F(VolumeFilesTest, ABlankUnitAnswersWithTheSpecsFiguresUnlessToldNot) {
  VolumeSpec figures = At(u'E');
  figures.figures_for_blank_unit = true;
  // 1 MiB of zeros holds no file system, so the figures can only come from the spec.
  ASSERT_NE(Plug(figures, {std::string(1 << 20, '\0')}), 0u);
  const auto space = tree_.volumes().GetDiskFreeSpace(u'E');
  ASSERT_TRUE(space);
  EXPECT_EQ(space->total_clusters, 1000u);
  target_->error = platform::kErrorDevNotExist;  // a drive gone fails either way
  EXPECT_FALSE(tree_.volumes().GetDiskFreeSpace(u'E'));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorDevNotExist);
}

TEST_F(VolumeFilesTest, AVolumeWithABlockDeviceFileServesThatFile) {
  VolumeSpec v = At(u'E');
  v.block_device_file = true;
  target_->units = {FatImage()};
  // The file is made from ReadLunSectors; the image target answers them.
  struct Whole : ImageTarget {
    // This copy ignores `error`, unlike the sector device, and hands over the whole unit at once.
    bool ReadLunSectors(int lun, std::vector<std::uint8_t>& out) override {
      out.assign(units[lun].begin(), units[lun].end());
      return true;
    }
  };
  auto whole = std::make_shared<Whole>();
  whole->units = target_->units;
  // Replaced before Plug, which fills target_->units and puts target_ into the spec.
  target_ = whole;
  ASSERT_NE(Plug(v, target_->units), 0u);
  // For a path that ends in a separator, parent_path gives the same path without it. What stands
  // there must be a file, not the folder that other letters have.
  ASSERT_TRUE(fs::is_regular_file(fs::path(HostFolder(u'E')).parent_path()));
  whole->error = platform::kErrorDevNotExist;  // the unit is not asked while the file is there
  const auto info = tree_.volumes().GetVolumeInformation(u'E');
  ASSERT_TRUE(info);
  EXPECT_EQ(info->label, u"FILES");
  ASSERT_TRUE(platform::GetFileSize(u"E:\\IN.TXT"));
  volfmt_test::WriteFile(dir_.path() / "X.BIN", "x");
  EXPECT_TRUE(platform::CopyFile(platform::WindowsPath(dir_.path() / "X.BIN"), u"E:\\X.BIN"));
  // mtools reads the block device file itself, which shows that the copy was written into it and
  // not into the unit's image.
  EXPECT_EQ(RunTool({"mtype", "-i", fs::path(HostFolder(u'E')).parent_path().string(), "::X.BIN"}).output, "x");
}

}  // namespace
}  // namespace sim
