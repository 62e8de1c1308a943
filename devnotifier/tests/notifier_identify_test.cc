// The notifier's identification on the simulated tree and on a fake device:
// maker tags, INQUIRY with its retries and traces, SCSI commands on an open
// device, the flash-ID read, volume sizes, driver keys and the walk.
#include "devnotifier/notifier_identify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/fake_clock.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "portsentry/common/spti_request.h"
#include "sim/drive.h"
#include "sim/flash_profile.h"
#include "sim/scripted_target.h"
#include "sim/usb_tree.h"

namespace devnotifier {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Tag = std::array<std::uint8_t, 5>;

// The table pins where the two tag sets part. With VXNT the notifier accepts every fifth byte
// tried here, while PortSentry takes only 'Z' and '1', so 0x00, 0xFF and '2' give 1 and 0. The
// other two makers' tags must match in full for both: DOLVF passes, DOLVG and DOLV1 fail. Letter
// case counts too.
TEST(MakerTags, TheNotifiersTagsAndPortSentrysForTheSameBytes) {
  struct {
    Tag tag;
    int notifier, station;
  } cases[] = {
      {{'V', 'X', 'N', 'T', 'Z'}, 1, 1}, {{'V', 'X', 'N', 'T', '1'}, 1, 1},
      {{'V', 'X', 'N', 'T', 0x00}, 1, 0}, {{'V', 'X', 'N', 'T', 0xFF}, 1, 0},
      {{'V', 'X', 'N', 'T', '2'}, 1, 0},  {{'D', 'O', 'L', 'V', 'F'}, 1, 1},
      {{'M', 'A', 'H', 'U', 'F'}, 1, 1},  {{'V', 'X', 'N', 'U', '1'}, 0, 0},
      {{'D', 'O', 'L', 'V', 'G'}, 0, 0},  {{'D', 'O', 'L', 'V', '1'}, 0, 0},
      {{'v', 'x', 'n', 't', '1'}, 0, 0},
  };
  for (const auto& c : cases) {
    std::uint8_t q[512] = {};
    // The tag sits at bytes 40 to 44 of the INQUIRY reply; the rest stays zero, so the tag alone
    // decides the answer.
    std::memcpy(q + 40, c.tag.data(), 5);
    const std::string name(c.tag.begin(), c.tag.end());
    EXPECT_EQ(portsentry::DeviceLineCheck(q, portsentry::MakerTags::kNotifier), c.notifier) << name;
    EXPECT_EQ(portsentry::DeviceLineCheck(q), c.station) << name;
    // PortSentry's 48-byte transfer gives the same answer.
    EXPECT_EQ(portsentry::DeviceLineCheck(std::span<const std::uint8_t>(q, 48)), c.station) << name;
  }
  // A 44-byte reply ends at byte 43, one short of the fifth tag byte. The notifier ignores that
  // byte's value after VXNT, yet still needs it to be there, so both tag sets answer 0.
  std::uint8_t short_reply[44] = {};
  std::memcpy(short_reply + 40, "VXNT", 4);
  EXPECT_EQ(portsentry::DeviceLineCheck(short_reply, portsentry::MakerTags::kNotifier), 0);
  EXPECT_EQ(portsentry::DeviceLineCheck(short_reply), 0);
}

// Counts the opens of device paths.
class CountingTransport : public platform::ScsiTransportWrapper {
 public:
  using platform::ScsiTransportWrapper::ScsiTransportWrapper;
  // The count goes up before the call is passed on, so an open that fails is counted as well.
  // Tests use it to show that a call stayed on one interface or stopped before trying the next.
  std::unique_ptr<platform::ScsiDevice> Open(std::u16string_view path, std::uint32_t* error) override {
    ++opens;
    return platform::ScsiTransportWrapper::Open(path, error);
  }
  std::atomic<int> opens{0};
};

// The flash-ID test builds StandardProfile(1) again to know which bytes to expect, so the profile
// number here and there must change together.
std::shared_ptr<sim::Drive> MakeDrive(Tag tag) {
  sim::DriveConfig c;
  c.profile = sim::StandardProfile(1);
  c.inquiry_maker_tag = tag;
  return sim::Drive::Create(std::move(c));
}

// INQUIRY answers of `returned` bytes with "VXNT" at 40-43 and 'Z' at 44.
std::shared_ptr<sim::ScriptedTarget> ShortReplyTarget(std::uint32_t returned) {
  auto t = std::make_shared<sim::ScriptedTarget>();
  // The handler outlives this function, so it captures the count by value. The size check keeps
  // the five-byte copy, which ends at byte 44, inside the buffer. All five bytes are written even
  // when `returned` is 44, so 'Z' can lie in the buffer without being counted as returned.
  t->SetHandler([returned](const sim::ScriptedTarget::Command& c, std::span<std::uint8_t> data) {
    sim::ScsiReply r;
    if (c.cdb[0] == 0x12 && data.size() >= 45) {
      std::memcpy(data.data() + 40, "VXNTZ", 5);
      r.transferred = returned;
    } else if (c.cdb[0] == 0xE0) {
      // Each byte holds its own index modulo 256, which lets a test check a position directly:
      // byte 5 must read back as 5.
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
      r.transferred = static_cast<std::uint32_t>(data.size());
    }
    return r;
  });
  return t;
}

class NotifierIdentifyTest : public ::testing::Test {
 protected:
  // With auto-advance the waits between retries pass on the fake clock instead of in real time,
  // and clock_.Now() afterwards gives the sum of the waits made.
  NotifierIdentifyTest() {
    clock_.SetAutoAdvance(true);
    tree_.AddHostController(4);
  }
  // The services only point at the fixture's members, so the struct can be built anew for each
  // call but must not be used after the fixture is gone.
  DeviceServices Services() {
    return DeviceServices{&clock_, &scsi_, &tree_.volumes(), &tree_.nodes(), &tree_.usb()};
  }
  // Plugs into the fixed port 0-0-1, so a second call in one test must unplug the first device.
  // `disks` has to be at least 1, because the volumes are stored in luns[0] even when the list is
  // empty.
  sim::UsbTree::NodeId Plug(std::shared_ptr<sim::ScsiTarget> target,
                            std::vector<sim::VolumeSpec> volumes = {}, int disks = 1) {
    sim::DeviceSpec d;
    d.serial = u"NOTIFY1";
    d.target = std::move(target);
    d.luns.assign(disks, sim::LunSpec{});
    d.luns[0].volumes = std::move(volumes);
    const auto node = tree_.PlugDevice(u"0-0-1", d);
    // The tree must settle before a test looks for interfaces or volumes. EXPECT is used because
    // ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(tree_.WaitIdle());
    return node;
  }
  std::u16string Id(sim::UsbTree::NodeId node) { return tree_.View(node)->instance_id; }

  platform::FakeClock clock_;
  sim::UsbTree tree_;
  // Built from tree_, so it has to stay declared after it: members are constructed in the order of
  // declaration.
  CountingTransport scsi_{tree_.scsi()};
};

TEST_F(NotifierIdentifyTest, InquiryByInstanceIdKeepsTheOpenDeviceAndFiveHundredTwelveBytes) {
  // The fifth byte 0x07 matches for the notifier but not for PortSentry, so this one drive serves
  // both halves of the test.
  const auto node = Plug(MakeDrive({'V', 'X', 'N', 'T', 0x07}));
  platform::DebugCapture capture;
  portsentry::Inquiry q;
  ASSERT_EQ(GetInquiryDataByDevInstID(Services(), Id(node), &q), 1);
  EXPECT_EQ(q.vx_dev, 1);
  ASSERT_TRUE(q.device);
  EXPECT_EQ(q.device_path, tree_.View(node)->luns[0].interface_path);
  EXPECT_EQ(q.returned, 64u);  // what the ROM has
  EXPECT_EQ(q.data[44], 0x07);
  // Byte 64 is the first one past the 64 returned, and it reads as zero although the transfer
  // buffer is larger.
  EXPECT_EQ(q.data[64], 0);
  EXPECT_EQ(scsi_.opens, 1);
  EXPECT_EQ(capture.Lines(),
            std::vector<std::u16string>{u"[GetInquiryDataByDevInstID].Device Instance ID(" +
                                        Id(node) + u")\n"});
  // The open device answers the flash-ID read.
  std::uint8_t id[512] = {};
  // This read goes through the handle the inquiry left in q.device, so q has to live at least as
  // long as the read.
  ASSERT_EQ(ReadFlashIDDataByHandle(q.device.get(), id), 1);
  const sim::FlashProfile profile = sim::StandardProfile(1);
  EXPECT_EQ(Bytes(id, id + 6), Bytes(profile.flash_id.begin(), profile.flash_id.begin() + 6));

  // PortSentry's options for the same drive: not the maker's, nothing kept.
  portsentry::Inquiry station;
  // The result is 1 although the tag does not match: the return value reports that an INQUIRY was
  // answered, while vx_dev tells whether the drive carries an accepted tag.
  ASSERT_EQ(portsentry::GetInquiryDataByDevInstID(Services(), Id(node),
                                                  platform::kGuidDevInterfaceDisk, &station),
            1);
  EXPECT_EQ(station.vx_dev, 0);
  EXPECT_FALSE(station.device);
}

TEST_F(NotifierIdentifyTest, TheInquiryAsksForAll255BytesInAFiveHundredTwelveByteTransfer) {
  auto target = ShortReplyTarget(64);
  const auto node = Plug(target);
  portsentry::Inquiry q;
  ASSERT_EQ(GetInquiryDataByDevInstID(Services(), Id(node), &q), 1);
  const auto commands = target->Commands();
  ASSERT_EQ(commands.size(), 1u);
  // Byte 4 of the CDB is the allocation length, 0xFF or 255. It is separate from the size of the
  // data buffer, which is checked next as 512.
  EXPECT_EQ(commands[0].cdb, (Bytes{0x12, 0, 0, 0, 0xFF, 0}));
  EXPECT_EQ(commands[0].data_size, 512u);
  EXPECT_EQ(commands[0].timeout_seconds, 2u);
}

// The tag takes bytes 40 to 44, so 45 returned bytes are the least that can hold it. With 44 the
// buffer still contains VXNTZ, but the last byte lies beyond the returned count and vx_dev stays
// 0. The call itself succeeds in both cases.
TEST_F(NotifierIdentifyTest, TheTagCountsOnlyInTheBytesReturned) {
  for (std::uint32_t returned : {44u, 45u}) {
    // Plug uses the same port each time, so the target of the previous pass has to go first.
    tree_.Unplug(tree_.At(u"0-0-1"));
    const auto node = Plug(ShortReplyTarget(returned));
    portsentry::Inquiry q;
    ASSERT_EQ(GetInquiryDataByDevInstID(Services(), Id(node), &q), 1);
    EXPECT_EQ(q.vx_dev, returned == 45 ? 1 : 0) << returned;
  }
}

TEST_F(NotifierIdentifyTest, GenFailuresAreRetriedOnTheOneOpenInterface) {
  const auto node = Plug(MakeDrive({'V', 'X', 'N', 'T', '1'}));
  // The fault strikes three times and is then used up. The fourth send succeeds, which makes three
  // waits, and the open count of 1 shows that the device is not reopened between tries.
  tree_.InjectFault(sim::Fault{sim::Query::kScsiRequest, u"", 0, 3, platform::kErrorGenFailure});
  portsentry::Inquiry q;
  ASSERT_EQ(GetInquiryDataByDevInstID(Services(), Id(node), &q), 1);
  EXPECT_EQ(clock_.Now(), 3 * portsentry::kInquiryRetryWait);
  EXPECT_EQ(scsi_.opens, 1);
}

TEST_F(NotifierIdentifyTest, TheTenthGenFailureEndsTheCallWithItsTrace) {
  const auto node = Plug(MakeDrive({'V', 'X', 'N', 'T', '1'}));
  // This fault never runs out, so the limit on tries has to end the call.
  tree_.InjectFault(
      sim::Fault{sim::Query::kScsiRequest, u"", 0, sim::kEveryTime, platform::kErrorGenFailure});
  platform::DebugCapture capture;
  portsentry::Inquiry q;
  EXPECT_EQ(GetInquiryDataByDevInstID(Services(), Id(node), &q), 0);
  EXPECT_FALSE(q.device);
  EXPECT_EQ(q.vx_dev, 0);
  // Ten sends have nine waits between them; there is no wait after the last failure.
  EXPECT_EQ(clock_.Now(), 9 * portsentry::kInquiryRetryWait);
  EXPECT_EQ(scsi_.opens, 1);
  // The retries leave no lines of their own: ten failures give one failure line, after the line
  // that names the device.
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::u16string>{
                u"[GetInquiryDataByDevInstID].Device Instance ID(" + Id(node) + u")\n",
                u"[GetInquiryDataByDevInstID].Issue INQUIRY FAIL !!, ErrorCode : A device attached "
                u"to the system is not functioning.\r\n"}));
}

TEST_F(NotifierIdentifyTest, AnyOtherFailureEndsTheCallWithoutTryingTheNextInterface) {
  // Two disk units give the device two interfaces, so a search that went on after the failure
  // would find a working one and return 1.
  const auto node = Plug(MakeDrive({'V', 'X', 'N', 'T', '1'}), {}, 2);  // two disk units
  tree_.InjectFault(sim::Fault{sim::Query::kScsiRequest, u"", 0, 1, platform::kErrorIoDevice});
  platform::DebugCapture capture;
  portsentry::Inquiry q;
  EXPECT_EQ(GetInquiryDataByDevInstID(Services(), Id(node), &q), 0);
  // No time has passed, so this error is not retried as a general failure would be.
  EXPECT_EQ(clock_.Now(), platform::Millis(0));
  EXPECT_EQ(scsi_.opens, 1);
  EXPECT_TRUE(capture.Contains(u"[GetInquiryDataByDevInstID].Issue INQUIRY FAIL !!, ErrorCode : The "
                               u"request could not be performed because of an I/O device error.\r\n"));
  // PortSentry's form goes on with the second unit.
  tree_.InjectFault(sim::Fault{sim::Query::kScsiRequest, u"", 0, 1, platform::kErrorIoDevice});
  portsentry::Inquiry station;
  EXPECT_EQ(portsentry::GetInquiryDataByDevInstID(Services(), Id(node),
                                                  platform::kGuidDevInterfaceDisk, &station),
            1);
  // The path of the second unit shows that PortSentry's form passed over the first after its
  // failed request.
  EXPECT_EQ(station.device_path, tree_.View(node)->luns[1].interface_path);
}

TEST_F(NotifierIdentifyTest, ADeviceWithoutADiskInterfaceIsSearchedInTwoPasses) {
  platform::DebugCapture capture;
  portsentry::Inquiry q;
  EXPECT_EQ(GetInquiryDataByDevInstID(Services(), u"USB\\VID_0000&PID_0000\\NONE", &q), 0);
  // One wait for two passes: the search pauses between them and not after the second.
  EXPECT_EQ(clock_.Now(), portsentry::kInquiryRetryWait);
  const std::u16string missing =
      u"[GetInquiryDataByDevInstID].Device Instance ID(USB\\VID_0000&PID_0000\\NONE) "
      u"SetupDiEnumDeviceInterfaces FAIL !!, ErrorCode : (0x00000103)No more data is available.\r\n";
  // The device is named once, before the passes, and each pass adds its own line when it finds no
  // interface.
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::u16string>{
                u"[GetInquiryDataByDevInstID].Device Instance ID(USB\\VID_0000&PID_0000\\NONE)\n",
                missing, missing}));
}

// Each fault in these blocks strikes once and is used up by the call that follows, so the next
// block starts with a working tree. The capture is local to its block for the same reason: it sees
// the lines of one call only.
TEST_F(NotifierIdentifyTest, FailuresToListAndToOpenAreTracedWithTheSystemsText) {
  const auto node = Plug(MakeDrive({'V', 'X', 'N', 'T', '1'}), {sim::VolumeSpec{}});
  const std::u16string head = u"[GetInquiryDataByDevInstID].Device Instance ID(" + Id(node) + u")";
  portsentry::Inquiry q;
  {
    // A second pass would find the fault gone and succeed, so the result 0 shows that a failure to
    // list ends the search at once, unlike an empty list.
    tree_.InjectFault(sim::Fault{sim::Query::kInterfaceList, u"", 0, 1, platform::kErrorAccessDenied});
    platform::DebugCapture capture;
    EXPECT_EQ(GetInquiryDataByDevInstID(Services(), Id(node), &q), 0);
    EXPECT_TRUE(capture.Contains(head + u" SetupDiGetClassDevs FAIL, Error Code : Access is denied.\r\n"));
  }
  {
    // The fault's error is 0, and the trace then carries the text for a file that was not found.
    // As above, a single fault is enough to fail the call, so the open is not repeated.
    tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, u"", 0, 1, 0});
    platform::DebugCapture capture;
    EXPECT_EQ(GetInquiryDataByDevInstID(Services(), Id(node), &q), 0);
    EXPECT_TRUE(capture.Contains(
        head + u" CreateFile FAIL, Error Code : The system cannot find the file specified.\r\n"));
  }
  // The volume was plugged without naming a letter, so the test takes the one the tree assigned.
  const char16_t letter = tree_.View(node)->luns[0].volumes[0].letter;
  {
    tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, u"", 0, 1, 0});
    platform::DebugCapture capture;
    EXPECT_EQ(devnotifier::GetInquiryDataByDriveLetter(Services(), letter, &q), 0);
    EXPECT_EQ(capture.Lines(),
              std::vector<std::u16string>{u"[GetInquiryDataByDevInstID].Drive Letter(" +
                                          std::u16string(1, letter) +
                                          u") CreateFile FAIL !!.\nThe system cannot find the file "
                                          u"specified.\r\n"});
  }
  {
    // This is the error that the search by instance ID retries up to ten times. By drive letter a
    // single occurrence already fails the call.
    tree_.InjectFault(sim::Fault{sim::Query::kScsiRequest, u"", 0, 1, platform::kErrorGenFailure});
    platform::DebugCapture capture;
    EXPECT_EQ(devnotifier::GetInquiryDataByDriveLetter(Services(), letter, &q), 0);  // tried once
    EXPECT_EQ(capture.Lines(),
              std::vector<std::u16string>{
                  u"[GetInquiryDataByDevInstID].Drive Letter(" + std::u16string(1, letter) +
                  u") DeviceIoControl(IOCTL_SCSI_PASS_THROUGH) FAIL !!.\nA device attached to the "
                  u"system is not functioning.\r\n"});
  }
  // The faults are all used up by now, so the same letter works and the open device is kept, under
  // the path of the volume rather than that of a disk interface.
  ASSERT_EQ(devnotifier::GetInquiryDataByDriveLetter(Services(), letter, &q), 1);
  EXPECT_EQ(q.vx_dev, 1);
  EXPECT_TRUE(q.device);
  EXPECT_EQ(q.device_path, u"\\\\.\\" + std::u16string(1, letter) + u":");
}

TEST_F(NotifierIdentifyTest, TheFlashIdReadByDriveLetterOpensItsOwnDevice) {
  auto target = ShortReplyTarget(64);
  sim::VolumeSpec v;
  v.letter = u'G';
  Plug(target, {v});
  std::uint8_t id[512] = {};
  ASSERT_EQ(GetFlashIDDataByDriveLetter(Services(), u'G', id), 1);
  EXPECT_EQ(id[5], 5);
  // One open and one command: the read sends no INQUIRY before it, so it does not check the
  // maker's tag itself.
  EXPECT_EQ(scsi_.opens, 1);
  const auto commands = target->Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].cdb, (Bytes{0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(commands[0].data_size, 512u);
  EXPECT_EQ(commands[0].timeout_seconds, 10u);

  tree_.InjectFault(sim::Fault{sim::Query::kScsiRequest, u"", 0, 1, platform::kErrorIoDevice});
  platform::DebugCapture capture;
  EXPECT_EQ(GetFlashIDDataByDriveLetter(Services(), u'G', id), 0);
  EXPECT_EQ(capture.Lines(),
            std::vector<std::u16string>{u"Drive Letter(G) DeviceIoControl(IOCTL_SCSI_PASS_THROUGH) "
                                        u"FAIL !!.\nThe request could not be performed because of "
                                        u"an I/O device error.\r\n"});
  // No volume has the letter Q, so this call fails at the open and gets a line of its own, without
  // the system's text.
  EXPECT_EQ(GetFlashIDDataByDriveLetter(Services(), u'Q', id), 0);
  EXPECT_TRUE(capture.Contains(u"[GetFlashIDDataByDriveLetter].Drive Letter(Q) CreateFile !!.\n"));
}

TEST_F(NotifierIdentifyTest, VolumeSizesInMebibytesThreeCases) {
  sim::VolumeSpec v;
  v.letter = u'G';
  v.bytes_per_sector = 512;
  // 512 bytes times 64 sectors is 32768 bytes, so 32 clusters make one MiB. The total is 0x300000
  // / 32 = 3145728 / 32 = 98304 MiB, and the free space is 1000 / 32 = 31.25, cut to 31.
  v.sectors_per_cluster = 64;    // 32 KiB clusters
  v.total_clusters = 0x300000;   // 96 GiB: more than 32 bits of bytes
  v.free_clusters = 1000;        // 31.25 MiB
  Plug(std::make_shared<sim::ScriptedTarget>(), {v});
  // The odd starting values show whether a call wrote its outputs. A missing root leaves them
  // alone, while a failed space query on an existing root sets both to 0.
  std::int32_t total = 7, free = 8;
  EXPECT_EQ(GetVolumeSizeMB(Services(), u'Q', &total, &free), 0);  // no such root
  EXPECT_EQ(total, 7);
  EXPECT_EQ(free, 8);
  ASSERT_EQ(GetVolumeSizeMB(Services(), u'G', &total, &free), 1);
  EXPECT_EQ(total, 98304);
  EXPECT_EQ(free, 31);
  tree_.InjectFault(sim::Fault{sim::Query::kDiskFreeSpace, u"G", 0, 1, 0});
  EXPECT_EQ(GetVolumeSizeMB(Services(), u'G', &total, &free), 0);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(free, 0);
}

TEST_F(NotifierIdentifyTest, DriverKeyFailuresAreTraced) {
  const auto node = Plug(std::make_shared<sim::ScriptedTarget>());
  std::u16string key;
  ASSERT_EQ(devnotifier::GetDriverKeyNameByDevInstID(Services(), Id(node), &key), 1);
  EXPECT_EQ(key, tree_.View(node)->driver_key);
  // The capture starts after the successful call, so it holds the two failures only: an instance
  // ID that is not found, then a device whose property cannot be read.
  platform::DebugCapture capture;
  EXPECT_EQ(devnotifier::GetDriverKeyNameByDevInstID(Services(), u"USB\\NOT\\THERE", &key), 0);
  tree_.InjectFault(sim::Fault{sim::Query::kDriverKeyProperty, u"", 0, sim::kEveryTime, 0});
  EXPECT_EQ(devnotifier::GetDriverKeyNameByDevInstID(Services(), Id(node), &key), 0);
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::u16string>{
                u"[GetDriverKeyNameByDevInstID].SetupDiEnumDeviceInfo FAIL !!\n",
                u"[GetDriverKeyNameByDevInstID].SetupDiGetDeviceRegistryProperty FAIL !!\n"}));
}

TEST_F(NotifierIdentifyTest, TheWalkSkipsTheNewestQueryAndTracesWhatFails) {
  sim::HubSpec hub;
  hub.serial = u"ZT02";
  const auto hub_node = tree_.PlugHub(u"0-0-2", hub);
  sim::DeviceSpec d;
  d.serial = u"FAST";
  d.speed = 3;
  const auto drive = tree_.PlugDevice(u"0-0-2-1", d);
  ASSERT_TRUE(tree_.WaitIdle());
  // Each walk starts from a fresh search, so a result found earlier cannot carry over into a case
  // that must fail. The target's ID and driver key come from the tree's own view, not from the
  // queries the faults disturb.
  auto walk = [&](bool notifier) {
    portsentry::TopologySearch s;
    s.target_instance_id = tree_.View(drive)->instance_id;
    s.target_driver_key = tree_.View(drive)->driver_key;
    if (notifier)
      WalkTree(Services(), s);
    else
      portsentry::EnumerateHostControllers(Services(), s);
    return s;
  };
  const portsentry::TopologySearch n = walk(true);
  ASSERT_TRUE(n.found);
  EXPECT_EQ(n.topology_path, u"0-0-2-1");
  EXPECT_EQ(n.hub_serial, u"ZT02");
  EXPECT_EQ(n.connection_info.Speed, 2);  // no SuperSpeed without the newest query
  ASSERT_EQ(n.hub_chain.size(), 2u);
  // The notifier's entry for the plugged hub has its port count, but speed and vendor ID are zero;
  // code that reads the chain cannot rely on those fields.
  EXPECT_EQ(n.hub_chain[1].NumberOfPorts, 4);
  EXPECT_EQ(n.hub_chain[1].Speed, 0);
  EXPECT_EQ(n.hub_chain[1].DeviceDescriptor.idVendor, 0);
  EXPECT_EQ(walk(false).connection_info.Speed, 3);  // PortSentry's walk

  // The cases follow the walk downwards: listing the controllers, naming the root hub, opening the
  // plugged hub, reading its node information. A break at any of these steps hides the drive and
  // leaves exactly one line.
  struct {
    sim::Fault fault;
    const char16_t* line;
  } cases[] = {
      {{sim::Query::kInterfaceList, platform::GuidText(platform::kGuidDevInterfaceUsbHostController)},
       u"[EnumerateHostControllers].SetupDiEnumDeviceInterfaces FAIL !!\n"},
      {{sim::Query::kRootHubName, u""}, u"[EnumerateHub].deviceName == NULL !!\n"},
      {{sim::Query::kOpenHub, tree_.View(hub_node)->hub_name},
       u"[EnumerateHub].CreateFile FAIL !!\n"},
      {{sim::Query::kNodeInformation, tree_.View(hub_node)->hub_name},
       u"[EnumerateHub].DeviceIoControl FAIL !!\n"},
  };
  for (const auto& c : cases) {
    tree_.InjectFault(c.fault);
    platform::DebugCapture capture;
    EXPECT_FALSE(walk(true).found) << platform::ToUtf8(c.line);
    EXPECT_EQ(capture.Lines(), std::vector<std::u16string>{c.line});
    // Clearing keeps the fault of one case from reaching the next, whose single expected line
    // would otherwise be wrong.
    tree_.ClearFaults();
  }
  // Both connection queries of the drive's port fail: that port is skipped.
  tree_.InjectFault(sim::Fault{sim::Query::kConnectionEx, tree_.View(hub_node)->hub_name, 2});
  tree_.InjectFault(sim::Fault{sim::Query::kConnection, tree_.View(hub_node)->hub_name, 2});
  platform::DebugCapture capture;
  EXPECT_FALSE(walk(true).found);
  // Only one line appears although both queries are set to fail, and it names the plain connection
  // query.
  EXPECT_EQ(capture.Lines(), std::vector<std::u16string>{
                                 u"[EnumerateHubPorts].IOCTL_USB_GET_NODE_CONNECTION_INFORMATION "
                                 u"FAIL !!\n"});
}

// A device that keeps the request it was given and answers as told.
class FakeDevice : public platform::ScsiDevice {
 public:
  // The request's buffers may exist only during the call, so the CDB and the data sent are copied.
  // data_address is kept for comparing addresses and is not read through afterwards.
  platform::ScsiResult Execute(const platform::ScsiRequest& r) override {
    cdb.assign(r.cdb.begin(), r.cdb.end());
    direction = r.direction;
    data_address = r.data.data();
    data_size = r.data.size();
    sense_size = r.sense.size();
    timeout = r.timeout_seconds;
    form = r.form;
    if (r.direction == platform::ScsiDirection::kOut) sent.assign(r.data.begin(), r.data.end());
    // The pattern is written whatever `result` says, so a test of failures that reads data would
    // still see it.
    if (r.direction == platform::ScsiDirection::kIn)
      for (std::size_t i = 0; i < r.data.size(); ++i) r.data[i] = static_cast<std::uint8_t>(i * 3);
    // The copy is not limited by the size of the request's sense buffer, so reply_sense must not
    // be longer than that, 18 bytes in these tests. An empty reply_sense leaves the buffer
    // untouched.
    std::copy(reply_sense.begin(), reply_sense.end(), r.sense.begin());
    return result;
  }
  platform::ScsiResult result{platform::ScsiOutcome::kGood, 0, 0, 0, 0};
  Bytes reply_sense;
  Bytes cdb, sent;
  platform::ScsiDirection direction{};
  const std::uint8_t* data_address = nullptr;
  std::size_t data_size = 0, sense_size = 0;
  std::uint32_t timeout = 0;
  platform::ScsiForm form{};
};

// The command borrows both the CDB and the data, so they must outlive it. An empty vector gives a
// transfer length of 0.
SptiCommand Command(std::uint8_t direction, std::uint8_t* cdb, std::uint8_t cdb_length,
                    Bytes& data) {
  return SptiCommand{direction, cdb_length, cdb, static_cast<std::uint32_t>(data.size()),
                     data.data()};
}

TEST(IssueScsiCmdSpt, OneSendInTheBufferedOrTheDirectForm) {
  std::uint8_t cdb[10] = {0xE0, 0x00, 0x02, 0xC0, 0x00, 0x00, 0x40, 0, 0, 0};
  FakeDevice device;
  EXPECT_EQ(IssueScsiCmdSpt(nullptr, SptiCommand{kSptiDataIn, 10, cdb, 0, nullptr}, nullptr), 0);

  // 2048 bytes is the largest transfer tested in the buffered form, and 2049 below already goes
  // direct. The two sizes pin the limit from both sides.
  Bytes buffered(2048, 0);
  ASSERT_EQ(IssueScsiCmdSpt(&device, Command(kSptiDataIn, cdb, 10, buffered), nullptr), 1);
  EXPECT_EQ(device.form, platform::ScsiForm::kBuffered);
  EXPECT_NE(device.data_address, buffered.data());  // inside the request block
  EXPECT_EQ(device.data_size, 2048u);
  EXPECT_EQ(device.timeout, 10u);
  EXPECT_EQ(device.sense_size, 18u);
  EXPECT_EQ(device.cdb, Bytes(cdb, cdb + 10));
  EXPECT_EQ(buffered[100], 44);  // read data copied back (100 * 3 mod 256)

  Bytes direct(2049, 0);
  ASSERT_EQ(IssueScsiCmdSpt(&device, Command(kSptiDataIn, cdb, 10, direct), nullptr), 1);
  EXPECT_EQ(device.form, platform::ScsiForm::kDirect);
  // In the direct form the device gets the caller's own buffer, so no copy back is needed.
  EXPECT_EQ(device.data_address, direct.data());
  EXPECT_EQ(device.timeout, 10u);

  Bytes out = {1, 2, 3, 4};
  // The array has ten bytes but the length given is 6, and only those six reach the device.
  ASSERT_EQ(IssueScsiCmdSpt(&device, Command(kSptiDataOut, cdb, 6, out), nullptr), 1);
  EXPECT_EQ(device.direction, platform::ScsiDirection::kOut);
  EXPECT_EQ(device.sent, out);
  EXPECT_EQ(device.cdb.size(), 6u);
}

TEST(IssueScsiCmdSpt, FailuresReturnZeroWithTheSense) {
  std::uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
  Bytes none;
  FakeDevice device;
  device.result = platform::ScsiResult{platform::ScsiOutcome::kStatus, 0, 2, 18, 0};
  device.reply_sense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00, 0, 0, 0, 0};
  std::uint8_t sense[18] = {};
  // Direction 2 is neither data in nor data out, so the fake device moves no data and only the
  // status and sense matter.
  EXPECT_EQ(IssueScsiCmdSpt(&device, Command(2, cdb, 6, none), sense), 0);
  EXPECT_EQ(Bytes(sense, sense + 18), device.reply_sense);
  // Without a sense buffer a check condition is a failure too.
  EXPECT_EQ(IssueScsiCmdSpt(&device, Command(2, cdb, 6, none), nullptr), 0);

  device.result = platform::ScsiResult{platform::ScsiOutcome::kRequestFailed,
                                       platform::kErrorDeviceNotConnected, 0, 0, 0};
  device.reply_sense.clear();
  // The fill of 0xEE makes a buffer left alone visible. The fake device writes no sense this time,
  // so the zeros checked below come from IssueScsiCmdSpt itself.
  std::memset(sense, 0xEE, sizeof sense);
  platform::DebugCapture capture;
  EXPECT_EQ(IssueScsiCmdSpt(&device, Command(2, cdb, 6, none), sense), 0);
  EXPECT_EQ(Bytes(sense, sense + 18), Bytes(18, 0));
  EXPECT_EQ(capture.Lines(),
            std::vector<std::u16string>{
                u"[IssueScsiCmdSpt].Issue SCSI Command FAIL, Error Code :The device is not "
                u"connected.\r\n"});
  EXPECT_EQ(IssueScsiCmdSpt(&device, SptiCommand{kSptiDataIn, 0, cdb, 0, nullptr}, nullptr), 0);
}

TEST(IssueScsiCmdSpt, TheRequestBlocksOfItsTwoFormsByteForByte) {
  std::uint8_t cdb[10] = {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00};
  Bytes small(512), large(4096);
  // Copies the header as raw bytes. Comparing whole vectors also checks its size, which has to be
  // 44 bytes.
  const auto header = [](const portsentry::SptiRequest& r) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&r.header());
    return Bytes(p, p + sizeof(portsentry::ScsiPassThroughHeader));
  };
  // Length 44, status, path, target, LUN, CDB length, sense length 18, data in,
  // 3 reserved, transfer length, time-out 10, data offset (80, or 0 for the
  // caller's buffer), sense offset 48, the CDB in 16 bytes.
  const Bytes buffered = {44,   0,    0,    0,    0,    0,    10,   18,   1,    0,    0,    0,
                          0x00, 0x02, 0,    0,    10,   0,    0,    0,    80,   0,    0,    0,
                          48,   0,    0,    0,    0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00,
                          0x01, 0x00, 0,    0,    0,    0,    0,    0};
  // Differs from the buffered block in two fields only: the length, 0x00, 0x10 for 4096, and the
  // data offset of 0.
  const Bytes direct = {44,   0,    0,    0,    0,    0,    10,   18,   1,    0,    0,    0,
                        0x00, 0x10, 0,    0,    10,   0,    0,    0,    0,    0,    0,    0,
                        48,   0,    0,    0,    0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00,
                        0x01, 0x00, 0,    0,    0,    0,    0,    0};
  EXPECT_EQ(header(portsentry::SptiRequest(Command(kSptiDataIn, cdb, 10, small),
                                           kNotifierScsiTimeout)),
            buffered);
  EXPECT_EQ(header(portsentry::SptiRequest(Command(kSptiDataIn, cdb, 10, large),
                                           kNotifierScsiTimeout)),
            direct);
}

TEST(ReadFlashIDDataByHandle, OneUnitInTenSecondsThroughTheOpenDevice) {
  FakeDevice device;
  std::uint8_t id[512] = {};
  ASSERT_EQ(ReadFlashIDDataByHandle(&device, id), 1);
  EXPECT_EQ(device.cdb, (Bytes{0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(device.direction, platform::ScsiDirection::kIn);
  EXPECT_EQ(device.data_size, 512u);
  EXPECT_EQ(device.timeout, 10u);
  // The fake device fills byte i with i * 3, so byte 2 reads 6 when the data has reached the
  // caller's buffer.
  EXPECT_EQ(id[2], 6);
  EXPECT_EQ(ReadFlashIDDataByHandle(nullptr, id), 0);
}

}  // namespace
}  // namespace devnotifier
