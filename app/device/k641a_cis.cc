// CK641A: the CIS builders of the ISP and CIS step: the option block of the
// card mode's CIS-option bin, the adjustments from the settings and the boot
// information, and the INQUIRY data.
#include <algorithm>
#include <cstddef>

#include "device/cis_layout.h"
#include "device/k641a.h"
#include "device/unified_bin.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "utility/utility.h"

namespace qv::device {
namespace {

// Builds the CIS information of a drive in m_CISInfo, which all the steps share. The option bin of
// the current card mode supplies the first 64 bytes, the settings supply the INQUIRY texts, and a
// last step adjusts single bytes to the settings, plane count and boot data. The option block has
// to be copied before those adjustments, as it would overwrite them. The card-mode table,
// m_BootData and m_nCardMode must be ready beforehand.
constexpr std::size_t kOptionBinReadBytes = 650;
constexpr std::size_t kOptionNameBytes = 520;
constexpr std::size_t kOptionBlockBytes = 64;
// The voltage byte directly follows the option block: 520 + 64 = 584, inside the 650 bytes read.
constexpr std::size_t kOptionVoltageByte = kOptionNameBytes + kOptionBlockBytes;

// A settings text in the system code page, as the drive keeps its INQUIRY fields.
std::string AnsiText(std::u16string_view text) {
  return platform::ToCodePage(text, platform::kAnsiCodePage);
}

}  // namespace

int CK641A::BuildCISPartNo() {
  if (!m_pSettings) return 0;
  const std::u16string name = CardModeTableName(*m_pCardModeTable, offsetof(CardModeTable, Name));
  std::u16string tokens[4];
  // The first token of the table's name is skipped. The next four are the part number, then the
  // three search keys.
  for (int i = 0; i < 4; ++i)
    if (utility::GetTokenString(name, u'_', i + 2, &tokens[i]) != 1) return 0;
  std::uint8_t kind = 0;
  std::uint32_t offset = 0, size = 0;
  std::u16string part_no, token_text;
  if (GetCISPartNo(&kind, &offset, ContainerPath(), static_cast<std::uint8_t>(m_nPort), &part_no,
                   tokens[1], std::u16string_view(tokens[2]), std::u16string_view(tokens[3]), &size,
                   &token_text) != 1)
    return 0;
  // The part number is no search key, so an entry found for a different part is refused here.
  if (part_no != tokens[0]) return 0;
  std::array<std::uint8_t, kOptionBinReadBytes> bin;
  // A short bin leaves the rest at 0xFF; if it ends before the voltage byte, the two bits kept
  // below read as 3.
  bin.fill(0xFF);
  const std::size_t length = std::min<std::size_t>(size, bin.size());
  if (ReadBinFile(static_cast<std::uint8_t>(m_nPort), ContainerPath(), offset,
                  std::span(bin).first(length)) != 1)
    return 0;
  // m_CISInfo is touched only after the read succeeded, so the failures above leave it unchanged.
  std::copy_n(bin.begin() + kOptionNameBytes, kOptionBlockBytes, m_CISInfo.begin());
  m_bExpectedVoltage = bin[kOptionVoltageByte] & 0x03;
  return 1;
}

int CK641A::BuildCISStrings() {
  const auto& product = m_pSettings->ProductInfo;
  WriteInquiryData(m_CISInfo, AnsiText(platform::FieldText(product.SCSIVendor)),
                   AnsiText(platform::FieldText(product.SCSIProduct)));
  return 1;
}

int CK641A::BuildCISData() {
  const auto& partition = m_pSettings->PartitionSetting;
  const CisSpan cis(m_CISInfo);
  const BootSpan boot(m_BootData);
  ApplyLedBytes(cis, partition.LEDFrequency, partition.LEDIdle);
  ApplyCacheProgram(cis, m_pSettings->FlashSetting.CacheProgram, m_nCardMode);
  const int planes = GetPlaneCount(m_nCardMode);
  // Single-plane operation clears bit 1 and sets bit 0: 0x06 becomes 0x05.
  if (planes == 1) cis[0] = static_cast<std::uint8_t>((cis[0] & ~0x02) | 0x01);
  if (BootFlashKind45(boot) && planes == 4) cis[3] = static_cast<std::uint8_t>(cis[3] & ~0x08);
  ApplyPageTableSize(cis, boot);
  // A value of 3 gives 2. A value of 0 wraps to 0xFF, which the next line brings down to cis[18].
  if (boot[254] < 4) cis[9] = static_cast<std::uint8_t>(boot[254] - 1);
  if (cis[9] > cis[18]) cis[9] = cis[18];
  ApplyDriveFlags(cis, partition, m_pSettings->DIDeroOption.EnSWP);
  ApplyLunAttributes(cis, partition);
  // Runs after the other adjustments, and its result is both kept and returned as the outcome of
  // the whole step.
  m_nDQSCalibration = CalibrateDQSDelay(&m_CISInfo[29], &m_CISInfo[15]);
  return m_nDQSCalibration;
}

}  // namespace qv::device
