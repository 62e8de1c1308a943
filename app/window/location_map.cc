#include "window/location_map.h"

#include <algorithm>

#include "platform/format.h"
#include "platform/profile.h"

namespace qv::window {
namespace {

// The '-' parts of a path, as numbers (a part past 32 bits saturates).
std::vector<std::uint32_t> Components(const std::u16string& path) {
  std::vector<std::uint32_t> out;
  std::uint64_t v = 0;
  for (char16_t c : path) {
    if (c == u'-') {
      out.push_back(static_cast<std::uint32_t>(v));
      v = 0;
    } else if (c >= u'0' && c <= u'9') {
      v = std::min<std::uint64_t>(v * 10 + (c - u'0'), 0xFFFFFFFFu);
    }
  }
  out.push_back(static_cast<std::uint32_t>(v));
  return out;
}

// The path one '-' part shorter; empty when the path has a single part.
std::u16string ParentPath(const std::u16string& path) {
  std::size_t dash = path.rfind(u'-');
  return dash == std::u16string::npos ? std::u16string() : path.substr(0, dash);
}

// The sort key: '-' read as '0', padded with '0' to `width`, read as an
// unsigned 32-bit decimal (saturating, as the C library's reader does).
std::uint32_t SortKey(const std::u16string& path, std::size_t width) {
  std::u16string digits = path;
  std::replace(digits.begin(), digits.end(), u'-', u'0');
  if (digits.size() < width) digits.append(width - digits.size(), u'0');
  std::uint64_t v = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + (c - u'0');
    if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

AutoMap BuildAutoMap(const std::vector<LocateDrive>& drives, int n) {
  AutoMap map;
  // 1. Each drive's own hub: the chain entry one path part shorter than the drive.
  for (const LocateDrive& d : drives) {
    if (d.topology.empty()) continue;
    std::u16string parent = ParentPath(d.topology);
    if (parent.empty()) continue;
    for (const HubView& h : d.hubs) {
      if (h.path != parent) continue;
      bool known = std::any_of(map.hubs.begin(), map.hubs.end(),
                               [&](const HubView& k) { return k.path == h.path; });
      if (!known) map.hubs.push_back(h);
      break;
    }
  }
  if (map.hubs.empty()) return map;
  // 2. Ascending key; equal keys by their path parts, a parent before its child hubs.
  std::size_t width = 0;
  for (const HubView& h : map.hubs) width = std::max(width, h.path.size());
  std::stable_sort(map.hubs.begin(), map.hubs.end(), [width](const HubView& a, const HubView& b) {
    std::uint32_t ka = SortKey(a.path, width), kb = SortKey(b.path, width);
    if (ka != kb) return ka < kb;
    return Components(a.path) < Components(b.path);
  });
  // 3. A hub that feeds another collected hub gives up one port (root hubs excepted).
  for (std::size_t i = 0; i + 1 < map.hubs.size(); ++i) {
    std::vector<std::uint32_t> ci = Components(map.hubs[i].path);
    for (std::size_t j = 1; j < map.hubs.size(); ++j) {
      std::vector<std::uint32_t> cj = Components(map.hubs[j].path);
      if (ci.size() < 2 || cj.size() != ci.size() + 1) continue;
      if (!std::equal(ci.begin(), ci.end(), cj.begin())) continue;
      if (map.hubs[i].ports > 0) --map.hubs[i].ports;
    }
  }
  // 6-7. The counts, then the sockets in hub order, the rest "0".
  int total = 0;
  for (const HubView& h : map.hubs) total += h.ports;
  map.keys.push_back({u"SkipPortCount", platform::Format(u"%d", n - total)});
  map.keys.push_back({u"LocatePortCount", platform::Format(u"%d", total)});
  int index = 1;
  for (const HubView& h : map.hubs)
    for (int k = 0; k < h.ports; ++k)
      map.keys.push_back({platform::Format(u"PortIndex%d", index++), platform::Format(u"%s-%d", h.path, k)});
  for (; index <= n; ++index) map.keys.push_back({platform::Format(u"PortIndex%d", index), u"0"});
  return map;
}

std::string LocationFileBytes(const std::vector<std::pair<std::u16string, std::u16string>>& keys) {
  platform::ProfileDocument doc;
  for (const auto& [key, value] : keys) doc.Set(kLocationSection, key, value);
  return doc.Serialize();
}

std::vector<std::pair<std::u16string, std::u16string>> SavedMapKeys(
    const std::array<LocationEntry, kBoardPortsMax>& table, int n, int skip_count, int located_count) {
  std::vector<std::pair<std::u16string, std::u16string>> keys;
  keys.push_back({u"SkipPortCount", platform::Format(u"%d", skip_count)});
  keys.push_back({u"LocatePortCount", platform::Format(u"%d", located_count)});
  for (int i = 0; i < n && i < kBoardPortsMax; ++i)
    keys.push_back({platform::Format(u"PortIndex%d", i + 1), table[i].path.empty() ? u"0" : table[i].path});
  return keys;
}

LoadedPort InterpretLocationValue(const std::u16string& value, int port) {
  (void)port;
  LoadedPort out;
  out.released = !value.empty() && value != u"0";
  if (out.released && value.find(u'-') != std::u16string::npos) {
    out.path = value;
    out.numbered = true;
  } else {
    out.bitmap = kBitmapUnmapped;
  }
  return out;
}

void LocateProcedure::Start(int n) {
  active_ = true;
  blink_ = false;
  n_ = std::clamp(n, 0, kBoardPortsMax);
  located_ = skipped_ = 0;
  for (int i = 0; i < n_; ++i) table_[i] = LocationEntry{{}, i};
}

int LocateProcedure::Arrival(const std::u16string& path) {
  // Past the last port nothing is recorded: the table has no room beyond it.
  if (located_ >= n_ || path.empty()) return -1;
  for (int i = 0; i < n_; ++i)
    if (table_[i].path == path) return -1;
  int port = located_++;
  table_[port] = LocationEntry{path, port};
  return port;
}

int LocateProcedure::Skip() {
  if (located_ >= n_) return -1;
  ++skipped_;
  return located_++;
}

int LocateProcedure::Tick() {
  if (located_ >= n_) return 0;
  blink_ = !blink_;
  return blink_ ? kBitmapBlinkA : kBitmapBlinkB;
}

}  // namespace qv::window
