// CK641A: the init-0 image, run once per unit (dies of the flash times the CEs
// that carry the first CE's ID); each successful run leaves one 512-byte page
// at 0x1600, and units whose run failed take the next page read.
#include <algorithm>
#include <array>
#include <vector>

#include "device/k641a.h"
#include "device/unified_bin.h"
#include "device/vendor_commands.h"

namespace qv::device {
namespace {

constexpr std::uint8_t kEntryInit0 = 11;
constexpr std::uint16_t kInit0PageAddress = 0x1600;
constexpr std::size_t kMaxUnits = 255;

// ceil(P / Q) x CEs; 0 when Q is 0 or the count does not fit a byte.
std::size_t Init0Units(const CardModeTable& table, int ces) {
  const std::uint32_t p = Le32(table.Params.ZoneCount);
  const std::uint32_t q = Le32(table.Params.ZoneValue2);
  if (q == 0) return 0;
  const std::uint64_t units = (std::uint64_t{p} + q - 1) / q * static_cast<std::uint64_t>(ces);
  return units <= kMaxUnits ? static_cast<std::size_t>(units) : 0;
}

}  // namespace

bool CK641A::RunInit0Unit(std::span<const std::uint8_t> image, std::uint8_t unit,
                          std::span<std::uint8_t, kSectorBytes> page) {
  InitCodeExecParam param{};
  param.Extra7 = unit;
  const auto sectors = static_cast<std::uint8_t>((image.size() + kSectorBytes - 1) / kSectorBytes);
  if (ExecuteKeepingPortTag(kInitCodeAddress9000, param, image, sectors,
                            static_cast<std::uint16_t>(m_nScsiTimeout)) != 1)
    return false;
  ReadMemory(page, kSectorBytes, Io(), kInit0PageAddress, kMemorySpaceWorking);
  return true;
}

int CK641A::LoadInit0(std::span<std::uint8_t> out) {
  std::uint32_t offset = 0, size = 0;
  if (out.data() == nullptr || !FindInitCodeEntry(kEntryInit0, &offset, &size)) return 0;
  const std::size_t units = Init0Units(*m_pCardModeTable, CountCEsWithFirstID(m_IDPage));
  // Counts a byte cannot hold are refused, as are images a command cannot carry.
  if (units == 0 || size > kMaxInitImageBytes)
    return 0;
  std::vector<std::uint8_t> image(size, 0xFF);
  if (ReadBinFile(static_cast<std::uint8_t>(m_nPort), ContainerPath(), offset, image) != 1)
    return 0;
  std::vector<std::uint8_t> result(units * kSectorBytes, 0xFF);
  std::array<std::uint8_t, kSectorBytes> page;
  page.fill(0xFF);
  std::size_t pending_from = units;  // first unit waiting for a page; `units`: none
  for (std::size_t i = 0; i < units; ++i) {
    if (!RunInit0Unit(image, static_cast<std::uint8_t>(i), page)) {
      pending_from = std::min(pending_from, i);
      continue;
    }
    for (std::size_t u = std::min(pending_from, i); u <= i; ++u)
      std::copy(page.begin(), page.end(), result.begin() + u * kSectorBytes);
    pending_from = units;
  }
  for (std::size_t u = pending_from; u < units; ++u)
    std::copy(page.begin(), page.end(), result.begin() + u * kSectorBytes);
  std::copy_n(result.begin(), std::min(result.size(), out.size()), out.begin());
  return 1;
}

}  // namespace qv::device
