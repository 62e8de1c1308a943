// The station's NTFS volume writer: fills an NTFS volume that no file system
// has mounted (the block device or image file behind a drive letter), as the
// system's own NTFS driver lets the station copy files onto a formatted drive.
// A shared library in the program folder, loaded by name ("QVNtfs.dll").
//
// Paths inside the volume are UTF-16 with '\' between the names and no drive
// part ("Docs\readme.txt"); the root is the empty path. Calls on one or many
// volumes may come from several threads; they run one at a time.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QV_NTFS_EXPORT __attribute__((visibility("default")))

// Opens the NTFS volume of the block device or image file `volume` (a native
// path) for writing; null when it holds no NTFS volume or cannot be opened.
QV_NTFS_EXPORT void* QvNtfsOpenVolume(const char* volume);
// Creates the folder `path` when it is missing (its parent must exist). 1 done
// (also when the folder was there), 0 failed.
QV_NTFS_EXPORT int QvNtfsMakeFolder(void* volume, const char16_t* path);
// Writes the bytes of the native file `source` as the file `path` in an existing
// folder, replacing a file of that name. 1 done, 0 failed.
QV_NTFS_EXPORT int QvNtfsCopyFile(void* volume, const char16_t* path, const char* source);
// Writes everything back and closes the volume. 1 done, 0 failed (the volume
// is closed all the same).
QV_NTFS_EXPORT int QvNtfsCloseVolume(void* volume);

typedef void* (*QvNtfsOpenVolumeFn)(const char*);
typedef int (*QvNtfsMakeFolderFn)(void*, const char16_t*);
typedef int (*QvNtfsCopyFileFn)(void*, const char16_t*, const char*);
typedef int (*QvNtfsCloseVolumeFn)(void*);

#ifdef __cplusplus
}
#endif
