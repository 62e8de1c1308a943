// CK641A: the device information record of a drive (GetDevInfo), its short
// form for the port board (GetDevStatus), the stored MP record, the bin list
// and the integer keys of the settings file.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "device/byte_order.h"
#include "device/device_io.h"
#include "device/dev_info_text.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/progress_report.h"
#include "device/stored_mp_record.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "shared/dev_info.h"
#include "utility/utility.h"

namespace qv::device {
namespace {

// Collects what is known about a drive from its ID page, CIS, stored MP record, boot data and, on
// one path, the share table. GetDevInfo leads: it empties the fields that later sources may fill,
// then lets the sources write in turn, so a later one can replace an earlier one's value. The CIS
// block in m_CISInfo also yields the stored record, whose card-mode text updates members that
// later steps read. CopyBinLevelList has to run before SetDevInfoBin, which picks a bin from
// m_BinCapacity. GetDevStatus is a shorter query that fills only the outputs asked for.
constexpr std::uint16_t kModelAddress = 0x8FF0;
constexpr std::size_t kCeIdSlots = 8;
constexpr std::size_t kFirmwareChars = 15;
constexpr std::size_t kCisLunSizes = 516;
constexpr std::size_t kCisVid = 136;
constexpr std::size_t kCisPid = 138;
constexpr std::size_t kCisSerialLength = 288;
constexpr std::size_t kCisSerialText = 290;
constexpr std::size_t kCisScsiVendor = 72;
constexpr std::size_t kCisScsiProduct = 80;

// Takes fixed-width text: it ends at the first zero byte, or after max bytes when there is none.
std::u16string AnsiText(const std::uint8_t* bytes, std::size_t max) {
  const auto* begin = reinterpret_cast<const char*>(bytes);
  const auto* end = std::find(begin, begin + max, '\0');
  return platform::FromCodePage({begin, static_cast<std::size_t>(end - begin)},
                                platform::AnsiCodePage());
}

// Without an underscore find gives npos, which min turns into the full length: AB_CD gives AB, and
// ABCD stays ABCD.
std::u16string FirstToken(std::u16string_view text) {
  return std::u16string(text.substr(0, std::min(text.find(u'_'), text.size())));
}

}  // namespace

// Gives 0 only for a null record or an ID page of nothing but 0xFF. A return of 1 may still mean a
// partly filled record, since the early exits further down give 1 as well.
int CK641A::GetDevInfo(_stDevInfo* info, int mode) {
  if (!info) return 0;
  ReadFlashID();
  if (std::all_of(m_IDPage.begin(), m_IDPage.end(), [](std::uint8_t b) { return b == 0xFF; }))
    return 0;
  info->bSwapCode = static_cast<std::uint8_t>(IsRunningSwapCode());
  info->nShareTableFlag = 0;
  FillDevInfoFlash(*info, mode);
  // Cleared before the CIS gives them again.
  info->qwTotalCapacity = 0;
  std::memset(info->qwLunCapacity, 0, sizeof info->qwLunCapacity);
  info->wVID = info->wPID = 0;
  for (void* text : {info->szSerialNumber, info->szScsiVendor, info->szScsiProduct,
                     info->szPartNumber, info->szStoredMPTime, info->szStoredBinFile,
                     info->szStoredToolTag, info->szStoredVersion})
    SetDevInfoText(text, u"");
  info->bBinLevel = 0;
  info->nBinColor = 0;
  m_nCISBlockRead = K641A_GetCISBlockData();
  if (m_nCISBlockRead == 1) FillDevInfoFromCis(*info);
  // GetDevBootData runs in every case, CheckFlashID only if that failed and the stored record gave
  // no part number. The query stops here only when all three tests fail.
  if (!GetDevBootData() && DevInfoText(info->szPartNumber).empty() && CheckFlashID(m_nCardMode) != 1)
    return 1;
  if (IsMicronFlashOfDevice() && ReadDIDeroIniInt(u"N28M26BIN", 0) == 1) {
    std::array<std::uint8_t, kShareTableBytes> table{};
    // Once the table is read, the record is completed from it and the boot data and card-mode
    // steps below are skipped.
    if (ReadShareTableFromFlash(table) == 1) {
      FillDevInfoFromShareTable(*info, table);
      return 1;
    }
  }
  FillDevInfoFromBoot(*info);
  if (!FillDevInfoPartNumber(*info)) return 1;
  if (m_pSettings->FlashSetting.ForceFlash == 1) {
    // Has to follow FillDevInfoFromBoot, whose flash type code it replaces with the one from the
    // card-mode text.
    std::u16string token;
    utility::GetTokenString(m_strCardModeText, u'_', 4, &token);
    info->bFlashTypeCode = FlashTypeCodeOfToken(token);
  }
  if (info->bSwapCode == 0) {
    std::uint64_t sectors = 0;
    // Replaces the sum of the LUN sizes from the CIS; if the call fails, that sum stays.
    if (GetCardModeCapacity(&sectors) == 1) info->qwTotalCapacity = sectors;
  }
  const std::int64_t elapsed_ms = m_clock.Now().count() - m_llMPStartTime;
  SetDevInfoText(info->szMPTime, FormatElapsedMPTime(elapsed_ms / 1000));
  return 1;
}

// The record completed from the engine's share table.
void CK641A::FillDevInfoFromShareTable(_stDevInfo& info,
                                       std::span<const std::uint8_t, kShareTableBytes> table) {
  const ShareTableFields share = ParseShareTable(table);
  // Comes before any share field is written, so a failure here leaves those fields as they were.
  if (!FillDevInfoPartNumber(info)) return;
  info.nCEMapMatch = share.ce_map_match;
  info.qwTotalCapacity = share.total_sectors;
  info.bSortMode = share.sort_mode;
  info.bGradeCode = share.grade;
  info.nShareTableFlag = 1;
  info.bSwapCode = 1;
  info.bPlanesInUse = share.planes_in_use;
  info.bFlashPlanes = m_BootData[33] & 0x07;
  info.bSLCFlag = share.slc;
  CopyBinLevelList();
  // 2048 sectors of 512 bytes make one MiB: 62,914,560 sectors give 30,720 MiB. The bin level set
  // here goes into the grade text on the next line.
  SetDevInfoBin(info, info.qwTotalCapacity / 2048);
  SetDevInfoText(info.szGradeText, std::u16string(GradeLetters(share.grade)) +
                                       platform::Format(u"%d", int{info.bBinLevel}));
}

// Controller model, CE count, flagged ID bytes, CE-map match, CE IDs, firmware text.
void CK641A::FillDevInfoFlash(_stDevInfo& info, int mode) {
  std::array<std::uint8_t, 1> model{};
  if (ReadMemory(model, 1, Io(), kModelAddress, kMemorySpaceModel) == 1)
    SetDevInfoText(info.szControllerModel, ControllerModelText(model[0]));
  const bool swap = IsRunningSwapCode() == 1;
  // Refreshes m_IDPage, which the lines below read. The plain read serves when the swap code runs,
  // or for Micron flash in mode 1; otherwise the variant read is used.
  const int ces = swap || (IsMicronFlashOfDevice() && mode == 1) ? ReadFlashID()
                                                                 : ReadFlashIDWithVariants();
  info.bCECount = static_cast<std::uint8_t>(ces);
  info.bFlaggedIDByte1 = FindFlaggedByte(m_IDPage, 1);
  info.bFlaggedIDByte2 = FindFlaggedByte(m_IDPage, 2);
  std::uint8_t bitmap = 0;
  GetCEBitmap(&bitmap);
  // Differing bitmaps still count as a match when IsMicronFlashOfDevice gives 1.
  info.nCEMapMatch = bitmap == m_IDPage[kIdPageCeMap] ? 1 : IsMicronFlashOfDevice();
  std::memset(info.bCEID, 0xFF, sizeof info.bCEID);
  if (m_IDPage[0] != 0 && m_IDPage[0] != 0xFF) {
    for (std::size_t k = 0; k < kCeIdSlots; ++k) {
      const auto* entry = m_IDPage.data() + k * kIdEntryBytes;
      // Only entries equal to the first are copied, and the rest keep the 0xFF fill. If entry 1
      // differs from entry 0 and entry 2 equals it, slots 0 and 2 are filled and slot 1 stays
      // 0xFF.
      if (std::equal(entry, entry + kFlashIdLength, m_IDPage.data()))
        std::copy_n(entry, kFlashIdLength, info.bCEID[k]);
    }
  }
  const std::size_t at = swap ? kIdPageRunningCode : kIdPageRunningCode + 1;
  SetDevInfoText(info.szFirmware, AnsiText(m_IDPage.data() + at, kFirmwareChars));
}

void CK641A::FillDevInfoFromCis(_stDevInfo& info) {
  FillDevInfoCisFields(info);
  FillDevInfoFromRecord(info);
}

void CK641A::FillDevInfoCisFields(_stDevInfo& info) {
  const std::uint8_t* cis = m_CISInfo.data();
  std::array<std::uint64_t, 4> luns{};
  std::uint64_t total = 0;
  for (std::size_t n = 0; n < luns.size(); ++n) {
    // The LUN sizes are big-endian, while the VID and PID below are little-endian: bytes 34 12
    // give 0x1234. The sum is kept in 64 bits, so four 32-bit sizes cannot overflow it.
    luns[n] = Be32(cis + kCisLunSizes + 4 * n);
    total += luns[n];
  }
  std::memcpy(info.qwLunCapacity, luns.data(), sizeof info.qwLunCapacity);  // unaligned field
  info.qwTotalCapacity = total;
  info.wVID = static_cast<std::uint16_t>(cis[kCisVid] | (cis[kCisVid + 1] << 8));
  info.wPID = static_cast<std::uint16_t>(cis[kCisPid] | (cis[kCisPid + 1] << 8));
  // The descriptor's length counts its 2-byte header: that many bytes from the
  // text take the text and the terminator after it.
  const std::size_t serial = std::min<std::size_t>(cis[kCisSerialLength], sizeof info.szSerialNumber - 2);
  // A length of 26 covers the header and 12 UTF-16 characters; the copy then takes 24 bytes of
  // text and the 2 after it.
  std::memcpy(info.szSerialNumber, cis + kCisSerialText, serial);
  SetDevInfoText(info.szScsiVendor, AnsiText(cis + kCisScsiVendor, 8));
  SetDevInfoText(info.szScsiProduct, AnsiText(cis + kCisScsiProduct, 16));
}

// The stored MP record. A drive never produced (or with a damaged record)
// unscrambles to noise: only a record whose card-mode text is one the station
// writes is taken, so noise never reaches the shared settings.
void CK641A::FillDevInfoFromRecord(_stDevInfo& info) {
  std::array<std::uint8_t, kMPRecordBytes> record{};
  if (ReadStoredMPRecord(record) != 1) return;
  const auto card_mode = ValidRecordCardModeText(record);
  if (!card_mode) {
    TraceDeviceMessage(u"[%02d][GetDevInfo].No valid MP record stored !!\n", m_nPort);
    return;
  }
  const StoredMPRecordFields fields = ParseStoredMPRecord(record);
  SetDevInfoText(info.szStoredVersion, fields.version);
  SetDevInfoText(info.szStoredBinFile, fields.bin_file);
  SetDevInfoText(info.szStoredMPTime, fields.mp_time);
  SetDevInfoText(info.szStoredToolTag, fields.tool_tag);
  // The full card-mode text goes in for now; FillDevInfoPartNumber later cuts it to its first
  // token.
  SetDevInfoText(info.szPartNumber, *card_mode);
  m_strPartNoText = FirstToken(*card_mode);
  m_strCardModeText = *card_mode;
  SetCardModePartNo(*card_mode);
  info.nSelfTestFlag = fields.self_test;
  CopyBinLevelList();
  SetDevInfoBin(info, fields.capacity_mib);
}

// The part number: the device's when the record gave none (the flash must then
// fit its card mode), else the record's first token. False: stop with what is filled.
bool CK641A::FillDevInfoPartNumber(_stDevInfo& info) {
  if (DevInfoText(info.szPartNumber).empty()) {
    // m_strPartNoText is used only after the flash has passed this check; on failure the part
    // number stays empty.
    if (CheckFlashID(m_nCardMode) != 1) return false;
    SetDevInfoText(info.szPartNumber, m_strPartNoText);
  } else {
    SetDevInfoText(info.szPartNumber, FirstToken(DevInfoText(info.szPartNumber)));
  }
  return true;
}

void CK641A::FillDevInfoFromBoot(_stDevInfo& info) {
  info.bSortMode =
      SortModeOf(m_BootData, GetCEWayCount(m_nCardMode), m_pSettings->FlashSetting.LLFCheck);
  // Stays 0 if the block status cannot be read, whereas wBlocks then keeps its earlier value.
  info.wBadBlocks = 0;
  std::int32_t good = 0, bad = 0, gap = 0;
  if (GetAllBlocksStatus(nullptr, nullptr, nullptr, &good, &bad, &gap) == 1) {
    info.wBadBlocks = static_cast<std::uint16_t>(bad);
    // Gap blocks are left out of the total: 2,000 good and 48 bad give 2,048, whatever the gap
    // count.
    info.wBlocks = static_cast<std::uint16_t>(good + bad);
    platform::OutputDebugText(platform::Format(
        u"[%02d][GetDevInfo].TotalGoodBlkNum(%ld), TotalBadBlkNum(%ld), TotalGapBlkNum(%ld)\n",
        m_nPort, good, bad, gap));
  } else {
    platform::OutputDebugText(platform::Format(
        u"[%02d][GetDevInfo].GetDevBootData or GetAllBlocksStatus FAIL !!\n", m_nPort));
  }
  info.bFlashPlanes = m_BootData[33] & 0x07;
  info.bPlanesInUse = (m_BootData[39] >> 2) & 0x07;
  info.bFlashTypeCode = m_BootData[36] & 0x07;
  info.bSLCFlag = (m_CISInfo[3] >> 1) & 0x01;
}

// When ChooseBin finds no bin, level and colour keep their earlier values: the 0 from GetDevInfo,
// or those chosen from the stored record.
void CK641A::SetDevInfoBin(_stDevInfo& info, std::uint64_t mib) {
  BinChoice choice;
  if (!ChooseBin(m_BinCapacity, std::span<const std::int32_t>(
                                    m_pSettings->CapacitySetting.BinColor, kBinLevels),
                 mib, choice))
    return;
  info.bBinLevel = choice.level;
  info.nBinColor = choice.colour;
}

int CK641A::GetDevStatus(std::u16string* part_number, std::int32_t* ce_match,
                         std::uint8_t* ce_count, std::uint8_t* planes, std::uint8_t* flash_type,
                         std::uint64_t* capacity) {
  if (!part_number && !ce_match && !ce_count && !planes && !flash_type && !capacity) return 0;
  const int ces = ReadFlashIDWithVariants();
  if (ce_count) *ce_count = static_cast<std::uint8_t>(ces);
  const int found = m_pSettings->FlashSetting.ForceFlash ? GetCardModePartNoText(1)
                                                         : FindCardModeBinByFlashID(1);
  if (found == 1 && part_number) *part_number = m_strPartNoText;
  // Answered even when no card mode was found, since it needs only the ID page and the CE bitmap.
  if (ce_match) {
    std::uint8_t bitmap = 0;
    GetCEBitmap(&bitmap);
    *ce_match = bitmap == m_IDPage[kIdPageCeMap] ? 1 : IsMicronFlashOfDevice();
  }
  // Only 1 counts as found; another value is returned as it is, with planes, flash type and
  // capacity left unwritten.
  if (found != 1) return found;
  if (planes) *planes = (m_BootData[39] >> 2) & 0x07;
  if (flash_type) *flash_type = m_BootData[36] & 0x07;
  if (capacity) {
    std::uint64_t sectors = 0;
    if (GetCardModeCapacity(&sectors) == 1) *capacity = sectors;
  }
  return found;
}

// Refreshes m_CISInfo first, because the record is unscrambled from that block. On failure out is
// left untouched.
int CK641A::ReadStoredMPRecord(std::span<std::uint8_t, kMPRecordBytes> out) {
  if (K641A_GetCISBlockData() != 1) return 0;
  UnscrambleStoredMPRecord(m_CISInfo, out);
  return 1;
}

int CK641A::CopyBinLevelList() {
  std::copy_n(m_pSettings->CapacitySetting.BinCapacity, kBinLevels, m_BinCapacity.begin());
  m_nBinCount = CountLeadingPositiveBins(m_BinCapacity);
  return m_nBinCount;
}

std::int32_t CK641A::ReadDIDeroIniInt(std::u16string_view key, std::int32_t default_value) const {
  const std::u16string path = m_strProgramFolder + u"Configuration\\DIDero.ini";
  std::error_code error;
  // The error_code form does not throw for a path that cannot be examined; it counts as no file,
  // and the result is then 0, whatever default_value says.
  if (!std::filesystem::is_regular_file(platform::NativePath(path), error)) return 0;
  return platform::GetPrivateProfileIntW(u"DIDero", key, default_value, path);
}

}  // namespace qv::device
