// Files and folders copied by the exFAT formatter, read back by an independent exFAT
// reader (sleuthkit) and checked by fsck.exfat; entry sets written out by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "bytes.h"
#include "exfat_dir.h"
#include "exfat_format.h"
#include "platform/debug_output.h"
#include "support/checkers.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/temp_dir.h"

namespace volfmt {
namespace {

using namespace volfmt_test;
namespace fs = std::filesystem;

// Keeps the device, the parameters and the strings in one object, because p stores raw pointers
// into src and dst. Those pointers hold only while the object stays where it was built, so create
// it in place and do not copy or move it. A test may still change p between construction and Run.
struct ExFatCopyRun {
  ExFatCopyRun(std::uint32_t sectors, const fs::path& source, std::u16string destination,
               std::uint32_t flags)
      : disk(sectors), p(ExFatDefaults(sectors)), src(RecordPath(source)), dst(std::move(destination)) {
    p.copyCount = 1;
    p.sources[0] = src.c_str();
    p.destinations[0] = dst.c_str();
    p.copyFlags = flags;
    SetLabel(p.label, u"COPY");
  }
  int Run() { return RunFormatExFat(disk, p); }
  ImageFiles Files() const { return ImageFiles(disk, 0, disk.sectors()); }

  MemDisk disk;
  ExFatFmtParam p;
  std::u16string src, dst;
};


// The six characters of the name need one name entry, so the set has three entries of 32 bytes:
// file, stream and name. The offsets below count within one entry.
TEST(ExFatEntrySet, FieldsHashAndChecksumAsWrittenByHand) {
  LocalTime t{2024, 5, 17, 13, 45, 30, 250};
  std::vector<ExFatEntry> set = BuildExFatEntrySet(u"Ab.txt", 0x20, 7, 5000, t);
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set[0][0], 0x85);
  EXPECT_EQ(set[0][1], 2);
  EXPECT_EQ(GetLe16(&set[0][4]), 0x20u);
  // Date: (2024 - 1980) x 512 + 5 x 32 + 17 = 58B1h. Time: 13 x 2048 + 45 x 32 + 30 / 2 = 6DAFh,
  // since seconds are kept in steps of two.
  EXPECT_EQ(GetLe32(&set[0][8]), 0x58B16DAFu);  // date 58B1h, time 6DAFh
  EXPECT_EQ(set[1][0], 0xC0);
  // Bit 0 says that clusters may be allocated, bit 1 that they lie in a row and the FAT is not
  // used.
  EXPECT_EQ(set[1][1], 0x03);
  EXPECT_EQ(set[1][3], 6);
  // The valid length at byte 8 and the data length at byte 24 must agree for a file that is
  // written completely.
  EXPECT_EQ(GetLe64(&set[1][8]), 5000u);
  EXPECT_EQ(GetLe32(&set[1][20]), 7u);
  EXPECT_EQ(GetLe64(&set[1][24]), 5000u);
  EXPECT_EQ(set[2][0], 0xC1);
  EXPECT_EQ(GetLe16(&set[2][2]), u'A');
  EXPECT_EQ(GetLe16(&set[2][4]), u'b');
  // Hash over "AB.TXT" (up-cased), a byte at a time, low byte first.
  std::uint16_t hash = 0;
  // Names are hashed as UTF-16 bytes, so each ASCII letter is followed by a zero byte. That zero
  // still rotates the hash and cannot be left out.
  for (char c : std::string("AB.TXT"))
    for (int b : {static_cast<int>(c), 0}) hash = static_cast<std::uint16_t>(((hash & 1) << 15) + (hash >> 1) + b);
  EXPECT_EQ(GetLe16(&set[1][4]), hash);
  EXPECT_EQ(ExFatNameHash(u"ab.TXT"), hash) << "hash ignores case";
  EXPECT_NE(ExFatNameHash(u"\uFF41"), ExFatNameHash(u"\uFF21") ^ 1);
  EXPECT_EQ(ExFatNameHash(u"\uFF41"), ExFatNameHash(u"\uFF21")) << "up-cased far in the table";
  // The checksum sits in bytes 2 and 3 of the set it covers, so it can match only if the function
  // passes over those two bytes.
  EXPECT_EQ(GetLe16(&set[0][2]), ExFatSetChecksum(set));
  // A name entry holds 15 characters: 31 are split 15 + 15 + 1, which takes three name entries
  // behind the file and stream entries.
  EXPECT_EQ(BuildExFatEntrySet(std::u16string(31, u'x'), 0x20, 0, 0, t).size(), 2u + 3u);
}

TEST(ExFatCopy, TreeWithLongNamesDeepFoldersAndEmptyFilesReadsBackIdentically) {
  TempDir host;
  fs::path src = host / "src";
  WriteFile(src / "readme.txt", "read me\n");
  // 64 characters fill four name entries of 15 and put the last four in a fifth.
  WriteFile(src / "A long file name with spaces that needs several name entries.dat", Pattern(300000, 1));
  WriteFile(src / "empty.bin", "");
  WriteFile(src / "Ünïcödé 文件.txt", Pattern(777, 2));
  WriteFile(src / "outer" / "inner" / "deep.txt", Pattern(5000, 3));
  fs::path deep = src / "levels";
  for (int i = 0; i < 12; ++i) deep /= "level" + std::to_string(i);
  WriteFile(deep / "bottom.bin", Pattern(70000, 4));
  // File 0 is empty and the largest has 59 x 101 = 5,959 bytes, so none needs more than one 16 KiB
  // cluster.
  for (int i = 0; i < 60; ++i) WriteFile(src / "many" / ("file " + std::to_string(i)), Pattern(i * 101, i));
  ExFatCopyRun run(131072, src, u"src", CCOPY_FLAG_DIR_TO_ROOT);
  ASSERT_EQ(run.Run(), 0);
  ImageFiles files = run.Files();
  EXPECT_TRUE(ExFatVolumeClean(files));
  EXPECT_TRUE(SameTreeOnExFatVolume(files, src));
  EXPECT_EQ(run.disk.copy_end_calls, 1);
  // The 59 non-empty files in "many" alone take 59 of 4,088 clusters, about 1.4 percent, so the
  // value is above 0 even when rounded down.
  EXPECT_GT(run.disk.Read(0)[112], 0) << "PercentInUse counts the copied files";
  // Sector 12 starts the backup boot region, which has to carry the same percentage as the main
  // boot sector.
  EXPECT_EQ(run.disk.Read(0)[112], run.disk.Read(12)[112]);
}

TEST(ExFatCopy, FolderSourceAndEmptyFileWithoutCluster) {
  TempDir host;
  WriteFile(host / "tree" / "e", "");
  // Without CCOPY_FLAG_DIR_TO_ROOT the source folder itself is created under the destination name,
  // instead of its contents going straight into the root.
  ExFatCopyRun run(131072, host / "tree", u"Named Folder", 0);
  ASSERT_EQ(run.Run(), 0);
  ImageFiles files = run.Files();
  EXPECT_TRUE(ExFatVolumeClean(files));
  TempDir expected;
  WriteFile(expected / "Named Folder" / "e", "");
  EXPECT_TRUE(SameTreeOnExFatVolume(files, expected.path()));
  // Folder in cluster 5 (bitmap 2, up-case 3, root 4); its first entry set is "e".
  std::vector<std::uint8_t> dir = run.disk.Read(256 + 3 * 32);
  // The heap starts at sector 256 and its first cluster is number 2, so cluster 5 lies 3 x 32
  // sectors further on. The stream entry follows the file entry at byte 32.
  EXPECT_EQ(dir[0], 0x85);
  EXPECT_EQ(GetLe32(&dir[32 + 20]), 0u) << "empty file: first cluster 0";
  EXPECT_EQ(GetLe64(&dir[32 + 24]), 0u);
  EXPECT_EQ(dir[32 + 1], 0x01) << "empty file: no 'no FAT chain' flag";
}

TEST(ExFatCopy, FileThatFillsTheVolumeFitsAndOneByteMoreIsRefused) {
  // 65,536 sectors, 32 per cluster: heap at 256, 2,040 clusters, 3 in use.
  const std::size_t full = (2040 - 3) * 16384;
  TempDir host;
  // 2,037 clusters of 16,384 bytes are 33,374,208 bytes. The file's entry set goes into the root
  // cluster, which is already counted among the three in use.
  WriteFile(host / "full.bin", Pattern(full, 5));
  WriteFile(host / "over.bin", Pattern(full + 1, 5));
  ExFatCopyRun fits(65536, host / "full.bin", u"full.bin", 0);
  ASSERT_EQ(fits.Run(), 0);
  ImageFiles files = fits.Files();
  EXPECT_TRUE(ExFatVolumeClean(files));
  TempDir expected;
  WriteFile(expected / "full.bin", Pattern(full, 5));
  EXPECT_TRUE(SameTreeOnExFatVolume(files, expected.path()));
  // 3 + 2,037 of 2,040 clusters are in use.
  EXPECT_EQ(fits.disk.Read(0)[112], 100);

  // One more byte calls for a 2,038th cluster. The need is worked out before the volume is laid,
  // so the device must not have seen a single write.
  ExFatCopyRun over(65536, host / "over.bin", u"over.bin", 0);
  platform::DebugCapture capture;
  EXPECT_EQ(over.Run(), -3);
  EXPECT_TRUE(capture.Contains(u"The files do not fit on the volume"));
  EXPECT_EQ(over.disk.write_calls, 0);
}

// Folders past one cluster: one grown behind file data (clusters apart, so followed
// through the FAT), one of empty files (clusters in a row, "no FAT chain" kept) and
// the root itself, on a 64 MiB volume of 4 KiB clusters.
TEST(ExFatCopy, FoldersGrowPastOneCluster) {
  TempDir host;
  const fs::path src = host / "src";
  const std::string tail(48, 'n'), longest(190, 'x');
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    WriteFile(src / "data" / ("file number " + n + " with a long name " + tail), Pattern(100 + i, i));
    // Sets of 16 entries (a path stays within 260 characters): 10 fill more than a cluster.
    if (i < 10) WriteFile(src / "empty" / ("empty " + n + " " + longest), "");
    if (i < 10) WriteFile(src / ("root " + n + " " + longest), "r" + n);
  }
  // 4 KiB clusters: 128 entries each.
  ExFatCopyRun run(131072, src, u"src", CCOPY_FLAG_DIR_TO_ROOT);
  // Set after construction and before Run; 8 sectors give the 4 KiB clusters that the entry counts
  // here rely on.
  run.p.sectorsPerCluster = 8;
  ASSERT_EQ(run.Run(), 0);
  ImageFiles files = run.Files();
  EXPECT_TRUE(ExFatVolumeClean(files));
  EXPECT_TRUE(SameTreeOnExFatVolume(files, src));
  // Each set in "data" takes 2 + 5 entries: 40 sets need 280 entries, three
  // 128-entry clusters; 10 sets of 16 entries take two.
  const std::vector<std::uint8_t> boot = run.disk.Read(0);
  ASSERT_EQ(boot[109], 3) << "sectors per cluster shift";
  const std::uint32_t fat = GetLe32(&boot[80]), heap = GetLe32(&boot[88]);
  std::vector<std::uint8_t> root;
  std::uint32_t root_clusters = 0;
  // Follows the root through the FAT up to the end mark FFFFFFFFh; the limit of eight clusters
  // ends the loop if the chain runs in a circle. A FAT sector holds 128 entries of four bytes, so
  // the entry of cluster 130 is in the second FAT sector at byte 8.
  for (std::uint32_t c = GetLe32(&boot[96]); c != 0xFFFFFFFF && root_clusters < 8; ++root_clusters) {
    const std::vector<std::uint8_t> data = run.disk.Read(heap + std::uint64_t{c - 2} * 8, 8);
    root.insert(root.end(), data.begin(), data.end());
    c = GetLe32(run.disk.Read(fat + c / 128).data() + c % 128 * 4);
  }
  EXPECT_EQ(root_clusters, 2u);
  std::map<std::string, std::pair<int, std::uint64_t>> dirs;  // flags, length
  // Steps by single entries but needs 96 bytes ahead, the smallest set of file, stream and name
  // entry. Entries that are not the start of a folder's set are passed over.
  for (std::size_t e = 0; e + 96 <= root.size(); e += 32) {
    if (root[e] != 0x85 || (GetLe16(&root[e + 4]) & 0x10) == 0) continue;
    std::string name;
    // Reads only the low byte of each character and only the first name entry, which is enough for
    // ASCII folder names of up to 15 characters.
    for (int k = 0; k < root[e + 32 + 3]; ++k) name += static_cast<char>(root[e + 64 + 2 + 2 * k]);
    dirs[name] = {root[e + 32 + 1], GetLe64(&root[e + 32 + 24])};
  }
  // The files' data takes clusters between those of the growing folder, so flag bit 1 must be off
  // and the length must cover whole clusters.
  EXPECT_EQ(dirs["data"], std::make_pair(0x01, std::uint64_t{3 * 4096})) << "apart: FAT chain";
  EXPECT_EQ(dirs["empty"], std::make_pair(0x03, std::uint64_t{2 * 4096})) << "in a row";
}

TEST(ExFatCopy, CancelGivesMinus101AndLeavesAConsistentVolume) {
  TempDir host;
  for (int i = 0; i < 5; ++i) WriteFile(host / "src" / ("f" + std::to_string(i)), Pattern(40000, i));
  ExFatCopyRun run(131072, host / "src", u"src", CCOPY_FLAG_DIR_TO_ROOT);
  // f0 and f1 make 80,000 bytes and f2 would reach 120,000, so the cancel falls inside f2. No
  // trace of f2 may remain in the folder, the bitmap or the FAT.
  run.disk.cancel_at_bytes = 100000;
  platform::DebugCapture capture;
  EXPECT_EQ(run.Run(), -101);
  EXPECT_TRUE(capture.Contains(u"User cancel copy custom file operation\n"));
  EXPECT_EQ(run.disk.copy_end_calls, 0);
  ImageFiles files = run.Files();
  EXPECT_TRUE(ExFatVolumeClean(files));
  TempDir expected;
  WriteFile(expected / "f0", Pattern(40000, 0));
  WriteFile(expected / "f1", Pattern(40000, 1));
  EXPECT_TRUE(SameTreeOnExFatVolume(files, expected.path()));
}

TEST(ExFatCopy, WriteFailureGivesMinus1AndDirToRootFileCopiesNothing) {
  TempDir host;
  WriteFile(host / "f", Pattern(1000, 1));
  ExFatCopyRun failing(131072, host / "f", u"f", 0);
  // Sector 352 is the start of cluster 5, the first one behind the bitmap, up-case table and root,
  // and so the first to take file data. The device's own code 4 must come out as -1.
  failing.disk.fault = [](bool write, std::uint64_t lba, std::uint32_t) { return write && lba == 256 + 96 ? 4 : 0; };
  platform::DebugCapture capture;
  EXPECT_EQ(failing.Run(), -1);
  EXPECT_TRUE(capture.Contains(u"raw_sector_write error!\n"));

  // The flag asks for a folder's contents, so with a single file the source is passed over. The
  // format still succeeds and cluster 5 stays untouched.
  ExFatCopyRun file_to_root(131072, host / "f", u"f", CCOPY_FLAG_DIR_TO_ROOT);
  EXPECT_EQ(file_to_root.Run(), 0);
  EXPECT_EQ(file_to_root.disk.copy_done, 0u);
  EXPECT_TRUE(file_to_root.disk.IsZero(256 + 96, 32)) << "nothing written after the root";
}

}  // namespace
}  // namespace volfmt
