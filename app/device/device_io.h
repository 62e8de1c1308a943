// The device object's wrappers of the vendor command layer: controller memory
// in pieces of at most 64 bytes, flash pages through the object's page buffer,
// block erases, and the LBA 0 write-and-read-back. They take what they need of
// the device object as a DeviceIo (CK641A::Io()).
#pragma once

#include <cstdint>
#include <span>

#include "device/flash_address.h"
#include "device/port_commands.h"
#include "device/vendor_commands.h"
#include "platform/clock.h"

namespace qv::device {

inline constexpr std::uint16_t kMemoryPieceBytes = 64;
inline constexpr std::uint8_t kModeFlagBoot35 = 0x08;

struct DeviceIo {
  platform::Clock* clock = nullptr;  // waits of the command layer
  int port = 0;                      // board port 0..31
  std::uint32_t timeout_s = 20;      // the device's SCSI time-out
  std::uint8_t* page_buffer = nullptr;
  std::uint32_t page_length = 0;  // (boot byte 58 + 1) x 512
  bool boot35_bit6 = false;       // native page commands get mode flag 0x08
  bool cis_block_read = false;
  std::uint8_t fs_erase_repeat = 0;  // byte 63 of the CIS information copy
};

// Controller memory: `count` bytes at `address` (16-bit arithmetic); 1 or 0.
int ReadMemory(std::span<std::uint8_t> buffer, std::uint32_t count, const DeviceIo& device,
               std::uint16_t address, std::uint8_t space);
int WriteMemory(std::span<const std::uint8_t> buffer, std::uint32_t count, const DeviceIo& device,
                std::uint16_t address);

// Reads into the device's page buffer and points `out` at it; 0 without one.
int ReadVXPageData(const DeviceIo& device, std::uint16_t length,
                   const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                   std::uint8_t** out);
int ReadVXPageDataTo(const DeviceIo& device, std::uint16_t length,
                     const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                     std::span<std::uint8_t> buffer);
// One page of the device's page length.
int WriteVXPageData(const DeviceIo& device, std::span<const std::uint8_t> data,
                    std::uint8_t mode_flags, const _VX_MODE_ADDRESS_K641& address);
int WriteVXPageDataLen(const DeviceIo& device, std::span<const std::uint8_t> data,
                       const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                       std::uint16_t length);
int ReadFSPageData(const DeviceIo& device, std::span<std::uint8_t> data,
                   const _FS_MODE_ADDRESS_K641& address, std::uint8_t byte2, std::uint16_t length);
int EraseVXBlock(const DeviceIo& device, const _VX_MODE_ADDRESS_K641& address,
                 std::uint8_t mode_flags);
// Repeated by the CIS's count once the device has read its CIS block.
int EraseFSBlock(const DeviceIo& device, const _FS_MODE_ADDRESS_K641& address, std::uint8_t byte2);
// 1 when bit 0 of the read status byte is clear; 0 when set or unreadable.
int IsPageReadStatusOK(const DeviceIo& device);
// Writes a zero sector to LBA 0, reads it back and traces it.
int EraseLBA(const DeviceIo& device);

// Commands of the device object: one attempt, no wait for the path.
// Reads the ID page with one of the three ID command forms (`second_pass` sets
// bit 0 of CDB byte 5) into `id_page`, which keeps its bytes when the command
// fails; the number of CEs carrying the first CE's ID.
int ReadFlashIDVariant(const DeviceIo& device, FlashIdVariant variant, bool second_pass,
                       std::span<std::uint8_t> id_page);
int SwitchMode(const DeviceIo& device, int mode);  // mode 0 or 2
int EjectMedia(const DeviceIo& device);
int LoadMedia(const DeviceIo& device);

}  // namespace qv::device
