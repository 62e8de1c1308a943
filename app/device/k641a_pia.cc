// CK641A: the USB descriptors, the product information area and the MP record
// of the station's CIS image (the CIS information member).
#include <algorithm>
#include <cstring>
#include <ctime>

#include "device/cis_records.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/common_helpers.h"
#include "settings/didero_setting.h"
#include "utility/utility.h"

namespace qv::device {
namespace {

// Fills the in-memory CIS image m_CISInfo with the USB descriptors, the capacity layout and the MP
// record. UpdatePIA is the main path: it plans the layout from the settings and boot data, stores
// it, checks that the configured content fits the LUNs, adds the security texts and has the MP
// record built and scrambled. The order matters because the fit checks and the MP record read the
// PIA back out of m_CISInfo, not from UpdatePIA's local record.
constexpr std::uint32_t kUpdatePiaError = 62519;  // "Write CIS - UpdatePIA Error"
constexpr std::size_t kIdPageControllerVariant = 136;
constexpr std::uint8_t kVariantBA = 17;

// The two pairs of constants are defined separately; a difference stops the build, where it would
// otherwise show up as a span or copy of the wrong size.
static_assert(kCisMPRecordBytes == kMPRecordBytes);
static_assert(kCisImageBytes == kCisInfoCopyBytes);

[[noreturn]] void FailUpdatePia() { throw CTQDeviceException(true, kUpdatePiaError); }

template <std::size_t N>
std::u16string_view Text(const char16_t (&field)[N]) {
  return platform::FieldText(field);
}

// Rounds up to whole 512-byte sectors: 0 bytes give 0, 512 give 1, and 513 give 1024 / 512 = 2.
std::uint64_t CeilSectors(std::uint64_t bytes) { return (bytes + 511) / 512; }

// The printed range includes its last sector: offset 0x800 with capacity 0x1000 ends at 0x17FF. A
// capacity of 0 at offset 0 would wrap to 0xFFFFFFFF, so callers skip empty areas. Dividing by
// 2048 turns 512-byte sectors into MB.
void TraceLun(const char16_t* name, std::uint32_t capacity, std::uint32_t offset) {
  platform::OutputDebugText(platform::Format(
      u"dw%sCapacity(0x%X Sectors, %ld MB), dw%sLBAOffset(0x%X), Range(0x%X ~ 0x%X)\n",
      std::u16string(name), capacity, static_cast<long>(capacity / 2048), std::u16string(name),
      offset, offset, offset + capacity - 1));
}

// The layout's trace: capacities only; the secure-LUN texts never go out.
void TracePia(const PIARecord& pia) {
  platform::OutputDebugText(u"\n");
  const std::uint32_t total = pia.dwTotalCapacity.Get();
  platform::OutputDebugText(
      platform::Format(u"dwTotalCapacity(0x%X Sectors, %ld MB), Range(0x0 ~ 0x%X)\n", total,
                       static_cast<long>(total / 2048), total - 1));
  const char16_t* names[4] = {u"Lun0", u"Lun1", u"Lun2", u"Lun3"};
  for (std::size_t i = 0; i < 4; ++i)
    if (pia.dwLunCapacity[i].Get() != 0)
      TraceLun(names[i], pia.dwLunCapacity[i].Get(), pia.dwLunLBAOffset[i].Get());
  if (pia.dwHiddenCapacity.Get() != 0)
    TraceLun(u"Hidden", pia.dwHiddenCapacity.Get(), pia.dwHiddenLBAOffset.Get());
  platform::OutputDebugText(u"\n");
}

void StorePia(const PIARecord& pia, std::array<std::uint8_t, kCisInfoCopyBytes>& cis) {
  // The record is copied byte for byte, so its layout in memory is the stored layout; the LUN
  // capacities are BigEndian32 and need no conversion here.
  std::memcpy(&cis[kCisPiaOffset], &pia, sizeof(pia));
}

}  // namespace

int CK641A::BuildUsbDescriptors() {
  const _stProductInfo& product = m_pSettings->ProductInfo;
  UsbIdentity id;
  id.vid = product.VID;
  id.pid = product.PID;
  id.vendor = Text(product.USBVendor);
  id.product = Text(product.USBProduct);
  id.serial = m_strDeviceString;
  id.power_ma = product.Power;
  id.power_u3_ma = product.Power_U3;
  id.superspeed_speeds = SuperSpeedSpeeds(m_IDPage);
  BuildUsbDescriptorAreas(id, CisSpan(m_CISInfo));
  // The return value is looked up in the ID page and says nothing about the descriptor areas just
  // built.
  return FindFlaggedByte(m_IDPage, 2);
}

void CK641A::UpdatePIA() {
  const _stPartitionSetting& part = m_pSettings->PartitionSetting;
  const _stCapacitySetting& capacity = m_pSettings->CapacitySetting;
  // Clears from the PIA to the end of the image. Whatever belongs in that range has to be stored
  // after this line, while bytes before kCisPiaOffset keep their content.
  std::fill(m_CISInfo.begin() + kCisPiaOffset, m_CISInfo.end(), 0);
  PIARecord pia;
  std::memset(&pia, 0, sizeof(pia));

  PiaPlanInput in;
  in.user_sectors = PiaUserSectors(m_BootData, capacity.Type, m_nCapacityBlocks);
  in.alignment = PiaAlignmentUnit(m_BootData);
  in.capacity_type = capacity.Type;
  in.capacity_max_mib = capacity.Max;
  in.bin_fix_mask = static_cast<std::uint32_t>(capacity.BinFixCapacity);
  // Only the first m_nBinCount entries are offered to the planner; the count must not exceed the
  // array, because the span does not check it.
  in.bin_capacities = std::span<const std::int32_t>(m_BinCapacity.data(), m_nBinCount);
  in.hidden_area = part.EnableHiddenArea != 0;
  in.hidden_mib = part.HiddenAreaSize;
  in.partition_type = part.PartitionType;
  in.lun0_ratio = part.Lun0SizeRatio;
  in.lun1_ratio = part.Lun1SizeRatio;
  in.cdrom_sectors = CeilSectors(GetFileSizeByPath(Text(part.Lun0CDROMPath)));
  PiaLayout layout;
  const PiaPlanResult planned = PlanPiaLayout(in, layout);
  if (layout.bin_found) platform::OutputDebugText(u"\n");
  if (planned != PiaPlanResult::kOk) FailUpdatePia();
  // A layout with bin index 0 leaves m_nBinIndex at its earlier value.
  if (layout.bin_index != 0) m_nBinIndex = layout.bin_index;
  WritePiaLayout(layout, pia);
  // Has to precede the fit check, which reads the LUN capacities from m_CISInfo; with the zeros
  // left by the clearing above, content of 1 KiB or more would not fit.
  StorePia(pia, m_CISInfo);

  if (CheckLunContentFits() == 0) FailUpdatePia();
  const PiaSecurityTexts texts{Text(part.Password), Text(part.Username), Text(part.PwdHint),
                               Text(part.PwdRetryTimes)};
  const bool password_stored = WritePiaSecurity(texts, pia);
  // WritePiaSecurity changed only the local record, so it is stored again, and this happens before
  // the failure test.
  StorePia(pia, m_CISInfo);
  if (!password_stored) FailUpdatePia();
  // Comes after the last store because BuildMPRecord sums the LUN capacities from the PIA in the
  // image.
  StoreScrambledMPRecord();
  TracePia(pia);
}

int CK641A::CheckLunFolderFits(int lun) {
  const _stPartitionSetting& part = m_pSettings->PartitionSetting;
  const char16_t* folders[3] = {part.Lun0FilePath, part.Lun1FilePath, part.Lun2FilePath};
  if (lun < 0 || lun > 2) return 0;
  // The length of Lun0FilePath is used for all three paths, so the three arrays must keep the same
  // size.
  const std::u16string_view folder = platform::FieldText(folders[lun], std::size(part.Lun0FilePath));
  // A LUN without a folder has nothing to copy and counts as fitting.
  if (folder.empty()) return 1;
  const std::uint64_t kib = FolderBytes(folder) / 1024;
  // Both sides are in KiB, two sectors to one: a LUN of 2048 sectors takes a folder of up to 1024
  // KiB, the equal case included.
  return kib <= PiaOf(m_CISInfo).dwLunCapacity[lun].Get() / 2 ? 1 : 0;
}

int CK641A::CheckLunContentFits() {
  const _stPartitionSetting& part = m_pSettings->PartitionSetting;
  auto image_fits = [&] {
    const std::uint64_t kib = GetFileSizeByPath(Text(part.Lun0CDROMPath)) / 1024;
    return kib <= PiaOf(m_CISInfo).dwLunCapacity[0].Get() / 2;
  };
  auto folder = [&](int lun) { return CheckLunFolderFits(lun) == 1; };
  bool fits = true;
  // Types 1, 4, 5 and 7 check the CD-ROM image for LUN 0, the other listed types check a folder.
  // The && chains stop at the first misfit, so later folders are then not measured. An unlisted
  // type passes without a check.
  switch (part.PartitionType) {
    case 0: fits = folder(0); break;
    case 1: fits = image_fits(); break;
    case 2: case 3: fits = folder(0) && folder(1); break;
    case 4: case 5: fits = image_fits() && folder(1); break;
    case 6: fits = folder(0) && folder(1) && folder(2); break;
    case 7: fits = image_fits() && folder(1) && folder(2); break;
    default: break;
  }
  return fits ? 1 : 0;
}

std::time_t CK641A::CurrentMPTime() const { return std::time(nullptr); }

std::u16string CK641A::ProgramVersionText() const {
  // The program file does not change while it runs: read once, by whichever
  // worker asks first, and only read afterwards.
  static const std::u16string version = [] {
    std::u16string text;
    utility::GetFileVerInfo(platform::ProgramPath(), &text);
    return text;
  }();
  return version;
}

std::u16string CK641A::FormatMPTime(std::time_t time) const {
  std::tm local{};
  // localtime_r writes into the caller's own structure, so workers formatting times at once do not
  // share the static buffer that localtime uses.
  localtime_r(&time, &local);
  // Without the qualification the name would find this member function instead of the free
  // function that takes a std::tm.
  return qv::device::FormatMPTime(local);
}

void CK641A::BuildMPRecord() {
  // Points into m_CISInfo itself. Putting the saved image back below assigns the bytes in place,
  // so the span stays valid.
  const std::span<std::uint8_t, kCisMPRecordBytes> at(&m_CISInfo[kCisMPRecordOffset],
                                                      kCisMPRecordBytes);
  if (m_pSettings->DIDeroOption.ActionItem == 1) {
    // Reading the stored record reads the drive's CIS into the member; the
    // image being built is put back so that its new PIA and descriptors stay.
    const std::array<std::uint8_t, kCisInfoCopyBytes> building = m_CISInfo;
    std::array<std::uint8_t, kMPRecordBytes> stored{};
    const bool kept = ReadStoredMPRecord(stored) == 1;
    m_CISInfo = building;
    // The drive's own record is kept only if it could be read; otherwise control falls through and
    // a new record is built from the settings.
    if (kept) {
      std::copy(stored.begin(), stored.end(), at.begin());
      return;
    }
  }
  const _stDIDeroOption& option = m_pSettings->DIDeroOption;
  const _stFlashSetting& flash = m_pSettings->FlashSetting;
  const std::u16string version = ProgramVersionText();
  const std::u16string mp_time = FormatMPTime(CurrentMPTime());
  const PIARecord pia = PiaOf(m_CISInfo);
  MPRecordInput in;
  in.program_version = version;
  in.mp_time = mp_time;
  in.card_mode_text = m_strCardModeText;
  // Byte 136 of the ID page decides which of the two configured bin file paths is recorded.
  in.bin_file_path = m_IDPage[kIdPageControllerVariant] == kVariantBA ? Text(option.MPBinFileName_BA)
                                                                       : Text(option.MPBinFileName);
  in.optimize_type = flash.OptimizeType;
  in.scan_mode = flash.ScanMode;
  in.llf_check = flash.LLFCheck;
  in.scan_level = flash.ScanLevel;
  in.ecc_level = MPRecordEccLevel(flash.ECC, m_BootData[32]);
  in.capacity_type = m_pSettings->CapacitySetting.Type;
  for (const BigEndian32& lun : pia.dwLunCapacity) in.lun_sectors_total += lun.Get();
  in.self_test_device = option.CheckSelfTestDevice == 1;
  in.dqs_calibration = m_nDQSCalibration;
  in.dqs_u2 = m_CISInfo[kCisDQSDelayU2];
  in.dqs_u3 = m_CISInfo[kCisDQSDelayU3];
  BuildMPRecordBytes(in, at);
}

// Returns the scrambler's result. The scrambler works on the bytes inside m_CISInfo, so anything
// that needs the record's plain fields must read them before that step.
int CK641A::StoreScrambledMPRecord() {
  BuildMPRecord();
  return static_cast<int>(ScrambleMPRecord(
      std::span<std::uint8_t, kCisMPRecordBytes>(&m_CISInfo[kCisMPRecordOffset], kCisMPRecordBytes)));
}

}  // namespace qv::device
