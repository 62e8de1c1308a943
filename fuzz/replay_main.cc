// The replay program of one module's fuzz targets, for the normal builds:
//   <module>_fuzz_replay <target> <file or folder>...
// runs the target once on each file (a folder: each regular file in it, in name
// order). Fails when the target is unknown or no input was found; a broken
// property aborts inside the target.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace qv_fuzz {
namespace {

std::map<std::string, TargetFn>& Targets() {
  static std::map<std::string, TargetFn> targets;
  return targets;
}

std::vector<std::filesystem::path> Inputs(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  if (fs::is_directory(path)) {
    for (const auto& entry : fs::directory_iterator(path))
      if (entry.is_regular_file()) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
  } else if (fs::is_regular_file(path)) {
    out.push_back(path);
  }
  return out;
}

}  // namespace

bool Register(const char* name, TargetFn fn) {
  Targets()[name] = fn;
  return true;
}

}  // namespace qv_fuzz

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <target> <file or folder>...\n", argv[0]);
    return 2;
  }
  const auto found = qv_fuzz::Targets().find(argv[1]);
  if (found == qv_fuzz::Targets().end()) {
    std::fprintf(stderr, "unknown fuzz target %s\n", argv[1]);
    return 2;
  }
  int runs = 0;
  for (int i = 2; i < argc; ++i) {
    for (const auto& file : qv_fuzz::Inputs(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()};
      std::printf("%s: %s (%zu bytes)\n", argv[1], file.c_str(), bytes.size());
      std::fflush(stdout);
      found->second(bytes.data(), bytes.size());
      ++runs;
    }
  }
  if (runs == 0) {
    std::fprintf(stderr, "no corpus input found for %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %d inputs replayed\n", argv[1], runs);
  return 0;
}
