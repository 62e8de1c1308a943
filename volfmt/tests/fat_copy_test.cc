// Files and folders copied by the FAT formatter, read back by mtools byte for byte
// and checked by fsck.fat; limits and failures of the copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "fat_format.h"
#include "platform/debug_output.h"
#include "support/checkers.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/temp_dir.h"

namespace volfmt {
namespace {

using namespace volfmt_test;
namespace fs = std::filesystem;

// A formatted volume with one copy source.
struct CopyRun {
  // p keeps raw pointers into src and dst, so the object has to stay where it was built. With
  // fat_bits at -1 the formatter chooses the FAT type; a test that reads fixed sector numbers
  // passes 16 or 32.
  CopyRun(std::uint32_t sectors, const fs::path& source, std::u16string destination,
          std::uint32_t flags, int fat_bits = -1)
      : disk(sectors), p(FatDefaults(sectors)), src(RecordPath(source)), dst(std::move(destination)) {
    p.fatBits = fat_bits;
    p.copyCount = 1;
    p.sources[0] = src.c_str();
    p.destinations[0] = dst.c_str();
    p.copyFlags = flags;
    SetLabel(p.label, u"COPY");
  }
  // A test can hand in its own environment, otherwise it gets the common one.
  int Run(const FormatEnv& env = TestEnv()) { return RunFormatFat(disk, p, 0, 0, env); }
  ImageFiles Files() const { return ImageFiles(disk, 0, disk.sectors()); }

  MemDisk disk;
  FatFmtParam p;
  std::u16string src, dst;
};


// Builds one tree with the shapes that are hard for a FAT copy: names over the 13 characters of
// one long-name entry, characters outside ASCII, an empty file and folders nested 13 deep. The 150
// files in "many" take three entries each, about 14 KiB of folder data. Their sizes run from 0 to
// 149 x 37 = 5,513 bytes, and the differing second argument of Pattern keeps their contents apart.
void MakeMixedTree(const fs::path& root) {
  WriteFile(root / "readme.txt", "read me\n");
  WriteFile(root / "A long file name with spaces, more than 13 chars.dat", Pattern(100000, 1));
  WriteFile(root / "empty.bin", "");
  WriteFile(root / "Ünïcödé 文件.txt", Pattern(777, 2));
  WriteFile(root / "outer" / "inner" / "deep.txt", Pattern(5000, 3));
  fs::path deep = root / "levels";
  for (int i = 0; i < 12; ++i) deep /= "level" + std::to_string(i);
  WriteFile(deep / "bottom.bin", Pattern(70000, 4));
  for (int i = 0; i < 150; ++i)
    WriteFile(root / "many" / ("file number " + std::to_string(i) + ".txt"), Pattern(i * 37, 100 + i));
}

TEST(FatCopy, TreeWithLongNamesDeepFoldersAndManyFilesReadsBackIdentically) {
  TempDir host;
  MakeMixedTree(host / "src");
  CopyRun run(131072, host / "src", u"src",
              CCOPY_FLAG_DIR_TO_ROOT | CCOPY_FLAG_VERIFY_DIR | CCOPY_FLAG_VERIFY_FAT | CCOPY_FLAG_VERIFY_DATA);
  ASSERT_EQ(run.Run(), 0);
  ImageFiles files = run.Files();
  EXPECT_TRUE(FatVolumeClean(files));
  EXPECT_TRUE(SameTreeOnFatVolume(files, host / "src"));
  EXPECT_EQ(run.disk.copy_begin_calls, 1);
  EXPECT_EQ(run.disk.copy_end_calls, 1);
  std::uint64_t total = 0;
  // Only file contents count towards the progress total; folders and their entries add nothing,
  // and at the end the bytes done must reach the same figure.
  for (const auto& e : fs::recursive_directory_iterator(host / "src"))
    if (e.is_regular_file()) total += e.file_size();
  EXPECT_EQ(run.disk.copy_total, total);
  EXPECT_EQ(run.disk.copy_done, total);
}

TEST(FatCopy, Fat32CopyKeepsFsInfoTrueAndGrowsTheRoot) {
  TempDir host;
  for (int i = 0; i < 40; ++i)  // more entries than one 4 KiB root cluster holds
    WriteFile(host / "src" / ("a rather long file name number " + std::to_string(i)), Pattern(9000, i));
  CopyRun run(1048576, host / "src", u"src", CCOPY_FLAG_DIR_TO_ROOT, 32);
  // 4 KiB clusters hold 128 entries. Each name has 32 or 33 characters and takes three long-name
  // entries and a short one, so 40 files and the label need 161 entries and the root a second
  // cluster.
  run.p.sectorsPerCluster = 8;
  ASSERT_EQ(run.Run(), 0);
  ImageFiles files = run.Files();
  EXPECT_TRUE(FatVolumeClean(files));  // fsck.fat compares the FSInfo free count with the FAT
  EXPECT_TRUE(SameTreeOnFatVolume(files, host / "src"));
  // Sector 1 is FSInfo, with the free cluster count at byte 488. It must reflect the copy and not
  // just the empty volume: 130,815 - 2 - 120 = 130,693.
  std::vector<std::uint8_t> info = run.disk.Read(1);
  // 130,815 clusters: root 2 + 1 more root cluster + 40 files of 3 clusters.
  EXPECT_EQ(GetLe32(&info[488]), 130815u - 1 - 1 - 40 * 3);
  // The backup boot sector is sector 6, and its FSInfo follows it in sector 7.
  EXPECT_EQ(run.disk.Read(7), info) << "backup FSInfo";
}

TEST(FatCopy, FolderSourceBecomesNamedFolderAndDotDotPointsToParent) {
  TempDir host;
  WriteFile(host / "tree" / "inner" / "x.txt", "x");
  CopyRun run(65536, host / "tree", u"Outer Folder", 0, 16);
  ASSERT_EQ(run.Run(), 0);
  ImageFiles files = run.Files();
  EXPECT_TRUE(FatVolumeClean(files));
  TempDir expected;
  WriteFile(expected / "Outer Folder" / "inner" / "x.txt", "x");
  EXPECT_TRUE(SameTreeOnFatVolume(files, expected.path()));
  // 65,536 sectors: data at sector 161, 4 sectors per cluster; outer = cluster 2, inner = 3.
  std::vector<std::uint8_t> outer = run.disk.Read(161);
  // The inner folder has the next cluster, four sectors on. Each folder starts with two 32-byte
  // entries, "." with its own cluster and ".." with the cluster of its parent; for a parent that
  // is the root the number must be 0.
  std::vector<std::uint8_t> inner = run.disk.Read(165);
  EXPECT_EQ(std::string(outer.begin(), outer.begin() + 11), ".          ");
  EXPECT_EQ(GetLe16(&outer[26]), 2u);
  EXPECT_EQ(std::string(outer.begin() + 32, outer.begin() + 43), "..         ");
  EXPECT_EQ(GetLe16(&outer[32 + 26]), 0u) << "parent is the root";
  EXPECT_EQ(GetLe16(&inner[32 + 26]), 2u) << "'..' of the inner folder is the outer folder";
  EXPECT_EQ(inner[32 + 11], 0x10);
}

TEST(FatCopy, EmptyFileTakesNoCluster) {
  TempDir host;
  WriteFile(host / "e", "");
  CopyRun run(65536, host / "e", u"empty.dat", 0, 16);
  ASSERT_EQ(run.Run(), 0);
  EXPECT_TRUE(FatVolumeClean(run.Files()));
  std::vector<std::uint8_t> root = run.disk.Read(129);
  // Label, one long-name entry, the short entry "0".
  EXPECT_EQ(root[64], '0');
  // Cluster and size must both be 0, since an empty file with a cluster of its own would not be a
  // valid entry.
  EXPECT_EQ(GetLe16(&root[64 + 26]), 0u);
  EXPECT_EQ(GetLe32(&root[64 + 28]), 0u);
  EXPECT_EQ(GetLe16(&run.disk.Read(1)[4]), 0u) << "cluster 2 stays free";
}

TEST(FatCopy, DirToRootWithAFileCopiesNothing) {
  TempDir host;
  WriteFile(host / "f.txt", "data");
  CopyRun run(65536, host / "f.txt", u"f.txt", CCOPY_FLAG_DIR_TO_ROOT);
  platform::DebugCapture capture;
  ASSERT_EQ(run.Run(), 0);
  EXPECT_TRUE(capture.Contains(u"CCOPY_FLAG_DIR_TO_ROOT can only be used to copy directory's content"));
  // A format with the same size and label but no source serves as the yardstick: equal write
  // counts show that the skipped file caused no write.
  MemDisk plain(65536);
  FatFmtParam p = FatDefaults(65536);
  SetLabel(p.label, u"COPY");
  ASSERT_EQ(RunFormatFat(plain, p), 0);
  EXPECT_EQ(run.disk.write_calls, plain.write_calls);
  EXPECT_EQ(run.disk.copy_done, 0u);
}

TEST(FatCopy, FileThatFillsTheVolumeFitsAndOneByteMoreIsRefused) {
  // Floppy: 714 clusters of 2 KiB, fixed root.
  const std::size_t full = 714 * 2048;
  TempDir host;
  WriteFile(host / "full.bin", Pattern(full, 9));
  WriteFile(host / "over.bin", Pattern(full + 1, 9));
  CopyRun fits(2880, host / "full.bin", u"full.bin", CCOPY_FLAG_VERIFY_DATA);
  ASSERT_EQ(fits.Run(), 0);
  ImageFiles files = fits.Files();
  EXPECT_TRUE(FatVolumeClean(files));
  TempDir expected;
  WriteFile(expected / "full.bin", Pattern(full, 9));
  EXPECT_TRUE(SameTreeOnFatVolume(files, expected.path()));

  // One byte more rounds up to 715 clusters. The count is made before the volume is laid, so a
  // disk that cannot take the files keeps its old contents.
  CopyRun over(2880, host / "over.bin", u"over.bin", 0);
  platform::DebugCapture capture;
  EXPECT_EQ(over.Run(), -3);
  EXPECT_TRUE(capture.Contains(u"The files do not fit on the volume (715 clusters needed, 714 free)\n"));
  EXPECT_EQ(over.disk.write_calls, 0);
}

// One source tree the copy must refuse; make builds it below the given folder on the host.
struct RefusedCase {
  const char* name;
  void (*make)(const fs::path& src);
  const char16_t* message;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) { return os << c.name; }

class FatCopyRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// The device is opened and closed once but never written, so the whole tree has to be checked
// before the format begins.
TEST_P(FatCopyRefusedTest, GivesMinus3BeforeAnythingIsWritten) {
  TempDir host;
  GetParam().make(host / "src");
  CopyRun run(2880, host / "src", u"src", CCOPY_FLAG_DIR_TO_ROOT);
  platform::DebugCapture capture;
  EXPECT_EQ(run.Run(), -3);
  EXPECT_TRUE(capture.Contains(GetParam().message));
  EXPECT_EQ(run.disk.write_calls, 0);
  EXPECT_EQ(run.disk.close_calls, 1);
}

// NameOver255 uses two names that the host accepts, but together they come to 301 characters.
// PathDeeperThanTheBuffer reaches 261 characters below the source, before the source's own path is
// added. SameNameOtherCase relies on a host that tells case apart, which FAT does not.
// FixedRootFull needs two entries for each of 120 files and one for the label, 241 in total, more
// than the floppy's root holds. NotAFile links to a device, which is neither file nor folder.
INSTANTIATE_TEST_SUITE_P(
    Limits, FatCopyRefusedTest,
    ::testing::Values(
        RefusedCase{"NameOver255",
                    [](const fs::path& s) { WriteFile(s / std::string(200, 'a') / std::string(100, 'b'), "x"); },
                    u"Path is too long"},
        RefusedCase{"PathDeeperThanTheBuffer",
                    [](const fs::path& s) {
                      fs::path p = s;
                      for (int i = 0; i < 30; ++i) p /= "folder" + std::to_string(i);
                      WriteFile(p / "f", "x");
                    },
                    u"Path is too long"},
        RefusedCase{"ColonInName", [](const fs::path& s) { WriteFile(s / "a:b.txt", "x"); },
                    u"Invalid file name \"a:b.txt\"\n"},
        RefusedCase{"TrailingDot", [](const fs::path& s) { WriteFile(s / "name.", "x"); },
                    u"Invalid file name"},
        RefusedCase{"SameNameOtherCase",
                    [](const fs::path& s) {
                      WriteFile(s / "Data.txt", "1");
                      WriteFile(s / "DATA.TXT", "2");
                    },
                    u"Two files are named"},
        RefusedCase{"FixedRootFull",
                    [](const fs::path& s) {
                      for (int i = 0; i < 120; ++i) WriteFile(s / ("file name " + std::to_string(i)), "");
                    },
                    u"Too many files for one folder of the volume\n"},
        RefusedCase{"NotAFile",
                    [](const fs::path& s) {
                      fs::create_directories(s);
                      fs::create_symlink("/dev/null", s / "device");
                    },
                    u"Not a file or folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// A source that cannot be found counts as a read failure, -1, and not as a refused parameter, -3.
TEST(FatCopy, MissingSourceGivesMinus1BeforeWriting) {
  TempDir host;
  CopyRun run(65536, host / "missing", u"missing", 0);
  EXPECT_EQ(run.Run(), -1);
  EXPECT_EQ(run.disk.write_calls, 0);
}

TEST(FatCopy, CancelGivesMinus101AndLeavesAConsistentVolume) {
  TempDir host;
  for (int i = 0; i < 5; ++i) WriteFile(host / "src" / ("f" + std::to_string(i)), Pattern(50000, i));
  CopyRun run(131072, host / "src", u"src", CCOPY_FLAG_DIR_TO_ROOT);
  // The cancel comes inside f2, since f0 and f1 end at 100,000 bytes and f2 at 150,000. The files
  // before it stay, f2 must vanish completely, and the device is closed although copy_end is not
  // called.
  run.disk.cancel_at_bytes = 120000;
  platform::DebugCapture capture;
  EXPECT_EQ(run.Run(), -101);
  EXPECT_TRUE(capture.Contains(u"User cancel copy custom file operation\n"));
  EXPECT_EQ(run.disk.copy_end_calls, 0);
  EXPECT_EQ(run.disk.close_calls, 1);
  ImageFiles files = run.Files();
  EXPECT_TRUE(FatVolumeClean(files));
  TempDir expected;  // the files finished before the cancel
  WriteFile(expected / "f0", Pattern(50000, 0));
  WriteFile(expected / "f1", Pattern(50000, 1));
  EXPECT_TRUE(SameTreeOnFatVolume(files, expected.path()));
}

TEST(FatCopy, DataVerifyMismatchGivesMinus1) {
  TempDir host;
  WriteFile(host / "f", Pattern(4096, 1));
  CopyRun run(65536, host / "f", u"f", CCOPY_FLAG_VERIFY_DATA, 16);
  // Changes only what is read back, not what is stored, so the write itself succeeds and only the
  // comparison can notice. Sector 161 is the start of cluster 2, where the file's data begins.
  run.disk.alter_read = [](std::uint64_t lba, std::uint8_t* d, std::uint32_t) {
    if (lba == 161) d[0] ^= 0xFF;  // first data cluster
  };
  platform::DebugCapture capture;
  EXPECT_EQ(run.Run(), -1);
  EXPECT_TRUE(capture.Contains(u"verify file content fail!\n"));
  EXPECT_TRUE(capture.Contains(u"Write custom file error\n"));
}

TEST(FatCopy, WriteFailureDuringCopyGivesMinus1) {
  TempDir host;
  WriteFile(host / "f", Pattern(4096, 1));
  CopyRun run(65536, host / "f", u"f", 0, 16);
  // Fails the first write of file data, after the boot sector, FATs and root have their place. The
  // device's code 9 must come out as -1.
  run.disk.fault = [](bool write, std::uint64_t lba, std::uint32_t) { return write && lba == 161 ? 9 : 0; };
  platform::DebugCapture capture;
  EXPECT_EQ(run.Run(), -1);
  EXPECT_TRUE(capture.Contains(u"raw_sector_write error!\n"));
}

TEST(FatCopy, SeveralSourcesAndDosSystemFilesOnABootableVolume) {
  TempDir host, fmt;
  // Works on a private copy of the folder, because system files are added and removed below and
  // other tests use the common one.
  for (const auto& e : fs::directory_iterator(TestEnv().fmt_folder)) fs::copy_file(e.path(), fmt.path() / e.path().filename());
  WriteFile(fmt / "KERNEL.SYS", Pattern(3000, 7));
  WriteFile(fmt / "COMMAND.COM", Pattern(2000, 8));
  WriteFile(host / "one.txt", "one");
  WriteFile(host / "dir" / "two.txt", "two");
  MemDisk disk(131072);
  FatFmtParam p = FatDefaults(131072);
  // Both strings must outlive the second format further down, which uses the same p and its
  // pointers again.
  std::u16string s0 = RecordPath(host / "one.txt"), s1 = RecordPath(host / "dir");
  p.copyCount = 2;
  p.sources[0] = s0.c_str();
  p.destinations[0] = u"First File.txt";
  p.sources[1] = s1.c_str();
  p.destinations[1] = u"Folder";
  // Takes the system files from env.fmt_folder into the root, next to the listed sources, and
  // makes the MBR entry bootable.
  p.dosSystemFiles = 1;
  p.createMbr = 1;
  FormatEnv env = TestEnv();
  env.fmt_folder = fmt.path();
  ASSERT_EQ(RunFormatFat(disk, p, 0, 63, env), 0);
  EXPECT_EQ(disk.Read(0)[446], 0x80) << "bootable entry";
  ImageFiles files(disk, 63, 131072 - 63);
  EXPECT_TRUE(FatVolumeClean(files));
  TempDir expected;
  WriteFile(expected / "First File.txt", "one");
  WriteFile(expected / "Folder" / "two.txt", "two");
  WriteFile(expected / "KERNEL.SYS", Pattern(3000, 7));
  WriteFile(expected / "COMMAND.COM", Pattern(2000, 8));
  EXPECT_TRUE(SameTreeOnFatVolume(files, expected.path()));
  // The system files count towards the progress total like the sources: 3 + 3 + 3,000 + 2,000 =
  // 5,006 bytes.
  EXPECT_EQ(disk.copy_total, 3u + 3u + 3000u + 2000u);

  fs::remove(fmt / "COMMAND.COM");
  MemDisk second(131072);
  platform::DebugCapture capture;
  // A missing system file has to be noticed before the first write, so the second device stays
  // untouched.
  EXPECT_EQ(RunFormatFat(second, p, 0, 63, env), -1);
  EXPECT_TRUE(capture.Contains(u"Write boot file error\n"));
  EXPECT_EQ(second.write_calls, 0);
}

TEST(FatCopy, PortsFormatAndCopyAtTheSameTime) {
  TempDir host;
  for (int i = 0; i < 30; ++i) WriteFile(host / "src" / ("shared name " + std::to_string(i)), Pattern(3000, i));
  constexpr int kPorts = 6;
  // Held by pointer so that growing the vector does not move a CopyRun, whose parameters point
  // into its own strings.
  std::vector<std::unique_ptr<CopyRun>> runs;
  for (int i = 0; i < kPorts; ++i)
    runs.push_back(std::make_unique<CopyRun>(65536, host / "src", u"src", CCOPY_FLAG_DIR_TO_ROOT, 16));
  // Starts at 1 so that a run that never stored its result cannot pass for a success.
  std::vector<int> results(kPorts, 1);
  std::vector<std::thread> threads;
  // i is captured by value because the loop goes on while the thread starts. Each thread writes
  // only its own element, and the vectors keep their size until the threads are joined, so no lock
  // is needed.
  for (int i = 0; i < kPorts; ++i) threads.emplace_back([&, i] { results[i] = runs[i]->Run(); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kPorts; ++i) {
    ASSERT_EQ(results[i], 0);
    // Each volume's short names start at "0": the counter belongs to the call.
    EXPECT_EQ(runs[i]->disk.Read(129)[64], '0');
    // All ports copy the same source, so their first root sectors must be equal byte for byte; a
    // short-name counter shared between calls would make them differ.
    EXPECT_EQ(runs[i]->disk.Read(129), runs[0]->disk.Read(129));
  }
  EXPECT_TRUE(FatVolumeClean(runs[kPorts - 1]->Files()));
}

}  // namespace
}  // namespace volfmt
