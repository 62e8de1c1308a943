// fmtrunner root [label words...]: quick NTFS format of one drive's volume.
#include <iostream>

#include "fmtrunner/runner.h"
#include "platform/linux/maker_unit.h"
#include "platform/paths.h"
#include "shared/maker_ids.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // The maker's pairs as the station's settings beside this program name them.
  const platform::linuxdev::MakerUnitCheck units(
      platform::linuxdev::SystemRoots{},
      qv::StationMakerIdSource(platform::ProgramFolder() + u"Configuration\\DIDero.ini"));
  fmtrunner::Environment env;
  env.formatter = fmtrunner::FindFormatter();
  env.clock = &platform::SystemClock();
  env.units = &units;
  const int code = fmtrunner::RunFmtRunner(args, std::cout, env);
  std::cout.flush();
  return code;
}
