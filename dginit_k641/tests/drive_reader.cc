/*
 * Works out from the boot information where the ISP and link-table blocks lie, and rebuilds the
 * link tables and zone information from raw native pages. The geometry functions only turn
 * BootInfo fields into sector, plane and block lists. The two readers then walk block, row and
 * plane in that order, keep the pages whose status header matches, and record disagreements in a
 * consistent flag instead of failing. Each walk runs inside one WithState call.
 */
#include "drive_reader.h"

#include <algorithm>
#include <map>

namespace dginit_k641::testing {

IspGeometry IspGeometryOf(qv::ConstBootInfo b, int copy) {
  IspGeometry g;
  g.sectors = b.bSectorPerPage();
  g.planes = b.VXPlane();
  g.pages_per_block = (b.bVX_Card_Mode()[0] & 0x01) != 0 ? b.wStrongPageNum() : b.wUserPageNum();
  const std::uint32_t n = b.bISPBlkNum();
  // With 3 blocks per copy, copy 1 takes entries 3 to 5. The second bound keeps a large block
  // count from running past the end of the list.
  for (std::uint32_t i = copy * n; i < copy * n + n && i < qv::ConstBootInfo::wISPBlkCount; ++i) {
    const std::uint16_t entry = b.wISPBlk(i);
    if ((entry >> 8) == 0xFF) break;
    g.blocks.push_back(entry);
  }
  return g;
}

}  // namespace dginit_k641::testing

// --- Link-table and zone information blocks ---------------------------------

namespace dginit_k641::testing {
namespace {

constexpr std::size_t kLinkPageBytes = 1024;
constexpr std::size_t kLastLinkBytes = 3072;
constexpr std::size_t kZonePageBytes = 1024;

// The 16 stored header bytes: `tag`, byte 1 `b1`, byte 5 `b5`, the rest zero.
bool HeaderIs(const sim::StatusSector& s, std::uint8_t tag, std::uint8_t b1 = 0, std::uint8_t b5 = 0) {
  if (s[0] != tag || s[1] != b1 || s[5] != b5) return false;
  // Byte 1 was compared above, so index 1 is left out here, and byte 5 is skipped because it may
  // hold a nonzero value.
  for (std::size_t i = 2; i < sim::kStoredHeaderBytes; ++i)
    if (i != 5 && s[i] != 0) return false;
  return true;
}

}  // namespace

LinkGeometry LinkGeometryOf(qv::ConstBootInfo b, const std::uint8_t* list) {
  LinkGeometry g;
  const bool whole_page = b.bmDummyWritePage() != 0 || (b.bFS_Card_Mode()[3] & 0x80) != 0;
  g.sectors = whole_page ? b.bVX_SectorPerPage() : b.bSectorPerPage();
  // A plane field of 0 counts as one, otherwise the reader would visit no plane at all.
  g.planes = whole_page ? 1 : std::max<std::uint32_t>(1, b.VXPlane());
  for (std::size_t j = 0; j < b.bLinkTblBlkNum() && j < qv::kFreeQueueEntries; ++j)
    g.blocks.push_back(static_cast<std::uint16_t>(list[2 * j] << 8 | list[2 * j + 1]));
  return g;
}

LinkTableBlocks ReadLinkTableBlocks(sim::Drive& drive, const LinkGeometry& g) {
  LinkTableBlocks out;
  drive.WithState([&](sim::DriveState& s) {
    // Reading pages moves the counters, so they are saved before the first read and put back after
    // the last, which keeps a test's own counts unaffected.
    const sim::NandCounters saved = s.nand.counters();
    const std::uint32_t rows = sim::CurrentMap(s).NativePagesPerBlock();
    std::vector<std::uint8_t> data(std::size_t{g.sectors} * 512);
    for (std::uint32_t k = 0; k < g.blocks.size(); ++k)
      for (std::uint32_t row = 0; row < rows; ++row)
        for (std::uint32_t plane = 0; plane < g.planes; ++plane) {
          sim::StatusSector status{};
          // An unreadable page is passed over without clearing the flag; the loss shows later only
          // if no other page carries its index.
          if (sim::ReadNativePage(s, g.blocks[k], row, plane * g.sectors, data, status) != sim::NandResult::kOk)
            continue;
          const std::uint8_t x = status[1];
          // The index is taken from the header itself, so the real test is byte 5: index 3 needs a
          // 4 there, and 0xFF wraps to 0.
          if (!HeaderIs(status, 0xB4, x, static_cast<std::uint8_t>(x + 1)) &&
              !HeaderIs(status, 0xB5, x, static_cast<std::uint8_t>(x + 1)))
            continue;
          out.copies[status[0] - 0xB4].pages.push_back({static_cast<std::uint8_t>(status[0] - 0xB4), x, k,
                                                        row * g.planes + plane, data});
        }
    s.nand.RestoreCounters(saved);
  });
  for (LinkTableCopy& copy : out.copies) {
    if (copy.pages.empty()) {
      copy.consistent = false;
      continue;
    }
    // The pointers stay valid because the pages vector no longer grows. As emplace never
    // overwrites, the earliest page in flash order stands for its index.
    std::map<std::uint8_t, const LinkPage*> first;
    std::map<std::uint8_t, std::uint32_t> entry_of;
    for (const LinkPage& p : copy.pages) {
      first.emplace(p.index, &p);
      if (!entry_of.emplace(p.index, p.entry).second && entry_of[p.index] != p.entry) copy.consistent = false;
    }
    // The map is sorted, so its last key is the highest index: with 0 to 4 found, pages 0 to 3
    // form the link part and page 4 is the last table.
    copy.link_pages = first.rbegin()->first;
    for (std::uint32_t x = 0; x < copy.link_pages; ++x) {
      const auto it = first.find(static_cast<std::uint8_t>(x));
      if (it == first.end()) {
        copy.consistent = false;
        // The filler holds the place of a missing page, so later pages keep their offsets.
        copy.link.insert(copy.link.end(), kLinkPageBytes, 0xFF);
        continue;
      }
      const std::vector<std::uint8_t>& d = it->second->data;
      copy.link.insert(copy.link.end(), d.begin(),
                       d.begin() + static_cast<std::ptrdiff_t>(std::min(kLinkPageBytes, d.size())));
    }
    const std::vector<std::uint8_t>& d = first.rbegin()->second->data;
    copy.last.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(std::min(kLastLinkBytes, d.size())));
  }
  return out;
}

ZoneInfoBlocks ReadZoneInfoBlocks(sim::Drive& drive, qv::ConstBootInfo b) {
  ZoneInfoBlocks out;
  std::vector<std::uint16_t> blocks;
  for (std::size_t i = 0; i < 4 && b.ZoneInfoBlk()[2 * i] != 0xFF; ++i)
    blocks.push_back(static_cast<std::uint16_t>(b.ZoneInfoBlk()[2 * i] << 8 | b.ZoneInfoBlk()[2 * i + 1]));
  const std::uint32_t sectors = b.bSectorPerPage();
  const std::uint32_t planes = std::max<std::uint32_t>(1, b.VXPlane());
  drive.WithState([&](sim::DriveState& s) {
    const sim::NandCounters saved = s.nand.counters();
    const std::uint32_t rows = sim::CurrentMap(s).NativePagesPerBlock();
    std::vector<std::uint8_t> data(std::size_t{sectors} * 512), plane0;
    const std::size_t keep = std::min(kZonePageBytes, data.size());
    for (std::uint32_t k = 0; k < blocks.size(); ++k)
      for (std::uint32_t row = 0; row < rows; ++row) {
        std::uint32_t tagged = 0;
        // Emptied for each row, so a row without a tagged plane 0 is never compared with the row
        // before it.
        plane0.clear();
        for (std::uint32_t plane = 0; plane < planes; ++plane) {
          sim::StatusSector status{};
          if (sim::ReadNativePage(s, blocks[k], row, plane * sectors, data, status) != sim::NandResult::kOk ||
              !HeaderIs(status, 0x96))
            continue;
          ++tagged;
          out.pages.push_back({k, row, plane});
          if (plane == 0) {
            plane0.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep));
            out.bytes.insert(out.bytes.end(), plane0.begin(), plane0.end());
          } else if (plane0.empty() || !std::equal(plane0.begin(), plane0.end(), data.begin())) {
            // Only the first 1024 bytes are compared with plane 0; differences further into the
            // page go unnoticed.
            out.consistent = false;
          }
        }
        // A row with no tagged plane is simply not a zone page, but one tagged plane out of two is
        // a mismatch. If nothing is tagged anywhere, the flag stays true and the lists are empty.
        if (tagged != 0 && tagged != planes) out.consistent = false;
      }
    s.nand.RestoreCounters(saved);
  });
  return out;
}

}  // namespace dginit_k641::testing
