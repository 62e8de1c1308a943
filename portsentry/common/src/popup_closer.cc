/*
 * Recognises two system pop-ups by their exact titles and presses the button set for each.
 * PopupCloser puts PopupCloserHook on a desktop; for each window the hook looks the title up in
 * the table, then either clicks or calls the next hook.
 */
#include "portsentry/common/popup_closer.h"

#include <array>

#include "platform/text.h"

namespace portsentry {
namespace {

// "System Settings Change" in simplified Chinese, as the GBK bytes it is known
// by.
constexpr char kSimplifiedSettingsChangeGbk[] = "\xCF\xB5\xCD\xB3\xC9\xE8\xD6\xC3\xB8\xC4\xB1\xE4";

struct Popup {
  std::u16string title;
  int button;
};

// Built on the first call and then shared, so the code-page conversion runs once.
const std::array<Popup, 5>& PopupTable() {
  static const std::array<Popup, 5> table = {{
      {platform::FromCodePage(kSimplifiedSettingsChangeGbk, 936), platform::kIdNo},
      {u"\u7CFB\u7D71\u8A2D\u5B9A\u8B8A\u66F4", platform::kIdNo},
      {u"System Settings Change", platform::kIdNo},
      {u"\u4E0D\u5B89\u5168\u7684\u79FB\u9664\u88DD\u7F6E", platform::kIdOk},
      {u"Unsafe Removal of Device", platform::kIdOk},
  }};
  return table;
}

}  // namespace

int PopupButtonFor(std::u16string_view title) {
  if (title.empty()) return 0;
  for (const Popup& p : PopupTable())
    if (p.title == title) return p.button;
  return 0;
}

platform::LResult PopupCloserHook(platform::Desktop& desktop, platform::Clock& clock,
                                  platform::Hwnd window, const platform::NextHook& next) {
  std::optional<std::u16string> title = desktop.WindowTitle(window);
  if (title && title->size() > 259) title->resize(259);
  const int button = title ? PopupButtonFor(*title) : 0;
  if (button == 0) return next();
  // The title can be there before the button is, so the button is looked for again after each 1 ms
  // sleep.
  for (int check = 0; check < kButtonChecks; ++check) {
    if (platform::Hwnd control = desktop.DialogItem(window, button)) {
      desktop.Click(control);
      return 0;
    }
    clock.Sleep(platform::Millis(1));
  }
  return next();  // the button never came: left to the other hooks
}

// The hook keeps pointers to the desktop and the clock, not to this object; both must stay alive
// while it is installed.
int PopupCloser::Install(platform::Desktop* desktop) {
  platform::Clock* clock = &clock_;
  return hook_.Install(desktop, [desktop, clock](platform::Hwnd window,
                                                  const platform::NextHook& next) {
    return PopupCloserHook(*desktop, *clock, window, next);
  });
}

}  // namespace portsentry
