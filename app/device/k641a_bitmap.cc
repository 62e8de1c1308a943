// CK641A: the block bitmaps of a self-test drive. ExecuteBootBuffer finds the
// bitmap the controller's self-test left in flash (SLC or native mode) and
// reads it out; WriteBitMapToBlocks stores a bitmap in the bitmap or boot
// blocks that the boot information names.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "device/bitmap_blocks.h"
#include "device/k641a.h"
#include "device/port_commands.h"
#include "device/vendor_commands.h"

namespace qv::device {
namespace {

constexpr std::size_t kBitmapList1 = 272;
constexpr std::size_t kBootBlockList1 = 304;
constexpr std::uint8_t kSelfTestPageId = 0xEF;
constexpr std::uint8_t kSlcBitmapMarker = 0xC5;
constexpr std::uint8_t kNativeBitmapMarker = 0xC6;
constexpr std::uint8_t kSelfTestInfoMarker = 0xC3;
constexpr std::uint8_t kDecodeFailed = 0x10;
constexpr std::size_t kPageAddressTable = 1780;  // card-mode table: big-endian page addresses
constexpr std::size_t kZoneDivisorOffset = 1748;
constexpr std::size_t kInfoPageIndex = 18;

bool IsFF(const std::uint8_t* entry) { return entry[0] == 0xFF || entry[1] == 0xFF; }

const std::uint8_t* TableBytes(const CardModeTable& t) {
  return reinterpret_cast<const std::uint8_t*>(&t);
}

std::uint16_t PageAddress(const CardModeTable& t, std::size_t index) {
  const std::uint8_t* p = TableBytes(t) + kPageAddressTable + 2 * index;
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint16_t Be16At(const std::vector<std::uint8_t>& page, std::size_t at) {
  return static_cast<std::uint16_t>((page[at] << 8) | page[at + 1]);
}

// The self-test marks a page it wrote in the header bytes that the read
// returns after the data: id 0xEF, the kind in byte 5, byte 29 not 0x10.
bool IsSelfTestPage(const std::vector<std::uint8_t>& page, std::uint8_t marker) {
  const std::size_t l = page.size();
  return page[l - 483] != kDecodeFailed && page[l - 512] == kSelfTestPageId &&
         page[l - 507] == marker;
}

// The FS address of self-test block k; false for a zero divisor.
bool SelfTestAddress(std::span<const std::uint8_t> boot, const CardModeTable& table,
                     unsigned k, _FS_MODE_ADDRESS_K641& address) {
  const std::uint32_t zone_divisor = boot[74] * Le32(TableBytes(table) + kZoneDivisorOffset);
  if (zone_divisor == 0) return false;
  unsigned u = 0, plane = 0;
  if (Le32(table.InitFlag) == 1) {
    u = (boot[33] >> 1) & 0x03;
    if (u == 0) return false;
    plane = k % u != 0 ? u : 0;
  } else {
    u = boot[33] & 0x07;
    if (u == 0) return false;
    plane = k % u;
  }
  address.Zone = static_cast<std::uint8_t>(k / zone_divisor);
  address.Block = static_cast<std::uint8_t>(k / u);
  address.Plane = static_cast<std::uint8_t>(plane);
  address.Sector = 0;
  return true;
}

// Reads the pages of self-test blocks 32..63 until two bitmap pages of the
// kind are found; copies their data into `bitmap` and the values of the
// information page into `outputs`. 1 when two were found.
int FindSelfTestPages(const DeviceIo& io, std::span<const std::uint8_t> boot,
                      const CardModeTable& table, bool slc, std::uint8_t ce, std::uint8_t* bitmap,
                      const std::array<std::uint16_t*, 4>& outputs) {
  const auto length = static_cast<std::uint16_t>((boot[72] + 127) * kSectorBytes);
  // A length that wrapped to a page without data would read outside the page.
  if (length <= kSectorBytes) return 0;
  const std::size_t data = length - kSectorBytes;
  std::vector<std::uint8_t> page(length), info(length);
  const std::size_t first = slc ? 34 : 42;
  const std::array<std::size_t, 4> at = {slc ? 2144u : 2146u, slc ? 2148u : 2150u, 2152u, 2154u};
  int found = 0;
  for (unsigned k = 32; k < 64 && found < 2; ++k) {
    _FS_MODE_ADDRESS_K641 address{};
    address.CE = ce;
    if (!SelfTestAddress(boot, table, k, address)) return 0;
    const auto byte2 = static_cast<std::uint8_t>((((address.Plane | 0xF4) * 8) & 0xFF) | ce);
    for (std::size_t index = first; index < first + 2 && found < 2; ++index) {
      address.Page = PageAddress(table, index);
      if (ReadFSPageData(io, page, address, byte2, length) != 1 ||
          !IsSelfTestPage(page, slc ? kSlcBitmapMarker : kNativeBitmapMarker))
        continue;
      if (bitmap) std::copy_n(page.begin(), data, bitmap + data * found);
      address.Page = PageAddress(table, kInfoPageIndex);
      std::fill(info.begin(), info.end(), 0);
      if (ReadFSPageData(io, info, address, byte2, length) != 1) {
        ++found;  // an unreadable information page does not hold the bitmap page back
        continue;
      }
      if (!IsSelfTestPage(info, kSelfTestInfoMarker)) continue;
      ++found;
      for (std::size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i] && at[i] + 2 <= data) *outputs[i] = Be16At(info, at[i]);
    }
  }
  return found >= 2 ? 1 : 0;
}

}  // namespace

int CK641A::WriteBitMapToBlocks(const std::uint8_t* bitmap, const std::uint8_t* boot) {
  if (!bitmap || !boot) return 0;
  ForgetReadBitmap();
  const std::size_t chunk = BitmapWriteChunkBytes(boot[34]);
  const std::size_t page_bytes = std::size_t{boot[58]} * kSectorBytes;
  const std::size_t length = page_bytes + kSectorBytes;
  // A chunk that a page cannot hold, or a page the command cannot carry, is
  // refused before anything is erased.
  if (chunk == 0 || chunk > page_bytes || length > 0xFFFF) return 0;
  const std::uint8_t family = boot[32] >> 4;
  const bool boot_blocks = (boot[35] & 0x40) != 0;
  auto mode = static_cast<std::uint8_t>((family == 4 || family == 5) ? 1 : 0);
  if (boot_blocks) mode |= 0x08;
  const auto timeout = static_cast<std::uint16_t>(m_nScsiTimeout);
  for (std::size_t e = 0; e < 8; ++e) {
    const std::uint8_t* entry = boot + kBitmapList1 + 2 * e;
    if (IsFF(entry)) continue;
    const _VX_MODE_ADDRESS_K641 address{entry[0], entry[1], 0, 0, 0, 0, 0};
    if (!UstorEraseVXBlock(m_clock, address, m_nPort, mode, timeout)) return 0;
  }
  std::vector<std::uint8_t> page(length);
  LoadInitEntry();
  const std::uint8_t step = (boot[39] >> 5) & 0x07;
  for (std::size_t c = 0; c < kBlockBitmapBytes / chunk; ++c) {
    for (std::size_t g = 0; g < 2; ++g) {
      for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t* entry =
            boot + (boot_blocks ? kBootBlockList1 + 16 * g : kBitmapList1 + 8 * g) + 2 * i;
        if (IsFF(entry)) continue;
        _VX_MODE_ADDRESS_K641 address{entry[0], entry[1], 0, 0, 0, 0, 0};
        address.Page = static_cast<std::uint16_t>(boot_blocks ? 1 : step * c);
        std::fill(page.begin(), page.end(), 0xFF);
        std::fill_n(page.begin(), 8, 0x00);
        page[0] = kBitmapBlockId;
        std::copy_n(bitmap + c * chunk, chunk, page.begin() + kSectorBytes);
        if (!UstorWriteVXPageData(m_clock, address, static_cast<std::uint16_t>(length), m_nPort,
                                  mode, page, timeout))
          return 0;
      }
    }
  }
  return 1;
}

int CK641A::ExecuteBootBuffer(int kind, std::uint8_t ce, std::uint8_t* bitmap,
                              std::uint16_t* out_a, std::uint16_t* out_b, std::uint16_t* out_c,
                              std::uint16_t* out_d) {
  ForgetReadBitmap();
  const int found = SelfTestBitmapFound(kind, ce, bitmap, {out_a, out_b, out_c, out_d});
  // Whatever happened, the drive is reset before the flow goes on.
  ResetDevice(3, 0);
  return found;
}

int CK641A::SelfTestBitmapFound(int kind, std::uint8_t ce, std::uint8_t* bitmap,
                                std::array<std::uint16_t*, 4> outputs) {
  const int ces = ReadFlashID();
  if (ces == 0 || ce >= ces) return 0;
  if (CheckFlashID(m_nCardMode) != 1) return 0;
  m_CISInfo.fill(0);
  if (BuildCISPartNo() != 1 || PrepareCETable(ces) != 1 || LoadInitBin() != 1) return 0;
  m_BootData[33] = static_cast<std::uint8_t>((m_BootData[33] & ~0x78) | (7 << 3));
  const std::size_t upload = std::size_t{m_BootData[256]} * 1024;
  if (upload == 0 || upload > kBootBufferBytes) return 0;
  std::vector<std::uint8_t> buffer(upload, 0x00);
  if (ArrangeBootBuffer(buffer) == 0) return 0;
  if (!ResetDevice(4, 8) || IsRunningSwapCode() || LoadInitMain() != 1 ||
      !UstorSetBootInfo(m_clock, buffer, static_cast<std::uint16_t>(upload), m_nPort,
                        static_cast<std::uint16_t>(m_nScsiTimeout)))
    return 0;
  return FindSelfTestPages(Io(), m_BootData, *m_pCardModeTable, kind == 1, ce, bitmap, outputs);
}

}  // namespace qv::device
