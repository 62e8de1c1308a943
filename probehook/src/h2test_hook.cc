/*
 * Drives the capacity-test tool's windows from an activation hook. The title of the activated
 * window selects at most one of three rules, and the window's state then decides what is pressed,
 * typed, disabled, closed or stored in the shared record. Pressing the main window's folder button
 * brings up the folder dialog, whose own activation finishes the main window's settings and starts
 * the test. Waits are bounded but hold up the activation, which is passed on only after the rule
 * returns.
 */
#include "h2test_hook.h"

#include <span>
#include <string_view>

#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/text.h"

namespace probehook {
namespace {

using platform::Hwnd;

// "Browse For Folder" in simplified Chinese, as its code-page-936 bytes.
constexpr char kSimplifiedBrowseCp936[] = "\xE4\xAF\xC0\xC0\xCE\xC4\xBC\xFE\xBC\xD0";

constexpr std::u16string_view kToolTitle = u"H2testw";
constexpr std::u16string_view kProgressTitlePrefix = u"H2testw |";
constexpr std::size_t kTitleUnits = kTextUnits - 1;  // what a 260-unit buffer takes

// Folder dialog.
constexpr int kFolderEdit = 14148;
// Main window.
constexpr int kFolderButton = 1002;
constexpr int kAllSpaceChoice = 1000;
constexpr int kSizeChoice = 1001;
constexpr int kSizeEdit = 1004;
constexpr int kIdleMarks[2] = {1006, 1007};  // both disabled while no target is chosen
constexpr int kVerifyButton = 1022;
constexpr int kWriteVerifyButton = 1023;

// What the folder dialog's rule does in the main window, in order.
enum class Op { kDisable, kClick, kSetSizeText, kPostClick };
struct Step {
  int id;
  Op op;
};
// The start comes last, so it is pressed only when every control before it was found.
constexpr Step kAllSpaceSteps[] = {{kSizeChoice, Op::kDisable},
                                   {kSizeEdit, Op::kDisable},
                                   {kAllSpaceChoice, Op::kClick},
                                   {kVerifyButton, Op::kDisable},
                                   {kWriteVerifyButton, Op::kPostClick}};
constexpr Step kSizeSteps[] = {{kSizeChoice, Op::kClick},
                               {kSizeEdit, Op::kSetSizeText},
                               {kAllSpaceChoice, Op::kDisable},
                               {kVerifyButton, Op::kDisable},
                               {kWriteVerifyButton, Op::kPostClick}};

// A host text of the record: up to its first 0, at most 259 units.
std::u16string_view HostText(const char16_t (&field)[kTextUnits]) {
  return platform::FieldText(field, kTitleUnits);
}

// The title as a 260-unit buffer receives it; empty when none can be read.
std::u16string ReadTitle(platform::Desktop& desktop, Hwnd window) {
  std::u16string title = desktop.WindowTitle(window).value_or(std::u16string());
  // find gives npos, the largest size_t, when there is no 0, so the minimum is then the length or
  // 259: a 300-unit title is cut to 259.
  title.resize(std::min({title.size(), title.find(u'\0'), kTitleUnits}));
  return title;
}

// Both overloads stand before WaitFor because its unqualified call would not find the string one
// later: std::u16string adds only namespace std to the lookup.
bool Found(Hwnd h) { return h != 0; }
bool Found(const std::u16string& text) { return !text.empty(); }

// Asks `look` until it finds something, 1 ms apart, at most kWaitChecks times;
// what it found, or nothing.
template <typename Look>
auto WaitFor(platform::Clock& clock, Look look) -> decltype(look()) {
  // The first check comes before any sleep, so what is already there costs no time; found on the
  // fourth check it costs 3 ms, and 5000 misses cost 5000 ms.
  for (int check = 0; check < kWaitChecks; ++check) {
    auto got = look();
    if (Found(got)) return got;
    clock.Sleep(platform::Millis(1));
  }
  return {};
}

void GiveUp(Hwnd window, std::u16string_view what) {
  platform::OutputDebugText(platform::Format(
      u"[ProbeHook].Window %08X: %s within %d ms, given up\n", window, what, kWaitChecks));
}

Hwnd WaitForControl(platform::Desktop& desktop, platform::Clock& clock, Hwnd window, int id) {
  const Hwnd control = WaitFor(clock, [&] { return desktop.DialogItem(window, id); });
  if (control == 0) GiveUp(window, platform::Format(u"no control %d", id));
  return control;
}

void ServeMainWindowSteps(platform::Desktop& desktop, platform::Clock& clock,
                          const H2TestShare& record, Hwnd main, std::span<const Step> steps) {
  // Each control gets a full wait of its own. A missing one ends the rule without undoing the
  // steps already done.
  for (const Step& step : steps) {
    const Hwnd control = WaitForControl(desktop, clock, main, step.id);
    if (control == 0) return;
    switch (step.op) {
      case Op::kDisable:
        desktop.Enable(control, false);
        break;
      case Op::kClick:
        desktop.Click(control);
        break;
      case Op::kSetSizeText:
        desktop.SetText(control, HostText(record.szTestSize));
        break;
      case Op::kPostClick:
        desktop.PostClick(control);
        break;
    }
  }
}

// The folder dialog gets the host's folder and OK; its parent, the main window,
// the size or whole-space choice and the start.
void ServeFolderDialog(platform::Desktop& desktop, platform::Clock& clock,
                       const H2TestShare& record, Hwnd dialog) {
  // Nothing is typed or pressed until both the parent and the folder edit are there, so giving up
  // leaves the dialog untouched.
  const Hwnd main = WaitFor(clock, [&] { return desktop.Parent(dialog); });
  if (main == 0) return GiveUp(dialog, u"no parent");
  const Hwnd edit = WaitForControl(desktop, clock, dialog, kFolderEdit);
  if (edit == 0) return;
  desktop.SetText(edit, HostText(record.szTargetFolder));
  desktop.PostClick(desktop.DialogItem(dialog, platform::kIdOk));
  if (record.bTestAllSpace != 0)
    ServeMainWindowSteps(desktop, clock, record, main, kAllSpaceSteps);
  else
    ServeMainWindowSteps(desktop, clock, record, main, kSizeSteps);
}

bool IsIdleMainWindow(platform::Desktop& desktop, Hwnd window) {
  // A missing mark counts as not idle, so a message box that bears the tool's title but has only
  // an OK button is not taken for the main window.
  for (int id : kIdleMarks) {
    const Hwnd mark = desktop.DialogItem(window, id);
    if (mark == 0 || desktop.IsEnabled(mark)) return false;
  }
  return true;
}

// One N for both arrays makes an id table and a slot array of different lengths fail to compile.
template <std::size_t N>
void StoreControls(platform::Desktop& desktop, Hwnd window, const int (&ids)[N],
                   std::uint32_t (&slots)[N]) {
  for (std::size_t i = 0; i < N; ++i) StoreHandle(slots[i], desktop.DialogItem(window, ids[i]));
}

// The idle main window is recorded and its folder button pressed, once; a
// window of the tool's title inside the tool's window (its message box) is
// closed.
void ServeMainWindow(platform::Desktop& desktop, platform::Clock& clock, H2TestShare& record,
                     Hwnd window) {
  if (IsIdleMainWindow(desktop, window)) {
    // The record itself remembers that the button was pressed, so a newly installed hook does not
    // press it again while the handle is set.
    if (LoadHandle(record.hMainWnd) != 0) return;
    const Hwnd folder_button = desktop.DialogItem(window, kFolderButton);
    if (folder_button == 0) return;
    // Stored before the click, because the folder dialog is served while Click is still running;
    // an activation of the main window in that time must already find the handle set.
    StoreHandle(record.hMainWnd, window);
    StoreControls(desktop, window, kMainControlIds, record.hMainControls);
    desktop.Click(folder_button);
    desktop.Enable(folder_button, false);
    return;
  }
  const Hwnd parent = desktop.Parent(window);
  if (parent == 0) return;
  const std::u16string parent_title = WaitFor(clock, [&] { return ReadTitle(desktop, parent); });
  if (parent_title.empty()) return GiveUp(window, u"no readable parent title");
  if (parent_title == kToolTitle) desktop.PostCloseWindow(window);
}

void RecordProgressWindow(platform::Desktop& desktop, H2TestShare& record, Hwnd window) {
  StoreHandle(record.hProgressWnd, window);
  StoreControls(desktop, window, kProgressControlIds, record.hProgressControls);
}

}  // namespace

const std::array<std::u16string, 3>& FolderDialogTitles() {
  // Built on the first call, once even when threads race for it; if the conversion throws, the
  // next call tries again.
  static const std::array<std::u16string, 3> titles = {
      u"Browse For Folder",
      u"\u700F\u89BD\u8CC7\u6599\u593E",
      platform::FromCodePage(kSimplifiedBrowseCp936, 936),
  };
  return titles;
}

void HandleActivation(platform::Desktop& desktop, platform::Clock& clock, H2TestShare& record,
                      Hwnd window) {
  const std::u16string title = ReadTitle(desktop, window);
  // Without this an untitled window would equal an empty szMainTitle and be served as the main
  // window.
  if (title.empty()) return;
  for (const std::u16string& folder_title : FolderDialogTitles())
    if (title == folder_title) return ServeFolderDialog(desktop, clock, record, window);
  // Exact titles are tested before the prefix, so a host title that begins with "H2testw |" leads
  // to the main window's rule, not to the progress window's.
  if (title == kToolTitle || title == HostText(record.szMainTitle))
    return ServeMainWindow(desktop, clock, record, window);
  if (title.starts_with(kProgressTitlePrefix)) return RecordProgressWindow(desktop, record, window);
}

int H2TestHook::Install(platform::Desktop* desktop, H2TestShare* record) {
  // A missing record is turned into a missing desktop, so both are refused in the same way.
  if (record == nullptr) desktop = nullptr;
  platform::Clock* clock = &clock_;
  return hook_.Install(desktop,
                       [desktop, clock, record](Hwnd window, const platform::NextHook& next) {
                         HandleActivation(*desktop, *clock, *record, window);
                         return next();
                       });
}

}  // namespace probehook
