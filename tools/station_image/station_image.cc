// Writes the image file of the station's simulated boards: the unified bin of
// the first MP fitted to the boards' flash.
#include <cstdio>

#include "first_mp_container.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qv_station_image <image file>\n");
    return 2;
  }
  std::string error = sim::station::WriteFirstMPContainer(sim::station::StationBoardFlash(), argv[1]);
  if (!error.empty()) {
    std::fprintf(stderr, "qv_station_image: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
