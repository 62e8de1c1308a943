// The device tree over the sysfs model (sysfs_tree.h): the root, the host
// controllers, their root hubs, hubs and devices by port, and below a maker's
// drive its listed units, with the interfaces of each (host controller, USB
// device, hub, disk, CD-ROM). Handles stay the same for an instance ID while the
// program runs; a node that is not in the model now answers nothing.
#pragma once

#include <memory>

#include "platform/device_nodes.h"
#include "platform/linux/sysfs_tree.h"

namespace platform::linuxdev {

std::unique_ptr<DeviceNodes> MakeSysfsDeviceNodes(SysfsDevices& devices);

}  // namespace platform::linuxdev
