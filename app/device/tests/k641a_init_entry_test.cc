// The init entry of CK641A on a simulated drive: init code I and II as the
// drive runs them, the boot buffers the drive gets, the reports to a test main
// window and each failure with its code and rollback flag. The CIS options
// and the self-test flow are the device's own; the hidden-block reservation,
// the card-mode selection and the capacity steps are stood in by a subclass to
// steer the flow (k641a_init_e2e_test runs them for real).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_mode_table_fixture.h"
#include "init_code_fixture.h"
#include "device/cdb_command.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "host_window_fixture.h"
#include "jobs/port_globals.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim/init_flows.h"
#include "sim_port_fixture.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device {
namespace {

using testing::Image;
using testing::PutName;

constexpr int kPort = 5;
const std::vector<std::uint8_t> kTag(32, 0x5C);

const auto kInitI = Image(kInitCodeIBytes, 0x11);
const auto kInitII = Image(4096, 0x22);
const auto kEntry = Image(1024, 0xE1);
const auto kInit0 = Image(1024, 0x70);
// The simulated drive tells the images apart by their first eight bytes, so the two prefixes have
// to differ; equal ones would log a run of one code as the other.
const std::vector<std::uint8_t> kInitIPrefix(kInitI.begin(), kInitI.begin() + 8);
const std::vector<std::uint8_t> kInitIIPrefix(kInitII.begin(), kInitII.begin() + 8);

// What the stand-ins of other flows do.
struct StandIns {
  // When set, this value is returned and the device's own PrepareCETable is not run, so no boot
  // data gets built by it.
  std::optional<int> prepare;  // unset: the device's own
  int init_bin = 1;
  int reserve = 1;
  // More than a byte can hold on purpose: the boot data carries this count in byte 84, and the
  // first test expects 255 there.
  std::uint16_t hidden = 300;
  std::uint8_t speed_mode = 255;
  std::uint8_t capacity_mode = 255;
  int capacity_ok = 1;
  // Runs after PrepareCETable, whichever way its result came about, so a test can change boot
  // bytes that the step has just built and that the later steps read.
  std::function<void(CK641A&)> after_prepare;
  std::function<void()> on_capacity;
};

// Holds the fixture's StandIns by reference, so a test may change them before or after Plug and
// the next call sees the new values. The overrides also record what they were asked, for the tests
// to check afterwards.
class EntryDevice : public CK641A {
 public:
  EntryDevice(int port, _stDIDeroSetting* settings, platform::Clock& clock, StandIns& s)
      : CK641A(port, settings, clock), s_(s) {}
  void SetProgramFolder(std::u16string folder) { m_strProgramFolder = std::move(folder); }
  int PrepareCETable(int ce_count) override {
    ce_counts.push_back(ce_count);
    // The result is fixed before the hook runs, so a hook can spoil the boot data but cannot turn
    // a success into a failure.
    const int r = s_.prepare ? *s_.prepare : CK641A::PrepareCETable(ce_count);
    if (s_.after_prepare) s_.after_prepare(*this);
    return r;
  }
  // Just the value 1 reaches the device's own loader; with another value the call reports failure
  // without reading an image.
  int LoadInitBin() override { return s_.init_bin == 1 ? CK641A::LoadInitBin() : 0; }
  int ReserveHiddenBlocks() override {
    m_wHiddenBlockCount = s_.hidden;
    // Fills the first eight bytes with 0 1 0 2 0 3 0 4 and the rest with 0xFF. For i = 5 the value
    // is 5 / 2 + 1 = 3. The pattern is uneven, so a queue copied to a wrong offset in the boot
    // buffer would not compare equal.
    for (std::size_t i = 0; i < m_HiddenFreeQueue.size(); ++i)
      m_HiddenFreeQueue[i] = i >= 8 ? 0xFF : (i % 2 ? static_cast<std::uint8_t>(i / 2 + 1) : 0);
    return s_.reserve;
  }
  std::uint8_t SelectCardModeForSpeed(std::uint8_t*, const std::uint8_t*) override {
    return s_.speed_mode;
  }
  std::uint8_t SelectCardModeForCapacity(std::uint8_t*, int current, const std::uint8_t*) override {
    // Keeps the mode the search starts from, which shows whether the flow asked at all and from
    // where.
    capacity_asked_for.push_back(current);
    return s_.capacity_mode;
  }
  void PrepareCapacityInfo() override {
    if (s_.on_capacity) s_.on_capacity();
  }
  int CheckCapacityMinimum() override { return s_.capacity_ok; }
  int EjectDrive() override {
    // Counted before the real eject, so an attempt is counted whatever the device's own method
    // returns.
    ++ejects;
    return CK641A::EjectDrive();
  }
  void ZeroTotalECCSectors() { m_BootData[256] = 0; }
  // Opens the protected boot data to the hooks. They receive a CK641A and cast it down to
  // EntryDevice, which holds because Plug creates no other device type.
  void SetBoot(std::size_t at, std::uint8_t v) { m_BootData[at] = v; }

  std::vector<int> ce_counts;
  std::vector<int> capacity_asked_for;
  int ejects = 0;

 private:
  StandIns& s_;
};

// Carries the two facts of a CTQDeviceException as a value. The defaulted comparison lets a test
// compare the result of Run with an expected pair in one line.
struct Outcome {
  std::uint32_t code;
  bool rollback;
  bool operator==(const Outcome&) const = default;
};

class InitEntryTest : public testing::SimPortFixture {
 protected:
  InitEntryTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name make the folder unique, so tests running in parallel do not
    // overwrite each other's MP.bin.
    sub_ = "init_entry_test_" + std::to_string(::getpid()) + "_" + info->name();
    const std::u16string name = platform::FromUtf8(sub_ + "\\MP.bin");
    std::copy(name.begin(), name.end(), settings_->DIDeroOption.MPBinFileName);
    // Has to be set before Run: with type 1 and an ID that does not match, the entry ends at the
    // flash filter with 62578.
    settings_->OtherSetting.FlashType = 2;  // no flash filter
    settings_->FlashSetting.InitITimeout = 200;
    settings_->FlashSetting.InitIITimeout = 300;
  }
  ~InitEntryTest() override {
    // The abort flag is a global indexed by port and outlives the fixture; clearing it keeps a
    // stopped test from affecting the next one on port 5.
    jobs::g_PortAbortFlag[kPort].store(0);
    std::filesystem::remove_all(platform::ProgramFolderNative() / sub_);
  }

  void Plug(std::vector<tools::CodeEntrySpec> entries = {{"I1", 0, kInitI},
                                                         {"I2", 1, kInitII},
                                                         {"ENTRY", 12, kEntry},
                                                         {"INIT0", 11, kInit0}}) {
    testing::TableBytes table = testing::SampleTable();
    PutName(table, 627, u"FW");
    // Has to equal the name that WriteContainer gives the init-code bin, since the table is what
    // points the device to it.
    PutName(table, 1147, u"INITCODE");
    table.Le32(1740, 7).Le32(1744, 2);
    // The bin name carries the flash ID of the simulated drive and its CE count, 01; the lookup by
    // flash ID depends on both.
    tools::Built card =
        tools::BuildNamedBin(u"CARDMODE_PN_983A98A37651081C_01_TG", table.Body());
    ASSERT_TRUE(card.ok()) << card.error;
    tools::Built code = tools::BuildCodeBin("CODE", entries);
    ASSERT_TRUE(code.ok()) << code.error;
    card_ = card.bytes;
    code_ = code.bytes;
    // Comes after card_ and code_ are filled, as the container is put together from them. Voltage
    // byte 2 leaves out the voltage check, so a plain run gets past it.
    WriteContainer(2);
    auto config = Config(1);
    // The drive overwrites the tag whenever code runs. Without this, finding kTag after a run
    // would not prove that the device had put it back.
    config.clobber_port_tag = true;
    config.bad_column_table = std::vector<std::uint8_t>(2560, 0x00);
    ASSERT_TRUE(PlugDrive(kPort, config));
    drive_->WithState([](sim::DriveState& s) { s.memory.Write(2, sim::mem::kPortTag, kTag); });
    log_ = sim::RegisterInitFlows(drive_->Behaviours(), {kInitIPrefix, kInitIIPrefix});
    // The drive refuses code that no behaviour matches, so the entry code at 0x9000 needs one too.
    // It just succeeds and is not logged.
    drive_->RegisterInitBehaviour(sim::InitCodeKind::kInitEntry,
                                  sim::ExecMatch{{}, 0x9000, {}, {kEntry.begin(), kEntry.begin() + 8}},
                                  sim::behaviour::Succeed());
    device_ = std::make_unique<EntryDevice>(kPort, settings_.get(), clock_, stand_ins_);
    device_->SetProgramFolder(platform::WindowsPath(folder_.path()) + u"\\");
    // What the MP job has done by now: the flash and its card-mode table are known.
    ASSERT_EQ(device_->ReadFlashID(), 1);
    // Needs the flash ID read just before, as that is the key of the search.
    ASSERT_EQ(device_->FindCardModeBinByFlashID(1), 1);
  }
  // The container: the card-mode table, the init-code bin and, unless
  // `voltage` is unset, the CIS option bin with that voltage byte (2: no check).
  void WriteContainer(std::optional<std::uint8_t> voltage) {
    // May be called again after Plug: DoInitEntry looks up the CIS options during the run, so a
    // case can replace the container between the two calls.
    std::vector<tools::ContainerBin> list = {{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes},
                                             {u"CARDMODE_PN", card_},
                                             {u"INITCODE", code_}};
    if (voltage) {
      // The body is 129 bytes with the voltage byte at index 64, between two zeroed runs of 64.
      std::vector<std::uint8_t> options(64 + 1 + 64, 0);
      options[64] = *voltage;
      tools::Built option =
          tools::BuildNamedBin(u"CISOPTION_PN_983A98A37651081C_01_TG", options);
      ASSERT_TRUE(option.ok()) << option.error;
      list.push_back({u"CISOPTION_PN", option.bytes});
    }
    tools::Built container = tools::BuildContainer(list);
    ASSERT_TRUE(container.ok()) << container.error;
    // Must name the same place as MPBinFileName, which the constructor built from sub_ with a
    // backslash.
    const auto path = platform::ProgramFolderNative() / sub_ / "MP.bin";
    std::filesystem::create_directories(path.parent_path());
    platform_test::WriteBytes(path, std::string(container.bytes.begin(), container.bytes.end()));
  }
  // Turns the outcome of the entry into a value: nullopt when it returns normally, code and
  // rollback flag when it throws. Another exception type is not caught here and fails the test.
  std::optional<Outcome> Run() {
    try {
      device_->DoInitEntry();
    } catch (const CTQDeviceException& e) {
      return Outcome{e.ErrorCode(), e.Rollback()};
    }
    return std::nullopt;
  }
  std::vector<std::uint8_t> PortTag() {
    return drive_->WithState(
        [](sim::DriveState& s) { return s.memory.Bytes(2, sim::mem::kPortTag, 32); });
  }
  std::vector<std::uint8_t> DriveBoot() {
    return drive_->WithState([](sim::DriveState& s) { return s.boot_data; });
  }
  std::vector<std::uint32_t> ShownCodes() const { return host_.ShownCodes(); }

  testing::HostWindow host_;
  std::unique_ptr<_stDIDeroSetting> settings_;
  std::string sub_;
  platform_test::TempDir folder_;
  // Declared before device_, which refers to it and to settings_; members are destroyed in reverse
  // order, so the device goes first.
  StandIns stand_ins_;
  std::unique_ptr<EntryDevice> device_;
  std::shared_ptr<sim::InitFlowLog> log_;
  // Kept from Plug so that WriteContainer can be repeated with another voltage byte without
  // building the bins anew.
  std::vector<std::uint8_t> card_, code_;
};

TEST_F(InitEntryTest, FirstTimeMPRunsInitOneAndTwoEndToEnd) {
  Plug();
  ASSERT_EQ(Run(), std::nullopt);
  const auto one = log_->InitOne();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].code, kInitI);  // 16 sectors of the 8 KiB image
  EXPECT_EQ(one[0].mode, 5);       // scan level 0, boot byte 36 bit 3 set by the table
  // Byte 256 of the upload counts units of two sectors, 1024 bytes. A count of 4, for example,
  // calls for an upload of 4096 bytes, which is 8 sectors.
  const std::size_t ecc = one[0].upload[256];
  ASSERT_GT(ecc, 0u);
  EXPECT_EQ(one[0].upload.size(), ecc * 1024);  // 2 x TotalECCSectorNum sectors
  EXPECT_TRUE(std::equal(one[0].upload.begin(), one[0].upload.end(), device_->BootBuffer().begin()));

  const auto two = log_->InitTwo();
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].code, kInitII);
  const auto& up = two[0].upload;
  ASSERT_EQ(up.size(), ecc * 1024);
  EXPECT_EQ(up[84], 255);            // 300 hidden blocks, capped
  EXPECT_EQ(up[42] & 0x20, 0x20);    // marked for init code II
  EXPECT_TRUE(std::equal(device_->HiddenFreeQueue().begin(), device_->HiddenFreeQueue().end(),
                         up.begin() + 1280));
  // The boot data re-read at the end is what init code II left: the upload,
  // with the good LBA blocks the controller counted on its flash.
  const auto left = DriveBoot();
  EXPECT_TRUE(std::equal(device_->BootData().begin(), device_->BootData().end(), left.begin()));
  // The comparison leaves out bytes 98 and 99, the good-block count that the controller fills in;
  // the rest of the first 1024 bytes must come back as uploaded.
  EXPECT_TRUE(std::equal(left.begin(), left.begin() + 98, up.begin()));
  EXPECT_TRUE(std::equal(left.begin() + 100, left.begin() + 1024, up.begin() + 100));
  EXPECT_LT(left[98] * 256 + left[99], 0xFFFF);
  // Init code I chose the boot and bitmap blocks; they reached init code II.
  EXPECT_NE(up[304], 0xFF);
  EXPECT_NE(up[272], 0xFF);
  EXPECT_EQ(PortTag(), kTag);
  // Init code II's number is shown twice. The records of the first two messages are compared in
  // full below, the third by its code alone.
  EXPECT_EQ(ShownCodes(), (std::vector<std::uint32_t>{12471, 12472, 12472}));
  const auto events = host_.Events();
  EXPECT_EQ(events[0].record, testing::RecordBytes(kPort, 0, u"Exec Init I Complete", 0, 12471));
  EXPECT_EQ(events[1].record, testing::RecordBytes(kPort, 0, u"Exec Init II Complete", 0, 12472));
  EXPECT_EQ(device_->ce_counts, (std::vector<int>{1}));
}

TEST_F(InitEntryTest, EachStepFailsWithItsCodeAndRollback) {
  struct Case {
    const char* what;
    // Runs after Plug, so it can use drive_ and device_ and overwrite the container, but before
    // Run.
    std::function<void()> arrange;
    Outcome expected;
  };
  // Makes an arrange step that fails one command of the given kind after letting `skip` of them
  // through. With kOpSetBootInfo and skip 1, init code I's upload passes and init code II's fails.
  const auto fault = [this](std::uint8_t op, std::uint32_t skip) {
    return [this, op, skip] {
      sim::FaultRule rule;
      rule.op = op;
      rule.skip = skip;
      drive_->AddFault(rule);
    };
  };
  const Case cases[] = {
      {"flash filter",
       [this] {
         // Turns the flash filter on with an ID that the simulated flash, 983A98A37651081C, cannot
         // match.
         settings_->OtherSetting.FlashType = 1;
         std::u16string id = u"ffffffffffffffff";
         std::copy(id.begin(), id.end(), settings_->OtherSetting.FlashID);
       },
       {62578, true}},
      {"CIS options", [this] { WriteContainer(std::nullopt); }, {61126, false}},
      {"voltage read",
       [&] {
         // Byte 0 makes the entry read the voltage from the drive, where byte 2 would skip it. The
         // fault then hits that first memory read.
         WriteContainer(0);
         fault(kOpReadMemory, 0)();
       },
       {63000, false}},
      {"wrong voltage", [this] { WriteContainer(1); }, {61136, false}},
      {"stopped", [this] { device_->Stop(); }, {62514, true}},
      {"CE table", [this] { stand_ins_.prepare = 0; }, {61112, true}},
      {"retry code", [this] { stand_ins_.init_bin = 0; }, {61113, true}},
      {"no ECC sectors",
       [this] {
         stand_ins_.after_prepare = [](CK641A& d) { static_cast<EntryDevice&>(d).ZeroTotalECCSectors(); };
       },
       {61106, true}},
      {"ECC sectors past the boot buffer",
       [this] {
         stand_ins_.after_prepare = [](CK641A& d) { static_cast<EntryDevice&>(d).SetBoot(256, 64); };
       },
       {61102, true}},
      {"init code I refused",
       [this] {
         sim::FaultRule rule;
         rule.op = kOpExecInitCode;
         rule.address = 0xA000;
         drive_->AddFault(rule);
       },
       {61102, true}},
      {"boot data after init I", fault(kOpGetBootInfo, 0), {62527, false}},
      {"hidden blocks", [this] { stand_ins_.reserve = 0; }, {61114, true}},
      {"init II boot buffer", fault(kOpSetBootInfo, 1), {63060, false}},
      {"init code II refused", fault(kOpCmd04, 0), {61110, false}},
      {"boot data after init II", fault(kOpGetBootInfo, 1), {62528, true}},
      {"stopped during init II",
       [this] { stand_ins_.on_capacity = [this] { device_->Stop(); }; },
       {62514, true}},
      {"capacity", [this] { stand_ins_.capacity_ok = 0; }, {62552, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes what the previous row changed. The flash type below needs the same, as settings_ is
    // shared by the whole loop.
    stand_ins_ = StandIns{};
    settings_->OtherSetting.FlashType = 2;
    Plug();
    c.arrange();
    EXPECT_EQ(Run(), c.expected);
    EXPECT_EQ(device_->FilterMismatch(), c.expected.code == 62578 ? 1 : 0);
    // The device has to go before its drive is unplugged, and the port must be free again before
    // the next Plug.
    device_.reset();
    tree_.Unplug(node_);
  }
}

TEST_F(InitEntryTest, MissingInitCodeImages) {
  Plug({{"I2", 1, kInitII}, {"ENTRY", 12, kEntry}, {"INIT0", 11, kInit0}});
  EXPECT_EQ(Run(), (Outcome{61106, true}));
  EXPECT_TRUE(log_->InitOne().empty());
  device_.reset();
  tree_.Unplug(node_);
  Plug({{"I1", 0, kInitI}, {"ENTRY", 12, kEntry}, {"INIT0", 11, kInit0}});
  EXPECT_EQ(Run(), (Outcome{61107, false}));
  EXPECT_EQ(log_->InitOne().size(), 1u);
}

TEST_F(InitEntryTest, AFailedInitTwoLeavesThePortTagAsTheCodeLeftIt) {
  Plug();
  // Registered after Plug, this takes the place of the init code II behaviour set up there. Unlike
  // a failed init code I, a failed init code II does not get the tag written back.
  drive_->RegisterInitBehaviour(sim::InitCodeKind::kInitII,
                                sim::ExecMatch{kOpCmd04, {}, {}, kInitIIPrefix},
                                sim::behaviour::Fail());
  EXPECT_EQ(Run(), (Outcome{61110, false}));
  EXPECT_EQ(PortTag(), std::vector<std::uint8_t>(32, 0xCC));  // what the run left there
}

TEST_F(InitEntryTest, ScanLevelsOneAndThreeRunOnlyInitOne) {
  for (std::uint8_t level : {1, 3}) {
    // The cast prints the level as a number; a uint8_t would be printed as a character.
    SCOPED_TRACE(int(level));
    settings_->FlashSetting.ScanLevel = level;
    Plug();
    // The drive holds boot data of an earlier MP with boot blocks 3 and 5.
    auto earlier = testing::ValidBootData(4, 2, 4);
    // Clears both 16-byte rows at 304 and 320, so that the 3 and the 5 are the only block numbers
    // left in them.
    std::fill(earlier.begin() + 304, earlier.begin() + 336, 0xFF);
    earlier[305] = 3, earlier[321] = 5;
    drive_->WithState([&](sim::DriveState& s) { s.boot_data = earlier; });
    ASSERT_EQ(Run(), std::nullopt);
    ASSERT_EQ(log_->InitOne().size(), 1u);
    const sim::InitFlowRun run = log_->InitOne()[0];
    EXPECT_EQ(run.mode, level == 1 ? 6 : 4);  // level 1 reads byte 36 from the drive
    // Level 1 puts the drive's boot blocks back; level 3 sends those rebuilt.
    EXPECT_EQ(run.upload[305] == 3 && run.upload[321] == 5, level == 1);
    EXPECT_TRUE(log_->InitTwo().empty());
    device_.reset();
    tree_.Unplug(node_);
  }
  settings_->FlashSetting.ScanLevel = 1;  // the drive's boot data is read first
  Plug();
  sim::FaultRule rule;
  rule.op = kOpGetBootInfo;
  drive_->AddFault(rule);
  EXPECT_EQ(Run(), (Outcome{63068, false}));
}

TEST_F(InitEntryTest, HighSpeedLinkRecalibratesTheClockBytes) {
  Plug();
  auto record = std::make_unique<UsbDeviceRecord>();
  // Read, changed and placed back, so that the other fields of the port's record stay as PlugDrive
  // left them.
  ASSERT_TRUE(table_.Read(kPort, *record));
  record->ConnectionInfo.Speed = 2;
  ASSERT_TRUE(table_.Place(kPort, *record));
  // Fixed inputs make the result exact: 48, 0x20 and 0x0F lead to 62 and 53 in bytes 109 and 110,
  // and byte 111 loses its low three bits, 0xA7 becoming 0xA0.
  stand_ins_.after_prepare = [](CK641A& d) {
    auto& e = static_cast<EntryDevice&>(d);
    e.SetBoot(106, 48), e.SetBoot(107, 0x20), e.SetBoot(108, 0x0F), e.SetBoot(111, 0xA7);
  };
  ASSERT_EQ(Run(), std::nullopt);
  const std::vector<std::uint8_t> up = log_->InitTwo().at(0).upload;
  EXPECT_EQ(up[109], 62);
  EXPECT_EQ(up[110], 53);
  EXPECT_EQ(up[111], 0xA0);
}

TEST_F(InitEntryTest, ANewCardModeBringsTheDriveUpAgain) {
  settings_->FlashSetting.OptimizeType = 1;
  settings_->FlashSetting.ChangeOptimize = 1;
  stand_ins_.speed_mode = 4;  // one way over two planes
  Plug();
  ASSERT_EQ(Run(), std::nullopt);
  EXPECT_EQ(device_->CardMode(), 4);
  EXPECT_EQ(log_->InitOne().size(), 2u);
  EXPECT_EQ(log_->InitTwo().size(), 1u);
  // Init I's upload, the new mode's boot buffer, init I's again, init II's.
  EXPECT_EQ(VendorOps(kOpSetBootInfo), 4u);
}

TEST_F(InitEntryTest, TheSameCardModeIsNoChange) {
  settings_->FlashSetting.OptimizeType = 1;
  settings_->FlashSetting.ChangeOptimize = 1;
  stand_ins_.speed_mode = 1;
  Plug();
  ASSERT_EQ(Run(), std::nullopt);
  EXPECT_EQ(device_->CardMode(), 1);
  EXPECT_EQ(log_->InitOne().size(), 1u);
  EXPECT_EQ(VendorOps(kOpSetBootInfo), 2u);
}

TEST_F(InitEntryTest, ADriveRunningItsSwapCodeIsEjectedFirst) {
  Plug();
  EXPECT_EQ(device_->ejects, 0);
  // Set after Plug and followed by another ReadFlashID, so the device meets the drive in its new
  // state. Stop then ends the run early with 62514; the eject is still counted, which shows that
  // it comes before the stop is acted on.
  drive_->WithState([](sim::DriveState& s) { s.id_page[kIdPageRunningCode] = kRunningSwapCode; });
  device_->ReadFlashID();
  device_->Stop();
  EXPECT_EQ(Run(), (Outcome{62514, true}));
  EXPECT_EQ(device_->ejects, 1);
}

TEST_F(InitEntryTest, ASelfTestDriveRunsTheSelfTestFlowInsteadOfInitOne) {
  settings_->DIDeroOption.CheckSelfTestDevice = 1;
  Plug();
  EXPECT_EQ(Run(), (Outcome{63051, false}));  // "SLC BitMap Not Found": the drive has none
  EXPECT_TRUE(log_->InitOne().empty());
}

// The search starts from mode 4 although the table says 1. The answer is 255 here, and the device
// ends in the mode it asked from.
TEST_F(InitEntryTest, CapacitySelectionAsksFromTheFittingModeUnlessAModeIsForced) {
  settings_->FlashSetting.ChangeOptimize = 1;  // OptimizeType 0: by capacity
  Plug();
  ASSERT_EQ(Run(), std::nullopt);
  EXPECT_EQ(device_->capacity_asked_for, (std::vector<int>{4}));  // one CE, two planes
  EXPECT_EQ(device_->CardMode(), 4);
  device_.reset();
  tree_.Unplug(node_);
  // ChangeOptimize is still 1 from the first half, so the forced type alone is what keeps the
  // search from being made and the mode at 1.
  settings_->DIDeroOption.ForceMPVXType = 1;
  Plug();
  ASSERT_EQ(Run(), std::nullopt);
  EXPECT_TRUE(device_->capacity_asked_for.empty());
  EXPECT_EQ(device_->CardMode(), 1);
}

}  // namespace
}  // namespace qv::device
