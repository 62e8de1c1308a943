// The MP sequence of the engine-driven device class around a stood-in engine
// run: the passes the reconnection asks for, the swap-code erase form, the
// checks before MP, the small overrides, the reset and the rollback, on
// simulated drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dg_bin_fixture.h"
#include "jobs/packed_text.h"
#include "jobs/port_globals.h"
#include "device/device_exception.h"
#include "device/device_io.h"
#include "device/stored_mp_record.h"
#include "device/vendor_commands.h"
#include "format_drive_fixture.h"
#include "produced_drive_fixture.h"
#include "support/checkers.h"
#include "support/mem_disk.h"
#include "settings/didero_setting.h"

namespace qv::jobs {
namespace {

using Cdb = std::vector<std::uint8_t>;
namespace dt = device::testing;

// The engine run stood in: it counts its runs and lets the test make the drive
// stay away after the run.
class MPDg : public testing::TestDg {
 public:
  using TestDg::TestDg;
  std::function<void(int run)> on_engine;
  int engine_runs = 0;
  bool record_tail = true;
  std::vector<std::string> steps;

  int DoDGMP() override {
    ++engine_runs;
    steps.push_back("engine");
    if (on_engine) on_engine(engine_runs);
    return 1;
  }
  // The stood-in run writes nothing to prove (the board tests of the real
  // engine prove their drives).
  void ProveProducedDrive() override { steps.push_back("prove"); }
  void CopyTest() override {
    steps.push_back("copy");
    if (!record_tail) TestDg::CopyTest();
  }
  void DoFileSystemFormat() override {
    steps.push_back("format");
    if (!record_tail) TestDg::DoFileSystemFormat();
  }
  void DoEraseSwapCodeAfterMP() override {
    steps.push_back("erase");
    TestDg::DoEraseSwapCodeAfterMP();
  }
  int GetDevInfo(_stDevInfo* info, int mode) override {
    steps.push_back("info");
    return TestDg::GetDevInfo(info, mode);
  }
  // -1: the real identification; else its result.
  int identify = -1;
  int IdentifyDGFlash() override { return identify < 0 ? TestDg::IdentifyDGFlash() : identify; }
  void SetFilterMismatch(int mismatch) { m_nFilterMismatch = mismatch; }
  void SetRetryState(std::uint8_t state) { m_byRetryState = state; }
  std::uint8_t* KeptSortOut() { return m_pKeptSortOut->data(); }
};

class DgMP : public testing::DgDriveFixture {
 protected:
  // Makes the engine-driven object for the drive plugged on the port.
  MPDg& Make() { return MakeDevice<MPDg>(); }
  MPDg& PlugPlain(sim::DriveConfig config) {
    Plug(std::move(config));
    return Make();
  }
  // A drive an engine MP produced: its swap code boots after a reset.
  MPDg& PlugProduced() {
    sim::DriveConfig config = Config(dt::kOneWayFlash.ces);
    config.profile = dt::ProducedProfile(dt::kOneWayFlash);
    const sim::SwapCodeArea area = dt::TwoCopies();
    config.boot_data = dt::ProducedBootData(dt::kOneWayFlash, area);
    config.boot_data[35] |= 0x40;
    PlugWithoutDevice(config);
    const auto image = dt::SwapImage(area.image_sectors);
    drive_->WithState([&](sim::DriveState& s) {
      EXPECT_EQ(sim::WriteSwapCodeCopy(s, 0, image), sim::NandResult::kOk);
      EXPECT_EQ(sim::WriteSwapCodeCopy(s, 1, image), sim::NandResult::kOk);
      EXPECT_EQ(sim::WriteCisCopy(s, 4, dt::ProducedCis(0x01)), sim::NandResult::kOk);
    });
    drive_->PowerCycle();
    MPDg& dg = Make();
    dg.SetDgIdPage(dg.IdPage());
    return dg;
  }
  // Resets fail from now on (true) or pass again (false).
  void ResetsFail(bool fail) {
    drive_->ClearFaults();
    if (!fail) return;
    sim::FaultRule reset;
    reset.op = 0x02;
    reset.address = 3u;
    reset.times = 0;
    drive_->AddFault(reset);
  }
  static std::optional<std::uint32_t> Thrown(const std::function<void()>& step,
                                             bool* rollback = nullptr) {
    try {
      step();
    } catch (const device::CTQDeviceException& e) {
      if (rollback) *rollback = e.Rollback();
      return e.ErrorCode();
    }
    return std::nullopt;
  }
  std::vector<Cdb> AfterLast(std::uint8_t op) const {
    const auto all = recorder_->Cdbs();
    std::size_t last = all.size();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].size() > 1 && all[i][0] == 0xE0 && all[i][1] == op) last = i;
    return last == all.size() ? std::vector<Cdb>{} : std::vector<Cdb>(all.begin() + last + 1, all.end());
  }
};

// --- The passes of DoMP ------------------------------------------------------------------

TEST_F(DgMP, FailedReconnectionsRunTheEngineAgainUntilTheThirdFails) {
  struct Case {
    int failures;
    int runs;
    std::optional<std::uint32_t> code;
  };
  for (const Case& c : {Case{0, 1, {}}, Case{1, 2, {}}, Case{2, 3, {}}, Case{3, 3, 61108u}}) {
    SCOPED_TRACE(c.failures);
    MPDg& dg = PlugProduced();
    dg.on_engine = [&](int run) { ResetsFail(run <= c.failures); };
    bool rollback = false;
    EXPECT_EQ(Thrown([&] { dg.DoMP(); }, &rollback), c.code);
    EXPECT_EQ(dg.engine_runs, c.runs);
    EXPECT_EQ(dg.RetryState(), 255);
    if (c.code) {
      EXPECT_TRUE(rollback);
    } else {
      EXPECT_EQ(dg.steps.back(), "format");
      EXPECT_EQ(dg.steps[dg.steps.size() - 2], "copy");
    }
    ResetsFail(false);
  }
}

TEST_F(DgMP, ReconnectionRaisesTheRetryStateStepByStep) {
  MPDg& dg = PlugProduced();
  ResetsFail(true);
  dg.ReconnectDevice();
  EXPECT_EQ(dg.RetryState(), 1);
  dg.ReconnectDevice();
  EXPECT_EQ(dg.RetryState(), 2);
  EXPECT_EQ(Thrown([&] { dg.ReconnectDevice(); }), 61108u);
  EXPECT_EQ(dg.RetryState(), 255);
  // An erase MP has nothing to reconnect.
  dg.SetRetryState(0);
  dg.SetMPType(1);
  dg.ReconnectDevice();
  EXPECT_EQ(dg.RetryState(), 0);
}

TEST_F(DgMP, ReconnectionWaitsOnTheDevicesClock) {
  // A blank drive comes back in its ROM after each reset: waits of 1, 2 and
  // 3 s after the tries, besides the 2 s of each reset.
  MPDg& dg = PlugPlain(Config(1));
  const auto before = fake_clock_.Now();
  dg.ReconnectDevice();
  EXPECT_EQ(dg.RetryState(), 1);
  EXPECT_EQ(fake_clock_.Now() - before, platform::Millis(3 * 2000 + 1000 + 2000 + 3000));
}

TEST_F(DgMP, MicronPartRunsOnceWithoutReconnection) {
  MPDg& dg = PlugProduced();
  dg.SetBoot32(0x02);
  dg.SetBinFile(u"58201DE1H_0101.bin");
  ASSERT_EQ(dg.IsMicronFlashDG(), 1);
  dg.DoMP();
  EXPECT_EQ(dg.engine_runs, 1);
  EXPECT_TRUE(Sent(0x02).empty());  // no reset
  EXPECT_EQ(dg.RetryState(), 0);
}

TEST_F(DgMP, EachJobStartsFromAClearedState) {
  MPDg& dg = PlugProduced();
  dg.SetRetryState(2);
  dg.KeptSortOut()[0] = 0x5A;
  dg.KeptSortOut()[kSortOutAreaBytes - 1] = 0x5A;
  ResetsFail(true);
  dg.on_engine = [&](int run) { ResetsFail(run < 2); };
  dg.DoMP();  // from state 2 the first failure would have been the last
  EXPECT_EQ(dg.engine_runs, 2);
  EXPECT_EQ(dg.KeptSortOut()[0], 0);
  EXPECT_EQ(dg.KeptSortOut()[kSortOutAreaBytes - 1], 0);
}

TEST_F(DgMP, EraseFormShowsTheResultThenErasesTheSwapCode) {
  MPDg& dg = PlugProduced();
  settings_->DIDeroOption.bEraseFWCodeAfterMP = 1;
  ASSERT_EQ(dg.OpenDevice(), 1);
  dg.DoMP();
  EXPECT_EQ(dg.steps, (std::vector<std::string>{"engine", "prove", "info", "erase"}));
  // The port's final record was built before the erase.
  EXPECT_FALSE(ReadPackedText(dg.SavedPortMessage().MainText, 260).empty());
  dg.ResetDevice(3, 0);
  dg.ReadFlashID();
  EXPECT_EQ(dg.IsRunningSwapCode(), 0);
}

TEST_F(DgMP, PresenceProbesGoToThePortsOwnEntry) {
  MPDg& dg = PlugProduced();
  dg.DoMP();
  const auto cdbs = recorder_->Cdbs();
  ASSERT_GE(cdbs.size(), 3u);
  for (std::size_t i = cdbs.size() - 3; i < cdbs.size(); ++i) EXPECT_EQ(cdbs[i][0], 0x00);
}

// --- Formatting, update and writing ------------------------------------------------------

TEST_F(DgMP, FormatIsSkippedForEraseMPDisabledFormatAndMicronFlash) {
  struct Case {
    const char* name;
    int mp_type;
    int disabled;
    bool micron;
  };
  for (const Case& c : {Case{"erase MP", 1, 0, false}, Case{"disabled", 0, 1, false},
                        Case{"micron", 0, 0, true}}) {
    SCOPED_TRACE(c.name);
    sim::DriveConfig config = Config(1);
    if (c.micron) config.profile.flash_id = {0x2C, 0xA3, 0x60, 0x32, 0xC6, 0x00, 0x00, 0x00};
    MPDg& dg = PlugPlain(config);
    dg.record_tail = false;
    dg.SetMPType(c.mp_type);
    settings_->PartitionSetting.DisableFSFormat = c.disabled;
    ASSERT_EQ(dg.IsMicronFlashOfDevice(), c.micron ? 1 : 0);
    dg.DoFileSystemFormat();  // the format step would fail on this blank drive
    settings_->PartitionSetting.DisableFSFormat = 0;
  }
}

TEST_F(DgMP, WriteISPAndCISWritesOnlyForAnUpdate) {
  MPDg& dg = PlugProduced();
  for (int type : {0, 1, 2}) {
    dg.SetMPType(type);
    dg.WriteISPAndCIS();
  }
  EXPECT_TRUE(Sent(0x14).empty());
  EXPECT_TRUE(Sent(0x11).empty());
  dg.Stop();
  dg.SetMPType(1);
  dg.WriteISPAndCIS();  // an erase MP stops nothing here
  dg.SetMPType(0);
  EXPECT_EQ(Thrown([&] { dg.WriteISPAndCIS(); }), 62514u);
  g_PortAbortFlag[kPort].store(0);
}

TEST_F(DgMP, UpdateFailsForAnUnknownFlashOrAnUnreadableBoot) {
  MPDg& dg = PlugProduced();
  dg.SetMPType(3);
  bool rollback = true;
  EXPECT_EQ(Thrown([&] { dg.DoUpdateISPAndCIS(); }, &rollback), 63047u);  // no bin folder
  EXPECT_FALSE(rollback);
  dg.identify = 1;
  sim::FaultRule boot_read;
  boot_read.op = 0x22;
  boot_read.times = 0;
  drive_->AddFault(boot_read);
  rollback = true;
  EXPECT_EQ(Thrown([&] { dg.DoUpdateISPAndCIS(); }, &rollback), 61121u);
  EXPECT_FALSE(rollback);
  EXPECT_TRUE(Sent(0x02).empty());  // nothing written, no reconnection
}

// --- Copy test and format on the produced drive -------------------------------------------

// The produced drive with LUN 0 of 32 MiB in its CIS: the copy test writes and
// reads back part of it, then the formatter lays a FAT volume on it.
class DgMPFormat : public DgMP {
 protected:
  static constexpr std::uint32_t kLunSectors = 65536;

  class FormatDg : public MPDg {
   public:
    using MPDg::MPDg;
    std::vector<std::uint32_t> progress;
    void NotifyMPProgress(std::uint32_t code, std::intptr_t parameter) override {
      progress.push_back(code);
      MPDg::NotifyMPProgress(code, parameter);
    }
  };

  FormatDg& PlugWithLun() {
    sim::DriveConfig config = Config(dt::kOneWayFlash.ces);
    config.profile = dt::ProducedProfile(dt::kOneWayFlash);
    config.user_sectors = kLunSectors;
    const sim::SwapCodeArea area = dt::TwoCopies();
    config.boot_data = dt::ProducedBootData(dt::kOneWayFlash, area);
    config.boot_data[35] |= 0x40;
    config.boot_data[98] = 0x04;  // 1,024 user blocks of 64 sectors: room for the LUN
    config.boot_data[99] = 0x00;
    PlugWithoutDevice(config);
    std::array<std::uint8_t, 1024> cis = dt::ProducedCis(0x01);
    dt::LunLayout layout;
    layout.lun_sectors[0] = kLunSectors;
    layout.total = kLunSectors;
    const auto pia = dt::CisWithPia(layout);
    std::copy(pia.begin() + 512, pia.begin() + 672, cis.begin() + 512);
    const auto image = dt::SwapImage(area.image_sectors);
    drive_->WithState([&](sim::DriveState& s) {
      EXPECT_EQ(sim::WriteSwapCodeCopy(s, 0, image), sim::NandResult::kOk);
      EXPECT_EQ(sim::WriteSwapCodeCopy(s, 1, image), sim::NandResult::kOk);
      EXPECT_EQ(sim::WriteCisCopy(s, 4, cis), sim::NandResult::kOk);
    });
    drive_->PowerCycle();
    FormatDg& dg = MakeDevice<FormatDg>();
    dg.SetDgIdPage(dg.IdPage());
    dg.record_tail = false;
    auto& part = settings_->PartitionSetting;
    part.PartitionType = 0;
    part.Lun0FileSystem = 1;  // FAT16
    const std::u16string label = u"DGDRIVE";
    std::copy(label.begin(), label.end(), part.Lun0Label);
    settings_->OtherSetting.SpeedTest = 1;
    return dg;
  }
  std::vector<std::uint8_t> LunSectors() const {
    std::vector<std::uint8_t> out(kLunSectors * 512u);
    EXPECT_TRUE(drive_->ReadUserSectors(0, out));
    return out;
  }
  // The progress codes among `of` that the job reported, in order.
  using Codes = std::vector<std::uint32_t>;
  static Codes Marks(const FormatDg& dg, const Codes& of) {
    Codes marks;
    for (std::uint32_t code : dg.progress)
      if (std::find(of.begin(), of.end(), code) != of.end()) marks.push_back(code);
    return marks;
  }
  // LUN 0 read back from the drive holds a FAT volume fsck.fat finds clean.
  void ExpectCleanFatVolume() const {
    const auto sectors = LunSectors();
    volfmt_test::MemDisk disk(kLunSectors);
    disk.Write(0, sectors.data(), sectors.size());
    volfmt_test::ImageFiles volume(disk, 0, kLunSectors);
    const auto fsck = volume.FsckFat();
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
    EXPECT_TRUE(volfmt_test::FatVolumeClean(volume));
    EXPECT_EQ(std::string(sectors.begin() + 54, sectors.begin() + 62), "FAT16   ");
    EXPECT_EQ(sectors[510], 0x55);
    EXPECT_EQ(sectors[511], 0xAA);
  }
};

TEST_F(DgMPFormat, CopyTestThenFormatLeaveAVolumeFsckFindsClean) {
  FormatDg& dg = PlugWithLun();
  ASSERT_EQ(dg.OpenDevice(), 1);
  dg.DoMP();
  EXPECT_EQ(dg.steps, (std::vector<std::string>{"engine", "prove", "copy", "format"}));
  // The copy test's start and end, then the format's.
  const Codes all{12489, 12475, 12483, 12484};
  EXPECT_EQ(Marks(dg, all), all);
  EXPECT_GT(drive_->Counters().lba_sectors_written, 0u);
  ExpectCleanFatVolume();
}

TEST_F(DgMPFormat, UpdateInformationRewritesTheCisReconnectsAndFormats) {
  FormatDg& dg = PlugWithLun();
  ASSERT_EQ(dg.OpenDevice(), 1);
  dg.SetMPType(3);
  dg.identify = 1;  // the identification needs the bins; it has its own tests
  // The update reads the controller's clock under the plain init main.
  settings_->DIDeroOption.SkipDGFlag = 0x08;
  const auto init_main = testing::Image(512, 0x6A);
  WriteFile("Bin/InitMain.bin", init_main);
  WriteFile("Bin/AA01/InitMain.bin", init_main);
  Accept(sim::InitCodeKind::kInitMain, init_main);
  const std::size_t resets_before = Sent(0x02).size();
  dg.DoUpdateISPAndCIS();
  EXPECT_EQ(dg.steps, (std::vector<std::string>{"format"}));
  const Codes all{12494, 12474, 12483, 12484};  // writing, written, then the format
  EXPECT_EQ(Marks(dg, all), all);
  EXPECT_GT(Sent(0x02).size(), resets_before);  // the reconnection reset the drive
  EXPECT_EQ(dg.RetryState(), 255);

  // The drive boots its swap code again and its CIS now holds this station's record.
  FormatDg& after = MakeDevice<FormatDg>();
  ASSERT_EQ(after.OpenDevice(), 1);
  ASSERT_EQ(after.IsRunningSwapCode(), 1);
  std::array<std::uint8_t, device::kStoredRecordBytes> record{};
  device::UnscrambleStoredMPRecord(after.CISBlock(), record);
  EXPECT_EQ(device::ParseStoredMPRecord(record).tool_tag, u"QV520DIDero_201012D");
  ExpectCleanFatVolume();
}

// --- Checks before MP ---------------------------------------------------------------------

TEST_F(DgMP, ChecksBeforeMP) {
  struct Case {
    const char* name;
    int mp_type;
    bool force_rom;
    int force_flash;
    bool boot_data;
    bool signature;
    std::uint16_t vid;
    std::optional<std::uint32_t> code;
    bool rollback;
  };
  const Case cases[] = {
      {"force ROM", 0, true, 0, false, false, 0x1234, 62609u, false},
      {"forced ReMP", 2, false, 1, true, true, 0x1234, 62589u, false},
      {"ReMP of a station drive", 2, false, 0, true, false, 0x1234, 62572u, true},
      {"ReMP of an engine drive", 2, false, 0, true, true, 0x1234, {}, false},
      {"ReMP without boot data", 2, false, 0, false, false, 0x1234, {}, false},
      {"reserved VID", 0, false, 0, false, false, device::kReservedVendorId, 63034u, false},
      {"forced MP", 0, false, 1, false, false, 0x1234, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DriveConfig config = Config(1);
    if (c.boot_data) {
      config.boot_data = dt::ValidBootData(4, 2, 4);
      if (c.signature) std::copy_n("BOOTDG", 6, config.boot_data.begin() + 17);
    }
    MPDg& dg = PlugPlain(config);
    dg.SetMPType(c.mp_type);
    if (c.force_rom) dg.MutableIdPage()[143] = 1;
    settings_->FlashSetting.ForceFlash = c.force_flash;
    settings_->ProductInfo.VID = c.vid;
    bool rollback = false;
    EXPECT_EQ(Thrown([&] { dg.CheckBeforeMP(); }, &rollback), c.code);
    if (c.code) {
      EXPECT_EQ(rollback, c.rollback);
    }
  }
}

TEST_F(DgMP, FlashSupportByTheFlaggedIdBytes) {
  struct Case {
    std::array<std::uint8_t, 3> bytes;  // ID bytes 192..194
    bool supported;
  };
  const Case cases[] = {
      {{0x00, 0xA0, 0x80}, true},   // the flagged byte before the last
      {{0x00, 0x00, 0xA0}, true},   // the only flagged byte
      {{0x00, 0x00, 0x80}, false},  // flagged without bit 5
      {{0x00, 0x00, 0x00}, false},  // nothing flagged
      {{0x20, 0x00, 0x00}, false},  // bit 5 without the flag
      {{0xA0, 0x00, 0x80}, true},
      {{0x80, 0x00, 0xA0}, false},  // the byte before wins over the last
  };
  MPDg& dg = PlugPlain(Config(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    std::copy(c.bytes.begin(), c.bytes.end(), dg.MutableIdPage().begin() + 192);
    bool rollback = true;
    const auto code = Thrown([&] { EXPECT_EQ(dg.CheckFlashSupport(), 1); }, &rollback);
    EXPECT_EQ(code, c.supported ? std::nullopt : std::optional<std::uint32_t>(62585u));
    if (code) {
      EXPECT_FALSE(rollback);
    }
  }
}

TEST_F(DgMP, CEModeAgainstTheBootImage) {
  struct Case {
    std::uint8_t id138, image16;
    int unsupported;
  };
  MPDg& dg = PlugPlain(Config(1));
  for (const Case& c : {Case{0x01, 0x01, 0}, Case{0x03, 0x02, 0}, Case{0x01, 0x02, 1},
                        Case{0x00, 0xFF, 1}, Case{0xF0, 0x0F, 1}}) {
    SCOPED_TRACE(int{c.id138} * 256 + c.image16);
    dg.MutableIdPage()[138] = c.id138;
    dg.BootImage()[16] = c.image16;
    EXPECT_EQ(dg.IsCEModeUnsupported(), c.unsupported);
  }
}

TEST_F(DgMP, ValidCEBytesAreCountedWholeAndLeading) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;  // boot bytes 24..27
    int count;
  };
  MPDg& dg = PlugPlain(Config(1));
  for (const Case& c : {Case{{0xFF, 0xFF, 0xFF, 0xFF}, 0}, Case{{0x10, 0xFF, 0xFF, 0xFF}, 1},
                        Case{{0x10, 0x32, 0xFF, 0xFF}, 2}, Case{{0x10, 0xFF, 0x32, 0xFF}, 1},
                        Case{{0x01, 0x23, 0x45, 0x67}, 4}, Case{{0x0F, 0xF0, 0xFF, 0xFF}, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    std::copy(c.bytes.begin(), c.bytes.end(), dg.Boot().begin() + 24);
    EXPECT_EQ(dg.CountValidCENibbles(), c.count);
  }
  // The station's class counts nibbles of the same bytes.
  std::copy_n(std::array<std::uint8_t, 4>{0x10, 0x32, 0xFF, 0xFF}.begin(), 4, dg.Boot().begin() + 24);
  EXPECT_EQ(dg.CK641A::CountValidCENibbles(), 4);
}

// --- Reset and rollback -----------------------------------------------------------------------

TEST_F(DgMP, ResetReadsNoFlashIdAfterwardsAndKeepsThePortTag) {
  sim::DriveConfig config = Config(1);
  config.clobber_port_tag = true;  // a reset overwrites the tag area
  MPDg& dg = PlugPlain(config);
  dg.WritePortTag(u'1');
  std::array<std::uint8_t, 32> tag{};
  ASSERT_EQ(device::ReadMemory(tag, 32, dg.Io(), device::kPortTagAddress, device::kMemorySpaceWorking), 1);
  EXPECT_EQ(dg.ResetDevice(3, 0), 1);
  const auto after = AfterLast(0x02);
  for (const Cdb& cdb : after) EXPECT_NE(cdb[1], 0x10);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back()[1], 0x01);  // the tag written back
  std::array<std::uint8_t, 32> kept{};
  ASSERT_EQ(device::ReadMemory(kept, 32, dg.Io(), device::kPortTagAddress, device::kMemorySpaceWorking), 1);
  EXPECT_EQ(kept, tag);
  const auto resets = Sent(0x02);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0][4], 3);
  EXPECT_EQ(resets[0][5], 0);
}

class DgRollback : public DgMP {
 protected:
  // Boot blocks A (bytes 304-305) and B (320-321) of the boot image, two
  // planes, a flash family that takes the address-mode flag.
  MPDg& Ready() {
    MPDg& dg = PlugPlain(Config(1));
    settings_->DIDeroOption.ActionItem = 0;
    settings_->DIDeroOption.EraseBoot = 1;
    dg.SetMPType(0);
    dg.Boot()[33] = 0x02;
    dg.Boot()[32] = 0x45;
    auto& image = dg.BootImage();
    image[304] = 0x02, image[305] = 0x09;
    image[320] = 0x00, image[321] = 0x0C;
    std::array<std::uint8_t, 1> control{0x05};
    device::WriteMemory(control, 1, dg.Io(), 0xC829);
    return dg;
  }
  static Cdb Erase(std::uint8_t mode, std::uint8_t zone, std::uint8_t block) {
    return {0xE0, 0x13, mode, zone, block, 0, 0, 0, 0, 0};
  }
  std::vector<Cdb> Erases() const { return Sent(0x13); }
};

TEST_F(DgRollback, ErasesBothBootBlocksBetweenTheAddressModeSwitch) {
  MPDg& dg = Ready();
  const std::size_t before = recorder_->Cdbs().size();
  dg.DoRollback();
  // Each byte divided by the two planes, the plane from the low byte.
  EXPECT_EQ(Erases(), (std::vector<Cdb>{Erase(0x28, 0x01, 0x04), Erase(0x20, 0x00, 0x06)}));
  std::vector<std::uint8_t> order;
  const auto cdbs = recorder_->Cdbs();
  for (std::size_t i = before; i < cdbs.size(); ++i) {
    const Cdb& c = cdbs[i];
    if (c[1] == 0x01 && c[3] == 0xC8 && c[4] == 0x29) order.push_back(0x01);
    if (c[1] == 0x13) order.push_back(0x13);
    if (c[1] == 0x02) order.push_back(c[4] == 3 ? 0x02 : 0xEE);
  }
  EXPECT_EQ(order, (std::vector<std::uint8_t>{0x01, 0x13, 0x13, 0x01, 0x02}));
  std::array<std::uint8_t, 1> control{};
  ASSERT_EQ(device::ReadMemory(control, 1, dg.Io(), 0xC829, device::kMemorySpaceWorking), 1);
  EXPECT_EQ(control[0], 0x05);  // bit 7 cleared again, the rest kept
}

TEST_F(DgRollback, OtherFamiliesAndFourPlanes) {
  MPDg& dg = Ready();
  dg.Boot()[32] = 0x02;
  dg.Boot()[33] = 0x04;
  dg.DoRollback();
  EXPECT_EQ(Erases(), (std::vector<Cdb>{Erase(0x08, 0x00, 0x02), Erase(0x00, 0x00, 0x03)}));
}

TEST_F(DgRollback, CasesThatEraseNothing) {
  struct Case {
    const char* name;
    std::function<void(MPDg&, _stDIDeroSetting&)> set;
  };
  const Case cases[] = {
      {"no boot block A", [](MPDg& d, _stDIDeroSetting&) { d.BootImage()[304] = 0xFF; }},
      {"no boot block B", [](MPDg& d, _stDIDeroSetting&) { d.BootImage()[320] = 0xFF; }},
      {"update info", [](MPDg&, _stDIDeroSetting& s) { s.DIDeroOption.ActionItem = 1; }},
      {"QC", [](MPDg&, _stDIDeroSetting& s) { s.DIDeroOption.ActionItem = 3; }},
      {"ReMP by MP", [](MPDg& d, _stDIDeroSetting&) { d.SetMPType(2); }},
      {"no erase setting", [](MPDg&, _stDIDeroSetting& s) { s.DIDeroOption.EraseBoot = 0; }},
      {"refused by the flash filter", [](MPDg& d, _stDIDeroSetting&) { d.SetFilterMismatch(1); }},
      {"no plane count", [](MPDg& d, _stDIDeroSetting&) { d.Boot()[33] = 0x00; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MPDg& dg = Ready();
    c.set(dg, *settings_);
    dg.DoRollback();
    EXPECT_TRUE(Erases().empty());
  }
  // The format-error switch alone is enough.
  MPDg& dg = Ready();
  settings_->DIDeroOption.EraseBoot = 0;
  settings_->DIDeroOption.EraseBootForFormatError = 1;
  dg.DoRollback();
  EXPECT_EQ(Erases().size(), 2u);
}

}  // namespace
}  // namespace qv::jobs
