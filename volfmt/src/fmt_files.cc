/*
 * Generates the 512-byte boot sector images and copies code out of them at format time. FmtImages
 * builds the images in memory and WriteFmtImages stores them in a folder; write_boot_code later
 * takes a span from one such file, and BuildMbr joins the code of mbr.bin with one partition
 * entry. BuildMbr therefore depends on a folder that has already been filled.
 */
#include "fmt_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "boot_code.h"
#include "bytes.h"
#include "platform/text.h"
#include "trace.h"

namespace volfmt {
namespace {

constexpr std::uint32_t kSector = 512;

// The program must fit behind `offset`, and end before byte 510 when `signature` is set, because
// 55 AA is written last. `load_address` is where the code will run, so the dummy images hold it at
// byte 0 yet are built for the address of its later place.
std::vector<std::uint8_t> SectorWithCode(std::uint32_t offset, std::uint16_t load_address,
                                         const char* jump, bool signature) {
  std::vector<std::uint8_t> sector(kSector, 0);
  if (jump != nullptr) std::memcpy(sector.data(), jump, 3);
  std::vector<std::uint8_t> code = BuildBootProgram(load_address);
  std::memcpy(sector.data() + offset, code.data(), code.size());
  if (signature) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  return sector;
}

}  // namespace

int write_boot_code(void* dst, const std::filesystem::path& path, std::uint32_t file_offset,
                    std::uint32_t length) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    Trace(u"open file error at write_boot_code, path %s, error %d\n",
          platform::FromUtf8(path.string()), errno);
    return -1;
  }
  std::uint8_t sector[kSector];
  std::size_t got = std::fread(sector, 1, kSector, f);
  std::fclose(f);
  // Testing `file_offset` first keeps the subtraction from wrapping. Offset 510 with length 2
  // passes, with length 3 it fails, and `dst` stays untouched.
  if (got != kSector || file_offset > kSector || length > kSector - file_offset) return -1;
  std::memcpy(dst, sector + file_offset, length);
  return 0;
}

void LbaToChs(std::uint32_t lba, std::uint8_t out[3]) {
  // 16065 is 255 x 63, the sectors of one cylinder. LBA 2048 gives cylinder 0, head 2048 / 63 = 32
  // and sector 32 + 1 = 33, as CHS sectors count from 1.
  std::uint32_t cylinder = lba / 16065;
  std::uint32_t head = (lba % 16065) / 63;
  std::uint32_t sector = lba % 63 + 1;
  out[0] = static_cast<std::uint8_t>(head);
  // Cylinder bits 8-9 move to bits 6-7, above the six bits that hold a sector of at most 63.
  out[1] = static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0));
  out[2] = static_cast<std::uint8_t>(cylinder);
}

std::uint8_t PartitionTypeOf(int fs_code) {
  switch (fs_code) {
    case 12: return 0x01;
    case 16: return 0x0E;
    case 32: return 0x0C;
    case kExFatCode: return 0x07;  // the type other systems look for on exFAT
    default: return 0x00;
  }
}

int BuildMbr(std::uint8_t* sector, const std::filesystem::path& fmt_folder, std::uint32_t first_lba,
             std::uint32_t last_lba, int fs_code, bool bootable) {
  std::memset(sector, 0, kSector);
  if (write_boot_code(sector, fmt_folder / kMbrFile, 0, kMbrCodeBytes) != 0) return -1;
  std::uint8_t* entry = sector + 446;
  entry[0] = bootable ? 0x80 : 0x00;
  LbaToChs(first_lba, entry + 1);
  entry[4] = PartitionTypeOf(fs_code);
  LbaToChs(last_lba, entry + 5);
  PutLe32(entry + 8, first_lba);
  // Both ends belong to the partition: 2048..4095 gives 2048 sectors.
  PutLe32(entry + 12, last_lba - first_lba + 1);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return 0;
}

std::vector<FmtImage> FmtImages() {
  const std::uint16_t at62 = kBootLoadAddress + kFat1216BootCodeOffset;
  const std::uint16_t at90 = kBootLoadAddress + kFat32BootCodeOffset;
  // A short jump counts from byte 2, so EB 3C lands on 2 + 60 = 62 and EB 58 on 2 + 88 = 90; the
  // jumps must change together with the code offsets.
  return {
      {kMbrFile, SectorWithCode(0, kBootLoadAddress, nullptr, true)},
      {kFat12BootFile, SectorWithCode(kFat1216BootCodeOffset, at62, "\xEB\x3C\x90", true)},
      {kFat16BootFile, SectorWithCode(kFat1216BootCodeOffset, at62, "\xEB\x3C\x90", true)},
      {kFat32BootFile, SectorWithCode(kFat32BootCodeOffset, at90, "\xEB\x58\x90", true)},
      {kFat1216DummyFile, SectorWithCode(0, at62, nullptr, false)},
      {kFat32DummyFile, SectorWithCode(0, at90, nullptr, false)},
  };
}

bool WriteFmtImages(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  for (const FmtImage& image : FmtImages()) {
    std::ofstream out(folder / image.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes.data()),
              static_cast<std::streamsize>(image.bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace volfmt
