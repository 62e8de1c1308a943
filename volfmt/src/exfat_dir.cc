/*
 * Builds the directory entries of one file or folder in memory, without device access.
 * BuildExFatEntrySet fills the file entry, the stream entry and the name entries, taking the name
 * hash and finally the checksum from the two functions above it.
 */
#include "exfat_dir.h"

#include "bytes.h"
#include "exfat_upcase.h"
#include "time_codes.h"

namespace volfmt {

std::uint16_t ExFatNameHash(std::u16string_view name) {
  std::uint16_t hash = 0;
  for (char16_t c : name) {
    const char16_t up = Upcase(c);
    // Low byte first; each step rotates the sum right by one bit and adds the byte: 0x0001 with
    // byte 0x41 becomes 0x8041.
    for (std::uint8_t byte : {static_cast<std::uint8_t>(up & 0xFF), static_cast<std::uint8_t>(up >> 8)})
      hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + byte);
  }
  return hash;
}

std::uint16_t ExFatSetChecksum(const std::vector<ExFatEntry>& set) {
  std::uint16_t sum = 0;
  for (std::size_t e = 0; e < set.size(); ++e) {
    for (std::size_t i = 0; i < 32; ++i) {
      if (e == 0 && (i == 2 || i == 3)) continue;
      sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[e][i]);
    }
  }
  return sum;
}

std::vector<ExFatEntry> BuildExFatEntrySet(std::u16string_view name, std::uint16_t attributes,
                                           std::uint32_t first_cluster, std::uint64_t data_length,
                                           const LocalTime& now, bool contiguous) {
  // Rounds up: 15 characters need one name entry, 16 need two and 31 need three.
  const std::size_t name_entries = (name.size() + 14) / 15;
  std::vector<ExFatEntry> set(2 + name_entries);
  for (ExFatEntry& e : set) e.fill(0);
  ExFatEntry& file = set[0];
  file[0] = 0x85;
  file[1] = static_cast<std::uint8_t>(1 + name_entries);
  PutLe16(&file[4], attributes);
  const std::uint32_t stamp = ExFatTimestamp(now);
  PutLe32(&file[8], stamp);
  PutLe32(&file[12], stamp);
  PutLe32(&file[16], stamp);
  ExFatEntry& stream = set[1];
  stream[0] = 0xC0;
  // An empty file has no clusters to keep contiguous: checkers expect the plain
  // "allocation possible" flag then.
  stream[1] = data_length == 0 || !contiguous ? 0x01 : 0x03;
  // The length is stored in one byte, so a name may have at most 255 characters.
  stream[3] = static_cast<std::uint8_t>(name.size());
  PutLe16(&stream[4], ExFatNameHash(name));
  PutLe64(&stream[8], data_length);
  PutLe32(&stream[20], first_cluster);
  PutLe64(&stream[24], data_length);
  for (std::size_t k = 0; k < name_entries; ++k) {
    ExFatEntry& e = set[2 + k];
    e[0] = 0xC1;
    for (std::size_t j = 0; j < 15 && k * 15 + j < name.size(); ++j) PutLe16(&e[2 + 2 * j], name[k * 15 + j]);
  }
  // Must come last, since the checksum covers all entries of the set, the name included.
  PutLe16(&file[2], ExFatSetChecksum(set));
  return set;
}

}  // namespace volfmt
