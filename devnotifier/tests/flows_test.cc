// The notifier's flows on the simulated tree: arrivals, volumes and removals as
// its window receives them, and the full refresh, with what the table holds
// afterwards and what the window is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devnotifier/notifier_devices.h"
#include "platform/debug_output.h"
#include "platform/device_events.h"
#include "platform/fake_clock.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/window.h"
#include "sim/drive.h"
#include "sim/flash_profile.h"
#include "sim/scripted_target.h"
#include "sim/usb_tree.h"
#include "window_thread.h"

namespace devnotifier {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Converts a fixed character field of a record into a string that gtest can compare and print. A
// cleared field comes out empty, which the removal test relies on.
std::u16string Text(const char16_t* field) { return std::u16string(FieldText(field)); }

// Counts opened and still open devices.
class LiveDevices : public platform::ScsiTransportWrapper {
 public:
  using platform::ScsiTransportWrapper::ScsiTransportWrapper;
  // A failed open is handed on as null, with the error left as the wrapped transport set it, and
  // is not counted. So opened counts successes only.
  std::unique_ptr<platform::ScsiDevice> Open(std::u16string_view path, std::uint32_t* error) override {
    std::unique_ptr<platform::ScsiDevice> d = platform::ScsiTransportWrapper::Open(path, error);
    if (!d) return d;
    ++opened;
    // The device keeps a reference to live, so this transport must outlive each device it opened.
    // The fixture declares scsi_ ahead of layer_ for that order of destruction.
    return std::make_unique<Counted>(std::move(d), live);
  }
  // Only ever grows, so a close followed by a reopen shows here even when live ends at the same
  // number. Both counters are atomic because devices are opened on the window's and the refresh's
  // threads while the test's thread reads.
  std::atomic<int> opened{0};
  std::atomic<int> live{0};

 private:
  class Counted : public platform::ScsiDevice {
   public:
    // The count follows the object's lifetime: up here, down in the destructor. Dropping the
    // owning pointer is therefore enough to count a device as closed.
    Counted(std::unique_ptr<platform::ScsiDevice> d, std::atomic<int>& live) : d_(std::move(d)), live_(live) {
      ++live_;
    }
    ~Counted() override { --live_; }
    platform::ScsiResult Execute(const platform::ScsiRequest& r) override { return d_->Execute(r); }

   private:
    std::unique_ptr<platform::ScsiDevice> d_;
    std::atomic<int>& live_;
  };
};

class RecordingDevices : public NotifierDevices {
 public:
  using NotifierDevices::NotifierDevices;
  // Joins the refresh while the derived part still exists. Once this destructor has finished, a
  // virtual call from the refresh's thread would no longer reach the override below, and
  // selections would be gone.
  ~RecordingDevices() override { StopRefresh(); }
  std::atomic<int> selections{0};

 protected:
  // Counts the request and chooses nothing, so after a removal SelectedSlot() shows what the flow
  // itself left there and not the result of a new search.
  void SelectSecureDrive(SelectAfter) override { ++selections; }
};

// A drive whose INQUIRY can be held until the test lets it go.
struct Gate {
  // Good for one INQUIRY: the handler takes it back to false with an exchange, so a test must set
  // it again to hold another.
  std::atomic<bool> armed{false};
  // Manual reset keeps the event set, so a test that starts waiting after the drive has already
  // entered the gate still gets through.
  platform::Event entered{platform::Event::Mode::kManualReset};
  platform::Event release{platform::Event::Mode::kManualReset};
};

// Builds a drive that answers two commands, 0x12 and 0xE0; any other gets the default reply with
// no data. The handler shares ownership of the gate, so the gate lives as long as the target does.
std::shared_ptr<sim::ScriptedTarget> GatedDrive(std::shared_ptr<Gate> gate) {
  auto t = std::make_shared<sim::ScriptedTarget>();
  t->SetHandler([gate](const sim::ScriptedTarget::Command& c, std::span<std::uint8_t> data) {
    sim::ScsiReply r;
    if (c.cdb[0] == 0x12) {
      // The exchange tests and disarms in one step, so a single command is held even if several
      // arrive together. The wait is limited to ten seconds, so a test that fails before releasing
      // the gate does not hang for good.
      if (gate->armed.exchange(false)) {
        gate->entered.Set();
        gate->release.Wait(platform::Millis(10000));
      }
      // Copies the five characters without their terminator to offset 40, where the first test
      // finds the same text in the record of a standard drive. With it the notifier takes this
      // drive for the maker's and sets VXDev to 1.
      std::memcpy(data.data() + 40, "VXNT1", 5);
      r.transferred = 64;
    } else if (c.cdb[0] == 0xE0) {
      // Fills the whole answer with one value that a test can recognise: the
      // arrival-during-refresh test expects 0x5A as the first byte of FlashID.
      std::memset(data.data(), 0x5A, data.size());
      r.transferred = static_cast<std::uint32_t>(data.size());
    }
    return r;
  });
  return t;
}

sim::VolumeSpec Volume(char16_t letter, std::uint32_t total_mib, std::uint32_t free_mib) {
  sim::VolumeSpec v;
  v.letter = letter;
  v.sectors_per_cluster = 64;  // 32 KiB clusters
  // A MiB is 32 clusters of 32 KiB, so 100 MiB becomes 3200 clusters. The record's TotalMB and
  // FreeMB should give back the MiB passed in here.
  v.total_clusters = total_mib * 32;
  v.free_clusters = free_mib * 32;
  return v;
}

// Runs the layer as the program does: the simulated tree sends device changes to a real window on
// its own thread, whose handler passes them to HandleDeviceChange. Update messages the layer sends
// back end in updates_. A test changes the tree, waits for it to become idle, then reads the table
// through Inspect.
class FlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetAutoAdvance(true);  // retry waits pass at once
    tree_.AddHostController(8);
    // Must exist before the window, whose handler uses layer_ without a null check from its own
    // thread.
    layer_ = std::make_unique<RecordingDevices>(
        portsentry::DeviceServices{&clock_, &scsi_, &tree_.volumes(), &tree_.nodes(), &tree_.usb()});
    // Runs on the window's thread, not the test's, which is why updates_ is guarded by mu_.
    window_ = std::make_unique<platform::testing::WindowThread>(
        [this](platform::Hwnd, std::uint32_t m, platform::WParam w, platform::LParam l) -> platform::LResult {
          if (m == platform::kWmDeviceChange) return layer_->HandleDeviceChange(w, l);
          if (m == layer_->update_message()) {
            std::lock_guard<std::mutex> lock(mu_);
            // The message's WPARAM carries the slot, and that number is what the tests compare.
            updates_.push_back(w);
            return 1;
          }
          return 0;
        },
        kNotifierWindowClass);
    // Both kinds of notification are needed: the interface registration reports the USB devices,
    // the volume registration reports drive letters. Zero means the registration was refused.
    usb_ = tree_.events().RegisterDeviceInterfaces(window_->hwnd(), platform::kGuidDevInterfaceUsbDevice);
    volumes_ = tree_.events().RegisterVolumes(window_->hwnd());
    ASSERT_NE(usb_, 0u);
    ASSERT_NE(volumes_, 0u);
  }
  void TearDown() override {
    // The order matters. Notifications stop first, then the refresh is joined while the window
    // still exists, and the window goes before the layer that its handler uses.
    tree_.events().Unregister(usb_);
    tree_.events().Unregister(volumes_);
    layer_->StopRefresh();
    window_.reset();
    layer_.reset();
  }

  sim::UsbTree::NodeId PlugDrive(std::u16string_view port, std::u16string serial,
                                 std::vector<sim::VolumeSpec> volumes = {},
                                 std::shared_ptr<sim::ScsiTarget> target = nullptr) {
    // Without a target of its own the device becomes a standard drive with profile 1, the profile
    // from which the tests take the expected flash ID.
    if (!target) {
      sim::DriveConfig c;
      c.profile = sim::StandardProfile(1);
      target = sim::Drive::Create(std::move(c));
    }
    sim::DeviceSpec d;
    d.serial = std::move(serial);
    d.target = std::move(target);
    // All volumes go on the first logical unit, so the tests look up their GUID paths under
    // luns[0].
    d.luns[0].volumes = std::move(volumes);
    const auto node = tree_.PlugDevice(port, d);
    // EXPECT is used because the function returns a value, and gtest's ASSERT macros work only in
    // functions returning void. A failed plug therefore still runs on to the return.
    EXPECT_NE(node, 0u) << platform::ToUtf8(port);
    // Waits for the arrival's notifications to be dealt with, so a caller can check the table as
    // soon as it has the node.
    EXPECT_TRUE(tree_.WaitIdle());
    return node;
  }
  std::u16string Id(sim::UsbTree::NodeId n) { return tree_.View(n)->instance_id; }
  // The slot holding a node's instance ID, or -1.
  int SlotOf(sim::UsbTree::NodeId n) {
    const std::u16string id = Id(n);
    return layer_->Inspect([&](const NotifierTables& t) {
      for (int i = 0; i < kNotifierSlots; ++i)
        if (Text(t.NotifierDeviceTable[i].InstanceID) == id) return i;
      return -1;
    });
  }
  int UsedSlots() {
    return layer_->Inspect([](const NotifierTables& t) {
      int n = 0;
      // A slot counts as used when its instance ID has a first character, whether or not the
      // device was ever identified.
      for (const NotifierDeviceRecord& r : t.NotifierDeviceTable) n += r.InstanceID[0] != 0;
      return n;
    });
  }
  // Sends a notification to the window as the system would.
  void Notify(platform::WParam event, const platform::DeviceBroadcast& b) {
    // SendMessage returns only when the window's handler has finished. The broadcast can thus live
    // on the caller's stack, and the table can be checked on the next line.
    platform::SendMessage(window_->hwnd(), platform::kWmDeviceChange, event,
                          reinterpret_cast<platform::LParam>(&b));
  }
  std::vector<platform::WParam> Updates() {
    // Returns a copy taken under the lock, so the caller can compare it while the window's thread
    // goes on receiving.
    std::lock_guard<std::mutex> lock(mu_);
    return updates_;
  }

  platform::FakeClock clock_;
  sim::UsbTree tree_;
  // Wraps the tree's transport, so it has to be declared after tree_ and before layer_, which gets
  // a pointer to it.
  LiveDevices scsi_{tree_.scsi()};
  std::unique_ptr<RecordingDevices> layer_;
  std::unique_ptr<platform::testing::WindowThread> window_;
  platform::DeviceEvents::Registration usb_ = 0, volumes_ = 0;
  std::mutex mu_;
  std::vector<platform::WParam> updates_;
};

TEST_F(FlowsTest, AnArrivingDriveFillsItsSlot) {
  sim::HubSpec hub;
  hub.serial = u"ZT03";
  const auto hub_node = tree_.PlugHub(u"0-0-1", hub);
  ASSERT_TRUE(tree_.WaitIdle());
  const auto drive = PlugDrive(u"0-0-1-2", u"FILL1", {Volume(u'E', 7632, 7600)});
  const sim::NodeView view = *tree_.View(drive);
  const sim::FlashProfile profile = sim::StandardProfile(1);

  EXPECT_EQ(SlotOf(hub_node), 0);  // a hub takes a slot, identified never
  ASSERT_EQ(SlotOf(drive), 1);
  layer_->Inspect([&](const NotifierTables& t) {
    const NotifierDeviceRecord& h = t.NotifierDeviceTable[0];
    EXPECT_EQ(h.VXDev, 0);
    EXPECT_FALSE(h.DeviceHandle);
    EXPECT_TRUE(Text(h.TopologyPath).empty());

    const NotifierDeviceRecord& r = t.NotifierDeviceTable[1];
    EXPECT_EQ(Text(r.DriverKeyName), view.driver_key);
    EXPECT_EQ(Text(r.TopologyPath), u"0-0-1-2");
    EXPECT_EQ(Text(r.HubName), tree_.View(hub_node)->hub_name);
    EXPECT_EQ(Text(r.ParentHubName), tree_.View(tree_.At(u"0-0"))->hub_name);
    EXPECT_EQ(Text(r.HubSerial), u"ZT03");
    // These are the last two numbers of the path 0-0-1-2: port 1 of the root hub holds the hub,
    // and port 2 of that hub holds the drive.
    EXPECT_EQ(r.HubPortIndex, 1);
    EXPECT_EQ(r.DevicePortIndex, 2);
    // The chain runs from the root hub down to the hub the drive is plugged into. ASSERT leaves
    // only the lambda here, which is enough to keep the checks below from reading chain entries
    // that were not filled.
    ASSERT_EQ(r.TotalNumberOfHub, 2);
    EXPECT_EQ(Text(r.HubChain[0].TopologyPath), u"0-0");
    // Eight ports come from the host controller added in SetUp; the plugged hub further down has
    // four.
    EXPECT_EQ(r.HubChain[0].NumberOfPorts, 8);
    EXPECT_EQ(Text(r.HubChain[1].HubName), tree_.View(hub_node)->hub_name);
    EXPECT_EQ(Text(r.HubChain[1].TopologyPath), u"0-0-1");
    EXPECT_EQ(r.HubChain[1].NumberOfPorts, 4);
    EXPECT_TRUE(r.DeviceHandle);
    EXPECT_EQ(r.VXDev, 1);
    EXPECT_EQ(Bytes(r.InquiryData + 40, r.InquiryData + 45), (Bytes{'V', 'X', 'N', 'T', '1'}));
    EXPECT_EQ(Bytes(r.InquiryData + 8, r.InquiryData + 15), (Bytes{'G', 'e', 'n', 'e', 'r', 'i', 'c'}));
    EXPECT_EQ(r.InquiryData[64], 0);  // a 64-byte answer in 512 bytes
    EXPECT_EQ(Bytes(r.FlashID, r.FlashID + 6), Bytes(profile.flash_id.begin(), profile.flash_id.begin() + 6));
    EXPECT_EQ(r.DevInst, static_cast<std::int32_t>(view.devinst));
    EXPECT_EQ(r.CurrentWorkingSpeed, 2);
    EXPECT_EQ(r.ConnectType, static_cast<std::int32_t>(NotifierConnectType::SORTING_BOARD));
    // The base is 8 for this hub with the serial ZT03, so port 2 gives 10. The hub with a default
    // spec in the refresh test gives 3 * 4 + 1 instead, so the sum is not the same for every hub.
    EXPECT_EQ(r.UIPortIndex, 8 + 2);
    EXPECT_EQ(r.tchDriveLetter[0], u'E');
    EXPECT_EQ(Text(r.VolumeName[0]), view.luns[0].volumes[0].guid_path);
    EXPECT_EQ(Text(r.VolumeName[0]).back(), u'\\');
    EXPECT_EQ(r.TotalMB[0], 7632);
    EXPECT_EQ(r.FreeMB[0], 7600);
    EXPECT_EQ(t.DriveVolumeTable[0].Letter, 0);  // a scratch list, cleared again
  });
  EXPECT_EQ(scsi_.live, 1);
  EXPECT_TRUE(Updates().empty());  // an arrival sends nothing itself
  // Only a lower bound, because the interface and the volume arrive as separate notifications.
  EXPECT_GE(layer_->selections, 1);

  // A second arrival of the ID and a volume arrival for the letter change nothing.
  platform::DeviceBroadcast again;
  again.type = platform::DeviceBroadcastType::kDeviceInterface;
  again.class_guid = platform::kGuidDevInterfaceUsbDevice;
  // The same interface path leads to the same instance ID, which is how the layer can tell the
  // repeat from a new device.
  again.name = view.interface_path;
  Notify(platform::kDbtDeviceArrival, again);
  platform::DeviceBroadcast volume;
  volume.type = platform::DeviceBroadcastType::kVolume;
  // One bit for each letter, with A as bit 0: E is bit 4, so the mask is 0x10.
  volume.unit_mask = 1u << (u'E' - u'A');
  Notify(platform::kDbtDeviceArrival, volume);
  EXPECT_EQ(UsedSlots(), 2);
  // Still the one open from the real arrival: neither repeat reopened the drive or sent it to a
  // new slot.
  EXPECT_EQ(scsi_.opened, 1);
  layer_->Inspect([&](const NotifierTables& t) {
    // The letter was already in the record, so it must not be added a second time at the next
    // index.
    EXPECT_EQ(t.NotifierDeviceTable[1].tchDriveLetter[1], 0);
    EXPECT_EQ(t.NotifierDeviceTable[2].InstanceID[0], 0);
  });
}

TEST_F(FlowsTest, ThreeVolumesWithTheirSizesAFourthIsNotRecorded) {
  const auto drive = PlugDrive(u"0-0-2", u"VOL4",
                               {Volume(u'E', 100, 90), Volume(u'F', 200, 10), Volume(u'G', 4096, 0),
                                Volume(u'H', 50, 50)});
  const int slot = SlotOf(drive);
  ASSERT_GE(slot, 0);
  layer_->Inspect([&](const NotifierTables& t) {
    const NotifierDeviceRecord& r = t.NotifierDeviceTable[slot];
    EXPECT_EQ(std::u16string(r.tchDriveLetter, 3), u"EFG");
    EXPECT_EQ(r.TotalMB[0], 100);
    EXPECT_EQ(r.FreeMB[0], 90);
    EXPECT_EQ(r.TotalMB[1], 200);
    EXPECT_EQ(r.FreeMB[1], 10);
    // 4096 MiB is 131072 clusters of 32768 bytes, or exactly 2^32 bytes. A size worked out in 32
    // bits would wrap to 0, so this volume also checks the width of the calculation.
    EXPECT_EQ(r.TotalMB[2], 4096);
    EXPECT_EQ(r.FreeMB[2], 0);
    // Looks through every slot, since a letter that finds no room in its own record must not turn
    // up in another one either.
    for (const NotifierDeviceRecord& other : t.NotifierDeviceTable)
      for (char16_t letter : other.tchDriveLetter) EXPECT_NE(letter, u'H');
  });
}

TEST_F(FlowsTest, AVolumeIdentifiesADriveItsInterfaceDidNot) {
  // Every INQUIRY of the arrival fails; then that of the volume's letter
  // succeeds (A) or fails too (B).
  tree_.InjectFault(sim::Fault{sim::Query::kScsiRequest, u"USB\\VID_13FE&PID_6300\\LETA", 0, 10,
                               platform::kErrorGenFailure});
  // One failure more than for LETA. That one uses up the INQUIRY made for the volume's letter, so
  // B stays unidentified while its letter and sizes are recorded all the same.
  tree_.InjectFault(sim::Fault{sim::Query::kScsiRequest, u"USB\\VID_13FE&PID_6300\\LETB", 0, 11,
                               platform::kErrorGenFailure});
  // Starts before the plugs because the traces counted below are written while the arrivals are
  // handled.
  platform::DebugCapture capture;
  const auto a = PlugDrive(u"0-0-1", u"LETA", {Volume(u'E', 64, 32)});
  const auto b = PlugDrive(u"0-0-2", u"LETB", {Volume(u'F', 128, 16)});
  const sim::FlashProfile profile = sim::StandardProfile(1);
  const int slot_a = SlotOf(a), slot_b = SlotOf(b);
  ASSERT_GE(slot_a, 0);
  ASSERT_GE(slot_b, 0);
  layer_->Inspect([&](const NotifierTables& t) {
    const NotifierDeviceRecord& ra = t.NotifierDeviceTable[slot_a];
    EXPECT_EQ(ra.VXDev, 1);
    EXPECT_TRUE(ra.DeviceHandle);
    EXPECT_EQ(Bytes(ra.FlashID, ra.FlashID + 6), Bytes(profile.flash_id.begin(), profile.flash_id.begin() + 6));
    EXPECT_EQ(Text(ra.TopologyPath), u"0-0-1");
    EXPECT_EQ(ra.TotalMB[0], 64);
    const NotifierDeviceRecord& rb = t.NotifierDeviceTable[slot_b];
    EXPECT_EQ(rb.VXDev, 0);
    EXPECT_FALSE(rb.DeviceHandle);
    EXPECT_EQ(rb.tchDriveLetter[0], u'F');
    EXPECT_EQ(rb.FreeMB[0], 16);
  });
  EXPECT_EQ(capture.Count(u"[RefreshTreeThread].Device Instance ID(" + Id(a) +
                          u"), GetInquiryDataByDevInstID FAIL !!\n"),
            1u);
  // The two tags tell the steps apart: RefreshTreeThread for the interface's arrival, DevNotifier
  // for the volume's. A failed at the first and succeeded at the second, so it has no line with
  // this tag; B has one.
  EXPECT_EQ(capture.Count(u"[DevNotifier].Device Instance ID(" + Id(a) + u"), GetInquiryDataByDevInstID"),
            0u);
  EXPECT_EQ(capture.Count(u"[DevNotifier].Device Instance ID(" + Id(b) +
                          u"), GetInquiryDataByDevInstID FAIL !!\n"),
            1u);
  // The one device is A's. Whatever was opened to ask B has been closed again.
  EXPECT_EQ(scsi_.live, 1);
}

TEST_F(FlowsTest, TheTwentySeventhDeviceIsNotRecorded) {
  // Becomes controller 1, so its ports are 1-0-0 to 1-0-26. The eight ports of controller 0 would
  // not be enough.
  tree_.AddHostController(27);
  std::vector<sim::UsbTree::NodeId> nodes;
  for (int i = 0; i < 27; ++i) {
    sim::DeviceSpec d;
    d.serial = u"MANY" + platform::FromUtf8(std::to_string(i));
    // A target without a handler is enough, because a slot is taken on arrival whether or not the
    // drive can be identified.
    d.target = std::make_shared<sim::ScriptedTarget>();
    nodes.push_back(tree_.PlugDevice(platform::FromUtf8("1-0-" + std::to_string(i)), d));
  }
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(UsedSlots(), 26);
  // Slots are filled from the lowest up, in the order of plugging. The last device finds all 26
  // taken, and none of the earlier ones gives way to it.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(SlotOf(nodes[i]), i);
  EXPECT_EQ(SlotOf(nodes[26]), -1);
}

TEST_F(FlowsTest, HubsAndDevicesWithOnlyTheirUsbInterfaceNeverBecomeTheMakers) {
  platform::DebugCapture capture;
  const auto hub = tree_.PlugHub(u"0-0-3", sim::HubSpec{});
  sim::DeviceSpec bare;
  bare.serial = u"BARE";
  // Without logical units there is no disk to send an INQUIRY to, only the USB interface that
  // announces the device.
  bare.luns.clear();
  const auto device = tree_.PlugDevice(u"0-0-4", bare);
  ASSERT_TRUE(tree_.WaitIdle());
  const int slot_hub = SlotOf(hub), slot_device = SlotOf(device);
  ASSERT_GE(slot_hub, 0);
  ASSERT_GE(slot_device, 0);
  layer_->Inspect([&](const NotifierTables& t) {
    const NotifierDeviceRecord& h = t.NotifierDeviceTable[slot_hub];
    EXPECT_EQ(h.VXDev, 0);
    EXPECT_FALSE(h.DeviceHandle);
    const NotifierDeviceRecord& d = t.NotifierDeviceTable[slot_device];
    EXPECT_EQ(d.VXDev, 0);
    EXPECT_FALSE(d.DeviceHandle);
    EXPECT_EQ(Text(d.TopologyPath), u"0-0-4");  // found by the walk, no INQUIRY
  });
  EXPECT_EQ(capture.Count(u"[RefreshTreeThread].Device Instance ID(" + Id(device) +
                          u"), GetInquiryDataByDevInstID FAIL !!\n"),
            1u);
}

TEST_F(FlowsTest, ADriveWhoseWalkFailsKeepsOnlyItsId) {
  // The hub query numbers its connections from 1, while the topology path counts from 0, so
  // connection 6 is the port of 0-0-5.
  tree_.InjectFault(sim::Fault{sim::Query::kConnectionDriverKey, tree_.View(tree_.At(u"0-0"))->hub_name,
                               6, sim::kEveryTime});
  const auto drive = PlugDrive(u"0-0-5", u"LOST");
  const int slot = SlotOf(drive);
  ASSERT_GE(slot, 0);
  layer_->Inspect([&](const NotifierTables& t) {
    const NotifierDeviceRecord& r = t.NotifierDeviceTable[slot];
    EXPECT_TRUE(Text(r.DriverKeyName).empty());
    EXPECT_TRUE(Text(r.TopologyPath).empty());
    EXPECT_FALSE(r.DeviceHandle);
    EXPECT_EQ(r.VXDev, 0);
    EXPECT_EQ(r.UIPortIndex, kNoUiPort);
  });
  // The walk failed before anything could be opened, so no SCSI device was ever created for this
  // drive.
  EXPECT_EQ(scsi_.opened, 0);
}

TEST_F(FlowsTest, RemovalClosesTheDeviceClearsTheSlotAndTellsTheWindow) {
  const auto a = PlugDrive(u"0-0-1", u"REMA");
  const auto b = PlugDrive(u"0-0-2", u"REMB");
  ASSERT_EQ(SlotOf(a), 0);
  ASSERT_EQ(SlotOf(b), 1);
  EXPECT_EQ(scsi_.live, 2);
  const std::u16string key_a = tree_.View(a)->driver_key;
  // Copied before the unplug, because the later removal notice must name a drive that has already
  // gone.
  const std::u16string name_b = tree_.View(b)->interface_path;

  layer_->SetSelectedSlot(1);
  // Arrivals ask for a selection too, so the checks below compare with this starting number.
  int selections = layer_->selections;
  {
    platform::DebugCapture capture;
    ASSERT_TRUE(tree_.Unplug(a));
    ASSERT_TRUE(tree_.WaitIdle());
    EXPECT_TRUE(capture.Contains(u"[REMOVE].DriverKeyName(" + key_a + u")\n"));
  }
  EXPECT_EQ(scsi_.live, 1);
  layer_->Inspect([&](const NotifierTables& t) {
    const NotifierDeviceRecord& r = t.NotifierDeviceTable[0];
    EXPECT_TRUE(Text(r.InstanceID).empty());
    EXPECT_FALSE(r.DeviceHandle);
    // Clearing a slot puts back its starting values, which are not all zero: ConnectType returns
    // to 2.
    EXPECT_EQ(r.UIPortIndex, kNoUiPort);
    EXPECT_EQ(r.ConnectType, 2);
    EXPECT_EQ(r.tchDriveLetter[0], 0);
  });
  EXPECT_EQ(Updates(), std::vector<platform::WParam>{1});  // the selected slot, kept
  // The selected drive is still there, so the window gets an update for its slot and no new
  // selection is made.
  EXPECT_EQ(layer_->selections, selections);

  ASSERT_TRUE(tree_.Unplug(b));  // the selected drive
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(layer_->SelectedSlot(), kNoSlot);
  // The other branch: with the selected slot gone the layer asks for a new selection and sends no
  // update, so the list stays at one entry.
  EXPECT_EQ(layer_->selections, selections + 1);
  EXPECT_EQ(Updates().size(), 1u);
  EXPECT_EQ(scsi_.live, 0);

  // A removal of a device no slot held still ends the flow.
  platform::DeviceBroadcast gone;
  gone.type = platform::DeviceBroadcastType::kDeviceInterface;
  gone.name = name_b;
  // Slot 3 is empty, yet the update still goes out with its number. The flow only asks whether a
  // slot is selected, not what it holds.
  layer_->SetSelectedSlot(3);
  Notify(platform::kDbtDeviceRemoveComplete, gone);
  EXPECT_EQ(Updates(), (std::vector<platform::WParam>{1, 3}));
  layer_->SetSelectedSlot(kNoSlot);
  // The same stale notice with nothing selected leads to a selection instead of an update.
  Notify(platform::kDbtDeviceRemoveComplete, gone);
  EXPECT_EQ(layer_->selections, selections + 2);
  EXPECT_EQ(Updates().size(), 2u);
}

TEST_F(FlowsTest, TheRefreshRebuildsTheTableFromTheDiskInterfaces) {
  tree_.AddSystemDisk(u'C');
  const auto hub = tree_.PlugHub(u"0-0-3", sim::HubSpec{});
  ASSERT_TRUE(tree_.WaitIdle());
  const auto a = PlugDrive(u"0-0-1", u"REFA", {Volume(u'E', 300, 200)});
  const auto b = PlugDrive(u"0-0-3-1", u"REFB", {Volume(u'F', 600, 500)});
  // The hub and the two drives, all recorded by their USB arrivals. The system disk took no slot.
  EXPECT_EQ(UsedSlots(), 3);
  EXPECT_EQ(scsi_.live, 2);
  // An empty slot on purpose, to show that the rebuild leaves the selection alone.
  layer_->SetSelectedSlot(7);

  platform::DebugCapture capture;
  // Called directly, so the refresh runs on the test's thread and is complete when it returns 1.
  ASSERT_EQ(layer_->RefreshAllTreeThread(), 1);
  EXPECT_EQ(scsi_.opened, 4);  // the old devices closed, new ones open
  EXPECT_EQ(scsi_.live, 2);
  EXPECT_EQ(layer_->SelectedSlot(), 7);
  EXPECT_EQ(UsedSlots(), 2);  // the hub has no disk interface, the system disk is not on USB
  EXPECT_EQ(SlotOf(hub), -1);
  const int slot_a = SlotOf(a), slot_b = SlotOf(b);
  // Compared as a set because the order in which the disk interfaces are listed is not part of
  // what is tested.
  EXPECT_EQ((std::set<int>{slot_a, slot_b}), (std::set<int>{0, 1}));
  layer_->Inspect([&](const NotifierTables& t) {
    const NotifierDeviceRecord& ra = t.NotifierDeviceTable[slot_a];
    EXPECT_EQ(Text(ra.DriverKeyName), tree_.View(a)->driver_key);
    EXPECT_EQ(ra.VXDev, 1);
    EXPECT_TRUE(ra.DeviceHandle);
    EXPECT_EQ(ra.tchDriveLetter[0], u'E');
    EXPECT_EQ(ra.TotalMB[0], 300);
    const NotifierDeviceRecord& rb = t.NotifierDeviceTable[slot_b];
    EXPECT_EQ(Text(rb.TopologyPath), u"0-0-3-1");
    // Hub port 3 and device port 1 give 13.
    EXPECT_EQ(rb.UIPortIndex, 3 * 4 + 1);
    EXPECT_EQ(rb.tchDriveLetter[0], u'F');
    EXPECT_EQ(rb.FreeMB[0], 500);
    // The drive-volume list of the refresh: the removable drives only.
    EXPECT_EQ(t.DriveVolumeTable[0].Letter, u'E');
    EXPECT_EQ(Text(t.DriveVolumeTable[0].VolumePath), tree_.View(a)->luns[0].volumes[0].guid_path);
    EXPECT_EQ(t.DriveVolumeTable[1].Letter, u'F');
    // A zero letter ends the list, so C is not in it. Unlike an arrival, the refresh leaves this
    // list filled.
    EXPECT_EQ(t.DriveVolumeTable[2].Letter, 0);
  });
  EXPECT_EQ(capture.Count(u"[GetInquiryDataByDevInstID].Device Instance ID(" + Id(a) + u")\n"), 1u);
  EXPECT_EQ(capture.Count(u"[GetInquiryDataByDevInstID].Device Instance ID(" + Id(b) + u")\n"), 1u);
}

TEST_F(FlowsTest, TheRefreshTracesADeviceTheWalkMissesAndALetterWithoutOwner) {
  const auto a = PlugDrive(u"0-0-1", u"MISS", {Volume(u'E', 300, 200)});
  PlugDrive(u"0-0-2", u"HERE", {Volume(u'F', 300, 200)});
  // Connection 2 is port 1, where A sits. The fault is added after the plugs, so both arrivals
  // went through and only the refresh meets it.
  tree_.InjectFault(sim::Fault{sim::Query::kConnectionDriverKey, tree_.View(tree_.At(u"0-0"))->hub_name,
                               2, sim::kEveryTime});
  // With no device number for F: the letter cannot be matched to a disk, so the refresh traces it
  // and goes on.
  tree_.InjectFault(sim::Fault{sim::Query::kDeviceNumber, u"\\\\.\\F:", 0, sim::kEveryTime});
  platform::DebugCapture capture;
  ASSERT_EQ(layer_->RefreshAllTreeThread(), 1);
  EXPECT_EQ(capture.Count(u"[RefreshAllTreeThread].CANNOT Find Device, Device Instance ID(" + Id(a) +
                          u") !!\n"),
            1u);
  EXPECT_EQ(capture.Count(u"[RefreshAllTreeThread].GetDevInstIDByDrvLetter(F) FAIL !!\n"), 1u);
  const int slot = SlotOf(a);
  ASSERT_GE(slot, 0);
  layer_->Inspect([&](const NotifierTables& t) {
    const NotifierDeviceRecord& r = t.NotifierDeviceTable[slot];
    // The key is present although the walk failed, whereas after an arrival with the same fault it
    // is empty. The refresh therefore does not depend on the walk for it.
    EXPECT_EQ(Text(r.DriverKeyName), tree_.View(a)->driver_key);  // ID, key and volumes
    EXPECT_EQ(r.tchDriveLetter[0], u'E');
    EXPECT_FALSE(r.DeviceHandle);
    EXPECT_TRUE(Text(r.TopologyPath).empty());
  });
}

TEST_F(FlowsTest, ADiskInterfaceSetThatCannotBeOpenedLeavesTheTable) {
  const auto a = PlugDrive(u"0-0-1", u"KEEP");
  layer_->SetSelectedSlot(0);
  tree_.InjectFault(sim::Fault{sim::Query::kInterfaceList, platform::GuidText(platform::kGuidDevInterfaceDisk)});
  platform::DebugCapture capture;
  EXPECT_EQ(layer_->RefreshAllTreeThread(), 0);
  EXPECT_EQ(capture.Lines(), std::vector<std::u16string>{
                                 u"[RefreshAllTreeThread].SetupDiGetClassDevs(hDevInfo == "
                                 u"INVALID_HANDLE_VALUE).\n"});
  // The interface set is opened before anything is cleared, so a failure there leaves the slot,
  // its open device and the count of opens as they were.
  EXPECT_EQ(SlotOf(a), 0);
  EXPECT_EQ(scsi_.live, 1);
  EXPECT_EQ(scsi_.opened, 1);
  layer_->Inspect([](const NotifierTables& t) { EXPECT_TRUE(t.NotifierDeviceTable[0].DeviceHandle); });
}

TEST_F(FlowsTest, AnArrivalWhileTheRefreshRunsIsKept) {
  auto gate = std::make_shared<Gate>();
  const auto a = PlugDrive(u"0-0-1", u"SLOWA", {}, GatedDrive(gate));
  // Armed only after the plug, so the arrival's INQUIRY passes and the refresh's is the one that
  // gets held.
  gate->armed = true;
  ASSERT_TRUE(layer_->StartRefreshAllTree());
  ASSERT_TRUE(gate->entered.Wait(platform::Millis(10000)));  // held in A's INQUIRY
  // Handled on the window's thread while the refresh is stuck in A's INQUIRY. If the refresh kept
  // the table locked during that command, this plug would wait for the gate as well.
  const auto b = PlugDrive(u"0-0-2", u"FASTB");
  const int slot_b = SlotOf(b);
  ASSERT_GE(slot_b, 0);
  layer_->Inspect([&](const NotifierTables& t) { EXPECT_EQ(t.NotifierDeviceTable[slot_b].VXDev, 1); });
  gate->release.Set();
  layer_->StopRefresh();  // the refresh finishes the device it holds
  EXPECT_EQ(SlotOf(b), slot_b);
  const int slot_a = SlotOf(a);
  ASSERT_GE(slot_a, 0);
  // The refresh must not write A over the slot that B took in the meantime.
  EXPECT_NE(slot_a, slot_b);
  layer_->Inspect([&](const NotifierTables& t) {
    EXPECT_EQ(t.NotifierDeviceTable[slot_b].VXDev, 1);
    EXPECT_TRUE(t.NotifierDeviceTable[slot_b].DeviceHandle);
    EXPECT_EQ(t.NotifierDeviceTable[slot_a].VXDev, 1);
    EXPECT_EQ(t.NotifierDeviceTable[slot_a].FlashID[0], 0x5A);
  });
  EXPECT_EQ(scsi_.live, 2);
}

TEST_F(FlowsTest, TheOwnersEndDuringASlowRefreshJoinsIt) {
  auto gate = std::make_shared<Gate>();
  const auto a = PlugDrive(u"0-0-1", u"HOLDA", {}, GatedDrive(gate));
  const auto b = PlugDrive(u"0-0-2", u"NEXTB");
  gate->armed = true;
  ASSERT_TRUE(layer_->StartRefreshAllTree());
  ASSERT_TRUE(gate->entered.Wait(platform::Millis(10000)));
  std::atomic<bool> stopped{false};
  std::thread owner([&] {
    layer_->StopRefresh();
    stopped = true;
  });
  // Gives the owner's thread time to reach StopRefresh. A slow start cannot fail the check, since
  // stopped is false until that call has returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(stopped);  // waits for the refresh
  gate->release.Set();
  owner.join();
  EXPECT_TRUE(stopped);
  // The refresh ended after the device it held: the next one keeps only its ID.
  const int slot_a = SlotOf(a), slot_b = SlotOf(b);
  ASSERT_GE(slot_a, 0);
  ASSERT_GE(slot_b, 0);
  layer_->Inspect([&](const NotifierTables& t) {
    EXPECT_TRUE(t.NotifierDeviceTable[slot_a].DeviceHandle);
    EXPECT_FALSE(t.NotifierDeviceTable[slot_b].DeviceHandle);
  });
  // The stop ended that refresh only: a refresh on the caller's thread runs whole.
  ASSERT_EQ(layer_->RefreshAllTreeThread(), 1);
  // Looked up again because a refresh rebuilds the table and may put B in another slot.
  const int again = SlotOf(b);
  ASSERT_GE(again, 0);
  layer_->Inspect([&](const NotifierTables& t) { EXPECT_TRUE(t.NotifierDeviceTable[again].DeviceHandle); });
}

}  // namespace
}  // namespace devnotifier
