// Writes a settings file holding every default, as the station's export writes it.
// Used by the build to place Configuration/DIDero.ini beside the program when
// there is none (--if-missing). With --board, the keys of the board file's
// [Station] section ("<section>.<key>=<value>") are written into a new file too.
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/paths.h"
#include "settings/board_settings.h"

int main(int argc, char** argv) {
  bool if_missing = false;
  std::string board;
  int at = 1;
  for (; at < argc - 1; ++at) {
    std::string_view a = argv[at];
    if (a == "--if-missing") {
      if_missing = true;
    } else if (a == "--board" && at + 1 < argc - 1) {
      board = argv[++at];
    } else {
      break;
    }
  }
  if (at != argc - 1) {
    std::fprintf(stderr, "usage: %s [--if-missing] [--board <board file>] <settings file>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = std::filesystem::absolute(argv[argc - 1]);
  std::error_code ec;
  if (!if_missing) std::filesystem::remove(out, ec);  // every default, then the board's keys
  const std::u16string board_path =
      board.empty() ? std::u16string() : platform::WindowsPath(std::filesystem::absolute(board));
  if (!settings::ApplyBoardSettings(board_path, platform::WindowsPath(out), if_missing)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
