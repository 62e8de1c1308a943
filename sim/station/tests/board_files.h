// A shipped board file read as a profile document, for the tests of the boards'
// drives and of the settings they bring (QV_BOARD_DIR: the boards' folder).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/profile.h"

namespace sim::station::board_files {

inline platform::ProfileDocument ReadBoard(const char* name) {
  std::ifstream f(std::filesystem::path(QV_BOARD_DIR) / name, std::ios::binary);
  return platform::ProfileDocument::Parse(
      std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
}

}  // namespace sim::station::board_files
