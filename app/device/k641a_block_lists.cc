// CK641A: the drive's block bitmap read from its bitmap or boot blocks, and the
// block list and status map built from it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "device/byte_order.h"
#include "device/block_lists.h"
#include "device/device_trace.h"
#include "device/k641a.h"

namespace qv::device {
namespace {

constexpr std::uint8_t kBitmapBlockId = 0x87;  // header byte 0 of a bitmap page
constexpr std::size_t kBitmapFlagAfterId = 29;
constexpr std::size_t kZoneGapOffset = offsetof(CardModeParams, ZoneBadBlocks);
static_assert(kZoneGapOffset == 6188);

// What an entry's address needs besides the entry itself.
struct ChunkSource {
  const std::uint8_t* b = nullptr;       // the boot data copy (names the blocks)
  const std::uint8_t* device = nullptr;  // the device's boot data
  bool boot_blocks = false;              // B[35] bit 6
  std::uint8_t t = 0;                    // planes in use
  std::uint8_t w = 0;                    // 2^((card mode - 1) / 3)
  std::uint8_t m = 0;                    // B[38] bit 0
  bool cell_flag = false;                // the card-mode table's init flag is 1
};

// Address of entry `e` of list `g` for chunk `i`; false when the boot-block
// form has no defined address (a divisor of 0).
bool EntryAddress(const ChunkSource& s, std::size_t i, int g, int e,
                  _VX_MODE_ADDRESS_K641& address) {
  address = {};
  if (!s.boot_blocks) {
    const std::size_t at = 272 + 2 * (e + 4 * g);
    address.Zone = s.b[at];
    address.Block = s.b[at + 1];
    address.Page = static_cast<std::uint16_t>(((s.b[39] >> 5) & 0x07) * i);
    return true;
  }
  const std::size_t at = 304 + 2 * (e + 8 * g);
  const auto u = static_cast<std::uint16_t>(4 * s.b[at] + s.b[at + 1]);
  const std::uint8_t family = s.b[32] >> 4;
  const bool wide = ((family == 4 || family == 5 || family == 8) && s.cell_flag) || s.m == 1;
  const std::uint16_t q = Be16(s.device + (wide ? 54 : 52));
  const std::uint8_t per_page = s.device[253];
  if (s.t == 0 || per_page == 0 || s.w == 0 || q / s.w == 0) return false;
  const unsigned x = u / s.t;
  address.Zone = static_cast<std::uint8_t>(x / 256);
  address.Block = static_cast<std::uint8_t>(x % 256);
  const unsigned sectors = s.device[256];
  address.Page = static_cast<std::uint16_t>(((sectors + per_page - 1) / per_page) % (q / s.w));
  address.Sector = static_cast<std::uint8_t>(((s.t - 1) & u) * s.device[58]);
  return true;
}

// The bytes ReadBitMapFromBlocks reads its blocks and pages by: those of the
// boot data copy `b`, those of the device's boot data, the card mode and the
// card-mode table's init flag. Two reads with the same bytes read the same pages.
std::vector<std::uint8_t> BitmapSource(std::span<const std::uint8_t, kBootDataBytes> b,
                                       std::span<const std::uint8_t, kBootDataBytes> device,
                                       int card_mode, std::uint32_t init_flag) {
  std::vector<std::uint8_t> key;
  for (std::size_t at : {32, 34, 35, 38, 39, 58, 288}) key.push_back(b[at]);
  const bool boot_blocks = (b[35] & 0x40) != 0;
  for (int g = 0; g < 2; ++g)
    for (int e = 0; e < b[288]; ++e) {
      const std::size_t at = boot_blocks ? 304 + 2 * (e + 8 * g) : 272 + 2 * (e + 4 * g);
      key.push_back(b[at]);
      key.push_back(b[at + 1]);
    }
  for (std::size_t at : {39, 52, 53, 54, 55, 58, 253, 256}) key.push_back(device[at]);
  for (int shift = 0; shift < 32; shift += 8) {
    key.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(card_mode) >> shift));
    key.push_back(static_cast<std::uint8_t>(init_flag >> shift));
  }
  return key;
}

}  // namespace

void CK641A::ForgetReadBitmap() {
  m_ReadBitmap.source.clear();
  m_ReadBitmap.bits.reset();
}

int CK641A::ReadBitMapFromBlocks(std::uint8_t* bitmap, const std::uint8_t* boot) {
  if (!bitmap) return 0;
  std::array<std::uint8_t, kBootDataBytes> b;
  if (boot) std::copy_n(boot, kBootDataBytes, b.begin());
  else b = m_BootData;
  const std::size_t k = BitmapChunkBytes(b[34]);
  if (k == 0 || kBlockBitmapBytes % k != 0) return 0;
  LoadInitEntry();
  ChunkSource source;
  source.b = b.data();
  source.device = m_BootData.data();
  source.boot_blocks = (b[35] & 0x40) != 0;
  source.t = (m_BootData[39] >> 2) & 0x07;
  // Ways 1, 2 or 4 of a card mode 1..15; no card mode gives no boot-block address.
  source.w = m_nCardMode >= 1 && m_nCardMode <= 15
                 ? static_cast<std::uint8_t>(1u << ((m_nCardMode - 1) / 3))
                 : 0;
  source.m = b[38] & 0x01;
  source.cell_flag = Le32(m_pCardModeTable->InitFlag) == 1;
  const DeviceIo io = Io();
  const std::size_t read_length = k + kSectorBytes;
  const std::size_t id_at = std::size_t{b[58]} * kSectorBytes;
  // The read goes into the page buffer: nothing is read that it cannot hold.
  if (!io.page_buffer || read_length > io.page_length || id_at + kBitmapFlagAfterId >= read_length) {
    TraceDeviceMessage(u"[%d][ERROR][ReadBitMapFromBlocks].Page buffer too small !!\n", m_nPort);
    return 0;
  }
  const std::span<std::uint8_t> page(io.page_buffer, io.page_length);
  int taken = 0;
  for (std::size_t i = 0; i < kBlockBitmapBytes / k; ++i) {
    bool done = false;
    for (int g = 0; g < 2 && !done; ++g) {
      for (int e = 0; e < b[288] && !done; ++e) {
        _VX_MODE_ADDRESS_K641 address;
        if (!EntryAddress(source, i, g, e, address)) continue;
        if (ReadVXPageDataTo(io, static_cast<std::uint16_t>(read_length), address, source.m,
                             page) != 1)
          continue;
        if (page[id_at] != kBitmapBlockId || IsPageReadStatusOK(io) != 1 ||
            (page[id_at + kBitmapFlagAfterId] & 0x01) != 0)
          continue;
        std::copy_n(page.begin(), k, bitmap + i * k);
        done = true;
        ++taken;
      }
    }
  }
  return taken > 0 ? 1 : 0;
}

int CK641A::GetAllBlocksStatus(const std::uint8_t* bitmap, std::uint8_t* status_map,
                               std::uint8_t* block_list, std::int32_t* good, std::int32_t* bad,
                               std::int32_t* gap) {
  return GetAllBlocksStatus(bitmap, status_map, block_list, good, bad, gap, nullptr, nullptr,
                            nullptr, nullptr, nullptr);
}

int CK641A::GetAllBlocksStatus(const std::uint8_t* bitmap, std::uint8_t* status_map,
                               std::uint8_t* block_list, std::int32_t* good, std::int32_t* bad,
                               std::int32_t* gap, std::int32_t* raw_good, std::int32_t* raw_bad,
                               std::int32_t* raw_gap, const std::uint8_t* params,
                               const std::uint8_t* boot) {
  if (!status_map && !block_list && !good && !bad && !gap && !raw_good && !raw_bad && !raw_gap)
    return 0;
  std::array<std::uint8_t, kBootDataBytes> boot_copy;
  if (boot) {
    std::copy_n(boot, kBootDataBytes, boot_copy.begin());
  } else {
    if (!GetDevBootData()) return 0;
    boot_copy = m_BootData;
  }
  std::array<std::uint8_t, kZoneGapIndexBytes> zone_gap;
  const auto* param_bytes = params ? params : reinterpret_cast<const std::uint8_t*>(
                                                  &m_pCardModeTable->Params);
  std::copy_n(param_bytes + kZoneGapOffset, kZoneGapIndexBytes, zone_gap.begin());
  // Only what is read is filled: the bitmap with 0xFF where the drive's chunks
  // may leave it so, and the map and list in the caller's own buffers.
  const std::uint8_t* bits = bitmap;
  if (!bits) {
    std::vector<std::uint8_t> source =
        BitmapSource(boot_copy, m_BootData, m_nCardMode, Le32(m_pCardModeTable->InitFlag));
    if (!m_ReadBitmap.bits || m_ReadBitmap.source != source) {
      auto read = std::make_unique_for_overwrite<std::array<std::uint8_t, kBlockBitmapBytes>>();
      read->fill(0xFF);
      if (!ReadBitMapFromBlocks(read->data(), boot_copy.data())) return 0;
      m_ReadBitmap.source = std::move(source);
      m_ReadBitmap.bits = std::move(read);
    }
    bits = m_ReadBitmap.bits->data();
  }
  using StatusMap = std::array<std::uint8_t, kBlockListEntries>;
  std::unique_ptr<StatusMap> own_map;
  if (!status_map) own_map = std::make_unique_for_overwrite<StatusMap>();
  std::uint8_t* map = status_map ? status_map : own_map->data();
  BlockLists lists{std::span<std::uint8_t, kBlockListEntries>(map, kBlockListEntries),
                   block_list ? std::span<BlockRecord>(reinterpret_cast<BlockRecord*>(block_list),
                                                       kBlockListEntries)
                              : std::span<BlockRecord>(),
                   {},
                   {}};
  if (!BuildBlockLists(std::span<const std::uint8_t, kBlockBitmapBytes>(bits, kBlockBitmapBytes),
                       boot_copy, zone_gap, CountCEsWithFirstID(m_IDPage), lists))
    return 0;
  for (auto [out, value] : {std::pair{good, lists.placed.good}, {bad, lists.placed.bad},
                            {gap, lists.placed.gap}, {raw_good, lists.raw.good},
                            {raw_bad, lists.raw.bad}, {raw_gap, lists.raw.gap}})
    if (out) *out = value;
  return 1;
}

}  // namespace qv::device
