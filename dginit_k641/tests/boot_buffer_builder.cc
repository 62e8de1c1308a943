/*
 * Turns a drive's boot data into the image and pointer arrays that engine tests use. One builder
 * reads the data from a simulated drive and passes it to the other, which arranges it into an
 * image, copies that image and points both groups at fixed places. DescribeDrive works earlier,
 * patching raw bytes so that they describe a given flash.
 */
#include "boot_buffer_builder.h"

#include <algorithm>
#include <vector>

namespace dginit_k641::testing {
namespace {

constexpr std::size_t kZoneGapPlace = 0x400;
constexpr std::size_t kFreeQueuePlace = 0x500;
// 4 sectors for the first two sections plus at most 42 for the ten sized ones.
constexpr std::uint8_t kBootDataSectors = 46;

}  // namespace

void DescribeDrive(std::span<std::uint8_t> raw, const sim::FlashProfile& p, const SectionSizes& sizes) {
  // A view over `raw`, so each setter writes into the caller's bytes; `raw` must hold at least
  // kBootInfoBytes.
  const qv::BootInfo b(std::span<std::uint8_t, qv::kBootInfoBytes>(raw.data(), qv::kBootInfoBytes));
  b.bCardMode(1);
  std::copy_n(p.flash_id.begin(), 6, b.FlashID().begin());
  // One low bit per CE: ce_count 2 gives 0x03.
  b.bCEMask(static_cast<std::uint8_t>((1u << p.ce_count) - 1));
  b.FSPlane(p.planes);
  b.wPagePerBlock(p.pages_per_block);
  b.bSectorPerPage(p.page_sectors);
  b.TotalECCSectorNum(23);
  b.SectionSize()[0] = 2;
  b.SectionSize()[1] = 2;
  // The first two sizes are fixed above, so sizes[i] lands in SectionSize()[i + 2].
  std::copy(sizes.begin(), sizes.end(), b.SectionSize().begin() + 2);
  b.bmEnbadColumn(sizes[2] != 0);
  b.bmRetryExtraCode(sizes[3] != 0 || sizes[4] != 0);
  b.ExtBiCSSeed(sizes[5] != 0);
  b.ExtBiCSRemap(sizes[6] != 0);
}

std::size_t BootBufferPlace(std::size_t entry) {
  switch (entry) {
    case qv::kBootEntryBootInfo: return 0;
    case qv::kBootEntryZoneGap: return kZoneGapPlace;
    case qv::kBootEntryFreeQueue: return kFreeQueuePlace;
    // Sized sections count from the user page entry: entry 5 is section 2, at 0x3000.
    default: return qv::device::BootSectionPlace(entry - qv::kBootEntryUserPage);
  }
}

std::unique_ptr<HostBootBuffers> BuildBootBuffers(std::span<const std::uint8_t> raw, qv::device::BootDataForm form) {
  auto host = std::make_unique<HostBootBuffers>();
  if (!qv::device::ArrangeBootData(raw, host->layout, form)) return nullptr;
  // Copied only after arranging, so both groups start equal and later edits to one record leave
  // the other alone.
  std::copy(host->layout.work.begin(), host->layout.work.end(), host->copy.begin());
  for (std::size_t e = 0; e < qv::kBootBufferEntryCount; ++e) {
    host->group0[e] = host->image() + BootBufferPlace(e);
    host->group1[e] = host->copy.data() + BootBufferPlace(e);
  }
  // These replace pointers the loop has set, so they must follow it; a write to either table shows
  // through both groups.
  host->group1[qv::kBootEntrySeedTable] = host->group0[qv::kBootEntrySeedTable];
  host->group1[qv::kBootEntryRemapTable] = host->group0[qv::kBootEntryRemapTable];
  host->group1[qv::kBootEntryDieRetry0] = nullptr;
  host->group1[qv::kBootEntryDieRetry1] = nullptr;
  return host;
}

std::unique_ptr<HostBootBuffers> BuildBootBuffers(sim::ScsiTarget& drive, qv::device::BootDataForm form) {
  std::vector<std::uint8_t> raw(kBootDataSectors * 512u);
  const std::array<std::uint8_t, 10> cdb = {0xE0, 0x22, 0, 0, 0, 0, 0, 0, kBootDataSectors, 0};
  const sim::ScsiReply reply = drive.Execute(cdb, sim::DataDirection::kIn, raw, 20);
  // A short transfer counts as failure too: all 23,552 bytes must arrive.
  if (!reply.completed || reply.status != 0 || reply.transferred != raw.size()) return nullptr;
  return BuildBootBuffers(raw, form);
}

}  // namespace dginit_k641::testing
