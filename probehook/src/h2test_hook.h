// The capacity-test tool's hook: on every window that becomes active it serves
// the tool's folder dialog (the host's folder, then the size or whole-space
// choice and the start in the main window), records the main and progress
// windows with their controls in the shared record, and closes the tool's
// message windows.
#pragma once

#include <array>
#include <string>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "probehook/h2test_share.h"

namespace probehook {

// How long each wait of a rule lasts at most (for a parent, a readable title or
// a control): checks 1 ms apart. Past it the rule is given up with a trace line.
inline constexpr int kWaitChecks = 5000;

// The folder dialog's titles: English, traditional and simplified Chinese (the
// last converted from its code-page-936 bytes on first use).
const std::array<std::u16string, 3>& FolderDialogTitles();

// Looks at a window about to be activated and applies the first rule that
// fits: folder dialog, main window, progress window; every other window is left
// alone. Waits in 1 ms steps on `clock`. The record's texts are read up to their
// first 0, at most 259 units.
void HandleActivation(platform::Desktop& desktop, platform::Clock& clock, H2TestShare& record,
                      platform::Hwnd window);

// The hook in a desktop's chain: HandleActivation, then the activation passed on.
class H2TestHook {
 public:
  explicit H2TestHook(platform::Clock& clock) : clock_(clock) {}

  // Installs the hook on `desktop` over `record` (which must outlive it); a
  // hook installed before is removed first. 1 when installed, 0 otherwise.
  int Install(platform::Desktop* desktop, H2TestShare* record);
  // 1 when a hook was removed, 0 when there was none.
  int Uninstall() { return hook_.Remove(); }

 private:
  platform::Clock& clock_;
  platform::SingleHook hook_;
};

}  // namespace probehook
