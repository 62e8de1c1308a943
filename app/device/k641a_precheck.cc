// CK641A: the checks of a drive before MP: the flash ID against the card-mode
// tables, the settings' CE count, flash filter and vendor ID, the controller's
// support of the flash technology and the R/B lines of the CEs found.
#include <algorithm>

#include "device/device_exception.h"
#include "device/flash_checks.h"
#include "device/k641a.h"
#include "platform/text.h"
#include "settings/didero_setting.h"

namespace qv::device {
namespace {

constexpr std::uint32_t kForceRomError = 62609;   // "UFD_FORCE_ROM_ERROR"
constexpr std::uint32_t kDoMPFirst = 62572;       // "Please Do MP First"
constexpr std::uint32_t kNoFlash = 61128;         // "No Flash"
constexpr std::uint32_t kCENumConflict = 61118;   // "CE Num conflict with Setting"
constexpr std::uint32_t kReservedVid = 63034;     // "UFD_RESERVED_VID_FAIL"
constexpr std::uint32_t kFlashNotSupported = 63035;
constexpr std::size_t kIdPageForceRom = 143;
constexpr int kMaxCEs = 4;
constexpr int kIdAttempts = 3;

using platform::FieldText;

// Flash chips per CE by `FlashNum`: 1 for 0, else 2^(FlashNum - 1); large
// values stay above any CE count.
int ChipsPerCE(int flash_num) { return flash_num == 0 ? 1 : 1 << std::min(flash_num - 1, 8); }

bool FirstIdErased(const std::array<std::uint8_t, kIdPageBytes>& id) {
  return std::all_of(id.begin(), id.begin() + kFlashIdLength, [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

int CK641A::CheckFlashID(int card_mode) {
  if (card_mode < 1 || card_mode > 15) return 0;
  ReadFlashID();
  if (m_pSettings->FlashSetting.ForceFlash != 0) return GetCardModePartNoText(card_mode);
  const bool swap = IsRunningSwapCode() == 1;
  if (swap) return FindCardModeBin(card_mode);
  if (LoadReadFlashIDBin() == 0) return FindCardModeBinByFlashID(card_mode);
  const DeviceIo io = Io();
  for (bool second_pass : {false, true}) {
    for (FlashIdVariant variant : {FlashIdVariant::k1, FlashIdVariant::k2, FlashIdVariant::k3}) {
      for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
        ReadFlashIDVariant(io, variant, second_pass, m_IDPage);
        if (FirstIdErased(m_IDPage)) return 0;
        if (FindCardModeBinByFlashID(card_mode) == 1) return 1;
      }
    }
  }
  return 0;
}

void CK641A::CheckBeforeMP() {
  const auto& flash = m_pSettings->FlashSetting;
  if (m_IDPage[kIdPageForceRom] == 1) throw CTQDeviceException(false, kForceRomError);
  if (!GetDevBootData() && m_nMPType == 2) throw CTQDeviceException(true, kDoMPFirst);
  if (flash.ForceFlash == 1 && m_nMPType == 2) throw CTQDeviceException(true, kDoMPFirst);
  const int found = CountCEsWithFirstID(m_IDPage);
  if (found == 0) throw CTQDeviceException(true, kNoFlash);
  const bool forced = flash.ForceFlash == 1;
  const int wanted = ChipsPerCE(flash.FlashNum) * (forced ? flash.CENum : found);
  if (wanted > kMaxCEs || (forced && found < wanted)) throw CTQDeviceException(true, kCENumConflict);
  if (m_pSettings->ProductInfo.VID == kReservedVendorId) throw CTQDeviceException(false, kReservedVid);
}

int CK641A::CheckFlashSupport() {
  if (!CellCodeSupported(FlashCellCode(m_IDPage), m_pCardModeTable->Flags[0],
                         m_pCardModeTable->Flags[1]))
    throw CTQDeviceException(false, kFlashNotSupported);
  return 1;
}

int CK641A::IsCEModeUnsupported() { return CEModeUnsupported(m_IDPage); }

int CK641A::CheckFlashFilter() {
  m_nFilterMismatch = 0;
  const auto& other = m_pSettings->OtherSetting;
  return FlashPassesFilter(m_IDPage, other.FlashType, FieldText(other.FlashName),
                           FieldText(other.FlashID));
}

}  // namespace qv::device
