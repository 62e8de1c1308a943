// The shared library as the host sees it: loaded by name, C exports only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fake_device_events.h"
#include "platform/debug_output.h"
#include "platform/library.h"
#include "platform/text.h"
#include "platform/window.h"

namespace portsentry {
namespace {

using StartFn = int (*)(const char16_t*);
using StopFn = int (*)();

class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetDeviceEventSource(&events_); }
  void TearDown() override { platform::SetDeviceEventSource(nullptr); }

  static std::u16string Name(int n) {
    return platform::FromUtf8("Global\\PortSentryMappingObjectName_export" +
                              std::to_string(getpid()) + "_" + std::to_string(n));
  }

  testing::FakeDeviceEvents events_;
};

TEST_F(ExportsTest, LoadsByNameAndTracesAttachAndDetachWithTheHostName) {
  platform::DebugCapture capture;
  auto lib = platform::SharedLibrary::Load(u"PortSentry.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(lib->Function<StartFn>("StartUSBDeviceChangeNotification"), nullptr);
  EXPECT_NE(lib->Function<StopFn>("StopUSBDeviceChangeNotification"), nullptr);
  EXPECT_EQ(lib->Symbol("_ZN10portsentry6Sentry4StopEv"), nullptr);  // internals stay hidden
  EXPECT_TRUE(capture.Contains(u"[portsentry_tests_DllMain].DLL_PROCESS_ATTACH\n"));
  lib.reset();
  EXPECT_TRUE(capture.Contains(u"[portsentry_tests_DllMain].DLL_PROCESS_DETACH\n"));
}

TEST_F(ExportsTest, StartStopCycleThroughTheExports) {
  auto lib = platform::SharedLibrary::Load(u"PortSentry.dll");
  ASSERT_NE(lib, nullptr);
  auto start = lib->Function<StartFn>("StartUSBDeviceChangeNotification");
  auto stop = lib->Function<StopFn>("StopUSBDeviceChangeNotification");

  EXPECT_EQ(stop(), 1);  // without a start
  EXPECT_EQ(start(nullptr), 0);
  const std::u16string first = Name(1), second = Name(2);
  ASSERT_EQ(start(first.c_str()), 1);
  EXPECT_NE(platform::FindWindow(u"PortSentry"), 0u);
  EXPECT_EQ(events_.Active().size(), 2u);
  EXPECT_EQ(start(second.c_str()), 0);
  EXPECT_EQ(stop(), 1);
  EXPECT_EQ(platform::FindWindow(u"PortSentry"), 0u);
  EXPECT_TRUE(events_.Active().empty());
  EXPECT_EQ(stop(), 1);
  ASSERT_EQ(start(second.c_str()), 1);
  EXPECT_EQ(stop(), 1);
}

TEST_F(ExportsTest, StartWithoutADeviceEventSourceFails) {
  platform::SetDeviceEventSource(nullptr);
  auto lib = platform::SharedLibrary::Load(u"PortSentry.dll");
  ASSERT_NE(lib, nullptr);
  const std::u16string name = Name(3);
  EXPECT_EQ(lib->Function<StartFn>("StartUSBDeviceChangeNotification")(name.c_str()), 0);
  EXPECT_EQ(platform::FindWindow(u"PortSentry"), 0u);
}

}  // namespace
}  // namespace portsentry
