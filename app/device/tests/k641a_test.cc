// CK641A on a simulated drive placed on a board port.
#include "device/k641a.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "device/device_exception.h"
#include "device/vendor_commands.h"
#include "jobs/port_globals.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "settings/didero_setting.h"
#include "sim_port_fixture.h"
#include "test_util.h"

namespace qv::device {
namespace {

// Runs CK641A against a simulated drive on one board port through opening, flash identification,
// reset, stop and run. The fixture owns the settings block and each device gets a plain pointer to
// it, so a device must not outlive its fixture. Tests prepare the drive's state or a recorded
// answer before the device reads it, then compare what the device holds with the commands sent and
// the state left in the drive. A subclass that replaces the card-mode lookup covers the ID read
// that tries several command forms.
constexpr int kPort = 3;

class K641ATest : public testing::SimPortFixture {
 protected:
  K641ATest() : settings_(std::make_unique<_stDIDeroSetting>()) {}

  // A drive with `ces` CEs and boot data that passes the checks.
  void Plug(std::uint8_t ces, std::uint8_t card_mode = 4) {
    auto config = Config(ces);
    config.boot_data = testing::ValidBootData(card_mode, 2, 4);
    ASSERT_TRUE(PlugDrive(kPort, config));
  }
  std::unique_ptr<CK641A> Device() {
    return std::make_unique<CK641A>(kPort, settings_.get(), clock_);
  }
  // Needs a plugged drive and comes before the open. The mode and the ID page byte change
  // together, because the simulator goes by the mode while the device learns the running code from
  // the ID page.
  void RunSwapCode() {
    drive_->WithState([](sim::DriveState& s) {
      s.mode = sim::ControllerMode::kSwapCode;
      s.id_page[kIdPageRunningCode] = kRunningSwapCode;
    });
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
};

TEST_F(K641ATest, ANewObjectHasTheDefaults) {
  settings_->CapacitySetting.BinCapacity[0] = 100;
  settings_->CapacitySetting.BinCapacity[1] = 90;
  settings_->CapacitySetting.BinCapacity[3] = 70;  // after a gap: not counted
  // Recorded before the device exists, so that the empty status checked below shows that
  // construction clears it for this port.
  jobs::RecordDgStatus(kPort, 0x91);
  auto device = Device();
  EXPECT_EQ(device->CardMode(), 1);
  EXPECT_EQ(device->ScsiTimeout(), 20);
  EXPECT_EQ(device->BinCount(), 2);
  EXPECT_FALSE(device->HasPageBuffer());
  EXPECT_TRUE(std::all_of(device->BootWorkArea().begin(), device->BootWorkArea().end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(jobs::LastDgStatus(kPort), std::nullopt);
  EXPECT_FALSE(device->ProgramFolder().empty());
}

TEST_F(K641ATest, OpenReadsIdBootDataAndPageLengthOfARomDrive) {
  Plug(2);
  auto device = Device();
  platform::DebugCapture capture;
  EXPECT_EQ(device->OpenDevice(), 0);  // no CIS: the drive runs its ROM code
  EXPECT_TRUE(
      capture.Contains(u"[3][ERROR][K641A_GetCISBlockData].Device not RUN in SWAP CODE !!\n"));
  EXPECT_EQ(device->IdPage()[0], 0x98);
  EXPECT_EQ(device->CardMode(), 4);
  // The length is in bytes: 4 sectors of 512 make 2,048.
  EXPECT_EQ(device->PageLength(), 4u * 512);
  EXPECT_TRUE(device->HasPageBuffer());
  EXPECT_EQ(device->CEMapMatch(), 1);
  // The value 2 passes the boot data check; the test of unreadable boot data puts 3 here and is
  // refused.
  EXPECT_EQ(device->BootData()[258], 2);
  EXPECT_EQ(device->Io().boot35_bit6, true);
}

TEST_F(K641ATest, OpenOnASwapCodeDriveReadsItsCIS) {
  Plug(1);
  RunSwapCode();
  auto device = Device();
  EXPECT_EQ(device->OpenDevice(), 0);  // the drive has no CIS stored
  EXPECT_EQ(device->CISBlockRead(), 0);
  EXPECT_EQ(device->CISInfo()[63], 0);
  // A uniform fill makes the stored CIS easy to recognise, and byte 63 stands out because it has
  // to arrive as fs_erase_repeat.
  std::vector<std::uint8_t> cis(1024, 0x3C);
  cis[63] = 3;
  // The recorder now answers the CIS command itself, so the second open of the same object
  // succeeds although the drive still has no CIS.
  recorder_->Answer(kOpReadCISInfo, cis);
  EXPECT_EQ(device->OpenDevice(), 1);
  EXPECT_EQ(device->CISBlockRead(), 1);
  EXPECT_EQ(device->IsRunningSwapCode(), 1);
  EXPECT_EQ(device->CISInfo()[0], 0x3C);
  EXPECT_EQ(device->Io().fs_erase_repeat, 3);
  EXPECT_TRUE(device->Io().cis_block_read);
}

TEST_F(K641ATest, UnreadableBootDataFailsTheOpenAndLeavesIt0xFF) {
  auto config = Config(1);
  auto boot = testing::ValidBootData(4, 2, 4);
  // One wrong byte is enough to reject the boot data as a whole: the device keeps none of it,
  // stays at card mode 1 and gets no page buffer.
  boot[258] = 3;
  config.boot_data = boot;
  ASSERT_TRUE(PlugDrive(kPort, config));
  auto device = Device();
  EXPECT_EQ(device->OpenDevice(), 0);
  EXPECT_EQ(device->CardMode(), 1);
  EXPECT_TRUE(std::all_of(device->BootData().begin(), device->BootData().end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_FALSE(device->HasPageBuffer());
}

TEST_F(K641ATest, RunningCodeStatusIsOnlyByte0x55) {
  Plug(1);
  auto device = Device();
  // The neighbours on both sides show that the test is for equality, not for a range.
  for (std::uint8_t value : {0x54, 0x55, 0x56}) {
    drive_->WithState([&](sim::DriveState& s) { s.id_page[kIdPageRunningCode] = value; });
    // Fetches the ID page again; without it the status would be judged on the page from the round
    // before.
    device->ReadFlashID();
    EXPECT_EQ(device->IsRunningSwapCode(), value == 0x55 ? 1 : 0) << int{value};
  }
}

// The flash ID and CE table of drives with 1, 2 and 4 CEs.
TEST_F(K641ATest, FlashIdAndCETableOfOneTwoAndFourCEs) {
  struct Case {
    std::uint8_t ces;
    std::uint8_t card_mode;
    // One bit for each CE from bit 0 up, so four CEs give 0x0F.
    std::uint8_t bitmap;
    int fitting;
    std::array<std::uint8_t, 4> table;
  } cases[] = {
      {1, 4, 0x01, 4, {0xF0, 0xFF, 0xFF, 0xFF}},
      {2, 5, 0x03, 5, {0x00, 0xFF, 0xFF, 0xFF}},
      {4, 6, 0x0F, 6, {0x00, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.ces});
    // The port must be free before the next drive is plugged; node_ is still unset in the first
    // round.
    table_.Clear(kPort);
    if (node_) tree_.Unplug(node_);
    Plug(c.ces, c.card_mode);
    auto device = Device();
    device->OpenDevice();
    EXPECT_EQ(device->ReadFlashID(), c.ces);
    std::uint8_t bitmap = 0;
    device->GetCEBitmap(&bitmap);
    EXPECT_EQ(bitmap, c.bitmap);
    EXPECT_EQ(device->CEMapMatch(), 1);
    EXPECT_EQ(device->GetFittingVXType(), c.fitting);
    std::array<std::uint8_t, 4> table{};
    EXPECT_EQ(GetVX641VXCETable(table, bitmap, device->CardMode()), 1);
    EXPECT_EQ(table, c.table);
    std::array<std::uint8_t, 6> id{};
    // CEs are numbered from 0, so this asks for the last one fitted.
    device->GetFlashIDOfCE(c.ces - 1, id.data(), 6);
    EXPECT_EQ(id, (std::array<std::uint8_t, 6>{0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51}));
    // Number 8 is out of range. The buffer still holds the ID from the call above, so the zeros
    // show that it is cleared and not left alone.
    device->GetFlashIDOfCE(8, id.data(), 6);
    EXPECT_EQ(id, (std::array<std::uint8_t, 6>{}));
  }
}

TEST_F(K641ATest, ResetReenumeratesTheDriveAndRestoresItsPortTag) {
  auto config = Config(1);
  config.boot_data = testing::ValidBootData(4, 2, 4);
  // The simulated drive loses its port tag over the reset, so a tag found afterwards must have
  // been written back by the device.
  config.clobber_port_tag = true;
  ASSERT_TRUE(PlugDrive(kPort, config));
  // The drive is away for 1,500 ms, so ResetDevice has to wait for it; at least 2,000 ms must have
  // passed on the test clock by the end.
  tree_.SetReenumerationGap(platform::Millis(1500));
  const std::array<std::uint8_t, 8> tag{'5', '2', '0', '_', '0', '3', '_', 'I'};
  drive_->WithState([&](sim::DriveState& s) { s.memory.Write(2, kPortTagAddress, tag); });
  auto device = Device();
  ASSERT_EQ(device->OpenDevice(), 0);
  EXPECT_NE(device->ResetDevice(kControlReset, 0), 0);
  EXPECT_EQ(drive_->Counters().resets, 1u);
  EXPECT_EQ(tree_.View(node_)->counters.reenumerations, 1);
  const auto stored =
      drive_->WithState([](sim::DriveState& s) { return s.memory.Bytes(2, kPortTagAddress, 8); });
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), stored.begin()))
      << clock_.Now().count() << " " << int{stored[0]} << " " << VendorOps(kOpWriteMemory);
  EXPECT_EQ(device->IdPage()[0], 0x98);  // read again after the reset
  EXPECT_GE(clock_.Now().count(), 2000);
}

TEST_F(K641ATest, StopSetsTheFlagsAndRunClearsTheStopFlag) {
  Plug(1);
  auto device = Device();
  // The abort flag is global and outlives the test, so it is cleared here and again at the end.
  jobs::g_PortAbortFlag[kPort].store(0);
  // Stop is called from a second thread, as a user interface would do while a job runs. The join
  // orders its writes before the checks below.
  std::thread ui([&] { device->Stop(); });
  ui.join();
  EXPECT_EQ(device->StopFlag(), 1);
  EXPECT_EQ(jobs::g_PortAbortFlag[kPort].load(), 1);
  platform::DebugCapture capture;
  // Run enters the job entry; a later step fails on this bare drive.
  try {
    device->Run();
    // Reached only if Run returns, which must not happen on a drive this bare.
    ADD_FAILURE() << "Run returned";
  } catch (const CTQDeviceException&) {
  }
  EXPECT_EQ(device->StopFlag(), 0);
  EXPECT_TRUE(capture.Contains(u"[3][INFO][DoMPJobs].======= Start MP ======= !!\n"));
  jobs::g_PortAbortFlag[kPort].store(0);
}

TEST_F(K641ATest, CloseFreesTheInitWorkBufferAndTheDeviceStringIsKept) {
  Plug(1);
  auto device = Device();
  EXPECT_EQ(device->SetDeviceString(u"SN0001"), u"SN0001");
  EXPECT_EQ(device->GetDeviceString(), u"SN0001");
  device->OpenDevice();
  device->CloseDevice();
  EXPECT_FALSE(device->HasInitWorkBuffer());
}

// A drive with no container or image files in the program folder: the flash
// check finds no card mode and the MP sequence fails with a job failure.
TEST_F(K641ATest, StepsWithoutImageFilesFailCleanly) {
  Plug(1);
  auto device = Device();
  // An unknown flash is a plain 0 here, whereas the full sequence below reports its failure by an
  // exception.
  EXPECT_EQ(device->CheckFlashID(1), 0);
  EXPECT_THROW(device->DoMP(), CTQDeviceException);
}

// A device whose read-ID code loads and whose card-mode table knows the flash
// from the `known_after`-th lookup on.
class KnownFlashDevice : public CK641A {
 public:
  KnownFlashDevice(_stDIDeroSetting* settings, platform::Clock& clock, int known_after)
      : CK641A(kPort, settings, clock), known_after_(known_after) {}
  int LoadReadFlashIDBin() override { return 1; }
  // Counts each lookup and reports a match once the count reaches known_after_: with 5, four
  // lookups fail and the fifth succeeds.
  int FindCardModeBinByFlashID(int) override { return ++lookups_ >= known_after_ ? 1 : 0; }
  int lookups_ = 0;

 private:
  int known_after_;
};

TEST_F(K641ATest, ThoroughIdReadTriesTheCommandFormsUntilTheFlashIsKnown) {
  Plug(2);
  KnownFlashDevice device(settings_.get(), clock_, 5);
  EXPECT_EQ(device.ReadFlashIDWithVariants(), 2);
  EXPECT_EQ(device.lookups_, 5);
  const auto cdbs = recorder_->Cdbs();
  // One lookup follows each command, so a match on the fifth ends the search at the second try of
  // form 2: 3 + 2 = 5.
  ASSERT_EQ(cdbs.size(), 5u);  // form 1 three times, then form 2
  EXPECT_EQ(cdbs[0].size(), 12u);
  EXPECT_EQ(cdbs[0][5], 0x0E);
  EXPECT_EQ(cdbs[3][5], 0x04);
  EXPECT_EQ(cdbs[3][6], 0x44);
}

TEST_F(K641ATest, ThoroughIdReadEndsOnAnEmptyIdAndWithoutReadIdCodeReadsNothing) {
  Plug(1);
  // A threshold of 1,000 is out of reach, so the search runs through all its attempts.
  KnownFlashDevice unknown(settings_.get(), clock_, 1000);
  EXPECT_EQ(unknown.ReadFlashIDWithVariants(), 1);  // 18 attempts, then the last page
  EXPECT_EQ(recorder_->Cdbs().size(), 18u);
  // No read-ID code in the device's program folder: no command.
  class NoReadIdDevice : public CK641A {
   public:
    using CK641A::CK641A;
    // Points the device at an empty folder, so the real loader, which this class does not replace,
    // finds no read-ID code.
    void SetProgramFolder(std::u16string folder) { m_strProgramFolder = std::move(folder); }
  };
  platform_test::TempDir folder;
  NoReadIdDevice device(kPort, settings_.get(), clock_);
  device.SetProgramFolder(platform::WindowsPath(folder.path()) + u"\\");
  EXPECT_EQ(device.ReadFlashIDWithVariants(), 0);
  // The recorder still holds the 18 commands of the first device, so an unchanged total means that
  // this one sent none.
  EXPECT_EQ(recorder_->Cdbs().size(), 18u);
}

}  // namespace
}  // namespace qv::device
