// The self-test MP flows on a simulated self-test drive: the formal bitmap and
// boot data they leave on the drive, worked out by hand, and each failure with
// its code.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "device/bitmap_blocks.h"
#include "platform/debug_output.h"
#include "self_test_fixture.h"
#include "sim/system_area.h"

namespace qv::device {
namespace {

using testing::GoodWords;
using testing::kNativePageBytes;
using testing::Range;

// The init code reports boot blocks 4, 5 and 8: folded by the two planes, 5
// gives block 2 again and is dropped.
constexpr std::array<std::uint8_t, 32> kReported = [] {
  std::array<std::uint8_t, 32> b{};
  for (auto& x : b) x = 0xFF;
  b[0] = 0, b[1] = 4, b[2] = 0, b[3] = 5, b[4] = 0, b[5] = 8;
  return b;
}();

// The first chunk (one native page) of a bitmap whose words `good` are good.
std::vector<std::uint8_t> Chunk(const std::vector<int>& good) {
  const auto all = GoodWords(good);
  return {all.begin(), all.begin() + kNativePageBytes};
}

class SelfTestFlowTest : public testing::SelfTestFixture {
 protected:
  // SLC: block 1 bad; native: blocks 20 and 40 bad.
  const std::vector<std::uint8_t> slc_ = GoodWords(Range(0, 64, {1}));
  const std::vector<std::uint8_t> native_ = GoodWords(Range(0, 64, {20, 40}));

  static std::optional<std::uint32_t> Code(std::unique_ptr<CTQDeviceException> failure) {
    if (!failure) return std::nullopt;
    EXPECT_FALSE(failure->Rollback());
    return failure->ErrorCode();
  }
  std::optional<std::uint32_t> RunSlot5(const std::uint8_t* slc, const std::uint8_t* native) {
    return Code(device_->DoExecInitCode_MP_ST(slc, native));
  }
  std::vector<std::uint8_t> Chunk0(std::uint32_t block) { return NativePage(block, 0).first; }
  std::vector<std::uint8_t> Upload() {
    return drive_->WithState([](sim::DriveState& s) { return s.upload; });
  }
  std::size_t InitCodeRuns(std::uint8_t mode) {
    std::size_t n = 0;
    for (const auto& cdb : VendorCdbs(0x03))
      if (cdb[2] == 0xA0 && cdb[3] == 0x00 && cdb[5] == mode) ++n;
    return n;
  }
  void ExpectFinalBoot() {
    const auto& boot = device_->Boot();
    EXPECT_EQ(boot[42] & 0x42, 0x42);
    EXPECT_EQ(std::vector<std::uint8_t>(boot.begin() + 272, boot.begin() + 282),
              (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 3}));
    const auto upload = Upload();
    ASSERT_GE(upload.size(), 1024u);
    EXPECT_EQ(upload[42] & 0x42, 0x42);
    EXPECT_EQ(std::vector<std::uint8_t>(upload.begin() + 272, upload.begin() + 274),
              (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(upload.begin() + 280, upload.begin() + 282),
              (std::vector<std::uint8_t>{0, 3}));
    // The boot blocks go back as the init code reported them, not folded.
    EXPECT_TRUE(std::equal(kReported.begin(), kReported.end(), upload.begin() + 304));
  }
};

TEST_F(SelfTestFlowTest, FormalBitmapFromTheGivenBitmaps) {
  Plug();
  AcceptInitCode(7, kReported);
  platform::DebugCapture capture;
  ASSERT_EQ(RunSlot5(slc_.data(), native_.data()), std::nullopt);
  EXPECT_EQ(VendorOps(0x16), 0u);  // nothing read from the self-test pages
  EXPECT_EQ(InitCodeRuns(7), 2u);
  // The first bitmap went to the last good SLC block, 63, which it marks taken.
  EXPECT_EQ(Chunk0(63), Chunk(Range(0, 63, {1})));
  // Boot blocks 2 and 4; the SLC area holds S + 7 = 9 other good blocks
  // (0, 3, 5 .. 11), so the native area starts at 12. The formal bitmap: SLC
  // blocks below 12 and native blocks from 12 on, in blocks 0 and 3.
  const auto formal = Chunk(Range(0, 64, {1, 20, 40}));
  EXPECT_EQ(Chunk0(0), formal);
  EXPECT_EQ(Chunk0(3), formal);
  EXPECT_EQ(formal[2], 0xFF);
  EXPECT_EQ(formal[40], 0xFF);
  EXPECT_EQ(formal[126], 0xEE);
  auto [page1, header1] = NativePage(3, 1);
  EXPECT_EQ(header1[0], 0x87);
  EXPECT_TRUE(std::all_of(page1.begin(), page1.end(), [](auto b) { return b == 0xFF; }));
  ExpectFinalBoot();
  EXPECT_EQ(device_->HiddenBlockCount(), 3);  // D
  EXPECT_EQ(capture.Count(u"as Boot Block."), 2u);
  EXPECT_TRUE(capture.Contains(u"[06].FW Report VX_Zone_Block(0x00, 0x02) as Boot Block.\n"));
  EXPECT_TRUE(capture.Contains(u"[06].FW Report VX_Zone_Block(0x00, 0x04) as Boot Block.\n"));
  EXPECT_TRUE(capture.Contains(
      u"[06].Let VX_Zone_Block(0x00, 0x00), VX_Zone_Block(0x00, 0x03) as Formal BitMap Blocks.\n"));
  EXPECT_TRUE(capture.Contains(u"[06]SLC / 8LC Merged FS/VX Block Info :\n"));
  EXPECT_TRUE(capture.Contains(u"[06][SLC_Good].VX_Zone_Block_Plane(0x00, 0x0B, 0x00), "
                               u"FS_CE_Zone_Block_Plane(0x00, 0x00, 0x0B, 0x00)\n"));
  EXPECT_TRUE(capture.Contains(u"[06][8LC_Good].VX_Zone_Block_Plane(0x00, 0x0C, 0x00), "
                               u"FS_CE_Zone_Block_Plane(0x00, 0x00, 0x0C, 0x00)\n"));
  EXPECT_FALSE(capture.Contains(u"[SLC_Good].VX_Zone_Block_Plane(0x00, 0x0C"));
}

TEST_F(SelfTestFlowTest, ABootBlockAboveTheSlcAreaMovesTheBoundary) {
  Plug();
  auto reported = kReported;
  reported[6] = 0;
  reported[7] = 40;  // folds to block 20, above the nine SLC blocks 0, 3, 5 .. 11
  AcceptInitCode(7, reported);
  ASSERT_EQ(RunSlot5(slc_.data(), native_.data()), std::nullopt);
  // The native area starts at 21: block 20, bad only in native mode, is an
  // SLC block of the formal bitmap, and boot block 20 is no formal bitmap block.
  EXPECT_EQ(Chunk0(0), Chunk(Range(0, 64, {1, 40})));
  EXPECT_EQ(Chunk0(3), Chunk(Range(0, 64, {1, 40})));
}

TEST_F(SelfTestFlowTest, BitmapsReadFromTheDrive) {
  Plug();
  AcceptInitCode(7, kReported);
  StoreBitmap(32, true, slc_);
  StoreBitmap(41, false, native_);
  ASSERT_EQ(RunSlot5(nullptr, nullptr), std::nullopt);
  EXPECT_GT(VendorOps(0x16), 0u);
  EXPECT_EQ(Chunk0(0), Chunk(Range(0, 64, {1, 20, 40})));
  ExpectFinalBoot();
}

TEST_F(SelfTestFlowTest, HiddenCountByBins) {
  struct Case {
    int hidden_area_mb;
    std::uint16_t expected;
  };
  // Block sectors 16 x 16 = 256: a 4 MB bin takes 32 blocks, a 1 MB hidden
  // area 8; 50 native blocks are good (12 .. 63 but 20 and 40).
  for (Case c : {Case{0, 50 - 32}, Case{1, 50 - 32 - 8}}) {
    settings_->CapacitySetting.Type = 2;
    settings_->CapacitySetting.BinCapacity[0] = 64;  // does not fit
    settings_->CapacitySetting.BinCapacity[1] = 4;
    settings_->PartitionSetting.EnableHiddenArea = c.hidden_area_mb > 0;
    settings_->PartitionSetting.HiddenAreaSize = c.hidden_area_mb;
    Plug();
    AcceptInitCode(7, kReported);
    ASSERT_EQ(RunSlot5(slc_.data(), native_.data()), std::nullopt);
    EXPECT_EQ(device_->HiddenBlockCount(), c.expected) << c.hidden_area_mb;
    tree_.Unplug(node_);
  }
}

class SelfTestFailureTest : public SelfTestFlowTest {
 public:
  void AddFault(std::uint8_t op, std::optional<std::uint32_t> address = std::nullopt) {
    sim::FaultRule rule;
    rule.op = op;
    rule.address = address;
    drive_->AddFault(rule);
  }
  void StoreSlc() { StoreBitmap(32, true, slc_); }
};

TEST_F(SelfTestFailureTest, EachFailureWithItsCode) {
  using A = std::function<void(SelfTestFailureTest&, testing::StandIns&)>;
  struct Case {
    const char* name;
    std::uint32_t code;
    A arrange;
    bool given = true;
    bool init_code = true;
    std::size_t boot_byte = 0;
    std::uint8_t boot_value = 0;
  };
  const auto none = [](SelfTestFailureTest&, testing::StandIns&) {};
  const std::vector<Case> cases = {
      {"no init code", 61106, none, true, false},
      {"no SLC bitmap", 63051, none, false},
      {"no native bitmap", 63052, [](auto& t, auto&) { t.StoreSlc(); }, false},
      {"CE table", 61112, [](auto&, auto& s) { s.prepare = 0; }},
      {"retry code", 61113, [](auto&, auto& s) { s.init_bin = 0; }},
      {"boot upload", 63060, [](auto& t, auto&) { t.AddFault(0x23); }},
      {"block lists", 63053, none, true, true, 33, 0x00},
      {"bitmap erase", 63058, [](auto& t, auto&) { t.AddFault(0x11); }},
      {"init code run", 63061, [](auto& t, auto&) { t.AddFault(0x03, 0xA000); }},
      {"boot data", 62527, [](auto& t, auto&) { t.AddFault(0x22); }},
      {"SLC area", 63054, [](auto&, auto& s) { s.reserve = 60; }},
      {"native area", 63055, [](auto&, auto& s) { s.hidden = 60; }},
  };
  for (const Case& c : cases) {
    stand_ins_ = {};
    auto boot = testing::SelfTestBootData();
    if (c.boot_byte) boot[c.boot_byte] = c.boot_value;
    Plug(c.init_code, boot);
    AcceptInitCode(7, kReported);
    c.arrange(*this, stand_ins_);
    device_->SetReserve();
    EXPECT_EQ(RunSlot5(c.given ? slc_.data() : nullptr, c.given ? native_.data() : nullptr),
              c.code)
        << c.name;
    tree_.Unplug(node_);
  }
}

TEST_F(SelfTestFailureTest, NoGoodSlcBlockForTheFirstBitmap) {
  Plug();
  AcceptInitCode(7, kReported);
  const std::vector<std::uint8_t> bad(kBlockBitmapBytes, 0xFF);
  EXPECT_EQ(RunSlot5(bad.data(), native_.data()), 63056u);
  EXPECT_EQ(VendorOps(0x11), 0u);
}

TEST_F(SelfTestFlowTest, NoArgumentFormRunsInCardModeOneAndStopsAfterTheInitCode) {
  Plug();
  AcceptInitCode(2, kReported);
  StoreBitmap(32, true, slc_);
  StoreBitmap(41, false, native_);
  device_->DoExecInitCode_MP_ST();
  EXPECT_EQ(InitCodeRuns(2), 1u);
  EXPECT_EQ(InitCodeRuns(7), 0u);
  EXPECT_EQ(VendorOps(0x22), 1u);  // only the open read the boot data
  EXPECT_EQ(Chunk0(63), Chunk(Range(0, 63, {1})));
  EXPECT_EQ(device_->card_modes, (std::vector<int>{1, 1}));
  EXPECT_EQ(device_->CardMode(), 4);
}

TEST_F(SelfTestFlowTest, NoArgumentFormThrowsAndPutsTheCardModeBack) {
  Plug();
  AcceptInitCode(2, kReported);
  try {
    device_->DoExecInitCode_MP_ST();
    ADD_FAILURE() << "no failure";
  } catch (const CTQDeviceException& e) {
    EXPECT_EQ(e.ErrorCode(), 63051u);
    EXPECT_FALSE(e.Rollback());
  }
  EXPECT_EQ(device_->CardMode(), 4);
}

class SelfTestReMPTest : public SelfTestFlowTest {
 protected:
  // A produced drive: its formal bitmap (block 30 bad) in native block 50, and
  // CIS blocks 60 and 61 whose bad-block information names the run-time bad
  // blocks 5 (data) and 7 (hidden). `cis_block` 0xFF: the boot data names no
  // CIS block.
  void PlugProduced(std::uint8_t cis_block = 60) {
    auto boot = testing::SelfTestBootData();
    boot[272] = 0;
    boot[273] = 50;
    boot[288] = 1;
    boot[336] = cis_block == 0xFF ? 0xFF : 0;
    boot[337] = cis_block;
    boot[338] = 0;
    boot[339] = 61;
    Plug(true, boot);
    FlashReady();
    std::vector<std::uint8_t> header(512, 0);
    header[0] = 0x87;
    const auto stored = Chunk(Range(0, 64, {30}));
    // The CIS the first MP stored: its system reserve and default hidden count
    // are the CIS options' (the bad-block read takes the drive's CIS in).
    std::array<std::uint8_t, 1024> cis{};
    cis[52] = 2, cis[53] = 3;
    drive_->WithState([&](sim::DriveState& s) {
      ASSERT_EQ(sim::ProgramNativePage(s, 50, 0, 0, header, stored), sim::NandResult::kOk);
      if (cis_block == 0xFF) return;
      ASSERT_EQ(sim::WriteBadBlockInfo(s, {{5}, {7}}), sim::NandResult::kOk);
      ASSERT_EQ(sim::WriteCisCopy(s, 4, cis), sim::NandResult::kOk);
    });
    AcceptInitCode(7, kReported);
    // A produced drive runs its swap code when the re-MP starts.
    drive_->WithState([](sim::DriveState& s) {
      s.mode = sim::ControllerMode::kSwapCode;
      s.id_page[kIdPageRunningCode] = kRunningSwapCode;
    });
    device_->ReadFlashID();
  }
};

TEST_F(SelfTestReMPTest, RunTimeBadBlocksStayOutOfTheFormalBitmap) {
  PlugProduced();
  platform::DebugCapture capture;
  ASSERT_EQ(Code(device_->DoExecInitCode_MP_ST(slc_.data(), native_.data(), SelfTestReMPForm{})),
            std::nullopt);
  EXPECT_TRUE(capture.Contains(u"[06]VX_ZONE_BLOCK(0x00, 0x05) is Run-Time Data Bad Block.\n"));
  EXPECT_TRUE(capture.Contains(u"[06]VX_ZONE_BLOCK(0x00, 0x07) is Run-Time Hidden Bad Block.\n"));
  // 5, 7 and 30 are taken in both lists: the SLC area is 0, 3, 6, 8 .. 13 (M =
  // 14) and the formal bitmap leaves out 1, 5, 7, 20, 30 and 40.
  EXPECT_EQ(Chunk0(63), Chunk(Range(0, 63, {1, 5, 7, 30})));
  const auto formal = Chunk(Range(0, 64, {1, 5, 7, 20, 30, 40}));
  EXPECT_EQ(Chunk0(0), formal);
  EXPECT_EQ(Chunk0(3), formal);
  EXPECT_EQ(formal[10], 0xFF);
  EXPECT_EQ(formal[12], 0xEE);
  EXPECT_EQ(formal[60], 0xFF);
  ExpectFinalBoot();
  EXPECT_TRUE(capture.Contains(u"[06][SLC_Good].VX_Zone_Block_Plane(0x00, 0x0D, 0x00)"));
  EXPECT_TRUE(capture.Contains(u"[06][8LC_Good].VX_Zone_Block_Plane(0x00, 0x0E, 0x00)"));
}

TEST_F(SelfTestReMPTest, RunTimeBadInformationUnreadable) {
  PlugProduced(0xFF);
  EXPECT_EQ(Code(device_->DoExecInitCode_MP_ST(slc_.data(), native_.data(), SelfTestReMPForm{})),
            63059u);
}

}  // namespace
}  // namespace qv::device
