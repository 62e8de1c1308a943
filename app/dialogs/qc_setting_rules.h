// The rules behind the QC setting dialog, free of any toolkit: its lists, the
// partition-kind table, power positions, the flash-ID rows, the switch table
// with Select All, the hexadecimal read of VID and PID, and the flash-type list
// that the image containers named in the settings file give.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/didero_setting.h"

namespace qv::dialogs {

// The 25 switches of the QC block in field order.
enum QCSwitch : int {
  kQCVID,
  kQCPID,
  kQCSCSIVendor,
  kQCSCSIProduct,
  kQCUSBVendor,
  kQCUSBProduct,
  kQCPower,
  kQCMPVersion,
  kQCSN,
  kQCMPDate,
  kQCFlashType,
  kQCFlashID,
  kQCChannelA,
  kQCChannelB,
  kQCFWBinName,
  kQCCapacity,
  kQCPartition,
  kQCHiddenArea,
  kQCH2Data,
  kQCFormat,
  kQCLun0,
  kQCLun1,
  kQCLun2,
  kQCEmptyLun,
  kQCCopyTest,
  kQCSwitchCount
};
using QCSwitches = std::array<int, kQCSwitchCount>;

// Each switch's field in the block and its check box.
extern const std::array<int _stQCSetting::*, kQCSwitchCount> kQCSwitchFields;
extern const std::array<int, kQCSwitchCount> kQCSwitchBoxIds;
QCSwitches SwitchesOf(const _stQCSetting& block);

// Select All: checked sets its 20 switches; cleared clears them and ChannelB.
// FW Bin Name and Lun 0 to Lun 2 are never touched.
void ApplySelectAll(QCSwitches& switches, bool checked);

// Power list (2019): position and mA correspond one to one.
inline constexpr std::array<int, 14> kQCPowerMilliamps = {100, 104, 168, 170, 180, 184, 190,
                                                          192, 200, 300, 304, 400, 496, 500};
inline constexpr int kQCDefaultPowerPosition = 8;  // "200mA"
inline constexpr int kQCDefaultPower = 200;
std::u16string QCPowerItem(int position);  // "100mA"
// The position Fill selects: the stored value's, else "200mA".
int QCPowerFillPosition(int milliamps);
// The mA OK stores for a selected position (-1: none): 200 without one.
int QCPowerOfPosition(int position);

inline constexpr std::array<std::u16string_view, 8> kQCPartitionKinds = {
    u"Public",
    u"CD-ROM",
    u"Public + Public",
    u"Public + Security",
    u"CD-ROM + Public",
    u"CD-ROM + Security",
    u"Public + Public + Security",
    u"CD-ROM + Public + Security"};
// The LUN file systems of the QC lists; "CDROM" is position 4.
inline constexpr std::array<std::u16string_view, 5> kQCFileSystems = {u"FAT16", u"FAT32", u"exFAT",
                                                                      u"NTFS", u"CDROM"};
inline constexpr int kQCFileSystemCdrom = 4;
inline constexpr std::array<std::u16string_view, 3> kQCChannels = {u"1", u"2", u"4"};

// What a partition kind shows: the three group titles and which LUNs are enabled.
struct QCPartitionView {
  std::u16string_view title0, title1, title2;
  bool lun1 = false;
  bool lun2 = false;
};
// None for a position outside the list (no selection): nothing changes.
std::optional<QCPartitionView> QCPartitionKindView(int position);

// A stored flash-ID text of at least 12 characters in six fields of two, from
// its first 12; none when it is shorter (the row keeps what it shows).
using FlashIdRow = std::array<std::u16string, 6>;
std::optional<FlashIdRow> SplitFlashId(std::u16string_view text);
// The six fields joined left to right, whatever their lengths.
std::u16string JoinFlashId(const FlashIdRow& row);

// `SNType` as the radio buttons show it: 0 "Fix", anything else "Range" (1).
inline int QCSNType(int stored) { return stored == 0 ? 0 : 1; }

// The text read as "%04X" reads it: leading blanks, then at most four
// characters of an optional sign, an optional "0x" and hexadecimal digits; none
// when no digit can be read.
std::optional<std::uint16_t> ScanHex4(std::u16string_view text);

// Field widths the dialog cuts its texts to (the terminator excluded).
inline constexpr int kQCLunLabelChars = 31;
inline constexpr int kQCPathChars = 259;

// The flash-type list: `MPBinFileName` then `MPBinFileName_BA` of section
// DIDero of `station_file` (read from the file, at most 259 characters each);
// each names a container under the program folder, whose card-mode bins give
// their token texts in index order. A missing, unreadable or foreign container,
// or an empty name, gives nothing; a failing entry ends its container.
std::vector<std::u16string> ReadFlashTypeNames(std::u16string_view station_file);
// The first entry equal to `text` (case-sensitive), -1 when none.
int FindFlashType(const std::vector<std::u16string>& names, std::u16string_view text);

}  // namespace qv::dialogs
