// Finding an image file by a wildcard name in one of the station's folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::device {

// `pattern` is a Windows-style path whose last component may hold '*' and '?'
// (matched without regard to letter case, as Windows does). Returns the name,
// without folder, of the first regular file of that folder that matches, in
// name order; an empty text when there is none. Links, folders and names that
// hold a path separator are passed over, so the name found, joined to the
// folder, stays in it. Any thread.
std::u16string FindFirstMatchingFile(std::u16string_view pattern);

// Every name that FindFirstMatchingFile would consider, in name order (empty
// when none matches or the folder cannot be read).
std::vector<std::u16string> ListMatchingFiles(std::u16string_view pattern);

}  // namespace qv::device
