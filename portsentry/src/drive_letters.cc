#include "drive_letters.h"

#include <optional>
#include <string>

#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/text.h"
#include "shared/device_table.h"

namespace portsentry {
namespace {

constexpr std::size_t kMaxInterfaceDetailBytes = 1024;

char16_t Upper(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  return letter >= u'A' && letter <= u'Z' ? letter : 0;
}

std::optional<platform::StorageDeviceNumber> DeviceNumberOf(platform::Volumes& volumes,
                                                            std::u16string_view path) {
  std::unique_ptr<platform::StorageHandle> h =
      volumes.OpenStorage(path, platform::StorageAccess::kNone, nullptr);
  if (!h) return std::nullopt;
  return h->DeviceNumber();
}

// The interface class the drive type of a letter is searched in; null for none.
const platform::Guid* InterfaceClassOf(platform::DriveType type) {
  switch (type) {
    case platform::DriveType::kRemovable:
    case platform::DriveType::kFixed:
      return &platform::kGuidDevInterfaceDisk;
    case platform::DriveType::kCdrom:
      return &platform::kGuidDevInterfaceCdrom;
    default:
      return nullptr;
  }
}

}  // namespace

int GetDevInstIDByDrvLetter(const DeviceServices& s, char16_t letter, char16_t* instance_id) {
  letter = Upper(letter);
  if (letter == 0 || instance_id == nullptr || s.volumes == nullptr || s.nodes == nullptr) return 0;
  const std::optional<platform::StorageDeviceNumber> drive =
      DeviceNumberOf(*s.volumes, platform::Format(u"\\\\.\\%c:", letter));
  if (!drive) return 0;
  const platform::Guid* class_guid = InterfaceClassOf(s.volumes->GetDriveType(letter));
  if (class_guid == nullptr) return 0;
  const auto interfaces = s.nodes->PresentInterfaces(*class_guid);
  if (!interfaces) return 0;
  for (const platform::DeviceInterface& i : *interfaces) {
    if (platform::InterfaceDetailBytes(i.path) > kMaxInterfaceDetailBytes) continue;
    const platform::DevInst parent = s.nodes->Parent(i.device);
    if (parent == 0) continue;
    const auto number = DeviceNumberOf(*s.volumes, i.path);
    if (!number || number->device_number != drive->device_number) continue;
    const std::optional<std::u16string> id = s.nodes->InstanceId(parent);
    if (!id) continue;
    platform::CopyToField(instance_id, kPathChars, *id);
    return 1;
  }
  return 0;
}

int GetDriverLetterByDeviceInstanceID(const DeviceServices& s, std::u16string_view instance_id,
                                      char16_t* letters) {
  if (letters == nullptr || s.volumes == nullptr) return 0;
  const std::uint32_t mask = s.volumes->LogicalDrives();
  int found = 0;
  for (int i = 0; i < 26 && found < kMaxDeviceLetters; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const char16_t letter = static_cast<char16_t>(u'A' + i);
    char16_t owner[kPathChars] = {};
    if (GetDevInstIDByDrvLetter(s, letter, owner) == 1 &&
        platform::FieldText(owner, kPathChars) == instance_id)
      letters[found++] = letter;
  }
  return found > 0 ? 1 : 0;
}

int EjectUSBDevice(const DeviceServices& s, std::u16string_view device_path) {
  if (s.volumes == nullptr) return -1;
  std::unique_ptr<platform::StorageHandle> h =
      s.volumes->OpenStorage(device_path, platform::StorageAccess::kReadWrite, nullptr);
  if (!h) return -1;
  h->LockVolume();
  h->DismountVolume();
  h->SetMediaRemoval(false);
  const bool ejected = h->EjectMedia();
  const bool closed = h->Close();
  if (!ejected) {
    platform::OutputDebugText(
        platform::Format(u"[EjectUSBDevice].Eject media FAIL(%s) !!\n", device_path));
    return 0;
  }
  return closed ? 1 : 0;
}

}  // namespace portsentry
