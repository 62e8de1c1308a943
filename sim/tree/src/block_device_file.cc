/*
 * Copies a SCSI unit's sectors into a regular host file and back, and serves that file as a sector
 * device in between. MakeBlockDeviceFile writes the copy, BlockDeviceFileSectors opens it, and
 * ReturnBlockDeviceFile puts it back into the unit and removes it. The drive letter alone ties the
 * three calls together, since each derives the path from it. Writes through the device stay in the
 * file until the return.
 */
#include "block_device_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/system_error.h"
#include "sim/scsi_target.h"
#include "sim/volume_source.h"

namespace sim::internal {
namespace {

namespace fs = std::filesystem;

fs::path FileOf(char16_t letter) {
  const char16_t root[] = {letter, u':', 0};
  return platform::NativePath(root);
}

// Null for a null target as well as for one that is no VolumeSource; both callers check.
VolumeSource* SourceOf(ScsiTarget* target) { return dynamic_cast<VolumeSource*>(target); }

// The file's sectors through its descriptor, closed with the device.
class FileSectors : public SectorDevice {
 public:
  FileSectors(int fd, std::uint64_t sectors) : fd_(fd), sectors_(sectors) {}
  ~FileSectors() override { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  FileSectors(const FileSectors&) = delete;
  FileSectors& operator=(const FileSectors&) = delete;
  std::uint64_t Sectors() const override { return sectors_; }
  bool Read(std::uint64_t lba, std::span<std::uint8_t> out, std::uint32_t& error) override {
    return Move(lba, out.data(), out.size(), false, error);
  }
  bool Write(std::uint64_t lba, std::span<const std::uint8_t> in, std::uint32_t& error) override {
    return Move(lba, const_cast<std::uint8_t*>(in.data()), in.size(), true, error);
  }

 private:
  bool Move(std::uint64_t lba, std::uint8_t* data, std::size_t bytes, bool write, std::uint32_t& error) {
    // Checked for the whole transfer, so a request across the end fails before any byte moves: of
    // 8 sectors, lba 7 allows 512 bytes but not 1024.
    if (lba * 512 + bytes > sectors_ * 512) {
      error = platform::kErrorIoDevice;
      return false;
    }
    for (std::size_t done = 0; done < bytes;) {
      const off_t at = static_cast<off_t>(lba * 512 + done);
      const ssize_t n = write ? ::pwrite(fd_, data + done, bytes - done, at)
                              : ::pread(fd_, data + done, bytes - done, at);
      if (n < 0 && errno == EINTR) continue;
      // Zero from pread means the file ends early; without this exit the loop would not advance.
      if (n <= 0) {
        error = platform::kErrorIoDevice;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  const int fd_;
  const std::uint64_t sectors_;
};

}  // namespace

bool MakeBlockDeviceFile(ScsiTarget* target, int lun, char16_t letter) {
  VolumeSource* source = SourceOf(target);
  std::vector<std::uint8_t> sectors;
  if (source == nullptr || !source->ReadLunSectors(lun, sectors)) return false;
  const fs::path file = FileOf(letter);
  std::error_code ec;
  // Links are not followed, so a symlink or a device node under this name is refused instead of
  // replaced. A missing file passes.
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
    // Flushing brings out write errors still held in the buffer; a failed open shows here too.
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
  // Past this check the file is removed in every case, even when it could not be read whole or the
  // unit refused it.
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

std::unique_ptr<SectorDevice> BlockDeviceFileSectors(char16_t letter, std::uint32_t* error) {
  const int fd = ::open(FileOf(letter).c_str(), O_RDWR | O_CLOEXEC);
  std::error_code ec;
  const std::uintmax_t bytes = fd < 0 ? 0 : fs::file_size(FileOf(letter), ec);
  if (fd < 0 || ec) {
    // No FileSectors owns the descriptor yet, so it is closed by hand.
    if (fd >= 0) ::close(fd);
    if (error) *error = platform::kErrorNotReady;
    return nullptr;
  }
  // The device takes over the descriptor. A partial last sector is left out: 1300 bytes give 2
  // sectors.
  return std::make_unique<FileSectors>(fd, bytes / 512);
}

}  // namespace sim::internal
