// The drives of the station's simulated boards: a TargetFactory that builds a
// simulated QV520 drive from the drive-model keys of a board file's section.
//
//   Flash       flash profile by name (default "station_board")
//   FactoryBad  blocks bad from the factory: "ce:plane:block" separated by ','
//   GrownBad    blocks that go bad after their first erase, same form
//   InquiryTag  the maker tag of INQUIRY bytes 40-44 (default "VXNT1")
//   PortTag     the text of the 32 controller bytes at 0x7E0 at power-on
//   InitCodes   the init codes the drive runs: "FirstMP" (the station image's)
//   SecureLunWords       the security firmware: LUN words 0-3 (hex, ',' between);
//                        without this key the drive has none
//   SecureLunAttributes  attribute bytes of LUN 0-3 (hex; 40 = secure)
//   SecureKeyByte (hex), SecureTries, SecureTryLimit (default 5), SecureUnlocked (1/0)
//   SecureHint, SecurePassword  texts, stored in the ANSI code page (16 bytes at most)
//   SecureKeyWords       the firmware's k1, k2, k3 (hex, ',' between)
//   SecureKeyAddend      the addend of k0 (hex)
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/drive_state.h"

namespace sim::station {

// The board's image file name beside the board files ("station16.bin").
inline constexpr char16_t kStationImageName[] = u"station16.bin";

// `adjust`, when given, may change each drive's configuration before it is
// made (a test gives the drives its clocks).
using DriveConfigHook = std::function<void(const BoardDrive& drive, sim::DriveConfig& config)>;
sim::TargetFactory StationDriveFactory(DriveConfigHook adjust = {});

// The flash every drive of a board file uses (the image file is fitted to one
// flash); "station_board" when the board names none.
std::string BoardFlashName(const platform::ProfileDocument& board);

}  // namespace sim::station
