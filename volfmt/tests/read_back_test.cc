// Both copiers on a drive whose reads differ from what was written: the copy goes
// only by what the formatter wrote, ends with the verify error, and writes nothing
// outside the volume (the LUNs before and after it stay blank).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "bytes.h"
#include "platform/debug_output.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/temp_dir.h"

namespace volfmt {
namespace {

using namespace volfmt_test;
namespace fs = std::filesystem;

enum class Kind { kFat16, kFat32, kExFat };

// Where the volume's structures lie, read straight from the disk.
struct Where {
  std::uint64_t first = 0, sectors = 0;
  std::uint64_t fat = 0;   // first FAT sector
  std::uint64_t root = 0;  // first root directory sector
};

struct ReadBackCase {
  const char* name;
  Kind kind;
  // Changes one sector as read back; `sector` is its device sector.
  std::function<void(const Where& w, std::uint64_t sector, std::uint8_t* data)> alter;
  // Reads past the volume return the sectors one volume length lower (the drive
  // drops an address bit), so a copier sent past the volume finds its structures.
  bool mirror = false;
};

void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

Where Locate(const MemDisk& disk, Kind kind, std::uint64_t first, std::uint64_t sectors) {
  const std::vector<std::uint8_t> b = disk.Read(first);
  Where w{first, sectors};
  if (kind == Kind::kExFat) {
    w.fat = first + GetLe32(&b[80]);
    w.root = first + GetLe32(&b[88]) + std::uint64_t{GetLe32(&b[96]) - 2} * (1u << b[109]);
    return w;
  }
  const std::uint32_t fat_size = GetLe16(&b[22]) != 0 ? GetLe16(&b[22]) : GetLe32(&b[36]);
  w.fat = first + GetLe16(&b[14]);
  w.root = kind == Kind::kFat16 ? w.fat + b[16] * fat_size
                                : first + GetLe16(&b[14]) + b[16] * fat_size;  // root cluster 2
  return w;
}

void SetLe16(std::uint8_t* p, std::uint32_t v) { PutLe16(p, v); }

class ReadBackTest : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(ReadBackTest, CopyEndsWithTheVerifyErrorAndWritesNothingOutsideTheVolume) {
  const ReadBackCase& c = GetParam();
  const std::uint64_t volume = c.kind == Kind::kFat16 ? 32768 : c.kind == Kind::kFat32 ? 70000 : 65536;
  const std::uint64_t first = volume;  // a LUN before it and one after it
  MemDisk disk(3 * volume);
  TempDir host;
  WriteFile(host / "src" / "big.bin", Pattern(70000, 1));
  WriteFile(host / "src" / "folder" / "a.txt", Pattern(3000, 2));
  WriteFile(host / "src" / "folder" / "b.txt", Pattern(5, 3));
  const std::u16string src = RecordPath(host / "src"), dst = u"src";
  const char16_t* sources[1] = {src.c_str()};
  const char16_t* destinations[1] = {dst.c_str()};

  Where where;
  disk.alter_read = [&](std::uint64_t lba, std::uint8_t* data, std::uint32_t bytes) {
    if (disk.copy_begin_calls == 0) return;  // the formatter's own checks see the truth
    if (where.first == 0) where = Locate(disk, c.kind, first, volume);
    for (std::uint64_t s = lba; s < lba + bytes / 512; ++s) {
      std::uint8_t* sector = data + (s - lba) * 512;
      if (c.mirror && s >= first + volume)
        std::memcpy(sector, disk.Read(s - volume).data(), 512);
      c.alter(where, s, sector);
    }
  };
  FormatEnv env = TestEnv();
  env.buffer_limit = 64u << 20;
  platform::DebugCapture capture;
  int rc = 0;
  // The volume with the copy, a label and the rest chosen by the formatter.
  const auto with_copy = [&](auto p) {
    SetTotal(p, volume);
    p.copyCount = 1;
    p.copyFlags = CCOPY_FLAG_DIR_TO_ROOT;
    std::copy_n(sources, 1, p.sources);
    std::copy_n(destinations, 1, p.destinations);
    SetLabel(p.label, u"COPY");
    return p;
  };
  const auto device = static_cast<std::uint32_t>(disk.sectors());
  if (c.kind == Kind::kExFat) {
    rc = RunFormatExFat(disk, with_copy(ExFatDefaults(device)), first, 0, env);
  } else {
    FatFmtParam p = with_copy(FatDefaults(device));
    if (c.kind == Kind::kFat32) {
      p.fatBits = 32;
      p.sectorsPerCluster = 1;
    }
    p.verify = 1;
    rc = RunFormatFat(disk, p, first, 0, env);
  }
  EXPECT_EQ(rc, -5);
  EXPECT_TRUE(capture.Contains(u"Verify fail. Abort all operations\n"));
  EXPECT_FALSE(disk.out_of_range) << "no access past the device";
  EXPECT_TRUE(disk.IsZero(0, first)) << "the LUN before the volume";
  EXPECT_TRUE(disk.IsZero(first + volume, disk.sectors() - first - volume)) << "the LUN after it";
  EXPECT_EQ(disk.copy_done, 0u) << "no file data written";
}

INSTANTIATE_TEST_SUITE_P(
    HostileDrive, ReadBackTest,
    ::testing::Values(
        // Reserved sectors and total moved on by a volume: the data area lies past it.
        ReadBackCase{"Fat16DataAreaPastTheVolume", Kind::kFat16,
                     [](const Where& w, std::uint64_t s, std::uint8_t* d) {
                       if (s != w.first) return;
                       SetLe16(d + 14, GetLe16(d + 14) + static_cast<std::uint32_t>(w.sectors));
                       SetLe16(d + 19, 0);
                       PutLe32(d + 32, static_cast<std::uint32_t>(2 * w.sectors));
                     },
                     true},
        // A FAT of 16 GiB on a volume of 34 MiB.
        ReadBackCase{"Fat32FatOf16GiB", Kind::kFat32,
                     [](const Where& w, std::uint64_t s, std::uint8_t* d) {
                       if (s != w.first) return;
                       PutLe32(d + 32, 0xFFFFFF00u);
                       PutLe32(d + 36, 0x02000000u);
                     }},
        ReadBackCase{"Fat16FatEntryInUse", Kind::kFat16,
                     [](const Where& w, std::uint64_t s, std::uint8_t* d) {
                       if (s == w.fat) SetLe16(d + 6, 0xFFFF);
                     }},
        ReadBackCase{"Fat32RootEntryOfGarbage", Kind::kFat32,
                     [](const Where& w, std::uint64_t s, std::uint8_t* d) {
                       if (s == w.root) std::memset(d + 32, 'X', 32);
                     }},
        // The cluster heap moved on by a volume.
        ReadBackCase{"ExFatHeapPastTheVolume", Kind::kExFat,
                     [](const Where& w, std::uint64_t s, std::uint8_t* d) {
                       if (s == w.first)
                         PutLe32(d + 88, GetLe32(d + 88) + static_cast<std::uint32_t>(w.sectors));
                     },
                     true},
        // The allocation bitmap's entry: 16 GiB long, or near the end (where it
        // reads as all free, so the copy would overwrite the bitmap itself).
        ReadBackCase{"ExFatBitmapOf16GiB", Kind::kExFat,
                     [](const Where& w, std::uint64_t s, std::uint8_t* d) {
                       if (s == w.root) PutLe64(d + 32 + 24, std::uint64_t{1} << 34);
                     }},
        ReadBackCase{"ExFatBitmapNearTheEnd", Kind::kExFat,
                     [](const Where& w, std::uint64_t s, std::uint8_t* d) {
                       if (s == w.root) PutLe32(d + 32 + 20, GetLe32(d + 32 + 20) + 2000);
                     }},
        ReadBackCase{"ExFatFatChainChanged", Kind::kExFat,
                     [](const Where& w, std::uint64_t s, std::uint8_t* d) {
                       if (s == w.fat) PutLe32(d + 4 * 10, 0xFFFFFFFF);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace volfmt
