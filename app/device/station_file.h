// The station reads its image files with the shared read-only file reader.
#pragma once

#include "shared/station_file.h"

namespace qv::device {
using qv::LeavesProgramFolder;
using qv::StationFile;
}  // namespace qv::device
