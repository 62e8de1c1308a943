// The engine's settings keys, read from the host folder's settings file at every access.
#include <cstdlib>
#include <string>

#include "binsort/settings_log.h"
#include "platform/profile.h"

namespace binsort {

namespace {

constexpr const char16_t* kOther = u"Other";
constexpr const char16_t* kDIDero = u"DIDero";

using S = Setting;
// A row's position must equal its Setting value because SettingKeyOf indexes the table directly.
// The fourth field is the value used when the file gives none, and the last one sends the key to
// S_GetIniHex instead of S_GetIniInt.
constexpr SettingKey kKeys[] = {
    {S::kLogAtt, kOther, u"LogAtt", 0, false},
    {S::kPreSort, kOther, u"PreSort", 1, false},
    {S::kTestBlk, kOther, u"TestBlk", 0, false},
    {S::kDFS, kOther, u"DFS", 0, false},
    {S::kDFSCNT, kOther, u"DFSCNT", 256, false},
    {S::kSBC, kOther, u"SBC", 0, false},
    {S::kSEEraseAll, kOther, u"SEEraseAll", 1, false},
    {S::kBCDATA, kOther, u"BCDATA", 255, false},
    {S::kSPGA, kOther, u"SPGA", 1, false},
    {S::kErsCnt, kOther, u"ErsCnt", 1, false},
    {S::kFTADDR, kOther, u"FTADDR", 0xFF, true},
    {S::kForce2, kOther, u"Force2", 1, false},
    {S::kForce1P, kOther, u"Force1P", 0, false},
    {S::kMCABData, kOther, u"MCABData", 1, false},
    {S::kOnlyLC, kOther, u"OnlyLC", 0, false},
    {S::kIRB, kOther, u"IRB", 0, false},
    {S::kRBLVL, kOther, u"RBLVL", 3, false},
    {S::kMultSLC, kOther, u"MultSLC", 13, false},
    {S::kSkipTestCache, kOther, u"SkipTestCache", 0, false},
    {S::kSLCOnly, kOther, u"SLCOnly", 0, false},
    {S::kSMINBLK, kOther, u"SMINBLK", 0, false},
    {S::kSRE, kOther, u"SRE", 255, false},
    {S::kXLCECC, kOther, u"XLCECC", 255, false},
    {S::kAllFFRC, kOther, u"AllFFRC", 255, false},
    {S::kBaseTT, kOther, u"BaseTT", 250, false},
    {S::kFU3Mode, kOther, u"FU3Mode", 0, false},
    {S::kFU3ModeDiv, kOther, u"FU3ModeDiv", 2, false},
    {S::kSPRead, kOther, u"SPRead", 1, false},
    {S::kXLCECCOP, kOther, u"XLCECCOP", 255, false},
    {S::kCHECKEO, kOther, u"CHECKEO", 0, false},
    {S::kCHECKEOP, kOther, u"CHECKEOP", 70, false},
    {S::kUERCNT, kOther, u"UERCNT", 255, false},
    {S::kForceECC, kOther, u"ForceECC", 0, false},
    {S::kALSLOP, kOther, u"ALSLOP", 1, false},
    {S::kALSLST, kOther, u"ALSLST", 1, false},
    {S::kXBC, kOther, u"XBC", 1, false},
    {S::kVBV, kOther, u"VBV", 90, false},
    {S::kPlaneBadBit, kOther, u"PlaneBadBit", 200, false},
    {S::kBCTH, kOther, u"BCTH", 40, false},
    {S::kBCFULL, kOther, u"BCFULL", 0, false},
    {S::kIMPBC, kOther, u"IMPBC", 0, false},
    {S::kEnable_Sector_Index, kDIDero, u"Enable_Sector_Index", 0, false},
    {S::kLowECCSFT, kOther, u"LowECCSFT", 0, false},
    {S::kHynixST, kOther, u"HynixST", 0, false},
    {S::kHynixET, kOther, u"HynixET", 16, false},
    {S::kMGP, kOther, u"MGP", 20, false},
    {S::kMGPS, kOther, u"MGPS", 30, false},
    {S::kHynixSP, kOther, u"HynixSP", 0xFF, true},
    {S::kHynixFT, kOther, u"HynixFT", 0, false},
};
// The order check alone would accept a table shorter than the enum, and SettingKeyOf would then
// index past its end.
static_assert(std::size(kKeys) == static_cast<std::size_t>(Setting::kCount));

constexpr bool KeysInOrder() {
  for (std::size_t i = 0; i < std::size(kKeys); ++i)
    if (static_cast<std::size_t>(kKeys[i].id) != i) return false;
  return true;
}
// The size check alone would accept two swapped rows, which would give each setting the other's
// key and default.
static_assert(KeysInOrder());

// The -1 for a non-digit is what S_GetIniHex uses both to reject a text and to find the end of the
// number.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// There is no range check at run time; s must be below Setting::kCount.
const SettingKey& SettingKeyOf(Setting s) { return kKeys[static_cast<std::size_t>(s)]; }

// The folder and the relative path are joined without a separator, so host_folder must already end
// in one.
std::u16string S_SettingsPath(const sThrd& t) { return t.env.host_folder + u"Configuration\\DIDero.ini"; }

int S_GetIniInt(const sThrd& t, std::u16string_view section, std::u16string_view key, int default_value) {
  return platform::GetPrivateProfileIntW(section, key, default_value, S_SettingsPath(t));
}

// Reads digits up to the first non-digit, so "0x1Fz" gives 1 * 16 + 15 = 31. A text that is empty
// or has no leading digit, such as "0xZZ", gives the default. More than eight digits wrap, leaving
// the low 32 bits.
int S_GetIniHex(const sThrd& t, std::u16string_view section, std::u16string_view key, int default_value) {
  const std::u16string text = platform::GetPrivateProfileStringW(section, key, u"", 260, S_SettingsPath(t));
  std::size_t i = 0;
  // The prefix is skipped only when something follows it; a bare "0x" is parsed from its 0 and
  // gives 0, not the default.
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) i = 2;
  if (i >= text.size() || HexValue(text[i]) < 0) return default_value;
  std::uint32_t v = 0;
  for (; i < text.size() && HexValue(text[i]) >= 0; ++i) v = v * 16 + static_cast<std::uint32_t>(HexValue(text[i]));
  return static_cast<int>(v);
}

int S_GetSetting(const sThrd& t, Setting s) {
  const SettingKey& k = SettingKeyOf(s);
  const int v = k.hex ? S_GetIniHex(t, k.section, k.key, k.default_value)
                      : S_GetIniInt(t, k.section, k.key, k.default_value);
  // The log setting is cut to its low 16 bits, so a value of -1 in the file comes back as 65535,
  // while the other settings keep their sign.
  return s == Setting::kLogAtt ? static_cast<std::uint16_t>(v) : v;
}

}  // namespace binsort
