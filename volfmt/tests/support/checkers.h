// The standard checkers on a formatted MemDisk: the volume and the disk written out
// as sparse files in a temporary folder, then fsck, mtools and sfdisk on them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "mem_disk.h"
#include "run_tool.h"
#include "temp_dir.h"

namespace volfmt_test {

class ImageFiles {
 public:
  // Writes the volume (first .. first + sectors - 1) to "volume.img" and, when
  // `disk_sectors` is nonzero, sectors start .. start + disk_sectors - 1 to "disk.img".
  ImageFiles(const MemDisk& disk, std::uint64_t first, std::uint64_t sectors,
             std::uint64_t start = 0, std::uint64_t disk_sectors = 0);

  std::string volume() const { return (dir_ / "volume.img").string(); }
  std::string disk() const { return (dir_ / "disk.img").string(); }
  const TempDir& dir() const { return dir_; }

  ToolResult FsckFat() const;
  ToolResult FsckExFat() const;
  // "key: value" lines of minfo's boot sector report.
  std::map<std::string, std::string> Minfo() const;
  ToolResult Mtools(const std::string& tool, std::vector<std::string> args) const;
  ToolResult Sfdisk() const;

 private:
  TempDir dir_;
};

}  // namespace volfmt_test

namespace volfmt_test {

// Copies every file and folder of the exFAT volume image into `out` with the
// independent reader of sleuthkit (fls lists, icat extracts). "" or what failed.
std::string ExtractExFat(const std::string& image, const std::filesystem::path& out);

}  // namespace volfmt_test

namespace volfmt_test {

// fsck.fat -n / fsck.exfat -n exit 0 and print nothing but their banner and summary.
::testing::AssertionResult FatVolumeClean(const ImageFiles& files);
::testing::AssertionResult ExFatVolumeClean(const ImageFiles& files);

// Every file and folder read back from the volume (mcopy / sleuthkit) equals `expected`.
::testing::AssertionResult SameTreeOnFatVolume(const ImageFiles& files, const std::filesystem::path& expected);
::testing::AssertionResult SameTreeOnExFatVolume(const ImageFiles& files, const std::filesystem::path& expected);

}  // namespace volfmt_test
