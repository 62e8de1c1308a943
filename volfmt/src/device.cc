/*
 * Turns 64-bit sector addresses and byte counts into the low and high halves that the callback
 * table takes. CallbacksComplete must have accepted the table first, because Read and Write call
 * their slots without a null test, while the copy slots are tested at each call.
 */
#include "device.h"

namespace volfmt {
namespace {

std::uint32_t Lo(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
std::uint32_t Hi(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

}  // namespace

bool CallbacksComplete(const RAW_CB& cb) {
  return cb.raw_open && cb.raw_close && cb.raw_reserved2 && cb.raw_reserved3 &&
         cb.raw_reserved4 && cb.raw_sector_read && cb.raw_sector_write;
}

int RawDevice::Read(std::uint64_t lba, void* buf, std::uint32_t bytes) const {
  return cb_.raw_sector_read(user_, Lo(lba), Hi(lba), kSectorSize, buf, bytes);
}

int RawDevice::Write(std::uint64_t lba, const void* buf, std::uint32_t bytes) const {
  // The callback's signature takes a writable buffer; the formatter never expects it
  // to change the data.
  return cb_.raw_sector_write(user_, Lo(lba), Hi(lba), kSectorSize, const_cast<void*>(buf), bytes);
}

void RawDevice::CopyBegin(std::uint64_t total_bytes) const {
  if (cb_.copy_begin) cb_.copy_begin(user_, 1, Lo(total_bytes), Hi(total_bytes));
}

bool RawDevice::CopyProgress(std::uint64_t bytes) const {
  if (!cb_.copy_progress) return true;
  // Cleared for each call, so a callback that leaves it alone lets the copy go on. Only bit 0
  // cancels: 2 continues, 3 stops.
  std::uint32_t flags = 0;
  cb_.copy_progress(user_, 1, Lo(bytes), Hi(bytes), &flags);
  return (flags & 1u) == 0;
}

void RawDevice::CopyEnd() const {
  if (cb_.copy_end) cb_.copy_end(user_, 1);
}

}  // namespace volfmt
