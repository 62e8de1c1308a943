// IssueScsiCmdBySpti: request blocks byte for byte, the buffered and direct
// forms, retries on the fake clock and sense handling, against the simulated tree.
#include "spti.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/format.h"
#include "platform/system_error.h"
#include "sim/scripted_target.h"
#include "sim/usb_tree.h"

namespace portsentry {
namespace {

// Turns raw memory into a vector so that a failed comparison prints the differing bytes.
std::vector<std::uint8_t> Bytes(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return std::vector<std::uint8_t>(b, b + n);
}

TEST(SptiBlocks, TheBufferedBlockCarriesHeaderSenseAreaAndDataAtTheirOffsets) {
  std::uint8_t cdb[10] = {0xE0, 0x01, 0x02, 0x07, 0xE0, 0x00, 0x20, 0x00, 0x00, 0x00};
  std::uint8_t data[32];
  for (int i = 0; i < 32; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  const SptiCommand command{kSptiDataOut, 10, cdb, 32, data};
  auto block = std::make_unique<BufferedRequestBlock>();
  // Filling the block with 0xCC first means that each zero expected below, padding and filler
  // included, was really written by BuildBufferedBlock.
  std::memset(block.get(), 0xCC, sizeof *block);
  BuildBufferedBlock(command, 20, block.get());

  // Multi-byte fields are little-endian. The fields before the CDB take 28 bytes and the 16 CDB
  // bytes bring that to 44, the Length value. Four filler bytes then put the sense area at 48, and
  // its 32 bytes put the data at 80.
  const std::vector<std::uint8_t> header = {
      0x2C, 0x00,              // Length 44
      0x00, 0x00, 0x00, 0x00,  // ScsiStatus, PathId, TargetId, Lun
      0x0A, 0x12, 0x00,        // CdbLength 10, SenseInfoLength 18, DataIn 0 (out)
      0x00, 0x00, 0x00,        // to the 4-byte boundary
      0x20, 0x00, 0x00, 0x00,  // DataTransferLength 32
      0x14, 0x00, 0x00, 0x00,  // TimeOutValue 20 s
      0x50, 0x00, 0x00, 0x00,  // DataBufferOffset 80
      0x30, 0x00, 0x00, 0x00,  // SenseInfoOffset 48
      0xE0, 0x01, 0x02, 0x07, 0xE0, 0x00, 0x20, 0x00, 0x00, 0x00,  // CDB
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // to 16 CDB bytes
      0x00, 0x00, 0x00, 0x00};                                     // filler
  EXPECT_EQ(Bytes(block.get(), 48), header);
  // The area is 32 bytes long although SenseInfoLength offers only 18 of them; the whole of it
  // must be cleared.
  EXPECT_EQ(Bytes(block->Sense, 32), std::vector<std::uint8_t>(32, 0));
  // Reads at the raw offset instead of through the member, so the test fails if the
  // DataBufferOffset in the header and the real layout drift apart.
  EXPECT_EQ(Bytes(reinterpret_cast<std::uint8_t*>(block.get()) + 80, 32), Bytes(data, 32));
  // The first byte behind the 32 data bytes was 0xCC before the call, so the unused part of the
  // data area is cleared too.
  EXPECT_EQ(block->Data[32], 0);
}

TEST(SptiBlocks, TheDirectBlockHasNoBufferOffsetAndTheDirectionsMap) {
  std::uint8_t cdb[6] = {0x12, 0, 0, 0, 0x30, 0};
  std::uint8_t data[1];
  struct Case {
    std::uint8_t direction;
    // A direction that is not one of the three constants, here 7, is sent like kSptiNoData, as 2.
    std::uint8_t data_in;
  } cases[] = {{kSptiDataIn, 1}, {kSptiDataOut, 0}, {kSptiNoData, 2}, {7, 2}};
  for (const Case& c : cases) {
    const DirectRequestBlock block =
        BuildDirectBlock(SptiCommand{c.direction, 6, cdb, 4096, data}, 65535);
    const std::vector<std::uint8_t> expected = {
        0x2C,      0x00, 0,    0,    0,    0,    0x06, 0x12,
        c.data_in, 0,    0,    0,    0x00, 0x10, 0x00, 0x00,  // 4,096 bytes
        0xFF,      0xFF, 0x00, 0x00,                          // 65,535 s
        0x00,      0x00, 0x00, 0x00,                          // the buffer slot stays empty
        0x30,      0x00, 0x00, 0x00,                          // sense at 48
        0x12,      0,    0,    0,    0x30, 0};
    // 34 bytes are the 28 before the CDB plus its 6 bytes. The caller's pointer is not in the
    // block at this stage, which is why the buffer slot can be compared with zeros.
    EXPECT_EQ(Bytes(&block, 34), expected) << int(c.direction);
  }
}

TEST(SptiBlocks, TheDataLengthChoosesTheForm) {
  std::uint8_t cdb[1] = {0};
  // 2,048 is the last length that is still buffered. The choice looks at the length alone, so a
  // null data pointer does no harm here.
  EXPECT_FALSE(UsesDirectBlock(SptiCommand{kSptiDataIn, 1, cdb, 2048, nullptr}));
  EXPECT_TRUE(UsesDirectBlock(SptiCommand{kSptiDataIn, 1, cdb, 2049, nullptr}));
}

// A transport that records what reaches it and counts open handles.
class RecordingTransport : public platform::ScsiTransportWrapper {
 public:
  struct Seen {
    platform::ScsiForm form;
    // Kept only to compare addresses with the caller's buffer. It may point to freed memory once
    // the request is over, so it must not be read through.
    const std::uint8_t* data;
    std::size_t data_size;
    std::size_t sense_size;
    std::uint32_t timeout;
  };

  using ScsiTransportWrapper::ScsiTransportWrapper;

  std::unique_ptr<platform::ScsiDevice> Open(std::u16string_view path,
                                             std::uint32_t* error) override {
    // Counted before the attempt, so a failed open shows up here but not in open_now. An expected
    // 0 therefore means that the path was not even tried.
    ++opens;
    auto device = target().Open(path, error);
    if (!device) return nullptr;
    ++open_now;
    return std::make_unique<Device>(std::move(device), *this);
  }

  // Hands out a copy under the lock, because worker threads may be appending at the same time.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  std::atomic<int> opens{0};
  std::atomic<int> open_now{0};

 private:
  class Device : public platform::ScsiDevice {
   public:
    Device(std::unique_ptr<platform::ScsiDevice> d, RecordingTransport& t)
        : d_(std::move(d)), t_(t) {}
    // Balances the increment in Open, so open_now returns to 0 only when each handle was closed.
    // The transport must outlive its devices for this reference to hold.
    ~Device() override { --t_.open_now; }
    platform::ScsiResult Execute(const platform::ScsiRequest& r) override {
      {
        // The lock covers the list only and is released before the request is passed on; otherwise
        // commands to different drives would wait for each other.
        std::lock_guard<std::mutex> lock(t_.mu_);
        t_.seen_.push_back(
            Seen{r.form, r.data.data(), r.data.size(), r.sense.size(), r.timeout_seconds});
      }
      return d_->Execute(r);
    }

   private:
    std::unique_ptr<platform::ScsiDevice> d_;
    RecordingTransport& t_;
  };

  std::mutex mu_;
  std::vector<Seen> seen_;
};

class SptiTest : public ::testing::Test {
 protected:
  // The tree takes the clock and the transport takes the tree's SCSI side, so the members must
  // stay declared in the order clock, tree, transport. target_ has its own initializer and is
  // therefore ready when the body hands it to the drive.
  SptiTest() : tree_(clock_), transport_(tree_.scsi()) {
    // Lets the pauses between retries pass without real waiting while Now() still shows how long
    // they were.
    clock_.SetAutoAdvance(true);
    tree_.AddHostController(4);
    sim::DeviceSpec d;
    d.serial = u"0701A6B3";
    d.target = target_;
    drive_ = tree_.PlugDevice(u"0-0-0", d);
    path_ = tree_.View(drive_)->luns[0].interface_path;
    services_.clock = &clock_;
    services_.scsi = &transport_;
  }

  int Issue(const SptiCommand& command, std::uint8_t* sense = nullptr, std::uint16_t timeout = 20) {
    return IssueScsiCmdBySpti(services_, path_, command, sense, timeout);
  }

  platform::FakeClock clock_;
  sim::UsbTree tree_;
  RecordingTransport transport_;
  std::shared_ptr<sim::ScriptedTarget> target_ = std::make_shared<sim::ScriptedTarget>();
  sim::UsbTree::NodeId drive_ = 0;
  std::u16string path_;
  DeviceServices services_;
  std::uint8_t read_cdb_[10] = {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00};
};

TEST_F(SptiTest, UpTo2048BytesTravelInTheBlockAndMoreInTheCallersBuffer) {
  // The lengths sit at the edges: none, one, the last buffered one, the first direct one and a
  // large one.
  for (std::uint32_t length : {0u, 1u, 2048u, 2049u, 65536u}) {
    for (std::uint8_t direction : {kSptiDataIn, kSptiDataOut}) {
      // One byte more than the command asks for. It works as a guard behind the data and also
      // keeps data() non-null for length 0.
      std::vector<std::uint8_t> buffer(length + 1, 0x11);
      std::vector<std::uint8_t> fill(length, 0x5A);
      target_->QueueReply(sim::ScsiReply{}, fill);
      // Remembers where this call's request will land in the list, since the list keeps growing
      // through the loops.
      const std::size_t before = transport_.seen().size();
      ASSERT_EQ(Issue(SptiCommand{direction, 10, read_cdb_, length, buffer.data()}), 1);
      const RecordingTransport::Seen seen = transport_.seen().at(before);
      const bool direct = length > 2048;
      EXPECT_EQ(seen.form, direct ? platform::ScsiForm::kDirect : platform::ScsiForm::kBuffered)
          << length;
      EXPECT_EQ(seen.data_size, length);
      if (length > 0) {
        // In the direct form the transport must see the caller's own buffer, in the buffered form
        // a copy in the block. With no data the address means nothing, so it is not compared.
        EXPECT_EQ(seen.data == buffer.data(), direct) << length;
      }
      const sim::ScriptedTarget::Command sent = target_->Commands().back();
      if (direction == kSptiDataIn) {
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.end() - 1), fill) << length;
      } else {
        EXPECT_EQ(sent.data_out, std::vector<std::uint8_t>(length, 0x11)) << length;
      }
      EXPECT_EQ(buffer.back(), 0x11);  // nothing past the data length
    }
  }
}

TEST_F(SptiTest, ACommandWithoutDataSendsNoDataPhase) {
  std::uint8_t buffer[16] = {};
  // A length of 16 and a buffer are given on purpose: the direction alone decides that no data
  // moves. A timeout of 300 does not fit into one byte, so a narrowed field would show.
  ASSERT_EQ(Issue(SptiCommand{kSptiNoData, 10, read_cdb_, 16, buffer}, nullptr, 300), 1);
  EXPECT_EQ(target_->Commands().back().data_size, 0u);
  EXPECT_EQ(target_->Commands().back().direction, sim::DataDirection::kNone);
  EXPECT_EQ(target_->Commands().back().timeout_seconds, 300u);
  EXPECT_EQ(target_->Commands().back().cdb, Bytes(read_cdb_, 10));
}

TEST_F(SptiTest, ARequestThatFails33TimesTakesAtLeast3200MsAndClearsTheSense) {
  // Queues more failures than the 33 attempts use, so the call ends by its own limit and not
  // because a good reply came up.
  for (int i = 0; i < 40; ++i) target_->QueueReply(sim::ScriptedTarget::NotCompleted());
  std::uint8_t sense[20];
  std::memset(sense, 0xAA, sizeof sense);
  std::uint8_t data[512];
  const platform::Millis start = clock_.Now();
  EXPECT_EQ(Issue(SptiCommand{kSptiDataIn, 10, read_cdb_, 512, data}, sense), 0);
  // 33 attempts have 32 pauses of 100 ms between them, which gives 3,200 ms. The lower bound
  // leaves open whether a pause also follows the last attempt.
  EXPECT_GE(clock_.Now() - start, platform::Millis(3200));
  EXPECT_EQ(target_->Commands().size(), 33u);
  EXPECT_EQ(transport_.opens.load(), 33);
  EXPECT_EQ(transport_.open_now.load(), 0);  // each attempt closed its handle
  EXPECT_EQ(platform::GetLastError(), platform::kErrorGenFailure);
  EXPECT_EQ(Bytes(sense, 18), std::vector<std::uint8_t>(18, 0));
  // Only 18 bytes of the caller's sense buffer are ever cleared; byte 18 must keep its old value.
  EXPECT_EQ(sense[18], 0xAA);
}

TEST_F(SptiTest, ARequestThatRecoversEndsTheRetries) {
  for (int i = 0; i < 5; ++i) target_->QueueReply(sim::ScriptedTarget::NotCompleted());
  std::uint8_t data[512];
  const platform::Millis start = clock_.Now();
  EXPECT_EQ(Issue(SptiCommand{kSptiDataIn, 10, read_cdb_, 512, data}), 1);
  // Five failures with a 100 ms pause after each make exactly 500 ms. The sixth request succeeds
  // and adds no pause, and the error left by the failures is reset.
  EXPECT_EQ(clock_.Now() - start, platform::Millis(500));
  EXPECT_EQ(target_->Commands().size(), 6u);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorSuccess);
}

TEST_F(SptiTest, AFailedOpenEndsTheCallAtOnceWithFileNotFound) {
  tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, path_});
  const platform::Millis start = clock_.Now();
  EXPECT_EQ(Issue(SptiCommand{kSptiNoData, 10, read_cdb_, 0, nullptr}), 0);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  // An unmoved clock shows that a failed open is not retried, unlike a failed request.
  EXPECT_EQ(clock_.Now(), start);
  EXPECT_TRUE(target_->Commands().empty());

  // A drive that re-enumerates after a failed request is not there for the retry.
  tree_.SetReenumerationGap(platform::Millis(60'000));
  // The drive leaves the bus while its request is failing. The 60-second gap is far longer than
  // the 100 ms pause, so the second open finds no path and ends the call after a single command.
  target_->SetHandler([this](const sim::ScriptedTarget::Command&, std::span<std::uint8_t>) {
    target_->host()->Reenumerate();
    return sim::ScriptedTarget::NotCompleted();
  });
  EXPECT_EQ(Issue(SptiCommand{kSptiNoData, 10, read_cdb_, 0, nullptr}), 0);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  EXPECT_EQ(target_->Commands().size(), 1u);
}

TEST_F(SptiTest, ACheckConditionIsNotRetriedAndGivesItsSense) {
  struct Case {
    std::uint8_t sense_length;
    std::uint8_t data_direction;
  } cases[] = {{18, kSptiDataIn}, {8, kSptiDataIn}, {18, kSptiDataOut}};
  for (const Case& c : cases) {
    // The request itself completes and only the target refuses it. The call then returns 0 while
    // the last error says success, and this pair is how a caller tells a refusal from a transport
    // failure.
    target_->QueueReply(sim::ScriptedTarget::CheckCondition(0x05, 0x20, 0x01, c.sense_length),
                        std::vector<std::uint8_t>(64, 0x77));
    std::uint8_t sense[20];
    std::memset(sense, 0xAA, sizeof sense);
    std::uint8_t data[64];
    std::memset(data, 0xEE, sizeof data);
    const std::size_t before = target_->Commands().size();
    EXPECT_EQ(Issue(SptiCommand{c.data_direction, 10, read_cdb_, 64, data}, sense), 0);
    EXPECT_EQ(target_->Commands().size(), before + 1);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorSuccess);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], 0x05);
    // Byte 7 announces 10 bytes after the first 8, which makes 18. It says so even when only 8
    // were delivered, so the copy has to follow the reported length and not this byte.
    EXPECT_EQ(sense[7], 10);
    EXPECT_EQ(sense[c.sense_length], 0xAA) << "no more than reported";
    if (c.sense_length == 18) {
      EXPECT_EQ(sense[12], 0x20);
    }
    EXPECT_EQ(data[0], 0xEE);  // buffered data-in is copied back only after good status
  }
  std::uint8_t data[64];
  target_->QueueReply(sim::ScriptedTarget::CheckCondition(0x02, 0x3A, 0x00));
  EXPECT_EQ(Issue(SptiCommand{kSptiDataIn, 10, read_cdb_, 64, data}, nullptr), 0);  // no buffer
}

TEST_F(SptiTest, BadCommandsFailWithoutOpeningThePath) {
  std::uint8_t data[8];
  std::uint8_t long_cdb[17] = {};
  // The CDB length must be 1 to 16 and its pointer set, and a data direction with a non-zero
  // length needs a buffer.
  const SptiCommand cases[] = {
      {kSptiNoData, 0, read_cdb_, 0, nullptr},   {kSptiNoData, 17, long_cdb, 0, nullptr},
      {kSptiNoData, 6, nullptr, 0, nullptr},     {kSptiDataIn, 10, read_cdb_, 8, nullptr},
      {kSptiDataOut, 10, read_cdb_, 8, nullptr},
  };
  for (const SptiCommand& c : cases) {
    EXPECT_EQ(Issue(c), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  }
  // Has to be checked before the two valid commands below, because those do open the path.
  EXPECT_EQ(transport_.opens.load(), 0);
  EXPECT_EQ(Issue(SptiCommand{kSptiNoData, 10, read_cdb_, 8, nullptr}), 1);  // no data phase
  EXPECT_EQ(Issue(SptiCommand{kSptiDataIn, 10, read_cdb_, 0, data}), 1);
}

TEST_F(SptiTest, WorkersSendToTheirOwnDrivesAtOnce) {
  constexpr int kDrives = 8;
  tree_.AddHostController(kDrives);
  std::vector<std::shared_ptr<sim::ScriptedTarget>> targets;
  std::vector<std::u16string> paths;
  for (int i = 0; i < kDrives; ++i) {
    targets.push_back(std::make_shared<sim::ScriptedTarget>());
    targets.back()->SetHandler(
        [i](const sim::ScriptedTarget::Command& c, std::span<std::uint8_t> data) {
          // Each drive answers with its own number, so data that reached the wrong worker would be
          // noticed.
          if (c.cdb[1] == 0x10) std::memset(data.data(), i, data.size());
          sim::ScsiReply r;
          r.transferred = static_cast<std::uint32_t>(data.size());
          return r;
        });
    sim::DeviceSpec d;
    d.serial = platform::Format(u"W%d", i);
    d.target = targets.back();
    paths.push_back(
        tree_.View(tree_.PlugDevice(platform::Format(u"1-0-%d", i), d))->luns[0].interface_path);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kDrives; ++i) {
    workers.emplace_back([&, i] {
      // Odd workers read 4,096 bytes and even ones 512, so direct and buffered requests run side
      // by side through the shared services.
      std::vector<std::uint8_t> data(i % 2 ? 4096 : 512);
      for (int k = 0; k < 40; ++k) {
        SptiCommand c{kSptiDataIn, 10, read_cdb_, static_cast<std::uint32_t>(data.size()),
                      data.data()};
        // The first and the last byte are checked, so a partly filled buffer counts as wrong too.
        // Workers only count, and the verdict is given after all have joined.
        if (IssueScsiCmdBySpti(services_, paths[i], c, nullptr, 20) != 1 || data[0] != i ||
            data.back() != i)
          ++wrong;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace portsentry
