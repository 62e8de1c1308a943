// The bytes a folder's files take: what copying the folder onto a LUN needs.
// Shared by the station program and the engine libraries.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

// Bytes of the files below `folder`, sub-folders included, counted in 64 bits.
// Symbolic links to folders are not followed; an entry whose size cannot be read
// counts 0. None when the folder, or a folder below it, cannot be listed (a
// missing folder included): such a tree's size is not known.
std::optional<std::uint64_t> ListedFolderBytes(std::u16string_view folder);

// The same with a folder that cannot be listed counting 0 (the files counted
// before a sub-folder that cannot be listed stay counted).
std::uint64_t FolderBytes(std::u16string_view folder);

}  // namespace qv
