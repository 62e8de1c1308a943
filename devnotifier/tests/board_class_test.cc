// Board classification of the notifier: sorting boards by hub serial, demo
// boards by the hubs above the drive, general hubs otherwise.
#include "devnotifier/board_class.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "portsentry/common/port_indexes.h"

namespace devnotifier {
namespace {

struct Hub {
  std::u16string path;
  std::uint8_t ports;
};

// Builds a record holding just the fields set here, with the port indexes derived from the path by
// PortIndexesOf. "0-0-1-2" has hub port 1 and device port 2. The hubs go into HubChain in the
// given order, and their number must fit that array.
std::unique_ptr<NotifierDeviceRecord> Record(std::u16string path, std::u16string serial,
                                             const std::vector<Hub>& hubs) {
  auto r = std::make_unique<NotifierDeviceRecord>();
  platform::CopyToField(r->TopologyPath, kTextChars, path);
  platform::CopyToField(r->HubSerial, kTextChars, serial);
  const portsentry::PortIndexes p = portsentry::PortIndexesOf(path);
  r->HubPortIndex = p.hub_port;
  r->DevicePortIndex = p.device_port;
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    platform::CopyToField(r->HubChain[i].HubName, kTextChars, u"HUB" + hubs[i].path);
    platform::CopyToField(r->HubChain[i].TopologyPath, kTextChars, hubs[i].path);
    r->HubChain[i].NumberOfPorts = hubs[i].ports;
  }
  r->TotalNumberOfHub = static_cast<std::uint8_t>(hubs.size());
  return r;
}

constexpr auto kSorting = NotifierConnectType::SORTING_BOARD;
constexpr auto kDemo = NotifierConnectType::DEMO_BOARD;
constexpr auto kGeneral = NotifierConnectType::GENERAL_HUB;

// A 4-port hub on port 2 of the root hub with a 4-port hub on each of its ports.
const std::vector<Hub> kDemoTree = {{u"0-0", 4},     {u"0-0-1", 4},   {u"0-0-1-0", 4},
                                    {u"0-0-1-1", 4}, {u"0-0-1-2", 4}, {u"0-0-1-3", 4}};

// Takes the list by value, so the shared kDemoTree stays unchanged and calls can be nested to add
// several hubs.
std::vector<Hub> With(std::vector<Hub> hubs, Hub more) {
  hubs.push_back(std::move(more));
  return hubs;
}

// Each case feeds one record to ClassifyBoard and checks type and port together. The demo cases
// need 4 ports on both the drive's hub and the hub above it, and no hub deeper under that upper
// hub than the drive's own. Changing one of these conditions at a time turns the result into a
// general hub.
TEST(BoardClass, Cases) {
  struct Case {
    const char* name;
    // The serial is that of the drive's hub. A listed one settles the type before the demo test is
    // tried.
    std::u16string path, serial;
    std::vector<Hub> hubs;
    NotifierConnectType type;
    // A sorting board adds a base chosen by the serial to the device port: ZT03 has base 8, so
    // device port 2 gives 10. The other types use hub port * 4 + device port, with 4 fixed
    // whatever the hub's port count: "0-0-11-2" gives 44 + 2 = 46. The result is kept in 8 bits,
    // so 70 * 4 + 2 = 282 becomes 26. Demo and general hubs share this formula, so only the type
    // column separates them.
    int port;
  } cases[] = {
      {"sorting board ZT03", u"0-0-1-2", u"ZT03", {{u"0-0", 12}, {u"0-0-1", 4}}, kSorting, 8 + 2},
      {"sorting board 01", u"0-0-1-3", u"01", {{u"0-0", 12}, {u"0-0-1", 4}}, kSorting, 3},
      {"sorting board ZT04", u"0-0-1-0", u"ZT04", {{u"0-0", 12}, {u"0-0-1", 4}}, kSorting, 12},
      {"serial compared exactly", u"0-0-1-2", u"zt03", {{u"0-0", 12}, {u"0-0-1", 4}}, kGeneral, 6},
      {"serial not in the table", u"0-0-1-2", u"05", {{u"0-0", 12}, {u"0-0-1", 4}}, kGeneral, 6},
      {"a root port", u"0-0-3", u"", {{u"0-0", 4}}, kGeneral, 3},
      // A 4-port root hub is a hub above the drive's hub too.
      {"a 4-port hub on a 4-port root hub", u"0-0-1-2", u"", {{u"0-0", 4}, {u"0-0-1", 4}}, kDemo,
       6},
      {"demo board", u"0-0-1-2-3", u"", kDemoTree, kDemo, 2 * 4 + 3},
      {"demo board, one hub on the upper hub", u"0-0-1-2-1", u"",
       {{u"0-0", 4}, {u"0-0-1", 4}, {u"0-0-1-2", 4}}, kDemo, 9},
      {"a hub deeper under a sibling hub", u"0-0-1-2-3", u"", With(kDemoTree, {u"0-0-1-0-1", 4}),
       kGeneral, 11},
      {"a hub below the drive's own hub", u"0-0-1-2-3", u"", With(kDemoTree, {u"0-0-1-2-0", 2}),
       kGeneral, 11},
      {"the upper hub has 7 ports", u"0-0-1-2-3", u"",
       {{u"0-0", 4}, {u"0-0-1", 7}, {u"0-0-1-2", 4}}, kGeneral, 11},
      {"the drive's hub has 7 ports", u"0-0-1-2-3", u"",
       {{u"0-0", 4}, {u"0-0-1", 4}, {u"0-0-1-2", 7}}, kGeneral, 11},
      {"a serial goes before the demo test", u"0-0-1-2-3", u"02", kDemoTree, kSorting, 4 + 3},
      // Components, not characters: a hub under port 11 of the root hub is not
      // under the hub on its port 2.
      {"a deeper hub under a neighbour sharing digits", u"0-0-1-2-3", u"",
       With(With(kDemoTree, {u"0-0-10", 4}), {u"0-0-10-2-0", 4}), kDemo, 11},
      // Hub ports 1 and 11 give different indexes, device port 11 is not split.
      {"hub port 1", u"0-0-1-2", u"", {{u"0-0", 12}, {u"0-0-1", 4}}, kGeneral, 4 + 2},
      {"hub port 11", u"0-0-11-2", u"", {{u"0-0", 12}, {u"0-0-11", 4}}, kGeneral, 44 + 2},
      {"device port 11", u"0-0-1-11", u"", {{u"0-0", 12}, {u"0-0-1", 12}}, kGeneral, 4 + 11},
      {"index in 8 bits", u"0-0-70-2", u"", {{u"0-0", 127}, {u"0-0-70", 4}}, kGeneral,
       (70 * 4 + 2) % 256},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so no type or port carries over from the one before.
    auto r = Record(c.path, c.serial, c.hubs);
    ClassifyBoard(*r);
    EXPECT_EQ(r->ConnectType, static_cast<std::int32_t>(c.type)) << c.name;
    EXPECT_EQ(r->UIPortIndex, c.port) << c.name;
  }
}

// A reset slot must look the same as a new one, so the start values are checked first on a new
// record and then again after ResetSlot.
TEST(BoardClass, StartValuesOfASlot) {
  NotifierDeviceRecord r;
  EXPECT_EQ(r.ConnectType, 2);
  EXPECT_EQ(r.UIPortIndex, 255);
  EXPECT_FALSE(r.DeviceHandle);
  platform::CopyToField(r.InstanceID, kTextChars, u"USB\\X");
  // Moved away from the start values first; otherwise the checks after the reset would pass even
  // if it did nothing.
  r.UIPortIndex = 3;
  r.ConnectType = 0;
  ResetSlot(r);
  EXPECT_TRUE(FieldText(r.InstanceID).empty());
  EXPECT_EQ(r.ConnectType, 2);
  EXPECT_EQ(r.UIPortIndex, 255);
  NotifierTables t;
  EXPECT_EQ(t.SelectedSlot, kNoSlot);
  EXPECT_EQ(t.NotifierDeviceTable.size(), 26u);
  EXPECT_EQ(t.DriveVolumeTable.size(), 26u);
}

}  // namespace
}  // namespace devnotifier
