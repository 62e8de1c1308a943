// A format with a file copy onto a drive whose reads differ from what was written
// (a hostile or failing read-back): whatever the drive returns, the formatter
// writes only inside the volume it was given (never onto what follows it or
// before it), reads nothing past the device nor outside the volume, and an
// unaltered drive formats and copies with result 0.
//
// Input: file system (FAT12, FAT16, FAT32, exFAT), MBR and verify flags, then
// alterations of reads: read number (8 bits: a format reads back little), byte
// offset in the transfer (16 bits) and a value xored there.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "exfat_format.h"
#include "fat_format.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "platform/debug_output.h"
#include "platform/text.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/mem_disk.h"
#include "support/temp_dir.h"

namespace {

using namespace volfmt_test;
namespace fs = std::filesystem;

// Sectors before the volume and after it that the format must not write. The
// device goes on far past the volume (its sectors cost nothing until written), so
// that a value read back that points past the volume shows as a write there.
constexpr std::uint64_t kStart = 64;
constexpr std::uint64_t kSlack = std::uint64_t{1} << 21;

struct HostTree {
  HostTree() {
    WriteFile(dir / "src" / "readme.txt", "read me\n");
    WriteFile(dir / "src" / "data.bin", Pattern(20000, 1));
    WriteFile(dir / "src" / "A long file name with spaces.dat", Pattern(3000, 2));
    WriteFile(dir / "src" / "empty.bin", "");
    WriteFile(dir / "src" / "outer" / "inner" / "deep.txt", Pattern(5000, 3));
    source = RecordPath(dir / "src");
  }
  TempDir dir;
  std::u16string source;
};

const HostTree& Tree() {
  static HostTree tree;
  return tree;
}

struct Alteration {
  std::uint32_t read;
  std::uint32_t offset;
  std::uint8_t value;
};

}  // namespace

QV_FUZZ_TARGET(volfmt_copy) {
  qv_fuzz::FuzzInput in(data, size);
  const int kind = in.Byte() % 4;
  const std::uint8_t flags = in.Byte();
  std::vector<Alteration> alterations;
  while (in.remaining() >= 4 && alterations.size() < 16)
    alterations.push_back({in.Byte(), in.U16(), in.Byte()});

  // Small volumes of each kind (one sector per cluster), so that a run is quick.
  const std::uint64_t volume = kind == 0 ? 8192 : kind == 1 ? 16384 : kind == 2 ? 70000 : 16384;
  const std::uint64_t hidden = (flags & 1) ? 63 : 0;
  MemDisk disk(kStart + hidden + volume + kSlack);
  const std::uint64_t end = kStart + hidden + volume;
  bool wrote_outside = false, read_outside = false;
  disk.fault = [&](bool write, std::uint64_t lba, std::uint32_t bytes) {
    if (lba < kStart || lba + bytes / 512 > end) (write ? wrote_outside : read_outside) = true;
    return 0;
  };
  std::uint32_t reads = 0;
  bool altered = false;
  disk.alter_read = [&](std::uint64_t, std::uint8_t* d, std::uint32_t bytes) {
    for (const Alteration& a : alterations)
      if (a.read == reads && a.value != 0) {
        d[a.offset % bytes] ^= a.value;
        altered = true;
      }
    ++reads;
  };

  const std::u16string& source = Tree().source;
  const std::u16string destination = u"src";
  platform::DebugCapture quiet;
  int result = 0;
  if (kind < 3) {
    FatFmtParam p = FatDefaults(static_cast<std::uint32_t>(disk.sectors()));
    SetTotal(p, volume);
    p.fatBits = kind == 0 ? 12 : kind == 1 ? 16 : 32;
    if (kind != 0) p.sectorsPerCluster = 1;
    p.createMbr = flags & 1;
    p.verify = (flags >> 1) & 1;
    p.copyFlags = (flags >> 2) & (CCOPY_FLAG_DIR_TO_ROOT | CCOPY_FLAG_VERIFY_DIR |
                                  CCOPY_FLAG_VERIFY_FAT | CCOPY_FLAG_VERIFY_DATA);
    p.copyCount = 1;
    p.sources[0] = source.c_str();
    p.destinations[0] = destination.c_str();
    SetLabel(p.label, u"FUZZ");
    result = RunFormatFat(disk, p, kStart, hidden);
  } else {
    ExFatFmtParam p = ExFatDefaults(static_cast<std::uint32_t>(disk.sectors()));
    SetTotal(p, volume);
    p.createMbr = flags & 1;
    p.copyFlags = (flags >> 2) & CCOPY_FLAG_DIR_TO_ROOT;
    p.copyCount = 1;
    p.sources[0] = source.c_str();
    p.destinations[0] = destination.c_str();
    SetLabel(p.label, u"FUZZ");
    result = RunFormatExFat(disk, p, kStart, hidden);
  }
  QV_FUZZ_CHECK(!wrote_outside);
  QV_FUZZ_CHECK(!disk.out_of_range);
  QV_FUZZ_CHECK(!read_outside);
  if (!altered && result != VOLFMT_OK) {
    std::fprintf(stderr, "result %d on an unaltered drive:\n", result);
    for (const auto& line : quiet.Lines())
      std::fprintf(stderr, "  %s", platform::ToUtf8(line).c_str());
  }
  if (!altered) QV_FUZZ_CHECK(result == VOLFMT_OK);
  return 0;
}
