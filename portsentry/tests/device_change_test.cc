/*
 * Checks how a device's removal gets from a system notification to the host. The interface name
 * becomes an instance ID, the ID is looked up in the device tables, the device and those behind it
 * are reported, and their slots are cleared. The fixture fills a local and a shared table by hand
 * and passes a recorder in place of the host, so everything happens within the call and no waiting
 * is needed. The last test takes the full route through HandleDeviceChange, the others call the
 * single steps.
 */
#include "device_change.h"

#include "detector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/device_events.h"
#include "platform/text.h"

namespace portsentry {
namespace {

TEST(DeviceNameToInstanceID, BuildsTheInstanceIdFromTheInterfaceName) {
  // The name is split at '#'. The first three parts are joined with backslashes, anything before
  // the first letter is dropped, and the interface class in braces is left out; a name without
  // that last part works too. A name that cannot be split this way gives an empty ID.
  struct Case {
    std::u16string_view name;
    std::u16string_view id;
  } cases[] = {
      {u"\\\\?\\USB#VID_13FE&PID_6300#0701A6B3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
       u"USB\\VID_13FE&PID_6300\\0701A6B3"},
      {u"\\\\?\\usb#vid_05e3&pid_0608#5&2a0d5a3e&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
       u"usb\\vid_05e3&pid_0608\\5&2a0d5a3e&0&1"},  // upper-casing is the caller's
      {u"USB#VID_1#SER", u"USB\\VID_1\\SER"},
      {u"\\\\?\\#VID_1#SER#{x}", u""},  // no letters in the first part
      {u"\\\\?\\USB#VID_1", u""},       // too few parts
      {u"", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DeviceNameToInstanceID(c.name), c.id) << platform::ToUtf8(c.name);
}

// The strings are copies, because the slot they describe is cleared as part of the removal.
struct Sent {
  DeviceMessage message;
  std::u16string instance_id;
  std::u16string driver_key;
};

// Tables with a shared table of their own, and a host that copies what it is sent.
class RemovalTest : public ::testing::Test {
 protected:
  RemovalTest() : shared_(std::make_unique<SharedDeviceTable>()) {
    // Slots start out free, with kNoUIPort, so a slot that a test fills stands out.
    for (UsbDeviceRecord& s : shared_->Slot) ClearDeviceRecord(s);
    tables_.set_shared(shared_.get());
  }

  // A placed device in local and shared slot `slot`.
  void Place(int slot, std::u16string_view id, std::u16string_view key, std::u16string_view path,
             bool shared = true) {
    UsbDeviceRecord& r = tables_.local(slot);
    platform::CopyToField(r.InstanceID, kPathChars, id);
    platform::CopyToField(r.DriverKeyName, kPathChars, key);
    platform::CopyToField(r.TopologyPath, kPathChars, path);
    // A port number from the slot index lets a test see that clearing resets it to kNoUIPort.
    r.UIPortIndex = static_cast<std::uint8_t>(slot);
    // Without this copy the device is only claimed: known locally but not yet placed in the shared
    // table.
    if (shared) shared_->Slot[slot] = r;
  }

  SendToHost Recorder() {
    return [this](DeviceMessage m, platform::WParam w, platform::LParam l) {
      // For a removal both parameters are pointers to null-terminated strings; Sent copies them
      // before the call returns.
      sent_.push_back(
          Sent{m, reinterpret_cast<const char16_t*>(w), reinterpret_cast<const char16_t*>(l)});
    };
  }

  std::u16string LocalId(int slot) {
    return std::u16string(platform::FieldText(tables_.local(slot).InstanceID, kPathChars));
  }

  DeviceTables tables_;
  std::unique_ptr<SharedDeviceTable> shared_;
  std::vector<Sent> sent_;
};

TEST_F(RemovalTest, DevicesBehindTheRemovedOneAreNamedByTheirOwnIdsAndGoFirst) {
  // Behind the hub means its path, a dash and at least one more character. So 0-0-1-2 and
  // 0-0-1-3-1 go with it, while 0-0-10 merely starts with the same characters.
  Place(0, u"USB\\VID_05E3&PID_0608\\HUB", u"{36fc9e60}\\0001", u"0-0-1");
  Place(1, u"USB\\VID_13FE&PID_6300\\DRIVE_A", u"{36fc9e60}\\0002", u"0-0-1-2");
  Place(2, u"USB\\VID_13FE&PID_6300\\DRIVE_B", u"{36fc9e60}\\0003", u"0-0-10");
  Place(3, u"USB\\VID_13FE&PID_6300\\DRIVE_C", u"{36fc9e60}\\0004", u"0-0-1-3-1");
  Place(4, u"USB\\VID_13FE&PID_6300\\CLAIMED", u"{36fc9e60}\\0005", u"0-0-1-4", false);
  Place(5, u"USB\\VID_13FE&PID_6300\\SIBLING", u"{36fc9e60}\\0006", u"0-0-1-");

  HandleInterfaceRemoval(tables_, u"USB\\VID_05E3&PID_0608\\HUB", Recorder());

  // The drives come in slot order and the hub last, although the hub has the lowest slot.
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[0].instance_id, u"USB\\VID_13FE&PID_6300\\DRIVE_A");
  EXPECT_EQ(sent_[0].driver_key, u"{36fc9e60}\\0002");
  EXPECT_EQ(sent_[1].instance_id, u"USB\\VID_13FE&PID_6300\\DRIVE_C");
  EXPECT_EQ(sent_[1].driver_key, u"{36fc9e60}\\0004");
  EXPECT_EQ(sent_[2].instance_id, u"USB\\VID_05E3&PID_0608\\HUB");
  EXPECT_EQ(sent_[2].driver_key, u"{36fc9e60}\\0001");
  for (const Sent& s : sent_) EXPECT_EQ(s.message, kUsbDeviceRemoveMsg);

  for (int slot : {0, 1, 3}) {
    EXPECT_TRUE(IsFreeSlot(tables_.local(slot))) << slot;
    EXPECT_TRUE(IsFreeSlot(shared_->Slot[slot])) << slot;
    EXPECT_EQ(shared_->Slot[slot].UIPortIndex, kNoUIPort) << slot;
  }
  EXPECT_EQ(LocalId(2), u"USB\\VID_13FE&PID_6300\\DRIVE_B");  // 0-0-10 is not behind 0-0-1
  EXPECT_FALSE(IsFreeSlot(shared_->Slot[2]));
  EXPECT_EQ(LocalId(4), u"USB\\VID_13FE&PID_6300\\CLAIMED");  // not in the shared table
  EXPECT_EQ(LocalId(5), u"USB\\VID_13FE&PID_6300\\SIBLING");  // nothing after the '-'
}

TEST_F(RemovalTest, UnknownDeviceChangesNothing) {
  Place(0, u"USB\\VID_13FE&PID_6300\\DRIVE_A", u"{k}\\0001", u"0-0-1");
  HandleInterfaceRemoval(tables_, u"USB\\VID_13FE&PID_6300\\OTHER", Recorder());
  // An empty ID must not match the free slots, which have no ID either.
  HandleInterfaceRemoval(tables_, u"", Recorder());
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(IsFreeSlot(tables_.local(0)));
}

TEST_F(RemovalTest, WithoutAMappedTableOnlyTheDeviceItselfIsCleared) {
  Place(0, u"USB\\HUB", u"{k}\\0001", u"0-0-1");
  Place(1, u"USB\\DRIVE", u"{k}\\0002", u"0-0-1-2");
  // Devices behind a hub are found through the shared table, so without one the drive keeps its
  // slot and only the hub is reported.
  tables_.set_shared(nullptr);
  HandleInterfaceRemoval(tables_, u"USB\\HUB", Recorder());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].instance_id, u"USB\\HUB");
  EXPECT_FALSE(IsFreeSlot(tables_.local(1)));
}

TEST_F(RemovalTest, RemovalNotificationNameIsUpperCased) {
  Place(0, u"USB\\VID_13FE&PID_6300\\0701A6B3", u"{k}\\0001", u"0-0-1");
  // The services are empty, as the test follows only the removal through the tables.
  Detector detector([] { return DeviceServices{}; }, tables_, Recorder());
  platform::DeviceBroadcast b;
  b.name = u"\\\\?\\usb#vid_13fe&pid_6300#0701a6b3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  auto data = reinterpret_cast<platform::LParam>(&b);
  // A notification without data is still answered with 1 and has no effect on the tables.
  EXPECT_EQ(HandleDeviceChange(detector, platform::kDbtDeviceRemoveComplete, 0), 1);
  EXPECT_TRUE(sent_.empty());
  // The name comes in lower case while the slot holds upper case; without the conversion the
  // lookup would miss it.
  EXPECT_EQ(HandleDeviceChange(detector, platform::kDbtDeviceRemoveComplete, data), 1);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].instance_id, u"USB\\VID_13FE&PID_6300\\0701A6B3");
  EXPECT_TRUE(IsFreeSlot(tables_.local(0)));
}

}  // namespace
}  // namespace portsentry
