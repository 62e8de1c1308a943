// The file-system reader of a volume on any bytes (the volume's whole content):
// - it reads nothing outside the volume;
// - what it finds holds together: clusters of a size it knows, free clusters
//   no more than all of them, a label of at most 32 characters;
// - the boot sector alone never finds more than the whole volume does.
//
// Input: the volume's bytes.
#include <cstring>

#include "fuzz_target.h"
#include "platform/linux/boot_sector.h"

QV_FUZZ_TARGET(boot_sector) {
  using namespace platform::linuxdev;
  const VolumeReader read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    QV_FUZZ_CHECK(offset <= size && out.size() <= size - offset);
    std::memcpy(out.data(), data + offset, out.size());
    return true;
  };
  const std::optional<VolumeFacts> whole = ReadVolumeFacts(read, size);
  if (whole) {
    QV_FUZZ_CHECK(whole->bytes_per_sector >= 512 && whole->bytes_per_sector <= 4096);
    QV_FUZZ_CHECK(whole->sectors_per_cluster != 0);
    QV_FUZZ_CHECK(!whole->free_clusters || *whole->free_clusters <= whole->total_clusters);
    QV_FUZZ_CHECK(whole->label.size() <= 32);
    QV_FUZZ_CHECK(!whole->file_system.empty());
  }
  const std::optional<VolumeFacts> first = ParseBootSector(std::span<const std::uint8_t>(data, size), size);
  QV_FUZZ_CHECK(first.has_value() == whole.has_value());
  if (first) QV_FUZZ_CHECK(first->kind == whole->kind && first->serial == whole->serial);
  return 0;
}
