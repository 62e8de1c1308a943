#include "checkers.h"

#include <sstream>

#include "fixtures.h"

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
