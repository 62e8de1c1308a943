// Init code I and II of the simulated drive: what each needs of the host's
// upload and what it leaves as boot data.
#include <gtest/gtest.h>

#include "sim/drive_state.h"
#include "sim/init_flows.h"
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

// A boot buffer of `ecc` x 1,024 bytes: card mode 4, TotalECCSectorNum `ecc`.
Bytes Buffer(std::uint8_t ecc) {
  Bytes b(ecc * std::size_t{1024}, 0xFF);
  b[0] = 4;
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
  // Native blocks 0 and 1 hold the boot blocks, 2 and 3 the bitmaps.
  EXPECT_EQ(Bytes(boot.begin() + 304, boot.begin() + 306), (Bytes{0, 0}));
  EXPECT_EQ(Bytes(boot.begin() + 320, boot.begin() + 322), (Bytes{0, 1}));
  EXPECT_EQ(Bytes(boot.begin() + 272, boot.begin() + 274), (Bytes{0, 2}));
  EXPECT_EQ(Bytes(boot.begin() + 280, boot.begin() + 282), (Bytes{0, 3}));
  EXPECT_EQ(boot[306], 0xFF);
  EXPECT_EQ(boot[252], 1);
  EXPECT_EQ(boot[288], 1);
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
  buffer[304] = 0, buffer[305] = 6, buffer[320] = 0, buffer[321] = 7;
  ASSERT_TRUE(Upload(*d, buffer, 4));
  ASSERT_TRUE(Good(RunOne(*d)));
  const Bytes boot = d->WithState([](sim::DriveState& s) { return s.boot_data; });
  EXPECT_EQ(boot[305], 6);
  EXPECT_EQ(boot[321], 7);
  EXPECT_EQ(boot[273], 1);  // block 0 is bad
  EXPECT_EQ(boot[281], 2);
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
  const Bytes boot = Boot();
  EXPECT_EQ(Bytes(boot.begin(), boot.begin() + 2048), buffer);
  EXPECT_EQ(boot[2048], 0xFF);
  EXPECT_EQ(log_->InitTwo().size(), 1u);
}

}  // namespace
