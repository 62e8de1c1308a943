// Work buffers of one call (dginit_common/buffers.h): a failed allocation is a
// result the caller reports, never an exception that reaches the host.
#pragma once

#include "dginit_common/buffers.h"

namespace dginit_k641 {

using dginit_common::AllocateZeroed;

}  // namespace dginit_k641
