// The copy stage of the exFAT formatter: sources planned before anything is written,
// copied after the file system is in place.
#pragma once

#include <cstdint>

#include "device.h"
#include "env.h"
#include "exfat_copy.h"
#include "exfat_layout.h"
#include "host_tree.h"
#include "volfmt/volfmt.h"

namespace volfmt {

struct ExFatCopyPlan {
  bool active = false;
  HostPlan host;
};

// Reads and sizes every source; -1 or -3 with a message when a source cannot be
// copied or does not fit.
int PlanExFatCopy(const FormatEnv& env, const ExFatFmtParam& p, const ExFatLayout& layout,
                  ExFatCopyPlan* plan);

// Copies the planned items onto the formatted volume, going only by what reads back
// as `written` (else -5).
int RunExFatCopy(const FormatEnv& env, const RawDevice& dev, std::uint64_t volume_first,
                 const ExFatWritten& written, const ExFatCopyPlan& plan, const LocalTime& now);

}  // namespace volfmt
