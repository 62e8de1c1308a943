/*
 * Plans which board port each snapshot device goes to, working on a private copy of the input.
 * Paths recorded per port first override the devices' own port numbers; then one rule, chosen by
 * the location mode, resets stale entries and places devices. Each reset or placement changes the
 * copied entries at once and also appends a step, so later checks in the pass see it and the
 * caller can replay the steps in order. Modes 1 and 4 also extend or clear the hub layout; the
 * others return it as it came.
 */
#include "window/placement.h"

#include <cstdio>

namespace qv::window {
namespace {

std::u16string Text(const char16_t* s) {
  std::size_t n = 0;
  while (n < kPathChars && s[n] != 0) ++n;
  return std::u16string(s, n);
}

// Splits "a-b-c" at its last '-' into "a-b" and the number c (-1 when none).
bool SplitLast(const std::u16string& path, std::u16string& parent, int& last) {
  std::size_t dash = path.rfind(u'-');
  if (dash == std::u16string::npos) return false;
  parent = path.substr(0, dash);
  last = 0;
  // "1-4-12" gives "1-4" and 12; "1-" and "1-4x" have no plain number after the last dash and give
  // -1.
  bool digits = dash + 1 < path.size();
  for (std::size_t i = dash + 1; i < path.size(); ++i) {
    if (path[i] < u'0' || path[i] > u'9') {
      digits = false;
      break;
    }
    last = last * 10 + (path[i] - u'0');
  }
  if (!digits) last = -1;
  return true;
}

std::u16string PortPath(const std::u16string& hub, int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "-%d", i);
  return hub + std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

// Keeps a reference to the input, which must outlive it, and moves the plan out in Run, so one
// object serves one run.
class Pass {
 public:
  explicit Pass(PlacementInput& in) : in_(in), n_(in.board_ports) {
    plan_.hub_layout = in.hub_layout;
  }

  PlacementPlan Run() {
    RecordedPaths();
    switch (in_.location_mode) {
      case 1: case 4: RuleH(); break;
      case 2: case 3: RuleL(); break;
      default: RuleD();
    }
    return std::move(plan_);
  }

 private:
  DeviceView& Entry(int q) { return in_.ports[q]; }
  int State(int q) { return in_.port_state[q]; }

  // The port's state is left as it was; only Place sets it back to 0.
  void Reset(int q) {
    in_.ports[q] = DeviceView{};
    plan_.steps.push_back({PlacementStep::kReset, q, -1});
  }
  void Place(int r, int q) {
    DeviceView v = in_.snapshot[r];
    v.ui_port = q;
    v.hubs.clear();
    in_.ports[q] = v;
    in_.port_state[q] = 0;
    plan_.steps.push_back({PlacementStep::kPlace, q, r});
  }

  void RecordedPaths() {
    for (DeviceView& r : in_.snapshot) {
      if (r.empty()) continue;
      for (int m = 0; m < n_; ++m) {
        // An empty recorded path is ruled out first, or it would match a device with no topology.
        // If several ports recorded the same path, the highest port wins, because the loop runs
        // on.
        bool hs = !in_.topology_hs[m].empty() && in_.topology_hs[m] == r.topology;
        bool ss = !in_.topology_ss[m].empty() && in_.topology_ss[m] == r.topology;
        if (hs || ss) r.ui_port = m;
      }
    }
  }

  void RuleD() {
    int t = DominantConnectType(in_.snapshot);
    for (int q = 0; q < n_; ++q) {
      DeviceView& e = Entry(q);
      // A running port (state 3) and an entry with a valid tag keep their device here even when
      // its connect type differs.
      if (!e.empty() && e.connect_type != t && State(q) != 3 && !e.tag_valid) Reset(q);
    }
    for (const DeviceView& r : in_.snapshot) {
      if (r.empty()) continue;
      for (int q = 0; q < n_; ++q) {
        DeviceView& e = Entry(q);
        if (e.empty() || e.instance_id != r.instance_id) continue;
        if ((e.connect_type != r.connect_type || e.ui_port != r.ui_port) && State(q) != 3 &&
            !e.tag_valid)
          Reset(q);
      }
    }
    for (int s = 0; s < kSlots; ++s) {
      const DeviceView& r = in_.snapshot[s];
      if (r.empty() || r.connect_type != t) continue;
      bool skip = false;
      for (int q = 0; q < n_ && !skip; ++q) {
        DeviceView& e = Entry(q);
        if (e.empty() || e.instance_id != r.instance_id) continue;
        if (e.tag_valid) {
          skip = true;  // the tag decides
        } else if (e.topology == r.topology && e.ui_port != r.ui_port && State(q) != 3) {
          Reset(q);
        }
      }
      if (skip) continue;
      int w = r.ui_port;
      if (w >= n_ || r.tag_valid) continue;
      // Ports that passed, failed or are running keep what they show. An idle port may still hold
      // an entry, which Place overwrites.
      if (State(w) != 0) continue;
      // Without this check a device still held by another port that is not idle would end up on
      // two ports.
      bool busy_elsewhere = false;
      for (int q = 0; q < n_; ++q) {
        if (q == w) continue;
        const DeviceView& e = Entry(q);
        if (!e.empty() && e.instance_id == r.instance_id && State(q) != 0) busy_elsewhere = true;
      }
      if (!busy_elsewhere) Place(s, w);
    }
  }

  bool InSnapshot(const std::u16string& id) {
    for (const DeviceView& r : in_.snapshot)
      if (!r.empty() && r.instance_id == id) return true;
    return false;
  }

  void RuleH() {
    const bool by_hub = in_.location_mode == 1;
    for (int m = 0; m < n_; ++m) {
      if (Entry(m).empty()) continue;
      // A reset leaves the entry's topology empty, and the search below matches only non-empty
      // paths, so a device gone from the snapshot also loses layout entry m.
      if (!InSnapshot(Entry(m).instance_id)) Reset(m);
      bool known = false;
      for (int k = 0; k < n_; ++k)
        if (!plan_.hub_layout[k].empty() && plan_.hub_layout[k] == Entry(m).topology) known = true;
      if (!known) {
        plan_.hub_layout[m].clear();
        Reset(m);
      }
    }
    for (int s = 0; s < kSlots; ++s) {
      const DeviceView& r = in_.snapshot[s];
      if (r.empty() || r.topology.empty() || r.tag_valid) continue;
      std::u16string r_parent;
      int r_last = -1;
      bool r_split = SplitLast(r.topology, r_parent, r_last);
      // a. a block or entry already laid out for this device's hub
      int target = -1;
      bool skipped = false;
      for (int k = 0; k < n_; ++k) {
        const std::u16string& entry = plan_.hub_layout[k];
        if (entry.empty()) continue;
        if (by_hub) {
          std::u16string parent;
          int last = -1;
          if (!SplitLast(entry, parent, last) || !r_split) continue;
          // With hub_block 4 only the suffixes 0 to 3 have a place, so a device at suffix 4 or
          // above is passed over.
          if (in_.hub_block != 0 && r_last >= in_.hub_block) {
            skipped = true;
            break;
          }
          if (parent == r_parent) {
            // Blocks are numbered from suffix 0, so with a block of hub "1-4" starting at k = 4
            // the device "1-4-3" goes to port 7.
            int t = k + r_last;
            if (t < 0 || t >= n_ || !Entry(t).empty()) {
              skipped = true;
              break;
            }
            target = t;
            break;
          }
        } else if (entry == r.topology) {
          target = k;
          break;
        }
      }
      if (skipped) continue;
      if (target >= 0) {
        Place(s, target);
        continue;
      }
      // c. a new block (or entry) at the first free layout port
      int k = -1;
      for (int p = 0; p < n_; ++p)
        if (plan_.hub_layout[p].empty()) {
          k = p;
          break;
        }
      if (k < 0) continue;
      if (!r_split) {
        // Ends the pass for the remaining devices too; steps already recorded stay in the plan.
        plan_.result = 0;
        return;
      }
      // Takes the first hub in the chain whose path begins with the parent; its path and port
      // count shape the block.
      const HubView* hub = nullptr;
      for (const HubView& h : r.hubs)
        if (h.path.compare(0, r_parent.size(), r_parent) == 0) {
          hub = &h;
          break;
        }
      if (hub == nullptr) {
        plan_.result = 0;
        return;
      }
      int size = in_.hub_block != 0 ? in_.hub_block : hub->ports;
      if (by_hub) {
        // Only ports of the board get a layout entry: a block that would run
        // past the board's last port ends there.
        for (int i = 0; i < size && k + i < n_; ++i) plan_.hub_layout[k + i] = PortPath(hub->path, i);
      } else {
        plan_.hub_layout[k] = r.topology;
      }
      int t = k;
      for (int p = 0; p < kBoardPortsMax; ++p)
        if (plan_.hub_layout[p] == r.topology) t = p;
      // The drive's own entry fell past the board's end: it has no port here.
      bool cut_off = by_hub && r_last >= 0 && r_last < size && k + r_last >= n_;
      if (!cut_off && t < n_) Place(s, t);
      // One new block or entry ends the pass; devices in later slots are not looked at.
      return;
    }
  }

  void RuleL() {
    for (int q = 0; q < n_; ++q) {
      for (const DeviceView& r : in_.snapshot) {
        DeviceView& e = Entry(q);
        if (e.empty() || r.empty() || e.instance_id != r.instance_id) continue;
        if (e.ui_port != r.ui_port && State(q) != 3 && !e.tag_valid) Reset(q);
      }
    }
    for (int s = 0; s < kSlots; ++s) {
      const DeviceView& r = in_.snapshot[s];
      if (r.empty()) continue;
      for (int j = 0; j < n_; ++j) {
        const LocationEntry& loc = in_.location[j];
        if (loc.path.empty()) continue;
        int q = loc.port;
        if (q < 0 || q >= n_) continue;
        // The port already holds a device from that path, so it is not placed again.
        if (Entry(q).topology == loc.path) continue;
        if (r.topology == loc.path && !r.tag_valid && State(q) == 0) Place(s, q);
      }
    }
  }

  PlacementInput& in_;
  int n_;
  PlacementPlan plan_;
};

}  // namespace

DeviceView ViewOf(const UsbDeviceRecord& record, bool tag_valid) {
  DeviceView v;
  v.instance_id = Text(record.InstanceID);
  v.topology = Text(record.TopologyPath);
  v.device_handle = Text(record.DeviceHandle);
  v.connect_type = record.ConnectType;
  v.ui_port = record.UIPortIndex;
  for (int i = 0; i < kMaxHubChain; ++i) {
    const HubChainEntry& h = record.HubChain[i];
    // Unused chain places are dropped, so an index in hubs need not match one in HubChain.
    if (h.TopologyPath[0] == 0) continue;
    v.hubs.push_back({Text(h.TopologyPath), h.NumberOfPorts});
  }
  v.tag_valid = tag_valid;
  return v;
}

int DominantConnectType(const std::array<DeviceView, kSlots>& snapshot) {
  bool sorting = false, demo = false;
  int first = 0;
  bool have_first = false;
  for (const DeviceView& r : snapshot) {
    if (r.empty()) continue;
    if (r.connect_type == 1) sorting = true;
    if (r.connect_type == 2) demo = true;
    if (!have_first) {
      first = r.connect_type;
      have_first = true;
    }
  }
  if (sorting) return 1;
  if (demo) return 2;
  return first;
}

// The by-value parameter is the working copy; it lives until Run has returned the plan.
PlacementPlan PlanPlacement(PlacementInput in) { return Pass(in).Run(); }

}  // namespace qv::window
