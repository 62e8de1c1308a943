// The platform services behind the library's calls: SCSI, volumes, device nodes
// and the USB hub queries.
#pragma once

#include "platform/clock.h"
#include "platform/device_nodes.h"
#include "platform/scsi.h"
#include "platform/usb.h"
#include "platform/volumes.h"

namespace portsentry {

struct DeviceServices {
  platform::Clock* clock = &platform::SystemClock();
  platform::ScsiTransport* scsi = nullptr;
  platform::Volumes* volumes = nullptr;
  platform::DeviceNodes* nodes = nullptr;
  platform::UsbBus* usb = nullptr;

  // The process's backends as installed now, on the calling thread's clock.
  static DeviceServices Process() {
    return DeviceServices{&platform::ThreadClock(), platform::ScsiTransportBackend(),
                          platform::VolumesBackend(), platform::DeviceNodesBackend(),
                          platform::UsbBackend()};
  }
};

}  // namespace portsentry
