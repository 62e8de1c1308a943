// Flash ID page, CE table, card-mode factors and boot data of a drive: pure
// functions over the bytes the controller returned (no I/O). The device object
// (device/k641a.h) reads the pages and keeps the results.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qv::device {

inline constexpr std::size_t kIdPageBytes = 512;
inline constexpr std::size_t kIdEntryBytes = 16;
inline constexpr std::size_t kFlashIdLength = 6;
inline constexpr std::size_t kIdPageOpenShort = 138;
inline constexpr std::size_t kIdPageCeMap = 139;
inline constexpr std::size_t kIdPageRunningCode = 144;
inline constexpr std::uint8_t kRunningSwapCode = 0x55;

inline constexpr std::size_t kBootDataBytes = 1024;       // the device's copy
inline constexpr std::size_t kBootWorkAreaBytes = 23552;  // the whole boot data, 46 sectors
inline constexpr std::size_t kBootSectionCount = 10;
inline constexpr std::size_t kBootParamRecordBytes = 27;

using ConstSpan = std::span<const std::uint8_t>;

// --- ID page -----------------------------------------------------------------

// Among CE entries 0..3: 0 when all are empty (maker 0x00 or 0xFF), else how
// many carry the same 6-byte flash ID as the first non-empty one.
int CountCEsWithFirstID(ConstSpan id_page);
// Bit i for each entry 0..3 whose maker code equals the first non-empty one's.
std::uint8_t CEBitmapOf(ConstSpan id_page);
int CountCEBitmapBits(std::uint8_t bitmap);  // bits 0..3
// Copies out.size() bytes from CE `ce`'s entry (0..7) on, at most to the end
// of the page (the rest zeros); all zeros for a CE above 7.
void CopyFlashIDOfCE(ConstSpan id_page, int ce, std::span<std::uint8_t> out);
// One of the three Micron flash IDs whose CE map the controller reports differently.
bool IsMicronFlashID(ConstSpan id_page);
// Among ID bytes 192..194 from 194 down: the first (which 1) or second (which 2)
// with bit 7 set; 0 when there is none or for any other `which`.
std::uint8_t FindFlaggedByte(ConstSpan record, int which);

// --- Card modes and the CE table ----------------------------------------------

int GetCEWayCount(int card_mode);  // 0 outside 1..15
int GetPlaneCount(int card_mode);
// The card mode that fits `ce_bits` CEs on `planes` planes (boot byte 33, low 3
// bits); 0 for a plane count other than 1, 2 or 4 (the device then traces and
// takes 1).
int GetFittingVXType(int ce_bits, int planes);
// 1 when the CEs of `bitmap` suffice for `card_mode`; traces a shortage.
int CheckVXCETable(int card_mode, std::uint8_t bitmap);
// The 4-byte CE table of `card_mode` for the CEs of `bitmap`; 1, or 0 (traced)
// when they do not suffice.
int GetVX641VXCETable(std::array<std::uint8_t, 4>& out, std::uint8_t bitmap, int card_mode);

// --- Boot data ------------------------------------------------------------------

// The controller's boot data laid out for the device: the first 1,024 bytes,
// the whole area with each section at its fixed place, and the parameter record.
struct BootDataCopy {
  std::array<std::uint8_t, kBootDataBytes> boot{};
  std::array<std::uint8_t, kBootWorkAreaBytes> work{};
  std::array<std::uint8_t, kBootParamRecordBytes> params{};
};

// How the boot data was written: by the station's own path, or by the flash
// initialisation engine, whose size bytes 268 and 269 may be 0xFF (no
// sectors) and whose section of size byte 262 is always present.
enum class BootDataForm { kStation, kEngine };

// Checks the card mode (byte 0, 1..15), the page size (byte 58) and the size
// bytes of `raw` (23,552 bytes as read) and lays it out into `out`; false (out
// untouched) when a limit is broken or `raw` is short.
bool ArrangeBootData(ConstSpan raw, BootDataCopy& out, BootDataForm form = BootDataForm::kStation);
// Where section i (in the order of size bytes 260..269) lives in the work area.
std::size_t BootSectionPlace(std::size_t section);

int CountValidCENibbles(ConstSpan boot);             // nibbles of bytes 24-27 other than 0xF
int GetBootDataNibble32(ConstSpan boot);             // high nibble of byte 32
int GetBootData35Bit6(ConstSpan boot);               // 0 or 1
std::uint32_t GetBootDataPageBytes(ConstSpan boot);  // byte 58 x 512
int GetBootDataFlag38(ConstSpan boot);               // bit 0 of byte 38
int GetTotalZones(ConstSpan boot);                   // valid CE nibbles x byte 59
// `boot_work` is the whole area (the 256-byte table at 1,024); `per_block` is
// the card-mode parameter at offset 12 of its parameter block.
std::int64_t SumBlockWeights(ConstSpan boot_work, std::uint32_t per_block);

// Entries before the first 0xFFFF, looking at 1,024 at most.
int CountWordsToTerminator(std::span<const std::uint16_t> table);

}  // namespace qv::device
