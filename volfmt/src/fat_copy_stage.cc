/*
 * Gathers host sources into a plan, proves that they fit, and later drives the copier over that
 * plan. PlanFatCopy works from the computed layout alone, so it can refuse a copy while the drive
 * is still untouched. RunFatCopy needs the same plan after the file system is written and turns
 * the copier's results into the codes the formatter returns. An inactive plan makes both calls
 * succeed without doing anything.
 */
#include "fat_copy_stage.h"

#include "copy_plan.h"
#include "fat_copy.h"
#include "fmt_files.h"
#include "platform/text.h"
#include "trace.h"

namespace volfmt {
namespace {

// Must match what AddFatDirEntry writes: one slot for a plain name, otherwise one per 13
// characters, rounded up, plus the short entry. A name of 14 characters takes 2 + 1 = 3 slots.
std::uint32_t FatSlots(const HostNode& node) {
  return node.plain_short_name ? 1 : static_cast<std::uint32_t>((node.name.size() + 12) / 13 + 1);
}

int CheckFatRoom(const FatFmtParam& p, const FatLayout& layout, const HostPlan& host) {
  const bool label = !platform::FieldText(p.label, std::size(p.label)).empty();
  VolumeRoom room;
  room.cluster_bytes = std::uint64_t{layout.sectors_per_cluster} * 512;
  // On FAT32 the root directory already occupies one cluster of the data area.
  room.free_clusters = layout.cluster_count - (layout.fat_bits == 32 ? 1 : 0);
  room.root.slots_used = label ? 1 : 0;
  if (layout.fat_bits == 32) {
    room.root.slot_limit = kFatMaxDirSlots;
  } else {
    room.root.slot_limit = layout.root_entries;
    room.root.grows = false;
  }
  // A new folder starts with "." and ".." in one cluster and may grow, as MakeFatDir and GrowDir
  // do it.
  room.new_dir = DirRoom{2, 1, kFatMaxDirSlots, true};
  room.empty_file_takes_cluster = false;
  return CheckRoom(host.root_items, room, FatSlots);
}

}  // namespace

int PlanFatCopy(const FormatEnv& env, const FatFmtParam& p, const FatLayout& layout,
                FatCopyPlan* plan) {
  plan->active = p.copyCount > 0 || p.dosSystemFiles == 1;
  if (!plan->active) return 0;
  const bool dir_to_root = p.copyFlags & CCOPY_FLAG_DIR_TO_ROOT;
  if (int rc = AddHostSources(p.copyCount, p.sources, p.destinations, dir_to_root, 0xFFFFFFFFu,
                              &plan->host); rc != 0)
    return rc;
  if (p.dosSystemFiles == 1) {
    for (const char* file : {kKernelFile, kCommandFile}) {
      if (AddPlainHostFile(env.fmt_folder / file, platform::FromUtf8(file), &plan->host) != 0) {
        Trace(u"Write boot file error\n");
        return -1;
      }
      plan->host.total_bytes += plan->host.root_items.back().size;
    }
  }
  // Checked after the DOS files have joined the list, so they are compared with the user's sources
  // as well.
  if (int rc = CheckUniqueNames(plan->host.root_items); rc != 0) return rc;
  return CheckFatRoom(p, layout, plan->host);
}

int RunFatCopy(const FormatEnv& env, const RawDevice& dev, std::uint64_t volume_first,
               const FatFmtParam& p, const FatWritten& written, const FatCopyPlan& plan,
               const LocalTime& now) {
  if (!plan.active) return 0;
  Trace(u"Copy custom files & free dos system files\n");
  dev.CopyBegin(plan.host.total_bytes);
  FatCopier copier(env, dev, volume_first, now, written);
  if (int rc = copier.Open(); rc != 0) return (rc == -2 || rc == -5) ? rc : -1;
  int result = 0;
  for (const HostNode& item : plan.host.root_items) {
    // The DOS system files go without the user's copy flags, so the verify options do not apply to
    // them.
    const int rc = copier.CopyToFatVolume(item, item.plain_short_name ? 0 : p.copyFlags);
    if (rc == 0) continue;
    if (rc == -101) {
      Trace(u"User cancel copy custom file operation\n");
    } else if (rc != -2 && rc != -3) {
      Trace(item.plain_short_name ? u"Write boot file error\n" : u"Write custom file error\n");
    }
    result = (rc == -101 || rc == -2 || rc == -3) ? rc : -1;
    break;
  }
  // Runs after a failed or cancelled copy too, because items copied earlier have already taken
  // clusters. An error here counts only when the copy itself succeeded.
  if (int rc = copier.RefreshFsInfo(p.verify == 1); rc != 0 && result == 0) result = -1;
  if (result == 0) dev.CopyEnd();
  return result;
}

}  // namespace volfmt
