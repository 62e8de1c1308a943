// The exFAT formatter's layout and bytes worked out by hand, the up-case table, and
// every result code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "boot_code.h"
#include "bytes.h"
#include "exfat_format.h"
#include "exfat_layout.h"
#include "exfat_upcase.h"
#include "platform/debug_output.h"
#include "support/fixtures.h"

namespace volfmt {
namespace {

using namespace volfmt_test;

// The checksum is defined over bytes, so the 16-bit words are first laid out low byte first, as
// they are on the disk. The same checksum value is expected in the root's up-case entry further
// down.
TEST(ExFatUpcase, TableHasItsSizeAndChecksumAndMapsBeyondTheFirstRun) {
  std::vector<std::uint8_t> bytes(kExFatUpcaseBytes);
  for (std::size_t i = 0; i < kExFatUpcaseWords; ++i) PutLe16(&bytes[2 * i], kExFatUpcaseTable[i]);
  EXPECT_EQ(ExFatTableChecksum(bytes.data(), bytes.size()), 0xE619D30Du);
  EXPECT_EQ(Upcase(u'a'), u'A');
  EXPECT_EQ(Upcase(u'z'), u'Z');
  EXPECT_EQ(Upcase(u'5'), u'5');
  EXPECT_EQ(Upcase(u'\u00E9'), u'\u00C9');  // é
  EXPECT_EQ(Upcase(u'\u03B1'), u'\u0391');  // α
  EXPECT_EQ(Upcase(u'\u0436'), u'\u0416');  // ж
  EXPECT_EQ(Upcase(u'\uFF41'), u'\uFF21');  // fullwidth a, far behind the compressed runs
  // A character without case has to map to itself.
  EXPECT_EQ(Upcase(u'\u4E2D'), u'\u4E2D');
}

// Here first is the device sector where the volume begins, while the offsets in the result count
// from the volume's own start. The result code is handed back only through rc; the callers below
// leave that out and judge the layout by its fields.
ExFatLayout Layout(ExFatFmtParam p, std::uint64_t first, std::uint64_t sectors, int* rc = nullptr) {
  ExFatLayout l;
  int r = ComputeExFatLayout(p, first, sectors, &l);
  if (rc) *rc = r;
  return l;
}

// 7,864,320 sectors with defaults: C = 64, FatOffset = 128 - 24 + 24 = 128,
// M = ceil(7,864,192 / 8,193) = 960, pad = 128 - 960 mod 128 = 64, heap = 1,152,
// (7,864,320 - 1,152) / 64 = 122,862 clusters, FatLength = ceil(122,864 x 4 / 512) = 960.
TEST(ExFatLayoutRules, DefaultsOnA7864320SectorVolume) {
  // Alignment is measured on the device and not inside the volume: a volume at sector 0 gets
  // FatOffset 128, one at sector 63 gets 65, because 63 + 65 = 128.
  ExFatLayout l = Layout(ExFatDefaults(0), 0, 7864320);
  EXPECT_EQ(l.sectors_per_cluster, 64u);
  EXPECT_EQ(l.fat_offset, 128u);
  EXPECT_EQ(l.heap_offset, 1152u);
  EXPECT_EQ(l.cluster_count, 122862u);
  EXPECT_EQ(l.fat_length, 960u);
  // From device sector 63 the FAT still starts on a multiple of 128.
  EXPECT_EQ(Layout(ExFatDefaults(0), 63, 7864320).fat_offset, 65u);
}

// A negative heapAdjust asks for the heap to start that many sectors before the aligned boundary,
// which works only if the gap behind the FAT is wide enough. In the first case the FAT ends at 128
// + 960 = 1,088, exactly where the moved heap begins. In the second it ends at 128 + 1,124 =
// 1,252, so a heap at 1,280 - 64 = 1,216 would overlap it.
TEST(ExFatLayoutRules, HeapAdjustMovesTheHeapBeforeOrAfterTheBoundary) {
  ExFatFmtParam p = ExFatDefaults(0);
  p.heapAdjust = -64;
  // pad 64 is not below 64: 64 sectors before the boundary at 1,152.
  EXPECT_EQ(Layout(p, 0, 7864320).heap_offset, 1088u);
  // 9,208,000 sectors: M = 1,124 ends 28 sectors before the boundary at 1,280, so the
  // heap goes 64 sectors behind it.
  EXPECT_EQ(Layout(p, 0, 9208000).heap_offset, 1344u);
}

// The argument and the result are both in sectors. Each limit belongs to the larger size:
// 2,076,671 sectors still give 32, one more gives 64. A result of 0 means that there is no
// default, and the formatter then refuses unless the caller sets a size.
TEST(ExFatLayoutRules, DefaultClusterSizeTable) {
  EXPECT_EQ(ExFatDefaultClusterSize(2076671), 32u);
  EXPECT_EQ(ExFatDefaultClusterSize(2076672), 64u);
  EXPECT_EQ(ExFatDefaultClusterSize(66945024), 256u);
  EXPECT_EQ(ExFatDefaultClusterSize(268173312), 512u);
  EXPECT_EQ(ExFatDefaultClusterSize(1073479680), 1024u);
  EXPECT_EQ(ExFatDefaultClusterSize(4294705152ull), 0u);
}

TEST(ExFatBytes, BootRegionFatBitmapUpcaseAndRootAsWrittenByHand) {
  MemDisk disk(131072);
  ExFatFmtParam p = ExFatDefaults(131072);
  SetLabel(p.label, u"DATA");
  ASSERT_EQ(RunFormatExFat(disk, p), 0);
  // 131,072 sectors: C = 32, FatOffset 128, M = ceil(130,944 / 4,097) = 32, pad 96,
  // heap 256, 4,088 clusters, FatLength 32; bitmap 511 bytes in cluster 2, up-case in
  // cluster 3, root in cluster 4.
  std::vector<std::uint8_t> b = disk.Read(0);
  // The jump EBh 76h goes to 2 + 76h = 120, where the boot program starts. The literal is split
  // after \x90 because the E of EXFAT would otherwise be read as another hex digit.
  EXPECT_EQ(std::memcmp(b.data(), "\xEB\x76\x90" "EXFAT   ", 11), 0);
  // These bytes hold the parameter block on a FAT volume; exFAT wants them zero so that a FAT
  // driver does not take the volume for its own.
  EXPECT_TRUE(std::all_of(b.begin() + 11, b.begin() + 64, [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(GetLe64(&b[64]), 0u);
  EXPECT_EQ(GetLe64(&b[72]), 131072u);
  EXPECT_EQ(GetLe32(&b[80]), 128u);
  EXPECT_EQ(GetLe32(&b[84]), 32u);
  EXPECT_EQ(GetLe32(&b[88]), 256u);
  EXPECT_EQ(GetLe32(&b[92]), 4088u);
  EXPECT_EQ(GetLe32(&b[96]), 4u);
  EXPECT_EQ(GetLe32(&b[100]), 0x1515232Au);
  EXPECT_EQ(GetLe16(&b[104]), 0x0100u);
  // In order: two bytes of volume flags, sector size 2^9 = 512, cluster size 2^5 = 32 sectors, one
  // FAT, drive 80h and the percentage in use. Three of 4,088 clusters round down to 0 percent.
  EXPECT_EQ(std::vector<int>(b.begin() + 106, b.begin() + 113), (std::vector<int>{0, 0, 9, 5, 1, 0x80, 0}));
  // The boot sector is loaded at 7C00h and its code begins at byte 120, so the program has to be
  // built for that address to match the copy on the disk.
  std::vector<std::uint8_t> code = BuildBootProgram(0x7C00 + 120);
  EXPECT_EQ(std::memcmp(&b[120], code.data(), code.size()), 0);
  EXPECT_EQ(b[510], 0x55);
  EXPECT_EQ(b[511], 0xAA);

  std::vector<std::uint8_t> region = disk.Read(0, 12);
  // The eight extended boot sectors carry their signature in the last four bytes, unlike the main
  // boot sector with its two bytes 55h AAh.
  for (int s = 1; s <= 8; ++s) EXPECT_EQ(GetLe32(&region[s * 512 + 508]), 0xAA550000u) << s;
  // Sector 11 holds nothing but the checksum of the eleven sectors before it, repeated 128 times
  // to fill 512 bytes.
  const std::uint32_t sum = ExFatBootChecksum(region.data(), 11 * 512);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(GetLe32(&region[11 * 512 + 4 * i]), sum);
  EXPECT_EQ(disk.Read(12, 12), region) << "backup boot region";

  std::vector<std::uint8_t> fat = disk.Read(128);
  // Entry 0 carries the media byte F8h and entry 1 is fixed. Bitmap, up-case table and root have
  // one cluster each, so entries 2 to 4 are end marks, and entry 5 is the first free one.
  const std::uint32_t entries[] = {0xFFFFFFF8, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(GetLe32(&fat[4 * i]), entries[i]) << i;
  // Bit 0 stands for cluster 2, so three used clusters give 1 + 2 + 4 = 7.
  EXPECT_EQ(disk.Read(256)[0], 0x07) << "clusters 2, 3, 4 in the bitmap";
  // Cluster 3 starts 32 sectors into the heap; the 5,836 bytes of the table reach into its twelfth
  // sector. The start of the table is stored uncompressed, so the entry for 'a' is found directly
  // at byte 2 x 97.
  std::vector<std::uint8_t> up = disk.Read(256 + 32, 12);
  EXPECT_EQ(GetLe16(&up[2 * 'a']), 'A');
  std::vector<std::uint8_t> root = disk.Read(256 + 64);
  // Entry type 83h, the length in characters, then the label as UTF-16.
  EXPECT_EQ(std::vector<int>(root.begin(), root.begin() + 10), (std::vector<int>{0x83, 4, 'D', 0, 'A', 0, 'T', 0, 'A', 0}));
  EXPECT_EQ(root[32], 0x81);
  EXPECT_EQ(root[33], 0);
  EXPECT_EQ(GetLe32(&root[32 + 20]), 2u);
  // One bit for each of 4,088 clusters makes 511 bytes; the entry gives this exact length and not
  // the size of the cluster.
  EXPECT_EQ(GetLe64(&root[32 + 24]), 511u);
  EXPECT_EQ(root[64], 0x82);
  EXPECT_EQ(GetLe32(&root[64 + 4]), 0xE619D30Du);
  EXPECT_EQ(GetLe32(&root[64 + 20]), 3u);
  EXPECT_EQ(GetLe64(&root[64 + 24]), 5836u);
}

// With two FATs there are two bitmaps, so everything behind them moves up by one cluster: bitmaps
// in 2 and 3, up-case table in 4, root in 5.
TEST(ExFatBytes, TwoFatsWriteTwoBitmapsBothChained) {
  MemDisk disk(131072);
  ExFatFmtParam p = ExFatDefaults(131072);
  p.fatCount = 2;
  ASSERT_EQ(RunFormatExFat(disk, p), 0);
  std::vector<std::uint8_t> b = disk.Read(0);
  EXPECT_EQ(b[110], 2);
  const std::uint32_t fat_length = GetLe32(&b[84]);
  const std::uint32_t heap = GetLe32(&b[88]);
  // The first FAT starts at sector 128, and both have to fit before the heap.
  EXPECT_GE(heap - 128, 2 * fat_length);
  for (std::uint64_t fat : {128ull, 128ull + fat_length}) {
    std::vector<std::uint8_t> f = disk.Read(fat);
    // Both FATs must hold the same four end marks, one for each single-cluster item.
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(GetLe32(&f[4 * n]), 0xFFFFFFFFu) << n;
  }
  std::vector<std::uint8_t> root = disk.Read(heap + 3 * 32);  // root in cluster 5
  EXPECT_EQ(root[0], 0x81) << "empty label: the bitmap entry comes first";
  // Bit 0 of this byte says which FAT the bitmap belongs to: 0 for the first, 1 for the second.
  EXPECT_EQ(root[1], 0);
  EXPECT_EQ(GetLe32(&root[20]), 2u);
  EXPECT_EQ(root[32], 0x81);
  EXPECT_EQ(root[33], 1);
  EXPECT_EQ(GetLe32(&root[32 + 20]), 3u);
  EXPECT_EQ(root[64], 0x82);
  // Clusters 2 to 5 are in use, hence four bits.
  EXPECT_EQ(disk.Read(heap)[0], 0x0F);
  EXPECT_EQ(disk.Read(heap + 32)[0], 0x0F) << "second bitmap like the first";
}

TEST(ExFatBytes, MbrEntryTypeSevenNotBootable) {
  MemDisk disk(131072);
  ExFatFmtParam p = ExFatDefaults(131072);
  p.createMbr = 1;
  // The last argument is the number of hidden sectors: the MBR goes to sector 0 and the volume to
  // sector 63, leaving 131,072 - 63 = 131,009 sectors for the partition entry.
  ASSERT_EQ(RunFormatExFat(disk, p, 0, 63), 0);
  std::vector<std::uint8_t> mbr = disk.Read(0);
  EXPECT_EQ(mbr[446], 0x00);
  EXPECT_EQ(mbr[446 + 4], 0x07);
  EXPECT_EQ(GetLe32(&mbr[446 + 8]), 63u);
  EXPECT_EQ(GetLe32(&mbr[446 + 12]), 131072u - 63);
  EXPECT_EQ(GetLe64(&disk.Read(63)[64]), 63u) << "PartitionOffset";
}

// Told that the device reads as zeros, the formatter lays the same volume and
// writes exactly its sectors that are not all zero: no erase, no zero tail of
// the bitmap, FAT or root cluster. Without the flag the system sectors of a
// device holding old data come out the same (the erase writes them all).
TEST(ExFatBytes, AZeroedDeviceGetsTheSameVolumeWithoutItsZeroSectors) {
  struct Case {
    const char* name;
    int fat_count;
    bool mbr;
    std::uint64_t hidden;
    int heap_adjust;
    const char16_t* label;
  };
  for (const Case& c : {Case{"one FAT, label", 1, false, 0, 0, u"DATA"},
                        Case{"two FATs, MBR, heap moved", 2, true, 63, -64, u""}}) {
    SCOPED_TRACE(c.name);
    ExFatFmtParam p = ExFatDefaults(262144);
    p.fatCount = c.fat_count;
    p.createMbr = c.mbr;
    p.heapAdjust = c.heap_adjust;
    SetLabel(p.label, c.label);
    MemDisk plain(262144), used(262144), zeroed(262144);
    // 512 x 1,024 bytes are 1,024 sectors, the step of the loop below, so the old data covers the
    // device without gaps.
    const std::vector<std::uint8_t> old(512 * 1024, 0x5A);
    for (std::uint64_t lba = 0; lba < 262144; lba += 1024) used.Write(lba, old.data(), old.size());
    ASSERT_EQ(RunFormatExFat(plain, p, 0, c.hidden), 0);
    ASSERT_EQ(RunFormatExFat(used, p, 0, c.hidden), 0);
    // Set only now, because the two runs before it must do the full erase with otherwise equal
    // parameters.
    p.copyFlags = FMT_FLAG_ZEROED_DEVICE;
    ASSERT_EQ(RunFormatExFat(zeroed, p, 0, c.hidden), 0);

    // The end of the compared range comes from this boot sector. Cluster numbers start at 2, so
    // cluster r ends at heap + (r - 1) x cluster size; for a root in cluster 4, a heap at 256 and
    // 32 sectors per cluster that is sector 352.
    const std::vector<std::uint8_t> boot = plain.Read(c.hidden);
    // Up to the root cluster, the last one allocated; the sectors between the MBR
    // and the volume are not the formatter's.
    const std::uint64_t end = c.hidden + GetLe32(&boot[88]) + (GetLe32(&boot[96]) - 1) * (1u << boot[109]);
    std::uint64_t nonzero = 0;
    for (std::uint64_t lba = 0; lba < end; ++lba) {
      const std::vector<std::uint8_t> sector = plain.Read(lba);
      ASSERT_EQ(zeroed.Read(lba), sector) << lba;
      // On the used device only the MBR and the sectors from the volume's start up to the heap are
      // compared, since clusters in the heap may still hold old data behind what was written.
      if (lba == 0 || (lba >= c.hidden && lba < c.hidden + GetLe32(&boot[88])))
        ASSERT_EQ(used.Read(lba), sector) << lba;  // the system sectors, erased
      nonzero += std::any_of(sector.begin(), sector.end(), [](std::uint8_t v) { return v != 0; });
    }
    // The exact count catches both a zero sector written needlessly and a sector written twice.
    EXPECT_EQ(zeroed.bytes_written, nonzero * 512);
    EXPECT_LT(zeroed.bytes_written * 5, plain.bytes_written);
  }
}

// One parameter set the formatter must refuse. The change is applied to valid defaults, so a
// single fault causes the refusal, and opened tells whether it is found before or after the device
// is opened.
struct ExFatRejectCase {
  const char* name;
  void (*change)(ExFatFmtParam&);
  std::uint64_t hidden;
  const char16_t* message;
  bool opened;
};

// Lets the test framework print the case by name.
std::ostream& operator<<(std::ostream& os, const ExFatRejectCase& c) { return os << c.name; }

class ExFatRejectTest : public ::testing::TestWithParam<ExFatRejectCase> {};

// The device has 2^32 sectors because the row with deviceSectors = 0 means that size; the other
// rows state a smaller device in their parameters. A refusal after opening must still close the
// device exactly once.
TEST_P(ExFatRejectTest, GivesMinus3AndWritesNothing) {
  const ExFatRejectCase& c = GetParam();
  MemDisk disk(1ull << 32);
  ExFatFmtParam p = ExFatDefaults(131072);
  c.change(p);
  platform::DebugCapture capture;
  EXPECT_EQ(RunFormatExFat(disk, p, 0, c.hidden), -3);
  EXPECT_TRUE(capture.Contains(c.message)) << c.name;
  EXPECT_EQ(disk.write_calls, 0);
  EXPECT_EQ(disk.open_calls, c.opened ? 1 : 0);
  EXPECT_EQ(disk.close_calls, c.opened ? 1 : 0);
}

// The first four rows break rules that can be checked from the parameters alone, so the device is
// never opened. The later ones are refused with the device open. 131,072 sectors per cluster are a
// power of two and pass the first check, then fail the limit with 131,072 x 512 = 67,108,864
// bytes. Some messages are given only in part, which is enough for Contains.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExFatRejectTest,
    ::testing::Values(
        ExFatRejectCase{"ClusterNotPowerOfTwo", [](ExFatFmtParam& p) { p.sectorsPerCluster = 3; }, 0,
                        u"Cluster size must be multiply of 2, your input is 3 sectors\n", false},
        ExFatRejectCase{"ClusterZero", [](ExFatFmtParam& p) { p.sectorsPerCluster = 0; }, 0,
                        u"Cluster size must be multiply of 2", false},
        ExFatRejectCase{"ZeroAlignUnit", [](ExFatFmtParam& p) { p.alignUnit = 0; }, 0,
                        u"Invalid alignment unit 0 sectors\n", false},
        ExFatRejectCase{"ThreeFats", [](ExFatFmtParam& p) { p.fatCount = 3; }, 0,
                        u"Number of FAT must be one or two", false},
        ExFatRejectCase{"ClusterOver32MiB", [](ExFatFmtParam& p) { p.sectorsPerCluster = 131072; }, 0,
                        u"Cluster size is too large. The limit is 32MB, but the value is 67108864 bytes\n",
                        true},
        ExFatRejectCase{"PastDeviceEnd", [](ExFatFmtParam& p) { SetTotal(p, 131073); }, 0,
                        u"Assigned boot sector and total sector areout of device boundary", true},
        ExFatRejectCase{"MbrWithoutHidden", [](ExFatFmtParam& p) { p.createMbr = 1; }, 0,
                        u"User provided hidden sectors is zero while creating MBR.\n", true},
        ExFatRejectCase{"NoDefaultClusterForHugeVolume",
                        [](ExFatFmtParam& p) { p.deviceSectors = 0; }, 0,
                        u"No default cluster size for a volume of 4294967296 sectors", true},
        ExFatRejectCase{"HeapAdjustBelowFat", [](ExFatFmtParam& p) { p.heapAdjust = -512; }, 0,
                        u"Bug: not enought system sectors for 1 FAT(s)", true},
        ExFatRejectCase{"TooSmall", [](ExFatFmtParam& p) { SetTotal(p, 100); }, 0,
                        u"too small", true},
        ExFatRejectCase{"LabelWithoutTerminator",
                        [](ExFatFmtParam& p) {
                          // Filling the array to its last element leaves no terminating zero in
                          // it.
                          for (char16_t& c : p.label) c = u'X';
                        },
                        0, u"Volume label is too long\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExFatResult, CallbackAndOpenFailuresGiveMinus4) {
  for (int slot = 0; slot < 7; ++slot) {
    MemDisk disk(131072);
    OpenTarget target(disk);
    RAW_CB cb = disk.Callbacks();
    // Treats the table as an array of pointers to clear one slot at a time. This needs the seven
    // required callbacks to stay at the front of RAW_CB; a new member among them would change
    // which slots are tried.
    reinterpret_cast<void**>(&cb)[slot] = nullptr;
    ExFatFmtParam p = ExFatDefaults(131072);
    EXPECT_EQ(FormatExFat(TestEnv(), disk.user(), &cb, 0, 0, &p), -4) << slot;
    EXPECT_EQ(disk.open_calls + disk.read_calls + disk.write_calls, 0);
  }
  MemDisk disk(131072);
  // A failed open gives the same code as an incomplete table, but here the callback has been
  // called. Nothing was opened, so close must not be called.
  disk.open_result = false;
  platform::DebugCapture capture;
  EXPECT_EQ(RunFormatExFat(disk, ExFatDefaults(131072)), -4);
  EXPECT_EQ(disk.open_arg, disk.user()) << "exFAT opens with the user pointer";
  EXPECT_EQ(disk.close_calls, 0);
  EXPECT_TRUE(capture.Contains(u"Failed to open device\n"));
}

TEST(ExFatResult, AllocationWriteAndConfirmOutcomes) {
  platform::DebugCapture capture;
  {
    MemDisk disk(131072);
    FormatEnv env = TestEnv();
    // Too little for the boot sector buffer. The allocation fails after the device is opened, so
    // one close is still due.
    env.buffer_limit = 4096;
    EXPECT_EQ(RunFormatExFat(disk, ExFatDefaults(131072), 0, 0, env), -2);
    EXPECT_TRUE(capture.Contains(u"Unable to allocate buffer for Main Boot Sector"));
    EXPECT_EQ(disk.close_calls, 1);
  }
  {
    MemDisk disk(131072);
    // Sector 12 is the first of the backup boot region, so the failure comes in the middle of the
    // format.
    disk.fault = [](bool write, std::uint64_t lba, std::uint32_t) { return write && lba == 12 ? 1 : 0; };
    EXPECT_EQ(RunFormatExFat(disk, ExFatDefaults(131072)), -1);
    EXPECT_TRUE(capture.Contains(u"Abort all operations\n"));
    EXPECT_EQ(disk.close_calls, 1);
  }
  {
    MemDisk disk(131072);
    FormatEnv env = TestEnv();
    // A refusal by the user is not an error: the result is 0, and the device is left as it was.
    env.confirm = [](std::u16string_view) { return false; };
    ExFatFmtParam p = ExFatDefaults(131072);
    p.confirm = 1;
    EXPECT_EQ(RunFormatExFat(disk, p, 0, 0, env), 0);
    EXPECT_EQ(disk.write_calls, 0);
    EXPECT_TRUE(capture.Contains(u"Cancel format operations...\n"));
  }
}

}  // namespace
}  // namespace volfmt
