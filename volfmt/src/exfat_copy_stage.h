// The copy stage of the exFAT formatter: sources planned before anything is written,
// copied after the file system is in place.
#pragma once

#include <cstdint>

#include "device.h"
#include "env.h"
#include "exfat_layout.h"
#include "volfmt/volfmt.h"

namespace volfmt {

struct ExFatCopyPlan {
  bool active = false;
};

int PlanExFatCopy(const FormatEnv& env, const ExFatFmtParam& p, const ExFatLayout& layout,
                  ExFatCopyPlan* plan);

int RunExFatCopy(const FormatEnv& env, const RawDevice& dev, std::uint64_t volume_first,
                 const ExFatFmtParam& p, const ExFatCopyPlan& plan);

}  // namespace volfmt
