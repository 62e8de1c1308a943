// The checks both engines make on the parts of a firmware file path before the
// file is opened: a folder text taken from a setting or a constructor argument
// must stay below the folder it is joined to, a file name must be a name only.
#pragma once

#include <string_view>

namespace dginit_common {

// True when a relative folder text stays below its base: no absolute start, no
// drive letter and no ".." component.
bool StaysBelow(std::u16string_view folder);

// True for a file name without a separator or a drive letter, and not "." or "..".
bool IsPlainName(std::u16string_view name);

}  // namespace dginit_common
