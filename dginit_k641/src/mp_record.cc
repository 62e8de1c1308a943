// The MP record of the CIS image: when, with which tool, settings and firmware
// file the drive was produced. It is stored scrambled with the station's key so
// that it is not plain on the drive; the station unscrambles it to read it.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <span>

#include "dginit_k641/dginit_k641.h"
#include "shared/byte_order.h"
#include "shared/dginit_k641_config_setting.h"
#include "shared/scrambler.h"

namespace {

namespace cis = dginit_k641::cis;

constexpr std::size_t kSortOutMPInfo = 0x09F2;  // 20 bytes the sorting run leaves for the record
constexpr char kTimeFormat[] = "%Y/%m/%d_%H:%M:%S";
constexpr std::uint8_t kDDRTestBits = 0x06;  // byte 249 bits 1-2

// A text in its byte form, cut inside the field; the rest of the field zero.
template <std::size_t N>
void PutText(std::uint8_t (&field)[N], std::u16string_view text) {
  std::fill(std::begin(field), std::end(field), 0);
  qv::TCHARToByte(text, std::span<std::uint8_t>(field, N));
}

std::u16string_view FileNameOf(std::u16string_view path) {
  const std::size_t cut = path.find_last_of(u"\\/");
  return cut == path.npos ? path : path.substr(cut + 1);
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

void CDgInitK641::UpdateSecretData() {
  std::uint8_t* image = m_pbCISImage;
  const _stConfigSetting_K641* s = m_pstConfigSetting;
  if (image == nullptr || s == nullptr) return;
  std::uint8_t* stored = image + cis::kMPRecordOffset;
  // The bytes the record does not set stay as the host gave them, also when the
  // record is built again after a failed write.
  if (!m_xMPRecordHostKept) {
    std::copy_n(stored, cis::kMPRecordBytes, m_bMPRecordHost.begin());
    m_xMPRecordHostKept = true;
  }
  cis::MPRecord r;
  std::memcpy(&r, m_bMPRecordHost.data(), sizeof r);
  std::fill(std::begin(r.bZero99), std::end(r.bZero99), 0);
  std::fill(std::begin(r.SortOutInfo), std::end(r.SortOutInfo), 0);

  const std::tm now = m_fnLocalTime ? m_fnLocalTime() : LocalNow();
  char time_text[64] = {};
  const std::size_t time_length = std::strftime(time_text, sizeof time_text, kTimeFormat, &now);
  PutText(r.MPTime, std::u16string(time_text, time_text + time_length));
  PutText(r.ToolFileVersion, ConfigSettingText(*s, CONFIG_SETTING_TEXT(szToolFileVersion)));
  PutText(r.ToolName, std::u16string_view(m_szToolVersion));
  const dginit_k641::sort_out::SortOutTable sort_out = SortOut();
  for (std::size_t i = 0; i < sizeof r.SortOutInfo; ++i) r.SortOutInfo[i] = sort_out.Byte(kSortOutMPInfo + i);

  r.bOptimizeType = m_bOptimizeType;
  r.bScanMode = s->ScanMode;
  r.bLLFCheck = s->LLFCheck;
  r.bScanLevel = s->ScanLevel;
  std::uint8_t allowance = m_bAllowEcc;
  if (allowance == 0) {
    const std::uint8_t type = m_pstBoot != nullptr ? Boot().Flash_Type() : 0;
    allowance = Is3DClass() ? 12 : (type == 2 || type == 7) ? 8 : 4;
  }
  r.bAllowEcc = allowance;
  r.bCapacityType = m_bCapacityType;
  std::uint64_t sectors = 0;
  for (std::size_t lun = 0; lun < cis::kLuns; ++lun)
    sectors += qv::Be32(image + cis::kPiaOffset + offsetof(cis::PiaRecord, dwLunCapacity) + 4 * lun);
  qv::PutLe32(r.dwCapacityMB, static_cast<std::uint32_t>(sectors / 2048));
  PutText(r.DeviceText, ConfigSettingText(*s, CONFIG_SETTING_TEXT(szDeviceText)));
  r.bTestFlags = static_cast<std::uint8_t>((r.bTestFlags & ~kDDRTestBits) | ((m_bDDRTestResult & 0x03) << 1));
  r.bDQSDelayU2 = image[15];
  r.bDQSDelayU3 = image[29];
  PutText(r.MPBinFileName, FileNameOf(m_szMPBinFileName != nullptr ? m_szMPBinFileName : u""));

  std::memcpy(stored, &r, sizeof r);
  qv::sse_encrypt(std::span<std::uint8_t>(stored, cis::kMPRecordBytes), qv::BuiltInScrambleKey());
}
