// Pure rules of the device information: the bin a capacity falls into, grade
// letters, flash type codes, sort mode, elapsed time, and the fields of the
// engine's share table.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv::device {

inline constexpr std::size_t kShareTableBytes = 2048;
inline constexpr std::size_t kShareTableShortBytes = 1024;

// Number of leading entries of `capacities` greater than 0 (it stops at the
// first one that is 0 or negative).
int CountLeadingPositiveBins(std::span<const std::int32_t> capacities);

// The bin of a capacity in MiB: the first entry j whose value, taken unsigned, is
// at most `mib` (a value of 2^32 or more takes entry 0). Level j + 1 and the low
// 24 bits of colour j; false (nothing chosen) when no entry qualifies.
struct BinChoice {
  std::uint8_t level = 0;
  std::int32_t colour = 0;
};
bool ChooseBin(std::span<const std::int32_t> capacities, std::span<const std::int32_t> colours,
               std::uint64_t mib, BinChoice& out);

// The controller model of memory byte 0x8FF0: 16 "QV520M-AA", 17 "QV520M-BA",
// 19 "QV520M-DA"; empty for any other value.
std::u16string ControllerModelText(std::uint8_t model);

// "S", "GS", "GW", "GR", "GC", "GP", "AS", "AC" for grade codes 1..8; empty otherwise.
std::u16string_view GradeLetters(std::uint8_t grade);
// Flash type code of a flash type token: "SD" 0, "TG" 1, "OF" 2, "ST" 3, else 4.
std::uint8_t FlashTypeCodeOfToken(std::u16string_view token);

// Sort mode from the boot information: 2 sector mode, 1 page mode, 0 block mode.
// `way_count` is the CE way count of the card mode (0 counts as no page mode by
// that rule); `llf_check` is LLFCheck of section FlashSetting.
std::uint8_t SortModeOf(std::span<const std::uint8_t> boot, int way_count, int llf_check);

// What the device information takes from a decoded share table (2,048 bytes).
struct ShareTableFields {
  std::int32_t ce_map_match = 0;
  std::uint8_t planes_in_use = 0;
  std::uint8_t sort_mode = 0;
  std::uint8_t grade = 0;
  std::uint8_t slc = 0;
  std::uint32_t total_sectors = 0;
};
ShareTableFields ParseShareTable(std::span<const std::uint8_t, kShareTableBytes> table);
// True when `bytes` begins with the tag "VUDA641" and its 0 byte.
bool HasShareTableTag(std::span<const std::uint8_t> bytes);

// The five address cycles of one read of the share-table scan (pass 0 or 1,
// i the column step, j the address index) with `boot32` boot-data byte 32.
std::array<std::uint8_t, 5> ShareTableCycles(int pass, int i, int j, std::uint8_t boot32);
// Read-retry byte of the scan by boot-data byte 32: 0x27, 0x67 or 0x07.
std::uint8_t ShareTableRetryByte(std::uint8_t boot32);

}  // namespace qv::device
