// Re-MP of CK641A on simulated produced drives of two flash profiles: both
// forms end to end, every failure the flows name with its code and rollback,
// and the capacity planning with hand-computed values. The steps of other
// flows are stood in by ReMPDevice (remp_fixture.h).
#include <gtest/gtest.h>

#include "device/cdb_command.h"
#include "remp_fixture.h"

namespace qv::device {
namespace {

using testing::Outcome;
using testing::ReMPDevice;
using testing::Stand;

// Drives DoExecInitCode_ReMP, without an argument for the bitmap refresh and with a card mode for
// the full re-MP, and checks what reached the simulated drive and which steps of the device ran. A
// test plugs a drive, changes its boot data, the settings or the faults, builds a device whose
// Stand fixes the stood-in results, and compares the outcome of Run with nullopt or with a code
// and rollback flag. The init code modes collect in modes_ across runs, so loops that check them
// clear them first. The capacity tests at the end need no drive: they fill the boot and CIS
// buffers by hand and call the planning methods directly.
class ReMPTest : public testing::ReMPFixture {
 public:  // for the arrange steps of the case tables
  using ReMPFixture::AcceptInitCodes;
  using ReMPFixture::drive_;
  using ReMPFixture::settings_;
  using ReMPFixture::WriteContainer;
};

// --- Slot 9: the bitmap refresh with init code I ------------------------------------

TEST_F(ReMPTest, RefreshRunsInitCodeITwiceWithTheDrivesBootBlocks) {
  for (const auto& flash : {testing::kOneWayFlash, testing::kTwoWayFlash}) {
    SCOPED_TRACE(flash.name);
    // modes_ belongs to the fixture and grows with each init code run, so without this the second
    // profile would be compared with the modes of both.
    modes_.clear();
    PlugForReMP(flash);
    const auto before = drive_->WithState([](sim::DriveState& s) { return s.boot_data; });
    auto device = Device();
    EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(); }), std::nullopt);
    EXPECT_EQ(device->CardMode(), flash.card_mode);
    // The first run uses mode 5 and the last one mode 6, the value for a drive whose byte 36 has
    // bit 3 clear.
    EXPECT_EQ(modes_, (std::vector<std::uint8_t>{5, 6}));
    EXPECT_EQ(device->init_entry_runs, 1);
    EXPECT_TRUE(JumpedToRom());
    EXPECT_EQ(device->progress, (std::vector<std::uint32_t>{12471}));
    // Byte 73 gives the size of the bitmap in 512-byte sectors.
    EXPECT_EQ(device->read_bitmap_size, before[73] * 512u);
    EXPECT_EQ(device->rewritten_first_byte, 0x77);  // the bitmap that was read
    EXPECT_EQ(device->ce_counts, (std::vector<int>{flash.ces}));
    // One boot buffer of TotalECCSectorNum x 1,024 bytes, carrying the drive's
    // boot blocks and byte 42 bit 1 over the CE-table rebuild.
    const auto uploads = CdbsOf(kOpSetBootInfo);
    ASSERT_EQ(uploads.size(), 1u);
    // CDB byte 8 counts 512-byte sectors while boot byte 256 counts units of 1,024 bytes, hence
    // the factor two: 8 units are sent as 16 sectors.
    EXPECT_EQ(uploads[0][8], before[256] * 2);
    const auto upload = LastUpload();
    EXPECT_TRUE(std::equal(before.begin() + 304, before.begin() + 336, upload.begin() + 304));
    EXPECT_EQ(upload[42] & 0x02, before[42] & 0x02);
    // The drive ran its swap code: it was ejected first.
    EXPECT_EQ(tree_.View(node_)->counters.ejects, 1);
    tree_.Unplug(node_);
  }
}

TEST_F(ReMPTest, TheLastInitCodeIModeFollowsByte36) {
  PlugForReMP();
  // Bit 3 of byte 36 turns the last run from mode 6 into mode 4; the first run stays at mode 5.
  drive_->WithState([](sim::DriveState& s) { s.boot_data[36] |= 0x08; });
  auto device = Device();
  EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(); }), std::nullopt);
  EXPECT_EQ(modes_, (std::vector<std::uint8_t>{5, 4}));
}

TEST_F(ReMPTest, AMovedBitmapBlockIsSentAgain) {
  PlugForReMP();
  auto device = Device({.move_bitmap_block = true});
  EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(); }), std::nullopt);
  // One upload precedes the first init code run. The second is needed because the boot buffer
  // already sent still names the old bitmap block; byte 273 of the new one must carry the moved
  // number.
  ASSERT_EQ(CdbsOf(kOpSetBootInfo).size(), 2u);
  EXPECT_EQ(LastUpload()[273], testing::kBitmapBlock1 + 3);
  EXPECT_EQ(modes_, (std::vector<std::uint8_t>{5, 6}));
}

// One failing run: stand sets the results of the stood-in steps when the device is built, arrange
// then changes the plugged drive or the settings, and expected holds the code and the rollback
// flag. jumped tells whether the flow had already jumped to ROM when it failed, which pins the
// failure to a place in the order of steps.
struct FailureCase {
  const char* what;
  Stand stand;
  std::function<void(ReMPTest&)> arrange;
  Outcome expected;
  bool jumped;
};

// For rows whose Stand alone causes the failure. An empty std::function would throw when the loop
// calls it.
void Nothing(ReMPTest&) {}

TEST_F(ReMPTest, RefreshFailures) {
  const FailureCase cases[] = {
      {"boot data", {}, [](ReMPTest& t) { t.FailOp(kOpGetBootInfo); }, {61121, false}, false},
      {"bad-list count", {.read_bitmap = 0}, Nothing, {62571, true}, false},
      {"CE table", {.prepare = 0}, Nothing, {61112, true}, true},
      {"retry code", {.init_bin = 0}, Nothing, {61113, true}, true},
      {"boot buffer", {}, [](ReMPTest& t) { t.FailOp(kOpSetBootInfo); }, {63060, false}, true},
      {"init code I entry", {}, [](ReMPTest& t) { t.WriteContainer({{"I2", 1, testing::kInitCodeII}}); },
       {61106, false}, true},
      {"init code I refused", {}, [](ReMPTest& t) { t.drive_->Behaviours().Clear(); },
       {61102, false}, true},
      {"stop", {.stop_on_progress = 12471}, Nothing, {62514, true}, true},
      {"boot data after init code I", {}, [](ReMPTest& t) { t.FailOp(kOpGetBootInfo, 1); },
       {62527, true}, true},
      {"rewrite", {.rewrite = 0}, Nothing, {62571, true}, true},
      {"last init code I run",
       {},
       [](ReMPTest& t) {
         // The registered behaviours are what lets init codes run, so they are cleared before mode
         // 5 alone is accepted. The first run then passes and the last one, in mode 6, is refused.
         t.drive_->Behaviours().Clear();
         t.AcceptInitCodes([](std::uint8_t mode) { return mode == 5; });
       },
       {61102, false}, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlugForReMP();
    auto device = Device(c.stand);
    // Runs after the drive is plugged and the device built, so the faults it sets meet the
    // commands of the flow under test.
    c.arrange(*this);
    EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(); }), c.expected);
    EXPECT_EQ(JumpedToRom(), c.jumped);
    tree_.Unplug(node_);
  }
}

// --- Slot 8: the full re-MP -------------------------------------------------------

TEST_F(ReMPTest, FullReMPRunsInitCodeIIWithTheHiddenQueue) {
  for (const auto& flash : {testing::kOneWayFlash, testing::kTwoWayFlash}) {
    SCOPED_TRACE(flash.name);
    modes_.clear();
    init_two_ = 0;
    PlugForReMP(flash);
    auto device = Device();
    // 255 stands for no card mode in the argument, so the choice falls to the settings and the
    // stored mode.
    EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(255); }), std::nullopt);
    EXPECT_EQ(device->CardMode(), flash.card_mode);  // OptimizeType 2 keeps the stored mode
    EXPECT_EQ(modes_, (std::vector<std::uint8_t>{5}));
    EXPECT_EQ(init_two_, 1);
    EXPECT_EQ(device->progress, (std::vector<std::uint32_t>{12471, 12472}));
    EXPECT_EQ(device->selections, 0);
    // Init code II: 3,072 bytes in 6 sectors, after the boot buffer of init
    // code I with the boot information and the hidden free queue put in.
    const auto cmd04 = CdbsOf(0x04);
    ASSERT_EQ(cmd04.size(), 1u);
    EXPECT_EQ(cmd04[0][8], 6);
    ASSERT_EQ(CdbsOf(kOpSetBootInfo).size(), 2u);
    const auto upload = LastUpload();
    EXPECT_EQ(upload[84], 255);              // hidden count 300, capped
    EXPECT_EQ(upload[42] & 0x20, 0x20);
    EXPECT_EQ(upload[82], 0);                // system reserve of the CIS
    EXPECT_EQ(upload[83], 4);
    // Bytes 80-81 are high byte first: the reserve of 4 plus the low byte of the hidden count, 300
    // & 0xFF = 44, gives 48. Byte 84 above holds the capped count instead.
    EXPECT_EQ(upload[80] * 256 + upload[81], 4 + (300 & 0xFF));
    // Both ends of the queue area, bytes 1,280 to 2,047, are checked. With values counting up from
    // 1, the last of the 768 bytes is 768 cut to eight bits, which is 0.
    EXPECT_EQ(upload[1280], 1);
    EXPECT_EQ(upload[2047], static_cast<std::uint8_t>(768));
    EXPECT_EQ(PortTag(), std::vector<std::uint8_t>(32, 0x5C));  // kept over init code II
    tree_.Unplug(node_);
  }
}

TEST_F(ReMPTest, TheInitCodeIIUploadStaysInsideTheBufferThatWasSent) {
  PlugForReMP();
  // Init code I leaves boot data that asks for twice the boot buffer.
  const std::vector<std::uint8_t> prefix(testing::kInitCodeI.begin(), testing::kInitCodeI.begin() + 8);
  // The match includes the first eight bytes of init code I, so the changed byte 256 is in place
  // before the flow builds the upload for init code II.
  drive_->RegisterInitBehaviour(sim::InitCodeKind::kInitI, sim::ExecMatch{0x03, 0xA000, {}, prefix},
                                [](sim::InitContext& ctx) {
                                  ctx.state.boot_data[256] = 16;
                                  return sim::ExecOutcome::Ok();
                                });
  auto device = Device();
  EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(255); }), std::nullopt);
  const auto uploads = CdbsOf(kOpSetBootInfo);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0][8], 16);  // 8 x 1,024 bytes
  EXPECT_EQ(uploads[1][8], 16);  // not 32: the buffer holds 8,192 bytes
}

TEST_F(ReMPTest, CardModeChoice) {
  struct Case {
    const char* what;
    int argument;
    std::uint8_t optimize;
    std::uint8_t forced;
    std::uint8_t byte32;
    int expected;
  };
  // A forced type wins over the argument, and the argument over the stored mode, where byte 32 of
  // 0x40 gives mode 4. The last two rows let OptimizeType 0 or 1 make the choice, which ignores
  // the stored mode: 0x44 still ends in mode 1.
  const Case cases[] = {
      {"argument", 5, 2, 0, 0x40, 5},
      {"forced", 5, 2, 7, 0x40, 7},
      {"stored", 255, 2, 0, 0x40, 4},
      {"fitting", 255, 0, 0, 0x40, 4},  // one CE, two planes
      {"speed without flag", 255, 1, 0, 0x44, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlugForReMP();
    drive_->WithState([&](sim::DriveState& s) { s.boot_data[32] = c.byte32; });
    settings_->FlashSetting.OptimizeType = c.optimize;
    settings_->FlashSetting.ChangeOptimize = 1;
    settings_->DIDeroOption.ForceMPVXType = c.forced;
    // A selection of 255 changes nothing, so the mode checked below is the one chosen before the
    // selection step.
    auto device = Device({.select = 255});
    EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(c.argument); }), std::nullopt);
    EXPECT_EQ(device->CardMode(), c.expected);
    // The selection step is skipped when a type is forced or OptimizeType is 2, and runs once
    // otherwise.
    EXPECT_EQ(device->selections, c.forced != 0 || c.optimize == 2 ? 0 : 1);
    tree_.Unplug(node_);
  }
}

TEST_F(ReMPTest, AChangedCardModeRunsInitCodeIAgainAndWritesTheStoredBitmap) {
  PlugForReMP();
  settings_->FlashSetting.ChangeOptimize = 1;
  settings_->FlashSetting.OptimizeType = 1;
  settings_->FlashSetting.ForceFlash = 1;
  settings_->FlashSetting.CENum = 2;
  auto device = Device({.select = 5});
  EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(4); }), std::nullopt);
  EXPECT_EQ(device->CardMode(), 5);
  // The second run belongs to the new card mode and uses mode 1, not the 6 or 4 that ends a
  // refresh.
  EXPECT_EQ(modes_, (std::vector<std::uint8_t>{5, 1}));
  // The CE table is built first for the one CE of the drive, then again after the change with the
  // CENum of 2 that ForceFlash imposes.
  EXPECT_EQ(device->ce_counts, (std::vector<int>{1, 2}));
  EXPECT_EQ(device->written_bitmap_byte, testing::kStoredBitmapByte);
  EXPECT_EQ(CdbsOf(kOpSetBootInfo).size(), 3u);
}

TEST_F(ReMPTest, NoChangeRestoresTheTrialBootInformation) {
  PlugForReMP();
  settings_->FlashSetting.ChangeOptimize = 1;
  settings_->FlashSetting.OptimizeType = 1;
  // Read before the run, since the selection tries card modes in the boot buffer. When it settles
  // on the current mode 4, the last upload must carry this byte again and the card mode table must
  // be back at 0xFF.
  const std::uint8_t original = drive_->WithState([](sim::DriveState& s) { return s.boot_data[100]; });
  auto device = Device({.select = 4});  // the current mode: no change
  EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(4); }), std::nullopt);
  EXPECT_EQ(device->selections, 1);
  EXPECT_EQ(LastUpload()[100], original);
  EXPECT_EQ(device->CardModeTableData().Params.ZonesPerCE1P[0], 0xFF);
}

TEST_F(ReMPTest, FullReMPFailures) {
  // Turns the selection step on. Together with a select of 5, which differs from the stored mode
  // 4, it leads the flow into its card mode change.
  auto change = [](ReMPTest& t) {
    t.settings_->FlashSetting.ChangeOptimize = 1;
    t.settings_->FlashSetting.OptimizeType = 1;
  };
  // The rollback flag depends on the step as well as the code: 61112 asks for rollback when the
  // first CE table fails, but not when the rebuild after a card mode change does.
  const FailureCase cases[] = {
      {"flash filter",
       {},
       [](ReMPTest& t) {
         t.settings_->OtherSetting.FlashType = 1;
         std::u16string id = u"ECD7";
         std::copy(id.begin(), id.end(), t.settings_->OtherSetting.FlashID);
       },
       {62578, true}, false},
      {"boot data", {}, [](ReMPTest& t) { t.FailOp(kOpGetBootInfo); }, {61121, false}, false},
      {"CIS options", {.cis = 0}, Nothing, {61126, true}, false},
      {"bitmap", {.read_bitmap = 0}, Nothing, {62571, true}, false},
      {"stored bitmap",
       {},
       [](ReMPTest& t) {
         t.drive_->WithState([](sim::DriveState& s) {
           // Both blocks are erased so that neither can supply the stored bitmap.
           sim::EraseNativeBlock(s, testing::kBitmapBlock1);
           sim::EraseNativeBlock(s, testing::kBitmapBlock2);
         });
       },
       {63053, false}, true},
      {"boot buffer after the change", {.select = 5},
       [&](ReMPTest& t) { change(t), t.FailOp(kOpSetBootInfo, 1); }, {63072, false}, true},
      {"CE table after the change", {.prepare_after_change = 0, .select = 5}, change,
       {61112, false}, true},
      {"bitmap write after the change", {.select = 5, .write_bitmap = 0}, change,
       {63058, false}, true},
      {"hidden blocks", {.reserve = 0}, Nothing, {61114, true}, true},
      {"init code II entry", {},
       [](ReMPTest& t) { t.WriteContainer({{"I1", 0, testing::kInitCodeI}}); }, {61107, false},
       true},
      {"init code II",
       {},
       [](ReMPTest& t) {
         t.drive_->Behaviours().Clear();
         t.AcceptInitCodes(nullptr, false);
       },
       {61110, false}, true},
      {"boot data after init code II", {}, [](ReMPTest& t) { t.FailOp(kOpGetBootInfo, 3); },
       {61122, true}, true},
      {"capacity", {.capacity_blocks = 4097},
       [](ReMPTest& t) { t.settings_->CapacitySetting.Type = 3; }, {62552, true}, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlugForReMP();
    *settings_ = _stDIDeroSetting{};
    // The settings outlive a case, so they are cleared of the previous arrange step. What each run
    // needs, the path of the init code container, the stored card mode and the flash type, then
    // has to be set again before the next arrange step.
    const std::u16string name = platform::FromUtf8(sub_ + "\\MP.bin");
    std::copy(name.begin(), name.end(), settings_->DIDeroOption.MPBinFileName);
    settings_->FlashSetting.OptimizeType = 2;
    settings_->OtherSetting.FlashType = 2;
    auto device = Device(c.stand);
    c.arrange(*this);
    EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(255); }), c.expected);
    EXPECT_EQ(JumpedToRom(), c.jumped);
    if (c.expected.code == 62578) {
      EXPECT_EQ(device->FilterMismatch(), 1);
    }
    if (c.expected.code == 61110) {  // the clobbered tag is not written back
      EXPECT_EQ(PortTag(), std::vector<std::uint8_t>(32, 0xCC));
    }
    tree_.Unplug(node_);
  }
}

TEST_F(ReMPTest, ASelfTestDeviceTakesTheSelfTestFlow) {
  PlugForReMP();
  settings_->DIDeroOption.CheckSelfTestDevice = 1;
  settings_->CapacitySetting.Type = 3;
  // With capacity type 3, far fewer blocks (4,097) already fail the normal flow with 62552.
  // Success here shows that the self-test flow does not make that check.
  auto device = Device({.capacity_blocks = 999999});
  EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(255); }), std::nullopt);
  EXPECT_EQ(device->self_tests, 1);
  EXPECT_EQ(device->init_two_runs, 1);
  EXPECT_EQ(device->read_bitmap_size, 0u);  // no bitmap read
  EXPECT_EQ(device->progress, (std::vector<std::uint32_t>{12472}));
  EXPECT_FALSE(JumpedToRom());
  // The self-test flow's own failure goes out unchanged.
  auto failing = Device({.self_test_failure = CTQDeviceException(true, 63056)});
  EXPECT_EQ(Run([&] { failing->DoExecInitCode_ReMP(255); }), (Outcome{63056, true}));
}

TEST_F(ReMPTest, TheClockBytesFollowAHighSpeedLink) {
  for (std::uint8_t speed : {2, 3}) {
    SCOPED_TRACE(speed);
    PlugForReMP();
    auto record = std::make_unique<UsbDeviceRecord>();
    // The record is read back first so that only the speed changes and the rest of the plugged
    // port stays as it was.
    ASSERT_TRUE(table_.Read(kPort, *record));
    record->ConnectionInfo.Speed = speed;
    ASSERT_TRUE(table_.Place(kPort, *record));
    auto device = Device();
    EXPECT_EQ(Run([&] { device->DoExecInitCode_ReMP(255); }), std::nullopt);
    EXPECT_EQ(device->recalibrations, speed == 2 ? 1 : 0);
    tree_.Unplug(node_);
  }
}

// --- Capacity planning ----------------------------------------------------------------

class CapacityPlanTest : public ::testing::Test {
 protected:
  // The 1,234 blocks mark the stood-in capacity calculation: CapacityBlocks() shows them only for
  // the capacity types that ask for it.
  ReMPDevice Device() { return ReMPDevice(0, &settings_, clock_, {.capacity_blocks = 1234}); }
  _stDIDeroSetting settings_{};
  platform::FakeClock clock_;
};

TEST_F(CapacityPlanTest, FreeQueueCountsAndLogQueue) {
  struct Case {
    std::uint8_t type;
    int force_log_q;
    std::uint8_t data_q, hidden_q, log_num;
    std::uint16_t hidden;
    std::uint16_t sum;       // bytes 80-81
    std::uint8_t byte84, byte102, cis18;
    std::int32_t capacity;   // set by the capacity type
  };
  // Without ForceLogQ, bytes 80-81 are the hidden count plus the reserve in CIS byte 52: 10 + 4 =
  // 14. With it, a nonzero DataQ replaces the hidden count (20 + 4 = 24) and a nonzero HiddenQ the
  // reserve (50 + 44, the low byte of 300). 200 + 250 = 450 is cut to 384. A LogNum of 0 leaves
  // CIS byte 18 alone.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 10, 14, 10, 0, 0x55, 0},
      {1, 0, 0, 0, 0, 10, 14, 10, 1, 0x55, 1234},
      {3, 1, 20, 0, 9, 10, 24, 20, 0, 9, 1234},   // DataQ 20 counts in bytes 80-81
      {4, 1, 0, 50, 0, 300, 50 + 44, 44, 0, 0x55, 1234},
      {2, 1, 200, 250, 0, 0, 384, 200, 0, 0x55, 0},  // at most 384
      {5, 0, 0, 0, 0, 10, 0xFFFF, 0xEE, 0xEE, 0x55, 0},  // nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    settings_.CapacitySetting.Type = c.type;
    settings_.DIDeroOption.ForceLogQ = c.force_log_q;
    settings_.DIDeroOption.DataQ = c.data_q;
    settings_.DIDeroOption.HiddenQ = c.hidden_q;
    settings_.DIDeroOption.LogNum = c.log_num;
    ReMPDevice device = Device();
    // The filler makes untouched bytes visible; the row of type 5 expects to find all of it
    // unchanged.
    device.Boot().fill(0xEE);
    device.Boot()[80] = device.Boot()[81] = 0xFF;
    device.Cis()[52] = 4;
    device.Cis()[18] = 0x55;
    device.SetHidden(c.hidden);
    device.PrepareCapacityInfo();
    EXPECT_EQ(device.Boot()[80] * 256 + device.Boot()[81], c.sum);
    EXPECT_EQ(device.Boot()[84], c.byte84);
    EXPECT_EQ(device.Boot()[102], c.byte102);
    EXPECT_EQ(device.Cis()[18], c.cis18);
    EXPECT_EQ(device.CapacityBlocks(), c.capacity);
  }
}

TEST_F(CapacityPlanTest, CapacityMinimum) {
  struct Case {
    std::uint8_t type;
    int hidden_area;
    std::uint16_t good;
    std::int32_t capacity_blocks;
    int expected;
  };
  // 8 sectors per page, 256 pages per block: one block is one megabyte.
  const Case cases[] = {
      {3, 1, 7500, 0, 1}, {3, 1, 7499, 0, 0},  // Min 7,000 + hidden 500
      {3, 0, 7000, 0, 1}, {3, 0, 6999, 0, 0},
      {1, 0, 100, 100, 1}, {4, 0, 100, 101, 0},
      {2, 0, 0, 5, 1},     {6, 0, 0, 5, 1},
  };
  // Type 3 compares the megabytes of the good blocks with Min, plus the hidden area when enabled.
  // Types 1 and 4 compare good blocks with the planned blocks, so 100 against 100 passes and 100
  // against 101 fails. Types 2 and 6 pass even with no good block.
  settings_.CapacitySetting.Min = 7000;
  settings_.PartitionSetting.HiddenAreaSize = 500;
  for (const Case& c : cases) {
    // Converted to int because a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(::testing::Message() << int{c.type} << " " << c.good);
    settings_.CapacitySetting.Type = c.type;
    settings_.PartitionSetting.EnableHiddenArea = c.hidden_area;
    ReMPDevice device = Device();
    // Bit 3 of byte 38 moves the pages per block from bytes 52-53 to bytes 54-55, high byte first:
    // 0x0100 is 256. Bytes 52-53 are zeroed so that reading the wrong pair would show.
    device.Boot()[38] = 0x08;
    device.Boot()[54] = 0x01;  // 256 pages per block (byte 38 bit 3 form)
    device.Boot()[55] = 0x00;
    device.Boot()[52] = device.Boot()[53] = 0;
    device.Boot()[57] = 8;
    // The good block count is stored high byte first: 7,499 is 0x1D4B, so byte 98 gets 0x1D and
    // byte 99 gets 0x4B.
    device.Boot()[98] = static_cast<std::uint8_t>(c.good >> 8);
    device.Boot()[99] = static_cast<std::uint8_t>(c.good);
    device.SetCapacityBlocks(c.capacity_blocks);
    EXPECT_EQ(device.CheckCapacityMinimum(), c.expected);
  }
}

TEST_F(CapacityPlanTest, LargeFlashDoesNotWrapTheCapacity) {
  settings_.CapacitySetting.Type = 3;
  settings_.CapacitySetting.Min = 60000;
  ReMPDevice device = Device();
  // With bit 3 clear the page count comes from bytes 52-53: 0x0900 is 2,304 pages. At 64 sectors
  // each, a block has 147,456 sectors, or 72 MB, and 30,000 blocks make the 2,160,000 MB.
  device.Boot()[38] = 0;
  device.Boot()[52] = 0x09;  // 2,304 pages per block
  device.Boot()[53] = 0x00;
  device.Boot()[57] = 64;
  device.Boot()[98] = 0x75;  // 30,000 blocks: 2,160,000 MB, past 32 bits before the shift
  device.Boot()[99] = 0x30;
  EXPECT_EQ(device.CheckCapacityMinimum(), 1);
}

}  // namespace
}  // namespace qv::device
