// CK641A: the drive's serial number by the product settings' scheme.
//
// The counters of the incremental and RUK schemes are taken through the
// settings layer's locked hand-out, so two device objects never get the same
// number, whichever threads start them and whatever a Refresh reloads.
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>

#include "device/device_trace.h"
#include "device/k641a.h"
#include "jobs/packed_text.h"
#include "jobs/serial_number.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "settings/serial_state.h"
#include "shared/dev_info.h"

namespace qv::device {
namespace {

constexpr int kActionOpenShort = 2;
constexpr int kActionQC = 3;

enum SerialScheme : int {
  kRandom = 0,
  kFixed = 1,
  kIncrease = 2,
  kFromDrive = 3,
  kRuk = 4,
  kRukDisplay = 5,
  kNone = 6,
};

std::u16string Field(const char16_t* field, std::size_t width) {
  return std::u16string(platform::FieldText(field, width));
}

}  // namespace

jobs::LocalDate CK641A::LocalToday() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::u16string CK641A::GetDevInfoSerial() {
  auto info = std::make_unique<_stDevInfo>();
  GetDevInfo(info.get(), 0);
  constexpr std::size_t kChars = sizeof(_stDevInfo::szSerialNumber) / sizeof(char16_t);
  return jobs::ReadPackedText(info->szSerialNumber, kChars);
}

std::u16string CK641A::GenerateSerialNumber() {
  if (!m_pSettings) return m_strDeviceString;
  // Open/short and QC runs write no CIS: they take no number from the counters.
  const int action = m_pSettings->DIDeroOption.ActionItem;
  if (action == kActionOpenShort || action == kActionQC) return m_strDeviceString;

  // A consistent copy: the settings file's reads of the section take the same lock.
  _stProductInfo p;
  {
    std::lock_guard<std::mutex> lock(settings::SerialStateMutex());
    p = m_pSettings->ProductInfo;
  }
  const int digits = jobs::SerialDigitCount(p);
  m_clock.Sleep(std::chrono::milliseconds(1));
  std::minstd_rand engine(static_cast<std::minstd_rand::result_type>(std::clock()));
  const auto next_random = [&engine] { return static_cast<std::uint32_t>(engine()); };

  switch (p.SNType) {
    case kRandom:
      return SetDeviceString(jobs::RandomDigits(digits, next_random));
    case kFixed:
      return SetDeviceString(jobs::FixedSerial(platform::FieldText(p.SN), digits,
                                               p.SNZeroStuffing == 1, next_random));
    case kIncrease: {
      const std::uint64_t number = settings::TakeNextIncreaseNumber(*m_pSettings);
      const jobs::LocalDate today = LocalToday();
      return SetDeviceString(jobs::IncreaseSerial(number, digits, platform::FieldText(p.SNPrefix),
                                                  p.AddPrefixYYMMDD == 1 ? &today : nullptr));
    }
    case kFromDrive:
      if (IsRunningSwapCode() == 1 && m_nISPAndCISWritten) SetDeviceString(GetDevInfoSerial());
      return m_strDeviceString;
    case kRuk: {
      const settings::RukSerialParts parts = settings::TakeNextRukSerialParts(*m_pSettings);
      std::u16string serial = Field(p.ModelIncRUK, std::size(p.ModelIncRUK)) +
                              Field(p.OptionIncRUK, std::size(p.OptionIncRUK)) +
                              Field(p.IdentificationIncRUK, std::size(p.IdentificationIncRUK)) +
                              parts.reserved +
                              jobs::RukDateCode(LocalToday(), p.Serial18DigitalRUK == 1) +
                              parts.serial;
      return SetDeviceString(serial);
    }
    case kRukDisplay:
      return SetDeviceString(platform::FieldText(p.DisplayFullSerialRUK));
    case kNone:
      return SetDeviceString(u"");
    default:
      TraceDeviceMessage(u"[%d][ERROR][GenerateSerialNumber] SNType %d unknown\n", m_nPort,
                         static_cast<int>(p.SNType));
      return m_strDeviceString;
  }
}

}  // namespace qv::device
