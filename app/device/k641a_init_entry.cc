// CK641A: the init entry of a first-time MP: flash filter, card mode, CIS
// options and voltage, init code I (or the self-test flow), an optional change
// of card mode by speed or capacity, init code II and the capacity check.
#include <algorithm>
#include <array>
#include <memory>

#include "device/device_exception.h"
#include "device/k641a.h"
#include "device/mp_status_code.h"
#include "portsentry/portsentry.h"
#include "settings/didero_setting.h"
#include "shared/device_table.h"
#include "window/ui_device_table.h"

namespace qv::device {
namespace {

constexpr int kMPTypeUpdateInfo = 3;
constexpr std::uint32_t kFilterMismatch = 62578;
constexpr std::uint32_t kCISOptionFailed = 61126;
constexpr std::uint32_t kBootAfterInitI = 62527;
constexpr std::uint32_t kBootAfterInitII = 62528;
constexpr std::uint32_t kBootBlockFailed = 61112;
constexpr std::uint32_t kRetryCodeFailed = 61113;
constexpr std::uint32_t kSetBootFailed = 63072;
constexpr std::uint32_t kCapacityTooSmall = 62552;

bool IsCardMode(int mode) { return mode >= 1 && mode <= 15; }

}  // namespace

// Returns 0 when there is no device table, no entry for the port or an empty path. DoInitEntry
// ignores the result, so a failed eject does not stop the run.
int CK641A::EjectDrive() {
  const window::UIDeviceTable* table = window::GetUIDeviceTable();
  std::array<char16_t, kPathChars> instance{}, path{};
  if (!table || !table->ReadPaths(m_nPort, instance.data(), path.data()) || path[0] == 0) return 0;
  return EjectUSBDevice(path.data()) == 1 ? 1 : 0;
}

void CK641A::RunInitOneOrSelfTest() {
  if (m_pSettings->DIDeroOption.CheckSelfTestDevice != 1) {
    ExecuteInitOne();
    return;
  }
  // The self-test flow without bitmaps given returns its failure.
  if (auto failure = DoExecInitCode_MP_ST(nullptr, nullptr)) throw *failure;
}

bool CK641A::ReselectCardMode() {
  const auto& flash = m_pSettings->FlashSetting;
  if (flash.ChangeOptimize != 1) return false;
  const auto* params = reinterpret_cast<const std::uint8_t*>(&m_pCardModeTable->Params);
  // 255 is not a card mode, so an OptimizeType other than 0 or 1 falls through to the check below
  // and changes nothing.
  std::uint8_t chosen = 255;
  if (flash.OptimizeType == 1)
    chosen = SelectCardModeForSpeed(m_BootData.data(), params);
  else if (flash.OptimizeType == 0)
    chosen = SelectCardModeForCapacity(m_BootData.data(), m_nCardMode, params);
  // The selection may already have altered the boot data and the table by now; returning false
  // tells DoInitEntry to put them back.
  if (!IsCardMode(chosen) || chosen == m_nCardMode) return false;
  m_nCardMode = chosen;
  ResetDevice(4, 8);
  if (PrepareCETable(InitFlowCECount(false)) == 0)
    throw CTQDeviceException(false, kBootBlockFailed);
  if (LoadInitBin() == 0) throw CTQDeviceException(false, kRetryCodeFailed);
  FitECCLevelToSpare();
  if (!SendBootBuffer(0x00)) throw CTQDeviceException(false, kSetBootFailed);
  RunInitOneOrSelfTest();
  if (!GetDevBootData()) throw CTQDeviceException(false, kBootAfterInitI);
  return true;
}

void CK641A::DoInitEntry() {
  if (m_nMPType == kMPTypeUpdateInfo) return;
  const auto& flash = m_pSettings->FlashSetting;
  const int forced_mode = m_pSettings->DIDeroOption.ForceMPVXType;
  if (CheckFlashFilter() == 0) {
    m_nFilterMismatch = 1;
    throw CTQDeviceException(true, kFilterMismatch);
  }
  if (IsRunningSwapCode()) EjectDrive();
  if (flash.OptimizeType == 0) {
    m_nCardMode = GetFittingVXType();
  } else {
    // Looks at the low three bits and the high nibble of boot byte 32, so 0x44 and 0x4C both pass;
    // bit 3 is ignored.
    const bool four_ways = (m_BootData[32] & 0x07) == 4 && (m_BootData[32] >> 4) == 4 &&
                           Le32(m_pCardModeTable->InitFlag) == 1;
    m_nCardMode = four_ways ? 4 : 1;
  }
  // A forced mode from 1 to 15 overrides the choice above and also rules out the later
  // reselection; other values have no effect.
  if (IsCardMode(forced_mode)) m_nCardMode = forced_mode;
  m_CISInfo.fill(0);
  if (BuildCISPartNo() == 0) throw CTQDeviceException(false, kCISOptionFailed);
  CheckFlashVoltage();
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, kUserStopsCode);
  // Scan levels 1 and 3 finish here, without init code II or the capacity check.
  if (flash.ScanLevel == 1 || flash.ScanLevel == 3) {
    ExecuteInitOne();
    return;
  }
  RunInitOneOrSelfTest();
  if (!GetDevBootData()) throw CTQDeviceException(false, kBootAfterInitI);
  const std::array<std::uint8_t, kBootDataBytes> kept_boot = m_BootData;
  const auto kept_params = std::make_unique<CardModeParams>(m_pCardModeTable->Params);
  const bool changed = !IsCardMode(forced_mode) && ReselectCardMode();
  if (!changed) {
    m_BootData = kept_boot;
    m_pCardModeTable->Params = *kept_params;
  }
  ExecuteInitTwo();
  NotifyMPProgress(kMPInitIIDone, 0);
  // The stop flag is tested before the next step's own failure, so a user stop is reported as a
  // stop.
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, kUserStopsCode);
  if (!GetDevBootData()) throw CTQDeviceException(true, kBootAfterInitII);
  if (m_nStopFlag.load() != 0) throw CTQDeviceException(true, kUserStopsCode);
  if (CheckCapacityMinimum() == 0) throw CTQDeviceException(true, kCapacityTooSmall);
}

}  // namespace qv::device
