// The section information block read together from the run and a simulated
// controller, the dummy-page cut, and the copy-out of the sort-out sections.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/pretests.h"
#include "binsort/scan_select.h"
#include "binsort/settings_log.h"
#include "binsort/sort_out_sections.h"
#include "binsort_sim_host.h"
#include "binsort_test_context.h"
#include "platform/fake_clock.h"
#include "test_util.h"

namespace {

using binsort::sThrd;
using binsort_test::SimHost;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Marks bytes of the test buffers that nothing has written. A zero found there later was really
// stored by the code under test, and a surviving 0xEE shows an area it left alone.
constexpr std::uint8_t kFill = 0xEE;

// A complete context on a simulated drive, with the sort-out buffer attached. Each test case
// builds its own, so nothing carries over from one case to the next.
struct Rig {
  explicit Rig(Bytes apb = {}) {
    sim::SortingFirmwareOptions options;
    options.apb = std::move(apb);
    drive = binsort_test::StartSortingDrive(options);
    host = std::make_unique<SimHost>(drive.get(), 0);
    t = binsort_test::NewSimContext(*host, clock, dir.path(), 3);
    // The context only points into `so`, so that vector must keep its size for the life of the
    // rig.
    t->sort_out = so.data();
    Blocks(16);
  }
  void Blocks(std::uint32_t n) {
    t->wMaxBlock = static_cast<std::uint16_t>(n);
    // Zones hold 256 blocks and are rounded up: 16 blocks give 1 zone, 0x8001 blocks give 129.
    t->bMaxZone = static_cast<std::uint8_t>((n + 255) / 256);
    // Four blocks share a byte, two bits each. Resizing also clears every code, so call Blocks()
    // before setting any block code.
    t->block_state.assign((n + 3) / 4, 0);
  }
  // Bytes of the controller's variable area.
  void Vars(std::uint16_t offset, const Bytes& bytes) {
    // A failed ASSERT here leaves only this helper. The test itself runs on, with the failure
    // recorded.
    ASSERT_TRUE(binsort::D_WriteCtrlMem(*t, static_cast<std::uint16_t>(t->addr.var_base + offset), bytes.data(),
                                        bytes.size()));
  }
  std::uint8_t* Info() { return t->section.info; }
  // `at` uses sort-out offsets, where the block starts at 0x800, so it must not be lower: 0x815
  // reads info[0x15].
  Bytes InfoBytes(std::size_t at, std::size_t n) { return {Info() + (at - 0x800), Info() + (at - 0x800) + n}; }
  Bytes Out(std::size_t at, std::size_t n) const {
    return {so.begin() + static_cast<long>(at), so.begin() + static_cast<long>(at + n)};
  }
  void OpenLog() {
    std::string bytes = "\xFF\xFE";
    // The settings file is UTF-16 with the low byte first, behind the byte order mark FF FE. The
    // braces matter: they make a two-character string, while parentheses would ask for `c` copies
    // of NUL.
    for (char c : std::string("[Other]\r\nLogAtt=135\r\n")) bytes += std::string{c, '\0'};
    fs::create_directories(dir / "Configuration");
    platform_test::WriteBytes(dir / "Configuration" / "DIDero.ini", bytes);
    ASSERT_TRUE(binsort::S_OpenLog(*t));
  }
  std::string Log() {
    // This ends logging, so call Log() after the last step whose lines are to be checked.
    binsort::S_CloseLog(*t);
    return platform_test::ReadBytes(dir / "log" / "Port01" / "slog.txt");
  }
  platform_test::TempDir dir;
  platform::FakeClock clock;
  // Members are destroyed in reverse order: the context goes before the host it uses, and the host
  // before the drive whose raw pointer it was given.
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<SimHost> host;
  std::unique_ptr<sThrd> t;
  Bytes so = Bytes(0x18000, kFill);
};

// Entries of a stored list (4096 bytes, counted in the information block).
void Stored(std::uint8_t* list, const std::vector<std::uint16_t>& entries) {
  std::memset(list, 0, sizeof(binsort::SectionImage::stored_list));
  for (std::size_t i = 0; i < entries.size(); ++i) binsort::S_PutBE16(list + 2 * i, entries[i]);
}

// The count is passed apart from the entries so that a test can store one that doesn't match them,
// as CopyOut does with five entries and a count of 0.
void List(std::uint8_t* list, const std::vector<std::uint16_t>& entries, std::uint16_t count) {
  std::memset(list, 0, binsort::kPageListBytes);
  for (std::size_t i = 0; i < entries.size(); ++i) binsort::S_PutBE16(list + 2 * i, entries[i]);
  binsort::SetListCount(list, count);
}

TEST(SortSectionInfo, BytesFromRunAndController) {
  struct Case {
    const char* name;
    std::uint8_t cell_mode, timing_source;
    // Decides bit 2 of the last timing byte as well as the count at 0x894: a count of 3 gives 0x45
    // and a count of 0 gives 0x41.
    std::uint32_t rb_long;
    Bytes timing;  // 0x817..0x81B
  } cases[] = {
      // Low nibble of 0xC000 byte 8; input bytes 36 and 37 (index 1); 0xC831 as powered on.
      {"cell mode 1", 1, 0, 3, {0x0A, 0xA0 + 36, 0xA0 + 37, 0x10, 0x45}},
      {"cell mode 2", 2, 3, 0, {0x0A, 0xA0 + 36, 0xA0 + 37, 0x10, 0x41}},
      // Input byte 29; byte 30 by timing-source bit 0, else the clock row's byte 1.
      {"cell mode 0, input byte 30 only", 0, 1, 3, {0xA0 + 29, 0xA0 + 30, 0x02, 0x00, 0x45}},
      {"cell mode 3, both input bytes", 3, 3, 0, {0xA0 + 29, 0xA0 + 30, 0xA0 + 31, 0x00, 0x41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes apb(112, 0x33);
    // The two nibbles differ, so the expected 0x0A proves that the high one is masked off.
    apb[8] = 0x7A;
    Rig r(apb);
    r.Vars(0x3F, {0x41, 0x01});
    r.Vars(0x5B, {0x01});
    Bytes order(32);
    for (int i = 0; i < 32; ++i) order[i] = static_cast<std::uint8_t>(0x80 + i);
    r.Vars(0x120, order);
    auto* in = reinterpret_cast<std::uint8_t*>(&r.t->input);
    // Every input byte encodes its own index, so an expected 0xA0 + 36 = 0xC4 shows that byte 36
    // was the source.
    for (std::size_t i = 0; i < sizeof r.t->input; ++i) in[i] = static_cast<std::uint8_t>(0xA0 + i);
    r.t->bCellMode = c.cell_mode;
    r.t->bTimingSource = c.timing_source;
    r.t->rb_long_count = c.rb_long;
    r.t->opt.bErsCnt = 3;
    r.t->bProgramRepeat = 2;
    r.t->xTlcScanRan = 1;
    r.t->bTwoPlaneNow = 1;
    r.t->xStoredListOption = 1;
    r.t->xForcedPageMode = 1;
    r.t->opt.bBclBytes = 1;
    r.t->opt.xChkScanUse2Plane = 1;
    r.t->xKnownEd3Model = 1;
    r.t->bSortScanType = 0x40;  // DFS run
    // The two counts must differ here. When they are equal, S_BuildSectionInfo clears
    // xForcedPageMode, as ReadModeAndFlagsCleared checks.
    binsort::S_PutBE16(r.Info(), 20);  // the section page count, the whole list 21
    binsort::S_PutBE16(r.Info() + 0x30, 21);
    List(r.t->stored_list_buf, {5, 0x8007, 9}, 3);
    binsort::S_SetBlockCode(*r.t, 2, 2);
    binsort::S_SetBlockCode(*r.t, 4, 3);
    binsort::S_SetBlockCode(*r.t, 5, 2);
    binsort::S_SetBlockCode(*r.t, 7, 1);
    r.t->pbyBCData[0] = 0x12;
    const std::uint8_t id[6] = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51};
    std::memcpy(r.t->flash_id, id, 6);
    binsort::S_BuildSectionInfo(*r.t);

    EXPECT_EQ(r.InfoBytes(0x815, 2), (Bytes{3, 2}));
    EXPECT_EQ(r.InfoBytes(0x817, 5), c.timing);
    EXPECT_EQ(r.InfoBytes(0x81C, 3), (Bytes{0xAB, 0x18, 0x44}));
    // At this stage the flagged entry 0x8007 still counts, giving 3. It is dropped from the count
    // only when the sections are written out.
    EXPECT_EQ(r.InfoBytes(0x812, 2), (Bytes{0, 3}));
    EXPECT_EQ(Bytes(r.t->section.stored_list, r.t->section.stored_list + 8),
              (Bytes{0x00, 0x05, 0x80, 0x07, 0x00, 0x09, 0, 0}));
    EXPECT_EQ(r.InfoBytes(0x838, 8), (Bytes{0, 2, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(r.t->section.bc_data[0], 0x12);
    EXPECT_EQ(r.t->section.bc_data[1], 0xFF);
    EXPECT_EQ(r.InfoBytes(0x860, 32), order);
    EXPECT_EQ(r.InfoBytes(0x880, 15), (Bytes{'V', 'X', '_', 'K', '6', '4', '1', 'A', 0x98, 0x3A, 0x98, 0xA3, 0x76,
                                             0x51, 0}));
    EXPECT_EQ(r.InfoBytes(0x88F, 1), (Bytes{1}));
    EXPECT_EQ(r.InfoBytes(0x894, 2), c.rb_long ? (Bytes{0, 3}) : (Bytes{0, 0}));
  }
}

TEST(SortSectionInfo, ReadModeAndFlagsCleared) {
  Rig r;
  r.t->dwReadMode = 0x01020304;
  // The flag bytes start with all bits set, so the zeros expected below prove that they are built
  // afresh and not merged into old values.
  r.Info()[0x1C] = 0xFF;
  r.Info()[0x1D] = 0xFF;
  r.Info()[0x1E] = 0xFF;
  binsort::S_PutBE16(r.Info(), 20);
  binsort::S_PutBE16(r.Info() + 0x30, 20);
  r.t->xForcedPageMode = 1;  // a section read whole drops it
  binsort::S_BuildSectionInfo(*r.t);
  EXPECT_EQ(r.InfoBytes(0x81C, 3), (Bytes{0, 0, 0}));
  EXPECT_EQ(r.t->xForcedPageMode, 0);
  // The read mode is stored low byte first, unlike the 16-bit counts in the same block, which have
  // the high byte first.
  EXPECT_EQ(r.InfoBytes(0x83C, 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
}

TEST(SortSectionInfo, FullSectionListKeepsOneEntryLess) {
  Rig r;
  // 0x1800 is 6144 entries. The test checks the count after the build, not which entry is given
  // up.
  binsort::S_PutBE16(r.Info(), 0x1800);
  binsort::SetListCount(r.t->section.page_list, 0x1800);
  binsort::S_BuildSectionInfo(*r.t);
  EXPECT_EQ(binsort::ListCount(r.t->section.page_list), 0x17FF);
}

// The block carries the sectors per page and the ED3 mode byte of the section's
// first record (native pages), not of its second (SLC pages).
TEST(SortSectionInfo, SectorsAndModeByteOfTheFirstRecord) {
  Rig r;
  r.t->section_records.assign(2 * binsort::kCeSectionRecordBytes, 0);
  auto* first = reinterpret_cast<binsort::CeSectionRecord*>(r.t->section_records.data());
  first->sectors = 8;
  first->ed3_mode = 24;
  (first + 1)->sectors = 2;
  (first + 1)->ed3_mode = 20;
  binsort::S_BuildSectionInfo(*r.t);
  // 24 is 0x18. Taking the second record would give 02 14 instead.
  EXPECT_EQ(r.InfoBytes(0x810, 2), (Bytes{0x08, 0x18}));
  binsort::S_WriteSortOutSections(*r.t);
  EXPECT_EQ(r.Out(0x810, 2), (Bytes{0x08, 0x18}));
}

TEST(SortSectionInfo, DummyPageCut) {
  struct Case {
    const char* name;
    std::uint8_t opt2, dummy_off, byte810;
    std::uint32_t blocks;
    bool cut;
  } cases[] = {
      {"16 blocks", 0x20, 1, 1, 16, true},
      {"8192 blocks x 255 x 20 pages reach 0x800", 0x20, 1, 255, 8192, false},
      {"flash option clear", 0x00, 1, 1, 16, false},
      {"dummy pages kept", 0x20, 0, 1, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.Blocks(c.blocks);
    r.t->bFlashOpt2 = c.opt2;
    r.t->opt.xDummyOff = c.dummy_off;
    std::vector<std::uint16_t> pages;
    // Consecutive page numbers from 100 make the cut readable: if the first entry left is 103,
    // three pages were dropped from the front.
    for (std::uint16_t p = 0; p < 20; ++p) pages.push_back(static_cast<std::uint16_t>(100 + p));
    List(r.t->section.page_list, pages, 20);
    binsort::S_PutBE16(r.Info(), 20);
    // This is the middle factor of the size product. The cut case has 16 x 1 x 20 = 320, below
    // 0x800, while the second case has 8192 x 255 x 20 = 41,779,200.
    r.Info()[0x10] = c.byte810;
    binsort::S_BuildSectionInfo(*r.t);
    const std::uint8_t* list = r.t->section.page_list;
    if (c.cut) {
      EXPECT_EQ(binsort::S_GetBE16(r.Info()), 9);  // 20 - 3 - 8
      EXPECT_EQ(binsort::S_GetBE16(r.Info() + 0x30), 20);
      // The list loses only the three front pages. The further eight are taken off the page count
      // at 0x800 alone, so 17 entries stay listed while that count is 9.
      EXPECT_EQ(binsort::ListCount(list), 17);
      EXPECT_EQ(binsort::S_GetBE16(list), 103);
      EXPECT_EQ(binsort::S_GetBE16(list + 2 * 16), 119);
      EXPECT_EQ(binsort::S_GetBE16(list + 2 * 17), 0);
      // Pages 100..119 in the record's page bitmap.
      Bytes expected(288, 0);
      // Page 100 is bit 4 of byte 12 (12 x 8 = 96), hence 0xF0. The bitmap covers all 20 pages,
      // including the three cut from the list.
      expected[12] = 0xF0;
      expected[13] = 0xFF;
      expected[14] = 0xFF;
      EXPECT_EQ(Bytes(r.t->section.record_bitmap, r.t->section.record_bitmap + 288), expected);
      EXPECT_EQ(r.Info()[0x1C] & 0x20, 0x20);
    } else {
      EXPECT_EQ(binsort::S_GetBE16(r.Info()), 20);
      EXPECT_EQ(binsort::ListCount(list), 20);
      EXPECT_EQ(binsort::S_GetBE16(list), 100);
      EXPECT_EQ(r.Info()[0x1C] & 0x20, 0);
    }
  }
}

TEST(SortOutSections, CopyOut) {
  struct Case {
    const char* name;
    std::uint32_t blocks;
    std::uint8_t flags1c, flash_type, mode;
    // The slice of status_fail expected at 0x8000. In the SLC case it starts 32 bytes in, one zone
    // of 256 blocks, and 16 blocks need 2 bytes.
    std::size_t status_from, status_bytes;
    bool rb_long;
  } cases[] = {
      {"16 blocks", 16, 0x00, 0, 0, 0, 0x2000, true},
      {"status failures held back by 0x81C bit 2", 16, 0x04, 0, 0, 0, 0, true},
      {"ED3 SLC table: the SLC part", 16, 0x00, 2, 0x04, 32, 2, true},
      {"0x8000 blocks", 0x8000, 0x00, 0, 0, 0, 0x2000, true},
      {"0x8001 blocks: no RB-long bitmap", 0x8001, 0x00, 0, 0, 0, 0x2000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.OpenLog();
    r.Blocks(c.blocks);
    r.t->bFlashType = c.flash_type;
    r.t->dwSlcPagePerBlk = 16;
    // On in every case, so the empty status area of the second case can only come from bit 2 of
    // 0x81C.
    r.t->opt.xGetEraseStatusFail = 1;
    binsort::SectionImage& s = r.t->section;
    List(s.page_list, {0, 1, 2, 10, 11}, 0);  // the count comes from the information block
    // Only the first four of the five entries count: pages 0, 1, 2 and 10 give bytes 0x07 and
    // 0x04, and page 11 stays out.
    binsort::S_PutBE16(s.info, 4);
    s.info[0x11] = c.mode;
    s.info[0x1C] = c.flags1c;
    // 0x95 is the last of the 150 bytes copied, so a copy that stops short is noticed.
    s.info[0x95] = 0x5A;
    Stored(s.stored_list, {5, 0x8007, 9, 0x1800});
    binsort::S_PutBE16(s.info + 0x12, 4);
    // Each area gets its own pattern, so a copy from the wrong buffer or from a slightly shifted
    // offset doesn't match.
    for (int i = 0; i < 288; ++i) s.record_bitmap[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 2176; ++i) s.bc_data[i] = static_cast<std::uint8_t>(i * 3);
    for (std::size_t i = 0; i < sizeof r.t->known_bad; ++i) r.t->known_bad[i] = static_cast<std::uint8_t>(i * 5);
    for (std::size_t i = 0; i < sizeof r.t->status_fail; ++i) r.t->status_fail[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < sizeof r.t->rb_long; ++i) r.t->rb_long[i] = static_cast<std::uint8_t>(i * 11 + 1);
    for (std::size_t i = 0; i < sizeof r.t->slc_retry_map; ++i) r.t->slc_retry_map[i] = static_cast<std::uint8_t>(i + 9);
    binsort::S_FinishSortOut(*r.t);

    Bytes page_bitmap(0x800, 0);
    page_bitmap[0] = 0x07;
    page_bitmap[1] = 0x04;
    EXPECT_EQ(r.Out(0x000, 0x800), page_bitmap);
    Bytes info(s.info, s.info + 150);
    info[0x12] = 0;
    info[0x13] = 3;  // 0x8007 is not counted
    EXPECT_EQ(r.Out(0x800, 150), info);
    // The gap up to the record bitmap must be zeroed, not skipped, or the fill byte would show
    // through.
    EXPECT_EQ(r.Out(0x896, 0xDE0 - 0x896), Bytes(0xDE0 - 0x896, 0));
    EXPECT_EQ(r.Out(0xDE0, 288), Bytes(s.record_bitmap, s.record_bitmap + 288));
    Bytes slc(1024, 0);
    slc[0] = 0x20;      // page 5
    slc[1] = 0x02;      // page 9
    slc[0x2FF] = 0x80;  // 0x1800 lands on bit 6143
    EXPECT_EQ(r.Out(0xF00, 1024), slc);
    Bytes excluded(1024, 0);
    // Over the 16 SLC pages of a block this is the complement of the SLC bitmap: 0x20 becomes 0xDF
    // and 0x02 becomes 0xFD.
    excluded[0] = 0xDF;
    excluded[1] = 0xFD;
    EXPECT_EQ(r.Out(0x1300, 1024), excluded);
    EXPECT_EQ(r.Out(0x1700, 2176), Bytes(s.bc_data, s.bc_data + 2176));
    EXPECT_EQ(r.Out(0x2000, 0x2000), Bytes(r.t->known_bad, r.t->known_bad + 0x2000));
    Bytes status(0x2000, 0);
    std::memcpy(status.data(), r.t->status_fail + c.status_from, c.status_bytes);
    EXPECT_EQ(r.Out(0x8000, 0x2000), status);
    // 0x8000 blocks need 0x1000 bytes, which exactly fills 0xA000 to 0xAFFF. One block more would
    // need 0x1001 and run into the retry map at 0xB000; in that case the area keeps its fill.
    const std::size_t block_bytes = (c.blocks + 7) / 8;
    if (c.rb_long)
      EXPECT_EQ(r.Out(0xA000, block_bytes), Bytes(r.t->rb_long, r.t->rb_long + block_bytes));
    else
      EXPECT_EQ(r.Out(0xA000, 0x1000), Bytes(0x1000, kFill));
    EXPECT_EQ(r.Out(0xB000, 0x1000), Bytes(r.t->slc_retry_map, r.t->slc_retry_map + 0x1000));
    // The written sections end at 0xC000, although the buffer goes on to 0x18000.
    EXPECT_EQ(r.so[0xC000], kFill);
    EXPECT_NE(r.Log().find("LBG dwRetryTblAddr:b000"), std::string::npos);
  }
}

TEST(SortOutSections, OtherControllersWriteNothing) {
  Rig r;
  // With this chip value not even the zeroing of the areas takes place.
  r.t->bVxChip = 5;
  binsort::S_FinishSortOut(*r.t);
  EXPECT_EQ(r.Out(0, 0xC000), Bytes(0xC000, kFill));
}

TEST(SortOutSections, StoredPageListAndControlReads) {
  Rig r;
  binsort::SectionImage s;
  Stored(s.stored_list, {7, 0x8003, 12});
  binsort::S_PutBE16(s.info + 0x12, 3);
  std::vector<std::uint8_t> list(binsort::kPageListBytes, kFill);
  binsort::S_CopyStoredPageList(list.data(), s);
  // Here the flagged entry keeps its high bit and its place in the count. The zeros behind the
  // entries replace the fill byte, so the tail is cleared too.
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 8), (Bytes{0, 7, 0x80, 0x03, 0, 12, 0, 0}));
  EXPECT_EQ(binsort::ListCount(list.data()), 3);

  r.Vars(0x5B, {0x01});
  EXPECT_EQ(binsort::S_ReadCmdRetryOrg(*r.t), 0x01);
  binsort::S_WriteA40Flag(*r.t);
  Bytes flag(4);
  // 0xA40 is an absolute controller address, not an offset from var_base such as Vars() takes.
  ASSERT_TRUE(binsort::D_ReadCtrlMem(*r.t, 0xA40, flag.data(), 4));
  EXPECT_EQ(flag, (Bytes{0, 0, 0, 1}));
}

// Each page takes 2 bytes of the result array, so 4096 is the upper limit. Once slc_good reaches
// slc_pages, the limit falls to 512 pages, and with dummy pages off the mode is refused even for
// 256. At 255 of 256 neither restriction applies.
TEST(SortOutSections, PageModeAllowed) {
  struct Case {
    const char* name;
    std::uint32_t pages;
    std::uint16_t slc_good, slc_pages;
    std::uint8_t dummy_off;
    bool allowed;
  } cases[] = {
      {"4096 pages fill the 8 KB result array", 4096, 0, 256, 0, true},
      {"4097 pages do not fit", 4097, 0, 256, 0, false},
      {"stored SLC pages cover the block, 513 pages", 513, 256, 256, 0, false},
      {"stored SLC pages cover the block, 512 pages", 512, 300, 256, 0, true},
      {"stored SLC pages cover the block, dummy pages off", 256, 256, 256, 1, false},
      {"fewer stored SLC pages, dummy pages off", 1024, 255, 256, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = binsort::NewContext(binsort::RunEnv{}, nullptr, nullptr);
    t->wSlcGoodPage = c.slc_good;
    t->wSlcPages = c.slc_pages;
    t->opt.xDummyOff = c.dummy_off;
    EXPECT_EQ(binsort::S_CanUsePageMode(*t, c.pages), c.allowed);
  }
}

TEST(SortOutSections, CmdRetryOrgReadsFFWhenTheReadFails) {
  SimHost host(nullptr, 0);
  platform_test::TempDir dir;
  platform::FakeClock clock;
  auto t = binsort_test::NewSimContext(host, clock, dir.path());
  // The host has no drive behind it, so the read can't succeed. 0xFF stands for that failure,
  // where a working read returned the planted 0x01 above.
  EXPECT_EQ(binsort::S_ReadCmdRetryOrg(*t), 0xFF);
}

}  // namespace
