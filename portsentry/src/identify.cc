#include "identify.h"

#include <array>
#include <cstring>
#include <mutex>

#include "board_port.h"
#include "drive_letters.h"
#include "platform/format.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "spti.h"
#include "topology.h"

namespace portsentry {
namespace {

constexpr std::uint8_t kInquirySenseBytes = 24;
constexpr std::uint32_t kInquiryTimeout = 2;

std::u16string LetterPath(char16_t letter) { return platform::Format(u"\\\\.\\%c:", letter); }

// One data-in command with the identification requests' 24 sense bytes.
platform::ScsiResult ExecuteDataIn(platform::ScsiDevice& device, std::span<const std::uint8_t> cdb,
                                   std::span<std::uint8_t> data, std::uint32_t timeout) {
  std::uint8_t sense[kInquirySenseBytes] = {};
  platform::ScsiRequest r;
  r.direction = platform::ScsiDirection::kIn;
  r.cdb = cdb;
  r.data = data;
  r.sense = sense;
  r.timeout_seconds = timeout;
  return device.Execute(r);
}

// One INQUIRY on an open path. Good: 1. The request's error (or
// kErrorSuccess after a SCSI status other than good) in *error otherwise.
int SendInquiry(platform::ScsiDevice& device, Inquiry* out, std::uint32_t* error) {
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, kInquiryBytes, 0};
  std::uint8_t data[kInquiryBytes] = {};
  const platform::ScsiResult result = ExecuteDataIn(device, cdb, data, kInquiryTimeout);
  *error = result.outcome == platform::ScsiOutcome::kRequestFailed ? result.error
                                                                   : platform::kErrorSuccess;
  if (result.outcome != platform::ScsiOutcome::kGood) return 0;
  std::memcpy(out->data, data, kInquiryBytes);
  out->vx_dev = DeviceLineCheck(out->data);
  return 1;
}

enum class InterfaceResult { kDone, kOpenFailed, kNext };

InterfaceResult InquireInterface(const DeviceServices& s, const std::u16string& path,
                                 Inquiry* out) {
  for (int send = 0; send < kInquirySends; ++send) {
    std::unique_ptr<platform::ScsiDevice> device = s.scsi->Open(path, nullptr);
    if (!device) return InterfaceResult::kOpenFailed;
    std::uint32_t error = 0;
    if (SendInquiry(*device, out, &error)) {
      out->device_path = path;
      return InterfaceResult::kDone;
    }
    if (error != platform::kErrorGenFailure) return InterfaceResult::kNext;
    device.reset();
    s.clock->Sleep(kInquiryRetryWait);
  }
  return InterfaceResult::kNext;
}

}  // namespace

std::int32_t DeviceLineCheck(std::span<const std::uint8_t> q) {
  if (q.size() < 45) return 0;
  auto at = [&](const char* text) { return std::memcmp(q.data() + 40, text, 5) == 0; };
  return at("VXNT1") || at("VXNTZ") || at("DOLVF") || at("MAHUF") ? 1 : 0;
}

int GetInquiryDataByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                              const platform::Guid& interface_class, Inquiry* out) {
  out->vx_dev = 0;
  if (s.nodes == nullptr || s.scsi == nullptr || instance_id.empty()) return 0;
  for (int round = 0; round <= kInquiryEnumerations; ++round) {
    if (round > 0) s.clock->Sleep(kInquiryRetryWait);
    const auto interfaces = s.nodes->PresentInterfaces(interface_class);
    if (!interfaces) return 0;
    for (const platform::DeviceInterface& i : *interfaces) {
      const std::optional<std::u16string> parent = s.nodes->InstanceId(s.nodes->Parent(i.device));
      if (!parent || *parent != instance_id) continue;
      const InterfaceResult r = InquireInterface(s, i.path, out);
      if (r == InterfaceResult::kDone) return 1;
      if (r == InterfaceResult::kOpenFailed) return 0;
    }
  }
  return 0;
}

int InquireByInstanceId(const DeviceServices& s, std::u16string_view instance_id, Inquiry* out) {
  return GetInquiryDataByDevInstID(s, instance_id, platform::kGuidDevInterfaceDisk, out) ||
                 GetInquiryDataByDevInstID(s, instance_id, platform::kGuidDevInterfaceCdrom, out)
             ? 1
             : 0;
}

int GetInquiryDataByDriveLetter(const DeviceServices& s, char16_t letter, Inquiry* out) {
  out->vx_dev = 0;
  if (s.scsi == nullptr || letter == 0) return 0;
  const std::u16string path = LetterPath(letter);
  std::unique_ptr<platform::ScsiDevice> device = s.scsi->Open(path, nullptr);
  std::uint32_t error = 0;
  if (!device || !SendInquiry(*device, out, &error)) return 0;
  out->device_path = path;
  return 1;
}

int ReadFlashIDDataByDevicePath(const DeviceServices& s, std::u16string_view path,
                                std::span<std::uint8_t> out, std::uint16_t timeout) {
  if (path.empty()) return 0;
  const std::size_t units = std::max<std::size_t>(1, (out.size() + 511) / 512);
  std::uint8_t cdb[10] = {
      0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, static_cast<std::uint8_t>(units), 0x00};
  SptiCommand c{};
  c.Direction = kSptiDataIn;
  c.CdbLength = sizeof cdb;
  c.Cdb = cdb;
  c.DataLength = static_cast<std::uint32_t>(out.size());
  c.Data = out.data();
  return IssueScsiCmdBySpti(s, path, c, nullptr, timeout);
}

int GetFlashIDDataByDriveLetter(const DeviceServices& s, char16_t letter,
                                std::span<std::uint8_t> out) {
  if (s.scsi == nullptr || letter == 0) return 0;
  const std::uint8_t cdb[10] = {0xE0, 0x10, 0x06,
                                0x90, 0x00, 0x0E,
                                0x00, 0x00, static_cast<std::uint8_t>((out.size() / 512) % 128),
                                0x00};
  std::unique_ptr<platform::ScsiDevice> device = s.scsi->Open(LetterPath(letter), nullptr);
  if (!device) return 0;
  return ExecuteDataIn(*device, cdb, out, kVendorReadTimeout).outcome ==
                 platform::ScsiOutcome::kGood
             ? 1
             : 0;
}

int GetDriverKeyNameByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                                std::u16string* key) {
  if (s.nodes == nullptr || instance_id.empty()) return 0;
  const platform::DevInst node = s.nodes->Locate(instance_id);
  std::optional<std::u16string> k = node != 0 ? s.nodes->DriverKey(node) : std::nullopt;
  if (!k || k->empty()) return 0;
  *key = k->substr(0, kPathChars - 1);
  return 1;
}

void FillScsiStrings(UsbDeviceRecord& r, std::span<const std::uint8_t> q) {
  auto widen = [&](char16_t* field, std::size_t from, std::size_t count) {
    std::memset(field, 0, kPathChars * sizeof(char16_t));
    for (std::size_t i = 0; i < count && from + i < q.size() && q[from + i] != 0; ++i)
      field[i] = q[from + i];
  };
  widen(r.SCSICustomerString, 8, 8);
  widen(r.SCSIProductString, 16, 16);
}

}  // namespace portsentry
