/*
 * Parses numbers, picks cluster sizes from sector counts, and compares or counts files through the
 * platform layer. The functions keep no state between calls. Several report failure as a plain 0,
 * which a caller cannot tell from a real result: a file size of 0 means an empty file or one whose
 * size could not be read.
 */
#include "settings/common_helpers.h"

#include "shared/fat_disk_tables.h"

#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/md5.h"

namespace qv {
namespace {

constexpr std::uint32_t kLargestFat16Choice = 2097152;

struct ExFatRow {
  std::uint64_t below_sectors;
  std::uint32_t sectors_per_cluster;
};

constexpr ExFatRow kExFatTable[] = {
    {2076672, 32}, {66945024, 64}, {268173312, 256}, {1073479680, 512}, {4294705152, 1024},
};

constexpr std::size_t kDigestChunk = 16384;

// MD5 of a whole file; false when it cannot be opened or a read fails.
bool DigestFile(std::u16string_view path, MD5Digest& digest) {
  const std::optional<std::uint64_t> size = platform::GetFileSize(path);
  if (!size) return false;
  MD5Context ctx;
  MD5Init(ctx);
  std::vector<std::uint8_t> chunk(kDigestChunk);
  for (std::uint64_t at = 0; at < *size;) {
    const std::optional<std::size_t> got = platform::ReadFileAt(path, at, chunk);
    if (!got) return false;
    // The file may have shrunk since its size was taken; without this exit the offset would stop
    // advancing and the loop would not end.
    if (*got == 0) break;
    MD5Update(ctx, std::span(chunk).first(*got));
    at += *got;
  }
  digest = MD5Final(ctx);
  return true;
}

std::u16string JoinWindows(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path.push_back(u'\\');
  return path + std::u16string(name);
}

// Counts below a folder. The listing never reports "." and "..".
std::uint32_t CountBelow(std::u16string_view folder) {
  const auto entries = platform::FindFiles(JoinWindows(folder, u"*.*"));
  if (!entries) return 0;
  std::uint32_t count = 0;
  for (const platform::FileEntry& e : *entries) {
    // A folder that is a reparse point counts as one entry but is not entered, so a link back to a
    // parent cannot cause endless recursion.
    if (!e.IsFolder() || (e.attributes & platform::kFileAttributeReparsePoint) != 0) {
      ++count;
      continue;
    }
    if (e.name == u"System Volume Information") continue;
    const std::u16string sub = JoinWindows(folder, e.name);
    // The folder itself counts too: one subfolder holding two files adds 3.
    ++count;
    platform::OutputDebugText(sub + u"\n");
    count += CountBelow(sub);
  }
  return count;
}

}  // namespace

std::uint64_t ParseDecimalU64(std::u16string_view text) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    const std::uint64_t digit = c - u'0';
    // Checked before multiplying, because unsigned arithmetic wraps silently. After
    // 1844674407370955161 a digit 5 still fits and gives the maximum, while a 6 returns 0.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::uint8_t DecideFATClusterSize(int fat_type, std::uint32_t sectors) {
  // -1 lets the size decide: 2097152 sectors still give FAT16, one more gives FAT32.
  if (fat_type == -1) fat_type = sectors <= kLargestFat16Choice ? 16 : 32;
  if (fat_type == 16) return fat_tables::LookUp(fat_tables::kDskTableFAT16, sectors);
  if (fat_type == 32) return fat_tables::LookUp(fat_tables::kDskTableFAT32, sectors);
  return 0;
}

std::uint32_t GetExFatClusterSize(std::uint64_t sectors) {
  // The first match wins, so the rows must ascend, and each limit is exclusive: 2076671 sectors
  // give 32, 2076672 give 64. From 4294705152 on the result is 0.
  for (const ExFatRow& row : kExFatTable)
    if (sectors < row.below_sectors) return row.sectors_per_cluster;
  return 0;
}

std::uint64_t GetFileSizeByPath(std::u16string_view path) {
  return platform::GetFileSize(path).value_or(0);
}

int CompareFilesByMD5(std::u16string_view path1, std::u16string_view path2) {
  MD5Digest first{}, second{};
  if (!DigestFile(path1, first) || !DigestFile(path2, second)) return 0;
  return first == second ? 1 : 0;
}

std::uint32_t CountFilesRecursive(std::u16string_view folder) {
  return CountBelow(folder);
}

void GetOwnModuleName(std::span<char16_t> out) {
  if (out.empty()) return;
  const std::u16string folder = platform::ProgramFolder();
  // A folder that does not fit with one character to spare is replaced by an empty text, not cut
  // to a partial path.
  platform::CopyToField(out.data(), out.size(), folder.size() < out.size() ? folder : u"");
}

}  // namespace qv
