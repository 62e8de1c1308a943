/*
 * Produces the fixed sectors of a new FAT volume as raw bytes: boot sector, FSInfo and the start
 * of the FAT, along with the 11-byte label. The callers supply the buffers and do the writing.
 * FAT12 and FAT16 share one boot sector form, while FAT32 moves the extended fields and adds its
 * own. The reserved-sector helpers keep the numbers in the boot sector in step with those the
 * copier uses.
 */
#include "fat_boot.h"

#include <cstring>
#include <string>

#include "bytes.h"
#include "platform/text.h"

namespace volfmt {

std::uint32_t FsInfoSectorOf(const FatLayout& layout) { return layout.reserved >= 2 ? 1 : 0; }

// Sector 6 lies in the reserved area only when at least 7 sectors are reserved.
std::uint32_t BackupBootSectorOf(const FatLayout& layout) { return layout.reserved >= 7 ? 6 : 0; }

namespace {

// Characters a FAT volume label cannot hold.
bool BadInLabel(char16_t c) {
  static constexpr std::u16string_view kBad = u"\"*+,./:;<=>?[\\]|";
  return c < 0x20 || c == 0x7F || kBad.find(c) != kBad.npos;
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The bytes of one character in the ANSI code page, or "_" when the label cannot hold it.
std::string LabelBytes(std::u16string_view one, bool leading) {
  // A surrogate pair arrives as two units and becomes a single "_"; a lone surrogate becomes one
  // as well.
  const char16_t c = one[0];
  if (one.size() > 1 || IsSurrogate(c) || BadInLabel(c) || (leading && c == u' ')) return "_";
  // The converted byte is tested again, because a code page may map an allowed character to a
  // forbidden one.
  std::string bytes = platform::ToCodePage(one, platform::kAnsiCodePage);
  // "?" is how the code page says it has no such character.
  if (bytes.empty() || bytes == "?" ||
      (bytes.size() == 1 && BadInLabel(static_cast<unsigned char>(bytes[0]))))
    return "_";
  return bytes;
}

}  // namespace

bool MakeFatLabel(const char16_t* label, std::size_t units, std::uint8_t out[11], bool* empty) {
  std::u16string_view text = platform::FieldText(label, units);
  // A text that fills the whole field has no terminator; out and empty are then left untouched.
  if (text.size() == units) return false;  // no terminator
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    const std::u16string_view one = text.substr(i, pair ? 2 : 1);
    i += one.size();
    const std::string next = LabelBytes(one, bytes.empty());
    // With 10 bytes used, a two-byte character ends the label and the eleventh byte stays a space.
    // Nothing after it is tried, even if it would fit.
    if (bytes.size() + next.size() > 11) break;  // whole characters only
    bytes += next;
  }
  std::memset(out, ' ', 11);
  std::memcpy(out, bytes.data(), bytes.size());
  *empty = bytes.empty();
  return true;
}

void BuildFatBootSector(std::uint8_t* s, const FatLayout& l, std::uint32_t sectors,
                        std::uint32_t hidden, std::uint32_t serial, const std::uint8_t label[11]) {
  std::memset(s, 0, 512);
  const bool fat32 = l.fat_bits == 32;
  std::memcpy(s, fat32 ? "\xEB\x58\x90" : "\xEB\x3C\x90", 3);
  PutText(s + 3, "TQFAT   ", 8);
  PutLe16(s + 11, 512);
  s[13] = static_cast<std::uint8_t>(l.sectors_per_cluster);
  PutLe16(s + 14, l.reserved);
  s[16] = static_cast<std::uint8_t>(l.fat_count);
  PutLe16(s + 17, l.root_entries);
  // A sector count below 65536 on FAT12 or FAT16 goes here and the 32-bit field at 32 stays 0;
  // otherwise it is the other way round. ParseFatBootSector relies on the zero to choose the
  // field.
  PutLe16(s + 19, !fat32 && sectors < 65536 ? sectors : 0);
  s[21] = 0xF8;
  PutLe16(s + 22, fat32 ? 0 : l.fat_size);
  PutLe16(s + 24, 63);
  PutLe16(s + 26, 255);
  PutLe32(s + 28, hidden);
  PutLe32(s + 32, fat32 || sectors >= 65536 ? sectors : 0);
  // FAT32 puts 28 bytes of its own at 36, so the drive number, serial, label and type text move
  // from 36 to 64.
  std::uint8_t* ext = s + (fat32 ? 64 : 36);
  if (fat32) {
    PutLe32(s + 36, l.fat_size);
    PutLe32(s + 44, kFat32RootCluster);
    PutLe16(s + 48, FsInfoSectorOf(l));
    PutLe16(s + 50, BackupBootSectorOf(l));
  }
  ext[0] = fat32 ? 0x00 : 0x80;
  // This signature announces that the serial, label and type text follow.
  ext[2] = 0x29;
  PutLe32(ext + 3, serial);
  std::memcpy(ext + 7, label, 11);
  PutText(ext + 18, fat32 ? "FAT32   " : "FAT16   ", 8);  // FAT12 too
  s[510] = 0x55;
  s[511] = 0xAA;
}

void BuildFsInfo(std::uint8_t* s, std::uint32_t free_clusters, std::uint32_t next_free) {
  std::memset(s, 0, 512);
  PutLe32(s, 0x41615252);
  PutLe32(s + 484, 0x61417272);
  PutLe32(s + 488, free_clusters);
  PutLe32(s + 492, next_free);
  // Stored little-endian, this puts 55 AA at bytes 510 and 511.
  PutLe32(s + 508, 0xAA550000);
}

void BuildFirstFatSector(std::uint8_t* s, int fat_bits) {
  std::memset(s, 0, 512);
  if (fat_bits == 12) {
    // Entries 0 (FF8h) and 1 (FFFh) packed into three bytes.
    s[0] = 0xF8;
    s[1] = 0xFF;
    s[2] = 0xFF;
  } else if (fat_bits == 16) {
    PutLe16(s, 0xFFF8);
    PutLe16(s + 2, 0xFFFF);
  } else {
    PutLe32(s, 0x0FFFFFF8);
    PutLe32(s + 4, 0x0FFFFFFF);
    // Entry 2 is the root directory, a chain of one cluster that ends at once.
    PutLe32(s + 8, 0x0FFFFFFF);
  }
}

}  // namespace volfmt
