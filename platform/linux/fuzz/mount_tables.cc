// The readers of the mount table and the swap list on any text (read as both):
// - every mount taken has a device number and an absolute mount point, and a
//   source name only when its source is a device node, a bare name;
// - every swap file's file system is one of the mounts.
//
// Input: the text.
#include <string>
#include <string_view>

#include "fuzz_target.h"
#include "platform/linux/maker_unit.h"

QV_FUZZ_TARGET(mount_tables) {
  using namespace platform::linuxdev;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SystemUse use;
  use.readable = true;
  use.mounts = ParseMountInfo(text);
  for (const SystemUse::Mount& m : use.mounts) {
    QV_FUZZ_CHECK(!m.point.empty() && m.point.front() == '/');
    QV_FUZZ_CHECK(m.source_name.find('/') == std::string::npos);
  }
  ParseSwaps(text, use);
  for (const DeviceNumber& n : use.swap_filesystems) {
    bool known = false;
    for (const SystemUse::Mount& m : use.mounts) known = known || m.number == n;
    QV_FUZZ_CHECK(known);
  }
  return 0;
}
