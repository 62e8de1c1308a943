/*
 * Writes ranges of a MemDisk to image files, runs command-line tools on them and turns the results
 * into gtest assertions. The images are taken once, when ImageFiles is built, so a later change to
 * the disk is not seen by its checks. The clean checks need both exit code 0 and output of the
 * expected form. The tree checks copy the volume's files into a temporary folder and compare that
 * with the expected tree, using mcopy for FAT and ExtractExFat for exFAT.
 */
#include "checkers.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "fixtures.h"
#include "host_files.h"

namespace volfmt_test {

ImageFiles::ImageFiles(const MemDisk& disk, std::uint64_t first, std::uint64_t sectors,
                       std::uint64_t start, std::uint64_t disk_sectors) {
  disk.Dump(volume(), first, sectors);
  // `this->` is needed because the parameter `disk` hides the method. With a count of 0 there is
  // no disk image, so Sfdisk has nothing to read.
  if (disk_sectors != 0) disk.Dump(this->disk(), start, disk_sectors);
}

// -n checks without repairing, which leaves the image unchanged for the tools that run after it.
ToolResult ImageFiles::FsckFat() const { return RunTool({"fsck.fat", "-n", volume()}); }

ToolResult ImageFiles::FsckExFat() const { return RunTool({"fsck.exfat", "-n", volume()}); }

// Splits each line at the first ": ", or at the first "=" if it has no ": ". "cluster size: 4
// sectors" becomes the key "cluster size" with the value "4 sectors". A repeated key keeps its
// last value.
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
  // Stored after the parsing, so no line of the output can replace it.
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
  ToolResult list = RunTool({"fls", "-r", "-p", "-l", "-f", "exfat", image});
  if (list.exit_code != 0) return "fls failed: " + list.output;
  // The files come out in one run of the recovery tool, into a folder beside
  // the output; only what the listing names moves over. An empty file, which
  // the tool leaves out, is made from the listing's size; any other file the
  // tool left out is read on its own.
  TempDir staging;
  ToolResult recover = RunTool({"tsk_recover", "-a", "-f", "exfat", image, staging.path().string()});
  if (recover.exit_code != 0) return "tsk_recover failed: " + recover.output;
  std::istringstream in(list.output);
  for (std::string line; std::getline(in, line);) {
    // "r/r 390:\tfolder/name\t<four times>\tsize\tuid\tgid" or "d/d 1234:\tfolder\t...";
    // system entries start with '$'.
    std::vector<std::string> fields;
    // Splits at tabs and keeps empty fields, so that the field numbers used below hold.
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // The size is field 6, after the inode, the path and four times, so a shorter line is no
    // usable entry.
    if (fields.size() < 7 || line.size() < 4) continue;
    const std::string kind = line.substr(0, 3);
    // For "r/r 390:" the colon is at 7, so 7 - 4 = 3 characters give "390".
    std::string inode = line.substr(4, line.find(':') - 4);
    const std::string& path = fields[1];
    // fls marks deleted entries with '*', which lands in the inode text.
    if (path.empty() || path[0] == '$' || path.find("(Volume Label Entry)") != std::string::npos ||
        inode.find('*') != std::string::npos)
      continue;
    // Made from the listing, so that a folder without files exists too.
    if (kind == "d/d") {
      std::filesystem::create_directories(out / path);
    } else if (kind == "r/r") {
      std::filesystem::create_directories((out / path).parent_path());
      std::error_code moved;
      // With an error code a failed rename does not throw, for example when the two folders are on
      // different file systems. The file is then still absent from the output and falls through to
      // the steps below.
      if (std::filesystem::is_regular_file(staging / path)) std::filesystem::rename(staging / path, out / path, moved);
      if (std::filesystem::exists(out / path)) continue;
      if (fields[6] == "0") {
        std::ofstream(out / path, std::ios::binary);
        continue;
      }
      // icat prints the content of the file with this inode, and the last argument sends it to the
      // output path.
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
  // The output goes into the failure text, so the test log shows what the tool complained about.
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
  // -s takes subfolders along and -n overwrites without asking, so mcopy does not wait for an
  // answer.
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
