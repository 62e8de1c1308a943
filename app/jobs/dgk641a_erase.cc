// CDGK641A: the erase-all pass that brings a produced drive back to its ROM
// code, skipping the block groups the sort-out's skip table marks.
#include <cstring>

#include "device/device_io.h"
#include "device/flash_geometry.h"
#include "jobs/dg_host_callbacks.h"
#include "jobs/dgk641a.h"

namespace qv::jobs {
namespace {

// Erases the drive block by block on each CE, in up to four passes. After each pass it resets the
// drive and reads the ID page again to see whether swap code still runs. The block count comes
// from the boot data and the card-mode table, so both must be loaded first. The skip table counts
// only when its tag sits right behind it in the sort-out buffer (2208 + 64 = 2272).
constexpr std::size_t kSkipTableAt = 2208;
constexpr std::size_t kSkipTableBytes = 64;
constexpr std::size_t kSkipTagAt = 2272;
constexpr char kSkipTag[] = "MCEDIE";
constexpr std::size_t kBlocksPerPlaneAt = 1748;
constexpr std::size_t kMultiPlaneEraseAt = 1732;
constexpr std::size_t kCETableAt = 7924;
constexpr std::size_t kCETableBytes = 256;
constexpr int kErasePasses = 4;

}  // namespace

DgHostContext CDGK641A::HostContext() const {
  DgHostContext context;
  context.clock = &m_clock;
  context.language = m_UiLanguage;
  context.check_point = m_CheckPointPrompt;
  return context;
}

void CDGK641A::InstallHostContext() const { SetDgHostContext(m_nPort, HostContext()); }

// Byte 73 counts from 1, so 0 gives no limit. With byte 74 = 2, a table word of 1000, two planes
// and a table byte of 10, the limit is 2 * 1000 - 2 * 10 = 1980. A negative result makes the erase
// loop run zero times.
std::optional<std::int64_t> CDGK641A::DGBlockLimit() const {
  const int entry = m_BootData[73] - 1;
  if (entry < 0 || static_cast<std::size_t>(entry) >= kCETableBytes) return std::nullopt;
  const std::uint8_t* table = CardModeBytes();
  return std::int64_t{m_BootData[74]} * device::Le16(table + kBlocksPerPlaneAt) -
         std::int64_t{m_BootData[33] & 0x07} * table[kCETableAt + static_cast<std::size_t>(entry)];
}

int CDGK641A::EraseAllDGBlocks() {
  // Counted once here, because the ID page is overwritten after each pass.
  const int ces = device::CountCEsWithFirstID(m_DgIdPage);
  std::uint8_t* sort_out = SortOut();
  if (std::memcmp(sort_out + kSkipTagAt, kSkipTag, 6) != 0)
    std::memset(sort_out + kSkipTableAt, 0, kSkipTableBytes);
  const int planes = m_BootData[33] & 0x07;
  const std::uint32_t group = static_cast<std::uint32_t>(planes) * m_BootData[75] * 256u;
  const std::optional<std::int64_t> limit = DGBlockLimit();
  // Both come from the drive: a zero group or an entry outside the table ends
  // the step before anything is erased.
  if (group == 0 || !limit) return 0;
  const std::int64_t blocks = *limit;
  const std::uint8_t* table = CardModeBytes();
  const bool multi_plane = device::Le32(table + kMultiPlaneEraseAt) != 0;
  const std::uint8_t b32 = m_BootData[32];
  const std::uint8_t mode_bits = static_cast<std::uint8_t>((m_BootData[33] >> 3) & 0x0F);

  InstallHostContext();
  std::uint8_t status = 0;
  ReportOwnProgress(static_cast<std::uint8_t>(m_nPort), &status, 0.0f);
  const device::DeviceIo io = Io();
  for (int pass = 0; pass < kErasePasses; ++pass) {
    for (int e = 0; e < ces && m_nStopFlag.load() == 0; ++e) {
      for (std::int64_t f = 0; f < blocks && m_nStopFlag.load() == 0; ++f) {
        // Each CE starts 8 entries after the one before. With two planes and byte 75 = 4 a group
        // is 2048 blocks, so block 5000 of CE 1 looks up entry 2 + 8 = 10.
        const std::uint64_t skip = static_cast<std::uint64_t>(f) / group + 8u * static_cast<unsigned>(e);
        if (skip < kSkipTableBytes && sort_out[kSkipTableAt + skip] != 0) continue;
        // Set afresh for each block: the branches below only OR bits in, so the CE and plane bits
        // of the previous block would otherwise stay.
        m_byAddrMode = ((b32 >= 0x40 && b32 <= 0x5F) || (b32 >= 0x80 && b32 <= 0x8F)) ? 0x20 : 0;
        auto request = [&](std::int64_t block, int plane) {
          _FS_MODE_ADDRESS_K641 a{};
          a.CE = static_cast<std::uint8_t>(e);
          a.Zone = static_cast<std::uint8_t>(block >> 8);
          a.Block = static_cast<std::uint8_t>(block);
          a.Plane = static_cast<std::uint8_t>(plane);
          a.Sector = mode_bits;
          return a;
        };
        const int odd = static_cast<int>(f % 2);
        if (multi_plane && planes == 2) {
          m_byAddrMode |= static_cast<std::uint8_t>(e);
          device::EraseFSBlock(io, request(f, 0), m_byAddrMode);
          m_byAddrMode |= 0x08;
          device::EraseFSBlock(io, request(f, 1), m_byAddrMode);
        } else if (multi_plane && planes == 4) {
          // Two steps of f share a block and take one plane pair each: f = 7 erases block 3 on
          // planes 2 and 3, adding 16 and then 24 to the mode.
          m_byAddrMode |= static_cast<std::uint8_t>(e | 16 * odd);
          device::EraseFSBlock(io, request(f / 2, 2 * odd), m_byAddrMode);
          m_byAddrMode |= static_cast<std::uint8_t>(8 * (2 * odd + 1));
          device::EraseFSBlock(io, request(f / 2, 2 * odd + 1), m_byAddrMode);
        } else if (!multi_plane) {
          // EraseFSBlock sends the erase CIS byte 63 times once the CIS block
          // was read (once when that byte is 0), else once.
          const int plane = (planes - 1) & static_cast<int>(f);
          // The group check above has ruled out zero planes. With four planes, f = 7 is plane 3 of
          // block 1.
          m_byAddrMode |= static_cast<std::uint8_t>(plane * 8 | e);
          device::EraseFSBlock(io, request(f / planes, plane), m_byAddrMode);
        }
      }
    }
    ResetDevice(4, 0);
    ReadDGFlashIDPage();
    // 1 means the drive has left swap code; 0 means that four passes did not get it there, or that
    // none was started.
    if (m_DgIdPage[device::kIdPageRunningCode] != device::kRunningSwapCode) return 1;
  }
  return 0;
}

}  // namespace qv::jobs
