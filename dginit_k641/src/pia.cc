// The partition information area of the CIS image: the user capacity cut into
// LUNs and a hidden area, the password items, and the checks that what the
// format step will copy onto each LUN fits it.
//
// The layout is worked out in 64-bit signed arithmetic and written only when
// every value fits its 32-bit field and every LUN ends inside the data capacity;
// a refused update leaves the CIS image as it was.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "dginit_common/lun_sources.h"
#include "dginit_common/services.h"
#include "dginit_k641/dginit_k641.h"
#include "platform/paths.h"
#include "shared/byte_order.h"
#include "shared/dginit_k641_config_setting.h"
#include "shared/fat_disk_tables.h"

namespace {

namespace cis = dginit_k641::cis;
namespace lun = dginit_common::lun_sources;

constexpr std::int64_t kSectorsPerMB = 2048;
constexpr std::int64_t kFieldMax = 0xFFFFFFFF;
constexpr std::size_t kSortOutTotalSectors = 0x0899;  // the kept sort-out's copy of the total
constexpr std::uint8_t kDefaultRetryTimes = 6;
constexpr std::uint8_t kPwdNotSet = 0x01;
constexpr std::uint8_t kPwdFlagsAlways = 0x02;
constexpr std::size_t kRetryDigits = 10;  // the width the retry count is read with
constexpr std::uint32_t kBinLevels = 20;
constexpr std::uint8_t kCapacityBinGrading = 2;
constexpr std::uint8_t kCapacityFixed = 3;

cis::PiaRecord PiaOf(const std::uint8_t* image) {
  cis::PiaRecord pia;
  std::memcpy(&pia, image + cis::kPiaOffset, sizeof pia);
  return pia;
}

void StorePia(const cis::PiaRecord& pia, std::uint8_t* image) {
  std::memcpy(image + cis::kPiaOffset, &pia, sizeof pia);
}

// The retry count of a PwdRetryTimes text: a decimal number of at most ten
// characters (sign included) after leading blanks, its low byte; a text that
// does not begin with a number gives the default.
std::uint8_t RetryTimesOf(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  const std::size_t end = std::min(text.size(), i + kRetryDigits);
  bool negative = false;
  if (i < end && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; i < end && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) value = value * 10 + (text[i] - u'0');
  if (digits == 0) return kDefaultRetryTimes;
  return static_cast<std::uint8_t>(negative ? -value : value);
}

// The low bytes of the first 16 characters of a text, zeros past its end.
void LowBytes(std::u16string_view text, std::uint8_t (&out)[cis::kPiaSecretBytes]) {
  for (std::size_t i = 0; i < cis::kPiaSecretBytes; ++i)
    out[i] = i < text.size() ? static_cast<std::uint8_t>(text[i] & 0xFF) : 0;
}

// The LUN layout of one partition type, in sectors.
struct LunLayout {
  std::array<std::int64_t, 3> capacity{};
  std::array<std::int64_t, 3> offset{};
  int luns = 0;  // LUNs the type lays out; 0: no capacity field is written
};

// The share of `x` that `ratio` percent gives, truncated.
std::int64_t Share(std::int64_t x, std::int32_t ratio) {
  return static_cast<std::int64_t>(static_cast<double>(x) * ratio / 100.0);
}

// Grows `x` to a multiple of `unit`, taking the growth from `next`.
void Align(std::int64_t& x, std::int64_t& next, std::int64_t unit) {
  const std::int64_t r = x % unit;
  if (r == 0) return;
  x += unit - r;
  next -= unit - r;
}

struct LayoutInput {
  std::int32_t type = 0;
  std::int64_t data = 0;   // m: the data capacity
  std::int64_t total = 0;  // T
  std::int64_t unit = 1;   // R: sectors per block
  std::int64_t image = 0;  // C: the CD-ROM image in sectors
  std::array<std::int32_t, 3> ratio{};
};

LunLayout PlanLuns(const LayoutInput& in) {
  LunLayout l;
  auto& cap = l.capacity;
  auto& off = l.offset;
  const std::int64_t m = in.data;
  const std::int64_t c = in.image;
  switch (in.type) {
    case 0:
    case 1:
      l.luns = 1;
      cap[0] = m;
      break;
    case 2:
    case 3:
      l.luns = 2;
      off[1] = (Share(m, in.ratio[0]) + in.unit - 1) / in.unit * in.unit;
      cap[0] = off[1];
      cap[1] = m - off[1];
      break;
    case 4:
    case 5:
      l.luns = 2;
      cap[0] = c;
      cap[1] = Share(m - c, in.ratio[1]);
      off[1] = cap[0];
      if (in.type == 5) {
        Align(cap[0], cap[1], in.unit);
        off[1] = cap[0];
      }
      if (in.total < cap[0] + cap[1]) cap[1] = in.total - cap[0];
      break;
    case 6:
    case 7:
      l.luns = 3;
      if (in.type == 6) {
        cap[0] = Share(m, in.ratio[0]);
        cap[1] = Share(m, in.ratio[1]);
        cap[2] = Share(m, in.ratio[2]);
      } else {
        cap[0] = c;
        cap[1] = Share(m - c, in.ratio[1]);
        cap[2] = Share(m - c, in.ratio[2]);
      }
      Align(cap[0], cap[1], in.unit);
      Align(cap[1], cap[2], in.unit);
      off[1] = cap[0];
      off[2] = cap[0] + cap[1];
      if (in.total < cap[0] + cap[1] + cap[2]) cap[2] = in.total - cap[0] - cap[1];
      break;
    default:
      break;
  }
  return l;
}

// A layout the drive can hold: the type's ratios are not negative and add up to
// at most 100, every value fits its field and every LUN ends inside the data
// capacity (an image larger than the drive, or ratios above 100, do not).
bool LayoutFits(const LayoutInput& in, const LunLayout& l) {
  std::int64_t ratios = 0;
  bool negative = false;
  const auto use = [&](std::size_t i) {
    ratios += in.ratio[i];
    negative = negative || in.ratio[i] < 0;
  };
  static constexpr std::array<bool, 3> kNone{}, kFirst{true, false, false}, kSecond{false, true, false},
      kAll{true, true, true}, kLast2{false, true, true};
  const std::array<bool, 3>& used = in.type == 2 || in.type == 3   ? kFirst
                                    : in.type == 4 || in.type == 5 ? kSecond
                                    : in.type == 6                 ? kAll
                                    : in.type == 7                 ? kLast2
                                                                   : kNone;
  for (std::size_t i = 0; i < used.size(); ++i)
    if (used[i]) use(i);
  if (negative || ratios > 100 || in.total > kFieldMax) return false;
  for (int i = 0; i < l.luns; ++i) {
    const std::int64_t cap = l.capacity[i], off = l.offset[i];
    if (cap < 0 || off < 0 || cap > kFieldMax || off > kFieldMax || off + cap > in.data) return false;
  }
  return true;
}

}  // namespace

std::uint32_t CDgInitK641::GetFATSize_FAT32(std::uint32_t sectors) const {
  return dginit_common::GetFATSize_FAT32(sectors);
}

void CDgInitK641::SetPwdItemInPIA() {
  std::uint8_t* image = m_pbCISImage;
  const _stConfigSetting_K641* s = m_pstConfigSetting;
  if (image == nullptr || s == nullptr) return;
  cis::PiaRecord pia = PiaOf(image);
  const std::u16string retry = ConfigSettingText(*s, CONFIG_SETTING_TEXT(PwdRetryTimes));
  pia.bPwdRetryTimes = retry.empty() ? kDefaultRetryTimes : RetryTimesOf(retry);
  const bool no_password = ConfigSettingText(*s, CONFIG_SETTING_TEXT(Password)).empty();
  pia.bPwdFlags = static_cast<std::uint8_t>((pia.bPwdFlags & ~kPwdNotSet) | kPwdFlagsAlways |
                                            (no_password ? kPwdNotSet : 0));
  StorePia(pia, image);
}

int CDgInitK641::CheckLunFile(int lun, int kind) {
  const _stConfigSetting_K641* s = m_pstConfigSetting;
  if (m_pbCISImage == nullptr || s == nullptr || lun < 0 || lun > 2) return 0;
  const std::uint64_t limit_kb = qv::Be32(PiaOf(m_pbCISImage).dwLunCapacity[lun]) / 2;
  const std::u16string folder(m_szModuleDir);
  if (kind == lun::kImage) {
    static constexpr std::size_t kImage[3] = {offsetof(_stConfigSetting_K641, Lun0CDROMPath),
                                              offsetof(_stConfigSetting_K641, Lun1FilePath),
                                              offsetof(_stConfigSetting_K641, Lun2FilePath)};
    const std::u16string setting = ConfigSettingText(*s, kImage[lun], dginit_k641::kPathChars);
    const std::optional<std::uint64_t> bytes =
        setting.empty() ? std::nullopt : lun::ImageBytes(lun::SourcePath(folder, setting));
    return bytes && lun::FitsKB(*bytes, limit_kb) ? 1 : 0;
  }
  static constexpr std::size_t kFolder[3] = {offsetof(_stConfigSetting_K641, Lun0FilePath),
                                             offsetof(_stConfigSetting_K641, Lun1FilePath),
                                             offsetof(_stConfigSetting_K641, Lun2FilePath)};
  const std::u16string setting = ConfigSettingText(*s, kFolder[lun], dginit_k641::kPathChars);
  if (setting.empty()) return 1;
  DbgTcharPrint(u"[CheckLunFile] FilePath = %s\r\n", setting);
  const std::uint64_t bytes =
      lun::FolderBytes(lun::SourcePath(folder, setting), lun::FolderSum::kTopLevel).value_or(0);
  DbgTcharPrint(u"[CheckLunFile] TotalSize = 0x%02X\n", bytes / 1024);
  return lun::FitsKB(bytes, limit_kb) ? 1 : 0;
}

int CDgInitK641::CheckLunFileSize() {
  if (m_pstConfigSetting == nullptr) return 0;
  return lun::CheckModeSources(m_pstConfigSetting->PartitionType,
                               [this](int unit, int kind) { return CheckLunFile(unit, kind); });
}

int CDgInitK641::DoUpdatePIA() {
  std::uint8_t* image = m_pbCISImage;
  const _stConfigSetting_K641* s = m_pstConfigSetting;
  if (image == nullptr || s == nullptr || m_pstBoot == nullptr) {
    DbgTcharPrint(u"Update PIA - Update PIA fail!\n");
    return 0;
  }
  std::array<std::uint8_t, kCISImageBytes> before;
  std::copy_n(image, kCISImageBytes, before.begin());
  const auto refuse = [&](std::u16string_view trace) {
    DbgTcharPrint(u"%s", trace);
    std::copy(before.begin(), before.end(), image);
    return 0;
  };
  const qv::BootInfo b = Boot();

  SetPwdItemInPIA();
  std::int64_t m = DoCheckN28Flash() ? DgDecideTotalSizeBySector_GA() : DgDecideTotalSizeBySector();
  std::int64_t total = m;
  const std::int64_t unit = std::int64_t{b.bVX_SectorPerPage()} * b.wUserPageNum();
  if (unit == 0) return refuse(u"Update PIA - Update PIA fail!\n");
  image[62] = static_cast<std::uint8_t>(std::int64_t{GetFATSize_FAT32(static_cast<std::uint32_t>(m))} * 2 / unit + 1);

  cis::PiaRecord pia = PiaOf(image);
  const bool hidden_on = s->EnableHiddenArea != 0;
  std::int64_t hidden = 0;
  if (hidden_on) {
    const std::int64_t hidden_mb_sectors = std::int64_t{s->HiddenAreaSize} * kSectorsPerMB;
    if (s->HiddenAreaSize == 0 || m < hidden_mb_sectors) return refuse(u"Update PIA - Update PIA fail!\n");
    hidden = hidden_mb_sectors + (unit - hidden_mb_sectors % unit) % unit;
    // The block padding must fit as well, or the data capacity would go negative.
    if (hidden > m) return refuse(u"Update PIA - Update PIA fail!\n");
    qv::PutBe32(pia.dwHiddenCapacity, static_cast<std::uint32_t>(hidden));
    m -= hidden;
  }

  std::optional<std::uint32_t> bin_selected;
  if (m_bCapacityType == kCapacityBinGrading && m_pstConfigTbl != nullptr) {
    const std::uint32_t levels = std::min<std::uint32_t>(m_pstConfigTbl->nBinLevelNum, kBinLevels);
    const auto first_level = [&](std::int64_t sectors) -> std::optional<std::uint32_t> {
      for (std::uint32_t i = 0; i < levels; ++i)
        if (m_dwBinLevelTbl[i] <= sectors / kSectorsPerMB) return i;
      return std::nullopt;
    };
    const std::optional<std::uint32_t> level = first_level(m);
    if (level && ((m_pstConfigTbl->dwBinLevelMask >> *level) & 1) != 0) {
      m = std::int64_t{m_dwBinLevelTbl[*level]} * kSectorsPerMB;
      // The total adds the hidden area's own megabytes, not its block padding.
      total = m + (hidden_on ? std::int64_t{s->HiddenAreaSize} * kSectorsPerMB : 0);
    }
    if (const std::optional<std::uint32_t> now = first_level(m)) bin_selected = *now + 1;
  }
  // A fixed capacity caps the data and, as a graded bin does, the total: the
  // firmware serves the total as its user space, and a total past the LUNs and
  // the hidden area is space no LUN reaches (which the station's rewrite of the
  // system area would take away again).
  if (m_bCapacityType == kCapacityFixed) {
    m = std::min<std::int64_t>(m, std::int64_t{s->dwFixedCapacity} * kSectorsPerMB);
    total = m + (hidden_on ? std::int64_t{s->HiddenAreaSize} * kSectorsPerMB : 0);
  }

  LayoutInput in;
  in.type = s->PartitionType;
  in.data = m;
  in.total = total;
  in.unit = unit;
  in.ratio = {s->Lun0SizeRatio, s->Lun1SizeRatio, s->Lun2SizeRatio};
  if (in.type == 4 || in.type == 5 || in.type == 7) {
    const std::u16string setting = ConfigSettingText(*s, CONFIG_SETTING_TEXT(Lun0CDROMPath));
    // An image that cannot be opened counts 0 here; the LUN check refuses it.
    const std::optional<std::uint64_t> bytes =
        setting.empty() ? std::nullopt : lun::ImageBytes(lun::SourcePath(m_szModuleDir, setting));
    in.image = static_cast<std::int64_t>((bytes.value_or(0) + 511) / 512);
  }
  const LunLayout layout = PlanLuns(in);
  if (!LayoutFits(in, layout)) return refuse(u"Update PIA - Update PIA fail!\n");
  if (in.type >= 0 && in.type <= 7) qv::PutBe32(pia.dwTotalCapacity, static_cast<std::uint32_t>(total));
  for (int i = 0; i < layout.luns; ++i) {
    qv::PutBe32(pia.dwLunCapacity[i], static_cast<std::uint32_t>(layout.capacity[i]));
    qv::PutBe32(pia.dwLunLBAOffset[i], static_cast<std::uint32_t>(layout.offset[i]));
  }
  StorePia(pia, image);

  if (CheckLunFileSize() != 1) return refuse(u"Update PIA - CheckLunFileSize() Error!\n");
  pia = PiaOf(image);
  if (hidden_on) qv::PutBe32(pia.dwHiddenLBAOffset, static_cast<std::uint32_t>(m));
  LowBytes(ConfigSettingText(*s, CONFIG_SETTING_TEXT(Username)), pia.Username);
  LowBytes(ConfigSettingText(*s, CONFIG_SETTING_TEXT(Password)), pia.Password);
  LowBytes(ConfigSettingText(*s, CONFIG_SETTING_TEXT(PwdHint)), pia.PwdHint);
  StorePia(pia, image);
  m_dwDataCapacity = static_cast<std::uint32_t>(m);
  if (bin_selected) m_pstConfigTbl->nBinLevelSelected = *bin_selected;
  UpdateSecretData();

  const std::uint32_t t = qv::Be32(pia.dwTotalCapacity);
  DbgTcharPrint(u"[DoUpdatePIA] dwTotalCapacity(0x%X Sectors, %ld MB), Range(0x0 ~ 0x%X)\n", t, t / 2048, t - 1);
  static constexpr const char16_t* kLunLines[cis::kLuns] = {
      u"[DoUpdatePIA] dwLun0Capacity(0x%X Sectors, %ld MB), dwLun0LBAOffset(0x%X), Range(0x%X ~ 0x%X)\n",
      u"[DoUpdatePIA] dwLun1Capacity(0x%X Sectors, %ld MB), dwLun1LBAOffset(0x%X), Range(0x%X ~ 0x%X)\n",
      u"[DoUpdatePIA] dwLun2Capacity(0x%X Sectors, %ld MB), dwLun2LBAOffset(0x%X), Range(0x%X ~ 0x%X)\n",
      u"[DoUpdatePIA] dwLun3Capacity(0x%X Sectors, %ld MB), dwLun3LBAOffset(0x%X), Range(0x%X ~ 0x%X)\n"};
  const auto trace_area = [this](const char16_t* line, const std::uint8_t* cap_field, const std::uint8_t* off_field) {
    const std::uint32_t cap = qv::Be32(cap_field), off = qv::Be32(off_field);
    if (cap != 0) DbgTcharPrint(line, cap, cap / 2048, off, off, off + cap - 1);
  };
  for (std::size_t i = 0; i < cis::kLuns; ++i) trace_area(kLunLines[i], pia.dwLunCapacity[i], pia.dwLunLBAOffset[i]);
  trace_area(u"[DoUpdatePIA] dwHiddenCapacity(0x%X Sectors, %ld MB), dwHiddenLBAOffset(0x%X), Range(0x%X ~ 0x%X)\n",
             pia.dwHiddenCapacity, pia.dwHiddenLBAOffset);

  const auto total32 = static_cast<std::uint32_t>(total);
  b.dwMPRecordValue(total32);
  qv::PutBe32(m_bSortOutOrg + kSortOutTotalSectors, total32);
  return 1;
}
