/*
 * Checks the table that holds one device record per port. Entries are placed, read back whole or
 * by path, and cleared, with ports outside the table refused. One test runs a writer thread
 * against a reader to show that an entry is replaced as a unit. The last covers the process-wide
 * pointer, which has to be null again when it ends.
 */
#include "window/ui_device_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace qv::window {
namespace {

std::unique_ptr<UsbDeviceRecord> Record(const std::u16string& id, const std::u16string& path) {
  auto r = std::make_unique<UsbDeviceRecord>();
  ClearDeviceRecord(*r);
  // Stops one unit short of the field, so the zero left by the clearing ends even a text that is
  // too long.
  id.copy(r->InstanceID, kPathChars - 1);
  path.copy(r->DeviceHandle, kPathChars - 1);
  return r;
}

TEST(UIDeviceTableTest, PlaceSetsThePortIndexAndClearEmptiesTheEntry) {
  UIDeviceTable table;
  auto r = Record(u"USB\\VID_1234&PID_5678\\A1", u"\\\\?\\usbstor#a1");
  ASSERT_TRUE(table.Place(5, *r));
  auto out = std::make_unique<UsbDeviceRecord>();
  ASSERT_TRUE(table.Read(5, *out));
  EXPECT_EQ(out->UIPortIndex, 5);
  EXPECT_EQ(std::u16string(out->InstanceID), u"USB\\VID_1234&PID_5678\\A1");
  char16_t id[kPathChars], handle[kPathChars];
  ASSERT_TRUE(table.ReadPaths(5, id, handle));
  EXPECT_EQ(std::u16string(handle), u"\\\\?\\usbstor#a1");
  // Changes the local record only; the table shows it after the next Place.
  r->TopologyPath[0] = u'7';
  ASSERT_TRUE(table.Place(5, *r));
  char16_t one[kPathChars];
  ASSERT_TRUE(table.ReadPath(5, &UsbDeviceRecord::TopologyPath, one));
  EXPECT_EQ(std::u16string(one), u"7");
  ASSERT_TRUE(table.ReadPath(5, &UsbDeviceRecord::DeviceHandle, one));
  EXPECT_EQ(std::u16string(one), u"\\\\?\\usbstor#a1");
  ASSERT_TRUE(table.Clear(5));
  ASSERT_TRUE(table.ReadPaths(5, id, handle));
  EXPECT_EQ(id[0], 0);
  EXPECT_EQ(handle[0], 0);
}

TEST(UIDeviceTableTest, PortsOutsideTheTableAreRefused) {
  UIDeviceTable table;
  auto r = Record(u"X", u"Y");
  EXPECT_FALSE(table.Place(-1, *r));
  EXPECT_FALSE(table.Place(kDeviceTableSlots, *r));
  EXPECT_FALSE(table.Clear(kDeviceTableSlots));
  EXPECT_FALSE(table.Read(kDeviceTableSlots, *r));
  // Null buffers are allowed here because the port must be refused before anything is written.
  EXPECT_FALSE(table.ReadPaths(-1, nullptr, nullptr));
  EXPECT_FALSE(table.ReadPath(kDeviceTableSlots, &UsbDeviceRecord::TopologyPath, nullptr));
}

// A reader never sees the instance ID of one device with the path of another
// while the UI thread replaces the entry.
TEST(UIDeviceTableTest, ReadersSeeWholeEntriesWhileAWriterReplacesThem) {
  UIDeviceTable table;
  auto a = Record(u"USB\\A", u"path-of-A-device");
  auto b = Record(u"USB\\BB", u"B");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      table.Place(3, i % 2 ? *a : *b);
      // Adds empty entries to the mix, the third state the reader accepts.
      if (i % 7 == 0) table.Clear(3);
    }
    done = true;
  });
  int mixed = 0;
  char16_t id[kPathChars], handle[kPathChars];
  while (!done) {
    table.ReadPaths(3, id, handle);
    const std::u16string i(id), h(handle);
    // Both strings must come from the same state: empty, A or B. Any other pairing is a torn read.
    const bool ok = (i.empty() && h.empty()) || (i == u"USB\\A" && h == u"path-of-A-device") ||
                    (i == u"USB\\BB" && h == u"B");
    if (!ok) ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
}

TEST(UIDeviceTableTest, TheProcessWidePointerIsWhatTheWindowSet) {
  EXPECT_EQ(GetUIDeviceTable(), nullptr);
  UIDeviceTable table;
  SetUIDeviceTable(&table);
  EXPECT_EQ(GetUIDeviceTable(), &table);
  // The table is a local, so the pointer must not outlive it.
  SetUIDeviceTable(nullptr);
}

}  // namespace
}  // namespace qv::window
