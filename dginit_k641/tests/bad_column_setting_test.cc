// The bad-column translation switches in controller memory on a simulated drive.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "sim/controller_memory.h"

namespace {

using dginit_k641::testing::EngineRig;
using dginit_k641::testing::TestHost;

// Reads the simulated memory through the drive's state instead of sending a command, so checking a
// result adds nothing to the host's command log.
std::uint8_t Byte(sim::Drive& drive, std::uint16_t address) {
  std::uint8_t v = 0;
  drive.WithState([&](sim::DriveState& s) { v = s.memory.Byte(2, address); });
  return v;
}
void SetByte(sim::Drive& drive, std::uint16_t address, std::uint8_t v) {
  drive.WithState([&](sim::DriveState& s) { s.memory.SetByte(2, address, v); });
}
// Counts the logged commands from index `from` on whose first two bytes are 0xE0 0x01, the memory
// write; each comparison adds 0 or 1. A `from` at or past the log's end gives 0.
std::size_t MemoryWrites(TestHost& host, std::size_t from) {
  const auto log = host.Commands();
  std::size_t n = 0;
  for (std::size_t i = from; i < log.size(); ++i) n += log[i].cdb[0] == 0xE0 && log[i].cdb[1] == 0x01;
  return n;
}

TEST(DgInitBadColumnSettingTest, SetsOnlyTheTwoBitsAndWritesOnlyChanges) {
  struct Case {
    int on, extended;
    std::uint8_t c8a8, c8a9;        // before
    std::uint8_t want8, want9;      // after
    std::size_t writes;
  };
  // `on` drives bit 5 of 0xC8A8 and `extended` bit 4 of 0xC8A9; the other bits must survive. In
  // the fourth row 0x21 loses 0x20 and becomes 0x01, while 0x01 gains 0x10 and becomes 0x11, so
  // both bytes are written.
  const Case cases[] = {
      {1, 1, 0x00, 0x00, 0x20, 0x10, 2},
      {0, 0, 0xFF, 0xFF, 0xDF, 0xEF, 2},
      {1, 0, 0x25, 0x43, 0x25, 0x43, 0},  // already as asked: nothing written
      {0, 1, 0x21, 0x01, 0x01, 0x11, 2},
      {1, 1, 0x20, 0x00, 0x20, 0x10, 1},
  };
  for (const auto& c : cases) {
    // The int casts make the bytes print as numbers, not characters.
    SCOPED_TRACE(::testing::Message() << c.on << c.extended << int(c.c8a8) << int(c.c8a9));
    EngineRig rig;
    auto engine = rig.Make();
    SetByte(*rig.drive, 0xC8A8, c.c8a8);
    SetByte(*rig.drive, 0xC8A9, c.c8a9);
    // Taken after the engine is made and the bytes are seeded, so only the call's own writes
    // count.
    const std::size_t before = rig.host->Commands().size();
    EXPECT_EQ(engine->TurnOnOffXdataBadColumnSetting(c.on, c.extended), 1);
    EXPECT_EQ(Byte(*rig.drive, 0xC8A8), c.want8);
    EXPECT_EQ(Byte(*rig.drive, 0xC8A9), c.want9);
    EXPECT_EQ(MemoryWrites(*rig.host, before), c.writes);
  }
}

TEST(DgInitBadColumnSettingTest, FailedReadOrWriteSetsTheStatus) {
  struct Case {
    std::uint8_t op;
    std::uint16_t address;
    std::uint8_t error;
  };
  // Op 0x00 faults the read of a byte and 0x01 its write, once for each of the two addresses.
  const Case cases[] = {{0x00, 0xC8A8, DG_CMD_READ_MEM_FAIL},
                        {0x00, 0xC8A9, DG_CMD_READ_MEM_FAIL},
                        {0x01, 0xC8A8, DG_CMD_WRITE_MEM_FAIL},
                        {0x01, 0xC8A9, DG_CMD_WRITE_MEM_FAIL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.op) << " " << c.address);
    EngineRig rig;
    auto engine = rig.Make();
    sim::FaultRule rule;
    rule.op = c.op;
    rule.address = c.address;
    rule.times = 0;
    rig.drive->AddFault(rule);
    // Both switches are asked on because a byte that already matches is not written, and a write
    // fault would then never be met.
    EXPECT_EQ(engine->TurnOnOffXdataBadColumnSetting(1, 1), 0);
    EXPECT_EQ(engine->m_stStatus.xResult, 0);
    EXPECT_EQ(engine->m_stStatus.bStep, STEP_FUNCTION_CONFIG);
    EXPECT_EQ(engine->m_stStatus.bErrorCode, c.error);
  }
}

}  // namespace
