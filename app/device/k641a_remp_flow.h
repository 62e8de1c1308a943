// The steps that both re-MP forms of CK641A run: the drive's bitmap refreshed,
// the boot buffer sent, init code I run. One object per run owns the buffers,
// so every failure path frees them. Failures throw CTQDeviceException.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "device/k641a.h"

namespace qv::device {

// Failure codes (string-table ids) that both re-MP forms raise.
namespace remp_code {
inline constexpr std::uint32_t kRetryCodeFailed = 61113;    // "Load Retry code Failed"
inline constexpr std::uint32_t kAllocBufferFailed = 61133;  // "Alloc Buffer Failed"
inline constexpr std::uint32_t kSetBootFailed = 63060;      // "UFD_SELF_TEST_SET_BOOT_FAIL"
inline constexpr std::uint32_t kInitCodeIFailed = 61102;    // "UFD_EXECUTE_INIT_I_FAIL"
inline constexpr std::uint32_t kBootDataAfterInitI = 62527;
}  // namespace remp_code

// A heap buffer of the flow; empty when the allocation failed.
struct FlowBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::span<std::uint8_t> span() const { return {bytes.get(), size}; }
  bool Allocate(std::size_t n, std::uint8_t fill);
};

struct CK641A::ReMPFlow {
  explicit ReMPFlow(CK641A& device) : d(device) {}

  [[noreturn]] static void Fail(bool rollback, std::uint32_t code);
  // First boot data read: 61121 on failure; S from boot byte 73.
  void ReadBootData();
  // The drive's bitmap of S bytes, zero-filled, then read: 62571.
  void ReadBitmap();
  void JumpToRom();
  // CE table, read-retry code and ECC level for the card mode; rollback as given.
  void PrepareTables(int ce_count, bool rollback);
  // Allocates the boot buffer (TotalECCSectorNum x 1,024 bytes) filled with
  // `fill`, lays it out and sends it; `code` on a failed upload.
  void SendNewBootBuffer(std::uint8_t fill, std::uint32_t code, FlowBuffer& buffer);
  // Lays `buffer` out again (0xFF first) and sends it: 63060.
  void ResendBootBuffer();
  // Sends the boot buffer as it stands; 1 when the upload succeeded.
  int Upload(const FlowBuffer& buffer);
  // Entry type 0 of the init-code bin: 61106, 61133, 61102.
  void ReadInitCodeI();
  // Runs init code I at 0xA000 in `mode`: 61102.
  void RunInitCodeI(std::uint8_t mode, bool with_init_entry);
  // Progress, stop flag and the boot data after the first init code I run.
  void AfterFirstInitCodeI();
  // Refreshes the bitmap blocks; when a block moved, the boot data is read
  // again with the new entries and the boot buffer sent again.
  void RefreshBitmapBlocks();

  CK641A& d;
  std::uint32_t bitmap_size = 0;  // S
  FlowBuffer bitmap;
  FlowBuffer boot_buffer;
  FlowBuffer init_code_i;
  std::array<std::uint8_t, 16> bitmap_blocks{};  // boot bytes 272-287 before the rewrite
};

}  // namespace qv::device
