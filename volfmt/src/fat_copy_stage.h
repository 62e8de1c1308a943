// The copy stage of the FAT formatter: sources planned before anything is written,
// copied after the file system is in place.
#pragma once

#include <cstdint>

#include "device.h"
#include "env.h"
#include "fat_layout.h"
#include "volfmt/volfmt.h"

namespace volfmt {

struct FatCopyPlan {
  bool active = false;
};

// Checks and sizes every source; -3 (with a message) when a source cannot be copied.
int PlanFatCopy(const FormatEnv& env, const FatFmtParam& p, const FatLayout& layout,
                FatCopyPlan* plan);

// Copies the planned sources onto the formatted volume.
int RunFatCopy(const FormatEnv& env, const RawDevice& dev, std::uint64_t volume_first,
               const FatFmtParam& p, const FatCopyPlan& plan);

}  // namespace volfmt
