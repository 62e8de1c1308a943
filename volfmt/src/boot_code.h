// Our boot program: real-mode x86 code that prints that the disk is not a system
// disk, waits for a key and asks the BIOS to boot from the next device. It is
// position-dependent only through the address of its message, so it is built for the
// address at which it will run (0x7C00 + its offset in the boot sector).
#pragma once

#include <cstdint>
#include <vector>

namespace volfmt {

inline constexpr char kNotSystemDiskMessage[] =
    "\r\nThis disk is not a system disk.\r\nRemove it and press any key to restart.\r\n";

// The program and its NUL-terminated message, for a load address of `load_address`.
std::vector<std::uint8_t> BuildBootProgram(std::uint16_t load_address);

// Offsets of the boot code inside a boot sector and the sector images of "FMT".
inline constexpr std::uint32_t kFat1216BootCodeOffset = 62;
inline constexpr std::uint32_t kFat1216BootCodeBytes = 448;
inline constexpr std::uint32_t kFat32BootCodeOffset = 90;
inline constexpr std::uint32_t kFat32BootCodeBytes = 420;
inline constexpr std::uint32_t kExFatBootCodeOffset = 120;
inline constexpr std::uint32_t kExFatBootCodeBytes = 390;
inline constexpr std::uint32_t kMbrCodeBytes = 404;
inline constexpr std::uint16_t kBootLoadAddress = 0x7C00;

}  // namespace volfmt
