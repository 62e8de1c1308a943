/*
 * Loads, saves, imports and exports the settings record by walking the section tables and passing
 * each one to ReadSection or WriteSection. Changes to a settings file are gathered in a
 * ProfileFile, whose Save() puts them on disk, while the single-key writers go straight to the
 * file. ProductInfo is accessed under its guard because workers advance its counters. QCSetting
 * travels separately from the station's other sections, and its load and save also refresh the QC
 * globals. Files from outside must pass SectionsToTake before anything is changed.
 */
#include "settings/settings_file.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "settings/qc_globals.h"
#include "settings/sections.h"
#include "settings/serial_state.h"
#include "settings/settings_lists.h"
#include "settings/usb_flags.h"

namespace settings {
namespace {

// The sections in file order.
std::vector<const SectionDef*> AllSections() {
  // A section listed here takes part in every load, save and import, and counts towards the full
  // set that lets a download replace the station file whole.
  return {&DIDeroSection(),      &PasswordSection(), &FlashSection(),
          &PartitionSection(),   &ProductInfoSection(), &CapacitySection(),
          &OtherSection(),       &RemoteIOSection(), &QCSection()};
}

bool IsSection(const SectionDef* s, std::u16string_view name) { return name == s->name; }

// The section's guard, held while its fields are read or written (none: no lock).
std::unique_lock<std::mutex> Guard(const SectionDef& s) {
  // The lock moves out to the caller and is released when the caller's variable goes out of scope.
  // A default-made lock owns no mutex, so its release does nothing.
  return s.guard ? std::unique_lock<std::mutex>(s.guard()) : std::unique_lock<std::mutex>();
}

// Reads one section; with `keep_counters` the serial-number counters of section
// ProductInfo keep their in-memory values, in the same hold of the lock.
void ReadGuarded(const platform::ProfileFile& file, const SectionDef& s, ReadMode mode,
                 _stDIDeroSetting& record, bool keep_counters = false) {
  auto lock = Guard(s);
  const bool keep = keep_counters && &s == &ProductInfoSection();
  SerialCounters kept;
  // The Locked variants are needed here: the guard of ProductInfo is the same mutex, and taking it
  // twice on one thread is not allowed.
  if (keep) kept = GetSerialCountersLocked(record);
  ReadSection(file, s, mode, record);
  if (keep) SetSerialCountersLocked(record, kept);
}

// The lock covers only the transfer from the record into the file object. Save() runs later
// without it, so workers don't wait for the disk.
void WriteGuarded(platform::ProfileFile& file, const SectionDef& s, WriteOrder order,
                  const _stDIDeroSetting& record) {
  auto lock = Guard(s);
  WriteSection(file, s, order, record);
}

void ReportMissing(std::u16string_view path) {
  platform::OutputDebugText(u"[LoadMPSettingIni].Ini FilePath(" + std::u16string(path) +
                            u") Not Exists !!\n");
}

void ReportNotSettings(std::u16string_view path) {
  platform::OutputDebugText(u"[LoadMPSettingIni].Ini FilePath(" + std::u16string(path) +
                            u") Is No Settings File !!\n");
}

// The sections of a file from outside that the reader takes (file order); none
// when the file is refused.
std::vector<const SectionDef*> SectionsToTake(std::string_view bytes, const platform::ProfileDocument& doc,
                                              ReadMode mode) {
  std::vector<const SectionDef*> taken;
  if (!platform::IsProfileText(bytes) || !doc.ends_with_line_end()) return taken;
  for (const SectionDef* s : AllSections()) {
    for (const KeyDef& k : s->keys) {
      // Keys that an import leaves alone don't count as content: a section holding nothing else is
      // not taken.
      if (mode == ReadMode::kImport && (k.flags & kKeepOnImport)) continue;
      if (doc.RawValue(s->name, k.key)) {
        taken.push_back(s);
        // One key is enough, and stopping here keeps a section from being listed twice.
        break;
      }
    }
  }
  return taken;
}

void WriteAll(platform::ProfileFile& file, const _stDIDeroSetting& record, WriteOrder order) {
  for (const SectionDef* s : AllSections()) {
    // The skipped sections are not touched in the file object, so the station file keeps the
    // passwords and QC values it already had.
    if (order == WriteOrder::kStation && (IsSection(s, u"PASSWORD") || IsSection(s, u"QCSetting")))
      continue;
    WriteGuarded(file, *s, order, record);
  }
}

int LoadStation(_stDIDeroSetting& record, std::u16string_view station_file,
                platform::Registry* usb_flags, bool keep_counters) {
  platform::ProfileFile file(station_file);
  // Without this exit a missing file would read as an empty one and set the record to defaults.
  if (!file.existed()) {
    ReportMissing(station_file);
    return 0;
  }
  for (const SectionDef* s : AllSections()) {
    if (IsSection(s, u"QCSetting")) continue;
    ReadGuarded(file, *s, ReadMode::kStation, record, keep_counters);
  }
  if (usb_flags != nullptr) {
    SetUsbFlagsIgnoreHWSerNum(*usb_flags, station_file, 1);
    SetUsbFlagsIgnoreHWSerNum(*usb_flags, station_file, 0);
  }
  return 1;
}

// The export's fresh file: the byte-order mark and the DIDero header, no line end.
std::string NewFileBytes() { return std::string("\xFF\xFE", 2) + platform::ToUtf16LeBytes(u"[DIDero]"); }

}  // namespace

std::u16string StationSettingsPath() { return platform::ProgramFolder() + u"Configuration\\DIDero.ini"; }

int LoadStationSettings(_stDIDeroSetting& record, std::u16string_view station_file,
                        platform::Registry* usb_flags) {
  return LoadStation(record, station_file, usb_flags, false);
}

int RefreshStationSettings(_stDIDeroSetting& record, std::u16string_view station_file,
                           platform::Registry* usb_flags) {
  // The counters in memory may be ahead of the file while jobs run; reading them back from it
  // would hand out numbers a second time.
  int result = LoadStation(record, station_file, usb_flags, true);
  // Only after a successful load, since LoadQCSettings on a missing file would replace the QC
  // block with defaults.
  if (result == 1) LoadQCSettings(record, station_file);
  return result;
}

bool SaveStationSettings(const _stDIDeroSetting& record, std::u16string_view station_file) {
  platform::ProfileFile file(station_file);
  WriteAll(file, record, WriteOrder::kStation);
  return file.Save();
}

void LoadQCSettings(_stDIDeroSetting& record, std::u16string_view station_file) {
  platform::ProfileFile file(station_file);
  ReadGuarded(file, QCSection(), ReadMode::kStation, record);
  UpdateQCGlobals(record.QCSetting);
}

bool SaveQCSettings(const _stDIDeroSetting& record, std::u16string_view station_file) {
  platform::ProfileFile file(station_file);
  WriteGuarded(file, QCSection(), WriteOrder::kWithPath, record);
  bool saved = file.Save();
  // Runs even when the save failed, so the globals follow the record and not the file; the caller
  // learns of the failure from the result.
  UpdateQCGlobals(record.QCSetting);
  return saved;
}

bool ImportSettings(_stDIDeroSetting& record, _stQCSetting& qc, std::u16string_view path) {
  const std::optional<std::string> bytes = platform::ReadProfileBytes(path);
  if (!bytes) {
    ReportMissing(path);
    return false;
  }
  // Built from the bytes already read, so the check and the import work on the same content even
  // if the file changes meanwhile.
  const platform::ProfileFile file(path, *bytes);
  const std::vector<const SectionDef*> taken = SectionsToTake(*bytes, file.document(), ReadMode::kImport);
  if (taken.empty()) {
    ReportNotSettings(path);
    return false;
  }
  // The QC keys go into the caller's QC block: read the sections into a scratch
  // copy of the blocks, then put the blocks back in one step.
  auto scratch = std::make_unique<_stDIDeroSetting>();
  CopySettingBlocks(*scratch, record);
  // The caller's block goes in first, so that it comes back unchanged when the file has no QC
  // section.
  scratch->QCSetting = qc;
  // No guard is needed, as the scratch record is known to this thread alone.
  for (const SectionDef* s : taken) ReadSection(file, *s, ReadMode::kImport, *scratch);
  qc = scratch->QCSetting;
  // Puts the record's own QC block back before the copy below; otherwise the imported QC values
  // would end up in the record as well as in `qc`.
  scratch->QCSetting = record.QCSetting;
  CopySettingBlocks(record, *scratch);
  return true;
}

// Changes only the file; the record in memory shows the new values after the next load.
TakeResult TakeSettingsFile(std::string_view bytes, std::u16string_view station_file) {
  const platform::ProfileDocument doc = platform::ProfileDocument::Parse(bytes);
  const std::vector<const SectionDef*> taken = SectionsToTake(bytes, doc, ReadMode::kStation);
  if (taken.empty()) return TakeResult::kNotSettings;
  // Each section is listed at most once, so equal sizes mean that all are present. The bytes are
  // then written as they came, with nothing parsed and rebuilt.
  if (taken.size() == AllSections().size()) {
    return platform::WriteProfileBytes(station_file, bytes) ? TakeResult::kTaken : TakeResult::kWriteFailed;
  }
  const bool written = platform::UpdateProfileBytes(station_file, [&](const std::optional<std::string>& old) {
    platform::ProfileDocument merged = old ? platform::ProfileDocument::Parse(*old) : platform::ProfileDocument();
    // Each taken section was found to hold a key in `doc`, so its body exists and can be
    // dereferenced.
    for (const SectionDef* s : taken) merged.ReplaceSection(s->name, *doc.SectionBody(s->name));
    return std::optional<std::string>(merged.Serialize());
  });
  return written ? TakeResult::kTaken : TakeResult::kWriteFailed;
}

bool SaveSettingsToPath(const _stDIDeroSetting& record, std::u16string_view path) {
  platform::ProfileFile file(path);
  WriteAll(file, record, WriteOrder::kWithPath);
  return file.Save();
}

bool ExportSettings(const _stDIDeroSetting& record, std::u16string_view path) {
  // Starts from the given bytes and not from what `path` holds, so foreign sections and keys of an
  // older file are not carried over, unlike in SaveSettingsToPath.
  platform::ProfileFile file(path, NewFileBytes());
  WriteAll(file, record, WriteOrder::kWithPath);
  return file.Save();
}

bool WriteSettingKey(const _stDIDeroSetting& record, std::u16string_view section,
                     std::u16string_view key, std::u16string_view station_file) {
  for (const SectionDef* s : AllSections()) {
    if (section != s->name) continue;
    // The key is looked up in the section's table, not in a block: "EnableLog" is found under
    // "Other" although its field belongs to DIDeroOption.
    const KeyDef* k = FindKey(*s, key);
    if (k == nullptr) return false;
    std::u16string value;
    {
      // The inner scope releases the lock before the file is written; only the formatting needs a
      // steady value.
      auto lock = Guard(*s);
      value = FormatValue(*k, record);
    }
    return platform::WritePrivateProfileStringW(s->name, k->key, value, station_file);
  }
  return false;
}

bool WriteVendorIndexKey(const _stDIDeroSetting& record, std::u16string_view station_file) {
  // Bit 0 alone decides: a VendorIndex of 3 is written as "1" and 2 as "0".
  return platform::WritePrivateProfileStringW(u"DIDero", u"VendorIndex",
                                              (record.DIDeroOption.VendorIndex & 1) ? u"1" : u"0",
                                              station_file);
}

bool SetIniComment(_stDIDeroSetting& record, std::u16string_view comment) {
  _stOtherSetting& o = record.OtherSetting;
  // The length must stay below the field size to leave room for the terminator: a field of N
  // characters takes at most N - 1.
  if (!IniCommentFits(comment) || comment.size() >= std::size(o.IniComment)) return false;
  platform::CopyToField(o.IniComment, std::size(o.IniComment), comment);
  return true;
}

_stDIDeroSetting DefaultSettings() {
  _stDIDeroSetting record;
  // Clears what no key covers as well, such as the reuse table, so no port starts with a waiting
  // serial.
  std::memset(&record, 0, sizeof record);
  // Nothing is on file here, so each key read below falls back to its default.
  platform::ProfileFile empty(u"", std::string_view());
  for (const SectionDef* s : AllSections()) ReadSection(empty, *s, ReadMode::kStation, record);
  return record;
}

int LoadMPSettingIni(_stDIDeroSetting& record) {
  return LoadStationSettings(record, StationSettingsPath(), &platform::SystemRegistry());
}
// Despite the shared name this is an import: it returns a bool, puts QC values into `qc` and
// doesn't touch the registry.
bool LoadMPSettingIni(_stDIDeroSetting& record, _stQCSetting& qc, std::u16string_view path) {
  return ImportSettings(record, qc, path);
}
bool SaveMPSettingIni(const _stDIDeroSetting& record) {
  return SaveStationSettings(record, StationSettingsPath());
}
// Writes all nine sections, whereas the overload without a path leaves out PASSWORD and QCSetting.
bool SaveMPSettingIni(const _stDIDeroSetting& record, std::u16string_view path) {
  return SaveSettingsToPath(record, path);
}
int RefreshMPSettingIni(_stDIDeroSetting& record) {
  return RefreshStationSettings(record, StationSettingsPath(), &platform::SystemRegistry());
}
void LoadQCSettingIni(_stDIDeroSetting& record) { LoadQCSettings(record, StationSettingsPath()); }
bool SaveQCSettingIni(const _stDIDeroSetting& record) {
  return SaveQCSettings(record, StationSettingsPath());
}

}  // namespace settings
