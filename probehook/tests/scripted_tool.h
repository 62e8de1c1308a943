// The capacity-test tool's side for ProbeHook's tests: a simulated desktop on
// which the tool's own steps come a little later, and a scripted stand-in of
// the tool's windows as the hook expects them.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/sim_desktop.h"
#include "probehook/h2test_share.h"

namespace probehook::testing {

// A simulated desktop whose programs make progress while a hook waits: a step
// given to After() runs at the first look at a window (title, parent or
// control) once its time has come on the clock. A hook that waits in 1 ms steps
// therefore sees it after the same delay on a fake clock and on the system
// clock, whatever the machine's speed.
class ScriptedDesktop : public platform::SimDesktop {
 public:
  explicit ScriptedDesktop(const platform::Clock& clock) : clock_(clock) {}

  void After(platform::Millis delay, std::function<void()> step);

  std::optional<std::u16string> WindowTitle(platform::Hwnd window) override;
  platform::Hwnd Parent(platform::Hwnd window) override;
  platform::Hwnd DialogItem(platform::Hwnd dialog, int id) override;

 private:
  void RunDue();

  const platform::Clock& clock_;
  std::mutex mu_;
  std::vector<std::pair<platform::Millis, std::function<void()>>> steps_;  // guarded by mu_
};

// How the stand-in behaves.
struct ToolScript {
  std::u16string main_title = u"H2testw";
  std::u16string folder_title = u"Browse For Folder";
  bool dialog_gets_parent = true;
  platform::Millis parent_delay{3};  // the folder dialog gets its parent this late
  bool dialog_has_folder_edit = true;
};

// The tool: its main window with eleven controls, 1006 and 1007 disabled when
// it first shows; a click on 1002 opens the folder dialog (edit 14148, OK 1,
// Cancel 2), whose parent comes later; OK takes the edit's text and closes the
// dialog; a click on 1023 starts the test: the progress window "H2testw | ..."
// with its nine controls. Each window activates as it shows. Any thread.
class ScriptedTool {
 public:
  explicit ScriptedTool(ScriptedDesktop& desktop, ToolScript script = {});

  // The main window shows and activates; its handle.
  platform::Hwnd ShowMain();
  // A message window titled "H2testw" inside the main window shows and
  // activates; its handle.
  platform::Hwnd ShowMessage();

  platform::Hwnd main() const;
  platform::Hwnd dialog() const;    // the last folder dialog, 0 before one opened
  platform::Hwnd progress() const;  // 0 until a test started
  std::optional<std::u16string> chosen_folder() const;  // what OK took
  int dialogs_opened() const;
  int tests_started() const;

 private:
  void OpenFolderDialog();
  void TakeFolder(platform::Hwnd dialog, platform::Hwnd edit);
  void StartTest();

  ScriptedDesktop& desktop_;
  const ToolScript script_;
  mutable std::mutex mu_;
  platform::Hwnd main_ = 0;               // guarded by mu_
  platform::Hwnd dialog_ = 0;             // guarded by mu_
  platform::Hwnd progress_ = 0;           // guarded by mu_
  std::optional<std::u16string> folder_;  // guarded by mu_
  int dialogs_ = 0;                       // guarded by mu_
  int tests_ = 0;                         // guarded by mu_
};

// What a host asks for, written into the record as a host does before it
// installs the hook: the whole record zeroed, then the texts and the flag.
struct HostRequest {
  std::u16string main_title = u"H2testw";
  std::u16string folder = u"Z:\\media\\drive_e\\";
  bool all_space = true;
  std::u16string size = u"1024";
};
void FillHostFields(H2TestShare& record, const HostRequest& request);

}  // namespace probehook::testing
