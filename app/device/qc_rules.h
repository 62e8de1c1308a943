// The rules by which the QC job compares a drive with the QC settings and
// forms the values it measured: pure functions over texts and byte spans, so
// that the QC report forms the same texts.
//
// Texts are compared exactly (case-sensitive, by 16-bit units) unless a rule
// says otherwise; upper- and lower-casing change ASCII letters only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/didero_setting.h"
#include "settings/qc_globals.h"

namespace qv::device::qc {

inline constexpr std::size_t kCisBytes = 1024;
inline constexpr std::size_t kRecordBytes = 352;
using CisBytes = std::span<const std::uint8_t, kCisBytes>;
using RecordBytes = std::span<const std::uint8_t, kRecordBytes>;

// The text without its trailing blanks (U+0020); the first unit is never
// removed, so a text of blanks keeps one.
std::u16string TrimTrailingBlanks(std::u16string_view text);
std::u16string UpperAscii(std::u16string_view text);
std::u16string LowerAscii(std::u16string_view text);

// A 16-bit ID as "%04X".
std::u16string HexWord(std::uint16_t value);
// The first six bytes of a flash ID as "%02X" each, 12 upper-case digits.
std::u16string FlashIdText(std::span<const std::uint8_t> id);

// The drive's current in mA: bMaxPower x 8 at super speed (3), else x 2.
int PowerMilliamps(std::uint8_t max_power, std::uint8_t speed);

// The serial-number check: the drive's serial and SN, SN0, SN1 blank-trimmed
// and upper-cased; SNType 0 wants it equal to SN, any other SNType within
// SN0..SN1 (ordinal comparison).
bool SerialMatches(std::u16string_view drive_serial, const _stQCSetting& qc);

// The MP date of a clear stored record: its 19 bytes of time text at byte 20
// ("%Y/%m/%d_%H:%M:%S") taken as characters (a byte of 0x80 or more other than
// the last joins the next one into one character, high byte first), then
// characters 0-3, 5-6 and 8-9: "YYYYMMDD".
std::u16string MPDateText(RecordBytes clear_record);
// The date check: both texts in the ANSI code page, their first 8 bytes
// compared (a text ending earlier ends the comparison at its end).
bool MPDateMatches(std::u16string_view measured, std::u16string_view setting);

// The flash-type part of a FlashName setting: the text between its first and
// second "_" (empty when there is no second one); none when the name is empty
// or holds no "_".
std::optional<std::u16string> FlashTypePart(std::u16string_view flash_name);
// The flash-type check: passes when the part is missing or at most 12
// characters long, else when its first 12 characters are the ID text.
bool FlashTypeMatches(std::u16string_view flash_name, std::u16string_view id_text);

// The flash-ID check: the ID text lower-cased against FlashID0, 1 and 2, each
// lower-cased; any one equal passes.
bool FlashIdMatches(std::u16string_view id_text, const _stQCSetting& qc);

// The CE count a ChannelA / ChannelB setting asks for: 2 to its power,
// computed in floating point and truncated.
int ExpectedCeCount(int channel_setting);

// The MP bin name of a clear stored record: its bytes from 149 up to the first
// 0 or to the end of the 50-byte field (149-198), in the ANSI code page.
std::u16string StoredBinName(RecordBytes clear_record);
// The bin-name check: both upper-cased, the setting given ".BIN" when its last
// four characters are not ".BIN".
bool BinNameMatches(std::u16string_view stored, std::u16string_view setting);

// The drive's capacity in MB: the four big-endian LUN sector counts of CIS
// bytes 516-531 summed in 64 bits, x 512 / 1024 / 1024.
std::uint64_t CapacityMB(CisBytes cis);
// CapacityMin <= mb <= CapacityMax, the settings taken as unsigned.
bool CapacityInRange(std::uint64_t mb, const _stQCSetting& qc);

// The partition kind 0-7 the LUN bytes of a CIS describe (byte 32 the count of
// visible LUNs minus 1, bytes 33-35 the LUN attribute bytes, byte 37 bit 2 the
// hidden secure LUN): the first kind that fits, 0 when none does.
int PartitionKind(CisBytes cis);

// The file-system codes of the QC settings: 0 "FAT", 1 "FAT32", 2 "exFAT",
// 3 "NTFS" (exact names), -1 any other name; 4 a CD-ROM and -2 no volume
// information are given by the caller.
inline constexpr int kFileSystemOther = -1;
inline constexpr int kFileSystemUnknown = -2;
inline constexpr int kFileSystemCdrom = 4;
int FileSystemCode(std::u16string_view name);

// Result entries and codes that the QC job and its report share: the partition
// check (entry 16, failed as 17), and entry 23, which the reformat step sets
// to 30 when it finds the secure LUN locked.
inline constexpr std::size_t kPartitionEntry = 16;
inline constexpr std::uint8_t kPartitionFailed = 17;
inline constexpr std::size_t kSecureLockEntry = 23;
inline constexpr std::uint8_t kSecureLunLocked = 30;

// The checks that count for a QC job's end and its report: the check flags,
// with the partition entry (16) on as well while Check_Format is on, so that a
// failed reformat step fails the job and shows in the report.
settings::QCCheckTable CountedChecks(const settings::QCCheckTable& flags, const _stQCSetting& qc);

}  // namespace qv::device::qc
