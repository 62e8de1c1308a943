// Small stateless helpers that several parts of the station share.
//
// Paths are Windows-style texts ("Bin\AA01\code.bin", "Z:\tmp\a.txt"). The file
// helpers go through the files service (platform/files.h): a drive letter of a
// volume the volumes service serves reaches that volume's files, every other
// path this machine's through platform::NativePath. Every function runs on its
// caller's thread, touches only its arguments and the files it is given, and
// reports trouble as 0 rather than failing.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shared/folder_bytes.h"

namespace qv {

// Leading decimal digits of `text` as an unsigned 64-bit number; the first other
// character ends it. 0 for an empty text, one that does not start with a digit
// (blank and sign included) and a number above 2^64 - 1.
std::uint64_t ParseDecimalU64(std::u16string_view text);

// Sectors per cluster of a FAT16 or FAT32 volume of `sectors` sectors, from the
// disk-size tables of the published Microsoft FAT standard. `fat_type` is 16, 32 or -1
// (FAT16 up to 2,097,152 sectors, FAT32 above). 0: the size is not allowed for
// that type (or the type is none of these).
std::uint8_t DecideFATClusterSize(int fat_type, std::uint32_t sectors);

// Sectors per cluster of an exFAT volume of `sectors` sectors; 0 when too large.
std::uint32_t GetExFatClusterSize(std::uint64_t sectors);

// Size of an existing regular file that can be opened for reading; else 0.
std::uint64_t GetFileSizeByPath(std::u16string_view path);

// 1 when both files can be read whole and have the same MD5 digest, else 0.
int CompareFilesByMD5(std::u16string_view path1, std::u16string_view path2);

// Number of files and folders below `folder`, skipping every folder named exactly
// "System Volume Information" with its content. Writes each counted folder's path
// and "\n" to the debug output. A folder that cannot be listed counts 0; symbolic
// links count as files and are not followed.
std::uint32_t CountFilesRecursive(std::u16string_view folder);

// FolderBytes (the bytes below a folder, the whole tree in 64 bits): shared/folder_bytes.h.

// Size of the caller's path buffer that GetOwnModuleName fills.
inline constexpr std::size_t kModuleNameChars = 260;

// Writes the running program's folder, ending with a backslash, into `out` with a
// terminating 0 (zero-filled behind). A folder that does not fit leaves `out` an
// empty text, never a cut path.
void GetOwnModuleName(std::span<char16_t> out);

}  // namespace qv
