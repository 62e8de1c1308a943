// The settings reader on any file content, through import and export and through
// the station's own load and save:
// - an import the reader refuses changes nothing; an import's export, imported
//   again, exports the same bytes and fills the same record (a save read back is
//   stable);
// - the station's load and save of a file, done again, change nothing more.
//
// Input: the file content.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_target.h"
#include "platform/paths.h"
#include "settings/didero_setting.h"
#include "settings/settings_file.h"
#include "test_util.h"

namespace {

platform_test::TempDir& Folder() {
  static platform_test::TempDir dir;
  return dir;
}

std::u16string PathOf(const char* name) { return platform::WindowsPath(Folder() / name); }

// True when the nine blocks match; else names the first byte that differs.
bool SameBlocks(const _stDIDeroSetting& a, const _stDIDeroSetting& b) {
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  for (std::size_t i = 0; i < kSettingBlocksSize; ++i)
    if (x[i] != y[i]) {
      std::fprintf(stderr, "record byte %zu differs: %02X then %02X\n", i, x[i], y[i]);
      return false;
    }
  return true;
}

// The defaults are built once: building them reads every key of every
// section, which cost more than the rest of an input.
std::unique_ptr<_stDIDeroSetting> Fresh() {
  static const _stDIDeroSetting defaults = settings::DefaultSettings();
  return std::make_unique<_stDIDeroSetting>(defaults);
}

// Import of `file` with its QC block put into the record, as an export writes it.
std::unique_ptr<_stDIDeroSetting> Import(const char* file) {
  auto record = Fresh();
  _stQCSetting qc = record->QCSetting;
  QV_FUZZ_CHECK(settings::ImportSettings(*record, qc, PathOf(file)));
  record->QCSetting = qc;
  return record;
}

// Some forms keep less than a file can say (a real number with two decimals), so
// the first export may differ from the input; from then on nothing changes.
void CheckImportExport(const std::string& bytes) {
  platform_test::WriteBytes(Folder() / "in.ini", bytes);
  // A file the import refuses changes nothing.
  auto first = Fresh();
  _stQCSetting qc = first->QCSetting;
  if (!settings::ImportSettings(*first, qc, PathOf("in.ini"))) {
    QV_FUZZ_CHECK(SameBlocks(*first, *Fresh()));
    QV_FUZZ_CHECK(std::memcmp(&qc, &first->QCSetting, sizeof qc) == 0);
    return;
  }
  first->QCSetting = qc;
  QV_FUZZ_CHECK(settings::ExportSettings(*first, PathOf("a.ini")));
  const auto second = Import("a.ini");
  QV_FUZZ_CHECK(settings::ExportSettings(*second, PathOf("b.ini")));
  QV_FUZZ_CHECK(platform_test::ReadBytes(Folder() / "a.ini") ==
                platform_test::ReadBytes(Folder() / "b.ini"));
  QV_FUZZ_CHECK(SameBlocks(*second, *Import("b.ini")));
}

// The station's load and its save into the same file (which keeps the file's other
// lines), twice: the second save writes what the first did.
std::unique_ptr<_stDIDeroSetting> LoadAndSave(std::string* saved) {
  auto record = Fresh();
  QV_FUZZ_CHECK(settings::LoadStationSettings(*record, PathOf("station.ini")) == 1);
  QV_FUZZ_CHECK(settings::SaveStationSettings(*record, PathOf("station.ini")));
  *saved = platform_test::ReadBytes(Folder() / "station.ini");
  return record;
}

void CheckStationLoadSave(const std::string& bytes) {
  platform_test::WriteBytes(Folder() / "station.ini", bytes);
  std::string first, second, third;
  LoadAndSave(&first);
  const auto loaded = LoadAndSave(&second);
  QV_FUZZ_CHECK(second == first);
  QV_FUZZ_CHECK(SameBlocks(*loaded, *LoadAndSave(&third)));
  QV_FUZZ_CHECK(third == first);
}

}  // namespace

QV_FUZZ_TARGET(settings_file) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckImportExport(bytes);
  CheckStationLoadSave(bytes);
  return 0;
}
