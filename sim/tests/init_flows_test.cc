// Init code I and II of the simulated drive: what each needs of the host's
// upload and what it leaves as boot data.
#include <gtest/gtest.h>

#include "sim/drive_state.h"
#include "sim/init_flows.h"
#include "sim/system_area.h"
#include "test_util.h"

namespace {

using namespace sim_test;

const Bytes kOne = Text("INIT_ONE");
const Bytes kTwo = Text("INIT_TWO");

Bytes Code(const Bytes& prefix, std::size_t sectors) {
  Bytes b = prefix;
  b.resize(sectors * 512, 0x5A);
  return b;
}

// A boot buffer of `ecc` x 1,024 bytes: card mode 4 (VXPlane 2),
// TotalECCSectorNum `ecc`.
Bytes Buffer(std::uint8_t ecc) {
  Bytes b(ecc * std::size_t{1024}, 0xFF);
  b[0] = 4;
  b[39] = (1 << 5) | (2 << 2);
  b[256] = ecc;
  return b;
}

bool Upload(sim::Drive& d, const Bytes& buffer, std::uint8_t sectors) {
  Bytes data = buffer;
  data.resize(sectors * std::size_t{512}, 0xFF);
  return Good(Out(d, {0xE0, 0x23, 0, 0, 0, 0, 0, 0, sectors, 0}, data));
}

Result RunOne(sim::Drive& d) {
  return Out(d, {0xE0, 0x03, 0xA0, 0x00, 0, 5, 0, 0, 16, 0, 0, 0, 0}, Code(kOne, 16));
}

Result RunTwo(sim::Drive& d) { return Out(d, {0xE0, 0x04, 0xA0, 0, 0, 0, 0, 0, 2, 0}, Code(kTwo, 2)); }

class InitFlowsTest : public ::testing::Test {
 protected:
  InitFlowsTest() { log_ = sim::RegisterInitFlows(drive_->Behaviours(), {kOne, kTwo}); }
  Bytes Boot() { return drive_->WithState([](sim::DriveState& s) { return s.boot_data; }); }

  TestDrive drive_;
  std::shared_ptr<sim::InitFlowLog> log_;
};

TEST_F(InitFlowsTest, InitOneLeavesTheUploadWithTheBlocksItChose) {
  Bytes buffer = Buffer(2);
  buffer[1500] = 0x42;
  ASSERT_TRUE(Upload(*drive_, buffer, 4));
  const Result r = RunOne(*drive_);
  ASSERT_TRUE(Good(r));
  const Bytes boot = Boot();
  ASSERT_EQ(boot.size(), sim::kBootDataBytes);
  EXPECT_EQ(boot[1500], 0x42);
  // Native blocks 0 and 1 hold the boot blocks (entries in planes: block x
  // VXPlane 2), 2 and 3 the bitmaps.
  EXPECT_EQ(Bytes(boot.begin() + 304, boot.begin() + 306), (Bytes{0, 0}));
  EXPECT_EQ(Bytes(boot.begin() + 320, boot.begin() + 322), (Bytes{0, 2}));
  EXPECT_EQ(Bytes(boot.begin() + 272, boot.begin() + 274), (Bytes{0, 2}));
  EXPECT_EQ(Bytes(boot.begin() + 280, boot.begin() + 282), (Bytes{0, 3}));
  EXPECT_EQ(boot[306], 0xFF);
  EXPECT_EQ(boot[252], 1);
  EXPECT_EQ(boot[288], 1);
  // Good LBA blocks: 8 native blocks, less the two boot and two bitmap blocks.
  EXPECT_EQ(Bytes(boot.begin() + 98, boot.begin() + 100), (Bytes{0, 4}));
  ASSERT_EQ(log_->InitOne().size(), 1u);
  EXPECT_EQ(log_->InitOne()[0].mode, 5);
}

TEST_F(InitFlowsTest, InitOneKeepsGoodBootBlocksItWasGivenAndSkipsBadOnes) {
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.profile.defects.factory_bad = {{0, 1, 0}};  // native block 0 (mode 4: both planes)
  TestDrive d(cfg);
  auto log = sim::RegisterInitFlows(d->Behaviours(), {kOne, kTwo});
  Bytes buffer = Buffer(2);
  buffer[304] = 0, buffer[305] = 12, buffer[320] = 0, buffer[321] = 14;  // native 6 and 7
  ASSERT_TRUE(Upload(*d, buffer, 4));
  ASSERT_TRUE(Good(RunOne(*d)));
  const Bytes boot = d->WithState([](sim::DriveState& s) { return s.boot_data; });
  EXPECT_EQ(boot[305], 12);
  EXPECT_EQ(boot[321], 14);
  EXPECT_EQ(boot[273], 1);  // block 0 is bad
  EXPECT_EQ(boot[281], 2);
  // Blocks 3, 4 and 5 are left: 0 is bad, 1 and 2 hold bitmaps, 6 and 7 boot blocks.
  EXPECT_EQ(Bytes(boot.begin() + 98, boot.begin() + 100), (Bytes{0, 3}));
}

// Card mode 2 interleaves two CEs and card mode 7 drives four planes: neither
// fits a flash of one CE with two planes, and neither init code runs with it.
TEST_F(InitFlowsTest, AnUploadInACardModeTheFlashCannotTakeIsRefused) {
  for (std::uint8_t mode : {2, 7, 0, 16}) {
    Bytes buffer = Buffer(2);
    buffer[0] = mode;
    buffer[42] = 0x20;
    ASSERT_TRUE(Upload(*drive_, buffer, 4));
    Result r = RunOne(*drive_);
    EXPECT_FALSE(Good(r)) << int{mode};
    EXPECT_EQ(SenseOf(r.reply), sim::sense::kInvalidParameterList);
    r = RunTwo(*drive_);
    EXPECT_FALSE(Good(r)) << int{mode};
    EXPECT_EQ(SenseOf(r.reply), sim::sense::kInvalidParameterList);
  }
  EXPECT_EQ(Boot()[0], 0xFF);  // the boot data stays the drive's own
}

TEST_F(InitFlowsTest, InitOneRefusesAShortUpload) {
  ASSERT_TRUE(Upload(*drive_, Buffer(3), 4));  // 2,048 of 3,072 bytes
  const Result r = RunOne(*drive_);
  EXPECT_FALSE(Good(r));
  EXPECT_EQ(SenseOf(r.reply), sim::sense::kInvalidParameterList);
  EXPECT_TRUE(log_->InitOne().empty());
}

TEST_F(InitFlowsTest, InitTwoNeedsItsOwnBootBuffer) {
  Bytes buffer = Buffer(2);
  buffer[42] = 0x00;
  ASSERT_TRUE(Upload(*drive_, buffer, 4));
  EXPECT_FALSE(Good(RunTwo(*drive_)));  // byte 42 bit 5 not set
  buffer[42] = 0x20;
  buffer[1280] = 0x01, buffer[1281] = 0x00;  // native block 256: past the flash
  ASSERT_TRUE(Upload(*drive_, buffer, 4));
  EXPECT_FALSE(Good(RunTwo(*drive_)));
  buffer[1280] = 0x00, buffer[1281] = 0x07;
  ASSERT_TRUE(Upload(*drive_, buffer, 4));
  ASSERT_TRUE(Good(RunTwo(*drive_)));
  Bytes boot = Boot();
  // The upload, with the controller's own count of good LBA blocks: 8 native
  // blocks less block 7 of the hidden free queue (the host sent 0xFFFF).
  EXPECT_EQ(Bytes(boot.begin() + 98, boot.begin() + 100), (Bytes{0, 7}));
  boot[98] = boot[99] = 0xFF;
  EXPECT_EQ(Bytes(boot.begin(), boot.begin() + 2048), buffer);
  EXPECT_EQ(boot[2048], 0xFF);
  EXPECT_EQ(log_->InitTwo().size(), 1u);
}

// The bitmap of the scan: word a of zone 0 has bit (CE + 4 x plane) set for a
// bad block and clear for a good one; chunk 0 goes to page 0 of both bitmap
// blocks, which are erased first.
TEST(InitFlowsScan, InitOneWritesTheBitmapOfItsScanIntoBothBitmapBlocks) {
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.profile.defects.factory_bad = {{0, 1, 5}};  // CE 0, plane 1, block 5
  TestDrive d(cfg);
  auto log = sim::RegisterInitFlows(d->Behaviours(), {kOne, kTwo});
  d->WithState([](sim::DriveState& s) {
    const Bytes old(2048, 0x11);
    s.boot_data[0] = 4;
    sim::ProgramNativePage(s, 3, 1, 0, Bytes(512, 0x87), old);  // an old page in a bitmap block
  });
  Bytes buffer = Buffer(2);
  buffer[34] = 0x00;      // chunks of 2,048 bytes
  buffer[39] = 1 << 5;    // one way
  buffer[73] = 1;         // one zone
  ASSERT_TRUE(Upload(*d, buffer, 4));
  ASSERT_TRUE(Good(RunOne(*d)));
  for (std::uint32_t block : {2u, 3u}) {
    Bytes data(2048);
    sim::StatusSector status{};
    ASSERT_EQ(d->WithState([&](sim::DriveState& s) {
      return sim::ReadNativePage(s, block, 0, 0, data, status);
    }), sim::NandResult::kOk);
    EXPECT_EQ(status[0], 0x87);
    EXPECT_EQ(status[1], 0x00);
    for (std::size_t a = 0; a < 8; ++a) {  // CE 0, planes 0 and 1: bits 0 and 4
      const unsigned word = data[2 * a] | (data[2 * a + 1] << 8);
      EXPECT_EQ(word & 0x11, a == 5 ? 0x10u : 0x00u) << "block " << block << " address " << a;
    }
  }
  // The old page of the second bitmap block is gone.
  Bytes page1(2048);
  sim::StatusSector status{};
  d->WithState([&](sim::DriveState& s) { return sim::ReadNativePage(s, 3, 1, 0, page1, status); });
  EXPECT_NE(page1, Bytes(2048, 0x11));
}

// The flash initialisation writes the bad-block information of a blank CIS
// block 1 once: list A holds the native blocks with a bad part.
TEST(InitFlowsScan, InitTwoWritesTheBadBlockInformationOfABlankCisBlock) {
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.profile.defects.factory_bad = {{0, 0, 6}};  // native block 6
  TestDrive d(cfg);
  auto log = sim::RegisterInitFlows(d->Behaviours(), {kOne, kTwo});
  Bytes buffer = Buffer(2);
  buffer[42] = 0x20;
  buffer[336] = 0, buffer[337] = 4;
  ASSERT_TRUE(Upload(*d, buffer, 4));
  ASSERT_TRUE(Good(RunTwo(*d)));
  const auto page = [&](std::uint32_t p) {
    Bytes data(2048);
    sim::StatusSector status{};
    EXPECT_EQ(d->WithState([&](sim::DriveState& s) {
      return sim::ReadNativePage(s, 4, p, 0, data, status);
    }), sim::NandResult::kOk);
    EXPECT_EQ(Bytes(status.begin(), status.begin() + 3), (Bytes{0x97, 0x00, 0x00}));
    return data;
  };
  const Bytes counts = page(1);
  EXPECT_EQ(Bytes(counts.begin() + 770, counts.begin() + 774), (Bytes{0, 1, 0, 0}));
  const Bytes list_a = page(2);
  EXPECT_EQ(Bytes(list_a.begin(), list_a.begin() + 3), (Bytes{0, 0, 6}));
  // A second run leaves the information as it is.
  d->WithState([](sim::DriveState& s) { s.config.profile.defects.factory_bad.clear(); });
  ASSERT_TRUE(Upload(*d, buffer, 4));
  ASSERT_TRUE(Good(RunTwo(*d)));
  EXPECT_EQ(page(1), counts);
}

}  // namespace
