// Checking the controller's boot data and laying it out for the device.
#include <algorithm>
#include <cstring>

#include "device/flash_geometry.h"

namespace qv::device {
namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kSectionsStart = 2048;
constexpr std::size_t kFirstSizeByte = 260;
// Largest size (sectors) of each section; the fixed places follow from them.
constexpr std::array<std::uint8_t, kBootSectionCount> kMaxSectors = {16, 4, 5, 2, 1, 1, 4, 1, 4, 4};
constexpr std::array<std::uint8_t, kBootSectionCount> kMinSectors = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// A page ((byte 58 + 1) x 512 bytes) must hold the 512-byte header and the
// 1,024-byte CIS written after it, and fit the 16-bit length of a page transfer.
constexpr std::uint8_t kMinPageSectorByte = 2;
constexpr std::uint8_t kMaxPageSectorByte = 0xFFFF / kSector - 1;

constexpr std::size_t kEngineUnsetSizes = 8;  // size bytes 268 and 269 on

// The size of section `i`; the engine leaves its last two unset (0xFF) when empty.
std::uint8_t SectionSize(ConstSpan raw, std::size_t i, BootDataForm form) {
  const std::uint8_t size = raw[kFirstSizeByte + i];
  if (form == BootDataForm::kEngine && i >= kEngineUnsetSizes && size == 0xFF) return 0;
  return size;
}

bool LimitsHold(ConstSpan raw, BootDataForm form) {
  if (raw[0] < 1 || raw[0] > 15) return false;  // the card mode
  if (raw[58] < kMinPageSectorByte || raw[58] > kMaxPageSectorByte) return false;
  if (raw[256] == 0 || raw[258] != 2 || raw[259] < 1 || raw[259] > 2) return false;
  for (std::size_t i = 0; i < kBootSectionCount; ++i) {
    const std::uint8_t size = SectionSize(raw, i, form);
    if (size < kMinSectors[i] || size > kMaxSectors[i]) return false;
  }
  return true;
}

// Sizes in sectors; an optional section whose presence bit is clear takes none.
std::array<std::size_t, kBootSectionCount> SectionSizes(ConstSpan boot, BootDataForm form) {
  std::array<std::size_t, kBootSectionCount> size{};
  for (std::size_t i = 0; i < kBootSectionCount; ++i) size[i] = SectionSize(boot, i, form);
  if (form == BootDataForm::kStation && !(boot[32] & 0x08)) size[2] = 0;
  if (!(boot[35] & 0x02)) size[3] = size[4] = 0;
  if (!(boot[61] & 0x40)) size[5] = 0;
  if (!(boot[61] & 0x80)) size[6] = 0;
  return size;
}

void BuildParams(ConstSpan boot, std::array<std::uint8_t, kBootParamRecordBytes>& params) {
  for (std::size_t i = 0; i < 9; ++i) {
    const auto value = static_cast<std::uint16_t>((boot[224 + 2 * i] << 8) | boot[225 + 2 * i]);
    std::memcpy(params.data() + 2 * i, &value, 2);  // host order
  }
  std::copy_n(boot.begin() + 250, 9, params.begin() + 18);
}

}  // namespace

std::size_t BootSectionPlace(std::size_t section) {
  std::size_t place = kSectionsStart;
  for (std::size_t i = 0; i < section && i < kBootSectionCount; ++i)
    place += kMaxSectors[i] * kSector;
  return place;
}

bool ArrangeBootData(ConstSpan raw, BootDataCopy& out, BootDataForm form) {
  if (raw.size() < kBootWorkAreaBytes || !LimitsHold(raw, form)) return false;
  out.boot.fill(0xFF);
  out.work.fill(0xFF);
  std::copy_n(raw.begin(), kBootDataBytes, out.boot.begin());
  std::copy_n(raw.begin(), kSectionsStart, out.work.begin());  // first 1,024 and both tables
  const auto sizes = SectionSizes(out.boot, form);
  std::size_t from = kSectionsStart;
  for (std::size_t i = 0; i < kBootSectionCount; ++i) {
    const std::size_t bytes = sizes[i] * kSector;
    std::copy_n(raw.begin() + from, bytes, out.work.begin() + BootSectionPlace(i));
    from += bytes;
  }
  BuildParams(out.boot, out.params);
  return true;
}

}  // namespace qv::device
