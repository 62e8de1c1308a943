// Steps shared by the arrival and the refresh flows of the detector.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "device_services.h"
#include "device_tables.h"
#include "identify.h"
#include "platform/clock.h"
#include "portsentry/common/stoppable_clock.h"

namespace portsentry {

// What the INQUIRY and the vendor read of one device gave.
struct Identity {
  bool ok = false;
  Inquiry inquiry;
  std::uint8_t vendor_block[kVendorBlockBytes] = {};
};

std::u16string SlotText(const char16_t* field);
std::span<UsbDeviceRecord> SharedSlots(SharedDeviceTable* table);
// Sets every local slot that holds the ID to zero bytes. mu held.
void ZeroSlotsOf(DeviceTables& tables, std::u16string_view instance_id);
// INQUIRY by instance ID (disk, then CD-ROM interfaces).
Identity Identify(const DeviceServices& s, const std::u16string& instance_id);
// The identification block of a maker's drive, when it has a device path.
void ReadVendorBlock(const DeviceServices& s, Identity& identity);
// VXDev, device path, SCSI strings, INQUIRY data and vendor block into a
// record.
void StoreIdentity(UsbDeviceRecord& r, const Identity& identity);
// Port indexes from the path, then the board port mapper. mu held.
void PlaceOnBoard(DeviceTables& tables, UsbDeviceRecord& r);

}  // namespace portsentry
