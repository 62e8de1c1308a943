#include "window/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/text.h"

namespace app {
namespace {

std::u16string TestMutexName() {
  return platform::FromUtf8("Global\\{QvStationTest-" + std::to_string(getpid()) + "}");
}

// The lock behind the mutex is tested across processes with the platform; here
// the values the application's start reads.
TEST(SingleInstanceMutex, LastErrorTellsASecondInstanceUntilTheFirstIsGone) {
  const std::u16string name = TestMutexName();
  auto first = std::make_unique<SingleInstanceMutex>(name);
  EXPECT_EQ(first->LastError(), kErrorSuccess);
  {
    SingleInstanceMutex second(name);
    EXPECT_EQ(second.LastError(), kErrorAlreadyExists);
  }
  SingleInstanceMutex still_second(name);  // the second's end released nothing
  EXPECT_EQ(still_second.LastError(), kErrorAlreadyExists);
  first.reset();
  SingleInstanceMutex after_first(name);
  EXPECT_EQ(after_first.LastError(), kErrorSuccess);
}

TEST(SingleInstanceMutex, NameOfTheStationIsInTheGlobalNamespace) {
  EXPECT_EQ(std::u16string_view(kSingleInstanceMutexName).substr(0, 7), u"Global\\");
  EXPECT_EQ(SingleInstanceMutex(u"").LastError(), kErrorAccessDenied);
}

}  // namespace
}  // namespace app
