// The station opens unified image containers with the shared container reader;
// its traces go to the debug output.
#pragma once

#include "device/station_file.h"
#include "shared/container_file.h"

namespace qv::device {
using qv::BinExtent;
using qv::ContainerFile;
using qv::NameText;
using qv::ReaderTexts;
}  // namespace qv::device
