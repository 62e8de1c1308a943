// The port tag: the checks of what was read, the bytes written for a port
// through a simulated drive, and the refresh's controller reset that keeps it.
#include "window/port_tag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "device/port_commands.h"
#include "device/port_tag.h"
#include "platform/fake_clock.h"
#include "sim/drive.h"
#include "sim/fault_injection.h"
#include "sim/usb_tree.h"
#include "window/ui_device_table.h"
#include "window/window_threads.h"
#include "hang_limit.h"

namespace qv::window {
namespace {

PortTagBytes Tag(const char* text) {
  PortTagBytes b{};
  std::memcpy(b.data(), text, std::min<std::size_t>(std::strlen(text), b.size()));
  return b;
}

TEST(ParsePortTagBytes, Table) {
  struct Case {
    const char* text;
    int ports;
    bool valid;
    int port;
    char16_t state;
    const char16_t* path;
  };
  const Case cases[] = {
      {"520_07_I_1-3-2", 16, true, 7, u'I', u"1-3-2"},
      {"520_17_I_1-3-2", 16, false, 17, u'I', u"1-3-2"},
      {"520_17_I_1-3-2", 32, true, 17, u'I', u"1-3-2"},
      {"520_05_W_0-0-1-2", 16, true, 5, u'W', u"0-0-1-2"},
      {"537_07_I_1-3-2", 16, false, 7, u'I', u"1-3-2"},
      {"520_07_I_1-2-3-4-5-6-7-8-9-1", 16, true, 7, u'I', u"1-2-3-4-5-6-7-8-9-1"},
      {"520_01_I_0-1-2-3-4-5-6-7-8-9", 16, true, 1, u'I', u"0-1-2-3-4-5-6-7-8-9"},
      {"", 16, false, 0, 0, u""},
      {"520_x_I_1", 16, true, 0, u'I', u"1"},
      {"520_263_I_1", 16, true, 7, u'I', u"1"},  // cut to 8 bits
  };
  for (const Case& c : cases) {
    ParsedPortTag t = ParsePortTagBytes(Tag(c.text), c.ports);
    EXPECT_EQ(t.valid, c.valid) << c.text;
    EXPECT_EQ(t.port, c.port) << c.text;
    EXPECT_EQ(t.state, c.state) << c.text;
    EXPECT_EQ(t.path, c.path) << c.text;
  }
}

TEST(ParsePortTagBytes, PathLengthLimit) {
  // A full 32-byte tag without a terminator holds a 23-character path; with a
  // one-digit port field the path takes 24 characters and is still valid.
  PortTagBytes full = device::BuildPortTag(u"520", 4, u'I', u"0-0-1-2-3-0-1-2-3-0-1-2-3-0");
  EXPECT_NE(full[31], 0);
  ParsedPortTag t = ParsePortTagBytes(full, 16);
  EXPECT_TRUE(t.valid);
  EXPECT_EQ(t.path, u"0-0-1-2-3-0-1-2-3-0-1-2");
  EXPECT_EQ(t.path.size(), 23u);
  ParsedPortTag longest = ParsePortTagBytes(Tag("520_1_I_0123456789012345678901234"), 16);
  EXPECT_EQ(longest.path.size(), 24u);
  EXPECT_TRUE(longest.valid);
}

TEST(GetBoardPortCount, ByVendorIndex) {
  EXPECT_EQ(GetBoardPortCount(0), 16);
  EXPECT_EQ(GetBoardPortCount(1), 32);
  EXPECT_EQ(GetBoardPortCount(2), 8);
  EXPECT_EQ(GetBoardPortCount(3), 16);
  EXPECT_EQ(GetBoardPortCount(4), 8);
  EXPECT_EQ(GetBoardPortCount(-1), 8);
}

// A blank drive on port 0-0-1 of a simulated tree, its unit path in entry 3.
struct TaggedDrive : ::testing::Test {
  sim::UsbTree tree;
  std::shared_ptr<sim::Drive> drive;
  bool clobber_port_tag = false;  // a controller reset leaves junk in the tag
  std::unique_ptr<sim::ScopedBackends> backends;
  UIDeviceTable table;
  std::u16string path;
  void SetUp() override {
    tree.AddHostController(4);
    sim::DriveConfig config;
    config.profile.name = "tag";
    config.profile.flash_id = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
    config.profile.ce_count = 1;
    config.profile.planes = 2;
    config.profile.blocks_per_plane = 8;
    config.profile.pages_per_block = 4;
    config.profile.page_sectors = 4;
    config.profile.spare_bytes = 64;
    config.clobber_port_tag = clobber_port_tag;
    drive = sim::Drive::Create(config);
    ASSERT_NE(drive, nullptr);
    sim::DeviceSpec spec;
    spec.serial = u"TAG0001";
    spec.target = drive;
    sim::UsbTree::NodeId node = tree.PlugDevice(u"0-0-1", spec);
    ASSERT_NE(node, 0u);
    backends = std::make_unique<sim::ScopedBackends>(tree);
    path = tree.View(node)->luns.at(0).interface_path;
    auto entry = std::make_unique<UsbDeviceRecord>();
    std::memcpy(entry->DeviceHandle, path.c_str(), path.size() * 2);
    std::u16string topo = u"2-1-0";
    std::memcpy(entry->TopologyPath, topo.c_str(), topo.size() * 2);
    table.Place(3, *entry);
    SetUIDeviceTable(&table);
  }
  void TearDown() override { SetUIDeviceTable(nullptr); }
};

TEST_F(TaggedDrive, BuildPortTagWritesTheBytesForPort3) {
  ASSERT_EQ(BuildPortTag(3), 1);
  PortTagBytes read{};
  ASSERT_EQ(ReadPortTag(path.c_str(), read.data()), 1);
  const PortTagBytes want = {'5', '2', '0', '_', '0', '3', '_', 'I', '_', '2', '-', '1', '-', '0'};
  EXPECT_EQ(read, want);
  std::uint8_t port = 0;
  std::uint16_t state = 0;
  std::u16string model, tag_path;
  EXPECT_EQ(ParsePortTag(&port, &state, 16, path.c_str(), &model, &tag_path), 1);
  EXPECT_EQ(port, 3);
  EXPECT_EQ(state, u'I');
  EXPECT_EQ(model, u"520");
  EXPECT_EQ(tag_path, u"2-1-0");
}

TEST_F(TaggedDrive, NullAndEmptyArguments) {
  std::uint8_t buf[32];
  EXPECT_EQ(ReadPortTag(nullptr, buf), 0);
  EXPECT_EQ(WritePortTag(path.c_str(), nullptr), 0);
  EXPECT_EQ(ParsePortTag(nullptr, nullptr, 16, u"", nullptr, nullptr), 0);
  EXPECT_EQ(ParsePortTag(nullptr, nullptr, 16, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ParsePortTag(nullptr, nullptr, 16, u"\\\\?\\nowhere", nullptr, nullptr), 0);
  // A written tag of another model is read but not valid.
  PortTagBytes other = Tag("537_03_I_2-1-0");
  ASSERT_EQ(WritePortTag(path.c_str(), other.data()), 1);
  std::u16string model;
  EXPECT_EQ(ParsePortTag(nullptr, nullptr, 16, path.c_str(), &model, nullptr), 0);
  EXPECT_EQ(model, u"537");
}

// The refresh's Jump0 thread with the station's own tag and reset commands: the
// reset loses the controller's tag, the thread puts the same 32 bytes back.
struct Jump0OnADrive : TaggedDrive {
  platform::FakeClock clock;
  std::unique_ptr<PortThreads> threads;
  Jump0OnADrive() { clobber_port_tag = true; }
  void SetUp() override {
    TaggedDrive::SetUp();
    PortThreadCalls c;
    c.read_tag = [](const char16_t* p, std::uint8_t* tag) { return ReadPortTag(p, tag); };
    c.write_tag = [](const char16_t* p, const std::uint8_t* tag) { return WritePortTag(p, tag); };
    c.jump0 = [](const char16_t* p) { return device::UstorDeviceControlByPath(p); };
    c.switch_to_high_speed = [](int, std::uint8_t) { return 0; };
    c.trace = [](const std::u16string&) {};
    c.post_start = [](int) {};
    threads = std::make_unique<PortThreads>(clock, std::move(c));
  }
  void TearDown() override {
    threads.reset();
    TaggedDrive::TearDown();
  }
  // Runs the thread to its end: the reset after a second, the write a second
  // later, once the drive is back from its re-enumeration.
  void RunJump0() {
    const std::uint64_t resets = drive->Counters().resets;
    ASSERT_TRUE(threads->StartJump0(3, path));
    ASSERT_TRUE(clock.AwaitWaiters(1));
    clock.Advance(platform::Millis(1000));
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return drive->Counters().resets != resets; }));
    ASSERT_TRUE(tree.WaitIdle());
    ASSERT_TRUE(clock.AwaitWaiters(1));
    clock.Advance(platform::Millis(1000));
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return !threads->Jump0Running(3); }));
    ASSERT_FALSE(threads->Jump0Running(3));
    ASSERT_TRUE(tree.WaitIdle());
  }
};

TEST_F(Jump0OnADrive, TheResetLosesTheTagAndTheThreadWritesTheSameBytesBack) {
  PortTagBytes tag = Tag("520_03_I_2-1-0");
  for (std::size_t i = 14; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>(0xC0 + i);  // a full tag
  ASSERT_EQ(WritePortTag(path.c_str(), tag.data()), 1);
  // Without the thread's write the reset leaves another tag behind.
  ASSERT_EQ(device::UstorDeviceControlByPath(path.c_str()), 1);
  ASSERT_TRUE(tree.WaitIdle());
  PortTagBytes after_reset{};
  ASSERT_EQ(ReadPortTag(path.c_str(), after_reset.data()), 1);
  EXPECT_NE(after_reset, tag);

  ASSERT_EQ(WritePortTag(path.c_str(), tag.data()), 1);
  const std::uint64_t resets = drive->Counters().resets;
  RunJump0();
  EXPECT_EQ(drive->Counters().resets, resets + 1);
  PortTagBytes back{};
  ASSERT_EQ(ReadPortTag(path.c_str(), back.data()), 1);
  EXPECT_EQ(back, tag);
}

TEST_F(Jump0OnADrive, AFailedTagReadStillResetsButWritesNothing) {
  ASSERT_EQ(WritePortTag(path.c_str(), Tag("520_03_I_2-1-0").data()), 1);
  const sim::DriveCounters before = drive->Counters();
  sim::FaultRule every_command;  // the tag read fails; the reset is not a vendor read
  every_command.times = 1;
  drive->AddFault(every_command);
  RunJump0();
  const sim::DriveCounters after = drive->Counters();
  EXPECT_EQ(after.resets, before.resets + 1);
  // The failed read and the reset, nothing written after them.
  std::uint64_t vendor_before = 0, vendor_after = 0;
  for (std::uint64_t n : before.vendor_ops) vendor_before += n;
  for (std::uint64_t n : after.vendor_ops) vendor_after += n;
  EXPECT_EQ(vendor_after - vendor_before, 2u);
}

}  // namespace
}  // namespace qv::window
