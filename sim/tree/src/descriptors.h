// The descriptors a simulated hub or device answers: device descriptor,
// configuration descriptor set and string descriptors (USB 2.0, chapter 9).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/usb_descriptors.h"
#include "sim/usb_tree.h"

namespace sim::internal {

inline constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

struct Descriptors {
  UsbDeviceDescriptor device{};
  std::vector<std::uint8_t> configuration;  // the whole set, wTotalLength bytes
  std::vector<std::u16string> strings;      // string index i + 1
  std::uint32_t endpoints = 0;              // pipes opened once configured
};

Descriptors DescriptorsOf(const DeviceSpec& spec);
Descriptors DescriptorsOf(const HubSpec& spec);

// The answer to GET_DESCRIPTOR(wValue, wIndex, wLength); empty when the device
// stalls (no such descriptor).
std::optional<std::vector<std::uint8_t>> AnswerGetDescriptor(const Descriptors& d,
                                                             std::uint16_t value,
                                                             std::uint16_t length);

}  // namespace sim::internal
