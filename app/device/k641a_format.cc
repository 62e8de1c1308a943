// The format step of a job: every LUN of the finished drive gets its content by
// the partition settings (a file system with the copy folder, the CD-ROM
// image), then the hidden area its image.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "device/cis_records.h"
#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/image_write.h"
#include "device/k641a.h"
#include "device/mp_status_code.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/common_helpers.h"
#include "settings/didero_setting.h"

namespace qv::device {
namespace {

// Writes the content of a finished drive: each LUN that the partition type names gets a formatted
// file system or the CD-ROM image, and the hidden area gets its image last. DoFileSystemFormat
// decides whether the step runs at all, and FileSystemFormat turns the partition type into an
// ordered series of calls. LUN sizes and start addresses come from the PIA record in m_CISInfo, so
// that block must be loaded before. The two image writers check the size before they write, and
// report a failed and a stopped write with different exception codes.
constexpr std::uint32_t kCdromWriteError = 62525;
constexpr std::uint32_t kHiddenWriteError = 62526;
constexpr std::uint32_t kCdromMissing = 62559;
constexpr std::uint64_t kBytesPerMiB = 1'048'576;
constexpr std::uint64_t kSectorBytes64 = 512;
constexpr std::int32_t kMPTypeErase = 1;

template <std::size_t N>
std::u16string_view Field(const char16_t (&field)[N]) {
  return platform::FieldText(field);
}

// One LUN's settings.
struct LunSettings {
  int file_system;
  int hdd_type;
  std::u16string_view label;
  std::u16string_view folder;
};

// The label and folder are views into p and must not outlive it. A number other than 0 and 1 gives
// the settings of LUN 2.
LunSettings LunOf(const _stPartitionSetting& p, int lun) {
  switch (lun) {
    case 0: return {p.Lun0FileSystem, p.Lun0HDDType, Field(p.Lun0Label), Field(p.Lun0FilePath)};
    case 1: return {p.Lun1FileSystem, p.Lun1HDDType, Field(p.Lun1Label), Field(p.Lun1FilePath)};
    default: return {p.Lun2FileSystem, p.Lun2HDDType, Field(p.Lun2Label), Field(p.Lun2FilePath)};
  }
}

bool IsRegularFile(std::u16string_view path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(platform::NativePath(path), error);
}

}  // namespace

// A skipped job sends neither progress notice; an exception from FileSystemFormat leaves the done
// notice unsent.
void CK641A::DoFileSystemFormat() {
  if (m_nMPType == kMPTypeErase) return;
  if (m_pSettings->PartitionSetting.DisableFSFormat != 0) return;
  if (IsMicronFlashOfDevice()) return;
  NotifyMPProgress(kMPFormatStart, 0);
  FileSystemFormat();
  NotifyMPProgress(kMPFormatDone, 0);
}

void CK641A::FileSystemFormat(bool engine_path) {
  const _stPartitionSetting& part = m_pSettings->PartitionSetting;
  const PIARecord pia = PiaOf(m_CISInfo);
  const int alignment = FormatAlignment(engine_path);
  const std::uint16_t exfat_from_gb = m_pSettings->DIDeroOption.wUpToexFATCapGBForDfltFS;

  const auto format_lun = [&](int lun) {
    const LunSettings s = LunOf(part, lun);
    const std::uint32_t size = pia.dwLunCapacity[lun].Get();
    FormatLun(s.hdd_type, LunFatCode(s.file_system, size, exfat_from_gb), s.folder, s.label, size,
              pia.dwLunLBAOffset[lun].Get(), alignment, FormatClusterOf(size));
  };
  const auto lun0 = [&] {
    // Only LUN 0 takes the drive-letter route for NTFS; LUN 1 and 2 go through format_lun with
    // whatever file system is set.
    if (part.Lun0FileSystem == kFsNtfs)
      FormatLunByDriveLetter(Field(part.Lun0Label), Field(part.Lun0FilePath), !engine_path);
    else
      format_lun(0);
  };
  const auto cdrom = [&] { WriteCdromImage(Field(part.Lun0CDROMPath), pia.dwLunLBAOffset[0].Get()); };

  switch (part.PartitionType) {
    case 0: lun0(); break;
    case 1: cdrom(); break;
    case 2:
    case 3:
      lun0();
      // Runs after LUN 0 has been formatted with this folder, so the file is not taken away while
      // the folder is still in use.
      DeleteSecurityPackCopy(Field(part.Lun0FilePath));
      format_lun(1);
      break;
    case 4:
    case 5:
      cdrom();
      format_lun(1);
      break;
    case 6:
    case 7:
      // Types 6 and 7 differ only in LUN 0: type 6 formats it and type 7 writes the CD-ROM image.
      // LUN 1 and 2 follow in both.
      if (part.PartitionType == 6) lun0(); else cdrom();
      format_lun(1);
      DeleteSecurityPackCopy(Field(part.Lun1FilePath));
      format_lun(2);
      break;
    default: break;
  }
  // Does not depend on the partition type, so it also runs for one the switch does not handle.
  if (part.EnableHiddenArea != 0)
    WriteHiddenArea(Field(part.HiddenFilePath), pia.dwHiddenLBAOffset.Get());
}

int CK641A::FormatAlignment(bool engine_path) const {
  // With 32 in boot byte 57 and 256 from FormatPagesPerBlock the alignment is 8,192.
  return m_BootData[57] * FormatPagesPerBlock(m_BootData, engine_path);
}

int CK641A::FormatClusterOf(std::uint32_t sectors) const {
  const std::u16string ini = m_strProgramFolder + u"Configuration\\DIDero.ini";
  // Only the low 16 bits count, so a rule value of 0x10000 becomes 0 and falls back to boot byte
  // 57.
  const int rule = static_cast<int>(GetClusterSizeByRule(ini, sectors) & 0xFFFF);
  return rule != 0 ? rule : m_BootData[57];
}

void CK641A::WriteCdromImage(std::u16string_view path, std::uint32_t address) {
  const std::uint64_t size = GetFileSizeByPath(path);
  if (size == 0) throw CTQDeviceException(true, kCdromMissing);
  // Needs 64-bit arithmetic: from 8,388,608 sectors up, the byte count no longer fits 32 bits. An
  // image of exactly the LUN's size is accepted.
  const std::uint64_t lun_bytes = PiaOf(m_CISInfo).dwLunCapacity[0].Get() * kSectorBytes64;
  if (size > lun_bytes) {
    TraceDeviceMessage(u"[%d][ERROR][WriteCdromImage].Image larger than the CD-ROM LUN !!\n",
                       m_nPort);
    throw CTQDeviceException(true, kCdromWriteError);
  }
  TraceDeviceMessage(u"[%d][INFO][WriteCdromImage].Writing data to CD-ROM begin !!\n", m_nPort);
  const int result = WriteAppendFile(Io(), m_nStopFlag, path, address,
                                     [this](int step) { NotifyMPProgress(kMPFormatStart2, step); });
  if (result == kAppendFailed) throw CTQDeviceException(true, kCdromWriteError);
  if (result == kAppendStopped) throw CTQDeviceException(true, kUserStopsCode);
  TraceDeviceMessage(u"[%d][INFO][WriteCdromImage].Writing data to CD-ROM OK !!\n", m_nPort);
}

void CK641A::WriteHiddenArea(std::u16string_view path, std::uint32_t address) {
  if (path.empty()) return;  // no image: the area stays as it is
  if (!IsRegularFile(path)) {
    TraceDeviceMessage(u"[%d][ERROR][WriteHiddenArea].Image file cannot be opened !!\n", m_nPort);
    throw CTQDeviceException(true, kHiddenWriteError);
  }
  const std::uint64_t size = GetFileSizeByPath(path);
  const std::int32_t limit_mib = m_pSettings->PartitionSetting.HiddenAreaSize;
  std::uint64_t limit = limit_mib > 0 ? static_cast<std::uint64_t>(limit_mib) * kBytesPerMiB : 0;
  const std::uint64_t area = PiaOf(m_CISInfo).dwHiddenCapacity.Get() * kSectorBytes64;
  // The smaller bound wins: a setting of 16 MiB and an area of 20,480 sectors give 10,485,760
  // bytes. An area of 0 leaves the setting as the only bound.
  if (area != 0) limit = std::min(limit, area);
  // With a limit of 0 every non-empty image is refused, while an empty one passes and ends at the
  // size test below.
  if (size > limit) {
    TraceDeviceMessage(u"[%d][ERROR][WriteHiddenArea].Image larger than the hidden area !!\n",
                       m_nPort);
    throw CTQDeviceException(true, kHiddenWriteError);
  }
  if (size == 0) return;
  TraceDeviceMessage(u"[%d][INFO][WriteHiddenArea].Writing data to hidden area begin !!\n",
                     m_nPort);
  const int result = WriteAppendFile(Io(), m_nStopFlag, path, address, {});
  if (result == kAppendFailed) throw CTQDeviceException(true, kHiddenWriteError);
  if (result == kAppendStopped) throw CTQDeviceException(true, kUserStopsCode);
  TraceDeviceMessage(u"[%d][INFO][WriteHiddenArea].Writing data to hidden area OK !!\n", m_nPort);
}

void CK641A::DeleteSecurityPackCopy(std::u16string_view folder) const {
  if (folder.empty()) return;
  namespace fs = std::filesystem;
  // Both folders compared as the disk resolves them (dots, links, letter
  // case, a trailing separator); a relative folder lies under the program's.
  const fs::path program = platform::NativePath(m_strProgramFolder);
  // weakly_canonical also accepts a path whose last parts do not exist. An empty result stands for
  // a failure, and ends the method if it is the given folder that failed.
  const auto resolve = [&](std::u16string_view text) {
    fs::path native = platform::NativePath(text);
    if (native.is_relative()) native = program / native;
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(native, error);
    return error ? fs::path() : canonical;
  };
  const fs::path given = resolve(folder);
  if (given.empty()) return;
  std::u16string own_ap = m_strProgramFolder;
  while (!own_ap.empty() && own_ap.back() == u'\\') own_ap.pop_back();
  const fs::path own = resolve(own_ap + u"\\AP");
  std::error_code error;
  // The paths are compared first; equivalent then recognises one existing folder under two
  // spellings, and gives false on an error.
  if (given == own || fs::equivalent(given, own, error)) return;  // the station's own copy stays
  // Only the file of that name in the copy folder itself; a link is removed,
  // never what it points to.
  std::u16string text(folder);
  while (!text.empty() && text.back() == u'\\') text.pop_back();
  fs::path helper = platform::NativePath(text + u"\\QV520SecurityPack.exe");
  if (helper.is_relative()) helper = program / helper;
  // Confirms that the path put together from the trimmed text still lies in the folder resolved
  // above.
  if (fs::weakly_canonical(helper.parent_path(), error) != given || error) return;
  const fs::file_status status = fs::symlink_status(helper, error);
  if (error || !(fs::is_regular_file(status) || fs::is_symlink(status))) return;
  // The error is not looked at, so a file that cannot be removed does not stop the job.
  fs::remove(helper, error);
}

}  // namespace qv::device
