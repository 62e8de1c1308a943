// Writes a settings file holding every default, as the station's export writes it.
// Used by the build to place Configuration/DIDero.ini beside the program.
#include <cstdio>
#include <filesystem>

#include "platform/paths.h"
#include "settings/settings_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <settings file>\n", argv[0]);
    return 2;
  }
  std::filesystem::path out = std::filesystem::absolute(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(out.parent_path(), ec);
  if (!settings::ExportSettings(settings::DefaultSettings(), platform::WindowsPath(out))) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
