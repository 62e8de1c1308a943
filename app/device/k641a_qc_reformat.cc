// CK641A: the two first steps of the QC job. The H2 test-data check makes sure
// that each data LUN carries the capacity-test files ("*.h2w") filling at least
// 90 % of its volume; the reformat step formats the data LUNs once more with the
// LUN values of the QC settings.
//
// The QC values reach the format entry as the arguments of its calls: the
// step never writes the station's settings record, which every port and the
// main window share.
#include <array>

#include "device/cis_records.h"
#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/format_rules.h"
#include "device/k641a.h"
#include "device/mp_status_code.h"
#include "device/port_commands.h"
#include "device/qc_rules.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/volumes.h"
#include "settings/common_helpers.h"

namespace qv::device {
namespace {

constexpr std::uint32_t kNoH2Data = 62701;
constexpr std::uint32_t kH2DataTooSmall = 62702;
constexpr std::uint32_t kSecureLunProtected = 62703;
constexpr std::size_t kLunAttributeBytes = 33;
constexpr std::uint8_t kPresentBit = 0x08, kCdromBit = 0x02, kSecureBit = 0x40;
constexpr std::size_t kStatusBytes = 48;
constexpr std::size_t kLockStatusByte = 2;
constexpr std::uint8_t kOpenBits = 0x03;
constexpr int kActionQC = 3;
constexpr int kFsNtfsOfQC = 3;  // the QC settings' file-system code of NTFS

enum class LunClass { kPublic, kCdrom, kSecure };

// LUNs the H2 check walks for a partition kind.
int H2LunCount(int kind) {
  if (kind >= 2 && kind <= 5) return 2;
  if (kind == 6 || kind == 7) return 3;
  return 1;
}

// What one QC LUN value set asks of the format.
struct QCLun {
  int hdd_type;
  int file_system;  // the QC code: 0 FAT, 1 FAT32, 2 exFAT, 3 NTFS, 4 CD-ROM
  std::u16string_view folder;
  std::u16string_view label;
};
QCLun QCLunOf(const _stQCSetting& s, int lun) {
  switch (lun) {
    case 0: return {s.Lun0HDDType, s.Lun0FileSystem, platform::FieldText(s.Lun0FilePath), platform::FieldText(s.Lun0Label)};
    case 1: return {s.Lun1HDDType, s.Lun1FileSystem, platform::FieldText(s.Lun1FilePath), platform::FieldText(s.Lun1Label)};
    default: return {s.Lun2HDDType, s.Lun2FileSystem, platform::FieldText(s.Lun2FilePath), platform::FieldText(s.Lun2Label)};
  }
}

// The FAT size code of a [Partition] file-system value, as the QC value plus
// one gives it: 0 -1, 1 16, 2 32, 3 64, any other 128.
int QCFatCode(int partition_file_system) {
  switch (partition_file_system) {
    case 0: return kFatCodeAuto;
    case 1: return 16;
    case 2: return 32;
    case 3: return kFatCodeExFat;
    default: return 128;
  }
}

// The data LUNs of a partition kind, in format order.
std::vector<int> DataLunsOf(int kind) {
  switch (kind) {
    case 0: return {0};
    case 2:
    case 3: return {0, 1};
    case 4:
    case 5: return {1};
    case 6: return {0, 1, 2};
    case 7: return {1, 2};
    default: return {};
  }
}

// Kinds with a secure LUN, whose lock is tested before anything is formatted.
bool HasSecureLun(int kind) { return kind == 3 || kind == 5 || kind == 6 || kind == 7; }

}  // namespace

void CK641A::CheckH2TestData() {
  const int kind = GetPartitionKind();
  if (kind == 1) return;  // a CD-ROM only
  const QCJob& job = QC();
  platform::Volumes* volumes = platform::VolumesBackend();
  LunClass lun_class = LunClass::kPublic;
  for (int lun = 0; lun < H2LunCount(kind); ++lun) {
    // A LUN that fits no class keeps the class of the one before it.
    const std::uint8_t a = m_CISInfo[kLunAttributeBytes + static_cast<std::size_t>(lun)];
    const bool cdrom = (a & kCdromBit) != 0, secure = (a & kSecureBit) != 0;
    if ((a & kPresentBit) != 0 && !cdrom && !secure) lun_class = LunClass::kPublic;
    if ((a & kPresentBit) != 0 && cdrom && !secure) lun_class = LunClass::kCdrom;
    if ((a & kPresentBit) != 0 && secure && !cdrom) lun_class = LunClass::kSecure;
    if (lun_class == LunClass::kCdrom) continue;
    if (lun_class == LunClass::kSecure) {
      std::array<std::uint8_t, kStatusBytes> status{};
      if (UstorGetStatus(m_clock, status, m_nPort) == 0 || (status[kLockStatusByte] & 0x01) == 0)
        throw CTQDeviceException(false, kSecureLunProtected);
    }
    const char16_t letter = job.letters[static_cast<std::size_t>(lun)];
    const std::u16string root = platform::Format(u"%c:\\", letter);
    const auto found = platform::FindFiles(root + u"*.h2w");
    if (!found) throw CTQDeviceException(true, kNoH2Data);
    std::uint64_t sum = 0;
    for (const platform::FileEntry& e : *found)
      if (!e.IsFolder()) sum += GetFileSizeByPath(root + e.name);
    const std::optional<platform::DiskFreeSpace> space =
        volumes != nullptr ? volumes->GetDiskFreeSpace(letter) : std::nullopt;
    if (!space) throw CTQDeviceException(false, kH2DataTooSmall);
    const std::uint64_t volume =
        std::uint64_t{space->sectors_per_cluster} * space->bytes_per_sector * space->total_clusters;
    if (sum < volume * 90 / 100) {
      TraceDeviceMessage(u"[%d][ERROR][CheckH2TestData].LUN %d H2 data %I64u of %I64u bytes !!\n", m_nPort, lun,
                         sum, volume);
      throw CTQDeviceException(false, kH2DataTooSmall);
    }
  }
}

int CK641A::IsSecureLunUnlocked() {
  std::array<std::uint8_t, kStatusBytes> status{};
  if (UstorGetStatus(m_clock, status, m_nPort) == 0) return 0;
  return (status[kLockStatusByte] & kOpenBits) == kOpenBits ? 1 : 0;
}

int CK641A::QCReformat() {
  if (IsRunningSwapCode() != 1) return 1;  // nothing to do
  const int kind = GetPartitionKind();
  if (kind != QC().setting.Partition) return 0;
  if (HasSecureLun(kind) && IsSecureLunUnlocked() != 1) {
    SetQCResult(qc::kSecureLockEntry, qc::kSecureLunLocked);
    return 0;
  }
  NotifyMPProgress(kMPFormatStart, 0);
  const int formatted = QCFormatLuns();
  NotifyMPProgress(kMPFormatDone, 0);
  ReconnectDevice();
  return formatted;
}

int CK641A::QCFormatLuns() {
  if (m_pSettings->DIDeroOption.ActionItem != kActionQC) return 1;
  const _stQCSetting& qc = QC().setting;
  const PIARecord pia = PiaOf(m_CISInfo);
  const int alignment = FormatAlignment(false);
  int all = 1;
  for (const int lun : DataLunsOf(GetPartitionKind())) {
    const QCLun want = QCLunOf(qc, lun);
    // NTFS on LUN 0 is formatted as the MP step formats it, on its letter.
    if (lun == 0 && want.file_system == kFsNtfsOfQC) {
      FormatLunByDriveLetter(want.label, want.folder);
      continue;
    }
    const std::uint32_t size = pia.dwLunCapacity[lun].Get();
    if (FormatLun(want.hdd_type, QCFatCode(want.file_system + 1), want.folder, want.label, size,
                  pia.dwLunLBAOffset[lun].Get(), alignment, FormatClusterOf(size)) != 1) {
      TraceDeviceMessage(u"[%d][ERROR][QCFormatLuns].LUN %d not formatted !!\n", m_nPort, lun);
      all = 0;
    }
  }
  return all;
}

}  // namespace qv::device
