/*
 * Formats a volume as FAT12, FAT16 or FAT32 through the caller's sector callbacks and then copies
 * any requested files onto it. FormatFat checks the parameters and callbacks, opens the device and
 * runs one formatter object. That object computes the bounds, layout, boot sector and copy plan in
 * memory first, so that bad input is refused before the first write. Writing then follows a fixed
 * order, from erasing the system area to the root directory, and the copy comes last. Buffers
 * filled on the way are kept, because the copier compares the drive with them.
 */
#include "fat_format.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boot_code.h"
#include "bytes.h"
#include "device.h"
#include "fat_boot.h"
#include "fat_copy_stage.h"
#include "fat_layout.h"
#include "fmt_files.h"
#include "format_common.h"
#include "time_codes.h"
#include "trace.h"

namespace volfmt {
namespace {

// One format run. Prepare fills the bounds, layout and sector images that the writing steps use,
// so it must succeed before any of them is called. Sectors are written through Write, which also
// applies the verify option. The time is taken once in the constructor, so the serial number, the
// label and the copied entries agree.
class FatFormatter {
 public:
  FatFormatter(const FormatEnv& env, void* user, const RAW_CB& cb, std::uint64_t start,
               std::uint64_t hidden, const FatFmtParam& p)
      : env_(env), dev_(user, cb), start_(start), hidden_(hidden), p_(p), now_(env.now()) {}

  int Run();

 private:
  int Prepare();
  int FillBootSector();
  int LoadBootCode();
  void Report() const;
  int WriteVolume();
  int Erase();
  int WriteMbr();
  int WriteSystemSectors();
  int WriteFats();
  int WriteRoot();
  int Write(std::uint64_t lba, const std::uint8_t* data, std::uint32_t bytes,
            std::u16string_view error);
  int Verify(std::uint64_t lba, const std::uint8_t* data, std::uint32_t bytes);

  const FormatEnv& env_;
  RawDevice dev_;
  std::uint64_t start_;
  std::uint64_t hidden_;
  FatFmtParam p_;  // working copy: the type-1 table may force fields
  LocalTime now_;
  VolumeBounds vol_;
  FatLayout layout_;
  std::uint8_t label_[11] = {};
  bool label_empty_ = true;
  std::vector<std::uint8_t> boot_, fsinfo_, work_, check_;
  std::uint8_t first_fat_[512] = {};
  std::vector<std::uint8_t> root_;  // the root directory as written
  FatCopyPlan plan_;
};

int FatFormatter::Run() {
  if (int rc = Prepare(); rc != 0) return rc;
  Report();
  // Planned before the confirmation and before any write: a missing source or a lack of room ends
  // the run with the old content still on the drive.
  if (int rc = PlanFatCopy(env_, p_, layout_, &plan_); rc != 0) return rc;
  // Declining is not an error: the run ends with 0 and nothing written.
  if (!Confirmed(env_, p_.confirm == 1)) return 0;
  // WriteRoot needs a whole cluster and Erase gains from larger writes. With 8 sectors per cluster
  // the minimum of 16384 bytes applies; with 64 it is 32768. The check buffer has the same size,
  // so Verify can read back the largest write in one piece.
  const std::size_t work = std::max<std::size_t>(512u * layout_.sectors_per_cluster, 16384);
  if (!AllocateBuffer(env_, work_, work) || !AllocateBuffer(env_, check_, work)) {
    Trace(u"cannot allocate memory for read/write\n");
    return -2;
  }
  if (int rc = WriteVolume(); rc != 0) return rc;
  // The boot, FAT and root images are passed as views of this object's members, so these must not
  // change until RunFatCopy returns.
  const FatWritten written{layout_, static_cast<std::uint32_t>(vol_.sectors), boot_, first_fat_,
                          root_};
  if (int rc = RunFatCopy(env_, dev_, vol_.first, p_, written, plan_, now_); rc != 0) return rc;
  Trace(u"All done successfully!\n");
  return 0;
}

// Steps up to the boot code: bounds, layout, boot sector and FSInfo.
int FatFormatter::Prepare() {
  if (int rc = PlaceVolume(start_, hidden_, p_.totalSectorsLo, p_.totalSectorsHi, p_.deviceSectors,
                           p_.createMbr == 1,
                           u"Assigned boot sector and total sector are out of device boundary\n",
                           &vol_); rc != 0)
    return rc;
  // FAT stores the sector count in 32 bits. The casts of vol_.sectors further down rely on this
  // check.
  if (vol_.sectors > 0xFFFFFFFFu) {
    Trace(u"This media is too large for FAT (total sectors %xl), please use other file system\n",
          vol_.sectors);
    return -3;
  }
  if (!MakeFatLabel(p_.label, std::size(p_.label), label_, &label_empty_)) {
    Trace(u"Volume label is too long\n");
    return -3;
  }
  if (!AllocateBuffer(env_, boot_, 512)) {
    Trace(u"Fail to allocate buffer for BPB\n");
    return -2;
  }
  // Saved first because DecideFatLayout takes p_ by reference; the messages below speak of the
  // type the caller asked for, where -1 means automatic.
  const int fat_bits = p_.fatBits;
  const int bits = DecideFatLayout(p_, &layout_, vol_.first,
                                   static_cast<std::uint32_t>(vol_.sectors), p_.recommendType);
  if (bits != 12 && bits != 16 && bits != 32) {
    if (fat_bits == -1) {
      Trace(u"Unable to find suitable FAT size, please try again with different cluster size\n");
    } else {
      Trace(u"FAT%d is not suit for this drive/configure\n", fat_bits);
      Trace(u"Please try with other FAT or other cluster size\n");
    }
    return -3;
  }
  return FillBootSector();
}

// Builds the boot sector, for FAT32 also FSInfo, and then lays the boot code over it. The code
// must come last, since it goes into the sector image that BuildFatBootSector fills.
int FatFormatter::FillBootSector() {
  static constexpr std::uint8_t kNoName[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
  BuildFatBootSector(boot_.data(), layout_, static_cast<std::uint32_t>(vol_.sectors),
                     static_cast<std::uint32_t>(hidden_), MakeVolumeSerial(now_),
                     label_empty_ ? kNoName : label_);
  if (layout_.fat_bits == 32) {
    if (!AllocateBuffer(env_, fsinfo_, 512)) {
      Trace(u"Unalbe to allocate buffer for FSInfo\n");
      return -2;
    }
    // The root directory takes one cluster, so one less than the total is free and the search for
    // free space starts right behind it.
    BuildFsInfo(fsinfo_.data(), layout_.cluster_count - 1, kFat32RootCluster + 1);
  }
  return LoadBootCode();
}

int FatFormatter::LoadBootCode() {
  const bool fat32 = layout_.fat_bits == 32;
  const bool dos = p_.dosSystemFiles == 1;
  // With DOS system files the boot file matches the FAT type; without them FAT12 and FAT16 share
  // one dummy.
  const char* file = dos ? (fat32 ? kFat32BootFile : layout_.fat_bits == 12 ? kFat12BootFile
                                                                             : kFat16BootFile)
                         : (fat32 ? kFat32DummyFile : kFat1216DummyFile);
  const std::uint32_t offset = fat32 ? kFat32BootCodeOffset : kFat1216BootCodeOffset;
  const std::uint32_t length = fat32 ? kFat32BootCodeBytes : kFat1216BootCodeBytes;
  // For a DOS boot file the offset is the same in the file as in the sector; the code of a dummy
  // file starts at 0.
  if (write_boot_code(boot_.data() + offset, env_.fmt_folder / file, dos ? offset : 0, length) != 0) {
    Trace(u"Write boot code error for partition boot sector\n");
    return -1;
  }
  return 0;
}

void FatFormatter::Report() const {
  Trace(u"Formating...\n");
  Trace(u"\tFAT type: FAT%d\n", layout_.fat_bits);
  Trace(u"\tTotal sectors: %d\n", vol_.sectors);
  Trace(u"\tTotal clusters: %d\n", layout_.cluster_count);
  Trace(u"\tSector size: %d byte\n", 512);
  Trace(u"\tCluster size: %d byte\n", layout_.sectors_per_cluster * 512);
}

// Erase must come first: it zeroes the sectors that the boot sector, FSInfo and FATs are then
// written into. The first error ends the sequence.
int FatFormatter::WriteVolume() {
  if (int rc = Erase(); rc != 0) return rc;
  if (int rc = WriteMbr(); rc != 0) return rc;
  if (int rc = WriteSystemSectors(); rc != 0) return rc;
  if (int rc = WriteFats(); rc != 0) return rc;
  return WriteRoot();
}

// Zeroes the volume from its first sector up to the data area. WriteFats and the fixed root rely
// on this and write just their first sectors.
int FatFormatter::Erase() {
  Trace(u"Erasing system sectors...");
  std::fill(work_.begin(), work_.end(), 0);
  const std::uint32_t chunk = static_cast<std::uint32_t>(work_.size() / 512);
  for (std::uint32_t s = 0; s < layout_.first_data; s += chunk) {
    // The last piece is cut short. With 32-sector chunks and a data area at sector 100, the writes
    // are 32, 32, 32 and 4 sectors.
    const std::uint32_t n = std::min(chunk, layout_.first_data - s);
    if (int rc = Write(vol_.first + s, work_.data(), n * 512, u"Erase system sectors error\n"); rc)
      return rc;
  }
  Trace(u"done\n");
  return 0;
}

int FatFormatter::WriteMbr() {
  if (p_.createMbr != 1) return 0;
  std::uint8_t mbr[512];
  const std::uint32_t first = static_cast<std::uint32_t>(hidden_);
  // The last sector is inclusive: 64 hidden sectors and a volume of 1000 give 64 to 1063.
  const std::uint32_t last = static_cast<std::uint32_t>(hidden_ + vol_.sectors - 1);
  if (BuildMbr(mbr, env_.fmt_folder, first, last, layout_.fat_bits, p_.dosSystemFiles == 1) != 0) {
    Trace(u"Create MBR error\n");
    return -1;
  }
  return Write(start_, mbr, 512, u"Write MBR error");
}

int FatFormatter::WriteSystemSectors() {
  Trace(u"Writing system sectors\n");
  const std::uint64_t first = vol_.first;
  if (int rc = Write(first, boot_.data(), 512, u"Write boot sector error"); rc) return rc;
  if (layout_.fat_bits != 32) return 0;
  const std::uint32_t info = FsInfoSectorOf(layout_);
  const std::uint32_t backup = BackupBootSectorOf(layout_);
  // Sector 0 is the boot sector itself, so 0 stands for "none" here and for the backup below.
  if (info != 0) {
    if (int rc = Write(first + info, fsinfo_.data(), 512, u"Write boot sector error 2\n"); rc)
      return rc;
  }
  if (backup != 0) {
    if (int rc = Write(first + backup, boot_.data(), 512, u"Write boot sector error"); rc) return rc;
    // The FSInfo copy sits directly behind the backup boot sector, the same order as at the start
    // of the volume.
    if (int rc = Write(first + backup + 1, fsinfo_.data(), 512, u"Write boot sector error 2\n"); rc)
      return rc;
  }
  return 0;
}

int FatFormatter::WriteFats() {
  BuildFirstFatSector(first_fat_, layout_.fat_bits);
  for (std::uint32_t k = 0; k < layout_.fat_count; ++k) {
    // Each FAT starts fat_size sectors after the one before. With 8 reserved sectors and 100 per
    // FAT, the copies begin at sectors 8 and 108 of the volume.
    const std::uint64_t lba = vol_.first + layout_.reserved + std::uint64_t{k} * layout_.fat_size;
    if (int rc = Write(lba, first_fat_, 512, u"Write FAT error\n"); rc) return rc;
  }
  return 0;
}

// Writes the root directory, with the volume label as its first entry when there is one. The image
// stays in root_, as the copier later expects the drive to read back the same.
int FatFormatter::WriteRoot() {
  const std::uint32_t cluster_bytes = layout_.sectors_per_cluster * 512;
  std::fill(work_.begin(), work_.begin() + cluster_bytes, 0);
  if (!label_empty_) {
    std::memcpy(work_.data(), label_, 11);
    work_[11] = 0x08;
    PutLe16(work_.data() + 22, FatTime(now_));
    PutLe16(work_.data() + 24, FatDate(now_));
  }
  const bool fat32 = layout_.fat_bits == 32;
  // A FAT32 root lies in the data area, a fixed root directly behind the FATs: 1 reserved sector
  // and two FATs of 9 sectors put it at sector 19 of the volume.
  const std::uint64_t lba =
      vol_.first + (fat32 ? layout_.first_data + (kFat32RootCluster - 2) * layout_.sectors_per_cluster
                          : layout_.reserved + layout_.fat_count * layout_.fat_size);
  // A FAT32 root cluster lies behind the area that Erase cleared, so it is written whole. For a
  // fixed root one sector is enough, since the rest is already zero.
  root_.assign(work_.begin(), work_.begin() + (fat32 ? cluster_bytes : 512));
  return Write(lba, root_.data(), static_cast<std::uint32_t>(root_.size()),
               u"Write root directory error\n");
}

// Any device error becomes -1 here. With verify on, the result can also be -5 when the drive reads
// back something else.
int FatFormatter::Write(std::uint64_t lba, const std::uint8_t* data, std::uint32_t bytes,
                        std::u16string_view error) {
  if (dev_.Write(lba, data, bytes) != 0) {
    Trace(u"Error occurs. Abort all operations\n");
    TraceText(error);
    return -1;
  }
  return p_.verify == 1 ? Verify(lba, data, bytes) : 0;
}

// Reads into check_, so `bytes` must not exceed the buffer size chosen in Run.
int FatFormatter::Verify(std::uint64_t lba, const std::uint8_t* data, std::uint32_t bytes) {
  if (int rc = dev_.Read(lba, check_.data(), bytes); rc != 0) {
    Trace(u"Read for verify error, raw_sector_read return %d, LBA address %x\n", rc, lba);
    return -1;
  }
  if (std::memcmp(check_.data(), data, bytes) != 0) {
    Trace(u"Verify fail. Abort all operations\n");
    return -5;
  }
  return 0;
}

}  // namespace

// Parameters are checked before the callbacks, and both before the device is opened, so these
// refusals never touch the drive. Run works on a copy of the caller's record, which therefore
// stays unchanged.
int FormatFat(const FormatEnv& env, void* user, const RAW_CB* cb, std::uint64_t start,
              std::uint64_t hidden, const FatFmtParam* p) {
  if (p == nullptr || !CheckFatParam(*p)) return -3;
  if (cb == nullptr || !CallbacksComplete(*cb)) {
    Trace(u"Invalid RAW_CB\n");
    return -4;
  }
  char16_t device_name[32] = u"\\\\.\\E:";
  const int rc = WithOpenDevice(*cb, user, device_name, [&] {
    return FatFormatter(env, user, *cb, start, hidden, *p).Run();
  });
  if (rc == -4) return rc;
  Trace(u"Return %d\n", rc);
  return rc;
}

}  // namespace volfmt
