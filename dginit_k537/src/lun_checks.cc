// Whether what the host will copy onto each LUN fits it: the folder of a unit
// (its whole tree) or the image file of unit 0, against the unit's size in the
// CIS image.
#include <algorithm>
#include <cstring>
#include <string>

#include "dginit_common/lun_sources.h"
#include "dginit_k537/dginit_k537.h"
#include "platform/text.h"
#include "shared/byte_order.h"

namespace {

namespace lun = dginit_common::lun_sources;

constexpr std::size_t kLunSizes = 516;  // CIS image: the big-endian sectors of units 0-2
// The listing pattern "\*.*" and the terminator follow the folder path in a
// buffer of the path field's size.
constexpr std::size_t kListingPatternBytes = 4;
constexpr std::size_t kLongestFolderPath = kK537SettingPathBytes - kListingPatternBytes - 1;

// The ANSI text of a path field: its bytes up to a 0 or the end of the field.
std::string FieldBytes(const char (&field)[kK537SettingPathBytes]) {
  const char* end = std::find(field, field + kK537SettingPathBytes, '\0');
  return std::string(field, end);
}

}  // namespace

int CDgInitK537::CheckLunFile(int unit, int source) {
  if (unit < 0 || unit > 2 || (source != lun::kFolder && source != lun::kImage)) return 1;
  const _stConfigSetting_K537* s = m_pConfigInfo != nullptr ? m_pConfigInfo->pConfigSetting : nullptr;
  if (s == nullptr || m_pCISOption == nullptr) return 0;
  const std::uint64_t limit_kb = qv::Be32(m_pCISOption + kLunSizes + 4 * unit) / 2;
  const std::u16string folder(m_szModuleDir);
  if (source == lun::kImage) {
    const char(&field)[kK537SettingPathBytes] =
        unit == 0 ? s->szLun0ImagePath : unit == 1 ? s->szLun1Path : s->szLun2Path;
    const std::string path = FieldBytes(field);
    if (path.empty()) return 0;
    const std::optional<std::uint64_t> bytes =
        lun::ImageBytes(lun::SourcePath(folder, platform::FromCodePage(path, platform::kAnsiCodePage)));
    return bytes && lun::FitsKB(*bytes, limit_kb) ? 1 : 0;
  }
  const char(&field)[kK537SettingPathBytes] =
      unit == 0 ? s->szLun0FolderPath : unit == 1 ? s->szLun1Path : s->szLun2Path;
  const std::string path = FieldBytes(field);
  if (path.empty()) return 1;
  if (path.size() > kLongestFolderPath) return 0;
  const std::optional<std::uint64_t> bytes = lun::FolderBytes(
      lun::SourcePath(folder, platform::FromCodePage(path, platform::kAnsiCodePage)), lun::FolderSum::kWholeTree);
  return bytes && lun::FitsKB(*bytes, limit_kb) ? 1 : 0;
}

int CDgInitK537::CheckLunFileSize() {
  const _stConfigSetting_K537* s = m_pConfigInfo != nullptr ? m_pConfigInfo->pConfigSetting : nullptr;
  if (s == nullptr) return 0;
  return lun::CheckModeSources(s->nLunMode, [this](int unit, int kind) { return CheckLunFile(unit, kind); });
}
