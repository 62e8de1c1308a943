// Init-code execution of CK641A on a simulated drive: the upload, the execute
// command's bytes and the port tag that the drive overwrites while code runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "device/k641a.h"
#include "device/vendor_commands.h"
#include "settings/didero_setting.h"
#include "sim_port_fixture.h"

namespace qv::device {
namespace {

constexpr int kPort = 4;
// The letters A to Z followed by A to F. Neighbouring bytes differ, so a tag written back shifted
// or in part would show, and none equals the 0xCC that the drive writes over it.
const std::vector<std::uint8_t> kTag = [] {
  std::vector<std::uint8_t> tag(32);
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>('A' + i % 26);
  return tag;
}();

class InitExecTest : public testing::SimPortFixture {
 protected:
  InitExecTest() : settings_(std::make_unique<_stDIDeroSetting>()) {}

  // The tag is written once the drive exists and before the test issues a command, so the device
  // can read it ahead of a run. With `clobber` false the drive leaves it alone.
  void Plug(bool clobber = true) {
    auto config = Config(1);
    config.clobber_port_tag = clobber;
    ASSERT_TRUE(PlugDrive(kPort, config));
    drive_->WithState([](sim::DriveState& s) { s.memory.Write(2, sim::mem::kPortTag, kTag); });
    device_ = std::make_unique<CK641A>(kPort, settings_.get(), clock_);
  }
  // Code at `address` succeeds and keeps what the port tag held while it ran.
  void AcceptCode(std::uint16_t address, bool succeed = true) {
    // Matches by address alone, so code is accepted whatever its bytes and parameters. Where no
    // behaviour is registered, the drive refuses the run.
    drive_->RegisterInitBehaviour(
        sim::InitCodeKind::kInitI, sim::ExecMatch{{}, address, {}, {}},
        [this, succeed](sim::InitContext& ctx) {
          seen_tag_ = ctx.state.memory.Bytes(2, sim::mem::kPortTag, 32);
          return succeed ? sim::ExecOutcome::Ok() : sim::ExecOutcome::Fail();
        });
  }
  std::vector<std::uint8_t> PortTag() {
    return drive_->WithState(
        [](sim::DriveState& s) { return s.memory.Bytes(2, sim::mem::kPortTag, 32); });
  }
  // Vendor commands start with 0xE0 and have their operation in the second byte; the size test
  // keeps shorter commands from being read past their end.
  std::vector<std::vector<std::uint8_t>> VendorCdbs(std::uint8_t op) const {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& cdb : recorder_->Cdbs())
      if (cdb.size() > 1 && cdb[0] == 0xE0 && cdb[1] == op) out.push_back(cdb);
    return out;
  }
  // Keeps the order of the vendor commands and drops other SCSI commands, so a test can compare
  // the whole exchange.
  std::vector<std::uint8_t> OpSequence() const {
    std::vector<std::uint8_t> ops;
    for (auto& cdb : recorder_->Cdbs())
      if (cdb.size() > 1 && cdb[0] == 0xE0) ops.push_back(cdb[1]);
    return ops;
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<CK641A> device_;
  std::vector<std::uint8_t> seen_tag_;
};

struct UploadCase {
  // Signed, because a length below zero is a valid input that means no upload, just as zero does.
  std::int32_t length;
  std::uint8_t exec_sectors;
  int upload_sectors;  // 0: no upload
  std::uint8_t sent_sectors;
};

class InitExecUpload : public InitExecTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(InitExecUpload, UploadIsWholeSectorsAndOnlyWhenGiven) {
  const UploadCase c = GetParam();
  Plug();
  AcceptCode(0xA000);
  // Long enough for the longest case, 513; code shorter than its length would be refused before
  // anything is sent.
  std::vector<std::uint8_t> code(1024, 0x5A);
  // Sized by the count that is really sent, since an exec_sectors of 0 still moves one sector.
  std::vector<std::uint8_t> data(c.sent_sectors * 512u, 0x33);
  ASSERT_EQ(device_->ExecInitCodeI(code, c.length, 0xA000, 3, data, c.exec_sectors, 0x1234,
                                   0xBEEF, 600),
            1);
  const auto uploads = VendorCdbs(0x23);
  ASSERT_EQ(uploads.size(), c.upload_sectors ? 1u : 0u);
  if (c.upload_sectors) {
    EXPECT_EQ(uploads[0][8], c.upload_sectors);
    const auto upload = drive_->WithState([](sim::DriveState& s) { return s.upload; });
    ASSERT_EQ(upload.size(), c.upload_sectors * 512u);
    // Bytes past the length must not come from the code. For 513 the upload is 1024 bytes, of
    // which 513 are 0x5A and 511 are padding.
    EXPECT_EQ(std::count(upload.begin(), upload.end(), 0x5A), c.length);
  }
  const auto exec = VendorCdbs(0x03);
  ASSERT_EQ(exec.size(), 1u);
  // The 16-bit values go high byte first: the address 0xA000 in bytes 2 and 3, 0x1234 and 0xBEEF
  // in bytes 9 to 12. The mode is byte 5 and the sector count byte 8.
  const std::vector<std::uint8_t> expected = {0xE0, 0x03, 0xA0, 0x00, 0,    3,    0,
                                              0,    c.sent_sectors, 0x12, 0x34, 0xBE, 0xEF};
  EXPECT_EQ(exec[0], expected);
}

// Length 0 or less: no upload; 1..512: one sector; 513: two. 0 sectors send 1.
INSTANTIATE_TEST_SUITE_P(Lengths, InitExecUpload,
                         ::testing::Values(UploadCase{0, 0, 0, 1}, UploadCase{-5, 2, 0, 2},
                                           UploadCase{1, 1, 1, 1}, UploadCase{512, 16, 1, 16},
                                           UploadCase{513, 3, 2, 3}));

TEST_F(InitExecTest, PortTagOverwrittenByTheRunIsRestored) {
  Plug(true);
  AcceptCode(0x9000);
  std::vector<std::uint8_t> data(512, 1);
  ASSERT_EQ(device_->ExecInitCodeI({}, 0, 0x9000, 0, data, 1, 0, 0, 20), 1);
  // Proves that the restore had something to do: the tag was already 0xCC while the code ran.
  EXPECT_EQ(seen_tag_, std::vector<std::uint8_t>(32, 0xCC));  // the drive did clobber it
  EXPECT_EQ(PortTag(), kTag);
  // Read the tag (0x00), execute (0x03), write the tag back (0x01). The read has to come first, as
  // the run destroys the tag.
  EXPECT_EQ(OpSequence(), (std::vector<std::uint8_t>{0x00, 0x03, 0x01}));
}

TEST_F(InitExecTest, FailedRunStillRestoresThePortTag) {
  Plug(true);
  AcceptCode(0xA000, false);
  InitCodeExecParam param{};
  param.Mode = 7;
  std::vector<std::uint8_t> data(512, 1);
  // The result is that of the run, and the write-back does not depend on it.
  EXPECT_EQ(device_->ExecInitCodeAt0xA000(param, data, 1, 600), 0);
  EXPECT_EQ(PortTag(), kTag);
}

TEST_F(InitExecTest, UnknownCodeFailsWithTheTagKept) {
  Plug(true);
  std::vector<std::uint8_t> data(512, 1);
  EXPECT_EQ(device_->ExecInitCodeI({}, 0, 0x9000, 0, data, 1, 0, 0, 20), 0);
  EXPECT_EQ(PortTag(), kTag);
}

TEST_F(InitExecTest, RecordBytesGoToTheirCommandBytes) {
  Plug(false);
  AcceptCode(0xA000);
  InitCodeExecParam param{};
  param.Byte0 = 0x77;  // not sent
  param.Mode = 6;
  param.Extra2 = 0x21;
  param.ParamA = 0x0102;
  param.ParamB = 0x0304;
  param.Extra7 = 0x09;
  // 8192 bytes are exactly the 16 sectors announced in the call.
  std::vector<std::uint8_t> data(8192, 2);
  ASSERT_EQ(device_->ExecInitCodeAt0xA000(param, data, 16, 600), 1);
  const auto exec = VendorCdbs(0x03);
  ASSERT_EQ(exec.size(), 1u);
  // Byte 4 stays 0 although Byte0 is 0x77, and Extra7 comes before the sector count. ParamA 0x0102
  // is sent as 01 02.
  EXPECT_EQ(exec[0], (std::vector<std::uint8_t>{0xE0, 0x03, 0xA0, 0x00, 0x00, 6, 0x21, 0x09, 16,
                                                0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(VendorCdbs(0x23).size(), 0u);
}

TEST_F(InitExecTest, FailedUploadTouchesNothingElse) {
  Plug();
  AcceptCode(0xA000);
  sim::FaultRule rule;
  rule.op = 0x23;
  drive_->AddFault(rule);
  std::vector<std::uint8_t> code(2048, 1), data(512, 2);
  EXPECT_EQ(device_->ExecInitCodeI(code, 2048, 0xA000, 1, data, 1, 0, 0, 600), 0);
  // The upload comes before the tag is read, so when it fails there is no run and no tag to
  // restore.
  EXPECT_EQ(OpSequence(), (std::vector<std::uint8_t>{0x23}));
}

TEST_F(InitExecTest, CodeShorterThanItsLengthIsRefusedUnsent) {
  Plug();
  AcceptCode(0xA000);
  std::vector<std::uint8_t> code(100, 1), data(512, 2);
  // The buffer has 100 bytes but the length says 600; the call checks this before its first
  // command, so the drive sees nothing.
  EXPECT_EQ(device_->ExecInitCodeI(code, 600, 0xA000, 1, data, 1, 0, 0, 600), 0);
  EXPECT_TRUE(OpSequence().empty());
}

TEST_F(InitExecTest, UnreadPortTagIsNotWrittenBack) {
  Plug(true);
  AcceptCode(0xA000);
  sim::FaultRule rule;
  rule.op = 0x00;
  // Restricts the fault to the read of the port tag. That failure does not stop the run, it just
  // cancels the write-back, since there are no valid bytes to write.
  rule.address = sim::mem::kPortTag;
  drive_->AddFault(rule);
  std::vector<std::uint8_t> data(512, 2);
  EXPECT_EQ(device_->ExecInitCodeI({}, 0, 0xA000, 1, data, 1, 0, 0, 600), 1);
  EXPECT_EQ(OpSequence(), (std::vector<std::uint8_t>{0x00, 0x03}));
  EXPECT_EQ(PortTag(), std::vector<std::uint8_t>(32, 0xCC));  // no zeros written over it
}

}  // namespace
}  // namespace qv::device
