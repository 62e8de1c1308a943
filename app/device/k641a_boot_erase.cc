// CK641A: the erase steps of the system area that the MP flow and the
// rollback use: the two boot blocks (FS addressing) and the bitmap blocks.
#include <optional>

#include "device/cis_layout.h"
#include "device/device_exception.h"
#include "device/device_io.h"
#include "device/k641a.h"
#include "device/port_commands.h"
#include "platform/debug_output.h"
#include "platform/format.h"

namespace qv::device {
namespace {

// Erases the blocks that hold a drive's boot and bitmap data, taking the block addresses from
// lists inside the boot record the caller passes in. The two methods work independently: one
// decodes packed 16-bit entries into FS addresses, the other reads plain zone and block byte pairs
// as VX addresses. Both forget the remembered read bitmap before they touch the flash, skip empty
// entries and stop at the first block that fails, so blocks erased before it stay erased. Both
// return 1 when nothing failed, also if the lists name no block.
constexpr std::uint32_t kLoadInitMainFail = 63037;
constexpr std::uint32_t kEraseFSBlockFail = 62613;
constexpr std::size_t kBootBlockLists[2] = {304, 320};
constexpr std::size_t kBitmapLists[2] = {272, 280};
constexpr std::uint8_t kFsEraseSector = 0x1F;

struct BootBlock {
  _FS_MODE_ADDRESS_K641 address{};
  std::uint8_t byte2 = 0;
};

// The first entry of a boot block list: (FS zone x 256 + FS block) x planes + plane.
// Unset for an empty entry (0xFFFF), which names no block.
std::optional<BootBlock> BootBlockOf(const std::uint8_t* record, std::size_t at, BootSpan device) {
  // The entry is stored high byte first. With 4 planes, bytes 0x02 0x0D give 0x020D: plane 1, then
  // 0x83 after the shift, so zone 0, block 0x83 and byte2 0x08 (0x28 for flash kind 45).
  std::uint32_t v = (std::uint32_t{record[at]} << 8) | record[at + 1];
  if (v == 0xFFFF) return std::nullopt;
  std::uint8_t plane = 0;
  switch (device[33] & 0x07) {
    case 2:
      plane = v & 1;
      v >>= 1;
      break;
    case 4:
      plane = v & 3;
      v >>= 2;
      break;
    // Any other plane code leaves the entry undivided, with plane 0.
    default: break;
  }
  BootBlock b;
  b.address.Zone = static_cast<std::uint8_t>(v >> 8);
  b.address.Block = static_cast<std::uint8_t>(v & 0xFF);
  b.address.Plane = plane;
  b.address.Sector = kFsEraseSector;
  // The plane is at most 3, so plane * 8 stays below 0x20 and the two parts never overlap.
  b.byte2 = static_cast<std::uint8_t>(plane * 8 + (BootFlashKind45(device) ? 0x20 : 0));
  return b;
}

}  // namespace

int CK641A::EraseBootBlock(const std::uint8_t* boot, int throw_flag) {
  if (!boot) return 0;
  ForgetReadBitmap();
  const BootSpan device(m_BootData);
  // Without running swap code the main init code has to load first; if that fails, no block has
  // been erased yet.
  if (!IsRunningSwapCode() && LoadInitMain() == 0) {
    if (throw_flag == 1) throw CTQDeviceException(false, kLoadInitMainFail);
    return 0;
  }
  const DeviceIo io = Io();
  for (std::size_t at : kBootBlockLists) {
    const std::optional<BootBlock> block = BootBlockOf(boot, at, device);
    if (!block) continue;
    if (EraseFSBlock(io, block->address, block->byte2)) continue;
    platform::OutputDebugText(
        platform::Format(u"[EraseBootBlock].EraseFSBlock FAIL(Zone : %d, Block : %d) !!\n",
                         block->address.Zone, block->address.Block));
    // Only the value 1 asks for an exception; with any other flag the caller must check for the 0.
    if (throw_flag == 1) throw CTQDeviceException(false, kEraseFSBlockFail);
    return 0;
  }
  return 1;
}

int CK641A::WriteBitmapBlock(const std::uint8_t* boot) {
  if (!boot) return 0;
  ForgetReadBitmap();
  // Bit 0 comes from the record passed in but bit 3 from m_BootData, so the object's own boot data
  // must be filled before the call.
  const std::uint8_t mode =
      static_cast<std::uint8_t>((BootFlashKind45(BootSpan(boot, kBootDataBytes)) ? 0x01 : 0) |
                                ((m_BootData[35] & 0x40) ? 0x08 : 0));
  for (std::size_t list : kBitmapLists) {
    // Each list holds four zone and block pairs, eight bytes, so the list at 272 ends right where
    // the one at 280 begins.
    for (std::size_t j = 0; j < 4; ++j) {
      _VX_MODE_ADDRESS_K641 address{};
      address.Zone = boot[list + 2 * j];
      address.Block = boot[list + 2 * j + 1];
      if (address.Zone == 0xFF || address.Block == 0xFF) continue;
      if (!UstorEraseVXBlock(m_clock, address, m_nPort, mode,
                             static_cast<std::uint32_t>(m_nScsiTimeout)))
        return 0;
    }
  }
  return 1;
}

}  // namespace qv::device
