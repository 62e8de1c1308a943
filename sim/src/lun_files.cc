// Which file system a unit holds, and where its volume starts.
#include <algorithm>
#include <cstring>

#include "lun_files_internal.h"

namespace sim {
namespace files {
namespace {

// Recognises the file system of a unit by its first sector and hands the matching opener a window
// on the volume. LunFiles::Open reads sector 0, follows the first partition entry if that sector
// is no known boot sector, then tests the volume's own boot sector. The openers get a
// VolumeSectors, which turns volume sector numbers into unit ones and refuses requests beyond the
// volume's end. The path helpers serve the file system classes.
bool IsExFatBoot(std::span<const std::uint8_t> s) {
  return std::memcmp(s.data() + 3, "EXFAT   ", 8) == 0;
}
bool IsNtfsBoot(std::span<const std::uint8_t> s) {
  return std::memcmp(s.data() + 3, "NTFS    ", 8) == 0 && s[510] == 0x55 && s[511] == 0xAA;
}
bool IsFatBoot(std::span<const std::uint8_t> s) {
  const std::uint16_t bps = Le16(s.data() + 11);
  const std::uint8_t spc = s[13];
  // The last test on the cluster size accepts powers of two only: 8 & 7 is 0 and passes, 6 & 5 is
  // 4 and fails.
  return s[510] == 0x55 && s[511] == 0xAA && bps == kSector && spc != 0 && (spc & (spc - 1)) == 0 &&
         Le16(s.data() + 14) != 0 && s[16] != 0;
}
bool IsKnownBoot(std::span<const std::uint8_t> s) {
  return IsExFatBoot(s) || IsNtfsBoot(s) || IsFatBoot(s);
}

}  // namespace

bool VolumeSectors::Read(std::uint64_t lba, std::span<std::uint8_t> out, std::uint32_t& error) const {
  // The bound is the volume's, not the unit's: with 100 sectors, 512 bytes at lba 99 pass and 1024
  // bytes fail.
  if (lba + out.size() / kSector > sectors_) return Fail(error, platform::kErrorIoDevice, false);
  return device_.Read(first_ + lba, out, error);
}

bool VolumeSectors::Write(std::uint64_t lba, std::span<const std::uint8_t> in,
                          std::uint32_t& error) const {
  if (lba + in.size() / kSector > sectors_) return Fail(error, platform::kErrorIoDevice, false);
  return device_.Write(first_ + lba, in, error);
}

std::optional<std::vector<std::uint8_t>> VolumeSectors::ReadSectors(std::uint64_t lba,
                                                                    std::uint64_t count,
                                                                    std::uint32_t& error) const {
  std::vector<std::uint8_t> out(count * kSector);
  if (!Read(lba, out, error)) return std::nullopt;
  return out;
}

std::vector<std::u16string> PathNames(std::u16string_view path) {
  std::vector<std::u16string> names;
  std::size_t start = 0;
  // The last name ends at path.size(), so start becomes size + 1 and ends the loop; an empty path
  // takes one turn and adds nothing.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool ValidNewName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxNameUnits || name == u"." || name == u"..") return false;
  if (name.back() == u' ' || name.back() == u'.') return false;
  for (char16_t c : name)
    if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
      return false;
  return true;
}

}  // namespace files

std::unique_ptr<LunFiles> LunFiles::Open(SectorDevice& device, std::uint32_t& error) {
  using namespace files;
  const std::uint64_t sectors = device.Sectors();
  std::vector<std::uint8_t> boot(kSector);
  if (sectors == 0) return Fail(error, platform::kErrorUnrecognizedVolume, nullptr);
  if (!device.Read(0, boot, error)) return nullptr;
  std::uint64_t first = 0, end = sectors;
  // FAT and NTFS boot sectors end in 55 AA too, so the signature means a partition record only
  // once the known boot sectors are ruled out.
  if (!IsKnownBoot(boot) && boot[510] == 0x55 && boot[511] == 0xAA) {
    // The first partition of a partition record.
    const std::uint8_t* entry = boot.data() + 0x1BE;
    const std::uint64_t start = Le32(entry + 8);
    const std::uint64_t length = Le32(entry + 12);
    if (entry[4] == 0 || start == 0 || start >= sectors)
      return Fail(error, platform::kErrorUnrecognizedVolume, nullptr);
    first = start;
    // A length of 0 means up to the unit's end, and a longer entry is cut there: start 2048 and
    // length 9000 on 10000 sectors give end 10000.
    end = length == 0 ? sectors : std::min(sectors, start + length);
    // From here boot holds the volume's first sector, which the tests below and the openers rely
    // on.
    if (!device.Read(first, boot, error)) return nullptr;
  }
  const VolumeSectors v(device, first, end - first);
  if (IsExFatBoot(boot)) return OpenExFat(v, boot, error);
  if (IsNtfsBoot(boot)) return OpenNtfs(v, error);
  if (IsFatBoot(boot)) return OpenFat(v, boot, error);
  return Fail(error, platform::kErrorUnrecognizedVolume, nullptr);
}

}  // namespace sim
