// The root location record: one of the four flash locations the controller's
// ROM may find the root block at, with the result of its test. The engine keeps
// four in its root location table; an earlier run's four travel as 84 bytes, so
// the record is byte-exact.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct _RootBlkStatus_K641 {
  std::int32_t xMarked = 0;      // 1: set in the native-mode block bitmap (used or bad)
  std::int32_t xListed = 0;      // 1: the page is an entry of the page table consulted
  std::uint8_t bQuality = 70;    // the slot's test value, lower is better
  std::uint8_t bBlockHigh = 0xFF;  // FS block (zone x 256 + block), high byte
  std::uint8_t bBlockLow = 0xFF;   // low byte
  std::uint8_t bPlane = 0xFF;      // FS plane
  std::uint16_t wPage = 0xFFFF;    // page within the block, host order
  std::uint8_t bColumn[2] = {0xFF, 0xFF};  // big-endian column: 0, 0x400, 0x800 or 0xC00
  std::uint32_t dwRow = 0;       // row address: page in the low bPageBitNumber bits, block above
  std::uint8_t bEccLevel = 0;    // from the ECC-level table; 0xAB beyond the flash

  // Both block bytes 0xFF: the slot holds no location.
  bool Empty() const { return bBlockHigh == 0xFF && bBlockLow == 0xFF; }
  std::uint16_t FsBlock() const { return static_cast<std::uint16_t>(bBlockHigh << 8 | bBlockLow); }
};
#pragma pack(pop)

static_assert(sizeof(_RootBlkStatus_K641) == 21);
static_assert(offsetof(_RootBlkStatus_K641, xMarked) == 0);
static_assert(offsetof(_RootBlkStatus_K641, xListed) == 4);
static_assert(offsetof(_RootBlkStatus_K641, bQuality) == 8);
static_assert(offsetof(_RootBlkStatus_K641, bBlockHigh) == 9);
static_assert(offsetof(_RootBlkStatus_K641, bBlockLow) == 10);
static_assert(offsetof(_RootBlkStatus_K641, bPlane) == 11);
static_assert(offsetof(_RootBlkStatus_K641, wPage) == 12);
static_assert(offsetof(_RootBlkStatus_K641, bColumn) == 14);
static_assert(offsetof(_RootBlkStatus_K641, dwRow) == 16);
static_assert(offsetof(_RootBlkStatus_K641, bEccLevel) == 20);

namespace dginit_k641 {

inline constexpr std::size_t kRootLocations = 4;
inline constexpr std::uint8_t kEccLevelLimit = 70;  // the initial quality of a slot

}  // namespace dginit_k641
