// CK641A: the swap-code erase after an engine-driven MP. The drive's swap-code
// copies are found through the boot data, the block of each copy that holds
// the end of the image (with the CIS slot embedded there) is erased after the
// controller was sent back to its ROM code, so the drive leaves without
// firmware. Every block index taken from the drive is checked before use.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "device/device_exception.h"
#include "device/k641a.h"
#include "device/swap_code_area.h"
#include "device/vendor_commands.h"
#include "platform/debug_output.h"
#include "platform/format.h"

namespace qv::device {
namespace {

constexpr std::uint32_t kGetBootDataFailed = 61121;
constexpr std::uint32_t kUpdateCisFailed = 63001;
constexpr std::uint32_t kAllocBufferFailed = 61133;
constexpr std::uint32_t kNoSwapCodeCopy = 62517;
constexpr std::uint32_t kEraseFailed = 62515;

constexpr std::size_t kCopiesByte = 292;
constexpr std::size_t kCopyBlocksByte = 294;
constexpr std::size_t kSwapPageSectorsByte = 76;
constexpr std::size_t kHiddenCountByte = 82;
constexpr std::size_t kSwapSizeByte = 404;
constexpr std::size_t kSectorsPerPageByte = 57;
constexpr std::size_t kPageSectorsByte = 58;
constexpr std::size_t kHeaderFlagByte = 29;

template <typename... Args>
void Trace(std::u16string_view format, const Args&... args) {
  platform::OutputDebugText(platform::Format(format, args...));
}

[[noreturn]] void Fail(std::uint32_t code) { throw CTQDeviceException(false, code); }

std::uint16_t Be16(const std::array<std::uint8_t, kBootDataBytes>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

_VX_MODE_ADDRESS_K641 AddressOf(BlockRef block) {
  _VX_MODE_ADDRESS_K641 address{};
  address.Zone = block.zone;
  address.Block = block.block;
  return address;
}

enum class Probe { kFound, kReadFailed, kNotWritten, kWrongHeader };

struct ProbeResult {
  Probe kind = Probe::kReadFailed;
  std::uint8_t block_id = 0;
};

// Page 0, sector 0 of `block` into the device's page buffer; the header starts
// at `data_bytes` of what was read.
ProbeResult ProbeSwapCodeBlock(const DeviceIo& io, BlockRef block, std::uint8_t read_mode,
                               std::uint32_t data_bytes) {
  if (io.page_buffer == nullptr || io.page_length > 0xFFFF ||
      data_bytes + kSectorBytes > io.page_length)
    return {};
  std::uint8_t* page = nullptr;
  if (ReadVXPageData(io, static_cast<std::uint16_t>(io.page_length), AddressOf(block), read_mode,
                     &page) != 1)
    return {};
  const std::span<const std::uint8_t> header(page + data_bytes, kSectorBytes);
  if (IsPageReadStatusOK(io) != 1 || (header[kHeaderFlagByte] & 0x01) != 0)
    return {Probe::kNotWritten};
  if (!IsSwapCodeHeader(header)) return {Probe::kWrongHeader, header[0]};
  return {Probe::kFound};
}

// The first or second copy at table entry `index`, with the texts of `which`.
std::optional<BlockRef> FindTableCopy(const CK641A& device, std::size_t index,
                                      const char16_t* which, std::uint8_t read_mode,
                                      std::uint32_t data_bytes) {
  const int port = device.Port();
  const std::optional<BlockRef> entry = SwapTableEntry(device.BootData(), index);
  if (!entry) {
    Trace(u"[%d][WARNING][DoEraseSwapCodeAfterMP].Check %s Swap Code Block, table entry %d "
          u"names no block !!\n",
          port, std::u16string(which), static_cast<int>(index));
    return std::nullopt;
  }
  const ProbeResult r = ProbeSwapCodeBlock(device.Io(), *entry, read_mode, data_bytes);
  switch (r.kind) {
    case Probe::kReadFailed:
      Trace(u"[%d][WARNING][DoEraseSwapCodeAfterMP].Check %s Swap Code Block, ReadVXPageData "
            u"FAIL(Zone(0x%02X), Block(0x%02X), Page(0x%02X), Sector(0x%02X)) !!\n",
            port, std::u16string(which), entry->zone, entry->block, 0, 0);
      return std::nullopt;
    case Probe::kNotWritten:
      return std::nullopt;
    case Probe::kWrongHeader:
      Trace(u"[%d][WARNING][DoEraseSwapCodeAfterMP].Check %s Swap Code Block, Block ID(0x%02X) "
            u"isn't SWAP_CODE_BLOCK_ID(Zone(0x%02X), Block(0x%02X), Page(0x%02X), "
            u"Sector(0x%02X)) !!\n",
            port, std::u16string(which), r.block_id, entry->zone, entry->block, 0, 0);
      return std::nullopt;
    case Probe::kFound:
      break;
  }
  Trace(u"[%d][INFO][DoEraseSwapCodeAfterMP].The %s Swap Code Block(Zone(0x%02X), "
        u"Block(0x%02X))\n",
        port, std::u16string(which), entry->zone, entry->block);
  return entry;
}

// The third copy: the first block of the hidden free queue (its first boot
// bytes 82-83 entries, at most the 384 it holds) that passes the test.
std::optional<BlockRef> FindThirdCopy(const CK641A& device, std::uint8_t read_mode,
                                      std::uint32_t data_bytes,
                                      const std::optional<BlockRef>& first,
                                      const std::optional<BlockRef>& second) {
  const std::size_t count = Be16(device.BootData(), kHiddenCountByte);
  for (std::size_t i = 0; i < count && i < kHiddenQueueEntries; ++i) {
    const std::optional<BlockRef> entry = HiddenQueueEntry(device.BootWorkArea(), i);
    if (!entry || entry == first || entry == second) continue;
    const ProbeResult r = ProbeSwapCodeBlock(device.Io(), *entry, read_mode, data_bytes);
    if (r.kind == Probe::kReadFailed)
      Trace(u"[%d][WARNING][DoEraseSwapCodeAfterMP].ReadVXPageData(Searching Third Swap Code "
            u"Block) FAIL !!\n",
            device.Port());
    if (r.kind != Probe::kFound) continue;
    Trace(u"[%d][INFO][DoEraseSwapCodeAfterMP].Find Third Swap Code Block(Zone(0x%02X), "
          u"Block(0x%02X))\n",
          device.Port(), entry->zone, entry->block);
    return entry;
  }
  return std::nullopt;
}

// The block of a found copy that holds the end of the image: table entry
// `first_entry` + `offset`, which must lie within the copy and name a block.
std::optional<BlockRef> EraseTarget(const CK641A& device, std::size_t first_entry,
                                    std::uint32_t offset, std::uint8_t copy_blocks) {
  if (offset >= std::max<std::uint32_t>(copy_blocks, 1)) return std::nullopt;
  return SwapTableEntry(device.BootData(), first_entry + offset);
}

// Checks the swap-code fields of the boot data and gives the index, within a
// copy, of the block to erase; throws 63001 for fields that cannot be used.
std::uint32_t CheckedEraseOffset(const std::array<std::uint8_t, kBootDataBytes>& boot, int port) {
  const std::uint8_t copy_blocks = boot[kCopyBlocksByte];
  if (boot[kCopiesByte] == 3 && copy_blocks > 1) {
    Trace(u"[%d][ERROR][DoEraseSwapCodeAfterMP].Cannot support 3 copies of swap code with each "
          u"swap code using %d (>1) blocks!!\n",
          port, copy_blocks);
    Fail(kUpdateCisFailed);
  }
  const std::uint16_t swap_sectors = Be16(boot, kSwapSizeByte);
  if (swap_sectors < 2) {  // below 2 sectors the image has no second-to-last sector
    Trace(u"[%d][ERROR][DoEraseSwapCodeAfterMP].Total Swap Code Sector is ZERO!!\n", port);
    Fail(kUpdateCisFailed);
  }
  if (boot[kSwapPageSectorsByte] == 0) {
    Trace(u"[%d][ERROR][DoEraseSwapCodeAfterMP].Swap Code Page Used is ZERO!!\n", port);
    Fail(kUpdateCisFailed);
  }
  const std::optional<std::uint32_t> offset =
      SwapEraseBlockOffset(swap_sectors, boot[kSectorsPerPageByte], PagesPerBlockBit0(boot));
  if (!offset) {
    Trace(u"[%d][ERROR][DoEraseSwapCodeAfterMP].Sectors per page or pages per block is ZERO!!\n",
          port);
    Fail(kUpdateCisFailed);
  }
  return *offset;
}

// Byte 2 of the drive's CIS (the mode bits of the native commands).
std::uint8_t ReadDriveCisByte2(platform::Clock& clock, int port, std::int32_t timeout_s) {
  std::unique_ptr<std::uint8_t[]> cis(new (std::nothrow) std::uint8_t[kCisInfoBytes]);
  if (!cis) Fail(kAllocBufferFailed);
  std::memset(cis.get(), 0xFF, kCisInfoBytes);
  if (!UstorReadCISInfo(clock, {cis.get(), kCisInfoBytes}, port,
                        static_cast<std::uint16_t>(timeout_s))) {
    Trace(u"[%d][ERROR][DoEraseSwapCodeAfterMP].Issue UstorReadCISInfo FAIL !!\n", port);
    Fail(kUpdateCisFailed);
  }
  return cis[2];
}

}  // namespace

void CK641A::DoEraseSwapCodeAfterMP() {
  if (!GetDevBootData()) Fail(kGetBootDataFailed);
  const auto& boot = m_BootData;
  const std::uint32_t data_bytes = std::uint32_t{boot[kPageSectorsByte]} * kSectorBytes;
  const std::uint8_t copy_blocks = boot[kCopyBlocksByte];
  const std::uint32_t offset = CheckedEraseOffset(boot, m_nPort);
  const NativeModeBytes modes = ModeBytesOf(boot, ReadDriveCisByte2(m_clock, m_nPort, m_nScsiTimeout));
  LoadInitEntry();

  const auto first = FindTableCopy(*this, 0, u"First", modes.read, data_bytes);
  const auto second = FindTableCopy(*this, copy_blocks, u"Second", modes.read, data_bytes);
  std::optional<BlockRef> third;
  if (boot[kCopiesByte] == 3)  // none found: the drive goes on as one of two copies
    third = FindThirdCopy(*this, modes.read, data_bytes, first, second);
  if (!first && !second && !third) {
    Trace(u"[%d][ERROR][DoEraseSwapCodeAfterMP].All Swap Code Block Unavailable !!\n", m_nPort);
    Fail(kNoSwapCodeCopy);
  }

  // The blocks to erase, each checked before anything is erased.
  std::array<std::optional<BlockRef>, 3> targets;
  if (first) targets[0] = EraseTarget(*this, 0, offset, copy_blocks);
  if (second) targets[1] = EraseTarget(*this, copy_blocks, offset, copy_blocks);
  targets[2] = third;
  if ((first && !targets[0]) || (second && !targets[1])) {
    Trace(u"[%d][ERROR][DoEraseSwapCodeAfterMP].Swap Code Block Index(%d) out of the table !!\n",
          m_nPort, static_cast<int>(offset));
    Fail(kUpdateCisFailed);
  }

  if (!EraseLBA(Io()))
    Trace(u"[%d][WARNING][DoEraseSwapCodeAfterMP].EraseLBA(0)  FAIL !!\n", m_nPort);
  if (!ResetDevice(kControlJumpToRom, 0)) {
    Trace(u"[%d][WARNING][DoEraseSwapCodeAfterMP].Jump to ROM Code FAIL!!\n", m_nPort);
    Fail(kUpdateCisFailed);
  }
  for (const std::optional<BlockRef>& target : targets) {
    if (!target) continue;
    if (EraseVXBlock(Io(), AddressOf(*target), modes.erase) != 1) {
      Trace(u"[%d][WARNING][DoEraseSwapCodeAfterMP].EraseVXBlock FAIL(Zone(0x%02X), "
            u"Block(0x%02X)) !!\n",
            m_nPort, target->zone, target->block);
      Fail(kEraseFailed);
    }
  }
}

}  // namespace qv::device
