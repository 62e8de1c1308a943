/*
 * Checks the closing of system popups by a window-activation hook on a simulated desktop.
 * PopupButtonFor maps a title to the button to press, and an installed PopupCloser presses that
 * button when such a popup is activated. Other windows go on to the next hook. A fake clock that
 * advances by itself measures the wait for a button.
 */
#include "portsentry/common/popup_closer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake_clock.h"
#include "platform/sim_desktop.h"
#include "platform/text.h"

namespace portsentry {
namespace {

// closer_ is declared last and so destroyed first, while the clock it refers to and the desktop it
// may be hooked into still exist.
class PopupCloserTest : public ::testing::Test {
 protected:
  PopupCloserTest() { clock_.SetAutoAdvance(true); }
  platform::FakeClock clock_;
  platform::SimDesktop desktop_;
  PopupCloser closer_{clock_};
};

TEST(PopupTitles, MatchWholeAndExactly) {
  struct {
    std::u16string title;
    int button;
  } cases[] = {
      {u"System Settings Change", platform::kIdNo},
      {u"\u7CFB\u7EDF\u8BBE\u7F6E\u6539\u53D8", platform::kIdNo},  // from the GBK bytes
      {u"\u7CFB\u7D71\u8A2D\u5B9A\u8B8A\u66F4", platform::kIdNo},
      {u"Unsafe Removal of Device", platform::kIdOk},
      {u"\u4E0D\u5B89\u5168\u7684\u79FB\u9664\u88DD\u7F6E", platform::kIdOk},
      {u"system settings change", 0},
      {u"System Settings Change - Setup", 0},
      {u" Unsafe Removal of Device", 0},
      {u"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PopupButtonFor(c.title), c.button) << platform::ToUtf8(c.title);
}

TEST_F(PopupCloserTest, MatchingPopupsGetTheirButtonPressedAndGoAhead) {
  ASSERT_EQ(closer_.Install(&desktop_), 1);
  const auto restart =
      desktop_.ShowPopup(u"System Settings Change", {platform::kIdYes, platform::kIdNo});
  const auto unsafe = desktop_.ShowPopup(u"Unsafe Removal of Device", {platform::kIdOk});
  EXPECT_EQ(desktop_.Activate(restart), 0);
  EXPECT_EQ(desktop_.Activate(unsafe), 0);
  const auto clicks = desktop_.Clicks();
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0], std::make_pair(restart, platform::kIdNo));
  EXPECT_EQ(clicks[1], std::make_pair(unsafe, platform::kIdOk));
}

TEST_F(PopupCloserTest, OtherWindowsArePassedOnUntouched) {
  int passed = 0;
  // Installed before the closer, so it sits behind it in the chain. It adds 5 to the end-of-chain
  // 0, and a result of 5 shows that the closer returned what the chain gave.
  desktop_.InstallActivationHook([&](platform::Hwnd, const platform::NextHook& next) {
    ++passed;
    return next() + 5;
  });
  ASSERT_EQ(closer_.Install(&desktop_), 1);
  const auto other = desktop_.ShowPopup(u"system settings change", {platform::kIdNo});
  const auto empty = desktop_.ShowPopup(u"", {platform::kIdOk});
  EXPECT_EQ(desktop_.Activate(other), 5);
  EXPECT_EQ(desktop_.Activate(empty), 5);
  EXPECT_EQ(desktop_.Activate(0x7777), 5);  // not a window
  EXPECT_EQ(passed, 3);
  EXPECT_TRUE(desktop_.Clicks().empty());
}

TEST_F(PopupCloserTest, TheWaitForAButtonThatNeverComesIsBounded) {
  ASSERT_EQ(closer_.Install(&desktop_), 1);
  // The title matches, but the OK button it calls for is not there.
  const auto popup = desktop_.ShowPopup(u"Unsafe Removal of Device", {platform::kIdCancel});
  EXPECT_EQ(desktop_.Activate(popup), 0);  // passed on to the end of the chain
  EXPECT_TRUE(desktop_.Clicks().empty());
  // One check per millisecond, kButtonChecks in all, before giving up.
  EXPECT_EQ(clock_.Now(), platform::Millis(kButtonChecks));
}

TEST_F(PopupCloserTest, ASecondInstallReplacesTheFirstHook) {
  ASSERT_EQ(closer_.Install(&desktop_), 1);
  ASSERT_EQ(closer_.Install(&desktop_), 1);
  EXPECT_EQ(desktop_.HookCount(), 1u);
  const auto popup = desktop_.ShowPopup(u"System Settings Change", {platform::kIdNo});
  desktop_.Activate(popup);
  EXPECT_EQ(desktop_.Clicks().size(), 1u);  // pressed once, not twice
  // Nonzero when a hook was removed, 0 when none was installed.
  EXPECT_NE(closer_.Uninstall(), 0);
  EXPECT_EQ(desktop_.HookCount(), 0u);
  EXPECT_EQ(closer_.Uninstall(), 0);
  EXPECT_EQ(closer_.Install(nullptr), 0);
}

}  // namespace
}  // namespace portsentry
