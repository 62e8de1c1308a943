// The block-device stand-in of a mounted volume: a file at the volume letter's
// target holding the sectors of its unit, for programs that format or read the
// volume by its letter.
#pragma once

#include <cstdint>
#include <memory>

namespace sim {
class ScsiTarget;
class SectorDevice;
}

namespace sim::internal {

// Writes the sectors of unit `lun` of `target` (a VolumeSource) to the target
// of `letter`, whole or not at all; true when the file is there. A folder or
// link already at that place is left as it is (false).
bool MakeBlockDeviceFile(ScsiTarget* target, int lun, char16_t letter);

// Writes the file of `letter` back into unit `lun` of `target` when it still
// holds exactly the unit's sectors, and removes it.
void ReturnBlockDeviceFile(ScsiTarget* target, int lun, char16_t letter);

// The sectors of the block-device file of `letter` as a unit; null with
// kErrorNotReady in *error when it cannot be opened.
std::unique_ptr<SectorDevice> BlockDeviceFileSectors(char16_t letter, std::uint32_t* error);

}  // namespace sim::internal
