// CDGK641A: the share table that the QV410 controller generation keeps in the
// top blocks of the flash, in "IDBT" copies of 11 coded pages each. The ECC
// codec and the encryption library are loaded by name for the read and freed
// after it. Nothing here throws: a page that does not read or decode is left.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/hidden_blocks.h"
#include "device/port_commands.h"
#include "device/stored_table_codec.h"
#include "jobs/dg_stored_table.h"
#include "jobs/dgk641a.h"

namespace qv::jobs {
namespace {

constexpr std::uint16_t kOlderPageReadBytes = 8704;
constexpr std::uint32_t kOlderPageDataBytes = 4096;
constexpr int kOlderScanBlocks = 100;
constexpr std::uint8_t kOlderMaxCopies = 2;
constexpr std::uint8_t kFeatureAddress = 0x91;
constexpr char kCopyTag[4] = {'I', 'D', 'B', 'T'};
constexpr char kBctTag[4] = {'_', 'B', 'C', 'T'};
constexpr std::size_t kBctPage = 5;
constexpr std::size_t kSecondHeaderPage = 6;

bool StartsWith(const std::vector<std::uint8_t>& data, const char (&tag)[4]) {
  return data.size() >= sizeof tag && std::memcmp(data.data(), tag, sizeof tag) == 0;
}

}  // namespace

std::uint8_t CDGK641A::ReadQV410ShareTable(std::uint8_t* out) {
  const std::unique_ptr<device::StoredTableCodec> codec = LoadStoredTableCodec();
  if (!codec || out == nullptr || ReadFlashID() == 0) return 0;

  const bool dd18 = IsPartCodeDD18() != 0;
  if (dd18 && SendDGFeature(kFeatureAddress, {0x00, 0x01, 0x00, 0x00}) == 0) return 0;

  // The scan's geometry comes from the drive: no plane count or a CE-table
  // entry outside the table leaves nothing to scan.
  const int planes = m_BootData[33] & 0x07;
  const std::optional<std::int64_t> limit = DGBlockLimit();
  const std::uint32_t pages_per_block =
      device::PagesPerBlockOf(std::span<const std::uint8_t, device::kBootDataBytes>(m_BootData), 0);
  // The mode byte: the ECC bits 3-6 of boot byte 33 with bit 7, 0x20 on the
  // newer cell families; the copy's plane in bits 3-4 as every FS read has it.
  auto mode = static_cast<std::uint8_t>((m_BootData[33] & 0x78) | 0x80);
  if ((m_BootData[32] >> 4) >= 4) mode |= 0x20;

  std::vector<std::uint8_t> raw(kOlderPageReadBytes);
  std::vector<std::uint8_t> decoded;
  std::uint8_t copies = 0;
  bool bct_valid = true;
  bool readable = planes != 0 && limit.has_value();
  const auto put_page = [&](std::size_t i) {
    std::copy_n(decoded.begin(), std::min(decoded.size(), kOlderSharePageBytes),
                out + i * kOlderSharePageBytes);
  };
  for (std::int64_t g = readable ? *limit - 1 : -1;
       readable && g >= 0 && g >= *limit - kOlderScanBlocks && copies < kOlderMaxCopies; --g) {
    const auto plane = static_cast<std::uint8_t>(g % planes);
    const std::int64_t block = g / planes;
    if (block > 0xFFFF) continue;  // beyond what an FS address names
    _FS_MODE_ADDRESS_K641 address{};
    address.Zone = static_cast<std::uint8_t>(block >> 8);
    address.Block = static_cast<std::uint8_t>(block);
    address.Plane = plane;
    const auto byte2 = static_cast<std::uint8_t>(mode | (plane << 3));
    const auto read = [&](std::uint16_t page) {
      address.Page = page;
      return device::UstorReadFSPageData(m_clock, address, kOlderPageReadBytes, m_nPort, byte2, raw,
                                         static_cast<std::uint32_t>(m_nScsiTimeout)) != 0 &&
             codec->DecodeChunk(raw, kOlderPageDataBytes, decoded);
    };
    if (!read(0) || !StartsWith(decoded, kCopyTag)) continue;
    std::array<std::uint16_t, kOlderSharePages> pages = kOlderShareFirstPages;
    if (!TakeOlderSharePages(decoded, 1, pages_per_block, pages)) {
      readable = false;
      break;
    }
    PutShareEntry(std::span<std::uint8_t, kShareEntryBytes>(
                      m_pSortInfo->bShareTblEntries + kShareEntryBytes * copies, kShareEntryBytes),
                  StoredLocation{static_cast<std::uint8_t>(block >> 8), plane,
                                 static_cast<std::uint8_t>(block), 0});
    ++copies;
    put_page(0);
    for (std::size_t i = 1; i < kOlderSharePages && readable; ++i) {
      if (!read(pages[i])) {
        if (i == kBctPage) bct_valid = false;
        continue;
      }
      if (i == kBctPage && !StartsWith(decoded, kBctTag)) bct_valid = false;
      if (i == kSecondHeaderPage && StartsWith(decoded, kCopyTag) &&
          !TakeOlderSharePages(decoded, kSecondHeaderPage + 1, pages_per_block, pages))
        readable = false;
      put_page(i);
    }
  }

  if (dd18 && SendDGFeature(kFeatureAddress, {0x02, 0x01, 0x00, 0x00}) == 0) return 0;
  if (!readable) return 0;
  if (copies > 0) {
    std::uint8_t* trailer = out + kOlderShareTrailerAt;
    trailer[0] = m_BootData[32] & 0x07;
    trailer[1] = static_cast<std::uint8_t>(m_BootData[32] >> 4);
    trailer[2] = m_BootData[33] & 0x07;
    trailer[3] = static_cast<std::uint8_t>((m_BootData[33] >> 3) & 0x0F);
    trailer[4] = bct_valid ? 1 : 0;
  }
  return copies;
}

}  // namespace qv::jobs
