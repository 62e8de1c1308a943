/*
 * Resolves the path of a source image or folder and measures its size in bytes, so that a caller
 * can size a LUN from it.
 */
#include "dginit_common/lun_sources.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "shared/folder_bytes.h"
#include "shared/station_file.h"

namespace dginit_common::lun_sources {

std::u16string SourcePath(std::u16string_view program_folder, std::u16string_view setting) {
  const bool full = (setting.size() >= 2 && setting[1] == u':') ||
                    (!setting.empty() && (setting[0] == u'\\' || setting[0] == u'/'));
  // No separator is inserted, so `program_folder` must end with one when the setting is relative.
  return full ? std::u16string(setting) : std::u16string(program_folder).append(setting);
}

std::optional<std::uint64_t> ImageBytes(std::u16string_view path) {
  if (path.empty()) return std::nullopt;
  qv::StationFile file;
  if (file.Open(path) != qv::StationFile::OpenResult::kOk) return std::nullopt;
  return file.size();
}

namespace {

std::uint64_t TopLevelBytes(std::u16string_view folder) {
  std::error_code ec;
  std::uint64_t sum = 0;
  // An error while listing ends the loop with the sum so far, so a folder that cannot be opened
  // gives 0, not an empty result.
  for (std::filesystem::directory_iterator it(platform::NativePath(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code entry_ec;
    // Links are tested first because is_regular_file follows them and would count the target.
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) continue;
    const std::uintmax_t size = it->file_size(entry_ec);
    if (!entry_ec) sum += size;
  }
  return sum;
}

}  // namespace

std::optional<std::uint64_t> FolderBytes(std::u16string_view path, FolderSum sum) {
  if (sum == FolderSum::kTopLevel) return TopLevelBytes(path);
  return qv::ListedFolderBytes(path);
}

}  // namespace dginit_common::lun_sources
