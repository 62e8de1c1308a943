/*
 * Carries out single operations on one device: memory transfers, page and block access in VX and
 * FS mode, a write of sector 0, the flash ID query and the mode and media commands. A DeviceIo
 * supplies the port, clock, timeout and page buffer, and most functions hand these to a Ustor call
 * together with their own arguments. The flash ID, mode and media functions build a command block
 * and issue it once instead. Failure is reported by a return value of 0, not by an exception
 * thrown here. ReadVXPageData leaves its data in the shared page buffer, so the next such read
 * overwrites it.
 */
#include "device/device_io.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "device/flash_geometry.h"
#include "device/vendor_commands.h"
#include "platform/debug_output.h"
#include "platform/format.h"

namespace qv::device {
namespace {

// The VX page and erase functions pass their flags through here, so callers need not know about
// the boot setting. The FS functions send their byte2 unchanged.
std::uint8_t NativeFlags(const DeviceIo& device, std::uint8_t flags) {
  return device.boot35_bit6 ? static_cast<std::uint8_t>(flags | kModeFlagBoot35) : flags;
}

// For commands without a data phase, hence the empty buffer.
int Once(const DeviceIo& device, CdbCommand command, PortPresence presence) {
  return IssueToPortOnce(device.port, command, ToSptiCommand(command, {}), presence);
}

void TraceSector(std::span<const std::uint8_t> sector) {
  platform::OutputDebugText(u"UstorReadAbsoluteLBA :\n");
  for (std::size_t line = 0; line < sector.size() / 16; ++line) {
    std::u16string text;
    for (std::size_t i = 0; i < 16; ++i) text += platform::Format(u"%02X, ", sector[line * 16 + i]);
    platform::OutputDebugText(text + u"\n");
  }
}

// Runs `piece(address, offset, length)` over `count` bytes in pieces of at
// most 64 (16-bit address arithmetic); stops at the first piece that is not 1.
template <typename Piece>
int ForEachPiece(std::uint32_t count, std::uint16_t address, Piece piece) {
  // 150 bytes run as pieces of 64, 64 and 22 at offsets 0, 64 and 128. Pieces done before a
  // failure are not undone.
  for (std::uint32_t done = 0; done < count; done += kMemoryPieceBytes) {
    const auto length =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(kMemoryPieceBytes, count - done));
    if (piece(static_cast<std::uint16_t>(address + done), done, length) != 1) return 0;
  }
  return 1;
}

// The count has to fit the 16-bit length of the commands. A count of 0 still needs a buffer of one
// byte, because the short path issues its command even then.
bool FitsMemoryCount(std::size_t buffer_bytes, std::uint32_t count) {
  return count <= 0xFFFF && buffer_bytes >= std::max<std::uint32_t>(count, 1);
}

}  // namespace

int ReadMemory(std::span<std::uint8_t> buffer, std::uint32_t count, const DeviceIo& device,
               std::uint16_t address, std::uint8_t space) {
  if (!FitsMemoryCount(buffer.size(), count)) return 0;
  // The short path works on the caller's buffer and takes any nonzero result as success, while the
  // piecewise path insists on 1. Both come back as 0 or 1.
  if (count <= kMemoryPieceBytes) {
    return UstorReadMemory(*device.clock, address, static_cast<std::uint16_t>(count), device.port,
                           space, buffer, device.timeout_s) != 0;
  }
  return ForEachPiece(count, address, [&](std::uint16_t at, std::uint32_t offset, std::uint16_t n) {
    // Each piece lands in a local buffer and is copied out after success, so a failing piece
    // leaves its part of the caller's buffer untouched, though earlier parts are already filled.
    std::array<std::uint8_t, kMemoryPieceBytes> local{};
    const int r =
        UstorReadMemory(*device.clock, at, n, device.port, space, local, device.timeout_s);
    if (r == 1) std::copy_n(local.begin(), n, buffer.begin() + offset);
    return r;
  });
}

// Writes go to the working memory space; unlike ReadMemory there is no choice of space. After a
// failure in a long transfer, the pieces before it have already been written.
int WriteMemory(std::span<const std::uint8_t> buffer, std::uint32_t count, const DeviceIo& device,
                std::uint16_t address) {
  if (!FitsMemoryCount(buffer.size(), count)) return 0;
  if (count <= kMemoryPieceBytes) {
    return UstorWriteMemory(*device.clock, address, static_cast<std::uint16_t>(count), device.port,
                            kMemorySpaceWorking, buffer, device.timeout_s) != 0;
  }
  return ForEachPiece(count, address, [&](std::uint16_t at, std::uint32_t offset, std::uint16_t n) {
    // The call gets a full 64-byte buffer even for a shorter last piece, with zeros behind its n
    // bytes.
    std::array<std::uint8_t, kMemoryPieceBytes> local{};
    std::copy_n(buffer.begin() + offset, n, local.begin());
    return UstorWriteMemory(*device.clock, at, n, device.port, kMemorySpaceWorking, local,
                            device.timeout_s);
  });
}

int ReadVXPageData(const DeviceIo& device, std::uint16_t length,
                   const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                   std::uint8_t** out) {
  // These refusals leave `out` unset, so the caller must check the result before using the
  // pointer.
  if (!device.page_buffer || length > device.page_length) return 0;
  const int r =
      UstorReadVXPageData(*device.clock, address, device.port, NativeFlags(device, mode_flags),
                          {device.page_buffer, device.page_length}, length, device.timeout_s);
  // Set even when the read failed; the result tells whether the buffer holds the page. The pointer
  // belongs to the device and must not be freed by the caller.
  if (out) *out = device.page_buffer;
  return r;
}

int ReadVXPageDataTo(const DeviceIo& device, std::uint16_t length,
                     const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                     std::span<std::uint8_t> buffer) {
  return UstorReadVXPageData(*device.clock, address, device.port, NativeFlags(device, mode_flags),
                             buffer, length, device.timeout_s);
}

int WriteVXPageData(const DeviceIo& device, std::span<const std::uint8_t> data,
                    std::uint8_t mode_flags, const _VX_MODE_ADDRESS_K641& address) {
  // The length travels as 16 bits: a page length of 65536 would turn into 0 in the cast below.
  if (device.page_length == 0 || device.page_length > 0xFFFF) return 0;
  return WriteVXPageDataLen(device, data, address, mode_flags,
                            static_cast<std::uint16_t>(device.page_length));
}

int WriteVXPageDataLen(const DeviceIo& device, std::span<const std::uint8_t> data,
                       const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                       std::uint16_t length) {
  return UstorWriteVXPageData(*device.clock, address, length, device.port,
                              NativeFlags(device, mode_flags), data, device.timeout_s);
}

int ReadFSPageData(const DeviceIo& device, std::span<std::uint8_t> data,
                   const _FS_MODE_ADDRESS_K641& address, std::uint8_t byte2, std::uint16_t length) {
  return UstorReadFSPageData(*device.clock, address, length, device.port, byte2, data,
                             device.timeout_s);
}

int EraseVXBlock(const DeviceIo& device, const _VX_MODE_ADDRESS_K641& address,
                 std::uint8_t mode_flags) {
  return UstorEraseVXBlock(*device.clock, address, device.port, NativeFlags(device, mode_flags),
                           device.timeout_s);
}

int EraseFSBlock(const DeviceIo& device, const _FS_MODE_ADDRESS_K641& address, std::uint8_t byte2) {
  // Repeating needs both the flag and a nonzero repeat count; otherwise the block is erased once.
  // The result is that of the last pass.
  const int times =
      device.cis_block_read && device.fs_erase_repeat != 0 ? device.fs_erase_repeat : 1;
  int result = 0;
  for (int i = 0; i < times; ++i)
    result = UstorEraseFSBlock(*device.clock, byte2, address, device.port, device.timeout_s);
  return result;
}

// A result of 0 means either that bit 0 of the status is set or that the status byte could not be
// read.
int IsPageReadStatusOK(const DeviceIo& device) {
  std::array<std::uint8_t, 1> status{};
  if (!ReadMemory(status, 1, device, kReadStatusAddress, kMemorySpaceWorking)) return 0;
  return (status[0] & 0x01) == 0 ? 1 : 0;
}

// Overwrites one sector, LBA 0, with zeros; the rest of the medium is not touched. The result
// depends on the write alone, as the read that follows serves the trace.
int EraseLBA(const DeviceIo& device) {
  std::array<std::uint8_t, kSectorBytes> zero{};
  if (!UstorWriteLBA(*device.clock, device.port, 0, 1, zero, device.timeout_s)) {
    platform::OutputDebugText(platform::Format(u"UstorWriteLBA FAIL(LBA(%d))\n", 0));
    return 0;
  }
  std::array<std::uint8_t, kSectorBytes> back;
  // Filled with 0xFF so that a read that delivers nothing is not mistaken for the zeros just
  // written.
  back.fill(0xFF);
  UstorReadAbsoluteLBA(*device.clock, device.port, 0, 1, back, device.timeout_s);
  TraceSector(back);
  return 1;
}

// Returns a count of CEs, not a success flag, and 0 for a buffer that is too small.
int ReadFlashIDVariant(const DeviceIo& device, FlashIdVariant variant, bool second_pass,
                       std::span<std::uint8_t> id_page) {
  if (id_page.size() < kFlashIdPageBytes) return 0;
  std::array<std::uint8_t, kFlashIdPageBytes> page;
  page.fill(0xFF);
  CdbCommand command = BuildReadFlashIDVariant(variant, second_pass, device.timeout_s);
  // The page is copied after success, so a failed command keeps the caller's contents, and the
  // count below is then taken from those.
  if (IssueToPortOnce(device.port, command, ToSptiCommand(command, page),
                      PortPresence::kInstanceId))
    std::copy(page.begin(), page.end(), id_page.begin());
  return CountCEsWithFirstID(id_page);
}

int SwitchMode(const DeviceIo& device, int mode) {
  // Any mode other than 2 selects mode 0.
  const auto target = mode == 2 ? SwitchModeTarget::kMode2 : SwitchModeTarget::kMode0;
  return Once(device, BuildSwitchMode(target, device.timeout_s), PortPresence::kNone);
}

int EjectMedia(const DeviceIo& device) {
  return Once(device, BuildEjectMedia(device.timeout_s), PortPresence::kInstanceId);
}

int LoadMedia(const DeviceIo& device) {
  return Once(device, BuildLoadMedia(device.timeout_s), PortPresence::kInstanceId);
}

}  // namespace qv::device
