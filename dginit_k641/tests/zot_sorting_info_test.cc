// The in-house tool's bin condition at sort-out 0x09D0, from block counts and
// ECC averages worked out by hand: each branch of the choice, the retirement of
// blocks the one-plane bin does not need, and the divisions that have no divisor.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "capacity_fixture.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::FixedIspEngine;
using dginit_k641::testing::TracedNumber;
using Bytes = std::vector<std::uint8_t>;

// The 56 gap blocks are set in the rig's constructor. Two neighbouring blocks 2k and 2k + 1 form a
// pair, which counts as two two-plane blocks when both are good.
constexpr std::uint32_t kBlocks = 400;       // (256 - 56 gap blocks) x 2 FS planes
// One bit per block, lowest bit first, and a set bit means bad. A buffer left at zero here
// therefore holds 400 good blocks.
constexpr std::size_t kBitmap = 0x2000;
constexpr std::size_t kSlcBitmap = 0x2040;  // behind a bitmap of ceil(400 / 256) x 32 bytes

// 768 pages of 16 sectors: 6 MB blocks (an SLC block of 2 MB); bins of 1,200, 600
// and 300 MB are 200, 100 and 50 blocks, or 150 SLC blocks.
struct ZotInfoRig : CapacityRig {
  // With `isp` 0 the block needs are the plain divisions of bin size by block size, which the
  // counts in the tests rely on. The last test passes 6 to bring in a reserve.
  explicit ZotInfoRig(int isp = 0) {
    e = Build();
    record->boot->group0[qv::kBootEntryZoneGap][0] = 56;
    e->isp = isp;
    // The port number and the log switch matter to the trace checks: expected lines start with
    // "[3]: ".
    e->m_bPort = 3;
    e->EnableLog = 1;
    const qv::BootInfo b = Info();
    b.wPagePerBlock(768);
    b.bFS_SectorPerPlane(16);
    const std::uint32_t bins[] = {1200, 600, 300};
    std::copy(std::begin(bins), std::end(bins), e->m_dwBinLevelTbl);
    // 0x08 selects 8LC mode, in which the SLC blocks have their own bitmap and level table. Both
    // tables then start at level 1, an average of 1.00, so the SLC limit of 3.00 does not decide
    // unless a case raises it.
    Mode(0x08);
    Levels(0x4000, 1);
    Levels(0x6000, 1);
  }
  void Mode(std::uint8_t v) { e->m_bSortOutBuf[0x0811] = v; }
  void Levels(std::size_t region, std::uint8_t level) {
    // Levels are packed two blocks to a byte, so 400 blocks take 200 bytes, and multiplying by
    // 0x11 puts the same level in both halves: level 4 becomes 0x44.
    std::fill_n(e->m_bSortOutBuf + region, kBlocks / 2, static_cast<std::uint8_t>(level * 0x11));
  }
  void Level(std::uint32_t block, std::uint8_t level) {
    std::uint8_t& b = e->m_bSortOutBuf[0x4000 + block / 2];
    // An even block owns the low half of its byte and an odd block the high half. The neighbour's
    // half must be kept: setting block 11 to 8 in a byte 0x18 gives 0x88.
    b = static_cast<std::uint8_t>(block % 2 == 0 ? (b & 0xF0) | level : (b & 0x0F) | (level << 4));
  }
  void Bad(std::size_t region, std::uint32_t block) {
    e->m_bSortOutBuf[region + block / 8] |= static_cast<std::uint8_t>(1u << (block % 8));
  }
  void AllBad(std::size_t region) {
    for (std::uint32_t k = 0; k < kBlocks; ++k) Bad(region, k);
  }
  // Only the first `n` even blocks good.
  void EvenGood(std::size_t region, std::uint32_t n) {
    AllBad(region);
    // Sparing even blocks leaves no complete pair, so the two-plane count is 0 and the one-plane
    // count is `n`. That rules out bin 1 and lets a case aim at the one-plane and SLC branches.
    for (std::uint32_t k = 0; k < n; ++k) e->m_bSortOutBuf[region + (2 * k) / 8] &= static_cast<std::uint8_t>(~(1u << ((2 * k) % 8)));
  }
  std::set<std::uint32_t> BadSet(std::size_t region) const {
    std::set<std::uint32_t> s;
    for (std::uint32_t k = 0; k < kBlocks; ++k)
      if ((e->m_bSortOutBuf[region + k / 8] >> (k % 8)) & 1) s.insert(k);
    return s;
  }
  Bytes Info22() const { return Bytes(e->m_bZOTSortingInfo, e->m_bZOTSortingInfo + 22); }
  std::unique_ptr<FixedIspEngine> e;
};

// Bytes 0-6 and 21 of a chosen bin; byte 20 is always 2.
Bytes Chosen(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint16_t mb,
             std::uint8_t cache) {
  Bytes r(22, 0);
  r[0] = b0, r[1] = b1, r[2] = b2, r[3] = b3, r[4] = b4;
  // The bin size is stored high byte first: 1200 is 0x04B0, so byte 5 is 0x04 and byte 6 is 0xB0.
  r[5] = static_cast<std::uint8_t>(mb >> 8), r[6] = static_cast<std::uint8_t>(mb);
  r[20] = 2;
  r[21] = cache;
  return r;
}
// When nothing fits, byte 2 holds 14 in place of a bin number, and the size and the other choice
// bytes stay 0. Byte 20 is still 2.
Bytes NoBin() {
  Bytes r(22, 0);
  r[2] = 14;
  r[20] = 2;
  return r;
}

// The cases run down the order of preference: 200 two-plane blocks for bin 1, 100 one-plane blocks
// for bin 2, 150 SLC blocks for bin 3, then 50 one-plane blocks for bin 3. Counts sit on both
// sides of these needs, such as 60 and 40 around 50. Byte 1 tells the two forms of bin 3 apart: 1
// for SLC, 0 for one-plane.
TEST(DgInitZotSortingInfoTest, EachBranchOfTheChoice) {
  struct Case {
    const char* name;
    std::function<void(ZotInfoRig&)> set;
    Bytes want;
  };
  const std::vector<Case> cases = {
      {"all 400 blocks good in pairs: two-plane bin 1", [](ZotInfoRig&) {}, Chosen(4, 0, 1, 3, 1, 1200, 1)},
      {"odd blocks bad: 200 one-plane blocks, bin 2",
       [](ZotInfoRig& r) { r.EvenGood(kBitmap, 200); }, Chosen(1, 0, 2, 3, 1, 600, 1)},
      {"no 8LC block, 160 SLC blocks: SLC bin 3",
       [](ZotInfoRig& r) {
         r.AllBad(kBitmap);
         r.AllBad(kSlcBitmap);
         for (std::uint32_t k = 0; k < 160; ++k) r.e->m_bSortOutBuf[kSlcBitmap + k / 8] &= static_cast<std::uint8_t>(~(1u << (k % 8)));
       },
       Chosen(1, 1, 3, 2, 1, 300, 0)},
      {"60 one-plane blocks, 100 SLC blocks: bin 3 in one-plane mode",
       [](ZotInfoRig& r) {
         r.EvenGood(kBitmap, 60);
         r.EvenGood(kSlcBitmap, 100);
       },
       Chosen(1, 0, 2, 2, 1, 300, 0)},
      {"40 one-plane blocks, 100 SLC blocks: no bin",
       [](ZotInfoRig& r) {
         r.EvenGood(kBitmap, 40);
         r.EvenGood(kSlcBitmap, 100);
       },
       NoBin()},
      {"SLC average 4.00 above 3.00: no bin whatever the counts", [](ZotInfoRig& r) { r.Levels(0x6000, 4); }, NoBin()},
      {"SLC average 3.00 is not above it", [](ZotInfoRig& r) { r.Levels(0x6000, 3); }, Chosen(4, 0, 1, 3, 1, 1200, 1)},
      {"not 8LC: the block bitmap counts as SLC blocks",
       [](ZotInfoRig& r) {
         // Without 8LC mode the 160 good blocks are measured against the SLC need of 150, though
         // as one-plane blocks they would have met bin 2's 100. Level 9 would exceed the SLC limit
         // if that table were read, so reaching bin 3 shows that it is not.
         r.Mode(0x00);
         r.Levels(0x6000, 9);  // not read without 8LC mode
         r.EvenGood(kBitmap, 160);
       },
       Chosen(1, 1, 3, 2, 1, 300, 0)},
      {"a fresh table without levels averages 0", [](ZotInfoRig& r) {
         r.Levels(0x4000, 0);
         r.Levels(0x6000, 0);
       },
       Chosen(4, 0, 1, 3, 1, 1200, 1)},
      {"256 pages of 8 KB: a 2 MB block has no SLC divisor",
       [](ZotInfoRig& r) { r.Info().wPagePerBlock(256); }, NoBin()},
      {"64 pages of 8 KB: a block below 1 MB fits no bin", [](ZotInfoRig& r) { r.Info().wPagePerBlock(64); }, NoBin()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig per case is needed because both the case's setup and the call under test write to
    // the sort-out buffer.
    ZotInfoRig rig;
    c.set(rig);
    rig.e->DoBuildZOTSortingInfo();
    EXPECT_EQ(rig.Info22(), c.want);
    // The same 22 bytes must appear in the member array and in the sort-out buffer at 0x09D0, and
    // the mode byte at 0x0811 must reach the boot info.
    EXPECT_EQ(Bytes(rig.e->m_bSortOutBuf + 0x09D0, rig.e->m_bSortOutBuf + 0x09D0 + 22), c.want);
    EXPECT_EQ(rig.Info().bSortOutAttr(), rig.e->m_bSortOutBuf[0x0811]);
  }
}

TEST(DgInitZotSortingInfoTest, BlocksBeyondTheFirstBinAreRetiredWorstLevelFirst) {
  ZotInfoRig rig;
  // Pairs 0-98 good (198 blocks), of pairs 99-199 only the even block (101):
  // 198 two-plane blocks are short of bin 1's 200, 299 one-plane blocks pass
  // bin 2; 99 of them go beyond bin 1's 200.
  for (std::uint32_t k = 199; k < kBlocks; k += 2) rig.Bad(kBitmap, k);
  // The surplus of 99 is taken from level 8 first (30 blocks), then level 7 (50), which leaves 19
  // for level 5. Within a level the lowest block numbers go first, so blocks 100 to 118 go and 119
  // to 139 stay.
  for (std::uint32_t k = 10; k < 40; ++k) rig.Level(k, 8);
  for (std::uint32_t k = 50; k < 100; ++k) rig.Level(k, 7);
  for (std::uint32_t k = 100; k < 140; ++k) rig.Level(k, 5);
  platform::DebugCapture capture;
  rig.e->DoBuildZOTSortingInfo();
  EXPECT_EQ(rig.Info22(), Chosen(1, 0, 2, 3, 1, 600, 1));
  std::set<std::uint32_t> retired;
  for (std::uint32_t k = 10; k < 40; ++k) retired.insert(k);
  for (std::uint32_t k = 50; k < 119; ++k) retired.insert(k);
  // Retired blocks are marked in both bitmaps. This one had no bad block before, so it must hold
  // exactly the retired ones, while the block bitmap also keeps its 101 odd blocks that were bad
  // from the start.
  EXPECT_EQ(rig.BadSet(kSlcBitmap), retired);
  std::set<std::uint32_t> bad = retired;
  for (std::uint32_t k = 199; k < kBlocks; k += 2) bad.insert(k);
  EXPECT_EQ(rig.BadSet(kBitmap), bad);
  std::size_t traced = 0;
  for (const auto& line : capture.Lines()) traced += line.find(u"[DoZOTBuildSortingInfo] bECCIndex=") != std::u16string::npos;
  EXPECT_EQ(traced, 99u);
  // The first and last retired blocks show the order: block 10 (0x0A) at level 8 and block 118
  // (0x76) at level 5.
  EXPECT_TRUE(capture.Contains(u"[3]: [DoZOTBuildSortingInfo] bECCIndex=0x08, bIndex=0x0A)\r\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoZOTBuildSortingInfo] bECCIndex=0x05, bIndex=0x76)\r\n"));
  // The traced counts are those from before the retirement, 299 and 198, not the 200 blocks left
  // afterwards.
  EXPECT_EQ(TracedNumber(capture, u"1PlaneBlockNum = "), 299);
  EXPECT_EQ(TracedNumber(capture, u"2PlaneBlockNum = "), 198);
}

TEST(DgInitZotSortingInfoTest, TheNeedsWithTheReserveAndTheTraceLines) {
  ZotInfoRig rig(6);
  const qv::BootInfo b = rig.Info();
  // The two counts lie on either side of `h`, which caps the credit for SLC-only blocks: 5 is
  // below it and counts in full, 100 is above it and counts as `h`. The assertions below guard
  // this; outside that range the expected needs would no longer hold.
  b.wOnlySLCModeGoodBlkCnt1P(5);
  b.wOnlySLCModeGoodBlkCnt2P(100);
  std::uint16_t h = 0;
  const int r = rig.e->DoEstimateReservedBlockCount(&h);
  ASSERT_GT(r, 0);
  ASSERT_GT(h, 5);
  ASSERT_LT(h, 100);
  rig.Levels(0x4000, 2);
  // The sum is 801, and 80100 / 400 is 200.25, cut to 200. Averages are kept in hundredths, so
  // this is level 2.00.
  rig.Level(0, 3);  // 8LC average (3 + 399 x 2) x 100 / 400 = 200
  platform::DebugCapture capture;
  rig.e->DoBuildZOTSortingInfo();
  std::vector<std::u16string> lines;
  for (const auto& line : capture.Lines())
    if (line.find(u"[DoBuildZOTSortingInfo]") != std::u16string::npos) lines.push_back(line);
  const auto line = [](const char16_t* text, long long v) {
    return u"[3]: [DoBuildZOTSortingInfo] " + std::u16string(text) + platform::Format(u"%d", v) + u"\n";
  };
  // The vector comparison fixes the order of the lines as well as their numbers. Bin 1 needs
  // pairs, so its reserve and credit count twice; the SLC need gets the reserve but no credit.
  EXPECT_EQ(lines, (std::vector<std::u16string>{
                       line(u"Bin1NeedBlockNum = ", 200 + 2 * r - 2 * h),
                       line(u"Bin2NeedBlockNum = ", 100 + r - 5),
                       line(u"Bin3NeedBlockNum = ", 50 + r - 5),
                       line(u"Bin3SLCmodeNeedBlockNum = ", r + 150),
                       line(u"2PlaneBlockNum = ", 400),
                       line(u"1PlaneBlockNum = ", 400),
                       line(u"SLCBlockNum = ", 400),
                       line(u"8LC ECC Level Average = ", 200),
                       line(u"SLC ECC Level Average = ", 100),
                   }));
}

}  // namespace
