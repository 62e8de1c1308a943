// The host side of a copy: each source read into a tree of files and folders before
// anything is written, with the names it gets on the volume, sizes and attributes,
// and every limit checked (names, path lengths, file kinds, duplicate names).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace volfmt {

inline constexpr std::size_t kMaxNameUnits = 255;  // a long file name
inline constexpr std::size_t kMaxPathUnits = 259;  // a path buffer of 260 units

struct HostNode {
  std::u16string name;           // name on the volume
  std::filesystem::path path;    // where the data comes from
  bool is_dir = false;
  bool plain_short_name = false;  // an 8.3 name written without long-name entries
  std::uint64_t size = 0;         // file bytes (0 for folders)
  std::uint8_t attributes = 0;    // read-only, hidden, system bits of the host
  std::vector<HostNode> children;

  // Bytes of all files at and below this node.
  std::uint64_t TotalBytes() const;
};

// What the copy puts into the root directory, in order.
struct HostPlan {
  std::vector<HostNode> root_items;
  std::uint64_t total_bytes = 0;
};

// Adds one source to the plan: a folder with `dir_to_root` adds its contents, any
// other folder or file is added under the name `destination`; a file with
// `dir_to_root` adds nothing. 0, -1 (the host cannot be read) or -3 (a limit), each
// with a message.
int AddHostSource(std::u16string_view source, std::u16string_view destination, bool dir_to_root,
                  std::uint64_t max_file_bytes, HostPlan* plan);

// Adds a file under a plain 8.3 name (the DOS system files). 0 or -1.
int AddPlainHostFile(const std::filesystem::path& path, std::u16string_view name, HostPlan* plan);

// Checks that no two items of one folder share a name, compared without case (the
// volume's rule), below `items` too. 0 or -3 with a message.
int CheckUniqueNames(const std::vector<HostNode>& items);

}  // namespace volfmt
