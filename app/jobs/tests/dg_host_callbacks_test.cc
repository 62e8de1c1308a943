// The engines' host callbacks on a simulated drive: command tries and
// time-outs, the progress texts and stop requests, the status kept per port,
// and the record's timing bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dg_bin_fixture.h"
#include "host_window_fixture.h"
#include "jobs/dg_host_callbacks.h"
#include "jobs/port_globals.h"
#include "platform/text.h"

namespace qv::jobs {
namespace {

// Plugs a drive with two CEs and gives the port a host context on the fixture's clock, so the
// tests call the callbacks directly, with no engine in between, and read waits off fake_clock_.
// The used-up tries, the last status and the abort flag are kept per port outside the device. That
// is why the constructor and the destructor both reset them: a value left by one test would
// otherwise decide the next.
class DgCallbacks : public testing::DgDriveFixture {
 protected:
  DgCallbacks() {
    ResetPortJobState(kPort);
    Plug(2);
    DgHostContext context;
    context.clock = &clock_;
    SetDgHostContext(kPort, context);
  }
  ~DgCallbacks() override {
    // The context holds a pointer to clock_, so it has to go here, while the fixture's members
    // still exist.
    ClearDgHostContext(kPort);
    ResetPortJobState(kPort);
  }
  // The engine's read of the flash ID page through the command callback.
  int ReadId(int engine_timeout = 5) {
    std::vector<std::uint8_t> cdb = {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00};
    SptiCommand request{kSptiDataIn, static_cast<std::uint8_t>(cdb.size()), cdb.data(),
                        static_cast<std::uint32_t>(page_.size()), page_.data()};
    // A result of 0 does not say why the command failed. The tests tell the reasons apart by the
    // time passed, the CDBs recorded and the exhausted flag.
    return HostScsiCmdCallback(0x1234, 0, &request, engine_timeout, kPort);
  }
  std::u16string MainText(const std::vector<std::uint8_t>& record) const {
    std::u16string text;
    // The text field takes bytes 5 to 524: 260 little-endian UTF-16 units, read up to the first
    // zero unit. It starts at an odd offset, so the units are put together from bytes.
    for (std::size_t i = 5; i + 1 < 525; i += 2) {
      const char16_t c = static_cast<char16_t>(record[i] | record[i + 1] << 8);
      if (c == 0) break;
      text += c;
    }
    return text;
  }
  std::vector<std::uint8_t> page_ = std::vector<std::uint8_t>(512, 0);
};

TEST_F(DgCallbacks, CommandWaitsForTheDriveToComeBack) {
  // The path fails to open five times and then opens. Each failure costs one second of waiting,
  // which gives the 5,000 ms below, and the exhausted flag stays 0 because the command got through
  // in the end.
  tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, path_, 0, 5});
  const auto start = fake_clock_.Now();
  EXPECT_EQ(ReadId(), 1);
  EXPECT_EQ(fake_clock_.Now() - start, platform::Millis(5000));
  EXPECT_EQ(page_[0], 0x98);
  EXPECT_EQ(g_PortScsiRetryExhausted[kPort].load(), 0);
}

TEST_F(DgCallbacks, TriesUsedUpOnceFailLaterCommandsAtOnceUntilTheNextJob) {
  tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, path_, 0, sim::kEveryTime});
  auto start = fake_clock_.Now();
  EXPECT_EQ(ReadId(), 0);
  // 299 waits of one second are what 300 tries cost when no wait follows the last one.
  EXPECT_EQ(fake_clock_.Now() - start, platform::Millis(299 * 1000));
  EXPECT_EQ(g_PortScsiRetryExhausted[kPort].load(), 1);
  // With the fault gone the drive would answer again, so the failure below can come only from the
  // flag kept for the port.
  tree_.ClearFaults();
  start = fake_clock_.Now();
  const std::size_t sent = recorder_->Cdbs().size();
  EXPECT_EQ(ReadId(), 0);
  EXPECT_EQ(fake_clock_.Now() - start, platform::Millis(0));
  EXPECT_EQ(recorder_->Cdbs().size(), sent) << "nothing reaches the drive";
  // The fault is put back before the reset so that the next command has to run through the full
  // number of tries, which shows that the reset restores all of them and not just one.
  tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, path_, 0, sim::kEveryTime});
  // The next job on the port starts with all its tries again.
  ResetPortJobState(kPort);
  start = fake_clock_.Now();
  EXPECT_EQ(ReadId(), 0);
  EXPECT_EQ(fake_clock_.Now() - start, platform::Millis(299 * 1000));
}

// A drive that stops answering: the pass-through's attempts and their waits
// run on the port's clock, and once they are used up the port's later
// commands fail at once. A bad status is the drive's answer and spends
// nothing of the port's tries.
TEST_F(DgCallbacks, ADriveThatStopsAnsweringSpendsTheTransportsAttemptsOnce) {
  tree_.InjectFault(sim::Fault{sim::Query::kScsiRequest, path_, 0, sim::kEveryTime});
  auto start = fake_clock_.Now();
  EXPECT_EQ(ReadId(), 0);
  // Here the path opens but the request itself fails, which has its own, shorter schedule: 32
  // waits of 100 ms, 3.2 seconds in all, instead of the 299 seconds of a path that does not open.
  EXPECT_EQ(fake_clock_.Now() - start, platform::Millis(32 * 100));
  EXPECT_EQ(g_PortScsiRetryExhausted[kPort].load(), 1);
  start = fake_clock_.Now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ReadId(), 0);
  EXPECT_EQ(fake_clock_.Now() - start, platform::Millis(0));

  tree_.ClearFaults();
  ResetPortJobState(kPort);
  std::vector<std::uint8_t> cdb = {0xE0, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0};  // no such command
  SptiCommand request{kSptiNoData, static_cast<std::uint8_t>(cdb.size()), cdb.data(), 0, nullptr};
  start = fake_clock_.Now();
  EXPECT_EQ(HostScsiCmdCallback(0, 0, &request, 5, kPort), 0);
  EXPECT_EQ(fake_clock_.Now() - start, platform::Millis(0));
  EXPECT_EQ(g_PortScsiRetryExhausted[kPort].load(), 0);
  EXPECT_EQ(ReadId(), 1);
}

TEST_F(DgCallbacks, AJobStartClearsTheExhaustedTriesAndTheStatusSeen) {
  g_PortScsiRetryExhausted[kPort].store(1);
  RecordDgStatus(kPort, 0x91);
  g_PortAbortFlag[kPort].store(1);
  // How the job ends does not matter here, so a device exception is swallowed. The checks are
  // about the three values set above, which must be gone even when the run fails.
  try {
    device_->Run();
  } catch (const device::CTQDeviceException&) {
  }
  EXPECT_EQ(g_PortScsiRetryExhausted[kPort].load(), 0);
  EXPECT_EQ(LastDgStatus(kPort), std::nullopt);
  EXPECT_EQ(g_PortAbortFlag[kPort].load(), 0);
}

TEST_F(DgCallbacks, TimeoutsByOperationAsTheDriveSawThem) {
  struct Case {
    std::uint8_t op;
    std::uint32_t timeout;
  };
  // ReadId's operation 0x10 is in the 90-second group. The engine asks for 7 seconds in each case,
  // and that number never reaches the drive: the operation byte alone picks the value.
  for (const Case& c : {Case{0xEE, 300}, Case{0x03, 300}, Case{0x10, 90}, Case{0x13, 90}}) {
    SCOPED_TRACE(c.op);
    std::vector<std::uint8_t> cdb = {0xE0, c.op, 0, 0, 0, 0, 0, 0, 0, 0};
    SptiCommand request{kSptiNoData, static_cast<std::uint8_t>(cdb.size()), cdb.data(), 0, nullptr};
    // The result is ignored, since a CDB of zeros after the operation need not succeed. Only what
    // was sent is checked.
    HostScsiCmdCallback(0, 0, &request, 7, kPort);
    EXPECT_EQ(recorder_->Timeouts().back(), c.timeout);
    EXPECT_EQ(recorder_->Cdbs().back(), cdb);
  }
}

TEST_F(DgCallbacks, NoDevicePathNoCommand) {
  // A cleared record leaves the port in the table but without a device path. That is not a drive
  // worth waiting for, so the command fails without spending the port's tries.
  auto record = std::make_unique<UsbDeviceRecord>();
  ClearDeviceRecord(*record);
  ASSERT_TRUE(table_.Place(kPort, *record));
  const std::size_t before = recorder_->Cdbs().size();
  EXPECT_EQ(ReadId(), 0);
  EXPECT_EQ(recorder_->Cdbs().size(), before);
  EXPECT_EQ(g_PortScsiRetryExhausted[kPort].load(), 0);
}

TEST_F(DgCallbacks, ProgressShowsTheStageAndCarriesTheStopRequest) {
  device::testing::HostWindow host;
  struct Case {
    std::uint8_t status;
    float fraction;
    bool abort;
    std::uint8_t after;
    bool sent;
    std::u16string text;
  };
  // Bit 0x40 asks for a display and is taken off again: 0x46 comes back as 0x06. Without it,
  // stages 0, 1, 2 and 7 are still sent here, while 5 and 6 are not. A stop request turns the
  // status into 0x84, but 0x91 and 0x93, which have bit 7 set already, stay as they are. Stage 8
  // sends a record with an empty text.
  const Case cases[] = {
      {0x46, 0.25f, false, 0x06, true, u"Scanning Bad Blocks... 25.0%"},
      {0x06, 0.25f, false, 0x06, false, {}},
      {0x01, 0.5f, false, 0x01, true, u"Build Table... 50.00%"},
      {0x00, 0.123f, false, 0x00, true, u"Initializing... 12.3%"},
      {0x02, 1.0f, false, 0x02, true, u"Erase All Blocks... 100.0%"},
      {0x07, 0.0f, false, 0x07, true, u"Erase All Blocks... 0.0%"},
      {0x43, 0.5f, false, 0x03, true, u"Sorting... 50.0%"},
      {0x4E, 0.5f, false, 0x0E, true, u"Checking... 50.0%"},
      {0x48, 0.5f, false, 0x08, true, u""},
      {0x93, 0.5f, true, 0x93, false, {}},
      {0x91, 0.5f, true, 0x91, false, {}},
      {0x05, 0.5f, true, 0x84, false, {}},
      {0x40, 0.5f, true, 0x84, true, u"Initializing... 50.0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    g_PortAbortFlag[kPort].store(c.abort ? 1 : 0);
    // The host window keeps the events of all earlier cases, so each case counts from where the
    // last one ended.
    const std::size_t before = host.Events().size();
    std::uint8_t status = c.status;
    HostProgressCallback(kPort, 0, &status, c.fraction);
    EXPECT_EQ(status, c.after);
    // The status kept for the port is the one after the callback's change, for example 0x84 and
    // not 0x40.
    EXPECT_EQ(LastDgStatus(kPort), c.after);
    const auto events = host.Events();
    ASSERT_EQ(events.size(), before + (c.sent ? 1 : 0));
    if (c.sent) {
      const auto& record = events.back().record;
      EXPECT_EQ(record[0], kPort);
      EXPECT_EQ(MainText(record), c.text);
      EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 525, record.end()),
                std::vector<std::uint8_t>(44, 0));
    }
  }
}

TEST_F(DgCallbacks, ADrivePulledAsksForAStopAndSendsNothing) {
  device::testing::HostWindow host;
  auto record = std::make_unique<UsbDeviceRecord>();
  ClearDeviceRecord(*record);
  ASSERT_TRUE(table_.Place(kPort, *record));
  // Status 0x00 is sent in the table above even without bit 0x40, so the silence here comes from
  // the missing drive. The abort flag is not set either: the lost path alone gives 0x84.
  std::uint8_t status = 0x00;
  HostProgressCallback(kPort, 0, &status, 0.1f);
  EXPECT_EQ(status, 0x84);
  EXPECT_TRUE(host.Events().empty());
}

TEST_F(DgCallbacks, CheckPointAsksTheOperatorAndOwnStatusIsNotKept) {
  std::vector<std::u16string> asked;
  DgHostContext context;
  context.clock = &clock_;
  context.check_point = [&](std::u16string_view text) { asked.emplace_back(text); };
  // This replaces the whole context of the constructor, so the clock has to be filled in again.
  SetDgHostContext(kPort, context);
  std::uint8_t status = 0x0F;
  HostProgressCallback(kPort, 0, &status, 0.0f);
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"Check point"}));
  status = 0x0E;
  HostProgressCallback(kPort, 0, &status, 0.0f);
  EXPECT_EQ(asked.size(), 1u);
  // The host's own byte (the erase pass's) does not replace the engine's.
  RecordDgStatus(kPort, 0x91);
  std::uint8_t own = 0;
  ReportOwnProgress(kPort, &own, 0.0f);
  EXPECT_EQ(LastDgStatus(kPort), 0x91);
}

TEST_F(DgCallbacks, StageTextsInTheDevicesLanguage) {
  EXPECT_EQ(StageText(6, 0.5f, resources::UiLanguage::kEnglish), u"Scanning Bad Blocks... 50.0%");
  // Stage 1 shows two decimals, rounded: 12.3456 becomes 12.35. The other stages with a text show
  // one.
  EXPECT_EQ(StageText(1, 0.123456f, resources::UiLanguage::kEnglish), u"Build Table... 12.35%");
  EXPECT_NE(StageText(0, 0.5f, resources::UiLanguage::kSimplifiedChinese),
            StageText(0, 0.5f, resources::UiLanguage::kEnglish));
  // Stages without a text give an empty string, not a bare percentage. 0x3F is the largest value
  // below the display bit 0x40.
  for (std::uint8_t stage : {8, 9, 13, 15, 16, 0x3F}) EXPECT_EQ(StageText(stage, 0.5f, {}), u"");
}

TEST_F(DgCallbacks, TimingBytesFromTheCis) {
  struct Case {
    std::uint8_t cis26, cis39;
    int dcis_clock;
    std::uint8_t timing;  // record bytes 200382 and 200383
  };
  // In these rows the divisor is the sum of the two hex digits of cis26 plus 2: 0x33 gives 3 + 3 +
  // 2 = 8. The low digit of cis39 picks the dividend, 6 giving 192, and 192 / 8 = 24 is level 1.
  // The level replaces that low digit while the high digit stays, so 0xE3 becomes 0xE1. Levels do
  // not simply rise with the quotient: 78 gives level 1, 40 gives level 2.
  const Case cases[] = {
      {0x00, 0x00, 0, 0x00},  // 30 / 2 = 15: level 0
      {0x00, 0xA2, 0, 0xA2},  // 80 / 2 = 40: level 2
      {0x11, 0xE3, 0, 0xE1},  // 96 / 4 = 24: level 1
      {0x00, 0x05, 0, 0x01},  // 156 / 2 = 78
      {0x33, 0x06, 0, 0x01},  // 192 / 8 = 24
      {0x02, 0x21, 0, 0x20},  // 60 / 4 = 15
      {0x06, 0x04, 0, 0x00},  // 120 / 8 = 15
      {0x06, 0x04, 1, 0x01},  // the DCIS clock setting: always 1
      {0x01, 0x4F, 0, 0x42},  // 120 / 3 = 40
  };
  auto record = std::make_unique<_stSort_Info_K641>();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cis26) + " " + std::to_string(c.cis39));
    settings_->DIDeroOption.DCISClock = c.dcis_clock;
    auto& cis = device_->CISBlock();
    cis[25] = 0x77;
    cis[26] = c.cis26;
    cis[39] = c.cis39;
    device_->BootImage()[12] = 0x5A;
    // Filling 20 bytes with 0xAB shows which ones the call writes: 200380 to 200398 must change,
    // zeros included, and 200399 must keep its 0xAB.
    std::memset(reinterpret_cast<std::uint8_t*>(record.get()) + 200380, 0xAB, 20);
    SetDGTimingParams(record.get(), *device_);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.get());
    const std::vector<std::uint8_t> expected = {0x00, 0x77, c.timing, c.timing, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + 200380, bytes + 200387), expected);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + 200387, bytes + 200399), std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(bytes[200399], 0xAB);
    EXPECT_EQ(device_->BootImage()[12], 0x00);
  }
}

}  // namespace
}  // namespace qv::jobs
