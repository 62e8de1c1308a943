// The card information structure (CIS) of a drive and the system-area pages the
// station writes: pure builders and rules over byte spans, no I/O.
//
// Offsets are bytes of the 1,024-byte CIS and of the device's 1,024-byte boot
// information (16-bit values there are big-endian). A system-area page is one
// transfer of L bytes: a 512-byte header (byte 0 names the block kind) and
// P = L - 512 data bytes; a page read back arrives data first, header after.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/card_mode_table.h"
#include "device/flash_geometry.h"

struct _stPartitionSetting;

namespace qv::device {

inline constexpr std::size_t kCisImageBytes = 1024;
inline constexpr std::size_t kPageHeaderBytes = 512;
inline constexpr std::uint8_t SWAP_CODE_BLOCK_ID = 0xD2;
inline constexpr std::uint8_t CIS_BLOCK_ID = 0x97;
inline constexpr std::size_t kSwapTableOffset = 340;  // 32 entries of (zone, block)
inline constexpr std::size_t kSwapTableEntries = 32;
inline constexpr std::size_t kSwapSecondCopyIndex = 294;
inline constexpr std::size_t kCisBlock1Offset = 336;
inline constexpr std::size_t kCisBlock2Offset = 338;

using CisSpan = std::span<std::uint8_t, kCisImageBytes>;
using ConstCisSpan = std::span<const std::uint8_t, kCisImageBytes>;
using BootSpan = std::span<const std::uint8_t, kBootDataBytes>;

// A 260-unit name of the card-mode table at byte `offset` (`Name`,
// `FirmwareBinName`), up to its first 0 unit; read byte by byte, as the packed
// table does not align it.
std::u16string CardModeTableName(const CardModeTable& table, std::size_t offset);

std::uint16_t BootBe16(BootSpan boot, std::size_t at);
// Boot byte 32 high nibble is 4 or 5 (the erase mode bit, the 0x20 of FS erases).
bool BootFlashKind45(BootSpan boot);
// Pages per block, "bit 0 form": bytes 54-55 when byte 38 bit 0 is set, else 52-53.
std::uint16_t PagesPerBlockBit0(BootSpan boot);

// Mode bytes of the native-mode commands: bit 0 from the boot information, bit 3
// from CIS byte 2 bits 0 (erase), 1 (write) and 2 (read).
struct NativeModeBytes {
  std::uint8_t erase = 0;
  std::uint8_t write = 0;
  std::uint8_t read = 0;
};
NativeModeBytes ModeBytesOf(BootSpan boot, std::uint8_t cis_byte2);

// The LED bytes 41-46 from `LEDFrequency` and `LEDIdle`.
void ApplyLedBytes(CisSpan cis, std::uint8_t frequency, std::uint8_t idle);
// Byte 0 bits 3-4 by `CacheProgram` and the card mode's CE ways.
void ApplyCacheProgram(CisSpan cis, std::uint8_t cache_program, int card_mode);
// Bytes 59 and 60: the size of a table of 14 bits per page of a block.
void ApplyPageTableSize(CisSpan cis, BootSpan boot);
// Byte 37 drive flags (all but bit 2).
void ApplyDriveFlags(CisSpan cis, const _stPartitionSetting& partition, int en_swp);
// Bytes 32-35 and byte 37 bit 2 by `PartitionType` (the first MP of a drive).
void ApplyLunAttributes(CisSpan cis, const _stPartitionSetting& partition);
// Only the HDD-type and read-only bits of the LUN bytes (a CIS update).
void ApplyLunTypeBits(CisSpan cis, const _stPartitionSetting& partition);
// Bytes 64-127: the INQUIRY data with the vendor and product fields given in
// the system code page (cut to 8 and 16 bytes, padded with spaces).
void WriteInquiryData(CisSpan cis, std::string_view vendor, std::string_view product);

// A swap-code page of `page.size()` bytes: the header of page `sequence` in
// block `block_index` of its copy and `data` (at most P bytes; the rest 0xFF).
void BuildSwapCodePage(std::span<std::uint8_t> page, std::uint32_t sequence,
                       std::uint8_t block_index, std::span<const std::uint8_t> data);
// "DUMMY-MP" and 0xA5 everywhere else.
void BuildDummyPage(std::span<std::uint8_t> page);
// The sizes of a CIS read back from a drive can be true: its PIA total and its
// four LUNs with the hidden area each fit the user sectors of `boot` (good LBA
// blocks at 98-99 x pages per block at 52-53, or 54-55 with byte 38 bit 3, x
// sectors per page at 57), from which the PIA is built. Boot information that
// names no user sectors bounds nothing.
bool CisSizesFitBoot(ConstCisSpan cis, BootSpan boot);
// True when a CIS read back from a drive has the form every CIS the station
// writes has: the USB device descriptor at byte 128 (length 18, type 1) and a
// PIA with a total. Noise, a reply of all bits set or one cut short has not.
bool CisInfoParses(ConstCisSpan cis);

// The CIS block page: 97 00 "CIS" 00 00 00, 0xFF to 511, the CIS, 0xFF after it.
void BuildCisPage(std::span<std::uint8_t> page, ConstCisSpan cis);

// The clock bytes 624-626 from the 4 bytes at controller address 0 of space 3;
// false when the bytes stay as they are (an unknown form, or values that give
// no number).
bool ClockBytesFromController(const std::array<std::uint8_t, 4>& b,
                              std::array<std::uint8_t, 3>& out);

}  // namespace qv::device
