// The volume figures the simulated drive reports, checked against volumes made
// and measured by independent tools (mkfs.fat, mtools, fsck.fat, mkfs.exfat,
// dump.exfat).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "sim/volume_source.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace sim {
namespace {

using volfmt_test::ReadFile;
using volfmt_test::RunTool;

// Sectors of `image` placed at sector `offset` of a device.
SectorReader ReaderOf(const std::string& image, std::uint32_t offset) {
  // The image is captured by reference, so the string must outlive the reader.
  return [&image, offset](std::uint32_t lba, std::span<std::uint8_t> out) {
    // Testing lba < offset first keeps the unsigned subtraction from wrapping. With offset 100,
    // lba 100 reads byte 0 and lba 99 fails; a read that runs past the image fails whole.
    if (lba < offset || (lba - offset) * 512ull + out.size() > image.size()) return false;
    std::memcpy(out.data(), image.data() + (lba - offset) * 512ull, out.size());
    return true;
  };
}

// "used/total clusters" of fsck.fat's summary line.
std::pair<std::uint32_t, std::uint32_t> FsckClusters(const std::string& image) {
  // The -n option keeps fsck.fat from changing the image. The result needs a name because the
  // match points into its output.
  const auto r = RunTool({"fsck.fat", "-n", image});
  std::smatch m;
  EXPECT_TRUE(std::regex_search(r.output, m, std::regex(R"((\d+)/(\d+) clusters)"))) << r.output;
  return {static_cast<std::uint32_t>(std::stoul(m[1])), static_cast<std::uint32_t>(std::stoul(m[2]))};
}

// The name goes into the pattern unescaped, and the value ends at the first white space. A missing
// field fails the test and yields an empty string, which std::stoul in the callers rejects with an
// exception.
std::string DumpField(const std::string& dump, const std::string& name) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(dump, m, std::regex(name + R"(:\s*(\S+))"))) << dump;
  return m[1];
}

class VolumeFactsTest : public ::testing::Test {
 protected:
  std::filesystem::path Image() const { return dir_.path() / "v.img"; }
  // 100000 bytes take 196 clusters of 512 bytes or 49 of 2048, so the free count differs from the
  // total. The ASSERT leaves this helper alone; the calling test runs on.
  void AddFile() {
    volfmt_test::WriteFile(dir_.path() / "f.bin", std::string(100000, 'z'));
    ASSERT_EQ(RunTool({"mcopy", "-i", Image().string(), (dir_.path() / "f.bin").string(), "::"}).exit_code, 0);
  }
  volfmt_test::TempDir dir_;
};

TEST_F(VolumeFactsTest, FatVolumesAsFsckCountsThem) {
  // The sizes suit each type's cluster range: 2880 stays below FAT12's limit of 4085, 65536 / 4 =
  // 16384 lies in FAT16's range, and 69632 one-sector clusters leave more than FAT32's 65525 after
  // the tables.
  struct Case {
    const char* bits;
    const char* sectors;
    const char* spc;
    const char16_t* fs;
  } cases[] = {{"12", "2880", "1", u"FAT"}, {"16", "65536", "4", u"FAT"}, {"32", "69632", "1", u"FAT32"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // mkfs.fat -C does not overwrite an existing file, so the previous case's image has to go
    // first.
    std::filesystem::remove(Image());
    // mkfs.fat counts its size argument in blocks of 1024 bytes, hence half the sectors: 2880
    // become 1440.
    ASSERT_EQ(RunTool({"mkfs.fat", "-C", "-F", c.bits, "-s", c.spc, "-n", "MY LABEL", "-i",
                       "1234ABCD", Image().string(), std::to_string(std::stoul(c.sectors) / 2)})
                  .exit_code, 0);
    AddFile();
    const std::string image = ReadFile(Image());
    // The volume starts at sector 100 and the reader refuses anything below, so a lookup that
    // ignored the start sector would fail.
    const auto facts = ReadVolumeFacts(ReaderOf(image, 100), 100, std::stoul(c.sectors));
    ASSERT_TRUE(facts);
    const auto [used, total] = FsckClusters(Image().string());
    EXPECT_EQ(facts->total_clusters, total);
    EXPECT_EQ(facts->free_clusters, total - used);
    EXPECT_EQ(facts->sectors_per_cluster, std::stoul(c.spc));
    EXPECT_EQ(facts->bytes_per_sector, 512u);
    EXPECT_EQ(facts->serial_number, 0x1234ABCDu);
    EXPECT_EQ(facts->label, u"MY LABEL");
    EXPECT_EQ(facts->file_system, c.fs);
  }
}

TEST_F(VolumeFactsTest, ExFatVolumeAsDumpExFatCountsIt) {
  { std::ofstream(Image()).close(); }
  // mkfs.exfat formats a file that already has its size: 64 MiB are the 131072 sectors passed
  // below.
  std::filesystem::resize_file(Image(), 64 << 20);
  ASSERT_EQ(RunTool({"mkfs.exfat", "-L", "EXLABEL", Image().string()}).exit_code, 0);
  const std::string dump = RunTool({"dump.exfat", Image().string()}).output;
  const std::string image = ReadFile(Image());
  const auto facts = ReadVolumeFacts(ReaderOf(image, 0), 0, 131072);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->total_clusters, std::stoul(DumpField(dump, "Cluster Count")));
  EXPECT_EQ(facts->free_clusters, std::stoul(DumpField(dump, "Free Clusters")));
  EXPECT_EQ(facts->serial_number, std::stoul(DumpField(dump, "Volume Serial"), nullptr, 16));
  // The dump gives the base-2 logarithm, so 3 would mean 8 sectors.
  EXPECT_EQ(facts->sectors_per_cluster, 1u << std::stoul(DumpField(dump, "Sector per Cluster bits")));
  EXPECT_EQ(facts->label, u"EXLABEL");
  EXPECT_EQ(facts->file_system, u"exFAT");
}

TEST_F(VolumeFactsTest, VolumeBehindAnMbrAndNoVolume) {
  ASSERT_EQ(RunTool({"mkfs.fat", "-C", "-F", "16", "-n", "INNER", Image().string(), "16384"}).exit_code, 0);
  const std::string volume = ReadFile(Image());
  // One MBR sector and 62 empty ones precede the volume. The first partition entry gets its type
  // and the low byte of its little-endian start sector; its sector count stays zero, so the volume
  // must be found without it.
  std::string disk(63 * 512, '\0');
  disk[0x1BE + 4] = 0x06;
  disk[0x1BE + 8] = 63;
  disk[510] = 0x55;
  disk[511] = static_cast<char>(0xAA);
  disk += volume;
  const auto facts = ReadVolumeFacts(ReaderOf(disk, 0), 0, 63 + 32768);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->label, u"INNER");
  EXPECT_EQ(facts->total_clusters, FsckClusters(Image().string()).second);
  const std::string blank(1 << 20, '\0');
  EXPECT_FALSE(ReadVolumeFacts(ReaderOf(blank, 0), 0, 2048));
  disk[0x1BE + 8] = 0;  // an MBR whose partition starts nowhere
  EXPECT_FALSE(ReadVolumeFacts(ReaderOf(disk, 0), 0, 63 + 32768));
}

}  // namespace
}  // namespace sim
