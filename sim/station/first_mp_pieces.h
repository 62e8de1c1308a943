// The drives of a first MP: two flash profiles with the card mode they are
// produced in, blank drives of a flash, the images of the simulated init codes
// and their registration in a drive. Used by the tests, the station's simulated
// board and the build step that writes the board's image file
// (tools/station_image/first_mp_container.h, the unified bin fitted to a flash).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/drive.h"
#include "sim/init_flows.h"

namespace sim::station {

extern const std::vector<std::uint8_t> kFirstMPInitI;
extern const std::vector<std::uint8_t> kFirstMPInitII;
extern const std::vector<std::uint8_t> kFirstMPEntry;
extern const std::vector<std::uint8_t> kFirstMPInit0;
extern const std::vector<std::uint8_t> kFirstMPInitMain;
extern const std::vector<std::uint8_t> kFirstMPSwap;

// A flash, the card mode the drive is produced in and the table fields that
// give its geometry.
struct Flash {
  const char* name;
  sim::FlashProfile profile;
  std::uint8_t card_mode;
  std::u16string id_text;
  std::uint8_t size_code;  // page size code of the table (0: 2 KiB, 1: 4 KiB)
};

inline void PrintTo(const Flash& f, std::ostream* os) { *os << f.name; }

Flash OneCeTwoPlanes();
Flash TwoCeOnePlane();
// The flash of the station's boards: the chip of OneCeTwoPlanes with 1024
// blocks of 64 pages a plane (256 MiB; the drive stores only written pages).
Flash StationBoardFlash();
// The flash the engine-driven path's bin set describes (98 3A 98 A3 76 51, one
// CE, two planes of 256 blocks of 64 pages of 8 KiB with 1 KiB spare): its
// pages hold the 6,144 bytes the engine's share-table search reads from a column.
Flash EngineBoardFlash();
// Flashes of other kinds with a card-mode table in that bin set, of the same
// planes, blocks and pages: an MLC (98 DE 84 93 72 57) of 128 pages a block and
// a 3D TLC (98 DE 98 92 72 56) of 192 pages a block, 64 in SLC mode.
Flash EngineMlcFlash();
Flash EngineTlcFlash();
// The flash of that name ("one_ce_two_planes", "two_ces_one_plane",
// "station_board", "engine_board", "engine_mlc", "engine_3d_tlc"); false when
// unknown.
bool FlashByName(const std::string& name, Flash* out);

// A blank drive with flash `f`.
sim::DriveConfig BlankDriveConfig(const Flash& f);
// The simulated init codes I and II, the init entry and init main of the
// container, in the drive's behaviours; the log of the init-code runs.
std::shared_ptr<sim::InitFlowLog> RegisterFirstMPInitCodes(sim::Drive& drive);

}  // namespace sim::station
