/*
 * Works out which port of a multi-port board a device sits on, from its topology path, its hub's
 * serial and its hub chain. BoardPortMapper sets a general default and then tries the sorting
 * board, the customer hubs when enabled and the demo board, ending at the first that places the
 * device; general numbering is the last resort. The device and hub port indexes must be derived
 * from the path beforehand, since the formulas build on them. The demo and general steps also
 * renumber shared slots, so a call can change records other than the one passed in.
 */
#include "board_port.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/text.h"

namespace portsentry {
namespace {

// The position gives the board number, taken modulo 8: "03" at 2 and "ZT03" at 10 both mean board
// 2. The order must therefore be kept.
constexpr std::array<std::u16string_view, 16> kSortingBoardSerials = {
    u"01",   u"02",   u"03",   u"04",   u"05",   u"06",   u"07",   u"08",
    u"ZT01", u"ZT02", u"ZT03", u"ZT04", u"ZT05", u"ZT06", u"ZT07", u"ZT08"};

constexpr std::uint16_t kCustomerHubVid = 0x05E3;
constexpr std::uint16_t kCustomerSuperSpeedPid = 0x0612;
constexpr std::uint16_t kCustomerHighSpeedPid = 0x0610;

// The result is a view into the record's field, so it changes when the field is written.
std::u16string_view Text(const char16_t* field) { return platform::FieldText(field, kPathChars); }

bool BeginsWith(std::u16string_view p, std::u16string_view q) {
  return p.size() >= q.size() && p.substr(0, q.size()) == q;
}

// P minus its last component: the path of the hub the device at P sits on.
std::u16string_view OwnHubPath(std::u16string_view path) {
  // "0-0-2-1" gives "0-0-2"; a path without a dash has no hub and gives an empty view.
  const std::size_t dash = path.rfind(u'-');
  return dash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, dash);
}

bool IsOwnHub(std::u16string_view hub, std::u16string_view device) {
  // The empty test keeps a blank chain entry from matching a device whose path has no dash, as
  // both would be empty.
  return !hub.empty() && OwnHubPath(device) == hub;
}

// Board settings of the header; all zero without one.
struct Board {
  explicit Board(const SharedDeviceTableHeader* h) : header(h) {}
  const SharedDeviceTableHeader* header;
  // Without a header this is 0 and the switches below are false, so kMaxBoardPorts alone limits
  // the index.
  int ports_per_board() const { return header ? header->PortsPerBoard : 0; }
  bool reverse() const { return header && header->ReverseSortingBoardPortIndex == 1; }
  bool customer_2x4() const { return header && header->bTarnwellCustom_2x4Hub == 1; }
  bool no_serial() const { return header && header->bNoSerialSortingBoard == 1; }

  // An index on the board, or kNoUIPort when it falls off it.
  std::uint8_t Bounded(int index) const {
    // With PortsPerBoard 8 an index of 7 stands and 8 becomes kNoUIPort.
    const int size = ports_per_board() != 0 ? ports_per_board() : kMaxBoardPorts;
    return index >= 0 && index < std::min(size, kMaxBoardPorts) ? static_cast<std::uint8_t>(index)
                                                                : kNoUIPort;
  }
  // The general numbering: taken modulo PortsPerBoard when that is set.
  std::uint8_t Reduced(int index) const {
    // With PortsPerBoard 16, index 18 becomes 2, so a further board starts again at its first
    // port.
    if (ports_per_board() != 0 && index >= ports_per_board()) index %= ports_per_board();
    return Bounded(index);
  }
};

std::span<const HubChainEntry> Chain(const UsbDeviceRecord& r) {
  // The stored count is capped so that the span cannot run past the array.
  return {r.HubChain, std::min<std::size_t>(r.TotalNumberOfHub, kMaxHubChain)};
}

bool SortingBoard(UsbDeviceRecord& r, const Board& board) {
  const std::u16string_view serial = Text(r.HubSerial);
  for (std::size_t i = 0; i < kSortingBoardSerials.size(); ++i) {
    if (serial != kSortingBoardSerials[i]) continue;
    const int b = static_cast<int>(i % 8);
    // Each board takes four indexes: device port 3 on board 2 gives 4 * 2 + 3 = 11.
    int index = 4 * b + r.DevicePortIndex;
    if (board.reverse()) {
      for (const HubChainEntry& e : Chain(r)) {
        if (Text(e.HubName) != Text(r.HubName)) continue;
        // Counts from the hub's far end: with 4 ports, device port 0 becomes 3 and port 3 becomes
        // 0 within the board. If the hub is not in the chain, the forward index stays.
        index = 4 * b + e.NumberOfPorts - r.DevicePortIndex - 1;
        break;
      }
    }
    r.ConnectType = SORTING_BOARD;
    r.UIPortIndex = board.Bounded(index);
    // A known serial settles the matter even when the index falls off the board; the port is then
    // kNoUIPort and no other scheme is tried.
    return true;
  }
  return false;
}

// Counts the hubs of the given speed and product that come before the device's own hub in the
// chain. On the second such hub, with 4 ports, device port 1 gives 1 * 4 + 1 = 5. The record is
// written only on a match.
bool CustomerHubs(UsbDeviceRecord& r, const Board& board, std::uint8_t speed, std::uint16_t pid) {
  int position = 0;
  for (const HubChainEntry& e : Chain(r)) {
    if (e.Speed != speed || e.DeviceDescriptor.idVendor != kCustomerHubVid ||
        e.DeviceDescriptor.idProduct != pid)
      continue;
    if (IsOwnHub(Text(e.TopologyPath), Text(r.TopologyPath))) {
      r.ConnectType = SORTING_BOARD;
      r.UIPortIndex = board.Bounded(position * e.NumberOfPorts + r.DevicePortIndex);
      return true;
    }
    ++position;
  }
  return false;
}

// Hubs with four hubs on their ports, listed one after the other in the chain.
std::vector<std::u16string> DemoHubs(const UsbDeviceRecord& r) {
  std::vector<std::u16string> hubs;
  // Runs over the whole array rather than the counted part, so unused entries must have an empty
  // path.
  for (int c = 0; c < kMaxHubChain; ++c) {
    const std::u16string_view candidate = Text(r.HubChain[c].TopologyPath);
    if (candidate.empty() || r.HubChain[c].NumberOfPorts != 4) continue;
    int children = 0;
    for (int k = c + 1; k < kMaxHubChain && children < 4; ++k) {
      const std::u16string_view path = Text(r.HubChain[k].TopologyPath);
      if (path.empty()) continue;
      // The four children must follow each other: an entry that is not a direct child sets the
      // count back to 0. "0-0-1" qualifies when "0-0-1-0" to "0-0-1-3" come in one run.
      children = IsOwnHub(candidate, path) ? children + 1 : 0;
    }
    if (children == 4) hubs.emplace_back(candidate);
  }
  return hubs;
}

bool UnderDemoHub(std::u16string_view path, std::u16string_view hub) {
  // The dash test keeps "0-0-10" from passing as a path under "0-0-1".
  return path.size() > hub.size() + 1 && BeginsWith(path, hub) && path[hub.size()] == u'-';
}

int DemoIndex(int position, const UsbDeviceRecord& r) {
  // Each demo hub spans 16 indexes, four for each hub on its ports: position 1, hub port 2, device
  // port 3 gives 16 + 8 + 3 = 27.
  return 16 * position + 4 * r.HubPortIndex + r.DevicePortIndex;
}

bool DemoBoard(UsbDeviceRecord& r, const Board& board, std::span<UsbDeviceRecord> shared) {
  const std::vector<std::u16string> hubs = DemoHubs(r);
  bool placed = false;
  for (std::size_t i = 0; i < hubs.size() && !placed; ++i) {
    const std::vector<int> parts = PathComponents(Text(r.TopologyPath));
    if (!UnderDemoHub(Text(r.TopologyPath), hubs[i]) || parts.empty() || parts.back() > 4) continue;
    r.ConnectType = DEMO_BOARD;
    r.UIPortIndex = board.Bounded(DemoIndex(static_cast<int>(i), r));
    placed = true;
  }
  // The shared slots are updated even if `r` was not placed, and the return value speaks for `r`
  // alone. Slots already on a sorting board keep their numbers.
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    for (UsbDeviceRecord& s : shared) {
      if (s.ConnectType == SORTING_BOARD || !UnderDemoHub(Text(s.TopologyPath), hubs[i])) continue;
      s.ConnectType = DEMO_BOARD;
      s.UIPortIndex = board.Bounded(DemoIndex(static_cast<int>(i), s));
    }
  }
  return placed;
}

bool NumberedHere(const UsbDeviceRecord& s) {
  // Slots claimed by a sorting or demo board are numbered by those schemes and must not be touched
  // by the general one.
  return !IsFreeSlot(s) && s.ConnectType == GENERAL_HUB;
}

// The hubs that take part in the general numbering, in chain order.
std::vector<HubChainEntry> GeneralHubs(const UsbDeviceRecord& r, const Board& board,
                                       std::span<const UsbDeviceRecord> shared) {
  std::vector<HubChainEntry> hubs;
  for (const HubChainEntry& e : Chain(r)) {
    const std::u16string_view path = Text(e.TopologyPath);
    if (path.empty()) continue;
    bool joins = false;
    if (board.no_serial()) {
      // Without serials, 4-port hubs behind a root hub join whether or not a drive is on them, so
      // an empty board keeps its place in the numbering.
      joins = PathComponents(path).size() >= 3 && e.NumberOfPorts == 4;
    } else {
      // Otherwise a hub joins only when `r` or a generally numbered slot sits directly on it, and
      // the last loop drops a path that is already listed.
      joins = !IsFreeSlot(r) && IsOwnHub(path, Text(r.TopologyPath));
      for (const UsbDeviceRecord& s : shared)
        joins = joins || (NumberedHere(s) && IsOwnHub(path, Text(s.TopologyPath)));
      for (const HubChainEntry& h : hubs) joins = joins && Text(h.TopologyPath) != path;
    }
    if (joins) hubs.push_back(e);
  }
  return hubs;
}

void GeneralHubNumbering(UsbDeviceRecord& r, const Board& board,
                         std::span<UsbDeviceRecord> shared) {
  // These are copies, so lowering NumberOfPorts further down leaves the record's own chain
  // unchanged.
  std::vector<HubChainEntry> hubs = GeneralHubs(r, board, shared);
  // Ordered by the board's sort key (a hub on port 10 before one on port 2,
  // as the boards are labelled); hubs with equal keys by path components, a
  // hub before the hubs behind it, the chain order kept among equal paths: no
  // hub is lost or doubled.
  std::size_t longest = 0;
  // The common width lets keys of paths of different length be compared digit by digit from the
  // left.
  for (const HubChainEntry& h : hubs) longest = std::max(longest, Text(h.TopologyPath).size());
  std::stable_sort(hubs.begin(), hubs.end(), [&](const HubChainEntry& a, const HubChainEntry& b) {
    const std::uint32_t ka = HubSortKey(Text(a.TopologyPath), longest);
    const std::uint32_t kb = HubSortKey(Text(b.TopologyPath), longest);
    if (ka != kb) return ka < kb;
    return PathComponents(Text(a.TopologyPath)) < PathComponents(Text(b.TopologyPath));
  });
  // A hub's port that holds another listed hub holds no drive.
  for (HubChainEntry& a : hubs) {
    // For example, a 4-port hub with one listed hub behind it counts as 3 ports.
    if (PathComponents(Text(a.TopologyPath)).size() < 3) continue;  // root hubs keep theirs
    for (const HubChainEntry& b : hubs)
      if (IsOwnHub(Text(a.TopologyPath), Text(b.TopologyPath)) && a.NumberOfPorts > 0)
        --a.NumberOfPorts;
  }
  // The ports of all hubs sorted earlier. After one hub with 4 ports, device port 1 on the next
  // gets index 5, before reduction by PortsPerBoard.
  int base = 0;
  for (const HubChainEntry& h : hubs) {
    const std::u16string_view path = Text(h.TopologyPath);
    if (!IsFreeSlot(r) && IsOwnHub(path, Text(r.TopologyPath)))
      r.UIPortIndex = board.Reduced(r.DevicePortIndex + base);
    // Slots on the same hub get the same base as `r`, which keeps their numbers consistent with
    // its own.
    for (UsbDeviceRecord& s : shared)
      if (NumberedHere(s) && IsOwnHub(path, Text(s.TopologyPath)))
        s.UIPortIndex = board.Reduced(s.DevicePortIndex + base);
    base += h.NumberOfPorts;
  }
}

}  // namespace

// Reads the path as one decimal number, a dash counting as 0, padded with zeros on the right up to
// `width`. At width 6, "0-0-10" gives 10 and "0-0-2" gives 20, so port 10 sorts first.
std::uint32_t HubSortKey(std::u16string_view path, std::size_t width) {
  constexpr std::uint64_t kMax = 0xFFFFFFFFu;
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < std::max(width, path.size()); ++i) {
    const char16_t c = i < path.size() ? path[i] : u'0';
    if (c != u'-' && (c < u'0' || c > u'9')) break;
    // Long paths stop at the 32-bit maximum instead of wrapping; their equal keys are then told
    // apart by the path components in the sort.
    key = std::min(kMax, key * 10 + (c == u'-' ? 0 : static_cast<std::uint64_t>(c - u'0')));
  }
  return static_cast<std::uint32_t>(key);
}

// Has to run after TopologyPath is set and before BoardPortMapper, which reads both indexes.
void DerivePortIndexes(UsbDeviceRecord& r) {
  const PortIndexes p = PortIndexesOf(Text(r.TopologyPath));
  r.DevicePortIndex = p.device_port;
  r.HubPortIndex = p.hub_port;
}

void BoardPortMapper(UsbDeviceRecord& r, const SharedDeviceTableHeader* header,
                     std::span<UsbDeviceRecord> shared) {
  const Board board(header);
  // Without a header the shared slots are left alone and only `r` is numbered.
  if (header == nullptr) shared = {};
  r.ConnectType = GENERAL_HUB;
  // Hub port 2 and device port 1 give 9. This default remains if general numbering does not list
  // the device's hub.
  r.UIPortIndex = board.Reduced(r.DevicePortIndex + 4 * r.HubPortIndex);
  if (SortingBoard(r, board)) return;
  // The SuperSpeed hubs are tried first, and each attempt counts its positions from 0.
  if (board.customer_2x4() && (CustomerHubs(r, board, 3, kCustomerSuperSpeedPid) ||
                               CustomerHubs(r, board, 2, kCustomerHighSpeedPid)))
    return;
  if (DemoBoard(r, board, shared)) return;
  GeneralHubNumbering(r, board, shared);
}

}  // namespace portsentry
