/*
 * Writes and reads whole files in binary mode, so bytes pass unchanged. WriteFile replaces earlier
 * contents and throws on a failed stream, while ReadFile returns an empty string for a file it
 * cannot open.
 */
#include "temp_dir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace volfmt_test {

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace volfmt_test
