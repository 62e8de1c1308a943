// The QC compare report of one port: every switched-on QC check that failed,
// each with the value read from the drive beside the value of the QC settings,
// as the port's last QC job left its tables. A pure builder; the window reads
// the tables and shows the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "jobs/port_globals.h"
#include "settings/didero_setting.h"
#include "settings/qc_globals.h"
#include "shared/device_table.h"

namespace qv::window {

// "name\tdrive\texpected\r\n".
std::u16string FormatQCReportLine(std::u16string_view name, std::u16string_view drive,
                                  std::u16string_view expected);

// The short name of a partition kind: 0 "P", 1 "C", 2 "P+P", 3 "P+S", 4 "C+P",
// 5 "C+S", 6 "P+P+S", 7 "C+P+S"; empty for any other value.
std::u16string GetPartitionKindShortName(int kind);

// The error line of LUN 0-2's volume check (result entry 20 + LUN), empty
// when the entry holds no volume-check code.
std::u16string BuildLunErrorLine(const jobs::QCResultRow& results, int lun);

// What the QC job left for a port.
struct QCReportInput {
  const jobs::QCResultRow* results = nullptr;  // the port's check results
  const _stQCSetting* measured = nullptr;      // the values the job measured
  const UsbDeviceRecord* drive = nullptr;      // the port's device table entry
  const settings::QCGlobals* qc = nullptr;     // the QC settings and check flags
};

// The whole report with "\r\n" line ends; none when no switched-on check
// failed (nothing is shown then). Every pointer of `in` must be set.
std::optional<std::u16string> BuildQCCompareReportText(const QCReportInput& in);

}  // namespace qv::window
