// The engine's test images in a drive: what each one does and the splice check.
#include <gtest/gtest.h>

#include "sim/engine_images.h"
#include "test_util.h"

namespace sim_test {
namespace {

using sim::DriveState;

// Boot data with sections of 2, 2, 4, 1, 5 sectors before a retry code of
// `retry_sectors` sectors: it starts at 14 x 512 = 7,168.
Bytes BootData(std::uint8_t retry_sectors) {
  Bytes boot(sim::kBootDataBytes, 0x00);
  const Bytes sizes = {2, 2, 4, 1, 5, retry_sectors};
  // Bytes 258 to 263 take one size each, in sectors; the retry code starts where the first five
  // end.
  std::copy(sizes.begin(), sizes.end(), boot.begin() + 258);
  // The pattern runs for 1,024 bytes whatever `retry_sectors` says. Neighbouring bytes differ (1,
  // 4, 7, ...), so a copy taken one byte off would not compare equal.
  for (std::size_t i = 0; i < 1024; ++i) boot[7168 + i] = static_cast<std::uint8_t>(i * 3 + 1);
  return boot;
}

// An image is filler with the tag at its front and the retry code spliced in at byte 3,072. The
// splice ends at 4,096, so a shorter image goes without it; one of 16 sectors (8,192 bytes) still
// has it.
Bytes MainImage(const Bytes& boot, std::size_t sectors = 32) {
  Bytes code(sectors * 512, 0x6B);
  std::copy(sim::kEngineMainCodeTag.begin(), sim::kEngineMainCodeTag.end(), code.begin());
  if (code.size() >= 4096) std::copy_n(boot.begin() + 7168, 1024, code.begin() + 3072);
  return code;
}

// Bytes 2 and 3 hold the address 0x9000 and byte 8 the sector count, 0x20 = 32, which has to agree
// with the default size of MainImage.
const Bytes kExecMain = {0xE0, 0x03, 0x90, 0x00, 0, 0, 0, 0, 0x20, 0, 0, 0, 0};

TEST(EngineImages, RetryCodeIsPlacedBySectionSizes) {
  EXPECT_EQ(sim::RetryCodePlace(BootData(2)).offset, 7168u);
  EXPECT_EQ(sim::RetryCodePlace(BootData(2)).length, 1024u);
  EXPECT_EQ(sim::RetryCodePlace(BootData(1)).length, 512u);
  // Nine sectors would be 4,608 bytes, but the length stops at 1,024.
  EXPECT_EQ(sim::RetryCodePlace(BootData(9)).length, 1024u);
  // A size of 0xFF means that there is no retry code, not one of 255 sectors.
  EXPECT_EQ(sim::RetryCodePlace(BootData(0xFF)).length, 0u);
  Bytes huge = BootData(2);
  // The sections now add up to 255 + 255 + 4 + 1 + 5 = 520 sectors, which puts the start at byte
  // 266,240.
  huge[258] = 0xFF;
  huge[259] = 0xFF;
  EXPECT_EQ(sim::RetryCodePlace(huge).length, 0u);  // a place past the boot data names nothing
}

TEST(EngineImages, MainCodeMakesTheFlashReachableAndTheSpliceIsChecked) {
  sim::DriveConfig cfg;
  cfg.boot_data = BootData(2);
  TestDrive d(cfg);
  // The handlers go into the drive's behaviours, so this has to come before the first image is
  // sent. The log is shared with them and shows each later check.
  auto log = sim::RegisterEngineImages(d->Behaviours());
  ASSERT_TRUE(Good(Out(*d, kExecMain, MainImage(cfg.boot_data))));
  EXPECT_TRUE(d->WithState([](DriveState& s) { return s.flash_ready; }));
  EXPECT_EQ(d->WithState([](DriveState& s) { return s.running_code; }), sim::InitCodeKind::kInitMain);
  // No upload yet: the drive keeps its boot data.
  EXPECT_EQ(d->WithState([](DriveState& s) { return s.boot_data; }), cfg.boot_data);
  EXPECT_EQ(log->CheckedImages(), std::vector<std::string>{"main init code"});
  EXPECT_TRUE(log->Mismatches().empty());

  Bytes wrong = MainImage(cfg.boot_data);
  // One flipped bit inside the splice. The command still succeeds, as a mismatch is only logged,
  // and the log counts from the start of the image: 3,072 + 700 = 3,772.
  wrong[3072 + 700] ^= 0x01;
  ASSERT_TRUE(Good(Out(*d, kExecMain, wrong)));
  ASSERT_EQ(log->Mismatches().size(), 1u);
  EXPECT_EQ(log->Mismatches()[0], "main init code: byte 3772 differs from the retry code");
}

TEST(EngineImages, MainCodeMustComeWhole) {
  sim::DriveConfig cfg;
  cfg.boot_data = BootData(2);
  TestDrive d(cfg);
  sim::RegisterEngineImages(d->Behaviours());
  Bytes cdb = kExecMain;
  // The count in the command and the data sent agree at 16 sectors, and the tag and splice are
  // both in place, so the refusal comes from the size alone. The flash must stay unreachable after
  // it.
  cdb[8] = 16;
  EXPECT_EQ(SenseOf(Out(*d, cdb, MainImage(cfg.boot_data, 16)).reply), sim::sense::kInvalidField);
  EXPECT_FALSE(d->WithState([](DriveState& s) { return s.flash_ready; }));
}

TEST(EngineImages, FourthStageStartsTheSortingFirmwareFromTheDmaArea) {
  sim::DriveConfig cfg;
  cfg.boot_data = BootData(2);
  TestDrive d(cfg);
  auto log = sim::RegisterEngineImages(d->Behaviours());
  Bytes code(32 * 512, 0x00);
  std::copy(sim::kEngineFourthStageTag.begin(), sim::kEngineFourthStageTag.end(), code.begin());
  std::copy_n(cfg.boot_data.begin() + 7168, 1024, code.begin() + 3072);
  // Two commands are needed: 0x27 brings the image over and 0xEE, which sends no data, starts it.
  // The state is looked at only after both.
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x27, 0xC0, 0x00, 0, 0, 0, 0, 0x20, 0, 0}, code)));
  ASSERT_TRUE(Good(Exec(*d, Bytes{0xE0, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(d->WithState([](DriveState& s) { return s.running_code; }), sim::InitCodeKind::kFourthStage);
  EXPECT_TRUE(d->WithState([](DriveState& s) { return s.sorting.running; }));
  EXPECT_EQ(log->CheckedImages(), std::vector<std::string>{"fourth-stage code"});
  EXPECT_TRUE(log->Mismatches().empty());
}

// --- The K537 engine's images ------------------------------------------------------------

// K537 boot data with parts (bytes 258-264) of 2 sectors, zone gaps, page tables,
// 5 sectors and a retry code of `retry_sectors`: it starts at 7,168.
Bytes K537BootData(std::uint8_t retry_sectors) {
  Bytes boot(sim::kK537BootDataBytes, 0x00);
  // The start adds up as 2 sectors (1,024), the zone gaps (512), the page tables (3,072) and 5
  // sectors (2,560), together 7,168. The last two parts follow the retry code and do not move it.
  const Bytes parts = {2, 1, 1, 5, retry_sectors, 1, 1};
  std::copy(parts.begin(), parts.end(), boot.begin() + 258);
  boot[0] = 1;
  boot[59] = 1;
  for (std::size_t i = 0; i < 1024; ++i) boot[7168 + i] = static_cast<std::uint8_t>(i * 5 + 2);
  return boot;
}

TEST(EngineImages, K537RetryCodeIsPlacedByTheBootDataParts) {
  EXPECT_EQ(sim::K537RetryCodePlace(K537BootData(2)).offset, 7168u);
  EXPECT_EQ(sim::K537RetryCodePlace(K537BootData(2)).length, 1024u);
  EXPECT_EQ(sim::K537RetryCodePlace(K537BootData(1)).length, 512u);
  // Four sectors would be 2,048 bytes; here too the length stops at 1,024.
  EXPECT_EQ(sim::K537RetryCodePlace(K537BootData(4)).length, 1024u);
  EXPECT_EQ(sim::K537RetryCodePlace(K537BootData(0)).length, 0u);
  // Absent parts (0 and 0xFF) take no bytes; a flag takes its fixed size whatever its value.
  Bytes boot = K537BootData(2);
  boot[259] = 0;
  boot[260] = 0xFF;
  // With both flagged parts absent, only the 2 and the 5 sectors come before the retry code: byte
  // 3,584.
  EXPECT_EQ(sim::K537RetryCodePlace(boot).offset, 1024u + 5 * 512);
  boot[259] = 7;
  // A flag of 7 adds 512 bytes, not 7 x 512, so the start is 4,096.
  EXPECT_EQ(sim::K537RetryCodePlace(boot).offset, 1024u + 512 + 5 * 512);
}

sim::DriveConfig K537Drive() {
  sim::DriveConfig cfg;
  cfg.generation = sim::ControllerGeneration::kK537;
  cfg.boot_data = K537BootData(2);
  return cfg;
}

// Builds the same command as kExecMain when called with 0x9000 and 32. The address goes in high
// byte first, and `length` must be at least 9, since byte 8 is written in every case.
Bytes ExecCdb(std::uint16_t address, std::uint8_t sectors, std::uint8_t mode = 0, std::uint8_t a = 0,
              std::uint8_t b = 0, std::size_t length = 13) {
  Bytes cdb(length, 0);
  cdb[0] = 0xE0;
  cdb[1] = 0x03;
  cdb[2] = static_cast<std::uint8_t>(address >> 8);
  cdb[3] = static_cast<std::uint8_t>(address);
  cdb[5] = mode;
  cdb[6] = a;
  cdb[7] = b;
  cdb[8] = sectors;
  return cdb;
}

// `bytes` must not be less than the tag's size, or the copy would run past the end of the image.
// No retry code is put in; a test that needs one copies it afterwards.
Bytes TaggedImage(const sim::ImageTag& tag, std::size_t bytes) {
  Bytes code(bytes, 0x3D);
  std::copy(tag.begin(), tag.end(), code.begin());
  return code;
}

TEST(EngineImages, K537UsbInitCodeOfAnySectorCountIsCheckedAgainstItsRetryCode) {
  const sim::DriveConfig cfg = K537Drive();
  TestDrive d(cfg);
  auto log = sim::RegisterK537EngineImages(d->Behaviours());
  // Nine sectors are 4,608 bytes, which leaves room for the whole retry code at 3,072 to 4,095.
  Bytes code = TaggedImage(sim::kK537UsbInitTag, 9 * 512);
  std::copy_n(cfg.boot_data.begin() + 7168, 1024, code.begin() + 3072);
  ASSERT_TRUE(Good(Out(*d, ExecCdb(0x8000, 9), code)));
  EXPECT_TRUE(d->WithState([](DriveState& s) { return s.flash_ready; }));
  EXPECT_EQ(log->CheckedImages(), std::vector<std::string>{"USB init code"});
  EXPECT_TRUE(log->Mismatches().empty());
  // The last byte of the retry code is changed, which shows that the comparison runs to its very
  // end.
  code[3072 + 1023] ^= 0x80;
  ASSERT_TRUE(Good(Out(*d, ExecCdb(0x8000, 9), code)));
  ASSERT_EQ(log->Mismatches().size(), 1u);
  EXPECT_EQ(log->Mismatches()[0], "USB init code: byte 4095 differs from the retry code");
}

TEST(EngineImages, K537SearchCodeComesWholeAndTheCacheTestFailsForItsPairs) {
  TestDrive d(K537Drive());
  sim::K537ImageOptions options;
  // The pair stands for bytes 6 and 7 of the command, the `a` and `b` of ExecCdb.
  options.failing_cache_pairs = {{0x01, 0x23}};
  sim::RegisterK537EngineImages(d->Behaviours(), options);
  // The image and the command agree on nine sectors, yet this code is taken only from ten on in
  // this test.
  EXPECT_FALSE(Good(Out(*d, ExecCdb(0x9000, 9), TaggedImage(sim::kK537SearchCodeTag, 9 * 512))));
  ASSERT_TRUE(Good(Out(*d, ExecCdb(0x9000, 10), TaggedImage(sim::kK537SearchCodeTag, 10 * 512))));
  EXPECT_TRUE(d->WithState([](DriveState& s) { return s.flash_ready; }));
  const Bytes compare = TaggedImage(sim::kK537CompareCodeTag, 16 * 512);
  // The same image and mode pass with 0x01, 0x24 and fail with 0x01, 0x23, so the failure depends
  // on the pair and not on the code sent.
  EXPECT_TRUE(Good(Out(*d, ExecCdb(0x9000, 16, 6, 0x01, 0x24, 15), compare)));
  EXPECT_FALSE(Good(Out(*d, ExecCdb(0x9000, 16, 6, 0x01, 0x23, 15), compare)));
}

}  // namespace
}  // namespace sim_test
