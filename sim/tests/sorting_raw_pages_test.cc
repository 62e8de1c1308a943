// The sorting firmware's raw page program and read on a flash with bad columns, and
// the fault-file entries that plant them.
#include <gtest/gtest.h>

#include "sim/sort_fault_file.h"
#include "test_util.h"

namespace {

using namespace sim_test;

// Sends the sorting firmware's CDBs to a simulated drive and compares the bytes read back with
// those programmed, bit flips included. Rig starts the firmware on a tiny flash with planted
// faults. Program first marks the page in a table in the drive's memory and then sends the data,
// so its own CDB leaves the page at 0, while Read names the page in the CDB. Odd blocks lie in
// plane 1, even ones in plane 0. The last test parses the fault-file text for the same fault
// structures.
Bytes SortCdb(std::uint8_t op, std::uint8_t sectors, std::uint16_t block, std::uint16_t page = 0) {
  Bytes c(16, 0);
  c[0] = 0xE0;
  c[1] = 0xEE;
  c[2] = op;
  c[4] = sectors;
  c[6] = static_cast<std::uint8_t>(block >> 8);
  c[7] = static_cast<std::uint8_t>(block);
  c[9] = 1;
  c[10] = static_cast<std::uint8_t>(page >> 8);
  c[11] = static_cast<std::uint8_t>(page);
  return c;
}

struct Rig {
  explicit Rig(const sim::SortFaults& faults) : d(Config(faults)) {
    d->RegisterInitBehaviour(sim::InitCodeKind::kFourthStage, {std::uint8_t{0xEE}, std::nullopt, std::nullopt, {}},
                             sim::behaviour::SortingFirmware({}));
    Bytes start(16, 0);
    start[0] = 0xE0;
    start[1] = 0xEE;
    EXPECT_TRUE(Good(Exec(*d, start)));
  }
  static sim::DriveConfig Config(const sim::SortFaults& faults) {
    sim::DriveConfig c;
    c.profile = TinyProfile();
    c.sort_faults = faults;
    return c;
  }
  // The page table at 0x1800 marks `page` only.
  void Table(std::uint16_t page) {
    Bytes table(512, 0);
    // One bit per page, lowest bit first: page 2 sets 0x04 in byte 0, page 10 would set 0x04 in
    // byte 1.
    table[page / 8] = static_cast<std::uint8_t>(1u << (page % 8));
    Bytes c(16, 0);
    c[0] = 0xE0;
    c[1] = 0xEE;
    c[2] = 0x11;
    c[3] = 0x18;
    c[6] = 0x00;
    c[5] = 0x02;  // 512 bytes
    c[7] = 2;
    ASSERT_TRUE(Good(Out(*d, c, table)));
  }
  void Program(std::uint16_t block, std::uint16_t page, const Bytes& data) {
    Table(page);
    ASSERT_TRUE(Good(Out(*d, SortCdb(0x40, static_cast<std::uint8_t>(data.size() / 512), block), data)));
  }
  Bytes Read(std::uint16_t block, std::uint16_t page) {
    // 6 sectors, 3072 bytes, leave room for the whole raw page: 2048 data and 64 spare bytes, 2112
    // in all.
    const Result r = In(*d, SortCdb(0x41, 6, block, page), 6 * 512);
    EXPECT_TRUE(Good(r));
    return r.data;
  }
  TestDrive d;
};

Bytes Data(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

TEST(SortingRawPages, AProgrammedPageReadsItsDataRepeatedWithTheStuckColumnsFlipped) {
  sim::SortFaults f;
  // CE, plane, column, flipped bits, share in percent. Byte 100 is written as 0xBF and reads 0xB0;
  // byte 2100 repeats data byte 52, 0x6F, and reads 0xEF.
  f.columns.columns = {{0, 1, 100, 0x0F, 100}, {0, 1, 2100, 0x80, 100}};
  Rig r(f);
  const Bytes data = Data(1024);
  r.Program(3, 2, data);  // block 3: plane 1
  const Bytes page = r.Read(3, 2);
  ASSERT_EQ(page.size(), 3072u);
  for (std::size_t j = 0; j < page.size(); ++j) {
    std::uint8_t want = j < 2112 ? data[j % 1024] : 0;
    if (j == 100) want ^= 0x0F;
    if (j == 2100) want ^= 0x80;
    ASSERT_EQ(page[j], want) << j;
  }
  // Another page of the block was not written; another plane has no bad columns.
  const Bytes blank = r.Read(3, 1);
  EXPECT_EQ(blank[0], 0xFF);
  // A stuck column flips on an erased page too: 0xFF ^ 0x0F.
  EXPECT_EQ(blank[100], 0xF0);
  r.Program(2, 2, data);
  const Bytes plane0 = r.Read(2, 2);
  for (std::size_t j = 0; j < 2112; ++j) ASSERT_EQ(plane0[j], data[j % 1024]) << j;
  // An erase drops the data.
  Bytes erase = SortCdb(0x21, 0, 3);
  erase[8] = 0;
  erase[9] = 1;
  erase[10] = 1;
  erase[11] = 0;
  ASSERT_TRUE(Good(Exec(*r.d, erase)));
  // Byte 5 is off both bad columns, so the erased page shows a plain 0xFF; the data had 0x26
  // there.
  EXPECT_EQ(r.Read(3, 2)[5], 0xFF);
}

TEST(SortingRawPages, FlakyColumnsFlipOnAShareOfThePagesTheSameOnEveryRun) {
  sim::SortFaults f;
  f.columns.columns = {{0, 0, 50, 0x01, 40}};
  f.columns.seed = 9;
  // Each call builds a new drive from the same faults, so equal results show that the flips do not
  // depend on the drive instance.
  auto flips = [&f]() {
    Rig r(f);
    std::vector<bool> out;
    const Bytes data = Data(1024);
    // Even blocks only, as the flaky column is in plane 0: 8 blocks of 4 pages give 32 samples.
    for (std::uint16_t block = 0; block < 16; block += 2)
      for (std::uint16_t page = 0; page < 4; ++page) {
        r.Program(block, page, data);
        out.push_back(r.Read(block, page)[50] != data[50]);
      }
    return out;
  };
  const std::vector<bool> first = flips();
  EXPECT_EQ(first, flips());
  const auto n = std::count(first.begin(), first.end(), true);
  // 40 percent of 32 is about 13; 5 to 23 flips pass.
  EXPECT_GT(n, 4);
  EXPECT_LT(n, 24);
}

TEST(SortingRawPages, MostColumnsOfABadPlaneFlipAndNoiseIsRare) {
  sim::SortFaults f;
  f.columns.bad_planes = {{0, 1}};
  f.columns.noise_per_million = 1000;
  Rig r(f);
  const Bytes data = Data(1024);
  r.Program(1, 0, data);
  r.Program(0, 0, data);
  const Bytes bad = r.Read(1, 0), good = r.Read(0, 0);
  std::size_t two_bits = 0, noisy = 0;
  for (std::size_t j = 0; j < 2112; ++j) {
    two_bits += __builtin_popcount(bad[j] ^ data[j % 1024]) >= 2;
    noisy += good[j] != data[j % 1024];
  }
  EXPECT_GT(two_bits, 2112u / 2);
  EXPECT_LT(two_bits, 2112u * 8 / 10);
  // 1000 per million over 2112 bytes is about 2; 1 to 11 pass.
  EXPECT_GE(noisy, 1u);
  EXPECT_LT(noisy, 12u);
}

TEST(SortingRawPages, RefusesBlocksAndPagesOutsideTheFlash) {
  Rig r({});
  EXPECT_FALSE(Good(Out(*r.d, SortCdb(0x40, 1, 16), Bytes(512, 0))));
  EXPECT_FALSE(Good(In(*r.d, SortCdb(0x41, 2, 0, 4), 1024)));
  // Block and page exist here, but a read op sent with data going to the drive is refused.
  EXPECT_FALSE(Good(Out(*r.d, SortCdb(0x41, 2, 0, 0), Bytes(1024, 0))));
}

TEST(SortingFaultFile, BadColumnsPlanesAndNoise) {
  const sim::FlashProfile p = TinyProfile();
  // Bits are decimal (15 is 0x0F); left out, bits and share become 0x0F and 100. Column 2111 is
  // the last valid one.
  const auto f = sim::ParseSortFaults(
      "[Faults]\nBadColumn=0.1:300/15/100 0.0:7 0.1:2111/1/30\nBadPlane=0.1\nColumnNoise=20\nColumnSeed=3\n", p);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->columns.columns.size(), 3u);
  EXPECT_EQ(f->columns.columns[0].plane, 1);
  EXPECT_EQ(f->columns.columns[0].column, 300);
  EXPECT_EQ(f->columns.columns[1].column, 7);
  EXPECT_EQ(f->columns.columns[1].bits, 0x0F);
  EXPECT_EQ(f->columns.columns[1].share, 100);
  EXPECT_EQ(f->columns.columns[2].share, 30);
  EXPECT_EQ(f->columns.bad_planes.count({0, 1}), 1u);
  EXPECT_EQ(f->columns.noise_per_million, 20u);
  EXPECT_EQ(f->columns.seed, 3u);
  // In turn: a plane past the end, a CE past the end, the first column past 2111, a share above
  // 100, no column at all, and again a plane past the end.
  for (const char* bad : {"BadColumn=0.2:1", "BadColumn=1.0:1", "BadColumn=0.0:2112", "BadColumn=0.0:1/1/101",
                          "BadColumn=0.0", "BadPlane=0.2"}) {
    std::string error;
    EXPECT_FALSE(sim::ParseSortFaults(std::string("[Faults]\n") + bad + "\n", p, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
