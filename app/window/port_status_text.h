// The texts and colours that show on a board port what the placed drive is:
// flash name, interface, capacity, flash ID, CE and plane counts and, for a
// produced drive, sort mode, optimise mode and bin. Pure builders over the
// drive's facts and the settings; the window reads the drive and sends the
// record to itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "jobs/device_facts.h"
#include "resources/ui_text_table.h"
#include "settings/didero_setting.h"
#include "shared/show_msg_to_port.h"

namespace qv::window {

enum class StatusLayout { kBoard32, kCompact, kNormal };

// VendorIndex 1 gives the 32-port board's layout, else the compact flag, else normal.
StatusLayout StatusLayoutFor(int vendor_index, bool compact);

struct PortStatusInput {
  int port = 0;
  jobs::DeviceFacts facts;
  std::array<std::uint8_t, 7> id{};  // the first seven bytes of the port's flash ID area
  std::u16string topology;           // the port's topology path
  bool show_all = false;             // [DIDero] bShowAllUSBStorageDev is 1
  StatusLayout layout = StatusLayout::kNormal;
};

// The port's display record (zeroed first). The sub text is cut to what its
// field holds, never inside a surrogate pair.
_stShowMsgToPort BuildPortStatusRecord(const PortStatusInput& in, const _stDIDeroSetting& settings,
                                       const resources::UiTextTable& texts);

// The same for a drive whose record carries the extended flash information.
_stShowMsgToPort BuildPortStatusRecordFromInfo(const PortStatusInput& in,
                                               const _stDIDeroSetting& settings,
                                               const resources::UiTextTable& texts);

// `text` cut to at most `units` UTF-16 units at a whole character.
std::u16string CutAtCharacter(std::u16string text, std::size_t units);

// Copies what the drive says of its flash into the [FlashSetting] values: the
// flash name always when not empty, the interface unless ForceFlash is 1.
void CopyFlashIntoSettings(const jobs::DeviceFacts& facts, _stDIDeroSetting& settings);

}  // namespace qv::window
