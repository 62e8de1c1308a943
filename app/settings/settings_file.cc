#include "settings/settings_file.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "settings/sections.h"

namespace settings {
namespace {

// The sections in file order.
std::vector<const SectionDef*> AllSections() { return {&DIDeroSection()}; }

bool IsSection(const SectionDef* s, std::u16string_view name) { return name == s->name; }

void ReportMissing(std::u16string_view path) {
  platform::OutputDebugText(u"[LoadMPSettingIni].Ini FilePath(" + std::u16string(path) +
                            u") Not Exists !!\n");
}

void WriteAll(platform::ProfileFile& file, const _stDIDeroSetting& record, WriteOrder order) {
  for (const SectionDef* s : AllSections()) {
    if (order == WriteOrder::kStation && (IsSection(s, u"PASSWORD") || IsSection(s, u"QCSetting")))
      continue;
    WriteSection(file, *s, order, record);
  }
}

// The export's fresh file: the byte-order mark and the DIDero header, no line end.
std::string NewFileBytes() { return std::string("\xFF\xFE", 2) + platform::ToUtf16LeBytes(u"[DIDero]"); }

}  // namespace

std::u16string StationSettingsPath() { return platform::ProgramFolder() + u"Configuration\\DIDero.ini"; }

int LoadStationSettings(_stDIDeroSetting& record, std::u16string_view station_file) {
  platform::ProfileFile file(station_file);
  if (!file.existed()) {
    ReportMissing(station_file);
    return 0;
  }
  for (const SectionDef* s : AllSections()) {
    if (IsSection(s, u"QCSetting")) continue;
    ReadSection(file, *s, ReadMode::kStation, record);
  }
  return 1;
}

bool SaveStationSettings(const _stDIDeroSetting& record, std::u16string_view station_file) {
  platform::ProfileFile file(station_file);
  WriteAll(file, record, WriteOrder::kStation);
  return file.Save();
}

bool ImportSettings(_stDIDeroSetting& record, _stQCSetting& qc, std::u16string_view path) {
  platform::ProfileFile file(path);
  if (!file.existed()) {
    ReportMissing(path);
    return false;
  }
  // The QC keys go into the caller's QC block: read them through a scratch record.
  auto scratch = std::make_unique<_stDIDeroSetting>(record);
  scratch->QCSetting = qc;
  for (const SectionDef* s : AllSections()) ReadSection(file, *s, ReadMode::kImport, *scratch);
  qc = scratch->QCSetting;
  scratch->QCSetting = record.QCSetting;
  record = *scratch;
  return true;
}

bool SaveSettingsToPath(const _stDIDeroSetting& record, std::u16string_view path) {
  platform::ProfileFile file(path);
  WriteAll(file, record, WriteOrder::kWithPath);
  return file.Save();
}

bool ExportSettings(const _stDIDeroSetting& record, std::u16string_view path) {
  platform::ProfileFile file(path, NewFileBytes());
  WriteAll(file, record, WriteOrder::kWithPath);
  return file.Save();
}

bool WriteSettingKey(const _stDIDeroSetting& record, std::u16string_view section,
                     std::u16string_view key, std::u16string_view station_file) {
  for (const SectionDef* s : AllSections()) {
    if (section != s->name) continue;
    const KeyDef* k = FindKey(*s, key);
    if (k == nullptr) return false;
    return platform::WritePrivateProfileStringW(s->name, k->key, FormatValue(*k, record), station_file);
  }
  return false;
}

bool WriteVendorIndexKey(const _stDIDeroSetting& record, std::u16string_view station_file) {
  return platform::WritePrivateProfileStringW(u"DIDero", u"VendorIndex",
                                              (record.DIDeroOption.VendorIndex & 1) ? u"1" : u"0",
                                              station_file);
}

_stDIDeroSetting DefaultSettings() {
  _stDIDeroSetting record;
  std::memset(&record, 0, sizeof record);
  platform::ProfileFile empty(u"", std::string_view());
  for (const SectionDef* s : AllSections()) ReadSection(empty, *s, ReadMode::kStation, record);
  return record;
}

int LoadMPSettingIni(_stDIDeroSetting& record) {
  return LoadStationSettings(record, StationSettingsPath());
}
bool LoadMPSettingIni(_stDIDeroSetting& record, _stQCSetting& qc, std::u16string_view path) {
  return ImportSettings(record, qc, path);
}
bool SaveMPSettingIni(const _stDIDeroSetting& record) {
  return SaveStationSettings(record, StationSettingsPath());
}
bool SaveMPSettingIni(const _stDIDeroSetting& record, std::u16string_view path) {
  return SaveSettingsToPath(record, path);
}

}  // namespace settings
