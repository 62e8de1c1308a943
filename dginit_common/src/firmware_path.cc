/*
 * Checks path strings taken as relative folders or single names, by their characters and
 * components.
 */
#include "dginit_common/firmware_path.h"

#include <algorithm>

#include "shared/station_file.h"

namespace dginit_common {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

bool StaysBelow(std::u16string_view folder) {
  if (!folder.empty() && IsSeparator(folder.front())) return false;
  // The colon test also refuses drive-relative forms such as C:folder, which have no leading
  // separator.
  return folder.find(u':') == std::u16string_view::npos && !qv::HasParentComponent(folder);
}

bool IsPlainName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." &&
         std::none_of(name.begin(), name.end(), [](char16_t c) { return IsSeparator(c) || c == u':'; });
}

}  // namespace dginit_common
