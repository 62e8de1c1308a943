// The shared library as the host sees it: loaded by name, C exports only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_device_events.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/fake_clock.h"
#include "platform/library.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/window.h"
#include "shared/device_table.h"
#include "shared/spti_command.h"
#include "sim/scripted_target.h"
#include "sim/usb_tree.h"

namespace portsentry {
namespace {

using StartFn = int (*)(const char16_t*);
using StopFn = int (*)();

// Installs the fake event source before a test body loads the library. The source is registered by
// address, so TearDown clears it while events_ still exists.
class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetDeviceEventSource(&events_); }
  void TearDown() override { platform::SetDeviceEventSource(nullptr); }

  // Mapping names must not collide with another test process or with another test in this one, so
  // they carry the process ID and n: n = 1 in process 4321 ends in "export4321_1".
  static std::u16string Name(int n) {
    return platform::FromUtf8("Global\\PortSentryMappingObjectName_export" +
                              std::to_string(getpid()) + "_" + std::to_string(n));
  }

  testing::FakeDeviceEvents events_;
};

TEST_F(ExportsTest, LoadsByNameAndTracesAttachAndDetachWithTheHostName) {
  // The capture has to exist before Load, because the attach line is traced while the library is
  // being loaded.
  platform::DebugCapture capture;
  auto lib = platform::SharedLibrary::Load(u"PortSentry.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(lib->Function<StartFn>("StartUSBDeviceChangeNotification"), nullptr);
  EXPECT_NE(lib->Function<StopFn>("StopUSBDeviceChangeNotification"), nullptr);
  // These exports are looked up by plain name but not called; the loop prints the name of one that
  // cannot be found.
  for (const char* name :
       {"RefreshAllUSBDevice", "GetVolumeInfoByDeviceInstanceID",
        "GetUSBDeviceInfoByDeviceInstanceID", "InstallHook_CloseDeviceChangeNotificationWindowProc",
        "UnInstallHook_CloseDeviceChangeNotificationWindowProc"})
    EXPECT_NE(lib->Symbol(name), nullptr) << name;
  // The mangled form of portsentry::Sentry::Stop().
  EXPECT_EQ(lib->Symbol("_ZN10portsentry6Sentry4StopEv"), nullptr);  // internals stay hidden
  EXPECT_TRUE(capture.Contains(u"[portsentry_tests_DllMain].DLL_PROCESS_ATTACH\n"));
  // Dropping the handle unloads the library, which is what produces the detach line checked next.
  lib.reset();
  EXPECT_TRUE(capture.Contains(u"[portsentry_tests_DllMain].DLL_PROCESS_DETACH\n"));
}

// Walks through the start and stop states in order: stop when idle, refused starts, a running
// start, stop twice, then a fresh start. The steps depend on each other, so they cannot be
// reordered.
TEST_F(ExportsTest, StartStopCycleThroughTheExports) {
  auto lib = platform::SharedLibrary::Load(u"PortSentry.dll");
  ASSERT_NE(lib, nullptr);
  auto start = lib->Function<StartFn>("StartUSBDeviceChangeNotification");
  auto stop = lib->Function<StopFn>("StopUSBDeviceChangeNotification");

  EXPECT_EQ(stop(), 1);  // without a start
  EXPECT_EQ(start(nullptr), 0);
  const std::u16string first = Name(1), second = Name(2);
  ASSERT_EQ(start(first.c_str()), 1);
  EXPECT_NE(platform::FindWindow(u"PortSentry"), 0u);
  // Two live registrations while running; the empty list after stop shows that both were taken
  // back.
  EXPECT_EQ(events_.Active().size(), 2u);
  // A start while already running is refused even under a different name. The same name is
  // accepted after the stop below, so the refusal comes from the running state and not from the
  // name.
  EXPECT_EQ(start(second.c_str()), 0);
  EXPECT_EQ(stop(), 1);
  EXPECT_EQ(platform::FindWindow(u"PortSentry"), 0u);
  EXPECT_TRUE(events_.Active().empty());
  EXPECT_EQ(stop(), 1);
  ASSERT_EQ(start(second.c_str()), 1);
  EXPECT_EQ(stop(), 1);
}

TEST_F(ExportsTest, StartWithoutADeviceEventSourceFails) {
  // Undoes what SetUp installed, so the start has nothing to register with.
  platform::SetDeviceEventSource(nullptr);
  auto lib = platform::SharedLibrary::Load(u"PortSentry.dll");
  ASSERT_NE(lib, nullptr);
  const std::u16string name = Name(3);
  EXPECT_EQ(lib->Function<StartFn>("StartUSBDeviceChangeNotification")(name.c_str()), 0);
  // A failed start must not leave its window behind.
  EXPECT_EQ(platform::FindWindow(u"PortSentry"), 0u);
}

using IssueFn = int (*)(const char16_t*, SptiCommand*, unsigned char*, unsigned short);
using LettersFn = int (*)(const char16_t*, char16_t*);
using OwnerFn = int (*)(char16_t, char16_t*);
using EjectFn = int (*)(const char16_t*);

// The services through the C exports on the process's backends: a simulated
// tree with one drive (volume C:).
class ServiceExportsTest : public ::testing::Test {
 protected:
  // target_ has a default initializer, so it is already set when the body hands it to the device.
  // The interface path is known only once the drive is plugged in, and is read back from the tree.
  ServiceExportsTest() : backends_(tree_) {
    tree_.AddHostController(2);
    sim::DeviceSpec d;
    d.serial = u"EXP00001";
    d.target = target_;
    d.luns[0].volumes.resize(1);
    drive_ = tree_.PlugDevice(u"0-0-1", d);
    path_ = tree_.View(drive_)->luns[0].interface_path;
    lib_ = platform::SharedLibrary::Load(u"PortSentry.dll");
  }

  template <typename Fn>
  Fn Export(const char* name) {
    // Returns null after a non-fatal failure, since ASSERT macros work only in void functions.
    // Callers therefore assert the result before calling through it.
    Fn fn = lib_ ? lib_->Function<Fn>(name) : nullptr;
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }

  // Declaration order matters: backends_ is built on tree_, and lib_ comes last so that the
  // library is unloaded before the backends and the tree are destroyed.
  sim::UsbTree tree_;
  sim::ScopedBackends backends_;
  std::shared_ptr<sim::ScriptedTarget> target_ = std::make_shared<sim::ScriptedTarget>();
  sim::UsbTree::NodeId drive_ = 0;
  std::u16string path_;
  std::unique_ptr<platform::SharedLibrary> lib_;
};

TEST_F(ServiceExportsTest, IssueScsiCmdBySptiSendsTheCommandWithItsTimeoutModulo65536) {
  auto issue = Export<IssueFn>("IssueScsiCmdBySpti");
  ASSERT_NE(issue, nullptr);
  // A SCSI INQUIRY, opcode 0x12, with its allocation length of 48 in byte 4, matching the data
  // buffer.
  std::uint8_t cdb[6] = {0x12, 0, 0, 0, 48, 0};
  std::uint8_t data[48] = {};
  std::vector<std::uint8_t> inquiry(48, 0);
  std::memcpy(inquiry.data() + 40, "VXNT1", 5);
  target_->QueueReply(sim::ScsiReply{}, inquiry);
  SptiCommand command{kSptiDataIn, 6, cdb, 48, data};
  // The parameter is an unsigned short, so 65541 is narrowed at the call to 65541 - 65536 = 5, the
  // timeout the target then records.
  std::uint32_t timeout = 65536 + 5;  // a caller's 32-bit value
  EXPECT_EQ(issue(path_.c_str(), &command, nullptr, timeout), 1);
  EXPECT_EQ(std::memcmp(data + 40, "VXNT1", 5), 0);
  EXPECT_EQ(target_->Commands().back().timeout_seconds, 5u);

  std::uint8_t sense[18] = {};
  // A check condition makes the call fail and hands the sense data to the caller; byte 12 of
  // fixed-format sense is the additional sense code, here 0x29.
  target_->QueueReply(sim::ScriptedTarget::CheckCondition(0x06, 0x29, 0x00));
  EXPECT_EQ(issue(path_.c_str(), &command, sense, 20), 0);
  EXPECT_EQ(sense[12], 0x29);

  EXPECT_EQ(issue(u"\\\\?\\USBSTOR#GONE", &command, nullptr, 20), 0);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  EXPECT_EQ(issue(nullptr, &command, nullptr, 20), 0);
  // The last error is read after this call, so the invalid-parameter check covers the null command
  // and not the null path before it.
  EXPECT_EQ(issue(path_.c_str(), nullptr, nullptr, 20), 0);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

// The retry waits of a failing request run on the calling thread's clock: a
// job's port clock, not the real one.
TEST_F(ServiceExportsTest, IssueScsiCmdBySptiWaitsBetweenAttemptsOnTheCallersClock) {
  auto issue = Export<IssueFn>("IssueScsiCmdBySpti");
  ASSERT_NE(issue, nullptr);
  // One reply for each attempt: the first and 32 retries. With fewer replies queued, the request
  // would not fail for the reason under test all the way through.
  for (int i = 0; i < 33; ++i) target_->QueueReply(sim::ScriptedTarget::NotCompleted());
  std::uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
  SptiCommand command{kSptiNoData, 6, cdb, 0, nullptr};
  platform::FakeClock callers;
  // Waiting moves the fake time forward instead of blocking, so Now() adds up the waits.
  callers.SetAutoAdvance(true);
  {
    // The clock is replaced for this thread within the block only; the last check of the test
    // confirms that the system clock is back.
    const platform::ScopedThreadClock scoped(callers);
    EXPECT_EQ(issue(path_.c_str(), &command, nullptr, 20), 0);
  }
  EXPECT_EQ(platform::GetLastError(), platform::kErrorGenFailure);
  // 33 attempts have 32 gaps of 100 ms between them, 3200 ms in total; no wait follows the last
  // failure.
  EXPECT_EQ(callers.Now(), platform::Millis(32 * 100));
  EXPECT_EQ(&platform::ThreadClock(), &platform::SystemClock());
}

TEST_F(ServiceExportsTest, LettersOwnersAndEjectThroughTheExports) {
  auto letters_of = Export<LettersFn>("GetDriverLetterByDeviceInstanceID");
  auto owner_of = Export<OwnerFn>("GetDevInstIDByDrvLetter");
  auto eject = Export<EjectFn>("EjectUSBDevice");
  ASSERT_TRUE(letters_of && owner_of && eject);

  // A device record stands for its instance ID, which it holds first.
  auto record = std::make_unique<UsbDeviceRecord>();
  ClearDeviceRecord(*record);
  platform::CopyToField(record->InstanceID, kPathChars, tree_.View(drive_)->instance_id);
  // Zeroed beforehand, so a 0 in letters[1] shows that a single letter was reported.
  char16_t letters[3] = {};
  EXPECT_EQ(letters_of(record->InstanceID, letters), 1);
  EXPECT_EQ(letters[0], u'C');
  EXPECT_EQ(letters[1], 0);
  EXPECT_EQ(letters_of(nullptr, letters), 0);

  char16_t owner[kPathChars] = {};
  EXPECT_EQ(owner_of(u'C', owner), 1);
  EXPECT_EQ(platform::FieldText(owner, kPathChars), tree_.View(drive_)->instance_id);
  EXPECT_EQ(owner_of(u'D', owner), 0);
  EXPECT_EQ(owner_of(u'C', nullptr), 0);

  // A path that cannot be opened and a null path both give -1, which is distinct from the 0 of an
  // eject that was tried and failed.
  EXPECT_EQ(eject(u"\\\\.\\Q:"), -1);
  EXPECT_EQ(eject(nullptr), -1);
  // Ejects by interface path instead of by letter. It comes last because the medium is gone
  // afterwards.
  EXPECT_EQ(eject(path_.c_str()), 1);
  EXPECT_FALSE(tree_.View(drive_)->luns[0].media);
}

}  // namespace
}  // namespace portsentry
