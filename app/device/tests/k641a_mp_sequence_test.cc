// The job entry and the station MP sequence of CK641A on a simulated drive:
// the order of the steps each MP type runs, the port tag, and each failure's
// code and rollback flag. The steps of other flows are stood in by a subclass
// that logs them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "device/device_exception.h"
#include "device/k641a.h"
#include "device/port_tag.h"
#include "jobs/port_globals.h"
#include "jobs/port_topology.h"
#include "platform/format.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim_port_fixture.h"

namespace qv::device {
namespace {

// Runs CK641A's job entry on a simulated drive and checks what it did as an ordered list of
// strings. FlowDevice overrides the single steps to log themselves, while the sequence, the port
// tag write and the thrown codes come from the base class. The fixture plugs in a drive, patches
// its USB record and turns a thrown CTQDeviceException into an Outcome. Settings are shared with
// the device by pointer, so a test edits them in place before Job(). The log grows over jobs on
// one device, so a test clears it before comparing a later job.
constexpr int kPort = 7;

// The public fields decide what the overridden steps return, so a test can change one result
// between two jobs. Queries such as ReadFlashID and IsRunningSwapCode answer without logging,
// which keeps the expected lists down to steps and notifications.
class FlowDevice : public CK641A {
 public:
  FlowDevice(int port, _stDIDeroSetting* settings, platform::Clock& clock)
      : CK641A(port, settings, clock) {
    // Starts from all-zero boot data, so a test that calls SetBoot differs from the others in
    // exactly that byte.
    m_BootData.fill(0x00);
  }
  std::vector<std::string> log;
  std::deque<int> resets;  // ResetDevice results, then 1
  int flash_id_count = 1;
  int swap = 1;
  int flash_fits = 1;
  int boot_data = 1;
  // Runs in the middle of the job, right after WriteISPAndCIS is logged; left empty, it is
  // skipped.
  std::function<void()> on_isp;

  void SetBoot(std::size_t at, std::uint8_t value) { m_BootData[at] = value; }
  void CheckBeforeMP() override { log.push_back("CheckBeforeMP"); }
  int CheckFlashID(int mode) override {
    log.push_back("CheckFlashID(" + std::to_string(mode) + ")");
    return flash_fits;
  }
  void DoInitEntry() override { log.push_back("DoInitEntry"); }
  void DoExecInitCode_ReMP(int a) override { log.push_back("ReMP(" + std::to_string(a) + ")"); }
  void DoExecInitCode_ReMP() override { log.push_back("ReMP()"); }
  void DoExecInitCode_MP_ST() override { log.push_back("MP_ST"); }
  void WriteISPAndCIS() override {
    log.push_back("WriteISPAndCIS");
    if (on_isp) on_isp();
  }
  void UpdateSystemArea() override { log.push_back("UpdateSystemArea"); }
  int ResetDevice(int code, int argument) override {
    log.push_back("Reset(" + std::to_string(code) + "," + std::to_string(argument) + ")");
    // The check comes first because front() on an empty deque is undefined; {0, 0, 1} therefore
    // gives two zeros, then 1 for that call and the later ones.
    if (resets.empty()) return 1;
    const int r = resets.front();
    resets.pop_front();
    return r;
  }
  int ReadFlashID() override { return flash_id_count; }
  int IsRunningSwapCode() override { return swap; }
  void DoOpenShortTestSwap() override { log.push_back("OpenShort"); }
  int CopyTestByVXMode() override {
    log.push_back("CopyTestByVXMode");
    return 1;
  }
  void CopyTest() override { log.push_back("CopyTest"); }
  void DoFileSystemFormat() override { log.push_back("Format"); }
  int CheckCisReadBack() override { return 1; }  // no CIS was written
  void DoQCJobs() override { log.push_back("QC"); }
  int DetectFlash(int, int, int) override {
    log.push_back("DetectFlash");
    return 1;
  }
  int GetDevBootData() override {
    log.push_back("GetDevBootData");
    return boot_data;
  }
  int K641A_GetCISBlockData() override { return 0; }
  void NotifyMPProgress(std::uint32_t code, std::intptr_t) override {
    // Logged as a bare number among the step names, so the expected lists also fix where in the
    // sequence each notification falls.
    log.push_back(std::to_string(code));
  }
  int GetDevInfo(_stDevInfo* info, int) override {
    log.push_back("GetDevInfo");
    const std::u16string time = u"00:01:02";
    // Fills the time field alone and leaves the rest of the caller's structure as it was. The
    // eight characters and their terminator make 18 bytes.
    std::memcpy(reinterpret_cast<unsigned char*>(info) + offsetof(_stDevInfo, szMPTime),
                time.c_str(), (time.size() + 1) * sizeof(char16_t));
    return 1;
  }
  void BuildResultText(std::uint32_t code, _stShowMsgToPort*, const _stDevInfo*) override {
    log.push_back("ResultText(" + std::to_string(code) + ")");
  }
  int EraseBootBlock(const std::uint8_t*, int) override {
    log.push_back("EraseBootBlock");
    return 1;
  }
  int WriteBitmapBlock(const std::uint8_t*) override {
    log.push_back("WriteBitmapBlock");
    return 1;
  }
  int LoadInitMain() override {
    log.push_back("LoadInitMain");
    return 1;
  }
};

// With the defaulted comparison, EXPECT_EQ can compare optional outcomes directly: nullopt means
// the job returned normally, and a failure must match in both code and rollback flag.
struct Outcome {
  std::uint32_t code = 0;
  bool rollback = false;
  bool operator==(const Outcome&) const = default;
};

class MPSequenceTest : public testing::SimPortFixture {
 protected:
  // The drive has to be plugged in before SetSpeedAndTopology, which asserts that the port already
  // has a record to change.
  MPSequenceTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    auto config = Config();
    config.boot_data = testing::ValidBootData(1, 2, 4);
    EXPECT_TRUE(PlugDrive(kPort, std::move(config)));
    SetSpeedAndTopology(2, u"0-0-1-2");
    // Scan level 4 makes the default job MP type 0, the full sequence; tests of other types
    // overwrite it.
    settings_->FlashSetting.ScanLevel = 4;
    device_ = std::make_unique<FlowDevice>(kPort, settings_.get(), clock_);
  }
  // The abort flags are global and outlive the fixture, so a test that ends early must not leave
  // its port's flag set for the next one.
  ~MPSequenceTest() override { jobs::g_PortAbortFlag[kPort].store(0); }

  // Reads the port's record, changes speed and topology and places it back, so the other fields
  // stay as plugging in left them.
  void SetSpeedAndTopology(std::uint8_t speed, std::u16string_view topology) {
    auto record = std::make_unique<UsbDeviceRecord>();
    ASSERT_TRUE(table_.Read(kPort, *record));
    record->ConnectionInfo.Speed = speed;
    // copy() writes no terminator, so the zero fill supplies it and also removes the tail of a
    // longer earlier path.
    std::fill(std::begin(record->TopologyPath), std::end(record->TopologyPath), u'\0');
    topology.copy(record->TopologyPath, kPathChars - 1);
    ASSERT_TRUE(table_.Place(kPort, *record));
  }

  // Runs the job; the failure it threw, if any.
  std::optional<Outcome> Job() {
    // An exception of another type is not caught here and reaches the test framework, which
    // reports it as a failure.
    try {
      device_->Run();
    } catch (const CTQDeviceException& e) {
      return Outcome{e.ErrorCode(), e.Rollback()};
    }
    return std::nullopt;
  }

  // Reads the tag back from the simulated drive's memory rather than from the device object, so
  // the tests check what really arrived there.
  std::array<std::uint8_t, 32> PortTagOnDrive() {
    std::array<std::uint8_t, 32> tag{};
    drive_->WithState([&](sim::DriveState& s) { return s.memory.Read(2, 0x7E0, tag); });
    return tag;
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<FlowDevice> device_;
};

using Steps = std::vector<std::string>;

TEST_F(MPSequenceTest, FullMPRunsEveryStepInOrderAndTagsThePort) {
  EXPECT_EQ(Job(), std::nullopt);
  EXPECT_EQ(device_->MPType(), 0);
  // The two Reset(3,0) entries are separate reconnections: one after the firmware write, one after
  // the format.
  EXPECT_EQ(device_->log, (Steps{"CheckBeforeMP", "CheckFlashID(1)", "DoInitEntry",
                                 "WriteISPAndCIS", "Reset(3,0)", "12489", "OpenShort", "CopyTest",
                                 "Format", "Reset(3,0)"}));
  const auto tag = PortTagOnDrive();
  std::array<std::uint8_t, 32> expected{};
  const std::string text = "520_07_I_0-0-1-2";
  std::copy(text.begin(), text.end(), expected.begin());
  EXPECT_EQ(tag, expected);
  // At speed 2 the topology is filed under false, and the entry under true has to be empty.
  EXPECT_EQ(jobs::GetPortTopology(kPort, false), u"0-0-1-2");
  EXPECT_EQ(jobs::GetPortTopology(kPort, true), u"");
  // The presence probes before the last reconnection.
  int probes = 0;
  // A six-byte command block of zeros is SCSI TEST UNIT READY, which is how the probes are told
  // from the other recorded commands.
  for (const auto& cdb : recorder_->Cdbs())
    if (cdb.size() == 6 && std::all_of(cdb.begin(), cdb.end(), [](auto b) { return b == 0; }))
      ++probes;
  EXPECT_EQ(probes, 3);
}

TEST_F(MPSequenceTest, MPTypeByFlashSettingsAndBootData) {
  struct Case {
    int optimize, scan_mode, scan_level, boot_data, type;
  };
  // OptimizeType 2 gives type 2 even without boot data. Rows two and three differ in scan mode
  // alone: 1 gives type 0, 0 gives type 2. Row four takes the boot data away from row three and
  // falls back to type 0. Scan levels 1 and 3 give type 1, level 4 gives type 0.
  for (const Case& c : {Case{2, 1, 2, 0, 2}, Case{0, 1, 0, 1, 0}, Case{0, 0, 0, 1, 2},
                        Case{0, 0, 0, 0, 0}, Case{0, 0, 1, 0, 1}, Case{0, 0, 3, 0, 1},
                        Case{0, 0, 4, 0, 0}}) {
    settings_->FlashSetting.OptimizeType = static_cast<BYTE>(c.optimize);
    settings_->FlashSetting.ScanMode = c.scan_mode;
    settings_->FlashSetting.ScanLevel = static_cast<BYTE>(c.scan_level);
    device_->boot_data = c.boot_data;
    // The three inputs are printed without separators, so a failure in the first row shows 212.
    EXPECT_EQ(device_->ChooseMPSubMode(), c.type) << c.optimize << c.scan_mode << c.scan_level;
  }
}

TEST_F(MPSequenceTest, InitFlowByMPType) {
  struct Case {
    int optimize, scan_level;
    Steps steps;
  };
  const Case cases[] = {
      {0, 1, {"CheckBeforeMP", "CheckFlashID(1)", "DoInitEntry"}},  // erase MP ends there
      {0, 2, {"CheckBeforeMP", "CheckFlashID(1)", "ReMP()"}},
  };
  // Both jobs end after their init step without an exception, so a short log here is a success and
  // not an aborted run.
  for (const Case& c : cases) {
    device_->log.clear();
    settings_->FlashSetting.OptimizeType = static_cast<BYTE>(c.optimize);
    settings_->FlashSetting.ScanLevel = static_cast<BYTE>(c.scan_level);
    EXPECT_EQ(Job(), std::nullopt);
    EXPECT_EQ(device_->log, c.steps);
  }
  // The third job keeps scan level 2 from the last round but sets OptimizeType 2, and now runs on
  // past the init step.
  device_->log.clear();
  settings_->FlashSetting.OptimizeType = 2;
  EXPECT_EQ(Job(), std::nullopt);
  EXPECT_EQ(device_->log.at(2), "ReMP(255)");
  // Index 6 is where OpenShort stands in the full sequence too. at() throws if the job ended
  // earlier, instead of reading past the log.
  EXPECT_EQ(device_->log.at(6), "OpenShort");
}

TEST_F(MPSequenceTest, EngineBuiltDriveSkipsTheOpenShortTestAndTheSelfTest) {
  settings_->FlashSetting.ScanLevel = 6;
  settings_->DIDeroOption.DoCopyTestByVXMode = 1;
  // With this bit set the job goes from the reconnection straight to CopyTest: 12489, OpenShort
  // and CopyTestByVXMode are all absent, although the VX option is on.
  device_->SetBoot(35, 0x40);
  EXPECT_EQ(Job(), std::nullopt);
  EXPECT_EQ(device_->log, (Steps{"CheckBeforeMP", "CheckFlashID(1)", "DoInitEntry",
                                 "WriteISPAndCIS", "Reset(3,0)", "CopyTest", "Format",
                                 "Reset(3,0)"}));
}

TEST_F(MPSequenceTest, ScanLevelSixEndsWithTheSelfTestPreparation) {
  settings_->FlashSetting.ScanLevel = 6;
  settings_->DIDeroOption.CheckSelfTestDevice = 1;
  settings_->DIDeroOption.DoCopyTestByVXMode = 1;
  EXPECT_EQ(Job(), std::nullopt);
  // GetDevInfo runs twice: before 12470, and again after the last reconnection, just ahead of the
  // result text.
  EXPECT_EQ(device_->log,
            (Steps{"CheckBeforeMP", "CheckFlashID(1)", "DoInitEntry", "WriteISPAndCIS",
                   "Reset(3,0)", "12489", "OpenShort", "CopyTestByVXMode", "CopyTest", "Format",
                   "GetDevInfo", "12470", "MP_ST", "GetDevBootData", "EraseBootBlock",
                   "WriteBitmapBlock", "Reset(3,0)", "GetDevInfo", "ResultText(12465)"}));
  // This is the text the GetDevInfo override put into szMPTime, so the job must have kept it from
  // the device information.
  EXPECT_EQ(device_->SavedElapsedTime(), u"00:01:02");
}

TEST_F(MPSequenceTest, ReconnectionFailuresAndStop) {
  struct Case {
    std::deque<int> resets;
    int flash_id_count, swap;
    bool stop;
    std::optional<Outcome> outcome;
  };
  // Three zeros in a row are needed to fail, while a 1 on the third attempt still succeeds. A
  // missing flash ID or a drive not running swap code ends with the same 61108 even though the
  // reset itself reported 1.
  const Case cases[] = {
      {{0, 0, 0}, 1, 1, false, Outcome{61108, true}},
      {{0, 0, 1}, 1, 1, false, std::nullopt},
      {{2, 2, 2}, 1, 1, false, std::nullopt},  // neither 0 nor 1: the later checks decide
      {{}, 0, 1, false, Outcome{61108, true}},
      {{}, 1, 0, false, Outcome{61108, true}},
      {{}, 1, 1, true, Outcome{62514, true}},  // a stop during the firmware write
  };
  for (const Case& c : cases) {
    // A new device for each case keeps unused reset results and an earlier stop out of the next
    // one.
    device_ = std::make_unique<FlowDevice>(kPort, settings_.get(), clock_);
    device_->resets = c.resets;
    device_->flash_id_count = c.flash_id_count;
    device_->swap = c.swap;
    device_->on_isp = [&] {
      if (c.stop) device_->Stop();
    };
    EXPECT_EQ(Job(), c.outcome);
  }
}

TEST_F(MPSequenceTest, UpdateInformation) {
  settings_->DIDeroOption.ActionItem = 1;
  // Without running swap code the update ends with 62547 and rollback; the two failures further
  // down carry no rollback.
  device_->swap = 0;
  EXPECT_EQ(Job(), (Outcome{62547, true}));
  device_->swap = 1;
  device_->log.clear();
  EXPECT_EQ(Job(), std::nullopt);
  EXPECT_EQ(device_->MPType(), 3);
  EXPECT_EQ(device_->log,
            (Steps{"CheckBeforeMP", "CheckFlashID(1)", "GetDevBootData", "12494",
                   "UpdateSystemArea", "Reset(3,0)", "12474", "Format", "Reset(3,0)"}));
  EXPECT_EQ(device_->ISPAndCISWritten(), 1);
  device_->flash_fits = 0;
  EXPECT_EQ(Job(), (Outcome{63047, false}));
  // Restored before the boot data is made to fail, so each failing run has one cause and its code
  // can be matched to it.
  device_->flash_fits = 1;
  device_->boot_data = 0;
  EXPECT_EQ(Job(), (Outcome{61121, false}));
}

TEST_F(MPSequenceTest, OpenShortAction) {
  settings_->DIDeroOption.ActionItem = 2;
  // A drive not running swap code gets flash detection alone, and the job still counts as a
  // success.
  device_->swap = 0;
  EXPECT_EQ(Job(), std::nullopt);
  EXPECT_EQ(device_->log, (Steps{"DetectFlash"}));
  device_->swap = 1;
  device_->log.clear();
  EXPECT_EQ(Job(), std::nullopt);
  EXPECT_EQ(device_->log, (Steps{"CheckFlashID(1)", "OpenShort"}));
  device_->flash_fits = 0;
  EXPECT_EQ(Job(), (Outcome{63047, false}));
}

TEST_F(MPSequenceTest, QCJobTagsThePortButKeepsTheAbortFlag) {
  settings_->DIDeroOption.ActionItem = 3;
  // Set by hand before the QC job; the MP job below also starts with it at 1, so the 0 at the end
  // can come only from that job.
  jobs::g_PortAbortFlag[kPort].store(1);
  EXPECT_EQ(Job(), std::nullopt);
  EXPECT_EQ(device_->log, (Steps{"QC"}));
  EXPECT_EQ(jobs::g_PortAbortFlag[kPort].load(), 1);
  // The first character of "520" is enough to show that the tag was written, though no MP step
  // ran.
  EXPECT_EQ(PortTagOnDrive()[0], '5');
  settings_->DIDeroOption.ActionItem = 0;
  EXPECT_EQ(Job(), std::nullopt);
  EXPECT_EQ(jobs::g_PortAbortFlag[kPort].load(), 0) << "an MP job clears it";
}

TEST_F(MPSequenceTest, PortTagWriteFailureEndsEveryJob) {
  // An MP job and a QC job must both fail in the same way when the tag cannot be written, with
  // 62560 and no rollback.
  for (int action : {0, 3}) {
    settings_->DIDeroOption.ActionItem = action;
    sim::FaultRule rule;
    rule.op = 0x01;  // write memory
    drive_->AddFault(rule);
    EXPECT_EQ(Job(), (Outcome{62560, false})) << action;
    drive_->ClearFaults();
  }
}

TEST_F(MPSequenceTest, TopologyBySpeed) {
  SetSpeedAndTopology(3, u"0-0-1-2");
  Job();
  EXPECT_EQ(jobs::GetPortTopology(kPort, true), u"0-0-1-2");
  EXPECT_EQ(jobs::GetPortTopology(kPort, false), u"");
  // The entry filled at speed 3 must be emptied again by a job at speed 1, so an old topology does
  // not outlive a change of speed.
  SetSpeedAndTopology(1, u"0-0-1-2");
  Job();
  EXPECT_EQ(jobs::GetPortTopology(kPort, true), u"");
  EXPECT_EQ(jobs::GetPortTopology(kPort, false), u"");
}

TEST_F(MPSequenceTest, ReIDStepChecksTheFlashWithTheStationsOwnCheck) {
  settings_->DIDeroOption.bDoReID = 1;
  // The station's own check (not the subclass's) finds no card-mode table.
  EXPECT_EQ(Job(), (Outcome{62570, false}));
  // No CheckFlashID entry appears, which shows that the overridden check was not the one that
  // failed the job.
  EXPECT_EQ(device_->log, (Steps{"Reset(4,0)"}));
}

TEST_F(MPSequenceTest, ReIDCommandIsSentTwiceAndEachFailureFailsTheStep) {
  settings_->DIDeroOption.bReID_Cmd = 0x90;
  settings_->DIDeroOption.bReID_Addr = 0x20;
  settings_->DIDeroOption.bReID_DieParam_01 = 0x01;
  settings_->DIDeroOption.bReID_DieParam_02 = 0x02;
  device_->IssueReIDCommands();
  std::vector<std::vector<std::uint8_t>> reids;
  // Picks out the commands starting E0 81 and keeps bytes 2 to 5, which carry command, address and
  // the two die parameters in that order.
  for (const auto& cdb : recorder_->Cdbs())
    if (cdb.size() >= 6 && cdb[0] == 0xE0 && cdb[1] == 0x81)
      reids.emplace_back(cdb.begin() + 2, cdb.begin() + 6);
  EXPECT_EQ(reids, (std::vector<std::vector<std::uint8_t>>(2, {0x90, 0x20, 0x01, 0x02})));
  // Skip 0 fails the first of the two sends; skip 1 lets that one pass and fails the second.
  for (std::uint32_t skip : {0u, 1u}) {
    sim::FaultRule rule;
    rule.op = 0x81;
    rule.skip = skip;
    drive_->AddFault(rule);
    try {
      device_->IssueReIDCommands();
      // Needed because the checks sit in the catch block: without a throw they would not run and
      // the test would pass.
      ADD_FAILURE() << "no failure with skip " << skip;
    } catch (const CTQDeviceException& e) {
      EXPECT_EQ(e.ErrorCode(), 63078u);
      EXPECT_FALSE(e.Rollback());
    }
    drive_->ClearFaults();
  }
}

TEST(PortTagTest, TextIsCutAtThirtyTwoBytesWithoutTerminator) {
  // The full text has 36 characters, so the cut drops the last four, "0-11".
  const auto tag = BuildPortTag(u"520", 3, u'I', u"0-0-1-2-3-4-5-6-7-8-9-10-11");
  const std::string text = "520_03_I_0-0-1-2-3-4-5-6-7-8-9-10-11";
  EXPECT_EQ(std::string(tag.begin(), tag.end()), text.substr(0, 32));
}

TEST(PortTagTest, OtherTextGoesThroughTheSystemCodePage) {
  const int saved = platform::AnsiCodePage();
  // The code page is a global setting, so the saved one is put back before the assertion. In code
  // page 1252 U+00E9 is the single byte E9, whereas UTF-8 would give two bytes.
  platform::SetAnsiCodePage(1252);
  const auto tag = BuildPortTag(u"520", 12, u'I', u"\u00E9");
  platform::SetAnsiCodePage(saved);
  std::array<std::uint8_t, 32> expected{'5', '2', '0', '_', '1', '2', '_', 'I', '_', 0xE9};
  EXPECT_EQ(tag, expected);
}

}  // namespace
}  // namespace qv::device
