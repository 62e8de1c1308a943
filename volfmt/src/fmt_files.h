// The "FMT" folder: sector images with boot code and the MBR code, read at format
// time, and the build's generator of those images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace volfmt {

inline constexpr char kMbrFile[] = "mbr.bin";
inline constexpr char kFat12BootFile[] = "fat12.bin";
inline constexpr char kFat16BootFile[] = "fat16.bin";
inline constexpr char kFat32BootFile[] = "fat32lba.bin";
inline constexpr char kFat1216DummyFile[] = "fat1216_dummy.bin";
inline constexpr char kFat32DummyFile[] = "fat32mkdos_dummy.bin";
inline constexpr char kKernelFile[] = "KERNEL.SYS";
inline constexpr char kCommandFile[] = "COMMAND.COM";

// File-system code of BuildMbr for exFAT; 12, 16 and 32 stand for the FAT types.
inline constexpr int kExFatCode = 64;

// Reads the 512-byte sector image `path` and copies `length` bytes from `file_offset`
// into `dst`. 0 on success; -1 when the file cannot be opened, is shorter than a
// sector, cannot be read or the span lies outside the sector.
int write_boot_code(void* dst, const std::filesystem::path& path, std::uint32_t file_offset,
                    std::uint32_t length);

// CHS address with 255 heads and 63 sectors per track, as stored in a partition entry
// (head, sector | cylinder bits 8-9, cylinder bits 0-7); higher cylinder bits dropped.
void LbaToChs(std::uint32_t lba, std::uint8_t out[3]);

// Partition type of an MBR entry for a file-system code (0 for an unknown code).
std::uint8_t PartitionTypeOf(int fs_code);

// Fills the 512-byte `sector` with an MBR: the code of `fmt_folder`/mbr.bin, one
// partition entry for firstLba..lastLba and the 55 AA signature. 0 ok, -1 when
// mbr.bin cannot be read.
int BuildMbr(std::uint8_t* sector, const std::filesystem::path& fmt_folder, std::uint32_t first_lba,
             std::uint32_t last_lba, int fs_code, bool bootable);

struct FmtImage {
  std::string name;
  std::vector<std::uint8_t> bytes;  // 512 bytes
};

// Every sector image of the FMT folder, as the build generates them.
std::vector<FmtImage> FmtImages();

// Writes FmtImages() into `folder` (created when missing). False on an I/O failure.
bool WriteFmtImages(const std::filesystem::path& folder);

}  // namespace volfmt
