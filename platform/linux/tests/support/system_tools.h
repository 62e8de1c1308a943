// The system's formatters and readers that tests run on images of their own:
// `make deps` installs them, so a missing one fails the test that needs it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_util.h"

namespace platform::linuxdev::testing {

// The tools come with `make deps`; a missing one fails the test, it does not pass it.
inline bool Have(const char* tool) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (::access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
  ADD_FAILURE() << tool << " is missing: make deps installs it";
  return false;
}

// Runs a command line of the test's own (paths in its temporary folder);
// its standard output.
inline std::string Shell(const std::string& command) {
  return platform_test::CommandOutput(command + " 2>/dev/null");
}

// The number after `key` in a tool's report, digit groups joined.
inline std::optional<std::uint64_t> NumberAfter(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::uint64_t n = 0;
  bool any = false;
  for (std::size_t i = at + key.size(); i < text.size() && text[i] != '\n'; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
      any = true;
    } else if (any && text[i] != ' ') {
      break;
    }
  }
  return any ? std::optional<std::uint64_t>(n) : std::nullopt;
}

// The free bytes an mdir listing ends with ("   1 381 888 bytes free").
inline std::optional<std::uint64_t> FreeBytesOfMdir(const std::string& listing) {
  const std::size_t at = listing.find("bytes free");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t line = listing.rfind('\n', at);
  return NumberAfter(listing.substr(line == std::string::npos ? 0 : line + 1), "");
}

}  // namespace platform::linuxdev::testing
