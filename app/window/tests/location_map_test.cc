// The port-location map's rules: Auto Mode's hubs, order and file bytes, the
// manual save's keys, what a loaded value makes of a port, and the manual
// procedure's counters.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "window/location_map.h"

namespace qv::window {
namespace {

// A drive on `port` of the hub at `hub` (`ports` ports), with the root hub first.
LocateDrive On(const std::u16string& hub, int port, int ports,
               std::vector<HubView> above = {{u"1", 4}}) {
  LocateDrive d;
  d.topology = hub + u"-" + platform::FromUtf8(std::to_string(port));
  d.hubs = std::move(above);
  d.hubs.push_back({hub, ports});
  return d;
}

std::string Bytes(const char* text) { return text; }

TEST(AutoMap, TwoFourPortHubsSideBySide) {
  const std::string want = Bytes(
      "[PortLocationMapInfo]\r\nSkipPortCount=8\r\nLocatePortCount=8\r\n"
      "PortIndex1=1-2-0\r\nPortIndex2=1-2-1\r\nPortIndex3=1-2-2\r\nPortIndex4=1-2-3\r\n"
      "PortIndex5=1-3-0\r\nPortIndex6=1-3-1\r\nPortIndex7=1-3-2\r\nPortIndex8=1-3-3\r\n"
      "PortIndex9=0\r\nPortIndex10=0\r\nPortIndex11=0\r\nPortIndex12=0\r\n"
      "PortIndex13=0\r\nPortIndex14=0\r\nPortIndex15=0\r\nPortIndex16=0\r\n");
  // Either arrival order, one or several drives per hub.
  for (const auto& drives : {std::vector<LocateDrive>{On(u"1-2", 1, 4), On(u"1-3", 0, 4)},
                             std::vector<LocateDrive>{On(u"1-3", 3, 4), On(u"1-2", 2, 4), On(u"1-2", 0, 4)}}) {
    AutoMap m = BuildAutoMap(drives, 16);
    ASSERT_EQ(m.hubs.size(), 2u);
    EXPECT_EQ(LocationFileBytes(m.keys), want);
  }
}

TEST(AutoMap, HubsAndTheirBlocks) {
  struct Case {
    const char* name;
    std::vector<LocateDrive> drives;
    int n;
    std::vector<std::pair<std::u16string, int>> hubs;  // in order, lowered counts
  };
  const std::vector<HubView> chain = {{u"1", 4}, {u"1-2", 4}};
  const Case cases[] = {
      // A hub on port 0 of a collected hub: the parent's block loses one port.
      {"chained", {On(u"1-2", 1, 4), On(u"1-2-0", 2, 4, chain)}, 16, {{u"1-2", 3}, {u"1-2-0", 4}}},
      // The same in the other arrival order: the equal keys sort parent first.
      {"chained, child first", {On(u"1-2-0", 2, 4, chain), On(u"1-2", 1, 4)}, 16,
       {{u"1-2", 3}, {u"1-2-0", 4}}},
      // A 16-port hub with drives only on ports 10 and up keeps its hub.
      {"ports 10+", {On(u"1-4", 10, 16), On(u"1-4", 15, 16)}, 16, {{u"1-4", 16}}},
      // A hub on hub port 12: found by path parts, ordered after port 1's.
      {"hub on port 12", {On(u"1-4-12", 0, 4, {{u"1", 4}, {u"1-4", 16}}), On(u"1-4-1", 0, 4, {{u"1", 4}, {u"1-4", 16}})},
       32, {{u"1-4-1", 4}, {u"1-4-12", 4}}},
      // A drive straight on a root hub port: the root hub is its hub.
      {"root hub", {LocateDrive{u"1-3", {{u"1", 4}}}}, 16, {{u"1", 4}}},
  };
  for (const Case& c : cases) {
    AutoMap m = BuildAutoMap(c.drives, c.n);
    std::vector<std::pair<std::u16string, int>> got;
    for (const HubView& h : m.hubs) got.push_back({h.path, h.ports});
    EXPECT_EQ(got, c.hubs) << c.name;
  }
}

TEST(AutoMap, ChainedHubKeys) {
  AutoMap m = BuildAutoMap({On(u"1-2-0", 2, 4, {{u"1", 4}, {u"1-2", 4}}), On(u"1-2", 1, 4)}, 8);
  std::vector<std::pair<std::u16string, std::u16string>> want = {
      {u"SkipPortCount", u"1"},      {u"LocatePortCount", u"7"},    {u"PortIndex1", u"1-2-0"},
      {u"PortIndex2", u"1-2-1"},     {u"PortIndex3", u"1-2-2"},     {u"PortIndex4", u"1-2-0-0"},
      {u"PortIndex5", u"1-2-0-1"},   {u"PortIndex6", u"1-2-0-2"},   {u"PortIndex7", u"1-2-0-3"},
      {u"PortIndex8", u"0"}};
  EXPECT_EQ(m.keys, want);
}

TEST(AutoMap, LongPathsWithSaturatedKeysStillOrderByParts) {
  const std::u16string a = u"1-9-9-9-9-9-1", b = u"1-9-9-9-9-9-0";  // keys past 32 bits
  std::vector<HubView> above = {{u"1", 4}};
  AutoMap m = BuildAutoMap({On(a, 0, 4, above), On(b, 0, 4, above)}, 16);
  ASSERT_EQ(m.hubs.size(), 2u);
  EXPECT_EQ(m.hubs[0].path, b);
  EXPECT_EQ(m.hubs[1].path, a);
}

TEST(AutoMap, NoHubGivesNoKeys) {
  for (const auto& drives : {std::vector<LocateDrive>{}, std::vector<LocateDrive>{{u"", {}}},
                             std::vector<LocateDrive>{{u"1-2-3", {{u"1", 4}}}}}) {
    AutoMap m = BuildAutoMap(drives, 16);
    EXPECT_TRUE(m.hubs.empty());
    EXPECT_TRUE(m.keys.empty());
  }
}

TEST(SavedMap, CountsThenEachPortOrZero) {
  std::array<LocationEntry, kBoardPortsMax> table{};
  table[0] = {u"1-2-0", 0};
  table[2] = {u"1-2-2", 2};
  const std::string want =
      "[PortLocationMapInfo]\r\nSkipPortCount=1\r\nLocatePortCount=3\r\n"
      "PortIndex1=1-2-0\r\nPortIndex2=0\r\nPortIndex3=1-2-2\r\nPortIndex4=0\r\n";
  EXPECT_EQ(LocationFileBytes(SavedMapKeys(table, 4, 1, 3)), want);
}

TEST(LoadedValue, WhatAPortShows) {
  struct Case {
    std::u16string value;
    std::u16string path;
    bool numbered;
    int bitmap;
    bool released;
  };
  const std::u16string long_path = u"1-" + std::u16string(258, u'3');
  const Case cases[] = {
      {u"1-2-0", u"1-2-0", true, 0, true},
      {u"12", u"", false, kBitmapUnmapped, true},
      {u"0", u"", false, kBitmapUnmapped, false},
      {u"", u"", false, kBitmapUnmapped, false},
      {long_path, long_path, true, 0, true},
  };
  for (const Case& c : cases) {
    LoadedPort p = InterpretLocationValue(c.value, 3);
    EXPECT_EQ(p.path, c.path) << platform::ToUtf8(c.value);
    EXPECT_EQ(p.numbered, c.numbered) << platform::ToUtf8(c.value);
    EXPECT_EQ(p.bitmap, c.bitmap) << platform::ToUtf8(c.value);
    EXPECT_EQ(p.released, c.released) << platform::ToUtf8(c.value);
  }
}

TEST(LocateProcedure, RecordsEachSocketOnceSkipsAndStopsAtTheEnd) {
  LocateProcedure lp;
  lp.Start(4);
  EXPECT_TRUE(lp.active());
  EXPECT_EQ(lp.Arrival(u"1-2-0"), 0);
  EXPECT_EQ(lp.Arrival(u"1-2-0"), -1);  // the same socket again
  EXPECT_EQ(lp.Skip(), 1);
  EXPECT_EQ(lp.Arrival(u"1-2-2"), 2);
  EXPECT_EQ(lp.Arrival(u""), -1);
  EXPECT_EQ(lp.Arrival(u"1-2-3"), 3);
  EXPECT_TRUE(lp.AllDone());
  // Past the last port: nothing recorded, nothing skipped, the table unchanged.
  EXPECT_EQ(lp.Arrival(u"1-3-0"), -1);
  EXPECT_EQ(lp.Skip(), -1);
  EXPECT_EQ(lp.located(), 4);
  EXPECT_EQ(lp.skipped(), 1);
  EXPECT_EQ(lp.table()[1].path, u"");
  EXPECT_EQ(lp.table()[3].path, u"1-2-3");
  EXPECT_EQ(lp.Tick(), 0);
}

TEST(LocateProcedure, BlinksTheNextPortAndRestartsClean) {
  LocateProcedure lp;
  lp.Start(2);
  EXPECT_EQ(lp.Tick(), kBitmapBlinkA);
  EXPECT_EQ(lp.Tick(), kBitmapBlinkB);
  EXPECT_EQ(lp.Tick(), kBitmapBlinkA);
  lp.Arrival(u"1-1");
  lp.Start(2);
  EXPECT_EQ(lp.located(), 0);
  EXPECT_EQ(lp.table()[0].path, u"");
  EXPECT_EQ(lp.Arrival(u"1-1"), 0);
}

}  // namespace
}  // namespace qv::window
