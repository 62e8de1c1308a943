// The window's diagnostics without a toolkit: the lines that dump one device
// record to the debug output, the day's log summary block, and the path of the
// help picture F1 opens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/station_log.h"
#include "shared/device_table.h"

namespace qv::window {

// The dump of `record` (slot or port `index`), one debug-output line each,
// every line starting with "[tag].".
std::vector<std::u16string> DumpDeviceRecord(const UsbDeviceRecord& record, int index,
                                             std::u16string_view tag);

// What the log summary reports.
struct LogSummary {
  int action_item = 0;
  std::u16string version, bin, bin_ba, computer, flash_type;
  int vid = 0, pid = 0;
  settings::LocalTime start, end;
  int started = 0, passed = 0, failed = 0;
};
// The twelve lines of the summary block, each with its own line ends.
std::vector<std::u16string> LogSummaryLines(const LogSummary& summary);

// Program folder + the second '_'-separated part of the build tag +
// "_Flash List.jpg".
std::u16string HelpPicturePath(std::u16string_view program_folder, std::u16string_view build_tag);

// "Switch Port Num": 16 ports <-> 32 ports; the 8-port and the second 16-port
// board types become 32 or 16.
inline int SwitchedVendorIndex(int vendor_index) { return (vendor_index & 1) ^ 1; }

}  // namespace qv::window
