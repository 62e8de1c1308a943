// The vendor command layer: each controller command (device/vendor_commands.h)
// sent to the drive on one board port, to a device path, or to the drive of a
// device object.
//
// Port-indexed commands look the port up in the main window's device table
// (window/ui_device_table.h, entries 0..31) on every attempt and send through
// PortSentry's IssueScsiCmdBySpti. A port of 32 or more, no table, or an empty
// entry gives 0 and nothing is sent (the LBA commands test DeviceHandle, the
// others InstanceID). While the device path cannot be opened ("file not found",
// as while the drive re-enumerates) the command is tried again every second on
// `clock`, 300 attempts in all; any other failure gives 0 after one attempt.
// Results: nonzero when the command completed with good status, 0 otherwise.
// Data buffers must hold the command's whole data length, else 0 without
// sending. Any thread; each port's commands come from that port's worker.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "device/cdb_command.h"
#include "device/flash_address.h"
#include "platform/clock.h"

namespace qv::device {

inline constexpr int kCommandPorts = 32;
inline constexpr int kMaxOpenAttempts = 300;

// What a port-indexed command tests for presence in the port's entry.
enum class PortPresence { kInstanceId, kDeviceHandle, kNone };

// The shared issuing routine: `request` (bound to `command`, empty when the
// caller's buffer was too short) sent with the retry rule above.
int IssueToPort(platform::Clock& clock, int port, const CdbCommand& command,
                const std::optional<SptiCommand>& request,
                PortPresence presence = PortPresence::kInstanceId);
// While one lives, the port-indexed commands of this thread try `attempts`
// times (at least once) when the path cannot be opened, with no wait after the
// last one: a temporary device on the UI thread tries once, so a pulled drive
// never holds that thread for minutes. Other threads keep 300.
class ScopedOpenAttempts {
 public:
  explicit ScopedOpenAttempts(int attempts);
  ~ScopedOpenAttempts();
  ScopedOpenAttempts(const ScopedOpenAttempts&) = delete;
  ScopedOpenAttempts& operator=(const ScopedOpenAttempts&) = delete;

 private:
  int saved_;
};

// One attempt, no wait for the path: used by UstorSwitchToHighSpeed.
int IssueToPortOnce(int port, const CdbCommand& command, const std::optional<SptiCommand>& request,
                    PortPresence presence);

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

int UstorReadMemory(platform::Clock& clock, std::uint16_t address, std::uint16_t count, int port,
                    std::uint8_t space, Bytes data, std::uint32_t timeout_s);
int UstorWriteMemory(platform::Clock& clock, std::uint16_t address, std::uint16_t count, int port,
                     std::uint8_t space, ConstBytes data, std::uint32_t timeout_s);
int UstorDeviceControl(platform::Clock& clock, int port, std::uint8_t code, std::uint8_t argument,
                       std::uint32_t timeout_s);
int UstorSwitchToHighSpeed(int port, std::uint8_t argument);
int UstorExecInitCode(platform::Clock& clock, const InitCodeExecParam& param, std::uint16_t address,
                      int port, ConstBytes data, std::uint8_t sectors, std::uint32_t timeout_s);
int UstorCmd04(platform::Clock& clock, std::uint8_t sectors, ConstBytes data, int port,
               std::uint32_t timeout_s);
int UstorGetFlashID(platform::Clock& clock, Bytes id_page, int port, bool second_read,
                    std::uint32_t timeout_s);
int UstorEraseVXBlock(platform::Clock& clock, const _VX_MODE_ADDRESS_K641& address, int port,
                      std::uint8_t mode_flags, std::uint32_t timeout_s);
int UstorEraseFSBlock(platform::Clock& clock, std::uint8_t byte2,
                      const _FS_MODE_ADDRESS_K641& address, int port, std::uint32_t timeout_s);
// Reads the page's sectors into a buffer of its own and copies the first
// `length` bytes into `destination`.
int UstorReadVXPageData(platform::Clock& clock, const _VX_MODE_ADDRESS_K641& address, int port,
                        std::uint8_t mode_flags, Bytes destination, std::uint16_t length,
                        std::uint32_t timeout_s);
int UstorReadFSPageData(platform::Clock& clock, const _FS_MODE_ADDRESS_K641& address,
                        std::uint16_t length, int port, std::uint8_t byte2, Bytes data,
                        std::uint32_t timeout_s);
int UstorReadPhysicalCycleAddressData(platform::Clock& clock, const _st5Cycle_K641& cycles,
                                      Bytes data, int port, std::uint8_t byte2, std::uint8_t byte7,
                                      std::uint32_t timeout_s);
int UstorWriteVXPageData(platform::Clock& clock, const _VX_MODE_ADDRESS_K641& address,
                         std::uint16_t length, int port, std::uint8_t mode_flags, ConstBytes data,
                         std::uint32_t timeout_s);
int UstorGetBootInfo(platform::Clock& clock, Bytes data, std::uint16_t length, int port,
                     std::uint32_t timeout_s);
int UstorSetBootInfo(platform::Clock& clock, ConstBytes data, std::uint16_t length, int port,
                     std::uint32_t timeout_s);
int UstorReadBadColumn(platform::Clock& clock, std::uint8_t sectors, Bytes data, int port,
                       std::uint32_t timeout_s);
int UstorReadCISInfo(platform::Clock& clock, Bytes data, int port, std::uint32_t timeout_s);
int UstorGetStatus(platform::Clock& clock, Bytes data, int port);
int UstorSetFeature(platform::Clock& clock, const std::array<std::uint8_t, 4>& params,
                    std::uint8_t byte8, int port, std::uint8_t feature_address, std::uint8_t byte9,
                    std::uint32_t timeout_s);
int UstorCmd43(platform::Clock& clock, Bytes data, int port, std::uint32_t timeout_s);
int UstorHardReset_FDh(platform::Clock& clock, Bytes data, int port, std::uint8_t byte8,
                       std::uint32_t timeout_s);
int UstorCmd16Byte(platform::Clock& clock, int port, std::uint32_t timeout_s);
int UstorSetHynixBootingMode(platform::Clock& clock, int port, std::uint32_t timeout_s);
int UstorSetHynixTLCMode(platform::Clock& clock, int port, std::uint32_t timeout_s);
int UstorReID(platform::Clock& clock, const std::array<std::uint8_t, 4>& bytes, int port);
int UstorReadAbsoluteLBA(platform::Clock& clock, int port, std::uint32_t lba, std::uint8_t sectors,
                         Bytes data, std::uint32_t timeout_s);
int UstorWriteLBA(platform::Clock& clock, int port, std::uint32_t lba, std::uint8_t sectors,
                  ConstBytes data, std::uint32_t timeout_s);

// Device-path forms of the main window: a null or empty path gives 0; one
// attempt, no table, no retry.
int UstorReadMemoryByPath(const char16_t* path, std::uint16_t count, std::uint16_t address,
                          Bytes data);
int UstorWriteMemoryByPath(const char16_t* path, std::uint16_t count, std::uint16_t address,
                           ConstBytes data);
int UstorDeviceControlByPath(const char16_t* path);
int UstorTestUnitReady(const char16_t* path);
// One sector of volume status from a volume path ("\\.\E:"), data-in.
int UstorReadVolumeStatusByPath(const char16_t* path, Bytes data, std::uint32_t timeout_s);

}  // namespace qv::device
