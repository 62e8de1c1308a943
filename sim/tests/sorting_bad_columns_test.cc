// The sorting firmware's bad-column information: the header of op 0x78 mode 0 and the
// correction strength its ECC index sets.
#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using namespace sim_test;

// Sends op 0x78 to a running sorting firmware and inspects the state it leaves in the drive. Mode
// 0 carries a header of one or two sectors, whose byte 1 selects the correction strength; mode 1
// carries no data and takes a clock value from drive memory. The firmware must be started first,
// and the results are read from the drive state rather than through a command.
Bytes HeaderCdb(std::uint8_t mode, std::uint8_t sectors) {
  Bytes c(16, 0);
  c[0] = 0xE0;
  c[1] = 0xEE;
  c[2] = 0x78;
  c[3] = mode;
  c[4] = sectors;
  return c;
}

void StartFirmware(TestDrive& d) {
  d->RegisterInitBehaviour(sim::InitCodeKind::kFourthStage, {std::uint8_t{0xEE}, std::nullopt, std::nullopt, {}},
                           sim::behaviour::SortingFirmware({}));
  Bytes start(16, 0);
  start[0] = 0xE0;
  start[1] = 0xEE;
  ASSERT_TRUE(Good(Exec(*d, start)));
}

// Returns a copy of the state, so a test has to call it again after each command to see the
// change.
sim::SortingFirmwareState Firmware(TestDrive& d) {
  return d->WithState([](sim::DriveState& s) { return s.sorting; });
}

TEST(SortingBadColumns, KeepsTheLastHeaderAndTakesItsEccIndex) {
  TestDrive d;
  StartFirmware(d);
  Bytes header(1024, 0);
  header[0] = 1;
  header[1] = 3;
  header[16] = 5;
  ASSERT_TRUE(Good(Out(*d, HeaderCdb(0, 2), header)));
  EXPECT_EQ(Firmware(d).bad_columns.header, header);
  // Index 3 in header byte 1 gives strength 40; index 8 below gives 36.
  EXPECT_EQ(Firmware(d).correction_strength, 40);

  Bytes one(512, 0);
  one[1] = 8;
  ASSERT_TRUE(Good(Out(*d, HeaderCdb(0, 1), one)));
  EXPECT_EQ(Firmware(d).bad_columns.header, one);
  // The count goes up with each accepted header, while the stored header is replaced, not appended
  // to.
  EXPECT_EQ(Firmware(d).bad_columns.headers, 2u);
  EXPECT_EQ(Firmware(d).correction_strength, 36);

  one[1] = 10;  // an index the firmware has no strength for
  ASSERT_TRUE(Good(Out(*d, HeaderCdb(0, 1), one)));
  EXPECT_EQ(Firmware(d).correction_strength, 0);
}

// Each case has its own drive, so a header count of 0 shows that this very command stored nothing.
TEST(SortingBadColumns, RefusesWhatIsNotAHeader) {
  struct Case {
    const char* name;
    Bytes cdb;
    sim::DataDirection dir;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"another mode", HeaderCdb(3, 0), sim::DataDirection::kNone, 0},
      {"the clock mode with data", HeaderCdb(1, 1), sim::DataDirection::kOut, 512},
      {"no sectors", HeaderCdb(0, 0), sim::DataDirection::kOut, 0},
      {"three sectors", HeaderCdb(0, 3), sim::DataDirection::kOut, 1536},
      {"read instead of write", HeaderCdb(0, 1), sim::DataDirection::kIn, 512},
      {"less data than the sectors", HeaderCdb(0, 2), sim::DataDirection::kOut, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDrive d;
    StartFirmware(d);
    EXPECT_FALSE(Good(Exec(*d, c.cdb, c.dir, Bytes(c.bytes, 0))));
    EXPECT_EQ(Firmware(d).bad_columns.headers, 0u);
  }
}

TEST(SortingClock, Mode1TakesTheFourBytesAtControlByte40) {
  TestDrive d;
  StartFirmware(d);
  d->WithState([](sim::DriveState& s) {
    const std::uint8_t bytes[4] = {0, 2, 65, 65};
    // The clock bytes are placed in memory space 2 before the command, at 0x0E00 + 0x40 = 0x0E40,
    // because mode 1 has no data phase to carry them.
    for (int i = 0; i < 4; ++i) s.memory.SetByte(2, static_cast<std::uint16_t>(0x0E40 + i), bytes[i]);
  });
  ASSERT_TRUE(Good(Exec(*d, HeaderCdb(1, 0), sim::DataDirection::kNone, {})));
  const sim::SortingFirmwareState fw = Firmware(d);
  ASSERT_TRUE(fw.clock.has_value());
  EXPECT_EQ(*fw.clock, (std::array<std::uint8_t, 4>{0, 2, 65, 65}));
  EXPECT_EQ(fw.clock_sets, 1u);
  // Shares op 0x78 with the header mode but must not count as a header.
  EXPECT_EQ(fw.bad_columns.headers, 0u);
}

}  // namespace
