// The caller's device as the formatter sees it: absolute sector reads and writes
// and the copy-progress calls, all through the RAW_CB table.
#pragma once

#include <cstdint>

#include "volfmt/volfmt.h"

namespace volfmt {

inline constexpr std::uint32_t kSectorSize = 512;

// True when slots 0 to 6 of the table are all set.
bool CallbacksComplete(const RAW_CB& cb);

class RawDevice {
 public:
  RawDevice(void* user, const RAW_CB& cb) : user_(user), cb_(cb) {}

  // `bytes` must be a multiple of the sector size. Return the callback's result (0 = ok).
  int Read(std::uint64_t lba, void* buf, std::uint32_t bytes) const;
  int Write(std::uint64_t lba, const void* buf, std::uint32_t bytes) const;

  void CopyBegin(std::uint64_t total_bytes) const;
  // False when the callee asked to cancel.
  bool CopyProgress(std::uint64_t bytes) const;
  void CopyEnd() const;
  void Close() const { cb_.raw_close(user_); }

 private:
  void* user_;
  RAW_CB cb_;
};

}  // namespace volfmt
