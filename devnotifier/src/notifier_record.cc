/*
 * Reads a record's fixed-size text fields and empties slots, first moving out the open device for
 * the caller to close.
 */
#include "devnotifier/notifier_record.h"

#include "platform/text.h"

namespace devnotifier {

std::u16string_view FieldText(const char16_t* field) {
  return platform::FieldText(field, kTextChars);
}

std::unique_ptr<platform::ScsiDevice> ResetSlot(NotifierDeviceRecord& record) {
  std::unique_ptr<platform::ScsiDevice> device = std::move(record.DeviceHandle);
  record = NotifierDeviceRecord{};
  return device;
}

}  // namespace devnotifier
