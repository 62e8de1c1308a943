// exFAT directory entry sets as the copier writes them: File, Stream Extension and
// File Name entries with name hash and set checksum. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "env.h"

namespace volfmt {

using ExFatEntry = std::array<std::uint8_t, 32>;

// Entries of the set of a name: File, Stream Extension and a File Name entry per 15
// characters.
inline std::uint32_t ExFatSetEntries(std::u16string_view name) {
  return static_cast<std::uint32_t>(2 + (name.size() + 14) / 15);
}

// Name hash over the up-cased name, as the Stream Extension entry stores it.
std::uint16_t ExFatNameHash(std::u16string_view name);

// Checksum of an entry set (bytes 2 and 3 of its first entry left out).
std::uint16_t ExFatSetChecksum(const std::vector<ExFatEntry>& set);

// The entry set of a file or folder: attributes, all time stamps at `now`,
// GeneralSecondaryFlags 03h (allocation possible, no FAT chain needed), 01h for an
// empty file or for clusters that only the FAT chain links (`contiguous` false).
std::vector<ExFatEntry> BuildExFatEntrySet(std::u16string_view name, std::uint16_t attributes,
                                           std::uint32_t first_cluster, std::uint64_t data_length,
                                           const LocalTime& now, bool contiguous = true);

}  // namespace volfmt
