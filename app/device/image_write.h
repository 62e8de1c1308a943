// Writes a host image file (a CD-ROM image, the hidden area's image) to the
// drive's LBA space through the vendor LBA commands and compares it back.
//
// Runs on the port's worker thread; `stop` is the job's stop flag, set from
// another thread and read between pieces.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "device/device_io.h"

namespace qv::device {

inline constexpr std::size_t kImagePieceBytes = 65536;  // 128 sectors

enum WriteAppendResult : int { kAppendWritten = 0, kAppendFailed = 1, kAppendStopped = -1 };

// Writes the file at `path` to sector `address` on, in pieces of 65,536 bytes
// (the last piece in whole sectors, zero-padded: nothing is written past the
// image's last sector), then reads every piece back and compares it. `progress`
// (may be empty) gets 50 after the write pass and 100 after the compare.
// kAppendFailed when the file cannot be opened or read, or a write, read or
// compare fails; kAppendStopped when `stop` is seen between pieces.
int WriteAppendFile(const DeviceIo& device, const std::atomic<std::int32_t>& stop,
                    std::u16string_view path, std::uint32_t address,
                    const std::function<void(int)>& progress);

}  // namespace qv::device
