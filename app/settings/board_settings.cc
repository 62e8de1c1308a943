/*
 * Creates a missing settings file from the defaults, then copies the board's keys into it one by
 * one, so a write that fails midway leaves the earlier keys changed.
 */
#include "settings/board_settings.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/profile.h"
#include "settings/settings_file.h"

namespace settings {

bool ApplyBoardSettings(const std::u16string& board_path, const std::u16string& settings_path,
                        bool only_if_missing) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(platform::NativePath(settings_path), ec);
  if (exists && only_if_missing) return true;
  if (!exists) std::filesystem::create_directories(platform::NativePath(settings_path).parent_path(), ec);
  // The defaults go in before the board's keys, so that the board's values win.
  if (!exists && !settings::ExportSettings(settings::DefaultSettings(), settings_path)) return false;
  for (const std::u16string& key : platform::GetPrivateProfileKeys(u"Station", board_path)) {
    // Only the first dot splits: A.B.C becomes key B.C in section A, and a key without a dot is
    // skipped.
    const std::size_t dot = key.find(u'.');
    if (dot == std::u16string::npos) continue;
    const std::u16string value = platform::GetPrivateProfileStringW(u"Station", key, u"", 1024, board_path);
    if (!platform::WritePrivateProfileStringW(key.substr(0, dot), key.substr(dot + 1), value, settings_path))
      return false;
  }
  return true;
}

}  // namespace settings
