// Writes a settings file holding every default, as the station's export writes it.
// Used by the build to place Configuration/DIDero.ini beside the program when
// there is none (--if-missing). With --board, the keys of the board file's
// [Station] section ("<section>.<key>=<value>") are written into a new file too.
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "settings/settings_file.h"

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
  std::filesystem::path out = std::filesystem::absolute(argv[argc - 1]);
  std::error_code ec;
  if (if_missing && std::filesystem::exists(out, ec)) return 0;
  std::filesystem::create_directories(out.parent_path(), ec);
  if (!settings::ExportSettings(settings::DefaultSettings(), platform::WindowsPath(out))) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  if (!board.empty()) {
    std::u16string board_path = platform::WindowsPath(std::filesystem::absolute(board));
    std::u16string target = platform::WindowsPath(out);
    for (const std::u16string& key : platform::GetPrivateProfileKeys(u"Station", board_path)) {
      std::size_t dot = key.find(u'.');
      if (dot == std::u16string::npos) continue;
      std::u16string value = platform::GetPrivateProfileStringW(u"Station", key, u"", 1024, board_path);
      platform::WritePrivateProfileStringW(key.substr(0, dot), key.substr(dot + 1), value, target);
    }
  }
  return 0;
}
