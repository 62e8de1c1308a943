/*
 * Makes repeatable file contents from a seed and compares two folder trees on the host.
 * CompareTrees checks each level by name sets first, then walks the common names in sorted order
 * and stops at the first mismatch in kind or bytes, so the same trees give the same message.
 */
#include "host_files.h"

#include <algorithm>
#include <set>
#include <vector>

#include "platform/paths.h"
#include "temp_dir.h"

namespace volfmt_test {
namespace fs = std::filesystem;

std::string Pattern(std::size_t bytes, std::uint32_t seed) {
  std::string s(bytes, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < bytes; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat quickly: bit 0 of x
    // just alternates.
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

namespace {

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

std::string CompareTrees(const fs::path& a, const fs::path& b) {
  std::set<std::string> na = Names(a), nb = Names(b);
  if (na != nb) {
    std::string diff = "names differ in " + a.string() + ":";
    for (const std::string& n : na) if (!nb.count(n)) diff += " -" + n;
    for (const std::string& n : nb) if (!na.count(n)) diff += " +" + n;
    return diff;
  }
  // The name sets are equal here, so each n exists under both a and b.
  for (const std::string& n : na) {
    const fs::path pa = a / n, pb = b / n;
    if (fs::is_directory(pa) != fs::is_directory(pb)) return "kind differs: " + pa.string();
    if (fs::is_directory(pa)) {
      std::string d = CompareTrees(pa, pb);
      if (!d.empty()) return d;
    } else if (ReadFile(pa) != ReadFile(pb)) {
      return "content differs: " + pa.string();
    }
  }
  return "";
}

std::u16string RecordPath(const fs::path& p) { return platform::WindowsPath(p); }

}  // namespace volfmt_test
