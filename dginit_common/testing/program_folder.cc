/*
 * Gives each test a program folder in the temporary directory, with a Configuration subfolder
 * ready for settings, and deletes it afterwards.
 */
#include "program_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <unistd.h>

#include "platform/text.h"

namespace dginit_common::testing {

ProgramFolder::ProgramFolder() {
  static std::atomic<int> counter{0};
  // The process id separates parallel test processes, the counter the folders within one process.
  dir_ = std::filesystem::path(::testing::TempDir()) /
         ("dginit_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::create_directories(dir_ / "Configuration");
}

ProgramFolder::~ProgramFolder() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

void ProgramFolder::WriteSettings(std::u16string_view text) const {
  std::ofstream out(dir_ / "Configuration" / "DIDero.ini", std::ios::binary | std::ios::trunc);
  // The two bytes are the UTF-16 little-endian byte order mark.
  out << "\xFF\xFE" << platform::ToUtf16LeBytes(text);
}

}  // namespace dginit_common::testing
