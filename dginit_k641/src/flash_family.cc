// Which flash generation sits behind the controller, told by the boot
// information's flash ID, the flash-type byte, the raw flash ID or the part code
// in the MP bin file name; and the CE helpers.
#include <algorithm>
#include <array>
#include <bit>

#include "dginit_common/flash_rules.h"
#include "dginit_k641/dginit_k641.h"

namespace {

// Answers yes-or-no questions about the flash by running a check number through one rule table,
// and turns CE masks into counts and CE tables. Most DoCheck methods pass their number to
// MatchesFlash, which hands the table, the boot information's ID bytes and the MP bin file name to
// the shared matcher. Some combine other checks or read boot fields directly, and those answer 0
// without boot information. A new flash therefore needs an enumerator, its rows and a one-line
// method. Nothing here changes the engine's state.
enum Check {
  kHynixMLC3D, kHynixV3, kB95, kB05A, kL06, kBiCS3_2C8D, kBiCS3_2C4D, kB16A, kBICS3, kBICS4, kV4, kV3, kL06B,
  kN18, kN28, kB27A, kB27B, kSamsungV4,
};

using Id = dginit_common::FlashId;

// One row per fact: a BootInfo flash ID compared exactly, or a part code found
// anywhere in the MP bin file name (case-sensitive).
constexpr dginit_common::FlashRule kRules[] = {
    {kHynixMLC3D, {0xAD, 0x5A, 0x14, 0xF3, 0x00, 0x70}, {}},
    {kHynixV3, {0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80}, {}},
    {kB95, {0x2C, 0x84, 0x48, 0x63, 0xA9, 0x04}, {}},
    {kB95, {0x2C, 0xA4, 0xC9, 0x63, 0xA9, 0x04}, {}},
    {kB05A, {0x2C, 0x84, 0xD8, 0x32, 0xA1, 0x00}, {}},
    {kB05A, {0x2C, 0x84, 0x58, 0x32, 0xA1, 0x00}, {}},
    {kL06, {0x89, 0xA4, 0x64, 0x32, 0xAA, 0x01}, {}},
    {kL06, {0xB5, 0xA4, 0x64, 0x32, 0xAA, 0x04}, {}},
    {kL06, {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04}, {}},
    {kBiCS3_2C8D, {0x45, 0x48, 0x9A, 0xB3, 0x7E, 0x72}, {}},
    {kBiCS3_2C4D, {0x45, 0x3E, 0x99, 0xB3, 0x7A, 0x72}, {}},
    {kB16A, {}, u"58201DE1B"},
    {kBICS3, {}, u"58201DE47"},
    {kBICS4, {}, u"58201DF49"},
    {kV4, {}, u"58201DF6C"},
    {kV3, {}, u"58201DE69"},
    {kL06B, {}, u"58201DD18"},
    {kN18, {}, u"58201DE1E"},
    {kN28, {}, u"58201DE1H"},
    {kB27A, {}, u"58201DF1F"},
    {kB27B, {}, u"58201DF1G"},
    {kSamsungV4, {}, u"58201DF77"},
};

// Compared with the raw ID in m_bFlashID, not with the boot information, so these two stay outside
// kRules.
constexpr Id kNatureDDRIds[] = {{0x98, 0x3C, 0x98, 0xB3, 0x76, 0xF2}, {0x45, 0x3C, 0x98, 0xB3, 0x76, 0xF2}};

}  // namespace

// The ID bytes start at the second byte of the boot information, hence the + 1. Without boot
// information a null ID is passed along with the file name.
int CDgInitK641::MatchesFlash(int check) const {
  return dginit_common::MatchesFlash(kRules, check, m_pstBoot != nullptr ? m_pstBoot + 1 : nullptr,
                                     m_szMPBinFileName);
}

int CDgInitK641::DoCheckED3_OBP_3DType() const {
  if (m_pstBoot == nullptr) return 0;
  const std::uint8_t t = Boot().bFS_Card_Mode()[0];
  // Both ranges include their ends: 0x5F counts and 0x60 does not. The ID check is a third way in
  // for a type byte outside them.
  return (t >= 0x40 && t <= 0x5F) || (t >= 0x80 && t <= 0x8F) || DoCheckHynixMLC_3DNAND() ? 1 : 0;
}
int CDgInitK641::DoCheckHynixMLC_3DNAND() const { return MatchesFlash(kHynixMLC3D); }
int CDgInitK641::DoCheckHynixV3() const { return MatchesFlash(kHynixV3); }
int CDgInitK641::DoCheckB95Flash() const { return MatchesFlash(kB95); }
int CDgInitK641::DoCheckB05AFlash() const { return MatchesFlash(kB05A); }
int CDgInitK641::DoCheckL06Flash() const { return MatchesFlash(kL06); }
int CDgInitK641::DoCheckBiCS3_2C8DFlash() const { return MatchesFlash(kBiCS3_2C8D); }
int CDgInitK641::DoCheckBiCS3_2C4DFlash() const { return MatchesFlash(kBiCS3_2C4D); }
int CDgInitK641::DoCheckB16AFlash() const { return MatchesFlash(kB16A); }
int CDgInitK641::DoCheckBICS3Flash() const { return MatchesFlash(kBICS3); }
int CDgInitK641::DoCheckBICS4Flash() const { return MatchesFlash(kBICS4); }
int CDgInitK641::DoCheckV4Flash() const { return MatchesFlash(kV4); }
int CDgInitK641::DoCheckV3Flash() const { return MatchesFlash(kV3); }
int CDgInitK641::DoCheckHynixFlash() const { return DoCheckV3Flash() || DoCheckV4Flash() ? 1 : 0; }
int CDgInitK641::DoCheckL06BFlash() const { return MatchesFlash(kL06B); }
int CDgInitK641::DoCheckN18Flash() const { return MatchesFlash(kN18); }
int CDgInitK641::DoCheckN28Flash() const { return MatchesFlash(kN28); }
int CDgInitK641::DoCheckB27AFlash() const { return MatchesFlash(kB27A); }
int CDgInitK641::DoCheckB27BFlash() const { return MatchesFlash(kB27B); }
int CDgInitK641::DoCheckB27SeriesFlash() const { return DoCheckB27AFlash() || DoCheckB27BFlash() ? 1 : 0; }
int CDgInitK641::DoCheckSamsungV4Flash() const { return MatchesFlash(kSamsungV4); }
// B27B belongs here as well as to the B27 series; B27A does not.
int CDgInitK641::DoCheckDDROnlyFlash() const {
  return DoCheckB27BFlash() || DoCheckSamsungV4Flash() || DoCheckN28Flash() ? 1 : 0;
}
int CDgInitK641::DoCheckNatureDDRFlash() const {
  if (m_pstBoot == nullptr) return 0;
  // The maker from the boot information and the raw ID must both fit; a matching ID with another
  // maker gives 0.
  const std::uint8_t maker = Boot().FlashMaker();
  if (maker != 4 && maker != 5) return 0;
  for (const Id& id : kNatureDDRIds)
    if (std::equal(id.begin(), id.end(), m_bFlashID)) return 1;
  return 0;
}
int CDgInitK641::DoCheckSamsung19nmED3() const {
  return m_pstBoot != nullptr && (Boot().ED3_TYPE() == 3 || Boot().ED3_TYPE() == 4) ? 1 : 0;
}
// Either bit 1 or bit 3 is enough: a flag of 0x02 gives 1, while 0x05 gives 0.
int CDgInitK641::DoCheckGoodBlkOnly() const { return m_pstBoot != nullptr && (Boot().bRBFailFlag() & 0x0A) ? 1 : 0; }
int CDgInitK641::DoCheckRepeatPrgFlash() const { return 0; }
int CDgInitK641::DoCheckBiCS3UseSpecialFWCode() const { return DoCheckRepeatPrgFlash(); }

// Counts the set bits wherever they stand, so a mask of 0x35 gives 4.
std::uint8_t CDgInitK641::GetRealCeNum(std::uint8_t mask) const {
  return static_cast<std::uint8_t>(std::popcount(mask));
}

std::uint8_t CDgInitK641::GetVXCeGroupNum() const {
  return m_pstBoot == nullptr ? 0 : static_cast<std::uint8_t>(Boot().CEGroupCount());
}

// Every bit of the mask counts, so the rows for five to eight CEs are reachable.
int CDgInitK641::GetVX641VXCETable(std::uint8_t* table, std::uint8_t mask, std::uint8_t way) const {
  const std::uint8_t n = GetRealCeNum(mask);
  if (n == 0) {
    DbgTcharPrint(u"[GetVX641VXCETable].Real CE Table is ZERO(%d) !!", mask);
    return 0;
  }
  DbgTcharPrint(u"[GetVX641VXCETable] bRealCENumber  = 0x%02X !!\n", n);
  DbgTcharPrint(u"[GetVX641VXCETable] bVXType  = 0x%02X !!\n", way);
  using Row = std::array<std::uint8_t, 4>;
  // Indexed by n - 1; an eight-bit mask with at least one bit set gives 1 to 8, which covers the
  // rows exactly.
  static constexpr Row kOneWay[8] = {{0xF0, 0xFF, 0xFF, 0xFF}, {0xF0, 0xF1, 0xFF, 0xFF}, {0xF0, 0xF1, 0xF2, 0xFF},
                                     {0xF0, 0xF1, 0xF2, 0xF3}, {0x40, 0xF1, 0xF2, 0xF3}, {0x40, 0x51, 0xF2, 0xF3},
                                     {0x40, 0x51, 0x62, 0xF3}, {0x40, 0x51, 0x62, 0x73}};
  // Indexed by the number of full groups less one. Mask 0x3F has six CEs, so two ways give 6 / 2 -
  // 1 = 2, the third row; CEs left over are dropped, as five CEs in two ways give two groups.
  static constexpr Row kGroups[4] = {
      {0x00, 0xFF, 0xFF, 0xFF}, {0x00, 0x01, 0xFF, 0xFF}, {0x00, 0x01, 0x02, 0xFF}, {0x00, 0x01, 0x02, 0x03}};
  const Row* row = nullptr;
  switch (way) {
    case 1: row = &kOneWay[n - 1]; break;
    // Without the guard a single CE would give index -1; the cases below need theirs for the same
    // reason.
    case 2: if (n >= 2) row = &kGroups[n / 2 - 1]; break;
    case 3: if (n >= 3) row = &kGroups[n / 3 - 1]; break;
    case 4: if (n >= 4) row = &kGroups[n / 4 - 1]; break;
    // A way outside 1 to 4 fails without a trace line, unlike too few CEs.
    default: return 0;
  }
  if (row == nullptr) {
    DbgTcharPrint(u"[GetVX641VXCETable].Real CE Table(%d) NOT ENOUGH for %d-Way !!", n, way);
    return 0;
  }
  std::copy(row->begin(), row->end(), table);
  return 1;
}
