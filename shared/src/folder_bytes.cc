/*
 * Adds up the sizes of the regular files in a folder and its subfolders; one entry point insists
 * on a complete listing, the other returns whatever was summed.
 */
#include "shared/folder_bytes.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace qv {
namespace {

struct TreeBytes {
  std::uint64_t bytes = 0;
  bool listed = false;  // every folder of the tree was listed
};

TreeBytes SumTree(std::u16string_view folder) {
  namespace fs = std::filesystem;
  TreeBytes sum;
  std::error_code ec;
  fs::recursive_directory_iterator it(platform::NativePath(folder), ec), end;
  // The error_code form of increment reports a folder that cannot be listed without throwing, and
  // the loop then stops with a partial sum.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_regular_file(entry_ec)) {
      const std::uintmax_t size = it->file_size(entry_ec);
      // A file whose size cannot be read is left out, yet listed can still become true.
      if (!entry_ec) sum.bytes += size;
    }
  }
  sum.listed = !ec;
  return sum;
}

}  // namespace

std::optional<std::uint64_t> ListedFolderBytes(std::u16string_view folder) {
  const TreeBytes sum = SumTree(folder);
  if (!sum.listed) return std::nullopt;
  return sum.bytes;
}

// Gives 0 both for an empty folder and for one that cannot be opened.
std::uint64_t FolderBytes(std::u16string_view folder) {
  return SumTree(folder).bytes;
}

}  // namespace qv
