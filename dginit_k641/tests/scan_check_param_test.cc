// The decoding of hand-built group-0 sort-outs into BootInfo geometry, page
// tables, the bad-column area and the CIS plane bits. Expected bytes are worked
// out by hand from the sort-out and the BootInfo the fixture starts from.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::EngineRig;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;
namespace so = dginit_k641::sort_out;

// A sort mode byte with no bit set; the repeat-decoding test runs it as a third case beside 0x0A
// and 0x02.
constexpr std::uint8_t kSortModeSLCNoPseudo = 0x00;

// A zeroed BootInfo of native type 1 on a 2-plane MLC flash (flash type 1), 256 pages per block,
// 16 sectors per plane, 8 zones per CE and plane, and a sort-out of `pages`
// pages as a page list, 16 good sectors, ECC mode 5.
struct DecodeRig : EngineRig {
  // The order matters: BootInfo is zeroed before its fields are set, and the sort-out is written
  // only after Make, because its buffer belongs to the engine. Derived rigs run their own
  // constructors after this one and overwrite what they need differently.
  explicit DecodeRig(const char16_t* mp_bin = u"MP_58201XYZ.bin") {
    const qv::BootInfo b = Info();
    // The flash ID lies inside the bytes zeroed on the next line, so it is copied out first and
    // put back afterwards.
    const Bytes id(b.FlashID().begin(), b.FlashID().end());
    std::fill(b.bytes().begin(), b.bytes().end(), 0);
    std::copy(id.begin(), id.end(), b.FlashID().begin());
    b.bCardMode(1);
    b.bFS_Card_Mode()[0] = 0x10;
    b.FSPlane(2);
    b.bmECCMode(5);
    b.VXPlane(1);
    b.bFS_ZonePerCE(4);
    b.bFS_ZonePerCE_1P(8);
    b.bZonePerDie(4);
    b.bFS_SectorPerPlane(16);
    b.wPagePerBlock(256);
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    // With 0xFF in both page tables, whatever a rig does not write reads as 0xFFFF, the end mark
    // of a page list. HostStrong relies on this, since it writes no end mark itself.
    std::fill_n(user(), 8192, 0xFF);
    std::fill_n(strong(), 2048, 0xFF);
    // 0xEE differs from the bytes expected at both checked ends of this area, so an area that was
    // never copied shows up as a mismatch.
    std::fill_n(record->boot->group0[qv::kBootEntryBadColumn], 2176, 0xEE);
    std::fill(record->cis.begin(), record->cis.end(), 0);
    engine = Make(mp_bin);
    engine->m_bAllowEcc = 3;
    std::fill(std::begin(engine->m_bSortOutBuf), std::end(engine->m_bSortOutBuf), 0);
    const so::SortOutTable t = T();
    t.SetBe16(so::kPagesPerBlock, 256);
    t.SetByte(so::kSectorsPerPage, 16);
    // Equal to the ECC mode set in BootInfo above, so a plain rig decodes without a mode change. A
    // test that wants the change alters one side.
    t.SetByte(so::kEccMode, 5);
    t.SetByte(so::kRBFailFlash, 0x77);
    // Each plane map byte carries its index in the low nibble, 0x10 to 0x1F, so a byte that lands
    // in the wrong place can be recognised.
    for (std::size_t i = 0; i < 16; ++i) t.SetByte(so::kPlaneMap + i, static_cast<std::uint8_t>(0x10 + i));
    for (std::size_t i = 0; i < 14; ++i) t.SetByte(0x842 + i, static_cast<std::uint8_t>(i + 1));
    // The product is cut to a byte, so the pattern wraps: index 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < 2176; ++i) t.SetByte(so::kBadColumns + i, static_cast<std::uint8_t>(i * 7));
    SortOutList(Range(0, 256));
  }
  // The view is returned by value, but its setters write through to the record. That is why
  // rig.Info().bmECCMode(7) on a temporary still changes what the engine decodes.
  qv::BootInfo Info() { return record->boot->Group0Info(); }
  std::uint8_t* P() { return Info().bytes().data(); }
  std::uint8_t* user() { return record->boot->group0[qv::kBootEntryUserPage]; }
  std::uint8_t* strong() { return record->boot->group0[qv::kBootEntryStrongPage]; }
  std::uint8_t* Cis() { return record->cis.data(); }
  so::SortOutTable T() { return engine->SortOut(); }

  // Half-open: Range(0, 256) yields 0 to 255, and equal bounds yield an empty list.
  static Words Range(std::uint16_t from, std::uint16_t to) {
    Words w;
    for (std::uint16_t i = from; i < to; ++i) w.push_back(i);
    return w;
  }
  // Writes each word high byte first, two bytes per entry and no end mark; page 200 becomes 0x00
  // 0xC8. The caller must make sure the target has room.
  static void Put(std::uint8_t* t, const Words& w) {
    for (std::size_t i = 0; i < w.size(); ++i) t[2 * i] = w[i] >> 8, t[2 * i + 1] = w[i] & 0xFF;
  }
  // The inverse of Put. It reads exactly n words and does not stop at 0xFFFF, so tests can ask for
  // one entry more than the list has and check the end mark too.
  static Words Get(const std::uint8_t* t, std::size_t n) {
    Words w;
    for (std::size_t i = 0; i < n; ++i) w.push_back(static_cast<std::uint16_t>(t[2 * i] << 8 | t[2 * i + 1]));
    return w;
  }
  // The user list at sort-out 0x000, ended by 0xFFFF up to 0x7FF.
  void SortOutList(const Words& pages) {
    // The fill stops just short of the page count at 0x800, so that field must be set separately.
    // The area has room for 1024 words, or 1023 pages with an end mark behind them.
    std::fill(engine->m_bSortOutBuf, engine->m_bSortOutBuf + 0x800, 0xFF);
    Put(engine->m_bSortOutBuf, pages);
  }
  // Clears 0x800 bytes, room for pages 0 to 16383, before setting one bit per page. A later call
  // at the same offset therefore replaces the earlier bitmap instead of adding to it.
  void SortOutBitmap(std::size_t at, const Words& pages) {
    std::fill(engine->m_bSortOutBuf + at, engine->m_bSortOutBuf + at + 0x800, 0);
    for (const std::uint16_t p : pages) T().SetBit(at, p, true);
  }
  // Writes the list and its count together, as the decoder is given both. The end mark comes from
  // the 0xFF fill in the constructor, so a second call with a shorter list would leave old entries
  // behind it.
  void HostStrong(const Words& pages) {
    Put(strong(), pages);
    Info().wStrongPageNum(static_cast<std::uint16_t>(pages.size()));
  }
  // Reads a big-endian word at a BootInfo byte offset. Going by offset rather than by accessor
  // pins down the stored layout.
  std::uint16_t Be(std::size_t at) { return static_cast<std::uint16_t>(P()[at] << 8 | P()[at + 1]); }
  Bytes Raw(std::size_t at, std::size_t n) { return Bytes(P() + at, P() + at + n); }
  // Declared in the derived rig, so it is destroyed before the members of the base.
  std::unique_ptr<CDgInitK641> engine;
};

// Uses EXPECT, so a failed decoding is reported and the checks after the call still run.
void ExpectOk(const _stDll_Status_K641& s) {
  EXPECT_EQ(s.xResult, 1);
  EXPECT_EQ(s.bStep, STEP_SORT_CHECK);
  EXPECT_EQ(s.bErrorCode, 0);
}
// The step is the same as on success, so only xResult and the error code tell a failure apart.
void ExpectFails(const _stDll_Status_K641& s, std::uint8_t error) {
  EXPECT_EQ(s.xResult, 0);
  EXPECT_EQ(s.bStep, STEP_SORT_CHECK);
  EXPECT_EQ(s.bErrorCode, error);
}

// --- Flash outside the 3D family ---------------------------------------------------

TEST(DgInitScanCheckParamTest, BlockModeOfAnMlcFlash) {
  DecodeRig rig;
  Words host_strong;
  for (std::uint16_t k = 0; k < 64; ++k) host_strong.push_back(static_cast<std::uint16_t>(2 * k));
  // 64 even pages, 0 to 126. That is below the 96 common pages which page mode asks for in a later
  // test, yet the table survives here because the sort-out has all 256 pages of the block.
  rig.HostStrong(host_strong);
  // The capture has to exist before the decoding runs, or the log line checked at the end would be
  // missed.
  platform::DebugCapture capture;
  rig.engine->EnableLog = 1;
  ExpectOk(rig.engine->DoScanCheckParam(0, 0));
  std::uint8_t* p = rig.P();
  EXPECT_EQ(p[0], 1);          // stack, one plane
  EXPECT_EQ(p[32], 0x18);      // flash type 1, bad-column bit
  EXPECT_EQ(p[33], 0xAA);      // scan mark, ECC mode 5, 2 FS planes
  EXPECT_EQ(p[37], 0xC0);      // scan mark; extended bad column (0x81C bit 7 clear)
  EXPECT_EQ(p[38], 0x03);      // block mode: hidden and random page modes
  EXPECT_EQ(p[39], 0x04);      // one native plane
  EXPECT_EQ(rig.Be(50), 256);
  EXPECT_EQ(rig.Be(52), 256);
  EXPECT_EQ(rig.Be(54), 64);
  EXPECT_EQ(rig.Raw(56, 5), (Bytes{1, 16, 16, 8, 8}));  // planes, sectors, good sectors, zones
  EXPECT_EQ(rig.Raw(86, 2), (Bytes{16, 1}));
  // The first eight strong pages are repeated here, and the byte at +254 holds how many entries
  // are used: 8 here, 6 when there are only six strong pages.
  EXPECT_EQ(DecodeRig::Get(p + 192, 8), (Words{0, 2, 4, 6, 8, 10, 12, 14}));
  EXPECT_EQ(rig.Raw(232, 2), (Bytes{0x40, 0x00}));
  EXPECT_EQ(rig.Raw(253, 2), (Bytes{7, 8}));
  EXPECT_EQ(p[262], 5);
  // The sort-out bytes 1 to 14 from 0x842 arrive swapped in pairs.
  EXPECT_EQ(rig.Raw(432, 14), (Bytes{2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13}));
  // Entry 1 of the plane map is shifted left by four and cut to a byte: 0x11 becomes 0x110, then
  // 0x10. The other entries checked, up to 0x1F at +463, come through unchanged.
  EXPECT_EQ(rig.Raw(448, 4), (Bytes{0x10, 0x10, 0x12, 0x13}));  // 0x11 << 4
  EXPECT_EQ(p[463], 0x1F);
  EXPECT_EQ(p[490], 1);
  // The first byte is the kRBFailFlash value from the sort-out, the second the sort mode, zero in
  // this rig and 0x0A in the 3D one.
  EXPECT_EQ(rig.Raw(492, 2), (Bytes{0x77, 0x00}));
  EXPECT_EQ(rig.Raw(499, 2), (Bytes{3, 3}));
  EXPECT_EQ(DecodeRig::Get(rig.user(), 257), [] {
    Words w = DecodeRig::Range(0, 256);
    w.push_back(0xFFFF);
    return w;
  }());
  EXPECT_EQ(DecodeRig::Get(rig.strong(), 65), [&] {
    Words w = host_strong;
    w.push_back(0xFFFF);
    return w;
  }());  // block mode keeps the host's table
  const std::uint8_t* area = rig.record->boot->group0[qv::kBootEntryBadColumn];
  EXPECT_EQ(area[0], 0);
  // The last of the 2176 bytes: 2175 * 7 is 15225, which cut to a byte is 121.
  EXPECT_EQ(area[2175], static_cast<std::uint8_t>(2175 * 7));
  EXPECT_EQ(rig.Cis()[0], 0x01);  // one plane
  EXPECT_EQ(rig.engine->Enable_Sector_Index, 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoScanCheckParam] Non ED3_OBP_3D : Block mode and build strong page table done.\n"));
}

TEST(DgInitScanCheckParamTest, AnEccModeChangeTurnsTheSectorIndexOn) {
  DecodeRig rig;
  rig.HostStrong({0, 1});
  // BootInfo starts at 7 while the sort-out says 5. The decoding notices the difference, turns the
  // index on and then leaves the sort-out's 5 in BootInfo.
  rig.Info().bmECCMode(7);
  ExpectOk(rig.engine->DoScanCheckParam(0, 0));
  EXPECT_EQ(rig.engine->Enable_Sector_Index, 1);
  EXPECT_EQ(rig.Info().bmECCMode(), 5);
}

TEST(DgInitScanCheckParamTest, PageModeByTheNumberOfCommonStrongPages) {
  struct Case {
    std::uint16_t common;
    std::uint16_t strong_count;
    std::uint8_t vx;  // from 0xFF
    bool real_table;
  };
  // With 95 common pages the strong table is dropped and the 200 user pages take its place, so the
  // count becomes 200. From 96 on the common pages themselves are kept.
  const Case cases[] = {
      {95, 200, 0xE0, false},  // strong table = user table; bits 0, 1, 3 (and 2, 4) cleared
      {96, 96, 0xE3, true},
      {97, 97, 0xE3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.common);
    DecodeRig rig;
    rig.T().SetBe16(0x800, 200);  // fewer pages than the block has
    rig.SortOutList(DecodeRig::Range(0, 200));
    Words host = DecodeRig::Range(0, c.common);
    // These two pages lift the host's own count to 97 in the first case, which is above 96. The
    // case still falls back, so it is the pages shared with the user list that count, not the
    // length of the host's list.
    host.push_back(220);  // not a user page
    host.push_back(230);
    rig.HostStrong(host);
    // Starting with all bits set makes cleared bits visible; 0xE0 and 0xE3 both keep the top
    // three.
    rig.Info().bVX_Card_Mode()[0] = 0xFF;
    ExpectOk(rig.engine->DoScanCheckParam(0, 0));
    EXPECT_EQ(rig.P()[38], c.vx);
    EXPECT_EQ(rig.Be(52), 200);
    EXPECT_EQ(rig.Be(54), c.strong_count);
    // +50 follows +54 while bit 3 is set, else +52.
    EXPECT_EQ(rig.Be(50), 200);
    Words want = c.real_table ? DecodeRig::Range(0, c.common) : DecodeRig::Range(0, 200);
    want.push_back(0xFFFF);
    EXPECT_EQ(DecodeRig::Get(rig.strong(), want.size()), want);
    EXPECT_EQ(DecodeRig::Get(rig.P() + 192, 8), DecodeRig::Range(0, 8));
    EXPECT_EQ(rig.P()[254], 8);
  }
}

TEST(DgInitScanCheckParamTest, DummyWriteAndRandomDummyModes) {
  struct Case {
    const char* name;
    std::uint8_t special;
    std::uint16_t user_count, strong_count, dummy_count;
    std::uint8_t vx;
  };
  // The same three bitmap pages end up in the user table in both modes. With 0x20 they also become
  // the user count, and the 256 sorted pages the strong count. With 0x40 the user count stays 256,
  // the strong count is the SLC count of 12, and the three pages are counted at +507.
  const Case cases[] = {
      {"dummy-write page mode", 0x20, 3, 256, 0, 0x0F},
      {"random dummy mode", 0x40, 256, 12, 3, 0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeRig rig;
    rig.Info().bSpecialCaseFlag(c.special);
    rig.T().SetBe16(so::kSlcPageCount, 12);
    for (const std::uint32_t page : {4u, 9u, 200u}) rig.T().SetBit(0xDE0, page, true);
    // Page 300 must be ignored: had it been taken, the count would be 4 and the fourth table entry
    // would not be the end mark.
    rig.T().SetBit(0xDE0, 300, true);  // past the block's pages
    platform::DebugCapture capture;
    rig.engine->EnableLog = 1;
    ExpectOk(rig.engine->DoScanCheckParam(0, 0));
    EXPECT_EQ(rig.Be(52), c.user_count);
    EXPECT_EQ(rig.Be(54), c.strong_count);
    EXPECT_EQ(rig.Be(507), c.dummy_count);
    EXPECT_EQ(rig.P()[38], c.vx);
    EXPECT_EQ(DecodeRig::Get(rig.user(), 4), (Words{4, 9, 200, 0xFFFF}));
    EXPECT_EQ(DecodeRig::Get(rig.strong(), 3), (Words{0, 1, 2}));  // the sort-out's user list
    EXPECT_EQ(DecodeRig::Get(rig.P() + 192, 8), DecodeRig::Range(0, 8));
    EXPECT_TRUE(capture.Contains(u"[3]: [DoSetDummyWriteMode] Build Dummy Write Page Tbl Done.\n"));
  }
}

TEST(DgInitScanCheckParamTest, MlcInternalCopyBackRunsOnTheSlcPages) {
  DecodeRig rig;
  rig.HostStrong({1, 3, 5, 7, 9, 11});
  rig.Info().bSpecialCaseFlag(0x01);
  // Matches the six host strong pages. All 256 pages are good, so the bits of block mode, 0x03,
  // are set as well and the special case adds bit 2.
  rig.T().SetBe16(so::kSlcPageCount, 6);
  ExpectOk(rig.engine->DoScanCheckParam(0, 0));
  EXPECT_EQ(rig.Be(54), 6);
  EXPECT_EQ(rig.P()[254], 6);
  EXPECT_EQ(DecodeRig::Get(rig.P() + 192, 6), (Words{1, 3, 5, 7, 9, 11}));
  EXPECT_EQ(rig.P()[38], 0x07);  // bits 0, 1 and 2
}

TEST(DgInitScanCheckParamTest, EccFrameRule) {
  struct Case {
    const char* name;
    int option;
    std::uint8_t good_sectors, plane_sectors;
    bool exception;
    std::uint8_t frames;  // +87
    std::uint8_t size;    // +86
  };
  // Three frames appear in one row only: the option is on, 12 good sectors differ from the plane's
  // 8, and the exception bit is clear. Each other row changes one of these conditions and falls
  // back to a single frame.
  const Case cases[] = {
      {"without the option", 0, 12, 8, false, 1, 16},
      {"sectors differ from the plane's", 1, 12, 8, false, 3, 16},  // 256 pages >= 1 x 3 x 32
      {"all sectors and pages good", 1, 16, 16, false, 1, 16},
      {"the card mode's exception", 1, 12, 8, true, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeRig rig;
    rig.HostStrong(DecodeRig::Range(0, 256));
    rig.record->info->nExtraPage = c.option;
    rig.T().SetByte(so::kSectorsPerPage, c.good_sectors);
    rig.Info().bFS_SectorPerPlane(c.plane_sectors);
    rig.Info().bmEccFrameException(c.exception);
    ExpectOk(rig.engine->DoScanCheckParam(0, 0));
    EXPECT_EQ(rig.P()[87], c.frames);
    EXPECT_EQ(rig.P()[86], c.size);
  }
}

TEST(DgInitScanCheckParamTest, FewPagesTakeTheSmallEccFrame) {
  DecodeRig rig;
  rig.record->info->nExtraPage = 1;
  rig.Info().bFS_SectorPerPlane(8);  // 16 good sectors differ: 3 frames
  // The count at 0x800 and the list below it are separate fields, so both are cut to 80 pages. The
  // limit is 96, which leaves three frames but halves the frame size from 16 to 8.
  rig.T().SetBe16(0x800, 80);
  rig.SortOutList(DecodeRig::Range(0, 80));
  rig.HostStrong(DecodeRig::Range(0, 80));
  ExpectOk(rig.engine->DoScanCheckParam(0, 0));
  EXPECT_EQ(rig.P()[87], 3);
  EXPECT_EQ(rig.P()[86], 8);  // 80 pages < 1 x 3 x 32
}

// --- The 3D family -----------------------------------------------------------------

// A 3D flash (type 4) with an 8LC sort-out in bitmap form: user pages 0..767,
// SLC pages 0..127 and 200..327.
struct Rig3D : DecodeRig {
  // The base constructor has already built an MLC rig with a page list, so the body only overrides
  // what differs. The high nibble of the first card mode byte is the flash type, 0x40 for type 4.
  explicit Rig3D(std::uint8_t mode = 0x0A, std::uint8_t fs_planes = 2, const char16_t* mp_bin = u"MP_58201XYZ.bin")
      : DecodeRig(mp_bin) {
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[0] = 0x40;
    b.FSPlane(fs_planes);
    b.bFS_ZonePerCE_1P(16);
    b.wPagePerBlock(768);
    P()[147] = 0xDA;
    const so::SortOutTable t = T();
    t.SetBe16(0x800, 768);
    t.SetByte(so::kSortMode, mode);
    // Selects the bitmap form; the base rig leaves this byte zero and uses a page list.
    t.SetByte(so::kPageListForm, 0x01);
    t.SetBe16(so::kSlcPageCount, 256);
    SortOutBitmap(so::kPageTable, DecodeRig::Range(0, 768));
    // The gap between 127 and 200 is deliberate: it makes the position in the strong table differ
    // from the page number from entry 128 on. Both runs together give the 256 pages announced in
    // kSlcPageCount.
    Words slc = DecodeRig::Range(0, 128);
    for (std::uint16_t p = 200; p < 328; ++p) slc.push_back(p);
    SortOutBitmap(so::kSlcPageTable, slc);
    // Set equal to the SLC count, the largest value accepted when the planes are not interleaved;
    // 257 against 256 is rejected in a later test.
    engine->m_wOrgStrongPageNum = 256;
  }
};

TEST(DgInitScanCheckParamTest, ThreeD8LCWithBothPseudoPlanes) {
  Rig3D rig;
  ExpectOk(rig.engine->DoScanCheckParam(0, 0));
  std::uint8_t* p = rig.P();
  EXPECT_EQ(p[0], 4);  // stack, two planes
  EXPECT_EQ(rig.Info().VXPlane(), 2);
  EXPECT_EQ(rig.Raw(56, 5), (Bytes{2, 32, 16, 8, 4}));  // +60 = 4 x (2 / 2)
  EXPECT_EQ(rig.Be(50), 768);
  EXPECT_EQ(rig.Be(52), 768);
  EXPECT_EQ(rig.Be(54), 256);
  EXPECT_EQ(p[148], 0xDF);
  EXPECT_EQ(p[38], 0x07);
  EXPECT_EQ(p[493], 0x0A);
  EXPECT_EQ(rig.Cis()[0], 0x02);  // multi-plane
  // Every SLC page three times in the user table.
  const Words user = DecodeRig::Get(rig.user(), 770);
  // 256 SLC pages times three fill the 768 user entries exactly. Entry 384 is 3 * 128 and so
  // starts the triple of page 200, and entry 767 ends the triple of page 327.
  EXPECT_EQ((Words(user.begin(), user.begin() + 6)), (Words{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ((Words(user.begin() + 384, user.begin() + 387)), (Words{200, 200, 200}));
  EXPECT_EQ(user[767], 327);
  EXPECT_EQ(user[768], 0);
  // Entries 128..199 lie below the next word line's page and are flagged.
  const Words strong = DecodeRig::Get(rig.strong(), 257);
  EXPECT_EQ(strong[127], 127);
  // Entry 128 holds the first page after the gap, 200, with 0x400 added. Entry 199 is the last one
  // flagged; entry 200 holds plain 272.
  EXPECT_EQ(strong[128], 200 | 0x400);
  EXPECT_EQ(strong[199], 271 | 0x400);
  EXPECT_EQ(strong[200], 272);
  EXPECT_EQ(strong[255], 327);
  EXPECT_EQ(DecodeRig::Get(p + 192, 8), DecodeRig::Range(0, 8));
  EXPECT_EQ(p[254], 8);
}

TEST(DgInitScanCheckParamTest, ThreeDPlaneModes) {
  struct Case {
    const char* name;
    std::uint8_t mode, fs_planes, start_vx_planes, host_flags, plane_request;
    std::uint8_t type, vx_planes;
    Bytes planes_to_zones;  // +56..+60
    std::uint8_t cis0;
  };
  // Mode 0x0A raises one starting plane to two, while 0x18 keeps the starting number. Four planes
  // need both the request and four FS planes. Either host flag brings 0x0A back to one plane. In
  // every row the sector count is the plane count times 16.
  const Case cases[] = {
      {"both pseudo planes", 0x0A, 2, 1, 0, 0, 4, 2, {2, 32, 16, 8, 4}, 0x02},
      {"both pseudo planes, 4 planes asked", 0x0A, 4, 1, 0, 2, 7, 4, {4, 64, 16, 4, 4}, 0x02},
      {"both pseudo planes, 4 planes asked of 2", 0x0A, 2, 1, 0, 2, 4, 2, {2, 32, 16, 8, 4}, 0x02},
      {"without pseudo plane", 0x18, 2, 2, 0, 0, 4, 2, {2, 32, 16, 8, 4}, 0x02},
      {"without pseudo plane, one plane", 0x18, 2, 1, 0, 0, 1, 1, {1, 16, 16, 16, 8}, 0x01},
      {"neither", 0x08, 2, 2, 0, 0, 1, 1, {1, 16, 16, 32, 8}, 0x01},
      {"a good pseudo plane the host clears", 0x0A, 2, 2, 0x02, 0, 1, 1, {1, 16, 16, 32, 8}, 0x01},
      {"only one good pseudo plane by the host", 0x0A, 2, 2, 0x01, 0, 1, 1, {1, 16, 16, 32, 8}, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig3D rig(c.mode, c.fs_planes);
    rig.Info().VXPlane(c.start_vx_planes);
    rig.record->info->bFlags = c.host_flags;
    rig.record->info->bPlaneRequest = c.plane_request;
    // The six high bits are set and the two low ones clear, so the expected value also proves that
    // the decoding leaves the other bits of this byte alone.
    rig.Cis()[0] = 0xFC;
    ExpectOk(rig.engine->DoScanCheckParam(0, 0));
    EXPECT_EQ(rig.P()[0], c.type);
    EXPECT_EQ(rig.Info().VXPlane(), c.vx_planes);
    EXPECT_EQ(rig.Raw(56, 5), c.planes_to_zones);
    EXPECT_EQ(rig.Cis()[0], 0xFC | c.cis0);
  }
}

TEST(DgInitScanCheckParamTest, ThreeDSlcMode) {
  Rig3D rig(0x02);
  // The rig's SLC count of 256 and its SLC bitmap stay in place, yet both counts become 64 and the
  // strong table lists pages 100 to 163: in this mode the strong table is taken from the user
  // pages.
  rig.T().SetBe16(0x800, 64);
  rig.SortOutBitmap(so::kPageTable, DecodeRig::Range(100, 164));
  rig.Cis()[3] = 0;
  ExpectOk(rig.engine->DoScanCheckParam(0, 0));
  EXPECT_EQ(rig.Be(52), 64);
  EXPECT_EQ(rig.Be(54), 64);
  EXPECT_EQ(rig.P()[148], 0);
  EXPECT_EQ(rig.P()[38], 0x0F);
  EXPECT_EQ(rig.Be(50), 64);  // bit 3: +54
  EXPECT_EQ(rig.Cis()[3], 0x02);
  Words want = DecodeRig::Range(100, 164);
  want.push_back(0xFFFF);
  EXPECT_EQ(DecodeRig::Get(rig.strong(), 65), want);
  EXPECT_EQ(DecodeRig::Get(rig.P() + 192, 8), DecodeRig::Range(100, 108));
}

TEST(DgInitScanCheckParamTest, DecodingTwiceGivesTheSameResult) {
  for (const std::uint8_t mode : {std::uint8_t{0x0A}, std::uint8_t{0x02}, kSortModeSLCNoPseudo}) {
    SCOPED_TRACE(int{mode});
    Rig3D rig(mode);
    ExpectOk(rig.engine->DoScanCheckParam(0, 0));
    // The second run starts from a BootInfo whose planes, zones and page counts the first run has
    // already changed. Comparing whole areas catches a value that is scaled again on each pass.
    const Bytes info(rig.P(), rig.P() + 1024);
    const Bytes user(rig.user(), rig.user() + 8192), strong(rig.strong(), rig.strong() + 2048);
    const Bytes cis = rig.record->cis;
    ExpectOk(rig.engine->DoScanCheckParam(0, 1));
    EXPECT_EQ(Bytes(rig.P(), rig.P() + 1024), info);
    EXPECT_EQ(Bytes(rig.user(), rig.user() + 8192), user);
    EXPECT_EQ(Bytes(rig.strong(), rig.strong() + 2048), strong);
    EXPECT_EQ(rig.record->cis, cis);
  }
}

// A B27 flash (3D, by its bin name) in word-line mode: 48 pages per block, user
// pages 0..11 and 16..19, SLC pages 0, 1, 2, 9, 10 and 12; `was_8lc` is the sort
// attribute the engine holds from before.
struct RigB27 : Rig3D {
  // The sort mode goes to the base rig, which first lays out 768 pages; the body then replaces
  // counts and bitmaps with the small block. The 16 in kPagesPerBlock is the number of user pages,
  // 12 plus 4.
  RigB27(bool was_8lc, const char16_t* mp_bin) : Rig3D(was_8lc ? 0x0A : 0x02, 2, mp_bin) {
    Info().wPagePerBlock(48);
    const so::SortOutTable t = T();
    t.SetBe16(so::kPagesPerBlock, 16);
    t.SetBe16(so::kSlcPageCount, 6);
    t.SetFlag(so::kExtraFlags, 4, true);
    Words pages = DecodeRig::Range(0, 12);
    for (std::uint16_t p = 16; p < 20; ++p) pages.push_back(p);
    SortOutBitmap(so::kPageTable, pages);
    SortOutBitmap(so::kSlcPageTable, {0, 1, 2, 9, 10, 12});
    // The two readers below follow m_pstExtendedPageTbl without a check, so this call has to come
    // before them.
    engine->DoInitializeBitMapTbl();  // the extended page tables
    engine->m_bSortOutAttr = was_8lc ? 0x08 : 0x00;
  }
  // The extended tables are declared as words but hold their bytes high byte first, hence the cast
  // and the read through Get.
  Words ExtUser(std::size_t n) {
    return DecodeRig::Get(reinterpret_cast<const std::uint8_t*>(engine->m_pstExtendedPageTbl->wUserPageTbl), n);
  }
  Words ExtStrong(std::size_t n) {
    return DecodeRig::Get(reinterpret_cast<const std::uint8_t*>(engine->m_pstExtendedPageTbl->wStrongPageTbl), n);
  }
};

TEST(DgInitScanCheckParamTest, B27RankListsOfAn8LCSortOut) {
  RigB27 rig(true, u"MP_58201DF1F.bin");
  // Asserted rather than expected, since the lists checked below apply only if the bin name is
  // recognised as this flash.
  ASSERT_EQ(rig.engine->DoCheckB27AFlash(), 1);
  ExpectOk(rig.engine->DoScanCheckParam(0, 0));
  EXPECT_EQ(rig.ExtUser(17), (Words{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19, 0}));
  EXPECT_EQ(rig.ExtStrong(7), (Words{0, 1, 2, 9, 10, 12, 0}));
  const std::uint8_t* u = rig.user();
  const std::uint8_t* s = rig.strong();
  // Page p is bit p % 8 of byte p / 8: pages 0 to 7 give 0xFF, 8 to 11 give 0x0F in byte 1, and 16
  // to 19 give 0x0F in byte 2.
  EXPECT_EQ(Bytes(u, u + 3), (Bytes{0xFF, 0x0F, 0x0F}));  // the page bitmap as sorted
  // List A: the bitmap byte of every third user page (ranks 0, 3, 6, 9, 12, 15).
  EXPECT_EQ(DecodeRig::Get(u + 0x300, 7), (Words{0, 0, 0, 1, 2, 2, 0}));
  // Table B: user pages up to the end of each bitmap byte.
  EXPECT_EQ(DecodeRig::Get(u + 0x1100, 7), (Words{8, 12, 16, 16, 16, 16, 0}));
  EXPECT_EQ(DecodeRig::Get(s, 8), (Words{0, 1, 2, 9, 10, 12, 0, 0}));
  EXPECT_EQ(Bytes(s + 16, s + 18), (Bytes{0x07, 0x16}));  // the SLC bitmap after them
  // List C: every second SLC page among pages 0..15 (ranks 0, 2, 4); table D.
  EXPECT_EQ(Bytes(s + 0x100, s + 0x104), (Bytes{0, 0, 1, 0}));
  // Three SLC pages lie in byte 0 and three more in byte 1, giving totals of 3 and 6.
  EXPECT_EQ(DecodeRig::Get(s + 0x500, 3), (Words{3, 6, 0}));
  EXPECT_EQ(DecodeRig::Get(rig.P() + 192, 8), (Words{0, 1, 2, 9, 10, 12, 0, 0}));
  EXPECT_EQ(rig.P()[254], 6);
  EXPECT_EQ(rig.Be(54), 6);
}

TEST(DgInitScanCheckParamTest, B27RankListsOfAnSlcSortOut) {
  RigB27 rig(false, u"MP_58201DF1G.bin");
  ASSERT_EQ(rig.engine->DoCheckB27BFlash(), 1);
  ExpectOk(rig.engine->DoScanCheckParam(0, 0));
  const std::uint8_t* u = rig.user();
  // The first 8 user pages, then the page bitmap as sorted.
  EXPECT_EQ(DecodeRig::Get(u, 8), DecodeRig::Range(0, 8));
  EXPECT_EQ(Bytes(u + 16, u + 19), (Bytes{0xFF, 0x0F, 0x0F}));
  // List C of the user pages 0..15 (ranks 0, 2, .., 10) and table D.
  EXPECT_EQ(Bytes(u + 0x100, u + 0x107), (Bytes{0, 0, 0, 0, 1, 1, 0}));
  EXPECT_EQ(DecodeRig::Get(u + 0x500, 3), (Words{8, 12, 0}));
  // The extended strong table takes the extended user table.
  EXPECT_EQ(rig.ExtStrong(16), rig.ExtUser(16));
}

// --- Counts the tables or the fields cannot hold ------------------------------------

TEST(DgInitScanCheckParamTest, SlcCountsThatDoNotFit) {
  struct Case {
    const char* name;
    std::uint16_t slc, org;
    std::uint8_t ext_int;
    bool fails;
  };
  // The strong table is 2048 bytes, 1024 words, so 2000 pages cannot fit even though the host's
  // count allows them. The next two rows differ only in the interleave mode, which lets 257 pass
  // against 256.
  const Case cases[] = {
      {"more than the strong table holds", 2000, 2000, 1, true},
      {"above the host's strong pages", 257, 256, 1, true},
      {"above the host's strong pages, interleaved", 257, 256, 2, false},
      {"equal to the host's strong pages", 256, 256, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig3D rig;
    rig.T().SetBe16(so::kSlcPageCount, c.slc);
    rig.engine->m_wOrgStrongPageNum = c.org;
    rig.engine->m_bVXExtIntMode = c.ext_int;
    rig.engine->m_bCENum = 2;
    const auto s = rig.engine->DoScanCheckParam(0, 0);
    if (c.fails) {
      ExpectFails(s, DG_ED3_SLC_PAGE_NUM_UNCORRECT);
      // The user table still holds what the transform wrote: no triples.
      EXPECT_EQ(DecodeRig::Get(rig.user(), 3), (Words{0, 1, 2}));
    } else {
      ExpectOk(s);
    }
  }
}

TEST(DgInitScanCheckParamTest, PlaneFactorsThatGiveNoUsableCount) {
  struct Case {
    const char* name;
    std::uint8_t card_mode;
    std::uint16_t pages;
    bool fails;
  };
  // The user count is a 16-bit field. Four times 0x4001 is 0x10004 and does not fit, while four
  // times 0x3FFF is 0xFFFC and does. The last two rows use a harmless 256 pages, so the card mode
  // alone makes them fail.
  const Case cases[] = {
      {"factor 4, 0x4001 pages", 3, 0x4001, true},
      {"factor 4, 0x3FFF pages", 3, 0x3FFF, false},
      {"card mode 10", 10, 256, true},
      {"card mode 16", 16, 256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeRig rig;
    rig.HostStrong({0, 1});
    rig.Info().bCardMode(c.card_mode);
    rig.Info().wPagePerBlock(c.pages);
    rig.T().SetBe16(0x800, c.pages);
    rig.engine->m_bVXExtIntMode = 3;  // leaves the native type as it is
    const auto s = rig.engine->DoScanCheckParam(0, 0);
    if (c.fails) {
      ExpectFails(s, DG_NOT_SUPPORT_VX_TYPE);
    } else {
      ExpectOk(s);
      EXPECT_EQ(rig.Be(52), 4 * c.pages);
      // Two host strong pages times the factor of 4.
      EXPECT_EQ(rig.Be(54), 8);
    }
  }
}

TEST(DgInitScanCheckParamTest, FirmwareLimits) {
  struct Case {
    const char* name;
    std::uint16_t pages;
    std::uint8_t good_sectors, plane_sectors;
    std::uint8_t error;
  };
  // Twelve good sectors pass in the ECC frame test where a plane has 8, and fail here against 16.
  // The last row breaks the page limit as well as the sector limits, and the error reported is
  // that of the later check.
  const Case cases[] = {
      {"15 pages", 15, 16, 16, DG_NOT_ENOUGH_PAGE_PER_BLOCK},
      // More pages than the block's 256: a capacity beyond the flash.
      {"257 pages", 257, 16, 16, DG_NOT_ENOUGH_PAGE_PER_BLOCK},
      {"every page bit set", 0xFFFF, 16, 16, DG_NOT_ENOUGH_PAGE_PER_BLOCK},
      {"sector mode", 256, 12, 16, DG_NOT_SUPPORT_VX_TYPE},
      {"7 good sectors", 256, 7, 4, DG_PLANE_SIZE_LESS_2K},
      {"the last failing check wins", 15, 7, 16, DG_PLANE_SIZE_LESS_2K},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeRig rig;
    rig.T().SetBe16(0x800, c.pages);
    rig.T().SetByte(so::kSectorsPerPage, c.good_sectors);
    rig.Info().bFS_SectorPerPlane(c.plane_sectors);
    // The rig leaves this byte zero; a recognisable start value lets the last check show that it
    // was not written at all.
    rig.Info().bVX_Card_Mode()[0] = 0x10;
    ExpectFails(rig.engine->DoScanCheckParam(0, 0), c.error);
    EXPECT_EQ(rig.P()[38], 0x10);  // decoding stopped before step 7
  }
}

// --- The ReMP plane update ---------------------------------------------------------

TEST(DgInitUpdateMultiPlaneTest, ByFlashAndSortMode) {
  struct Case {
    const char* name;
    std::uint8_t flash_type, attr, vx_planes, special;
    std::uint8_t type, vx_after, sectors, cis0, special_after;
  };
  // In the last row the type stays 4 although the plane count drops to 1, because it is chosen
  // from the starting two planes. The sector byte at +57 becomes planes times 16 in the
  // pseudo-plane rows and keeps its zero in the others.
  const Case cases[] = {
      {"not 3D", 0x10, 0x00, 1, 0x00, 1, 1, 0, 0x02, 0x00},
      {"both pseudo planes", 0x40, 0x02, 2, 0x00, 4, 2, 32, 0x02, 0x00},
      {"without pseudo plane", 0x40, 0x10, 2, 0x02, 4, 2, 0, 0x02, 0x00},
      {"without pseudo plane, one plane", 0x40, 0x10, 1, 0x02, 1, 1, 0, 0x02, 0x02},
      {"one good pseudo plane", 0x40, 0x01, 2, 0x00, 4, 1, 16, 0x01, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeRig rig;
    const qv::BootInfo b = rig.Info();
    b.bFS_Card_Mode()[0] = c.flash_type;
    b.VXPlane(c.vx_planes);
    b.bVX_Plane(c.vx_planes);
    b.bSectorPerPage(16);
    // Value 0x02 is cleared when two planes remain without pseudo planes, and kept when there is
    // just one.
    b.bSpecialCaseFlag(c.special);
    rig.engine->m_bSortOutAttr = c.attr;
    // Four planes are requested in every row, yet no row goes above the rig's two FS planes.
    rig.record->info->bPlaneRequest = 2;
    rig.Cis()[0] = 0;
    // Called directly, without a decoding before it, so the fields a decoding would have left are
    // set by hand above.
    rig.engine->DoUpdateMultiPlaneParam(4096, 0);
    EXPECT_EQ(rig.P()[0], c.type);  // decided before the plane change
    EXPECT_EQ(b.VXPlane(), c.vx_after);
    EXPECT_EQ(rig.P()[56], c.vx_after);
    EXPECT_EQ(rig.P()[57], c.sectors);
    EXPECT_EQ(rig.Cis()[0], c.cis0);
    EXPECT_EQ(b.bSpecialCaseFlag(), c.special_after);
  }
}

}  // namespace
