/*
 * Turns one slot's record into text for people. ViewForSlot builds what the window shows for a
 * slot, and RecordDumpLines builds the lines of a full dump of a record, with the small helpers
 * above them supplying names and formatted bytes. Both read the record they are given and return
 * new strings, so nothing in the result points back into the table. No lock is taken here, so the
 * caller has to keep the record from changing during the call.
 */
#include "devnotifier/notifier_view.h"

#include "platform/format.h"
#include "platform/text.h"

namespace devnotifier {
namespace {

using platform::Format;

std::u16string Text(const char16_t* field) { return std::u16string(FieldText(field)); }

// Any value other than 0 and 1 reads as GENERAL_HUB, including the 2 that a fresh or reset slot
// holds.
const char16_t* ConnectTypeName(std::int32_t type) {
  switch (type) {
    case 0: return u"SORTING_BOARD";
    case 1: return u"DEMO_BOARD";
    default: return u"GENERAL_HUB";
  }
}

const char16_t* SpeedName(std::uint8_t speed) {
  switch (speed) {
    case 0: return u"Low Speed";
    case 1: return u"Full Speed";
    case 2: return u"High Speed";
    case 3: return u"Super Speed";
    default: return u"Unknown Speed";
  }
}

// The offset is both printed and used as the index, unchecked, so it must lie inside InquiryData.
// Offset 40 holding 0x5A gives "Offset/Value(0x28/0x5A)".
std::u16string OffsetValue(const NotifierDeviceRecord& r, int offset) {
  return Format(u"Offset/Value(0x%02X/0x%02X)", offset, r.InquiryData[offset]);
}

std::u16string InquiryLine(const NotifierDeviceRecord& r, int slot) {
  std::u16string line = Format(u"### Inquiry Data[%d] = ", slot);
  if (r.VXDev != 0) {
    // With VXDev set, bytes 40 to 43 are shown as characters and byte 44 stays in hex. Widening
    // each byte to char16_t hands %c a character.
    for (int offset = 40; offset <= 43; ++offset)
      line += Format(u"Offset/Value(0x%02X/\"%c\"), ", offset, char16_t{r.InquiryData[offset]});
    line += OffsetValue(r, 44);
  } else {
    const int offsets[] = {1, 40, 41, 42, 43, 44};
    // The separator goes in front of each item but the first, so the list has no trailing comma.
    for (int i = 0; i < 6; ++i) line += (i ? u", " : u"") + OffsetValue(r, offsets[i]);
  }
  return line + u"\n";
}

}  // namespace

NotifierView ViewForSlot(const NotifierTables& tables, std::uint8_t slot, const NotifierTexts& texts) {
  NotifierView v;
  v.caption = texts[kTextCaption];
  v.group = texts[kTextSecurityInformation];
  v.enter_password = texts[kTextEnterPassword];
  v.hint_label = texts[kTextPasswordHint];
  v.retry_label = texts[kTextRetryCountRemains];
  v.button = texts[kTextLock];
  // A slot outside the table gets the fixed texts with the Lock caption; hint, retries and the
  // enabled flags keep their NotifierView defaults.
  if (slot >= kNotifierSlots) return v;
  const NotifierDeviceRecord& r = tables.NotifierDeviceTable[slot];
  v.hint = std::u16string(platform::FieldText(r.PasswordHint, kHintChars + 1));
  // Bit 0 of LockState means unlocked. The button then offers Lock and the password field is
  // disabled, because locking sends no password.
  const bool unlocked = (r.LockState & 0x01) != 0;
  v.button = texts[unlocked ? kTextLock : kTextUnlock];
  v.edit_enabled = !unlocked;
  v.button_enabled = true;
  v.retries = Format(u"%d", r.RetryCount);
  return v;
}

std::vector<std::u16string> RecordDumpLines(const NotifierDeviceRecord& r, int slot) {
  std::vector<std::u16string> lines = {
      u"\n",
      Format(u"### InstanceID[%d](%s)\n", slot, Text(r.InstanceID)),
      Format(u"### DriverKeyName[%d](%s)\n", slot, Text(r.DriverKeyName)),
      Format(u"### TopologyPath[%d](%s)\n", slot, Text(r.TopologyPath)),
      Format(u"### ParentHubName[%d](%s)\n", slot, Text(r.ParentHubName)),
      Format(u"### HubName[%d](%s)\n", slot, Text(r.HubName)),
      Format(u"### TotalNumberOfHub[%d](%d)\n", slot, r.TotalNumberOfHub),
      Format(u"### HubSerial[%d](%s)\n", slot, Text(r.HubSerial)),
      Format(u"### HubPortIndex[%d] = %d\n", slot, r.HubPortIndex),
      Format(u"### Device Port Index[%d] = %d\n", slot, r.DevicePortIndex),
      Format(u"### Connect Type[%d] = %s\n", slot, std::u16string(ConnectTypeName(r.ConnectType))),
      Format(u"### UI Port Index[%d] = %d\n", slot, r.UIPortIndex),
      Format(u"### DevInst[%d] = %d\n", slot, r.DevInst),
      Format(u"### Current Working Speed[%d] = %s\n", slot, std::u16string(SpeedName(r.CurrentWorkingSpeed))),
      Format(u"### VXDev[%d](%s)\n", slot, std::u16string(r.VXDev == 1 ? u"TRUE" : u"FALSE")),
      InquiryLine(r, slot),
  };
  if (r.VXDev != 0)
    lines.push_back(Format(u"### FlashID[%d] = (%02X, %02X, %02X, %02X, %02X, %02X)\n", slot, r.FlashID[0],
                           r.FlashID[1], r.FlashID[2], r.FlashID[3], r.FlashID[4], r.FlashID[5]));
  for (int t = 0; t < kNotifierVolumes; ++t) {
    // An entry with no name is skipped, but t stays the table index, so the printed volume numbers
    // can have gaps.
    if (r.VolumeName[t][0] == 0) continue;
    lines.push_back(Format(u"###\t  volume[%d] = %s, tchDriveLetter[%d] = %c(%ldMB/%ldMB)\n", t,
                           Text(r.VolumeName[t]), t, r.tchDriveLetter[t], r.TotalMB[t], r.FreeMB[t]));
  }
  return lines;
}

}  // namespace devnotifier
