/*
 * Keeps a block device as a map of 64 KiB chunks that are allocated on the first nonzero write.
 * The static callbacks turn the user pointer back into a MemDisk, join the split 32-bit halves of
 * each address and pass reads and writes to Transfer, which applies fault injection, the range
 * check and the counters. Read, Write, IsZero and Dump work on the chunks directly, so tests can
 * use them without changing the call records.
 */
#include "mem_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace volfmt_test {

namespace {
thread_local MemDisk* g_opening = nullptr;
}  // namespace

// The earlier target is saved and put back by the destructor, so OpenTargets can nest as long as
// they end in reverse order.
OpenTarget::OpenTarget(MemDisk& disk) : previous_(g_opening) { g_opening = &disk; }
OpenTarget::~OpenTarget() { g_opening = previous_; }

MemDisk::MemDisk(std::uint64_t sectors) : sectors_(sectors) {}

RAW_CB MemDisk::Callbacks() const {
  return RAW_CB{OnOpen, OnClose, OnReserved, OnReserved, OnReserved, OnRead, OnWrite,
                OnCopyBegin, OnCopyProgress, OnCopyEnd};
}

const std::uint8_t* MemDisk::ChunkOrNull(std::uint64_t chunk) const {
  auto it = chunks_.find(chunk);
  return it == chunks_.end() ? nullptr : it->second.get();
}

std::uint8_t* MemDisk::ChunkForWrite(std::uint64_t chunk) {
  // operator[] inserts an empty pointer for a new chunk, which is then filled with zeros so that
  // its unwritten sectors still read as zeros.
  auto& slot = chunks_[chunk];
  if (!slot) {
    slot = std::make_unique<std::uint8_t[]>(kChunkBytes);
    std::memset(slot.get(), 0, kChunkBytes);
  }
  return slot.get();
}

std::vector<std::uint8_t> MemDisk::Read(std::uint64_t lba, std::uint32_t count) const {
  std::vector<std::uint8_t> out(std::size_t{count} * 512, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t s = lba + i;
    if (const std::uint8_t* c = ChunkOrNull(s / kChunkSectors))
      std::memcpy(out.data() + std::size_t{i} * 512, c + (s % kChunkSectors) * 512, 512);
  }
  return out;
}

// bytes must be a multiple of 512, since whole sectors are taken from data. The device size is not
// checked here but in Transfer.
void MemDisk::Write(std::uint64_t lba, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t done = 0; done < bytes; done += 512) {
    const std::uint64_t s = lba + done / 512;
    const std::uint8_t* src = p + done;
    const bool zero = std::all_of(src, src + 512, [](std::uint8_t b) { return b == 0; });
    // Zeros are dropped only where no chunk exists. In an existing chunk they must be stored to
    // replace older data.
    if (zero && ChunkOrNull(s / kChunkSectors) == nullptr) continue;  // stays sparse
    std::memcpy(ChunkForWrite(s / kChunkSectors) + (s % kChunkSectors) * 512, src, 512);
  }
}

bool MemDisk::IsZero(std::uint64_t lba, std::uint64_t count) const {
  for (std::uint64_t s = lba; s < lba + count; ++s) {
    const std::uint8_t* c = ChunkOrNull(s / kChunkSectors);
    if (c == nullptr) {
      // Jumps to the last sector of the absent chunk, and the loop's ++s then enters the next one:
      // s = 130 becomes 255, then 256.
      s = (s / kChunkSectors + 1) * kChunkSectors - 1;
      continue;
    }
    const std::uint8_t* sec = c + (s % kChunkSectors) * 512;
    if (!std::all_of(sec, sec + 512, [](std::uint8_t b) { return b == 0; })) return false;
  }
  return true;
}

void MemDisk::Dump(const std::filesystem::path& file, std::uint64_t first,
                   std::uint64_t count) const {
  int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  // Sets the full length first, so ranges without a chunk stay holes that read as zeros.
  bool ok = ::ftruncate(fd, static_cast<off_t>(count * 512)) == 0;
  for (const auto& [chunk, data] : chunks_) {
    // Clips the chunk to the requested range. With first = 100 and count = 100, chunk 0 gives
    // sectors 100 to 127 at file offset 0, and chunk 1 gives 128 to 199 at sector 28 of the file.
    const std::uint64_t lo = std::max(chunk * kChunkSectors, first);
    const std::uint64_t hi = std::min((chunk + 1) * kChunkSectors, first + count);
    if (lo >= hi) continue;
    const std::uint8_t* src = data.get() + (lo - chunk * kChunkSectors) * 512;
    ok = ok && ::pwrite(fd, src, (hi - lo) * 512, static_cast<off_t>((lo - first) * 512)) ==
                   static_cast<ssize_t>((hi - lo) * 512);
  }
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + file.string());
}

int MemDisk::Transfer(bool write, std::uint64_t lba, void* buf, std::uint32_t bytes) {
  (write ? write_calls : read_calls)++;
  // Runs before the range check, so an injected error is returned for any address and leaves
  // out_of_range alone.
  if (fault) {
    if (int rc = fault(write, lba, bytes); rc != 0) return rc;
  }
  // Subtracting after the lba > sectors_ test avoids the wraparound that lba + count could have
  // with a huge lba.
  if (bytes % 512 != 0 || lba > sectors_ || bytes / 512 > sectors_ - lba) {
    out_of_range = true;
    return -1;
  }
  if (write) {
    Write(lba, buf, bytes);
    bytes_written += bytes;
    return 0;
  }
  // alter_read works on this copy, so the caller sees changed data while the stored sectors stay
  // as they were.
  std::vector<std::uint8_t> data = Read(lba, bytes / 512);
  if (alter_read) alter_read(lba, data.data(), bytes);
  std::memcpy(buf, data.data(), bytes);
  return 0;
}

bool MemDisk::OnOpen(void* arg) {
  MemDisk* d = g_opening;
  if (d == nullptr) return false;
  d->open_calls++;
  d->open_arg = arg;
  // An arg equal to the disk is its user pointer and holds no text. Anything else is read as 32
  // UTF-16 units, so the caller's buffer must be at least that long.
  if (arg != d) {
    const auto* text = static_cast<const char16_t*>(arg);
    d->open_text.assign(text, text + 32);
  }
  return d->open_result;
}
void MemDisk::OnClose(void* user) { DiskOf(user)->close_calls++; }
int MemDisk::OnReserved() { return 0; }
int MemDisk::OnRead(void* user, std::uint32_t lo, std::uint32_t hi, std::uint32_t, void* buf,
                    std::uint32_t bytes) {
  return DiskOf(user)->Transfer(false, (std::uint64_t{hi} << 32) | lo, buf, bytes);
}
int MemDisk::OnWrite(void* user, std::uint32_t lo, std::uint32_t hi, std::uint32_t, void* buf,
                     std::uint32_t bytes) {
  return DiskOf(user)->Transfer(true, (std::uint64_t{hi} << 32) | lo, buf, bytes);
}
void MemDisk::OnCopyBegin(void* user, int, std::uint32_t lo, std::uint32_t hi) {
  DiskOf(user)->copy_begin_calls++;
  DiskOf(user)->copy_total = (std::uint64_t{hi} << 32) | lo;
}
void MemDisk::OnCopyProgress(void* user, int, std::uint32_t lo, std::uint32_t hi,
                             std::uint32_t* flags) {
  MemDisk* d = DiskOf(user);
  d->copy_progress_calls++;
  // Each call reports an increment, not a running total, so the amounts are summed here. Once the
  // sum reaches cancel_at_bytes, later calls set the cancel bit too.
  d->copy_done += (std::uint64_t{hi} << 32) | lo;
  if (*flags != 0) d->out_of_range = true;  // flags must be 0 on entry
  if (d->copy_done >= d->cancel_at_bytes) *flags |= 1;
}
void MemDisk::OnCopyEnd(void* user, int) { DiskOf(user)->copy_end_calls++; }

}  // namespace volfmt_test
