// The unified bin of a first MP fitted to a flash of the station's simulated
// boards (card-mode table, CIS options, init codes and swap code): an image file
// of the station, written for its tests and its simulated boards.
#pragma once

#include <filesystem>
#include <string>

#include "first_mp_pieces.h"

namespace sim::station {

// The card-mode tokens of the flash's table and CIS options.
std::u16string FlashTokens(const Flash& f);
// The unified bin fitted to `f`, written to `path`; an error text, empty when
// written.
std::string WriteFirstMPContainer(const Flash& f, const std::filesystem::path& path);

}  // namespace sim::station
