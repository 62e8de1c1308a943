// The self-test MP flow of CK641A shared by its step files: failure codes,
// small helpers over block records, and the flow's buffers and results.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <span>
#include <vector>

#include "device/block_lists.h"
#include "device/k641a.h"

namespace qv::device {
namespace self_test {

constexpr std::uint32_t kAllocFailed = 61133;      // "Alloc Buffer Failed"
constexpr std::uint32_t kOpenInitCode = 61106;     // "Open init code I Failed"
constexpr std::uint32_t kSlcNotFound = 63051;      // "SLC BitMap Not Found"
constexpr std::uint32_t kNativeNotFound = 63052;   // "8LC BitMap Not Found"
constexpr std::uint32_t kBootBlockFailed = 61112;  // "Generate Boot Block Failed"
constexpr std::uint32_t kRetryCodeFailed = 61113;  // "Load Retry code Failed"
constexpr std::uint32_t kSetBootFailed = 63060;    // "UFD_SELF_TEST_SET_BOOT_FAIL"
constexpr std::uint32_t kParseFailed = 63053;      // "Read / Parse BitMap Fail"
constexpr std::uint32_t kNoBitmapBlock = 63056;    // "No SLC Good Block For BitMap"
constexpr std::uint32_t kTransferFailed = 63057;   // "Transfer BitMap Fail"
constexpr std::uint32_t kWriteFailed = 63058;      // "Write BitMap Block Fail"
constexpr std::uint32_t kExecFailed = 63061;       // "UFD_SELF_TEST_EXEC_INIT_CODE_FAIL"
constexpr std::uint32_t kBootDataFailed = 62527;   // "Get Boot Data Failed after executing Init I"
constexpr std::uint32_t kSlcShort = 63054;         // "SLC Not Enough For Requiring"
constexpr std::uint32_t kNativeShort = 63055;      // "8LC Not Enough For Requiring"
constexpr std::uint32_t kRunTimeBadFailed = 63059;  // "Get Run-Time Bad Info Fail"
constexpr int kFormNoArgs = 0;
constexpr int kFormReMP = 2;
constexpr std::uint8_t kEntryInitCode = 0;
constexpr std::size_t kBootBlocks = 304;
constexpr std::size_t kBootBlockEntries = 16;
constexpr int kSystemBlocksAboveReserve = 7;
constexpr int kHiddenQueueEntries = 384;

[[noreturn]] inline void Fail(std::uint32_t code) { throw CTQDeviceException(false, code); }

template <typename T>
std::vector<T> Allocate(std::size_t count, T fill) {
  try {
    return std::vector<T>(count, fill);
  } catch (const std::bad_alloc&) {
    Fail(kAllocFailed);
  }
}

inline BlockRecord EmptyRecord() {
  BlockRecord r;
  std::memset(&r, 0xFF, sizeof r);
  return r;
}

inline bool Good(const BlockRecord& r) { return r.Status2 == kBlockGood; }
inline void Take(BlockRecord& r) { r.Status = r.Status2 = kBlockBad; }
inline std::uint16_t VxAddress(const BlockRecord& r) {
  return static_cast<std::uint16_t>(r.VxZone * 256 + r.VxBlock);
}
inline std::uint8_t VxPlanes(std::span<const std::uint8_t> boot) { return (boot[39] >> 2) & 0x07; }

}  // namespace self_test

struct CK641A::SelfTestWork {
  int form = 1;
  std::vector<std::uint8_t> slc_bitmap, native_bitmap, bitmap;
  std::vector<BlockRecord> slc_list, native_list, merged;
  std::vector<std::uint8_t> image;
  std::uint32_t image_offset = 0;
  std::array<std::uint8_t, 32> boot_blocks{};  // bytes 304-335 as the init code reported them
  std::set<std::uint16_t> listed;              // the boot blocks, planes folded
  std::uint32_t boundary = 0;                  // M: first address of the native area
  std::int32_t native_good = 0;                // G8
  std::array<std::uint8_t, 2> b1{}, b2{};

  bool re_mp() const { return form == self_test::kFormReMP; }
  void Lists(std::vector<BlockRecord>& list) {
    list = self_test::Allocate(kBlockListEntries, self_test::EmptyRecord());
  }
};

}  // namespace qv::device
