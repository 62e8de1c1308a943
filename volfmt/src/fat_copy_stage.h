// The copy stage of the FAT formatter: sources planned before anything is written,
// copied after the file system is in place.
#pragma once

#include <cstdint>

#include "device.h"
#include "env.h"
#include "fat_copy.h"
#include "fat_layout.h"
#include "host_tree.h"
#include "volfmt/volfmt.h"

namespace volfmt {

struct FatCopyPlan {
  bool active = false;
  HostPlan host;
};

// Reads and sizes every source (and the DOS system files); -1 or -3 with a message
// when a source cannot be copied or does not fit.
int PlanFatCopy(const FormatEnv& env, const FatFmtParam& p, const FatLayout& layout,
                FatCopyPlan* plan);

// Copies the planned items onto the formatted volume, then brings FSInfo up to date;
// goes only by what reads back as `written` (else -5).
int RunFatCopy(const FormatEnv& env, const RawDevice& dev, std::uint64_t volume_first,
               const FatFmtParam& p, const FatWritten& written, const FatCopyPlan& plan,
               const LocalTime& now);

}  // namespace volfmt
