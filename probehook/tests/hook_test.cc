#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "h2test_hook.h"
#include "hang_limit.h"
#include "platform/debug_output.h"
#include "platform/fake_clock.h"
#include "platform/text.h"
#include "scripted_tool.h"

namespace probehook {
namespace {

namespace tool = probehook::testing;
using platform::Hwnd;
using platform::Millis;
using Event = platform::SimDesktop::Event;
using Action = platform::SimDesktop::Action;

// CP936 bytes through the system's converter, independent of our text service.
std::u16string IconvFromCp936(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-16LE", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) return u"(no converter)";
  std::string in = bytes;
  std::string out(bytes.size() * 4, '\0');
  char* in_p = in.data();
  char* out_p = out.data();
  std::size_t in_left = in.size(), out_left = out.size();
  const std::size_t done = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return u"(not converted)";
  out.resize(out.size() - out_left);
  return platform::FromUtf16LeBytes(out);
}

// The hook on a fake clock that moves with every sleep, over a record on the
// heap (a read past it is caught), with a hook before it that counts every
// activation passed on.
struct Rig {
  Rig() { clock.SetAutoAdvance(true); }
  bool Install(const tool::HostRequest& request = {}) {
    tool::FillHostFields(*record, request);
    desktop.InstallActivationHook([this](Hwnd, const platform::NextHook& next) {
      ++seen;
      return next();
    });
    return hook.Install(&desktop, record.get()) == 1;
  }
  std::vector<Event> EventsOf(Hwnd window) const {
    std::vector<Event> events = desktop.Log();
    std::erase_if(events, [window](const Event& e) { return e.window != window; });
    return events;
  }

  platform::FakeClock clock;
  tool::ScriptedDesktop desktop{clock};
  std::unique_ptr<H2TestShare> record = std::make_unique<H2TestShare>();
  std::atomic<int> seen{0};
  H2TestHook hook{clock};
};

TEST(FolderDialogTitles, SimplifiedChineseIsConvertedFromItsCodePageBytes) {
  const std::u16string from_bytes = IconvFromCp936("\xE4\xAF\xC0\xC0\xCE\xC4\xBC\xFE\xBC\xD0");
  EXPECT_EQ(from_bytes, u"\u6D4F\u89C8\u6587\u4EF6\u5939");
  EXPECT_EQ(FolderDialogTitles()[2], from_bytes);
}

TEST(FolderDialog, EachOfItsThreeTitlesIsServedAndNothingElse) {
  struct {
    std::u16string title;
    bool served;
  } cases[] = {
      {u"Browse For Folder", true},
      {u"\u700F\u89BD\u8CC7\u6599\u593E", true},
      {u"\u6D4F\u89C8\u6587\u4EF6\u5939", true},
      {u"Browse for folder", false},
      {u"Browse For Folder - H2testw", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.title));
    Rig rig;
    ASSERT_TRUE(rig.Install());
    tool::ToolScript script;
    script.folder_title = c.title;
    tool::ScriptedTool h2(rig.desktop, script);
    h2.ShowMain();
    ASSERT_EQ(h2.dialogs_opened(), 1);
    if (c.served) {
      EXPECT_EQ(h2.chosen_folder(), u"Z:\\media\\drive_e\\");
      EXPECT_FALSE(rig.desktop.WindowOpen(h2.dialog()));
      EXPECT_EQ(h2.tests_started(), 1);
    } else {
      EXPECT_TRUE(rig.EventsOf(h2.dialog()).empty());
      EXPECT_TRUE(rig.desktop.WindowOpen(h2.dialog()));
      EXPECT_EQ(h2.tests_started(), 0);
    }
    EXPECT_EQ(rig.seen, c.served ? 3 : 2);  // main, dialog (and progress): all passed on
  }
}

// Each wait ends at its bound on the fake clock, with a trace line; the rule
// is given up there and the activation passed on.
TEST(FolderDialog, AParentOrControlThatNeverComesEndsTheWaitAtItsBound) {
  struct {
    const char* name;
    bool gets_parent;
    bool has_edit;
    Millis took;
    std::u16string trace;
  } cases[] = {
      {"no parent", false, true, Millis(kWaitChecks), u": no parent within 5000 ms, given up\n"},
      {"no folder edit", true, false, Millis(3 + kWaitChecks),
       u": no control 14148 within 5000 ms, given up\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.Install());
    tool::ToolScript script;
    script.dialog_gets_parent = c.gets_parent;
    script.dialog_has_folder_edit = c.has_edit;
    tool::ScriptedTool h2(rig.desktop, script);
    platform::DebugCapture capture;
    const Hwnd main = h2.ShowMain();
    EXPECT_EQ(rig.clock.Now(), c.took);
    EXPECT_EQ(capture.Count(c.trace), 1u);
    EXPECT_TRUE(rig.EventsOf(h2.dialog()).empty());  // no folder typed, no OK
    EXPECT_EQ(rig.EventsOf(main), (std::vector<Event>{{Action::kClick, main, 1002, {}},
                                                      {Action::kDisable, main, 1002, {}}}));
    EXPECT_EQ(rig.seen, 2);
  }
}

// Rule 2 on windows titled as the tool: an idle main window (1006 and 1007
// both there and disabled) is recorded and its folder button pressed; a window
// inside a window titled "H2testw" is closed; anything else is left alone.
TEST(MainWindow, IdleMainWindowIsTakenAndTheToolsMessageWindowsClosed) {
  enum Parent { kNone, kTool, kOther };
  struct {
    const char* name;
    std::vector<std::pair<int, bool>> controls;  // id, enabled
    Parent parent;
    bool taken;
    bool closed;
  } cases[] = {
      {"idle main window", {{1006, false}, {1007, false}, {1002, true}}, kNone, true, false},
      {"1006 enabled", {{1006, true}, {1007, false}, {1002, true}}, kNone, false, false},
      {"no 1007", {{1006, false}, {1002, true}}, kNone, false, false},
      {"idle without 1002", {{1006, false}, {1007, false}}, kNone, false, false},
      {"idle inside the tool", {{1006, false}, {1007, false}, {1002, true}}, kTool, true, false},
      {"message box of the tool", {{platform::kIdOk, true}}, kTool, false, true},
      {"enabled marks inside the tool",
       {{1006, true}, {1007, true}, {1002, true}},
       kTool,
       false,
       true},
      {"inside another window", {{platform::kIdOk, true}}, kOther, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.Install());
    const Hwnd parent = c.parent == kNone   ? 0
                        : c.parent == kTool ? rig.desktop.AddWindow(u"H2testw")
                                            : rig.desktop.AddWindow(u"H2testw - Notepad");
    const Hwnd window = rig.desktop.AddWindow(u"H2testw", parent);
    for (auto [id, enabled] : c.controls) rig.desktop.AddControl(window, id, {}, enabled);
    rig.desktop.Activate(window);
    EXPECT_EQ(LoadHandle(rig.record->hMainWnd), c.taken ? window : 0u);
    std::vector<Event> expected;
    if (c.taken)
      expected = {{Action::kClick, window, 1002, {}}, {Action::kDisable, window, 1002, {}}};
    if (c.closed) expected = {{Action::kClose, window, 0, {}}};
    EXPECT_EQ(rig.EventsOf(window), expected);
    EXPECT_EQ(rig.desktop.WindowOpen(window), !c.closed);  // closed after the activation
    EXPECT_EQ(rig.seen, 1);
    EXPECT_EQ(rig.clock.Now(), Millis(0));  // nothing to wait for
  }
}

TEST(MainWindow, AParentTitleThatNeverReadsEndsTheWaitAtItsBound) {
  Rig rig;
  ASSERT_TRUE(rig.Install());
  const Hwnd untitled = rig.desktop.AddWindow(u"");
  const Hwnd window = rig.desktop.AddWindow(u"H2testw", untitled);
  platform::DebugCapture capture;
  rig.desktop.Activate(window);
  EXPECT_EQ(rig.clock.Now(), Millis(kWaitChecks));
  EXPECT_EQ(capture.Count(u": no readable parent title within 5000 ms, given up\n"), 1u);
  EXPECT_TRUE(rig.desktop.Log().empty());
  EXPECT_EQ(rig.seen, 1);
}

// The host's texts are read up to a 0 but never past 259 units: fields that
// fill all 260 units are taken as their first 259, whatever follows them. A
// window title is read as a 260-unit buffer takes it, also its first 259.
TEST(HostTexts, AreReadAtMost259Units) {
  for (bool all_space : {true, false}) {
    SCOPED_TRACE(all_space ? "whole space" : "size");
    Rig rig;
    ASSERT_TRUE(rig.Install());
    std::fill(std::begin(rig.record->szMainTitle), std::end(rig.record->szMainTitle), u'T');
    std::fill(std::begin(rig.record->szTargetFolder), std::end(rig.record->szTargetFolder), u'f');
    std::fill(std::begin(rig.record->szTestSize), std::end(rig.record->szTestSize), u'9');
    rig.record->bTestAllSpace = all_space ? 1 : 0;
    tool::ToolScript script;
    script.main_title = std::u16string(300, u'T');
    tool::ScriptedTool h2(rig.desktop, script);
    const Hwnd main = h2.ShowMain();
    EXPECT_EQ(LoadHandle(rig.record->hMainWnd), main);
    EXPECT_EQ(h2.chosen_folder(), std::u16string(259, u'f'));
    if (!all_space) {
      EXPECT_EQ(rig.desktop.WindowTitle(rig.desktop.DialogItem(main, 1004)),
                std::u16string(259, u'9'));
    }
    EXPECT_EQ(h2.tests_started(), 1);
  }
}

// One thread runs the tool while another activates the message windows of a
// second tool instance and unrelated windows, and the host polls the record.
TEST(HookThreads, TwoThreadsActivateAtOnceWhileTheHostPolls) {
  Rig rig;
  ASSERT_TRUE(rig.Install());
  tool::ScriptedTool h2(rig.desktop);
  const Hwnd other_tool = rig.desktop.AddWindow(u"H2testw");
  const Hwnd unrelated = rig.desktop.AddWindow(u"Explorer");
  constexpr int kMessages = 40;
  std::vector<Hwnd> messages;
  for (int i = 0; i < kMessages; ++i)
    messages.push_back(rig.desktop.AddWindow(u"H2testw", other_tool));

  std::atomic<int> running{2};
  std::thread tool_thread([&] {
    h2.ShowMain();
    --running;
  });
  std::thread other_thread([&] {
    for (Hwnd m : messages) {
      rig.desktop.Activate(m);
      rig.desktop.Activate(unrelated);
    }
    --running;
  });
  EXPECT_TRUE(platform::testing::WaitUntil([&] {
    LoadHandle(rig.record->hMainWnd);  // as a host polls while the tool runs
    LoadHandle(rig.record->hProgressWnd);
    return running.load() == 0;
  }));
  tool_thread.join();
  other_thread.join();

  EXPECT_EQ(LoadHandle(rig.record->hMainWnd), h2.main());
  EXPECT_EQ(LoadHandle(rig.record->hProgressWnd), h2.progress());
  EXPECT_EQ(h2.chosen_folder(), u"Z:\\media\\drive_e\\");
  EXPECT_EQ(h2.tests_started(), 1);
  EXPECT_EQ(rig.desktop.Closes(), messages);
  EXPECT_EQ(rig.seen, 3 + 2 * kMessages);
}

}  // namespace
}  // namespace probehook
