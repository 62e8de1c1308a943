// Host folders for copy tests: file contents made from a seed, whole trees compared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace volfmt_test {

// `bytes` bytes that depend on `seed` (not all zero, not repeating by cluster).
std::string Pattern(std::size_t bytes, std::uint32_t seed);

// "" when both trees hold the same folders and files with the same bytes, else a
// description of the first difference. Names are compared exactly.
std::string CompareTrees(const std::filesystem::path& a, const std::filesystem::path& b);

// Windows form of a native path as the records carry it.
std::u16string RecordPath(const std::filesystem::path& p);

}  // namespace volfmt_test
