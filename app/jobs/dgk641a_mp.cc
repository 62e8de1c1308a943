// CDGK641A: the MP sequence around the engine run (checks, engine, the
// reconnection with its retry states, then copy test and format or the
// swap-code erase), the information update of an engine-built drive, the
// rollback of a failed job and the small device overrides of this path.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "device/device_exception.h"
#include "device/device_io.h"
#include "device/device_trace.h"
#include "device/flash_address.h"
#include "device/flash_geometry.h"
#include "device/mp_status_code.h"
#include "device/port_commands.h"
#include "device/vendor_commands.h"
#include "jobs/dgk641a.h"
#include "settings/didero_setting.h"

namespace qv::jobs {
namespace {

using device::CTQDeviceException;

constexpr std::uint32_t kForceRomError = 62609;     // "UFD_FORCE_ROM_ERROR"
constexpr std::uint32_t kNoForceOnReMP = 62589;     // "Please don't force flash when doing ReMP"
constexpr std::uint32_t kDoMPFirst = 62572;         // "Please Do MP First"
constexpr std::uint32_t kReservedVid = 63034;       // "UFD_RESERVED_VID_FAIL"
constexpr std::uint32_t kUnsupportedController = 62585;  // "Unsupported controller"
constexpr std::uint32_t kRunSwapCodeError = 61108;  // "Run Swap Code Error"
constexpr std::uint32_t kCardModeNotFound = 63047;  // "Card Mode Not Found"
constexpr std::uint32_t kGetBootDataFailed = 61121; // "Get Boot Data Failed"
constexpr std::uint32_t kDeviceRemoved = 62561;     // "Device Removed"

constexpr int kMPTypeMP = 0;
constexpr int kMPTypeErase = 1;
constexpr int kMPTypeReMP = 2;
constexpr int kMPTypeUpdate = 3;
constexpr int kActionUpdateInfo = 1;
constexpr int kActionQC = 3;
constexpr int kActionMP = 0;

constexpr int kReconnectTries = 3;
constexpr int kMakerByteWaits = 100;
constexpr platform::Millis kOneSecond{1000};

constexpr std::size_t kIdPageForceRom = 143;
constexpr std::size_t kIdPageCEMode = 138;
constexpr std::size_t kImageCEMode = 16;
constexpr std::uint16_t kControlAddressMode = 0xC829;
constexpr std::uint8_t kAddressModeBit = 0x80;
constexpr std::size_t kBootBlockA = 304;
constexpr std::size_t kBootBlockB = 320;

constexpr std::uint8_t kRetryFirst = 0;
constexpr std::uint8_t kRetrySecond = 1;
constexpr std::uint8_t kRetryLast = 2;
constexpr std::uint8_t kRetryDone = 255;

// The address-mode flag 0x20 of the flash families that take it.
bool AddressModeFamily(std::uint8_t boot32) {
  return (boot32 >= 0x40 && boot32 <= 0x5F) || (boot32 >= 0x80 && boot32 <= 0x8F);
}

}  // namespace

void CDGK641A::DoMP() {
  // Every job starts from a cleared state: a new chip of automatic MP must not
  // start in the slower retry mode with the previous chip's sort-out.
  m_byRetryState = kRetryFirst;
  if (m_pKeptSortOut) m_pKeptSortOut->fill(0);
  bool last_pass = false;
  for (;;) {
    CheckBeforeMP();
    DoDGMP();
    if (!IsMicronFlashDG()) ReconnectDevice();
    if (last_pass) break;
    if (m_byRetryState == kRetryFirst || m_byRetryState == kRetryDone) break;
    if (m_byRetryState != kRetrySecond) last_pass = true;
  }
  // The engine's writers do not all fail their step (a share table that does
  // not verify is erased, the old system blocks are erased unchecked): the
  // job passes only for a drive that boots what was written.
  if (!IsMicronFlashDG()) ProveProducedDrive();
  const bool erase_swap_code = m_pSettings->DIDeroOption.bEraseFWCodeAfterMP == 1;
  if (erase_swap_code) {
    GetDevInfo(m_pSavedDevInfo.get(), 0);
    BuildResultText(device::kMPSuccess, m_pSavedPortMessage.get(), m_pSavedDevInfo.get());
    DoEraseSwapCodeAfterMP();
  } else {
    CopyTest();
    DoFileSystemFormat();
  }
  ProbePresence();
  // A drive gone by now left steps undone that found nothing to fail on: the
  // job did not make it whole. (After the swap-code erase the drive is
  // re-enumerating into its ROM.)
  if (!erase_swap_code && PortDevicePath().empty()) throw CTQDeviceException(false, kDeviceRemoved);
}

void CDGK641A::ReconnectDevice() {
  if (m_nMPType == kMPTypeErase) return;
  if (!ResetIntoSwapCode()) {
    if (m_byRetryState == kRetryFirst) {
      m_byRetryState = kRetrySecond;
      return;
    }
    if (m_byRetryState == kRetrySecond) {
      m_byRetryState = kRetryLast;
      return;
    }
    m_byRetryState = kRetryDone;
    throw CTQDeviceException(true, kRunSwapCodeError);
  }
  m_byRetryState = kRetryDone;
  for (int i = 0; i < kMakerByteWaits; ++i) {
    ReadFlashID();
    if (m_IDPage[0] == m_DgIdPage[0]) break;
    m_clock.Sleep(kOneSecond);
  }
  const bool swap = IsRunningSwapCode() == 1;
  if (m_pSettings->DIDeroOption.bEraseFWCodeAfterMP == 0 && !swap)
    throw CTQDeviceException(true, kRunSwapCodeError);
  if (m_nMPType != kMPTypeMP && !swap) throw CTQDeviceException(true, kRunSwapCodeError);
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, device::kUserStopsCode);
}

void CDGK641A::ProveProducedDrive() {
  if (m_nMPType == kMPTypeErase) return;
  const auto fail = [this](const char16_t* what) {
    device::TraceDeviceMessage(u"[%d][ERROR][ProveProducedDrive].%s\n", m_nPort, std::u16string_view(what));
    throw CTQDeviceException(true, kRunSwapCodeError);
  };
  ReadFlashID();
  if (IsRunningSwapCode() != 1) fail(u"Device not RUN in SWAP CODE");
  std::array<std::uint8_t, device::kCisInfoCopyBytes> cis;
  cis.fill(0xFF);
  if (device::UstorReadCISInfo(m_clock, cis, m_nPort, static_cast<std::uint32_t>(m_nScsiTimeout)) == 0)
    fail(u"CIS not readable");
  if (!m_CisWritten || cis != *m_CisWritten) fail(u"CIS is not the one written");
  std::vector<std::uint8_t> stored(kSortOutBytes);
  if (ReadStoredSortTable(1, stored.data(), 0) == 0) fail(u"Share table not found");
  if (!ResetIntoSwapCode()) fail(u"Device not back in SWAP CODE");
}

bool CDGK641A::ResetIntoSwapCode() {
  for (int t = 0; t < kReconnectTries; ++t) {
    if (ResetDevice(3, 0) != 1) continue;
    ReadFlashID();
    if (IsRunningSwapCode() == 1) return true;
    m_clock.Sleep(kOneSecond * (t + 1));
  }
  return false;
}

void CDGK641A::DoFileSystemFormat() {
  if (m_nMPType == kMPTypeErase) return;
  if (m_pSettings->PartitionSetting.DisableFSFormat != 0) return;
  if (IsMicronFlashOfDevice() == 1) return;
  NotifyMPProgress(device::kMPFormatStart, 0);
  m_nFormatDone = 0;
  FileSystemFormat(true);
  m_nFormatDone = 1;
  NotifyMPProgress(device::kMPFormatDone, 0);
}

void CDGK641A::DoUpdateISPAndCIS() {
  CheckBeforeMP();
  if (IdentifyDGFlash() != 1) throw CTQDeviceException(false, kCardModeNotFound);
  if (GetDevBootData() == 0) throw CTQDeviceException(false, kGetBootDataFailed);
  NotifyMPProgress(device::kMPIspCisWriting, 0);
  UpdateSystemArea();
  ReconnectDevice();
  m_nCISBlockRead = 1;
  NotifyMPProgress(device::kMPIspCisWritten, 0);
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, device::kUserStopsCode);
  DoFileSystemFormat();
}

void CDGK641A::WriteISPAndCIS() {
  if (m_nMPType == kMPTypeErase) return;
  // The engine wrote the firmware and the CIS of an MP itself.
  if (m_nMPType == kMPTypeUpdate) UpdateSystemArea();
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, device::kUserStopsCode);
}

void CDGK641A::CheckBeforeMP() {
  if (m_IDPage[kIdPageForceRom] == 1) throw CTQDeviceException(false, kForceRomError);
  if (m_nMPType == kMPTypeReMP) {
    if (m_pSettings->FlashSetting.ForceFlash != 0) throw CTQDeviceException(false, kNoForceOnReMP);
    if (GetDevBootData() == 1 && !IsMicronFlashDG() && !HasDGBootSignature())
      throw CTQDeviceException(true, kDoMPFirst);
  }
  if (m_pSettings->ProductInfo.VID == device::kReservedVendorId)
    throw CTQDeviceException(false, kReservedVid);
}

int CDGK641A::CheckFlashSupport() {
  const std::uint8_t last = device::FindFlaggedByte(m_IDPage, 1);
  const std::uint8_t before = device::FindFlaggedByte(m_IDPage, 2);
  const std::uint8_t chosen = before != 0 ? before : last;
  if (chosen == 0 || (chosen & 0x20) == 0) throw CTQDeviceException(false, kUnsupportedController);
  return 1;
}

int CDGK641A::IsCEModeUnsupported() {
  return (m_IDPage[kIdPageCEMode] & (*m_pBootWorkArea)[kImageCEMode]) == 0 ? 1 : 0;
}

int CDGK641A::CountValidCENibbles() {
  int count = 0;
  while (count < 4 && m_BootData[24 + count] != 0xFF) ++count;
  return count;
}

int CDGK641A::ResetDevice(int code, int argument) {
  std::array<std::uint8_t, device::kPortTagBytes> tag{};
  const device::DeviceIo io = Io();
  const bool tag_read = device::ReadMemory(tag, device::kPortTagBytes, io, device::kPortTagAddress,
                                           device::kMemorySpaceWorking) == 1;
  m_clock.Sleep(kOneSecond);
  const int result = device::UstorDeviceControl(m_clock, m_nPort, static_cast<std::uint8_t>(code),
                                                static_cast<std::uint8_t>(argument), io.timeout_s);
  m_clock.Sleep(kOneSecond);
  if (tag_read) device::WriteMemory(tag, device::kPortTagBytes, io, device::kPortTagAddress);
  return result;
}

void CDGK641A::DoRollback() {
  if (m_nMPType == kMPTypeReMP && IsRunningSwapCode() == 0) return;
  device::TraceDeviceMessage(u"[%d][INFO][DoRollback].MP FAIL !!\n", m_nPort);
  m_pPageBuffer.reset();
  if (!m_pSettings) return;
  const auto& option = m_pSettings->DIDeroOption;
  if (option.ActionItem == kActionUpdateInfo || option.ActionItem == kActionQC) return;
  if (option.ActionItem == kActionMP && m_nMPType == kMPTypeReMP) return;
  if (option.EraseBoot == 0 && option.EraseBootForFormatError == 0) return;
  const auto& image = *m_pBootWorkArea;
  if (image[kBootBlockA] == 0xFF || image[kBootBlockB] == 0xFF) return;
  // A drive that the flash filter refused keeps its boot blocks.
  if (m_nFilterMismatch != 0) return;
  // Without a plane count the boot-block bytes name no block.
  const int planes = m_BootData[33] & 0x07;
  if (planes == 0) return;
  const device::DeviceIo io = Io();
  std::array<std::uint8_t, 1> control{};
  device::ReadMemory(control, 1, io, kControlAddressMode, device::kMemorySpaceWorking);
  control[0] = static_cast<std::uint8_t>(control[0] | kAddressModeBit);
  device::WriteMemory(control, 1, io, kControlAddressMode);
  const std::uint8_t family = AddressModeFamily(m_BootData[32]) ? 0x20 : 0x00;
  for (std::size_t at : {kBootBlockA, kBootBlockB}) {
    _FS_MODE_ADDRESS_K641 address{};
    address.Zone = static_cast<std::uint8_t>(image[at] / planes);
    address.Block = static_cast<std::uint8_t>(image[at + 1] / planes);
    address.Plane = static_cast<std::uint8_t>(image[at + 1] % planes);
    const auto mode = static_cast<std::uint8_t>(address.Plane * 8 + family);
    device::EraseFSBlock(io, address, mode);  // a failure leaves the block as it is
  }
  control[0] = static_cast<std::uint8_t>(control[0] & ~kAddressModeBit);
  device::WriteMemory(control, 1, io, kControlAddressMode);
  ResetDevice(3, 0);
}

}  // namespace qv::jobs
