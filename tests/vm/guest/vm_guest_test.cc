// Runs inside the VM of `make test-vm`, against a real kernel's USB and SCSI
// stack: qemu's hubs and disks (the emulator's pair 46F4:0001 named as the
// product's pair by a settings file of the test's own) and a simulated drive
// served over USB/IP from the guest's loopback (bus ID 1-1 of
// qv_usbip_server). The host side starts the VM with the disks and hubs of the
// recorded tree (platform/linux/tests/fixtures), a usb-bot with a SCSI disk on
// the EHCI's port 2, and plugs one more disk through the monitor when this
// program prints "QV-VM-HOTPLUG".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "device/vendor_commands.h"
#include "hang_limit.h"
#include "platform/device_events.h"
#include "platform/linux/device_events_netlink.h"
#include "platform/linux/device_nodes_sysfs.h"
#include "platform/linux/usb_sysfs.h"
#include "recorded_linux_table.h"
#include "platform/linux/maker_unit.h"
#include "platform/linux/scsi_sg.h"
#include "platform/linux/sysfs_tree.h"
#include "platform/linux/volume_letters.h"
#include "platform/linux/volumes_block.h"
#include "platform/profile.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "shared/maker_ids.h"
#include "window_thread.h"

namespace platform::linuxdev {
namespace {

namespace fs = std::filesystem;
using platform::testing::WaitUntil;

// All of qemu's disks share this pair, so a test that means one of them also gives its topology.
constexpr UsbIdPair kQemuPair{0x46F4, 0x0001};
constexpr UsbIdPair kSimulatedPair{0x6E2B, 0x641A};

// The emulator's pair as the product's, through a settings file as the station
// reads it: qemu's disks are the maker's drives of these tests.
MakerIdSource QemuMakers() {
  // Written once, on the first call, and shared by the tests after it; later calls only return the
  // path.
  static const std::u16string file = [] {
    const fs::path dir = fs::temp_directory_path() / "qv-vm-settings";
    fs::create_directories(dir);
    const std::u16string path = FromUtf8((dir / "DIDero.ini").string());
    WritePrivateProfileStringW(u"ProductInfo", u"VID", u"46F4", path);
    WritePrivateProfileStringW(u"ProductInfo", u"PID", u"0001", path);
    return path;
  }();
  return qv::StationMakerIdSource(file);
}

// The station's own settings file: its product's pair, which the simulated
// drive takes on once produced (qemu's disks are no maker drives there).
MakerIdSource StationMakers() { return qv::StationMakerIdSource(u"/opt/qv/bin/Configuration/DIDero.ini"); }

// The order of the members matters: letters is built on devices, and scsi and volumes on letters
// and check. They are made from top to bottom and destroyed in reverse, so nothing outlives what
// it was built on.
struct Services {
  explicit Services(const MakerIdSource& makers = QemuMakers()) : devices{SystemRoots{}, makers}, check{SystemRoots{}, makers} {}
  SysfsDevices devices;
  MakerUnitCheck check;
  VolumeLetters letters{devices, fs::path()};
  std::unique_ptr<ScsiTransport> scsi = MakeSgScsiTransport(letters, check);
  std::unique_ptr<Volumes> volumes = MakeBlockVolumes(letters, check, BlockVolumeServices{});

  // The units now, read anew.
  std::shared_ptr<const SysfsTree> Tree() { return devices.Rebuild(); }
  // A unit's node is an index into the tree it came from. Use both from the same Tree() call, as a
  // later tree may have another device at that index.
  const UsbNode& NodeOf(const SysfsTree& t, const Unit& u) { return t.nodes[static_cast<std::size_t>(u.node)]; }
  // Reads the devices anew at each call, so it can be polled while a drive comes or goes. It
  // returns a copy of the first unit that matches; an empty topology accepts every port.
  std::optional<Unit> UnitOf(UsbIdPair pair, std::u16string_view topology = {}) {
    const auto t = Tree();
    for (const Unit& u : t->units) {
      const UsbNode& n = NodeOf(*t, u);
      if (n.device_descriptor.idVendor == pair.vid && n.device_descriptor.idProduct == pair.pid &&
          (topology.empty() || n.topology == topology))
        return u;
    }
    return std::nullopt;
  }
};

struct Reply {
  ScsiResult result;
  std::vector<std::uint8_t> data;
  std::uint8_t sense[18] = {};
};

// Opens the unit anew for each command and lets it go at the end, so no handle is left open over
// an eject or a reset. When the open fails, only the error is set and `data` stays empty.
Reply Command(ScsiTransport& scsi, std::u16string_view path, std::vector<std::uint8_t> cdb,
              ScsiDirection direction, std::size_t length, std::uint32_t timeout = 20) {
  Reply r;
  std::uint32_t error = 0;
  auto device = scsi.Open(path, &error);
  if (!device) {
    r.result.error = error;
    return r;
  }
  // Resized before the request takes a view of it, since resizing later could move the bytes. It
  // keeps this length even when fewer bytes arrive; result.transferred has the real number.
  r.data.resize(length);
  ScsiRequest q;
  q.cdb = cdb;
  q.direction = direction;
  q.data = r.data;
  q.sense = r.sense;
  q.timeout_seconds = timeout;
  r.result = device->Execute(q);
  return r;
}

// Turns the builder's direction into the transport's: 1 is in, 0 is out, anything else no data.
// Command fills its buffer with zeros, so a write with contents of its own needs its own request,
// as in the port tag test below.
Reply Vendor(ScsiTransport& scsi, std::u16string_view path, const qv::device::CdbCommand& c) {
  return Command(scsi, path, std::vector<std::uint8_t>(c.cdb.begin(), c.cdb.begin() + c.cdb_length),
                 c.direction == 1 ? ScsiDirection::kIn : c.direction == 0 ? ScsiDirection::kOut
                                                                          : ScsiDirection::kNone,
                 c.data_length, c.timeout_seconds);
}

// --- qemu's disks and hubs ----------------------------------------------------

TEST(QemuTree, EachDiskSitsOnThePortOfTheRecordedTree) {
  Services s;
  // The kernel may still be finding the disks when the test starts, so it waits for all five
  // before it takes the tree to compare.
  ASSERT_TRUE(WaitUntil([&] { return s.Tree()->units.size() >= 5; }, std::chrono::milliseconds(100)));
  // One tree serves the whole test, so every unit's node index fits the nodes looked at.
  const auto t = s.Tree();
  std::vector<std::string> paths;
  for (const Unit& u : t->units)
    if (s.NodeOf(*t, u).device_descriptor.idVendor == kQemuPair.vid)
      paths.push_back(ToUtf8(s.NodeOf(*t, u).topology) + " speed " + std::to_string(s.NodeOf(*t, u).speed));
  // The order in which the disks were found does not matter, only their places.
  std::sort(paths.begin(), paths.end());
  // A disk's path is its hub's path and the port on it: 0-0-0-1-0 is port 0 of hub 0-0-0-1, which
  // is itself on port 1 of hub 0-0-0.
  EXPECT_EQ(paths, (std::vector<std::string>{"0-0-0-0 speed 1", "0-0-0-1-0 speed 1", "0-0-1 speed 3",
                                             "1-0-0 speed 2", "1-0-1 speed 2"}));
  std::vector<std::string> hubs;  // of qemu's controllers (the USB/IP ones come after)
  for (const UsbNode& n : t->nodes)
    if (n.is_hub() && n.controller < 2)
      hubs.push_back(ToUtf8(n.topology) + " ports " + std::to_string(n.ports.size()));
  EXPECT_EQ(hubs, (std::vector<std::string>{"0-0 ports 8", "0-0-0 ports 8", "0-0-0-1 ports 8", "1-0 ports 6"}));
}

TEST(QemuTree, PortSentrysWalkAndBoardPortsGiveTheRecordedTable) {
  Services s;
  ASSERT_TRUE(WaitUntil([&] { return s.Tree()->units.size() >= 5; }, std::chrono::milliseconds(100)));
  auto usb = MakeSysfsUsbBus(s.devices, UsbfsControl("/dev"));  // strings asked of the devices
  auto nodes = MakeSysfsDeviceNodes(s.devices);
  portsentry::DeviceServices services;
  // The services hold plain pointers, so usb and nodes must live until the table has been
  // compared.
  services.usb = usb.get();
  services.nodes = nodes.get();
  portsentry::ExpectTheRecordedTable(services);
}

TEST(QemuTree, LockWhileMountedFailsDismountThenEjectAndLoad) {
  Services s;
  const std::optional<Unit> unit = s.UnitOf(kQemuPair, u"1-0-1");  // usb-bot and scsi-hd
  ASSERT_TRUE(unit);
  // The letter is looked up through the only partition; without this check, partitions[0] below
  // could be out of range.
  ASSERT_EQ(unit->partitions.size(), 1u);
  const auto volumes = s.letters.All();
  // Letters are matched by block device name, as the test does not assume which letter the disk
  // was given.
  const auto v = std::find_if(volumes.begin(), volumes.end(),
                              [&](const LetteredVolume& l) { return l.block_name == unit->partitions[0].name; });
  ASSERT_NE(v, volumes.end());
  const std::u16string path = u"\\\\.\\" + std::u16string(1, v->letter) + u":";
  const std::optional<VolumeInformation> info = s.volumes->GetVolumeInformation(v->letter);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->label, u"QEMU EHCI");
  EXPECT_EQ(info->file_system, u"FAT");

  fs::create_directories("/mnt/ehci");
  // A mount by the kernel itself, outside the volume code, so the lock and the eject below meet a
  // volume that is really in use.
  ASSERT_EQ(::mount(("/dev/" + v->block_name).c_str(), "/mnt/ehci", "vfat", 0, nullptr), 0) << errno;
  auto h = s.volumes->OpenStorage(path, StorageAccess::kReadWrite, nullptr);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->LockVolume()) << "O_EXCL fails while it is mounted";
  EXPECT_FALSE(h->EjectMedia()) << "a mounted volume keeps its medium";
  // The order is the point here: lock and eject fail while the volume is mounted, and after the
  // dismount the same handle can lock it.
  EXPECT_TRUE(h->DismountVolume());
  EXPECT_TRUE(s.volumes->GetDiskFreeSpace(v->letter));
  EXPECT_TRUE(h->LockVolume());
  EXPECT_EQ(::mount(("/dev/" + v->block_name).c_str(), "/mnt/ehci", "vfat", 0, nullptr), -1)
      << "the lock keeps a mount out";
  // Gives the lock up before the volume is opened again for the eject.
  EXPECT_TRUE(h->Close());

  auto e = s.volumes->OpenStorage(path, StorageAccess::kReadWrite, nullptr);
  ASSERT_TRUE(e);
  const std::vector<std::uint8_t> tur = {0, 0, 0, 0, 0, 0};
  // Shows that the unit was ready before the eject, so the NOT READY after it comes from the
  // eject.
  EXPECT_EQ(Command(*s.scsi, path, tur, ScsiDirection::kNone, 0).result.outcome, ScsiOutcome::kGood);
  EXPECT_TRUE(e->EjectMedia());
  const Reply not_ready = Command(*s.scsi, path, tur, ScsiDirection::kNone, 0);
  EXPECT_EQ(not_ready.result.outcome, ScsiOutcome::kStatus);
  // The sense key is the low four bits of byte 2; the bits above it are flags.
  EXPECT_EQ(not_ready.sense[2] & 0x0F, 0x02) << "NOT READY";
  EXPECT_TRUE(e->LoadMedia());
  // The unit may need a moment after the load before it answers as ready, so it is asked until it
  // does.
  EXPECT_TRUE(WaitUntil([&] {
    return Command(*s.scsi, path, tur, ScsiDirection::kNone, 0).result.outcome == ScsiOutcome::kGood;
  }, std::chrono::milliseconds(100)));
}

TEST(QemuTree, AHotPluggedDiskArrivesAsDeviceThenDiskThenVolume) {
  Services s;
  s.devices.Rebuild();
  // Guards `seen`, which the window's thread fills while the test's thread reads it.
  std::mutex mu;
  std::vector<std::string> seen;
  auto events = NetlinkDeviceEvents::Start(
      s.devices, [&](const Unit& u, const Partition* p) { return s.letters.LetterOf(u, p); }, -1, nullptr);
  ASSERT_TRUE(events);
  platform::testing::WindowThread window([&](Hwnd, std::uint32_t m, WParam w, LParam l) -> LResult {
    if (m != kWmDeviceChange) return 0;
    const auto* b = reinterpret_cast<const DeviceBroadcast*>(l);
    // Anything but an arrival is marked "-", so a removal in between also breaks the comparison at
    // the end.
    std::string line = w == kDbtDeviceArrival ? "+" : "-";
    if (b->type == DeviceBroadcastType::kVolume) line += "volume";
    else if (b->class_guid == kGuidDevInterfaceUsbDevice) line += "usb";
    else if (b->class_guid == kGuidDevInterfaceDisk) line += "disk";
    else line += "other";
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(line);
    return 0;
  });
  // All three registrations come before the line is printed, or the disk could arrive before
  // anyone listens.
  events->RegisterDeviceInterfaces(window.hwnd(), kGuidDevInterfaceUsbDevice);
  events->RegisterDeviceInterfaces(window.hwnd(), kGuidDevInterfaceDisk);
  events->RegisterVolumes(window.hwnd());
  std::printf("QV-VM-HOTPLUG\n");
  // Output to a pipe is held in a buffer. Without the flush, the host would not see the line and
  // the test would wait for a disk that nobody plugs in.
  std::fflush(stdout);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return seen.size() >= 3;
  }, std::chrono::milliseconds(50)));
  // Held for the comparison. Being declared after the window, the lock is released before the
  // window goes, so a late message cannot block on it.
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"+usb", "+disk", "+volume"}));
}

// --- the simulated drive over USB/IP -------------------------------------------

TEST(UsbipDrive, IdentifiesWithTheMakerTagAndAnswersItsVendorCommands) {
  Services s(StationMakers());
  ASSERT_TRUE(WaitUntil([&] { return s.UnitOf(kSimulatedPair).has_value(); }, std::chrono::milliseconds(100)));
  const Unit unit = *s.UnitOf(kSimulatedPair);
  // The usual 36 bytes of INQUIRY data are too few: the tag is at bytes 40 to 44, so 48 are asked
  // for.
  const Reply inquiry = Command(*s.scsi, unit.interface_path, {0x12, 0, 0, 0, 48, 0}, ScsiDirection::kIn, 48);
  ASSERT_EQ(inquiry.result.outcome, ScsiOutcome::kGood) << inquiry.result.error;
  EXPECT_EQ(std::string(inquiry.data.begin() + 40, inquiry.data.begin() + 45), "VXNT1");
  const Reply id = Command(*s.scsi, unit.interface_path, {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, 1, 0},
                           ScsiDirection::kIn, 512);
  ASSERT_EQ(id.result.outcome, ScsiOutcome::kGood);
  EXPECT_EQ(id.result.transferred, 512u);
  // Checks only that the first six bytes are not all zero, which is enough to show that an ID came
  // back.
  EXPECT_NE(std::vector<std::uint8_t>(id.data.begin(), id.data.begin() + 6), std::vector<std::uint8_t>(6, 0))
      << "the flash ID";
  const Reply memory = Vendor(*s.scsi, unit.interface_path, qv::device::BuildUstorReadMemoryByPath(0x7E0, 32));
  ASSERT_EQ(memory.result.outcome, ScsiOutcome::kGood);
  EXPECT_EQ(memory.result.transferred, 32u);
  // Written and read back: the port tag's place in controller memory.
  std::vector<std::uint8_t> tag(32, 0);
  // The text is 14 characters long and the other 18 bytes stay zero, so the comparison at the end
  // covers all 32.
  std::memcpy(tag.data(), "520 01 VM-TEST", 14);
  auto device = s.scsi->Open(unit.interface_path, nullptr);
  ASSERT_TRUE(device);
  const qv::device::CdbCommand write = qv::device::BuildUstorWriteMemoryByPath(0x7E0, 32);
  ScsiRequest w;
  // Only the first cdb_length bytes of the builder's array are the command. This is a view, so
  // `write` must live until Execute returns.
  w.cdb = std::span<const std::uint8_t>(write.cdb.data(), write.cdb_length);
  w.direction = ScsiDirection::kOut;
  w.data = tag;
  w.timeout_seconds = write.timeout_seconds;
  EXPECT_EQ(device->Execute(w).outcome, ScsiOutcome::kGood);
  EXPECT_EQ(Vendor(*s.scsi, unit.interface_path, qv::device::BuildUstorReadMemoryByPath(0x7E0, 32)).data, tag);
}

TEST(UsbipDrive, AResetReenumeratesAndTheDriveComesBack) {
  Services s(StationMakers());
  ASSERT_TRUE(WaitUntil([&] { return s.UnitOf(kSimulatedPair).has_value(); }, std::chrono::milliseconds(100)));
  // A copy from before the reset, to compare the names and the path with afterwards.
  const Unit unit = *s.UnitOf(kSimulatedPair);
  Vendor(*s.scsi, unit.interface_path, qv::device::BuildUstorDeviceControlByPath());
  // The drive may go and return between two looks, so new sg or block names count as having left
  // too. Without this wait, the next one could be met by the old unit before the reset took
  // effect.
  EXPECT_TRUE(WaitUntil([&] {
    const auto now = s.UnitOf(kSimulatedPair);
    return !now || now->sg_name != unit.sg_name || now->block_name != unit.block_name;
  }, std::chrono::milliseconds(20))) << "the drive left";
  ASSERT_TRUE(WaitUntil([&] { return s.UnitOf(kSimulatedPair).has_value(); }, std::chrono::milliseconds(100)))
      << "and came back";
  const Unit back = *s.UnitOf(kSimulatedPair);
  // The kernel may hand out new sg and block names, but the interface path must stay the same for
  // callers to find the drive again.
  EXPECT_EQ(back.interface_path, unit.interface_path) << "the same drive on the same port";
  const Reply inquiry = Command(*s.scsi, back.interface_path, {0x12, 0, 0, 0, 48, 0}, ScsiDirection::kIn, 48);
  EXPECT_EQ(inquiry.result.outcome, ScsiOutcome::kGood);
}

// What a command line of the test's own writes, with its exit status.
std::pair<std::string, int> Output(const std::string& command) {
  std::string text;
  // Error output is joined to the normal output, so a failure's message shows up in the text.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  // This is the wait status as pclose gives it, not the bare exit code: an exit code of 1 appears
  // as 256. Compare it with 0 only.
  return {text, ::pclose(pipe)};
}

// Last: the station itself, started on the linux backends, produces the drive
// through the kernel; the kernel then reads the LUN it formatted.
TEST(UsbipDrive, TheStationProducesItAndTheKernelReadsItsLun) {
  Services s(StationMakers());
  ASSERT_TRUE(WaitUntil([&] { return s.UnitOf(kSimulatedPair).has_value(); }, std::chrono::milliseconds(100)));
  const auto [out, status] = Output("QV_OBJECT_NAMESPACE=vm-station QV_DRIVE_ROOT=/tmp/qv-drives /opt/qv/bin/qv520didero --devices=linux");
  std::printf("%s", out.c_str());
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("started 1 port(s)"), std::string::npos);
  EXPECT_NE(out.find(" passed "), std::string::npos);
  // Produced, it is the product: its pair and INQUIRY texts.
  constexpr UsbIdPair kProductPair{0x6E2B, 0x0520};  // the settings' [ProductInfo] pair
  std::optional<Unit> produced;
  // Production changes the drive's pair, so the old one no longer finds it. The unit is kept from
  // the look that succeeded, and the assertion guards the uses of `produced` below.
  ASSERT_TRUE(WaitUntil([&] {
    produced = s.UnitOf(kProductPair);
    return produced.has_value();
  }, std::chrono::milliseconds(100)));
  EXPECT_EQ(produced->vendor, u"Acme");
  EXPECT_EQ(produced->product, u"Stick");
  // The file system is on the first partition if the drive has one, otherwise on the whole disk.
  const std::string node = "/dev/" + (produced->partitions.empty() ? produced->block_name
                                                                    : produced->partitions[0].name);
  // What the kernel cached of the drive before the format goes.
  const int fd = ::open(("/dev/" + produced->block_name).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::ioctl(fd, BLKFLSBUF, 0);
  ::close(fd);
  // With -n the checker only reads and answers no to every repair, so it cannot mend what the
  // station formatted; status 0 means that it found no errors.
  const auto [fsck, fsck_status] = Output("/usr/sbin/fsck.fat -n " + node);
  std::printf("%s", fsck.c_str());
  EXPECT_EQ(fsck_status, 0) << fsck;
  // On a failure, the kernel's and the server's view of the re-enumerations.
  if (::testing::Test::HasFailure())
    std::printf("%s", Output("dmesg | tail -120; cat /tmp/server.log").first.c_str());
}

}  // namespace
}  // namespace platform::linuxdev
