// What a produced drive keeps on its flash for the station to read back: the CIS
// page with the scrambled MP record, as the swap code's CIS writer leaves it, and
// the share table that the flash initialisation engine stores in physical pages.
// Fixtures put them straight into the flash, as a drive that was produced before
// would hold them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>
#include <span>

#include "sim/drive_state.h"

namespace sim {

inline constexpr std::size_t kMPRecordBytes = 352;
inline constexpr std::size_t kMPRecordCisOffset = 672;

// Scrambles the clear 352-byte MP record with the built-in key into CIS bytes
// 672-1023 of `cis`.
void PutScrambledMPRecord(std::span<std::uint8_t, kCisBytes> cis,
                          std::span<const std::uint8_t, kMPRecordBytes> record);

// Programs `cis` as page `page` of the first CIS block the boot data names
// (bytes 336-337), with the CIS page header (0x97, "CIS").
NandResult StoreCisPage(DriveState& state, std::span<const std::uint8_t, kCisBytes> cis,
                        std::uint32_t page = 0);

// The engine's store of a share table (2,048 bytes, or its 1,024-byte form):
// Reed-Solomon encoded without header by the ECC codec, enciphered in place over
// the code length with the stored-table seed, programmed from byte `column` of
// the physical page at `row` of `ce` (the row as the 5-cycle commands give it).
// Both libraries are loaded by name from the program folder. False when they do
// not load, the table does not encode or the page cannot take it.
bool StoreShareTable(DriveState& state, std::uint8_t ce, std::uint32_t row, std::uint32_t column,
                     std::span<const std::uint8_t> table);

// The same coding of `data`, programmed from column 0 of `page`. With
// `byte_errors` nonzero that many code bytes of the first codeword are flipped
// before programming, more than the code corrects from 65 on (the page then
// holds a chunk that no longer decodes).
bool StoreCodedPage(DriveState& state, const PhysPage& page, std::span<const std::uint8_t> data,
                    std::uint32_t byte_errors = 0);

// The engine's store of a sort-out table in pages: chunk i of `table` (`chunk`
// bytes each) coded as above into pages[i]. False when any page cannot take
// its chunk.
bool StoreSortOutChunks(DriveState& state, std::span<const std::uint8_t> table, std::uint32_t chunk,
                        std::span<const PhysPage> pages);

// One copy of the share table an older controller generation stores in a
// block: 11 pages of up to 4,096 data bytes, each coded as above and programmed
// raw (no frame header) from column 0 of its page of `block`; the data area
// must hold the code (8,415 bytes). Table page 0
// lies on page 0 and names where pages 1-6 lie: the big-endian fields at 36, 84,
// 132 and 180 (pages 1-4) and at 277 (page 5) hold the page number times the
// divisor at 18, the field at 244 page 6 as it is. Table page 6 names pages 7-10
// the same way (fields 36-180). Both start with "IDBT"; page 5 starts with
// "_BCT" when `bct` is set. The fixture writes those fields over `pages`.
struct OlderShareCopy {
  std::array<std::vector<std::uint8_t>, 11> pages;
  std::array<std::uint16_t, 11> page_numbers{};  // [0] is always 0
  std::uint16_t divisor = 1;
  bool bct = true;
  std::array<std::uint32_t, 11> byte_errors{};  // as StoreCodedPage's, per table page
};
inline constexpr std::size_t kOlderSharePageBytes = 4096;
bool StoreOlderShareCopy(DriveState& state, const PhysBlock& block, const OlderShareCopy& copy);

}  // namespace sim
