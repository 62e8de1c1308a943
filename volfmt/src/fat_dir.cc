/*
 * Turns names, attributes and cluster numbers into the 32-byte records of a FAT directory. A
 * caller makes the short name first, takes its checksum, builds the long-name entries with that
 * checksum and puts the short entry last. None of the functions keeps state, so the caller must
 * supply a fresh counter value for each generated name.
 */
#include "fat_dir.h"

#include "bytes.h"
#include "time_codes.h"

namespace volfmt {

std::array<std::uint8_t, 11> MakeShortName(std::uint64_t counter) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::array<std::uint8_t, 11> name;
  name.fill(' ');
  std::size_t i = 0;
  // The body runs once even for 0, which gives "0". Counter 46 gives 'A' (46 % 36 = 10), then '1'.
  do {
    name[i++] = static_cast<std::uint8_t>(kDigits[counter % 36]);
    counter /= 36;
  } while (counter != 0 && i < name.size());
  return name;
}

std::array<std::uint8_t, 11> PlainShortName(std::u16string_view name) {
  std::array<std::uint8_t, 11> out;
  out.fill(' ');
  // Splits at the first dot; without one the whole name is the base. Characters past 8 and 3 are
  // dropped and case is kept, so the name must already be upper-case 8.3.
  const std::size_t dot = name.find(u'.');
  std::u16string_view base = name.substr(0, dot);
  std::u16string_view ext = dot == std::u16string_view::npos ? u"" : name.substr(dot + 1);
  for (std::size_t i = 0; i < base.size() && i < 8; ++i) out[i] = static_cast<std::uint8_t>(base[i]);
  for (std::size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = static_cast<std::uint8_t>(ext[i]);
  return out;
}

std::uint8_t ShortNameChecksum(const std::array<std::uint8_t, 11>& name) {
  std::uint8_t sum = 0;
  // Rotates the sum right by one bit and adds the next byte, modulo 256: a sum of 3 becomes 81h
  // before the addition.
  for (std::uint8_t c : name) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
  return sum;
}

std::vector<DirEntry> BuildLongNameEntries(std::u16string_view name, std::uint8_t checksum) {
  static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const std::size_t count = (name.size() + 12) / 13;
  std::vector<DirEntry> entries(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Filled from the back, so the part with order 1 ends up next to the short entry.
    DirEntry& e = entries[count - 1 - k];  // entry with order k + 1
    e.fill(0);
    e[0] = static_cast<std::uint8_t>(k + 1) | (k + 1 == count ? 0x40 : 0);
    e[11] = kAttrLongName;
    e[13] = checksum;
    for (int j = 0; j < 13; ++j) {
      const std::size_t at = k * 13 + j;
      // A name is ended by one zero unit and then filled with FFFFh. With 15 characters the second
      // entry holds 2 characters, the zero and ten fillers; 13 characters fill one entry exactly
      // and get no zero.
      const std::uint32_t unit = at < name.size() ? name[at] : at == name.size() ? 0x0000 : 0xFFFF;
      PutLe16(&e[kOffsets[j]], unit);
    }
  }
  return entries;
}

DirEntry BuildFatDirEntry(const std::array<std::uint8_t, 11>& name, std::uint8_t attributes,
                         std::uint32_t first_cluster, std::uint32_t size, const LocalTime& now) {
  DirEntry e{};
  for (std::size_t i = 0; i < 11; ++i) e[i] = name[i];
  e[11] = attributes;
  PutLe16(&e[14], FatTime(now));
  PutLe16(&e[16], FatDate(now));
  PutLe16(&e[18], FatDate(now));
  // The cluster number is split: high half here, low half at offset 26. Cluster 12345h is stored
  // as 0001h and 2345h.
  PutLe16(&e[20], first_cluster >> 16);
  PutLe16(&e[22], FatTime(now));
  PutLe16(&e[24], FatDate(now));
  PutLe16(&e[26], first_cluster & 0xFFFF);
  PutLe32(&e[28], size);
  return e;
}

}  // namespace volfmt
