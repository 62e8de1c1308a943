// Moving the whole settings record between the settings file and memory.
//
// The station's own file is "Configuration\DIDero.ini" in the program folder.
// Each operation reads the file once and writes it once (atomically); the
// functions taking an explicit station-file path exist for tests and tools.
// All run on the caller's thread; the record has no lock of its own.
#pragma once

#include <string>
#include <string_view>

#include "settings/didero_setting.h"

namespace settings {

// Program folder + "Configuration\DIDero.ini".
std::u16string StationSettingsPath();

// The station's load: every section but QCSetting. 1 when read, 0 when the file
// is missing or unreadable (the record is then unchanged).
int LoadStationSettings(_stDIDeroSetting& record, std::u16string_view station_file);
// The station's save: every section but PASSWORD and QCSetting. False when the
// file cannot be written.
bool SaveStationSettings(const _stDIDeroSetting& record, std::u16string_view station_file);

// Import: all nine sections from `path`, QCSetting into `qc`. False when the file
// is missing or unreadable; the record is then unchanged.
bool ImportSettings(_stDIDeroSetting& record, _stQCSetting& qc, std::u16string_view path);
// Save with a path: all nine sections into the existing file at `path`.
bool SaveSettingsToPath(const _stDIDeroSetting& record, std::u16string_view path);
// Export: replaces `path` by a new UTF-16 file holding all nine sections.
bool ExportSettings(const _stDIDeroSetting& record, std::u16string_view path);

// Writes one key of the record into a settings file in its form (the check boxes
// and combo boxes that write back at once). False when the key is unknown or the
// file cannot be written.
bool WriteSettingKey(const _stDIDeroSetting& record, std::u16string_view section,
                     std::u16string_view key, std::u16string_view station_file);
// `VendorIndex` as the main window's check box writes it: "1" when bit 0 is set.
bool WriteVendorIndexKey(const _stDIDeroSetting& record, std::u16string_view station_file);

// A record holding every default, as a load of an empty file gives it.
_stDIDeroSetting DefaultSettings();

// The names the station's other modules call.
int LoadMPSettingIni(_stDIDeroSetting& record);
bool LoadMPSettingIni(_stDIDeroSetting& record, _stQCSetting& qc, std::u16string_view path);
bool SaveMPSettingIni(const _stDIDeroSetting& record);
bool SaveMPSettingIni(const _stDIDeroSetting& record, std::u16string_view path);

}  // namespace settings
