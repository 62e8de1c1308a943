// The USB hub queries over the sysfs model (sysfs_tree.h): host controllers by
// their interface paths, hubs by their names, per port what the model holds.
// Device and configuration requests are answered from the kernel's copy of the
// descriptors; string requests go to the device itself (a control request on
// its usbfs node), and when that cannot be done are answered from the kernel's
// copies of the strings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/sysfs_tree.h"
#include "platform/usb.h"

namespace platform::linuxdev {

// A standard GET_DESCRIPTOR request to device `devnum` of bus `bus`; the bytes
// it answered, none when the request could not be made or failed.
using UsbControlFn = std::function<std::optional<std::vector<std::uint8_t>>(
    unsigned bus, unsigned devnum, std::uint16_t value, std::uint16_t index,
    std::uint16_t length)>;
// The request through usbfs under the /dev root ("bus/usb/BBB/DDD", opened for
// reading and writing, which the request needs): none without that right.
UsbControlFn UsbfsControl(std::filesystem::path dev_root);

// A string descriptor made from a kernel copy: index 0 gives the language list
// (US English), the device descriptor's string indexes their texts; none for any
// other index.
std::optional<std::vector<std::uint8_t>> KernelStringDescriptor(const UsbNode& device,
                                                                std::uint8_t index);

std::unique_ptr<UsbBus> MakeSysfsUsbBus(SysfsDevices& devices, UsbControlFn control);

}  // namespace platform::linuxdev
