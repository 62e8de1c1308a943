// Sorting scenarios of the larger TLC and ED3 flash kinds and of flash that reads
// badly (every frame uncorrectable, pages around the scan threshold, a failed read): a
// small flash of each kind (its geometry, identity and word-line layout as the real
// part has them, fewer blocks), the faults planted in it, what its drive's boot
// information tells the host about it, and the truth of every block that the faults
// make, worked out by hand beside each scenario. A sort of the drive is right when it
// finds that truth.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/flash_profile.h"
#include "sim/sort_flash.h"

namespace sim {

// What the drive's boot information says of its flash besides the flash ID (the
// card mode's flash and page type, the SLC pages per block, the ED3 model byte).
struct SortBootFacts {
  std::uint8_t flash_type = 0;  // 0 Normal, 1 EF_NAND, 2 ED3
  std::uint8_t page_type = 0;   // 0 SLC, 1 MLC, 2 TLC
  std::uint16_t slc_pages = 0;
  std::uint8_t ed3_model = 0;
};

// The blocks as the planted faults leave them (firmware block numbers).
struct SortScenarioTruth {
  std::set<std::uint32_t> bad_everywhere;  // fail in SLC and in native access
  std::set<std::uint32_t> bad_native;      // fail in native access only
  std::set<std::uint32_t> rb_long;         // an erase answers "long" (among bad_everywhere)
  std::set<std::uint32_t> status_fail;     // an erase reports a failed status
  std::set<std::uint32_t> slc_cache;       // absorbed by the SLC cache while its test runs
  // Blocks whose pages do not decode with a normal read, so that the firmware tries its
  // read-retry items on them: in SLC and in native access; and those a retry item reads.
  std::set<std::uint32_t> retry_slc;
  std::set<std::uint32_t> retry_native;
  std::set<std::uint32_t> good_with_retry;
  std::optional<std::uint8_t> best_read_param;  // the read parameter's best value, when it has one
};

struct SortScenario {
  std::string name;
  FlashProfile flash;
  SortFaults faults;
  SortBootFacts boot;
  SortScenarioTruth truth;
};

// The scenarios by name: "Micron B16", "Micron N18", "Toshiba 768-page", "Hynix",
// "Normal uncorrectable", "Toshiba 192-page", "Normal failed read".
std::vector<std::string> SortScenarioNames();
// Unset for an unknown name.
std::optional<SortScenario> FindSortScenario(const std::string& name);

}  // namespace sim
