// The word lines of a simulated multi-level flash: which pages of a block share one
// word line. Built from the flash profile's model key and its maker (flash ID byte
// 0); the simulated flash uses it to make paired pages fail together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/flash_profile.h"

namespace sim {

class WordLineModel {
 public:
  explicit WordLineModel(const FlashProfile& profile);

  // Number of word lines of a block (0 for a flash without a layout).
  std::size_t WordLines() const { return rows_.size(); }
  // The distinct pages of word line w, ascending; empty past the last word line.
  std::vector<std::uint16_t> PagesOf(std::size_t w) const;
  // The word line of a page of the block; empty when no word line holds it.
  std::optional<std::size_t> WordLineOf(std::uint16_t page) const;

 private:
  std::vector<std::vector<std::uint16_t>> rows_;
  std::vector<std::int32_t> of_page_;  // -1: no word line
};

}  // namespace sim
