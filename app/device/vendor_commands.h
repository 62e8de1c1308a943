// The controller's command set as the station sends it: one pure builder per
// command, returning its CDB, direction, data length and time-out. Issuing the
// command (device path, retries, 64-byte memory pieces) is the caller's job.
//
// `timeout_s` is the caller's time-out in seconds (for the commands of the
// device object, the device's SCSI time-out); commands with a fixed time-out
// take none. Sector counts follow two rules: a count of 0 is sent as 1, and a
// byte length L becomes L / 512 rounded up, at least 1. The data buffer of a
// command must hold its whole data_length.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "device/cdb_command.h"
#include "device/flash_address.h"

namespace qv::device {

inline constexpr std::uint32_t kByPathTimeoutS = 5;
inline constexpr std::uint32_t kSwitchToHighSpeedTimeoutS = 1;
inline constexpr std::uint32_t kGetStatusTimeoutS = 200;
inline constexpr std::uint32_t kReIdTimeoutS = 20;
inline constexpr std::uint32_t kTestUnitReadyTimeoutS = 1;

inline constexpr std::uint8_t kMemorySpaceModel = 0;    // the model byte at 0x8FF0
inline constexpr std::uint8_t kMemorySpaceWorking = 2;  // working memory; every write
inline constexpr std::uint8_t kMemorySpaceClock = 3;    // 4 bytes at address 0

// Controller memory locations the station relies on.
inline constexpr std::uint16_t kPortTagAddress = 0x07E0;  // 32 bytes, space 2
inline constexpr std::uint16_t kPortTagBytes = 32;
inline constexpr std::uint16_t kModelByteAddress = 0x8FF0;   // space 0
inline constexpr std::uint16_t kReadStatusAddress = 0x0331;  // space 2, bit 0 = read failed
inline constexpr std::uint16_t kInitCodeAddress9000 = 0x9000;
inline constexpr std::uint16_t kInitCodeAddressA000 = 0xA000;

// Control codes of the device-control command.
enum DeviceControlCode : std::uint8_t {
  kControlReset = 3,
  kControlJumpToRom = 4,
  kControlSuperToHighSpeed = 9,
};

inline constexpr std::uint32_t kFlashIdPageBytes = 512;
inline constexpr std::uint32_t kPhysicalCycleReadBytes = 6144;  // 12 sectors
inline constexpr std::uint32_t kGetStatusBytes = 48;
inline constexpr std::uint32_t kCisInfoBytes = 1024;

// --- Controller memory -----------------------------------------------------

CdbCommand BuildUstorReadMemory(std::uint16_t address, std::uint16_t count, std::uint8_t space,
                                std::uint32_t timeout_s);
CdbCommand BuildUstorWriteMemory(std::uint16_t address, std::uint16_t count, std::uint8_t space,
                                 std::uint32_t timeout_s);
// The main window's forms on a device path: space 2, 5 s.
CdbCommand BuildUstorReadMemoryByPath(std::uint16_t address, std::uint16_t count);
CdbCommand BuildUstorWriteMemoryByPath(std::uint16_t address, std::uint16_t count);

// --- Control and init code --------------------------------------------------

CdbCommand BuildUstorDeviceControl(std::uint8_t code, std::uint8_t argument,
                                   std::uint32_t timeout_s);
// Reset (code 3) on a device path, 5 s.
CdbCommand BuildUstorDeviceControlByPath();
// Super speed to high speed (code 9), 1 s.
CdbCommand BuildUstorSwitchToHighSpeed(std::uint8_t argument);
// Runs init code at `address` with `sectors` sectors of data sent along.
CdbCommand BuildUstorExecInitCode(const InitCodeExecParam& param, std::uint16_t address,
                                  std::uint8_t sectors, std::uint32_t timeout_s);
// Sends init code II.
CdbCommand BuildUstorCmd04(std::uint8_t sectors, std::uint32_t timeout_s);
// Starts the loaded init main code.
CdbCommand BuildUstorCmd16Byte(std::uint32_t timeout_s);
CdbCommand BuildUstorReID(const std::array<std::uint8_t, 4>& bytes);  // CDB bytes 2-5, 20 s

enum class SwitchModeTarget : std::uint8_t { kMode0 = 0, kMode2 = 2 };
CdbCommand BuildSwitchMode(SwitchModeTarget mode, std::uint32_t timeout_s);

// --- Flash ID ----------------------------------------------------------------

CdbCommand BuildUstorGetFlashID(bool second_read, std::uint32_t timeout_s);
// True when byte 0 of one of the first four 16-byte CE entries of an ID page is
// 0x50: the ID is then read a second time and that page replaces the first.
bool IdPageNeedsSecondRead(std::span<const std::uint8_t> id_page);

enum class FlashIdVariant : std::uint8_t { k1 = 1, k2 = 2, k3 = 3 };
// `second_pass` sets bit 0 of CDB byte 5.
CdbCommand BuildReadFlashIDVariant(FlashIdVariant variant, bool second_pass,
                                   std::uint32_t timeout_s);

// --- Flash pages and blocks ----------------------------------------------------
// `mode_flags` is CDB byte 7 as the caller gives it.

CdbCommand BuildUstorEraseVXBlock(const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                                  std::uint32_t timeout_s);
CdbCommand BuildUstorEraseFSBlock(std::uint8_t byte2, const _FS_MODE_ADDRESS_K641& address,
                                  std::uint32_t timeout_s);
// Sector count of a native page read of `length` bytes: the ordinary count, one
// more when it is even (the controller appends the page header).
std::uint8_t VxReadSectorsForLength(std::uint16_t length);
// Reads VxReadSectorsForLength(length) sectors; the caller keeps the first
// `length` bytes.
CdbCommand BuildUstorReadVXPageData(const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                                    std::uint16_t length, std::uint32_t timeout_s);
CdbCommand BuildUstorWriteVXPageData(const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                                     std::uint16_t length, std::uint32_t timeout_s);
CdbCommand BuildUstorReadFSPageData(std::uint8_t byte2, const _FS_MODE_ADDRESS_K641& address,
                                    std::uint16_t length, std::uint32_t timeout_s);
// Reads 6,144 bytes at the physical address `cycles`.
CdbCommand BuildUstorReadPhysicalCycleAddressData(const _st5Cycle_K641& cycles, std::uint8_t byte2,
                                                  std::uint8_t byte7, std::uint32_t timeout_s);
CdbCommand BuildUstorReadBadColumn(std::uint8_t sectors, std::uint32_t timeout_s);

// --- User LBAs ------------------------------------------------------------------

CdbCommand BuildUstorReadAbsoluteLBA(std::uint32_t lba, std::uint8_t sectors,
                                     std::uint32_t timeout_s);
CdbCommand BuildUstorWriteLBA(std::uint32_t lba, std::uint8_t sectors, std::uint32_t timeout_s);

// --- Boot data, CIS and status ----------------------------------------------------

CdbCommand BuildUstorGetBootInfo(std::uint16_t length, std::uint32_t timeout_s);
CdbCommand BuildUstorSetBootInfo(std::uint16_t length, std::uint32_t timeout_s);
CdbCommand BuildUstorReadCISInfo(std::uint32_t timeout_s);  // 1,024 bytes
CdbCommand BuildUstorGetStatus();                           // 48 bytes, 200 s
// One sector of status from a volume path; the caller keeps byte 54.
CdbCommand BuildReadVolumeStatus(std::uint32_t timeout_s);

// --- Flash interface --------------------------------------------------------------

// CDB byte 2 = 0xEF; `params` go to bytes 4-7 in order.
CdbCommand BuildUstorSetFeature(std::uint8_t feature_address,
                                const std::array<std::uint8_t, 4>& params, std::uint8_t byte8,
                                std::uint8_t byte9, std::uint32_t timeout_s);
CdbCommand BuildUstorSetHynixBootingMode(std::uint32_t timeout_s);
CdbCommand BuildUstorSetHynixTLCMode(std::uint32_t timeout_s);
CdbCommand BuildUstorCmd43(std::uint32_t timeout_s);                              // 2 bytes in
CdbCommand BuildUstorHardReset_FDh(std::uint8_t byte8, std::uint32_t timeout_s);  // 4 bytes in

// --- Standard SCSI commands -----------------------------------------------------------

CdbCommand BuildUstorTestUnitReady();  // 1 s
CdbCommand BuildEjectMedia(std::uint32_t timeout_s);
CdbCommand BuildLoadMedia(std::uint32_t timeout_s);

}  // namespace qv::device
