// The host's boot buffers for engine tests, laid out as the station hands them
// to the engine: the boot data a drive answers, arranged by the station's own
// layout, and the two arrays of entries into it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "device/flash_geometry.h"
#include "shared/boot_info.h"
#include "sim/flash_profile.h"
#include "sim/scsi_target.h"

namespace dginit_k641::testing {

using EntryArray = std::array<std::uint8_t*, qv::kBootBufferEntryCount>;

// Sizes in sectors of the ten sized sections (size bytes 260-269).
using SectionSizes = std::array<std::uint8_t, 10>;
inline constexpr SectionSizes kLargestSections = {16, 4, 5, 2, 1, 1, 4, 1, 4, 4};

// Boot data of a drive of `profile` as it answers the boot-data read: every byte
// of `raw` (23,552 bytes) stays as given except the record's flash description,
// the section sizes and the drive's flags for the optional sections.
void DescribeDrive(std::span<std::uint8_t> raw, const sim::FlashProfile& profile, const SectionSizes& sizes);

// Where entry e lives in the 0x5C00-byte image.
std::size_t BootBufferPlace(std::size_t entry);

// Owns the image and its copy; neither moves while the object lives.
struct HostBootBuffers {
  qv::device::BootDataCopy layout;                          // layout.work is the image
  std::array<std::uint8_t, qv::kBootBufferBytes> copy{};   // taken when the arrays are filled
  EntryArray group0{};  // every entry into the image
  // Into the copy, except the seed and remap entries (the image itself) and the two
  // die retry entries (null).
  EntryArray group1{};

  std::uint8_t* image() { return layout.work.data(); }
  qv::BootInfo Group0Info() { return qv::BootInfo(std::span<std::uint8_t, qv::kBootInfoBytes>(group0[0], qv::kBootInfoBytes)); }
  qv::BootInfo Group1Info() { return qv::BootInfo(std::span<std::uint8_t, qv::kBootInfoBytes>(group1[0], qv::kBootInfoBytes)); }
};

// Lays out `raw` (the 23,552 bytes of the boot-data read) as written in `form`
// (the engine's, for a drive it produced); null when the station's layout refuses it.
std::unique_ptr<HostBootBuffers> BuildBootBuffers(std::span<const std::uint8_t> raw,
                                                  qv::device::BootDataForm form = qv::device::BootDataForm::kStation);
// Reads the boot data from `drive` (E0 22, 46 sectors) and lays it out; null when
// the read fails or the layout refuses it.
std::unique_ptr<HostBootBuffers> BuildBootBuffers(sim::ScsiTarget& drive,
                                                  qv::device::BootDataForm form = qv::device::BootDataForm::kStation);

}  // namespace dginit_k641::testing
