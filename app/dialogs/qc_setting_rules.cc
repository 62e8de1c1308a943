/*
 * Holds the tables and conversions that stand between a stored QC block and what its dialog shows,
 * with no widget code. The switch tables run in QCSwitch order, so one index reaches a switch's
 * field in the block, its check box and its slot in a QCSwitches array. The conversions mostly
 * answer input they cannot use with a default or an empty optional, while QCPowerItem throws.
 * Flash-type names are the part that reads files: the containers named in the settings file are
 * walked and their names collected in one list, which FindFlashType then searches.
 */
#include "dialogs/qc_setting_rules.h"

#include <algorithm>

#include "device/unified_bin.h"
#include "dialogs/hex_digit.h"
#include "platform/format.h"
#include "platform/profile.h"

namespace qv::dialogs {

// The order must match QCSwitch entry for entry. An entry missing at the end would still compile
// and leave a null member pointer, which SwitchesOf would then dereference.
const std::array<int _stQCSetting::*, kQCSwitchCount> kQCSwitchFields = {
    &_stQCSetting::Check_VID,        &_stQCSetting::Check_PID,
    &_stQCSetting::Check_SCSIVendor, &_stQCSetting::Check_SCSIProduct,
    &_stQCSetting::Check_USBVendor,  &_stQCSetting::Check_USBProduct,
    &_stQCSetting::Check_Power,      &_stQCSetting::Check_MPVersion,
    &_stQCSetting::Check_SN,         &_stQCSetting::Check_MPDate,
    &_stQCSetting::Check_FlashType,  &_stQCSetting::Check_FlashID,
    &_stQCSetting::Check_ChannelA,   &_stQCSetting::Check_ChannelB,
    &_stQCSetting::Check_FWBinName,  &_stQCSetting::Check_Capacity,
    &_stQCSetting::Check_Partition,  &_stQCSetting::Check_HiddenArea,
    &_stQCSetting::Check_H2Data,     &_stQCSetting::Check_Format,
    &_stQCSetting::Check_Lun0,       &_stQCSetting::Check_Lun1,
    &_stQCSetting::Check_Lun2,       &_stQCSetting::Check_EmptyLun,
    &_stQCSetting::Check_CopyTest};

// The ids do not ascend with the switches, so go through the index: kQCPower is 6 and gives box
// 2009.
const std::array<int, kQCSwitchCount> kQCSwitchBoxIds = {
    2011, 2013, 2005, 2006, 2007, 2008, 2009, 2060, 2065, 2066, 2076, 2077, 2057,
    2058, 2089, 2021, 2010, 2069, 2088, 2087, 2078, 2079, 2080, 2083, 2022};

QCSwitches SwitchesOf(const _stQCSetting& block) {
  QCSwitches s{};
  // Values are copied as stored, not reduced to 0 or 1.
  for (int i = 0; i < kQCSwitchCount; ++i) s[i] = block.*kQCSwitchFields[i];
  return s;
}

void ApplySelectAll(QCSwitches& switches, bool checked) {
  static constexpr QCSwitch kSet[] = {kQCVID,        kQCPID,         kQCUSBVendor, kQCUSBProduct,
                                      kQCSCSIVendor, kQCSCSIProduct, kQCPower,     kQCMPDate,
                                      kQCFlashType,  kQCFlashID,     kQCMPVersion, kQCChannelA,
                                      kQCCapacity,   kQCCopyTest,    kQCPartition, kQCSN,
                                      kQCHiddenArea, kQCEmptyLun,    kQCH2Data,    kQCFormat};
  // Adding or dropping a switch stops the build until this count is changed too; a switch listed
  // twice in place of another would pass.
  static_assert(std::size(kSet) == 20);
  for (QCSwitch s : kSet) switches[s] = checked ? 1 : 0;
  // Clearing and then checking again does not bring ChannelB back, because kSet leaves it out.
  if (!checked) switches[kQCChannelB] = 0;
}

std::u16string QCPowerItem(int position) {
  // at() throws std::out_of_range for a bad position; a negative one becomes a huge index in the
  // cast and throws too.
  return platform::Format(u"%dmA", kQCPowerMilliamps.at(static_cast<std::size_t>(position)));
}

// Only an exact match counts: 304 gives position 10, while 250 gives position 8, which
// QCPowerOfPosition turns into 200.
int QCPowerFillPosition(int milliamps) {
  auto it = std::find(kQCPowerMilliamps.begin(), kQCPowerMilliamps.end(), milliamps);
  return it == kQCPowerMilliamps.end() ? kQCDefaultPowerPosition
                                       : static_cast<int>(it - kQCPowerMilliamps.begin());
}

int QCPowerOfPosition(int position) {
  // The check comes before the cast, since operator[] does not check and -1 would turn into a huge
  // index.
  if (position < 0 || position >= static_cast<int>(kQCPowerMilliamps.size()))
    return kQCDefaultPower;
  return kQCPowerMilliamps[static_cast<std::size_t>(position)];
}

std::optional<QCPartitionView> QCPartitionKindView(int position) {
  // Rows follow kQCPartitionKinds position by position. Position 3, "Public + Security", titles
  // the second group "Security", keeps "Lun2" for the third and enables LUN 1 alone.
  static constexpr std::array<QCPartitionView, 8> kViews = {{
      {u"Public", u"Lun1", u"Lun2", false, false},
      {u"CDROM", u"Lun1", u"Lun2", false, false},
      {u"Public", u"Public", u"Lun2", true, false},
      {u"Public", u"Security", u"Lun2", true, false},
      {u"CDROM", u"Public", u"Lun2", true, false},
      {u"CDROM", u"Security", u"Lun2", true, false},
      {u"Public", u"Public", u"Security", true, true},
      {u"CDROM", u"Public", u"Security", true, true},
  }};
  if (position < 0 || position >= static_cast<int>(kViews.size())) return std::nullopt;
  return kViews[static_cast<std::size_t>(position)];
}

std::optional<FlashIdRow> SplitFlashId(std::u16string_view text) {
  if (text.size() < 12) return std::nullopt;
  FlashIdRow row;
  // "ABCDEF012345" gives AB, CD, EF, 01, 23, 45. Characters are not checked to be hexadecimal, and
  // those after the twelfth are dropped.
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = std::u16string(text.substr(2 * i, 2));
  return row;
}

// A short field shifts what follows it, so splitting the result again may cut at other places.
std::u16string JoinFlashId(const FlashIdRow& row) {
  std::u16string out;
  for (const std::u16string& f : row) out += f;
  return out;
}

std::optional<std::uint16_t> ScanHex4(std::u16string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
  // Blanks do not use up the width, but a sign and prefix do: "0x1F2" is cut to "0x1F" and gives
  // 0x1F.
  std::u16string_view rest = text.substr(at, 4);
  std::size_t i = 0;
  bool negative = false;
  if (i < rest.size() && (rest[i] == u'+' || rest[i] == u'-')) negative = rest[i++] == u'-';
  // "0x" counts as a prefix only when a digit follows within the width.
  if (i + 2 < rest.size() && rest[i] == u'0' && (rest[i + 1] == u'x' || rest[i + 1] == u'X') &&
      HexDigitValue(rest[i + 2]) >= 0) {
    i += 2;
  }
  std::uint32_t value = 0;
  std::size_t digits = 0;
  // Stops at the first other character, so "12G4" gives 0x12. With at most four digits the value
  // stays within 0xFFFF.
  for (; i < rest.size() && HexDigitValue(rest[i]) >= 0; ++i, ++digits) {
    value = value * 16 + static_cast<std::uint32_t>(HexDigitValue(rest[i]));
  }
  if (digits == 0) return std::nullopt;
  // Unsigned wraparound gives the two's complement, so "-1" ends as 0xFFFF after the cast.
  if (negative) value = 0u - value;
  return static_cast<std::uint16_t>(value);
}

namespace {

void AddContainer(std::vector<std::u16string>& names, std::u16string_view name) {
  if (name.empty()) return;
  const std::u16string path = device::ProgramFilePath(name);
  unified_bin::UnifiedBinHeader header{};
  if (device::GetHeaderInfoInUnifiedBin(path, &header) != 1) return;
  const std::uint16_t count = header.BinFileNum;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint32_t size = 0, offset = 0;
    // Starts at a value other than 0, so an entry whose kind is left unset is not listed.
    std::uint8_t kind = 0xFF;
    std::u16string token;
    unified_bin::BinName full{};
    if (device::GetBinInfoInUnifiedBin(&size, &token, path, i, &full, &kind, &offset) != 1) return;
    // Names added before a later entry fails stay in the list.
    if (kind == 0) names.push_back(std::move(token));
  }
}

}  // namespace

std::vector<std::u16string> ReadFlashTypeNames(std::u16string_view station_file) {
  const std::u16string first =
      platform::GetPrivateProfileStringW(u"DIDero", u"MPBinFileName", u"", 260, station_file);
  const std::u16string second =
      platform::GetPrivateProfileStringW(u"DIDero", u"MPBinFileName_BA", u"", 260, station_file);
  // Duplicates are kept, so a name found in both containers appears twice and FindFlashType
  // returns the earlier position.
  std::vector<std::u16string> names;
  AddContainer(names, first);
  AddContainer(names, second);
  return names;
}

int FindFlashType(const std::vector<std::u16string>& names, std::u16string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace qv::dialogs
