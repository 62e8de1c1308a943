#include "checkers.h"

#include <sstream>

#include "fixtures.h"
#include "host_files.h"

namespace volfmt_test {

ImageFiles::ImageFiles(const MemDisk& disk, std::uint64_t first, std::uint64_t sectors,
                       std::uint64_t start, std::uint64_t disk_sectors) {
  disk.Dump(volume(), first, sectors);
  if (disk_sectors != 0) disk.Dump(this->disk(), start, disk_sectors);
}

ToolResult ImageFiles::FsckFat() const { return RunTool({"fsck.fat", "-n", volume()}); }

ToolResult ImageFiles::FsckExFat() const { return RunTool({"fsck.exfat", "-n", volume()}); }

std::map<std::string, std::string> ImageFiles::Minfo() const {
  ToolResult r = Mtools("minfo", {"::"});
  std::map<std::string, std::string> fields;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    std::size_t colon = line.find(": ");
    if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
    std::size_t eq = line.find('=');
    if (colon == std::string::npos && eq != std::string::npos)
      fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  fields["exit"] = std::to_string(r.exit_code);
  return fields;
}

ToolResult ImageFiles::Mtools(const std::string& tool, std::vector<std::string> args) const {
  std::vector<std::string> argv = {tool, "-i", volume()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, MtoolsEnv());
}

ToolResult ImageFiles::Sfdisk() const { return RunTool({"sfdisk", "-d", disk()}); }

}  // namespace volfmt_test

namespace volfmt_test {

std::string ExtractExFat(const std::string& image, const std::filesystem::path& out) {
  ToolResult list = RunTool({"fls", "-r", "-p", "-f", "exfat", image});
  if (list.exit_code != 0) return "fls failed: " + list.output;
  std::istringstream in(list.output);
  for (std::string line; std::getline(in, line);) {
    // "r/r 390:\tfolder/name" or "d/d 1234:\tfolder"; system entries start with '$'.
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 4) continue;
    const std::string kind = line.substr(0, 3);
    std::string inode = line.substr(4, line.find(':') - 4);
    const std::string path = line.substr(tab + 1);
    if (path.empty() || path[0] == '$' || path.find("(Volume Label Entry)") != std::string::npos ||
        inode.find('*') != std::string::npos)
      continue;
    if (kind == "d/d") {
      std::filesystem::create_directories(out / path);
    } else if (kind == "r/r") {
      std::filesystem::create_directories((out / path).parent_path());
      ToolResult cat = RunTool({"icat", "-f", "exfat", image, inode}, {}, (out / path).string());
      if (cat.exit_code != 0) return "icat failed for " + path + ": " + cat.output;
    }
  }
  return "";
}

}  // namespace volfmt_test

namespace volfmt_test {
namespace {

::testing::AssertionResult Clean(const ToolResult& r, bool (*clean)(const std::string&)) {
  if (r.exit_code == 0 && clean(r.output)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit " << r.exit_code << ":\n" << r.output;
}

::testing::AssertionResult Same(const std::filesystem::path& expected, const std::filesystem::path& got) {
  const std::string diff = CompareTrees(expected, got);
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff;
}

}  // namespace

::testing::AssertionResult FatVolumeClean(const ImageFiles& files) {
  return Clean(files.FsckFat(), CleanFsckFatOutput);
}

::testing::AssertionResult ExFatVolumeClean(const ImageFiles& files) {
  return Clean(files.FsckExFat(), CleanFsckExFatOutput);
}

::testing::AssertionResult SameTreeOnFatVolume(const ImageFiles& files,
                                               const std::filesystem::path& expected) {
  TempDir out;
  ToolResult r = files.Mtools("mcopy", {"-s", "-n", "::*", out.path().string() + "/"});
  if (r.exit_code != 0) return ::testing::AssertionFailure() << "mcopy: " << r.output;
  return Same(expected, out.path());
}

::testing::AssertionResult SameTreeOnExFatVolume(const ImageFiles& files,
                                                 const std::filesystem::path& expected) {
  TempDir out;
  const std::string failure = ExtractExFat(files.volume(), out.path());
  if (!failure.empty()) return ::testing::AssertionFailure() << failure;
  return Same(expected, out.path());
}

}  // namespace volfmt_test
