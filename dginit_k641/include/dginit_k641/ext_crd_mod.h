// The two-group card-mode record: 512 bytes at entry 10 of the group-0 boot
// buffer. It holds both flash groups' geometry side by side (BootInfo bytes
// +48..+59 of each) and their ECC modes; every other byte is zero. Multi-byte
// values inside the copies are big-endian, as in BootInfo.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dginit_k641 {

#pragma pack(push, 1)
struct ExtCrdMod {
  // BootInfo +48..+59 of one group: the offsets inside are BootInfo's minus 48.
  struct Geometry {
    std::uint8_t wGeometryWord0[2];    // +48
    std::uint8_t wVX_PlanePageNum[2];  // +50
    std::uint8_t wUserPageNum[2];      // +52
    std::uint8_t wStrongPageNum[2];    // +54
    std::uint8_t bVX_Plane;            // +56
    std::uint8_t bVX_SectorPerPage;    // +57
    std::uint8_t bSectorPerPage;       // +58
    std::uint8_t bVX_ZonePerCEGrp;     // +59
  };
  // Group 0 first; after the order decision the group on plane 0 first.
  std::uint8_t bReserved0[4];
  Geometry stGroup0;  // +4
  std::uint8_t bReserved1[4];
  Geometry stGroup1;  // +20
  std::uint8_t bReserved2[4];
  std::uint8_t bECCMode[2];  // +36 group 0, +37 group 1
  std::uint8_t bReserved3[512 - 38];
};
#pragma pack(pop)

inline constexpr std::size_t kExtCrdModBytes = 512;
inline constexpr std::size_t kExtCrdModGeometryBytes = 12;  // BootInfo +48..+59
inline constexpr std::size_t kExtCrdModGeometryFrom = 48;
static_assert(sizeof(ExtCrdMod) == kExtCrdModBytes);
static_assert(sizeof(ExtCrdMod::Geometry) == kExtCrdModGeometryBytes);
static_assert(offsetof(ExtCrdMod, stGroup0) == 4);
static_assert(offsetof(ExtCrdMod, stGroup1) == 20);
static_assert(offsetof(ExtCrdMod, bECCMode) == 36);
// Group 1's user pages are the big-endian word at +24, its strong pages at +26;
// +22 holds its plane page count (BootInfo +50).
inline constexpr std::size_t kExtCrdModG0UserPages = 8;
inline constexpr std::size_t kExtCrdModG0StrongPages = 10;
inline constexpr std::size_t kExtCrdModG1UserPages = 24;
inline constexpr std::size_t kExtCrdModG1StrongPages = 26;
inline constexpr std::size_t kExtCrdModG1Zones = 31;
static_assert(offsetof(ExtCrdMod, stGroup0) + offsetof(ExtCrdMod::Geometry, wUserPageNum) == kExtCrdModG0UserPages);
static_assert(offsetof(ExtCrdMod, stGroup0) + offsetof(ExtCrdMod::Geometry, wStrongPageNum) ==
              kExtCrdModG0StrongPages);
static_assert(offsetof(ExtCrdMod, stGroup1) + offsetof(ExtCrdMod::Geometry, wUserPageNum) == kExtCrdModG1UserPages);
static_assert(offsetof(ExtCrdMod, stGroup1) + offsetof(ExtCrdMod::Geometry, wStrongPageNum) ==
              kExtCrdModG1StrongPages);
static_assert(offsetof(ExtCrdMod, stGroup1) + offsetof(ExtCrdMod::Geometry, bVX_ZonePerCEGrp) == kExtCrdModG1Zones);

}  // namespace dginit_k641
