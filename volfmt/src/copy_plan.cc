/*
 * Validates the copy request, gathers the host sources into one plan, and then weighs that plan
 * against the room on a volume. CheckRoom walks the gathered tree through CountDir, which adds
 * every directory's needs to one shared Count, so a single overfull folder or the cluster sum can
 * refuse the whole copy. Refusals leave a trace message, except that a failing AddHostSource code
 * is passed on as it is.
 */
#include "copy_plan.h"

#include "trace.h"
#include "volfmt/volfmt.h"

namespace volfmt {
namespace {

struct Count {
  std::uint64_t clusters = 0;
  bool too_many_entries = false;
};

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Clusters of the items of one directory, of everything below them and of the
// directory's own growth.
void CountDir(const std::vector<HostNode>& items, const DirRoom& dir, const VolumeRoom& room,
              SlotsOf slots_of, Count* c) {
  std::uint64_t slots = dir.slots_used;
  for (const HostNode& item : items) {
    slots += slots_of(item);
    if (item.is_dir) {
      // The folder's first cluster is charged here; the recursive call adds only growth beyond the
      // clusters in new_dir.
      c->clusters += 1;
      CountDir(item.children, room.new_dir, room, slots_of, c);
    } else {
      const std::uint64_t n = CeilDiv(item.size, room.cluster_bytes);
      c->clusters += (n == 0 && room.empty_file_takes_cluster) ? 1 : n;
    }
  }
  if (slots > dir.slot_limit) c->too_many_entries = true;
  const std::uint64_t per_cluster = room.cluster_bytes / 32;
  // Only clusters beyond those already held are charged. With 512-byte clusters (16 slots each),
  // 17 slots in a one-cluster directory give CeilDiv(17, 16) - 1 = 1 more.
  if (dir.grows && slots > dir.clusters * per_cluster)
    c->clusters += CeilDiv(slots, per_cluster) - dir.clusters;
}

}  // namespace

bool CheckCopyFields(int count, const char16_t* const* sources, const char16_t* const* destinations,
                     std::uint32_t flags, bool copies) {
  if (count < 0 || count > 16) {
    Trace(u"Invalid number of copy sources %d\n", count);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (sources[i] == nullptr || destinations[i] == nullptr) {
      Trace(u"Copy source %d is not given\n", i);
      return false;
    }
  }
  if (copies && (flags & CCOPY_FLAG_DIR_TO_ROOT) && count != 1) {
    Trace(u"only one directroy can be copied when using CCOPY_FLAG_DIR_TO_ROOT flag!\n");
    return false;
  }
  return true;
}

int AddHostSources(int count, const char16_t* const* sources, const char16_t* const* destinations,
                   bool dir_to_root, std::uint64_t max_file_bytes, HostPlan* plan) {
  for (int i = 0; i < count; ++i) {
    // One source may add several root items, so only those from this index on are summed; starting
    // at 0 would count earlier sources again.
    const std::size_t before = plan->root_items.size();
    if (int rc = AddHostSource(sources[i], destinations[i], dir_to_root, max_file_bytes, plan); rc)
      return rc;
    for (std::size_t k = before; k < plan->root_items.size(); ++k)
      plan->total_bytes += plan->root_items[k].TotalBytes();
    Trace(u"Copy size is %d bytes\n", plan->total_bytes);
  }
  return 0;
}

int CheckRoom(const std::vector<HostNode>& root_items, const VolumeRoom& room, SlotsOf slots_of) {
  Count c;
  CountDir(root_items, room.root, room, slots_of, &c);
  if (c.too_many_entries) {
    Trace(u"Too many files for one folder of the volume\n");
    return -3;
  }
  if (c.clusters > room.free_clusters) {
    Trace(u"The files do not fit on the volume (%d clusters needed, %d free)\n", c.clusters,
          room.free_clusters);
    return -3;
  }
  return 0;
}

}  // namespace volfmt
