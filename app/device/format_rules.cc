/*
 * Works out how a LUN is to be formatted and fills the formatter's parameter records. The file
 * system and size give a FAT code, from which a cluster size is chosen, with an optional rule from
 * an ini file overriding it; the volume is then placed behind its MBR. The fill functions read FAT
 * code and cluster from the request, so a choice has to be stored there first to take effect. The
 * records borrow string pointers from the request and folder name, which must outlive them.
 */
#include "device/format_rules.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/paths.h"
#include "platform/profile.h"
#include "settings/common_helpers.h"

namespace qv::device {
namespace {

constexpr std::size_t kPathUnits = 260;
constexpr std::u16string_view kRulePrefix = u"ClusterSize_";
constexpr std::u16string_view kRuleSuffix = u"_KB";

template <std::size_t N>
void CopyLabel(char16_t (&field)[N], std::u16string_view label, std::size_t max_units) {
  // The N - 1 limit leaves room for a terminator, and clearing the whole field first supplies it.
  const std::size_t n = std::min({label.size(), max_units, N - 1});
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy_n(label.begin(), n, field);
}

// n of a key "ClusterSize_n_KB": the text between the first and second
// underscore; empty optional when the key has no such form.
std::optional<std::uint64_t> RuleKilobytes(std::u16string_view key) {
  if (key.find(kRulePrefix) == std::u16string_view::npos ||
      key.find(kRuleSuffix) == std::u16string_view::npos)
    return std::nullopt;
  const std::size_t first = key.find(u'_');
  const std::size_t second = key.find(u'_', first + 1);
  // "ClusterSize_KB" passes the search above because both parts share its single underscore; it
  // has no number and is dropped here.
  if (second == std::u16string_view::npos) return std::nullopt;
  return ParseDecimalU64(key.substr(first + 1, second - first - 1));
}

// Whether the "low,high" value (KB; first and last numbers) holds `sectors`.
bool RangeHolds(std::u16string_view value, std::uint64_t sectors) {
  const std::size_t last_comma = value.rfind(u',');
  const std::uint64_t low = ParseDecimalU64(value);
  const std::uint64_t high =
      last_comma == std::u16string_view::npos ? low : ParseDecimalU64(value.substr(last_comma + 1));
  // One KB is two 512-byte sectors. The low end is included and the high end is not: "1024,2048"
  // holds 2,048 to 4,095 sectors. A value without a comma has equal ends and holds nothing.
  return low * 2 <= sectors && sectors < high * 2;
}

// The fields both records share: the volume size, label, copy source and the
// drive's size.
template <typename Param>
void FillCommonFields(const FormatRequest& request, const std::u16string& folder_name,
                      const VolumePlacement& placement, std::uint32_t device_sectors,
                      std::size_t label_units, Param& out) {
  out.copyCount = request.has_copy_folder ? 1 : 0;
  out.createMbr = request.mbr;
  out.totalSectorsLo = static_cast<std::uint32_t>(placement.total);
  out.totalSectorsHi = static_cast<std::uint32_t>(placement.total >> 32);
  CopyLabel(out.label, request.label, label_units);
  // Without a copy folder the source and destination keep the zeros the callers wrote before this
  // call.
  if (request.has_copy_folder) {
    out.sources[0] = request.copy_folder.c_str();
    out.destinations[0] = folder_name.c_str();
    out.copyFlags = static_cast<std::uint32_t>(request.copy_flags);
  }
  out.deviceSectors = device_sectors;
}

}  // namespace

std::uint16_t FormatPagesPerBlock(std::span<const std::uint8_t, 1024> boot, bool engine_path) {
  // The engine path takes bytes 54-55 or 52-53 depending on bit 5 of byte 501, the other path
  // bytes 50-51. The field is big-endian: 0x01 0x80 gives 384.
  const std::size_t at = !engine_path ? 50 : (boot[501] & 0x20) != 0 ? 54 : 52;
  return static_cast<std::uint16_t>((boot[at] << 8) | boot[at + 1]);
}

// Only the automatic choice can turn into exFAT by size, and a threshold of 0 turns that off. An
// unlisted file system code also ends as exFAT.
int LunFatCode(int file_system, std::uint32_t lun_sectors, std::uint16_t exfat_from_gb) {
  int code = file_system;
  if (code == kFsFatAuto && exfat_from_gb != 0 &&
      lun_sectors / 2048 > std::uint32_t{exfat_from_gb} * 1024)
    code = kFsExFat;
  switch (code) {
    case kFsFatAuto: return kFatCodeAuto;
    case kFsFat16: return 16;
    case kFsFat32: return 32;
    default: return kFatCodeExFat;
  }
}

std::u16string CopyFolderName(std::u16string_view path) {
  // "C:\Data\Files" gives "Files"; a path that ends in a backslash gives an empty name.
  const std::size_t slash = path.rfind(u'\\');
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  return std::u16string(name.substr(0, kPathUnits));
}

// Later steps override earlier ones: the request's values, then the table, then the rule. For a
// partition type other than 0 an automatic FAT code is passed on unresolved.
FatChoice ChooseFatCluster(const FormatRequest& request, int partition_type, bool def_alloc,
                           std::uint32_t rule_cluster) {
  FatChoice choice{request.fat_code, request.cluster};
  const std::uint64_t sectors = request.sector_count;
  if (partition_type == 0 && choice.fat_code == kFatCodeAuto)
    choice.fat_code = sectors <= kSmallVolumeSectors ? 16 : 32;
  // Captures `choice` by reference, so it sees the FAT code resolved just above. The size is
  // capped, not truncated, so a huge volume isn't looked up as a small one.
  const auto table = [&] {
    return DecideFATClusterSize(
        choice.fat_code, static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, UINT32_MAX)));
  };
  if (def_alloc || sectors <= kSmallVolumeSectors) {
    choice.cluster = table();
  } else if (choice.fat_code == 16 && choice.cluster > 0 &&
             sectors / static_cast<std::uint64_t>(choice.cluster) > kFat16MaxClusters) {
    // The page-sized cluster would give FAT16 more clusters than it can have.
    choice.cluster = table();
  }
  // A rule wins even over default allocation. Zero in the low 16 bits means no rule, which is what
  // GetClusterSizeByRule returns without a match.
  if ((rule_cluster & 0xFFFF) != 0) choice.cluster = static_cast<int>(rule_cluster & 0xFFFF);
  return choice;
}

int ChooseExFatCluster(const FormatRequest& request, int partition_type) {
  // FillExFatParam treats -1 as no fixed cluster: it sets alignUnit to -1 and heapAdjust to 0.
  if (partition_type != 0) return -1;
  return static_cast<int>(GetExFatClusterSize(request.sector_count));
}

// With write_mbr 1 the volume gives up one sector, whether or not the request has an MBR: 1,000
// sectors become 999. An MBR then also moves the start up by one. Only `total` goes on into the
// parameter records.
VolumePlacement PlaceVolume(const FormatRequest& request, int write_mbr) {
  VolumePlacement p{0, request.sector_count};
  if (write_mbr == 1) {
    if (request.mbr) p.hidden = kMbrSectors + 1;
    // An empty volume stays at 0 instead of wrapping to a huge count.
    if (p.total > 0) --p.total;
  } else if (request.mbr) {
    p.hidden = kMbrSectors;
  }
  return p;
}

void FillFatParam(const FormatRequest& request, const std::u16string& folder_name,
                  const VolumePlacement& placement, std::uint32_t device_sectors,
                  std::uint8_t page_sectors, FatFmtParam& out) {
  // Clears the record first, so fields not set below, including the copy pointers, are zero.
  std::memset(&out, 0, sizeof(out));
  out.fatBits = request.fat_code;
  out.fatCount = -1;
  out.sectorsPerCluster = request.cluster;
  out.rootEntries = -1;
  out.alignDataCluster = 1;
  out.alignDataClusterSize = page_sectors;
  // A fixed cluster on a code other than 16 is passed negated: 64 sectors on FAT32 give -64.
  out.alignOffset = (request.cluster == -1 || request.fat_code == 16) ? 0 : -request.cluster;
  out.confirm = 0;
  out.recommendType = request.default_allocation ? 0 : 2;
  out.dosSystemFiles = request.bootable;
  out.verify = 1;
  FillCommonFields(request, folder_name, placement, device_sectors, 11, out);
}

void FillExFatParam(const FormatRequest& request, const std::u16string& folder_name,
                    const VolumePlacement& placement, std::uint32_t device_sectors,
                    ExFatFmtParam& out) {
  std::memset(&out, 0, sizeof(out));
  out.fatCount = -1;
  out.sectorsPerCluster = request.cluster;
  out.alignUnit = request.cluster == -1 ? -1 : request.alignment;
  out.heapAdjust = request.cluster == -1 ? 0 : -request.cluster;
  out.reserved20 = 0;
  out.confirm = 0;
  out.reserved23 = 1;
  FillCommonFields(request, folder_name, placement, device_sectors, 22, out);
}

// Returns sectors per cluster, so "ClusterSize_32_KB" gives 64. The first key in document order
// whose range holds `sectors` wins, which makes the order of overlapping rules matter.
std::uint32_t GetClusterSizeByRule(std::u16string_view ini_path, std::uint32_t sectors) {
  std::error_code error;
  // The error_code overload reports a missing or unreadable path as false instead of throwing, so
  // no ini file simply means no rule.
  if (!std::filesystem::is_regular_file(platform::NativePath(ini_path), error)) return 0;
  const platform::ProfileFile file(ini_path);
  for (const std::u16string& key : file.document().Keys(u"DIDero")) {
    const std::optional<std::uint64_t> kb = RuleKilobytes(key);
    if (!kb) continue;
    const std::u16string value = file.GetString(u"DIDero", key, u",", kPathUnits);
    if (RangeHolds(value, sectors)) return static_cast<std::uint32_t>(*kb * 2);
  }
  return 0;
}

}  // namespace qv::device
