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

TEST(PortGlobalsTest, EngineStatusIsKeptAsAValueAndAJobStartClearsThePortsState) {
  EXPECT_EQ(LastDgStatus(3), std::nullopt);
  std::thread engine([] { RecordDgStatus(3, 0x00); });
  engine.join();
  EXPECT_EQ(LastDgStatus(3), 0x00);  // a status of 0 is one seen
  RecordDgStatus(3, 0x93);
  EXPECT_EQ(LastDgStatus(3), 0x93);
  EXPECT_EQ(LastDgStatus(4), std::nullopt);
  EXPECT_EQ(LastDgStatus(kBoardPorts), std::nullopt);
  RecordDgStatus(-1, 1);  // ignored
  g_PortAbortFlag[3].store(1);
  g_PortScsiRetryExhausted[3].store(1);
  g_PortScsiRetryExhausted[4].store(1);
  ResetPortJobState(3);
  EXPECT_EQ(LastDgStatus(3), std::nullopt);
  EXPECT_EQ(g_PortAbortFlag[3].load(), 0);
  EXPECT_EQ(g_PortScsiRetryExhausted[3].load(), 0);
  EXPECT_EQ(g_PortScsiRetryExhausted[4].load(), 1);  // other ports keep theirs
  ResetPortJobState(4);
  ResetPortJobState(kBoardPorts);  // ignored
}

}  // namespace
}  // namespace qv::jobs
