// The five exported bindings of the block sorting library and the calls behind
// them. Every call holds its own reference to the library for just that call, so
// ports that sort at once never release one another's library.
#include "sort_library.h"

#include <memory>

#include "dginit_k641/dginit_k641.h"
#include "platform/library.h"

namespace dginit_k641::sort_library {
namespace {

using SortMainFn = std::uint8_t (*)(const _stSortInput*, DgProgressCallback, DgCmdCallback, const char*);
using VersionFn = void (*)(char*);
using DieSortFn = std::uint8_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, const char*);

const char* Token() { return reinterpret_cast<const char*>(kSortCallerToken.data()); }

// The library of `dll`, or null (also when loading it ran out of memory).
std::unique_ptr<platform::SharedLibrary> Load(std::u16string_view dll) {
  try {
    return platform::SharedLibrary::Load(dll);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

Outcome SortMain(std::u16string_view dll, _stSortInput* input, DgProgressCallback progress, DgCmdCallback command) {
  const std::unique_ptr<platform::SharedLibrary> library = Load(dll);
  if (library == nullptr) return {};
  const auto entry = library->Function<SortMainFn>(kSortEntry);
  if (entry == nullptr) return {};
  return {true, entry(input, progress, command, Token())};
}

bool GetVersion(std::u16string_view dll, char* buffer) {
  const std::unique_ptr<platform::SharedLibrary> library = Load(dll);
  if (library == nullptr) return false;
  const auto entry = library->Function<VersionFn>(kVersionEntry);
  if (entry == nullptr) return false;
  entry(buffer);
  return true;
}

Outcome DieSortMain(std::u16string_view dll, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const std::unique_ptr<platform::SharedLibrary> library = Load(dll);
  if (library == nullptr) return {};
  const auto entry = library->Function<DieSortFn>(kDieSortEntry);
  if (entry == nullptr) return {};
  return {true, entry(a, b, c, Token())};
}

bool HasEntry(std::u16string_view dll, const char* entry) {
  const std::unique_ptr<platform::SharedLibrary> library = Load(dll);
  return library != nullptr && library->Symbol(entry) != nullptr;
}

}  // namespace dginit_k641::sort_library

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
