// The one-pass bin decision on hand-set attributes, host rows, capacities and
// fail maps, and the rules that narrow the letters before it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capacity_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::FixedIspEngine;
using dginit_k641::testing::Geometry;
using dginit_k641::testing::MarkBad;
namespace so = dginit_k641::sort_out;

// Bit k of a letter mask is the host column k of a bin row, S, G, A, P, so one byte describes both
// what the drive supports and what the host accepts. The same bits form the bin-level mask: 15
// keeps all four letters, 14 drops S, 12 leaves A and P, and 8 leaves P alone.
constexpr std::uint8_t kS = 1, kG = 2, kA = 4, kP = 8;
// These are bits of the one-pass attribute. Bit 0 has no constant here; the decision sets it
// whenever the result is not S, which the cases write as "| 1".
constexpr std::uint8_t kCache = 0x02, kBC = 0x04, kDDR = 0x20;
// The level is a two-bit field in bits 3 and 4, so 0x08 is level 1 and 0x18 is level 3.
constexpr std::uint8_t kLevel1 = 0x08, kClassP = 0x40, kClass2 = 0x80;

// 2 MB blocks (256 user pages of 16 sectors), 512 blocks per CE, host bins of
// 800, 400 and 200 MB.
struct OnePass : ::testing::Test {
  CapacityRig rig;
  std::unique_ptr<FixedIspEngine> e;
  _stConfigTbl_K641 config{};
  // Capacities in MB, largest first. Make copies them into a 20-entry table and leaves the
  // remaining entries 0, so a test must not give more than 20.
  std::vector<std::uint32_t> bins = {800, 400, 200};

  // Builds a fresh engine and puts each input of the decision in a known state. It replaces the
  // previous engine, so pointers from Pef, Rbf and Bad do not outlive the next call, and letters,
  // fail maps, attributes and free-block numbers have to be set after it.
  void Make(std::uint16_t good, Geometry g = {}, const char16_t* mp_bin = u"MP_58201XYZ.bin") {
    e = rig.Build(g, mp_bin);
    std::uint32_t host[20] = {};
    std::copy(bins.begin(), bins.end(), host);
    std::memcpy(e->m_pstSortInfo->dwBinLevelTbl, host, sizeof host);
    // The capacities exist twice, in the sort info and in the engine's own table, and both have to
    // hold the same numbers.
    std::memcpy(e->m_dwBinLevelTbl, host, sizeof host);
    std::memset(e->m_pstSortInfo->bHostSettings, 0, sizeof e->m_pstSortInfo->bHostSettings);
    e->m_pstVxBitTbl = new _stVXBitTbl_K641{};
    e->m_pstVxBitTbl->wGoodVxBlkCnt = good;
    config = {};
    // The engine points at the fixture's table instead of owning a copy, so a test can change
    // config after Make and the engine sees it.
    e->m_pstConfigTbl = &config;
    e->m_bBinLevelMask = 15;
    e->En8LCVerify = 1;
    std::uint8_t* cis = e->m_pbCISImage;
    cis[0] = 0x19;  // bit 4: S stays open in the one-way mode
    // Bytes 1, 3, 29 and 39 start at 0, so a nonzero value found after a decision was written by
    // that decision.
    cis[1] = 0x00;
    cis[3] = 0x00;
    cis[29] = 0;
    cis[39] = 0;
    // Starts at 1 so that a decision without the bad-column attribute has to clear it actively.
    rig.Info().bmEnbadColumn(1);
  }
  // Host letters of bin `bin` (0-based), in the order S, G, A, P.
  void Allow(std::size_t bin, std::uint8_t letters) {
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint32_t v = (letters >> k) & 1u;
      std::memcpy(e->m_pstSortInfo->bHostSettings + 16 * bin + 4 * k, &v, 4);
    }
  }
  std::uint32_t HostFlag(std::size_t bin, std::size_t letter) {
    std::uint32_t v = 0;
    std::memcpy(&v, e->m_pstSortInfo->bHostSettings + 16 * bin + 4 * letter, 4);
    return v;
  }
  std::uint8_t* Pef() { return e->m_bSortOutBuf + so::kProgramEraseFailBitmap; }
  std::uint8_t* Rbf() { return e->m_bSortOutBuf + so::kRBFailBitmap; }
  std::uint8_t* Bad() { return e->m_bSortOutBuf + so::kBlockBitmap; }
};

TEST_F(OnePass, BitmapHelpers) {
  Make(500);
  const std::uint8_t one[] = {0x05};
  std::uint8_t list[16] = {};
  // The list receives the positions of the clear bits, two bytes each with the high byte first.
  // 0x05 has bits 0 and 2 set, which leaves 1, 3, 4, 5, 6 and 7: six entries in twelve bytes.
  EXPECT_EQ(e->ChangeBitMaptoIndex(one, 1, list, 8), 6u);
  const std::uint8_t want[] = {0, 1, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7};
  EXPECT_EQ(std::vector<std::uint8_t>(list, list + 12), std::vector<std::uint8_t>(want, want + 12));
  // Entries past the list are counted, not written; entries above 255 are big-endian.
  std::uint8_t wide[40] = {};
  std::fill_n(wide, 40, 0xFF);
  // Byte 37 with bit 0 clear is position 37 * 8 = 296 = 0x128, stored as 0x01 0x28. The 0xAA
  // filler behind it shows that nothing is written after the single entry.
  wide[37] = 0xFE;  // bit 296
  std::uint8_t two[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(e->ChangeBitMaptoIndex(wide, 40, two, 1), 1u);
  EXPECT_EQ(two[0], 0x01);
  EXPECT_EQ(two[1], 0x28);
  EXPECT_EQ(two[2], 0xAA);

  // Bits 4 to 8 are set, so nine blocks give five ones and four zeros. The last argument picks the
  // value to count, and a count of 4 blocks stops before the first set bit.
  const std::uint8_t map[] = {0xF0, 0x01};
  EXPECT_EQ(e->CalculateGoodBlockNum(map, 9, 1), 5u);
  EXPECT_EQ(e->CalculateGoodBlockNum(map, 9, 0), 4u);
  EXPECT_EQ(e->CalculateGoodBlockNum(map, 4, 1), 0u);

  // Plane groups by the two-bit level: 4 blocks (3), 2 blocks (1), none (0).
  const std::uint8_t groups[] = {0x3C};  // blocks 2-5 set
  struct Case { std::uint8_t attr; std::uint16_t block; std::uint8_t set; int whole; };
  // The group is found from any block in it: at level 3 block 4 stands for {4-7}, where 6 and 7
  // are clear, so it is not wholly set. At level 0 there is no group to check and the answer is 1
  // even though block 7 is clear and a set one was asked for.
  for (const Case& c : std::vector<Case>{{0x18, 4, 1, 0}, {0x18, 1, 0, 0}, {0x08, 3, 1, 1}, {0x08, 5, 1, 1},
                                         {0x08, 2, 0, 0}, {0x08, 1, 0, 1}, {0x08, 7, 0, 1}, {0x00, 7, 1, 1}}) {
    SCOPED_TRACE(int{c.attr} * 100 + c.block);
    e->m_stOnePassAttr = c.attr;
    EXPECT_EQ(e->IsPlanePEF(groups, c.block, 8, c.set), c.whole);
  }
  // Groups holding a set bit of A whose whole group is clear in B.
  const std::uint8_t a[] = {0x41};  // blocks 0 and 6
  const std::uint8_t b[] = {0x02};  // block 1
  e->m_stOnePassAttr = 0x08;        // pairs: {0,1} is not clear in B, {6,7} is
  EXPECT_EQ(e->CalculatePEFBlockNum(a, b, 8, 1), 1);
  // Without grouping each set block of A is checked alone, and neither 0 nor 6 is set in B. Block
  // 1, which spoiled the pair {0,1}, no longer matters to block 0.
  e->m_stOnePassAttr = 0x00;        // single blocks 0 and 6
  EXPECT_EQ(e->CalculatePEFBlockNum(a, b, 8, 1), 2);
  e->m_stOnePassAttr = 0x18;        // {0-3} holds block 1, {4-7} is clear
  EXPECT_EQ(e->CalculatePEFBlockNum(a, b, 8, 1), 1);
}

TEST_F(OnePass, BinLevelMask) {
  struct Case {
    const char* name;
    int state, mix;
    bool kept_bit;        // stored BootInfo bDgDebugInfo1 bit 2 (sort-out 0x5DE)
    std::uint8_t x;       // the earlier bin name (sort-out 0x5EB)
    std::uint8_t ext_int;
    std::uint8_t debug1;  // the drive's bDgDebugInfo1
    std::uint8_t name_now;
    std::uint8_t force2;
    std::uint32_t mask;
  };
  // In a first MP the earlier name comes from the sort-out, and a flash mix also needs the kept
  // bit. A ReMP needs bit 2 of the drive's debug byte; it then takes the drive's current name in
  // one-way mode and the sort-out's name in two-way mode. The cut differs by mode: name 4 gives 12
  // in a one-way ReMP, while name 5 gives 14 in a two-way one. The force bit overrides all of
  // these and returns 15.
  const std::vector<Case> cases = {
      {"first MP, nothing kept", 0, 0, false, 3, 2, 0, 0, 0, 15},
      {"flash mix GW", 0, 1, true, 3, 2, 0, 0, 0, 14},
      {"flash mix AC", 0, 1, true, 8, 2, 0, 0, 0, 12},
      {"flash mix P", 0, 1, true, 9, 2, 0, 0, 0, 8},
      {"flash mix bit clear", 0, 1, false, 9, 2, 0, 0, 0, 15},
      {"one way, earlier GS", 0, 0, false, 2, 1, 0, 0, 0, 14},
      {"one way, earlier AS", 0, 0, false, 7, 1, 0, 0, 0, 12},
      {"mix P then one way GC", 0, 1, true, 6, 1, 0, 0, 0, 8},
      {"ReMP without the debug bit", 1, 0, false, 9, 2, 0x00, 2, 0, 15},
      {"ReMP one way GS", 1, 0, false, 0, 1, 0x04, 2, 0, 14},
      {"ReMP one way GR", 2, 0, false, 0, 1, 0x04, 4, 0, 12},
      {"ReMP two way GC", 1, 0, false, 5, 2, 0x04, 0, 0, 14},
      {"ReMP two way AS", 1, 0, false, 7, 2, 0x04, 0, 0, 12},
      {"ReMP two way P", 1, 0, false, 9, 2, 0x04, 0, 0, 8},
      {"force bit", 1, 0, false, 9, 2, 0x04, 0, 0x02, 15},
      {"force bit in a mix", 0, 1, true, 9, 2, 0, 0, 0x02, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(500);
    e->m_enMPInitialState = c.state;
    e->m_en2MixVXMode = c.mix;
    e->m_bVXExtIntMode = c.ext_int;
    e->m_bForceOption2 = c.force2;
    e->m_bSortOutBuf[0x5DE] = c.kept_bit ? 0x04 : 0x00;
    e->m_bSortOutBuf[0x5EB] = c.x;
    rig.Info().bDgDebugInfo1(c.debug1);
    rig.Info().bOnePassBinName(c.name_now);
    // Cleared first so that the cases expecting 15 prove the call writes the mask and does not
    // merely leave Make's value.
    e->m_bBinLevelMask = 0;
    e->DoSetOnePassBinLevelMask();
    EXPECT_EQ(e->m_bBinLevelMask, c.mask);
  }
}

TEST_F(OnePass, AllowedLetters) {
  struct Case {
    const char* name;
    std::uint8_t attr, ext_int;
    std::uint32_t mask;
    const char16_t* mp_bin;
    std::uint8_t fs_planes;
    std::uint8_t letters;
  };
  // S and G need DDR, a level above 0 and no bad columns; failing one of these leaves A. One-way
  // mode also asks for cache before it gives S. Class P replaces the letters with P, and class 2
  // leaves none. The bin-level mask is applied on top: S, G and A masked with 12 leave A.
  const std::vector<Case> cases = {
      {"DDR, cache, level 1", kDDR | kCache | kLevel1, 1, 15, u"MP_58201XYZ.bin", 2, kS | kG | kA},
      {"no cache in one way", kDDR | kLevel1, 1, 15, u"MP_58201XYZ.bin", 2, kG | kA},
      {"no cache in two way", kDDR | kLevel1, 2, 15, u"MP_58201XYZ.bin", 2, kS | kG | kA},
      {"bad columns", kDDR | kCache | kBC | kLevel1, 1, 15, u"MP_58201XYZ.bin", 2, kA},
      {"level 0", kDDR | kCache, 1, 15, u"MP_58201XYZ.bin", 2, kA},
      {"no DDR", kCache | kLevel1, 1, 15, u"MP_58201XYZ.bin", 2, kA},
      {"class P", kDDR | kCache | kLevel1 | kClassP, 1, 15, u"MP_58201XYZ.bin", 2, kP},
      {"class 2", kDDR | kCache | kLevel1 | kClass2, 1, 15, u"MP_58201XYZ.bin", 2, 0},
      {"masked", kDDR | kCache | kLevel1, 1, 12, u"MP_58201XYZ.bin", 2, kA},
      // Four-plane firmware with four FS planes needs the level to reach 3 planes.
      {"4P firmware, level 1 of 4 planes", kDDR | kCache | kLevel1, 1, 15, u"MP_58201DE1H.bin", 4, kG | kA},
      {"4P firmware, level 3 of 4 planes", kDDR | kCache | 0x18, 1, 15, u"MP_58201DE1H.bin", 4, kS | kG | kA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry g;
    // The plane count belongs to the geometry, so it has to be set before Make builds the engine
    // from it.
    g.fs_planes = c.fs_planes;
    Make(500, g, c.mp_bin);
    e->m_stOnePassAttr = c.attr;
    e->m_bVXExtIntMode = c.ext_int;
    e->m_bBinLevelMask = c.mask;
    EXPECT_EQ(e->DoCheckCurrentSupportBinLevel(), c.letters);
  }
}

TEST_F(OnePass, CacheTurnsOffOnTooManyProgramEraseFails) {
  struct Case {
    const char* name;
    const char* settings;
    std::uint16_t limit_c, limit_e;  // sort-out 0x90C and 0x90E
    std::uint32_t marked;            // PEF blocks, one of them also bad
    bool off;
  };
  // The cache goes off when the fails that are not already bad exceed limit / divisor. The divisor
  // is 6 by default and is held between 2 and 10. One marked block is bad already, so 12 marked
  // count as 11, above 60 / 6 = 10, while 11 count as 10 and pass. The limit at 0x90E wins when it
  // is not 0: with 99 taken instead, 99 / 6 = 16 would let 11 fails through.
  const std::vector<Case> cases = {
      {"setting off", "", 0, 60, 30, false},
      {"limit from 0x90E: 60 / 6 = 10 < 10 fails", "Use_PEF_TOff_Cache=1", 99, 60, 11, false},
      {"60 / 6 < 11", "Use_PEF_TOff_Cache=1", 99, 60, 12, true},
      {"limit from 0x90C when 0x90E is 0", "Use_PEF_TOff_Cache=1", 60, 0, 12, true},
      {"divisor 1 held to 2", "Use_PEF_TOff_Cache=1\r\nPEF_DIV=1", 0, 60, 31, false},
      {"divisor 1 held to 2, above", "Use_PEF_TOff_Cache=1\r\nPEF_DIV=1", 0, 60, 32, true},
      {"divisor 20 held to 10", "Use_PEF_TOff_Cache=1\r\nPEF_DIV=20", 0, 60, 7, false},
      {"divisor 20 held to 10, above", "Use_PEF_TOff_Cache=1\r\nPEF_DIV=20", 0, 60, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string text = u"[DIDero]\r\n";
    for (const char* p = c.settings; *p; ++p) text.push_back(static_cast<char16_t>(*p));
    // The settings are written before Make, so they are in place when the engine is built. The
    // text is plain ASCII, which is why widening it character by character is enough.
    rig.folder.WriteSettings(text + u"\r\n");
    Make(500);
    e->m_stOnePassAttr = kCache | kDDR;
    e->CACHE_DISABLE = 0;
    const so::SortOutTable t = e->SortOut();
    t.SetBe16(so::kProgramEraseLimits, c.limit_c);
    t.SetBe16(so::kProgramEraseLimits + 2, c.limit_e);
    std::uint8_t map[0x2000] = {};
    MarkBad(map, 100, c.marked);
    // This goes into the bad-block map of the sort-out, while the fails are in a separate local
    // map that the call edits in place.
    MarkBad(Bad(), 100, 1);  // bad already: not counted
    e->CheckProgramFail_TurnOffCache(map, 512);
    EXPECT_EQ((e->m_stOnePassAttr & kCache) == 0, c.off);
    // The attribute bit and the engine's disable flag must change together; a case fails if only
    // one of them follows.
    EXPECT_EQ(e->CACHE_DISABLE, c.off ? 1 : 0);
    // With the setting on the bad block leaves the map; off, nothing is touched.
    EXPECT_EQ((map[100 / 8] >> (100 % 8)) & 1u, *c.settings != 0 ? 0u : 1u);
  }
}

// The decision over letters, host rows and capacities. 500 good blocks hold
// 1000 MB before the reserve.
TEST_F(OnePass, Decision) {
  struct Case {
    const char* name;
    std::uint8_t attr, ext_int, option, long_flash;
    std::uint32_t mask;
    std::vector<std::uint8_t> rows;  // host letters of bins 1.. (rest: none)
    std::uint32_t pef, rbf;          // fail blocks from block 10 and from block 300
    std::uint8_t bin_name, attr_after;
    std::uint16_t good_after;
    std::uint8_t cis0, cis1, cis3, cis29, cis39;
  };
  const std::uint8_t all = kS | kG | kA | kP;
  const std::uint8_t dcl = kDDR | kCache | kLevel1;
  // Where S does not fit, the decision goes on to the next letter. The 160 fails of the second
  // case leave 340 blocks or 680 MB before the reserve, short of the 800 MB bin, so one-way mode
  // falls to GS; the same fails in two-way mode still give S. Taking a lower bin caps the good
  // blocks under the bin above it: bin 3 gives 400 / 2 - 4 = 196. The result 'N' leaves the count
  // at 500.
  const std::vector<Case> cases = {
      {"S", dcl, 1, 0, 0, 15, {}, 0, 0, 1, dcl, 500, 0x19, 0x03, 0x01, 0x15, 0x76},
      {"too many fails for S: GS", dcl, 1, 0, 0, 15, {}, 100, 60, 2, dcl | 1, 500, 0x19, 0x03, 0x01, 0x15, 0x76},
      {"too many fails in two way: S", dcl, 2, 0, 0, 15, {}, 100, 60, 1, dcl, 500, 0x01, 0x03, 0x01, 0x15, 0x76},
      {"S masked: GS", dcl, 1, 0, 0, 14, {}, 0, 0, 2, dcl | 1, 500, 0x19, 0x03, 0x01, 0x15, 0x76},
      {"GR", dcl, 1, 0, 0, 12, {}, 0, 0, 4, dcl | 1, 500, 0x19, 0x03, 0x01, 0x15, 0x76},
      {"GW after the merge-time drop", dcl, 1, 0, 1, 12, {}, 0, 0, 3, dcl | 1, 500, 0x19, 0x03, 0x01, 0x15, 0x76},
      {"GC", kDDR | kCache, 1, 0, 0, 15, {}, 0, 0, 5, kDDR | kCache | 1, 500, 0x19, 0x03, 0x01, 0x15, 0x76},
      {"AS", kCache | kLevel1, 1, 0, 0, 15, {}, 0, 0, 7, kCache | kLevel1 | 1, 500, 0x01, 0x03, 0x00, 0, 0},
      {"AC", kCache, 1, 0, 0, 15, {}, 0, 0, 8, kCache | 1, 500, 0x01, 0x03, 0x00, 0, 0},
      {"GP", kDDR | kLevel1 | kClassP, 1, 0, 0, 15, {}, 0, 0, 6, kDDR | kLevel1 | kClassP | 1, 500, 0x01, 0x03,
       0x01, 0x15, 0x76},
      {"P", kLevel1 | kClassP, 1, 0, 0, 15, {}, 0, 0, 9, kLevel1 | kClassP | 1, 500, 0x01, 0x03, 0x00, 0, 0},
      // With the option the host's row counts: none at bin 1 holds the drive at
      // 800 MB / 2 MB - 4 blocks.
      {"host row 1 empty: bin 2", dcl, 1, 1, 0, 15, {0, kG}, 0, 0, 2, dcl | 1, 396, 0x19, 0x03, 0x01, 0x15, 0x76},
      {"without the option every letter", dcl, 1, 0, 0, 15, {0, kG}, 0, 0, 1, dcl, 500, 0x19, 0x03, 0x01, 0x15,
       0x76},
      {"host takes A only at bin 3", dcl, 1, 1, 0, 15, {kP, kP, kA}, 0, 0, 4, dcl | 1, 196, 0x19, 0x03, 0x01, 0x15,
       0x76},
      {"no letter anywhere", kDDR | kClass2, 1, 0, 0, 15, {}, 0, 0, 'N', kDDR | kClass2 | 1, 500, 0x01, 0x03, 0x00,
       0x15, 0x76},
      {"host allows nothing", dcl, 1, 1, 0, 15, {}, 0, 0, 'N', dcl | 1, 500, 0x19, 0x03, 0x00, 0x15, 0x76},
      {"bad columns: A letters", dcl | kBC, 1, 0, 0, 15, {all}, 0, 0, 4, dcl | kBC | 1, 500, 0x19, 0x03, 0x01, 0x15,
       0x76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry g;
    // One CE per way, so the two-way cases run on a drive with two CEs.
    g.ces = c.ext_int;
    g.ext_int = c.ext_int;
    Make(500, g);
    e->m_stOnePassAttr = c.attr;
    e->m_bBinLevelMask = c.mask;
    e->m_bOnePassSortOption = c.option;
    // The host's rows count only if this flag and the sort option are both set. Setting it in each
    // case leaves the option column as the only difference.
    e->SortOut().SetByte(so::kExtraFlags, 0x20);
    e->m_bIntCBRbLongFlash = c.long_flash;
    // Rows not listed keep the zeros from Make, so with the option on, an empty list means the
    // host takes no letter in any bin.
    for (std::size_t i = 0; i < c.rows.size(); ++i) Allow(i, c.rows[i]);
    MarkBad(Pef(), 10, c.pef);
    MarkBad(Rbf(), 300, c.rbf);
    e->DecidedSGAPBin();
    EXPECT_EQ(rig.Info().bOnePassBinName(), c.bin_name);
    EXPECT_EQ(rig.Info().bOnePassAttribute(), c.attr_after);
    // Name and attribute have to agree in three places: the BootInfo, the working sort-out and its
    // original copy.
    EXPECT_EQ(e->m_bSortOutBuf[0x898], c.bin_name);
    EXPECT_EQ(e->m_bSortOutOrg[0x898], c.bin_name);
    EXPECT_EQ(e->m_bSortOutBuf[0x890], c.attr_after);
    EXPECT_EQ(e->m_bSortOutOrg[0x890], c.attr_after);
    EXPECT_EQ(e->m_pstVxBitTbl->wGoodVxBlkCnt, c.good_after);
    const std::uint8_t* cis = e->m_pbCISImage;
    EXPECT_EQ(cis[0], c.cis0);
    EXPECT_EQ(cis[1], c.cis1);
    EXPECT_EQ(cis[3], c.cis3);
    EXPECT_EQ(cis[29], c.cis29);
    EXPECT_EQ(cis[39], c.cis39);
    EXPECT_EQ(rig.Info().bmEnbadColumn(), (c.attr & kBC) != 0 ? 1 : 0);
    // The clock byte is also kept split: 0x76 gives high 7 and low 6, and a byte left at 0 without
    // DDR gives 0 for both.
    EXPECT_EQ(e->m_bCISClockHigh, c.cis39 >> 4);
    EXPECT_EQ(e->m_bCISClockLow, c.cis39 & 0x0F);
  }
}

TEST_F(OnePass, WithoutTheOptionTheHostMatrixIsOpened) {
  Make(500);
  e->m_stOnePassAttr = kDDR | kCache | kLevel1;
  // Make cleared the host matrix and no row is allowed here, so ones found afterwards come from
  // the decision. It opens all 20 rows, including those whose capacity is 0.
  e->m_bOnePassSortOption = 1;  // but sort-out 0x81D bit 5 is clear
  e->DecidedSGAPBin();
  for (std::size_t bin = 0; bin < 20; ++bin)
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(HostFlag(bin, k), 1u) << bin << " " << k;
  EXPECT_EQ(rig.Info().bOnePassBinName(), 1);
}

TEST_F(OnePass, FailCountsStoredInAFirstMpAndReadBackInAReMp) {
  Make(500);
  e->m_stOnePassAttr = kDDR | kCache | kLevel1;
  // Blocks 10-300 are 291 and lose bad block 10, giving 290 = 0x122. Blocks 290-309 are 20 and
  // lose bad block 309, giving 19 = 0x13. The overlap 290-300 is 11 blocks, so the union is 290 +
  // 19 - 11 = 298 = 0x12A.
  MarkBad(Pef(), 10, 0x123);       // 291 blocks 10-300
  MarkBad(Rbf(), 290, 20);         // 290-309: 11 overlap the PEF blocks
  MarkBad(Bad(), 10, 1);           // bad already: in neither count
  MarkBad(Bad(), 309, 1);
  MarkBad(Rbf(), 600, 5);          // beyond the 512 blocks: not counted
  // The capture and the log switch both have to be in place before the decision, since the
  // messages are produced while it runs.
  platform::DebugCapture capture;
  e->EnableLog = 1;
  e->DecidedSGAPBin();
  EXPECT_TRUE(capture.Contains(u"[DecidedSGAPBin] MP_Normal_State - PEF Blocks = 0x122 , RBF Blocks = 0x13, "
                               u"PEOrRBF Blocks = 0x12A\n"));
  EXPECT_TRUE(capture.Contains(u"[DecidedSGAPBin] BIN 1 GS is choosen.\n"));
  EXPECT_TRUE(capture.Contains(u"[DecidedSGAPBin] One Pass Bin Name = 2(\x02), Attribute : 0x2B !!\n"));
  // Three 16-bit counts, high byte first, from 0x892: program/erase fails, ready/busy fails and
  // their union.
  const std::uint8_t want[] = {0x01, 0x22, 0x00, 0x13, 0x01, 0x2A};  // 290, 19, 298
  EXPECT_EQ(std::vector<std::uint8_t>(e->m_bSortOutOrg + 0x892, e->m_bSortOutOrg + 0x898),
            std::vector<std::uint8_t>(want, want + 6));
  // 500 - 298 - reserve blocks miss 800 MB: S is not taken.
  EXPECT_EQ(rig.Info().bOnePassBinName(), 2);

  // A ReMP takes the counts of its sort-out and leaves the stored copy alone.
  for (int state : {1, 2}) {
    SCOPED_TRACE(state);
    Make(500);
    e->m_enMPInitialState = state;
    e->m_stOnePassAttr = kDDR | kCache | kLevel1;
    // Only the working buffer gets the counts; the original copy stays 0 after Make, which is how
    // the checks below tell that a ReMP does not store them again.
    std::memcpy(e->m_bSortOutBuf + 0x892, want, 6);
    // One fail alone would leave room for S, so ending at GS shows that the 298 kept in the
    // sort-out was used.
    MarkBad(Pef(), 10, 1);  // the maps are not counted again
    e->DecidedSGAPBin();
    EXPECT_EQ(rig.Info().bOnePassBinName(), 2);
    EXPECT_EQ(e->m_bSortOutOrg[0x896], 0);
    EXPECT_EQ(e->m_bSortOutOrg[0x897], 0);
  }
  // With few fails kept, the ReMP takes S.
  Make(500);
  e->m_enMPInitialState = 1;
  e->m_stOnePassAttr = kDDR | kCache | kLevel1;
  // The reverse check: 300 fails in the map would leave 200 blocks or 400 MB and rule out S, but
  // the kept counts are 0 and S is taken.
  MarkBad(Pef(), 10, 300);
  e->DecidedSGAPBin();
  EXPECT_EQ(rig.Info().bOnePassBinName(), 1);
}

// 51,200 blocks a way: the ready/busy map covers 32,768 of them; the blocks
// beyond it count as not failed instead of reading the SLC-retry map behind it.
TEST_F(OnePass, FailCountsStayInsideTheirMaps) {
  Geometry g;
  g.zones_1p = 200;
  Make(40000, g);
  e->m_stOnePassAttr = kDDR | kCache | kLevel1;
  // 0x1000 bytes hold 32,768 bits, the whole ready/busy map. The SLC-retry map behind it is filled
  // with ones too, so a read running past the end would raise the count above 0x8000 and the test
  // would notice.
  std::fill_n(Rbf(), 0x1000, 0xFF);
  std::fill_n(e->m_bSortOutBuf + so::kSlcRetryBitmap, 0x1000, 0xFF);
  MarkBad(Pef(), 40000, 100);  // beyond the ready/busy map: joined without reading past it
  e->DecidedSGAPBin();
  // The program/erase fails start at block 40,000, past the last ready/busy bit, so the two sets
  // do not overlap and the union is the plain sum 32,768 + 100 = 0x8064.
  const std::uint8_t want[] = {0x00, 0x64, 0x80, 0x00, 0x80, 0x64};  // 100, 32,768, 32,868
  EXPECT_EQ(std::vector<std::uint8_t>(e->m_bSortOutOrg + 0x892, e->m_bSortOutOrg + 0x898),
            std::vector<std::uint8_t>(want, want + 6));
}

// The one-way mode takes S only with the cache-program bit of CIS byte 0, which
// the cache switch of each bin rewrites: what the image held before does not
// count, the setting and the sort-out that hold the bit off do.
TEST_F(OnePass, OneWayWithoutCisCacheBitLosesS) {
  struct Case { const char* name; std::uint8_t cis0; int no_cache_program; std::uint8_t flags1e; std::uint8_t bin; };
  // In the first case the switch sets bit 4 again before S is judged, so 0x09 still ends in S. In
  // the other two the bit starts set and is cleared, by the setting or by bit 4 of sort-out byte
  // 0x81E, and the result falls to GS.
  for (const Case& c : std::vector<Case>{{"bit clear before the switch", 0x09, 0, 0x00, 1},
                                         {"cache program held off by the setting", 0x19, 1, 0x00, 2},
                                         {"cache program held off by the sort-out", 0x19, 0, 0x10, 2}}) {
    SCOPED_TRACE(c.name);
    Make(500);
    e->m_stOnePassAttr = kDDR | kCache | kLevel1;
    e->m_pbCISImage[0] = c.cis0;
    e->DisaleCacheProgram = c.no_cache_program;
    e->m_bSortOutBuf[0x81E] = c.flags1e;
    e->DecidedSGAPBin();
    EXPECT_EQ(rig.Info().bOnePassBinName(), c.bin);
    EXPECT_EQ(e->m_pbCISImage[0] & 0x10, c.bin == 1 ? 0x10 : 0x00);
  }
}

TEST_F(OnePass, CisClockBytesByFlashAndSetting) {
  struct Case { const char* name; const char16_t* mp_bin; int skip; std::uint8_t clock; std::uint8_t cis39; };
  // The clock from the settings is 0x44 in every case but is used only when bit 0x80 of the skip
  // flag is set. Otherwise the flash decides: 0x66 for the V3 and V4 types and 0x76 for the plain
  // one.
  for (const Case& c : std::vector<Case>{{"plain", u"MP_58201XYZ.bin", 0, 0x44, 0x76},
                                         {"V4 flash", u"MP_58201DF6C.bin", 0, 0x44, 0x66},
                                         {"V3 flash", u"MP_58201DE69.bin", 0, 0x44, 0x66},
                                         {"setting", u"MP_58201XYZ.bin", 0x80, 0x44, 0x44}}) {
    SCOPED_TRACE(c.name);
    Make(500, {}, c.mp_bin);
    e->m_stOnePassAttr = kDDR | kCache | kLevel1;
    e->m_bSkipDgFlag = c.skip;
    e->ECC_FMC_CLOCK = c.clock;
    e->DecidedSGAPBin();
    EXPECT_EQ(e->m_pbCISImage[39], c.cis39);
    EXPECT_EQ(e->m_bCISClockHigh, c.cis39 >> 4);
  }
}

// Each bin tried sets the CIS cache bits and the DDR record by the attribute.
TEST_F(OnePass, DecisionDrivesTheSwitches) {
  struct Case {
    const char* name;
    std::uint8_t attr;
    std::uint8_t cis0_before, cis0_after;
    std::uint8_t bin;
    bool ddr;
    std::uint8_t opt_after;  // bOpt_Card_Mode [0] from 0xF6
  };
  // Setting the cache bits takes both DDR and cache. The low half of the card-mode byte becomes 1
  // with DDR and 0 without it, while the high half keeps its 0xF.
  const std::vector<Case> cases = {
      {"DDR without cache: cache bits cleared", kDDR, 0x19, 0x01, 5, true, 0xF1},
      {"DDR with cache: cache bits set", kDDR | kCache | kLevel1, 0x01, 0x19, 1, true, 0xF1},
      {"no DDR: record cleared", kCache | kClassP, 0x19, 0x01, 9, false, 0xF0},
  };
  const std::size_t ddr_byte = qv::boot_info_offset::bmDDRInterface;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(500);
    e->m_stOnePassAttr = c.attr;
    e->m_pbCISImage[0] = c.cis0_before;
    // Both DDR records start at the opposite of the expected value, so a decision that leaves them
    // alone fails the case.
    e->m_bSortOutBuf[so::kSpecialCase] = c.ddr ? 0x00 : 0x10;
    std::uint8_t* boot = rig.Info().bytes().data();
    boot[ddr_byte] = static_cast<std::uint8_t>(c.ddr ? boot[ddr_byte] & ~0x20 : boot[ddr_byte] | 0x20);
    rig.Info().bOpt_Card_Mode()[0] = 0xF6;
    e->DecidedSGAPBin();
    EXPECT_EQ(rig.Info().bOnePassBinName(), c.bin);
    EXPECT_EQ(e->m_pbCISImage[0], c.cis0_after);
    EXPECT_EQ(e->m_pbCISImage[1], 0x03);
    EXPECT_EQ(e->m_bSortOutBuf[so::kSpecialCase], c.ddr ? 0x10 : 0x00);
    EXPECT_EQ(boot[ddr_byte] & 0x20, c.ddr ? 0x20 : 0x00);
    EXPECT_EQ(rig.Info().bOpt_Card_Mode()[0], c.opt_after);
  }
}

// The USB 3 class runs GC in DDR mode 2 and GP in mode 3, then returns the
// interface to SDR mode 2; a failed switch does not stop the decision.
TEST_F(OnePass, UsbThreeClassSwitchesTheInterfaceForGcAndGp) {
  using Bytes = std::vector<std::uint8_t>;
  // Builds the ten command bytes that the decision should send, in the order they are compared
  // below. Kind, address, first parameter and mode byte vary; the rest is fixed.
  const auto feature = [](std::uint8_t kind, std::uint8_t address, std::uint8_t param0, std::uint8_t mode) {
    return Bytes{0xE0, 0x39, kind, address, param0, 0x00, 0x00, 0x00, 0x01, mode};
  };
  const Bytes sdr2 = feature(0xEF, 0x01, 0x00, 0x02);
  struct Case {
    const char* name;
    std::uint8_t kind, attr;
    const char16_t* mp_bin;
    bool dqs_write_fails;
    bool to_ddr;  // the DDR switch ran
    std::uint8_t bin;
    std::vector<Bytes> features;
    bool ddr_after;
  };
  // GC and GP differ only in the low half of the mode byte, 0x22 against 0x23. When the DQS write
  // fails, the DDR feature command is not sent but the return to SDR still is, and the bin stays
  // 5.
  const std::vector<Case> cases = {
      {"GC", 4, kDDR, u"MP_58201XYZ.bin", false, true, 5, {feature(0xEF, 0x01, 0x25, 0x22), sdr2}, false},
      {"GP", 4, kDDR | kLevel1 | kClassP, u"MP_58201XYZ.bin", false, true, 6,
       {feature(0xEF, 0x01, 0x25, 0x23), sdr2},
       false},
      // A flash in toggle mode from power-on: DQS calibration only, no way back to SDR.
      {"DDR-only flash", 4, kDDR, u"MP_58201DF1G.bin", false, true, 5, {feature(0xFF, 0x00, 0x00, 0x22)}, false},
      {"DQS register write fails", 4, kDDR, u"MP_58201XYZ.bin", true, true, 5, {sdr2}, false},
      {"not USB 3", 0, kDDR, u"MP_58201XYZ.bin", false, false, 5, {}, false},
      {"USB 3, another bin", 4, kDDR | kCache | kLevel1, u"MP_58201XYZ.bin", false, false, 1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry g;
    g.card_mode0 = 0x12;  // maker 2
    Make(500, g, c.mp_bin);
    e->m_stOnePassAttr = c.attr;
    e->m_bUsbPhyKind = c.kind;
    // The rig is shared by all cases, so an earlier fault rule is dropped before this case adds
    // its own.
    rig.drive->ClearFaults();
    rig.drive->WithState([](sim::DriveState& s) { s.ddr = false; });
    if (c.dqs_write_fails) {
      sim::FaultRule rule;
      rule.op = 0x01;
      rule.address = 0xC831;
      rule.times = 0;
      rig.drive->AddFault(rule);
    }
    // Remembers how many commands went out during setup, so that only those of the decision are
    // compared.
    const std::size_t mark = rig.host->Commands().size();
    e->DecidedSGAPBin();
    EXPECT_EQ(rig.Info().bOnePassBinName(), c.bin);
    const auto sent = rig.host->Commands();
    std::vector<Bytes> features;
    Bytes dqs;
    for (std::size_t i = mark; i < sent.size(); ++i) {
      const Bytes& cdb = sent[i].cdb;
      if (cdb.size() >= 10 && cdb[0] == 0xE0 && cdb[1] == 0x39) features.emplace_back(cdb.begin(), cdb.begin() + 10);
      // Picks the writes to register 0xC831 and keeps their first data byte. A write that fails is
      // still in the host's list, so the failing case also counts as having started the switch.
      if (cdb.size() >= 5 && cdb[0] == 0xE0 && cdb[1] == 0x01 && cdb[2] == 0x02 && cdb[3] == 0xC8 && cdb[4] == 0x31 &&
          !sent[i].data.empty())
        dqs.push_back(sent[i].data[0]);
    }
    EXPECT_EQ(features, c.features);
    // The switch to DDR starts at the calibration delay.
    EXPECT_EQ(!dqs.empty() && dqs.front() == 0xF7, c.to_ddr);
    EXPECT_EQ(rig.drive->WithState([](sim::DriveState& s) { return s.ddr; }), c.ddr_after);
  }
}

TEST_F(OnePass, DropToLowerBin) {
  Make(500);
  // Set after Make, which clears config.
  config.nDataFreeQBlkNum = 10;
  config.nHiddenFreeQBlkNum = 6;
  // Reserve 10 + 4 + 6 = 20 blocks: 480 blocks hold 960 MB.
  EXPECT_EQ(e->IsDropToLowerBin(0, 4, 0), 0);
  // 480 - 80 = 400 blocks are exactly 800 MB, and an exact fit stays in the bin. One more fail
  // leaves 798 MB and drops it, but that still fits the 400 MB bin with index 1.
  EXPECT_EQ(e->IsDropToLowerBin(0, 4, 80), 0);   // 400 blocks: 800 MB
  EXPECT_EQ(e->IsDropToLowerBin(0, 4, 81), 1);
  EXPECT_EQ(e->IsDropToLowerBin(1, 4, 81), 0);
}

TEST_F(OnePass, YmpBinCondition) {
  struct Case {
    const char* name;
    int state;
    std::uint8_t attr;
    std::uint8_t vx, level, ddr, present, cache;  // sort-out 0x9D0, 0x9D2, 0x9D4, 0x9E4, 0x9E5
    std::uint8_t card_mode;
    int met;
  };
  // Each row changes the first one in a single respect, apart from the rows where a VX type
  // mismatch is excused: byte 0x9E4 at 0 or a ReMP skips that comparison. Cache and DDR are
  // compared between the attribute and the sort-out, and the VX type with the card mode.
  const std::vector<Case> cases = {
      {"met", 0, kDDR | kCache, 0x21, 3, 1, 1, 1, 0x21, 1},
      {"bin level 14", 0, kDDR | kCache, 0x21, 14, 1, 1, 1, 0x21, 0},
      {"cache differs", 0, kDDR, 0x21, 3, 1, 1, 1, 0x21, 0},
      {"DDR differs", 0, kCache, 0x21, 3, 1, 1, 1, 0x21, 0},
      {"VX type differs", 0, kDDR | kCache, 0x22, 3, 1, 1, 1, 0x21, 0},
      {"VX type without a condition", 0, kDDR | kCache, 0x22, 3, 1, 0, 1, 0x21, 1},
      {"VX type in a ReMP", 1, kDDR | kCache, 0x22, 3, 1, 1, 1, 0x21, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(500);
    e->m_enMPInitialState = c.state;
    e->m_stOnePassAttr = c.attr;
    e->m_bSortOutBuf[0x9D0] = c.vx;
    e->m_bSortOutBuf[0x9D2] = c.level;
    e->m_bSortOutBuf[0x9D4] = c.ddr;
    e->m_bSortOutBuf[0x9E4] = c.present;
    e->m_bSortOutBuf[0x9E5] = c.cache;
    rig.Info().bCardMode(c.card_mode);
    EXPECT_EQ(e->DoCheckYMPBinCondition(), c.met);
  }
}

TEST_F(OnePass, DropByProgramTime) {
  struct Case { const char* name; const char16_t* mp_bin; std::uint8_t kind; double t; std::uint32_t mask; bool bc; };
  // Each flash has two limits, and a time equal to a limit already counts as reaching it. From the
  // lower one the mask falls to 12; from the upper one the mask stays 15 and the bad-column
  // attribute is set, which by itself takes S and G away when the letters are worked out. USB 3
  // lowers both limits, by 0.05 for B16A and by 0.02 for BICS3.
  const std::vector<Case> cases = {
      {"B16A below 1.55", u"MP_58201DE1B.bin", 0, 1.549, 15, false},
      {"B16A at 1.55", u"MP_58201DE1B.bin", 0, 1.55, 12, false},
      {"B16A below 1.75", u"MP_58201DE1B.bin", 0, 1.749, 12, false},
      {"B16A at 1.75", u"MP_58201DE1B.bin", 0, 1.75, 15, true},
      {"B16A USB 3 below 1.5", u"MP_58201DE1B.bin", 4, 1.499, 15, false},
      {"B16A USB 3 at 1.5", u"MP_58201DE1B.bin", 4, 1.5, 12, false},
      {"B16A USB 3 at 1.7", u"MP_58201DE1B.bin", 4, 1.7, 15, true},
      {"BICS3 below 0.6", u"MP_58201DE47.bin", 0, 0.599, 15, false},
      {"BICS3 at 0.6", u"MP_58201DE47.bin", 0, 0.6, 12, false},
      {"BICS3 at 0.7", u"MP_58201DE47.bin", 0, 0.7, 15, true},
      {"BICS3 USB 3 at 0.58", u"MP_58201DE47.bin", 4, 0.58, 12, false},
      {"BICS3 USB 3 below 0.68", u"MP_58201DE47.bin", 4, 0.679, 12, false},
      {"BICS3 USB 3 at 0.68", u"MP_58201DE47.bin", 4, 0.68, 15, true},
      {"other flash", u"MP_58201XYZ.bin", 0, 9.0, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(500, {}, c.mp_bin);
    // Starts with no attribute, so a bad-column bit found afterwards was set by the call.
    e->m_stOnePassAttr = 0;
    e->m_bUsbPhyKind = c.kind;
    e->DropBinLevelByProgramTime(c.t);
    EXPECT_EQ(e->m_bBinLevelMask, c.mask);
    EXPECT_EQ((e->m_stOnePassAttr & kBC) != 0, c.bc);
  }
}

}  // namespace
