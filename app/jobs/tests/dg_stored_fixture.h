// A drive large enough to hold a stored sort-out record at every candidate the
// search reads, and the device state the search starts from.
#pragma once

#include "dg_bin_fixture.h"

namespace qv::jobs::testing {

// 2 planes of 2,048 blocks, 256 pages of 8 KiB with 1 KiB spare.
inline sim::DriveConfig StoredTableDrive(sim::DriveConfig config) {
  config.profile.blocks_per_plane = 2048;
  config.profile.pages_per_block = 256;
  config.profile.page_sectors = 16;
  config.profile.spare_bytes = 1024;
  return config;
}

// Two planes and eight page bits in the boot data; the drive has run its init
// code, so its flash answers.
inline void ReadyForStoredSearch(TestDg& device, sim::Drive& drive) {
  device.ReadDGFlashIDPage();
  auto& boot = device.Boot();
  boot[32] = 0x02;
  boot[33] = 0x02;
  boot[93] = 64;
  boot[256] = 20;
  drive.WithState([](sim::DriveState& s) { s.flash_ready = true; });
}

}  // namespace qv::jobs::testing
