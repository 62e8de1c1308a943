/*
 * Checks the connect type and UI port that BoardPortMapper gives a device record, using a table of
 * layouts with expected numbers. Each case describes the record's path, its hub's serial, the
 * chain of hubs above it and the header settings; the parameterized test builds these structures,
 * runs the mapper once and compares the result. Some cases also fill shared slots, because mapping
 * one record can renumber devices that are already in the table. Two further tests cover the steps
 * the numbering rests on: the sort key that orders hubs, and the hub and port indexes taken from a
 * path.
 */
#include "board_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"

namespace portsentry {
namespace {

// One entry of a record's hub chain. The defaults describe an external 4-port high-speed hub; the
// layouts mark a root hub with speed 255 and zero ids.
struct Hub {
  std::u16string_view path;
  std::uint8_t ports = 4;
  std::uint8_t speed = 2;
  std::uint16_t vid = 0x05E3;
  std::uint16_t pid = 0x0608;
  std::u16string_view name = {};  // empty: "HUB(" + path + ")"
};

// The header fields that change the numbering. With `header` false the mapper gets a null header,
// and the other members have no effect.
struct Settings {
  bool header = true;
  std::uint8_t ports_per_board = 0;
  int reverse = 0;
  int customer_2x4 = 0;
  int no_serial = 0;
};

// A shared slot as it is before the mapper runs (`path`, `connect_type`) and the type and port
// expected afterwards.
struct Slot {
  std::u16string_view path;
  std::int32_t connect_type;
  std::uint8_t want_type;
  std::uint8_t want_port;
};

// `serial` is that of the hub the device is plugged into. The order of `chain` is free: one case
// lists 0-0-3 ahead of 0-0-10 to show that general hubs are sorted by key.
struct Case {
  const char* what;
  Settings settings;
  std::u16string_view path;
  std::u16string_view serial;
  std::vector<Hub> chain;
  std::int32_t want_type;
  std::uint8_t want_port;
  std::vector<Slot> shared = {};
  std::u16string_view hub_name = {};  // empty: the own hub's generated name
};

// Building the name from the path gives every hub in a layout its own name, so that a record can
// be tied to its hub by name.
std::u16string NameOf(const Hub& h) {
  return h.name.empty() ? u"HUB(" + std::u16string(h.path) + u")" : std::u16string(h.name);
}

// A non-empty instance ID makes the slot count as occupied. The indexes are derived last because
// they are read from the TopologyPath field.
void SetPath(UsbDeviceRecord& r, std::u16string_view path, const std::u16string& id) {
  platform::CopyToField(r.InstanceID, kPathChars, id);
  platform::CopyToField(r.TopologyPath, kPathChars, path);
  DerivePortIndexes(r);
}

// Hubs for the layouts below.
const std::vector<Hub> kDemo = {{u"0-0", 4, 255, 0, 0}, {u"0-0-0"},   {u"0-0-0-0"},
                                {u"0-0-0-1"},           {u"0-0-0-2"}, {u"0-0-0-3"}};
// SuperSpeed hubs sit on root ports 0 and 1, high-speed hubs on 2 and 3, and each pair is counted
// from 0. So port 2 of 0-0-1 is 1*4+2 = 6, and port 1 of 0-0-3 is 1*4+1 = 5, not 13.
const std::vector<Hub> kCustomer = {{u"0-0", 4, 255, 0, 0},
                                    {u"0-0-0", 4, 3, 0x05E3, 0x0612},
                                    {u"0-0-1", 4, 3, 0x05E3, 0x0612},
                                    {u"0-0-2", 4, 2, 0x05E3, 0x0610},
                                    {u"0-0-3", 4, 2, 0x05E3, 0x0610}};

// Ports worked out by hand from the board rules.
const Case kCases[] = {
    {"sorting board ZT03 port 2: 4*2+2", {}, u"0-0-1-2", u"ZT03", {}, SORTING_BOARD, 10},
    {"sorting board 01 port 3", {}, u"0-0-1-3", u"01", {}, SORTING_BOARD, 3},
    {"sorting board reversed on a 4-port hub: 4*2+4-2-1",
     {.reverse = 1},
     u"0-0-1-2",
     u"ZT03",
     {{u"0-0-1"}},
     SORTING_BOARD,
     9},
    {"reversed past the hub's ports falls off the board",
     {.reverse = 1},
     u"0-0-1-5",
     u"ZT01",
     {{u"0-0-1"}},
     SORTING_BOARD,
     kNoUIPort},
    {"board 8 port 3 is 31 on a 32-port board",
     {.ports_per_board = 32},
     u"0-0-1-3",
     u"08",
     {},
     SORTING_BOARD,
     31},
    {"board 8 port 3 is past a 16-port board",
     {.ports_per_board = 16},
     u"0-0-1-3",
     u"08",
     {},
     SORTING_BOARD,
     kNoUIPort},
    {"lower-case zt03 is no sorting board: 4*1+2", {}, u"0-0-1-2", u"zt03", {}, GENERAL_HUB, 6},
    {"serial 3 is no sorting board", {}, u"0-0-1-2", u"3", {}, GENERAL_HUB, 6},
    {"default 4*5+3 = 23 modulo 16", {.ports_per_board = 16}, u"0-0-5-3", u"", {}, GENERAL_HUB, 7},
    {"default without PortsPerBoard: no modulo", {}, u"0-0-5-3", u"", {}, GENERAL_HUB, 23},
    {"no header: defaults only", {.header = false}, u"0-0-5-3", u"", {}, GENERAL_HUB, 23},
    {"hub port 11 differs from hub port 1: 4*11+2 = 46 modulo 16",
     {.ports_per_board = 16},
     u"0-0-11-2",
     u"",
     {},
     GENERAL_HUB,
     14},
    {"hub port 11 without PortsPerBoard is off the tables",
     {},
     u"0-0-11-2",
     u"",
     {},
     GENERAL_HUB,
     kNoUIPort},
    {"device port 11 on a root hub: 4*0+11", {}, u"0-0-11", u"", {}, GENERAL_HUB, 11},
    {"customer SuperSpeed hub 2 port 2: 1*4+2",
     {.customer_2x4 = 1},
     u"0-0-1-2",
     u"",
     kCustomer,
     SORTING_BOARD,
     6},
    {"customer high-speed hub 2 port 1: 1*4+1",
     {.customer_2x4 = 1},
     u"0-0-3-1",
     u"",
     kCustomer,
     SORTING_BOARD,
     5},
    {"without the 2x4 setting a 4-port root hub with four hubs is a demo hub: "
     "4*3+1",
     {},
     u"0-0-3-1",
     u"",
     kCustomer,
     DEMO_BOARD,
     13},
    {"demo hub, sub hub 2 port 3: 16*0+4*2+3", {}, u"0-0-0-2-3", u"", kDemo, DEMO_BOARD, 11},
    {"demo hub, path ending in 4 is a demo port: 8+4",
     {},
     u"0-0-0-2-4",
     u"",
     kDemo,
     DEMO_BOARD,
     12},
    {"demo hub, path ending in 5 is numbered as a general hub",
     {},
     u"0-0-0-2-5",
     u"",
     kDemo,
     GENERAL_HUB,
     5},
    {"demo board renumbers shared slots behind it, not sorting-board ones",
     {},
     u"0-0-0-2-3",
     u"",
     kDemo,
     DEMO_BOARD,
     11,
     {{u"0-0-0-1-0", GENERAL_HUB, DEMO_BOARD, 4},
      {u"0-0-0-3-1", SORTING_BOARD, SORTING_BOARD, 99}}},
    {"general hubs 1-0-3 and 1-0-3-2: the first counts 3 ports, the second "
     "follows",
     {},
     u"1-0-3-2-1",
     u"",
     {{u"1-0", 4, 255, 0, 0}, {u"1-0-3"}, {u"1-0-3-2"}},
     GENERAL_HUB,
     4,
     {{u"1-0-3-0", GENERAL_HUB, GENERAL_HUB, 0}, {u"1-0-3-3", GENERAL_HUB, GENERAL_HUB, 3}}},
    {"general hubs 1-0-3 and 1-0-3-0 (equal padded keys) are both numbered",
     {},
     u"1-0-3-0-2",
     u"",
     {{u"1-0", 4, 255, 0, 0}, {u"1-0-3"}, {u"1-0-3-0"}},
     GENERAL_HUB,
     5,
     {{u"1-0-3-1", GENERAL_HUB, GENERAL_HUB, 1}}},
    {"general hubs on root ports 2 and 11: keys 20 and 11 put port 11 first",
     {},
     u"0-0-11-0",
     u"",
     {{u"0-0", 12, 255, 0, 0}, {u"0-0-2"}, {u"0-0-11"}},
     GENERAL_HUB,
     0,
     {{u"0-0-2-1", GENERAL_HUB, GENERAL_HUB, 5}}},
    {"general hubs 0-0-10-2 behind 0-0-10 and 0-0-3: keys 1000, 1002, 3000",
     {},
     u"0-0-3-1",
     u"",
     {{u"0-0", 12, 255, 0, 0}, {u"0-0-3"}, {u"0-0-10-2"}, {u"0-0-10"}},
     GENERAL_HUB,
     8,
     {{u"0-0-10-0", GENERAL_HUB, GENERAL_HUB, 0}, {u"0-0-10-2-3", GENERAL_HUB, GENERAL_HUB, 6}}},
    {"three general hubs in a row: 3+8 modulo 8",
     {.ports_per_board = 8},
     u"0-0-3-3",
     u"",
     {{u"0-0", 4, 255, 0, 0}, {u"0-0-1"}, {u"0-0-2"}, {u"0-0-3"}},
     GENERAL_HUB,
     3,
     {{u"0-0-1-0", GENERAL_HUB, GENERAL_HUB, 0}, {u"0-0-2-1", GENERAL_HUB, GENERAL_HUB, 5}}},
    {"no-serial numbering: 4-port external hubs only (7-port and root hubs "
     "left out)",
     {.no_serial = 1},
     u"0-0-2-1",
     u"",
     {{u"0-0", 4, 255, 0, 0}, {u"0-0-0"}, {u"0-0-1", 7}, {u"0-0-2"}},
     GENERAL_HUB,
     5},
};

// Each dash is read as the digit 0, and zeros are added on the right up to `width` characters. So
// 1-0-3 at width 7 becomes 1000300, the same key that 1-0-3-0 has. A two-digit port moves the
// digits: at width 6, 0-0-11 gives 11 and 0-0-2 gives 20, which puts port 11 first. Values beyond
// 32 bits stop at 4294967295 and do not wrap.
TEST(HubSortKey, ReadsThePaddedPathAsADecimalNumber) {
  struct KeyCase {
    std::u16string_view path;
    std::size_t width;
    std::uint32_t key;
  } cases[] = {
      {u"1-0-3", 7, 1000300u},       {u"1-0-3-2", 7, 1000302u},
      {u"0-0-11", 6, 11u},           {u"0-0-2", 6, 20u},
      {u"9-9-9-9-9-9", 11, 4294967295u},  // saturates
      {u"4-2-9-4-9", 9, 402090409u}, {u"", 3, 0u},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(HubSortKey(c.path, c.width), c.key) << platform::ToUtf8(c.path);
}

class BoardPortCases : public ::testing::TestWithParam<Case> {};

// General hubs are numbered in key order, and a hub with another hub behind it counts one port
// less. With 0-0-10, 0-0-10-2 and 0-0-3, the first hub counts 3 ports, so 0-0-10-2 starts at 3 and
// its port 3 is 6. That hub counts 4, so 0-0-3 starts at 7 and its port 1 is 8.
TEST_P(BoardPortCases, GiveTheHandComputedPort) {
  const Case& c = GetParam();
  auto record = std::make_unique<UsbDeviceRecord>();
  ClearDeviceRecord(*record);
  SetPath(*record, c.path, u"USB\\VID_13FE&PID_6300\\RECORD");
  platform::CopyToField(record->HubSerial, kPathChars, c.serial);
  record->TotalNumberOfHub = static_cast<std::uint8_t>(c.chain.size());
  for (std::size_t i = 0; i < c.chain.size(); ++i) {
    HubChainEntry& e = record->HubChain[i];
    platform::CopyToField(e.HubName, kPathChars, NameOf(c.chain[i]));
    platform::CopyToField(e.TopologyPath, kPathChars, c.chain[i].path);
    e.NumberOfPorts = c.chain[i].ports;
    e.Speed = c.chain[i].speed;
    e.DeviceDescriptor.idVendor = c.chain[i].vid;
    e.DeviceDescriptor.idProduct = c.chain[i].pid;
    // The device's own hub is the chain entry whose path equals the device path without its last
    // part: 0-0-1 for 0-0-1-2. When no entry matches, HubName stays empty.
    if (c.chain[i].path == std::u16string_view(c.path).substr(0, c.path.rfind(u'-')))
      platform::CopyToField(record->HubName, kPathChars, NameOf(c.chain[i]));
  }
  SharedDeviceTableHeader header{};
  header.PortsPerBoard = c.settings.ports_per_board;
  header.ReverseSortingBoardPortIndex = c.settings.reverse;
  header.bTarnwellCustom_2x4Hub = c.settings.customer_2x4;
  header.bNoSerialSortingBoard = c.settings.no_serial;
  auto shared = std::make_unique<UsbDeviceRecord[]>(kDeviceTableSlots);
  // Clearing marks every slot free, with kNoUIPort as its port; the last loop relies on that
  // value.
  for (int i = 0; i < kDeviceTableSlots; ++i) ClearDeviceRecord(shared[i]);
  for (std::size_t i = 0; i < c.shared.size(); ++i) {
    // The index goes into the ID as a single character, so the IDs differ from each other and from
    // that of the record under test.
    SetPath(shared[i], c.shared[i].path,
            u"USB\\VID_13FE&PID_6300\\S" + std::u16string(1, u'0' + i));
    shared[i].ConnectType = c.shared[i].connect_type;
    // A start value that no case expects as a computed port. A slot that still has 99 was not
    // renumbered, as the sorting-board slot in the demo case must show.
    shared[i].UIPortIndex = 99;
  }

  // The constructor does all the work: it writes to the record and to the shared slots, so the
  // temporary is not kept.
  BoardPortMapper(*record, c.settings.header ? &header : nullptr,
                  {shared.get(), static_cast<std::size_t>(kDeviceTableSlots)});

  EXPECT_EQ(record->ConnectType, c.want_type);
  EXPECT_EQ(record->UIPortIndex, c.want_port);
  for (std::size_t i = 0; i < c.shared.size(); ++i) {
    EXPECT_EQ(shared[i].ConnectType, c.shared[i].want_type) << "shared " << i;
    EXPECT_EQ(shared[i].UIPortIndex, c.shared[i].want_port) << "shared " << i;
  }
  for (int i = static_cast<int>(c.shared.size()); i < kDeviceTableSlots; ++i)
    EXPECT_EQ(shared[i].UIPortIndex, kNoUIPort) << "free slot " << i;  // free slots untouched
}

// Test names may not contain spaces or punctuation, so the index is used and not `what`. Counting
// starts at 0: Case0 is the ZT03 board.
INSTANTIATE_TEST_SUITE_P(Boards, BoardPortCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "Case" + std::to_string(info.index);
                         });

// Ports may have two digits, so 0-0-1-11 and 0-0-11-1 must not give the same pair. A path with one
// part has hub 0. A malformed path gives 0 for both: 0--1 does not yield device 1.
TEST(PortIndexes, ComeFromTheLastTwoComponentsOfThePath) {
  struct {
    std::u16string_view path;
    int hub, device;
  } cases[] = {{u"1-0-2-11", 2, 11}, {u"0-0-12-3", 12, 3}, {u"0-0-4", 0, 4},
               {u"0-0-1-11", 1, 11}, {u"0-0-11-1", 11, 1}, {u"7", 0, 7},
               {u"", 0, 0},          {u"0--1", 0, 0},      {u"0-0-x", 0, 0}};
  for (const auto& c : cases) {
    UsbDeviceRecord r;
    ClearDeviceRecord(r);
    platform::CopyToField(r.TopologyPath, kPathChars, c.path);
    DerivePortIndexes(r);
    EXPECT_EQ(r.HubPortIndex, c.hub) << platform::ToUtf8(c.path);
    EXPECT_EQ(r.DevicePortIndex, c.device) << platform::ToUtf8(c.path);
  }
}

}  // namespace
}  // namespace portsentry
