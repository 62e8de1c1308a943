// The tables of a run's end on hand-made contexts: the sections, the table of the
// run's kind written over them, the status-fail bitmap against the table's mode byte,
// and the good-block pictures of the finished sort-out in the port's log folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/final_tables.h"
#include "binsort/page_lists.h"
#include "binsort/settings_log.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

using binsort::BBTableKind;
using binsort::sThrd;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::uint8_t kFill = 0xEE;  // sort-out bytes before the run's end

// A K641 run on ED3 flash of 64 blocks (one zone), 24 pages, 8 SLC pages per block,
// whose scans left an SLC result (7 pages, blocks 0-3 and 0x27 good) and no XLC one;
// its section image holds recognisable bytes. Port 2: the folder is "Port03".
struct EndRun {
  EndRun() {
    binsort::RunEnv env;
    env.clock = &clock;
    env.host_folder = platform::WindowsPath(dir.path()) + u"\\";
    t = binsort::NewContext(env, nullptr, nullptr);
    t->sort_out = so.data();
    t->bPortID = 2;
    t->bVxChip = 6;
    t->bFlashType = 2;
    t->bMaxCE = 1;
    t->bDiesPerCE = 1;
    t->wMaxBlock = t->wMaxBlockPerCE = t->wBlkPerDie = t->wValidBlkPerDie = 64;
    t->bMaxZone = 1;
    t->wMaxPage = 24;
    t->wSlcPages = 8;
    t->bSrcBlkCnt = 3;
    t->dwSlcPagePerBlk = 8;
    t->dwXlcPagePerBlk = 24;
    t->dwSlcPageCnt = 7;
    t->dwSlcBlkCnt = 5;
    t->slc_page_map[0] = 0x04;  // page 2 not used
    const std::uint8_t slc_blocks[8] = {0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF};
    std::memset(t->pbySLCBlkBMP, 0xFF, sizeof t->pbySLCBlkBMP);
    std::memcpy(t->pbySLCBlkBMP, slc_blocks, sizeof slc_blocks);
    std::memset(t->slc_levels, 0x22, sizeof t->slc_levels);
    t->opt.xGetEraseStatusFail = 1;
    for (std::size_t i = 0; i < sizeof t->status_fail; ++i) t->status_fail[i] = static_cast<std::uint8_t>(i * 7);
    std::memset(t->known_bad, 0x33, sizeof t->known_bad);
    t->rb_long[0] = 0x81;
    t->slc_retry_map[0] = 0x42;

    binsort::SectionImage& s = t->section;
    binsort::SetListCount(s.page_list, 0);
    for (std::uint16_t p = 0; p < 24; ++p) binsort::S_PutBE16(s.page_list + 2 * p, p);
    binsort::S_PutBE16(s.info, 24);
    s.info[0x11] = 0x18;  // the ED3 native mode byte
    s.info[0x15] = 0x03;
    binsort::S_PutBE16(s.info + 0x12, 2);
    binsort::S_PutBE16(s.stored_list, 5);
    binsort::S_PutBE16(s.stored_list + 2, 0x8001);
    std::memset(s.record_bitmap, 0x77, sizeof s.record_bitmap);
    std::memset(s.bc_data, 0x5A, sizeof s.bc_data);
  }
  void OpenLog(int log_att) {
    std::string bytes = "\xFF\xFE";
    for (char c : "[Other]\r\nLogAtt=" + std::to_string(log_att) + "\r\n") bytes += std::string{c, '\0'};
    fs::create_directories(dir / "Configuration");
    platform_test::WriteBytes(dir / "Configuration" / "DIDero.ini", bytes);
    ASSERT_TRUE(binsort::S_OpenLog(*t));
  }
  fs::path Folder() const { return dir / "log" / "Port03"; }
  std::uint16_t Be16(std::size_t at) const { return binsort::S_GetBE16(so.data() + at); }
  Bytes Out(std::size_t at, std::size_t n) const {
    return {so.begin() + static_cast<long>(at), so.begin() + static_cast<long>(at + n)};
  }
  platform_test::TempDir dir;
  platform::FakeClock clock;
  Bytes so = Bytes(0x18000, kFill);
  std::unique_ptr<sThrd> t;
};

// The normal builder picks the SLC table (no XLC capacity) over the sections: every
// area of the table is the table's, every other area of the sections survives, the
// status-fail map takes the ED3 SLC part that the table's mode byte asks for, and
// the pictures show the finished table.
TEST(SortFinalTables, SectionsThenTableThenStatusFailThenPictures) {
  EndRun r;
  r.OpenLog(0x82);
  binsort::S_WriteFinalTables(*r.t);

  // The table over the section's page bitmap, page count, record bitmap and blocks.
  EXPECT_EQ(r.Out(0x000, 4), (Bytes{0xFB, 0x00, 0x00, 0x00}));
  EXPECT_EQ(r.Out(0x004, 0x3FC), Bytes(0x3FC, 0));
  EXPECT_EQ(r.Be16(0x800), 7);
  EXPECT_EQ(r.so[0x811], 0x14);
  EXPECT_EQ(r.Be16(0x812), 0);
  EXPECT_EQ(r.Be16(0x830), 8);
  EXPECT_EQ(r.Be16(0x90C), 5);
  EXPECT_EQ(r.Be16(0x90E), 0);
  EXPECT_EQ(r.Out(0xDE0, 2), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(r.Out(0xDE2, 0xF00 - 0xDE2), Bytes(0xF00 - 0xDE2, 0));
  EXPECT_EQ(r.Out(0xF00, 8), Bytes(8, 0));  // page 5 of the stored list cleared again
  EXPECT_EQ(r.Out(0x2000, 8), (Bytes{0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(r.Out(0x2008, 0x1FF8), Bytes(0x1FF8, 0xFF));
  EXPECT_EQ(r.Out(0x4000, 32), Bytes(32, 0x22));
  EXPECT_EQ(r.Out(0x4020, 0x1FE0), Bytes(0x1FE0, 0));
  EXPECT_EQ(r.Out(0x6000, 0x2000), Bytes(0x2000, 0));
  // What only the sections write.
  EXPECT_EQ(r.so[0x815], 0x03);
  EXPECT_EQ(r.Out(0x1300, 2), (Bytes{0xDF, 0x00}));
  EXPECT_EQ(r.Out(0x1700, 2176), Bytes(2176, 0x5A));
  EXPECT_EQ(r.Out(0xA000, 9), (Bytes{0x81, 0, 0, 0, 0, 0, 0, 0, kFill}));
  EXPECT_EQ(r.Out(0xB000, 2), (Bytes{0x42, 0x00}));
  EXPECT_EQ(r.so[0xC000], kFill);
  // The whole map from the sections (native mode byte), then the block bytes of the
  // SLC part (the map's bytes 32..39) from the copy after the SLC table.
  Bytes status(r.t->status_fail, r.t->status_fail + 0x2000);
  std::memcpy(status.data(), r.t->status_fail + 32, 8);
  EXPECT_EQ(r.Out(0x8000, 0x2000), status);

  const std::string rule(88, '=');
  EXPECT_EQ(platform_test::ReadBytes(r.Folder() / "XLCGBlk.txt"),
            "Max Block : 64 Good Pages : 7\r\n"
            "\r\n" + rule + "\r\n"
            "--*-----****************\r\n" + rule + "\r\n"
            "0000 0001 0002 0003 0027 \r\n" + rule + "\r\n"
            "Good Block : 5\r\n");
  EXPECT_EQ(platform_test::ReadBytes(r.Folder() / "SLCGBlk.txt"),
            "Max Block : 64 Good Pages : 0\r\n"
            "\r\n" + rule + "\r\n"
            "********\r\n" + rule + "\r\n"
            "\r\n" + rule + "\r\n"
            "Good Block : 0\r\n");
}

// The builder by DFS mode first, then the all-bad flag; another controller gets the
// table without the sections.
TEST(SortFinalTables, BuilderChoice) {
  struct Case {
    const char* name;
    std::uint8_t scan_type, all_bad, chip;
    BBTableKind kind;
    std::uint16_t page_count;  // 0x800
    std::uint8_t mode;         // 0x811
    std::uint16_t good;        // 0x90C
    bool sections;
  } cases[] = {
      {"normal", 0x00, 0, 6, BBTableKind::kNormal, 7, 0x05, 5, true},
      {"all bad", 0x02, 1, 6, BBTableKind::kAllBad, 24, 0x01, 0, true},
      {"DFS wins over all bad", 0x42, 1, 6, BBTableKind::kDfs, 8, 20, 5, true},
      {"other controller: no sections", 0x00, 0, 5, BBTableKind::kNormal, 7, (kFill | 0x04) & ~0x08, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndRun r;
    r.t->bSortScanType = c.scan_type;
    r.t->xAllBad = c.all_bad;
    r.t->bVxChip = c.chip;
    r.t->section.info[0x11] = 0x01;
    EXPECT_EQ(binsort::S_ChooseBBTable(*r.t), c.kind);
    binsort::S_WriteFinalTables(*r.t);
    EXPECT_EQ(r.Be16(0x800), c.page_count);
    EXPECT_EQ(r.so[0x811], c.mode);
    EXPECT_EQ(r.Be16(0x90C), c.good);
    EXPECT_EQ(r.so[0x815], c.sections ? 0x03 : kFill);
    EXPECT_EQ(r.so[0x1700], c.sections ? 0x5A : kFill);
    if (c.kind == BBTableKind::kAllBad) EXPECT_EQ(r.Out(0x2000, 0x2000), Bytes(0x2000, 0xFF));
    else EXPECT_EQ(r.Out(0x2000, 8), (Bytes{0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}));
  }
}

// The pictures go to the port's folder with LogAtt bit 1; the XLC one only for ED3.
TEST(SortFinalTables, GoodBlockPictureFiles) {
  struct Case {
    const char* name;
    int log_att;
    std::uint8_t flash_type;
    bool slc, xlc;
  } cases[] = {
      {"ED3, details", 0x82, 2, true, true},
      {"EF_NAND, details", 0x82, 1, true, false},
      {"ED3, steps only", 0x81, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndRun r;
    r.t->bFlashType = c.flash_type;
    r.OpenLog(c.log_att);
    binsort::S_WriteFinalTables(*r.t);
    EXPECT_TRUE(fs::exists(r.Folder() / "slog.txt"));
    EXPECT_EQ(fs::exists(r.Folder() / "SLCGBlk.txt"), c.slc);
    EXPECT_EQ(fs::exists(r.Folder() / "XLCGBlk.txt"), c.xlc);
  }
}

}  // namespace
