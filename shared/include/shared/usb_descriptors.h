// USB standard descriptors as they appear on the wire (USB 2.0, chapter 9):
// packed, little-endian multi-byte fields.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// All four records are packed, so the bytes of a descriptor can be copied straight onto them.
// Inserting or resizing a field shifts what follows, and the assertions at the end then stop the
// build.
struct UsbDeviceDescriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  // Binary-coded decimal, so 0x0210 stands for release 2.10.
  std::uint16_t bcdUSB;
  std::uint8_t bDeviceClass;
  std::uint8_t bDeviceSubClass;
  std::uint8_t bDeviceProtocol;
  std::uint8_t bMaxPacketSize0;
  std::uint16_t idVendor;
  std::uint16_t idProduct;
  std::uint16_t bcdDevice;
  std::uint8_t iManufacturer;
  std::uint8_t iProduct;
  std::uint8_t iSerialNumber;
  std::uint8_t bNumConfigurations;
};

struct UsbConfigurationDescriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  // Counts this record plus the interface, endpoint and other descriptors returned with it, so it
  // is normally larger than bLength.
  std::uint16_t wTotalLength;
  std::uint8_t bNumInterfaces;
  std::uint8_t bConfigurationValue;
  std::uint8_t iConfiguration;
  std::uint8_t bmAttributes;
  // In units of 2 mA under USB 2.0, so 50 means 100 mA.
  std::uint8_t MaxPower;
};

struct UsbInterfaceDescriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint8_t bInterfaceNumber;
  std::uint8_t bAlternateSetting;
  std::uint8_t bNumEndpoints;
  std::uint8_t bInterfaceClass;
  std::uint8_t bInterfaceSubClass;
  std::uint8_t bInterfaceProtocol;
  std::uint8_t iInterface;
};

struct UsbEndpointDescriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  // Bit 7 gives the direction and the low four bits the endpoint number, so 0x81 is IN endpoint 1.
  std::uint8_t bEndpointAddress;
  std::uint8_t bmAttributes;
  std::uint16_t wMaxPacketSize;
  std::uint8_t bInterval;
};

#pragma pack(pop)

static_assert(sizeof(UsbDeviceDescriptor) == 18);
static_assert(offsetof(UsbDeviceDescriptor, bcdUSB) == 2);
static_assert(offsetof(UsbDeviceDescriptor, idVendor) == 8);
static_assert(offsetof(UsbDeviceDescriptor, idProduct) == 10);
static_assert(offsetof(UsbDeviceDescriptor, bcdDevice) == 12);
static_assert(offsetof(UsbDeviceDescriptor, bNumConfigurations) == 17);
// Without the packing this size would be 10, because the 16-bit field would pad the record to an
// even length.
static_assert(sizeof(UsbConfigurationDescriptor) == 9);
static_assert(offsetof(UsbConfigurationDescriptor, wTotalLength) == 2);
static_assert(offsetof(UsbConfigurationDescriptor, MaxPower) == 8);
static_assert(sizeof(UsbInterfaceDescriptor) == 9);
static_assert(offsetof(UsbInterfaceDescriptor, iInterface) == 8);
// Six bytes precede bInterval, and natural alignment would round the total of 7 up to 8.
static_assert(sizeof(UsbEndpointDescriptor) == 7);
static_assert(offsetof(UsbEndpointDescriptor, wMaxPacketSize) == 4);
static_assert(offsetof(UsbEndpointDescriptor, bInterval) == 6);
