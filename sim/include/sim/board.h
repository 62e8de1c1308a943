// Board files: a whole simulated test board (host controllers, hubs, drives,
// their units and volumes) in a settings-style INI file.
//
//   [Board]       Name, Controllers (count, default 1), SystemDisk (a letter or
//                 empty), ReenumerationGapMs, Hubs and Drives (lists of section
//                 names, comma-separated; hubs in plugging order, parents first)
//   [Controller<i>]  RootPorts (default 4), Usb3 (1/0, default 1)
//   [<hub>]       Port (topology path of the port it sits on, "0-0-1"), Ports,
//                 VID, PID (hex), Serial, Manufacturer, Product, Speed (0-3)
//   [<drive>]     Port, VID, PID, BcdDevice (hex), Serial, Manufacturer, Product,
//                 Speed, MaxPower, Luns (unit sections; none: one removable disk
//                 without volumes); every other key is the drive model's
//   [<unit>]      Kind (Disk/CdRom), Removable, Vendor, Product, Revision,
//                 Volumes (volume sections)
//   [<volume>]    Label, FileSystem, SerialNumber (hex), BytesPerSector,
//                 SectorsPerCluster, TotalMiB, FreeMiB, Letter, Mount
//                 (OnArrival/Later), MountDelayMs
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/profile.h"
#include "sim/usb_tree.h"

namespace sim {

// What the drive model reads for one drive: its section in the board file.
struct BoardDrive {
  std::u16string section;
  std::u16string port;
  const platform::ProfileDocument* document = nullptr;  // valid during the call
  // The native folder of the board file, where files its drives name lie
  // (empty for a board given as text: the current folder).
  std::string folder;
  // Set by a factory that refuses the drive: the board then fails to load
  // with it (valid during the call).
  std::u16string* refusal = nullptr;
};

// Makes the drive behind a [<drive>] section; null: a device whose requests
// fail, or, with a refusal set, a board that does not load.
using TargetFactory = std::function<std::shared_ptr<ScsiTarget>(const BoardDrive& drive)>;

struct BoardLoad {
  bool ok = false;
  std::u16string error;  // the first problem, naming its section and key
  std::u16string name;
  std::map<std::u16string, UsbTree::NodeId> nodes;  // hubs and drives by section
};

// Builds the board into an empty tree. Stops at the first problem (what was
// plugged before it stays plugged).
BoardLoad LoadBoard(UsbTree& tree, const platform::ProfileDocument& board,
                    const TargetFactory& factory = {}, const std::string& folder = {});
// The same from a board file (Windows-style or native path).
BoardLoad LoadBoardFile(UsbTree& tree, std::u16string_view path, const TargetFactory& factory = {});

}  // namespace sim
