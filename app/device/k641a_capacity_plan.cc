// CK641A: the capacity planning step of the init and re-MP flows (capacity
// type, log queue, free-queue counts) and the capacity minimum test.
#include <algorithm>

#include "device/k641a.h"
#include "settings/didero_setting.h"

namespace qv::device {
namespace {

// Sizes the queues in the boot data and tests whether the good blocks suffice for the requested
// capacity. The capacity type of the settings steers both: planning sets the flag in byte 102,
// then the queue counts, and for types 1, 3 and 4 asks for the target block count last. The
// minimum test reads big-endian fields of the same boot data, so they must be filled before it
// runs.
constexpr std::uint16_t kMaxFreeQueue = 384;

std::uint16_t Be16(const std::array<std::uint8_t, kBootDataBytes>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void PutBe16(std::array<std::uint8_t, kBootDataBytes>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

}  // namespace

void CK641A::SetFreeQueueCounts() {
  const auto& option = m_pSettings->DIDeroOption;
  PutBe16(m_BootData, 82, m_CISInfo[52]);
  m_BootData[84] = static_cast<std::uint8_t>(m_wHiddenBlockCount);
  if (option.ForceLogQ == 1) {
    // A zero in the settings means "keep the default" taken from the CIS and the hidden block
    // count above.
    if (option.HiddenQ != 0) PutBe16(m_BootData, 82, option.HiddenQ);
    if (option.DataQ != 0) m_BootData[84] = option.DataQ;
    // These two land in m_CISInfo. BuildCISPartNo replaces its first 64 bytes, so running it
    // afterwards would drop them.
    if (option.LogNum != 0) m_CISInfo[18] = option.LogNum;
    if (option.Zone0Log != 0) m_CISInfo[19] = option.Zone0Log;
  }
  const int sum = Be16(m_BootData, 82) + m_BootData[84];
  // Only the total is capped: 300 + 100 is stored as 384, while bytes 82 to 84 keep 300 and 100.
  PutBe16(m_BootData, 80, static_cast<std::uint16_t>(std::min<int>(sum, kMaxFreeQueue)));
}

void CK641A::PrepareCapacityInfo() {
  const std::uint8_t type = m_pSettings->CapacitySetting.Type;
  if (type == 0 || type == 2) {
    m_BootData[102] = 0;
    SetFreeQueueCounts();
  } else if (type == 1 || type == 3 || type == 4) {
    m_BootData[102] = m_pSettings->DIDeroOption.ForceLogQ != 1 ? 1 : 0;
    SetFreeQueueCounts();
    GetTargetCapacityBlocks();
  }
}

int CK641A::CheckCapacityMinimum() {
  const std::uint8_t type = m_pSettings->CapacitySetting.Type;
  if (type == 2) return 1;
  // Bit 0x08 of byte 38 picks which page count applies. With 256 pages, 16 sectors and 4000 good
  // blocks, the product is 16384000 sectors, and the shift by 11 turns it into 8000 megabytes.
  const std::uint32_t pages = (m_BootData[38] & 0x08) ? Be16(m_BootData, 54) : Be16(m_BootData, 52);
  const std::uint32_t sectors = m_BootData[57];
  const std::int32_t good = Be16(m_BootData, 98);
  // Types 1 and 4 compare block counts directly; an exact match passes.
  if (type == 1 || type == 4) return m_nCapacityBlocks <= good ? 1 : 0;
  if (type != 3) return 1;
  // Megabytes, counted in 64 bits: the product of three 16- and 8-bit values
  // does not fit 32 bits on large flash.
  const std::uint64_t capacity = (std::uint64_t{static_cast<std::uint32_t>(good)} * sectors * pages) >> 11;
  const auto& partition = m_pSettings->PartitionSetting;
  const std::int64_t minimum = m_pSettings->CapacitySetting.Min;
  if (partition.EnableHiddenArea != 0) {
    // The hidden area comes on top of the minimum, and the sum is made in 64 bits so that it
    // cannot wrap.
    const std::uint64_t wanted = static_cast<std::uint32_t>(m_pSettings->CapacitySetting.Min) +
                                 std::uint64_t{static_cast<std::uint32_t>(partition.HiddenAreaSize)};
    return wanted <= capacity ? 1 : 0;
  }
  return minimum <= static_cast<std::int64_t>(capacity) ? 1 : 0;
}

}  // namespace qv::device
