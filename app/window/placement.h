// The placement pass: which board port each present device goes to, by the
// port tags and the LocationMode rules. A pure function over copies: the
// snapshot of the shared slots, the window's port entries and its tables; it
// returns the resets and placements in the order they happen (each later step
// sees the earlier ones), and the new hub layout. The window applies them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shared/device_table.h"

namespace qv::window {

inline constexpr int kBoardPortsMax = 32;
inline constexpr int kSlots = 64;

struct HubView {
  std::u16string path;  // the hub's own topology path
  int ports = 0;
};

// What the rules read of one device (a snapshot slot or a port entry).
struct DeviceView {
  std::u16string instance_id;  // empty: no device
  std::u16string topology;
  std::u16string device_handle;
  int connect_type = 0;
  int ui_port = kNoUIPort;
  std::vector<HubView> hubs;  // the hub chain, in chain order (snapshot only)
  bool tag_valid = false;     // its device carries a valid port tag

  bool empty() const { return instance_id.empty(); }
};

DeviceView ViewOf(const UsbDeviceRecord& record, bool tag_valid);

struct LocationEntry {
  std::u16string path;
  int port = 0;
};

struct PlacementInput {
  std::array<DeviceView, kSlots> snapshot;       // after the non-station devices were dropped
  std::array<DeviceView, kBoardPortsMax> ports;  // the window's entries 0-31
  std::array<int, kBoardPortsMax> port_state{};  // 0 idle, 1 passed, 2 failed, 3 running
  std::array<std::u16string, kBoardPortsMax> hub_layout;
  std::array<LocationEntry, kBoardPortsMax> location;
  std::array<std::u16string, kBoardPortsMax> topology_hs;  // paths the jobs recorded per port
  std::array<std::u16string, kBoardPortsMax> topology_ss;
  int board_ports = 16;
  int location_mode = 0;
  int hub_block = 0;  // bPortNumberForPortIdxByPlugSeq_Hub
};

struct PlacementStep {
  enum Kind { kReset, kPlace } kind;
  int port;
  int slot;  // kPlace: the snapshot slot placed there
  bool operator==(const PlacementStep&) const = default;
};

struct PlacementPlan {
  std::vector<PlacementStep> steps;
  std::array<std::u16string, kBoardPortsMax> hub_layout;
  int result = 1;  // 0: the pass ended early (a path without a parent hub)
};

// The connect type that decides under rule D: 1 when any record is on a
// sorting board, else 2 when any is on a demo board, else the first non-empty
// record's, else 0.
int DominantConnectType(const std::array<DeviceView, kSlots>& snapshot);

PlacementPlan PlanPlacement(PlacementInput in);

}  // namespace qv::window
