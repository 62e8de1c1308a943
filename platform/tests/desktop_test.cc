/*
 * Checks a simulated desktop that keeps windows, popups and controls under one set of handles, and
 * the object that holds a single activation hook on it. The tests build small window trees, look
 * them up by handle, id or title, and then drive clicks, closes and activations. During an
 * activation posted requests wait, while direct ones act at once. Calls report a bad handle
 * through 0, false or an empty optional, so the tests pass 0x7777 as a handle the desktop does not
 * know.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/sim_desktop.h"

namespace platform {
namespace {

TEST(SimDesktop, HandsOutDistinctHandlesWhateverTheCallOrder) {
  SimDesktop desktop;
  std::vector<Hwnd> handles;
  handles.push_back(desktop.ShowWindow(u"a"));
  handles.push_back(desktop.ShowPopup(u"b", {kIdOk, kIdCancel}));
  handles.push_back(desktop.ShowWindow(u"c"));
  // handles[0] is window "a", so this is a child window. It becomes handles[3], which the next
  // line uses as the owner of a control.
  handles.push_back(desktop.AddWindow(u"d", handles[0]));
  handles.push_back(desktop.AddControl(handles[3], 5));
  handles.push_back(desktop.ShowWindow(u"e"));
  handles.push_back(desktop.DialogItem(handles[1], kIdOk));
  handles.push_back(desktop.DialogItem(handles[1], kIdCancel));
  const std::set<Hwnd> distinct(handles.begin(), handles.end());
  EXPECT_EQ(distinct.size(), handles.size());
  // The size check alone would let a single failed call through, because one 0 among the handles
  // still counts as distinct.
  EXPECT_EQ(distinct.count(0), 0u);
}

TEST(SimDesktop, OneTableOfWindowsWithParentsControlsAndTitles) {
  SimDesktop desktop;
  const Hwnd main = desktop.AddWindow(u"Main");
  const Hwnd child = desktop.AddWindow(u"Main", main);
  const Hwnd dialog = desktop.AddWindow(u"Dialog");
  const Hwnd edit = desktop.AddControl(dialog, 100, u"text", false);
  EXPECT_EQ(desktop.AddControl(dialog, 100), 0u);  // one control per id
  EXPECT_EQ(desktop.AddControl(0x7777, 1), 0u);
  EXPECT_EQ(desktop.DialogItem(dialog, 100), edit);
  EXPECT_EQ(desktop.DialogItem(dialog, 101), 0u);
  EXPECT_EQ(desktop.Parent(edit), dialog);
  EXPECT_EQ(desktop.Parent(child), main);
  EXPECT_EQ(desktop.Parent(dialog), 0u);
  EXPECT_EQ(desktop.WindowTitle(child), u"Main");
  // A control's text is read through the same call as a window's title.
  EXPECT_EQ(desktop.WindowTitle(edit), u"text");
  EXPECT_EQ(desktop.WindowTitle(0x7777), std::nullopt);
  EXPECT_FALSE(desktop.IsEnabled(edit));
  EXPECT_TRUE(desktop.IsEnabled(dialog));
  EXPECT_FALSE(desktop.IsEnabled(0x7777));
  EXPECT_EQ(desktop.FindTopLevelWindows(u"Main"), std::vector<Hwnd>{main});  // not the child

  // A parent that comes later makes a top-level window a child.
  EXPECT_TRUE(desktop.SetParent(dialog, main));
  EXPECT_EQ(desktop.Parent(dialog), main);
  EXPECT_FALSE(desktop.SetParent(dialog, 0x7777));
  EXPECT_FALSE(desktop.SetParent(edit, main));  // a control stays with its dialog

  // A window goes with its controls and child windows.
  EXPECT_TRUE(desktop.DestroyWindow(main));
  // The tree is two levels deep here: dialog became a child of main above, and edit is a control
  // of dialog, so destroying main has to reach all four.
  for (Hwnd w : {main, child, dialog, edit}) EXPECT_FALSE(desktop.WindowOpen(w)) << w;
  EXPECT_FALSE(desktop.DestroyWindow(main));
}

TEST(SimDesktop, SentClicksRunAtOncePostedOnesAfterTheActivation) {
  SimDesktop desktop;
  const Hwnd dialog = desktop.AddWindow(u"Dialog");
  const Hwnd ok = desktop.AddControl(dialog, kIdOk);
  const Hwnd off = desktop.AddControl(dialog, 9, {}, false);
  const Hwnd other = desktop.AddWindow(u"Other");
  std::vector<std::string> ran;
  desktop.OnClick(ok, [&] { ran.push_back("ok"); });
  desktop.OnClick(off, [&] { ran.push_back("off"); });
  desktop.InstallActivationHook([&](Hwnd w, const NextHook& next) {
    // Other windows are passed straight on, so the checks below run just for the dialog.
    if (w != dialog) return next();
    // True means the request was accepted, not that the callback has run.
    EXPECT_TRUE(desktop.PostClick(ok));
    EXPECT_TRUE(desktop.PostCloseWindow(dialog));
    EXPECT_TRUE(desktop.SetText(ok, u"Done"));
    EXPECT_TRUE(desktop.Click(off));  // disabled: ignored
    EXPECT_TRUE(ran.empty());         // the posted ones wait for the activation's end
    EXPECT_TRUE(desktop.WindowOpen(dialog));
    return next();
  });
  desktop.Activate(dialog);
  // By the time Activate returns, the held click has run and the held close has taken the dialog
  // away.
  EXPECT_EQ(ran, std::vector<std::string>{"ok"});
  EXPECT_FALSE(desktop.WindowOpen(dialog));
  using A = SimDesktop::Action;
  // Entries stand in the order of the requests, not of their effects: the posted click comes first
  // although its callback ran after the disabled click was ignored. A control is logged as its
  // dialog plus its id, and a close has id 0.
  EXPECT_EQ(desktop.Log(), (std::vector<SimDesktop::Event>{{A::kPostClick, dialog, kIdOk, {}},
                                                           {A::kClose, dialog, 0, {}},
                                                           {A::kSetText, dialog, kIdOk, u"Done"},
                                                           {A::kClick, dialog, 9, {}}}));
  // Direct clicks alone are listed, even one on a disabled control; the posted click on kIdOk is
  // absent.
  EXPECT_EQ(desktop.Clicks(), (std::vector<std::pair<Hwnd, int>>{{dialog, 9}}));

  // Outside an activation a posted message runs at once.
  const Hwnd button = desktop.AddControl(other, 3);
  desktop.OnClick(button, [&] { ran.push_back("other"); });
  EXPECT_TRUE(desktop.PostClick(button));
  EXPECT_EQ(ran.back(), "other");
  EXPECT_TRUE(desktop.Enable(button, false));
  // A disabled control still returns true, unlike the unknown handle below. The callback does not
  // run, so ran stays at "ok" and "other".
  EXPECT_TRUE(desktop.Click(button));
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_FALSE(desktop.PostClick(0x7777));
  EXPECT_FALSE(desktop.Click(0x7777));
  EXPECT_FALSE(desktop.SetText(0x7777, u"x"));
  EXPECT_FALSE(desktop.Enable(0x7777, true));
  EXPECT_FALSE(desktop.PostCloseWindow(0x7777));
}

TEST(SingleHook, ASecondInstallReplacesTheFirstAndTheLastRemoveLeavesNone) {
  SimDesktop desktop;
  int first = 0, second = 0;
  {
    // The inner scope ends the hook's life while desktop still exists, so the count can be read
    // afterwards.
    SingleHook hook;
    EXPECT_EQ(hook.Install(&desktop,
                           [&](Hwnd, const NextHook& next) {
                             ++first;
                             return next();
                           }),
              1);
    EXPECT_EQ(hook.Install(&desktop,
                           [&](Hwnd, const NextHook& next) {
                             ++second;
                             return next();
                           }),
              1);
    EXPECT_EQ(desktop.HookCount(), 1u);
    desktop.Activate(desktop.AddWindow(u"w"));
    // The replaced hook must not stay in the chain: since both lambdas call next(), a leftover
    // would have been counted here.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(hook.Remove(), 1);
    EXPECT_EQ(hook.Remove(), 0);
    EXPECT_EQ(hook.Install(nullptr, [](Hwnd, const NextHook& next) { return next(); }), 0);
    // Installed once more so that the destructor has something to remove; after Remove the count
    // would be 0 anyway.
    EXPECT_EQ(hook.Install(&desktop, [](Hwnd, const NextHook& next) { return next(); }), 1);
  }
  EXPECT_EQ(desktop.HookCount(), 0u);  // removed with the object
}

}  // namespace
}  // namespace platform
