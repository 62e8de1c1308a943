// The registry of named backend sets and the choice of one at a program's start.
#include "platform/backend_sets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/usb.h"

namespace platform {
namespace {

class Installed : public BackendSet {
 public:
  explicit Installed(int* live) : live_(live) { ++*live_; }
  ~Installed() override { --*live_; }

 private:
  int* live_;
};

TEST(BackendSets, TheArgumentWinsOverTheVariableWhichWinsOverTheDefault) {
  ::unsetenv("QV_DEVICES");
  const char* none[] = {"prog", "--other"};
  EXPECT_EQ(ChosenBackendSet(2, none), "sim");
  ::setenv("QV_DEVICES", "linux", 1);
  EXPECT_EQ(ChosenBackendSet(2, none), "linux");
  const char* args[] = {"prog", "--devices=first", "--devices=sim"};
  EXPECT_EQ(ChosenBackendSet(3, args), "sim");  // the last one
  const char* empty[] = {"prog", "--devices="};
  EXPECT_EQ(ChosenBackendSet(2, empty), "");  // asked for, and unknown
  ::setenv("QV_DEVICES", "", 1);
  EXPECT_EQ(ChosenBackendSet(2, none), "sim");
  ::unsetenv("QV_DEVICES");
}

TEST(BackendSets, RegisteredSetsStartByNameAndUnknownNamesFail) {
  int live = 0;
  RegisterBackendSet("test-set", [&live](const BackendSetOptions& options) {
    BackendSetStart start;
    start.set = std::make_unique<Installed>(&live);
    start.lines.push_back(options.makers ? "makers" : "no makers");
    return start;
  });
  const std::vector<std::string> names = BackendSetNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "linux"), names.end());  // always there
  EXPECT_NE(std::find(names.begin(), names.end(), "test-set"), names.end());
  BackendSetOptions options;
  options.makers = [] { return std::vector<linuxdev::UsbIdPair>{}; };
  {
    BackendSetStart start = StartBackendSet("test-set", options);
    ASSERT_NE(start.set, nullptr);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(start.lines, std::vector<std::string>{"makers"});
  }
  EXPECT_EQ(live, 0);
  const BackendSetStart unknown = StartBackendSet("nosuch", options);
  EXPECT_EQ(unknown.set, nullptr);
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.error.find("\"nosuch\""), std::string::npos);
  EXPECT_NE(unknown.error.find("linux"), std::string::npos);
}

}  // namespace
}  // namespace platform
