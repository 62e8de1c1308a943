#include "boot_buffer_builder.h"

#include <algorithm>
#include <vector>

namespace dginit_k641::testing {
namespace {

constexpr std::size_t kZoneGapPlace = 0x400;
constexpr std::size_t kFreeQueuePlace = 0x500;
constexpr std::uint8_t kBootDataSectors = 46;

}  // namespace

std::size_t BootBufferPlace(std::size_t entry) {
  switch (entry) {
    case qv::kBootEntryBootInfo: return 0;
    case qv::kBootEntryZoneGap: return kZoneGapPlace;
    case qv::kBootEntryFreeQueue: return kFreeQueuePlace;
    default: return qv::device::BootSectionPlace(entry - qv::kBootEntryUserPage);
  }
}

std::unique_ptr<HostBootBuffers> BuildBootBuffers(std::span<const std::uint8_t> raw) {
  auto host = std::make_unique<HostBootBuffers>();
  if (!qv::device::ArrangeBootData(raw, host->layout)) return nullptr;
  std::copy(host->layout.work.begin(), host->layout.work.end(), host->copy.begin());
  for (std::size_t e = 0; e < qv::kBootBufferEntryCount; ++e) {
    host->group0[e] = host->image() + BootBufferPlace(e);
    host->group1[e] = host->copy.data() + BootBufferPlace(e);
  }
  host->group1[qv::kBootEntrySeedTable] = host->group0[qv::kBootEntrySeedTable];
  host->group1[qv::kBootEntryRemapTable] = host->group0[qv::kBootEntryRemapTable];
  host->group1[qv::kBootEntryDieRetry0] = nullptr;
  host->group1[qv::kBootEntryDieRetry1] = nullptr;
  return host;
}

std::unique_ptr<HostBootBuffers> BuildBootBuffers(sim::ScsiTarget& drive) {
  std::vector<std::uint8_t> raw(kBootDataSectors * 512u);
  const std::array<std::uint8_t, 10> cdb = {0xE0, 0x22, 0, 0, 0, 0, 0, 0, kBootDataSectors, 0};
  const sim::ScsiReply reply = drive.Execute(cdb, sim::DataDirection::kIn, raw, 20);
  if (!reply.completed || reply.status != 0 || reply.transferred != raw.size()) return nullptr;
  return BuildBootBuffers(raw);
}

}  // namespace dginit_k641::testing
