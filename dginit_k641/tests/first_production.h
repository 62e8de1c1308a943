// Test support: an engine brought to the state a plain first production leaves
// it in between sorting and the boot data, so later steps can be tested on it.
// It is a fixture, not a driver: it runs the steps in the job's order once and
// makes none of the driver's decisions (no loop, no strong-page rebuild).
#pragma once

#include <cstdint>
#include <span>

#include "dginit_k641/dginit_k641.h"

namespace dginit_k641::testing {

// Puts `sort_out` (a whole table) into the engine's sort-out buffer, takes what
// the initialisation derives from BootInfo (page bits, CEs, the native planes
// before the decoding, the host's strong pages), then builds the tables: the
// sort attribute, the host bitmap, the ECC levels, the parameter decoding, the
// FS bitmap, the one-pass attribute, the native bitmaps and the boot layout.
// The status of the first step that fails, else of the last.
_stDll_Status_K641 PrepareFirstProduction(CDgInitK641& engine, std::span<const std::uint8_t> sort_out);

}  // namespace dginit_k641::testing
