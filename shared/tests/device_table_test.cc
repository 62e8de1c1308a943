// Record layouts against the byte offsets of the shared device table's format.
#include "shared/device_table.h"
#include "shared/show_msg_to_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Expect {
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
};

// Checks the expected bytes and that every other byte is zero.
void CheckBytes(const void* base, std::size_t size, const std::vector<Expect>& expected) {
  const auto* p = static_cast<const std::uint8_t*>(base);
  // Marks the bytes named by a run, so that the second pass demands zero only from the rest.
  // Offsets are not checked against size, so each run has to end inside the object.
  std::vector<bool> covered(size, false);
  for (const Expect& e : expected) {
    for (std::size_t i = 0; i < e.bytes.size(); ++i) {
      EXPECT_EQ(p[e.offset + i], e.bytes[i]) << "offset " << e.offset + i;
      covered[e.offset + i] = true;
    }
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (covered[i]) continue;
    EXPECT_EQ(p[i], 0) << "stray byte at offset " << i;
  }
}

// The flags take four bytes each, so a value of 1 is expected as 1, 0, 0, 0. PortsPerBoard is
// listed as one byte at 20; the bytes from 21 to 23 are still checked, as part of the zero
// remainder. 0x01020304 shows the byte order: 4, 3, 2, 1.
TEST(SharedDeviceTableHeader, FieldsLandAtTheirOffsetsLittleEndian) {
  SharedDeviceTableHeader h{};
  h.hNotifyWnd = 0x00010010;
  h.bTarnwellCustom_2x4Hub = 1;
  h.bGetDescOnDevArrival = 2;
  h.bOnlyScanVXDev = 3;
  h.ReverseSortingBoardPortIndex = 4;
  h.PortsPerBoard = 32;
  h.bNoSerialSortingBoard = 0x01020304;
  CheckBytes(&h, sizeof h,
             {{0, {0x10, 0x00, 0x01, 0x00}},
              {4, {1, 0, 0, 0}},
              {8, {2, 0, 0, 0}},
              {12, {3, 0, 0, 0}},
              {16, {4, 0, 0, 0}},
              {20, {32}},
              {24, {4, 3, 2, 1}}});
}

// Writing TopologyPath[1] rather than [0] checks the size of a unit too: offset 522 is the start
// at 520 plus one two-byte character. The descriptor starts at 1042 and keeps the standard USB
// layout, so idVendor is 8 bytes in, at 1050, and idProduct 10 bytes in, at 1052.
TEST(HubChainEntry, FieldsLandAtTheirOffsets) {
  HubChainEntry e{};
  e.HubName[0] = u'H';
  e.TopologyPath[1] = u'-';
  e.NumberOfPorts = 4;
  e.Speed = 255;
  e.DeviceDescriptor.bLength = 18;
  e.DeviceDescriptor.idVendor = 0x05E3;
  e.DeviceDescriptor.idProduct = 0x0608;
  CheckBytes(&e, sizeof e,
             {{0, {'H', 0}},
              {522, {'-', 0}},
              {1040, {4}},
              {1041, {255}},
              {1042, {18}},
              {1050, {0xE3, 0x05}},
              {1052, {0x08, 0x06}}});
}

TEST(UsbDeviceRecord, FieldsLandAtTheirOffsets) {
  auto r = std::make_unique<UsbDeviceRecord>();
  // Clears padding as well, since CheckBytes expects zero in every byte that is not listed.
  std::memset(r.get(), 0, sizeof *r);
  r->InstanceID[0] = u'U';
  r->DriverKeyName[1] = u'{';
  // The last index of an array checks the stride of the ones before it: each volume name takes 520
  // bytes, so Volume[2] at 2080 puts Volume[0] at 1040.
  r->Volume[2][0] = u'\\';
  r->tchDriveLetter[1] = u'E';
  r->TotalBytes[1] = 0x0000000123456789ull;
  r->FreeBytes[2] = 0xFF;
  r->TotalCluster[0] = 0x11223344;
  r->FreeCluster[2] = 7;
  r->VolumeLabel[1][0] = u'L';
  r->SerialNumber[2] = 0xA1B2C3D4;
  r->FileSystem[0][0] = u'F';
  r->DeviceHandle[0] = u'\\';
  r->InquiryData[8] = 'V';
  r->FlashID[0] = 0x98;
  // Byte 511 is expected at 6891, which puts the start of VendorBlock at 6380, the same offset as
  // FlashID[0]. The two overlap, so a write to the start of one changes the other.
  r->VendorBlock[511] = 0x5A;
  r->VXDev = 1;
  r->DevInst = 0x1234;
  r->ConnectionInfo.ConnectionIndex = 3;
  r->ConnectionInfo.DeviceDescriptor.bLength = 18;
  r->ConnectionInfo.Speed = UsbHighSpeed;
  r->ConnectionInfo.DeviceAddress = 0x0102;
  r->ConnectionInfo.ConnectionStatus = 1;
  r->DeviceDescriptor.idVendor = 0x13FE;
  // The configuration descriptor starts at 6954 and has 9 bytes, so the interface descriptor
  // starts at the odd offset 6963 and its class byte, 5 bytes in, is at 6968. Padding between the
  // descriptors would move every later field.
  r->ConfigurationDescriptor.MaxPower = 50;
  r->InterfaceDescriptor.bInterfaceClass = 8;
  r->EndpointDescriptor.wMaxPacketSize = 0x0200;
  r->TopologyPath[0] = u'0';
  r->ParentHubName[0] = u'P';
  r->HubName[0] = u'N';
  r->HubSerial[0] = u'S';
  r->ConnectType = GENERAL_HUB;
  r->TotalNumberOfHub = 32;
  r->HubChain[1].TopologyPath[0] = u'1';
  // Entries are 1060 bytes apart and the chain starts at 9282, so the speed of entry 31 is at 9282
  // + 31 * 1060 + 1041 = 43183. The chain of 32 ends at 43202, where UIPortIndex follows.
  r->HubChain[31].Speed = 3;
  r->HubChain[31].DeviceDescriptor.idProduct = 0xABCD;
  r->UIPortIndex = 31;
  r->VID = 0x13FE;
  r->PID = 0x6300;
  r->USBCustomerString[0] = u'C';
  r->USBProductString[0] = u'R';
  r->SerialNumberString[0] = u'#';
  r->MaxPower = 100;
  r->SCSICustomerString[0] = u'v';
  r->SCSIProductString[0] = u'p';
  r->HubPortIndex = 2;
  r->DevicePortIndex = 3;
  CheckBytes(r.get(), sizeof *r,
             {{0, {'U', 0}},
              {522, {'{', 0}},
              {2080, {'\\', 0}},
              {2602, {'E', 0}},
              {2616, {0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0}},
              {2648, {0xFF}},
              {2656, {0x44, 0x33, 0x22, 0x11}},
              {2676, {7}},
              {3200, {'L', 0}},
              {4248, {0xD4, 0xC3, 0xB2, 0xA1}},
              {4252, {'F', 0}},
              {5812, {'\\', 0}},
              {6340, {'V'}},
              {6380, {0x98}},
              {6891, {0x5A}},
              {6892, {1, 0, 0, 0}},
              {6896, {0x34, 0x12}},
              {6900, {3}},
              {6904, {18}},
              {6923, {2}},
              {6926, {0x02, 0x01}},
              {6932, {1}},
              {6944, {0xFE, 0x13}},
              {6962, {50}},
              {6968, {8}},
              {6976, {0x00, 0x02}},
              {7196, {'0', 0}},
              {7716, {'P', 0}},
              {8236, {'N', 0}},
              {8756, {'S', 0}},
              {9276, {3, 0, 0, 0}},
              {9280, {32}},
              {10862, {'1', 0}},
              {43183, {3}},
              {43194, {0xCD, 0xAB}},
              {43202, {31}},
              {43204, {0xFE, 0x13}},
              {43206, {0x00, 0x63}},
              {43208, {'C', 0}},
              {43728, {'R', 0}},
              {44248, {'#', 0}},
              {44768, {100}},
              {44770, {'v', 0}},
              {45290, {'p', 0}},
              {45810, {2}},
              {45811, {3}}});
}

// Slot n starts at 32 + n * 45816: slot 5 at 229112 and slot 63 at 2886440. With 64 slots the
// table has 32 + 64 * 45816 = 2932256 bytes, so a change of the record size moves every slot after
// the first.
TEST(UsbDeviceRecord, SlotsFollowTheHeaderAt45816ByteSteps) {
  auto t = std::make_unique<SharedDeviceTable>();
  const auto* base = reinterpret_cast<const std::uint8_t*>(t.get());
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&t->Slot[0]) - base, 32);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&t->Slot[5]) - base, 229112);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&t->Slot[63].DevicePortIndex) - base,
            2886440 + 45811);
  EXPECT_EQ(sizeof(SharedDeviceTable), 2932256u);
}

TEST(UsbDeviceRecord, ClearingLeavesOnlyTheNoPortMark) {
  auto r = std::make_unique<UsbDeviceRecord>();
  // Filled with a non-zero pattern, so a byte that ClearDeviceRecord left out would be reported as
  // stray.
  std::memset(r.get(), 0xA5, sizeof *r);
  ClearDeviceRecord(*r);
  CheckBytes(r.get(), sizeof *r, {{43202, {255}}});
  EXPECT_TRUE(IsFreeSlot(*r));
}

TEST(UsbDeviceRecord, FreeMeansAnEmptyInstanceIdWhateverElseItHolds) {
  auto r = std::make_unique<UsbDeviceRecord>();
  std::memset(r.get(), 0xA5, sizeof *r);
  EXPECT_FALSE(IsFreeSlot(*r));
  // Only the first character is cleared; the rest of the ID and of the record keep the pattern,
  // and the slot still counts as free.
  r->InstanceID[0] = 0;
  EXPECT_TRUE(IsFreeSlot(*r));
  ResetSlotPlacement(*r);
  EXPECT_EQ(r->UIPortIndex, kNoUIPort);
  EXPECT_EQ(r->ConnectType, 0);
}

}  // namespace
