/*
 * Decides between the two device classes from the job settings, and reads the drive facts that
 * decision can depend on. The choice gets those facts through callbacks, so a branch settled by
 * settings alone causes no drive access. The two checks that take a port find its drive through
 * the UI device table and answer 0 when the table gives them no entry.
 */
#include "jobs/device_choice.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "device/flash_geometry.h"
#include "device/port_commands.h"
#include "jobs/port_globals.h"
#include "shared/device_table.h"
#include "window/ui_device_table.h"

namespace qv::jobs {
namespace {

constexpr std::uint16_t kProbeBytes = 512;
constexpr std::uint16_t kProbeTimeoutS = 10;

bool IsEngineDrive(const ProbeOutcome& p) { return p.result == 1 && p.engine_built == 1; }

}  // namespace

DeviceClass ChooseDeviceClass(const DeviceClassInputs& in,
                              const std::function<ProbeOutcome()>& probe,
                              const std::function<bool()>& micron) {
  switch (in.action_item) {
    case 0:
      if (in.optimize_type == 2) {
        // A failed probe ends in the engine-driven class here, whereas the other probing branches
        // fall back to the station class. micron() is asked only after a good probe that found no
        // engine-built drive.
        const ProbeOutcome p = probe();
        return (p.result == 1 && p.engine_built == 0 && !micron()) ? DeviceClass::kStation
                                                                    : DeviceClass::kEngineDriven;
      }
      if (in.optimize_type == 3) return DeviceClass::kEngineDriven;
      if (in.scan_level == 0)
        return IsEngineDrive(probe()) ? DeviceClass::kEngineDriven : DeviceClass::kStation;
      return in.scan_mode != 0 ? DeviceClass::kEngineDriven : DeviceClass::kStation;
    case 1:
    case 3:
      return IsEngineDrive(probe()) ? DeviceClass::kEngineDriven : DeviceClass::kStation;
    default:
      return DeviceClass::kStation;
  }
}

bool HasStationMakerTag(const UsbDeviceRecord& record) {
  return std::memcmp(record.InquiryData + 40, "VXNT", 4) == 0 && record.InquiryData[44] == '1';
}

int ProbeDGDevice(int port, int* engine_built, platform::Clock& clock) {
  const window::UIDeviceTable* table = window::GetUIDeviceTable();
  std::vector<char16_t> instance(kPathChars), path(kPathChars);
  if (!table || !table->ReadPaths(port, instance.data(), path.data()) || instance[0] == 0)
    return 0;
  std::array<std::uint8_t, kProbeBytes> boot;
  boot.fill(0xFF);
  if (!device::UstorGetBootInfo(clock, boot, kProbeBytes, port, kProbeTimeoutS)) return 0;
  // The caller must preset engine_built to 0, because a drive without the tag leaves it as it was
  // while the result is still 1.
  if ((boot[35] & 0x40) != 0 && std::memcmp(boot.data() + 17, "BOOTDG", 6) == 0 && engine_built)
    *engine_built = 1;
  return 1;
}

int IsMicronFlashOnPort(std::uint8_t port) {
  const window::UIDeviceTable* table = window::GetUIDeviceTable();
  auto record = std::make_unique<UsbDeviceRecord>();
  if (port >= kBoardPorts || !table || !table->Read(port, *record)) return 0;
  std::array<std::uint8_t, device::kIdPageBytes> page;
  page.fill(0xFF);
  std::copy_n(record->VendorBlock, 16, page.begin());  // CE 0's entry
  return device::IsMicronFlashID(page) ? 1 : 0;
}

}  // namespace qv::jobs
