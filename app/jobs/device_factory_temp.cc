// CDeviceFactory: temporary device objects for the main window's information
// dialogs and reports. They run on the caller's thread and never enter a slot.
#include <exception>
#include <memory>
#include <vector>

#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/port_commands.h"
#include "jobs/device_factory.h"
#include "shared/device_table.h"
#include "window/ui_device_table.h"

namespace qv::jobs {
namespace {

// The port's record when its drive carries the station's maker tag (and, with
// `need_instance`, an instance ID); null otherwise.
std::unique_ptr<UsbDeviceRecord> TaggedRecord(int port, bool need_instance) {
  const window::UIDeviceTable* table = window::GetUIDeviceTable();
  auto record = std::make_unique<UsbDeviceRecord>();
  if (port < 0 || port >= kBoardPorts || !table || !table->Read(port, *record)) return nullptr;
  if (need_instance && record->InstanceID[0] == 0) return nullptr;
  if (!HasStationMakerTag(*record)) return nullptr;
  return record;
}

// Runs one temporary-device operation on the caller's (the UI) thread: nothing
// thrown by the device layer may leave it (a failure is traced and gives 0),
// and a path that cannot be opened is tried once.
template <typename Body>
int Guarded(const char16_t* name, int port, Body body) {
  // A drive pulled meanwhile: each command is tried once, not for minutes.
  device::ScopedOpenAttempts once(1);
  try {
    return body();
  } catch (const std::exception&) {
    device::TraceDeviceMessage(u"[%d][ERROR][%s] exception, result 0\n", port, name);
  } catch (...) {
    device::TraceDeviceMessage(u"[%d][ERROR][%s] exception, result 0\n", port, name);
  }
  return 0;
}

}  // namespace

CDeviceFactory::DevicePtr CDeviceFactory::CreateTempDevice(CDeviceFactory* pool, int port,
                                                           DeviceClass kind) {
  if (!pool) return nullptr;
  DevicePtr device = pool->CreateDevice(kind, port);
  if (device) device->OpenDevice();
  return device;
}

int CDeviceFactory::TempDeviceGetDevInfo(int port, CDeviceFactory* pool, _stDevInfo* out) {
  return Guarded(u"TempDeviceGetDevInfo", port, [&] {
    if (!pool || !TaggedRecord(port, true)) return 0;
    int engine_built = 0;
    const bool dg = ProbeDGDevice(port, &engine_built, pool->m_clock) == 1 && engine_built == 1;
    const DevicePtr device =
        CreateTempDevice(pool, port, dg ? DeviceClass::kEngineDriven : DeviceClass::kStation);
    return device ? device->GetDevInfo(out, 0) : 0;
  });
}

int CDeviceFactory::TempDeviceGetAllBlocksStatus(CDeviceFactory* pool, std::uint8_t* tables,
                                                 std::int32_t* counts, int port) {
  return Guarded(u"TempDeviceGetAllBlocksStatus", port, [&] {
    if (!TaggedRecord(port, false)) return 0;
    const DevicePtr device = CreateTempDevice(pool, port, DeviceClass::kStation);
    return device ? device->GetAllBlocksStatus(nullptr, tables, nullptr, nullptr, counts, nullptr)
                  : 0;
  });
}

int CDeviceFactory::TempDeviceReadISPData(CDeviceFactory* pool, int port, std::uint8_t* out) {
  return Guarded(u"TempDeviceReadISPData", port, [&] {
    if (!TaggedRecord(port, false)) return 0;
    const DevicePtr device = CreateTempDevice(pool, port, DeviceClass::kStation);
    return device ? device->ReadISPData(out, nullptr, nullptr, nullptr) : 0;
  });
}

}  // namespace qv::jobs
