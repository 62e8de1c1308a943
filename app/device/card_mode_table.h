// The card-mode table: how the controller drives one flash in one card mode,
// as a card-mode bin of the unified image container stores it (11,292 bytes,
// multi-byte fields little-endian), and its conversion into the controller's
// 1,024-byte boot information. Pure functions, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/byte_order.h"

namespace qv::device {

inline constexpr std::size_t kCardModeTableBytes = 11292;
inline constexpr std::size_t kBootInfoBytes = 1024;
inline constexpr std::size_t kSpareListWords = 3072;
inline constexpr std::size_t kSpareListCountLimit = 1024;
inline constexpr std::size_t kZoneBadBlockBytes = 256;
inline constexpr std::uint8_t kNoZone = 0xFF;

#pragma pack(push, 1)
// The card-mode parameter block (also read by the init flows).
struct CardModeParams {
  std::uint8_t ZonesPerCE1P[4];  // zones per CE for one plane
  std::uint8_t ZoneCount[4];
  std::uint8_t ZoneValue2[4];
  std::uint8_t BlocksPerZone[4];
  std::uint8_t Values[7][4];                      // low 16 bits go to boot info 176-190
  std::uint8_t SpareList[kSpareListWords * 2];    // 16-bit words ended by 0xFFFF
  std::uint8_t ZoneBadBlocks[kZoneBadBlockBytes]; // per zone; 0xFF: no zone
};
static_assert(sizeof(CardModeParams) == 6444);

struct CardModeTable {
  char16_t Name[260];               // "CARDMODE_PartNo_FlashID_CENum_FlashType"
  std::uint8_t Flags[4];            // boot info 32-35
  std::uint8_t PagesPerBlockCode;
  std::uint8_t Boot36[2];
  std::uint8_t BlockCountFlags;     // bit 0, bit 3: which block counts (boot info 38)
  std::uint8_t Boot39;
  std::uint8_t Boot79;
  std::uint8_t Boot224[4][2];
  std::uint8_t TableStart[5][2];    // bad column, retry code, retry table, seed, remap
  std::uint8_t Lengths[9];          // InitBoot .. RemapTbl, in sectors
  std::uint8_t bPhyCETable[4];
  std::uint8_t bFS_RB_TBL[2];
  std::uint8_t ModeScramble[5];     // ModeConv, SizeFrame, ConvType, ExtBiCSSeed, ExtBiCSRemap
  std::uint8_t Boot63;
  std::uint8_t Packed44[9];         // packed into boot info 44-46
  std::uint8_t FlashParams[49];     // offset 578
  char16_t FirmwareBinName[260];    // swap code and read-retry code bin
  char16_t InitCodeBinName[260];
  std::uint8_t Reserved1667;
  std::uint8_t Boot112[64];         // boot info 112-175
  std::uint8_t InitFlag[4];         // read by the init flows
  CardModeParams Params;
  std::uint8_t Boot43Bits[8];       // one bit each of boot info 43
  std::uint8_t Reserved8188[3072];
  std::uint8_t Boot104;
  std::uint8_t DieRetryStart[2][2];
  std::uint8_t DieRetryLength[2];   // sectors, used when 1..4
  std::uint8_t PagesPerBlock[2];
  std::uint8_t UseCodeTables;       // not 0: pages per block by code, spares from the list
  std::uint8_t SpareBlocks[2];
  std::uint8_t Reserved11272[20];
};
static_assert(sizeof(CardModeTable) == kCardModeTableBytes);
static_assert(offsetof(CardModeTable, Flags) == 520);
static_assert(offsetof(CardModeTable, PagesPerBlockCode) == 524);
static_assert(offsetof(CardModeTable, BlockCountFlags) == 527);
static_assert(offsetof(CardModeTable, Boot224) == 530);
static_assert(offsetof(CardModeTable, TableStart) == 538);
static_assert(offsetof(CardModeTable, Lengths) == 548);
static_assert(offsetof(CardModeTable, bPhyCETable) == 557);
static_assert(offsetof(CardModeTable, ModeScramble) == 563);
static_assert(offsetof(CardModeTable, Packed44) == 569);
static_assert(offsetof(CardModeTable, FlashParams) == 578);
static_assert(offsetof(CardModeTable, FirmwareBinName) == 627);
static_assert(offsetof(CardModeTable, InitCodeBinName) == 1147);
static_assert(offsetof(CardModeTable, Boot112) == 1668);
static_assert(offsetof(CardModeTable, Params) == 1736);
static_assert(offsetof(CardModeTable, Params.SpareList) == 1780);
static_assert(offsetof(CardModeTable, Params.ZoneBadBlocks) == 7924);
static_assert(offsetof(CardModeTable, Boot43Bits) == 8180);
static_assert(offsetof(CardModeTable, Boot104) == 11260);
static_assert(offsetof(CardModeTable, DieRetryLength) == 11265);
static_assert(offsetof(CardModeTable, PagesPerBlock) == 11267);
static_assert(offsetof(CardModeTable, UseCodeTables) == 11269);
static_assert(offsetof(CardModeTable, SpareBlocks) == 11270);
#pragma pack(pop)

// Flash parameter byte at table offset `offset` (578..626).
inline std::uint8_t FlashParam(const CardModeTable& t, std::size_t offset) {
  return t.FlashParams[offset - offsetof(CardModeTable, FlashParams)];
}

// Values the conversion and the capacity derive from a table.
struct CardModeGeometry {
  std::uint32_t page_bytes = 0;  // 0 for a page-size code without an entry
  std::uint8_t sectors_per_page = 0;  // S
  std::uint8_t flash_planes = 0;      // N
  std::uint16_t pages_per_block = 0;  // PPB
  std::uint16_t spare_blocks = 0;     // V
  std::uint16_t block_unit = 0;       // U
};
CardModeGeometry GeometryOf(const CardModeTable& t);
std::uint8_t EccBitsOf(std::uint8_t ecc_level_index);  // 0 for an index without an entry

// What the conversion reads of the device besides the table.
struct BootInfoSource {
  int card_mode = 1;
  std::array<std::uint8_t, 8> flash_id{};  // ID page bytes 0-7
  std::uint8_t ce_bitmap = 0;
  std::uint8_t id_page_type = 0;  // ID page byte 136
};

// Builds the boot information of `t` into `out` (every byte not filled is
// 0xFF); 1. A table whose page size (code 5-7: none) gives a page that cannot
// hold the header and the CIS written after it is refused: 0, out untouched.
int ParseCardModeTable(const CardModeTable& t, const BootInfoSource& source,
                       std::span<std::uint8_t, kBootInfoBytes> out);

// Clears what loading a table clears: bit 7 of byte 521, bits 4-5 of byte 525.
void NormalizeLoadedTable(CardModeTable& t);

// Sectors of a drive with `ce_count` CEs of this flash: page bytes x N x PPB x
// good blocks x CEs / 512; good blocks (a 16-bit sum) over the table's zones.
std::uint64_t CardModeCapacitySectors(const CardModeTable& t, int ce_count);

// --- Part-number texts ------------------------------------------------------------

// The first 8 ID bytes as 16 upper-case hex digits.
std::u16string FlashIdText(std::span<const std::uint8_t> id);
std::u16string CeText(int ce_count);                  // "%02d"
std::u16string FlashTypeText(int flash_interface);    // "SD", "TG", "OF", "ST" or empty
// CENum x 2^(FlashNum - 1), or CENum when FlashNum is 0.
int ForcedCECount(int ce_num, int flash_num);

}  // namespace qv::device
