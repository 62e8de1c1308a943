/*
 * Works out what the partition page allows, shows and accepts, from plain values and fixed tables
 * without touching a widget. A type number from 0 to 7 picks the rows for control enabling, resets
 * and starting thumbs, and slider thumbs and LUN ratios are turned into each other.
 * CheckPartitionCollect tests the collected values, looking at the hidden-area file and CD image
 * on disk where needed, and returns the first refusal. No state is kept between calls.
 */
#include "dialogs/partition_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "settings/common_helpers.h"

namespace qv::dialogs {

namespace {

// Rows of the format option table, the leftmost bit the first column (LUN 0
// label); groups of seven, seven and five columns.
using Row = std::uint32_t;
// [lock][no_format][type]
constexpr Row kFormatRows[2][2][kPartitionTypeCount] = {
    {{0b1111111'0000000'00000, 0b0011000'0000000'00000, 0b1111111'1111111'00000,
      0b1111101'1111100'00000, 0b0011000'1111101'00000, 0b0011000'1111100'00000,
      0b1111101'1111101'11111, 0b0011000'1111101'11111},
     {0b0000011'0000000'00000, 0b0000000'0000000'00000, 0b0000011'0000011'00000,
      0b0000001'0000000'00000, 0b0000000'0000001'00000, 0b0000000'0000000'00000,
      0b0000001'0000001'00000, 0b0000000'0000001'00000}},
    {{0b1111101'0000000'00000, 0b0011000'0000000'00000, 0b1111101'1111101'00000,
      0b1111101'1111100'00000, 0b0011000'1111101'00000, 0b0011000'1111100'00000,
      0b1111101'1111101'11111, 0b0011000'1111101'11111},
     {0b0000001'0000000'00000, 0b0000000'0000000'00000, 0b0000001'0000001'00000,
      0b0000001'0000000'00000, 0b0000000'0000001'00000, 0b0000000'0000000'00000,
      0b0000001'0000001'00000, 0b0000000'0000001'00000}}};

// Bit 18 goes to index 0 and bit 0 to index 18, so a row literal reads left to right in the order
// of kLunControlIds. 0b0011000'0000000'00000 sets indexes 2 and 3, the LUN 0 choose and clear
// buttons.
LunEnables FromRow(Row row) {
  LunEnables e{};
  for (int i = 0; i < kLunControlCount; ++i) e[i] = (row >> (kLunControlCount - 1 - i)) & 1U;
  return e;
}

// security, invisible letter, clear HDD, LUN 0 / 1 / 2 file system reset.
constexpr PartitionTypeEffects kTypeEffects[kPartitionTypeCount] = {
    {false, false, false, false, true, true},  // Public
    {false, false, false, true, true, true},   // CD-ROM
    {false, false, false, false, false, true}, // Public + Public
    {true, true, true, false, false, true},    // Public + Security
    {false, false, true, true, false, true},   // CD-ROM + Public
    {true, false, true, true, false, true},    // CD-ROM + Security
    {true, true, true, false, false, false},   // Public + Public + Security
    {true, true, true, true, false, false},    // CD-ROM + Public + Security
};

// low, high, low enabled, high enabled, ratios.
constexpr TypeThumbs kTypeThumbs[kPartitionTypeCount] = {
    {100, 100, false, false, 100, 0, 0}, {100, 100, false, false, 100, 0, 0},
    {50, 100, true, false, 50, 50, 0},   {50, 100, true, false, 50, 50, 0},
    {0, 100, true, false, 0, 100, 0},    {0, 100, true, false, 0, 100, 0},
    {30, 70, true, true, 30, 40, 30},    {0, 50, true, true, 0, 50, 50},
};

std::u16string Percent(std::u16string_view head, int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  std::u16string out(head);
  for (const char* c = digits; *c != 0; ++c) out.push_back(static_cast<char16_t>(*c));
  out.push_back(u'%');
  return out;
}

PartitionRefusal Fixed(std::u16string_view text) { return {std::u16string(text), 0}; }

std::uint64_t CountBelow(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t count = 0;
  for (const std::filesystem::directory_entry& entry : it) {
    std::error_code e1, e2;
    // symlink_status describes the entry itself, so a link to a folder does not enter the
    // recursion. It then fails the regular-file test below, as a dangling link does.
    const std::filesystem::file_status own = entry.symlink_status(e1);
    if (e1) continue;
    if (std::filesystem::is_directory(own)) {
      count += CountBelow(entry.path());
      continue;
    }
    // A link counts when it ends at a file; a link to a folder is not followed.
    const std::filesystem::file_status target = entry.status(e2);
    if (!e2 && std::filesystem::is_regular_file(target)) ++count;
  }
  return count;
}

}  // namespace

bool IsValidPartitionType(int type) { return type >= 0 && type < kPartitionTypeCount; }
// Keeps table lookups in range: -1 and 8 both give 0. CheckPartitionCollect tests the raw type
// instead and refuses such values.
int EffectivePartitionType(int type) { return IsValidPartitionType(type) ? type : 0; }
bool IsCdRomType(int type) { return type == 1 || type == 4 || type == 5 || type == 7; }
bool HasSecurityLun(int type) { return type == 3 || type == 5 || type == 6 || type == 7; }

// Both flags only take controls away from the plain row: no_format leaves at most the HDD and
// read-only boxes, and lock removes the HDD boxes. For type 0 the LUN 0 group goes from 1111111 to
// 0000011 with no_format, 1111101 with lock and 0000001 with both.
LunEnables FormatOptionEnables(bool lock, bool no_format, int type) {
  return FromRow(kFormatRows[lock ? 1 : 0][no_format ? 1 : 0][EffectivePartitionType(type)]);
}

LunEnables TypeChangeEnables(int type) {
  LunEnables e = FormatOptionEnables(false, false, type);
  // The table holds 0 for this box in all four CD-ROM types, so applying FormatOptionEnables
  // afterwards turns it off again.
  if (IsCdRomType(type)) e[1] = true;  // 3120
  return e;
}

PartitionTypeEffects PartitionTypeRule(int type) { return kTypeEffects[EffectivePartitionType(type)]; }

TypeThumbs TypeChangeThumbs(int type) { return kTypeThumbs[EffectivePartitionType(type)]; }

// Types 2 to 5 move the low thumb with high fixed at 100; types 6 and 7 move both. Type 6 with
// ratios 30 and 40 gets thumbs 30 and 70. ratio2 is not worked out here and stays 0.
TypeThumbs ReadyThumbs(int type, int ratio0, int ratio1) {
  const int t = EffectivePartitionType(type);
  TypeThumbs th{100, 100, false, false, ratio0, ratio1, 0};
  if (t >= 2 && t <= 5) {
    th.low = ratio0;
    th.low_enabled = true;
  } else if (t >= 6) {
    th.low = ratio0;
    th.high = HighThumbOf(ratio0, ratio1);
    th.low_enabled = th.high_enabled = true;
  }
  return th;
}

int HighThumbOf(int ratio0, int ratio1) {
  // Signed int overflow is undefined, so the sum is taken in 64 bits: 2147483647 plus 1 comes back
  // as 2147483647.
  const std::int64_t sum = static_cast<std::int64_t>(ratio0) + ratio1;
  return static_cast<int>(std::clamp<std::int64_t>(sum, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

std::array<std::u16string, 3> LunRatioCaptions(int type, int ratio0, int ratio1, int ratio2) {
  const bool image = type == 4 || type == 5 || type == 7;
  return {Percent(image ? u"Lun0 = ISO file+" : u"Lun0 = ", ratio0), Percent(u"Lun1 = ", ratio1),
          Percent(u"Lun2 = ", ratio2)};
}

// The shares add up to 100, and none is negative while 0 <= low <= high <= 100. Thumbs 30 and 70
// give 30, 40 and 30.
std::array<int, 3> RatiosFromThumbs(int low, int high) { return {low, high - low, 100 - high}; }

std::optional<PartitionRefusal> CheckPartitionCollect(const PartitionCollectInput& in) {
  const int t = in.type;
  if (!IsValidPartitionType(t)) return PartitionRefusal{{}, 51108};
  // LUN 0 may have no share in the CD-ROM types: type 7 at 0, 50, 50 passes. Types 0 and 1 skip
  // all three ratio tests.
  const bool check0 = t == 2 || t == 3 || t == 6;
  const bool check1 = t >= 2;
  const bool check2 = t == 6 || t == 7;
  if (check0 && in.ratio0 <= 0) return Fixed(u"Lun0 can't be zero");
  if (check1 && in.ratio1 <= 0) return Fixed(u"Lun1 can't be zero");
  if (check2 && in.ratio2 <= 0) return Fixed(u"Lun2 can't be zero");
  if (HasSecurityLun(t) && in.security_mode && in.password_empty) {
    return Fixed(u"Please enter password.");
  }
  if (in.retry_editable && !IsRetryTimesText(in.retry_times)) return PartitionRefusal{{}, 51108};
  if (in.hidden_area) {
    // A negative size from the file is no more usable than zero.
    if (in.hidden_size_mb <= 0) return Fixed(u"Can't key in zero");
    if (!in.hidden_file.empty()) {
      std::optional<std::uint64_t> size = OpenedFileSize(in.hidden_file);
      if (!size) return Fixed(u"Open file failed.");
      // The test above leaves a positive size, so the cast cannot wrap a negative one to a huge
      // room. A size of 2 gives 2097152 bytes; a file of exactly that length passes and one byte
      // more is refused.
      const std::uint64_t room = static_cast<std::uint64_t>(in.hidden_size_mb) * 1048576ULL;
      if (*size > room) return PartitionRefusal{{}, 51112};
    }
  }
  if (IsCdRomType(t) && (in.cd_image.empty() || GetFileSizeByPath(in.cd_image) == 0)) {
    return PartitionRefusal{{}, 51104};
  }
  return std::nullopt;
}

bool IsRetryTimesText(std::u16string_view text) {
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

std::optional<std::uint64_t> OpenedFileSize(std::u16string_view path) {
  const std::filesystem::path native = platform::NativePath(path);
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. Type and size come from
  // the descriptor, so both describe the file actually opened. An empty file gives 0, not nullopt.
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t CountFolderFiles(std::u16string_view folder) {
  return CountBelow(platform::NativePath(folder));
}

}  // namespace qv::dialogs
