// The process-wide backends of the device services.
#include <atomic>

#include "platform/device_nodes.h"
#include "platform/scsi.h"
#include "platform/usb.h"
#include "platform/volumes.h"

namespace platform {
namespace {

// Null until a setter stores a pointer. The pointers are not owned: replacing one deletes nothing.
std::atomic<ScsiTransport*> g_scsi{nullptr};
std::atomic<UsbBus*> g_usb{nullptr};
std::atomic<DeviceNodes*> g_nodes{nullptr};
std::atomic<Volumes*> g_volumes{nullptr};

}  // namespace

// The atomic protects the pointer, not the object. A caller may go on using a backend after it is
// replaced, so its owner must keep it alive until such callers have finished.
ScsiTransport* ScsiTransportBackend() { return g_scsi.load(); }
void SetScsiTransportBackend(ScsiTransport* transport) { g_scsi.store(transport); }
UsbBus* UsbBackend() { return g_usb.load(); }
void SetUsbBackend(UsbBus* bus) { g_usb.store(bus); }
DeviceNodes* DeviceNodesBackend() { return g_nodes.load(); }
void SetDeviceNodesBackend(DeviceNodes* nodes) { g_nodes.store(nodes); }
Volumes* VolumesBackend() { return g_volumes.load(); }
void SetVolumesBackend(Volumes* volumes) { g_volumes.store(volumes); }

}  // namespace platform
