// The LBA link table: which native block serves each logical block of the user
// area. The records that reach the flash are packed and byte-exact; numbers in
// them are big-endian (shared/byte_order.h). The working table is the engine's
// own record of a configuration run and holds native pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dginit_k641::link {

inline constexpr std::size_t kPageEntries = 256;
inline constexpr std::size_t kFreeEntries = 333;
inline constexpr std::size_t kPowerCycleEntries = 8;
inline constexpr std::size_t kPowerCyclePages = 16;

#pragma pack(push, 1)
// One link page: entry e in three columns (zone, block within the zone, group
// flag 0x00 or 0x40); an entry not filled is 0xFF in all three.
struct LinkPage {
  std::uint8_t zone[kPageEntries];
  std::uint8_t block[kPageEntries];
  std::uint8_t flag[kPageEntries];
  std::uint8_t tail[kPageEntries];  // 0xFF
};
static_assert(sizeof(LinkPage) == 1024);
static_assert(offsetof(LinkPage, zone) == 0 && offsetof(LinkPage, block) == 256 && offsetof(LinkPage, flag) == 512 &&
              offsetof(LinkPage, tail) == 768);

// The free-block table: a lower part growing from entry 0, an upper part from
// entry 332 downwards.
struct FreeBlockTable {
  std::uint8_t lower_size[2];     // BE16
  std::uint8_t lower_written[2];  // BE16
  std::uint8_t lower_lowest[2];   // BE16 lowest index written
  std::uint8_t zero[2];
  std::uint8_t upper_written[2];  // BE16
  std::uint8_t upper_lowest[2];   // BE16
  std::uint8_t lower_size_copy[2];
  std::uint8_t ff[2];
  std::uint8_t zone[kFreeEntries];
  std::uint8_t block[kFreeEntries];
  std::uint8_t flag[kFreeEntries];
  std::uint8_t tail[9];  // 0xFF
};
static_assert(sizeof(FreeBlockTable) == 1024);
static_assert(offsetof(FreeBlockTable, lower_written) == 2 && offsetof(FreeBlockTable, lower_lowest) == 4 &&
              offsetof(FreeBlockTable, zero) == 6 && offsetof(FreeBlockTable, upper_written) == 8 &&
              offsetof(FreeBlockTable, upper_lowest) == 10 && offsetof(FreeBlockTable, lower_size_copy) == 12 &&
              offsetof(FreeBlockTable, ff) == 14 && offsetof(FreeBlockTable, zone) == 16 &&
              offsetof(FreeBlockTable, block) == 349 && offsetof(FreeBlockTable, flag) == 682 &&
              offsetof(FreeBlockTable, tail) == 1015);

// One link-table block of the power-cycle area: the blocks of both copies and
// the first page of each link page in it.
struct PowerCycleEntry {
  std::uint8_t copy0[2];  // system block list entry, as stored
  std::uint8_t copy0_flag;
  std::uint8_t copy1[2];
  std::uint8_t copy1_flag;
  std::uint8_t pages[2];                    // BE16
  std::uint8_t first_page[kPowerCyclePages][2];  // BE16 each
};
static_assert(sizeof(PowerCycleEntry) == 40);
static_assert(offsetof(PowerCycleEntry, copy0_flag) == 2 && offsetof(PowerCycleEntry, copy1) == 3 &&
              offsetof(PowerCycleEntry, copy1_flag) == 5 && offsetof(PowerCycleEntry, pages) == 6 &&
              offsetof(PowerCycleEntry, first_page) == 8);

struct PowerCycleArea {
  PowerCycleEntry entries[kPowerCycleEntries];
  std::uint8_t plane_map[320];
  std::uint8_t link_pages[4];  // BE32, the last link page counted
  std::uint8_t tail[12];       // 0xFF
};
static_assert(sizeof(PowerCycleArea) == 656);
static_assert(offsetof(PowerCycleArea, plane_map) == 320 && offsetof(PowerCycleArea, link_pages) == 640 &&
              offsetof(PowerCycleArea, tail) == 644);

// The 3,072-byte last link table.
struct LastLinkTable {
  std::uint8_t zone[kPageEntries];  // the last link page's three columns
  std::uint8_t block[kPageEntries];
  std::uint8_t flag[kPageEntries];
  PowerCycleArea power_cycle;       // 0x300
  std::uint8_t ext_b[96];           // 0x590
  std::uint8_t param_c_low[16];     // 0x5F0
  std::uint8_t ext_a[272];          // 0x600
  std::uint8_t param_d_low[16];     // 0x710
  std::uint8_t param_d_high[16];    // 0x720
  std::uint8_t param_c_high[16];    // 0x730
  std::uint8_t param_e[32];         // 0x740
  std::uint8_t ff_760[32];          // 0x760
  FreeBlockTable free_blocks;       // 0x780
  std::uint8_t ff_b80[128];         // 0xB80
};
static_assert(sizeof(LastLinkTable) == 3072);
static_assert(offsetof(LastLinkTable, power_cycle) == 0x300 &&
              offsetof(LastLinkTable, power_cycle) + offsetof(PowerCycleArea, plane_map) == 0x440 &&
              offsetof(LastLinkTable, power_cycle) + offsetof(PowerCycleArea, link_pages) == 0x580 &&
              offsetof(LastLinkTable, ext_b) == 0x590 && offsetof(LastLinkTable, param_c_low) == 0x5F0 &&
              offsetof(LastLinkTable, ext_a) == 0x600 && offsetof(LastLinkTable, param_d_low) == 0x710 &&
              offsetof(LastLinkTable, param_d_high) == 0x720 && offsetof(LastLinkTable, param_c_high) == 0x730 &&
              offsetof(LastLinkTable, param_e) == 0x740 && offsetof(LastLinkTable, ff_760) == 0x760 &&
              offsetof(LastLinkTable, free_blocks) == 0x780 && offsetof(LastLinkTable, ff_b80) == 0xB80);
#pragma pack(pop)

inline constexpr std::size_t kBootDataBytes = 23552;

#pragma pack(push, 1)
// The 780-byte bad-block table the CIS writer stores: the working table's
// counters and sub-zone gaps followed by six big-endian words.
struct BadBlockTable {
  std::uint8_t group_set_cnt[512];
  std::uint8_t sub_zone_gap[256];
  std::uint8_t zero[6];
  std::uint8_t set_sum[2];       // BE16 S
  std::uint8_t set_sum_less[2];  // BE16 S - M
  std::uint8_t below_last[2];    // BE16 M
};
static_assert(sizeof(BadBlockTable) == 780);
static_assert(offsetof(BadBlockTable, sub_zone_gap) == 512 && offsetof(BadBlockTable, zero) == 768 &&
              offsetof(BadBlockTable, set_sum) == 774 && offsetof(BadBlockTable, set_sum_less) == 776 &&
              offsetof(BadBlockTable, below_last) == 778);
#pragma pack(pop)

}  // namespace dginit_k641::link

// The working table of one configuration run: Init-2 zeroes it, sets the areas
// that start at 0xFF, allocates the three tables it points to and frees them.
struct _WorkingTbl_K641 {
  std::uint8_t bBootData[dginit_k641::link::kBootDataBytes] = {};
  std::uint8_t* pbZoneInfoTbl = nullptr;
  std::uint16_t wZoneCnt = 0;
  std::uint16_t wGoodVxBlkCnt = 0;
  std::uint16_t wLastSysBlk = 0;  // host order
  std::uint8_t bZoneMode = 0;
  std::uint8_t* pbLinkTbl = nullptr;  // link pages, 1,024 bytes each
  std::uint8_t* pbLastLinkTbl = nullptr;  // 3,072 bytes
  std::uint8_t bLinkPageCnt = 0;
  std::uint8_t bGroupSetCnt[512] = {};
  std::uint8_t bSubZoneGap[256] = {};
  std::uint16_t wBadBlkCnt[6] = {};  // host order: 0, 0, 0, S, S - M, M
  dginit_k641::link::FreeBlockTable stFreeBlkTbl{};  // 0xFF at start
  dginit_k641::link::PowerCycleArea stPowerCycle{};  // 0xFF at start
  std::uint8_t bExtA[272] = {};   // 0xFF at start
  std::uint8_t bExtB[96] = {};    // 0xFF at start
  std::uint8_t bParamC[32] = {};  // 0xFF at start
  std::uint8_t bParamD[32] = {};
  std::uint8_t bParamE[32] = {};
  // Bytes allocated at pbLinkTbl; the builder never stores past them.
  std::size_t nLinkTblBytes = 0;
  // Bytes allocated at pbZoneInfoTbl; the zone information builder never
  // stores past them, nor the bad-block table reads past them.
  std::size_t nZoneInfoTblBytes = 0;

  // The state Init-2 gives the table before the builders run: zero, the 0xFF
  // areas set, no tables.
  void Reset() {
    *this = _WorkingTbl_K641{};
    std::memset(&stFreeBlkTbl, 0xFF, sizeof stFreeBlkTbl);
    std::memset(&stPowerCycle, 0xFF, sizeof stPowerCycle);
    std::memset(bExtA, 0xFF, sizeof bExtA);
    std::memset(bExtB, 0xFF, sizeof bExtB);
    std::memset(bParamC, 0xFF, sizeof bParamC);
  }
};

namespace dginit_k641::link {
// The bad-block table of `t` in its stored form.
inline BadBlockTable BadBlockTableOf(const _WorkingTbl_K641& t) {
  BadBlockTable r{};
  std::memcpy(r.group_set_cnt, t.bGroupSetCnt, sizeof r.group_set_cnt);
  std::memcpy(r.sub_zone_gap, t.bSubZoneGap, sizeof r.sub_zone_gap);
  std::uint8_t* words = r.zero;
  for (std::size_t i = 0; i < 6; ++i) {
    words[2 * i] = static_cast<std::uint8_t>(t.wBadBlkCnt[i] >> 8);
    words[2 * i + 1] = static_cast<std::uint8_t>(t.wBadBlkCnt[i]);
  }
  return r;
}
}  // namespace dginit_k641::link
