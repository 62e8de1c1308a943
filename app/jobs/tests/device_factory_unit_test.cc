// The worker pool with device objects of the test's own: what a job's end
// reports, rollback, serial hand-out and the lifetime of a device object.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "device/device_exception.h"
#include "jobs/device_factory.h"
#include "platform/fake_clock.h"
#include "settings/didero_setting.h"
#include "shared/dev_info.h"
#include "shared/device_table.h"
#include "window/ui_device_table.h"
#include "hang_limit.h"

namespace qv::jobs {
namespace {

// What a device object did, kept beyond its life.
struct DeviceRecord {
  // FakeDevice holds this while it touches the list, the counters and the serial, because a pool
  // worker writes them and the test thread reads them. The two events are set without it.
  std::mutex mu;
  std::vector<std::uint32_t> notified;
  int rollbacks = 0;
  int closes = 0;
  int generated = 0;
  std::u16string serial;
  // Manual reset keeps the event signalled once set, so a test may check it again, or long after
  // the close, and still see it.
  platform::Event ended{platform::Event::Mode::kManualReset};      // closed by the pool
  platform::Event destroyed{platform::Event::Mode::kManualReset};
};

// Stands in for a drive's device object. The job's body is `run`, and a job fails by `run`
// throwing; what the pool calls is written to the shared record, which the test can read after the
// object is gone.
class FakeDevice : public device::CVirtualVXDevice {
 public:
  FakeDevice(std::shared_ptr<DeviceRecord> record, std::function<void()> run,
             std::u16string new_serial, std::function<void()> info_read = {})
      : record_(std::move(record)),
        run_(std::move(run)),
        new_serial_(std::move(new_serial)),
        info_read_(std::move(info_read)) {}
  // Members are destroyed after this body, so `record_` is still valid here, and the test's own
  // reference keeps the event alive afterwards.
  ~FakeDevice() override { record_->destroyed.Set(); }
  int OpenDevice() override { return 1; }
  std::u16string SetDeviceString(std::u16string_view text) override {
    std::lock_guard<std::mutex> lock(record_->mu);
    return record_->serial = std::u16string(text);
  }
  // The count lets a test tell a newly generated serial from one handed in through
  // SetDeviceString, since both end up in `serial`.
  std::u16string GenerateSerialNumber() override {
    std::lock_guard<std::mutex> lock(record_->mu);
    ++record_->generated;
    return record_->serial = new_serial_;
  }
  void CloseDevice() override {
    {
      // The inner scope releases the lock before `ended` is set, so a thread woken by the event
      // finds `closes` already counted and does not block on the mutex.
      std::lock_guard<std::mutex> lock(record_->mu);
      ++record_->closes;
    }
    record_->ended.Set();
  }
  void Run() override {
    // An empty `run_` is a job that succeeds at once. Exceptions are not caught here, so they
    // reach the pool.
    if (run_) run_();
  }
  void DoRollback() override {
    std::lock_guard<std::mutex> lock(record_->mu);
    ++record_->rollbacks;
  }
  int GetDevInfo(_stDevInfo*, int) override { return InfoRead(); }
  int GetDevStatus(std::u16string*, std::int32_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*,
                   std::uint64_t*) override {
    return 0;
  }
  int ResetDevice(int, int) override { return 1; }
  void Stop() override {}
  std::u16string GetDeviceString() const override {
    std::lock_guard<std::mutex> lock(record_->mu);
    return record_->serial;
  }
  void NotifyMPProgress(std::uint32_t code, std::intptr_t) override {
    std::lock_guard<std::mutex> lock(record_->mu);
    // Only the code is kept. Tests compare the whole list, so a repeated or additional
    // notification fails them too.
    record_->notified.push_back(code);
  }
  int ReadFlashID() override { return 1; }
  void GetFlashIDOfCE(int, std::uint8_t* out, std::uint8_t length) override {
    std::fill_n(out, length, 0x98);
  }
  int GetAllBlocksStatus(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::int32_t*,
                         std::int32_t*, std::int32_t*) override {
    return InfoRead();
  }
  int ReadISPData(std::uint8_t*, std::uint8_t*, std::int32_t*, std::int32_t*) override {
    return InfoRead();
  }

 private:
  // What the report's reads do before they answer (they may throw).
  int InfoRead() {
    // This is the copy taken when the object was made; changing the fixture's `info_read_` affects
    // only devices made later.
    if (info_read_) info_read_();
    return 1;
  }

  std::shared_ptr<DeviceRecord> record_;
  std::function<void()> run_;
  std::u16string new_serial_;
  std::function<void()> info_read_;
};

class PoolUnitTest : public ::testing::Test {
 protected:
  PoolUnitTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    // The table is registered through a global pointer to a fixture member, so the destructor has
    // to clear it before the member goes away.
    window::SetUIDeviceTable(&table_);
    auto record = std::make_unique<UsbDeviceRecord>();
    ClearDeviceRecord(*record);
    std::copy_n("VXNT1", 5, record->InquiryData + 40);  // no instance ID: no probe is sent
    // Ports 0 to 3 get the tagged record. Port 10, used below for the refused calls, never gets
    // one.
    for (int p = 0; p < 4; ++p) table_.Place(p, *record);
    settings_->FlashSetting.ScanLevel = 4;
  }
  ~PoolUnitTest() override {
    // The pool goes first, while the table, the settings and the clock it works with still exist.
    pool_.reset();
    window::SetUIDeviceTable(nullptr);
  }

  // Starts the pool; each device made gets the next record and `run`.
  void Start(std::function<void()> run) {
    run_ = std::move(run);
    // The maker ignores the class, port and settings it is given. The record is added before the
    // serial is built, so the first device gets "G1" and the second "G2"; after nine devices the
    // last character is no longer a digit.
    pool_ = std::make_unique<CDeviceFactory>(settings_.get(), clock_,
                                             [this](DeviceClass, int, _stDIDeroSetting*) {
                                               records_.push_back(std::make_shared<DeviceRecord>());
                                               return std::make_unique<FakeDevice>(
                                                   records_.back(), run_,
                                                   u"G" + std::u16string(1, char16_t(u'0' + records_.size())),
                                                   info_read_);
                                             });
    pool_->Initialize();
  }
  // Adds a work item and waits until its device object was closed.
  std::shared_ptr<DeviceRecord> RunOne(int port) {
    EXPECT_EQ(pool_->AddWorkItem(static_cast<std::uint8_t>(port)), 1);
    // This relies on AddWorkItem calling the maker on the calling thread before it returns, so the
    // last record is the one of this job.
    auto record = records_.back();
    EXPECT_TRUE(record->ended.Wait(platform::testing::kHangLimit, platform::SystemClock()));
    // The close alone is not enough: tests change the settings and captured variables between jobs
    // without a lock, which is only sound once the worker has finished. The waits use EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(pool_->WaitForIdle(platform::testing::kHangLimit, platform::SystemClock()));
    return record;
  }

  // The pool gets this fake clock, while the tests' waits use the system clock so that their
  // limits run out in real time.
  platform::FakeClock clock_;
  window::UIDeviceTable table_;
  std::unique_ptr<_stDIDeroSetting> settings_;
  std::function<void()> run_;
  std::function<void()> info_read_;
  std::vector<std::shared_ptr<DeviceRecord>> records_;  // test thread only
  std::unique_ptr<CDeviceFactory> pool_;
};

TEST_F(PoolUnitTest, FinalStatusFollowsTheActionItem) {
  struct Case {
    int action, scan_mode, scan_level;
    std::vector<std::uint32_t> expected;
  };
  // For action 0, scan mode 0 with level 2 ends in 12487, but level 4, or mode 1 at the same level
  // 2, ends in 12465. Action 7 sends no status at all, hence the empty list.
  const Case cases[] = {
      {0, 0, 2, {12487}}, {0, 0, 4, {12465}}, {0, 1, 2, {12465}}, {1, 0, 4, {12465}},
      {2, 0, 4, {12465}}, {3, 0, 4, {12497}}, {4, 0, 4, {12502}}, {5, 0, 4, {12502}},
      {7, 0, 4, {}},
  };
  Start(nullptr);
  for (const Case& c : cases) {
    settings_->DIDeroOption.ActionItem = c.action;
    settings_->FlashSetting.ScanMode = c.scan_mode;
    settings_->FlashSetting.ScanLevel = static_cast<BYTE>(c.scan_level);
    const auto record = RunOne(0);
    std::lock_guard<std::mutex> lock(record->mu);
    EXPECT_EQ(record->notified, c.expected) << c.action << " " << c.scan_mode << " " << c.scan_level;
  }
}

// The idle wait right after handing over work ends only after that job ran:
// work the worker has not taken yet counts as busy.
TEST_F(PoolUnitTest, IdleWaitRightAfterAddingWorkWaitsForThatJob) {
  Start(nullptr);
  // The empty job is as short as it can be, and the repetition gives many chances to hit the
  // moment between queuing the work and a worker taking it.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(pool_->AddWorkItem(0), 1) << i;
    const auto record = records_.back();
    ASSERT_TRUE(pool_->WaitForIdle(platform::testing::kHangLimit, platform::SystemClock())) << i;
    // A zero timeout makes this a check instead of a wait: had the idle wait returned early, the
    // event could still be unset.
    ASSERT_TRUE(record->ended.Wait(std::chrono::milliseconds(0), platform::SystemClock())) << i;
  }
}

TEST_F(PoolUnitTest, AFailedJobReportsItsCodeOnceAndRollsBackOnlyWhenAsked) {
  struct Case {
    std::function<void()> run;
    std::uint32_t reported;
    int rollbacks;
  };
  // The exception's first argument asks for the rollback: 62522 with false gives none, 62514 with
  // true gives one. For 12345 the reported code is replaced by 61101, yet the rollback still
  // happens.
  const Case cases[] = {
      {[] { throw device::CTQDeviceException(false, 62522); }, 62522, 0},
      {[] { throw device::CTQDeviceException(true, 62514); }, 62514, 1},
      // A code without a text still fails the port (as the generic failure).
      {[] { throw device::CTQDeviceException(true, 12345); }, 61101, 1},
      // So does any other failure leaving the job; the worker lives on.
      {[] { throw std::runtime_error("lost"); }, 61101, 0},
  };
  int i = 0;
  // `i` is captured by reference so that one pool runs the cases in turn. It may only advance
  // after RunOne has seen the pool idle.
  Start([&] { cases[i].run(); });
  for (; i < static_cast<int>(std::size(cases)); ++i) {
    const auto record = RunOne(1);
    std::lock_guard<std::mutex> lock(record->mu);
    EXPECT_EQ(record->notified, std::vector<std::uint32_t>{cases[i].reported}) << i;
    EXPECT_EQ(record->rollbacks, cases[i].rollbacks) << i;
    // The port's status holds the code as reported, so 61101 and not 12345 for the third case.
    EXPECT_EQ(pool_->PortStatus(1), (std::pair<int, int>{static_cast<int>(cases[i].reported), 0}));
  }
}

TEST_F(PoolUnitTest, AFailedDrivesSerialGoesToTheNextDriveOnAnyPort) {
  settings_->ProductInfo.SNType = 4;
  bool fail = true;
  Start([&] {
    if (fail) throw device::CTQDeviceException(false, 62522);
  });
  const auto failed = RunOne(0);
  fail = false;
  // This second device would generate "G2"; finding "G1" on it shows that the serial came from the
  // failed job on port 0.
  const auto next = RunOne(3);
  EXPECT_EQ(failed->serial, u"G1");
  EXPECT_EQ(next->serial, u"G1");
  EXPECT_EQ(next->generated, 0) << "the kept serial is handed out instead of a new one";
  EXPECT_EQ(settings_->PortSerialReuse[0].Pending, 0u) << "and the entry is cleared";
  // With nothing left to reuse, the third job has to generate its own serial.
  const auto after = RunOne(2);
  EXPECT_EQ(after->generated, 1);
}

TEST_F(PoolUnitTest, NoSerialsWithTheSchemeWithoutSerials) {
  settings_->ProductInfo.SNType = 6;
  Start(nullptr);
  EXPECT_EQ(RunOne(0)->generated, 0);
}

TEST_F(PoolUnitTest, ADeviceRemovedWhileItsJobRunsLivesUntilTheJobEnds) {
  platform::Event release{platform::Event::Mode::kManualReset};
  // `inside` proves that the worker has entered Run before the item is removed; without it the
  // removal could come before the job had started. `release` then holds the job there, with a
  // limit so that a failing test cannot block forever.
  platform::Event inside{platform::Event::Mode::kManualReset};
  Start([&] {
    inside.Set();
    release.Wait(platform::testing::kHangLimit, platform::SystemClock());
  });
  ASSERT_EQ(pool_->AddWorkItem(0), 1);
  auto record = records_.back();
  ASSERT_TRUE(inside.Wait(platform::testing::kHangLimit, platform::SystemClock()));
  pool_->RemoveWorkItem(0);
  EXPECT_FALSE(pool_->HasDevice(0));
  EXPECT_FALSE(record->destroyed.IsSet()) << "the running job still uses it";
  // Read without the lock, as the worker is parked in `release.Wait` and cannot be closing the
  // device.
  EXPECT_EQ(record->closes, 0);
  release.Set();
  ASSERT_TRUE(record->destroyed.Wait(platform::testing::kHangLimit, platform::SystemClock()));
  // The destructor sets `destroyed`, so the count is final here: the removal and the job's end
  // together closed the device once.
  EXPECT_EQ(record->closes, 1);
}

TEST_F(PoolUnitTest, TemporaryDevicesAnswerForTaggedDrivesOnly) {
  Start(nullptr);
  std::uint8_t tables[16] = {};
  std::int32_t counts = 0;
  // The port is the last argument of this call, the second of TempDeviceReadISPData and the first
  // of TempDeviceGetDevInfo.
  EXPECT_EQ(CDeviceFactory::TempDeviceGetAllBlocksStatus(pool_.get(), tables, &counts, 0), 1);
  EXPECT_EQ(CDeviceFactory::TempDeviceReadISPData(pool_.get(), 0, tables), 1);
  EXPECT_EQ(CDeviceFactory::TempDeviceGetAllBlocksStatus(pool_.get(), tables, &counts, 10), 0);
  EXPECT_EQ(CDeviceFactory::TempDeviceReadISPData(pool_.get(), 10, tables), 0);
  // The information dialog also needs a drive on the port (an instance ID).
  auto info = std::make_unique<_stDevInfo>();
  EXPECT_EQ(CDeviceFactory::TempDeviceGetDevInfo(0, pool_.get(), info.get()), 0);
  EXPECT_FALSE(pool_->HasDevice(0)) << "temporary objects never enter a slot";
  // Temporary devices come from the same maker, so their records are in this list as well.
  for (const auto& r : records_) EXPECT_TRUE(r->destroyed.IsSet());
}

TEST_F(PoolUnitTest, AReadThatThrowsEndsTheTemporaryOperationWithZero) {
  // A bad-information page that cannot be read, no memory, anything else: the
  // report's reads run on the UI thread, so nothing may leave them.
  const std::vector<std::pair<const char*, std::function<void()>>> throws = {
      {"device", [] { throw device::CTQDeviceException(false, 0x30); }},
      {"memory", [] { throw std::bad_alloc(); }},
      {"other", [] { throw 7; }},
  };
  Start(nullptr);
  std::uint8_t tables[16] = {};
  std::int32_t counts = 0;
  auto info = std::make_unique<_stDevInfo>();
  auto id_record = std::make_unique<UsbDeviceRecord>();
  // The record is read back and changed so that port 1 keeps its tag and gains an instance ID,
  // which the information call needs.
  table_.Read(1, *id_record);
  std::copy_n(u"USB\\VID_13FE&PID_6300\\T1", 24, id_record->InstanceID);
  table_.Place(1, *id_record);
  // The third thrower throws an int, which a handler for std::exception alone would let through.
  for (const auto& [name, thrower] : throws) {
    info_read_ = thrower;
    EXPECT_EQ(CDeviceFactory::TempDeviceReadISPData(pool_.get(), 0, tables), 0) << name;
    EXPECT_EQ(CDeviceFactory::TempDeviceGetAllBlocksStatus(pool_.get(), tables, &counts, 0), 0) << name;
    EXPECT_EQ(CDeviceFactory::TempDeviceGetDevInfo(1, pool_.get(), info.get()), 0) << name;
  }
  // The same three calls now answer 1, so the zeros above came from the throws and left nothing
  // behind that blocks later calls.
  info_read_ = nullptr;
  EXPECT_EQ(CDeviceFactory::TempDeviceReadISPData(pool_.get(), 0, tables), 1);
  EXPECT_EQ(CDeviceFactory::TempDeviceGetAllBlocksStatus(pool_.get(), tables, &counts, 0), 1);
  EXPECT_EQ(CDeviceFactory::TempDeviceGetDevInfo(1, pool_.get(), info.get()), 1);
  for (const auto& r : records_) EXPECT_TRUE(r->destroyed.IsSet()) << "no object outlives its throw";
}

}  // namespace
}  // namespace qv::jobs
