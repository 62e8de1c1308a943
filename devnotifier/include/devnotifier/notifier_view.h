// What the notifier's window shows, as Qt-free rules: the state of its
// controls for a slot of the table (or for none), and the record dump the
// update writes to the debug output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devnotifier/notifier_record.h"
#include "devnotifier/notifier_texts.h"

namespace devnotifier {

inline constexpr int kPasswordLimit = 16;  // characters the password edit takes

struct NotifierView {
  std::u16string caption, group, enter_password, hint_label, retry_label;
  bool edit_enabled = false;  // the edit is emptied by every update
  std::u16string hint;
  std::u16string button;
  bool button_enabled = false;
  std::u16string retries;
};

// The window for `slot`: the captions and labels of the language; slot 26 or
// more (no drive) a disabled edit, no hint, a disabled "Lock" and no count;
// else the record's hint, its tries left in decimal, and "Lock" with the edit
// disabled while the secure LUN is unlocked, "Unlock" with it enabled while it
// is locked.
NotifierView ViewForSlot(const NotifierTables& tables, std::uint8_t slot, const NotifierTexts& texts);

// The lines of the record dump of slot `slot`, the empty line first.
std::vector<std::u16string> RecordDumpLines(const NotifierDeviceRecord& record, int slot);

}  // namespace devnotifier
