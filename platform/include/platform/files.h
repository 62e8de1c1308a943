// Files as the system's file calls see them: found by wildcard, their
// attributes and size, read at an offset, copied, deleted.
//
// Paths are Windows-style ("E:\TestFile.qc", "Z:\tmp\a.txt", "dir\b.bin").
// A path on a drive letter whose volume the volumes service serves
// (Volumes::ServesFiles, platform/volumes.h) goes to that service, so the files
// of a drive's volume come from the drive itself; every other path goes to this
// machine's file system through NativePath (platform/paths.h).
//
// Every call sets the calling thread's last error (platform/system_error.h):
// kErrorSuccess on success, else why it failed: kErrorFileNotFound (no such
// file, or no name matches), kErrorPathNotFound (no such folder or volume),
// kErrorFileExists (the target of a copy is there), kErrorAccessDenied (a folder
// where a file is wanted), or what the volume answered (kErrorNotReady,
// kErrorDevNotExist, kErrorUnrecognizedVolume, kErrorDiskFull, ...). All
// functions are thread-safe; nothing here is cached.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The system's file attribute bits.
inline constexpr std::uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kFileAttributeHidden = 0x02;
inline constexpr std::uint32_t kFileAttributeSystem = 0x04;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// One entry of a folder.
struct FileEntry {
  std::u16string name;          // without its folder
  std::uint32_t attributes = 0;  // kFileAttribute... bits
  std::uint64_t size = 0;        // bytes; 0 for a folder
  bool IsFolder() const { return (attributes & kFileAttributeDirectory) != 0; }
};

// Reads exactly out.size() bytes of a source at `offset`; false on failure.
using FileSource = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Whether `name` matches `pattern` as the system's file search matches: '*' any
// run of characters, '?' any one, letters compared without regard to ASCII
// case; "*.*" matches every name, and a pattern ending in ".*" also the name
// without any extension ("readme" matches "readme.*").
bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern);

// The entries of the folder of `pattern` whose names match its last part
// ("E:\*.*", "C:\data\*.h2w"), in the folder's order. "." and ".." are never
// listed. Empty optional on failure: kErrorPathNotFound for a missing folder,
// kErrorFileNotFound when it lists but nothing matches.
std::optional<std::vector<FileEntry>> FindFiles(std::u16string_view pattern);

// The attributes of a file or folder (a volume's root "E:\" is a folder);
// kInvalidFileAttributes on failure.
std::uint32_t GetFileAttributes(std::u16string_view path);

// The size in bytes of a file; empty optional for a folder (kErrorAccessDenied)
// or a missing file.
std::optional<std::uint64_t> GetFileSize(std::u16string_view path);

// Reads up to out.size() bytes of file `path` from `offset` into `out`: the
// number of bytes read, fewer only at the end of the file (0 at or past it).
std::optional<std::size_t> ReadFileAt(std::u16string_view path, std::uint64_t offset,
                                      std::span<std::uint8_t> out);

// Copies file `source` to the new file `target` in an existing folder, never
// over an existing file (kErrorFileExists). A copy that fails part-way leaves
// no target behind.
bool CopyFile(std::u16string_view source, std::u16string_view target);

// Deletes a file (not a folder: kErrorAccessDenied).
bool DeleteFile(std::u16string_view path);

}  // namespace platform
