// The block sorting library as the engine calls it (dginit_common/sort_library.h):
// each call loads the library by its Windows name from the program folder, binds
// its entry point, calls it and releases it again.
#pragma once

#include "dginit_common/sort_library.h"

namespace dginit_k641 {

namespace sort_library = dginit_common::sort_library;

}  // namespace dginit_k641
