// The kernel's uevents turned into device notifications: recorded datagrams
// with the tree changing in step, datagrams that are dropped, and the thread
// that reads them from a socket and sends to registered windows.
#include "platform/linux/device_events_netlink.h"
#include "platform/linux/volume_letters.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "hang_limit.h"
#include "platform/text.h"
#include "platform/window.h"
#include "sysfs_fixture.h"
#include "uevent_fixture.h"
#include "window_thread.h"

namespace platform::linuxdev {
namespace {

using testing::Datagram;
namespace fs = std::filesystem;
using testing::SysfsFixture;

// A notification as a line: "+usb <name>", "-disk <name>", "+volume E".
std::string Line(const Broadcast& b) {
  // Only an arrival gives "+". Every other event prints as "-", so a removal needs no case of its
  // own.
  const char* sign = b.event == kDbtDeviceArrival ? "+" : "-";
  // A volume is told by a mask of letters and not by a class and a name, so the type has to be
  // asked before class_guid and name are read.
  if (b.broadcast.type == DeviceBroadcastType::kVolume) {
    std::string letters;
    // Bit 0 stands for A, so a mask of 0x10 gives "E" and 0x18 gives "DE". The letters come out in
    // alphabetical order, whatever the order in which they were set.
    for (int i = 0; i < 26; ++i)
      if (b.broadcast.unit_mask >> i & 1) letters.push_back(static_cast<char>('A' + i));
    return std::string(sign) + "volume " + letters;
  }
  const Guid& g = b.broadcast.class_guid;
  // A class outside these four prints "?", so an unexpected notification shows up in a comparison
  // instead of being lost.
  const char* kind = g == kGuidDevInterfaceUsbDevice ? "usb"
                     : g == kGuidDevInterfaceUsbHub  ? "hub"
                     : g == kGuidDevInterfaceDisk    ? "disk"
                     : g == kGuidDevInterfaceCdrom   ? "cdrom"
                                                     : "?";
  return std::string(sign) + kind + " " + ToUtf8(b.broadcast.name);
}

// Tests change the copied tree first and feed the datagrams after, because a datagram only tells
// the handler to look and the tree holds what it finds. Lines are collected in sent_ and handed
// out by Settle, in the order sent.
class Uevents : public ::testing::Test {
 protected:
  Uevents() : recorded_(testing::RecordedUevents()) {}

  // Starts the handler on the tree as it is now.
  void Start() {
    // The model is filled before the letters and the handler are built on it, so that devices
    // present at the start are known to both and are not announced as arrivals.
    devices_ = std::make_unique<SysfsDevices>(f_.roots(), f_.Makers());
    devices_->Rebuild();
    // The letter function is passed to the handler when that is built. A test with letters of its
    // own therefore sets letters_ before Start, and a test that wants the real ones sets
    // real_letters_ before it.
    if (real_letters_) {
      volume_letters_ = std::make_unique<VolumeLetters>(*devices_, fs::path());
      letters_ = [this](const Unit& u, const Partition* p) { return volume_letters_->LetterOf(u, p); };
    }
    handler_ = std::make_unique<UeventHandler>(devices_.get()[0], letters_,
                                               [this](const Broadcast& b) { sent_.push_back(Line(b)); });
  }
  // Feeds a recorded sequence and settles; the lines sent.
  std::vector<std::string> Feed(const std::string& section) {
    // Indexing the map with an unknown section adds an empty one. Without this check a misspelt
    // name would feed nothing and could pass where no lines are expected.
    EXPECT_FALSE(recorded_[section].empty()) << section;
    for (const Datagram& d : recorded_[section]) EXPECT_TRUE(handler_->Take(d)) << section;
    return Settle();
  }
  std::vector<std::string> Settle() {
    handler_->Settle();
    // The collected lines are moved out and an empty list left behind, so each call gives just
    // what was sent since the one before.
    return std::exchange(sent_, {});
  }
  std::string Name(std::string_view sysfs_name, bool hub = false) const {
    for (const UsbNode& n : devices_->Snapshot()->nodes)
      if (n.name == sysfs_name) return ToUtf8(hub ? u"\\\\?\\" + n.hub_name : n.interface_path);
    return "<none>";
  }
  std::string DiskOf(std::string_view sysfs_name) const {
    // A node's units are indexes into the units of the same tree, so one snapshot is held for both
    // lookups. The index of the first unit alone is used, and a node without units counts as not
    // found.
    const auto tree = devices_->Snapshot();
    for (const UsbNode& n : tree->nodes)
      if (n.name == sysfs_name && !n.units.empty())
        return ToUtf8(tree->units[static_cast<std::size_t>(n.units[0])].interface_path);
    return "<none>";
  }
  fs::path Sys(const std::string& rel) const { return f_.Sys(rel); }
  // Hides a recorded device's parts (and the links to them) so that it can
  // arrive part by part: block devices, then the interface, then the device.
  void HideDrive1121() {
    // The innermost folder is hidden first, since the inner paths can no longer be reached once
    // the folder around them is gone. Tests restore in the opposite order: device, interface, then
    // block.
    const std::string unit = std::string(testing::kDrive1121) + "/1-1.2.1:1.0/host3/target3:0:0/3:0:0:0";
    f_.Hide(Sys(unit + "/block"));
    f_.Hide(Sys(std::string(testing::kDrive1121) + "/1-1.2.1:1.0"));
    f_.Hide(Sys(testing::kDrive1121));
  }

  SysfsFixture f_;
  std::map<std::string, std::vector<Datagram>> recorded_;
  // Left empty, the handler runs without letters and no volume lines appear.
  VolumeLetterFn letters_;
  bool real_letters_ = false;  // the volumes' own letters (volume_letters.h)
  // The model, the letters and the handler are declared in the order they build on each other.
  // Members are destroyed in reverse, so the handler goes before the letters and the model it was
  // given.
  std::unique_ptr<SysfsDevices> devices_;
  std::unique_ptr<VolumeLetters> volume_letters_;
  std::unique_ptr<UeventHandler> handler_;
  std::vector<std::string> sent_;
};

TEST_F(Uevents, ADriveBehindAHubArrivesAsADeviceThenItsDiskOnceBothNodesAreThere) {
  const std::string unit = std::string(testing::kDrive1121) + "/1-1.2.1:1.0/host3/target3:0:0/3:0:0:0";
  HideDrive1121();
  Start();
  EXPECT_EQ(Settle(), std::vector<std::string>{});  // what was there at the start: nothing
  // The tree grows from the outside in, one part before each section. The device's folder alone is
  // enough for the usb line, while the disk line has to wait for the block folder and not just for
  // the interface.
  f_.Restore(Sys(testing::kDrive1121));
  EXPECT_EQ(Feed("plug-device"), std::vector<std::string>{"+usb " + Name("1-1.2.1")});
  f_.Restore(Sys(std::string(testing::kDrive1121) + "/1-1.2.1:1.0"));
  EXPECT_EQ(Feed("plug-interface"), std::vector<std::string>{});  // its generic node, no disk yet
  f_.Restore(Sys(unit + "/block"));
  EXPECT_EQ(Feed("plug-disk"), std::vector<std::string>{"+disk " + DiskOf("1-1.2.1")});
  // DiskOf reads the same model the handler does, so a wrongly built path would agree with itself
  // above. The literal pins the form: the vendor, product and revision, the serial number with
  // "&0", then the disk class.
  EXPECT_EQ(DiskOf("1-1.2.1"),
            "\\\\?\\USBSTOR#DISK&VEN_QEMU&PROD_QEMU_HARDDISK&REV_2.5+#QV0000000002&0#"
            "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
}

TEST_F(Uevents, AHubPulledWithItsDriveSendsTheDrivesRemovalsThenItsOwn) {
  Start();
  // The names are read while the hub is still in the tree. Lines are expected from the inside out:
  // the disk, the drive that carries it, then the hub. The hub gives two lines because it is
  // announced both as a hub and as a USB device.
  const std::vector<std::string> want = {"-disk " + DiskOf("1-1.2.1"), "-usb " + Name("1-1.2.1"),
                                         "-hub " + Name("1-1.2", true), "-usb " + Name("1-1.2")};
  f_.Hide(Sys(testing::kHub112));
  EXPECT_EQ(Feed("pull-hub"), want);
  EXPECT_EQ(Settle(), std::vector<std::string>{});  // nothing more without a datagram
}

TEST_F(Uevents, ReauthorizationLeavesAndArrivesAgain) {
  const std::string unit = std::string(testing::kDrive22) + "/2-2:1.0/host1/target1:0:0/1:0:0:0";
  const fs::path interface = Sys(std::string(testing::kDrive22) + "/2-2:1.0");
  Start();
  // Both lines are built while the drive is present. The removal lines below reuse them with
  // substr(1), which drops the "+" so that "-" can go in front.
  const std::string usb = "+usb " + Name("2-2");
  const std::string disk = "+disk " + DiskOf("2-2");
  // The device's own folder stays in the tree; just this value changes and the interface goes. The
  // drive is still expected to be told as removed, with its disk first.
  f_.Write(Sys(testing::kDrive22) / "authorized", "0\n");
  f_.Hide(interface);
  EXPECT_EQ(Feed("deauthorize"), (std::vector<std::string>{"-" + disk.substr(1), "-" + usb.substr(1)}));
  f_.Write(Sys(testing::kDrive22) / "authorized", "1\n");
  f_.Restore(interface);
  EXPECT_EQ(Feed("authorize"), (std::vector<std::string>{usb, disk}));
  // Both within one batch: the device stayed, yet it left and came back.
  f_.Hide(interface);
  // Nothing is settled between the two sequences, so both are told by the one Settle below.
  // Comparing the tree before and after would show no difference at all, yet all four lines are
  // expected, removals before arrivals.
  for (const Datagram& d : recorded_["deauthorize"]) handler_->Take(d);
  f_.Restore(interface);
  for (const Datagram& d : recorded_["authorize"]) handler_->Take(d);
  EXPECT_EQ(Settle(), (std::vector<std::string>{"-" + disk.substr(1), "-" + usb.substr(1), usb, disk}));
}

TEST_F(Uevents, VolumesFollowTheirUnitsOnceTheyHaveALetter) {
  std::map<std::string, char16_t> letters;  // by partition
  // The map is captured by reference, so a letter added later is seen by the handler already
  // running. Zero means no letter; that is the answer for a unit asked about without a partition
  // and for a partition not in the map.
  letters_ = [&](const Unit&, const Partition* p) -> char16_t {
    if (p == nullptr) return 0;
    auto it = letters.find(p->name);
    return it == letters.end() ? 0 : it->second;
  };
  HideDrive1121();
  Start();
  f_.Restore(Sys(testing::kDrive1121));
  f_.Restore(Sys(std::string(testing::kDrive1121) + "/1-1.2.1:1.0"));
  f_.Restore(Sys(std::string(testing::kDrive1121) + "/1-1.2.1:1.0/host3/target3:0:0/3:0:0:0/block"));
  // The whole drive is already back in the tree, so the section serves just as the signal to look,
  // and both lines come at once.
  EXPECT_EQ(Feed("plug-device").size(), 2u);  // device and disk, no letter yet
  letters["sdd1"] = u'E';
  // Giving a letter changes nothing in the tree and brings no datagram, so the handler has to be
  // told to compare again.
  handler_->Resync();
  EXPECT_EQ(Settle(), std::vector<std::string>{"+volume E"});
  f_.Hide(Sys(testing::kHub112));
  const std::vector<std::string> gone = Feed("pull-hub");
  // The five are the volume, the disk, the drive, and the hub's two lines. The check stops the
  // test here, since a shorter list would be indexed past its end below.
  ASSERT_EQ(gone.size(), 5u);
  EXPECT_EQ(gone[0], "-volume E");
  EXPECT_EQ(gone[1], "-disk " + std::string("\\\\?\\USBSTOR#DISK&VEN_QEMU&PROD_QEMU_HARDDISK&REV_2.5+#QV0000000002&0#"
                                          "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"));
}

TEST_F(Uevents, ADriveThatArrivesTakesTheLowestFreeLetterAndGivesItBack) {
  // Both this and the hiding of the drive come before Start, so the letters given at the start go
  // to the other three drives and the hidden one has to ask for its own later.
  real_letters_ = true;
  HideDrive1121();
  Start();
  const std::string unit = std::string(testing::kDrive1121) + "/1-1.2.1:1.0/host3/target3:0:0/3:0:0:0";
  std::string taken;
  for (const LetteredVolume& v : volume_letters_->All()) taken += static_cast<char>(v.letter);
  EXPECT_EQ(taken, "DEF");  // the three drives there at the start
  f_.Restore(Sys(testing::kDrive1121));
  f_.Restore(Sys(std::string(testing::kDrive1121) + "/1-1.2.1:1.0"));
  f_.Restore(Sys(unit + "/block"));
  EXPECT_EQ(Feed("plug-device"),
            (std::vector<std::string>{"+usb " + Name("1-1.2.1"), "+disk " + DiskOf("1-1.2.1"),
                                      "+volume G"}));
  // The drive hidden now is one of the three from the start, not the one that took G.
  f_.Hide(Sys(testing::kDrive111));
  // Any datagram of a device makes the handler read the model anew.
  const std::vector<std::string> gone = Feed("plug-device");
  ASSERT_EQ(gone.size(), 3u);
  // The line ends in the letter, so its last character is the one given back. It is read from the
  // line because the test does not fix which of the three letters this drive had.
  const char freed = gone[0].back();
  EXPECT_EQ(gone[0].substr(0, 8), "-volume ");
  f_.Restore(Sys(testing::kDrive111));
  const std::vector<std::string> back = Feed("plug-device");
  ASSERT_EQ(back.size(), 3u);
  // The other three letters stay taken. If E was freed, then D, F and G are in use and E is the
  // lowest one left, so the drive gets it back.
  EXPECT_EQ(back.back(), std::string("+volume ") + freed) << "the lowest free letter again";
  EXPECT_NE(freed, 'G');
}

// A datagram of the given texts, each with its NUL.
Datagram Make(const std::vector<std::string>& fields) {
  Datagram d;
  for (const std::string& f : fields) {
    d.insert(d.end(), f.begin(), f.end());
    // The last field gets its NUL as well. A datagram that ends without one is refused, as the
    // first cut case below shows.
    d.push_back(0);
  }
  return d;
}

TEST_F(Uevents, TruncatedGarbageAndForeignDatagramsAreDropped) {
  Start();
  f_.Hide(Sys(testing::kDrive22));  // a change that only a datagram tells
  // It comes from the hub's sequence and not from one of the drive just hidden. Which device it
  // names does not matter, since an accepted datagram makes the handler read the whole tree.
  const Datagram good = recorded_["pull-hub"].back();
  const std::vector<std::string> ok = {"add@/devices/x", "ACTION=add", "DEVPATH=/devices/x",
                                       "SUBSYSTEM=block", "SEQNUM=1"};
  // Replaces one field of the well-formed datagram by its index: 0 is the header, 1 ACTION, 2
  // DEVPATH, 3 SUBSYSTEM and 4 SEQNUM.
  auto with = [&](std::size_t i, std::string field) {
    std::vector<std::string> f = ok;
    f[i] = std::move(field);
    return Make(f);
  };
  std::vector<std::string> extra = ok;
  extra.push_back("lower=case");
  const std::vector<Datagram> dropped = {
      {},
      Datagram(good.begin(), good.end() - 1),     // its last NUL cut off
      Datagram(good.begin(), good.begin() + 40),  // cut short
      Make({"libudev", "\xfe\xed\xca\xfe"}),   // udev's own
      Make({"garbage without an at sign"}),
      with(0, "remove@/devices/x"),   // header and ACTION differ
      with(0, "add@/devices/y"),      // header and DEVPATH differ
      with(1, "ACTION=fly"),
      with(2, "DEVPATH=/devices/../x"),
      with(2, "DEVPATH=/sys/devices/x"),
      with(4, "SEQNUM=12a"),
      with(4, "SEQNUM=18446744073709551616"),  // past 64 bits
      with(4, "NOSEQ=1"),
      with(3, "SUBSYSTEM=bl\tck"),
      Make(extra),
      Datagram(kMaxUeventBytes + 1, 'A'),
  };
  // The unedited fields have to parse, or the edited ones might be refused for a reason that has
  // nothing to do with the edit.
  EXPECT_TRUE(ParseUevent(Make(ok)));
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    EXPECT_FALSE(ParseUevent(dropped[i])) << i;
    EXPECT_FALSE(handler_->Take(dropped[i])) << i;
  }
  // Well formed, but of nothing the model holds.
  const Datagram net = Make({"add@/devices/virtual/net/lo", "ACTION=add",
                             "DEVPATH=/devices/virtual/net/lo", "SUBSYSTEM=net", "SEQNUM=7"});
  // This one passes the parser and is still not taken, so Take decides by what the datagram is
  // about as well as by its form.
  ASSERT_TRUE(ParseUevent(net));
  EXPECT_EQ(ParseUevent(net)->seqnum, 7u);
  // The largest 64-bit number is accepted; the number one above it is among the refused cases.
  EXPECT_EQ(ParseUevent(with(4, "SEQNUM=18446744073709551615"))->seqnum, UINT64_MAX);
  EXPECT_FALSE(handler_->Take(net));
  EXPECT_EQ(Settle(), std::vector<std::string>{});  // none of them made it read the tree
  // The drive's folder is already hidden, but the model has not been read since the start and
  // still knows both names.
  const std::string disk = "-disk " + DiskOf("2-2");
  const std::string usb = "-usb " + Name("2-2");
  EXPECT_TRUE(handler_->Take(good));
  EXPECT_EQ(Settle(), (std::vector<std::string>{disk, usb}));
}

TEST(UeventParse, TakesTheKernelsFields) {
  const auto recorded = testing::RecordedUevents();
  const std::optional<Uevent> e = ParseUevent(recorded.at("plug-disk").front());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->action, "add");
  EXPECT_EQ(e->subsystem, "block");
  EXPECT_EQ(e->devtype, "disk");
  EXPECT_EQ(e->seqnum, 2109u);
  EXPECT_EQ(e->devpath.substr(0, 9), "/devices/");
  EXPECT_TRUE(ChangesDevices(*e));
  Uevent port{"add", "/devices/x", "usb", "usb_port", 1};
  // A port has the usb subsystem like a device, so the device type has to be looked at too.
  EXPECT_FALSE(ChangesDevices(port));
}

// The thread: datagrams written to one end of a socket pair come out as
// notifications to a registered window, in order.
TEST(NetlinkDeviceEvents, SendsWhatTheDatagramsChangedToRegisteredWindows) {
  SysfsFixture f;
  SysfsDevices devices(f.roots(), f.Makers());
  int pair[2];
  // Datagram sockets keep the bounds of each message, so one send below arrives as one datagram,
  // as it would from the kernel's socket.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  platform::testing::WindowThread window([&](Hwnd, std::uint32_t m, WParam w, LParam l) -> LResult {
    if (m == kWmDeviceChange) {
      // The window message carries the event in w and a pointer to the broadcast in l. The line is
      // made before the handler returns, while the sender's structure is still there.
      const Broadcast b{w, *reinterpret_cast<const DeviceBroadcast*>(l)};
      // The handler runs on the window's thread while the test waits on its own, so seen is
      // touched under the lock on both sides.
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(Line(b));
      cv.notify_all();
    }
    return 0;
  });
  std::string error;
  // The reading end is handed over here; the test itself closes just the writing end. No letter
  // function is given, so no volume lines are expected.
  auto events = NetlinkDeviceEvents::Start(devices, {}, pair[0], &error);
  ASSERT_NE(events, nullptr) << error;
  ASSERT_NE(events->RegisterDeviceInterfaces(window.hwnd(), kGuidDevInterfaceUsbDevice), 0u);
  const DeviceEvents::Registration disks =
      events->RegisterDeviceInterfaces(window.hwnd(), kGuidDevInterfaceDisk);
  std::vector<std::string> want;
  {
    // The paths are gathered before the hub is hidden, because the thread may replace the model at
    // any time after the first datagram.
    const auto tree = devices.Snapshot();  // read by the start
    for (const UsbNode& n : tree->nodes)
      if (n.name == "1-1.2.1") {
        want.push_back("-disk " + ToUtf8(tree->units[static_cast<std::size_t>(n.units[0])].interface_path));
        want.push_back("-usb " + ToUtf8(n.interface_path));
      }
    // A second pass puts the hub's line after the drive's two, whatever order the nodes have in
    // the tree.
    for (const UsbNode& n : tree->nodes)
      if (n.name == "1-1.2") want.push_back("-usb " + ToUtf8(n.interface_path));  // no hub interface asked
  }
  ASSERT_EQ(want.size(), 3u);
  // The tree has to change before the first send, since the thread may read it as soon as one
  // datagram is in.
  f.Hide(f.Sys(testing::kHub112));
  const auto recorded = testing::RecordedUevents();
  for (const Datagram& d : recorded.at("pull-hub"))
    ASSERT_EQ(::send(pair[1], d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
  {
    std::unique_lock<std::mutex> lock(mu);
    // The limit just keeps a failing run from waiting forever. Three or more lines end the wait,
    // and the comparison that follows fails on a surplus one already seen.
    ASSERT_TRUE(cv.wait_for(lock, platform::testing::kHangLimit, [&] { return seen.size() >= 3; }));
    EXPECT_EQ(seen, want);
  }
  EXPECT_TRUE(events->Unregister(disks));
  // A registration can be given back once; the second try reports that it is unknown.
  EXPECT_FALSE(events->Unregister(disks));
  // The thread is ended while the model, the window and the other end of the pair still exist.
  events.reset();  // stops and joins the thread
  ::close(pair[1]);
}

}  // namespace
}  // namespace platform::linuxdev
