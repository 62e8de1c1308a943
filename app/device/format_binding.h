// The binding of the volume formatter for one LUN: the library loaded by name
// from the program folder, its entry points, and the disk-access callbacks
// that serve its sector reads and writes through the vendor LBA commands of the
// port's drive.
//
// One binding and one context per format call, on the port's worker thread;
// ports format at once, each with its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "device/port_commands.h"
#include "platform/clock.h"
#include "platform/library.h"
#include "volfmt/volfmt.h"

namespace qv::device {

inline constexpr char16_t kVolFmtLibName[] = u"VolFmtLib.dll";
inline constexpr std::uint8_t kLbaPieceSectors = 128;
inline constexpr std::uint32_t kCallbackTimeoutS = 10;
inline constexpr std::size_t kContextPathUnits = 260;

using LbaWriteFn = int (*)(platform::Clock&, int, std::uint32_t, std::uint8_t, ConstBytes,
                           std::uint32_t);
using LbaReadFn = int (*)(platform::Clock&, int, std::uint32_t, std::uint8_t, Bytes, std::uint32_t);

// The user pointer the formatter hands back to every callback. It lives on the
// calling thread's stack for the duration of the format call.
struct UstorContext {
  std::uint32_t reserved[3] = {0, 0, 0};
  std::uint32_t port = 0;  // the callbacks pass its low byte
  char16_t device_path[kContextPathUnits] = {};
  LbaWriteFn write = UstorWriteLBA;
  LbaReadFn read = UstorReadAbsoluteLBA;
  platform::Clock* clock = nullptr;
  // The job's stop flag: a copy in progress is cancelled when it is set.
  const std::atomic<std::int32_t>* stop_flag = nullptr;
  // The LUN being formatted: sectors lun_first .. lun_first + lun_sectors - 1. No
  // transfer outside it reaches the drive.
  std::uint64_t lun_first = 0;
  std::uint64_t lun_sectors = 0;
};

// The callback table: open true, close and copy begin/end nothing, copy
// progress cancels on the stop flag, the reserved slots 0 and -1, and the
// sector callbacks below.
void FillDiskAccessCallbacks(RAW_CB& out);

// Transfers `bytes` (a multiple of `sector_size`) at sector `lba_hi:lba_lo` in pieces
// of at most 128 sectors through the context's read or write function (10 s time-
// out). 0 done (also for 0 bytes); -1 when a piece failed, or, with nothing
// transferred, when any of the sectors lies outside the context's LUN.
int raw_sector_read(void* user, std::uint32_t lba_lo, std::uint32_t lba_hi,
                    std::uint32_t sector_size, void* buffer, std::uint32_t bytes);
int raw_sector_write(void* user, std::uint32_t lba_lo, std::uint32_t lba_hi,
                     std::uint32_t sector_size, void* buffer, std::uint32_t bytes);

// VolFmtLib, loaded for one format and freed with the object.
struct FormatterBinding {
  std::unique_ptr<platform::SharedLibrary> library;
  TQFDLL_FormatToFAT_Fn format_fat = nullptr;
  TQFDLL_FormatToEXFAT_Fn format_exfat = nullptr;
};

// Loads "VolFmtLib.dll" and resolves "TQFDLL_FormatToEXFAT" for fat code 64,
// else "TQFDLL_FormatToFAT". Null when the library or the entry is missing.
std::unique_ptr<FormatterBinding> LoadFormatter(int fat_code);

}  // namespace qv::device
