/*
 * Checks how a built vendor command and a caller's buffer are turned into one SPTI request, and
 * when that is refused. The tests build a command, pass it with a buffer to ToSptiCommand or
 * ToSptiCommandOut, and read either an empty optional or the request's fields. The request holds
 * pointers to the command's CDB and to the buffer instead of copies, so both must outlive it.
 */
#include "device/cdb_command.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "device/vendor_commands.h"

namespace qv::device {
namespace {

TEST(ToSptiCommand, PointsAtTheCommandsCdbAndTheCallersBuffer) {
  CdbCommand command = BuildUstorReadMemory(0x07E0, 32, 2, 20);
  std::vector<std::uint8_t> data(40);
  const auto spti = ToSptiCommand(command, data);
  ASSERT_TRUE(spti.has_value());
  EXPECT_EQ(spti->Direction, kSptiDataIn);
  EXPECT_EQ(spti->CdbLength, 10);
  EXPECT_EQ(spti->Cdb, command.cdb.data());
  EXPECT_EQ(spti->DataLength, 32u);  // the command's length, not the buffer's
  EXPECT_EQ(spti->Data, data.data());
}

TEST(ToSptiCommand, RefusesABufferShorterThanTheDataPhase) {
  // A native page read of 1,024 bytes moves 3 sectors: a 1,024-byte buffer would
  // be overrun.
  CdbCommand read = BuildUstorReadVXPageData({}, 0, 1024, 20);
  std::vector<std::uint8_t> data(1024);
  EXPECT_FALSE(ToSptiCommand(read, data).has_value());
  // 3 sectors x 512 = 1,536 bytes, the smallest buffer that covers the whole transfer.
  data.resize(1536);
  EXPECT_TRUE(ToSptiCommand(read, data).has_value());

  CdbCommand write = BuildUstorWriteLBA(0, 0, 20);  // one sector
  // One byte short of the 512-byte sector, so the size check on the write path is tested at its
  // edge.
  const std::array<std::uint8_t, 511> short_data{};
  EXPECT_FALSE(ToSptiCommandOut(write, short_data).has_value());
}

TEST(ToSptiCommand, NoDataCommandGetsNoBuffer) {
  CdbCommand command = BuildUstorDeviceControl(kControlReset, 0, 20);
  std::array<std::uint8_t, 16> data{};
  // A 16-byte buffer and an empty one must give the same request, because a command without a data
  // phase ignores what the caller passes.
  for (const auto& spti : {ToSptiCommand(command, data), ToSptiCommand(command, {}),
                           ToSptiCommandOut(command, data)}) {
    ASSERT_TRUE(spti.has_value());
    EXPECT_EQ(spti->Direction, kSptiNoData);
    EXPECT_EQ(spti->DataLength, 0u);
    EXPECT_EQ(spti->Data, nullptr);
  }
}

TEST(ToSptiCommand, ReadOnlyDataOnlyForDataOut) {
  const std::array<std::uint8_t, 512> data{};
  CdbCommand read = BuildUstorReadAbsoluteLBA(0, 1, 20);
  EXPECT_FALSE(ToSptiCommandOut(read, data).has_value());

  CdbCommand write = BuildUstorWriteLBA(0, 1, 20);
  const auto spti = ToSptiCommandOut(write, data);
  ASSERT_TRUE(spti.has_value());
  EXPECT_EQ(spti->Direction, kSptiDataOut);
  EXPECT_EQ(spti->DataLength, 512u);
  EXPECT_EQ(spti->Data, data.data());
}

}  // namespace
}  // namespace qv::device
