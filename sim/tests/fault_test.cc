// Injected faults, the drive's counters and concurrent use.
#include <gtest/gtest.h>

#include <thread>

#include "test_util.h"

namespace sim_test {
namespace {

using DD = sim::DataDirection;
using sim::FaultAction;
using sim::FaultRule;
namespace sense = sim::sense;

// The address is in bytes 3 and 4, high byte first, and the count in byte 6, so one command moves
// at most 255 bytes.
Bytes ReadCdb(std::uint16_t addr, std::uint8_t n) {
  return {0xE0, 0x00, 0x02, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr), 0x00, n, 0, 0, 0};
}

// A write has the layout of a read and differs only in the operation byte.
Bytes WriteCdb(std::uint16_t addr, std::uint8_t n) {
  Bytes c = ReadCdb(addr, n);
  c[1] = 0x01;
  return c;
}

struct FaultCase {
  const char* name;
  FaultRule rule;
  std::vector<bool> fails;  // for six reads: 4 bytes at 0x100, 0x200, 0x100 (8 bytes), 0x100, 0x100, 0x100
};

// An empty field matches any command. `skip` is the number of matching commands let through first,
// and `times` the number that then fail, where 0 means without end.
FaultRule Rule(std::optional<std::uint8_t> op, std::optional<std::uint32_t> addr, std::optional<std::uint32_t> count,
               std::uint32_t skip, std::uint32_t times) {
  FaultRule r;
  r.op = op;
  r.address = addr;
  r.count = count;
  r.skip = skip;
  r.times = times;
  r.sense = sim::Sense{0x03, 0x11, 0x00};
  return r;
}

// Only matching commands use up `skip` and `times`. In AfterTwoCallsTwice the read at 0x200 does
// not count: reads 0 and 2 pass, 3 and 4 fail, and 5 passes again. ByOperation names the write
// operation, so none of the reads fail.
const FaultCase kFaults[] = {
    {"AnyCommandOnce", Rule(std::nullopt, std::nullopt, std::nullopt, 0, 1), {1, 0, 0, 0, 0, 0}},
    {"ByOperation", Rule(0x01, std::nullopt, std::nullopt, 0, 0), {0, 0, 0, 0, 0, 0}},
    {"ByAddress", Rule(0x00, 0x200, std::nullopt, 0, 0), {0, 1, 0, 0, 0, 0}},
    {"ByCount", Rule(0x00, std::nullopt, 8, 0, 0), {0, 0, 1, 0, 0, 0}},
    {"AfterTwoCallsTwice", Rule(0x00, 0x100, std::nullopt, 2, 2), {0, 0, 0, 1, 1, 0}},
    {"FromTheThirdOnForEver", Rule(0x00, std::nullopt, std::nullopt, 2, 0), {0, 0, 1, 1, 1, 1}},
};

// GoogleTest finds this by its name and prints the case's name in place of its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, HitTheChosenCommands) {
  // Each case gets a drive of its own, so no count carries over from the rule before.
  TestDrive d;
  d->AddFault(GetParam().rule);
  const std::vector<std::pair<std::uint16_t, std::uint8_t>> reads = {{0x100, 4}, {0x200, 4}, {0x100, 8},
                                                                      {0x100, 4}, {0x100, 4}, {0x100, 4}};
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const Result r = In(*d, ReadCdb(reads[i].first, reads[i].second), reads[i].second);
    // A fault with sense data still completes the transport; only the status tells that it failed.
    ASSERT_TRUE(r.reply.completed);
    EXPECT_EQ(r.reply.status != 0, GetParam().fails[i]) << "read " << i;
    if (r.reply.status != 0) {
      EXPECT_EQ(SenseOf(r.reply), (sim::Sense{0x03, 0x11, 0x00}));
    }
  }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, Faults, ::testing::ValuesIn(kFaults), [](const auto& info) { return info.param.name; });

TEST(FaultActions, TransportFailureDoesNothing) {
  TestDrive d;
  FaultRule rule;
  rule.op = 0x01;
  rule.action = FaultAction::kTransportFailure;
  // `times` keeps its default, which is good for one hit: afterwards no fault is active and the
  // same write succeeds.
  d->AddFault(rule);
  const Result w = Out(*d, WriteCdb(0x300, 1), {0x42});
  EXPECT_FALSE(w.reply.completed);
  EXPECT_EQ(In(*d, ReadCdb(0x300, 1), 1).data, Bytes{0x00});
  EXPECT_EQ(d->ActiveFaults(), 0u);
  EXPECT_TRUE(Good(Out(*d, WriteCdb(0x300, 1), {0x42})));
}

TEST(FaultActions, FaultsMatchPageCommandsByNativeBlockAndStandardCommands) {
  TestDrive d;
  MakeFlashReady(*d);
  FaultRule erase;
  erase.op = 0x11;
  // The address is compared with bytes 3 and 4 of the erase command, so block 5 of zone 0 (0x0005)
  // is still erased.
  erase.address = 0x0105;  // zone 1, block 5
  erase.times = 0;
  erase.sense = sense::kEraseFailure;
  d->AddFault(erase);
  FaultRule tur;
  // Operation 0x00 is also the vendor read, so this flag is what ties the rule to the standard
  // command whose first byte is 0x00.
  tur.vendor = false;
  tur.op = 0x00;
  tur.sense = sense::kBecomingReady;
  d->AddFault(tur);
  EXPECT_EQ(SenseOf(Exec(*d, {0xE0, 0x11, 0, 0x01, 0x05, 0, 0, 0x08, 0, 0}).reply), sense::kEraseFailure);
  EXPECT_TRUE(Good(Exec(*d, {0xE0, 0x11, 0, 0x00, 0x05, 0, 0, 0x08, 0, 0})));
  EXPECT_EQ(SenseOf(Exec(*d, Bytes(6, 0)).reply), sense::kBecomingReady);
  EXPECT_TRUE(Good(Exec(*d, Bytes(6, 0))));
}

TEST(FaultActions, UnplugBeforeTheCommand) {
  TestDrive d;
  FaultRule rule;
  rule.op = 0x01;
  rule.action = FaultAction::kUnplugBefore;
  d->AddFault(rule);
  EXPECT_FALSE(Out(*d, WriteCdb(0x7E0, 1), {0x11}).reply.completed);
  EXPECT_EQ(d.host.unplugs, 1);
  EXPECT_FALSE(d->Present());
  // While unplugged, the drive completes no command, not even one that no rule matches.
  EXPECT_FALSE(In(*d, ReadCdb(0x7E0, 1), 1).reply.completed);
  // Plugged in again: a cold start, working memory cleared.
  d->AttachHost(&d.host);
  EXPECT_TRUE(d->Present());
  EXPECT_EQ(In(*d, ReadCdb(0x7E0, 1), 1).data, Bytes{0x00});
}

TEST(FaultActions, UnplugAfterTheCommandTookEffect) {
  TestDrive d;
  FaultRule rule;
  rule.op = 0x01;
  rule.action = FaultAction::kUnplugAfter;
  d->AddFault(rule);
  EXPECT_FALSE(Out(*d, WriteCdb(0x400, 1), {0x11}).reply.completed);
  EXPECT_EQ(d.host.unplugs, 1);
  // The host sees a failed write although the byte has arrived. It is looked up in the state
  // directly, because an unplugged drive answers no read and attaching it again would clear the
  // memory.
  EXPECT_EQ(d->WithState([](sim::DriveState& s) { return s.memory.Byte(2, 0x400); }), 0x11);
}

TEST(Counters, CountCommandsBytesAndFlashWork) {
  TestDrive d;
  MakeFlashReady(*d);
  // Making the flash ready must not show up in the totals below, so the counters start again here.
  d->ResetCounters();
  In(*d, ReadCdb(0x100, 16), 16);
  Out(*d, WriteCdb(0x100, 8), Bytes(8, 1));
  Out(*d, VxCdb(0x19, 0, 1, 0, 9), Bytes(9 * 512, 0));
  In(*d, VxCdb(0x14, 0, 1, 0, 9), 9 * 512);
  In(*d, VxCdb(0x14, 0, 1, 0, 5, 4), 5 * 512);  // plane 1 only
  Exec(*d, {0xE0, 0x11, 0, 0, 1, 0, 0, 0x08, 0, 0});
  // An operation that fails. It still counts as a command and under its own number in
  // `vendor_ops`.
  Exec(*d, {0xE0, 0x55, 0, 0, 0, 0});
  const sim::DriveCounters c = d->Counters();
  EXPECT_EQ(c.commands, 7u);
  EXPECT_EQ(c.failed, 1u);
  EXPECT_EQ(c.vendor_ops[0x00], 1u);
  EXPECT_EQ(c.vendor_ops[0x14], 2u);
  EXPECT_EQ(c.vendor_ops[0x55], 1u);
  EXPECT_EQ(c.bytes_in, 16u + 9 * 512 + 5 * 512);
  EXPECT_EQ(c.bytes_out, 8u + 9 * 512);
  // Flash work is counted per plane: the one write covers two planes and gives 2, the reads give 2
  // + 1 = 3, and the single erase gives 2.
  EXPECT_EQ(c.page_writes, 2u);
  EXPECT_EQ(c.page_reads, 3u);
  EXPECT_EQ(c.erases, 2u);
}

TEST(Concurrency, ThreadsShareOneDriveAndBoardsRunInParallel) {
  TestDrive d;
  MakeFlashReady(*d);
  d->ResetCounters();
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and has to outlive the threads.
    threads.emplace_back([&, t] {
      // Each thread has 64 bytes to itself, from 0x2000 up to 0x21C0 for the last, so what it
      // reads back can only be its own write.
      const auto addr = static_cast<std::uint16_t>(0x2000 + t * 64);
      for (int i = 0; i < kRounds; ++i) {
        // The value changes every round, so a read that returned the previous round's bytes would
        // be noticed.
        const Bytes v(8, static_cast<std::uint8_t>(i));
        EXPECT_TRUE(Good(Out(*d, WriteCdb(addr, 8), v)));
        EXPECT_EQ(In(*d, ReadCdb(addr, 8), 8).data, v);
        In(*d, VxCdb(0x14, 0, static_cast<std::uint8_t>(t % 8), 0, 9), 9 * 512);
      }
    });
  }
  // Joining first makes sure that all commands are counted before the totals are read.
  for (std::thread& th : threads) th.join();
  const sim::DriveCounters c = d->Counters();
  // Three commands a round give 8 x 200 x 3 = 4,800, and two planes per flash read give 3,200 page
  // reads. A lost update in a counter would leave a smaller total.
  EXPECT_EQ(c.commands, std::uint64_t{kThreads} * kRounds * 3);
  EXPECT_EQ(c.page_reads, std::uint64_t{kThreads} * kRounds * 2);
  EXPECT_EQ(c.failed, 0u);
}

}  // namespace
}  // namespace sim_test
