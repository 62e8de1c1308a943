// qv_unified_bin_builder MANIFEST OUTPUT: builds a unified image container.

#include <cstdio>
#include <string>
#include <vector>

#include "unified_bin_builder.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string err;
  int rc = qv::tools::RunUnifiedBinBuilder(args, &err);
  if (!err.empty()) std::fputs(err.c_str(), stderr);
  return rc;
}
