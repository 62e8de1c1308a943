/*
 * Turns host files and folders into HostNode trees that describe what a copy will put on the
 * volume. AddHostSource normalizes a source path and hands it to ReadNode or ReadChildren, which
 * call each other down the folder tree and stop at the first error. Results reach the plan's root
 * items only after a source was read completely. Name clashes between sources show up only in
 * CheckUniqueNames, so it belongs after the last source is added.
 */
#include "host_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <set>
#include <system_error>

#include "exfat_upcase.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "trace.h"

namespace volfmt {
namespace {

namespace fs = std::filesystem;

// Lengths count UTF-16 units, not characters. A trailing space or dot is refused as well as
// control characters and the reserved punctuation.
bool ValidName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxNameUnits || name == u"." || name == u"..") return false;
  if (name.back() == u' ' || name.back() == u'.') return false;
  for (char16_t c : name) {
    if (c < 0x20 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos)
      return false;
  }
  return true;
}


// Declared ahead because ReadChildren and ReadNode are mutually recursive.
int ReadNode(const fs::path& path, std::u16string name, std::size_t host_units,
             std::size_t volume_units, std::uint64_t max_file_bytes, HostNode* out);

// Reads the entries of the folder `path` (sorted by name) into `out`; the lengths are
// those of the folder's own paths on the host and on the volume.
int ReadChildren(const fs::path& path, std::size_t host_units, std::size_t volume_units,
                 std::uint64_t max_file_bytes, std::vector<HostNode>* out) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  // An iteration error ends the loop above just as the last entry does, so only this test tells a
  // partial listing from a full one.
  if (ec) {
    Trace(u"Open file error!, err %d\n", ec.value());
    return -1;
  }
  std::sort(entries.begin(), entries.end());
  // Sized once up front, so the element addresses passed to ReadNode stay valid during the loop.
  out->resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::u16string child = platform::FromUtf8(entries[i].filename().string());
    // Taken before `child` is moved away. Each level adds one unit for the separator: a folder
    // path of 5 units and a name of 5 give 11.
    const std::size_t units = child.size();
    if (int rc = ReadNode(entries[i], std::move(child), host_units + 1 + units,
                          volume_units + 1 + units, max_file_bytes, &(*out)[i]); rc != 0)
      return rc;
  }
  return 0;
}

// Reads one host entry (and, for a folder, all below it) whose paths have the given
// lengths in units on the host and on the volume.
int ReadNode(const fs::path& path, std::u16string name, std::size_t host_units,
             std::size_t volume_units, std::uint64_t max_file_bytes, HostNode* out) {
  if (!ValidName(name)) {
    Trace(u"Invalid file name \"%s\"\n", name);
    return -3;
  }
  // This limit also ends the descent when a symbolic link leads back to a parent folder, since the
  // path grows at each level.
  if (host_units > kMaxPathUnits || volume_units > kMaxPathUnits) {
    Trace(u"Path is too long: %s\n", platform::FromUtf8(path.string()));
    return -3;
  }
  struct stat st {};
  // stat follows symbolic links, so a link is recorded with the kind and size of its target.
  if (::stat(path.c_str(), &st) != 0) {
    Trace(u"Open file error!, err %d\n", errno);
    return -1;
  }
  out->name = std::move(name);
  out->path = path;
  // 0x01 is the FAT read-only attribute, set when the owner has no write permission.
  out->attributes = (st.st_mode & S_IWUSR) ? 0 : 0x01;
  if (S_ISDIR(st.st_mode)) {
    out->is_dir = true;
    return ReadChildren(path, host_units, volume_units, max_file_bytes, &out->children);
  }
  if (!S_ISREG(st.st_mode)) {
    Trace(u"Not a file or folder: %s\n", platform::FromUtf8(path.string()));
    return -3;
  }
  out->size = static_cast<std::uint64_t>(st.st_size);
  if (out->size > max_file_bytes) {
    Trace(u"File is too large for this file system: %s\n", platform::FromUtf8(path.string()));
    return -3;
  }
  return 0;
}

// Each call has its own set, so equal names clash only within one folder: "Readme.txt" and
// "README.TXT" collide side by side but not in different folders.
int CheckSiblings(const std::vector<HostNode>& items) {
  std::set<std::u16string> seen;
  for (const HostNode& item : items) {
    if (!seen.insert(Upcase(item.name)).second) {
      Trace(u"Two files are named \"%s\" in one folder of the volume\n", item.name);
      return -3;
    }
    if (int rc = CheckSiblings(item.children); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

std::uint64_t HostNode::TotalBytes() const {
  std::uint64_t total = size;
  for (const HostNode& child : children) total += child.TotalBytes();
  return total;
}

int AddHostSource(std::u16string_view source, std::u16string_view destination, bool dir_to_root,
                  std::uint64_t max_file_bytes, HostPlan* plan) {
  while (!source.empty() && (source.back() == u'\\' || source.back() == u'/'))
    source.remove_suffix(1);
  const fs::path path = platform::NativePath(source);
  std::error_code ec;
  // A single file here is not an error: the message is traced and the plan stays as it was.
  if (dir_to_root && !fs::is_directory(path, ec)) {
    Trace(u"CCOPY_FLAG_DIR_TO_ROOT can only be used to copy directory's content instead of a single file\n");
    return 0;
  }
  if (dir_to_root) {
    // ReadNode is not called for the source folder itself, so its own length needs a check here.
    if (source.size() > kMaxPathUnits) {
      Trace(u"Path is too long: %s\n", source);
      return -3;
    }
    // Collected apart from the plan, so a failure halfway adds nothing to it.
    std::vector<HostNode> children;
    if (int rc = ReadChildren(path, source.size(), 0, max_file_bytes, &children); rc != 0) return rc;
    for (HostNode& child : children) plan->root_items.push_back(std::move(child));
    return 0;
  }
  HostNode node;
  // The volume path is a leading separator plus the name, hence 1 + size.
  if (int rc = ReadNode(path, std::u16string(destination), source.size(), 1 + destination.size(),
                        max_file_bytes, &node); rc != 0)
    return rc;
  plan->root_items.push_back(std::move(node));
  return 0;
}

// The name is stored without passing ValidName, so the caller must supply a proper 8.3 name.
int AddPlainHostFile(const fs::path& path, std::u16string_view name, HostPlan* plan) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Trace(u"Open file error!, err %d\n", errno);
    return -1;
  }
  HostNode node;
  node.name = name;
  node.path = path;
  node.plain_short_name = true;
  node.size = static_cast<std::uint64_t>(st.st_size);
  node.attributes = (st.st_mode & S_IWUSR) ? 0 : 0x01;
  plan->root_items.push_back(std::move(node));
  return 0;
}

int CheckUniqueNames(const std::vector<HostNode>& items) { return CheckSiblings(items); }

}  // namespace volfmt
