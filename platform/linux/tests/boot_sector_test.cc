// The file system of a volume from its first sectors: images made at test time
// by the system's own formatters, checked against their options and against
// independent readers (mdir, dump.exfat, ntfscluster, isoinfo, blkid); a FAT16
// boot sector written out by hand; truncated and garbage sectors.
#include "platform/linux/boot_sector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "platform/text.h"
#include "system_tools.h"

namespace platform::linuxdev {
namespace {

namespace fs = std::filesystem;
using testing::Have;
using testing::NumberAfter;
using testing::Shell;

std::vector<std::uint8_t> FileBytes(const fs::path& p) {
  const std::string s = platform_test::ReadBytes(p);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The reader refers to the vector without copying it, so the vector must outlive it.
VolumeReader ReaderOf(const std::vector<std::uint8_t>& bytes) {
  return [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    // The offset is tested first so that the subtraction cannot wrap. With 100 bytes, a read of 20
    // at offset 90 fails because only 10 remain.
    if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
    std::memcpy(out.data(), bytes.data() + offset, out.size());
    return true;
  };
}

// Each test gets a directory of its own. Facts keeps the image in bytes_ while the reader refers
// to it, and the next call replaces it.
class MadeImages : public ::testing::Test {
 protected:
  fs::path Image(const char* name) { return dir_ / name; }
  fs::path Files() {
    const fs::path files = dir_ / "files";
    fs::create_directories(files / "sub");
    // Neither size is a multiple of 512: 5000 bytes take 10 clusters of one sector, the last
    // partly filled.
    platform_test::WriteBytes(files / "a.txt", std::string(5000, 'a'));
    platform_test::WriteBytes(files / "sub" / "b.bin", std::string(70000, 'b'));
    return files;
  }
  std::optional<VolumeFacts> Facts(const fs::path& image) {
    bytes_ = FileBytes(image);
    return ReadVolumeFacts(ReaderOf(bytes_), bytes_.size());
  }

  platform_test::TempDir dir_;
  std::vector<std::uint8_t> bytes_;
};

TEST_F(MadeImages, FatOfEachSize) {
  // Without the tools the test returns here and passes with nothing checked; the other image tests
  // do the same.
  if (!Have("mkfs.fat") || !Have("mcopy") || !Have("mdir")) return;
  struct Row {
    const char* name;
    const char* options;
    unsigned kib;
    FileSystemKind kind;
    const char* file_system;
    std::uint32_t cluster_sectors;
  };
  // The sizes suit the cluster limits that tell FAT types apart, 4085 and 65525. 1440 KiB is 2880
  // sectors, below the first; 8192 KiB at 2 sectors a cluster gives about 8000 clusters, in
  // between; 40960 KiB at 1 sector gives about 80000, above the second.
  const Row rows[] = {
      {"fat12.img", "-F 12", 1440, FileSystemKind::kFat12, "FAT", 1},
      {"fat16.img", "-F 16 -s 2", 8192, FileSystemKind::kFat16, "FAT", 2},
      {"fat32.img", "-F 32 -s 1", 40960, FileSystemKind::kFat32, "FAT32", 1},
  };
  const fs::path files = Files();
  for (const Row& row : rows) {
    const fs::path image = Image(row.name);
    Shell("mkfs.fat -C " + std::string(row.options) + " -n 'QV LABEL' -i 1A2B3C4D " + image.string() +
        " " + std::to_string(row.kib));
    Shell("mcopy -s -i " + image.string() + " " + (files / "a.txt").string() + " " +
        (files / "sub").string() + " ::/");
    const std::string listing = Shell("mdir -i " + image.string() + " ::");
    const std::optional<std::uint64_t> mdir_free = testing::FreeBytesOfMdir(listing);
    ASSERT_TRUE(mdir_free) << row.name << ": " << listing;
    const std::optional<VolumeFacts> f = Facts(image);
    ASSERT_TRUE(f) << row.name;
    EXPECT_EQ(f->kind, row.kind) << row.name;
    EXPECT_EQ(f->file_system, FromUtf8(row.file_system)) << row.name;
    EXPECT_EQ(f->label, u"QV LABEL") << row.name;
    EXPECT_EQ(f->serial, 0x1A2B3C4Du) << row.name;
    EXPECT_EQ(f->bytes_per_sector, 512u) << row.name;
    EXPECT_EQ(f->sectors_per_cluster, row.cluster_sectors) << row.name;
    ASSERT_TRUE(f->free_clusters) << row.name;
    // mdir reports bytes, so the clusters are converted before comparing. The copied files
    // guarantee that fewer clusters are free than exist.
    EXPECT_EQ(*f->free_clusters * f->sectors_per_cluster * 512, *mdir_free) << row.name;
    EXPECT_LT(*f->free_clusters, f->total_clusters) << row.name;
  }
}

TEST_F(MadeImages, Fat32WithoutAValidFsInfoCountsItsFat) {
  if (!Have("mkfs.fat") || !Have("mdir")) return;
  const fs::path image = Image("fat32.img");
  Shell("mkfs.fat -C -F 32 -s 1 -n NOINFO " + image.string() + " 40960");
  std::vector<std::uint8_t> bytes = FileBytes(image);
  const std::optional<VolumeFacts> with_info = ReadVolumeFacts(ReaderOf(bytes), bytes.size());
  ASSERT_TRUE(with_info && with_info->free_clusters);
  // Bytes 48 and 49 of a FAT32 boot sector hold the number of the FSInfo sector, low byte first,
  // and its free count lies at offset 488. For sector 1 the edit lands at byte 1000.
  const std::uint16_t fsinfo = static_cast<std::uint16_t>(bytes[48] | bytes[49] << 8);
  std::memset(&bytes[fsinfo * 512u + 488], 0xFF, 4);  // the count "unknown"
  const std::optional<VolumeFacts> counted = ReadVolumeFacts(ReaderOf(bytes), bytes.size());
  ASSERT_TRUE(counted && counted->free_clusters);
  // With the stored count gone, the number has to come from the FAT itself and must agree with
  // what the formatter had stored.
  EXPECT_EQ(*counted->free_clusters, *with_info->free_clusters);
}

TEST_F(MadeImages, ExFat) {
  if (!Have("mkfs.exfat") || !Have("tune.exfat") || !Have("dump.exfat")) return;
  const fs::path image = Image("exfat.img");
  // resize_file needs an existing file, so the comma expression first writes an empty one and then
  // yields its path. The image is 8 MiB; the NTFS test does the same.
  fs::resize_file((platform_test::WriteBytes(image, ""), image), 8 << 20);
  Shell("mkfs.exfat -L QvExfatDisk " + image.string());
  // Sets a known serial number, so that the expectation below can be a constant.
  Shell("tune.exfat -I 0x12345678 " + image.string());
  const std::string dump = Shell("dump.exfat " + image.string());
  const std::optional<VolumeFacts> f = Facts(image);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, FileSystemKind::kExFat);
  EXPECT_EQ(f->file_system, u"exFAT");
  EXPECT_EQ(f->label, u"QvExfatDisk");
  EXPECT_EQ(f->serial, 0x12345678u);
  EXPECT_EQ(f->bytes_per_sector, 512u);
  // The dump gives the cluster size in bytes, hence the product.
  EXPECT_EQ(f->sectors_per_cluster * f->bytes_per_sector, NumberAfter(dump, "Cluster size:"));
  EXPECT_EQ(f->total_clusters, NumberAfter(dump, "Total Clusters:"));
  EXPECT_EQ(f->free_clusters, NumberAfter(dump, "Free Clusters:"));
}

TEST_F(MadeImages, Ntfs) {
  if (!Have("mkntfs") || !Have("ntfscluster") || !Have("blkid")) return;
  const fs::path image = Image("ntfs.img");
  fs::resize_file((platform_test::WriteBytes(image, ""), image), 8 << 20);
  Shell("mkntfs -F -f -q -L 'QV Ntfs Volume' " + image.string());
  const std::string id = Shell("blkid -o value -s UUID " + image.string());
  // Guards the substr below, which takes digits 8 to 15 and would throw on a string shorter than
  // 8.
  ASSERT_GE(id.size(), 16u) << id;
  const std::optional<VolumeFacts> f = Facts(image);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, FileSystemKind::kNtfs);
  EXPECT_EQ(f->file_system, u"NTFS");
  EXPECT_EQ(f->label, u"QV Ntfs Volume");
  // The NTFS serial has 64 bits, written as 16 hex digits, and the facts carry the low 32. From
  // 0123456789ABCDEF the expected value would be 0x89ABCDEF.
  EXPECT_EQ(f->serial, std::stoul(id.substr(8, 8), nullptr, 16)) << "the low half of " << id;
  EXPECT_EQ(f->bytes_per_sector, 512u);
  EXPECT_EQ(f->sectors_per_cluster, 8u);
  ASSERT_TRUE(f->free_clusters);
  // 8 sectors of 512 bytes make the 4096-byte cluster.
  EXPECT_EQ(*f->free_clusters * 4096, NumberAfter(Shell("ntfscluster -i " + image.string()),
                                                   "bytes of free space"));
}

TEST_F(MadeImages, Iso9660PlainAndJoliet) {
  if (!Have("genisoimage") || !Have("isoinfo")) return;
  const fs::path files = Files();
  struct Row {
    const char* name;
    const char* options;
    const char16_t* label;
  };
  // The Joliet label has lower-case letters and spaces, and its 14 characters fit the 16 that a
  // 32-byte field of two-byte characters holds.
  const Row rows[] = {{"plain.iso", "-V QV_CDROM", u"QV_CDROM"},
                      {"joliet.iso", "-J -V 'QV Joliet Disc'", u"QV Joliet Disc"}};
  std::vector<std::uint32_t> serials;
  for (const Row& row : rows) {
    const fs::path image = Image(row.name);
    Shell("genisoimage -quiet " + std::string(row.options) + " -o " + image.string() + " " +
        files.string());
    const std::string info = Shell("isoinfo -d -i " + image.string());
    const std::optional<VolumeFacts> f = Facts(image);
    ASSERT_TRUE(f) << row.name;
    EXPECT_EQ(f->kind, FileSystemKind::kIso9660);
    EXPECT_EQ(f->file_system, u"CDFS");
    EXPECT_EQ(f->label, row.label);
    EXPECT_EQ(f->bytes_per_sector, 2048u);
    EXPECT_EQ(f->total_clusters, NumberAfter(info, "Volume size is:")) << info;
    // A disc image has no room to write, so the count is present and 0, not missing as in the
    // hand-written FAT16 sector.
    EXPECT_EQ(f->free_clusters, 0u);
    serials.push_back(f->serial);
  }
  // No outside tool supplies the serial here, so the test only asks that two different images do
  // not share one.
  EXPECT_NE(serials[0], serials[1]);
}

// A FAT16 boot sector of a 16 MiB volume, written out by hand.
std::vector<std::uint8_t> HandFat16() {
  std::vector<std::uint8_t> s(512, 0);
  const std::uint8_t head[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0',
                               0x00, 0x02,  // 512 bytes a sector
                               0x04,        // 4 sectors a cluster
                               0x04, 0x00,  // 4 reserved
                               0x02,        // 2 FATs
                               0x00, 0x02,  // 512 root entries
                               0x00, 0x80,  // 32768 sectors
                               0xF8,
                               0x20, 0x00};  // 32 sectors a FAT
  std::memcpy(s.data(), head, sizeof head);
  // The extended boot signature, which announces that serial, label and type text follow.
  s[38] = 0x29;
  const std::uint8_t serial[] = {0x78, 0x56, 0x34, 0x12};
  std::memcpy(&s[39], serial, 4);
  // Two fields in one copy: 11 bytes of label padded with spaces, then 8 bytes of type. The test
  // expects the label without its padding.
  std::memcpy(&s[43], "HAND MADE  FAT16   ", 19);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

TEST(BootSector, AHandWrittenFat16Sector) {
  const std::vector<std::uint8_t> s = HandFat16();
  const std::optional<VolumeFacts> f = ParseBootSector(s, 32768ull * 512);
  ASSERT_TRUE(f);
  // 8167 clusters lie between 4085 and 65524, the range of FAT16.
  EXPECT_EQ(f->kind, FileSystemKind::kFat16);
  EXPECT_EQ(f->file_system, u"FAT");
  EXPECT_EQ(f->label, u"HAND MADE");
  EXPECT_EQ(f->serial, 0x12345678u);
  // (32768 - 4 - 2 x 32 - 32 root sectors) / 4
  EXPECT_EQ(f->total_clusters, 8167u);
  EXPECT_EQ(f->sectors_per_cluster, 4u);
  EXPECT_FALSE(f->free_clusters) << "the boot sector alone does not tell";
}

TEST(BootSector, TruncatedAndGarbageSectorsHoldNoFileSystem) {
  // The fixed seed gives the same noise in every run, so a failure can be repeated.
  std::mt19937 random(520);
  std::vector<std::uint8_t> noise(64 * 1024);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  // Starts from the valid sector and overwrites bytes at one offset, so that each row built with
  // it fails for one reason only.
  auto edited = [](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    std::vector<std::uint8_t> s = HandFat16();
    std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
    return s;
  };
  const std::vector<std::uint8_t> fat16 = HandFat16();
  std::vector<std::uint8_t> exfat(512, 0);
  std::memcpy(&exfat[3], "EXFAT   ", 8);
  // The byte is a power of two: 1 << 13 = 8192, above the 4096 that exFAT allows.
  exfat[108] = 13;  // an 8 KiB sector
  exfat[510] = 0x55;
  exfat[511] = 0xAA;
  // The FAT16 sector lends its sector size, cluster size and end signature; the fields that differ
  // in NTFS are cleared or set below.
  std::vector<std::uint8_t> ntfs = HandFat16();
  std::memcpy(&ntfs[3], "NTFS    ", 8);
  std::memset(&ntfs[14], 0, 10);  // no reserved sectors, FATs, root entries or FAT size
  std::memset(&ntfs[36], 0, 40);
  ntfs[41] = 0x80;  // 32768 sectors
  ntfs[48] = 4;     // the MFT at cluster 4
  // A negative value here is a power of two: 0xE0 as a signed byte is -32, hence 2^32.
  ntfs[64] = 0xE0;  // records of 2^32 bytes
  std::vector<std::uint8_t> iso(40 * 1024, 0);
  // The volume descriptors begin at sector 16 of 2048 bytes, byte 32768. Only the type, the
  // identifier and the version are set, so the block size stays 0.
  iso[16 * 2048] = 1;
  std::memcpy(&iso[16 * 2048 + 1], "CD001", 5);
  iso[16 * 2048 + 6] = 1;  // block size 0
  struct Row {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint64_t volume;
  };
  // 1 << 24 is exactly the 16 MiB the hand-written sector claims, so its size does not cause the
  // refusal. 1 << 20 has room for 2048 sectors against the 32768 claimed, and two FATs of 0x7FFF
  // sectors need 65534.
  const std::vector<Row> rows = {
      {"nothing", {}, 0},
      {"a hundred bytes", std::vector<std::uint8_t>(noise.begin(), noise.begin() + 100), 100},
      {"a FAT sector cut short", std::vector<std::uint8_t>(fat16.begin(), fat16.begin() + 511), 1 << 24},
      {"zeros", std::vector<std::uint8_t>(512, 0), 1 << 24},
      {"noise", noise, noise.size()},
      {"no signature", edited(510, {0, 0}), 1 << 24},
      {"sector size 0", edited(11, {0, 0}), 1 << 24},
      {"3 sectors a cluster", edited(13, {3}), 1 << 24},
      {"no FAT", edited(16, {0}), 1 << 24},
      {"more sectors than the volume", HandFat16(), 1 << 20},
      {"FATs larger than the volume", edited(22, {0xFF, 0x7F}), 1 << 24},
      {"exFAT with 8 KiB sectors", exfat, 1 << 24},
      {"NTFS with a record size out of range", ntfs, 1 << 24},
      {"ISO 9660 with no block size", iso, iso.size()},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(ParseBootSector(row.bytes, row.volume)) << row.what;
    // The same bytes through the reader, which refuses any read beyond them even where the stated
    // volume is larger.
    EXPECT_FALSE(ReadVolumeFacts(ReaderOf(row.bytes), row.volume)) << row.what;
  }
}

}  // namespace
}  // namespace platform::linuxdev
