// FAT directory entries as the copier writes them: generated short names, long-name
// (VFAT) entries and short entries. Pure functions over 32-byte entries.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "env.h"

namespace volfmt {

using DirEntry = std::array<std::uint8_t, 32>;

inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrVolumeId = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
inline constexpr std::uint8_t kAttrLongName = 0x0F;

// The 11-byte short name made from a counter value: its digits in base 36
// ("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), least significant first, padded with
// spaces. Every counter value of one copy gives a different, valid upper-case name.
std::array<std::uint8_t, 11> MakeShortName(std::uint64_t counter);

// "KERNEL.SYS" -> "KERNEL  SYS": an 8.3 name in the 11-byte form.
std::array<std::uint8_t, 11> PlainShortName(std::u16string_view name);

std::uint8_t ShortNameChecksum(const std::array<std::uint8_t, 11>& name);

// Long-name entries for `name` in the order they are written (highest order first,
// 40h on the first), each with the short name's checksum.
std::vector<DirEntry> BuildLongNameEntries(std::u16string_view name, std::uint8_t checksum);

// A short entry with all time stamps at `now`.
DirEntry BuildFatDirEntry(const std::array<std::uint8_t, 11>& name, std::uint8_t attributes,
                         std::uint32_t first_cluster, std::uint32_t size, const LocalTime& now);

}  // namespace volfmt
