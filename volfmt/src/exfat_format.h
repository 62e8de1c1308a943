// The exFAT formatter: the body of TQFDLL_FormatToEXFAT.
#pragma once

#include <cstdint>

#include "env.h"
#include "volfmt/volfmt.h"

namespace volfmt {

int FormatExFat(const FormatEnv& env, void* user, const RAW_CB* cb, std::uint64_t start,
                std::uint64_t hidden, const ExFatFmtParam* p);

}  // namespace volfmt
