// The five exported bindings of the block sorting library over the calls both
// engines share. Every call holds its own reference to the library for just that
// call, so ports that sort at once never release one another's library.
#include "sort_library.h"

#include "dginit_k641/dginit_k641.h"

namespace sl = dginit_k641::sort_library;

// The exported bindings: 0 (not sorted) and the buffer untouched when the library
// or its entry point is missing.
std::uint8_t _SortMain(_stSortInput* input, DgProgressCallback progress, DgCmdCallback command) {
  return sl::SortMain(sl::kFirst, input, progress, command).result;
}

std::uint8_t _SortMain1(_stSortInput* input, DgProgressCallback progress, DgCmdCallback command) {
  return sl::SortMain(sl::kSecond, input, progress, command).result;
}

void _GetBinSortVersion(char* buffer) { sl::GetVersion(sl::kFirst, buffer); }

void _GetBinSortVersion1(char* buffer) { sl::GetVersion(sl::kSecond, buffer); }

std::uint8_t _DieSortMain(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return sl::DieSortMain(sl::kFirst, a, b, c).result;
}
