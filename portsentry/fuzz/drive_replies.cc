// What PortSentry takes from a drive's replies: the INQUIRY data (the maker
// test and the SCSI strings) and the configuration descriptor set. Whatever
// the drive sends, the strings are its bytes up to the first zero within their
// fields, the maker test answers 0 or 1 and says 0 for short data, and the walk
// of a descriptor set keeps at most its endpoint limit, each taken descriptor
// of its own type.
//
// Input: a selector byte, then the reply.
#include <algorithm>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_target.h"
#include "identify.h"
#include "platform/usb.h"
#include "portsentry/common/topology.h"

namespace {

using qv_fuzz::FuzzInput;

// Characters of `field` match bytes [from, from + count) of the reply up to its
// first zero, and the rest of the field is zero.
bool Widened(const char16_t* field, std::span<const std::uint8_t> reply, std::size_t from, std::size_t count) {
  std::size_t i = 0;
  for (; i < count && from + i < reply.size() && reply[from + i] != 0; ++i)
    if (field[i] != reply[from + i]) return false;
  for (; i < static_cast<std::size_t>(kPathChars); ++i)
    if (field[i] != 0) return false;
  return true;
}

void Inquiry(FuzzInput& in) {
  const auto reply = in.Rest();
  for (const auto tags : {portsentry::MakerTags::kStation, portsentry::MakerTags::kNotifier}) {
    const std::int32_t maker = portsentry::DeviceLineCheck(reply, tags);
    QV_FUZZ_CHECK(maker == 0 || maker == 1);
    if (reply.size() < 45) QV_FUZZ_CHECK(maker == 0);
  }
  UsbDeviceRecord record{};
  std::fill(std::begin(record.SCSICustomerString), std::end(record.SCSICustomerString), u'#');
  std::fill(std::begin(record.SCSIProductString), std::end(record.SCSIProductString), u'#');
  portsentry::FillScsiStrings(record, reply);
  QV_FUZZ_CHECK(Widened(record.SCSICustomerString, reply, 8, 8));
  QV_FUZZ_CHECK(Widened(record.SCSIProductString, reply, 16, 16));
}

void Descriptors(FuzzInput& in) {
  UsbDeviceDescriptor device{};
  const std::uint8_t names = in.Byte();
  device.iManufacturer = names & 1;
  device.iProduct = names & 2;
  const auto set = in.Rest();
  const int named = portsentry::HasStringDescriptorIndexes(device, set);
  QV_FUZZ_CHECK(named == 0 || named == 1);
  if (device.iManufacturer || device.iProduct) QV_FUZZ_CHECK(named == 1);
  portsentry::TopologySearch search;
  portsentry::WalkConfigDescriptor(set, search);
  QV_FUZZ_CHECK(search.endpoints.size() <= static_cast<std::size_t>(portsentry::kMaxEndpoints));
  for (const UsbEndpointDescriptor& e : search.endpoints)
    QV_FUZZ_CHECK(e.bDescriptorType == platform::kUsbDescriptorTypeEndpoint && (e.bLength == 7 || e.bLength == 10));
  const auto& c = search.configuration_descriptor;
  QV_FUZZ_CHECK(c.bDescriptorType == 0 || (c.bDescriptorType == platform::kUsbDescriptorTypeConfiguration &&
                                           c.bLength == 9));
  const auto& i = search.interface_descriptor;
  QV_FUZZ_CHECK(i.bDescriptorType == 0 || i.bDescriptorType == platform::kUsbDescriptorTypeInterface);
  if (set.size() < 4) QV_FUZZ_CHECK(c.bDescriptorType == 0 && search.endpoints.empty());
}

}  // namespace

QV_FUZZ_TARGET(drive_replies) {
  FuzzInput in(data, size);
  if (in.Byte() % 2 == 0)
    Inquiry(in);
  else
    Descriptors(in);
  return 0;
}
