// Checking the boot table lengths and packing the boot work area.
#include "device/boot_buffer.h"

#include <algorithm>
#include <string_view>

#include "platform/debug_output.h"
#include "platform/format.h"

namespace qv::device {
namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kFirstLength = 258;
constexpr std::size_t kTablesStart = 2048;
// The first two lengths must both be 2 sectors, which is exactly the 2,048 bytes before
// kTablesStart, so packing starts at the third length.
constexpr std::size_t kPackedTables = 10;  // the tables from the user page table on

using Lengths = std::array<std::uint8_t, kBootLengthCount>;

// Returns false in every case, so a failed check can trace and give its result in one expression.
bool Reject(std::u16string_view format, int value) {
  platform::OutputDebugText(platform::Format(format, value));
  return false;
}

bool Require(bool holds, std::u16string_view format, int value) {
  return holds || Reject(format, value);
}

// The checks in the controller's order; the first failure is traced.
bool LengthsAccepted(std::span<const std::uint8_t, kBootDataBytes> boot, const Lengths& len) {
  if (boot[256] == 0)
    return Reject(u"[ArrangeBootBuffer].bTotalECCSectorNum(%d) ILLEGAL !!", boot[256]);
  const bool bad_column = boot[32] & 0x08;
  const bool read_retry = boot[35] & 0x02;
  const bool seed = boot[61] & 0x40;
  const bool remap = boot[61] & 0x80;
  // The && chain stops at the first failure, so one message is traced. Oversized lengths arrive
  // here already as 0, and that 0 is the value shown. A table whose presence bit is clear may have
  // any length within its maximum, and is still packed with it.
  return Require(len[0] == 2, u"[ArrangeBootBuffer].Boot Info Length(%d Sector(s)) Error\n",
                 len[0]) &&
         Require(len[1] == 2,
                 u"[ArrangeBootBuffer].Zone Gap Index + Hidden FreeQ Length(%d Sector(s)) Error\n",
                 len[1]) &&
         Require(len[2] != 0, u"[ArrangeBootBuffer].User Page Length(%d Sector(s)) Error\n",
                 len[2]) &&
         Require(len[3] != 0, u"[ArrangeBootBuffer].Strong Page Length(%d Sector(s)) Error\n",
                 len[3]) &&
         Require(!bad_column || len[4] == 5,
                 u"[ArrangeBootBuffer].Bad Column Length(%d Sector(s)) Error\n", len[4]) &&
         Require(!read_retry || len[5] == 2,
                 u"[ArrangeBootBuffer].Retry Code Length(%d Sector(s)) Error\n", len[5]) &&
         Require(!read_retry || len[6] == 1,
                 u"[ArrangeBootBuffer].Retry Table Length(%d Sector(s)) Error\n", len[6]) &&
         Require(!seed || len[7] == 1,
                 u"[ArrangeBootBuffer].Seed Table Length(%d Sector(s)) Error\n", len[7]) &&
         Require(!remap || len[8] == 4,
                 u"[ArrangeBootBuffer].Remap Table Length(%d Sector(s)) Error\n", len[8]);
}

}  // namespace

std::size_t ArrangeBootBuffer(std::span<const std::uint8_t, kBootDataBytes> boot_info,
                              std::span<std::uint8_t, kBootWorkAreaBytes> area,
                              std::span<std::uint8_t> destination) {
  Lengths len;
  for (std::size_t i = 0; i < kBootLengthCount; ++i) {
    const std::uint8_t value = boot_info[kFirstLength + i];
    // A user page length of 17 exceeds its maximum of 16, becomes 0 and is then rejected; an
    // oversized length in one of the last three entries just packs nothing.
    len[i] = value > kBootLengthMaxSectors[i] ? 0 : value;
  }
  if (!LengthsAccepted(boot_info, len)) return 0;
  std::size_t packed = kTablesStart;
  for (std::size_t i = 0; i < kPackedTables; ++i) packed += len[2 + i] * kSector;
  // The total is known before the first copy, which is what leaves both buffers untouched on
  // failure. With every table at its maximum it is 2,048 + 42 x 512 = 23,552 bytes.
  if (packed > destination.size()) {
    platform::OutputDebugText(platform::Format(
        u"[ArrangeBootBuffer].Boot Buffer Length(%d Byte(s)) Too Small for %d Byte(s)\n",
        static_cast<int>(destination.size()), static_cast<int>(packed)));
    return 0;
  }
  // This has to precede the next copy, which reads the boot information back out of the area.
  std::copy(boot_info.begin(), boot_info.end(), area.begin());
  std::copy_n(area.begin(), kTablesStart, destination.begin());
  std::size_t at = kTablesStart;
  for (std::size_t i = 0; i < kPackedTables; ++i) {
    const std::size_t bytes = len[2 + i] * kSector;
    // The source sits at a fixed place sized for maximum lengths, while the destination advances
    // by actual ones: after a 3-sector first table, the second is read from 10,240 and written at
    // 3,584.
    std::copy_n(area.begin() + BootSectionPlace(i), bytes, destination.begin() + at);
    at += bytes;
  }
  // Set after the head was copied, which would overwrite it; the area keeps the original count.
  destination[257] = kBootTableCountPacked;
  return packed;
}

}  // namespace qv::device
