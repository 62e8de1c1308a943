// The uevent datagrams of fixtures/uevents.txt, by section.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sysfs_fixture.h"

namespace platform::linuxdev::testing {

using Datagram = std::vector<std::uint8_t>;

// Each text line becomes one NUL-terminated string of the current datagram: the lines "ab" and "c"
// give the five bytes a, b, 0, c, 0. A blank line or a "[name]" line ends the datagram; a '#' line
// is skipped without ending it.
inline std::map<std::string, std::vector<Datagram>> RecordedUevents() {
  std::map<std::string, std::vector<Datagram>> sections;
  std::ifstream in(RecordedTrees() / "uevents.txt");
  std::string line, section;
  Datagram current;
  auto end_datagram = [&] {
    // Blank lines in a row add no empty datagram.
    if (!current.empty()) sections[section].push_back(current);
    current.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') continue;
    if (!line.empty() && line[0] == '[') {
      end_datagram();
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    if (line.empty()) {
      end_datagram();
      continue;
    }
    current.insert(current.end(), line.begin(), line.end());
    current.push_back(0);
  }
  // The last datagram may end with the file, without a blank line.
  end_datagram();
  return sections;
}

inline Datagram Bytes(std::string_view text) { return Datagram(text.begin(), text.end()); }

}  // namespace platform::linuxdev::testing
