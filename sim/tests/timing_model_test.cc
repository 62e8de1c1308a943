/*
 * Feeds hand-picked drive counters to EstimateDeviceTime and checks the flash and USB shares
 * against sums worked by hand.
 */
#include <gtest/gtest.h>

#include "sim/timing_model.h"

namespace sim {
namespace {

using std::chrono::microseconds;

TEST(TimingModelTest, CountersTurnIntoFlashAndUsbTime) {
  DriveCounters c;
  c.page_reads = 10;
  c.page_writes = 2;
  c.erases = 1;
  c.lba_sectors_read = 9;      // two pages of 8 sectors
  c.lba_sectors_written = 8;   // one page
  c.commands = 4;
  c.bytes_in = 30'000'000;
  c.bytes_out = 10'000'000;    // one second at 40 MB/s
  const DeviceTime t = EstimateDeviceTime(c);
  // LBA sectors join the page counts as whole pages, rounded up: 10 + 2 reads, 2 + 1 writes, one
  // erase.
  EXPECT_EQ(t.flash, microseconds(12 * 60 + 3 * 800 + 3000));
  EXPECT_EQ(t.usb, microseconds(4 * 125 + 1'000'000));
  EXPECT_EQ(t.total(), t.flash + t.usb);
  EXPECT_EQ(EstimateDeviceTime(DriveCounters{}).total(), microseconds(0));
}

}  // namespace
}  // namespace sim
