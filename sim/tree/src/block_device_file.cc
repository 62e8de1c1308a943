#include "block_device_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "sim/scsi_target.h"
#include "sim/volume_source.h"

namespace sim::internal {
namespace {

namespace fs = std::filesystem;

fs::path FileOf(char16_t letter) {
  const char16_t root[] = {letter, u':', 0};
  return platform::NativePath(root);
}

VolumeSource* SourceOf(ScsiTarget* target) { return dynamic_cast<VolumeSource*>(target); }

}  // namespace

bool MakeBlockDeviceFile(ScsiTarget* target, int lun, char16_t letter) {
  VolumeSource* source = SourceOf(target);
  std::vector<std::uint8_t> sectors;
  if (source == nullptr || !source->ReadLunSectors(lun, sectors)) return false;
  const fs::path file = FileOf(letter);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) return false;
  fs::create_directories(file.parent_path(), ec);
  // Written beside and renamed: the file is the unit's whole or not there.
  fs::path part = file;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sectors.data()),
              static_cast<std::streamsize>(sectors.size()));
    if (!out.flush()) {
      out.close();
      fs::remove(part, ec);
      return false;
    }
  }
  fs::rename(part, file, ec);
  if (ec) fs::remove(part, ec);
  return !ec;
}

void ReturnBlockDeviceFile(ScsiTarget* target, int lun, char16_t letter) {
  const fs::path file = FileOf(letter);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return;
  std::vector<std::uint8_t> sectors(fs::file_size(file, ec));
  bool whole = !ec;
  if (whole) {
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(sectors.data()), static_cast<std::streamsize>(sectors.size()));
    whole = in.gcount() == static_cast<std::streamsize>(sectors.size());
  }
  if (VolumeSource* source = SourceOf(target); source != nullptr && whole)
    source->WriteLunSectors(lun, sectors);  // refused unless exactly the unit's size
  fs::remove(file, ec);
}

}  // namespace sim::internal
