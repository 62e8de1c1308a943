#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

std::mutex g_root_mu;
fs::path g_drive_root;  // guarded by g_root_mu; empty = default

fs::path DefaultDriveRoot() {
  if (const char* env = std::getenv("QV_DRIVE_ROOT"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "qv520";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local/share/qv520";
}

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

// Appends one component; when it does not exist under `base`, takes the entry of
// `base` whose name matches it case-insensitively, if there is exactly such an entry.
fs::path AppendMatching(const fs::path& base, std::u16string_view part) {
  fs::path exact = base / ToUtf8(part);
  std::error_code ec;
  if (fs::exists(exact, ec) || part == u"." || part == u"..") return exact;
  fs::path dir = base.empty() ? fs::path(".") : base;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::u16string name = FromUtf8(it->path().filename().string());
    if (EqualsNoCase(name, part)) return base / it->path().filename();
  }
  return exact;
}

}  // namespace

const fs::path& ProgramFolderNative() {
  static const fs::path folder = [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
  }();
  return folder;
}

std::u16string ProgramFolder() {
  std::u16string w = WindowsPath(ProgramFolderNative());
  if (w.empty() || w.back() != u'\\') w.push_back(u'\\');
  return w;
}

std::u16string ProgramPath() {
  std::error_code ec;
  return WindowsPath(fs::read_symlink("/proc/self/exe", ec));
}

fs::path DriveRoot() {
  std::lock_guard<std::mutex> lock(g_root_mu);
  return g_drive_root.empty() ? DefaultDriveRoot() : g_drive_root;
}

void SetDriveRoot(const fs::path& root) {
  std::lock_guard<std::mutex> lock(g_root_mu);
  g_drive_root = root;
}

namespace {

// The root a path starts from (a drive letter's folder, "/" or nothing) and the
// rest of it after that.
fs::path PathRoot(std::u16string_view& rest) {
  if (rest.size() >= 2 && rest[1] == u':' &&
      ((rest[0] >= u'A' && rest[0] <= u'Z') || (rest[0] >= u'a' && rest[0] <= u'z'))) {
    const char16_t letter = AsciiLower(rest[0]);
    rest.remove_prefix(2);
    return letter == u'z' ? fs::path("/") : DriveRoot() / ("drive_" + std::string(1, static_cast<char>(letter)));
  }
  if (!rest.empty() && IsSep(rest[0])) return "/";
  return {};
}

template <typename Append>
void EachPart(std::u16string_view rest, Append&& append) {
  while (!rest.empty()) {
    while (!rest.empty() && IsSep(rest[0])) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && !IsSep(rest[n])) ++n;
    if (n == 0) break;
    append(rest.substr(0, n));
    rest.remove_prefix(n);
  }
}

// Keep a trailing separator: callers build folder paths that end with one.
fs::path KeepTrailingSeparator(std::u16string_view path, fs::path out) {
  if (!path.empty() && IsSep(path.back()) && !out.empty() && out != "/") out /= "";
  return out;
}

}  // namespace

fs::path NativePathAsSpelt(std::u16string_view path) {
  std::u16string_view rest = path;
  fs::path out = PathRoot(rest);
  EachPart(rest, [&](std::u16string_view part) { out /= ToUtf8(part); });
  return KeepTrailingSeparator(path, std::move(out));
}

fs::path NativePath(std::u16string_view path) {
  // The path as spelt first: when it exists, every folder on its way exists as
  // spelt too and the walk below would give the same path, one look-up a part.
  fs::path exact = NativePathAsSpelt(path);
  std::error_code ec;
  if (fs::exists(exact, ec)) return exact;
  std::u16string_view rest = path;
  fs::path out = PathRoot(rest);
  EachPart(rest, [&](std::u16string_view part) { out = AppendMatching(out, part); });
  return KeepTrailingSeparator(path, std::move(out));
}

std::u16string WindowsPath(const fs::path& native) {
  std::u16string text = FromUtf8(native.string());
  for (char16_t& c : text)
    if (c == u'/') c = u'\\';
  if (native.is_absolute()) text.insert(0, u"Z:");
  return text;
}

}  // namespace platform
