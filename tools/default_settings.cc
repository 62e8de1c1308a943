// Writes a settings file holding every default, as the station's export writes it.
// Used by the build to place Configuration/DIDero.ini beside the program when
// there is none (--if-missing).
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "platform/paths.h"
#include "settings/settings_file.h"

int main(int argc, char** argv) {
  bool if_missing = argc == 3 && std::string_view(argv[1]) == "--if-missing";
  if (argc != 2 && !if_missing) {
    std::fprintf(stderr, "usage: %s [--if-missing] <settings file>\n", argv[0]);
    return 2;
  }
  std::filesystem::path out = std::filesystem::absolute(argv[argc - 1]);
  std::error_code ec;
  if (if_missing && std::filesystem::exists(out, ec)) return 0;
  std::filesystem::create_directories(out.parent_path(), ec);
  if (!settings::ExportSettings(settings::DefaultSettings(), platform::WindowsPath(out))) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
