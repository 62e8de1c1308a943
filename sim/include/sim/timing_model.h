// A simple timing model of a simulated drive: what its counted work would
// take on real hardware. Flash operations by their typical array times, data
// by the throughput of a USB 2.0 high-speed link. The drive itself never
// waits; the model turns its counters into time afterwards.
#pragma once

#include <chrono>
#include <cstdint>

#include "sim/drive.h"

namespace sim {

struct TimingModel {
  std::chrono::microseconds page_read{60};
  std::chrono::microseconds page_program{800};
  std::chrono::microseconds block_erase{3000};
  // Native (multi-level) access of the sorting firmware; its SLC access takes the
  // page times above.
  std::chrono::microseconds native_page_read{90};
  std::chrono::microseconds native_page_program{2000};
  std::chrono::microseconds per_command{125};  // one bulk-only round trip (a microframe)
  // Effective bulk throughput of USB 2.0 high speed (480 Mbit/s signalling).
  std::uint64_t usb_bytes_per_second = 40'000'000;
  // Sectors of the user space per flash page, for LBA reads and writes.
  std::uint32_t sectors_per_page = 8;
};

struct DeviceTime {
  std::chrono::microseconds flash{0};
  std::chrono::microseconds usb{0};
  std::chrono::microseconds total() const { return flash + usb; }
};

// Flash time: page reads, page programs (also those the LBA sectors take),
// erases, and the sorting firmware's pages and erases by access; USB time: commands
// and the bytes in both directions.
DeviceTime EstimateDeviceTime(const DriveCounters& counters, const TimingModel& model = {});

}  // namespace sim
