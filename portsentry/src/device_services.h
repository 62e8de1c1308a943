// The platform services behind the library's SCSI, drive-letter and eject calls.
#pragma once

#include "platform/clock.h"
#include "platform/device_nodes.h"
#include "platform/scsi.h"
#include "platform/volumes.h"

namespace portsentry {

struct DeviceServices {
  platform::Clock* clock = &platform::SystemClock();
  platform::ScsiTransport* scsi = nullptr;
  platform::Volumes* volumes = nullptr;
  platform::DeviceNodes* nodes = nullptr;

  // The process's backends as installed now, on the system clock.
  static DeviceServices Process() {
    return DeviceServices{&platform::SystemClock(), platform::ScsiTransportBackend(),
                          platform::VolumesBackend(), platform::DeviceNodesBackend()};
  }
};

}  // namespace portsentry
