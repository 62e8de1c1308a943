/*
 * Calls entry points of a sort DLL that is looked up by name at run time. Each function loads the
 * library afresh, resolves one symbol, and holds the library object until the call has returned. A
 * library or symbol that cannot be found gives a default Outcome or false, so callers can tell
 * "not run" from a result the entry itself returned.
 */
#include "dginit_common/sort_library.h"

#include <memory>
#include <optional>

#include "platform/library.h"

namespace dginit_common::sort_library {
namespace {

using SortMainFn = std::uint8_t (*)(const _stSortInput*, DgProgressCallback, DgCmdCallback, const char*);
using VersionFn = void (*)(char*);
using DieSortFn = std::uint8_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, const char*);

// Last argument of both sort entries; the version entry does not take it.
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

Outcome SortMain(std::u16string_view dll, _stSortInput* input, DgProgressCallback progress, DgCmdCallback command,
                 platform::Clock* clock) {
  const std::unique_ptr<platform::SharedLibrary> library = Load(dll);
  if (library == nullptr) return {};
  const auto entry = library->Function<SortMainFn>(kSortEntry);
  if (entry == nullptr) return {};
  // Declared after `library`, so it is destroyed first, while the library object still exists. It
  // stays empty when the caller passes no clock.
  std::optional<platform::ScopedThreadClock> on_callers_clock;
  if (clock != nullptr) on_callers_clock.emplace(*clock);
  return {true, entry(input, progress, command, Token())};
}

bool GetVersion(std::u16string_view dll, char* buffer) {
  const std::unique_ptr<platform::SharedLibrary> library = Load(dll);
  if (library == nullptr) return false;
  const auto entry = library->Function<VersionFn>(kVersionEntry);
  if (entry == nullptr) return false;
  // The entry gets no buffer length, so `buffer` must already be large enough for whatever it
  // writes.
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
  // Only resolves the symbol and never calls it, so no signature is needed here.
  return library != nullptr && library->Symbol(entry) != nullptr;
}

}  // namespace dginit_common::sort_library
