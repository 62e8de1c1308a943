// Board files.
#include "sim/board.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/device_nodes.h"
#include "platform/usb.h"
#include "sim/board_backends.h"
#include "sim/scripted_target.h"
#include "test_util.h"
#include "tree_test_util.h"

namespace sim {
namespace {

// Loads a board from text in memory; without a factory argument an empty one is passed on.
BoardLoad LoadText(UsbTree& tree, std::string_view text, const TargetFactory& factory = {}) {
  return LoadBoard(tree, platform::ProfileDocument::Parse(text), factory);
}

TEST(Board, TheShippedDemoBoardBuildsItsTree) {
  UsbTree tree;
  std::vector<std::u16string> asked;
  const BoardLoad load = LoadBoardFile(
      tree, platform::FromUtf8(QV_SIM_BOARDS_DIR "/demo8.ini"), [&](const BoardDrive& d) {
        // Recording section and port proves both which drives the factory is asked for and in
        // which order; hubs must not appear.
        asked.push_back(d.section + u"@" + d.port);
        // The factory can read keys of the drive's section from the document itself, here a
        // hexadecimal VID.
        EXPECT_EQ(platform::ProfileStringValue(d.document->RawValue(d.section, u"VID"), u"", 10),
                  u"13FE");
        return std::make_shared<ScriptedTarget>();
      });
  ASSERT_TRUE(load.ok) << platform::ToUtf8(load.error);
  EXPECT_EQ(load.name, u"Demo board, 8 ports");
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"Drive1@0-0-0-0", u"Drive2@0-0-0-1",
                                                u"Drive3@0-0-0-3", u"Drive4@0-0-1-2"}));
  EXPECT_EQ(tree.At(u"0-0-1-2"), load.nodes.at(u"Drive4"));
  EXPECT_TRUE(tree.View(load.nodes.at(u"HubB"))->hub);
  // C: system, D: Drive3's volume, E: and F: Drive4's disk and CD-ROM.
  EXPECT_EQ(tree.volumes().LogicalDrives(), 0b111100u);
  EXPECT_EQ(tree.volumes().GetVolumeInformation(u'D')->label, u"QVDISK");
  EXPECT_EQ(tree.volumes().GetDriveType(u'F'), platform::DriveType::kCdrom);
  // 32 clusters of 32 KiB make 1 MiB, so the total of 244,224 clusters stands for 7,632 MiB.
  EXPECT_EQ(tree.volumes().GetDiskFreeSpace(u'D')->total_clusters, 7632u * 32);  // 32 KiB clusters
  EXPECT_EQ(tree.View(load.nodes.at(u"Drive1"))->instance_id,
            u"USB\\VID_13FE&PID_6300\\07A1B2C300000001");
  EXPECT_EQ(testing::Walk(tree).size(), 2u + 1 + 4);  // root hub, 2 hubs, 4 drives
}

// Each board has one mistake, and the message must point to it as section, key and value. A
// missing section has no key to name. In the VID case G is no hexadecimal digit.
TEST(Board, ProblemsNameTheirSectionAndKey) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[Other]\r\nA=1\r\n", "[Board]: missing"},
      {"[Board]\r\nControllers=x\r\n", "[Board] Controllers=x: bad value"},
      {"[Board]\r\nHubs=H\r\n[H]\r\nPort=0-0-7\r\n", "[H] Port=0-0-7: no such free port"},
      {"[Board]\r\nDrives=D\r\n[D]\r\nPort=0-0-0\r\nVID=12G4\r\n", "[D] VID=12G4: bad value"},
      {"[Board]\r\nDrives=D\r\n[D]\r\nPort=0-0-0\r\nLuns=L\r\n[L]\r\nKind=Tape\r\n",
       "[L] Kind=Tape: bad value"},
      {"[Board]\r\nDrives=D\r\n[D]\r\nPort=0-0-0\r\nLuns=L\r\n[L]\r\nVolumes=V\r\n[V]\r\n"
       "Mount=Soon\r\n",
       "[V] Mount=Soon: bad value"},
      {"[Board]\r\nSystemDisk=CD\r\n", "[Board] SystemDisk=CD: bad value"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case keeps whatever an earlier failed load left behind from taking
    // ports or letters.
    UsbTree tree;
    const BoardLoad load = LoadText(tree, c.text);
    EXPECT_FALSE(load.ok) << c.text;
    EXPECT_EQ(platform::ToUtf8(load.error), c.error);
  }
}

TEST(Board, UnitsVolumesAndDefaultsAreRead) {
  UsbTree tree;
  // There is no section for controller 0, so that one has to come from defaults, while controller
  // 1 is cut to two root ports. The drive sits on the second of them.
  const BoardLoad load = LoadText(tree,
                                  "[Board]\r\nControllers=2\r\nDrives=D\r\n"
                                  "[Controller1]\r\nRootPorts=2\r\nUsb3=0\r\n"
                                  "[D]\r\nPort=1-0-1\r\nSerial=S1\r\nLuns=L0,L1\r\n"
                                  "[L0]\r\nRemovable=0\r\nVolumes=V0\r\n"
                                  "[L1]\r\nKind=CdRom\r\n"
                                  "[V0]\r\nLetter=K\r\nMount=Later\r\n");
  ASSERT_TRUE(load.ok) << platform::ToUtf8(load.error);
  const NodeView v = *tree.View(load.nodes.at(u"D"));
  EXPECT_EQ(v.topology, u"1-0-1");
  ASSERT_EQ(v.luns.size(), 2u);
  // Mount=Later leaves the volume unmounted after the load; the explicit mount that follows brings
  // it up under K. Removable=0 is what makes the drive type fixed.
  EXPECT_FALSE(v.luns[0].volumes[0].mounted);
  ASSERT_TRUE(tree.MountVolume(load.nodes.at(u"D"), 0, 0));
  EXPECT_EQ(tree.volumes().GetDriveType(u'K'), platform::DriveType::kFixed);
  // Ports count from 0, so with two root ports 1-0-2 would be the third. At alone could also mean
  // an empty port; the refused plug shows that there is none.
  EXPECT_EQ(tree.At(u"1-0-2"), 0u);
  EXPECT_EQ(tree.PlugDevice(u"1-0-2", DeviceSpec{}), 0u);  // two root ports only
}

// The "sim" set loads the board the variable names (else the default) and
// installs its tree while the set lives; a board that does not load ends the
// start with the file and its problem.
TEST(Board, TheSimBackendSetInstallsTheNamedBoard) {
  platform_test::TempDir dir;
  // This board parses but lacks the [Board] section, so the failure comes from loading it and not
  // from a missing file.
  platform_test::WriteBytes(dir / "broken.ini", "[Other]\r\nA=1\r\n");
  platform::RegisterBackendSet(
      "sim", BoardBackendSet(platform::FromUtf8(QV_SIM_BOARDS_DIR "/demo8.ini"), {}));
  // Both backends are remembered before any start, to show later that they are put back.
  platform::UsbBus* const before = platform::UsbBackend();
  platform::DeviceNodes* const nodes_before = platform::DeviceNodesBackend();
  ::unsetenv(kBoardVariable);
  {
    // The started set lives only in this block. Leaving it destroys the set, and the checks after
    // the block expect the earlier backends again.
    const platform::BackendSetStart start = platform::StartBackendSet("sim", {});
    ASSERT_NE(start.set, nullptr) << start.error;
    EXPECT_EQ(start.lines, std::vector<std::string>{"board:          Demo board, 8 ports"});
    EXPECT_NE(platform::UsbBackend(), before);
    EXPECT_NE(platform::DeviceNodesBackend(), nodes_before);
  }
  EXPECT_EQ(platform::UsbBackend(), before);
  EXPECT_EQ(platform::DeviceNodesBackend(), nodes_before);

  const std::string broken = (dir / "broken.ini").string();
  ::setenv(kBoardVariable, broken.c_str(), 1);
  // The variable is cleared straight after this start, before any check, so that it cannot reach
  // later tests in the same process.
  const platform::BackendSetStart start = platform::StartBackendSet("sim", {});
  ::unsetenv(kBoardVariable);
  EXPECT_EQ(start.set, nullptr);
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_EQ(start.error, "board file " + broken + ": [Board]: missing");
  // A failed start must leave the installed backend untouched.
  EXPECT_EQ(platform::UsbBackend(), before);
}

}  // namespace
}  // namespace sim
