// CK641A: init code I and init code II of a first-time MP. Init code I runs
// from ROM with the boot buffer the station packs and scans the flash; init
// code II runs with the hidden-block reservation.
#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <vector>

#include "device/ce_table_area.h"
#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/init_flow_math.h"
#include "device/k641a.h"
#include "device/mp_status_code.h"
#include "device/port_commands.h"
#include "device/unified_bin.h"
#include "device/vendor_commands.h"
#include "settings/didero_setting.h"
#include "shared/device_table.h"
#include "window/ui_device_table.h"

namespace qv::device {
namespace {

// Brings up a drive's flash in two stages that share m_BootData. ExecuteInitOne prepares the CE
// table, adjusts the ECC level, arranges the boot buffer and has RunInitCodeOne upload and execute
// the scan image. ExecuteInitTwo then reserves the hidden blocks, records them in the boot data,
// sends the boot buffer again and executes its own image. Changes to m_BootData have to come
// before ArrangeBootBuffer, because that call prepares what is sent. A failed step leaves as
// CTQDeviceException, so both stages return 1 or throw; in an update-info job they return 1
// without touching the drive.
constexpr int kMPTypeUpdateInfo = 3;
constexpr std::uint32_t kBootNotFound = 63068;
constexpr std::uint32_t kBootBlockFailed = 61112;
constexpr std::uint32_t kRetryCodeFailed = 61113;
constexpr std::uint32_t kOpenInitIFailed = 61106;
constexpr std::uint32_t kAllocFailed = 61133;
constexpr std::uint32_t kExecInitIFailed = 61102;
constexpr std::uint32_t kReserveHiddenFailed = 61114;
constexpr std::uint32_t kOpenInitIIFailed = 61107;
constexpr std::uint32_t kSetBootFailed = 63060;
constexpr std::uint32_t kExecInitIIFailed = 61110;
constexpr std::uint8_t kEntryInitCodeII = 1;
// An index into the boot data, not a count. The byte found there counts units of 1,024 bytes, so a
// value of 6 means a boot buffer of 6,144 bytes.
constexpr std::size_t kBootTotalECCSectors = 256;
constexpr std::size_t kBootBlockList = 304;
constexpr std::size_t kBootBlockListBytes = 32;
constexpr std::size_t kHiddenQueueOffset = 1280;
// The offset is odd, so the value is put together from two single bytes instead of being read
// through a 16-bit pointer.
constexpr std::size_t kPageTotalBytesOffset = 623;  // card-mode table, 16-bit
constexpr std::uint8_t kInitCodeISectors = kInitCodeIBytes / kSectorBytes;

// These levels need the boot data already on the drive. Levels 1 and 4 copy parts of it back
// later; level 2 copies nothing back, but the read must still succeed.
bool KeepsBootOfDrive(std::uint8_t scan_level) {
  return scan_level == 1 || scan_level == 2 || scan_level == 4;
}

// Returns null instead of throwing, so that the caller can raise its own status code.
std::unique_ptr<std::uint8_t[]> TryAllocate(std::size_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]);
}

}  // namespace

// With any_force a non-zero ForceFlash is enough to take the configured CE number; without it the
// value must be exactly 1. ForceFlash 2 therefore gives CENum in the first case and the count from
// the ID page in the second.
int CK641A::InitFlowCECount(bool any_force) const {
  const auto& flash = m_pSettings->FlashSetting;
  const bool forced = any_force ? flash.ForceFlash != 0 : flash.ForceFlash == 1;
  return forced ? flash.CENum : CountCEsWithFirstID(m_IDPage);
}

// The result depends on bit 3 of boot byte 36 at the moment of the call. ExecuteInitOne asks after
// the drive's boot data has been read and before PrepareCETable runs.
std::uint8_t CK641A::GetInitOneMode() const {
  return InitOneMode(m_pSettings->FlashSetting.ScanLevel, (m_BootData[36] & 0x08) != 0);
}

void CK641A::FitECCLevelToSpare() {
  const auto* table = reinterpret_cast<const std::uint8_t*>(m_pCardModeTable.get());
  // Low byte first: 0x80 followed by 0x47 gives 0x4780, or 18,304 bytes.
  const auto total = static_cast<std::uint16_t>(table[kPageTotalBytesOffset] |
                                                (table[kPageTotalBytesOffset + 1] << 8));
  const std::span<const std::uint8_t> columns(m_pBootWorkArea->data() + kBadColumnOffset,
                                              kBadColumnBytes);
  // The low three bits of byte 33 are an input here and the next statement overwrites that byte,
  // so the count has to be taken first.
  const int count = LargestBadColumnCount(columns, m_BootData[33] & 0x07);
  m_BootData[33] = FitEccLevel(m_BootData, total, count);
}

// Expects m_pBootBuffer to be arranged already. The init entry is loaded before the scan image
// because that image is executed straight afterwards with the buffer, the mode and the configured
// timeout.
void CK641A::RunInitCodeOne(std::uint8_t sectors, std::uint8_t mode,
                            std::span<const std::uint8_t, kInitCodeIBytes> image) {
  LoadInitEntry();
  ForgetReadBitmap();  // the scan stores a new bitmap
  const int ran = ExecInitCodeI(*m_pBootBuffer, std::int32_t{sectors} * kSectorBytes,
                                kInitCodeAddressA000, mode, image, kInitCodeISectors, 0, 0,
                                static_cast<std::uint32_t>(m_pSettings->FlashSetting.InitITimeout));
  if (ran == 0) throw CTQDeviceException(true, kExecInitIFailed);
}

int CK641A::ExecuteInitOne() {
  if (m_nMPType == kMPTypeUpdateInfo) return 1;
  const std::uint8_t scan_level = m_pSettings->FlashSetting.ScanLevel;
  // Holds what the drive had in byte 42 and in the 32 bytes from 304 on, set aside before the
  // steps below work on m_BootData.
  std::uint8_t kept42 = 0;
  std::array<std::uint8_t, kBootBlockListBytes> kept_boot_blocks{};
  if (KeepsBootOfDrive(scan_level)) {
    if (!GetDevBootData()) throw CTQDeviceException(false, kBootNotFound);
    kept42 = m_BootData[42];
    std::copy_n(m_BootData.begin() + kBootBlockList, kBootBlockListBytes, kept_boot_blocks.begin());
  }
  const std::uint8_t mode = GetInitOneMode();
  // A failed reset is traced and the flow goes on; the steps that follow raise their own errors.
  if (ResetDevice(4, 8) == 0)
    TraceDeviceMessage(u"[%d][WARNING][ExecuteInitOne].Jump to ROM Code FAIL!!\n", m_nPort);
  if (PrepareCETable(InitFlowCECount(true)) == 0) throw CTQDeviceException(true, kBootBlockFailed);
  FitECCLevelToSpare();
  if (LoadInitBin() == 0) throw CTQDeviceException(true, kRetryCodeFailed);
  if (scan_level == 1 || scan_level == 4) {
    // Bit 1 comes from the drive and the other seven bits from the new boot data: new 0x05 with
    // kept 0x32 gives 0x07.
    m_BootData[42] = static_cast<std::uint8_t>((m_BootData[42] & ~0x02) | (kept42 & 0x02));
    std::copy(kept_boot_blocks.begin(), kept_boot_blocks.end(),
              m_BootData.begin() + kBootBlockList);
  }
  // Bytes that ArrangeBootBuffer does not write go out as 0xFF and not as remains of an earlier
  // run.
  m_pBootBuffer->fill(0xFF);
  ArrangeBootBuffer(*m_pBootBuffer);
  const std::size_t ecc_sectors = m_BootData[kBootTotalECCSectors];
  if (ecc_sectors == 0) throw CTQDeviceException(true, kOpenInitIFailed);
  // Twice TotalECCSectorNum goes in a byte of sectors and must fit the buffer;
  // anything more would wrap and upload too little.
  if (ecc_sectors * 1024 > m_pBootBuffer->size())
    throw CTQDeviceException(true, kExecInitIFailed);
  std::unique_ptr<std::uint8_t[]> image = TryAllocate(kInitCodeIBytes);
  if (!image) throw CTQDeviceException(true, kAllocFailed);
  const std::span<std::uint8_t, kInitCodeIBytes> code(image.get(), kInitCodeIBytes);
  if (ReadCardModeEntry(code) != 1) throw CTQDeviceException(true, kOpenInitIFailed);
  // The sector count is twice the boot data's count, so 4 becomes 8. The check above keeps the
  // product within the buffer.
  RunInitCodeOne(static_cast<std::uint8_t>(2 * ecc_sectors), mode, code);
  NotifyMPProgress(kMPInitIDone, 0);
  // A stop request is looked at once the scan has finished, so this function does not break off a
  // running scan.
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, kUserStopsCode);
  return 1;
}

// Returns 0 when the window has no table or no record for the port. That value differs from
// UsbHighSpeed, so ExecuteInitTwo then leaves the clock settings as they are.
std::uint8_t CK641A::PortSpeed() const {
  const window::UIDeviceTable* table = window::GetUIDeviceTable();
  auto record = std::make_unique<UsbDeviceRecord>();
  if (!table || !table->Read(m_nPort, *record)) return 0;
  return record->ConnectionInfo.Speed;
}

// Sends the current boot data without running an image. The caller picks the fill for unwritten
// bytes, and problems come back as false instead of an exception.
bool CK641A::SendBootBuffer(std::uint8_t fill) {
  const std::size_t bytes = std::size_t{m_BootData[kBootTotalECCSectors]} * 1024;
  // The length goes in 16 bits and the boot data holds no more than the buffer.
  if (bytes == 0 || bytes > kBootBufferBytes) return false;
  std::vector<std::uint8_t> buffer(bytes, fill);
  ArrangeBootBuffer(buffer);
  return UstorSetBootInfo(m_clock, buffer, static_cast<std::uint16_t>(bytes), m_nPort,
                          static_cast<std::uint32_t>(m_nScsiTimeout)) == 1;
}

int CK641A::ExecuteInitTwo() {
  if (m_nMPType == kMPTypeUpdateInfo) return 1;
  // Read once up front, so an empty boot layout is refused before hidden blocks are reserved.
  const std::size_t ecc_sectors = m_BootData[kBootTotalECCSectors];
  if (ecc_sectors == 0) throw CTQDeviceException(true, kOpenInitIFailed);
  if (ReserveHiddenBlocks() == 0) throw CTQDeviceException(true, kReserveHiddenFailed);
  PrepareCapacityInfo();
  // The count is 16 bits wide but its boot byte is not, so it is capped: 300 is stored as 255. The
  // reservation must come first because it decides the count.
  m_BootData[84] = static_cast<std::uint8_t>(std::min<std::uint16_t>(m_wHiddenBlockCount, 255));
  m_BootData[42] |= 0x20;
  if (PortSpeed() == UsbHighSpeed) RecalibrateHighSpeedClock(m_BootData);
  std::uint32_t offset = 0, size = 0;
  // The execute command counts the image in a byte of sectors.
  if (!FindInitCodeEntry(kEntryInitCodeII, &offset, &size) || offset == 0 || size == 0 ||
      size > kMaxInitImageBytes)
    throw CTQDeviceException(false, kOpenInitIIFailed);
  std::unique_ptr<std::uint8_t[]> image = TryAllocate(size);
  if (!image) throw CTQDeviceException(false, kAllocFailed);
  if (ReadBinFile(static_cast<std::uint8_t>(m_nPort), ContainerPath(), offset,
                  {image.get(), size}) != 1)
    throw CTQDeviceException(false, kOpenInitIIFailed);
  // Runs before the buffer is arranged because it can change boot byte 263 and the read-retry slot
  // of the work area.
  if (LoadInitBin() == 0) throw CTQDeviceException(true, kRetryCodeFailed);
  const std::size_t bytes = ecc_sectors * 1024;
  if (bytes > kBootBufferBytes) throw CTQDeviceException(false, kSetBootFailed);
  // The queue starts at 1,280, so a count of 1 (1,024 bytes) sends none of it, while a count of 2
  // (2,048 bytes) has room for 768 bytes.
  std::vector<std::uint8_t> buffer(bytes, 0xFF);
  ArrangeBootBuffer(buffer);
  // The hidden free queue goes over 1,280..2,047, as far as the buffer reaches.
  if (bytes > kHiddenQueueOffset)
    std::copy_n(m_HiddenFreeQueue.begin(),
                std::min(m_HiddenFreeQueue.size(), bytes - kHiddenQueueOffset),
                buffer.begin() + kHiddenQueueOffset);
  if (UstorSetBootInfo(m_clock, buffer, static_cast<std::uint16_t>(bytes), m_nPort,
                       static_cast<std::uint32_t>(m_nScsiTimeout)) != 1)
    throw CTQDeviceException(false, kSetBootFailed);
  const DeviceIo io = Io();
  std::array<std::uint8_t, kPortTagBytes> tag{};
  // The port tag is saved before the image runs and written back after it succeeds. If this read
  // fails, nothing is written back, since the array would hold just zeros.
  const bool tag_read =
      ReadMemory(tag, kPortTagBytes, io, kPortTagAddress, kMemorySpaceWorking) == 1;
  LoadInitEntry();
  const auto sectors = static_cast<std::uint8_t>(size / kSectorBytes);
  if (UstorCmd04(m_clock, sectors, {image.get(), size}, m_nPort,
                 static_cast<std::uint32_t>(m_pSettings->FlashSetting.InitIITimeout)) != 1)
    throw CTQDeviceException(false, kExecInitIIFailed);  // the tag stays as init code II left it
  if (tag_read) WriteMemory(tag, kPortTagBytes, io, kPortTagAddress);
  NotifyMPProgress(kMPInitIIDone, 0);
  return 1;
}

}  // namespace qv::device
