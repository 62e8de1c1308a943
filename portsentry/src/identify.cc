/*
 * Reads a drive's identity: the INQUIRY by instance ID, the vendor block by device path or drive
 * letter, and two texts cut from the INQUIRY bytes. The path read goes through IssueScsiCmdBySpti,
 * while the letter read opens the volume itself.
 */
#include "identify.h"

#include <algorithm>
#include <cstring>

#include "platform/format.h"
#include "spti.h"

namespace portsentry {
namespace {

constexpr std::uint8_t kVendorSenseBytes = 24;

// FillScsiStrings: one byte to one character, up to the first zero byte.
void Widen(char16_t* field, std::span<const std::uint8_t> q, std::size_t from, std::size_t count) {
  // The whole field is cleared first, so a shorter text leaves nothing of an earlier one behind
  // it.
  std::memset(field, 0, kPathChars * sizeof(char16_t));
  // Short data ends the text early: with 20 INQUIRY bytes the product string gets at most bytes 16
  // to 19.
  for (std::size_t i = 0; i < count && from + i < q.size() && q[from + i] != 0; ++i)
    field[i] = q[from + i];
}

}  // namespace

int InquireByInstanceId(const DeviceServices& s, std::u16string_view instance_id, Inquiry* out) {
  // The CD-ROM interfaces are tried only when the disk interfaces gave 0.
  return GetInquiryDataByDevInstID(s, instance_id, platform::kGuidDevInterfaceDisk, out) ||
                 GetInquiryDataByDevInstID(s, instance_id, platform::kGuidDevInterfaceCdrom, out)
             ? 1
             : 0;
}

int ReadFlashIDDataByDevicePath(const DeviceServices& s, std::u16string_view path,
                                std::span<std::uint8_t> out, std::uint16_t timeout) {
  if (path.empty()) return 0;
  // Rounded up: 512 bytes give 1 unit, 513 give 2, and an empty span is raised from 0 to 1.
  const std::size_t units = std::max<std::size_t>(1, (out.size() + 511) / 512);
  std::array<std::uint8_t, 10> cdb = VendorReadCdb(static_cast<std::uint8_t>(units));
  SptiCommand c{};
  c.Direction = kSptiDataIn;
  c.CdbLength = static_cast<std::uint8_t>(cdb.size());
  c.Cdb = cdb.data();
  c.DataLength = static_cast<std::uint32_t>(out.size());
  c.Data = out.data();
  return IssueScsiCmdBySpti(s, path, c, nullptr, timeout);
}

int GetFlashIDDataByDriveLetter(const DeviceServices& s, char16_t letter,
                                std::span<std::uint8_t> out) {
  if (s.scsi == nullptr || letter == 0) return 0;
  // Rounded down and wrapped at 128: 1,300 bytes give 2 units, and 66,560 bytes (130 units) give 2
  // as well.
  const std::array<std::uint8_t, 10> cdb =
      VendorReadCdb(static_cast<std::uint8_t>((out.size() / 512) % 128));
  std::unique_ptr<platform::ScsiDevice> device =
      s.scsi->Open(platform::Format(u"\\\\.\\%c:", letter), nullptr);
  if (!device) return 0;
  std::uint8_t sense[kVendorSenseBytes] = {};
  platform::ScsiRequest r;
  r.direction = platform::ScsiDirection::kIn;
  r.cdb = cdb;
  r.data = out;
  r.sense = sense;
  r.timeout_seconds = kVendorReadTimeout;
  return device->Execute(r).outcome == platform::ScsiOutcome::kGood ? 1 : 0;
}

void FillScsiStrings(UsbDeviceRecord& r, std::span<const std::uint8_t> q) {
  Widen(r.SCSICustomerString, q, 8, 8);
  Widen(r.SCSIProductString, q, 16, 16);
}

}  // namespace portsentry
