// The FAT formatter: the body of TQFDLL_FormatToFAT.
#pragma once

#include <cstdint>

#include "env.h"
#include "volfmt/volfmt.h"

namespace volfmt {

// Formats the volume at start + hidden as the record says; a result code of volfmt.h.
int FormatFat(const FormatEnv& env, void* user, const RAW_CB* cb, std::uint64_t start,
              std::uint64_t hidden, const FatFmtParam* p);

}  // namespace volfmt
