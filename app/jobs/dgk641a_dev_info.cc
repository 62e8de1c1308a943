// CDGK641A: the device information record of a drive the engine produced:
// the flash and firmware of the ID reply, the CIS and the engine's stored MP
// record, the block counts and modes of the boot data, and the flash-type
// letters of a graded drive.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "device/byte_order.h"
#include "device/dev_info_rules.h"
#include "device/dev_info_text.h"
#include "device/device_io.h"
#include "device/flash_geometry.h"
#include "device/progress_report.h"
#include "device/stored_mp_record.h"
#include "device/vendor_commands.h"
#include "jobs/copy_test_plan.h"
#include "jobs/dg_dev_info_rules.h"
#include "jobs/dgk641a.h"
#include "jobs/packed_text.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "shared/dev_info.h"
#include "utility/utility.h"

namespace qv::jobs {
namespace {

constexpr std::uint16_t kModelAddress = 0x8FF0;
constexpr std::size_t kCeIdSlots = 8;
constexpr std::size_t kFirmwareChars = 15;
constexpr std::size_t kRecordVersionChars = 20;
constexpr std::size_t kRecordToolTagChars = 20;
constexpr std::uint8_t kBinGrading = 2;
constexpr std::size_t kLetterUnits = sizeof(_stDevInfo::szFlashTypeLetters) / sizeof(char16_t);

// Reads up to the first zero but never more than max bytes, so a field filled to its end needs no
// terminator.
std::u16string AnsiText(const std::uint8_t* bytes, std::size_t max) {
  const auto* begin = reinterpret_cast<const char*>(bytes);
  const auto* end = std::find(begin, begin + max, '\0');
  return platform::FromCodePage({begin, static_cast<std::size_t>(end - begin)},
                                platform::AnsiCodePage());
}

}  // namespace

// Fills the record in stages, from the ID reply through the CIS and stored MP record to the boot
// data and letters. It returns 0 only for a null record or an ID page of nothing but 0xFF. The
// early exits further down return 1 too, so a 1 does not mean that every field was filled.
int CDGK641A::GetDevInfo(_stDevInfo* info, int quick) {
  if (!info) return 0;
  ReadFlashID();
  if (std::all_of(m_IDPage.begin(), m_IDPage.end(), [](std::uint8_t b) { return b == 0xFF; }))
    return 0;
  const bool swap = IsRunningSwapCode() == 1;
  info->bSwapCode = swap ? 1 : 0;
  info->bEngineDriven = 1;
  std::array<std::uint8_t, 1> model{};
  if (device::ReadMemory(model, 1, Io(), kModelAddress, device::kMemorySpaceModel) == 1)
    device::SetDevInfoText(info->szControllerModel, device::ControllerModelText(model[0]));
  // Kept because the identification and CIS read below can replace m_BootData; FillDgDevInfoSizes
  // puts this copy back when the CIS block cannot be read.
  const auto kept_boot = m_BootData;
  // Drives on swap code, and Micron flash in a quick query, get by with a plain ID read; the
  // others go through the identification with retries.
  const int ces = swap || (IsMicronFlashOfDevice() == 1 && quick == 1) ? ReadFlashID()
                                                                       : DGIdentifyRetry();
  info->bCECount = static_cast<std::uint8_t>(ces);
  info->bFlaggedIDByte1 = device::FindFlaggedByte(m_IDPage, 1);
  info->bFlaggedIDByte2 = device::FindFlaggedByte(m_IDPage, 2);
  const bool micron = IsMicronFlashDG() == 1;
  std::memset(info->bCEID, 0, sizeof info->bCEID);
  // A first byte of 0 or 0xFF is no valid ID, so all slots stay zero. Otherwise a slot is filled
  // only when its ID equals the first one's, and a differing CE shows as zeros.
  if (m_IDPage[0] != 0 && m_IDPage[0] != 0xFF) {
    for (std::size_t k = 0; k < kCeIdSlots; ++k) {
      const auto* entry = m_IDPage.data() + k * device::kIdEntryBytes;
      if (std::equal(entry, entry + device::kFlashIdLength, m_IDPage.data()))
        std::copy_n(entry, device::kFlashIdLength, info->bCEID[k]);
    }
  }
  // The firmware text starts one byte later when no swap code runs.
  const std::size_t at = swap ? device::kIdPageRunningCode : device::kIdPageRunningCode + 1;
  device::SetDevInfoText(info->szFirmware, AnsiText(m_IDPage.data() + at, kFirmwareChars));
  FillDgDevInfoSizes(*info, kept_boot);
  // Has to follow the sizes, because that step may restore the boot data these counts are taken
  // from.
  FillDgDevInfoBlocks(*info);
  // The conditions are tested from left to right, so the flash is identified only when the drive
  // gave neither boot data nor a serial number. If that fails too, the record ends with what the
  // ID reply and CIS supplied.
  if (!micron && GetDevBootData() == 0 && device::DevInfoText(info->szSerialNumber).empty() &&
      IdentifyDGFlash() != 1)
    return 1;
  info->bSortMode = device::SortModeOf(m_BootData, GetPlaneFactor(m_nCardMode),
                                       m_pSettings->FlashSetting.LLFCheck);
  const auto& image = *m_pBootWorkArea;
  info->bSLCFlag = (m_CISInfo[3] >> 1) & 0x01;
  info->bFlashPlanes = m_BootData[33] & 0x07;
  // Takes bits 2 to 4: a byte of 0x10 gives 4.
  info->bPlanesInUse = (m_BootData[39] >> 2) & 0x07;
  info->bInterfaceCode = m_BootData[36] & 0x07;
  info->bGradeCode = image[491];
  info->bSubBackground = image[1020] == 0xAA ? 1 : 0;
  info->bMainBackground = m_pSettings->DIDeroOption.ForceOption2 == 4 ? info->bSLCFlag : 0;
  // Comes after the plane and sort-mode fields because a graded drive replaces both.
  FillDgDevInfoLetters(*info, swap);
  // Leaving here keeps the part number read from the stored MP record; going on replaces it with
  // the identified one.
  if (device::DevInfoText(info->szSerialNumber).empty() && IdentifyDGFlash() != 1) return 1;
  device::SetDevInfoText(info->szPartNumber, m_strPartNoText);
  if (m_pSettings->FlashSetting.ForceFlash == 1) {
    std::u16string token;
    utility::GetTokenString(m_strCardModeText, u'_', 4, &token);
    info->bFlashTypeCode = device::FlashTypeCodeOfToken(token);
  }
  const std::int64_t elapsed_ms = m_clock.Now().count() - m_llMPStartTime;
  device::SetDevInfoText(info->szMPTime, device::FormatElapsedMPTime(elapsed_ms / 1000));
  return 1;
}

// Clears the capacities and texts first, so a record used before shows nothing of another drive,
// then fills them from the CIS and the stored MP record as far as each can be read.
void CDGK641A::FillDgDevInfoSizes(_stDevInfo& info,
                                  const std::array<std::uint8_t, device::kBootDataBytes>& kept) {
  info.qwTotalCapacity = 0;
  std::memset(info.qwLunCapacity, 0, sizeof info.qwLunCapacity);
  for (void* text : {info.szSerialNumber, info.szScsiVendor, info.szScsiProduct, info.szPartNumber,
                     info.szStoredMPTime, info.szStoredBinFile, info.szStoredToolTag,
                     info.szStoredVersion})
    device::SetDevInfoText(text, u"");
  info.bBinLevel = 0;
  info.nBinColor = 0;
  m_nCISBlockRead = K641A_GetCISBlockData();
  // Without a CIS block the saved boot data returns, and the capacity comes from its four bytes at
  // 388, high byte first.
  if (m_nCISBlockRead != 1) {
    m_BootData = kept;
    info.qwTotalCapacity = device::Be32(m_BootData.data() + 388);
    return;
  }
  FillDevInfoCisFields(info);
  std::array<std::uint8_t, device::kMPRecordBytes> record{};
  // The CIS fields stay valid when the MP record is unreadable; only the stored texts and the bin
  // remain empty.
  if (ReadStoredMPRecord(record) != 1) return;
  const device::StoredMPRecordFields fields = device::ParseStoredMPRecord(record);
  device::SetDevInfoText(info.szStoredVersion, fields.version.substr(0, kRecordVersionChars));
  device::SetDevInfoText(info.szPartNumber, fields.card_mode_text);
  device::SetDevInfoText(info.szStoredMPTime, fields.mp_time);
  device::SetDevInfoText(info.szStoredBinFile, fields.bin_file);
  device::SetDevInfoText(info.szStoredToolTag, fields.tool_tag.substr(0, kRecordToolTagChars));
  info.bRecordInterface = record[23];
  // The record stores the count less one: 3 stands for 4 CEs.
  info.bRecordCECount = static_cast<std::uint8_t>(record[22] + 1);
  info.bRecordFlag = record[100] & 0x01;
  CopyBinLevelList();
  SetDevInfoBin(info, fields.capacity_mib);
}

void CDGK641A::FillDgDevInfoBlocks(_stDevInfo& info) {
  // High byte first: 00 12 means 18 bad blocks. A value of 0xFFFF is taken as no count and leaves
  // the caller's field untouched.
  const std::uint16_t bad = device::Be16(m_BootData.data() + 482);
  if (bad != 0xFFFF) info.wBadBlocks = bad;
  const std::uint8_t* weights = reinterpret_cast<const std::uint8_t*>(&m_pCardModeTable->Params.ZoneBadBlocks);
  info.wGoodBlocks = DgGoodBlocks(m_BootData, {weights, sizeof m_pCardModeTable->Params.ZoneBadBlocks},
                                  GetWayFactor(m_nCardMode), CountValidCENibbles());
  // That count takes no bad block off: it is every block of the zones less
  // their gaps, the total the bad blocks are counted in (the station's class
  // gives good + bad there).
  info.wBlocks = info.wGoodBlocks;
}

// Works out the bin level and flash-type letters of a graded drive. It needs qwTotalCapacity and
// wBadBlocks, so the size and block steps must have run.
void CDGK641A::FillDgDevInfoLetters(_stDevInfo& info, bool swap) {
  const auto& image = *m_pBootWorkArea;
  const auto& capacity = m_pSettings->CapacitySetting;
  // Without the grading bit, or with another capacity type, only the toggle flag is set and the
  // letters are not touched.
  if ((image[478] & 0x04) == 0 || capacity.Type != kBinGrading) {
    info.nToggleFlag = swap && (m_BootData[476] & 0x20) != 0 ? 1 : 0;
    return;
  }
  const int ddr = (image[1018] >> 5) & 0x01;
  // Dividing by 2048 turns 512-byte sectors into MiB: 3,840,000 sectors give 1875.
  const std::uint64_t mb = info.qwTotalCapacity / 2048;
  int level = 0;
  // Takes the first level in list order that has a selection and whose capacity the drive reaches.
  // With 1875 MiB and selected levels of 1900 and 1800, that is level 2. Levels count from 1, so 0
  // means that none fits.
  for (int k = 0; k < device::kBinLevels && level == 0; ++k) {
    const bool used = std::any_of(std::begin(capacity.SelectBinSGAP[k]),
                                  std::end(capacity.SelectBinSGAP[k]), [](int v) { return v != 0; });
    if (used && static_cast<std::uint64_t>(std::max(capacity.BinCapacity[k], 0)) <= mb) level = k + 1;
  }
  std::u16string letters;
  if (level != 0) {
    const auto& other = m_pSettings->OtherSetting;
    DgLetterInput in;
    in.grade = image[491];
    in.rule = other.OPSBinRule;
    in.bad_blocks = info.wBadBlocks;
    in.gc_to_ac = other.GCToACBin == 1;
    in.bin_name = platform::FieldText(capacity.BinName[level - 1]);
    // The mask covers bits 2 to 4, the same field as bPlanesInUse, so the mark needs a 4 there.
    in.four_plane_mark = (m_BootData[39] & 0x1C) == 0x10 && other.Show4PlaneInfo != 0;
    in.plane_factor_two = GetPlaneFactor(m_nCardMode) == 2;
    letters = DgFlashTypeLetters(in);
  }
  info.nToggleFlag = ddr;
  // Two letters can only come from a level above 0, which keeps the level - 1 index below valid.
  if (letters.size() >= 2) {
    WritePackedText(info.szFlashTypeLetters, kLetterUnits, letters);
    // One byte gives three fields: 0xA8 means 2 planes here, sort mode 2 from its top bits and a
    // toggle flag of 1 from bit 5.
    info.bPlanesInUse = static_cast<std::uint8_t>(((image[1018] >> 3) & 0x03) + 1);
    info.bSortMode = static_cast<std::uint8_t>((image[1018] >> 6) & 0x03);
    info.bBinLevel = static_cast<std::uint8_t>(level);
    info.nBinColor = capacity.BinColor[level - 1] & 0x00FFFFFF;
  } else {
    WritePackedText(info.szFlashTypeLetters, kLetterUnits, u"");
  }
}

}  // namespace qv::jobs
