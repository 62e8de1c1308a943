// The device information report of one port: production state, versions,
// identification, capacity, block counts, the flash IDs of all CEs and the
// factory and runtime bad-block lists. A pure builder; the window reads the
// drive through the pool's temporary devices and shows the text.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/device_facts.h"
#include "resources/string_table.h"
#include "resources/ui_text_table.h"

namespace qv::window {

inline constexpr std::size_t kBlockTableBytes = 65536;

struct DeviceInfoInput {
  jobs::DeviceFacts facts;
  // 65,536 bytes each, one per block, 1 = bad; null when the memory was not had.
  const std::uint8_t* factory_table = nullptr;
  int factory_count = 0;
  // False when the drive's block status could not be read: the report then
  // leaves the original bad count and its list out rather than show a 0.
  bool factory_known = true;
  const std::uint8_t* runtime_table = nullptr;
  int runtime_count = 0;
};

// The whole report with "\r\n" line ends. Labels from the string table come in
// `language`, the three block-count labels from `texts`.
std::u16string BuildDeviceInfoText(const DeviceInfoInput& in, resources::UiLanguage language,
                                   const resources::UiTextTable& texts);

// The capacity as the report writes it: "3,815 MB", "1,000,000 MB".
std::u16string CapacityText(std::int64_t megabytes);

// Bytes equal to 1 in a block table (0 for a null table).
int CountBadBlocks(const std::uint8_t* table);

}  // namespace qv::window
