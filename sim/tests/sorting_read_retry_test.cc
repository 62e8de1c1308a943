// The sorting firmware's read retry: its item variables, the item selection, the page
// read with retry status and its own retry in list reads, against planted weak pages.
#include <gtest/gtest.h>

#include "sim/sort_fault_file.h"
#include "test_util.h"

namespace {

using namespace sim_test;

constexpr std::uint16_t kVar = 0x0E00;

// Tiny flash (16 blocks of 4 pages, 40 bits): block 4 page 2 reads 60 bits normally,
// 50, 2 and 30 with items 0, 1 and 2; block 5 page 1 reads 70 with every item.
constexpr const char* kRetryFile =
    "[Faults]\r\n"
    "RetryItems=3\r\n"
    "RetryPage=0.0.0.2@2:60/50/2/30 0.0.1.2@1:70/70/70/70\r\n";

sim::SortFaults RetryFaults() {
  std::string error;
  const auto f = sim::ParseSortFaults(kRetryFile, TinyProfile(), &error);
  EXPECT_TRUE(f) << error;
  return f.value_or(sim::SortFaults{});
}

// E0 EE with an operation byte; E0 EE and nothing else starts the firmware.
Bytes Op(std::uint8_t op) {
  Bytes c(16, 0);
  c[0] = 0xE0;
  c[1] = 0xEE;
  c[2] = op;
  return c;
}

void Put16(Bytes& c, std::size_t at, std::uint16_t v) {
  c[at] = static_cast<std::uint8_t>(v >> 8);
  c[at + 1] = static_cast<std::uint8_t>(v);
}

Bytes MemoryCdb(std::uint8_t op, std::uint16_t address, std::uint16_t length) {
  Bytes c = Op(op);
  Put16(c, 3, address);
  Put16(c, 5, length);
  c[7] = 2;
  return c;
}

// Op 0x24 of one page with 4 data sectors and the status sector.
Bytes RetryReadCdb(std::uint16_t block, std::uint16_t page) {
  Bytes c = Op(0x24);
  c[4] = 5;
  Put16(c, 6, block);
  c[9] = 1;
  Put16(c, 10, page);
  c[13] = 1;
  c[15] = 4;
  return c;
}

struct RetryDrive : TestDrive {
  explicit RetryDrive(sim::SortFaults faults = RetryFaults()) : TestDrive([&faults] {
    sim::DriveConfig c;
    c.profile = TinyProfile();
    c.sort_faults = faults;
    return c;
  }()) {
    drive->RegisterInitBehaviour(sim::InitCodeKind::kFourthStage, {std::uint8_t{0xEE}, std::nullopt, std::nullopt, {}},
                                 sim::behaviour::SortingFirmware({}));
    EXPECT_TRUE(Good(Exec(*drive, Op(0))));
  }
  Bytes Memory(std::uint16_t address, std::uint16_t n) {
    const Result r = In(*drive, MemoryCdb(0x10, address, n), 512);
    EXPECT_TRUE(Good(r));
    return Bytes(r.data.begin(), r.data.begin() + n);
  }
  void SetMemory(std::uint16_t address, const Bytes& bytes) {
    Bytes sector(512, 0);
    std::copy(bytes.begin(), bytes.end(), sector.begin());
    ASSERT_TRUE(Good(Out(*drive, MemoryCdb(0x11, address, static_cast<std::uint16_t>(bytes.size())), sector)));
  }
  void Select(std::uint8_t item) {
    Bytes c = Op(0x78);
    c[3] = 2;
    c[4] = 2;
    Bytes data(1024, 0);
    data[0] = item;
    ASSERT_TRUE(Good(Out(*drive, c, data)));
  }
  // Pages 0-3 of blocks 0-15 written with pattern byte 0x5A.
  void ProgramAll() {
    drive->WithState([](sim::DriveState& s) {
      sim::SortFlash& f = sim::SortFlashOf(s);
      sim::SortFlashCounts n;
      for (std::uint32_t b = 0; b < 16; ++b)
        for (std::uint16_t p = 0; p < 4; ++p) f.Program(b, p, sim::SortAccess::kNative, 0x5A, 1, n);
    });
  }
  // The status record of op 0x24: bytes 25, 29 and 31; and the first data byte.
  Bytes RetryRead(std::uint16_t block, std::uint16_t page) {
    const Result r = In(*drive, RetryReadCdb(block, page), 5 * 512);
    EXPECT_TRUE(Good(r));
    return {r.data[4 * 512 + 25], r.data[4 * 512 + 29], r.data[4 * 512 + 31], r.data[0]};
  }
  // A list read, one result per block and page, of the blocks over pages 1 and 2.
  Bytes ListRead(const std::vector<std::uint16_t>& blocks) {
    Bytes list(512, 0);
    for (std::size_t i = 0; i < blocks.size(); ++i) Put16(list, 2 * i, blocks[i]);
    list[511] = static_cast<std::uint8_t>(blocks.size());
    SetMemory(0x0800, list);
    SetMemory(0x1800, {0x06});
    Bytes c = Op(0x33);
    c[4] = 1;
    c[5] = 0x02;
    const Result r = In(*drive, c, 512);
    EXPECT_TRUE(Good(r));
    return Bytes(r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(2 * blocks.size()));
  }
};

TEST(SortingReadRetry, FaultFileGivesTheItemsAndTheCountsPerWeakPage) {
  const sim::SortFaults f = RetryFaults();
  EXPECT_EQ(f.retry_items, 3);
  ASSERT_EQ(f.retry_pages.size(), 2u);
  EXPECT_EQ(f.retry_pages.at({4, 2}).no_retry, 60);
  EXPECT_EQ(f.retry_pages.at({4, 2}).items, (Bytes{50, 2, 30}));
  EXPECT_EQ(f.retry_pages.at({5, 1}).items, (Bytes{70, 70, 70}));
  for (const char* text : {"[Faults]\nRetryPage=0.0.0.2@4:1/2\n", "[Faults]\nRetryPage=0.0.0.2@2\n",
                           "[Faults]\nRetryPage=0.0.0.2@2:60//2\n", "[Faults]\nRetryPage=0.0.0.9@0:1\n"}) {
    std::string error;
    EXPECT_FALSE(sim::ParseSortFaults(text, TinyProfile(), &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(SortingReadRetry, StartPlacesTheCountTheIdentityOrderAndOwnRetry) {
  RetryDrive d;
  EXPECT_EQ(d.Memory(kVar + 0x5B, 1), Bytes{1});
  EXPECT_EQ(d.Memory(kVar + 0x6A, 1), Bytes{3});
  Bytes order(64, 0);
  order[1] = 1;
  order[2] = 2;
  EXPECT_EQ(d.Memory(kVar + 0x120, 64), order);
  // A flash without items: its own retry is off.
  RetryDrive plain(sim::SortFaults{});
  EXPECT_EQ(plain.Memory(kVar + 0x5B, 1), Bytes{0});
  EXPECT_EQ(plain.Memory(kVar + 0x6A, 1), Bytes{0});
}

TEST(SortingReadRetry, PageReadWithStatusAnswersWithTheSelectedItem) {
  RetryDrive d;
  d.ProgramAll();
  d.SetMemory(kVar + 0x5B, {0});  // own retry off
  struct Case {
    std::uint8_t item;
    std::uint16_t block, page;
    Bytes status;  // bytes 25, 29, 31, first data byte
  };
  const Case cases[] = {
      {0xFF, 4, 2, {0x01, 0x11, 0, 0x5A}},  // 60 bits: uncorrectable
      {0, 4, 2, {0x01, 0x11, 0, 0x5A}},     // 50
      {1, 4, 2, {0, 0, 2, 0x5A}},
      {2, 4, 2, {0, 0, 30, 0x5A}},
      {7, 4, 2, {0x01, 0x11, 0, 0x5A}},     // an item the page has no count for: as normally
      {1, 5, 1, {0x01, 0x11, 0, 0x5A}},
      {1, 3, 0, {0, 0, 4, 0x5A}},           // a page without counts: its native base bits
      {0xFF, 4, 2, {0x01, 0x11, 0, 0x5A}},  // back to normal reading
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    d.Select(c.item);
    EXPECT_EQ(d.RetryRead(c.block, c.page), c.status);
  }
  const sim::SortingReadRetryState rr = d->WithState([](sim::DriveState& s) { return s.sorting.read_retry; });
  EXPECT_EQ(rr.selections, 8u);
  EXPECT_EQ(rr.forced_item, 0xFF);
  // An erased page reads 0xFF data and no errors; a page past the block is refused.
  ASSERT_TRUE(Good(Out(*d, [] {
    Bytes c = Op(0x21);
    c[7] = 7;
    c[9] = 1;
    return c;
  }(), {})));
  EXPECT_EQ(d.RetryRead(7, 0), (Bytes{0, 0, 0, 0xFF}));
  EXPECT_FALSE(Good(In(*d, RetryReadCdb(4, 4), 5 * 512)));
}

TEST(SortingReadRetry, OwnRetryTriesTheHostsOrderAndMarksTheEntriesThatNeededIt) {
  RetryDrive d;
  d.ProgramAll();
  d.SetMemory(kVar + 0x120, {0, 2, 1});  // item 2 before item 1
  // Entries: 3 (clean), 4 (page 2 decodes with item 2, the first in the order that
  // does), 5 (page 1 decodes with none).
  EXPECT_EQ(d.ListRead({3, 4, 5}), (Bytes{4, 4, 4, 30, 0xCC, 4}));
  EXPECT_EQ(d.Memory(kVar + 0x162, 1), Bytes{0x06});
  // The identity order finds item 1 first.
  d.SetMemory(kVar + 0x120, {0, 1, 2});
  EXPECT_EQ(d.ListRead({4}), (Bytes{4, 2}));
  EXPECT_EQ(d.Memory(kVar + 0x162, 1), Bytes{0x01});
  // Only the first 8 entries have a status bit.
  EXPECT_EQ(d.ListRead({0, 1, 2, 3, 6, 7, 8, 9, 4}), (Bytes{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2}));
  EXPECT_EQ(d.Memory(kVar + 0x162, 1), Bytes{0x00});
  // With its own retry off the weak page reads with its normal count; no bit.
  d.SetMemory(kVar + 0x5B, {0});
  EXPECT_EQ(d.ListRead({4, 5}), (Bytes{4, 0xCC, 0xCC, 4}));
  EXPECT_EQ(d.Memory(kVar + 0x162, 1), Bytes{0x00});
  // A forced item reads list pages with its count too.
  d.Select(2);
  EXPECT_EQ(d.ListRead({4}), (Bytes{4, 30}));
}

}  // namespace
