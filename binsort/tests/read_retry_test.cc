// Read-retry items and the retry bitmaps against the simulated sorting firmware, whose
// weak pages decode only with some items.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/read_retry.h"
#include "binsort/settings_log.h"
#include "binsort_sim_host.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using binsort::sThrd;
using binsort_test::LoggedCommand;
using binsort_test::SimHost;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kVar = 0x0E00;

// One CE, two planes of 16 blocks, 8 pages of 4 sectors, 40 bits. Blocks 2 and 5 have
// weak pages 1 and 4 that read 60 bits normally and, with items 0..4:
//   (2,1) 50 20 41  3 10      (2,4) 45 35 12  5 50
//   (5,1) 42 25  8  2  9      (5,4) 70 30 39  4 41
// Above 40 is uncorrectable (204 to the sum). Per item over the four pages:
//   item 0: bad 4, sum 816; item 1: bad 0, sum 110; item 2: bad 1, sum 263;
//   item 3: bad 0, sum 14;  item 4: bad 2, sum 427.
sim::SortFaults FiveItems(std::uint8_t items = 5) {
  sim::SortFaults f;
  f.retry_items = items;
  f.retry_pages[{2, 1}] = {60, {50, 20, 41, 3, 10}};
  f.retry_pages[{2, 4}] = {60, {45, 35, 12, 5, 50}};
  f.retry_pages[{5, 1}] = {60, {42, 25, 8, 2, 9}};
  f.retry_pages[{5, 4}] = {60, {70, 30, 39, 4, 41}};
  return f;
}

struct Rig {
  explicit Rig(const sim::SortFaults& faults = FiveItems()) {
    drive = binsort_test::StartSortingDrive(binsort_test::SortingProfile(), faults);
    host = std::make_unique<SimHost>(drive.get(), 0);
    clock.SetAutoAdvance(true);
    fs::create_directories(dir / "host" / "Configuration");
    binsort::RunEnv env;
    env.clock = &clock;
    env.host_folder = platform::WindowsPath(dir / "host") + u"\\";
    t = binsort::NewContext(env, SimHost::ProgressCallback, SimHost::CommandCallback);
    t->handle = host->user();
    t->bVxChip = 6;
    t->bFlashType = 2;
    t->bPageType = 3;
    t->bEd3Flag = 0x08;
    t->xRetryItem = 1;
    t->bMaxCE = 1;
    t->bMaxSector = 4;
    t->bMaxK = 2;
    t->wMaxBlock = 32;
    t->wMaxBlockPerCE = 32;
    t->wMaxPage = 8;
    binsort::S_SetControllerAddressMap(*t, false);
    // The working page list: pages 0-7.
    for (std::uint16_t p = 0; p < 8; ++p) binsort::S_PutBE16(t->page_list + 2 * p, p);
    binsort::SetListCount(t->page_list, 8);
    drive->WithState([](sim::DriveState& s) {
      sim::SortFlash& f = sim::SortFlashOf(s);
      sim::SortFlashCounts n;
      for (std::uint32_t b = 0; b < 32; ++b)
        for (std::uint16_t p = 0; p < 8; ++p) f.Program(b, p, sim::SortAccess::kNative, 0x5A, 1, n);
    });
  }
  // A plain (unscrambled) log with the detail lines and the dumps.
  void OpenLog() {
    std::string bytes = "\xFF\xFE";
    for (char c : std::string("[Other]\r\nLogAtt=130\r\n")) bytes += std::string{c, '\0'};
    platform_test::WriteBytes(dir / "host" / "Configuration" / "DIDero.ini", bytes);
    ASSERT_TRUE(binsort::S_OpenLog(*t));
  }
  std::string Log() {
    binsort::S_CloseLog(*t);
    return platform_test::ReadBytes(dir / "host" / "log" / "Port01" / "slog.txt");
  }
  Bytes Dump(const char* name) {
    const std::string s = platform_test::ReadBytes(dir / "host" / "log" / "Port01" / name);
    return Bytes(s.begin(), s.end());
  }
  Bytes Memory(std::uint16_t address, std::size_t n) {
    return drive->WithState([&](sim::DriveState& s) { return s.memory.Bytes(2, address, n); });
  }
  void SetMemory(std::uint16_t address, const Bytes& bytes) {
    drive->WithState([&](sim::DriveState& s) { s.memory.Write(2, address, bytes); });
  }
  std::vector<LoggedCommand> Ops(std::uint8_t op) const {
    std::vector<LoggedCommand> out;
    for (const LoggedCommand& c : host->Commands())
      if (c.cdb[1] == 0xEE && c.cdb[2] == op) out.push_back(c);
    return out;
  }
  // The byte values written to one controller address, in order.
  Bytes WritesTo(std::uint16_t address) const {
    Bytes out;
    for (const LoggedCommand& c : Ops(0x11))
      if (((c.cdb[3] << 8) | c.cdb[4]) == address) out.push_back(c.data_out.at(0));
    return out;
  }

  platform_test::TempDir dir;
  platform::FakeClock clock;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<SimHost> host;
  std::unique_ptr<sThrd> t;
};

// 64 order bytes: 0..n-1, the rest 0.
Bytes Counting(std::uint8_t n) {
  Bytes v(64, 0);
  for (std::uint8_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// Page bitmap: pages 1 and 4; block bitmap: blocks 2 and 5.
struct WeakSet {
  std::uint8_t pages[768] = {0x12};
  std::uint8_t blocks[8192] = {0x24};
};

TEST(RankRRItems, TheItemThatReadsEveryWeakPageCleanlyComesFirst) {
  Rig r;
  r.OpenLog();
  binsort::S_PrepareRRItems(*r.t);
  ASSERT_EQ(r.t->bRRItemCnt, 5);
  const Bytes saved_list(r.t->page_list, r.t->page_list + binsort::kPageListBytes);
  r.host->ClearLog();

  WeakSet w;
  EXPECT_EQ(binsort::S_RankRRItems(*r.t, 2, w.pages, w.blocks, 1), 1);

  // By the ordering rule: 3 (0, 14), 1 (0, 110), 2 (1, 263), 4 (2, 427), 0 (4, 816),
  // then the identity.
  Bytes order = Counting(64);
  const Bytes ranked = {3, 1, 2, 4, 0};
  std::copy(ranked.begin(), ranked.end(), order.begin());
  EXPECT_EQ(r.Memory(kVar + 0x120, 64), order);
  EXPECT_EQ(r.Memory(kVar + 0x6A, 1), Bytes{5});
  EXPECT_EQ(r.Memory(kVar + 0x5B, 1), Bytes{1});
  EXPECT_EQ(r.WritesTo(kVar + 0x5B), (Bytes{0, 1}));  // off while ranking, then its first value
  // The first order of the run stays.
  EXPECT_EQ(r.t->bRRItemCnt, 5);
  EXPECT_EQ(Bytes(r.t->bRRItemOrder, r.t->bRRItemOrder + 64), Counting(5));
  // The working list is back, on the controller too (pages 0-7).
  EXPECT_EQ(Bytes(r.t->page_list, r.t->page_list + binsort::kPageListBytes), saved_list);
  EXPECT_EQ(r.Memory(r.t->addr.page_table, 1), Bytes{0xFF});
  EXPECT_FALSE(r.t->xRetryItem);

  // Per item: select it, read the 2 x 2 pages (4 data sectors and the status), select
  // normal reading.
  const std::vector<LoggedCommand> selects = r.Ops(0x78);
  ASSERT_EQ(selects.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(selects[i].cdb[3], 2);
    EXPECT_EQ(selects[i].data_out.at(0), i % 2 ? 0xFF : static_cast<int>(i / 2)) << i;
  }
  const std::vector<LoggedCommand> reads = r.Ops(0x24);
  ASSERT_EQ(reads.size(), 20u);
  EXPECT_EQ(Bytes(reads[1].cdb.begin(), reads[1].cdb.end()),
            (Bytes{0xE0, 0xEE, 0x24, 0, 6, 0, 0, 2, 0, 1, 0, 4, 0, 1, 0, 4}));
  EXPECT_EQ(reads[2].cdb[7], 5);

  const std::string log = r.Log();
  for (const char* line : {"Filter:1 xCmdRetryOrg:1\r\n", "Block:2 Page:2\r\n", "bRetry:0 Bad:4 ECC:330\r\n",
                           "bRetry:1 Bad:0 ECC:6e\r\n", "bRetry:2 Bad:1 ECC:107\r\n", "bRetry:3 Bad:0 ECC:e\r\n",
                           "bRetry:4 Bad:2 ECC:1ab\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(r.Dump("RRItem.bin"), ranked);
}

TEST(RankRRItems, WithoutAnEarlierOrderTheRankingIsTheFirstAndTheFlagStopsASecondRun) {
  Rig r;
  WeakSet w;
  ASSERT_EQ(binsort::S_RankRRItems(*r.t, 2, w.pages, w.blocks, 1), 1);
  EXPECT_EQ(r.t->bRRItemCnt, 5);
  EXPECT_EQ(Bytes(r.t->bRRItemOrder, r.t->bRRItemOrder + 5), (Bytes{3, 1, 2, 4, 0}));
  r.host->ClearLog();
  EXPECT_EQ(binsort::S_RankRRItems(*r.t, 2, w.pages, w.blocks, 1), 0);
  EXPECT_TRUE(r.Ops(0x11).empty());
}

// Every read with item 4 fails (the fifth read of each weak page): item 4 is
// uncorrectable on all four pages, ties item 0 (4, 816) and, met later, ranks last
// instead of first.
TEST(RankRRItems, FailedReadsRankAnItemAsUncorrectable) {
  sim::SortFaults faults = FiveItems();
  for (const auto& [block, page] : {std::pair{2, 1}, {2, 4}, {5, 1}, {5, 4}})
    faults.failed_reads.push_back({0x24, static_cast<std::uint32_t>(block), static_cast<std::uint16_t>(page), 0, 4});
  Rig r(faults);
  WeakSet w;
  ASSERT_EQ(binsort::S_RankRRItems(*r.t, 2, w.pages, w.blocks, 1), 1);
  EXPECT_EQ(Bytes(r.t->bRRItemOrder, r.t->bRRItemOrder + 5), (Bytes{3, 1, 2, 0, 4}));
  EXPECT_EQ(r.t->st.status, 0);
}

TEST(RankRRItems, BlocksOfTheOtherPolarityAtMostSixteen) {
  Rig r;
  WeakSet w;
  // Polarity 0: the clear bits, 0, 1, 3, 4, 6, ... (blocks 2 and 5 are set); 20 asked, 16 read.
  EXPECT_EQ(binsort::S_RankRRItems(*r.t, 20, w.pages, w.blocks, 0), 1);
  const std::vector<LoggedCommand> reads = r.Ops(0x24);
  ASSERT_EQ(reads.size(), 5u * 16u * 2u);
  Bytes first;
  for (std::size_t i = 0; i < 32; i += 2) first.push_back(reads[i].cdb[7]);
  EXPECT_EQ(first, (Bytes{0, 1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST(RankRRItems, NothingIsRankedWhereThePartSaysSo) {
  struct Case {
    const char* name;
    std::uint8_t flash_type, ed3_flag, flag, org;
    bool reads_org;
  };
  const Case cases[] = {
      {"not ED3", 0, 0x08, 1, 1, false},
      {"SLC access", 2, 0x04, 1, 1, true},
      {"flag clear", 2, 0x08, 0, 1, true},
      {"own retry off", 2, 0x08, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.t->bFlashType = c.flash_type;
    r.t->bEd3Flag = c.ed3_flag;
    r.t->xRetryItem = c.flag;
    r.SetMemory(kVar + 0x5B, {c.org});
    r.host->ClearLog();
    WeakSet w;
    EXPECT_EQ(binsort::S_RankRRItems(*r.t, 2, w.pages, w.blocks, 1), 0);
    EXPECT_EQ(r.Ops(0x10).size(), c.reads_org ? 1u : 0u);
    EXPECT_TRUE(r.Ops(0x11).empty());
    EXPECT_TRUE(r.Ops(0x24).empty());
  }
}

TEST(RankRRItems, WithoutWeakPagesTheIdentityIsWrittenAndTheWorkingListKept) {
  Rig r;
  WeakSet w;
  w.pages[0] = 0;
  w.pages[1] = 0x01;  // page 8: not below the list's count
  const Bytes saved_list(r.t->page_list, r.t->page_list + binsort::kPageListBytes);
  EXPECT_EQ(binsort::S_RankRRItems(*r.t, 2, w.pages, w.blocks, 1), 1);
  EXPECT_TRUE(r.Ops(0x24).empty());
  EXPECT_EQ(r.Memory(kVar + 0x120, 64), Counting(64));
  EXPECT_EQ(r.Memory(kVar + 0x5B, 1), Bytes{1});
  EXPECT_EQ(r.t->xRetryItem, 1);  // nothing was ranked: a later page test may
  EXPECT_EQ(Bytes(r.t->page_list, r.t->page_list + binsort::kPageListBytes), saved_list);
}

TEST(OrderRRItems, TiesKeepTheItemMetFirstUnlessTheLaterSumIsSmaller) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> bad, sum;
    Bytes order;
  };
  const Case cases[] = {
      {"same bad, same sum", {1, 1}, {10, 10}, {0, 1}},
      {"same bad, later sum smaller", {1, 1}, {10, 9}, {1, 0}},
      {"fewer bad first", {1, 0}, {10, 9}, {1, 0}},
      {"fewer bad but a larger sum stays behind", {2, 1}, {100, 150}, {0, 1}},
      // After 0 is used, 1 (3, 5) is met first; 2 (0, 20) has fewer bad but no smaller sum.
      {"three", {0, 3, 0}, {20, 5, 20}, {0, 1, 2}},
      {"none", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t order[64];
    binsort::S_OrderRRItems(c.bad.data(), c.sum.data(), static_cast<std::uint8_t>(c.bad.size()), order);
    Bytes want = Counting(64);
    std::copy(c.order.begin(), c.order.end(), want.begin());
    EXPECT_EQ(Bytes(order, order + 64), want);
  }
}

TEST(PrepareRRItems, TheIdentityOfTheCountCappedAt64WhenOwnRetryIsOn) {
  Rig r(FiveItems(80));
  r.host->ClearLog();
  binsort::S_PrepareRRItems(*r.t);
  EXPECT_EQ(r.Memory(kVar + 0x6A, 1), Bytes{64});
  EXPECT_EQ(r.Memory(kVar + 0x120, 64), Counting(64));
  EXPECT_EQ(r.t->bRRItemCnt, 64);
  // A second preparation keeps the first order of the run.
  r.t->bRRItemOrder[0] = 9;
  binsort::S_PrepareRRItems(*r.t);
  EXPECT_EQ(r.t->bRRItemOrder[0], 9);
  // Own retry off: nothing is written.
  r.SetMemory(kVar + 0x5B, {0});
  r.host->ClearLog();
  binsort::S_PrepareRRItems(*r.t);
  EXPECT_TRUE(r.Ops(0x11).empty());
}

TEST(DumpRRItems, SixtySixBytesOfOrderOwnRetryAndCount) {
  Rig r;
  r.OpenLog();
  Bytes order(64);
  for (std::size_t i = 0; i < 64; ++i) order[i] = static_cast<std::uint8_t>(63 - i);
  r.SetMemory(kVar + 0x120, order);
  r.SetMemory(kVar + 0x5B, {0x01});
  r.SetMemory(kVar + 0x6A, {0x05});
  binsort::S_DumpRRItems(*r.t);
  Bytes want = order;
  want.push_back(0x01);
  want.push_back(0x05);
  EXPECT_EQ(r.Dump("RRItemG.bin"), want);
}

// The list of a random-block read: big-endian block numbers.
Bytes BlockList(const std::vector<std::uint16_t>& blocks) {
  Bytes l(2 * blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) binsort::S_PutBE16(l.data() + 2 * i, blocks[i]);
  return l;
}

TEST(RetryTableForRandBlks, AListReadWithOwnRetryMarksThePlantedBlocks) {
  for (std::uint8_t ed3_flag : {std::uint8_t{0x08}, std::uint8_t{0x04}}) {
    SCOPED_TRACE(ed3_flag);
    Rig r;
    std::vector<std::uint8_t> share(binsort::kShareSections * binsort::kShareSectionBytes, 0);
    r.t->share = share.data();
    r.t->bEd3Flag = ed3_flag;
    // Blocks 1, 2, 3, 5 over pages 0-7: 2 and 5 need an item.
    const Bytes list = BlockList({1, 2, 3, 5});
    std::memcpy(r.t->test_blocks, list.data(), list.size());
    r.t->test_blocks[511] = 4;
    binsort::D_WriteCtrlMem(*r.t, r.t->addr.block_list, r.t->test_blocks, binsort::kTestBlockListBytes);
    binsort::S_WritePageList(*r.t, r.t->page_list, binsort::kPageListBytes);
    binsort::D_ReadBlockList(*r.t, 0, 2, 0x02, 32, 0, 0);
    EXPECT_EQ(r.t->data[8 + 1], 20);  // block 2 page 1: item 1, the first of the order that decodes
    EXPECT_EQ(r.Memory(kVar + 0x162, 1), Bytes{0x0A});

    binsort::F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(*r.t, list.data(), 4);
    const bool slc = ed3_flag == 0x04;
    const std::uint8_t* in_share = share.data() + (slc ? 0x1B000 : 0x1D000);
    EXPECT_EQ(in_share[0], 0x24);
    EXPECT_EQ(share[(slc ? 0x1D000 : 0x1B000)], 0);
    EXPECT_EQ(r.t->slc_retry_map[0], slc ? 0x24 : 0);
    EXPECT_EQ(r.t->xlc_retry_map[0], slc ? 0 : 0x24);
  }
}

TEST(RetryTableForRandBlks, EightStatusBitsHighBlocksInTheShareOnly) {
  Rig r;
  std::vector<std::uint8_t> share(binsort::kShareSections * binsort::kShareSectionBytes, 0);
  r.t->share = share.data();
  r.t->bEd3Flag = 0x0C;  // both context maps
  r.t->wMaxBlockPerCE = 0x4000;
  r.SetMemory(kVar + 0x162, {0xFF});
  // Entry 1 is CE 2's block 3; the ninth entry has no status bit.
  const Bytes list = BlockList({0, 0x8003, 2, 3, 4, 5, 6, 7, 8});
  binsort::F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(*r.t, list.data(), 9);
  EXPECT_EQ(r.t->slc_retry_map[0], 0xFD);
  EXPECT_EQ(r.t->slc_retry_map[1], 0x00);
  EXPECT_EQ(r.t->xlc_retry_map[0], 0xFD);
  EXPECT_EQ(share[0x1B000], 0xFD);
  EXPECT_EQ(share[0x1B001], 0x00);
  EXPECT_EQ(share[2 * binsort::kShareSectionBytes + 0x1B000], 0x08);
  // A block beyond the eight sections' CEs is marked nowhere in the share.
  std::vector<std::uint8_t> before = share;
  r.t->wMaxBlockPerCE = 0x1000;
  const Bytes far = BlockList({0x9000});
  binsort::F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(*r.t, far.data(), 1);
  EXPECT_EQ(share, before);
}

TEST(RetryTableForRandBlks, OtherControllersLogTheTextsAndReadNothing) {
  Rig r;
  r.OpenLog();
  r.t->bVxChip = 5;
  r.host->ClearLog();
  std::uint8_t status = 0x5A;
  binsort::F_ReadMemRandRdRetrySts(*r.t, status);
  const Bytes list = BlockList({2});
  binsort::F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(*r.t, list.data(), 1);
  EXPECT_EQ(status, 0x5A);
  EXPECT_TRUE(r.host->Commands().empty());
  EXPECT_EQ(r.t->xlc_retry_map[0], 0);
  const std::string log = r.Log();
  EXPECT_NE(log.find("Port0: [F_ReadMemRandRdRetrySts] Error: bRandRdRetrySts is not supported by this "
                     "controller's init4!\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("Port0: [F_ReadMemAndUpdateSMTLCRetryTableForRandBlks] Error: >bSMTLCRetryTable is not "
                     "supported by this controller!\r\n"),
            std::string::npos);
}

}  // namespace
