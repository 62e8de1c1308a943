// Build step: writes the boot-code and MBR sector images of the "FMT" folder.
// Usage: volfmt_mkfmt <folder>
#include <cstdio>

#include "fmt_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  if (!volfmt::WriteFmtImages(argv[1])) {
    std::fprintf(stderr, "cannot write the FMT images into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
