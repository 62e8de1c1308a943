// The library as a host sees it: loaded by name, four C exports, the shared
// record through the host's own mapping of its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "hang_limit.h"
#include "platform/debug_output.h"
#include "platform/library.h"
#include "platform/shm.h"
#include "platform/text.h"
#include "probehook/h2test_share.h"
#include "scripted_tool.h"

namespace probehook {
namespace {

namespace tool = probehook::testing;
using platform::Hwnd;
using Event = platform::SimDesktop::Event;
using Action = platform::SimDesktop::Action;
using ExportFn = int (*)();

// The record's name is one for the whole machine, so the tests that load the
// library take turns, also across test processes and builds: an exclusive lock
// on a file of the temporary folder. Each turn starts and ends without the
// object.
class MappingTurn {
 public:
  // The lock is tried without blocking, through WaitUntil, so failing to get it can be reported as
  // held() false, on which SetUp fails. flock belongs to the open file, so two turns within one
  // process exclude each other as well.
  MappingTurn() {
    const auto path = std::filesystem::temp_directory_path() / "qv520-probehook-tests.lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    held_ = fd_ >= 0 &&
            platform::testing::WaitUntil([this] { return flock(fd_, LOCK_EX | LOCK_NB) == 0; },
                                         std::chrono::milliseconds(5));
    // Has to follow the setting of held_, since RemoveObject does nothing without the lock. It
    // clears an object that an aborted run left behind.
    RemoveObject();
  }
  // The object goes before the lock: once the descriptor is closed, another process may load the
  // library and create its own object, which this turn must not unlink.
  ~MappingTurn() {
    RemoveObject();
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  bool held() const { return held_; }
  static std::string ObjectPath() {
    return "/dev/shm" + platform::SharedMemoryName(kH2TestMappingName);
  }

 private:
  void RemoveObject() {
    // Without the lock the object may belong to another turn and is left alone. If there is no
    // object, shm_unlink fails and the result is ignored.
    if (held_) shm_unlink(platform::SharedMemoryName(kH2TestMappingName).c_str());
  }
  int fd_ = -1;
  bool held_ = false;
};

// The library with its four exports resolved.
struct ProbeHook {
  // A library that does not load leaves the pointers null; the tests assert complete() before they
  // call through them.
  static ProbeHook Load() {
    ProbeHook p;
    p.lib = platform::SharedLibrary::Load(u"ProbeHook.dll");
    if (!p.lib) return p;
    p.install_tool = p.lib->Function<ExportFn>("InstallHook_InputDiskNameProc");
    p.uninstall_tool = p.lib->Function<ExportFn>("UnInstallHook_InputDiskNameProc");
    p.install_popups = p.lib->Function<ExportFn>("InstallHook_CloseH2TestWProc");
    p.uninstall_popups = p.lib->Function<ExportFn>("UnInstallHook_CloseH2TestWProc");
    return p;
  }
  bool complete() const {
    return lib && install_tool && uninstall_tool && install_popups && uninstall_popups;
  }
  // The pointers below are valid only while the library stays loaded; unloading it runs its
  // destructor, which removes both hooks.
  std::unique_ptr<platform::SharedLibrary> lib;
  ExportFn install_tool = nullptr;
  ExportFn uninstall_tool = nullptr;
  ExportFn install_popups = nullptr;
  ExportFn uninstall_popups = nullptr;
};

// The process's desktop for one scope.
struct DesktopScope {
  // Declared after the desktop it is given, so the backend is set back to null before that desktop
  // is destroyed.
  explicit DesktopScope(platform::Desktop* desktop) { platform::SetDesktopBackend(desktop); }
  ~DesktopScope() { platform::SetDesktopBackend(nullptr); }
};

class HostTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test touches the record
  // without the lock.
  void SetUp() override { ASSERT_TRUE(turn_.held()); }

  // The host's view of the record, filled as the host asks.
  static std::unique_ptr<platform::SharedMemory> MapRecord(const tool::HostRequest& request) {
    // Opened by the same name as the library's view, so what is written here is what the hook
    // reads. The tests call this after Load, so the object is created by the library.
    auto view = platform::SharedMemory::OpenOrCreate(kH2TestMappingName, sizeof(H2TestShare));
    if (view) tool::FillHostFields(*static_cast<H2TestShare*>(view->data()), request);
    return view;
  }
  // An action on a control is logged under the window that holds it, with the control's id beside
  // it, so one filter gives everything done in a window, in order.
  static std::vector<Event> EventsOf(const platform::SimDesktop& desktop, Hwnd window) {
    std::vector<Event> events = desktop.Log();
    std::erase_if(events, [window](const Event& e) { return e.window != window; });
    return events;
  }

  MappingTurn turn_;
};

// The expected order follows the nesting of the calls: the click on 1002 opens the folder dialog,
// whose activation sets up the main window inside that click, and 1002 is disabled only when the
// click returns. That is why its disabling ends both lists.
TEST_F(HostTest, RunsTheToolOnTheWholeSpaceOrOnASize) {
  // Spelled out again instead of taken from the header's tables, so that an id changed there fails
  // here.
  const int kMainIds[11] = {1002, 1000, 1001, 1004, 1008, 1006, 1007, 1009, 1019, 1022, 1023};
  const int kProgressIds[9] = {2, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1028};
  struct {
    bool all_space;
    std::vector<std::tuple<Action, int, std::u16string>> main_steps;
  } cases[] = {
      {true,
       {{Action::kClick, 1002, u""},
        {Action::kDisable, 1001, u""},
        {Action::kDisable, 1004, u""},
        {Action::kClick, 1000, u""},
        {Action::kDisable, 1022, u""},
        {Action::kPostClick, 1023, u""},
        {Action::kDisable, 1002, u""}}},
      {false,
       {{Action::kClick, 1002, u""},
        {Action::kClick, 1001, u""},
        {Action::kSetText, 1004, u"2048"},
        {Action::kDisable, 1000, u""},
        {Action::kDisable, 1022, u""},
        {Action::kPostClick, 1023, u""},
        {Action::kDisable, 1002, u""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.all_space ? "whole space" : "size");
    tool::ScriptedDesktop desktop(platform::SystemClock());
    DesktopScope scope(&desktop);
    int seen = 0;  // by a hook installed before ProbeHook's
    // Reached only through next(), so it counts the activations that ProbeHook passed on.
    desktop.InstallActivationHook([&seen](Hwnd, const platform::NextHook& next) {
      ++seen;
      return next();
    });
    // Declared after the desktop and its scope, so it is destroyed first: the unload takes the
    // hooks off a desktop that still exists.
    ProbeHook probe = ProbeHook::Load();
    ASSERT_TRUE(probe.complete());
    tool::HostRequest request;
    request.folder = u"Z:\\media\\drive_e\\H2";
    request.all_space = c.all_space;
    request.size = u"2048";
    auto view = MapRecord(request);
    ASSERT_NE(view, nullptr);
    H2TestShare& record = *static_cast<H2TestShare*>(view->data());
    ASSERT_EQ(probe.install_tool(), 1);

    tool::ScriptedTool h2(desktop);
    const Hwnd main = h2.ShowMain();
    std::vector<Event> main_expected;
    for (const auto& [action, id, text] : c.main_steps)
      main_expected.push_back({action, main, id, text});
    EXPECT_EQ(EventsOf(desktop, main), main_expected);
    EXPECT_EQ(EventsOf(desktop, h2.dialog()),
              (std::vector<Event>{{Action::kSetText, h2.dialog(), 14148, request.folder},
                                  {Action::kPostClick, h2.dialog(), platform::kIdOk, {}}}));
    EXPECT_EQ(h2.chosen_folder(), request.folder);
    EXPECT_EQ(h2.tests_started(), 1);
    EXPECT_FALSE(desktop.IsEnabled(desktop.DialogItem(main, 1002)));

    EXPECT_EQ(LoadHandle(record.hMainWnd), main);
    for (int i = 0; i < 11; ++i)
      EXPECT_EQ(LoadHandle(record.hMainControls[i]), desktop.DialogItem(main, kMainIds[i])) << i;
    // Needed before the comparison below: with no progress window both sides would be 0 and agree.
    ASSERT_NE(h2.progress(), 0u);
    EXPECT_EQ(LoadHandle(record.hProgressWnd), h2.progress());
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(LoadHandle(record.hProgressControls[i]),
                desktop.DialogItem(h2.progress(), kProgressIds[i]))
          << i;
    EXPECT_TRUE(EventsOf(desktop, h2.progress()).empty());

    const Hwnd message = h2.ShowMessage();
    EXPECT_EQ(EventsOf(desktop, message), (std::vector<Event>{{Action::kClose, message, 0, {}}}));
    EXPECT_FALSE(desktop.WindowOpen(message));
    // Gets the marks of an idle main window, 1006 and 1007 disabled and 1002 enabled, so only its
    // title keeps the hook away from it.
    const Hwnd unrelated = desktop.AddWindow(u"Notepad");
    for (int id : {1002, 1006, 1007}) desktop.AddControl(unrelated, id, {}, id == 1002);
    desktop.Activate(unrelated);
    EXPECT_TRUE(EventsOf(desktop, unrelated).empty());

    // A second activation of the main window changes nothing.
    const std::size_t logged = desktop.Log().size();
    // sizeof on a reference gives the size of the record, 1652 bytes, so the comparison covers
    // every field, the host's included.
    std::vector<std::uint8_t> before(sizeof record);
    std::memcpy(before.data(), &record, sizeof record);
    desktop.Activate(main);
    EXPECT_EQ(desktop.Log().size(), logged);
    EXPECT_EQ(std::memcmp(before.data(), &record, sizeof record), 0);
    EXPECT_EQ(h2.dialogs_opened(), 1);

    // main, folder dialog, progress, message, unrelated, main again
    EXPECT_EQ(seen, 6);
    EXPECT_EQ(probe.uninstall_tool(), 1);
  }
}

TEST_F(HostTest, ASecondInstallReplacesTheFirstAndUninstallLeavesNone) {
  tool::ScriptedDesktop desktop(platform::SystemClock());
  ProbeHook probe = ProbeHook::Load();
  ASSERT_TRUE(probe.complete());
  auto view = MapRecord({});
  ASSERT_NE(view, nullptr);
  // The record is mapped by now, so the missing desktop alone accounts for the 0.
  EXPECT_EQ(probe.install_tool(), 0);  // no desktop yet
  DesktopScope scope(&desktop);
  ASSERT_EQ(probe.install_tool(), 1);
  ASSERT_EQ(probe.install_tool(), 1);
  EXPECT_EQ(desktop.HookCount(), 1u);
  tool::ScriptedTool h2(desktop);
  h2.ShowMain();
  EXPECT_EQ(h2.dialogs_opened(), 1);  // 1002 clicked once
  EXPECT_EQ(h2.tests_started(), 1);   // 1023 clicked once
  EXPECT_EQ(probe.uninstall_tool(), 1);
  EXPECT_EQ(desktop.HookCount(), 0u);
  EXPECT_EQ(probe.uninstall_tool(), 0);
}

TEST_F(HostTest, PopupCloserAnswersTheSystemsPopups) {
  tool::ScriptedDesktop desktop(platform::SystemClock());
  DesktopScope scope(&desktop);
  ProbeHook probe = ProbeHook::Load();
  ASSERT_TRUE(probe.complete());
  ASSERT_EQ(probe.install_popups(), 1);
  ASSERT_EQ(probe.install_popups(), 1);
  EXPECT_EQ(desktop.HookCount(), 1u);
  const Hwnd restart =
      desktop.ShowPopup(u"System Settings Change", {platform::kIdYes, platform::kIdNo});
  const Hwnd unsafe = desktop.ShowPopup(u"Unsafe Removal of Device", {platform::kIdOk});
  const Hwnd simplified = desktop.ShowPopup(
      platform::FromCodePage("\xCF\xB5\xCD\xB3\xC9\xE8\xD6\xC3\xB8\xC4\xB1\xE4", 936),
      {platform::kIdNo});
  // Bears the tool's title, not that of a system pop-up: although it offers both buttons, no click
  // on it is expected below.
  const Hwnd other = desktop.ShowPopup(u"H2testw", {platform::kIdNo, platform::kIdOk});
  for (Hwnd w : {restart, unsafe, simplified, other}) desktop.Activate(w);
  EXPECT_EQ(desktop.Clicks(), (std::vector<std::pair<Hwnd, int>>{{restart, platform::kIdNo},
                                                                 {unsafe, platform::kIdOk},
                                                                 {simplified, platform::kIdNo}}));
  EXPECT_EQ(probe.uninstall_popups(), 1);
  EXPECT_EQ(desktop.HookCount(), 0u);
  EXPECT_EQ(probe.uninstall_popups(), 0);
}

// What the library finds under the record's name at load: nothing (it creates
// the object), one too small to map, or one it cannot open. Its traces come in
// order, and the tool's hook installs only over a mapped view.
TEST_F(HostTest, LoadMapsTheRecordOrTracesWhyNotAndUnloadReleasesIt) {
  enum Found { kNothing, kSmaller, kForeign };
  struct {
    const char* name;
    Found found;
    std::vector<std::u16string> traces;
    int install;
  } cases[] = {
      {"nothing",
       kNothing,
       {u"[ProbeHook].DLL_PROCESS_ATTACH\n", u"[ProbeHook].DLL_PROCESS_DETACH\n"},
       1},
      {"smaller",
       kSmaller,
       {u"[ProbeHook].MapViewOfFile FAIL !!\n", u"[ProbeHook].DLL_PROCESS_ATTACH\n",
        u"[ProbeHook].DLL_PROCESS_DETACH\n"},
       0},
      {"another user's",
       kForeign,
       {u"[ProbeHook].CreateFileMapping FAIL !!\n", u"[ProbeHook].DLL_PROCESS_ATTACH\n",
        u"[ProbeHook].DLL_PROCESS_DETACH\n"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives to the end of the pass, so the small object is still there when the library loads.
    std::unique_ptr<platform::SharedMemory> small;
    if (c.found == kSmaller) {
      // 1024 bytes are fewer than the record's 1652, so the object is found but cannot be mapped,
      // which is the MapViewOfFile trace and not the CreateFileMapping one.
      small = platform::SharedMemory::OpenOrCreate(kH2TestMappingName, 1024);
      ASSERT_NE(small, nullptr);
    }
    if (c.found == kForeign) {
      const int fd = open(MappingTurn::ObjectPath().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      // The object gets the record's full 1652 bytes, so its size cannot be what makes the load
      // fail. Giving a file to another owner needs privilege, so an ordinary user's run leaves
      // this case out.
      const bool foreign = fchown(fd, 65534, 65534) == 0 && ftruncate(fd, 1652) == 0;
      close(fd);
      if (!foreign) {
        unlink(MappingTurn::ObjectPath().c_str());
        continue;  // not allowed to give it away here: nothing to see
      }
    }
    tool::ScriptedDesktop desktop(platform::SystemClock());
    DesktopScope scope(&desktop);
    // The counts run on from earlier loads in this process, so the check below is on the
    // difference.
    const platform::SharedLibraryUse use_before = platform::SharedLibraryUseOf(u"ProbeHook.dll");
    // Started before the load and read after the unload, because the attach line is written in the
    // library's constructor and the detach line in its destructor.
    platform::DebugCapture capture;
    {
      ProbeHook probe = ProbeHook::Load();
      ASSERT_TRUE(probe.complete());
      EXPECT_EQ(probe.install_tool(), c.install);
      EXPECT_EQ(desktop.HookCount(), static_cast<std::size_t>(c.install));
      EXPECT_EQ(probe.install_popups(), 1);  // the pop-up closer needs no record
    }
    EXPECT_EQ(desktop.HookCount(), 0u);  // unloading removed both hooks
    std::vector<std::u16string> traces = capture.Lines();
    // Keeps only the lines with the library's own prefix, so debug output from elsewhere does not
    // upset the comparison.
    std::erase_if(traces, [](const std::u16string& l) { return !l.starts_with(u"[ProbeHook]."); });
    EXPECT_EQ(traces, c.traces);
    const platform::SharedLibraryUse use = platform::SharedLibraryUseOf(u"ProbeHook.dll");
    EXPECT_EQ(use.loads, use_before.loads + 1);
    // Equal totals also mean that no earlier test left the library loaded.
    EXPECT_EQ(use.releases, use.loads);
    // Frees the name for the next case, which must find only what it sets up itself.
    unlink(MappingTurn::ObjectPath().c_str());
  }
}

}  // namespace
}  // namespace probehook
