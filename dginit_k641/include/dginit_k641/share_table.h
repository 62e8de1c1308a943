// The share table: the 2,048-byte record that the root block carries in its last
// filled location, for a later station and for the controller. It tells where the
// stored sort-out pages lie (lists A, B and C), with the drive's root-page data and
// the figures the station shows (one-pass attribute, bin name, SLC flag, capacity).
// Stored Reed-Solomon encoded without header and enciphered, like the sort-out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dginit_k641 {

// One entry of the sort-out page-address lists: zone, plane, block, page high, page low.
inline constexpr std::size_t kSortOutAddressBytes = 5;
inline constexpr std::size_t kSortOutListAEntries = 48;  // 24 pages per boot copy
inline constexpr std::size_t kSortOutListBEntries = 96;  // 48 pages per boot copy (lists B and C)
inline constexpr std::size_t kSortOutListABytes = kSortOutListAEntries * kSortOutAddressBytes;
inline constexpr std::size_t kSortOutListBBytes = kSortOutListBEntries * kSortOutAddressBytes;
inline constexpr std::size_t kDDRDetectResultBytes = 504;
inline constexpr std::size_t kShareTablePayloadBytes = 2048;
// The short form: the table's first 1,024 bytes, stored where a page cannot hold
// the whole table.
inline constexpr std::size_t kShareTableShortBytes = 1024;
// The copy of the encoded share table that the root-block writer keeps to verify it
// (12 sectors, as much as a later station reads back).
inline constexpr std::size_t kShareTableSavedBytes = 6144;
using SortOutListA = std::array<std::uint8_t, kSortOutListABytes>;
using SortOutListB = std::array<std::uint8_t, kSortOutListBBytes>;

// An array of n bytes of `value` (member initialisers).
template <std::size_t n>
constexpr std::array<std::uint8_t, n> FilledBytes(std::uint8_t value) {
  std::array<std::uint8_t, n> a{};
  a.fill(value);
  return a;
}

}  // namespace dginit_k641

#pragma pack(push, 1)
struct ShareTableBlock {
  std::uint8_t bTag[4];          // "VUDA"
  std::uint8_t bVersion[4];      // "641" and a zero byte
  std::uint8_t bRootData8[25];   // root-page data bytes 8-32
  std::uint8_t bFSCardMode1;     // (root-page byte 33 AND 0x87) OR (bFS_Card_Mode [1] AND 0x78)
  std::uint8_t bRootData34[238]; // root-page data bytes 34-271
  std::uint8_t bListA[dginit_k641::kSortOutListABytes];
  std::uint8_t bDDRDetectResult[dginit_k641::kDDRDetectResultBytes];
  std::uint8_t bRootData1016[8]; // root-page data bytes 1016-1023
  std::uint8_t bListB[dginit_k641::kSortOutListBBytes];
  std::uint8_t bListC[dginit_k641::kSortOutListBBytes];
  std::uint8_t bOnePassAttr;     // m_stOnePassAttr
  std::uint8_t bOnePassBinName;  // BootInfo byte 491
  std::uint8_t bCisByte3;        // byte 3 of the CIS image
  std::uint8_t bCapacity[4];     // user-area sectors, little-endian
  std::uint8_t bZero[57];
};
#pragma pack(pop)

static_assert(sizeof(ShareTableBlock) == dginit_k641::kShareTablePayloadBytes);
static_assert(offsetof(ShareTableBlock, bTag) == 0);
static_assert(offsetof(ShareTableBlock, bVersion) == 4);
static_assert(offsetof(ShareTableBlock, bRootData8) == 8);
static_assert(offsetof(ShareTableBlock, bFSCardMode1) == 33);
static_assert(offsetof(ShareTableBlock, bRootData34) == 34);
static_assert(offsetof(ShareTableBlock, bListA) == 272);
static_assert(offsetof(ShareTableBlock, bDDRDetectResult) == 512);
static_assert(offsetof(ShareTableBlock, bRootData1016) == 1016);
static_assert(offsetof(ShareTableBlock, bListB) == 1024);
static_assert(offsetof(ShareTableBlock, bListC) == 1504);
static_assert(offsetof(ShareTableBlock, bOnePassAttr) == 1984);
static_assert(offsetof(ShareTableBlock, bOnePassBinName) == 1985);
static_assert(offsetof(ShareTableBlock, bCisByte3) == 1986);
static_assert(offsetof(ShareTableBlock, bCapacity) == 1987);
static_assert(offsetof(ShareTableBlock, bZero) == 1991);
