// The drives of the station's simulated boards: a TargetFactory that builds a
// simulated QV520 drive from the drive-model keys of a board file's section.
//
//   Flash       flash profile by name (default "station_board"; "engine_board" is
//               the flash of the engine-driven path's bin set)
//   FactoryBad  blocks bad from the factory: "ce:plane:block" or a run of blocks
//               "ce:plane:first-last", separated by ','. Enough of them make a
//               flash that cannot hold the settings' capacity.
//   GrownBad    blocks that go bad after their first erase, same form
//   CellFlags   ID bytes 192-194 of the controller cell (hex, ',' between); the
//               engine-driven path takes a controller whose first byte is flagged
//   UserSectors the LBA space (default: the PIA total of the drive's CIS)
//   Sort.<key>  the faults the sorting firmware's flash answers with: every key of
//               a fault profile (sim/sort_fault_file.h), e.g. Sort.RetryItems=4 and
//               Sort.RetryPage=0.0.0.40@3:60/50/2 for a weak page that reads only
//               with read retry
//   InquiryTag  the maker tag of INQUIRY bytes 40-44 (default "VXNT1")
//   SwapCodeTag the maker tag the swap code answers in INQUIRY bytes 40-44 in
//               place of its CIS's (default: the CIS's); the engine writes its
//               own tag "VXSE1" into the CIS, which the station takes for
//               another maker's drive
//   PortTag     the text of the 32 controller bytes at 0x7E0 at power-on
//   InitCodes   the init codes the drive runs, ',' between (default "FirstMP"):
//               "FirstMP"      those of the station image
//               "BinSet"       the read-ID code and init main of the engine-driven
//                              path's bin set; the init main takes the boot data
//                              the host uploaded last
//               "BinSetKeepingBoot"  the same, but the boot data stays what the
//                              drive holds (a stand-in engine that lays it itself)
//               "EngineImages" the flash initialisation engine's own init codes,
//                              its fourth-stage code starting the sorting firmware
//   ProducedFlash the flash of a drive produced before: a flash file
//               (sim/flash_file.h) beside the board file, of the section's
//               flash, with the boot data its controller keeps; the build
//               writes the shipped ones (qv_produced_drive). The drive powers
//               on from it, its other keys apply as to a blank drive
//   SecureLunWords       the security firmware: LUN words 0-3 (hex, ',' between);
//                        without this key the drive has none
//   SecureLunAttributes  attribute bytes of LUN 0-3 (hex; 40 = secure)
//   SecureKeyByte (hex), SecureTries, SecureTryLimit (default 5), SecureUnlocked (1/0)
//   SecureHint, SecurePassword  texts, stored in the ANSI code page (16 bytes at most)
//   SecureKeyWords       the firmware's k1, k2, k3 (hex, ',' between)
//   SecureKeyAddend      the addend of k0 (hex)
//                        SecureKeyByte, SecureKeyWords and SecureKeyAddend
//                        also hold without SecureLunWords: a produced drive
//                        runs the firmware its PIA declares (its LUNs,
//                        password, hint and tries) with these cipher words
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/drive.h"
#include "sim/drive_state.h"

namespace sim::station {

// The board's image file name beside the board files ("station16.bin").
inline constexpr char16_t kStationImageName[] = u"station16.bin";

// `adjust`, when given, may change each drive's configuration before it is
// made (a test gives the drives its clocks).
// The tags the images of the engine-driven path's bin set start with.
inline constexpr char kBinSetReadIdTag[] = "QVREADID";
inline constexpr char kBinSetInitMainTag[] = "QVMCODE1";

using DriveConfigHook = std::function<void(const BoardDrive& drive, sim::DriveConfig& config)>;
sim::TargetFactory StationDriveFactory(DriveConfigHook adjust = {});

// The drive of a board section: a simulated drive, null when the keys name an
// unknown flash, faults outside it, a flash file that cannot be taken or the
// drive cannot be made. `error` gets why. What the factory plugs (a drive with
// another INQUIRY tag is wrapped); a drive it cannot make refuses the board.
std::shared_ptr<sim::Drive> MakeStationDrive(const BoardDrive& drive, const DriveConfigHook& adjust = {},
                                             std::string* error = nullptr);

// The flash every drive of a board file uses (the image file is fitted to one
// flash); "station_board" when the board names none.
std::string BoardFlashName(const platform::ProfileDocument& board);

}  // namespace sim::station
