// A fresh folder under the system's temporary folder, removed with its contents.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "test_util.h"

namespace volfmt_test {

using TempDir = platform_test::TempDir;

// Writes `bytes` into `path`, creating its folders.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace volfmt_test
