/*
 * Checks how serial numbers are handed out from a settings record: a running number, a reserved
 * part with a hexadecimal counter, and serials waiting per port. The counters live in the same
 * record that a station file is loaded into, so the later tests mix them with saving, refreshing
 * and loading. A refresh has to keep the counters in memory, while a plain load takes the file's.
 */
#include "settings/serial_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "settings/settings_file.h"
#include "settings_test_util.h"

namespace settings {
namespace {

// A number is SNStart plus the current SNCount, which then goes up by one. Here 2000 calls give
// 1005 to 3004 and leave SNCount at 2005.
TEST(SerialState, IncreaseNumbersAreHandedOutOnceAcrossThreads) {
  auto rec = std::make_unique<_stDIDeroSetting>(DefaultSettings());
  rec->ProductInfo.SNStart = 1000;
  rec->ProductInfo.SNCount = 5;
  constexpr int kThreads = 8, kEach = 250;
  std::vector<std::vector<UINT64>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(TakeNextIncreaseNumber(*rec));
    });
  for (auto& th : threads) th.join();
  std::vector<UINT64> all;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  // In sorted order, a number given out twice or skipped would break the run that starts at 1005.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], 1005 + i);
  EXPECT_EQ(rec->ProductInfo.SNCount, 5u + kThreads * kEach);
}

TEST(SerialState, RukPartsAreMadeToLengthAndTheCounterWraps) {
  struct Case {
    int digits18;
    std::u16string reserved, serial;
    std::u16string want_reserved, want_serial, want_next;
  };
  // Reserved gets 3 characters and serial 4 when digits18 is 0, or 2 and 7 when it is 1. Short
  // values are filled with zeros on the left. A long reserved part keeps its end (123 becomes 23),
  // a long serial its start (12345 counts as 1234 and gives 1235). The serial is hexadecimal, so
  // 00a becomes 000B, and zz counts as zero.
  const Case cases[] = {
      {0, u"7", u"FFFF", u"007", u"0000", u"0000"},
      {0, u"123", u"00a", u"123", u"000B", u"000B"},
      {0, u"", u"zz", u"000", u"0001", u"0001"},
      {0, u"ABC", u"12345", u"ABC", u"1235", u"1235"},  // only the counter's own digits count
      {1, u"123", u"FFFFFFF", u"23", u"0000000", u"0000000"},
      {1, u"", u"12", u"00", u"0000013", u"0000013"},
  };
  for (const Case& c : cases) {
    auto rec = std::make_unique<_stDIDeroSetting>(DefaultSettings());
    rec->ProductInfo.Serial18DigitalRUK = c.digits18;
    SetSerialCounters(*rec, {0, c.reserved, c.serial});
    RukSerialParts parts = TakeNextRukSerialParts(*rec);
    EXPECT_EQ(parts.reserved, c.want_reserved);
    EXPECT_EQ(parts.serial, c.want_serial);
    SerialCounters after = GetSerialCounters(*rec);
    EXPECT_EQ(after.ReservedIncRUK, c.want_reserved);
    // The stored serial is the one just handed out; the next call adds one before using it.
    EXPECT_EQ(after.SerialIncRUK, c.want_next);
  }
}

TEST(SerialState, WaitingSerialsAreTakenLowestPortFirst) {
  auto rec = std::make_unique<_stDIDeroSetting>(DefaultSettings());
  EXPECT_TRUE(StoreWaitingSerial(*rec, 3, u"S3"));
  EXPECT_TRUE(StoreWaitingSerial(*rec, 1, u"S1"));
  // An empty serial is accepted but leaves nothing pending, so the takes below skip port 2.
  EXPECT_TRUE(StoreWaitingSerial(*rec, 2, u""));
  EXPECT_FALSE(StoreWaitingSerial(*rec, 32, u"S32"));
  EXPECT_FALSE(StoreWaitingSerial(*rec, -1, u"S"));
  EXPECT_EQ(rec->PortSerialReuse[2].Pending, 0u);
  EXPECT_EQ(TakeWaitingSerial(*rec), u"S1");
  EXPECT_EQ(TakeWaitingSerial(*rec), u"S3");
  EXPECT_FALSE(TakeWaitingSerial(*rec));
  // Port 31 is the last valid one, and 80 characters are cut to 63.
  EXPECT_TRUE(StoreWaitingSerial(*rec, 31, std::u16string(80, u'9')));
  EXPECT_EQ(TakeWaitingSerial(*rec), std::u16string(63, u'9'));
  EXPECT_TRUE(StoreWaitingSerial(*rec, 0, u"S0"));
  ClearWaitingSerials(*rec);
  EXPECT_FALSE(TakeWaitingSerial(*rec));
}

class RefreshTest : public settings_test::SettingsFolder {};

TEST_F(RefreshTest, RefreshKeepsAllThreeCountersAndReloadsTheRest) {
  std::u16string p = Station(
      "[ProductInfo]\r\nSNCount=5\r\nReservedIncRUK=AAA\r\nSerialIncRUK=0001\r\nSNPrefix=NEW\r\n"
      "[QCSetting]\r\nCheck_VID=1\r\n");
  auto rec = std::make_unique<_stDIDeroSetting>(DefaultSettings());
  SetSerialCounters(*rec, {42, u"RR", u"BEEF"});
  ASSERT_EQ(RefreshStationSettings(*rec, p), 1);
  SerialCounters kept = GetSerialCounters(*rec);
  EXPECT_EQ(kept.SNCount, 42u);
  EXPECT_EQ(kept.ReservedIncRUK, u"RR");
  EXPECT_EQ(kept.SerialIncRUK, u"BEEF");
  EXPECT_EQ(std::u16string(rec->ProductInfo.SNPrefix), u"NEW");
  EXPECT_EQ(rec->QCSetting.Check_VID, 1);  // QC section loaded after a successful refresh

  ASSERT_EQ(LoadStationSettings(*rec, p), 1);  // the plain load takes the file's counters
  EXPECT_EQ(GetSerialCounters(*rec).SNCount, 5u);
  EXPECT_EQ(GetSerialCounters(*rec).SerialIncRUK, u"0001");
  EXPECT_EQ(RefreshStationSettings(*rec, Path("missing.ini")), 0);
}

TEST_F(RefreshTest, NoSerialIsLostWhileTheStationSavesAndRefreshes) {
  std::u16string p = Station("[ProductInfo]\r\nSNStart=0\r\n");
  auto rec = std::make_unique<_stDIDeroSetting>(DefaultSettings());
  std::atomic<bool> stop{false};
  std::atomic<UINT64> taken{0};
  std::thread worker([&] {
    while (!stop) {
      TakeNextIncreaseNumber(*rec);
      ++taken;
    }
  });
  while (taken < 100) std::this_thread::yield();
  // The worker keeps taking numbers meanwhile. A refresh that put back the count read from the
  // file would lose those taken since the save.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(SaveStationSettings(*rec, p));
    ASSERT_EQ(RefreshStationSettings(*rec, p), 1);
  }
  stop = true;
  worker.join();
  EXPECT_EQ(GetSerialCounters(*rec).SNCount, taken.load());
}

}  // namespace
}  // namespace settings
