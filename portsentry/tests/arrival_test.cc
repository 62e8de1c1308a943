// Event scripts on the simulated tree: what the host window is sent, in order,
// and what the shared slots hold when it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/shm.h"
#include "platform/text.h"
#include "platform/window.h"
#include "sentry.h"
#include "sim/scripted_target.h"
#include "sim/usb_tree.h"
#include "window_thread.h"
#include "hang_limit.h"

namespace portsentry {
namespace {

std::u16string Text(const char16_t* field) {
  return std::u16string(platform::FieldText(field, kPathChars));
}

// The process id keeps test processes apart and the counter keeps the tests of one process apart,
// so each fixture maps a table of its own. With a shared name, one test would find slots and
// header settings left by another.
std::u16string MappingName() {
  static std::atomic<int> n{0};
  return platform::FromUtf8("Global\\PortSentryMappingObjectName_arrival" +
                            std::to_string(getpid()) + "_" + std::to_string(n++));
}

// A drive that answers INQUIRY (with `line` at bytes 40-44) and the vendor
// read.
std::shared_ptr<sim::ScriptedTarget> DriveTarget(const char* line = "VXNT1", bool good = true) {
  auto t = std::make_shared<sim::ScriptedTarget>();
  // `line` is captured as a pointer, not as text, so the string must outlive the target; the
  // callers pass literals.
  t->SetHandler([line, good](const sim::ScriptedTarget::Command& c, std::span<std::uint8_t> data) {
    sim::ScsiReply r;
    if (c.cdb[0] == 0x12) {
      // Sense key 5 is ILLEGAL REQUEST and 0x24 is an invalid field in the command. The INQUIRY
      // itself is refused, while other commands are still answered.
      if (!good) return sim::ScriptedTarget::CheckCondition(5, 0x24, 0);
      // Eight header bytes, then vendor (8), product (16) and revision (4), space-padded: 36 bytes
      // in all. `sizeof inquiry - 1` leaves out the terminating null of the literal.
      const char inquiry[] = "\0\x80\x02\x02\x1f\0\0\0QV      USB DISK        1100";
      std::memcpy(data.data(), inquiry, std::min(data.size(), sizeof inquiry - 1));
      // Exactly five bytes are copied without a null, so `line` needs at least five characters. A
      // buffer that ends before byte 44 gets no mark at all.
      if (data.size() >= 45) std::memcpy(data.data() + 40, line, 5);
    } else if (c.cdb[0] == 0xE0 && c.cdb[1] == 0x10) {
      // Each byte tells its own offset: byte 0 is 0xA0 and byte 5 is 0xA5, which is what the
      // FlashID checks look for.
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    // A command that matches neither branch also succeeds and reports the full length, with its
    // buffer left as it was.
    r.transferred = static_cast<std::uint32_t>(data.size());
    return r;
  });
  return t;
}

// One message as the host saw it. Everything it points to is copied while the message is being
// handled, because the slot or string may change once the handler returns.
struct Received {
  DeviceMessage message;
  platform::WParam wparam;
  std::u16string id, key;                 // removals
  // Null for removals and for the message that ends a refresh, so check the message before
  // following it.
  std::shared_ptr<UsbDeviceRecord> slot;  // slot messages: the shared slot as sent
};

// Runs a whole Sentry against a simulated USB tree and clock. Events from the tree go through the
// sentry's threads to a real host window, whose thread calls Keep; the test thread waits for the
// results with Await. The two threads share `got_` under `mu_`.
class ArrivalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetAutoAdvance(true);  // retry waits pass at once
    tree_.AddHostController(4);
    SentryEnv env;
    // The sentry works on pointers into this fixture, so `clock_` and `tree_` must outlive it.
    env.clock = &clock_;
    env.events = &tree_.events();
    env.services = [this] {
      return DeviceServices{&clock_, &tree_.scsi(), &tree_.volumes(), &tree_.nodes(), &tree_.usb()};
    };
    sentry_ = std::make_unique<Sentry>(env);
    // The ids are filled in before the host window exists, because Keep reads `ids_` on the
    // window's thread without a lock.
    for (std::size_t m = 0; m < kDeviceMessageCount; ++m)
      ids_[m] = sentry_->message_id(static_cast<DeviceMessage>(m));
    host_ = std::make_unique<platform::testing::WindowThread>(
        [this](platform::Hwnd, std::uint32_t m, platform::WParam w, platform::LParam l) {
          return Keep(m, w, l);
        });
    ASSERT_EQ(sentry_->Start(name_), 1);
    // Opened under the name given to Start, so the test and the sentry look at the same memory.
    mapping_ = platform::SharedMemory::OpenOrCreate(name_, kSharedDeviceTableBytes);
    table_ = static_cast<SharedDeviceTable*>(mapping_->data());
    // The header is set up before a test plugs its first device. Eight ports per board matter to
    // the expected numbers: UI ports are taken modulo this value on general hubs, and a sorting
    // board port at or past it is not numbered.
    table_->Header.PortsPerBoard = 8;
    table_->Header.bGetDescOnDevArrival = 1;
    table_->Header.hNotifyWnd = host_->hwnd();
  }
  void TearDown() override {
    // The sentry stops while the host window still exists, so a message sent during the stop still
    // has a window to go to.
    EXPECT_EQ(sentry_->Stop(), 1);
    host_.reset();
  }

  // Runs on the window's thread. It turns a message id back into its DeviceMessage by position in
  // `ids_`, records it and returns 1; other messages get 0.
  platform::LResult Keep(std::uint32_t m, platform::WParam w, platform::LParam l) {
    for (std::size_t k = 0; k < kDeviceMessageCount; ++k) {
      // Id 0 is skipped so that an entry of `ids_` that is still zero cannot claim a message
      // numbered 0.
      if (ids_[k] != m || m == 0) continue;
      Received r{static_cast<DeviceMessage>(k), w, {}, {}, nullptr};
      if (k == kUsbDeviceRemoveMsg) {
        // A removal carries two string pointers, the instance ID in wparam and the driver key in
        // lparam, instead of a slot number.
        r.id = reinterpret_cast<const char16_t*>(w);
        r.key = reinterpret_cast<const char16_t*>(l);
      } else if (k != kUsbDeviceFreeSpaceRefreshMsg && w < kDeviceTableSlots) {
        // The copy shows the slot at the time of the message; a later volume or removal changes
        // the table but not this record. The bounds check on `w` above keeps a bad slot number
        // from reading past the table.
        r.slot = std::make_shared<UsbDeviceRecord>(table_->Slot[w]);
      }
      std::lock_guard<std::mutex> lock(mu_);
      got_.push_back(std::move(r));
      return 1;
    }
    return 0;
  }

  // The messages so far, once there are at least `n` (a real-time wait bounded
  // only against a hang).
  std::vector<Received> Await(std::size_t n) {
    // The result of the wait is dropped: after a timeout the list is simply shorter than `n`, and
    // it can also be longer. Callers therefore check the size before they index. With `n` 0 it
    // returns at once.
    platform::testing::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mu_);
      return got_.size() >= n;
    });
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }
  void Settle() {
    ASSERT_TRUE(tree_.WaitIdle());
    // Used before checking that nothing more arrives. An idle tree does not mean the sentry's
    // threads have finished, and the simulated clock says nothing about them, hence a pause in
    // real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  sim::UsbTree::NodeId PlugDrive(std::u16string_view port, std::u16string serial,
                                 std::shared_ptr<sim::ScsiTarget> target,
                                 std::vector<sim::VolumeSpec> volumes = {}) {
    sim::DeviceSpec d;
    d.serial = std::move(serial);
    d.manufacturer = u"QV";
    d.product = u"USB DISK 2.0";
    d.target = std::move(target);
    // The volumes go on the drive's first unit, so tests address them as unit 0, volume 0 or 1.
    d.luns[0].volumes = std::move(volumes);
    return tree_.PlugDevice(port, d);
  }
  std::u16string Id(sim::UsbTree::NodeId n) { return tree_.View(n)->instance_id; }

  // Members are destroyed in reverse order: `sentry_` goes before the clock and the tree it points
  // to.
  platform::FakeClock clock_;
  sim::UsbTree tree_;
  std::array<std::uint32_t, kDeviceMessageCount> ids_{};
  std::unique_ptr<Sentry> sentry_;
  std::unique_ptr<platform::testing::WindowThread> host_;
  const std::u16string name_ = MappingName();
  std::unique_ptr<platform::SharedMemory> mapping_;
  SharedDeviceTable* table_ = nullptr;
  // Guards `got_` only. The sentry's local tables have their own lock, `tables().mu()`.
  std::mutex mu_;
  std::vector<Received> got_;
};

TEST_F(ArrivalTest, DriveOnARootPortIsIdentifiedPlacedAndAnnounced) {
  const auto drive = PlugDrive(u"0-0-2", u"ROOT1", DriveTarget());
  const std::vector<Received> got = Await(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, kUsbDeviceArrivalMsg);
  EXPECT_EQ(got[0].wparam, 0u);
  const UsbDeviceRecord& s = *got[0].slot;
  EXPECT_EQ(Text(s.InstanceID), Id(drive));
  EXPECT_EQ(Text(s.DriverKeyName), tree_.View(drive)->driver_key);
  EXPECT_EQ(Text(s.TopologyPath), u"0-0-2");
  // With no external hub in between, the hub the drive sits on and the parent hub are the same
  // root hub.
  EXPECT_EQ(Text(s.ParentHubName), Text(s.HubName));
  EXPECT_EQ(Text(s.DeviceHandle), tree_.View(drive)->luns[0].interface_path);
  EXPECT_EQ(s.VXDev, 1);
  EXPECT_EQ(s.FlashID[0], 0xA0);
  EXPECT_EQ(s.FlashID[5], 0xA5);
  EXPECT_EQ(Text(s.SCSICustomerString), u"QV      ");
  EXPECT_EQ(Text(s.SCSIProductString), u"USB DISK        ");
  EXPECT_EQ(Text(s.USBProductString),
            u"USB DISK 2.0");  // descriptors on arrival
  EXPECT_EQ(s.VID, 0x13FE);
  EXPECT_EQ(s.ConnectType, GENERAL_HUB);
  EXPECT_EQ(s.DevicePortIndex, 2);
  // The last two parts of 0-0-2 are hub 0 and port 2, so the general rule gives 4*0+2 = 2.
  EXPECT_EQ(s.UIPortIndex, 2);
}

TEST_F(ArrivalTest, DrivesBehindASortingBoardHubTakeTheBoardsPorts) {
  sim::HubSpec hub;
  hub.serial = u"ZT02";
  tree_.PlugHub(u"0-0-1", hub);  // claims a slot that is never placed
  PlugDrive(u"0-0-1-0", u"B0", DriveTarget());
  // Waiting for each drive before plugging in the next fixes the order of the messages and the
  // slots.
  ASSERT_EQ(Await(1).size(), 1u);
  PlugDrive(u"0-0-1-3", u"B3", DriveTarget());
  const std::vector<Received> got = Await(2);
  ASSERT_EQ(got.size(), 2u);
  // The hub holds slot 0 in the local table, so the drives get 1 and 2, and the shared table uses
  // the same numbers.
  EXPECT_EQ(got[0].wparam, 1u);
  EXPECT_EQ(got[1].wparam, 2u);
  EXPECT_EQ(got[0].slot->ConnectType, SORTING_BOARD);
  // Serial ZT02 is the second board, so its ports start at (2-1)*4 = 4: port 0 becomes 4 and port
  // 3 becomes 7, still below the eight ports per board.
  EXPECT_EQ(got[0].slot->UIPortIndex, 4);  // board 1, port 0
  EXPECT_EQ(got[1].slot->UIPortIndex, 7);  // board 1, port 3
  EXPECT_EQ(Text(got[1].slot->HubSerial), u"ZT02");
  // The root hub counts as well as the sorting board.
  EXPECT_EQ(got[1].slot->TotalNumberOfHub, 2);
  // The sentry's threads also use the local table, so it is read under its lock.
  std::lock_guard<std::mutex> lock(sentry_->tables().mu());
  EXPECT_FALSE(IsFreeSlot(sentry_->tables().local(0)));  // the hub: claimed only
  EXPECT_TRUE(IsFreeSlot(table_->Slot[0]));
}

TEST_F(ArrivalTest, TwoVolumesJoinTheirDevicesSlotOneAfterTheOther) {
  sim::VolumeSpec a, b;
  a.label = u"PUBLIC";
  // Mounting later lets the drive be announced first, so that the volumes have to find a slot that
  // is already placed.
  a.mount = b.mount = sim::MountMode::kLater;
  a.total_clusters = 100;
  b.label = u"SECOND";
  b.file_system = u"exFAT";
  const auto drive = PlugDrive(u"0-0-0", u"VOL2", DriveTarget(), {a, b});
  ASSERT_EQ(Await(1).size(), 1u);
  // Both volumes belong to one drive, so they must fill entries 0 and 1 of its slot and not claim
  // new slots.
  ASSERT_TRUE(tree_.MountVolume(drive, 0, 0));
  ASSERT_TRUE(tree_.MountVolume(drive, 0, 1));
  const std::vector<Received> got = Await(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].message, kUsbVolumeArrivalMsg);
  EXPECT_EQ(got[2].message, kUsbVolumeArrivalMsg);
  EXPECT_EQ(got[1].wparam, 0u);
  EXPECT_EQ(got[2].wparam, 0u);
  // Looked up after the mounts, because the letters are given out then.
  const sim::NodeView v = *tree_.View(drive);
  const UsbDeviceRecord& s = *got[2].slot;
  EXPECT_EQ(s.tchDriveLetter[0], v.luns[0].volumes[0].letter);
  EXPECT_EQ(s.tchDriveLetter[1], v.luns[0].volumes[1].letter);
  EXPECT_EQ(s.tchDriveLetter[2], 0);
  const std::u16string guid = v.luns[0].volumes[0].guid_path;
  // The tree's volume path ends in one more character than the slot keeps, the closing backslash
  // of a volume GUID path.
  EXPECT_EQ(Text(s.Volume[0]), guid.substr(0, guid.size() - 1));
  EXPECT_EQ(Text(s.VolumeLabel[0]), u"PUBLIC");
  EXPECT_EQ(s.TotalCluster[0], 100u);
  // One cluster is 64 * 512 = 32768 bytes, so 100 clusters make 3276800.
  EXPECT_EQ(s.TotalBytes[0], 100u * 64 * 512);
  EXPECT_EQ(Text(s.VolumeLabel[1]), u"SECOND");
  EXPECT_EQ(Text(s.FileSystem[1]), u"exFAT");
}

// A volume of drive A arrives while A's identification waits to send its
// INQUIRY again: the notification thread asks A by its letter, and A answers
// only once drive B's identification has published. B is not held up by A's
// volume, and A ends with its letter and the identity of its interface.
TEST_F(ArrivalTest, AVolumesInquiryByLetterDoesNotHoldUpAnotherDrivesIdentification) {
  // With the clock standing still, a retry wait lasts until the test moves the time, which holds
  // both identifications in place.
  clock_.SetAutoAdvance(false);
  std::atomic<bool> asked_by_letter{false}, b_arrived_first{false};
  // True once the drive in slot 1, which is B, has been announced. It is called from A's command
  // handler, so it takes `mu_` itself.
  auto b_arrived = [this] {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Received& r : got_)
      if (r.message == kUsbDeviceArrivalMsg && r.wparam == 1) return true;
    return false;
  };
  const auto inner = DriveTarget();
  auto a = std::make_shared<sim::ScriptedTarget>();
  a->SetHandler([&, inner](const sim::ScriptedTarget::Command& c, std::span<std::uint8_t> data) {
    // `exchange` makes only the first INQUIRY to reach this handler wait; later ones are answered
    // at once. If B never arrives, the wait runs out and `b_arrived_first` stays false.
    if (c.cdb[0] == 0x12 && !asked_by_letter.exchange(true))
      b_arrived_first = platform::testing::WaitUntil(b_arrived);
    return inner->Execute(c.cdb, c.direction, data, c.timeout_seconds);
  });
  sim::VolumeSpec v;
  v.mount = sim::MountMode::kLater;
  // Other threads may already be waiting on the clock, so the test counts from here instead of
  // from zero.
  const int sleeping = clock_.Waiters();
  // Each drive's first INQUIRY fails: its identification waits on the clock.
  tree_.InjectFault(sim::Fault{sim::Query::kScsiRequest, u"", 0, 1});
  const auto drive_a = PlugDrive(u"0-0-0", u"SLOWVOL", a, {v});
  // A must already be in its retry wait before the next fault is set; otherwise A could use up the
  // fault meant for B.
  ASSERT_TRUE(clock_.AwaitWaiters(sleeping + 1));
  tree_.InjectFault(sim::Fault{sim::Query::kScsiRequest, u"", 0, 1});
  PlugDrive(u"0-0-1", u"OTHER", DriveTarget());
  ASSERT_TRUE(clock_.AwaitWaiters(sleeping + 2));
  ASSERT_TRUE(tree_.MountVolume(drive_a, 0, 0));
  // At this point A's answer by letter is pending and both identifications are asleep.
  ASSERT_TRUE(platform::testing::WaitUntil([&] { return asked_by_letter.load(); }));
  clock_.SetAutoAdvance(true);  // the waits from here on pass at once
  // Auto-advance covers new waits; this step wakes the two identifications that are already
  // asleep.
  clock_.Advance(platform::Millis(1000));
  const std::vector<Received> got = Await(3);
  EXPECT_TRUE(b_arrived_first.load());
  ASSERT_EQ(got.size(), 3u);
  // Which message comes last is not fixed, so the volume message is counted, not looked for at an
  // index.
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const Received& r) { return r.message == kUsbVolumeArrivalMsg; }),
            1);
  // Read from the table itself after all three messages, because no single snapshot is sure to
  // hold both the letter and the identity.
  const UsbDeviceRecord& s = table_->Slot[0];
  EXPECT_EQ(Text(s.InstanceID), Id(drive_a));
  EXPECT_EQ(Text(s.DeviceHandle), tree_.View(drive_a)->luns[0].interface_path);
  EXPECT_EQ(s.VXDev, 1);
  EXPECT_EQ(s.tchDriveLetter[0], tree_.View(drive_a)->luns[0].volumes[0].letter);
}

TEST_F(ArrivalTest, VolumesWithoutAVolumePathAreNotDropped) {
  sim::VolumeSpec a, b;
  a.mount = b.mount = sim::MountMode::kLater;
  const auto drive = PlugDrive(u"0-0-0", u"NOPATH", DriveTarget(), {a, b});
  ASSERT_EQ(Await(1).size(), 1u);
  // Every query for a volume's path fails, so the two volumes can be told apart by their letters
  // only.
  tree_.InjectFault(sim::Fault{sim::Query::kVolumeName, u"", 0, sim::kEveryTime});
  ASSERT_TRUE(tree_.MountVolume(drive, 0, 0));
  ASSERT_TRUE(tree_.MountVolume(drive, 0, 1));
  const std::vector<Received> got = Await(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].message, kUsbVolumeArrivalMsg);
  EXPECT_NE(got[2].slot->tchDriveLetter[0], 0);
  // An entry with a letter but no path still counts as taken. If an empty path meant a free entry,
  // the second volume would overwrite the first.
  EXPECT_NE(got[2].slot->tchDriveLetter[1], 0);
  EXPECT_EQ(got[2].slot->Volume[1][0], 0);
}

TEST_F(ArrivalTest, AHubPulledWithDrivesSendsEachDrivesOwnRemoval) {
  const auto hub = tree_.PlugHub(u"0-0-3", sim::HubSpec{});
  const auto a = PlugDrive(u"0-0-3-1", u"P1", DriveTarget());
  ASSERT_EQ(Await(1).size(), 1u);
  const auto b = PlugDrive(u"0-0-3-2", u"P2", DriveTarget());
  ASSERT_EQ(Await(2).size(), 2u);
  // Keys and IDs are read while the drives are attached, to have something to compare the messages
  // with after the pull.
  const std::u16string a_key = tree_.View(a)->driver_key, b_key = tree_.View(b)->driver_key;
  const std::u16string a_id = Id(a), b_id = Id(b), hub_id = Id(hub);
  ASSERT_TRUE(tree_.SetConnected(hub, false));
  // Two arrivals and three removals. The hub had no arrival message but does get a removal, after
  // those of the drives behind it.
  const std::vector<Received> got = Await(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2].message, kUsbDeviceRemoveMsg);
  EXPECT_EQ(got[2].id, a_id);
  EXPECT_EQ(got[2].key, a_key);
  EXPECT_EQ(got[3].id, b_id);
  EXPECT_EQ(got[3].key, b_key);
  EXPECT_EQ(got[4].id, hub_id);
  for (const UsbDeviceRecord& s : table_->Slot) EXPECT_TRUE(IsFreeSlot(s));
}

TEST_F(ArrivalTest, ReArrivalWithTheSameIdReplacesItsSlot) {
  const auto drive = PlugDrive(u"0-0-1", u"AGAIN", DriveTarget());
  ASSERT_EQ(Await(1).size(), 1u);
  ASSERT_TRUE(tree_.Reenumerate(drive));  // leaves and comes back
  // First arrival, removal, second arrival. The removal frees slot 0, so the drive gets it again.
  std::vector<Received> got = Await(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].message, kUsbDeviceRemoveMsg);
  EXPECT_EQ(got[1].id, Id(drive));
  EXPECT_EQ(got[2].message, kUsbDeviceArrivalMsg);
  EXPECT_EQ(got[2].wparam, 0u);

  // An arrival of an ID that is still in a slot: the slot is cleared and
  // claimed again.
  platform::DeviceBroadcast b;
  b.type = platform::DeviceBroadcastType::kDeviceInterface;
  b.name = tree_.View(drive)->interface_path;
  platform::SendMessage(sentry_->window(), platform::kWmDeviceChange, platform::kDbtDeviceArrival,
                        reinterpret_cast<platform::LParam>(&b));
  // Just one more message, the arrival: replacing the old entry sends no removal.
  got = Await(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].message, kUsbDeviceArrivalMsg);
  EXPECT_EQ(got[3].wparam, 0u);
  EXPECT_EQ(Text(got[3].slot->InstanceID), Id(drive));
  std::lock_guard<std::mutex> lock(sentry_->tables().mu());
  // A second entry for the same ID would have taken slot 1.
  EXPECT_TRUE(IsFreeSlot(sentry_->tables().local(1)));
}

TEST_F(ArrivalTest, ANonMakersDriveUnderTheFilterLeavesNoSlotAndNoMessage) {
  table_->Header.bOnlyScanVXDev = 1;
  PlugDrive(u"0-0-0", u"OTHER", DriveTarget("VXNT2"));
  const auto maker = PlugDrive(u"0-0-1", u"MAKER", DriveTarget("DOLVF"));
  const std::vector<Received> got = Await(1);
  // Await returned as soon as the first message was there; this gives the other drive time to send
  // one as well, if it were going to.
  Settle();
  ASSERT_EQ(Await(1).size(), 1u);
  EXPECT_EQ(Text(got[0].slot->InstanceID), Id(maker));
  std::lock_guard<std::mutex> lock(sentry_->tables().mu());
  // The count does not depend on which slot the maker's drive got, as both drives may be in
  // identification at once.
  int occupied = 0;
  for (int i = 0; i < kDeviceTableSlots; ++i) occupied += !IsFreeSlot(sentry_->tables().local(i));
  EXPECT_EQ(occupied, 1);
}

TEST_F(ArrivalTest, ACheckConditionOnInquiryIsNoIdentity) {
  const auto target = DriveTarget("VXNT1", false);
  PlugDrive(u"0-0-0", u"SENSE", target);
  // 61 attempts, each through the disk interface and ten more interface lists.
  ASSERT_TRUE(platform::testing::WaitUntil([&] { return target->Commands().size() >= 61u * 11; }));
  // 61 * 11 = 671 commands. The wait above accepts more than that, so the exact count is checked
  // separately.
  EXPECT_EQ(target->Commands().size(), 61u * 11);
  // The identification thread gives its slot back after its last attempt.
  EXPECT_TRUE(platform::testing::WaitUntil([&] {
    // The lock is taken anew for each poll, so that between polls the identification thread can
    // get it to free the slot.
    std::lock_guard<std::mutex> lock(sentry_->tables().mu());
    for (int i = 0; i < kDeviceTableSlots; ++i)
      if (!IsFreeSlot(sentry_->tables().local(i))) return false;
    return true;
  }));
  Settle();
  EXPECT_TRUE(Await(0).empty());
  EXPECT_EQ(target->Commands().size(), 61u * 11) << "no attempt after the last";
}

TEST_F(ArrivalTest, RefreshWithNotifyAnnouncesEveryDriveThenTheEnd) {
  tree_.PlugHub(u"0-0-1", sim::HubSpec{});
  PlugDrive(u"0-0-1-2", u"R1", DriveTarget());
  ASSERT_EQ(Await(1).size(), 1u);
  // This drive does not carry the maker's mark, but with the filter off it is announced all the
  // same.
  PlugDrive(u"0-0-3", u"R2", DriveTarget("OTHER"));
  ASSERT_EQ(Await(2).size(), 2u);
  EXPECT_EQ(sentry_->Refresh(1, 1, 1), 1);
  // Two arrivals, two messages for drives already present, and one that ends the refresh.
  const std::vector<Received> got = Await(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2].message, kExistUsbDeviceArrivalMsg);
  EXPECT_EQ(got[3].message, kExistUsbDeviceArrivalMsg);
  EXPECT_EQ(got[4].message, kUsbDeviceFreeSpaceRefreshMsg);
  EXPECT_EQ(got[4].wparam, 0u);
  // The hub has no storage interface: the two drives take slots 0 and 1.
  EXPECT_EQ(got[2].wparam + got[3].wparam, 1u);
  EXPECT_EQ(table_->Header.PortsPerBoard, 8);  // the header survives the refresh
  // Slot 2 held R2 before the refresh, since the hub had claimed slot 0 on arrival.
  EXPECT_EQ(table_->Slot[2].UIPortIndex, 0);   // a slot not refilled is all zero
}

TEST_F(ArrivalTest, RefreshWithoutNotifyFillsTheTableAndSendsNothing) {
  EXPECT_EQ(sentry_->Refresh(1, 1, 0), 0);  // no drive attached
  PlugDrive(u"0-0-2", u"Q1", DriveTarget());
  ASSERT_EQ(Await(1).size(), 1u);
  // The result is not a count of drives: the test above also gets 1 with two attached.
  EXPECT_EQ(sentry_->Refresh(1, 1, 0), 1);
  EXPECT_EQ(Await(1).size(), 1u);
  // No message means no snapshot, so the table is read directly; Refresh has filled it by the time
  // it returns.
  EXPECT_EQ(Text(table_->Slot[0].TopologyPath), u"0-0-2");
  EXPECT_EQ(table_->Slot[0].VXDev, 1);
  EXPECT_EQ(table_->Slot[0].UIPortIndex, 2);
}

}  // namespace
}  // namespace portsentry
