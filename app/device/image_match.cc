/*
 * Splits the pattern at its last backslash, walks that folder with the standard directory iterator
 * and tests the plain names found there against the wildcard part. Both public functions share
 * this path: the first match is the front of the sorted list. Folder read errors shorten or empty
 * the list instead of throwing.
 */
#include "device/image_match.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "device/station_file.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace qv::device {
namespace {

// Folds A to Z alone; other letters, accented ones included, must match exactly.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

// Wildcard match of a whole name: '*' any run, '?' any one unit.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  // Backtracking goes to the latest '*' alone: on a mismatch that star takes one more unit. For
  // `a*b.c` against `abb.c`, the first b fits, '.' then meets b, and `resume` moves from 1 to 2.
  std::size_t p = 0, n = 0, star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool PlainName(std::u16string_view name) {
  return !name.empty() && name.find_first_of(u"\\/:") == name.npos && name != u"." &&
         name != u"..";
}

}  // namespace

std::vector<std::u16string> ListMatchingFiles(std::u16string_view pattern) {
  const std::size_t cut = pattern.rfind(u'\\');
  if (cut == pattern.npos) return {};
  const std::u16string_view folder = pattern.substr(0, cut + 1);
  const std::u16string_view wanted = pattern.substr(cut + 1);
  if (LeavesProgramFolder(folder)) return {};
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::NativePath(folder), ec);
  std::vector<std::u16string> names;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::u16string name = platform::FromUtf8(it->path().filename().string());
    std::error_code status_ec;
    // is_regular_file follows links, so a link to a file would pass without the separate symlink
    // test.
    if (!PlainName(name) || !Matches(wanted, name) || !it->is_regular_file(status_ec) ||
        it->is_symlink(status_ec))
      continue;
    names.push_back(name);
  }
  // Directory order is unspecified. The sort compares UTF-16 units, so `B.iso` comes before
  // `a.iso`.
  std::sort(names.begin(), names.end());
  return names;
}

std::u16string FindFirstMatchingFile(std::u16string_view pattern) {
  const std::vector<std::u16string> names = ListMatchingFiles(pattern);
  return names.empty() ? std::u16string() : names.front();
}

}  // namespace qv::device
