// NotifyMPProgress and DoRollback of CK641A: the exact port records and count
// messages a test main window receives, and when a failed MP is rolled back.
// The device information and result text are stood in by a subclass.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "device/device_exception.h"
#include "device/k641a.h"
#include "device/progress_report.h"
#include "host_window_fixture.h"
#include "platform/fake_clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "settings/didero_setting.h"

namespace qv::device {
namespace {

using testing::HostEvent;
using testing::RecordBytes;
using Kind = HostEvent::Kind;

// Feeds codes to CK641A's reporting and rollback and compares what comes out with literal expected
// values. Messages go to a host window that logs them in order, while ReportDevice replaces the
// device calls and notes their arguments, so a test sees both what was shown and which device
// steps were asked for. The window's log grows for the whole test, so later checks start where the
// earlier events ended. One test holds the window busy and moves a fake clock to reach the send
// time-out; the rollback test expects the window to receive nothing.
constexpr std::uint8_t kPort = 9;

void PutText(char16_t* field, std::u16string_view text) {
  std::memcpy(field, text.data(), text.size() * sizeof(char16_t));
}

// Stands in for the device calls that reporting and rollback make. The public fields steer the
// answers or record the calls, and the setters write protected state directly so a test can start
// from any condition.
class ReportDevice : public CK641A {
 public:
  using CK641A::CK641A;
  enum class Result { kText, kThrows };

  int GetDevInfo(_stDevInfo* info, int mode) override {
    // Noted before the throw, so a read that fails is still recorded.
    modes.push_back(mode);
    if (info_throws) throw std::runtime_error("device information");
    *info = {};
    // The record was cleared just above, which supplies the zero that ends the MP time: the copy
    // below brings only the characters.
    info->wBadBlocks = 12;
    info->wBlocks = 2048;
    const std::u16string t = FormatElapsedMPTime(mp_seconds);
    unsigned char* base = reinterpret_cast<unsigned char*>(info);
    std::memcpy(base + offsetof(_stDevInfo, szMPTime), t.data(), t.size() * 2);
    return 1;
  }
  void BuildResultText(std::uint32_t, _stShowMsgToPort* out, const _stDevInfo* info) override {
    if (result == Result::kThrows) throw CTQDeviceException(false, 61101);
    SetMainText(*out, u"PASS " + FormatElapsedMPTime(mp_seconds));
    out->MainColor = 0x00FF00;
    // Keeps the capacity of the record that was passed in, which shows whether the caller used
    // saved or freshly read device information.
    result_capacity = info->qwTotalCapacity;
  }
  int EraseBootBlock(const std::uint8_t* boot, int throw_flag) override {
    erased.push_back(boot[304]);
    EXPECT_EQ(throw_flag, 0);
    return 1;
  }
  int ResetDevice(int code, int argument) override {
    // Packs both arguments into one number: ResetDevice(3, 0) is recorded as 300, the value the
    // rollback test expects.
    resets.push_back(code * 100 + argument);
    return 1;
  }
  void SetIdByte(std::size_t at, std::uint8_t v) { m_IDPage[at] = v; }
  void SetMPType(int t) { m_nMPType = t; }
  void SetBoot(std::size_t at, std::uint8_t v) { m_BootData[at] = v; }
  void SetFilterMismatch(int v) { m_nFilterMismatch = v; }
  void GiveInitWorkBuffer() { AllocateInitWorkBuffer(64); }

  Result result = Result::kText;
  bool info_throws = false;
  std::int64_t mp_seconds = 0;
  std::uint64_t result_capacity = 0;
  std::vector<int> modes;
  std::vector<std::uint8_t> erased;
  std::vector<int> resets;
};

class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    device_ = std::make_unique<ReportDevice>(kPort, settings_.get(), clock_);
  }
  // Returns the whole log since the fixture was built, not just the events of this code.
  std::vector<HostEvent> Notify(std::uint32_t code) {
    device_->NotifyMPProgress(code, 0);
    return host_.Events();
  }
  static HostEvent Show(std::vector<std::uint8_t> bytes) {
    return {Kind::kShow, 0, 0, std::move(bytes)};
  }

  platform::FakeClock clock_;
  testing::HostWindow host_;
  std::unique_ptr<_stDIDeroSetting> settings_;
  // Last in the fixture, so the device is destroyed before the settings, window and clock it works
  // with.
  std::unique_ptr<ReportDevice> device_;
};

TEST_F(ProgressTest, EachFormSendsItsRecordLastAndItsCount) {
  struct Case {
    std::uint32_t code;
    std::vector<HostEvent> expected;
  };
  // 90000 + 180 + 4 seconds must show as 25:03:04: the hours run past 24 and do not wrap into
  // days.
  device_->mp_seconds = 25 * 3600 + 3 * 60 + 4;
  for (std::size_t i = 0; i < 7; ++i) device_->SetIdByte(i, static_cast<std::uint8_t>(0x98 + i));
  // Pure progress codes send only a record; failures and successes send a count message first.
  // That count usually carries the code, but the final success 12465 sends 0. The unknown code
  // 12345 still gives a record, with empty text.
  const Case cases[] = {
      {12471, {Show(RecordBytes(kPort, 0, u"Exec Init I Complete", 0, 12471))}},
      {12496, {Show(RecordBytes(kPort, 0, u"Initializing... 0.0%", 0, 12496))}},
      {12503, {Show(RecordBytes(kPort, 0, u"Build Table 0.00%", 0, 12503))}},
      {61128,
       {{Kind::kFail, kPort, 61128, {}},
        Show(RecordBytes(kPort, 255, u"61128: No Flash\r\n 98,99,9A,9B,9C,9D,9E", 1, 61128))}},
      {62514,
       {{Kind::kFail, kPort, 62514, {}},
        Show(RecordBytes(kPort, 255, u"62514: User stops\r\nTime: 25:03:04 Bad Blocks: 0/0", 1,
                         62514))}},
      {62561, {{Kind::kFail, kPort, 62561, {}}, Show(RecordBytes(kPort, 255, u"Device Removed", 0, 62561))}},
      {63043, {{Kind::kFail, kPort, 63043, {}}, Show(RecordBytes(kPort, 255, u"Swap Code NOT Found", 0, 63043))}},
      {63071,
       {{Kind::kSuccess, kPort, 63071, {}}, Show(RecordBytes(kPort, 0xBF00, u"Recovery Success", 0, 63071))}},
      {61102,
       {{Kind::kFail, kPort, 61102, {}},
        Show(RecordBytes(kPort, 255, u"61102: UFD_EXECUTE_INIT_I_FAIL\r\nBad Blocks: 12/2048", 1, 61102))}},
      {62552,
       {{Kind::kFail, kPort, 62552, {}},
        Show(RecordBytes(kPort, 255,
                         u"62552: Current Good_LBA_Blk do not meet the min requirement Bad Blocks: 12/2048",
                         1, 62552))}},
      {12345, {Show(RecordBytes(kPort, 0, u"", 0, 12345))}},
      {12465,
       {{Kind::kSuccess, kPort, 0, {}}, Show(RecordBytes(kPort, 0x00FF00, u"PASS 25:03:04", 0, 12465))}},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto events = Notify(c.code);
    // The size is checked first because the range below starts at seen, which must not lie past
    // the end of the log.
    ASSERT_EQ(events.size(), seen + c.expected.size());
    EXPECT_EQ(std::vector<HostEvent>(events.begin() + seen, events.end()), c.expected);
    seen = events.size();
  }
}

TEST_F(ProgressTest, QCFailureShowsOnlyTheTextAndQCSuccessItsOwnText) {
  settings_->DIDeroOption.ActionItem = 3;
  EXPECT_EQ(Notify(61114),
            (std::vector<HostEvent>{{Kind::kFail, kPort, 61114, {}},
                                    Show(RecordBytes(kPort, 255, u"Reserve Hidden Blocks Failed\r\n", 1,
                                                     61114))}));
  const auto events = Notify(12497);
  // Two events come from the failure above and two from this success, so the new ones are at 2 and
  // 3.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], (HostEvent{Kind::kSuccess, kPort, 0, {}}));
  EXPECT_EQ(events[3], Show(RecordBytes(kPort, 0xBF00, u"QCTool Compare Success\r", 0, 12497)));
  EXPECT_EQ(device_->modes, (std::vector<int>{0, 0}));
}

// With saved results in place, 12465 builds its text from them instead of asking the device again.
// 12502 goes further and sends the saved port message itself, with its own colour and with code 0
// rather than 12502.
TEST_F(ProgressTest, FinalSuccessUsesTheSavedResultsOfTheJob) {
  _stDevInfo& saved = device_->SavedDevInfo();
  saved.qwTotalCapacity = 0x1000;
  PutText(saved.szMPTime, u"01:00:00");
  Notify(12465);
  EXPECT_TRUE(device_->modes.empty());  // no fresh device information read
  EXPECT_EQ(device_->result_capacity, 0x1000u);
  const char16_t first = saved.szMPTime[0];
  EXPECT_EQ(first, u'\0');  // its MP time was cleared

  _stShowMsgToPort& record = device_->SavedPortMessage();
  record.Port = kPort;
  record.MainColor = 0x123456;
  SetMainText(record, u"saved text");
  const auto events = Notify(12502);
  EXPECT_EQ(events.back(), Show(RecordBytes(kPort, 0x123456, u"saved text", 0, 0)));
  EXPECT_EQ(events[events.size() - 2], (HostEvent{Kind::kSuccess, kPort, 0, {}}));
}

// The first round fails while reading the device information with a standard exception, the second
// while building the text with a device exception. Neither may escape, and both must end in the
// same success count and empty record, or the port would never show a result.
TEST_F(ProgressTest, AFailingResultTextStillGivesThePortItsFinalRecordAndCount) {
  device_->result = ReportDevice::Result::kThrows;
  for (bool info_throws : {true, false}) {
    device_->info_throws = info_throws;
    const std::size_t before = host_.Events().size();
    const auto events = Notify(12465);
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before], (HostEvent{Kind::kSuccess, kPort, 0, {}}));
    EXPECT_EQ(events[before + 1], Show(RecordBytes(kPort, 0xBF00, u"", 0, 12465)));
  }
  // A failure report also survives an unreadable device: its block counts fall back to 0/0 instead
  // of 12/2048.
  device_->info_throws = true;
  EXPECT_EQ(Notify(61102).back(),
            Show(RecordBytes(kPort, 255, u"61102: UFD_EXECUTE_INIT_I_FAIL\r\nBad Blocks: 0/0", 1, 61102)));
}

TEST(ProgressTimeout, ARecordNotTakenInTimeIsWithdrawnBeforeItDies) {
  platform::FakeClock clock;
  // Both events are declared before the window, whose callback refers to them, so they outlive it.
  platform::Event busy(platform::Event::Mode::kManualReset);
  platform::Event release(platform::Event::Mode::kManualReset);
  testing::HostWindow host;
  host.OnMessage([&] {
    // Only the first message is held. The event is manual-reset and stays set, so messages after
    // it pass straight through.
    if (!busy.IsSet()) {
      busy.Set();
      release.Wait();
    }
  });
  auto settings = std::make_unique<_stDIDeroSetting>();
  ReportDevice device(kPort, settings.get(), clock);
  // The window is busy with another message for longer than the time-out.
  std::unique_ptr<platform::Thread> blocker =
      platform::Thread::Start([&] { platform::SendMessage(host.hwnd(), host.fail, 0, 0); });
  // The window must already be stuck before the worker sends, or the record could be handled at
  // once.
  ASSERT_TRUE(busy.Wait(platform::Millis(10000)));
  std::unique_ptr<platform::Thread> worker =
      platform::Thread::Start([&] { device.NotifyMPProgress(12471, 0); });
  // Time may move only once the worker is waiting on the clock; an earlier advance would not count
  // towards its time-out.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  // The time-out is 2000 ms: after 1999 the worker must still wait, and one more millisecond must
  // let it go.
  clock.Advance(platform::Millis(1999));
  EXPECT_FALSE(worker->Join(platform::Millis(20)));
  clock.Advance(platform::Millis(1));
  ASSERT_TRUE(worker->Join());  // the record on the worker's stack is gone now
  // Released only after the worker has ended, so the window resumes when the record's memory is
  // already gone; handling it now would read a dead stack.
  release.Set();
  ASSERT_TRUE(blocker->Join());
  platform::SendMessage(host.hwnd(), platform::kWmNull, 0, 0);  // the queue is done
  const auto events = host.Events();
  ASSERT_EQ(events.size(), 1u);  // only the other message: the record was never handled
  EXPECT_EQ(events[0].kind, Kind::kFail);
}

class RollbackTest : public ProgressTest {
 protected:
  // Sets up a state in which the rollback erases, resets and frees the buffer. It must run before
  // a row's own change, which then alters one or two of these conditions.
  void Arm() {
    device_->SetBoot(304, 0x00);
    device_->SetBoot(320, 0x01);
    settings_->DIDeroOption.EraseBoot = 1;
    device_->GiveInitWorkBuffer();
  }
};

TEST_F(RollbackTest, ErasesTheBootBlockAndResetsOnlyWhenEverythingAllows) {
  struct Case {
    const char* what;
    std::function<void(ReportDevice&, _stDIDeroSetting&)> set;
    bool erases;
    bool frees;
  };
  // A re-MP in ROM is the one row that also keeps the work buffer; the other refusals skip the
  // erase and reset but still free it. With running code 0x55 the same MP type 2 behaves like a
  // plain failure. After SetFormatDone(0), EraseBoot alone is not enough: EraseBootForFormatError
  // must be set too.
  const Case cases[] = {
      {"plain failure", [](ReportDevice&, _stDIDeroSetting&) {}, true, true},
      {"re-MP in ROM", [](ReportDevice& d, _stDIDeroSetting&) { d.SetMPType(2); }, false, false},
      {"re-MP in swap code",
       [](ReportDevice& d, _stDIDeroSetting&) { d.SetMPType(2), d.SetIdByte(kIdPageRunningCode, 0x55); },
       true, true},
      {"update information", [](ReportDevice&, _stDIDeroSetting& s) { s.DIDeroOption.ActionItem = 1; }, false, true},
      {"QC", [](ReportDevice&, _stDIDeroSetting& s) { s.DIDeroOption.ActionItem = 3; }, false, true},
      {"no erase setting", [](ReportDevice&, _stDIDeroSetting& s) { s.DIDeroOption.EraseBoot = 0; }, false, true},
      {"no boot block", [](ReportDevice& d, _stDIDeroSetting&) { d.SetBoot(320, 0xFF); }, false, true},
      {"format step, no format erase",
       [](ReportDevice& d, _stDIDeroSetting&) { d.SetFormatDone(0); }, false, true},
      {"format step with format erase",
       [](ReportDevice& d, _stDIDeroSetting& s) {
         d.SetFormatDone(0), s.DIDeroOption.EraseBootForFormatError = 1;
       },
       true, true},
      {"filter mismatch", [](ReportDevice& d, _stDIDeroSetting&) { d.SetFilterMismatch(1); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Settings and device are rebuilt for each row, so neither changed flags nor recorded calls
    // carry over.
    settings_ = std::make_unique<_stDIDeroSetting>();
    device_ = std::make_unique<ReportDevice>(kPort, settings_.get(), clock_);
    Arm();
    c.set(*device_, *settings_);
    device_->DoRollback();
    EXPECT_EQ(device_->erased, c.erases ? std::vector<std::uint8_t>{0x00} : std::vector<std::uint8_t>{});
    EXPECT_EQ(device_->resets, c.erases ? std::vector<int>{300} : std::vector<int>{});
    EXPECT_EQ(device_->HasInitWorkBuffer(), !c.frees);
  }
  EXPECT_TRUE(host_.Events().empty());  // the rollback reports nothing
}

}  // namespace
}  // namespace qv::device
