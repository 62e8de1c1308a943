// The sectors of one LUN, copied from a drive into a sparse image that the
// volume checkers read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/checkers.h"
#include "support/mem_disk.h"

namespace qv::device {

// `read(lba, count)` gives the drive's sectors; the image's volume starts
// `hidden` sectors into the LUN.
template <typename ReadSectors>
std::unique_ptr<volfmt_test::ImageFiles> LunVolumeImage(const ReadSectors& read, std::uint32_t start,
                                                        std::uint32_t sectors, std::uint32_t hidden) {
  volfmt_test::MemDisk disk(start + sectors);
  for (std::uint32_t lba = start; lba < start + sectors; lba += 2048) {
    const std::uint32_t n = std::min<std::uint32_t>(2048, start + sectors - lba);
    const std::vector<std::uint8_t> bytes = read(lba, n);
    disk.Write(lba, bytes.data(), bytes.size());
  }
  return std::make_unique<volfmt_test::ImageFiles>(disk, start + hidden, sectors - hidden);
}

}  // namespace qv::device
