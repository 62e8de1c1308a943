/*
 * Formats a volume as exFAT through the caller's raw device callbacks. FormatExFat checks its
 * arguments and opens the device; ExFatFormatter then computes the layout and builds all tables in
 * memory before the first write. Once the user has confirmed, it clears the system area, writes
 * the optional MBR and the tables, and starts the file copy. The table buffers stay alive until
 * the end because the copy compares the drive with them.
 */
#include "exfat_format.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "device.h"
#include "exfat_copy_stage.h"
#include "exfat_layout.h"
#include "exfat_upcase.h"
#include "fmt_files.h"
#include "format_common.h"
#include "platform/text.h"
#include "time_codes.h"
#include "trace.h"

namespace volfmt {
namespace {

std::uint32_t RoundToSectors(std::uint64_t bytes) {
  return static_cast<std::uint32_t>((bytes + 511) / 512 * 512);
}

// The first byte is zero and every byte equals the one after it, so all 512 are zero.
bool IsZeroSector(const std::uint8_t* sector) {
  return sector[0] == 0 && std::memcmp(sector, sector + 1, 511) == 0;
}

// Serves one format call: the constructor takes the time once, so the volume serial and the time
// stamps of copied items agree, and Run goes through the steps in order. Each step returns 0 or
// the error code that ends the call.
class ExFatFormatter {
 public:
  ExFatFormatter(const FormatEnv& env, void* user, const RAW_CB& cb, std::uint64_t start,
                 std::uint64_t hidden, const ExFatFmtParam& p)
      : env_(env),
        dev_(user, cb),
        start_(start),
        hidden_(hidden),
        p_(p),
        zeroed_((p.copyFlags & FMT_FLAG_ZEROED_DEVICE) != 0),
        now_(env.now()) {}

  int Run();

 private:
  int Prepare();
  int AllocateTables();
  void BuildTables();
  void BuildRoot();
  void Report() const;
  int WriteVolume();
  int Erase();
  int WriteMbr();
  int WriteTables();
  int Write(std::uint64_t lba, const std::uint8_t* data, std::uint32_t bytes);

  const FormatEnv& env_;
  RawDevice dev_;
  std::uint64_t start_;
  std::uint64_t hidden_;
  ExFatFmtParam p_;
  bool zeroed_;  // the caller's device reads as zeros: no zero sector is written
  LocalTime now_;
  VolumeBounds vol_;
  ExFatLayout layout_;
  std::u16string label_;
  std::vector<std::uint8_t> boot_, bitmap_, root_, upcase_, fat_, work_;
  ExFatCopyPlan plan_;
};

int ExFatFormatter::Run() {
  if (int rc = Prepare(); rc != 0) return rc;
  Report();
  // Planned before the question and the first write, so a missing or oversized source leaves the
  // device as it was.
  if (int rc = PlanExFatCopy(env_, p_, layout_, &plan_); rc != 0) return rc;
  // A refusal is no error: the call returns 0 with nothing written.
  if (!Confirmed(env_, p_.confirm == 1)) return 0;
  // Holds a cluster, but at least 12 sectors. It has to stay zeroed, because Erase writes it out
  // as it is.
  if (!AllocateBuffer(env_, work_, std::max<std::size_t>(layout_.ClusterBytes(), 6144))) {
    Trace(u"Unable to allocate buffer for write buffer.\n");
    return -2;
  }
  if (int rc = WriteVolume(); rc != 0) return rc;
  // The spans point into the member buffers, which must not be resized while the copy runs. Only
  // the first of the boot region's sectors is compared.
  const ExFatWritten written{layout_, std::span(boot_).first(512), fat_, bitmap_, root_};
  if (int rc = RunExFatCopy(env_, dev_, vol_.first, written, plan_, now_); rc != 0) return rc;
  Trace(u"All done successfully!\n");
  return 0;
}

int ExFatFormatter::Prepare() {
  if (int rc = PlaceVolume(start_, hidden_, p_.totalSectorsLo, p_.totalSectorsHi, p_.deviceSectors,
                           p_.createMbr == 1,
                           u"Assigned boot sector and total sector areout of device boundary", &vol_);
      rc != 0)
    return rc;
  std::u16string_view label = platform::FieldText(p_.label, std::size(p_.label));
  // A text as long as the field has no terminator in it, so the label counts as too long.
  if (label.size() == std::size(p_.label)) {
    Trace(u"Volume label is too long\n");
    return -3;
  }
  // An exFAT volume label holds at most 11 characters; the rest is dropped without an error.
  label_ = label.substr(0, 11);
  if (int rc = ComputeExFatLayout(p_, vol_.first, vol_.sectors, &layout_); rc != 0) return rc;
  return AllocateTables();
}

int ExFatFormatter::AllocateTables() {
  struct Need {
    std::vector<std::uint8_t>* buffer;
    std::size_t bytes;
    const char16_t* message;
  };
  // The root's cluster is not counted here; the second size below covers its entry. With 198
  // allocated clusters and the root at 200, the sizes are 1584 bytes, rounded to 2048, and 804,
  // rounded to 1024, so 2048 is used unless the FAT is shorter.
  const std::uint32_t allocated = layout_.fat_count * layout_.bitmap_clusters + layout_.upcase_clusters;
  // The FAT sectors that hold the entries of the allocated clusters, never more than
  // one FAT.
  const std::uint64_t fat_bytes = std::min<std::uint64_t>(
      std::max<std::uint64_t>(RoundToSectors(std::uint64_t{allocated} * 8),
                              RoundToSectors((layout_.root_cluster + 1) * 4ull)),
      std::uint64_t{layout_.fat_length} * 512);
  const Need needs[] = {
      {&boot_, 12 * 512, u"Unable to allocate buffer for Main Boot Sector"},
      {&bitmap_, RoundToSectors(layout_.bitmap_bytes), u"Unable to allocate buffer for bitmap\n"},
      {&root_, layout_.ClusterBytes(), u"Unable to allocate buffer for root directory\n"},
      {&upcase_, RoundToSectors(kExFatUpcaseBytes), u"Unable to allocate buffer for up-case table\n"},
      {&fat_, fat_bytes, u"Unable to allocate buffer for FAT\n"}};
  // All buffers are allocated before any table is built, and a failure returns -2 while the device
  // is still unwritten.
  for (const Need& need : needs) {
    if (!AllocateBuffer(env_, *need.buffer, need.bytes)) {
      TraceText(need.message);
      return -2;
    }
  }
  BuildTables();
  return 0;
}

// Steps 7 to 9: boot region, FAT entries and bitmap of the allocated clusters, the
// up-case table and the root directory.
void ExFatFormatter::BuildTables() {
  boot_ = BuildExFatBootRegion(layout_, hidden_, MakeVolumeSerial(now_));
  // Entries 0 and 1 belong to no cluster: the first carries the media byte F8, the second is all
  // ones. Cluster numbers therefore start at 2.
  PutLe32(fat_.data(), 0xFFFFFFF8);
  PutLe32(fat_.data() + 4, 0xFFFFFFFF);
  // Links a run and marks it in the bitmap: two clusters from 2 give 2 to 3 and an end mark at 3,
  // and set bits 0 and 1. The bits are only added, so the bitmap has to start zeroed.
  auto chain = [&](std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t n = first; n < first + count; ++n) {
      PutLe32(fat_.data() + n * 4, n + 1 == first + count ? 0xFFFFFFFF : n + 1);
      bitmap_[(n - 2) / 8] |= static_cast<std::uint8_t>(1u << ((n - 2) % 8));
    }
  };
  for (std::uint32_t i = 0; i < layout_.fat_count; ++i)
    chain(layout_.BitmapCluster(i), layout_.bitmap_clusters);
  chain(layout_.UpcaseCluster(), layout_.upcase_clusters);
  chain(layout_.root_cluster, 1);
  for (std::size_t i = 0; i < kExFatUpcaseWords; ++i) PutLe16(upcase_.data() + 2 * i, kExFatUpcaseTable[i]);
  BuildRoot();
}

// The entries follow each other without a gap, because a reader stops at the first unused one. The
// zeros behind the up-case entry end the directory.
void ExFatFormatter::BuildRoot() {
  std::uint8_t* e = root_.data();
  if (!label_.empty()) {
    e[0] = 0x83;
    e[1] = static_cast<std::uint8_t>(label_.size());
    for (std::size_t i = 0; i < label_.size(); ++i) PutLe16(e + 2 + 2 * i, label_[i]);
    e += 32;
  }
  for (std::uint32_t i = 0; i < layout_.fat_count; ++i, e += 32) {
    e[0] = 0x81;
    // Bit 0 tells the first bitmap from the second; FindRoot in the copier reads it back as an
    // index.
    e[1] = static_cast<std::uint8_t>(i);
    PutLe32(e + 20, layout_.BitmapCluster(i));
    PutLe64(e + 24, layout_.bitmap_bytes);
  }
  e[0] = 0x82;
  PutLe32(e + 4, kExFatUpcaseChecksum);
  PutLe32(e + 20, layout_.UpcaseCluster());
  PutLe64(e + 24, kExFatUpcaseBytes);
}

void ExFatFormatter::Report() const {
  Trace(u"Formating...\n");
  Trace(u"\tFAT type: exFAT\n");
  Trace(u"\tTotal sectors: %d\n", vol_.sectors);
  Trace(u"\tTotal clusters: %d\n", layout_.cluster_count);
  Trace(u"\tSector size: %d byte\n", 512);
  Trace(u"\tCluster size: %d byte\n", layout_.ClusterBytes());
}

// The order matters: Erase clears the area in which WriteTables then puts the boot regions and
// FATs.
int ExFatFormatter::WriteVolume() {
  if (int rc = Erase(); rc != 0) return rc;
  if (int rc = WriteMbr(); rc != 0) return rc;
  return WriteTables();
}

// Clears everything in front of the cluster heap. With 12 sectors in `work_` and a heap at 4096,
// 341 full writes cover 4092 sectors and a last one covers 4. A device that already reads as zeros
// skips the loop.
int ExFatFormatter::Erase() {
  Trace(u"Erasing system sectors...");
  const std::uint32_t chunk = static_cast<std::uint32_t>(work_.size() / 512);
  for (std::uint32_t s = 0; s < layout_.heap_offset && !zeroed_; s += chunk) {
    const std::uint32_t n = std::min(chunk, layout_.heap_offset - s);
    if (int rc = Write(vol_.first + s, work_.data(), n * 512); rc != 0) return rc;
  }
  Trace(u"done\n");
  return 0;
}

// The partition's end is inclusive: 2048 hidden sectors and a volume of 1000000 give 1002047. The
// MBR goes to `start_`, not to the volume's first sector.
int ExFatFormatter::WriteMbr() {
  if (p_.createMbr != 1) return 0;
  std::uint8_t mbr[512];
  if (BuildMbr(mbr, env_.fmt_folder, static_cast<std::uint32_t>(hidden_),
               static_cast<std::uint32_t>(hidden_ + vol_.sectors - 1), kExFatCode, false) != 0) {
    Trace(u"Create MBR error\n");
    return -1;
  }
  return Write(start_, mbr, 512);
}

int ExFatFormatter::WriteTables() {
  const std::uint64_t first = vol_.first;
  // The backup boot region is an identical copy directly behind the 12 sectors of the main one.
  for (std::uint64_t region : {first, first + 12})
    if (int rc = Write(region, boot_.data(), 12 * 512); rc != 0) return rc;
  for (std::uint32_t i = 0; i < layout_.fat_count; ++i) {
    const std::uint64_t lba = first + layout_.fat_offset + std::uint64_t{i} * layout_.fat_length;
    // Writes only the leading part of each FAT; the remaining entries are zero, and so free,
    // because Erase cleared them or the device was zeroed.
    if (int rc = Write(lba, fat_.data(), static_cast<std::uint32_t>(fat_.size())); rc != 0) return rc;
  }
  for (std::uint32_t i = 0; i < layout_.fat_count; ++i) {
    const std::uint64_t lba = first + layout_.ClusterSector(layout_.BitmapCluster(i));
    if (int rc = Write(lba, bitmap_.data(), static_cast<std::uint32_t>(bitmap_.size())); rc != 0)
      return rc;
  }
  const std::uint64_t up = first + layout_.ClusterSector(layout_.UpcaseCluster());
  if (int rc = Write(up, upcase_.data(), static_cast<std::uint32_t>(upcase_.size())); rc != 0)
    return rc;
  return Write(first + layout_.ClusterSector(layout_.root_cluster), root_.data(),
               layout_.ClusterBytes());
}

// Expects a multiple of 512 bytes and turns any device error into -1.
int ExFatFormatter::Write(std::uint64_t lba, const std::uint8_t* data, std::uint32_t bytes) {
  const std::uint32_t sectors = bytes / 512;
  for (std::uint32_t s = 0; s < sectors;) {
    // On a zeroed device only the runs of sectors that are not all zero.
    std::uint32_t end = sectors;
    if (zeroed_) {
      while (s < sectors && IsZeroSector(data + std::size_t{s} * 512)) ++s;
      // Of the four sectors zero, data, data, zero, one write of two sectors goes to `lba` + 1;
      // the next round skips the last sector, finds an empty run and stops.
      for (end = s; end < sectors && !IsZeroSector(data + std::size_t{end} * 512);) ++end;
      if (s == end) break;
    }
    if (dev_.Write(lba + s, data + std::size_t{s} * 512, (end - s) * 512) != 0) {
      Trace(u"Abort all operations\n");
      return -1;
    }
    s = end;
  }
  return 0;
}

}  // namespace

// Arguments are checked first, parameters with -3 and callbacks with -4, so the device is not
// opened for a call that cannot run. The formatter is created only inside the open device's scope.
int FormatExFat(const FormatEnv& env, void* user, const RAW_CB* cb, std::uint64_t start,
                std::uint64_t hidden, const ExFatFmtParam* p) {
  if (p == nullptr || !CheckExFatParam(*p)) return -3;
  if (cb == nullptr || !CallbacksComplete(*cb)) {
    Trace(u"Invalid RAW_CB\n");
    return -4;
  }
  return WithOpenDevice(*cb, user, user, [&] {
    return ExFatFormatter(env, user, *cb, start, hidden, *p).Run();
  });
}

}  // namespace volfmt
