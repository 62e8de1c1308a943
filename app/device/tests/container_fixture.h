// Containers for the reader tests, made with our container builder and written
// into a temporary folder; paths are handed to the readers in Windows form.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device::testing {

using tools::Bytes;

inline Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

inline tools::ContainerBin CodeBin(std::u16string name, std::vector<tools::CodeEntrySpec> entries) {
  tools::Built built = tools::BuildCodeBin("CODE", entries);
  EXPECT_TRUE(built.ok()) << built.error;
  return {std::move(name), std::move(built.bytes)};
}

// A card-mode or CIS-option bin named `name` with `body_bytes` of table after it.
inline tools::ContainerBin NamedBin(const std::u16string& name, std::size_t body_bytes = 64) {
  tools::Built built = tools::BuildNamedBin(name, Pattern(body_bytes, 3));
  EXPECT_TRUE(built.ok()) << built.error;
  return {name, std::move(built.bytes)};
}

inline Bytes Container(const std::vector<tools::ContainerBin>& bins) {
  tools::Built built = tools::BuildContainer(bins);
  EXPECT_TRUE(built.ok()) << built.error;
  return built.bytes;
}

inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }
inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); }

class ContainerTest : public ::testing::Test {
 protected:
  // Writes `bytes` as `name` in the test's folder and returns its Windows path.
  std::u16string Write(const Bytes& bytes, const std::string& name = "c.bin") const {
    platform_test::WriteBytes(
        dir_.path() / name, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return Path(name);
  }
  std::u16string Path(const std::string& name) const {
    return platform::WindowsPath(dir_.path() / name);
  }

  platform_test::TempDir dir_;
};

}  // namespace qv::device::testing
