// The product information area: LUN layout, capacities and secure-LUN texts.
#include <algorithm>
#include <limits>

#include "device/cis_records.h"
#include "platform/text.h"

namespace qv::device {
namespace {

constexpr std::uint64_t kSectorsPerMiB = 2048;
constexpr std::uint8_t kDefaultRetryTimes = 6;

// A position past the end reads as 0, so short boot information leads to zero sizes and not to a
// read outside the span.
std::uint32_t Be16(std::span<const std::uint8_t> boot, std::size_t at) {
  return at + 1 < boot.size() ? (std::uint32_t{boot[at]} << 8) | boot[at + 1] : 0;
}

std::uint8_t Byte(std::span<const std::uint8_t> boot, std::size_t at) {
  return at < boot.size() ? boot[at] : 0;
}

// The unit must not be 0; PlanLuns rejects a zero alignment before it calls this.
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
  return (value + unit - 1) / unit * unit;
}

// Type 2: the first bin whose capacity the user area reaches.
int FirstFittingBin(std::uint64_t sectors, std::span<const std::int32_t> bins) {
  // The order of the list decides, not the closest match. For 30,000 MiB and bins of 32,000,
  // 16,000 and 8,000 the result is 1. With no match it is -1.
  for (std::size_t i = 0; i < bins.size(); ++i)
    if (static_cast<std::int64_t>(sectors / kSectorsPerMiB) >= bins[i]) return static_cast<int>(i);
  return -1;
}

void ApplyCapacityType(const PiaPlanInput& in, std::uint64_t& b, PiaLayout& out) {
  if (in.capacity_type == 2) {
    const int bin = FirstFittingBin(b, in.bin_capacities);
    if (bin >= 0) {
      out.bin_found = true;
      // The mask has 32 bits, so the index is checked before the shift; later bins are not fixed.
      // A fixed bin cuts the area down to its nominal capacity.
      if (bin < 32 && (in.bin_fix_mask >> bin) & 1)
        b = static_cast<std::uint64_t>(in.bin_capacities[bin]) * kSectorsPerMiB;
    }
    // Searches again because b may have changed, so the index describes the final size. It is
    // 1-based, which leaves 0 for "unchanged".
    const int fitted = FirstFittingBin(b, in.bin_capacities);
    if (fitted >= 0) out.bin_index = fitted + 1;
  } else if (in.capacity_type == 3) {
    // A negative maximum counts as 0, which shrinks the area to nothing.
    const auto max = static_cast<std::uint64_t>(std::max(in.capacity_max_mib, 0)) * kSectorsPerMiB;
    b = std::min(b, max);
  }
}

// LUN 0 and LUN 1 sizes before alignment (types 2-7); false when a ratio or
// the CD-ROM image leaves no usable size.
bool LunSizes(const PiaPlanInput& in, std::uint64_t b, std::uint64_t& s0, std::uint64_t& s1) {
  if (in.lun0_ratio < 0 || in.lun0_ratio > 100 || in.lun1_ratio < 0 || in.lun1_ratio > 100)
    return false;
  const bool with_cdrom = in.partition_type == 4 || in.partition_type == 5 || in.partition_type == 7;
  const std::uint64_t c = with_cdrom ? in.cdrom_sectors : 0;
  if (c > b) return false;
  const std::uint64_t base = b - c;  // 64-bit: ratio x sectors needs more than 32 bits
  // The ratios divide what the CD-ROM image leaves, and the image is added to LUN 0. With b =
  // 1,000,000, an image of 200,000 and ratios 50 and 25, s0 is 600,000 and s1 is 200,000.
  s0 = c + static_cast<std::uint64_t>(in.lun0_ratio) * base / 100;
  s1 = static_cast<std::uint64_t>(in.lun1_ratio) * base / 100;
  return true;
}

PiaPlanResult PlanLuns(const PiaPlanInput& in, std::uint64_t b, PiaLayout& out) {
  const int type = in.partition_type;
  if (type < 0 || type > 7) {
    // An unknown type is not an error: the plan succeeds, and WritePiaLayout then skips the total
    // and the LUN fields.
    out.lun_fields = false;
    return PiaPlanResult::kOk;
  }
  if (type <= 1) {
    out.lun_capacity[0] = b;
    return PiaPlanResult::kOk;
  }
  if (in.alignment == 0) return PiaPlanResult::kBadAlignment;
  std::uint64_t s0 = 0, s1 = 0;
  if (!LunSizes(in, b, s0, s1)) return PiaPlanResult::kLunOutsideArea;
  // Each boundary is rounded up, so the LUN before it grows and the last LUN takes the rest. With
  // the sizes above and a unit of 4,096, LUN 1 starts at 602,112. In type 7, LUN 2 starts at
  // 802,816, which leaves it 197,184 sectors.
  const std::uint64_t lun1 = RoundUp(s0, in.alignment);
  // Rounding up can pass the end of the area even when the unrounded size fits.
  if (lun1 > b) return PiaPlanResult::kLunOutsideArea;
  out.lun_offset[1] = lun1;
  out.lun_capacity[0] = lun1;
  if (type <= 5) {
    out.lun_capacity[1] = b - lun1;
    return PiaPlanResult::kOk;
  }
  const std::uint64_t lun2 = RoundUp(lun1 + s1, in.alignment);
  if (lun2 > b) return PiaPlanResult::kLunOutsideArea;
  out.lun_offset[2] = lun2;
  out.lun_capacity[1] = lun2 - lun1;
  out.lun_capacity[2] = b - lun2;
  return PiaPlanResult::kOk;
}

// Converts `text` to the ANSI code page into `field` (zero-filled first) when
// it fits; false, field left zero, when it does not.
bool PutAnsiField(std::u16string_view text, std::span<std::uint8_t> field) {
  std::fill(field.begin(), field.end(), 0);
  const std::string bytes = platform::ToCodePage(text, platform::kAnsiCodePage);
  if (bytes.size() > field.size()) return false;
  std::copy(bytes.begin(), bytes.end(), field.begin());
  return true;
}

// Reads the leading digits: "12x" gives 12, "x12" gives the default and "0" stays 0.
std::uint8_t RetryTimes(std::u16string_view text) {
  if (text.empty() || text[0] < u'0' || text[0] > u'9') return kDefaultRetryTimes;
  std::uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    // Capping at each step keeps a long digit string from overflowing: "999" runs 9, 99, 255.
    value = std::min<std::uint32_t>(value * 10 + (c - u'0'), 255);
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::uint32_t BigEndian32::Get() const {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

void BigEndian32::Set(std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::uint64_t PiaUserSectors(std::span<const std::uint8_t> boot, int capacity_type,
                             std::int32_t capacity_blocks) {
  std::uint64_t blocks = Be16(boot, 98);
  // Type 4 applies the limit in each case, type 1 just when bit 6 of boot byte 35 is clear. The
  // limit can lower the block count but not raise it, and a negative one counts as 0.
  if (capacity_type == 4 || (capacity_type == 1 && !(Byte(boot, 35) & 0x40)))
    blocks = std::min<std::uint64_t>(blocks, static_cast<std::uint64_t>(std::max(capacity_blocks, 0)));
  // Must pick the same page count as CisSizesFitBoot, which checks a drive's stored sizes against
  // this product.
  const std::uint32_t pages = (Byte(boot, 38) & 0x08) ? Be16(boot, 54) : Be16(boot, 52);
  return blocks * pages * Byte(boot, 57);
}

std::uint32_t PiaAlignmentUnit(std::span<const std::uint8_t> boot) {
  return Be16(boot, 50) * Byte(boot, 57);
}

// The hidden area comes off first, so bins, maximum and ratios apply to what is left; the total
// then adds it back. Use out after kOk alone, as an error can leave it partly filled.
PiaPlanResult PlanPiaLayout(const PiaPlanInput& in, PiaLayout& out) {
  out = PiaLayout{};
  std::uint64_t b = in.user_sectors;
  std::uint64_t h = 0;
  if (in.hidden_area) {
    h = static_cast<std::uint64_t>(std::max(in.hidden_mib, 0)) * kSectorsPerMiB;
    if (h == 0 || b < h) return PiaPlanResult::kHiddenAreaInvalid;
    out.hidden = h;
    b -= h;
  }
  ApplyCapacityType(in, b, out);
  out.total = b + h;
  if (in.hidden_area && out.total > in.user_sectors) return PiaPlanResult::kExceedsDrive;
  // This check is what allows WritePiaLayout to narrow the values to 32 bits.
  if (out.total > std::numeric_limits<std::uint32_t>::max()) return PiaPlanResult::kTooLarge;
  if (const PiaPlanResult r = PlanLuns(in, b, out); r != PiaPlanResult::kOk) return r;
  // The hidden area starts right where the LUN area ends.
  if (in.hidden_area) out.hidden_offset = b;
  return PiaPlanResult::kOk;
}

void WritePiaLayout(const PiaLayout& layout, PIARecord& pia) {
  // Every value is at most the total, which the plan keeps within 32 bits.
  auto put = [](BigEndian32& field, std::uint64_t v) { field.Set(static_cast<std::uint32_t>(v)); };
  if (layout.lun_fields) {
    put(pia.dwTotalCapacity, layout.total);
    for (std::size_t i = 0; i < 4; ++i) {
      put(pia.dwLunCapacity[i], layout.lun_capacity[i]);
      put(pia.dwLunLBAOffset[i], layout.lun_offset[i]);
    }
  }
  // Written even when 0, which clears an old capacity, while the old offset stays in place.
  put(pia.dwHiddenCapacity, layout.hidden);
  if (layout.hidden != 0) put(pia.dwHiddenLBAOffset, layout.hidden_offset);
}

bool WritePiaSecurity(const PiaSecurityTexts& texts, PIARecord& pia) {
  pia.PwdRetryTimes = RetryTimes(texts.retry_times);
  pia.SecurityFlags = static_cast<std::uint8_t>(0x02 | (texts.password.empty() ? 0x01 : 0x00));
  // Retry count and flags are already changed when this fails, so the caller must not store the
  // record after false.
  if (!PutAnsiField(texts.password, pia.Password)) return false;
  PutAnsiField(texts.username, pia.Username);
  PutAnsiField(texts.hint, pia.PwdHint);
  return true;
}

}  // namespace qv::device
