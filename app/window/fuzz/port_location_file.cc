// The port-location file as the main window loads it: whatever the file holds,
// each port gets a socket path that fits the table's entry or none, and a map
// saved from what was loaded loads back the same (a save read back is stable).
//
// Input: the file content.
#include <array>
#include <string>

#include "fuzz_target.h"
#include "platform/format.h"
#include "platform/profile.h"
#include "shared/device_table.h"
#include "window/location_map.h"

namespace {

using qv::window::kBoardPortsMax;
using qv::window::LocationEntry;

std::array<LocationEntry, kBoardPortsMax> Load(std::string_view bytes) {
  const platform::ProfileDocument doc = platform::ProfileDocument::Parse(bytes);
  std::array<LocationEntry, kBoardPortsMax> table{};
  for (int i = 0; i < kBoardPortsMax; ++i) {
    const std::u16string value = platform::ProfileStringValue(
        doc.RawValue(qv::window::kLocationSection, platform::Format(u"PortIndex%d", i + 1)), u"",
        kPathChars + 1);
    const qv::window::LoadedPort port = qv::window::InterpretLocationValue(value, i);
    QV_FUZZ_CHECK(port.path.size() <= kPathChars);
    QV_FUZZ_CHECK(port.numbered == !port.path.empty());
    QV_FUZZ_CHECK(port.numbered || port.bitmap == qv::window::kBitmapUnmapped);
    table[i] = LocationEntry{port.path, i};
  }
  return table;
}

}  // namespace

QV_FUZZ_TARGET(port_location_file) {
  const std::array<LocationEntry, kBoardPortsMax> loaded =
      Load(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string saved =
      qv::window::LocationFileBytes(qv::window::SavedMapKeys(loaded, kBoardPortsMax, 0, 0));
  const std::array<LocationEntry, kBoardPortsMax> again = Load(saved);
  for (int i = 0; i < kBoardPortsMax; ++i) QV_FUZZ_CHECK(again[i].path == loaded[i].path);
  return 0;
}
