// The block sorting library as both engines call it: each call loads the library
// by its Windows name from the program folder, binds its entry point, calls it
// with the caller token and releases it again, so a library is mapped only for the
// length of one call and ports that sort at once never release one another's.
//
// The library's own path rules play no part: it is looked up in the program folder
// only (platform/library.h), whatever the process's current folder is.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock.h"
#include "shared/sort_records.h"

namespace dginit_common::sort_library {

// The library for all flash, and the one for the N18, N28 and B27 families.
inline constexpr std::u16string_view kFirst = u"BinSort_K537.dll";
inline constexpr std::u16string_view kSecond = u"BinSort_K537_B.dll";

inline constexpr const char* kSortEntry = "__SortMain";
inline constexpr const char* kVersionEntry = "__GetBinSortVersion";
inline constexpr const char* kDieSortEntry = "__DieSortMain";

// What a call came to: `bound` is false when the library could not be loaded or
// lacks the entry point (nothing was called then).
struct Outcome {
  bool bound = false;
  std::uint8_t result = 0;
};

// The library runs on `clock` (installed as the calling thread's clock for the
// call) when one is given, else on the thread's clock as it is.
Outcome SortMain(std::u16string_view dll, _stSortInput* input, DgProgressCallback progress, DgCmdCallback command,
                 platform::Clock* clock = nullptr);
// `buffer` holds 100 bytes; it stays as it was when nothing was bound.
bool GetVersion(std::u16string_view dll, char* buffer);
Outcome DieSortMain(std::u16string_view dll, std::uint32_t a, std::uint32_t b, std::uint32_t c);
// True when `dll` loads and exports `entry`; the library is released again.
bool HasEntry(std::u16string_view dll, const char* entry);

}  // namespace dginit_common::sort_library
