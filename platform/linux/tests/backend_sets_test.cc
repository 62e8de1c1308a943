// The registry of named backend sets and the choice of one at a program's start.
#include "platform/backend_sets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/device_nodes.h"
#include "platform/scsi.h"
#include "platform/system_error.h"
#include "platform/usb.h"
#include "platform/volumes.h"

namespace platform {
namespace {

// Counts its living instances in the test's own integer, which must outlive it; this shows when
// the set is destroyed.
class Installed : public BackendSet {
 public:
  explicit Installed(int* live) : live_(live) { ++*live_; }
  ~Installed() override { --*live_; }

 private:
  int* live_;
};

TEST(BackendSets, TheArgumentWinsOverTheVariableWhichWinsOverTheDefault) {
  ::unsetenv("QV_DEVICES");
  // An argument list without a --devices= entry, so the variable or the default has to decide.
  const char* none[] = {"prog", "--other"};
  EXPECT_EQ(ChosenBackendSet(2, none), "sim");
  ::setenv("QV_DEVICES", "linux", 1);
  EXPECT_EQ(ChosenBackendSet(2, none), "linux");
  // The variable still says "linux" here, so the result also shows that an argument overrides it.
  const char* args[] = {"prog", "--devices=first", "--devices=sim"};
  EXPECT_EQ(ChosenBackendSet(3, args), "sim");  // the last one
  const char* empty[] = {"prog", "--devices="};
  EXPECT_EQ(ChosenBackendSet(2, empty), "");  // asked for, and unknown
  ::setenv("QV_DEVICES", "", 1);
  // Unlike the empty argument above, an empty variable counts as not set and the default applies.
  EXPECT_EQ(ChosenBackendSet(2, none), "sim");
  ::unsetenv("QV_DEVICES");
}

TEST(BackendSets, RegisteredSetsStartByNameAndUnknownNamesFail) {
  int live = 0;
  // The factory captures live by reference, so this set must not be started once the test has
  // returned.
  RegisterBackendSet("test-set", [&live](const BackendSetOptions& options) {
    BackendSetStart start;
    start.set = std::make_unique<Installed>(&live);
    // Records whether the options given to StartBackendSet reached the factory.
    start.lines.push_back(options.makers ? "makers" : "no makers");
    return start;
  });
  const std::vector<std::string> names = BackendSetNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "linux"), names.end());  // always there
  EXPECT_NE(std::find(names.begin(), names.end(), "test-set"), names.end());
  BackendSetOptions options;
  options.makers = [] { return std::vector<linuxdev::UsbIdPair>{}; };
  {
    // The set is owned by start, so the end of this scope destroys it and brings live back to 0.
    BackendSetStart start = StartBackendSet("test-set", options);
    ASSERT_NE(start.set, nullptr);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(start.lines, std::vector<std::string>{"makers"});
  }
  EXPECT_EQ(live, 0);
  // An unknown name gives no set, exit code 2 and a message that quotes the name and also mentions
  // a set that does exist.
  const BackendSetStart unknown = StartBackendSet("nosuch", options);
  EXPECT_EQ(unknown.set, nullptr);
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.error.find("\"nosuch\""), std::string::npos);
  EXPECT_NE(unknown.error.find("linux"), std::string::npos);
}

// "linux" on this machine with no maker pair: whatever its disks, none is
// listed; its services are installed while the set lives, C: is the program's
// own drive and no other letter is there.
TEST(BackendSets, TheLinuxSetOnThisMachineListsNoDiskWithoutTheMakersPairs) {
  // The backends in place before the start; after the scope below the same pointers must be back.
  UsbBus* const usb = UsbBackend();
  Volumes* const volumes = VolumesBackend();
  ScsiTransport* const scsi = ScsiTransportBackend();
  BackendSetOptions options;
  options.makers = [] { return std::vector<linuxdev::UsbIdPair>{}; };
  {
    const BackendSetStart start = StartBackendSet("linux", options);
    ASSERT_NE(start.set, nullptr) << start.error;
    ASSERT_GE(start.lines.size(), 3u);
    EXPECT_EQ(start.lines[0], "devices:        linux (/sys)");
    // rfind from position 0 tests for a prefix only; what follows depends on the machine.
    EXPECT_EQ(start.lines[1].rfind("device events:  ", 0), 0u);
    EXPECT_EQ(start.lines[2], "maker drives:   none");
    // The summary line says "maker drives:", so this search for the singular does not hit it.
    for (const std::string& line : start.lines)
      EXPECT_EQ(line.find("maker drive: "), std::string::npos) << line;
    EXPECT_NE(UsbBackend(), usb);
    ASSERT_NE(DeviceNodesBackend(), nullptr);
    // Both lists must be present and empty: a missing list would mean the query failed, not that
    // there are no disks.
    for (const Guid& kind : {kGuidDevInterfaceDisk, kGuidDevInterfaceCdrom}) {
      const auto listed = DeviceNodesBackend()->PresentInterfaces(kind);
      ASSERT_TRUE(listed);
      EXPECT_TRUE(listed->empty());
    }
    ASSERT_NE(VolumesBackend(), nullptr);
    EXPECT_EQ(VolumesBackend()->LogicalDrives(), 1u << 2) << "C: alone, the program's own";
    EXPECT_EQ(VolumesBackend()->GetDriveType(u'C'), DriveType::kFixed);
    std::uint32_t error = 0;
    // C: is a known letter but is refused for SCSI commands, while D: does not exist; the two must
    // give different errors.
    EXPECT_EQ(ScsiTransportBackend()->Open(u"\\\\.\\C:", &error), nullptr);
    EXPECT_EQ(error, kErrorAccessDenied);
    EXPECT_EQ(ScsiTransportBackend()->Open(u"\\\\.\\D:", &error), nullptr);
    EXPECT_EQ(error, kErrorFileNotFound);
    EXPECT_EQ(VolumesBackend()->OpenStorage(u"\\\\.\\D:", StorageAccess::kReadWrite, &error),
              nullptr);
    EXPECT_EQ(error, kErrorFileNotFound);
  }
  EXPECT_EQ(UsbBackend(), usb);
  EXPECT_EQ(VolumesBackend(), volumes);
  EXPECT_EQ(ScsiTransportBackend(), scsi);
}

}  // namespace
}  // namespace platform
