// The pop-up closer: a desktop hook that answers the system's "System Settings
// Change" question with No and its "Unsafe Removal of Device" notice with OK,
// in English, traditional and simplified Chinese, in whatever program shows
// them.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/desktop.h"

namespace portsentry {

// How long the hook waits for a matching pop-up to get its button: checks 1 ms
// apart.
inline constexpr int kButtonChecks = 1000;

// The button to press for a pop-up title (compared whole and exactly), or 0.
int PopupButtonFor(std::u16string_view title);

// The hook procedure: presses the button of a matching pop-up that is about to
// be activated and lets the activation go ahead (0); passes every other window
// on, and a matching one whose button does not come within kButtonChecks too.
platform::LResult PopupCloserHook(platform::Desktop& desktop, platform::Clock& clock,
                                  platform::Hwnd window, const platform::NextHook& next);

class PopupCloser {
 public:
  explicit PopupCloser(platform::Clock& clock) : clock_(clock) {}

  // Installs the hook on `desktop`; a hook installed before is removed first,
  // so that only one is ever in the chain. 1 when installed, 0 otherwise.
  int Install(platform::Desktop* desktop);
  // Removes the hook: non-zero on success, 0 when there was none.
  int Uninstall() { return hook_.Remove(); }

 private:
  platform::Clock& clock_;
  platform::SingleHook hook_;
};

}  // namespace portsentry
