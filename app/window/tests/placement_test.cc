// The placement rules as a table: each case a board, the devices PortSentry
// reports, and where they end up.
#include "window/placement.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::window {
namespace {

// Checks in table form which port a drive is given. Dev builds a device record, P and R write the
// expected steps, and each row fills a fresh PlacementInput that PlanPlacement turns into a plan.
// The plan's steps are compared in order, and some rows also inspect its hub layout or result.
// Rows marked D leave the location mode at its default, H rows use mode 1, and L rows use modes 2
// and 3. A row carries the whole state it needs, so rows can be added or moved freely.
DeviceView Dev(const std::u16string& id, const std::u16string& topo, int connect, int port,
               bool tag = false) {
  DeviceView v;
  v.instance_id = id;
  v.topology = topo;
  v.device_handle = u"\\\\?\\usbstor#" + id;
  v.connect_type = connect;
  v.ui_port = port;
  v.tag_valid = tag;
  // A drive on a 4-port hub at its path less the last number.
  std::size_t dash = topo.rfind(u'-');
  // The path 0-0-1-2 gives the chain 0-0, 0-0-1, with the drive's own hub last. A path with no
  // dash, such as 7, leaves the chain empty, which the row about a missing parent depends on.
  if (dash != std::u16string::npos) {
    v.hubs.push_back({u"0-0", 4});  // the root hub comes first in the chain
    v.hubs.push_back({topo.substr(0, dash), 4});
  }
  return v;
}

using Steps = std::vector<PlacementStep>;
PlacementStep P(int port, int slot) { return {PlacementStep::kPlace, port, slot}; }
// A reset concerns a port alone, so its slot is -1, which no snapshot index can equal.
PlacementStep R(int port) { return {PlacementStep::kReset, port, -1}; }

// The types arrive in reverse order of precedence at rising slots: 2 in slot 5 beats 3 in slot 3,
// then 1 in slot 9 beats both. Taking the first occupied slot would keep answering 3. An empty
// snapshot gives 0.
TEST(DominantConnectType, SortingThenDemoThenFirst) {
  std::array<DeviceView, kSlots> s{};
  EXPECT_EQ(DominantConnectType(s), 0);
  s[3] = Dev(u"A", u"0-0-1", 3, 0);
  EXPECT_EQ(DominantConnectType(s), 3);
  s[5] = Dev(u"B", u"0-0-2", 2, 1);
  EXPECT_EQ(DominantConnectType(s), 2);
  s[9] = Dev(u"C", u"0-0-3", 1, 2);
  EXPECT_EQ(DominantConnectType(s), 1);
}

// One row of the table. The check is optional; its empty default must be tested before the call,
// because calling an empty std::function throws.
struct Case {
  const char* name;
  std::function<void(PlacementInput&)> setup;
  Steps steps;
  std::function<void(const PlacementPlan&)> check = {};
};

TEST(PlanPlacement, Rules) {
  const Case cases[] = {
      {"D: a drive goes to PortSentry's port",
       [](PlacementInput& in) { in.snapshot[0] = Dev(u"A", u"0-0-1-2", 3, 6); }, {P(6, 0)}},
      {"D: a demo-board drive waits while a sorting-board drive is there",
       [](PlacementInput& in) {
         // Type 1 is dominant here, so the type 2 drive gets no step although port 6 is free.
         in.snapshot[0] = Dev(u"A", u"0-0-1-2", 2, 6);
         in.snapshot[1] = Dev(u"B", u"0-0-1-3", 1, 7);
       },
       {P(7, 1)}},
      {"D: an entry of another connect type is reset, unless it runs",
       [](PlacementInput& in) {
         in.snapshot[0] = Dev(u"B", u"0-0-1-3", 1, 7);
         in.ports[2] = Dev(u"X", u"0-0-2", 2, 2);
         in.ports[3] = Dev(u"Y", u"0-0-3", 2, 3);
         // State 3 means running: port 3 holds the same foreign type as port 2 but gets no reset.
         in.port_state[3] = 3;
       },
       {R(2), P(7, 0)}},
      {"D: a drive whose port moved leaves its old port",
       [](PlacementInput& in) {
         // The drive sits on port 6 but now reports port 9. The reset of 6 must come before the
         // placement on 9, or the drive would hold two ports for a moment.
         in.snapshot[0] = Dev(u"A", u"0-0-1-2", 3, 9);
         in.ports[6] = Dev(u"A", u"0-0-1-2", 3, 6);
       },
       {R(6), P(9, 0)}},
      {"D: a running port keeps its drive",
       [](PlacementInput& in) {
         in.snapshot[0] = Dev(u"A", u"0-0-1-2", 3, 9);
         in.ports[6] = Dev(u"A", u"0-0-1-2", 3, 6);
         // While port 6 runs, the whole move is held back: neither the reset nor the placement is
         // planned.
         in.port_state[6] = 3;
       },
       {}},
      {"D: a valid tag decides, the mapping does not place it",
       [](PlacementInput& in) { in.snapshot[0] = Dev(u"A", u"0-0-1-2", 3, 6, true); }, {}},
      {"D: a port with a result is not taken",
       [](PlacementInput& in) {
         in.snapshot[0] = Dev(u"A", u"0-0-1-2", 3, 6);
         in.port_state[6] = 2;
       },
       {}},
      {"D: a port beyond the board is not placed",
       [](PlacementInput& in) { in.snapshot[0] = Dev(u"A", u"0-0-1-2", 3, 20); }, {}},
      {"D: the path the job recorded for a port wins",
       [](PlacementInput& in) {
         in.snapshot[0] = Dev(u"A", u"0-0-1-2", 3, 6);
         // The recorded path equals the drive's topology, so index 11 overrides the reported port
         // 6.
         in.topology_hs[11] = u"0-0-1-2";
       },
       {P(11, 0)}},
      {"H: the first drive on a 4-port hub reserves a block and lands on its hub port",
       [](PlacementInput& in) {
         in.location_mode = 1;
         // The block starts at port 0 and the drive's last number is 1, so it lands on 0 + 1 = 1.
         // Its reported port 0 plays no part.
         in.snapshot[0] = Dev(u"A", u"0-0-1-1", 3, 0);
       },
       {P(1, 0)},
       [](const PlacementPlan& p) {
         EXPECT_EQ(p.hub_layout[0], u"0-0-1-0");
         EXPECT_EQ(p.hub_layout[1], u"0-0-1-1");
         EXPECT_EQ(p.hub_layout[2], u"0-0-1-2");
         EXPECT_EQ(p.hub_layout[3], u"0-0-1-3");
         EXPECT_TRUE(p.hub_layout[4].empty());
       }},
      {"H: a second drive on port 2 of the same hub lands on the block's third port",
       [](PlacementInput& in) {
         in.location_mode = 1;
         for (int i = 0; i < 4; ++i) in.hub_layout[i] = u"0-0-1-" + std::u16string(1, u'0' + i);
         in.ports[1] = Dev(u"A", u"0-0-1-1", 3, 1);
         in.snapshot[0] = Dev(u"A", u"0-0-1-1", 3, 1);
         // The path matches the layout entry at index 2, so B goes there and not to its reported
         // port 5. A is already in place and yields no step.
         in.snapshot[1] = Dev(u"B", u"0-0-1-2", 3, 5);
       },
       {P(2, 1)}},
      {"H: a second hub gets the next block",
       [](PlacementInput& in) {
         in.location_mode = 1;
         for (int i = 0; i < 4; ++i) in.hub_layout[i] = u"0-0-1-" + std::u16string(1, u'0' + i);
         in.snapshot[0] = Dev(u"B", u"0-0-2-0", 3, 5);
       },
       {P(4, 0)},
       [](const PlacementPlan& p) { EXPECT_EQ(p.hub_layout[7], u"0-0-2-3"); }},
      {"H: a block that would run past the board ends at its last port",
       [](PlacementInput& in) {
         in.location_mode = 1;
         in.board_ports = 8;
         // Six entries are taken, so the new block starts at 6 and two of its four ports fit on a
         // board of 8. Hub port 1 gives 6 + 1 = 7, the last valid port.
         for (int i = 0; i < 6; ++i) in.hub_layout[i] = u"0-0-9-" + std::u16string(1, u'0' + i);
         in.snapshot[0] = Dev(u"B", u"0-0-2-1", 3, 5);
       },
       {P(7, 0)},
       [](const PlacementPlan& p) {
         EXPECT_EQ(p.hub_layout[6], u"0-0-2-0");
         EXPECT_EQ(p.hub_layout[7], u"0-0-2-1");
         for (int i = 8; i < kBoardPortsMax; ++i) EXPECT_TRUE(p.hub_layout[i].empty()) << i;
       }},
      {"H: a drive whose hub port lies past the board's end is not placed",
       [](PlacementInput& in) {
         in.location_mode = 1;
         in.board_ports = 8;
         for (int i = 0; i < 6; ++i) in.hub_layout[i] = u"0-0-9-" + std::u16string(1, u'0' + i);
         // Hub port 3 would be 6 + 3 = 9 on a board of 8, so no step follows, yet the part of the
         // block that fits is still reserved.
         in.snapshot[0] = Dev(u"B", u"0-0-2-3", 3, 5);
       },
       {},
       [](const PlacementPlan& p) {
         EXPECT_EQ(p.hub_layout[7], u"0-0-2-1");
         EXPECT_TRUE(p.hub_layout[8].empty());
       }},
      {"H: a block size from the settings skips hub ports not below it",
       [](PlacementInput& in) {
         in.location_mode = 1;
         // A block of 2 covers hub ports 0 and 1. The drive is on hub port 3, so it stays unplaced
         // although its hub is in the layout.
         in.hub_block = 2;
         in.hub_layout[0] = u"0-0-1-0";
         in.hub_layout[1] = u"0-0-1-1";
         in.snapshot[0] = Dev(u"B", u"0-0-1-3", 3, 5);
       },
       {}},
      {"H: a drive gone from the snapshot leaves its port and its layout entry",
       [](PlacementInput& in) {
         in.location_mode = 1;
         in.hub_layout[0] = u"0-0-1-0";
         in.hub_layout[1] = u"0-0-1-1";
         // The reset of port 0 is expected twice, and the comparison counts both. Entry 1, whose
         // port held no drive, stays reserved.
         in.ports[0] = Dev(u"Gone", u"0-0-1-0", 3, 0);
       },
       {R(0), R(0)},
       [](const PlacementPlan& p) {
         EXPECT_TRUE(p.hub_layout[0].empty());
         EXPECT_EQ(p.hub_layout[1], u"0-0-1-1");
       }},
      {"H: a path without a parent ends the pass",
       [](PlacementInput& in) {
         in.location_mode = 1;
         in.snapshot[0] = Dev(u"A", u"7", 3, 0);
       },
       {},
       [](const PlacementPlan& p) { EXPECT_EQ(p.result, 0); }},
      {"mode 4: each device path gets a port of its own",
       [](PlacementInput& in) {
         in.location_mode = 4;
         // The last number 3 is not used as an offset here: the whole path takes the first free
         // entry, so the drive lands on port 0.
         in.snapshot[0] = Dev(u"A", u"0-0-1-3", 3, 0);
         in.snapshot[1] = Dev(u"B", u"0-0-2-1", 3, 0);
       },
       {P(0, 0)},
       [](const PlacementPlan& p) {
         EXPECT_EQ(p.hub_layout[0], u"0-0-1-3");
         EXPECT_TRUE(p.hub_layout[1].empty());  // one placement per pass
       }},
      {"L: the location map decides",
       [](PlacementInput& in) {
         in.location_mode = 2;
         // Entries are matched by path, while the steps follow the snapshot's order: slot 0
         // matches this entry and goes to 4, then slot 1 goes to 12.
         in.location[0] = {u"0-0-1-3", 12};
         in.location[1] = {u"0-0-1-2", 4};
         in.snapshot[0] = Dev(u"A", u"0-0-1-2", 3, 0);
         in.snapshot[1] = Dev(u"B", u"0-0-1-3", 3, 0);
       },
       {P(4, 0), P(12, 1)}},
      {"L: a busy port is not taken, a tagged drive not placed",
       [](PlacementInput& in) {
         in.location_mode = 3;
         in.location[0] = {u"0-0-1-3", 12};
         in.location[1] = {u"0-0-1-2", 4};
         in.port_state[12] = 1;
         in.snapshot[0] = Dev(u"A", u"0-0-1-2", 3, 0, true);
         in.snapshot[1] = Dev(u"B", u"0-0-1-3", 3, 0);
       },
       {}},
  };
  for (const Case& c : cases) {
    PlacementInput in;
    c.setup(in);
    PlacementPlan plan = PlanPlacement(in);
    EXPECT_EQ(plan.steps, c.steps) << c.name;
    if (c.check) {
      // The checks do not print the row's name themselves, so the trace adds it to their failures.
      SCOPED_TRACE(c.name);
      c.check(plan);
    }
  }
}

}  // namespace
}  // namespace qv::window
