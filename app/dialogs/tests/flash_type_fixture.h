// Image containers for the flash-type list tests: written into a folder of
// their own under the program folder (settings name containers relative to it),
// with a settings file that names them.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "container_fixture.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "test_util.h"

namespace dialogs_test {

using qv::device::testing::Container;
using qv::device::testing::NamedBin;

class ContainerFolder {
 public:
  ContainerFolder() {
    static std::atomic<int> serial{0};
    name_ = "flash_types_" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
    std::filesystem::create_directories(Native());
  }
  ~ContainerFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Native(), ec);
  }
  ContainerFolder(const ContainerFolder&) = delete;
  ContainerFolder& operator=(const ContainerFolder&) = delete;

  std::filesystem::path Native() const { return platform::ProgramFolderNative() / name_; }
  // The name a settings file gives for `file` in this folder.
  std::string SettingName(const std::string& file) const { return name_ + "\\" + file; }
  // Writes `bytes` as `file`; returns the name a settings file gives for it.
  std::string Write(const std::string& file, const qv::tools::Bytes& bytes) const {
    platform_test::WriteBytes(
        Native() / file, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return SettingName(file);
  }

 private:
  std::string name_;
};

// A UTF-16 settings file with section DIDero naming the two containers.
inline void WriteStationFile(const std::filesystem::path& file, const std::string& first,
                             const std::string& second) {
  platform_test::WriteBytes(
      file, platform_test::kBom + platform_test::Le("[DIDero]\r\nMPBinFileName=" + first +
                                                    "\r\nMPBinFileName_BA=" + second + "\r\n"));
}

}  // namespace dialogs_test
