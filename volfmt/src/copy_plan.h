// Sizing a planned copy against a new volume: how many clusters and directory slots
// the files and folders will take, so that a copy that cannot fit is refused before
// anything is written.
#pragma once

#include <cstdint>
#include <vector>

#include "host_tree.h"

namespace volfmt {

struct DirRoom {
  std::uint32_t slots_used = 0;  // entries already in the directory
  std::uint32_t clusters = 1;    // clusters it already has
  std::uint32_t slot_limit = 0;  // most entries it may hold
  bool grows = true;             // can take more clusters
};

struct VolumeRoom {
  std::uint64_t cluster_bytes = 0;
  std::uint64_t free_clusters = 0;
  DirRoom root;
  DirRoom new_dir;  // a folder the copy makes
  bool empty_file_takes_cluster = true;
};

// The copy fields of a parameter record: 0 to 16 sources, each with a destination,
// and only one source with CCOPY_FLAG_DIR_TO_ROOT when anything is copied. False
// (with a message) when rejected.
bool CheckCopyFields(int count, const char16_t* const* sources, const char16_t* const* destinations,
                     std::uint32_t flags, bool copies);

// Reads sources 0 .. count - 1 into the plan, tracing the running byte total.
int AddHostSources(int count, const char16_t* const* sources, const char16_t* const* destinations,
                   bool dir_to_root, std::uint64_t max_file_bytes, HostPlan* plan);

// Entries a name takes in a directory.
using SlotsOf = std::uint32_t (*)(const HostNode& node);

// 0, or -3 with a message when the items do not fit.
int CheckRoom(const std::vector<HostNode>& root_items, const VolumeRoom& room, SlotsOf slots_of);

}  // namespace volfmt
