// The station's names for the shared byte-order readers and writers.
#pragma once

#include "shared/byte_order.h"

namespace qv::device {

using qv::Be16;
using qv::Be32;
using qv::Le16;
using qv::Le32;
using qv::PutBe16;
using qv::PutBe32;
using qv::PutLe16;
using qv::PutLe32;

}  // namespace qv::device
