// CK641A: the QC checks that look at the drive's LUN layout and volumes: the
// partition kind of the CIS, each LUN's file system, label, access type and
// copy-folder content, the hidden area against a reference file, a copy test
// and the test that a single public LUN is empty.
#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <vector>

#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/port_commands.h"
#include "device/qc_rules.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/volumes.h"
#include "settings/common_helpers.h"

namespace qv::device {
namespace {

// Compares a drive's partition kind, volumes and hidden area with the QC settings and tries out a
// file copy. CheckLunVolumes walks the job's drive letters, asks the volume which LUN it is and
// writes a code per LUN through SetQCResult; the other checks return their verdict for the caller
// to store. The drive's side comes from the CIS bytes in m_CISInfo, the volume backend and direct
// device reads, so m_CISInfo must be filled before these methods run.
constexpr int kVolumeInformationTries = 50;
constexpr int kSpaceInformationTries = 3;
constexpr platform::Millis kVolumeRetryWait{300};
constexpr std::size_t kLunAttributeBytes = 33;
constexpr std::size_t kHiddenStartOffset = 552;
constexpr std::size_t kVolumeStatusLunByte = 54;
constexpr std::uint8_t kHiddenBlockSectors = 128;
// Equals kHiddenBlockSectors times 512 bytes. Change both together: the hidden-area compare steps
// the file by bytes and the drive by sectors.
constexpr std::size_t kHiddenBlockBytes = 65536;
constexpr int kCopyTestRepeats = 30000;
constexpr std::uint8_t kLunFileSystem = 26;
constexpr std::uint8_t kLunLabel = 27;
constexpr std::uint8_t kLunAccessType = 28;
constexpr std::uint8_t kLunFiles = 29;
// LUN n reports in entry 20 + n, so LUN 2 uses entry 22, the last one that can fail the job.
constexpr std::size_t kFirstLunEntry = 20;
constexpr int kNotEmpty = 20;
constexpr int kOtherFileSystem = 25;

// The QC settings of LUN n.
struct LunSetting {
  int file_system;
  std::u16string label;
  std::u16string folder;
  int hdd_type;
  int read_only;
};
LunSetting LunOf(const _stQCSetting& s, int n) {
  switch (n) {
    case 0:
      return {s.Lun0FileSystem, std::u16string(platform::FieldText(s.Lun0Label)),
              std::u16string(platform::FieldText(s.Lun0FilePath)), s.Lun0HDDType, s.Lun0ReadOnly};
    case 1:
      return {s.Lun1FileSystem, std::u16string(platform::FieldText(s.Lun1Label)),
              std::u16string(platform::FieldText(s.Lun1FilePath)), s.Lun1HDDType, s.Lun1ReadOnly};
    default:
      return {s.Lun2FileSystem, std::u16string(platform::FieldText(s.Lun2Label)),
              std::u16string(platform::FieldText(s.Lun2FilePath)), s.Lun2HDDType, s.Lun2ReadOnly};
  }
}

std::u16string RootOf(char16_t letter) { return platform::Format(u"%c:\\", letter); }

// A kind outside 0-7 gives 0, and CheckLunVolumes then tests nothing.
int VolumesOfKind(int kind) {
  if (kind == 0 || kind == 1) return 1;
  if (kind >= 2 && kind <= 5) return 2;
  if (kind == 6 || kind == 7) return 3;
  return 0;
}

// The file entries (no folders) of a listing.
std::vector<platform::FileEntry> FilesOf(const std::optional<std::vector<platform::FileEntry>>& listing) {
  std::vector<platform::FileEntry> files;
  if (listing)
    for (const platform::FileEntry& e : *listing)
      if (!e.IsFolder()) files.push_back(e);
  return files;
}

// Sets the last error itself, so that GetDiskSpaceStatus finds a defined error code to act on when
// there is no backend.
platform::Volumes* VolumesOrFail() {
  platform::Volumes* volumes = platform::VolumesBackend();
  if (volumes == nullptr) platform::SetLastError(platform::kErrorPathNotFound);
  return volumes;
}

}  // namespace

int CK641A::GetPartitionKind() { return qc::PartitionKind(m_CISInfo); }

int CK641A::IsPartitionKindMatched(_stQCSetting qc) { return GetPartitionKind() == qc.Partition ? 1 : 0; }

int CK641A::CheckLunVolumes(int kind) {
  QCJob& job = QC();
  platform::Volumes* volumes = platform::VolumesBackend();
  const int count = VolumesOfKind(kind);
  // An element is cleared only when its LUN passes all four tests. After that, another volume
  // reporting the same index is skipped; a LUN that failed can be tested again.
  bool pending[3] = {true, true, true};  // LUN 1 and 2 not yet tested
  std::array<int, 3> file_system{qc::kFileSystemUnknown, qc::kFileSystemUnknown, qc::kFileSystemUnknown};
  std::array<std::u16string, 3> label;
  for (int i = 0; i < count; ++i) {
    const char16_t letter = job.letters[i];
    std::optional<platform::VolumeInformation> info;
    // Waits for a volume that is slow to appear: 50 tries with 300 ms pauses, at most about 15
    // seconds of waiting per letter.
    for (int attempt = 0; volumes && attempt < kVolumeInformationTries && !info; ++attempt) {
      info = volumes->GetVolumeInformation(letter);
      if (!info) m_clock.Sleep(kVolumeRetryWait);
    }
    if (info) label[i] = info->label;
    // The drive type outranks the reported file-system name, so a CD-ROM LUN gets the CD-ROM code
    // whatever its volume says.
    if (volumes && volumes->GetDriveType(letter) == platform::DriveType::kCdrom)
      file_system[i] = qc::kFileSystemCdrom;
    else
      file_system[i] = info ? qc::FileSystemCode(info->file_system) : qc::kFileSystemUnknown;

    int n = 0;
    // Kinds 0 and 1 have a single volume, which is LUN 0. For the others the device is asked, and
    // index 2 is accepted only for kinds 6 and 7, which have three LUNs.
    if (kind >= 2) {
      std::uint8_t index = 0;
      if (ReadVolumeLunIndex(letter, &index) == 0) continue;
      if (index == 1 && pending[1])
        n = 1;
      else if (index == 2 && kind >= 6 && pending[2])
        n = 2;
      else if (index != 0)
        continue;
    }
    const LunSetting want = LunOf(job.setting, n);
    const std::size_t entry = kFirstLunEntry + static_cast<std::size_t>(n);
    // The first difference decides, so a LUN gets one code: 26 file system, 27 label, 28 access
    // type, 29 files. The folder compare comes last because it reads file contents.
    if (file_system[n] != want.file_system)
      SetQCResult(entry, kLunFileSystem);
    else if (label[n] != want.label)
      SetQCResult(entry, kLunLabel);
    else if (CheckLunAccessType(n) == 0)
      SetQCResult(entry, kLunAccessType);
    else if (CompareCopyFolder(job.letters[n], want.folder) == 0)
      SetQCResult(entry, kLunFiles);
    else if (n > 0)
      pending[n] = false;
  }
  // The return value carries no verdict; the results are in the job's row.
  return 1;
}

// Opens the volume by its device path, such as \\.\E: for letter e. On a failed read it returns 0
// and leaves *index unchanged; index may be null.
int CK641A::ReadVolumeLunIndex(char16_t letter, std::uint8_t* index) {
  const std::u16string path = u"\\\\.\\" + qc::UpperAscii(std::u16string(1, letter)) + u":";
  std::array<std::uint8_t, 512> status{};
  if (UstorReadVolumeStatusByPath(path.c_str(), status, static_cast<std::uint32_t>(m_nScsiTimeout)) == 0)
    return 0;
  if (index) *index = status[kVolumeStatusLunByte];
  return 1;
}

int CK641A::CheckLunAccessType(int lun) {
  if (lun < 0 || lun > 2) return 0;
  const LunSetting want = LunOf(QC().setting, lun);
  if (want.file_system == qc::kFileSystemCdrom) return 1;
  const std::uint8_t a = m_CISInfo[kLunAttributeBytes + static_cast<std::size_t>(lun)];
  // Bit 0 of the LUN's attribute byte is compared with the HDD type and bit 2 with the read-only
  // setting. Example: 0x0D has both bits set, so it matches only when both settings are 1.
  return (a & 0x01) == want.hdd_type && ((a >> 2) & 0x01) == want.read_only ? 1 : 0;
}

int CK641A::CompareCopyFolder(char16_t letter, std::u16string_view folder) {
  if (letter == 0) return 0;
  const std::u16string root = RootOf(letter);
  // With no folder set, the LUN must hold no files at all.
  if (folder.empty()) return CountFilesRecursive(root) == 0 ? 1 : 0;
  // Subfolders take part only through this count; names and MD5 sums are compared for the top
  // level. With 3 files on each side, one of them in a subfolder, 2 are compared by content. Equal
  // totals are also what reveals a file missing from the drive.
  if (CountFilesRecursive(root) != CountFilesRecursive(folder)) return 0;
  const auto root_listing = platform::FindFiles(root + u"*.*");
  if (!root_listing) return 1;  // nothing listed: no file waits for its partner
  const std::u16string folder_path(folder);
  const std::vector<platform::FileEntry> partners = FilesOf(platform::FindFiles(folder_path + u"\\*.*"));
  for (const platform::FileEntry& file : FilesOf(root_listing)) {
    bool found = false;
    for (const platform::FileEntry& partner : partners) {
      if (partner.name != file.name) continue;
      found = true;
      if (CompareFilesByMD5(root + file.name, folder_path + u"\\" + partner.name) != 1) return 0;
    }
    if (!found) return 0;
  }
  return 1;
}

int CK641A::QC_CompareHiddenAreaFile() {
  const std::u16string path(platform::FieldText(QC().setting.HiddenFilePath));
  if (!platform::GetFileSize(path)) return 0;
  std::uint32_t address = 0;
  // The start sector is stored high byte first: 00 01 20 00 gives 0x00012000.
  for (std::size_t i = 0; i < 4; ++i) address = (address << 8) | m_CISInfo[kHiddenStartOffset + i];
  std::vector<std::uint8_t> file(kHiddenBlockBytes), drive(kHiddenBlockBytes);
  for (std::uint64_t offset = 0;; offset += kHiddenBlockBytes, address += kHiddenBlockSectors) {
    // Both buffers are cleared for each block, so a short last block is padded with zeros and not
    // with bytes of the block before. The drive must hold zeros there too: a file of 70000 bytes
    // fills 4464 bytes of its second block, and the other 61072 on the drive must be 0.
    std::fill(file.begin(), file.end(), 0);
    std::fill(drive.begin(), drive.end(), 0);
    const std::optional<std::size_t> got = platform::ReadFileAt(path, offset, file);
    if (!got) return 0;
    // Reached when the file ends exactly on a block boundary; the blocks before it have matched.
    if (*got == 0) return 1;
    if (UstorReadAbsoluteLBA(m_clock, m_nPort, address, kHiddenBlockSectors, drive,
                             static_cast<std::uint32_t>(m_nScsiTimeout)) == 0)
      return 0;
    if (file != drive) {
      TraceDeviceMessage(u"[%d][ERROR][QC_CompareHiddenAreaFile].Compare Data Address 0x%X FAIL !!\n", m_nPort,
                         address);
      return 0;
    }
    if (*got < kHiddenBlockBytes) return 1;
  }
}

int CK641A::QCCopyTestFile() {
  QCJob& job = QC();
  const int kind = job.setting.Partition;
  if (kind == 1 || kind == 5) return 1;  // no writable public LUN
  char16_t letter = 0;
  // Picks the first public LUN that can be written. In kinds 4 and 7 that is LUN 1, so the second
  // letter is used.
  if (kind == 0 || kind == 2 || kind == 3 || kind == 6) letter = job.letters[0];
  if (kind == 4 || kind == 7) letter = job.letters[1];
  if (letter == 0) return 0;  // no letter, or a kind outside 0-7
  // The drive letter in the name keeps the local files of drives tested side by side apart.
  const std::u16string local = m_strProgramFolder + platform::Format(u"TestFile(%c).qc", letter);
  {
    // The inner block closes the stream, so buffered data is written out before the file is
    // copied.
    std::ofstream out(platform::NativePath(local), std::ios::binary | std::ios::trunc);
    if (!out) return 0;
    static constexpr char kLines[] = "AA55AA55AA\r\n0011223344\r\n00AA55AA00\r\nabcdefghij\r\nzz55aa00ww\r\n";
    // One pass writes 60 bytes, without the closing zero of the literal, so the file has 1,800,000
    // bytes.
    for (int i = 0; i < kCopyTestRepeats && out; ++i) out.write(kLines, sizeof kLines - 1);
    if (!out) return 0;
  }
  const std::u16string target = platform::Format(u"%c:\\TestFile.qc", letter);
  if (!platform::CopyFile(local, target)) return 0;
  const int same = CompareFilesByMD5(local, target);
  platform::DeleteFile(local);
  // The empty-LUN test may follow in the same job and would count a leftover file.
  platform::DeleteFile(target);
  return same == 1 ? 1 : 0;
}

// Returns 0 for an empty LUN, 20 for one that is not empty or whose space cannot be read, and 25
// for a file system it cannot judge.
int CK641A::CheckLunEmpty(char16_t letter) {
  std::uint32_t total = 0, free = 0;
  int file_system = 0;
  std::uint64_t total_mb = 0, free_mb = 0;
  if (GetDiskSpaceStatus(letter, &total, &free, &file_system, &total_mb, &free_mb) == 0) return kNotEmpty;
  switch (file_system) {
    case 0:
      return free == total ? 0 : kNotEmpty;
    case 1:
      // FAT32 keeps its root directory in clusters, so an empty volume is never entirely free and
      // 1 MB of use is allowed: 7680 total with 7679 free passes, 7678 does not. The first
      // comparison keeps the unsigned subtraction from wrapping.
      return total_mb >= free_mb && total_mb - free_mb <= 1 ? 0 : kNotEmpty;
    case 2:
    case 3: {
      const auto listing = platform::FindFiles(RootOf(letter) + u"*.*");
      // Folders count as well: one entry in the root makes the LUN not empty.
      return listing && !listing->empty() ? kNotEmpty : 0;
    }
    default:
      return kOtherFileSystem;
  }
}

// Returns 1 with the outputs filled, or 0 with them untouched after a pause that depends on the
// error. Each output pointer may be null.
int CK641A::GetDiskSpaceStatus(char16_t letter, std::uint32_t* total_clusters, std::uint32_t* free_clusters,
                               int* file_system, std::uint64_t* total_mb, std::uint64_t* free_mb) {
  const std::u16string root = RootOf(letter);
  platform::Volumes* volumes = VolumesOrFail();
  const std::optional<platform::DiskFreeSpace> space = volumes ? volumes->GetDiskFreeSpace(letter) : std::nullopt;
  if (space) {
    // Widened to 64 bits before multiplying, since volume sizes pass 4 GB. Example: 8 sectors of
    // 512 bytes and 1,000,000 clusters give 3906 MB, rounded down.
    const std::uint64_t cluster_bytes = std::uint64_t{space->bytes_per_sector} * space->sectors_per_cluster;
    if (total_clusters) *total_clusters = space->total_clusters;
    if (free_clusters) *free_clusters = space->free_clusters;
    if (total_mb) *total_mb = space->total_clusters * cluster_bytes / (1u << 20);
    if (free_mb) *free_mb = space->free_clusters * cluster_bytes / (1u << 20);
    std::optional<platform::VolumeInformation> info;
    for (int attempt = 0; attempt < kSpaceInformationTries && !info; ++attempt) {
      info = volumes->GetVolumeInformation(letter);
      if (!info) m_clock.Sleep(kVolumeRetryWait);
    }
    // A volume whose information stays unreadable after three tries still counts as success, with
    // the file system given as kFileSystemOther.
    if (file_system) *file_system = info ? qc::FileSystemCode(info->file_system) : qc::kFileSystemOther;
    return 1;
  }
  // Read before tracing or sleeping, as later calls could replace the last error.
  const std::uint32_t error = platform::GetLastError();
  // The one-second default holds for a missing path or device and for unlisted errors. A drive
  // that is not ready gets 50 ms; an invalid drive or unrecognized volume gets no pause, so the
  // method returns at once.
  platform::Millis wait{1000};
  switch (error) {
    case platform::kErrorPathNotFound:
      TraceDeviceMessage(u"[%d][INFO][GetDiskSpaceStatus].ERROR_PATH_NOT_FOUND(%s) !!\n", m_nPort, root);
      break;
    case platform::kErrorInvalidDrive:
    case platform::kErrorInvalidParameter:
      TraceDeviceMessage(u"[%d][INFO][GetDiskSpaceStatus].ERROR_INVALID_DRIVE !!\n", m_nPort);
      wait = platform::Millis{0};
      break;
    case platform::kErrorNotReady:
      TraceDeviceMessage(u"[%d][INFO][GetDiskSpaceStatus].Waiting for device to be Ready !!\n", m_nPort);
      wait = platform::Millis{50};
      break;
    case platform::kErrorDevNotExist:
      TraceDeviceMessage(u"[%d][INFO][GetDiskSpaceStatus].ERROR_DEV_NOT_EXIST(%s) !!\n", m_nPort, root);
      break;
    case platform::kErrorUnrecognizedVolume:
      TraceDeviceMessage(u"[%d][INFO][GetDiskSpaceStatus].ERROR_UNRECOGNIZED_VOLUME !!\n", m_nPort);
      wait = platform::Millis{0};
      break;
    default:
      TraceDeviceMessage(u"[%d][INFO][GetDiskSpaceStatus].GetLastError(%s) !!\n", m_nPort,
                         platform::GetWin32ErrorText(error).value_or(u""));
      break;
  }
  if (wait.count() > 0) m_clock.Sleep(wait);
  return 0;
}

}  // namespace qv::device
