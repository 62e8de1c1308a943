// The table of the tree recorded from a Linux kernel under qemu (xHCI and EHCI,
// two chained hubs, four disks: platform/linux/tests/fixtures): the topology
// walk to each disk and its board port. The recorded tree, a simulated board of
// its shape and, in `make test-vm`, the live kernel of that qemu set-up all give
// this one table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "board_port.h"
#include "platform/device_naming.h"
#include "platform/text.h"
#include "topology.h"

namespace portsentry {

struct RecordedDrive {
  const char16_t* serial;
  const char16_t* path;
  std::uint8_t speed;        // of the newest connection query
  std::uint32_t connection;  // its port on its hub, 1-based
  const char16_t* hub;       // its hub's path
  // On a 16-port board of general hubs, ordered 0-0, 0-0-0, 0-0-0-1, 1-0 with
  // 8, 7 (one port holds a hub), 8 and 6 ports: bases 0, 8, 15 and 23 (mod 16).
  std::uint8_t ui_port;
};

// The recorded drives: two behind a chain of full-speed hubs on the xHCI, one
// on its SuperSpeed port 2, one on the EHCI.
inline const RecordedDrive kRecordedDrives[] = {
    {u"QV0000000001", u"0-0-0-0", 1, 1, u"0-0-0", 8},
    {u"QV0000000002", u"0-0-0-1-0", 1, 1, u"0-0-0-1", 15},
    {u"QV0000000003", u"0-0-1", 3, 2, u"0-0", 1},
    {u"QV0000000004", u"1-0-0", 2, 1, u"1-0", 7},
};
// Every hub of the tree, in the walk's order: chain paths, ports, speed.
struct RecordedHub {
  const char16_t* path;
  std::uint8_t ports;
  std::uint8_t speed;
};
inline const RecordedHub kRecordedChain[] = {
    {u"0-0", 8, 255}, {u"0-0-0", 8, 1}, {u"0-0-0-1", 8, 1}, {u"1-0", 6, 255}};

inline std::u16string ChainText(const char16_t* text) {
  return std::u16string(platform::FieldText(text, kPathChars));
}

// Walks to each recorded drive through `s` and maps the records onto a
// 16-port board, the others as the shared slots.
inline void ExpectTheRecordedTable(const DeviceServices& s) {
  constexpr std::size_t kCount = std::size(kRecordedDrives);
  auto records = std::make_unique<UsbDeviceRecord[]>(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    const RecordedDrive& d = kRecordedDrives[i];
    SCOPED_TRACE(platform::ToUtf8(d.path));
    TopologySearch search;
    search.target_instance_id = platform::naming::UsbInstanceId(0x46F4, 0x0001, d.serial);
    const platform::DevInst node = s.nodes->Locate(search.target_instance_id);
    ASSERT_NE(node, 0u);
    search.target_driver_key = s.nodes->DriverKey(node).value_or(u"");
    search.get_descriptors = true;
    EnumerateHostControllers(s, search);
    ASSERT_TRUE(search.found);
    EXPECT_EQ(search.topology_path, d.path);
    EXPECT_EQ(search.devinst, node);
    EXPECT_EQ(search.connection_info.Speed, d.speed);
    EXPECT_EQ(search.connection_info.ConnectionIndex, d.connection);
    EXPECT_EQ(search.vid, 0x46F4);
    EXPECT_EQ(search.pid, 0x0001);
    EXPECT_EQ(search.usb_customer_string, u"QEMU");
    EXPECT_EQ(search.usb_product_string, u"QEMU USB HARDDRIVE");
    EXPECT_EQ(search.serial_number_string, d.serial);
    EXPECT_EQ(search.interface_descriptor.bInterfaceClass, 8);
    EXPECT_EQ(search.endpoints.size(), 2u);
    ASSERT_EQ(search.hub_chain.size(), std::size(kRecordedChain));
    for (std::size_t h = 0; h < std::size(kRecordedChain); ++h) {
      EXPECT_EQ(ChainText(search.hub_chain[h].TopologyPath), kRecordedChain[h].path) << h;
      EXPECT_EQ(search.hub_chain[h].NumberOfPorts, kRecordedChain[h].ports) << h;
      EXPECT_EQ(search.hub_chain[h].Speed, kRecordedChain[h].speed) << h;
      if (std::u16string_view(kRecordedChain[h].path) == d.hub)
        EXPECT_EQ(search.hub_name, ChainText(search.hub_chain[h].HubName));
    }
    ClearDeviceRecord(records[i]);
    platform::CopyToField(records[i].InstanceID, kPathChars, search.target_instance_id);
    CopyTopologyToRecord(records[i], search);
    DerivePortIndexes(records[i]);
  }
  SharedDeviceTableHeader header{};
  header.PortsPerBoard = 16;
  for (std::size_t i = 0; i < kCount; ++i) {
    BoardPortMapper(records[i], &header, std::span<UsbDeviceRecord>(records.get(), kCount));
    EXPECT_EQ(records[i].ConnectType, GENERAL_HUB) << i;
  }
  for (std::size_t i = 0; i < kCount; ++i)
    EXPECT_EQ(records[i].UIPortIndex, kRecordedDrives[i].ui_port) << platform::ToUtf8(kRecordedDrives[i].path);
}

}  // namespace portsentry
