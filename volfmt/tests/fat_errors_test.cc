// Every result code of the FAT formatter, and what was (not) written on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fat_format.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace volfmt {
namespace {

using namespace volfmt_test;

// Runs the FAT formatter against an in-memory disk and checks the result code, the debug text and
// the number of device calls on each path. A test starts from the default parameters, breaks one
// thing (a callback, a parameter, the environment or a disk hook), runs the format and then reads
// the counters of the disk. Several causes share one code, so the captured message tells them
// apart. The counters show how far a run got: whether the device was opened, written and closed.
TEST(FatResult, OpensWithDeviceTextAndClosesOnce) {
  MemDisk disk(65536);
  platform::DebugCapture capture;
  ASSERT_EQ(RunFormatFat(disk, FatDefaults(65536)), 0);
  EXPECT_EQ(disk.open_calls, 1);
  EXPECT_EQ(disk.close_calls, 1);
  std::u16string text(disk.open_text.begin(), disk.open_text.begin() + 7);
  EXPECT_EQ(text, std::u16string(u"\\\\.\\E:") + u'\0');
  EXPECT_TRUE(capture.Contains(u"All done successfully!\n"));
  EXPECT_TRUE(capture.Contains(u"Return 0\n"));
}

TEST(FatResult, MissingCallbackSlotGivesMinus4WithoutAnyCall) {
  // The callback table is treated as an array of pointers, and the first seven slots are cleared
  // one at a time. A fresh disk in each round keeps the call counts at zero, so the sum below
  // speaks for that slot alone. Adding or moving a required callback in RAW_CB means changing this
  // bound.
  for (int slot = 0; slot < 7; ++slot) {
    MemDisk disk(65536);
    OpenTarget target(disk);
    RAW_CB cb = disk.Callbacks();
    void** slots = reinterpret_cast<void**>(&cb);
    slots[slot] = nullptr;
    FatFmtParam p = FatDefaults(65536);
    platform::DebugCapture capture;
    EXPECT_EQ(FormatFat(TestEnv(), disk.user(), &cb, 0, 0, &p), -4) << slot;
    EXPECT_TRUE(capture.Contains(u"Invalid RAW_CB\n"));
    EXPECT_EQ(disk.open_calls + disk.read_calls + disk.write_calls + disk.close_calls, 0);
  }
}

TEST(FatResult, OptionalCallbacksMayBeNullAndTheCopyStillRuns) {
  TempDir host;
  WriteFile(host / "f.txt", "copied without progress callbacks");
  // Kept in a named string because c_str() points into it and must stay valid until FormatFat
  // returns.
  std::u16string src = platform::WindowsPath(host / "f.txt");
  MemDisk disk(65536);
  OpenTarget target(disk);
  RAW_CB cb = disk.Callbacks();
  cb.copy_begin = nullptr;
  cb.copy_progress = nullptr;
  cb.copy_end = nullptr;
  FatFmtParam p = FatDefaults(65536);
  p.copyCount = 1;
  p.sources[0] = src.c_str();
  p.destinations[0] = u"f.txt";
  EXPECT_EQ(FormatFat(TestEnv(), disk.user(), &cb, 0, 0, &p), 0);
  EXPECT_EQ(disk.copy_begin_calls + disk.copy_progress_calls + disk.copy_end_calls, 0);
  // Sector 161 is the first data sector of the default 65,536-sector volume: 1 reserved + 2 x 64
  // FAT + 32 root sectors. The copied text is 33 bytes long.
  std::vector<std::uint8_t> data = disk.Read(161);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 33), "copied without progress callbacks");
}

TEST(FatResult, OpenFailureGivesMinus4WithoutClose) {
  MemDisk disk(65536);
  disk.open_result = false;
  platform::DebugCapture capture;
  EXPECT_EQ(RunFormatFat(disk, FatDefaults(65536)), -4);
  EXPECT_TRUE(capture.Contains(u"Failed to open device\n"));
  // A device that never opened must not be closed, unlike the later failures, which close it once.
  EXPECT_EQ(disk.close_calls, 0);
  EXPECT_EQ(disk.write_calls, 0);
}

TEST(FatResult, RejectedRecordGivesMinus3BeforeOpen) {
  MemDisk disk(65536);
  FatFmtParam p = FatDefaults(65536);
  // Not a power of two, so the parameters are refused before the device is touched. The cases of
  // FatBadVolumeTest also give -3, but only after the open.
  p.sectorsPerCluster = 3;
  EXPECT_EQ(RunFormatFat(disk, p), -3);
  EXPECT_EQ(disk.open_calls, 0);
}

// One way to make a volume impossible. The lambdas capture nothing, so they convert to the plain
// function pointer, and message may be just a part of the expected text. The name also becomes
// part of the test name, so it may hold letters and digits only.
struct BadVolumeCase {
  const char* name;
  std::uint64_t start, hidden;
  void (*change)(FatFmtParam&);
  const char16_t* message;
};

// Lets the test framework print a failing case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const BadVolumeCase& c) { return os << c.name; }

class FatBadVolumeTest : public ::testing::TestWithParam<BadVolumeCase> {};

TEST_P(FatBadVolumeTest, GivesMinus3AndWritesNothing) {
  const BadVolumeCase& c = GetParam();
  // The disk has 2^32 sectors while the parameters start from 65,536. Boundary cases therefore
  // fail on the parameters, and clearing deviceSectors brings out the real size, 100000000h, one
  // more than 32 bits can hold.
  MemDisk disk(1ull << 32);
  FatFmtParam p = FatDefaults(65536);
  c.change(p);
  platform::DebugCapture capture;
  EXPECT_EQ(RunFormatFat(disk, p, c.start, c.hidden), -3);
  EXPECT_TRUE(capture.Contains(c.message)) << c.name;
  EXPECT_EQ(disk.write_calls, 0);
  // These checks run after the open, so the error path still has to close the device, once.
  EXPECT_EQ(disk.close_calls, 1);
  EXPECT_TRUE(capture.Contains(u"Return -3\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatBadVolumeTest,
    ::testing::Values(
        BadVolumeCase{"PastDeviceEnd", 0, 0, [](FatFmtParam& p) { SetTotal(p, 65537); },
                      u"Assigned boot sector and total sector are out of device boundary\n"},
        BadVolumeCase{"StartPastDeviceEnd", 70000, 0, [](FatFmtParam&) {},
                      u"out of device boundary"},
        BadVolumeCase{"MbrWithoutHidden", 0, 0, [](FatFmtParam& p) { p.createMbr = 1; },
                      u"User provided hidden sectors is zero while creating MBR.\n"},
        BadVolumeCase{"MoreThan32BitSectors", 0, 0, [](FatFmtParam& p) { p.deviceSectors = 0; },
                      u"This media is too large for FAT (total sectors 100000000l)"},
        BadVolumeCase{"LabelWithoutTerminator", 0, 0,
                      [](FatFmtParam& p) { SetLabel(p.label, u"ABCDEFGHIJKLM"); },
                      u"Volume label is too long\n"},
        BadVolumeCase{"LabelOver11Bytes", 0, 0,
                      [](FatFmtParam& p) { SetLabel(p.label, u"ABCDEFGHIJKL"); },
                      u"Volume label is too long\n"},
        BadVolumeCase{"Fat16TooFewClusters", 0, 0,
                      [](FatFmtParam& p) {
                        p.fatBits = 16;
                        // FAT16 needs at least 4,085 clusters, which 4,000 sectors cannot give
                        // even at one sector per cluster.
                        SetTotal(p, 4000);
                      },
                      u"FAT16 is not suit for this drive/configure\n"},
        BadVolumeCase{"NoTypeFits", 0, 0,
                      [](FatFmtParam& p) { p.sectorsPerCluster = 128; },
                      u"Unable to find suitable FAT size"},
        BadVolumeCase{"ZeroAlignmentUnit", 0, 0,
                      [](FatFmtParam& p) {
                        p.alignDataCluster = 1;
                        // Alignment is on with a unit of zero, which has no multiples to round up
                        // to.
                        p.alignDataClusterSize = 0;
                      },
                      u"Invalid alignment unit 0 sectors\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FatResult, AllocationFailuresGiveMinus2) {
  struct Case {
    std::size_t limit;
    const char16_t* message;
  };
  // The two limits stop the run at different allocations: 100 already fails the first, 4,096 lets
  // that one pass and fails the later one for read/write. Nothing has been written by then, but
  // the device is open and must be closed.
  for (Case c : {Case{100, u"Fail to allocate buffer for BPB\n"},
                 Case{4096, u"cannot allocate memory for read/write\n"}}) {
    MemDisk disk(65536);
    FormatEnv env = TestEnv();
    env.buffer_limit = c.limit;
    platform::DebugCapture capture;
    EXPECT_EQ(RunFormatFat(disk, FatDefaults(65536), 0, 0, env), -2);
    EXPECT_TRUE(capture.Contains(c.message));
    EXPECT_EQ(disk.write_calls, 0);
    EXPECT_EQ(disk.close_calls, 1);
  }
}

TEST(FatResult, FailedWriteGivesMinus1AndStops) {
  MemDisk disk(65536);
  int writes = 0;
  // The && keeps reads out of the count, so exactly the third write reports error 5.
  disk.fault = [&](bool write, std::uint64_t, std::uint32_t) { return write && ++writes == 3 ? 5 : 0; };
  platform::DebugCapture capture;
  EXPECT_EQ(RunFormatFat(disk, FatDefaults(65536)), -1);
  EXPECT_TRUE(capture.Contains(u"Error occurs. Abort all operations\n"));
  // The failed write is counted, so 3 means that there was neither a retry nor a further write.
  EXPECT_EQ(disk.write_calls, 3);
  EXPECT_EQ(disk.close_calls, 1);
}

TEST(FatResult, MissingBootCodeOrMbrFileGivesMinus1) {
  TempDir empty;
  FormatEnv env = TestEnv();
  env.fmt_folder = empty.path();
  MemDisk disk(65536);
  platform::DebugCapture capture;
  EXPECT_EQ(RunFormatFat(disk, FatDefaults(65536), 0, 0, env), -1);
  EXPECT_TRUE(capture.Contains(u"Write boot code error for partition boot sector\n"));
  // Has to be checked before the second run, which uses the same disk and its running counters.
  EXPECT_EQ(disk.write_calls, 0);

  // With the boot code file in place the next run gets past the boot sector and fails on the MBR
  // file instead.
  std::filesystem::copy_file(TestEnv().fmt_folder / "fat1216_dummy.bin", empty / "fat1216_dummy.bin");
  FatFmtParam p = FatDefaults(65536);
  p.createMbr = 1;
  // 63 hidden sectors are needed here: zero with createMbr is refused with -3 before any MBR file
  // matters.
  EXPECT_EQ(RunFormatFat(disk, p, 0, 63, env), -1);
  EXPECT_TRUE(capture.Contains(u"Create MBR error\n"));
}

TEST(FatResult, VerifyReadFailureGivesMinus1AndMismatchMinus5) {
  FatFmtParam p = FatDefaults(65536);
  p.verify = 1;
  MemDisk failing(65536);
  // Writes succeed and reads return 7, so the format itself passes and verification fails on its
  // first read, at LBA 0. The 7 shows up in the message only; the result is -1.
  failing.fault = [](bool write, std::uint64_t, std::uint32_t) { return write ? 0 : 7; };
  platform::DebugCapture capture;
  EXPECT_EQ(RunFormatFat(failing, p), -1);
  EXPECT_TRUE(capture.Contains(u"Read for verify error, raw_sector_read return 7, LBA address 0\n"));

  MemDisk flipping(65536);
  flipping.alter_read = [](std::uint64_t lba, std::uint8_t* data, std::uint32_t) {
    // The read itself succeeds, so a single changed bit has to be found by comparing, which gives
    // -5 rather than -1.
    if (lba == 129) data[3] ^= 1;  // the root directory sector
  };
  EXPECT_EQ(RunFormatFat(flipping, p), -5);
  EXPECT_TRUE(capture.Contains(u"Verify fail. Abort all operations\n"));
  MemDisk good(65536);
  EXPECT_EQ(RunFormatFat(good, p), 0);
  // A result of 0 would not show that anything was compared; the read count does.
  EXPECT_GT(good.read_calls, 0);
}

TEST(FatResult, DeclinedConfirmationGivesZeroAndWritesNothing) {
  MemDisk disk(65536);
  FormatEnv env = TestEnv();
  std::u16string asked;
  env.confirm = [&](std::u16string_view q) {
    // Copied into a string, since the view need not outlive the call.
    asked = q;
    return false;
  };
  FatFmtParam p = FatDefaults(65536);
  p.confirm = 1;
  platform::DebugCapture capture;
  // Declining returns 0 just as a finished format does; only the message and the write count tell
  // them apart.
  EXPECT_EQ(RunFormatFat(disk, p, 0, 0, env), 0);
  EXPECT_EQ(asked, u"Data in the drive will be lost after format, confirm(Y)?\n");
  EXPECT_TRUE(capture.Contains(u"Cancel format operations...\n"));
  EXPECT_EQ(disk.write_calls, 0);
}

}  // namespace
}  // namespace volfmt
