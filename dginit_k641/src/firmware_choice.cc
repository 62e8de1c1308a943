// Which swap code the flash and layout take, and the special-firmware files
// that replace the container's swap code for a few flash generations.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "platform/paths.h"

namespace {

// Classifies the flash setup from the boot information, the mode fields and the flash checks, and
// finds the file on disk that stands for a special-firmware path. DoCheckYDIDeroBinFolder stores
// its answer in m_bIsYDIDero, which FirmwareFilePath reads, so it has to run after m_pszBinPath is
// set and before a path is built. The other methods are const and answer from the current members.
constexpr std::u16string_view kToolBinFolder = u"C:\\QV520_FW_VER\\";

// '*' matches any run of units; the rest compares ASCII case-insensitively, as
// the names of a Windows folder do.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == u'*') {
    // The bound is inclusive, so '*' can also take nothing or the whole rest of the name: "a*.bin"
    // meets "a12.bin" at skip 2.
    for (std::size_t skip = 0; skip <= name.size(); ++skip)
      if (WildcardMatch(pattern.substr(1), name.substr(skip))) return true;
    return false;
  }
  return !name.empty() && platform::AsciiLower(pattern[0]) == platform::AsciiLower(name[0]) &&
         WildcardMatch(pattern.substr(1), name.substr(1));
}

}  // namespace

int CDgInitK641::DoCheckYDIDeroBinFolder() {
  m_bIsYDIDero = m_pszBinPath != nullptr && std::u16string_view(m_pszBinPath).starts_with(kToolBinFolder) ? 1 : 0;
  return m_bIsYDIDero;
}

int CDgInitK641::DoCheckFlashDefectMode(int group) const {
  if (m_bVXExtIntMode == 2) return 0;
  std::uint8_t* p = group == 0 ? m_pstBoot : m_pstBootG1;
  if (p == nullptr) return 0;
  const qv::BootInfo b = BootOf(p);
  // This test comes first, so 2 wins when the page counts differ as well.
  if (b.bSectorPerPage() != b.bFS_SectorPerPlane()) return 2;
  if (b.wUserPageNum() != b.wPagePerBlock()) return 1;
  return 0;
}

std::uint8_t CDgInitK641::DoGetSCodeIndex() const {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint8_t plane = b.VXPlane();
  const bool mixed = (b.bVX_Card_Mode()[0] & 0x08) != 0;
  // Index for P = 4, P = 2 and any other P.
  const auto by_plane = [plane](std::uint8_t four, std::uint8_t two, std::uint8_t other) {
    return plane == 4 ? four : plane == 2 ? two : other;
  };
  if (DoCheckN28Flash()) return 0;
  if (m_bVXExtIntMode == 2) return mixed ? 0 : by_plane(7, 4, 1);
  if (m_bVXExtIntMode == 1) {
    if (mixed) return by_plane(27, 26, 25);
    if (b.bSectorPerPage() == b.bFS_SectorPerPlane() && b.wUserPageNum() == b.wPagePerBlock())
      return by_plane(6, 3, 0);
    // Equal geometry has returned above; a result of 2 falls through to 0, while 1 with P = 2, for
    // example, gives 23.
    if (DoCheckFlashDefectMode(0) == 1) return by_plane(24, 23, 22);
  }
  return 0;
}

int CDgInitK641::LoadSpecialFW() const {
  if (m_pstBoot == nullptr || m_bVXExtIntMode == 0) return 0;
  // Mode 0 has already returned, so the division is defined; both B27 rules demand mode 1, where r
  // is simply m_bCENum.
  const int r = m_bCENum / m_bVXExtIntMode;
  const std::uint8_t bin = Boot().bOnePassBinName();
  const bool bin_3_4 = bin == 3 || bin == 4;
  if (DoCheckB27AFlash() && m_bCtrlRevision != 16 && (r == 2 || r == 4) && m_bVXExtIntMode == 1 && !bin_3_4)
    return 1;
  if (DoCheckB27BFlash() && m_bCtrlRevision != 16 && r == 2 && m_bVXExtIntMode == 1 && m_xSwapCodeRsvOK == 1 &&
      !bin_3_4)
    return 1;
  if (DoCheckB16AFlash() && m_xDiffVXPlane == 1 && bin != 6 && bin != 9) return 1;
  if ((DoCheckBICS4Flash() || DoCheckBICS3Flash()) && m_xDiffVXPlane == 1) return 1;
  return 0;
}

// The version is the text between the last '_' and the last '.' of the file
// name; any version of that name in the same folder stands for it.
std::u16string CDgInitK641::FindSPFW(std::u16string_view path) const {
  try {
    const std::size_t slash = path.find_last_of(u'\\');
    const std::u16string_view dir = slash == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, slash + 1);
    const std::u16string_view name = path.substr(dir.size());
    std::u16string pattern(name);
    const std::size_t under = name.find_last_of(u'_');
    const std::size_t dot = name.find_last_of(u'.');
    // An empty version is left out, since find would match it at every position and the loop would
    // keep inserting stars.
    if (under != std::u16string_view::npos && dot != std::u16string_view::npos && dot > under + 1) {
      const std::u16string version(name.substr(under + 1, dot - under - 1));
      // Each copy of the version becomes a star, not just the last: "A_V1_B_V1.bin" turns into
      // "A_*_B_*.bin".
      for (std::size_t at = pattern.find(version); at != std::u16string::npos; at = pattern.find(version, at + 1))
        pattern.replace(at, version.size(), u"*");
    }
    std::vector<std::u16string> found;
    std::error_code ec;
    // A folder that cannot be opened sets ec and yields no entries, which gives an empty result.
    for (const auto& entry : std::filesystem::directory_iterator(platform::NativePath(dir), ec)) {
      if (!entry.is_regular_file(ec)) continue;
      std::u16string file = entry.path().filename().u16string();
      if (WildcardMatch(pattern, file)) found.push_back(std::move(file));
    }
    if (found.empty()) return {};
    // Directory order is unspecified, so sorting makes the pick repeatable; it goes by code units,
    // which puts "_V10" ahead of "_V9".
    std::sort(found.begin(), found.end());
    return std::u16string(dir) + found.front();
  } catch (...) {
    return {};
  }
}
