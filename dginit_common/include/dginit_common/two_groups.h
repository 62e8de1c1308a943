// The rules both generations run on a flash sorted as two plane groups, each
// with its own BootInfo and page tables: the record that carries both groups'
// geometry side by side, the test for identical page patterns, the decision
// which group comes first (or whether one is dropped) and the merge of both
// groups' page tables into group 0's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dginit_common {

#pragma pack(push, 1)
// The two-group record: 512 bytes in group 0's boot buffer. Both groups'
// geometry (BootInfo bytes 48-59 of each, multi-byte values big-endian as there)
// and their ECC modes; every other byte is zero. First group 0, after the order
// decision the group that comes first.
struct TwoGroupRecord {
  // BootInfo 48..59 of one group: the offsets inside are BootInfo's minus 48.
  struct Geometry {
    std::uint8_t wGeometryWord0[2];    // +48
    std::uint8_t wVX_PlanePageNum[2];  // +50: VX pages per block
    std::uint8_t wUserPageNum[2];      // +52: pages per block
    std::uint8_t wStrongPageNum[2];    // +54: strong pages per block
    std::uint8_t bVX_Plane;            // +56
    std::uint8_t bVX_SectorPerPage;    // +57
    std::uint8_t bSectorPerPage;       // +58
    std::uint8_t bVX_ZonePerCEGrp;     // +59
  };
  std::uint8_t bReserved0[4];
  Geometry stGroup0;  // +4
  std::uint8_t bReserved1[4];
  Geometry stGroup1;  // +20
  std::uint8_t bReserved2[4];
  std::uint8_t bECCMode[2];  // +36 first group, +37 second group
  std::uint8_t bReserved3[512 - 38];
};
#pragma pack(pop)

inline constexpr std::size_t kTwoGroupRecordBytes = 512;
inline constexpr std::size_t kTwoGroupGeometryBytes = 12;  // BootInfo 48..59
inline constexpr std::size_t kTwoGroupGeometryFrom = 48;
static_assert(sizeof(TwoGroupRecord) == kTwoGroupRecordBytes);
static_assert(sizeof(TwoGroupRecord::Geometry) == kTwoGroupGeometryBytes);
static_assert(offsetof(TwoGroupRecord, stGroup0) == 4);
static_assert(offsetof(TwoGroupRecord, stGroup1) == 20);
static_assert(offsetof(TwoGroupRecord, bECCMode) == 36);
// Big-endian page counts and the second group's zones inside the record.
inline constexpr std::size_t kTwoGroupG0UserPages = 8;
inline constexpr std::size_t kTwoGroupG0StrongPages = 10;
inline constexpr std::size_t kTwoGroupG1UserPages = 24;
inline constexpr std::size_t kTwoGroupG1StrongPages = 26;
inline constexpr std::size_t kTwoGroupG1Zones = 31;
static_assert(offsetof(TwoGroupRecord, stGroup0) + offsetof(TwoGroupRecord::Geometry, wUserPageNum) ==
              kTwoGroupG0UserPages);
static_assert(offsetof(TwoGroupRecord, stGroup0) + offsetof(TwoGroupRecord::Geometry, wStrongPageNum) ==
              kTwoGroupG0StrongPages);
static_assert(offsetof(TwoGroupRecord, stGroup1) + offsetof(TwoGroupRecord::Geometry, wUserPageNum) ==
              kTwoGroupG1UserPages);
static_assert(offsetof(TwoGroupRecord, stGroup1) + offsetof(TwoGroupRecord::Geometry, wStrongPageNum) ==
              kTwoGroupG1StrongPages);
static_assert(offsetof(TwoGroupRecord, stGroup1) + offsetof(TwoGroupRecord::Geometry, bVX_ZonePerCEGrp) ==
              kTwoGroupG1Zones);

// The record of group 0 (`boot0`) first and group 1 (`boot1`) second, with
// their ECC modes, into `out` (kTwoGroupRecordBytes).
void WriteTwoGroupRecord(const std::uint8_t* boot0, const std::uint8_t* boot1, std::uint8_t mode0,
                         std::uint8_t mode1, std::uint8_t* out);
// Exchanges the groups' halves of the record: bytes 4-19 with 20-35, 36 with 37.
void SwapTwoGroupRecord(std::uint8_t* record);

// 1 when the first `pages` big-endian words of both user tables are equal (also
// for 0 pages); 0 for a table that is absent.
int SamePagePattern(const std::uint8_t* user0, const std::uint8_t* user1, std::size_t pages);

// The blocks a group's system area takes: its table blocks and swap-code
// blocks, and the pages the zones' bitmaps need beyond the first block:
// tables + isp + ceil(ceil(zones x ces / 8) / pages) - 1, with 0 pages taken as 1.
std::int64_t SystemAreaBlocks(std::int64_t tables, std::int64_t isp, std::uint32_t zones, std::int64_t ces,
                              std::uint32_t pages);

// Which group comes first. Each group's need (its system area and hidden data)
// against its good blocks; when both have enough, the ECC level at which each
// group's best blocks cover its need (fewer levels first), then the good
// counts, then the page counts (ties keep group 0 first).
struct GroupOrderInput {
  std::int64_t need0 = 0, need1 = 0;
  std::int64_t good0 = 0, good1 = 0;
  // Blocks of each ECC level (index 1-15): of both groups, and of group 1.
  std::array<std::int64_t, 16> level_all{}, level_g1{};
  // A level walk that has not covered the need by level 15 ends at 16; with
  // `level_cap` 15 that counts as covered at level 15.
  std::size_t level_cap = 16;
  std::uint32_t pages0 = 0, pages1 = 0;  // the page counts of the tie
};
struct GroupOrder {
  bool done = false;       // false: neither group has enough good blocks
  bool exchange = false;   // group 1 comes first
  bool two_group = true;   // false: the group without enough blocks is dropped
};
GroupOrder DecideGroupOrder(const GroupOrderInput& in);

// Group 0's BootInfo (`bytes` bytes) becomes group 1's except the fields
// `kept` lists, which keep group 0's.
struct BootBytes {
  std::size_t at, bytes;
};
void TakeGroupBootInfo(std::uint8_t* boot0, const std::uint8_t* boot1, std::size_t bytes,
                       std::span<const BootBytes> kept);

// Both groups' page tables into group 0's: group 0's table holds the first half
// of the first group's table followed by the first half of the second's (the
// halves of `user_half` and `strong_half` bytes). With `exchanged` group 1 is
// the first group. Absent tables are left alone.
struct GroupPageTables {
  std::uint8_t* user0 = nullptr;
  const std::uint8_t* user1 = nullptr;
  std::uint8_t* strong0 = nullptr;
  const std::uint8_t* strong1 = nullptr;
  std::size_t user_half = 0, strong_half = 0;
};
void MergeGroupPageTables(const GroupPageTables& t, bool exchanged);

}  // namespace dginit_common
