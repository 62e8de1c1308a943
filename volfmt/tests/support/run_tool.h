// Runs a checker program (fsck.fat, mtools, sfdisk, ...) with an argument vector and
// collects its exit code and output (stdout and stderr together).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace volfmt_test {

struct ToolResult {
  int exit_code = -1;
  std::string output;
};

// With `stdout_file`, standard output goes to that file and only stderr is collected.
ToolResult RunTool(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env = {},
                   const std::string& stdout_file = "");

}  // namespace volfmt_test
