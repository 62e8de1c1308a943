// VolFmtLib: the FAT12/16/32 and exFAT volume formatter.
//
// The library lays a file system onto a region of a block device that it never
// opens itself: every sector goes through the caller's RAW_CB callbacks. It can
// write a master boot record in front of the volume, boot code and a volume label,
// and copy host files and folders onto the new volume.
//
// Callers load it by name (platform::SharedLibrary::Load(u"VolFmtLib.dll")) and bind
// the two exports below. Both are synchronous, keep their state per call and may run
// on several threads at once for different targets; the caller serialises calls for
// one device. They never throw and never print: messages go to the debug output.
//
// The parameter records are call-boundary records between our own modules: they keep
// their field order with native pointers (the static_asserts give the layout here).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Result codes of both exports.
enum {
  VOLFMT_OK = 0,              // formatted (and copied), or the confirmation was declined
  VOLFMT_IO_ERROR = -1,       // a read, write, boot-code, MBR or copy step failed
  VOLFMT_NO_MEMORY = -2,      // a buffer allocation failed
  VOLFMT_BAD_PARAM = -3,      // parameters rejected or the volume does not fit
  VOLFMT_BAD_CALLBACKS = -4,  // RAW_CB incomplete or raw_open returned false
  VOLFMT_VERIFY_FAILED = -5,  // FAT: a verified sector read back differently
  VOLFMT_CANCELLED = -101,    // the copy was cancelled through copy_progress
};

// Copy flags (FatFmtParam/ExFatFmtParam .copyFlags).
enum : std::uint32_t {
  CCOPY_FLAG_DIR_TO_ROOT = 1u << 0,   // copy a folder's contents into the root directory
  CCOPY_FLAG_VERIFY_DIR = 1u << 1,    // FAT: read back every directory sector written
  CCOPY_FLAG_VERIFY_FAT = 1u << 2,    // FAT: read back every FAT sector written
  CCOPY_FLAG_VERIFY_DATA = 1u << 3,   // FAT: read back every data cluster written
  // exFAT: the caller knows the device reads as zeros wherever nothing was written
  // (a sparse image, a drive just erased), so the formatter writes no sector of
  // zeros: the erase of the system sectors and the zero sectors of its tables are
  // left out. Wrong on a device that holds other data: the old data stays.
  FMT_FLAG_ZEROED_DEVICE = 1u << 16,
};

// Sector callbacks. Addresses are absolute sectors lbaHi:lbaLo of the device; `bytes`
// is a multiple of `sectorSize` (always 512). 0 = success.
typedef bool (*RawOpenFn)(void* arg);
typedef void (*RawCloseFn)(void* user);
typedef int (*RawReservedFn)();
typedef int (*RawSectorIoFn)(void* user, std::uint32_t lbaLo, std::uint32_t lbaHi,
                             std::uint32_t sectorSize, void* buf, std::uint32_t bytes);
// Copy progress: begin with the byte total of all sources, progress after each chunk
// (set bit 0 of *flags to cancel; *flags is 0 on entry), end after a complete copy.
typedef void (*CopyBeginFn)(void* user, int one, std::uint32_t totalLo, std::uint32_t totalHi);
typedef void (*CopyProgressFn)(void* user, int one, std::uint32_t bytesLo,
                               std::uint32_t bytesHi, std::uint32_t* flags);
typedef void (*CopyEndFn)(void* user, int one);

// Slots 0 to 6 must be set; 7 to 9 may be null and are then skipped.
struct RAW_CB {
  RawOpenFn raw_open;            // FAT: gets a 32-unit UTF-16 text "\\.\E:"; exFAT: the user pointer
  RawCloseFn raw_close;          // once at the end of every format that got past raw_open
  RawReservedFn raw_reserved2;   // never called
  RawReservedFn raw_reserved3;   // never called
  RawReservedFn raw_reserved4;   // never called
  RawSectorIoFn raw_sector_read;
  RawSectorIoFn raw_sector_write;
  CopyBeginFn copy_begin;
  CopyProgressFn copy_progress;
  CopyEndFn copy_end;
};

// Total sector count that means "up to the end of the device".
inline constexpr std::uint32_t VOLFMT_TO_DEVICE_END = 0xFFFFFFFFu;

struct FatFmtParam {
  std::int32_t fatBits;               // 12, 16, 32, or -1 = choose
  std::int32_t fatCount;              // number of FATs, 1 or 2; -1 = 2
  std::int32_t sectorsPerCluster;     // -1 = choose; else 1 or a power of two up to 128
  std::int32_t rootEntries;           // FAT12/16 root entries; -1 = 224 (FAT12) / 512 (FAT16), 0 for FAT32
  std::int32_t copyCount;             // number of copy sources, 0 to 16
  std::uint8_t alignDataCluster;      // 1 = align the first data sector
  std::uint8_t reserved21[3];
  std::int32_t alignDataClusterSize;  // alignment unit in sectors; -1 = not given
  std::int32_t alignOffset;           // signed sector offset added to the aligned position
  std::uint8_t confirm;               // 1 = ask before anything is written
  std::uint8_t reserved33[3];
  std::int32_t recommendType;         // 0 FAT tables, 1 type-1 table with alignment, 2 alternative FAT32 row
  std::uint8_t dosSystemFiles;        // 1 = DOS boot code, bootable MBR entry, KERNEL.SYS and COMMAND.COM
  std::uint8_t reserved41;
  std::uint8_t createMbr;             // 1 = MBR at the start sector, volume `hidden` sectors later
  std::uint8_t verify;                // 1 = read back every system sector written
  std::uint8_t reserved44[4];
  std::uint32_t totalSectorsLo;       // volume size; lo and hi both all ones = to the device end
  std::uint32_t totalSectorsHi;
  char16_t label[12];                 // volume label, NUL-terminated, at most 11 characters
  const char16_t* sources[16];        // host path of each copy source (file or folder)
  const char16_t* destinations[16];   // name that each source gets on the volume
  std::uint32_t copyFlags;            // CCOPY_FLAG_*
  std::uint32_t reserved212;
  std::uint32_t deviceSectors;        // size of the whole device in sectors; 0 stands for 2^32
};

struct ExFatFmtParam {
  std::int32_t fatCount;              // 1 or 2; -1 = 1
  std::int32_t sectorsPerCluster;     // -1 = choose by size; else a power of two
  std::int32_t alignUnit;             // alignment of the FAT and the cluster heap in sectors; -1 = 128
  std::int32_t heapAdjust;            // signed sector adjustment of the cluster heap offset
  std::int32_t copyCount;             // 0 to 16
  std::uint8_t reserved20;
  std::uint8_t confirm;
  std::uint8_t createMbr;
  std::uint8_t reserved23;
  std::uint32_t totalSectorsLo;
  std::uint32_t totalSectorsHi;
  char16_t label[23];                 // NUL-terminated; the first 11 characters are used
  std::uint8_t reserved78[2];
  const char16_t* sources[16];
  const char16_t* destinations[16];
  std::uint32_t copyFlags;            // CCOPY_FLAG_DIR_TO_ROOT and FMT_FLAG_ZEROED_DEVICE are honoured
  std::uint32_t deviceSectors;
};

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(RAW_CB) == 80);
static_assert(offsetof(FatFmtParam, totalSectorsLo) == 48);
static_assert(offsetof(FatFmtParam, label) == 56);
static_assert(offsetof(FatFmtParam, sources) == 80);
static_assert(offsetof(FatFmtParam, destinations) == 208);
static_assert(offsetof(FatFmtParam, copyFlags) == 336);
static_assert(offsetof(FatFmtParam, deviceSectors) == 344);
static_assert(sizeof(FatFmtParam) == 352);
static_assert(offsetof(ExFatFmtParam, totalSectorsLo) == 24);
static_assert(offsetof(ExFatFmtParam, label) == 32);
static_assert(offsetof(ExFatFmtParam, sources) == 80);
static_assert(offsetof(ExFatFmtParam, destinations) == 208);
static_assert(offsetof(ExFatFmtParam, copyFlags) == 336);
static_assert(offsetof(ExFatFmtParam, deviceSectors) == 340);
static_assert(sizeof(ExFatFmtParam) == 344);
#endif

// The exports. `start` is the absolute sector of the MBR (or of the volume without
// MBR); `hidden` the sectors between `start` and the volume's first sector.
typedef int (*TQFDLL_FormatToFAT_Fn)(void* user, RAW_CB* cb, std::uint32_t startLo,
                                     std::uint32_t startHi, std::uint32_t hiddenLo,
                                     std::uint32_t hiddenHi, FatFmtParam* p);
typedef int (*TQFDLL_FormatToEXFAT_Fn)(void* user, RAW_CB* cb, std::uint32_t startLo,
                                       std::uint32_t startHi, std::uint32_t hiddenLo,
                                       std::uint32_t hiddenHi, ExFatFmtParam* p);

int TQFDLL_FormatToFAT(void* user, RAW_CB* cb, std::uint32_t startLo, std::uint32_t startHi,
                       std::uint32_t hiddenLo, std::uint32_t hiddenHi, FatFmtParam* p);
int TQFDLL_FormatToEXFAT(void* user, RAW_CB* cb, std::uint32_t startLo, std::uint32_t startHi,
                         std::uint32_t hiddenLo, std::uint32_t hiddenHi, ExFatFmtParam* p);

}  // extern "C"
