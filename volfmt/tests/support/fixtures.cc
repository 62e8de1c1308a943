/*
 * Supplies the tests with default parameters, a fixed environment, filters for checker output and
 * wrappers that run the formatters on a MemDisk. A test takes the defaults, changes the fields it
 * is about and passes them to RunFormatFat or RunFormatExFat.
 */
#include "fixtures.h"

#include <sstream>

#include "platform/paths.h"

namespace volfmt_test {
namespace {

// Drops empty lines, so the line counts below ignore blank ones.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

volfmt::LocalTime FixedTime() { return volfmt::LocalTime{2024, 5, 17, 13, 45, 30, 250}; }

// The clock stands still, so timestamps taken from it are the same in each run, and questions are
// answered with yes without waiting for input.
volfmt::FormatEnv TestEnv() {
  volfmt::FormatEnv env;
  env.fmt_folder = platform::ProgramFolderNative() / "FMT";
  env.now = FixedTime;
  env.confirm = [](std::u16string_view) { return true; };
  return env;
}

// Fields not named here are zero, which leaves alignment, MBR and copying off. The value -1 means
// not given, and an all-ones total means up to the end of the device.
FatFmtParam FatDefaults(std::uint32_t device_sectors) {
  FatFmtParam p{};
  p.fatBits = -1;
  p.fatCount = -1;
  p.sectorsPerCluster = -1;
  p.rootEntries = -1;
  p.alignDataClusterSize = -1;
  p.totalSectorsLo = p.totalSectorsHi = 0xFFFFFFFFu;
  p.deviceSectors = device_sectors;
  return p;
}

ExFatFmtParam ExFatDefaults(std::uint32_t device_sectors) {
  ExFatFmtParam p{};
  p.fatCount = -1;
  p.sectorsPerCluster = -1;
  p.alignUnit = -1;
  p.totalSectorsLo = p.totalSectorsHi = 0xFFFFFFFFu;
  p.deviceSectors = device_sectors;
  return p;
}

// Splits the count into 32-bit halves: 4294967297 gives 1 in both.
void SetTotal(FatFmtParam& p, std::uint64_t sectors) {
  p.totalSectorsLo = static_cast<std::uint32_t>(sectors);
  p.totalSectorsHi = static_cast<std::uint32_t>(sectors >> 32);
}

void SetTotal(ExFatFmtParam& p, std::uint64_t sectors) {
  p.totalSectorsLo = static_cast<std::uint32_t>(sectors);
  p.totalSectorsHi = static_cast<std::uint32_t>(sectors >> 32);
}

// Any further line is taken as a complaint, so there must be exactly two. rfind with position 0
// tests for a prefix.
bool CleanFsckFatOutput(const std::string& output) {
  // "fsck.fat 4.2 (2021-01-31)" and "<image>: N files, U/T clusters".
  std::vector<std::string> lines = Lines(output);
  return lines.size() == 2 && lines[0].rfind("fsck.fat ", 0) == 0 &&
         lines[1].find(" files, ") != std::string::npos &&
         lines[1].find(" clusters") != std::string::npos;
}

bool CleanFsckExFatOutput(const std::string& output) {
  // "exfatprogs version : 1.2.0" and "<image>: clean. directories D, files F".
  std::vector<std::string> lines = Lines(output);
  return lines.size() == 2 && lines[0].rfind("exfatprogs version", 0) == 0 &&
         lines[1].find(": clean. directories ") != std::string::npos;
}

// MTOOLSRC points to an empty file, which keeps the user's own mtools settings out of the tests.
const std::vector<std::pair<std::string, std::string>>& MtoolsEnv() {
  static const std::vector<std::pair<std::string, std::string>> env = {
      {"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLS_NO_VFAT", "0"}, {"MTOOLSRC", "/dev/null"}};
  return env;
}

}  // namespace volfmt_test

#include "fat_format.h"

namespace volfmt_test {

int RunFormatFat(MemDisk& disk, const FatFmtParam& p, std::uint64_t start, std::uint64_t hidden,
                 const volfmt::FormatEnv& env) {
  // A named object, so it lives until the formatter has returned.
  OpenTarget target(disk);
  RAW_CB cb = disk.Callbacks();
  return volfmt::FormatFat(env, disk.user(), &cb, start, hidden, &p);
}

}  // namespace volfmt_test

#include "exfat_format.h"

namespace volfmt_test {

int RunFormatExFat(MemDisk& disk, const ExFatFmtParam& p, std::uint64_t start,
                   std::uint64_t hidden, const volfmt::FormatEnv& env) {
  // Has to outlive the FormatExFat call, as in RunFormatFat; the callback table is likewise local
  // to this call.
  OpenTarget target(disk);
  RAW_CB cb = disk.Callbacks();
  return volfmt::FormatExFat(env, disk.user(), &cb, start, hidden, &p);
}

}  // namespace volfmt_test
