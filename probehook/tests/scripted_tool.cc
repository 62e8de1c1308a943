/*
 * Plays the tool's side of a hook test on a simulated desktop. Looking up a title, parent or
 * control first runs the queued steps whose time has come, then answers from the simulated state.
 * Clicks wired up by ShowMain lead to the folder dialog and to the progress window, and the
 * handles, the chosen folder and the counts are kept under the tool's mutex for the test to read.
 * That mutex is not held during desktop calls.
 */
#include "scripted_tool.h"

#include <cstring>

#include "platform/text.h"

namespace probehook::testing {
namespace {

using platform::Hwnd;

constexpr int kMainControls[] = {1000, 1001, 1002, 1004, 1006, 1007,
                                 1008, 1009, 1019, 1022, 1023, 1024};  // 1024: one the hook ignores
constexpr int kProgressControls[] = {2, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1028};

}  // namespace

void ScriptedDesktop::After(platform::Millis delay, std::function<void()> step) {
  std::lock_guard<std::mutex> lock(mu_);
  steps_.emplace_back(clock_.Now() + delay, std::move(step));
}

// Due steps leave the queue under the lock but run after it is released: a step may itself call
// After() or look up a window, and std::mutex must not be locked twice by one thread. Being erased
// first, a step cannot run again from such a nested call. Steps due together run in the order they
// were queued, not by due time.
void ScriptedDesktop::RunDue() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const platform::Millis now = clock_.Now();
    for (auto it = steps_.begin(); it != steps_.end();) {
      if (it->first <= now) {
        due.push_back(std::move(it->second));
        it = steps_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& step : due) step();
}

std::optional<std::u16string> ScriptedDesktop::WindowTitle(Hwnd window) {
  RunDue();
  return SimDesktop::WindowTitle(window);
}

Hwnd ScriptedDesktop::Parent(Hwnd window) {
  RunDue();
  return SimDesktop::Parent(window);
}

Hwnd ScriptedDesktop::DialogItem(Hwnd dialog, int id) {
  RunDue();
  return SimDesktop::DialogItem(dialog, id);
}

ScriptedTool::ScriptedTool(ScriptedDesktop& desktop, ToolScript script)
    : desktop_(desktop), script_(std::move(script)) {}

Hwnd ScriptedTool::ShowMain() {
  const Hwnd main = desktop_.AddWindow(script_.main_title);
  for (int id : kMainControls) {
    const bool idle_mark = id == 1006 || id == 1007;
    desktop_.AddControl(main, id, {}, !idle_mark);
  }
  // The qualified call skips the override, so building the window does not run queued steps. The
  // handlers keep this, so the tool must outlive any click on its controls.
  desktop_.OnClick(desktop_.SimDesktop::DialogItem(main, 1002), [this] { OpenFolderDialog(); });
  desktop_.OnClick(desktop_.SimDesktop::DialogItem(main, 1023), [this] { StartTest(); });
  {
    std::lock_guard<std::mutex> lock(mu_);
    main_ = main;
  }
  // Activation comes after the handle is stored, so code reacting to it can already read main().
  desktop_.Activate(main);
  return main;
}

Hwnd ScriptedTool::ShowMessage() {
  const Hwnd message = desktop_.AddWindow(u"H2testw", main());
  desktop_.AddControl(message, platform::kIdOk);
  desktop_.Activate(message);
  return message;
}

void ScriptedTool::OpenFolderDialog() {
  const Hwnd dialog = desktop_.AddWindow(script_.folder_title);
  const Hwnd edit =
      script_.dialog_has_folder_edit ? desktop_.AddControl(dialog, 14148, u"C:\\") : 0;
  const Hwnd ok = desktop_.AddControl(dialog, platform::kIdOk);
  desktop_.AddControl(dialog, platform::kIdCancel);
  desktop_.OnClick(ok, [this, dialog, edit] { TakeFolder(dialog, edit); });
  const Hwnd owner = main();
  // The dialog is created without a parent. With the default delay of 3 ms, a click at time 100
  // queues the step for 103: Parent() at 102 still sees no owner, while at 103 it sets the owner
  // before answering.
  if (script_.dialog_gets_parent)
    desktop_.After(script_.parent_delay,
                   [this, dialog, owner] { desktop_.SetParent(dialog, owner); });
  {
    std::lock_guard<std::mutex> lock(mu_);
    dialog_ = dialog;
    ++dialogs_;
  }
  desktop_.Activate(dialog);
}

void ScriptedTool::TakeFolder(Hwnd dialog, Hwnd edit) {
  // The text must be read before the dialog is destroyed; edit is 0 when the script has no folder
  // edit.
  std::optional<std::u16string> folder = desktop_.SimDesktop::WindowTitle(edit);
  desktop_.DestroyWindow(dialog);
  std::lock_guard<std::mutex> lock(mu_);
  folder_ = std::move(folder);
}

void ScriptedTool::StartTest() {
  const Hwnd progress = desktop_.AddWindow(u"H2testw | Writing 0 %");
  for (int id : kProgressControls) desktop_.AddControl(progress, id);
  {
    std::lock_guard<std::mutex> lock(mu_);
    progress_ = progress;
    ++tests_;
  }
  desktop_.Activate(progress);
}

Hwnd ScriptedTool::main() const {
  std::lock_guard<std::mutex> lock(mu_);
  return main_;
}
Hwnd ScriptedTool::dialog() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dialog_;
}
Hwnd ScriptedTool::progress() const {
  std::lock_guard<std::mutex> lock(mu_);
  return progress_;
}
std::optional<std::u16string> ScriptedTool::chosen_folder() const {
  std::lock_guard<std::mutex> lock(mu_);
  return folder_;
}
int ScriptedTool::dialogs_opened() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dialogs_;
}
int ScriptedTool::tests_started() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tests_;
}

void FillHostFields(H2TestShare& record, const HostRequest& request) {
  std::memset(&record, 0, sizeof record);
  platform::CopyToField(record.szMainTitle, kTextUnits, request.main_title);
  platform::CopyToField(record.szTargetFolder, kTextUnits, request.folder);
  record.bTestAllSpace = request.all_space ? 1 : 0;
  platform::CopyToField(record.szTestSize, kTextUnits, request.size);
}

}  // namespace probehook::testing
