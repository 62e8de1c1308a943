// An in-memory sparse block device behind a RAW_CB table: sectors never written read
// as zeros and cost no memory, so images of many GiB are cheap. Counts every call,
// can fail or alter chosen transfers, and writes its sectors out as sparse files for
// the standard checkers. One disk is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "volfmt/volfmt.h"

namespace volfmt_test {

class MemDisk {
 public:
  explicit MemDisk(std::uint64_t sectors);

  RAW_CB Callbacks() const;
  void* user() { return this; }
  std::uint64_t sectors() const { return sectors_; }

  std::vector<std::uint8_t> Read(std::uint64_t lba, std::uint32_t count = 1) const;
  void Write(std::uint64_t lba, const void* data, std::size_t bytes);
  // True when no byte of the sectors was ever written (or all written bytes were zero).
  bool IsZero(std::uint64_t lba, std::uint64_t count) const;

  // Writes sectors first .. first + count - 1 into `file` as a sparse file.
  void Dump(const std::filesystem::path& file, std::uint64_t first, std::uint64_t count) const;

  // Call records.
  int open_calls = 0, close_calls = 0, read_calls = 0, write_calls = 0;
  std::uint64_t bytes_written = 0;
  bool out_of_range = false;  // an access went past the end of the device
  std::vector<std::uint16_t> open_text;  // the text raw_open received (FAT)
  void* open_arg = nullptr;
  int copy_begin_calls = 0, copy_progress_calls = 0, copy_end_calls = 0;
  std::uint64_t copy_total = 0, copy_done = 0;

  // Behaviour.
  bool open_result = true;
  // Consulted before each transfer; a nonzero result is returned instead.
  std::function<int(bool write, std::uint64_t lba, std::uint32_t bytes)> fault;
  // Called on the data of each successful read (may change it).
  std::function<void(std::uint64_t lba, std::uint8_t* data, std::uint32_t bytes)> alter_read;
  // Set: the progress call whose running total reaches this many bytes cancels.
  std::uint64_t cancel_at_bytes = ~std::uint64_t{0};

 private:
  static constexpr std::uint64_t kChunkSectors = 128;
  static constexpr std::size_t kChunkBytes = kChunkSectors * 512;
  const std::uint8_t* ChunkOrNull(std::uint64_t chunk) const;
  std::uint8_t* ChunkForWrite(std::uint64_t chunk);
  int Transfer(bool write, std::uint64_t lba, void* buf, std::uint32_t bytes);

  static bool OnOpen(void* arg);
  static void OnClose(void* user);
  static int OnReserved();
  static int OnRead(void* user, std::uint32_t lo, std::uint32_t hi, std::uint32_t size, void* buf,
                    std::uint32_t bytes);
  static int OnWrite(void* user, std::uint32_t lo, std::uint32_t hi, std::uint32_t size, void* buf,
                     std::uint32_t bytes);
  static void OnCopyBegin(void* user, int one, std::uint32_t lo, std::uint32_t hi);
  static void OnCopyProgress(void* user, int one, std::uint32_t lo, std::uint32_t hi,
                             std::uint32_t* flags);
  static void OnCopyEnd(void* user, int one);

  std::uint64_t sectors_;
  std::unordered_map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> chunks_;
};

inline MemDisk* DiskOf(void* user) { return static_cast<MemDisk*>(user); }

// raw_open of the FAT formatter gets a device text, not the user pointer: while an
// OpenTarget lives, raw_open calls on this thread go to its disk.
class OpenTarget {
 public:
  explicit OpenTarget(MemDisk& disk);
  ~OpenTarget();
  OpenTarget(const OpenTarget&) = delete;
  OpenTarget& operator=(const OpenTarget&) = delete;

 private:
  MemDisk* previous_;
};

}  // namespace volfmt_test
