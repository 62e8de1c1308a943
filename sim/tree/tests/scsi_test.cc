// SCSI requests through the simulated tree: routing to the target, outcomes,
// faults, re-enumeration and removal mid-command.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_clock.h"
#include "sim/scripted_target.h"
#include "tree_test_util.h"

namespace sim {
namespace {

using testing::Drive;
using testing::Volume;

// Sends SCSI commands through the simulated tree and checks that they reach the right scripted
// target, that failures come back with the right outcome and error, and how handles and paths
// behave when drives go and return. The fixture plugs one drive whose target records its commands
// and answers from a queue of replies or a handler. Open turns a path into a handle, and Execute
// carries a request to the target. A handle belongs to the drive as it was when opened, so after a
// re-enumeration the path must be opened again. Time comes from a fake clock: tests advance it,
// then call WaitIdle.
const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 36, 0};

// Builds a request on the caller's own buffers, so data and sense must outlive the Execute call.
// The command bytes are kInquiry whatever the direction, since the tests look at routing and
// outcome and not at what the command means. Without a sense argument there is no room for sense
// data.
platform::ScsiRequest Request(platform::ScsiDirection direction, std::span<std::uint8_t> data,
                              std::span<std::uint8_t> sense = {}) {
  platform::ScsiRequest r;
  r.direction = direction;
  r.cdb = kInquiry;
  r.data = data;
  r.sense = sense;
  // The first test reads this value back from the recorded command, which shows that the timeout
  // is passed on unchanged.
  r.timeout_seconds = 7;
  return r;
}

class ScsiTest : public ::testing::Test {
 protected:
  // The body can hand target_ to the drive although it is declared after tree_, because all
  // default member initialisers have run before the body starts.
  ScsiTest() : tree_(clock_) {
    tree_.AddHostController(4);
    DeviceSpec d = Drive(u"0701A6B3", {Volume(u"PUB")});
    d.target = target_;
    drive_ = tree_.PlugDevice(u"0-0-2", d);
    path_ = tree_.View(drive_)->luns[0].interface_path;
  }

  // Gives null when the path can't be opened. If an error pointer is passed, a successful open
  // writes to it too, setting kErrorSuccess, so one variable can serve several calls.
  std::unique_ptr<platform::ScsiDevice> Open(const std::u16string& path,
                                             std::uint32_t* error = nullptr) {
    return tree_.scsi().Open(path, error);
  }

  // Declared ahead of tree_ because members are built in this order and destroyed in reverse, and
  // the tree works with this clock.
  platform::FakeClock clock_;
  UsbTree tree_;
  std::shared_ptr<ScriptedTarget> target_ = std::make_shared<ScriptedTarget>();
  UsbTree::NodeId drive_ = 0;
  // Path of the drive's first unit. It stays the same over a re-enumeration and when a drive with
  // the same serial is plugged into the same port, so tests can go on using it.
  std::u16string path_;
};

TEST_F(ScsiTest, RequestsOnTheUnitOrItsVolumeReachTheTarget) {
  EXPECT_NE(target_->host(), nullptr);
  std::vector<std::uint8_t> reply(36, 0);
  reply[8] = 'Q';
  target_->QueueReply(ScsiReply{}, reply);
  // Filled with 0xEE while the reply is zero except for byte 8, so data[0] reading 0 proves that
  // the bytes were written.
  std::vector<std::uint8_t> data(36, 0xEE);
  auto device = Open(path_);
  ASSERT_NE(device, nullptr);
  const platform::ScsiResult r = device->Execute(Request(platform::ScsiDirection::kIn, data));
  EXPECT_EQ(r.outcome, platform::ScsiOutcome::kGood);
  EXPECT_EQ(r.transferred, 36u);
  EXPECT_EQ(data[8], 'Q');
  EXPECT_EQ(data[0], 0);

  std::vector<std::uint8_t> out = {1, 2, 3};
  // Opening the volume by its letter leads to the same target as the unit's path, and the letter
  // may be lower case.
  auto volume = Open(u"\\\\.\\c:");
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->Execute(Request(platform::ScsiDirection::kOut, out)).outcome,
            platform::ScsiOutcome::kGood);
  // A buffer is passed although the direction is kNone. The recorded size of 0 below shows that
  // the direction decides and not the span.
  EXPECT_EQ(volume->Execute(Request(platform::ScsiDirection::kNone, out)).outcome,
            platform::ScsiOutcome::kGood);

  const auto commands = target_->Commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].cdb, std::vector<std::uint8_t>(kInquiry, kInquiry + 6));
  EXPECT_EQ(commands[0].direction, DataDirection::kIn);
  EXPECT_EQ(commands[0].timeout_seconds, 7u);
  EXPECT_EQ(commands[1].data_out, out);
  EXPECT_EQ(commands[1].data_address, out.data());  // the caller's buffer, no copy
  EXPECT_EQ(commands[2].data_size, 0u);             // no data phase
}

TEST_F(ScsiTest, OutcomesAreClassifiedOnceWithTheSenseAsReported) {
  // Replies are used up in the order queued, one per Execute. The first two arguments are the
  // sense key and the additional sense code, which fixed-format sense data holds at bytes 2 and
  // 12.
  target_->QueueReply(ScriptedTarget::CheckCondition(0x05, 0x24, 0x00));
  target_->QueueReply(ScriptedTarget::CheckCondition(0x06, 0x28, 0x00, 8));
  target_->QueueReply(ScriptedTarget::NotCompleted());
  auto device = Open(path_);
  std::uint8_t sense[18] = {};
  platform::ScsiResult r = device->Execute(Request(platform::ScsiDirection::kNone, {}, sense));
  // A check condition means the command reached the device and ended with a status, so it is
  // kStatus. The third request, which did not complete, is kRequestFailed instead.
  EXPECT_EQ(r.outcome, platform::ScsiOutcome::kStatus);
  EXPECT_EQ(r.status, platform::kScsiStatusCheckCondition);
  EXPECT_EQ(r.sense_length, 18);
  EXPECT_EQ(sense[2], 0x05);
  EXPECT_EQ(sense[12], 0x24);

  // Four bytes are enough for the key at byte 2 but end before the additional code at byte 12.
  std::uint8_t short_room[4] = {};
  r = device->Execute(Request(platform::ScsiDirection::kNone, {}, short_room));
  EXPECT_EQ(r.sense_length, 4);  // no more than the room given
  EXPECT_EQ(short_room[2], 0x06);

  r = device->Execute(Request(platform::ScsiDirection::kNone, {}, sense));
  EXPECT_EQ(r.outcome, platform::ScsiOutcome::kRequestFailed);
  EXPECT_EQ(r.error, platform::kErrorGenFailure);

  platform::ScsiRequest bad = Request(platform::ScsiDirection::kNone, {});
  // A request without command bytes is refused with an error of its own, distinct from the general
  // failure of a command that did not complete.
  bad.cdb = {};
  EXPECT_EQ(device->Execute(bad).error, platform::kErrorInvalidParameter);
}

TEST_F(ScsiTest, UnknownPathsAndInjectedOpenFaultsAreNotFound) {
  std::uint32_t error = 0;
  EXPECT_EQ(Open(u"\\\\?\\USBSTOR#nothing", &error), nullptr);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  // The one volume in this tree was given C, so no volume answers to Q.
  EXPECT_EQ(Open(u"\\\\.\\Q:", &error), nullptr);
  // Paths match in any letter case, and only letters fold: '@' is not '`',
  // nor one unit short or long the same path.
  std::u16string folded = path_;
  // Adding 32 to an ASCII capital gives its small letter: C is 67 and c is 99. Digits, backslashes
  // and other signs stay as they are.
  for (char16_t& c : folded) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  // Guards the test itself: if the path had no capitals, folding would change nothing and the next
  // check would prove nothing.
  ASSERT_NE(folded, path_);
  EXPECT_NE(Open(folded), nullptr);
  EXPECT_EQ(Open(path_ + u"@"), nullptr);
  // '@' is 64 and '`' is 96, exactly 32 apart like a capital and its small letter. A comparison
  // that folded every character that way would take the two for equal and open the altered path
  // below.
  EXPECT_NE(Open(tree_.View(tree_.PlugDevice(u"0-0-3", Drive(u"AT@")))->luns[0].interface_path), nullptr);
  std::u16string grave = tree_.View(tree_.At(u"0-0-3"))->luns[0].interface_path;
  std::replace(grave.begin(), grave.end(), u'@', u'`');
  EXPECT_EQ(Open(grave, &error), nullptr);
  EXPECT_EQ(Open(path_.substr(0, path_.size() - 1)), nullptr);

  // "Not found" three times for the device, by its instance ID.
  tree_.InjectFault(Fault{Query::kOpenDevicePath, tree_.View(drive_)->instance_id, 0, 3});
  // Each refused open uses up one of the three failures, so the fourth succeeds and sets the error
  // back to success.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Open(path_, &error), nullptr);
    EXPECT_EQ(error, platform::kErrorFileNotFound);
  }
  EXPECT_NE(Open(path_, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorSuccess);

  // This fault sits on the request and not on the open, so the open that follows works. It is
  // armed by path where the one before used the instance ID, and its last field is the error that
  // Execute reports.
  tree_.InjectFault(Fault{Query::kScsiRequest, path_, 0, 1, platform::kErrorSemTimeout});
  auto device = Open(path_);
  EXPECT_EQ(device->Execute(Request(platform::ScsiDirection::kNone, {})).error,
            platform::kErrorSemTimeout);
  EXPECT_EQ(target_->Commands().size(), 0u);  // the fault hit before the device
}

TEST_F(ScsiTest, AReenumerationFromInsideACommandLeavesAndComesBackOnTheSamePort) {
  // Lets the arrivals from the fixture's plug drain first, or they would end up in the record.
  ASSERT_TRUE(tree_.WaitIdle());
  testing::Recorder recorder(tree_.events(), true, true);
  const NodeView before = *tree_.View(drive_);
  // The handler runs while Execute is under way, so the drive leaves and returns in the middle of
  // its own command. That command must still end well.
  target_->SetHandler([this](const ScriptedTarget::Command&, std::span<std::uint8_t>) {
    target_->host()->Reenumerate();
    return ScsiReply{};
  });
  auto device = Open(path_);
  EXPECT_EQ(device->Execute(Request(platform::ScsiDirection::kNone, {})).outcome,
            platform::ScsiOutcome::kGood);
  // The old handle is stale; the path opens again at once (no gap set).
  EXPECT_EQ(device->Execute(Request(platform::ScsiDirection::kNone, {})).error,
            platform::kErrorDeviceNotConnected);
  const NodeView after = *tree_.View(drive_);
  EXPECT_EQ(after.instance_id, before.instance_id);
  EXPECT_EQ(after.driver_key, before.driver_key);
  EXPECT_EQ(after.topology, u"0-0-2");
  EXPECT_EQ(after.luns[0].volumes[0].letter, u'C');
  // One, although two requests were sent: the second failed on the stale handle before it reached
  // the handler, which would have re-enumerated the drive again.
  EXPECT_EQ(after.counters.reenumerations, 1);
  // Instance ID and driver key name the device and survive. The device node number stands for one
  // arrival, so it is new.
  EXPECT_NE(after.devinst, before.devinst);
  EXPECT_NE(Open(path_), nullptr);

  ASSERT_TRUE(tree_.WaitIdle());
  // All removals come before the first arrival, and the arrivals run in the opposite order, from
  // the USB device up to the volume.
  const std::vector<std::u16string> expected = {u"-C:",
                                                u"-" + before.luns[0].interface_path,
                                                u"-" + before.interface_path,
                                                u"+" + before.interface_path,
                                                u"+" + before.luns[0].interface_path,
                                                u"+C:"};
  EXPECT_EQ(recorder.TakeText(), expected);
}

TEST_F(ScsiTest, DuringAReenumerationGapThePathIsNotFound) {
  // With a gap set, the drive stays away until the fake clock has moved that far.
  tree_.SetReenumerationGap(platform::Millis(300));
  ASSERT_TRUE(tree_.Reenumerate(drive_));
  std::uint32_t error = 0;
  EXPECT_EQ(Open(path_, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  EXPECT_FALSE(tree_.View(drive_)->present);
  EXPECT_FALSE(tree_.Reenumerate(drive_));  // not there to do it again
  // One millisecond short of the 300, so the drive is still away. The further 1 ms below makes the
  // gap complete, which pins down the exact moment of return.
  clock_.Advance(platform::Millis(299));
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(Open(path_), nullptr);
  clock_.Advance(platform::Millis(1));
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_NE(Open(path_), nullptr);
  EXPECT_TRUE(tree_.View(drive_)->present);
}

// Remembers the thread that detached it.
class DetachWatch : public ScriptedTarget {
 public:
  // A null host is how a target learns that it is detached. The call goes on to the base class in
  // both cases, so that host() stays right.
  void AttachHost(TargetHost* host) override {
    if (host == nullptr) detached_on.store(std::this_thread::get_id());
    ScriptedTarget::AttachHost(host);
  }
  // Atomic because the detaching thread writes it and the test thread reads it. A default id
  // stands for no thread and means that no detach was recorded.
  std::atomic<std::thread::id> detached_on{};
};

TEST_F(ScsiTest, ATargetThatUnplugsItselfMidCommandFailsTheRequestAndIsDetachedLater) {
  auto watch = std::make_shared<DetachWatch>();
  DeviceSpec d = Drive(u"SELF");
  d.target = watch;
  const auto self = tree_.PlugDevice(u"0-0-3", d);
  const std::u16string path = tree_.View(self)->luns[0].interface_path;
  // Captures by reference. A copy of the shared pointer inside the target's own handler would form
  // a cycle and keep the target alive.
  watch->SetHandler([&](const ScriptedTarget::Command&, std::span<std::uint8_t>) {
    watch->host()->Unplug();
    return ScriptedTarget::NotCompleted();
  });
  auto device = Open(path);
  // The reply alone would give kErrorGenFailure, as in the test of outcomes above. Because the
  // drive left during the command, the request reports that it is not connected.
  EXPECT_EQ(device->Execute(Request(platform::ScsiDirection::kNone, {})).error,
            platform::kErrorDeviceNotConnected);
  // Node and port are empty before WaitIdle. The wait below is for the target's detach, which
  // comes later.
  EXPECT_EQ(tree_.View(self), std::nullopt);
  EXPECT_EQ(tree_.At(u"0-0-3"), 0u);
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(watch->host(), nullptr);
  // Not from inside its own command: on the tree's event thread.
  EXPECT_NE(watch->detached_on.load(), std::thread::id());
  // The check above is needed as well: if no detach had come, the empty id would also differ from
  // this thread's and pass here.
  EXPECT_NE(watch->detached_on.load(), std::this_thread::get_id());
  EXPECT_EQ(Open(path), nullptr);
}

TEST_F(ScsiTest, UnpluggingDetachesTheTargetAndADeviceWithoutOneFailsRequests) {
  ASSERT_TRUE(tree_.Unplug(drive_));
  // With no command running, the target is detached by the time Unplug returns, so no wait is
  // needed.
  EXPECT_EQ(target_->host(), nullptr);
  const auto bare = tree_.PlugDevice(u"0-0-0", Drive(u"BARE"));
  auto device = Open(tree_.View(bare)->luns[0].interface_path);
  ASSERT_NE(device, nullptr);
  // A drive without a target can be opened. The request is what fails, with the general failure.
  EXPECT_EQ(device->Execute(Request(platform::ScsiDirection::kNone, {})).error,
            platform::kErrorGenFailure);
}

// A thread opening the same path again gets what the tree holds now: a fault
// armed since, the drive away, a new drive behind the same path; and a tree
// built like another opens its own drive.
TEST_F(ScsiTest, OpeningAPathAgainFindsTheTreeAsItIsNow) {
  // True if the open worked and the command ended well. A null handle gives false, so a refused
  // open fails the check instead of crashing. Each true result adds one command to a target's
  // record, which the counts below rely on.
  const auto commands_on = [](const std::unique_ptr<platform::ScsiDevice>& device) {
    return device != nullptr &&
           device->Execute(Request(platform::ScsiDirection::kNone, {})).outcome ==
               platform::ScsiOutcome::kGood;
  };
  ASSERT_TRUE(commands_on(Open(path_)));
  std::uint32_t error = 0;
  // Armed after the same path was opened with success, so the earlier result must not be used
  // again. It lasts for one failure, and the next open works.
  tree_.InjectFault(Fault{Query::kOpenDevicePath, path_, 0, 1});
  EXPECT_EQ(Open(path_, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  ASSERT_TRUE(commands_on(Open(path_, &error)));
  EXPECT_EQ(error, platform::kErrorSuccess);

  tree_.SetReenumerationGap(platform::Millis(300));
  ASSERT_TRUE(tree_.Reenumerate(drive_));
  EXPECT_EQ(Open(path_), nullptr);
  clock_.Advance(platform::Millis(300));
  ASSERT_TRUE(tree_.WaitIdle());
  ASSERT_TRUE(commands_on(Open(path_)));
  // The first command, the one after the fault and the one after the gap make three. The refused
  // opens sent nothing.
  EXPECT_EQ(target_->Commands().size(), 3u);

  ASSERT_TRUE(tree_.Unplug(drive_));
  EXPECT_EQ(Open(path_), nullptr);
  auto second = std::make_shared<ScriptedTarget>();
  // The same serial, volume and port give the same path, but another target stands behind it. Its
  // count of 2 below shows that nothing still leads to the old drive.
  DeviceSpec d = Drive(u"0701A6B3", {Volume(u"PUB")});
  d.target = second;
  ASSERT_EQ(tree_.View(tree_.PlugDevice(u"0-0-2", d))->luns[0].interface_path, path_);
  EXPECT_TRUE(commands_on(Open(path_)));
  EXPECT_TRUE(commands_on(Open(path_)));  // again, nothing changed since
  EXPECT_EQ(second->Commands().size(), 2u);

  // Two trees built alike (the same paths, changed as often) keep apart.
  platform::FakeClock clock_a, clock_b;
  UsbTree a(clock_a), b(clock_b);
  auto on_a = std::make_shared<ScriptedTarget>();
  auto on_b = std::make_shared<ScriptedTarget>();
  // d keeps its serial and volume from above and just the target changes, so both trees hold a
  // drive at path_.
  for (auto [tree, target] : {std::pair(&a, on_a), std::pair(&b, on_b)}) {
    tree->AddHostController(4);
    d.target = target;
    ASSERT_EQ(tree->View(tree->PlugDevice(u"0-0-2", d))->luns[0].interface_path, path_);
    ASSERT_TRUE(tree->WaitIdle());
  }
  EXPECT_TRUE(commands_on(a.scsi().Open(path_, nullptr)));
  EXPECT_TRUE(commands_on(b.scsi().Open(path_, nullptr)));
  // Opening a again after b would reach b's target if a lookup by path were shared between trees.
  // The counts must be 2 on a and 1 on b, with the first drive still at 3.
  EXPECT_TRUE(commands_on(a.scsi().Open(path_, nullptr)));
  EXPECT_EQ(on_a->Commands().size(), 2u);
  EXPECT_EQ(on_b->Commands().size(), 1u);
  EXPECT_EQ(target_->Commands().size(), 3u);
}

// An open made again after another drive went and came back (the tree
// changed, this drive did not) reaches this drive; one made after this drive
// itself went and came back reaches it as it is now.
TEST_F(ScsiTest, OpeningAgainAfterAnotherDriveChangedReachesTheSameDrive) {
  auto other = std::make_shared<ScriptedTarget>();
  DeviceSpec d = Drive(u"0701A6B4", {Volume(u"TWO")});
  d.target = other;
  const UsbTree::NodeId second = tree_.PlugDevice(u"0-0-3", d);
  const std::u16string other_path = tree_.View(second)->luns[0].interface_path;
  ASSERT_TRUE(tree_.WaitIdle());
  // Opens afresh for each command. If the drive is away, the result is false and no target records
  // anything.
  const auto command = [this](const std::u16string& path) {
    auto device = Open(path);
    return device != nullptr &&
           device->Execute(Request(platform::ScsiDirection::kNone, {})).outcome ==
               platform::ScsiOutcome::kGood;
  };
  ASSERT_TRUE(command(path_));
  ASSERT_TRUE(command(other_path));
  tree_.SetReenumerationGap(platform::Millis(300));
  // In the first round the other drive goes away and path_ must keep working. In the second its
  // own drive goes, so the command during the gap must fail.
  for (const UsbTree::NodeId away : {second, drive_}) {
    ASSERT_TRUE(tree_.Reenumerate(away));
    EXPECT_EQ(command(path_), away != drive_);
    clock_.Advance(platform::Millis(300));
    ASSERT_TRUE(tree_.WaitIdle());
    EXPECT_TRUE(command(path_));
    EXPECT_TRUE(command(other_path));
  }
  // path_ ran one command at the start, two in the first round and one in the second, which makes
  // 4. other_path ran one at the start and one per round, which makes 3.
  EXPECT_EQ(target_->Commands().size(), 4u);
  EXPECT_EQ(other->Commands().size(), 3u);
}

TEST_F(ScsiTest, CommandsOnManyDevicesRunAtOnce) {
  std::vector<std::shared_ptr<ScriptedTarget>> targets;
  std::vector<std::u16string> paths;
  // This becomes controller 1, as the fixture has added controller 0. Its eight ports are the
  // paths 1-0-0 to 1-0-7.
  tree_.AddHostController(8);
  for (int i = 0; i < 8; ++i) {
    targets.push_back(std::make_shared<ScriptedTarget>());
    DeviceSpec d = Drive(platform::Format(u"PAR%d", i));
    d.target = targets.back();
    paths.push_back(
        tree_.View(tree_.PlugDevice(platform::Format(u"1-0-%d", i), d))->luns[0].interface_path);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while the threads run. The vectors are
    // captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        auto device = Open(paths[i]);
        if (device) device->Execute(Request(platform::ScsiDirection::kNone, {}));
        // Drives with an even index re-enumerate halfway through, between two commands. The next
        // pass opens a new handle, and with no gap set the path is back at once.
        if (k == 25 && i % 2 == 0) tree_.Reenumerate(tree_.At(platform::Format(u"1-0-%d", i)));
      }
    });
  }
  for (auto& t : threads) t.join();
  // A refused open skips its command silently in the loop above, so it would show here as a count
  // below 50.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(targets[i]->Commands().size(), 50u) << i;
}

// Eight ports run commands while their drives are unplugged and plugged again
// with the same serial (the same paths), disconnected and re-enumerated. Every
// drive answers with its own stamp: a command completes on the drive its handle
// was opened on, or fails as an unplugged drive, and a handle that failed so
// never reaches the drive plugged after.
TEST_F(ScsiTest, CommandsRacingPlugAndUnplugRunOnTheirOwnDriveOrFailAsUnplugged) {
  constexpr int kPorts = 8;
  // 8 ports times 3 kinds. Change c goes to port c % 8 with kind c % 3, and since 8 and 3 share no
  // factor, no pair repeats within 24. Port 1 gets c = 1 (kind 1), c = 9 (kind 0) and c = 17 (kind
  // 2).
  constexpr int kChanges = 24;  // each kind of change on each port once
  tree_.AddHostController(kPorts);
  std::mutex mu;
  std::vector<std::shared_ptr<ScriptedTarget>> drives;  // by stamp; guarded by mu
  std::vector<int> port_of;                             // by stamp; guarded by mu
  // Indexed by stamp and sized up front, because workers count here without the lock. There is
  // room for 8 * 25 = 200 drives, while the 8 first plugs and 8 replugs use 16 stamps.
  std::vector<std::atomic<int>> good(kPorts * (kChanges + 1));
  std::vector<std::atomic<UsbTree::NodeId>> node_of(good.size());
  std::atomic<int> ran_away{0};  // commands run while the tree had their drive away
  // Plugs a new drive into the port and returns its node. The serial depends on the port alone, so
  // every drive plugged there has the same path and just the stamp tells them apart.
  auto plug = [&](int port) {
    auto t = std::make_shared<ScriptedTarget>();
    std::uint16_t stamp = 0;
    {
      // The stamp is the index of both new entries, so reading the size and the two pushes belong
      // under one lock.
      std::lock_guard<std::mutex> lock(mu);
      stamp = static_cast<std::uint16_t>(drives.size());
      drives.push_back(t);
      port_of.push_back(port);
    }
    t->SetHandler([&, stamp](const ScriptedTarget::Command&, std::span<std::uint8_t> data) {
      // A command can arrive before PlugDevice has returned and the node is stored. The value is
      // then 0 and the check is left out.
      if (const UsbTree::NodeId node = node_of[stamp].load()) {
        const std::optional<NodeView> view = tree_.View(node);
        if (!view || !view->present) ran_away.fetch_add(1);
      }
      ScsiReply r;
      // Low byte first, as the worker puts it together again. The handler relies on the two-byte
      // buffer that the workers pass.
      data[0] = static_cast<std::uint8_t>(stamp);
      data[1] = static_cast<std::uint8_t>(stamp >> 8);
      r.transferred = 2;
      return r;
    });
    DeviceSpec d = Drive(platform::Format(u"RACE%d", port));
    d.target = t;
    const UsbTree::NodeId node = tree_.PlugDevice(platform::Format(u"1-0-%d", port), d);
    node_of[stamp].store(node);
    return node;
  };
  std::vector<UsbTree::NodeId> nodes;
  std::vector<std::u16string> paths;
  for (int i = 0; i < kPorts; ++i) {
    nodes.push_back(plug(i));
    paths.push_back(tree_.View(nodes.back())->luns[0].interface_path);
  }

  std::atomic<bool> done{false};
  std::atomic<int> unplugged{0};
  std::vector<std::atomic<int>> opens(kPorts);
  std::vector<std::string> faults(kPorts);  // each written by its own worker
  std::vector<std::thread> workers;
  for (int i = 0; i < kPorts; ++i) {
    workers.emplace_back([&, i] {
      std::uint16_t seq = 0;
      while (!done.load()) {
        std::uint32_t error = 0;
        auto device = Open(paths[i], &error);
        // Counted whether or not the open worked, since await_workers waits for this number to
        // grow.
        opens[i].fetch_add(1);
        if (!device) {
          // Between an unplug and the next plug the path leads nowhere, so "not found" is the one
          // error accepted from an open.
          if (error != platform::kErrorFileNotFound) faults[i] += "open error;";
          unplugged.fetch_add(1);
          continue;
        }
        int stamp = -1;
        bool gone = false;
        // Several commands per handle let a change fall between them. After a failure the loop
        // goes on with the same handle, to see that it keeps failing.
        for (int k = 0; k < 4; ++k, ++seq) {
          const std::uint8_t cdb[6] = {0xC0, static_cast<std::uint8_t>(i),
                                       static_cast<std::uint8_t>(seq >> 8),
                                       static_cast<std::uint8_t>(seq), 0, 0};
          std::uint8_t data[2] = {0xFF, 0xFF};
          platform::ScsiRequest r = Request(platform::ScsiDirection::kIn, data);
          r.cdb = cdb;
          const platform::ScsiResult result = device->Execute(r);
          if (result.outcome != platform::ScsiOutcome::kGood) {
            if (result.outcome != platform::ScsiOutcome::kRequestFailed ||
                result.error != platform::kErrorDeviceNotConnected)
              faults[i] += "failed otherwise;";
            gone = true;
            unplugged.fetch_add(1);
            continue;
          }
          const int got = data[0] | (data[1] << 8);
          if (gone) faults[i] += "completed after failing;";
          // The stamp from the handle's first good command is kept in stamp. A different one later
          // would mean that the handle had moved to another drive.
          if (stamp != -1 && got != stamp) faults[i] += "another drive on one handle;";
          stamp = got;
          {
            // plug may push to port_of at the same time and move its storage, so even reading
            // needs the lock.
            std::lock_guard<std::mutex> lock(mu);
            if (got >= static_cast<int>(port_of.size()) || port_of[got] != i)
              faults[i] += "another port's drive;";
          }
          good[got].fetch_add(1);
        }
      }
    });
  }

  // Each change waits until every worker opened again since the last one, so
  // the changes fall among the commands.
  auto await_workers = [&] {
    // All counts are noted before the first wait, so each worker has counted a further open since
    // the call began.
    std::vector<int> seen;
    for (auto& o : opens) seen.push_back(o.load());
    for (int i = 0; i < kPorts; ++i)
      while (opens[i].load() < seen[i] + 1) std::this_thread::yield();
  };
  for (int c = 0; c < kChanges; ++c) {
    await_workers();
    const int port = c % kPorts;
    switch (c % 3) {
      case 0:
        // Unplugging ends the node, so plug has to supply a new one with a new stamp. The other
        // two kinds of change keep both node and drive.
        ASSERT_TRUE(tree_.Unplug(nodes[port]));
        nodes[port] = plug(port);
        break;
      case 1:
        ASSERT_TRUE(tree_.SetConnected(nodes[port], false));
        ASSERT_TRUE(tree_.SetConnected(nodes[port], true));
        break;
      default:
        ASSERT_TRUE(tree_.Reenumerate(nodes[port]));
        break;
    }
  }
  // Lets the last change be met by commands too before the workers are told to stop.
  await_workers();
  done.store(true);
  for (auto& w : workers) w.join();

  for (int i = 0; i < kPorts; ++i) EXPECT_EQ(faults[i], "") << "port " << i;
  // Without a single failed open or command, the changes would have missed the workers and the run
  // would prove little.
  EXPECT_GT(unplugged.load(), 0);
  EXPECT_EQ(ran_away.load(), 0);
  std::lock_guard<std::mutex> lock(mu);
  for (std::size_t stamp = 0; stamp < drives.size(); ++stamp) {
    const auto commands = drives[stamp]->Commands();
    // Compares what the target saw with what the workers were told. A command that ran but was
    // reported as failed would make the first number larger.
    EXPECT_EQ(static_cast<int>(commands.size()), good[stamp].load()) << "drive " << stamp;
    // Byte 1 carries the worker's port, so this checks the routing from the target's side as the
    // stamp does from the worker's.
    for (const auto& c : commands) EXPECT_EQ(c.cdb[1], port_of[stamp]) << "drive " << stamp;
  }
}

}  // namespace
}  // namespace sim
