/*
 * Finds a USB device's drive letters by asking each present letter for its owner, and ejects a
 * medium through one storage handle in the order lock, dismount, allow removal, eject, close.
 */
#include "drive_letters.h"

#include <optional>
#include <string>

#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/text.h"
#include "shared/device_table.h"

namespace portsentry {
int GetDriverLetterByDeviceInstanceID(const DeviceServices& s, std::u16string_view instance_id,
                                      char16_t* letters) {
  if (letters == nullptr || s.volumes == nullptr) return 0;
  const std::uint32_t mask = s.volumes->LogicalDrives();
  int found = 0;
  for (int i = 0; i < 26 && found < kMaxDeviceLetters; ++i) {
    // Bit 0 stands for A:, so a mask of 0x14 (bits 2 and 4) asks for the owners of C: and E: only.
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
  // A volume still mounted keeps its medium: an eject under it would lose the
  // data the system holds for it.
  if (!h->DismountVolume()) {
    h->Close();
    platform::OutputDebugText(
        platform::Format(u"[EjectUSBDevice].Dismount volume FAIL(%s) !!\n", device_path));
    return 0;
  }
  h->SetMediaRemoval(false);
  const bool ejected = h->EjectMedia();
  // Closed before the eject result is looked at, so both outcomes release the handle; a failed
  // close alone also gives 0.
  const bool closed = h->Close();
  if (!ejected) {
    platform::OutputDebugText(
        platform::Format(u"[EjectUSBDevice].Eject media FAIL(%s) !!\n", device_path));
    return 0;
  }
  return closed ? 1 : 0;
}

}  // namespace portsentry
