// The format entry: one LUN formatted FAT16, FAT32 or exFAT by VolFmtLib,
// loaded by name for the call, whose sectors go through the drive's vendor LBA
// commands; and LUN 0 as NTFS on its drive letter.
#include <algorithm>
#include <cstring>
#include <memory>

#include "device/cis_records.h"
#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "platform/debug_output.h"
#include "platform/device_nodes.h"
#include "platform/format.h"
#include "platform/text.h"
#include "portsentry/portsentry.h"
#include "settings/didero_setting.h"
#include "window/ui_device_table.h"

namespace qv::device {
namespace {

constexpr std::uint32_t kFat16TooLarge = 61125;
constexpr std::uint32_t kFormatLunError = 62524;
constexpr int kFormatCalls = 3;

// The port's entry of the main window's device table; false without one.
bool ReadPortRecord(int port, UsbDeviceRecord& record) {
  window::UIDeviceTable* table = window::GetUIDeviceTable();
  return table != nullptr && table->Read(port, record);
}

// The formatter's result as the format entry's: 1 done, 0 positive; a
// negative one throws (the stop or the format failure).
int MapFormatResult(int result) {
  if (result == 0) return 1;
  if (result > 0) return 0;
  if (result == VOLFMT_CANCELLED) throw CTQDeviceException(true, kUserStopsCode);
  throw CTQDeviceException(true, kFormatLunError);
}

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

int CK641A::FormatLun(int hdd_type, int fat_code, std::u16string_view copy_folder,
                      std::u16string_view label, std::uint32_t sector_count,
                      std::uint32_t start_sector, int alignment, int cluster) {
  const _stPartitionSetting& part = m_pSettings->PartitionSetting;
  FormatRequest request;
  request.fat_code = fat_code;
  request.mbr = (hdd_type == 1 || part.WriteMBR != 0) ? 1 : 0;
  request.bootable = part.Bootable != 0 ? 1 : 0;
  request.has_copy_folder = copy_folder.empty() ? 0 : 1;
  request.default_allocation = part.DefAllocSize != 0 ? 1 : 0;
  request.label = label.substr(0, 31);
  request.copy_folder = copy_folder.substr(0, 259);
  request.start_sector = start_sector;
  request.sector_count = sector_count;
  request.lun_sectors = sector_count;
  if (request.mbr) request.sector_count -= std::min<std::uint64_t>(sector_count, kMbrSectors);
  request.alignment = alignment;
  request.cluster = cluster;
  if (fat_code == 16 && request.sector_count > kFat16MaxSectors)
    throw CTQDeviceException(true, kFat16TooLarge);
  return DispatchFormat(request);
}

// The formatter finds its "FMT" files under the program folder by itself, so
// the process-wide current folder is left alone.
int CK641A::DispatchFormat(const FormatRequest& request) {
  const _stPartitionSetting& part = m_pSettings->PartitionSetting;
  if (request.fat_code == kFatCodeExFat)
    return ExFATFormat(ChooseExFatCluster(request, part.PartitionType), request);
  const std::u16string ini = m_strProgramFolder + u"Configuration\\DIDero.ini";
  const auto sectors = static_cast<std::uint32_t>(request.sector_count);
  // DefAllocSize is the operator's: a small volume takes the table's cluster
  // for itself without changing the setting for the volumes after it.
  const FatChoice choice = ChooseFatCluster(request, part.PartitionType, part.DefAllocSize != 0,
                                            GetClusterSizeByRule(ini, sectors));
  FormatRequest chosen = request;
  chosen.fat_code = choice.fat_code;
  return FATFormat(choice.cluster, chosen);
}

int CK641A::FATFormat(int cluster, const FormatRequest& request) {
  FormatRequest req = request;
  req.cluster = cluster;
  const std::u16string folder_name = CopyFolderName(req.copy_folder);
  const VolumePlacement placement = PlaceVolume(req, m_pSettings->PartitionSetting.WriteMBR);
  FatFmtParam param;
  FillFatParam(req, folder_name, placement, PiaTotalSectors(), m_BootData[57], param);
  UstorContext context = MakeUstorContext(req);
  FillDiskAccessCallbacks(m_RawCallbacks);
  if (!BindFormatter(req.fat_code) || !m_pFormatter || !m_pFormatter->format_fat) return 0;
  const FormatCalls calls =
      CallFormatter(m_pFormatter->format_fat, context, req.start_sector, placement.hidden, param);
  platform::OutputDebugText(platform::Format(u"[FATFormat].FORMAT(%s) %d time(s)\n",
                                             std::u16string(context.device_path), calls.repeats));
  m_pFormatter.reset();
  return MapFormatResult(calls.result);
}

int CK641A::ExFATFormat(int cluster, const FormatRequest& request) {
  FormatRequest req = request;
  req.cluster = cluster;
  const std::u16string folder_name = CopyFolderName(req.copy_folder);
  const VolumePlacement placement = PlaceVolume(req, m_pSettings->PartitionSetting.WriteMBR);
  ExFatFmtParam param;
  FillExFatParam(req, folder_name, placement, PiaTotalSectors(), param);
  UstorContext context = MakeUstorContext(req);
  FillDiskAccessCallbacks(m_RawCallbacks);
  if (!BindFormatter(kFatCodeExFat) || !m_pFormatter || !m_pFormatter->format_exfat) return 0;
  const FormatCalls calls =
      CallFormatter(m_pFormatter->format_exfat, context, req.start_sector, placement.hidden, param);
  m_pFormatter.reset();
  return MapFormatResult(calls.result);
}

// The medium is taken from the system for the calls and given back after
// them, whatever their result.
template <typename Export, typename Param>
CK641A::FormatCalls CK641A::CallFormatter(Export format, UstorContext& context,
                                          std::uint64_t start, std::uint32_t hidden,
                                          Param& param) {
  FormatCalls calls;
  EjectMedia(Io());
  for (int call = 0; call < kFormatCalls; ++call) {
    calls.repeats = call;
    calls.result = format(&context, &m_RawCallbacks, static_cast<std::uint32_t>(start),
                          static_cast<std::uint32_t>(start >> 32), hidden, 0, &param);
    if (calls.result == 0) break;
  }
  LoadMedia(Io());
  return calls;
}

std::uint32_t CK641A::PiaTotalSectors() const { return PiaOf(m_CISInfo).dwTotalCapacity.Get(); }

// The formatter's transfers are held to the LUN it formats.
UstorContext CK641A::MakeUstorContext(const FormatRequest& request) const {
  UstorContext context;
  context.lun_first = request.start_sector;
  context.lun_sectors = request.lun_sectors;
  context.port = static_cast<std::uint32_t>(m_nPort);
  context.clock = &m_clock;
  context.stop_flag = &m_nStopFlag;
  if (window::UIDeviceTable* table = window::GetUIDeviceTable()) {
    char16_t instance_id[kPathChars] = {};
    char16_t device_path[kPathChars] = {};
    if (table->ReadPaths(m_nPort, instance_id, device_path))
      std::copy_n(device_path, kContextPathUnits - 1, context.device_path);
  }
  return context;
}

bool CK641A::BindFormatter(int fat_code) {
  m_pFormatter = LoadFormatter(fat_code);
  return m_pFormatter != nullptr;
}

void CK641A::FormatLunByDriveLetter(std::u16string_view label, std::u16string_view copy_folder, bool traced) {
  auto record = std::make_unique<UsbDeviceRecord>();  // 45 KB: not on the stack
  char16_t letters[3] = {0, 0, 0};
  if (!ReadPortRecord(m_nPort, *record) ||
      GetDriverLetterByDeviceInstanceID(record->InstanceID, letters) == 0) {
    if (traced)
      TraceDeviceMessage(
          u"[%d][ERROR][FileSystemFormat].GetDriverLetterByDeviceInstanceID FAIL !!\n", m_nPort);
    throw CTQDeviceException(true, kFormatLunError);
  }
  if (!IsAsciiLetter(letters[0])) {
    if (traced)
      TraceDeviceMessage(u"[%d][ERROR][FileSystemFormat].Drive Letter is ILLEGAL !!\n", m_nPort);
    throw CTQDeviceException(true, kFormatLunError);
  }
  platform::DeviceNodes* nodes = platform::DeviceNodesBackend();
  const platform::DevInst node =
      nodes != nullptr ? nodes->Locate(platform::FieldText(record->InstanceID)) : 0;
  if ((nodes == nullptr || node == 0 || !nodes->Reenumerate(node)) && traced)
    TraceDeviceMessage(u"[%d][ERROR][FileSystemFormat].CM_Reenumerate_DevNode_Ex FAIL !!\n",
                       m_nPort);
  const int done = NTFSFormat(label, letters[0], copy_folder);
  if (done == 0) throw CTQDeviceException(true, kFormatLunError);
  // A copy that saw the stop flag is a stop, not a finished format.
  if (done < 0) throw CTQDeviceException(true, kUserStopsCode);
}

}  // namespace qv::device
