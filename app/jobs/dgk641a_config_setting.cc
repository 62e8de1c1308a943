// CDGK641A: the product and partition settings block the engine's configure
// reads (CIS options, descriptors, INQUIRY texts, partition information and
// the MP record), filled from the station's settings and the device.
//
// The block carries the secure LUN's password, hint and user name: they are
// copied here and nowhere else, and this file writes no trace line.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "jobs/dgk641a.h"
#include "settings/didero_setting.h"

namespace qv::jobs {
namespace {

// A fixed text of the settings record up to its first zero (the whole array
// when it has none).
template <std::size_t N>
std::u16string_view SettingText(const char16_t (&field)[N]) {
  return {field, static_cast<std::size_t>(std::find(field, field + N, u'\0') - field)};
}

// The user name keeps its first 16 characters, with no room for a terminator.
void PutUserName(_stConfigSetting_K641& out, std::u16string_view name) {
  char16_t field[sizeof(_stConfigSetting_K641::Username) / sizeof(char16_t)] = {};
  std::copy_n(name.begin(), std::min(name.size(), std::size(field)), field);
  std::memcpy(reinterpret_cast<unsigned char*>(&out) + offsetof(_stConfigSetting_K641, Username), field,
              sizeof field);
}

}  // namespace

void CDGK641A::FillDGConfigSetting(_stConfigSetting_K641& out, std::u16string& serial,
                                   platform::ScopedHandle& serial_handle) const {
  const _stDIDeroSetting& s = *m_pSettings;
  const auto& p = s.PartitionSetting;
  const auto& i = s.ProductInfo;
  const auto& f = s.FlashSetting;
  const auto& o = s.DIDeroOption;
  std::memset(&out, 0, sizeof out);

  out.LEDFrequency = p.LEDFrequency;
  out.LEDIdle = p.LEDIdle;
  out.EnableHiddenArea = p.EnableHiddenArea;
  out.Lun0HDDType = p.Lun0HDDType;
  out.Lun1HDDType = p.Lun1HDDType;
  out.Lun2HDDType = p.Lun2HDDType;
  out.Lun0ReadOnly = p.Lun0ReadOnly;
  out.Lun1ReadOnly = p.Lun1ReadOnly;
  out.Lun2ReadOnly = p.Lun2ReadOnly;
  out.SecurityMode = p.SecurityMode;
  out.VID = i.VID;
  out.PID = i.PID;
  out.Power = i.Power;
  out.Power_U3 = i.Power_U3;
  out.dwFixedCapacity = static_cast<std::uint32_t>(s.CapacitySetting.Max);
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(USBVendor), SettingText(i.USBVendor));
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(USBProduct), SettingText(i.USBProduct));
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(SCSIVendor), SettingText(i.SCSIVendor));
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(SCSIProduct), SettingText(i.SCSIProduct));
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(Password), SettingText(p.Password));
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(PwdHint), SettingText(p.PwdHint));
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(Lun0CDROMPath), SettingText(p.Lun0CDROMPath));
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(Lun0FilePath), SettingText(p.Lun0FilePath));
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(Lun1FilePath), SettingText(p.Lun1FilePath));
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(Lun2FilePath), SettingText(p.Lun2FilePath));
  // The card-mode text goes into the MP record, where a later ReMP finds the
  // drive's card mode by it.
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(szDeviceText), CardModeText());
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(szToolFileVersion), ProgramVersionText());
  SetConfigSettingText(out, CONFIG_SETTING_TEXT(PwdRetryTimes), SettingText(p.PwdRetryTimes));
  PutUserName(out, SettingText(p.Username));

  // The serial text lives with the attempt; the block names it by a handle.
  serial_handle.Reset();
  serial = GetDeviceString().substr(0, kSerialNumberTextMax);
  if (!serial.empty()) {
    serial_handle = platform::ScopedHandle(serial.data(), dginit_k641_handle::kSerialNumberText);
    out.hSerialNumber = serial_handle.get();
  }

  out.ScanMode = static_cast<std::uint8_t>(f.ScanMode);
  out.LLFCheck = f.LLFCheck;
  // A ReMP keeps the scan level the drive was produced with.
  out.ScanLevel = m_byStoredScanLevel.value_or(f.ScanLevel);
  out.ManualSetCISOptionClockValue = static_cast<std::uint8_t>(o.ManualSetCISOptionClockValue);
  out.C51RWClk = o.C51RWClk;
  out.DQSDelay = o.DQSDelay;
  out.FlashReadCLK = o.FlashReadCLK;
  out.HiddenAreaSize = static_cast<std::uint32_t>(p.HiddenAreaSize);
  out.PartitionType = p.PartitionType;
  out.Lun0SizeRatio = p.Lun0SizeRatio;
  out.Lun1SizeRatio = p.Lun1SizeRatio;
  out.Lun2SizeRatio = p.Lun2SizeRatio;
}

}  // namespace qv::jobs
