// Plane, way and copy-back decisions on geometries and sort-outs set by hand.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "capacity_fixture.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::FixedIspEngine;
using dginit_k641::testing::Geometry;
using dginit_k641::testing::MarkBad;
using dginit_k641::testing::TracedNumber;
namespace so = dginit_k641::sort_out;
using Engine = std::unique_ptr<FixedIspEngine>;

// Groups of k consecutive blocks from a multiple of k with no bit set, counted
// one block at a time.
std::uint32_t NaiveGoodGroups(const std::uint8_t* bitmap, std::uint32_t blocks, std::uint32_t k) {
  // Only whole groups count, because the integer division in the loop bound drops a tail shorter
  // than k. With 512 blocks there are 256 groups for k = 2 and 128 for k = 4, while k = 1 simply
  // counts good blocks.
  std::uint32_t good = 0;
  for (std::uint32_t g = 0; g < blocks / k; ++g) {
    std::uint32_t bad = 0;
    for (std::uint32_t j = 0; j < k; ++j) {
      // Blocks run from the lowest bit of each byte upwards: block 13 is byte 1, mask 0x20. One
      // set bit spoils the whole group.
      const std::uint32_t block = g * k + j;
      if ((bitmap[block / 8] & (1u << (block % 8))) != 0) ++bad;
    }
    if (bad == 0) ++good;
  }
  return good;
}

// Sets each bit with a chance of 8 percent and overwrites what the bytes held. The length is in
// bytes, so 64 covers 512 blocks. At this rate about 0.92^4, or 72 percent, of the groups of four
// stay good, which keeps both good and bad groups in play.
void RandomBits(std::uint8_t* bitmap, std::size_t bytes, std::mt19937& random) {
  std::bernoulli_distribution bad(0.08);
  for (std::size_t i = 0; i < bytes; ++i) {
    std::uint8_t v = 0;
    for (int b = 0; b < 8; ++b)
      if (bad(random)) v = static_cast<std::uint8_t>(v | (1u << b));
    bitmap[i] = v;
  }
}

// --- Capacity against speed -------------------------------------------------------------

// 512 blocks of 256 pages x 16 sectors on two FS planes: the rates are taken of 512 MB.
TEST(DgInitCapacityRateTest, RateSizeAgainstTheSortingCapacity) {
  // The answers are 1 for "switch" and 0 for "stay". One capture spans the whole test, so a text
  // looked for near the end may come from any earlier call.
  CapacityRig rig;
  auto e = rig.Build();
  platform::DebugCapture capture;
  e->EnableLog = 1;
  struct Case {
    float rate;
    std::uint32_t capacity;
    int answer;
  };
  // Each rate is tried at its threshold and one MB below. 50 percent of 512 MB is 256. 33.3
  // percent is 170.496, and since 170 MB is accepted, the fraction must be dropped before
  // comparing. At 255.0 even 100000 MB is refused.
  for (const Case& c : std::vector<Case>{{50.0f, 256, 1}, {50.0f, 255, 0}, {33.3f, 170, 1}, {33.3f, 169, 0},
                                         {255.0f, 100000, 0}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.capacity);
    e->m_fCapRate = c.rate;
    EXPECT_EQ(e->IsCapToSpeed(c.capacity), c.answer);
  }
  EXPECT_TRUE(capture.Contains(u"[3]: [IsCapToSpeed] Sorting capacity * CapRate(50.000000) = 256(MB)\n"));
  EXPECT_TRUE(capture.Contains(u"[IsCapToSpeed] Sorting capacity is larger than CapRate setting!\n"));
  EXPECT_TRUE(capture.Contains(u"[IsCapToSpeed] Sorting capacity is too small! Return false!\n"));
  EXPECT_TRUE(capture.Contains(u"[IsCapToSpeed] Capacity rate is 0xFF! Return false!\n"));

  // A rate of 255.0 blocks every switch.
  e->m_fCapRate = 255.0f;
  // The SLC switch has a rate of its own, so both rates are set to block all three decisions.
  // Setting only the SLC rate to 0 further down gives a different trace for Is8LCToSLC.
  e->m_fSLCModeCapRate = 255.0f;
  EXPECT_EQ(e->IsSpeedToCap(), 0);
  EXPECT_TRUE(capture.Contains(u"[IsSpeedToCap] Capacity rate is 0xFF! Return false!\n"));
  EXPECT_EQ(e->Is8LCToSLC(), 0);
  EXPECT_TRUE(capture.Contains(u"[Is8LCToSLC]SLC Capacity rate is 0xFF! Return false!\n"));
  // The request starts open and switching allowed, so the refusal is visible in both: the request
  // stays 0 instead of becoming 2, and the permission is taken back.
  rig.record->info->bPlaneRequest = 0;
  e->m_bChangeOptMode = 1;
  EXPECT_EQ(e->DoCheckCapacityToSpeed(100000), 0);
  EXPECT_EQ(rig.record->info->bPlaneRequest, 0);
  EXPECT_EQ(e->m_bChangeOptMode, 0);
  e->m_fSLCModeCapRate = 0.0f;
  EXPECT_EQ(e->Is8LCToSLC(), 0);
  EXPECT_TRUE(capture.Contains(u"[Is8LCToSLC] SLC Capacity rate is 0! Return false!\n"));

  // One FS plane: no switch at all.
  rig.Info().FSPlane(1);
  // The capacity rate is made usable again, so only the plane count can refuse here. The SLC rate
  // is still 0, yet the one-plane text is expected, so Is8LCToSLC must look at the planes before
  // it looks at the rate.
  e->m_fCapRate = 50.0f;
  EXPECT_EQ(e->IsCapToSpeed(100000), 0);
  EXPECT_EQ(e->IsSpeedToCap(), 0);
  EXPECT_EQ(e->Is8LCToSLC(), 0);
  for (const char16_t* text : {u"[IsCapToSpeed] Flash only supports 1-plane! Return false!\n",
                               u"[IsSpeedToCap] Flash only supports 1-plane! Return false!\n",
                               u"[Is8LCToSLC] Flash only supports 1-plane! Return false!\n"})
    EXPECT_TRUE(capture.Contains(text)) << platform::ToUtf8(text);
}

// Compares the engine's group counting with the plain counter above on three bitmaps per round:
// the sorted one, its SLC half and the record's own. The expected sizes are worked out here from
// the geometry and not taken from the engine.
TEST(DgInitCapacityRateTest, NaiveCounterAgreesOnRandomBitmaps) {
  // A fixed seed repeats the same bitmaps on each run with a given standard library. The output of
  // bernoulli_distribution is not fixed by the standard, so another library may draw different
  // ones; the expectations are computed from the bitmap and hold either way.
  std::mt19937 random(20261217);
  for (const std::uint8_t planes : {std::uint8_t{2}, std::uint8_t{4}}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(testing::Message() << "planes " << int{planes} << " round " << round);
      CapacityRig rig;
      Geometry g;
      g.fs_planes = planes;
      auto e = rig.Build(g);
      e->DoScanSetBinLevel(7800);
      platform::DebugCapture capture;
      // The capacities are read back out of the trace text, so logging must be on, and a change to
      // the wording of these traces breaks the test.
      e->EnableLog = 1;
      const std::uint32_t n = 512;
      std::uint8_t* sorted = e->m_bSortOutBuf + so::kBlockBitmap;
      RandomBits(sorted, 64, random);
      e->m_fCapRate = 80.0f;
      // The rates are taken of the 1024 MB flash per FS plane: 512 MB or 256 MB.
      const std::uint32_t rate_size = (planes == 2 ? 512u : 256u) * 80 / 100;
      // Sectors become MB by the shift of 11, as 2048 sectors of 512 bytes make 1 MB. A block of
      // 256 x 16 = 4096 sectors is thus 2 MB. For example, 220 good pairs are 440 blocks, or 880
      // MB.
      const std::uint32_t speed = (256u * 16 * NaiveGoodGroups(sorted, n, planes) * planes) >> 11;
      // The comparison is strict: a capacity equal to the rate size keeps the fast mode. With
      // integer division the limits are 409 MB for two planes and 204 MB for four.
      EXPECT_EQ(e->IsSpeedToCap(), speed < rate_size ? 1 : 0);
      EXPECT_EQ(TracedNumber(capture, u"[IsSpeedToCap] Sorting capacity = "), static_cast<long long>(speed));

      // 8LC mode: the SLC half follows the 64-byte first half.
      e->SortOut().SetFlag(so::kSortMode, 3, true);
      // With 128 SLC pages of 16 sectors a block holds 2048 sectors, exactly 1 MB, so the expected
      // SLC capacity equals the number of good blocks. These are counted singly, with k = 1,
      // whatever the plane count.
      e->SortOut().SetBe16(so::kSlcPageCount, 128);
      RandomBits(sorted + 64, 64, random);
      e->m_fSLCModeCapRate = 40.0f;
      const std::uint32_t slc = (16u * 128 * NaiveGoodGroups(sorted + 64, n, 1)) >> 11;
      // Here reaching the limit is enough: 204 MB for two FS planes and 102 MB for four.
      EXPECT_EQ(e->Is8LCToSLC(), slc >= (planes == 2 ? 512u : 256u) * 40 / 100 ? 1 : 0);
      EXPECT_EQ(TracedNumber(capture, u"[Is8LCToSLC] SLC mode capacity = "), static_cast<long long>(slc));

      // The plane switch counts in the record's bitmap, which is separate from the sort-out bitmap
      // filled above. Starting from one VX plane it tries two first, so pairs are expected even on
      // flash with four FS planes.
      RandomBits(rig.record->bitmap.data(), 64, random);
      rig.Info().VXPlane(1);
      e->DoScanCheckChangePlaneMode(1000);
      EXPECT_EQ(TracedNumber(capture, u"[DoScanCheckChangePlaneMode] Total multi-plane good blk cnt = "),
                static_cast<long long>(NaiveGoodGroups(rig.record->bitmap.data(), n, 2)));
    }
  }
}

// DoCheckCapacityToSpeed writes its decision into bPlaneRequest, where 0 is open, 1 is one plane
// and 2 is multi-plane. Each step must therefore set the request again, or it would start from the
// previous answer.
TEST(DgInitCapacityRateTest, PlaneRequestIsSettledAndWrittenBack) {
  CapacityRig rig;
  auto e = rig.Build();
  _stSort_Info_K641& r = *rig.record->info;
  // Half of 512 MB puts the limit at 256 MB, so the capacities used below, 300 and 200, lie on
  // either side of it.
  e->m_fCapRate = 50.0f;
  // Open request, switching allowed, capacity over the rate: the request becomes 2.
  r.bPlaneRequest = 0;
  e->m_bChangeOptMode = 1;
  e->DoCheckCapacityToSpeed(300);
  EXPECT_EQ(r.bPlaneRequest, 2);
  // Below the rate the switch is withdrawn.
  r.bPlaneRequest = 0;
  e->m_bChangeOptMode = 1;
  EXPECT_EQ(e->DoCheckCapacityToSpeed(200), 0);
  EXPECT_EQ(r.bPlaneRequest, 0);
  EXPECT_EQ(e->m_bChangeOptMode, 0);
  // Two flash groups always run one plane.
  rig.Info().bmTwoGroup(1);
  // The request starts at 2 and the capacity is over the limit, so the drop to 1 shows that the
  // two-group rule overrides the host's own wish.
  r.bPlaneRequest = 2;
  EXPECT_EQ(e->DoCheckCapacityToSpeed(300), 0);
  EXPECT_EQ(r.bPlaneRequest, 1);
  rig.Info().bmTwoGroup(0);
  // The LLF choice in the sort-out: bit 3 asks for multi-plane, bit 2 for one plane.
  e->m_bOptimizeType = 2;
  e->m_bChangeOptMode = 0;
  r.bPlaneRequest = 0;
  // 0x0C sets bits 2 and 3 together and still gives multi-plane, so bit 3 wins. Bit 2 only decides
  // when it stands alone, as in 0x04 below.
  e->SortOut().SetByte(0x5DD, 0x0C);
  e->DoCheckCapacityToSpeed(300);
  EXPECT_EQ(r.bPlaneRequest, 2);
  r.bPlaneRequest = 0;
  e->SortOut().SetByte(0x5DD, 0x04);
  e->DoCheckCapacityToSpeed(300);
  EXPECT_EQ(r.bPlaneRequest, 1);
  // SLC two-plane sort with the host's switch and a low ECC level.
  e->m_bOptimizeType = 0;
  // The LLF choice is cleared so that it cannot settle the request before the SLC rule is reached.
  e->SortOut().SetByte(0x5DD, 0);
  e->SortOut().SetByte(so::kSortMode, 0x14);
  r.nSLCTwoPlaneEnable = 1;
  // The ECC limit lies between the two values: 11 still grants multi-plane, while 12 leaves the
  // request open.
  for (const auto& [ecc, request] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{{11, 2}, {12, 0}}) {
    r.bPlaneRequest = 0;
    e->m_bAllowEcc = ecc;
    e->DoCheckCapacityToSpeed(300);
    EXPECT_EQ(r.bPlaneRequest, request) << int{ecc};
  }
}

// --- Multi-plane switch ----------------------------------------------------------------

// Two FS planes, multi-plane passed the sorting test, the host forcing multi-plane.
struct PlaneCase : ::testing::Test {
  // Members are destroyed in reverse order, so the engine goes before the rig that built it. Keep
  // the rig declared first.
  CapacityRig rig;
  Engine e;
  platform::DebugCapture capture;

  // Replaces the engine but not the capture, which keeps the traces of earlier calls. A test that
  // builds several times must compare against a count taken beforehand. A request of 2 with
  // switching off stands for the host forcing multi-plane; tests of the capacity rule overwrite
  // both values after this call.
  void Make(Geometry g = {}, const char16_t* mp_bin = u"MP_58201XYZ.bin") {
    e = rig.Build(g, mp_bin);
    e->DoScanSetBinLevel(7800);
    e->EnableLog = 1;
    rig.record->info->bPlaneRequest = 2;
    e->m_bChangeOptMode = 0;
  }
  qv::BootInfo Info() { return rig.Info(); }
};

// Each row changes as little as possible from a setup that would switch, so the expected trace
// names the rule that refused. The high digit of card_mode0 selects the flash branch: 0x10 and
// 0x20 share one, 0x40 has its own, and 0x30 matches none and stays silent.
TEST_F(PlaneCase, ChangePlaneModeRulesInOrder) {
  struct Case {
    const char* name;
    std::uint8_t card_mode0;
    // Runs after Make, because Make builds a new engine and changes made to the old one would be
    // lost.
    std::function<void(PlaneCase&)> setup;
    int result;
    const char16_t* trace;
  };
  const std::vector<Case> cases = {
      {"dummy mode", 0x10, [](PlaneCase& t) { t.Info().bmDummyWritePage(1); }, 0,
       u"[DoChangePlaneMode] Multi-plane is disabled by dummy mode !\n"},
      {"YMP bin 3", 0x10,
       [](PlaneCase& t) {
         t.e->m_bIsYDIDero = 1;
         t.e->SortOut().SetByte(0x9D2, 3);
       },
       0, u"[DoChangePlaneMode] Multi-plane is disabled by YMP Bin 2 or Bin 3 flash !\n"},
      {"YMP bin 1", 0x10,
       [](PlaneCase& t) {
         t.e->m_bIsYDIDero = 1;
         t.e->SortOut().SetByte(0x9D2, 1);
       },
       1, u"Capacity is larger than setting, change to 2 plane mode for higher speed.\n"},
      {"program count", 0x10, [](PlaneCase& t) { t.Info().bFlashOpParamB(2); }, 0,
       u"[DoChangePlaneMode] Multi-plane is disabled by bProgramCnt !\n"},
      {"sorting test", 0x10, [](PlaneCase& t) { t.Info().bmMultiPlaneAllowed(0); }, 0,
       u"[DoChangePlaneMode] Multi-plane is disabled by sorting test result !\n"},
      {"sorting test skipped", 0x10,
       [](PlaneCase& t) {
         // The sorting test still says no here, and the skip flag alone lets the switch through.
         // Compare the row above, which is refused with the same flag bit cleared.
         t.Info().bmMultiPlaneAllowed(0);
         t.e->m_bSkipDgFlag = 1;
       },
       1, u"change to 2 plane mode for higher speed.\n"},
      {"SLC mode", 0x10, [](PlaneCase& t) { t.Info().bVX_Card_Mode()[0] = 0x08; }, 0,
       u"[DoChangePlaneMode] Multi-plane is disabled by SLC Mode only !\n"},
      {"MLC, one plane", 0x10, [](PlaneCase& t) { t.Info().FSPlane(1); }, 0,
       u"[DoChangePlaneMode] MLC/TLC/ED3_MLC_LIKE/ED3_TLC_LIKE: Flash only support 1 plane mode, MP can not change "
       u"type\n"},
      {"TLC", 0x20, [](PlaneCase&) {}, 1,
       u"[DoChangePlaneMode] MLC/TLC/ED3_MLC_LIKE/ED3_TLC_LIKE: Capacity is larger than setting, change to 2 plane "
       u"mode for higher speed.\n"},
      {"3D, one plane", 0x40, [](PlaneCase& t) { t.Info().FSPlane(1); }, 0,
       u"[DoChangePlaneMode] ED3_OBP_3D without pseudo plane: Flash only support 1 plane mode, MP can not change "
       u"type\n"},
      {"3D", 0x40, [](PlaneCase&) {}, 1,
       u"[DoChangePlaneMode] ED3_OBP_3D without pseudo plane: Change to 2 plane mode for higher speed.\n"},
      {"other flash", 0x30, [](PlaneCase&) {}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry g;
    g.card_mode0 = c.card_mode0;
    Make(g);
    c.setup(*this);
    // Only traces after this point count for the row. Without it, the text of an earlier row could
    // satisfy a later one, since several rows share the same wording.
    const std::size_t before = capture.Lines().size();
    EXPECT_EQ(e->DoChangePlaneMode(1000), c.result);
    // A refusal must leave the drive at one plane, not just return 0.
    EXPECT_EQ(Info().VXPlane(), c.result == 1 ? 2 : 1);
    const auto lines = capture.Lines();
    const std::vector<std::u16string> mine(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    const auto has = [&](std::u16string_view text) {
      return std::any_of(mine.begin(), mine.end(), [&](const std::u16string& l) { return l.find(text) != l.npos; });
    };
    // A row without a trace demands that DoChangePlaneMode logs nothing at all.
    if (c.trace != nullptr) EXPECT_TRUE(has(c.trace)) << platform::ToUtf8(c.trace);
    else EXPECT_FALSE(has(u"[DoChangePlaneMode]"));
  }
}

// The target level and the reserve are figured for one plane, the available size for two. The 38
// reserved blocks are 76 MB at 2 MB each, while the 256 - 38 = 218 remaining groups are worth 4 MB
// each, or 872 MB.
TEST_F(PlaneCase, ChangeOnCapacityKeepsTheOnePlaneBin) {
  Make();
  rig.record->info->bPlaneRequest = 0;
  e->m_bChangeOptMode = 1;
  // 1000 MB less the 76 MB reserve aims at 480 MB; 256 good groups less 38 give 872 MB.
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), 1);
  EXPECT_EQ(Info().VXPlane(), 2);
  EXPECT_TRUE(capture.Contains(
      u"[DoScanCheckChangePlaneMode] Change ok!(Target bin size = 480 MB, Available Size = 872 MB)\r\n"));
  EXPECT_TRUE(capture.Contains(u"[DoScanCheckChangePlaneMode] Target Bin level and size(1P) = (5, 480 MB)\r\n"));
  EXPECT_TRUE(capture.Contains(u"[DoScanCheckChangePlaneMode] Reserved block count and size(1P) = (38, 76 MB)\r\n"));

  // 2000 MB aims at 1920 MB: missed.
  Info().VXPlane(1);
  // Planes were put back to 1 first, because the accepted change above had raised them to 2 and
  // the same step has to be tried again.
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(2000), 0);
  EXPECT_EQ(Info().VXPlane(), 1);
  EXPECT_TRUE(capture.Contains(u"[DoScanCheckChangePlaneMode] Change failed due to not meet capacity "
                               u"requirement(target=1920,available=872).\r\n"));
  // The host's multi-plane request with switching off takes it anyway.
  rig.record->info->bPlaneRequest = 2;
  // The size is still 872 MB against 1920 MB. A request of 2 skips the capacity test only together
  // with switching off, so both values are changed.
  e->m_bChangeOptMode = 0;
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(2000), 1);
  EXPECT_EQ(Info().VXPlane(), 2);
}

TEST_F(PlaneCase, MultiPlaneSizeUnder480IsNeverTakenOnCapacity) {
  Make();
  // With a target of 0 MB any size would meet it, which leaves the fixed 480 MB floor as the only
  // reason to refuse.
  std::fill(std::begin(e->m_dwBinLevelTbl), std::end(e->m_dwBinLevelTbl), 0u);  // every target is 0 MB
  rig.record->info->bPlaneRequest = 0;
  e->m_bChangeOptMode = 1;
  // 300 bad blocks from block 0 spoil 150 pairs. The rest is 256 - 150 = 106, less 38 is 68
  // groups, at 4 MB each 272 MB.
  MarkBad(rig.record->bitmap.data(), 0, 300);  // 106 good groups less 38: 272 MB
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), 0);
  EXPECT_TRUE(capture.Contains(u"(target=0,available=272).\r\n"));
  // Sixteen more good groups: 336 MB, still under the floor.
  std::fill(rig.record->bitmap.begin(), rig.record->bitmap.end(), 0);
  // 268 bad blocks spoil 134 pairs: 122 - 38 = 84 groups, or 336 MB. The bitmap is cleared before
  // each marking, so the ranges do not add up.
  MarkBad(rig.record->bitmap.data(), 0, 268);
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), 0);
  std::fill(rig.record->bitmap.begin(), rig.record->bitmap.end(), 0);
  MarkBad(rig.record->bitmap.data(), 0, 24);  // 244 - 38 = 206 groups: 824 MB
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), 1);
}

// Each CE has 512 blocks, so CE 0 owns bits 0 to 511 and CE 1 bits 512 to 1023. Both halves of the
// test lose one full CE and keep 256 good groups; only the place of the loss differs.
TEST_F(PlaneCase, CeZeroMustHoldTheReserve) {
  Geometry two;
  two.ces = 2;
  Make(two);
  rig.record->info->bPlaneRequest = 0;
  e->m_bChangeOptMode = 1;
  // CE 1 bad: CE 0's 256 groups less 46 reserved give 840 MB.
  MarkBad(rig.record->bitmap.data(), 512, 512);
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), 1);
  EXPECT_FALSE(capture.Contains(u"CE0 does not have enough good blocks"));
  // CE 0 bad: as many good groups, but none on CE 0.
  Info().VXPlane(1);
  std::fill(rig.record->bitmap.begin(), rig.record->bitmap.end(), 0);
  MarkBad(rig.record->bitmap.data(), 0, 512);
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), 0);
  EXPECT_EQ(Info().VXPlane(), 1);
  EXPECT_TRUE(
      capture.Contains(u"[DoScanCheckChangePlaneMode] Change failed due to CE0 does not have enough good blocks!\n"));
  // The total matches the accepted case, so the refusal cannot come from capacity and must come
  // from the rule for CE 0.
  EXPECT_TRUE(capture.Contains(u"Total multi-plane good blk cnt = 256\n"));
}

TEST_F(PlaneCase, SecondTryOfFourPlanes) {
  struct Case {
    const char* name;
    const char16_t* mp_bin;
    std::uint8_t ces, vx_planes;
    int result;
    std::uint8_t planes_after;
    // Number of "Change ok!" traces, which tells a climb from 1 over 2 to 4 planes (two changes)
    // from a direct jump to 4 (one change). The final plane count alone would not show this.
    std::size_t changes;
  };
  // The XYZ bin stops at 2 planes when it starts from 1, yet reaches 4 when it starts from 2: the
  // support check guards the second try within one call, not a first try. Staying at 2 without any
  // attempt still returns 1.
  const std::vector<Case> cases = {
      {"V3 goes on to 4 planes", u"MP_58201DE69.bin", 1, 1, 1, 4, 2},
      {"V4 tries 4 planes at once", u"MP_58201DF6C.bin", 1, 1, 1, 4, 1},
      {"B16A with one CE stays at 2", u"MP_58201DE1B.bin", 1, 1, 1, 2, 1},
      {"B16A with one CE at 2 tries nothing", u"MP_58201DE1B.bin", 1, 2, 1, 2, 0},
      {"B16A with two CEs goes on", u"MP_58201DE1B.bin", 2, 1, 1, 4, 2},
      {"4-plane support denied", u"MP_58201XYZ.bin", 1, 1, 1, 2, 1},
      {"from 2 planes to 4", u"MP_58201XYZ.bin", 1, 2, 1, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry g;
    g.fs_planes = 4;
    g.ces = c.ces;
    g.vx_planes = c.vx_planes;
    Make(g, c.mp_bin);
    const std::size_t before = capture.Count(u"Change ok!");
    EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), c.result);
    EXPECT_EQ(Info().VXPlane(), c.planes_after);
    EXPECT_EQ(capture.Count(u"Change ok!") - before, c.changes);
  }
}

TEST_F(PlaneCase, BadColumnsAndAnInvalidEstimateRefuse) {
  Geometry four;
  four.fs_planes = 4;
  Make(four);
  std::uint8_t* info = rig.record->boot->group0[0];
  // Little-endian counts: plane 0 at +432, plane 2 = +436 - +434.
  const auto columns = [info](std::uint16_t p0, std::uint16_t s1, std::uint16_t s2) {
    info[432] = static_cast<std::uint8_t>(p0);
    info[433] = static_cast<std::uint8_t>(p0 >> 8);
    info[434] = static_cast<std::uint8_t>(s1);
    info[435] = static_cast<std::uint8_t>(s1 >> 8);
    info[436] = static_cast<std::uint8_t>(s2);
    info[437] = static_cast<std::uint8_t>(s2 >> 8);
  };
  columns(0xE1, 0x10, 0xF2);
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), 0);
  EXPECT_TRUE(capture.Contains(u"[DoScanCheckChangePlaneMode] Change failed due to bad column of plane 0 (0xE1) and "
                               u"plane 2 (0xE2) are over limit (0xE0).\r\n"));
  // Plane 0 is still over the limit at 0xE1, but 0xF0 - 0x10 = 0xE0 is not. On four FS planes the
  // change is refused only when both planes are over.
  columns(0xE1, 0x10, 0xF0);  // plane 2 at the limit
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), 1);
  // With two FS planes, plane 0 decides alone, so 0xE1 now refuses. The plane count goes back to 1
  // because the accepted change raised it.
  Info().FSPlane(2);
  Info().VXPlane(1);
  columns(0xE1, 0, 0);
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), 0);
  EXPECT_TRUE(capture.Contains(
      u"[DoScanCheckChangePlaneMode] Change failed due to bad column of plane 0 (0xE1) is over limit (0xE0).\r\n"));
  // The limit itself is still allowed.
  columns(0xE0, 0, 0);
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), 1);

  // The bad columns stay at the accepted value from the step before, so the failed estimate is the
  // only thing left that can refuse.
  Info().VXPlane(1);
  e->isp = 0;
  e->m_stStatus = {0, 2, DG_LOAD_BIN_FILE_ERROR};
  EXPECT_EQ(e->DoScanCheckChangePlaneMode(1000), 0);
  EXPECT_TRUE(capture.Contains(u"[DoScanCheckChangePlaneMode] Change failed due to invalid reserved block cnt.\r\n"));
}

TEST_F(PlaneCase, ReMpPlaneUpdateTakesFourPlanes) {
  Geometry g;
  g.card_mode0 = 0x40;
  g.fs_planes = 4;
  g.vx_planes = 2;
  g.vx_zones = 8;
  // The drive starts with two planes. VXPlane and bVX_Plane are separate values and both have to
  // reach 4, along with the figures that depend on them: a page grows to 4 x 16 = 64 sectors and
  // the 8 zones become 2.
  Make(g);
  e->m_bSortOutAttr = 0x02;
  Info().bVX_Plane(2);
  e->DoUpdateMultiPlaneParam(1000, 0);
  EXPECT_EQ(Info().VXPlane(), 4);
  EXPECT_EQ(Info().bVX_Plane(), 4);
  EXPECT_EQ(Info().bVX_ZonePerCEGrp(), 2);
  EXPECT_EQ(Info().bVX_SectorPerPage(), 64);
  // Bad columns over the limit refuse the change: the layout stays at 2 planes.
  Make(g);
  e->m_bSortOutAttr = 0x02;
  Info().bVX_Plane(2);
  // Both counts are set because four FS planes are refused only when plane 0 and plane 2 are each
  // over 0xE0.
  Info().wBadColumnSectStart(0, 0xF0);
  Info().wBadColumnSectStart(2, 0xF0);
  e->DoUpdateMultiPlaneParam(1000, 0);
  EXPECT_EQ(Info().VXPlane(), 2);
  EXPECT_EQ(Info().bVX_Plane(), 2);
}

// --- Stack or interleave ------------------------------------------------------------------

TEST_F(PlaneCase, DeclinedInterleaveLeavesTheSortOutAsItWas) {
  Geometry g;
  g.card_mode0 = 0x14;  // sub-type 4
  g.ces = 2;
  Make(g);
  Info().bFS_Card_Mode()[2] = 0x09;
  std::mt19937 random(7);
  // 128 bytes cover the 1024 blocks of both CEs. Random bits and random ECC bytes make a leftover
  // reordering visible, where a uniform pattern would hide it.
  RandomBits(e->m_bSortOutBuf + so::kBlockBitmap, 128, random);
  for (std::size_t i = 0; i < 0x2000; ++i) e->m_bSortOutBuf[so::kEccLevels + i] = static_cast<std::uint8_t>(random());
  e->SortOut().SetBe32(so::k8LCSize, 1800);
  e->DoAddInfoInSortOut(1024, 0);
  // Taken after DoAddInfoInSortOut, so whatever that call writes belongs to the baseline and does
  // not count as a difference.
  const std::vector<std::uint8_t> before(e->m_bSortOutBuf, e->m_bSortOutBuf + kSortOutBytes);
  e->DoSetVXExtIntMode();
  EXPECT_EQ(std::vector<std::uint8_t>(e->m_bSortOutBuf, e->m_bSortOutBuf + kSortOutBytes), before);
  EXPECT_EQ(e->m_bVXExtIntMode, 1);
  EXPECT_EQ(Info().VXPlane(), 1);
  EXPECT_EQ(Info().ExtIntMode(), 1);
  EXPECT_TRUE(capture.Contains(u"[DoChooseVXExtIntMode] Sorting size(1P1W) = 1800 MB\r\n"));
}

TEST_F(PlaneCase, ForcedInterleaveAndStack) {
  struct Case {
    const char* name;
    const char16_t* mp_bin;
    // In the force option 0x04 asks for interleave and 0x02 for stack. 0x06 has both, and stack
    // wins.
    std::uint8_t force, attr;
    std::uint8_t mode, planes;
    const char16_t* trace;
  };
  const std::vector<Case> cases = {
      {"interleave on two-way flash", u"MP_58201DE1B.bin", 0x04, 0, 2, 2,
       u"[DoSetVXExtIntMode] Sortout change to interlave mode! \n"},
      {"interleave without two-way support", u"MP_58201XYZ.bin", 0x04, 0, 1, 1,
       u"[DoSetVXExtIntMode] Not FW support interleave mode,change to stack mode! \n"},
      {"stack wins over interleave", u"MP_58201DE1B.bin", 0x06, 0, 1, 1, u"[DoSetVXExtIntMode] Force stack mode! \n"},
      {"ED3 SLC", u"MP_58201DE1B.bin", 0x04, 0x04, 1, 1, u"[DoSetVXExtIntMode] ED3_SLC not support interleave mode! \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry g;
    g.ces = 4;
    Make(g, c.mp_bin);
    Info().bCEMask(0x0F);
    std::uint8_t* info = rig.record->boot->group0[0];
    // Marker bytes: the stack rows expect them back untouched, while interleave must overwrite
    // both.
    info[28] = 0xAA;
    info[29] = 0xBB;
    e->m_bForceOption = c.force;
    e->m_bSortOutAttr = c.attr;
    e->DoSetVXExtIntMode();
    EXPECT_EQ(e->m_bVXExtIntMode, c.mode);
    EXPECT_EQ(Info().VXPlane(), c.planes);
    // The mode is kept in the top three bits of byte 39, so mode 2 reads as 0x40 there, whatever
    // the low bits hold.
    EXPECT_EQ(info[39] >> 5, c.mode);
    EXPECT_TRUE(capture.Contains(c.trace)) << platform::ToUtf8(c.trace);
    if (c.mode == 2) {
      EXPECT_EQ(info[28], 0x20);
      EXPECT_EQ(info[29], 0x31);
      EXPECT_EQ((std::vector<std::uint8_t>(info + 24, info + 28)), (std::vector<std::uint8_t>{0, 1, 0xFF, 0xFF}));
      EXPECT_EQ(e->SortOut().Be16(so::kBlockCount), 1024);  // 2048 blocks of 4 CEs, two ways
    } else {
      EXPECT_EQ(info[28], 0xAA);
      EXPECT_EQ(info[29], 0xBB);
      EXPECT_EQ((std::vector<std::uint8_t>(info + 24, info + 28)),
                (std::vector<std::uint8_t>{0xF0, 0xF1, 0xF2, 0xF3}));
    }
  }
  // Three plane counts are offered before 2 is taken.
  EXPECT_GE(capture.Count(u"[DoSetVXExtIntMode] Force interleave mode! \n"), 3u);
}

// In this initial state the mode comes from the type byte already on the drive: 5 and 8 mean
// interleave, 4 and 1 stack. That agrees with the table of DoDecideVXType in the next test, so the
// two must change together.
TEST_F(PlaneCase, ReMpKeepsTheDrivesLayout) {
  for (const auto& [type, mode] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{{5, 2}, {8, 2}, {4, 1}, {1, 1}}) {
    Geometry g;
    g.ces = 2;
    Make(g);
    e->m_enMPInitialState = 3;
    Info().bCardMode(type);
    Info().bCEMask(0x03);
    // A marker in the first bitmap byte. It has to survive even for mode 2, because only the mode
    // is taken over and the sort-out is not rearranged.
    e->SortOut().SetByte(so::kBlockBitmap, 0x5A);
    e->DoSetVXExtIntMode();
    EXPECT_EQ(e->m_bVXExtIntMode, mode) << int{type};
    EXPECT_EQ(Info().ExtIntMode(), mode) << int{type};
    EXPECT_EQ(e->SortOut().Byte(so::kBlockBitmap), 0x5A) << int{type};  // no interleaving
  }
}

TEST(DgInitVxTypeTest, TypeByteByModeAndPlanes) {
  CapacityRig rig;
  auto e = rig.Build();
  // Rows are the modes, columns the plane counts 1, 2 and 4. The type is the mode plus 3 for each
  // doubling of planes: mode 2 with four planes gives 2 + 3 + 3 = 8.
  const std::uint8_t expected[2][3] = {{1, 4, 7}, {2, 5, 8}};
  const std::uint8_t planes[3] = {1, 2, 4};
  for (std::uint8_t mode = 1; mode <= 2; ++mode)
    for (int p = 0; p < 3; ++p) {
      e->m_bVXExtIntMode = mode;
      rig.Info().VXPlane(planes[p]);
      e->DoDecideVXType();
      EXPECT_EQ(rig.Info().bCardMode(), expected[mode - 1][p]) << int{mode} << " " << int{planes[p]};
    }
  // A mode outside 1 and 2 leaves the type byte as it was, shown by the marker 0x33.
  e->m_bVXExtIntMode = 3;
  rig.Info().bCardMode(0x33);
  e->DoDecideVXType();
  EXPECT_EQ(rig.Info().bCardMode(), 0x33);
}

// --- Firmware support ----------------------------------------------------------------------

TEST(DgInitFirmwareSupportTest, FourPlaneSlcMultiPlaneAndTwoWay) {
  struct Case {
    const char* name;
    const char16_t* mp_bin;
    std::uint8_t card_mode0, attr;
    bool pages_differ;
    std::uint8_t mode, force;
    int defect, four;
  };
  // The same defect class leads to different answers by flash: class 1 stops B16A but not V3, and
  // class 2 stops V4 but not N28. Interleave stops B16A and N18, while V3 passes with it. The two
  // N28 rows differ only in the force option, so 0x80 alone is what denies.
  const std::vector<Case> cases = {
      {"B16A, d 0", u"MP_58201DE1B.bin", 0x10, 0, false, 1, 0, 0, 1},
      {"B16A, d 1", u"MP_58201DE1B.bin", 0x10, 0, true, 1, 0, 1, 0},
      {"B16A interleaved", u"MP_58201DE1B.bin", 0x10, 0, false, 2, 0, 0, 0},
      {"V3, d 1", u"MP_58201DE69.bin", 0x10, 0, true, 2, 0, 1, 1},
      {"V4 3D without 8LC, d 2", u"MP_58201DF6C.bin", 0x40, 0, false, 1, 0, 2, 0},
      {"V4 3D 8LC, pages differ", u"MP_58201DF6C.bin", 0x40, 0x08, true, 1, 0, 1, 1},
      {"N18, d 0", u"MP_58201DE1E.bin", 0x40, 0x08, false, 1, 0, 0, 1},
      {"N18 interleaved", u"MP_58201DE1E.bin", 0x40, 0x08, false, 2, 0, 0, 0},
      {"N28, d 2", u"MP_58201DE1H.bin", 0x40, 0, true, 1, 0, 2, 1},
      {"denied by the force option", u"MP_58201DE1H.bin", 0x40, 0, true, 1, 0x80, 2, 0},
      {"other flash", u"MP_58201XYZ.bin", 0x10, 0, false, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapacityRig rig;
    Geometry g;
    g.card_mode0 = c.card_mode0;
    auto e = rig.Build(g, c.mp_bin);
    e->m_bSortOutAttr = c.attr;
    e->m_bVXExtIntMode = c.mode;
    e->m_bForceOption = c.force;
    // 128 pages disagree with the 256 of the geometry. On 3D flash the result also depends on
    // attribute 0x08: without it both rows give class 2, whether the pages agree or not.
    rig.Info().wVX_PlanePageNum(c.pages_differ ? 128 : 256);
    EXPECT_EQ(e->FlashDefectClass(), c.defect);
    EXPECT_EQ(e->DoCheckFWSupport4P(), c.four);
  }
  struct Other {
    const char16_t* mp_bin;
    std::uint8_t mode;
    int slc, two_way;
  };
  // SLC multi-plane and two-way support never occur together in these rows. N28 appears in both
  // modes to show that interleave takes SLC multi-plane away.
  for (const Other& o : std::vector<Other>{{u"MP_58201DE1E.bin", 1, 1, 0},
                                           {u"MP_58201DE1H.bin", 1, 1, 0},
                                           {u"MP_58201DE1H.bin", 2, 0, 0},
                                           {u"MP_58201DE1B.bin", 1, 0, 1},
                                           {u"MP_58201DD18.bin", 1, 0, 1},
                                           {u"MP_58201DE47.bin", 1, 0, 1},
                                           {u"MP_58201DF49.bin", 1, 0, 1},
                                           {u"MP_58201XYZ.bin", 1, 0, 0}}) {
    SCOPED_TRACE(platform::ToUtf8(o.mp_bin));
    CapacityRig rig;
    auto e = rig.Build({}, o.mp_bin);
    e->m_bVXExtIntMode = o.mode;
    EXPECT_EQ(e->DoCheckFWSupportSLCMultiPlane(), o.slc);
    EXPECT_EQ(e->DoCheckFWSupportPlaneModeForTwoWay(2), o.two_way);
    // Two-way support is granted for two planes only, so 4 and 1 are refused even for the bins
    // that pass above.
    EXPECT_EQ(e->DoCheckFWSupportPlaneModeForTwoWay(4), 0);
    EXPECT_EQ(e->DoCheckFWSupportPlaneModeForTwoWay(1), 0);
  }
}

// --- Copy-back ---------------------------------------------------------------------------

TEST(DgInitCopyBackTest, InternalOrExternalByFlashAndSortOut) {
  struct Case {
    const char* name;
    const char16_t* mp_bin;
    std::uint8_t card_mode0, planes;
    std::uint8_t sort_case, sort_mode, attr, pseudo, ces;
    int force_internal;
    // The flag before the call matters for pseudo plane flash with two FS planes and sort mode bit
    // 4: those two rows keep whichever copy-back was set and only bring the CIS bytes into line.
    bool internal_before;
    bool internal;
    std::uint8_t cis3, cis12, cis13;
    const char16_t* trace;
  };
  // CIS bytes start at 3: 0x01, 12: 0x10, 13: 0x80; flag bit 1 as given.
  constexpr std::uint8_t kExt3 = 0x09, kExt12 = 0x14, kExt13 = 0x80;  // external: bits set, internal bits clear
  // From the starting bytes, external adds 0x08 to byte 3 and 0x04 to byte 12. Internal leaves
  // those two alone and adds 0x06 to byte 13.
  constexpr std::uint8_t kInt3 = 0x01, kInt12 = 0x10, kInt13 = 0x86;
  // The first two rows ask for external copy-back in the sort-out and still change nothing, so the
  // flash type is looked at first. B27B on two CEs carries the same sort-out bit and ends up
  // internal, so its rule goes ahead of the sort-out's. The internal setting keeps flag and CIS
  // bytes as they were, though the sort-out trace still appears.
  const std::vector<Case> cases = {
      {"MLC untouched", u"MP_58201XYZ.bin", 0x10, 2, 0x01, 0, 0, 0, 1, 0, true, true, 0x01, 0x10, 0x80, nullptr},
      {"type 5 sub-type 0 untouched", u"MP_58201XYZ.bin", 0x50, 2, 0x01, 0, 0, 0, 1, 0, false, false, 0x01, 0x10, 0x80,
       nullptr},
      {"sort-out forces external", u"MP_58201XYZ.bin", 0x40, 2, 0x01, 0, 0, 0, 1, 0, true, false, kExt3, kExt12, kExt13,
       u"[DoCheckED3InternalCopyBack] Force External CopyBack by SortOut 0x81C bit 0"},
      {"setting keeps internal", u"MP_58201XYZ.bin", 0x40, 2, 0x01, 0, 0, 0, 1, 1, true, true, 0x01, 0x10, 0x80,
       u"Force External CopyBack by SortOut 0x81C bit 0"},
      {"ED3 SLC", u"MP_58201XYZ.bin", 0x40, 2, 0, 0, 0x04, 0, 1, 0, true, false, kExt3, kExt12, kExt13,
       u"[DoCheckED3InternalCopyBack] Force external CB"},
      {"no pseudo plane", u"MP_58201XYZ.bin", 0x40, 2, 0, 0, 0, 0, 1, 0, false, true, kInt3, kInt12, kInt13,
       u"[DoCheckED3InternalCopyBack] Force internal CB"},
      {"pseudo, both planes, 4 FS planes", u"MP_58201XYZ.bin", 0x40, 4, 0, 0x02, 0, 1, 1, 0, false, true, kInt3,
       kInt12, kInt13, u"Force internal CB"},
      {"pseudo, 2 FS planes without bit 4", u"MP_58201XYZ.bin", 0x40, 2, 0, 0x02, 0, 1, 1, 0, true, false, kExt3,
       kExt12, kExt13, u"Force external CB"},
      {"pseudo, 2 FS planes with bit 4 keeps internal", u"MP_58201XYZ.bin", 0x40, 2, 0, 0x10, 0, 1, 1, 0, true, true,
       kInt3, kInt12, kInt13, u"Force internal CB"},
      {"pseudo, 2 FS planes with bit 4 keeps external", u"MP_58201XYZ.bin", 0x40, 2, 0, 0x10, 0, 1, 1, 0, false, false,
       kExt3, kExt12, kExt13, u"Force external CB"},
      {"B27B on two CEs", u"MP_58201DF1G.bin", 0x40, 2, 0x01, 0, 0, 0, 2, 0, false, true, kInt3, kInt12, kInt13,
       u"[DoCheckED3InternalCopyBack] B27Bx2 Force internal CB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapacityRig rig;
    Geometry g;
    g.card_mode0 = c.card_mode0;
    g.fs_planes = c.planes;
    g.ces = c.ces;
    auto e = rig.Build(g, c.mp_bin);
    platform::DebugCapture capture;
    e->EnableLog = 1;
    e->SortOut().SetByte(so::kSpecialCase, c.sort_case);
    e->SortOut().SetByte(so::kSortMode, c.sort_mode);
    e->m_bSortOutAttr = c.attr;
    e->m_bED3PseudoPlane = c.pseudo;
    e->Force_InternalCopy = c.force_internal;
    rig.Info().bmInternalCB(c.internal_before ? 1 : 0);
    std::uint8_t* cis = rig.record->cis.data();
    cis[3] = 0x01;
    cis[12] = 0x10;
    cis[13] = 0x80;
    e->DoCheckED3InternalCopyBack();
    EXPECT_EQ(rig.Info().bmInternalCB(), c.internal ? 1 : 0);
    EXPECT_EQ(cis[3], c.cis3);
    EXPECT_EQ(cis[12], c.cis12);
    EXPECT_EQ(cis[13], c.cis13);
    // Untouched flash must also stay silent, which tells an early exit from a pass that happened
    // to change nothing.
    if (c.trace != nullptr) EXPECT_TRUE(capture.Contains(c.trace)) << platform::ToUtf8(c.trace);
    else EXPECT_FALSE(capture.Contains(u"[DoCheckED3InternalCopyBack]"));
  }
}

TEST(DgInitCopyBackTest, ChecksNoFlowCalls) {
  CapacityRig rig;
  auto e = rig.Build();
  // The top bit of the byte marks the drive as done, as in 0x80 and 0xC1. 0xFF also has that bit
  // but counts as not done, so it needs a check of its own.
  for (const auto& [info, answer] : std::vector<std::pair<std::uint8_t, int>>{{0xFF, 0}, {0x80, 1}, {0x7F, 0}, {0xC1, 1}}) {
    e->SortOut().SetByte(0x5DE, info);
    EXPECT_EQ(e->DoCheck2MixMPedAlready(), answer) << int{info};
  }
  // The mode sits in the top three bits: 0x4A is 010 01010 and gives 2, 0xE0 is 111 00000 and
  // gives 7.
  e->SortOut().SetByte(0x427, 0x4A);
  EXPECT_EQ(e->DoCheckPreVXMode(), 2);
  e->SortOut().SetByte(0x427, 0xE0);
  EXPECT_EQ(e->DoCheckPreVXMode(), 7);
  std::uint8_t* cis = rig.record->cis.data();
  // Both bytes start with bits set, so it shows that byte 10 is cleared whole while byte 13 loses
  // only its top bit.
  cis[10] = 0x5A;
  cis[13] = 0xFF;
  e->DoCheckProgramCnt();
  EXPECT_EQ(cis[10], 0);
  EXPECT_EQ(cis[13], 0x7F);
}

}  // namespace
