// CK641A: the re-MP refresh of the block bitmap a produced drive holds. The
// bitmap lies in the bitmap blocks of two lists of the boot data, page by page
// (a 512-byte header with 0x87 and the page index, then the data); it is read
// from the first list whose first page is valid, the bad-block lists of the
// first CIS block are added, and it is written back to both lists with a
// read-back check, moving a block that fails on to a later block number.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/byte_order.h"
#include "device/bitmap_blocks.h"
#include "device/k641a.h"

namespace qv::device {
namespace {

constexpr std::size_t kBitmapList1 = 272;
constexpr std::size_t kBitmapList2 = 280;
constexpr std::size_t kEntriesPerList = 4;
constexpr std::uint8_t kCisBlockId = 0x97;
constexpr std::size_t kBadInfoPageBytes = 1536;
constexpr std::size_t kBadInfoData = 1024;
constexpr std::uint16_t kMaxBadListEntries = 128;
constexpr std::size_t kHeaderFlagByte = 18;
constexpr std::uint8_t kHeaderInvalidBit = 0x04;

// Where the bitmap pages lie and how big they are, from the boot data.
struct PageGeometry {
  int ways = 0;              // W
  std::uint32_t per_block = 0;  // K
  std::size_t data = 0;      // D
  std::size_t header = 0;    // H
  int pages = 0;             // T
  int blocks = 0;            // N
  std::uint8_t read_mode = 0;
  std::uint8_t erase_mode = 0;
};

PageGeometry GeometryOf(std::span<const std::uint8_t> b, int card_mode) {
  PageGeometry g;
  g.ways = GetCEWayCount(card_mode);
  const bool flag38 = (b[38] & 0x01) != 0;
  if (g.ways > 0) g.per_block = flag38 ? Be16(&b[54]) / g.ways : Be16(&b[66]);
  g.data = std::size_t{b[72]} * kSectorBytes;
  g.header = std::size_t{b[58]} * kSectorBytes;
  g.pages = b[289];
  g.blocks = std::min<int>(b[288], kEntriesPerList);
  g.read_mode = flag38 ? 1 : 0;
  const std::uint8_t family = b[32] >> 4;
  g.erase_mode = (family == 4 || family == 5) ? 1 : 0;
  return g;
}

// Bytes of bitmap page n: D, the last page what remains of S; never past S.
std::size_t PageShare(const PageGeometry& g, std::size_t n, std::size_t s) {
  const std::size_t at = n * g.data;
  return at >= s ? 0 : std::min(g.data, s - at);
}

}  // namespace

// The geometry is usable when a page read holds the header after the data and
// the data fit a page.
static bool Usable(const PageGeometry& g, const DeviceIo& io) {
  return g.ways > 0 && g.per_block > 0 && g.data > 0 && g.data <= g.header && io.page_buffer &&
         io.page_length >= g.header + kSectorBytes && io.page_length <= 0xFFFF;
}

int CK641A::FindValidBitmapGroup() {
  LoadInitEntry();
  const DeviceIo io = Io();
  const PageGeometry g = GeometryOf(m_BootData, m_nCardMode);
  if (!io.page_buffer || io.page_length < g.header + kSectorBytes || io.page_length > 0xFFFF)
    return 0;
  for (int list = 0; list < 2; ++list) {
    const std::size_t at = list == 0 ? kBitmapList1 : kBitmapList2;
    const _VX_MODE_ADDRESS_K641 address{m_BootData[at], m_BootData[at + 1], 0, 0, 0, 0, 0};
    std::uint8_t* page = nullptr;
    if (ReadVXPageData(io, static_cast<std::uint16_t>(io.page_length), address, g.read_mode,
                       &page) != 1)
      continue;
    if (page[g.header] == kBitmapBlockId && (page[g.header + kHeaderFlagByte] & kHeaderInvalidBit) == 0)
      return list;
  }
  return 0;
}

bool CK641A::ReadBitmapPages(int list, std::span<std::uint8_t> out, bool go_on, bool* any_failed) {
  const DeviceIo io = Io();
  const PageGeometry g = GeometryOf(m_BootData, m_nCardMode);
  if (!Usable(g, io)) {
    if (any_failed) *any_failed = true;
    return false;
  }
  bool failed = false;
  const std::size_t base = list == 0 ? kBitmapList1 : kBitmapList2;
  for (int j = 0; j < g.blocks; ++j) {
    const std::size_t at = base + 2 * j;
    for (std::uint32_t k = 0; k < g.per_block; ++k) {
      const std::size_t n = j * std::size_t{g.per_block} + k;
      if (n >= static_cast<std::size_t>(g.pages)) break;
      _VX_MODE_ADDRESS_K641 address{m_BootData[at], m_BootData[at + 1], 0, 0, 0, 0, 0};
      address.Page = static_cast<std::uint16_t>(k * g.ways);
      std::uint8_t* page = nullptr;
      if (ReadVXPageData(io, static_cast<std::uint16_t>(io.page_length), address, g.read_mode,
                         &page) != 1 ||
          page[g.header] != kBitmapBlockId || IsPageReadStatusOK(io) != 1) {
        failed = true;
        if (!go_on) return false;
        break;  // on to the next block
      }
      std::copy_n(page, PageShare(g, n, out.size()), out.begin() + n * g.data);
    }
  }
  if (any_failed) *any_failed = failed;
  return !failed;
}

bool CK641A::MergeCisBadLists(std::span<std::uint8_t> bitmap) {
  const DeviceIo io = Io();
  const PageGeometry g = GeometryOf(m_BootData, m_nCardMode);
  BitmapShape shape{g.ways, m_BootData[33] & 0x07, GetTotalZones(m_BootData)};
  std::vector<std::uint8_t> page(kBadInfoPageBytes);
  auto read = [&](std::uint16_t number) {
    std::fill(page.begin(), page.end(), 0);
    const _VX_MODE_ADDRESS_K641 address{m_BootData[336], m_BootData[337], number, 0, 0, 0, 0};
    return ReadVXPageDataTo(io, kBadInfoPageBytes, address, g.read_mode, page) == 1 &&
           page[kBadInfoData] == kCisBlockId && IsPageReadStatusOK(io) == 1;
  };
  if (!read(1)) return false;
  const std::uint16_t counts[2] = {Be16(&page[770]), Be16(&page[772])};
  if (counts[0] > kMaxBadListEntries || counts[1] > kMaxBadListEntries) return false;
  for (int list = 0; list < 2; ++list) {
    if (!read(static_cast<std::uint16_t>(2 + list))) return false;
    for (std::uint16_t e = 0; e < counts[list]; ++e)
      if (!MergeBadListEntry(bitmap, Be16(&page[8 * e + 1]), m_BootData[0] >= 4, shape))
        return false;
  }
  return true;
}

int CK641A::ReadDriveBitmap(std::uint8_t* bitmap, std::size_t bytes) {
  if (!bitmap || m_BootData[kBitmapList1] == 0xFF || m_BootData[kBitmapList2] == 0xFF) return 0;
  const std::span<std::uint8_t> out(bitmap, bytes);
  if (!ReadBitmapPages(FindValidBitmapGroup(), out, false, nullptr)) return 0;
  return MergeCisBadLists(out) ? 1 : 0;
}

void CK641A::MarkBitmapBlockBad(std::uint8_t* bitmap, std::size_t bytes, std::uint8_t zone,
                                std::uint8_t block) {
  if (!bitmap) return;
  const BitmapShape shape{GetCEWayCount(m_nCardMode), m_BootData[33] & 0x07,
                          GetTotalZones(m_BootData)};
  MarkBlockBad({bitmap, bytes}, zone, block, GetPlaneCount(m_nCardMode), shape);
}

bool CK641A::WriteBitmapBlockPages(std::uint8_t zone, std::uint8_t block, int entry,
                                   std::span<const std::uint8_t> bitmap) {
  ForgetReadBitmap();
  const DeviceIo io = Io();
  const PageGeometry g = GeometryOf(m_BootData, m_nCardMode);
  const _VX_MODE_ADDRESS_K641 base{zone, block, 0, 0, 0, 0, 0};
  if (EraseVXBlock(io, base, g.erase_mode) != 1) return false;
  std::vector<std::uint8_t> write(io.page_length), back(io.page_length);
  for (std::uint32_t k = 0; k < g.per_block; ++k) {
    const std::size_t n = entry * std::size_t{g.per_block} + k;
    if (n >= static_cast<std::size_t>(g.pages)) break;
    const std::size_t share = PageShare(g, n, bitmap.size());
    std::fill(write.begin(), write.end(), 0);
    write[0] = kBitmapBlockId;
    write[1] = static_cast<std::uint8_t>(k);
    std::copy_n(bitmap.begin() + std::min(n * g.data, bitmap.size()), share,
                write.begin() + kSectorBytes);
    _VX_MODE_ADDRESS_K641 address = base;
    address.Page = static_cast<std::uint16_t>(k * g.ways);
    if (WriteVXPageData(io, write, g.read_mode, address) != 1) return false;
    std::fill(back.begin(), back.end(), 0);
    std::uint8_t* page = nullptr;
    if (ReadVXPageData(io, static_cast<std::uint16_t>(io.page_length), address, g.read_mode,
                       &page) != 1)
      return false;
    std::copy_n(page, share, back.begin());
    if (page[g.header] != kBitmapBlockId || (page[g.header + kHeaderFlagByte] & kHeaderInvalidBit) ||
        !std::equal(back.begin(), back.begin() + share, write.begin() + kSectorBytes))
      return false;
  }
  return true;
}

int CK641A::RewriteBitmapBlocks(std::uint8_t* bitmap, std::size_t bytes) {
  if (!bitmap || m_BootData[kBitmapList1] == 0xFF || m_BootData[kBitmapList2] == 0xFF) return 0;
  const DeviceIo io = Io();
  const PageGeometry g = GeometryOf(m_BootData, m_nCardMode);
  // Zero divisors of the bit arithmetic are refused before anything is read.
  if (!Usable(g, io) || (m_BootData[33] & 0x07) == 0 || GetTotalZones(m_BootData) == 0) return 0;
  std::vector<std::uint8_t> stored(bytes, 0);
  bool failed = false;
  ReadBitmapPages(FindValidBitmapGroup(), stored, true, &failed);
  if (failed) return 0;
  for (std::size_t i = 0; i < bytes; ++i) bitmap[i] |= stored[i];
  const std::span<const std::uint8_t> merged(bitmap, bytes);
  unsigned moved = 0;  // failures so far, over both lists
  for (std::size_t base : {kBitmapList1, kBitmapList2}) {
    for (int j = 0; j < g.blocks; ++j) {
      const std::size_t at = base + 2 * j;
      for (;;) {
        // The block number may not wrap past the zone: the retries end there.
        if (m_BootData[at + 1] + moved > 0xFF) return 0;
        m_BootData[at + 1] = static_cast<std::uint8_t>(m_BootData[at + 1] + moved);
        if (WriteBitmapBlockPages(m_BootData[at], m_BootData[at + 1], j, merged)) break;
        MarkBitmapBlockBad(bitmap, bytes, m_BootData[at], m_BootData[at + 1]);
        ++moved;
      }
    }
  }
  return 1;
}

}  // namespace qv::device
