// The bounded bitmap views both engines share (dginit_common/block_bitmaps.h).
#pragma once

#include "dginit_common/block_bitmaps.h"

namespace dginit_k641::bitmaps {

using dginit_common::bitmaps::Bits;
using dginit_common::bitmaps::FsRows;
using dginit_common::bitmaps::Nibble;

}  // namespace dginit_k641::bitmaps
