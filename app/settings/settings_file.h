// Moving the whole settings record between the settings file and memory.
//
// The station's own file is "Configuration\DIDero.ini" in the program folder.
// Each operation reads the file once and writes it once (atomically); the
// functions taking an explicit station-file path exist for tests and tools.
// All run on the caller's thread. The record has no lock of its own; its
// serial-number state is read and written under SerialStateMutex()
// (serial_state.h), which these operations take around section ProductInfo.
#pragma once

#include <string>
#include <string_view>

#include "settings/didero_setting.h"

namespace platform {
class Registry;
}

namespace settings {

// Program folder + "Configuration\DIDero.ini".
std::u16string StationSettingsPath();

// The station's load: every section but QCSetting. 1 when read, 0 when the file
// is missing or unreadable (the record is then unchanged). With a registry, the
// UsbFlags values are then written into it: the built-in pairs, then the
// product's (usb_flags.h); without one (tools, tests) they are not.
int LoadStationSettings(_stDIDeroSetting& record, std::u16string_view station_file,
                        platform::Registry* usb_flags = nullptr);
// The load of the main window's Refresh: as LoadStationSettings, but the three
// serial-number counters (`SNCount`, `ReservedIncRUK`, `SerialIncRUK`) keep their
// values in memory; with result 1 section QCSetting is then loaded as by
// LoadQCSettings.
int RefreshStationSettings(_stDIDeroSetting& record, std::u16string_view station_file,
                           platform::Registry* usb_flags = nullptr);
// The station's save: every section but PASSWORD and QCSetting. False when the
// file cannot be written.
bool SaveStationSettings(const _stDIDeroSetting& record, std::u16string_view station_file);

// Section QCSetting of the station's file into or out of the record's QC block;
// both then update the QC globals from that block (qc_globals.h). A missing file
// loads every default; the save creates it. Save: false when it cannot be written.
void LoadQCSettings(_stDIDeroSetting& record, std::u16string_view station_file);
bool SaveQCSettings(const _stDIDeroSetting& record, std::u16string_view station_file);

// A settings file from outside the station (an import, a handler's download) is
// refused when it is not text in a form the reader takes, when its last line has
// no line end (a file cut short: the writers end every line), or when none of
// the nine sections in it holds a key the reader reads. Otherwise each section
// that holds one is taken whole (a key missing there reads as its default) and
// the other sections keep what they hold.

// Import: the sections of `path` by that rule, QCSetting into `qc`. False when the
// file is missing or refused; the record and `qc` are then unchanged.
bool ImportSettings(_stDIDeroSetting& record, _stQCSetting& qc, std::u16string_view path);

// A handler's download `bytes` into the station's file by the same rule: a file
// holding all nine sections replaces it whole; one holding some has those
// sections put in place of the station file's, which keeps the rest.
enum class TakeResult { kTaken, kNotSettings, kWriteFailed };
TakeResult TakeSettingsFile(std::string_view bytes, std::u16string_view station_file);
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

// Sets the settings comment, refusing one that could not be stored and read back
// (settings_lists.h, IniCommentFits): false and the field unchanged.
bool SetIniComment(_stDIDeroSetting& record, std::u16string_view comment);

// A record holding every default, as a load of an empty file gives it.
_stDIDeroSetting DefaultSettings();

// The names the station's other modules call; they work on the station's own
// file, and the load writes the UsbFlags values into platform::SystemRegistry().
int LoadMPSettingIni(_stDIDeroSetting& record);
bool LoadMPSettingIni(_stDIDeroSetting& record, _stQCSetting& qc, std::u16string_view path);
bool SaveMPSettingIni(const _stDIDeroSetting& record);
bool SaveMPSettingIni(const _stDIDeroSetting& record, std::u16string_view path);
int RefreshMPSettingIni(_stDIDeroSetting& record);
void LoadQCSettingIni(_stDIDeroSetting& record);
bool SaveQCSettingIni(const _stDIDeroSetting& record);

}  // namespace settings
