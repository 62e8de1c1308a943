// The port-location map behind the main window: the file's keys, Auto Mode's
// map from the hubs of the placed drives, the meaning of a loaded value and
// the manual procedure's bookkeeping. Free of any toolkit; the window shows
// what these decide.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "window/placement.h"

namespace qv::window {

inline constexpr char16_t kLocationSection[] = u"PortLocationMapInfo";
inline constexpr char16_t kLocationFileName[] = u"PortLocation.ini";

// Bitmaps of the port buttons while a map is shown or built.
inline constexpr int kBitmapUnmapped = 129;  // skipped or unmapped port
inline constexpr int kBitmapBlinkA = 130;
inline constexpr int kBitmapBlinkB = 131;    // also every port as the procedure starts
inline constexpr int kBitmapLocated = 132;

// A placed drive as Auto Mode reads it: its topology path and hub chain.
struct LocateDrive {
  std::u16string topology;
  std::vector<HubView> hubs;
};

struct AutoMap {
  std::vector<HubView> hubs;  // in board order, port counts lowered for chained hubs
  std::vector<std::pair<std::u16string, std::u16string>> keys;  // key -> value, in write order
};

// The hubs of the drives, ordered, and the keys of the file for a board of
// `n` ports. No hub: empty `hubs` and `keys`.
AutoMap BuildAutoMap(const std::vector<LocateDrive>& drives, int n);

// The bytes of a new file holding the keys (ANSI, as a write to a missing file creates it).
std::string LocationFileBytes(const std::vector<std::pair<std::u16string, std::u16string>>& keys);

// The keys the manual procedure saves: the counts, then each port's path or "0".
std::vector<std::pair<std::u16string, std::u16string>> SavedMapKeys(
    const std::array<LocationEntry, kBoardPortsMax>& table, int n, int skip_count, int located_count);

// What a loaded "PortIndex%d" value makes of its port.
struct LoadedPort {
  std::u16string path;  // the socket's path; empty when the port has none
  bool numbered = false;  // the button shows its number, disabled (a mapped port)
  int bitmap = 0;         // 0: none, else kBitmapUnmapped
  bool released = false;  // icon and bitmaps released first
};
LoadedPort InterpretLocationValue(const std::u16string& value, int port);

// The manual procedure's counters and their rules.
class LocateProcedure {
 public:
  void Start(int n);
  bool active() const { return active_; }
  void set_active(bool a) { active_ = a; }
  int located() const { return located_; }
  int skipped() const { return skipped_; }
  int board_ports() const { return n_; }
  const std::array<LocationEntry, kBoardPortsMax>& table() const { return table_; }

  // A device arrived at `path`: the port it is recorded for, or -1 when the
  // path is known already, empty, or every port is done.
  int Arrival(const std::u16string& path);
  // Skip: the port marked, or -1 when every port is done (the caller finishes).
  int Skip();
  bool AllDone() const { return located_ >= n_; }
  // The blink image of the next port for this tick (alternating), or 0 when done.
  int Tick();

 private:
  bool active_ = false;
  bool blink_ = false;
  int n_ = 0;
  int located_ = 0;
  int skipped_ = 0;
  std::array<LocationEntry, kBoardPortsMax> table_{};
};

}  // namespace qv::window
