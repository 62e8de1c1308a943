// Boards built from board files, found by the full refresh: sorting-board hub
// serials, demo boards with and without a deeper hub, hub ports above 10,
// drives with one to four volumes, and the shipped secure-LUN board, whose
// produced drive shows its secure volume only while it is unlocked.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "devnotifier/notifier_devices.h"
#include "devnotifier/secure_lun.h"
#include "platform/fake_clock.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "sim/board.h"
#include "sim/drive.h"
#include "sim/flash_profile.h"
#include "sim/usb_tree.h"
#include "station_drives.h"

namespace devnotifier {
namespace {

// The two results of the board classification that the tests compare for a drive.
struct Placed {
  NotifierConnectType type;
  int port;
};

// Holds a simulated USB tree and the notifier's devices on top of it. layer_ is declared last and
// so destroyed first, because the services given to it point at clock_ and tree_.
class BoardTreeTest : public ::testing::Test {
 protected:
  // No test here steps the clock by hand, so it has to advance on its own for waits to end.
  BoardTreeTest() { clock_.SetAutoAdvance(true); }

  // Builds the board, refreshes and gives each drive section its slot.
  std::map<std::u16string, int> Load(std::string_view text) {
    const sim::BoardLoad load =
        sim::LoadBoard(tree_, platform::ProfileDocument::Parse(text), [](const sim::BoardDrive&) {
          // Each drive gets the same standard profile; the lambda ignores its section, because
          // these tests care about where a drive sits and which volumes it has.
          sim::DriveConfig c;
          c.profile = sim::StandardProfile(1);
          return std::shared_ptr<sim::ScsiTarget>(sim::Drive::Create(std::move(c)));
        });
    EXPECT_TRUE(load.ok) << platform::ToUtf8(load.error);
    // The tree has to settle before the refresh, which reads only the interfaces present at that
    // moment.
    EXPECT_TRUE(tree_.WaitIdle());
    layer_ = std::make_unique<NotifierDevices>(
        portsentry::DeviceServices{&clock_, &tree_.scsi(), &tree_.volumes(), &tree_.nodes(), &tree_.usb()});
    // Runs on the test's own thread, so the table is complete when the call returns.
    EXPECT_EQ(layer_->RefreshAllTreeThread(), 1);
    std::map<std::u16string, int> slots;
    for (const auto& [section, node] : load.nodes) {
      const std::u16string id = tree_.View(node)->instance_id;
      // Sections and slots are matched by instance ID, because the slot order follows the
      // enumeration and not the board file.
      const int slot = layer_->Inspect([&](const NotifierTables& t) {
        for (int i = 0; i < kNotifierSlots; ++i)
          if (FieldText(t.NotifierDeviceTable[i].InstanceID) == id) return i;
        return -1;
      });
      // A section without a slot is left out of the map, so that a test can tell a drive that was
      // not found from one in slot 0.
      if (slot >= 0) slots[section] = slot;
    }
    return slots;
  }
  // Returns copies, so the result stays valid after the table changes.
  Placed Where(int slot) {
    return layer_->Inspect([&](const NotifierTables& t) {
      const NotifierDeviceRecord& r = t.NotifierDeviceTable[slot];
      return Placed{static_cast<NotifierConnectType>(r.ConnectType), r.UIPortIndex};
    });
  }

  platform::FakeClock clock_;
  sim::UsbTree tree_;
  std::unique_ptr<NotifierDevices> layer_;
};

// Four hubs with sorting serials sit on root ports 1 to 4, and a 12-port hub with the unlisted
// serial 05 sits on root port 11. The last number of a drive's path is its port on the hub,
// counted from 0. OnZT01 has four volumes, OnZT03 one, and the other drives none.
constexpr char kSortingBoards[] =
    "[Board]\r\nName=Sorting boards\r\nHubs=HubZT03,Hub01,Hub04,HubZT01,Hub05\r\n"
    "Drives=OnZT03,On01,On04,OnZT01,On05,On05Port11,OnZT03Port3\r\n"
    "[Controller0]\r\nRootPorts=12\r\n"
    "[HubZT03]\r\nPort=0-0-1\r\nPorts=4\r\nSerial=ZT03\r\n"
    "[Hub01]\r\nPort=0-0-2\r\nPorts=4\r\nSerial=01\r\n"
    "[Hub04]\r\nPort=0-0-3\r\nPorts=4\r\nSerial=04\r\n"
    "[HubZT01]\r\nPort=0-0-4\r\nPorts=4\r\nSerial=ZT01\r\n"
    "[Hub05]\r\nPort=0-0-11\r\nPorts=12\r\nSerial=05\r\n"
    "[OnZT03]\r\nPort=0-0-1-2\r\nSerial=S1\r\nLuns=OnZT03.Disk\r\n"
    "[OnZT03.Disk]\r\nVolumes=V1\r\n"
    "[V1]\r\nLetter=E\r\nTotalMiB=7632\r\nFreeMiB=7600\r\n"
    "[On01]\r\nPort=0-0-2-3\r\nSerial=S2\r\n"
    "[On04]\r\nPort=0-0-3-1\r\nSerial=S3\r\n"
    "[OnZT01]\r\nPort=0-0-4-0\r\nSerial=S4\r\nLuns=OnZT01.Disk\r\n"
    "[OnZT01.Disk]\r\nVolumes=W1,W2,W3,W4\r\n"
    "[W1]\r\nLetter=F\r\nTotalMiB=100\r\nFreeMiB=1\r\n"
    "[W2]\r\nLetter=G\r\nTotalMiB=200\r\nFreeMiB=2\r\n"
    "[W3]\r\nLetter=H\r\nTotalMiB=300\r\nFreeMiB=3\r\n"
    "[W4]\r\nLetter=I\r\nTotalMiB=400\r\nFreeMiB=4\r\n"
    "[On05]\r\nPort=0-0-11-1\r\nSerial=S5\r\n"
    "[On05Port11]\r\nPort=0-0-11-11\r\nSerial=S6\r\n"
    "[OnZT03Port3]\r\nPort=0-0-1-3\r\nSerial=S7\r\n";

// On a sorting board the root port plays no part: On04 at 0-0-3-1 gives 12 + 1 = 13, and OnZT01 at
// 0-0-4-0 gives 0. The serials 04 and ZT04, the latter used in the classification test, share the
// base 12. On the general hub the root port does count: 11 * 4 + 1 = 45 and 11 * 4 + 11 = 55.
TEST_F(BoardTreeTest, SortingBoardsByTheirHubSerialsOtherHubsByTheirPorts) {
  std::map<std::u16string, int> slots = Load(kSortingBoards);
  struct {
    const char16_t* drive;
    Placed placed;
  } cases[] = {
      {u"OnZT03", {NotifierConnectType::SORTING_BOARD, 8 + 2}},
      {u"OnZT03Port3", {NotifierConnectType::SORTING_BOARD, 8 + 3}},
      {u"On01", {NotifierConnectType::SORTING_BOARD, 3}},
      {u"On04", {NotifierConnectType::SORTING_BOARD, 12 + 1}},
      {u"OnZT01", {NotifierConnectType::SORTING_BOARD, 0}},
      // Hub port 11, device ports 1 and 11.
      {u"On05", {NotifierConnectType::GENERAL_HUB, 11 * 4 + 1}},
      {u"On05Port11", {NotifierConnectType::GENERAL_HUB, 11 * 4 + 11}},
  };
  for (const auto& c : cases) {
    // Checked before the lookup below, because operator[] would insert a missing drive with slot 0
    // and the test would then look at the wrong record.
    ASSERT_TRUE(slots.count(c.drive)) << platform::ToUtf8(c.drive);
    const Placed p = Where(slots[c.drive]);
    EXPECT_EQ(p.type, c.placed.type) << platform::ToUtf8(c.drive);
    EXPECT_EQ(p.port, c.placed.port) << platform::ToUtf8(c.drive);
  }
  layer_->Inspect([&](const NotifierTables& t) {
    const NotifierDeviceRecord& one = t.NotifierDeviceTable[slots[u"OnZT03"]];
    EXPECT_EQ(one.tchDriveLetter[0], u'E');
    EXPECT_EQ(one.TotalMB[0], 7632);
    EXPECT_EQ(one.FreeMB[0], 7600);
    const NotifierDeviceRecord& four = t.NotifierDeviceTable[slots[u"OnZT01"]];
    // Volumes fill the entries in letter order, so F, G and H take entries 0 to 2 and entry 2
    // carries the sizes of H. The check stops at these three; nothing is asserted about I.
    EXPECT_EQ(std::u16string(four.tchDriveLetter, 3), u"FGH");
    EXPECT_EQ(four.TotalMB[2], 300);
    EXPECT_EQ(four.FreeMB[2], 3);
  });
}

// Two 4-port hubs, Left and Right, hang on ports 0 and 2 of the 4-port hub Upper. Drive A is on
// port 3 of Right and drive B on port 1 of Left.
constexpr char kDemoBoard[] =
    "[Board]\r\nHubs=Upper,Left,Right\r\nDrives=A,B\r\n"
    "[Controller0]\r\nRootPorts=8\r\n"
    "[Upper]\r\nPort=0-0-1\r\nPorts=4\r\n"
    "[Left]\r\nPort=0-0-1-0\r\nPorts=4\r\n"
    "[Right]\r\nPort=0-0-1-2\r\nPorts=4\r\n"
    "[A]\r\nPort=0-0-1-2-3\r\nSerial=A1\r\n"
    "[B]\r\nPort=0-0-1-0-1\r\nSerial=B1\r\n";

// The port comes from the last two numbers of the path: A at 0-0-1-2-3 gives 2 * 4 + 3 = 11, and B
// at 0-0-1-0-1 gives 0 * 4 + 1 = 1.
TEST_F(BoardTreeTest, AFourPortHubOnAFourPortHubIsADemoBoard) {
  std::map<std::u16string, int> slots = Load(kDemoBoard);
  const Placed a = Where(slots.at(u"A"));
  EXPECT_EQ(a.type, NotifierConnectType::DEMO_BOARD);
  EXPECT_EQ(a.port, 2 * 4 + 3);
  const Placed b = Where(slots.at(u"B"));
  EXPECT_EQ(b.type, NotifierConnectType::DEMO_BOARD);
  EXPECT_EQ(b.port, 1);
}

// The added hub is under Left, not on A's own path, and still changes A's type, because the
// classification looks at the hubs below the shared upper hub. A's port stays 11, as both types
// compute it alike.
TEST_F(BoardTreeTest, OneMoreHubLevelUnderTheUpperHubMakesItAGeneralHub) {
  std::string text = kDemoBoard;
  // 21 is the length of the text searched for, and it has to change along with that text. If the
  // text were not found, replace would throw rather than leave the board as it was.
  text.replace(text.find("Hubs=Upper,Left,Right"), 21, "Hubs=Upper,Left,Right,Deeper");
  text += "[Deeper]\r\nPort=0-0-1-0-2\r\nPorts=4\r\n";
  std::map<std::u16string, int> slots = Load(text);
  const Placed a = Where(slots.at(u"A"));
  EXPECT_EQ(a.type, NotifierConnectType::GENERAL_HUB);
  EXPECT_EQ(a.port, 2 * 4 + 3);
}

// The notifier's own board as the build ships it: its secure drive was
// produced with a public and a secure LUN, and its firmware takes the lock,
// password, hint and tries from what that production wrote. The secure LUN's
// volume reads on the desktop only while the notifier's button has it
// unlocked; the public one always does. The cipher words are those of the
// notifier's shipped key file.
TEST(ShippedSecureBoard, TheSecureVolumeReadsOnlyWhileTheNotifierHasItUnlocked) {
  platform::FakeClock clock;
  clock.SetAutoAdvance(true);
  sim::UsbTree tree(clock);
  const sim::BoardLoad load = sim::LoadBoardFile(tree, platform::FromUtf8(QV_PROGRAM_DIR "/SimBoards/secure4.ini"),
                                                 sim::station::StationDriveFactory());
  ASSERT_TRUE(load.ok) << platform::ToUtf8(load.error);
  ASSERT_TRUE(tree.WaitIdle());
  // The same words must be known to the simulated drive, or the right password would be refused
  // too.
  const std::optional<CipherKeyWords> keys = LoadCipherKeyWords(platform::FromUtf8(QV_KEY_FILE));
  ASSERT_TRUE(keys.has_value());
  NotifierDevices devices(portsentry::DeviceServices{&clock, &tree.scsi(), &tree.volumes(), &tree.nodes(), &tree.usb()});
  ASSERT_EQ(devices.RefreshAllTreeThread(), 1);

  const std::optional<sim::NodeView> secure = tree.View(load.nodes.at(u"Secure"));
  ASSERT_TRUE(secure.has_value());
  // LUN 0 holds the public volume and LUN 1 the secure one; the letters taken below rely on this
  // order.
  ASSERT_EQ(secure->luns.size(), 2u);
  ASSERT_EQ(secure->luns[0].volumes.size(), 1u);
  ASSERT_EQ(secure->luns[1].volumes.size(), 1u);
  const char16_t open_letter = secure->luns[0].volumes[0].letter, secure_letter = secure->luns[1].volumes[0].letter;
  ASSERT_NE(open_letter, 0);
  // The secure volume has a drive letter even while it is locked; what fails then is reading it.
  ASSERT_NE(secure_letter, 0);
  // The refresh itself made this selection. LogInOut acts on the selected slot, so the steps below
  // cannot work without one.
  const int slot = devices.SelectedSlot();
  ASSERT_NE(slot, kNoSlot);
  devices.Inspect([&](const NotifierTables& t) {
    const NotifierDeviceRecord& r = t.NotifierDeviceTable[slot];
    EXPECT_EQ(FieldText(r.InstanceID), secure->instance_id);
    // Hint and retry count were read from the drive when it was selected, before any login.
    EXPECT_EQ(std::u16string(r.PasswordHint), u"first pet");
    EXPECT_EQ(r.RetryCount, 5);
  });
  // Empty when the volume cannot be read, which keeps a locked volume distinct from one whose
  // label is an empty string.
  auto label = [&](char16_t letter) -> std::optional<std::u16string> {
    const std::optional<platform::VolumeInformation> info = tree.volumes().GetVolumeInformation(letter);
    if (!info) return std::nullopt;
    return info->label;
  };
  // The steps build on each other and cannot be reordered. A wrong password lowers the tries from
  // 5 to 4, the right one restores 5 and opens the volume, and the next press finds the drive
  // unlocked and locks it, whatever password is passed.
  const struct {
    const char16_t* password;  // what the button sends (the lock sends none)
    bool fails;
    std::uint8_t tries;
    std::optional<std::u16string> secure_label;
  } steps[] = {
      {nullptr, false, 5, std::nullopt},  // as it arrived: locked
      {u"rex2023", true, 4, std::nullopt},
      {u"rex2024", false, 5, u"SECURE"},
      {u"", false, 5, std::nullopt},  // locked again
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.password ? platform::ToUtf8(step.password) : "arrival");
    // The first step has no password and presses nothing; it checks the state left by the refresh.
    if (step.password) {
      // A refused password shows up as a failed login command, not only in the status read
      // afterwards.
      EXPECT_EQ(devices.LogInOut(step.password, &*keys).command_failed, step.fails);
    }
    // LogInOut reads the status again after its command, so the count in the table is already the
    // drive's new one.
    devices.Inspect([&](const NotifierTables& t) { EXPECT_EQ(t.NotifierDeviceTable[slot].RetryCount, step.tries); });
    EXPECT_EQ(label(secure_letter), step.secure_label);
    // Checked after each step to show that locking and unlocking leave the public volume readable.
    EXPECT_EQ(label(open_letter), std::optional<std::u16string>(u"PUBLIC"));
  }
}

}  // namespace
}  // namespace devnotifier
