/*
 * Plans the copy of host files before formatting and carries it out on the finished volume.
 * PlanExFatCopy gathers the sources and checks names and space without touching the device;
 * RunExFatCopy takes that plan, opens an ExFatCopier and feeds it the root items one by one. An
 * inactive plan makes both return 0 at once.
 */
#include "exfat_copy_stage.h"

#include "copy_plan.h"
#include "exfat_copy.h"
#include "exfat_dir.h"
#include "host_tree.h"
#include "platform/text.h"
#include "trace.h"

namespace volfmt {
namespace {

std::uint32_t ExFatSlots(const HostNode& node) { return ExFatSetEntries(node.name); }

int CheckExFatRoom(const ExFatFmtParam& p, const ExFatLayout& layout, const HostPlan& host) {
  const bool label = !platform::FieldText(p.label, std::size(p.label)).empty();
  VolumeRoom room;
  room.cluster_bytes = layout.ClusterBytes();
  // With the root at cluster 10, clusters 2 to 10 are taken, which is 9, or root - 1.
  room.free_clusters = layout.cluster_count - (layout.root_cluster - 1);  // clusters 2..root in use
  // The root already holds an optional label, one entry per bitmap and the up-case table: 3
  // entries with a label and one FAT.
  room.root = DirRoom{(label ? 1u : 0u) + layout.fat_count + 1, 1, kExFatMaxDirSlots, true};
  room.new_dir = DirRoom{0, 1, kExFatMaxDirSlots, true};
  room.empty_file_takes_cluster = false;
  return CheckRoom(host.root_items, room, ExFatSlots);
}

}  // namespace

int PlanExFatCopy(const FormatEnv&, const ExFatFmtParam& p, const ExFatLayout& layout,
                  ExFatCopyPlan* plan) {
  plan->active = p.copyCount > 0;
  if (!plan->active) return 0;
  const bool dir_to_root = p.copyFlags & CCOPY_FLAG_DIR_TO_ROOT;
  if (int rc = AddHostSources(p.copyCount, p.sources, p.destinations, dir_to_root,
                              ~std::uint64_t{0}, &plan->host); rc != 0)
    return rc;
  if (int rc = CheckUniqueNames(plan->host.root_items); rc != 0) return rc;
  return CheckExFatRoom(p, layout, plan->host);
}

int RunExFatCopy(const FormatEnv& env, const RawDevice& dev, std::uint64_t volume_first,
                 const ExFatWritten& written, const ExFatCopyPlan& plan, const LocalTime& now) {
  if (!plan.active) return 0;
  Trace(u"Copy custom files\n");
  dev.CopyBegin(plan.host.total_bytes);
  ExFatCopier copier(env, dev, volume_first, now, written);
  // Only -2 and -5 keep their meaning; other errors of Open become -1.
  if (int rc = copier.Open(); rc != 0) return (rc == -2 || rc == -5) ? rc : -1;
  int result = 0;
  for (const HostNode& item : plan.host.root_items) {
    const int rc = copier.exfat_access(item);
    if (rc == 0) continue;
    if (rc == -101) Trace(u"User cancel copy custom file operation\n");
    result = rc == -101 ? -101 : -1;
    break;
  }
  // Runs after a failure or cancellation too, so that the items already copied are recorded in the
  // FAT and bitmap. An earlier error takes precedence over its result.
  if (int rc = copier.Finish(); rc != 0 && result == 0) result = rc == -5 ? -5 : -1;
  if (result == 0) dev.CopyEnd();
  return result;
}

}  // namespace volfmt
