// fmtrunner root [label words...]: quick NTFS format of one drive's volume.
#include <iostream>

#include "fmtrunner/runner.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  fmtrunner::Environment env;
  env.formatter = fmtrunner::FindFormatter();
  env.clock = &platform::SystemClock();
  const int code = fmtrunner::RunFmtRunner(args, std::cout, env);
  std::cout.flush();
  return code;
}
