// CK641A: re-MP of a produced drive. The drive's own bitmap, merged with the
// bad-block lists of its CIS block, is written back to the bitmap blocks and
// init code I runs again (slot 9); the full form (slot 8) then may change the
// card mode, reserves the hidden blocks and runs init code II as a first MP.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "device/byte_order.h"
#include "device/device_exception.h"
#include "device/init_flow_math.h"
#include "device/k641a_remp_flow.h"
#include "device/port_commands.h"
#include "device/unified_bin.h"
#include "device/vendor_commands.h"
#include "portsentry/portsentry.h"
#include "settings/didero_setting.h"
#include "shared/device_table.h"
#include "window/ui_device_table.h"

namespace qv::device {
namespace {

using namespace remp_code;

constexpr std::uint32_t kFilterMismatch = 62578;  // "Flash is not the same as filter setting"
constexpr std::uint32_t kCISOptionFailed = 61126;
constexpr std::uint32_t kSetBootAfterChange = 63072;  // "UFD_SET_BOOT_FAIL"
constexpr std::uint32_t kBootDataAfterInitII = 62528;
constexpr std::uint32_t kReadBitmapFailed = 63053;  // "Read / Parse BitMap Fail"
constexpr std::uint32_t kWriteBitmapFailed = 63058;
constexpr std::uint32_t kReserveHiddenFailed = 61114;
constexpr std::uint32_t kOpenInitCodeII = 61107;
constexpr std::uint32_t kInitCodeIIFailed = 61110;
constexpr std::uint32_t kReMPFailed = 61122;  // "Do ReMP procedure failed"
constexpr std::uint32_t kCapacityTooSmall = 62552;
constexpr std::uint16_t kInitIIComplete = 12472;
constexpr std::uint8_t kInitCodeIIEntry = 1;
constexpr std::size_t kStoredBitmapBytes = 131072;
constexpr std::size_t kBootBlocksOffset = 304;
constexpr std::size_t kBootBlocksBytes = 32;
constexpr std::size_t kHiddenQueueAt = 1280;

bool IsCardMode(int mode) { return mode >= 1 && mode <= 15; }

}  // namespace

// The re-MP flow keeps the boot data in the device, as the init flows do.
void CK641A::RecalibrateClockBytes() { RecalibrateHighSpeedClock(m_BootData); }

void CK641A::DoExecInitCode_ReMP() {
  ReMPFlow flow(*this);
  flow.ReadBootData();
  const std::uint8_t keep42 = m_BootData[42];
  std::array<std::uint8_t, kBootBlocksBytes> boot_blocks;
  std::copy_n(m_BootData.begin() + kBootBlocksOffset, kBootBlocksBytes, boot_blocks.begin());
  if (IsRunningSwapCode()) EjectDrive();  // its result is not used
  m_nCardMode = m_BootData[0];
  flow.ReadBitmap();
  flow.JumpToRom();
  flow.PrepareTables(CountCEsWithFirstID(m_IDPage), true);
  // The CE-table rebuild keeps the drive's boot blocks and bit 1 of byte 42.
  std::copy(boot_blocks.begin(), boot_blocks.end(), m_BootData.begin() + kBootBlocksOffset);
  m_BootData[42] = static_cast<std::uint8_t>((m_BootData[42] & ~0x02) | (keep42 & 0x02));
  flow.SendNewBootBuffer(0xFF, kSetBootFailed, flow.boot_buffer);
  flow.ReadInitCodeI();
  flow.RunInitCodeI(5, true);
  flow.AfterFirstInitCodeI();
  flow.RefreshBitmapBlocks();
  flow.RunInitCodeI((m_BootData[36] & 0x08) ? 4 : 6, false);
}

namespace {

// The card mode of slot 8 before anything runs.
int ChooseReMPCardMode(CK641A& device, int argument, std::uint8_t optimize,
                       std::uint8_t forced, const std::array<std::uint8_t, kBootDataBytes>& boot,
                       const CardModeTable& table) {
  int mode = argument;
  if (!IsCardMode(mode)) {
    if (optimize == 0) {
      mode = device.GetFittingVXType();
    } else if (optimize == 1) {
      const bool four = (boot[32] & 0x07) == 4 && (boot[32] >> 4) == 4 && Le32(table.InitFlag) == 1;
      mode = four ? 4 : 1;
    } else {
      mode = boot[0];
    }
  }
  return IsCardMode(forced) ? forced : mode;
}

}  // namespace

void CK641A::DoExecInitCode_ReMP(int argument) {
  const auto& option = m_pSettings->DIDeroOption;
  const auto& flash = m_pSettings->FlashSetting;
  if (CheckFlashFilter() == 0) {
    m_nFilterMismatch = 1;
    ReMPFlow::Fail(true, kFilterMismatch);
  }
  ReMPFlow flow(*this);
  flow.ReadBootData();
  if (IsRunningSwapCode()) EjectDrive();  // its result is not used
  m_nCardMode = ChooseReMPCardMode(*this, argument, flash.OptimizeType, option.ForceMPVXType,
                                   m_BootData, *m_pCardModeTable);
  m_CISInfo.fill(0);
  if (BuildCISPartNo() == 0) ReMPFlow::Fail(true, kCISOptionFailed);
  CheckFlashVoltage();
  if (option.CheckSelfTestDevice == 1) {
    if (auto failure = DoExecInitCode_MP_ST(nullptr, nullptr, SelfTestReMPForm{})) throw *failure;
    if (!GetDevBootData()) ReMPFlow::Fail(false, kBootDataAfterInitI);
    ExecuteInitTwo();
    NotifyMPProgress(kInitIIComplete, 0);
    if (m_nStopFlag.load() != 0) ReMPFlow::Fail(true, kUserStopsCode);
    if (!GetDevBootData()) ReMPFlow::Fail(true, kBootDataAfterInitII);
    return;
  }
  flow.ReadBitmap();
  flow.JumpToRom();
  flow.PrepareTables(CountCEsWithFirstID(m_IDPage), true);
  flow.SendNewBootBuffer(0xFF, kSetBootFailed, flow.boot_buffer);
  flow.ReadInitCodeI();
  flow.RunInitCodeI(5, true);
  flow.AfterFirstInitCodeI();
  flow.RefreshBitmapBlocks();
  if (!GetDevBootData()) ReMPFlow::Fail(false, kBootDataAfterInitI);
  ReMPChangeCardMode(flow);
  ReMPRunInitCodeII(flow);
}

void CK641A::ReMPChangeCardMode(ReMPFlow& flow) {
  const auto& option = m_pSettings->DIDeroOption;
  const auto& flash = m_pSettings->FlashSetting;
  const auto boot_copy = m_BootData;
  auto* params = reinterpret_cast<std::uint8_t*>(&m_pCardModeTable->Params);
  std::vector<std::uint8_t> params_copy(params, params + sizeof(CardModeParams));
  FlowBuffer map;
  if (!map.Allocate(kStoredBitmapBytes, 0xFF)) ReMPFlow::Fail(false, kAllocBufferFailed);
  if (ReadBitMapFromBlocks(map.bytes.get(), boot_copy.data()) != 1)
    ReMPFlow::Fail(false, kReadBitmapFailed);
  int candidate = m_nCardMode;
  if (!IsCardMode(option.ForceMPVXType) && flash.ChangeOptimize == 1) {
    if (flash.OptimizeType == 1)
      candidate = SelectCardModeForSpeed(m_BootData.data(), params);
    else if (flash.OptimizeType == 0)
      candidate = SelectCardModeForCapacity(m_BootData.data(), m_nCardMode, params);
  }
  if (!IsCardMode(candidate) || candidate == m_nCardMode) {
    m_BootData = boot_copy;
    std::copy(params_copy.begin(), params_copy.end(), params);
    return;
  }
  m_nCardMode = candidate;
  ResetDevice(kControlJumpToRom, 8);
  flow.PrepareTables(flash.ForceFlash == 1 ? flash.CENum : CountCEsWithFirstID(m_IDPage), false);
  FlowBuffer changed;
  flow.SendNewBootBuffer(0x00, kSetBootAfterChange, changed);
  flow.RunInitCodeI(1, false);
  if (!GetDevBootData()) ReMPFlow::Fail(false, kBootDataAfterInitI);
  if (WriteBitMapToBlocks(map.bytes.get(), m_BootData.data()) == 0)
    ReMPFlow::Fail(false, kWriteBitmapFailed);
  if (!GetDevBootData()) ReMPFlow::Fail(false, kBootDataAfterInitI);
}

void CK641A::ReMPRunInitCodeII(ReMPFlow& flow) {
  if (ReserveHiddenBlocks() == 0) ReMPFlow::Fail(true, kReserveHiddenFailed);
  PrepareCapacityInfo();
  m_BootData[84] = static_cast<std::uint8_t>(std::min<std::uint16_t>(m_wHiddenBlockCount, 255));
  m_BootData[42] |= 0x20;
  if (PortSpeed() == UsbHighSpeed) RecalibrateClockBytes();
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  if (!FindInitCodeEntry(kInitCodeIIEntry, &offset, &size) || offset == 0 || size == 0 ||
      size > kMaxInitImageBytes)
    ReMPFlow::Fail(false, kOpenInitCodeII);
  FlowBuffer image;
  if (!image.Allocate(size, 0)) ReMPFlow::Fail(false, kAllocBufferFailed);
  if (ReadBinFile(static_cast<std::uint8_t>(m_nPort), ContainerPath(), offset, image.span()) != 1)
    ReMPFlow::Fail(false, kOpenInitCodeII);
  if (LoadInitBin() == 0) ReMPFlow::Fail(true, kRetryCodeFailed);
  // The boot buffer of init code I, with the boot information and the hidden
  // free queue put in; it must be large enough to carry the queue.
  FlowBuffer& buffer = flow.boot_buffer;
  if (buffer.size < kHiddenQueueAt + m_HiddenFreeQueue.size()) ReMPFlow::Fail(false, kSetBootFailed);
  std::copy(m_BootData.begin(), m_BootData.end(), buffer.bytes.get());
  std::copy(m_HiddenFreeQueue.begin(), m_HiddenFreeQueue.end(), buffer.bytes.get() + kHiddenQueueAt);
  if (flow.Upload(buffer) != 1) ReMPFlow::Fail(false, kSetBootFailed);
  std::array<std::uint8_t, kPortTagBytes> tag{};
  const bool tag_read = ReadMemory(tag, kPortTagBytes, Io(), kPortTagAddress, kMemorySpaceWorking) == 1;
  const auto timeout = static_cast<std::uint32_t>(m_pSettings->FlashSetting.InitIITimeout);
  if (UstorCmd04(m_clock, static_cast<std::uint8_t>(size / kSectorBytes), image.span(), m_nPort,
                 timeout) != 1)
    ReMPFlow::Fail(false, kInitCodeIIFailed);
  // Only a tag that was read goes back: writing the unread buffer would wipe it.
  if (tag_read) WriteMemory(tag, kPortTagBytes, Io(), kPortTagAddress);
  NotifyMPProgress(kInitIIComplete, 0);
  if (!GetDevBootData()) ReMPFlow::Fail(true, kReMPFailed);
  const std::uint8_t type = m_pSettings->CapacitySetting.Type;
  const std::int32_t good = (m_BootData[98] << 8) | m_BootData[99];
  if ((type == 3 || type == 4) && good < m_nCapacityBlocks) ReMPFlow::Fail(true, kCapacityTooSmall);
}

}  // namespace qv::device
