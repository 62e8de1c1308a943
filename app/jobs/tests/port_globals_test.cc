#include "jobs/port_globals.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

// A writer puts whole rows of two kinds in turn while readers on other
// threads only ever see one kind or the other, never a mix.
TEST(PortGlobalsTest, RowsAreReadAndWrittenWhole) {
  QCResultRow ones{}, twos{};
  ones.fill(1);
  twos.fill(2);
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, started{0};
  std::thread writer([&] {
    while (started.load() < 2) std::this_thread::yield();  // both readers are reading
    for (int i = 0; i < 20000; ++i) g_QCResultByPort.Set(5, i % 2 ? ones : twos);
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      ++started;
      while (!done) {
        const QCResultRow row = g_QCResultByPort.Get(5);
        if (row != ones && row != twos && row != QCResultRow{}) ++mixed;
      }
    });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(g_QCResultByPort.Get(5), ones);
  EXPECT_EQ(g_QCResultByPort.Get(4), QCResultRow{});  // other rows untouched

  _stQCSetting actual{};
  actual.Power = 500;
  g_QCActualByPort.Set(31, actual);
  EXPECT_EQ(g_QCActualByPort.Get(31).Power, 500);
  g_QCActualByPort.Set(kBoardPorts, actual);  // ignored
  EXPECT_EQ(g_QCActualByPort.Get(kBoardPorts).Power, 0);
  EXPECT_EQ(g_PortDriveLetters.Get(-1), PortDriveLetterRow{});
}

}  // namespace
}  // namespace qv::jobs
