// Which device class runs a port's job, and the port checks the worker pool
// makes before it creates a device object.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"

struct UsbDeviceRecord;

namespace qv::jobs {

enum class DeviceClass {
  kStation,       // the station's own device path
  kEngineDriven,  // the path driven by the flash initialisation engine
};

struct DeviceClassInputs {
  int action_item = 0;
  int optimize_type = 0;
  int scan_level = 0;
  int scan_mode = 0;
};

// What the engine-built probe found: `result` 1 when the boot information was
// read, `engine_built` 1 when it names a drive built by the engine.
struct ProbeOutcome {
  int result = 0;
  int engine_built = 0;
};

// The class by action item and flash settings. `probe` and `micron` are asked
// only where the choice depends on them.
DeviceClass ChooseDeviceClass(const DeviceClassInputs& inputs,
                              const std::function<ProbeOutcome()>& probe,
                              const std::function<bool()>& micron);

// 1 when INQUIRY bytes 40-43 carry the maker tag "VXNT" and byte 44 is '1'.
bool HasStationMakerTag(const UsbDeviceRecord& record);

// Reads 512 bytes of boot information from the port's drive (10 s). Result 1
// when read; `engine_built` becomes 1 when bit 6 of byte 35 is set and bytes
// 17-22 read "BOOTDG", else it keeps its value. 0 without a drive or a read.
int ProbeDGDevice(int port, int* engine_built, platform::Clock& clock);

// 1 when the first five bytes of the port's flash ID (as read at arrival) are
// those of the three flash parts that always take the engine path.
int IsMicronFlashOnPort(std::uint8_t port);

}  // namespace qv::jobs
