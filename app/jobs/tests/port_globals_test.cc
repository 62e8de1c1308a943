#include "jobs/port_globals.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::jobs {
namespace {

TEST(PortGlobalsTest, AbortFlagOfOnePortLeavesTheOthersAndBadPortsAreNeverAborted) {
  std::thread stopper([] { g_PortAbortFlag[7].store(1); });
  stopper.join();
  EXPECT_TRUE(IsPortAborted(7));
  EXPECT_FALSE(IsPortAborted(6));
  EXPECT_FALSE(IsPortAborted(-1));
  EXPECT_FALSE(IsPortAborted(kBoardPorts));
  g_PortAbortFlag[7].store(0);
  EXPECT_FALSE(IsPortAborted(7));
}

}  // namespace
}  // namespace qv::jobs
