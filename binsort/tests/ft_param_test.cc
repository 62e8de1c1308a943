// The read-parameter sweep of the FT flash parts: the raw cycles of both families, the
// sweep's lists and choice, and the sweep in the page test on the simulated flash.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/ft_param.h"
#include "binsort/page_lists.h"
#include "binsort/page_sets.h"
#include "binsort/pretests.h"
#include "sort_rig.h"

namespace {

using binsort::sThrd;
using binsort_test::Flash;
using binsort_test::Rig;

constexpr std::uint8_t kHynixId[6] = {0xAD, 0x5C, 0x28, 0x2A, 0x01, 0x90};

void Pages(std::uint8_t* list, std::uint16_t count) {
  std::memset(list, 0, binsort::kPageListBytes);
  for (std::uint16_t i = 0; i < count; ++i) binsort::S_PutBE16(list + 2 * i, i);
  binsort::SetListCount(list, count);
}

// An ED3 flash of the Hynix FT family in SLC access, test blocks 4 to 7, pages failing
// at 14 bits.
void HynixEd3(Rig& r) {
  sThrd& t = *r.t;
  t.bFlashType = 2;
  t.bPageType = 3;
  t.bVender = 0xAD;
  std::memcpy(t.flash_id, kHynixId, 6);
  t.bEd3Flag = 0x14;
  t.wSlcPages = 8;
  Pages(t.list_a, 8);
  Pages(t.list_default, 8);
  t.bEccBase = 10;
  t.bLevelBase = 10;
  t.bLevelInc = 4;
  t.bMaxK = 2;
  t.bMaxKOrg = 2;
  std::memset(t.test_blocks, 0, sizeof t.test_blocks);
  for (std::uint8_t i = 0; i < 4; ++i) binsort::S_PutBE16(t.test_blocks + 2 * i, 4 + i);
  t.test_blocks[511] = 4;
}

void ToshibaEd3(Rig& r) {
  HynixEd3(r);
  r.t->flash_id[0] = 0x98;
  r.t->bVender = 0x98;
  r.t->wMaxPage = 768;
  r.t->byAddress = 0x36;
}

// The cycles a host without a drive received, as "C36/1" (command, address, data, R a
// byte read; the flag after the slash), with "W<n>" for every n ms the clock moved.
struct CycleTrace {
  explicit CycleTrace(Rig& r) : rig(r) {
    r.host->answer = [this](SptiCommand& c) {
      const std::uint8_t* cdb = c.Cdb;
      Wait();
      if (cdb[1] == 0xEE && (cdb[2] == 0x05 || cdb[2] == 0x06)) {
        char buf[16];
        if (cdb[2] == 0x05)
          std::snprintf(buf, sizeof buf, "%c%02X/%d", "CAD?"[cdb[3] & 3], cdb[4], cdb[6]);
        else
          std::snprintf(buf, sizeof buf, "R/%d", cdb[6]);
        lines.push_back(buf);
        if (cdb[2] == 0x06) {
          EXPECT_EQ(c.DataLength, 1024u);
          if (c.Data) static_cast<std::uint8_t*>(c.Data)[0] = read_answer;
        }
      }
      return 1;
    };
    last = r.clock.Now();
  }
  void Wait() {
    const auto now = rig.clock.Now();
    if (now != last) lines.push_back("W" + std::to_string((now - last).count()));
    last = now;
  }
  std::vector<std::string> Take() {
    Wait();
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  Rig& rig;
  std::vector<std::string> lines;
  platform::Millis last{0};
  std::uint8_t read_answer = 0x5A;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST(FtParam, SetAndGetCyclesOfBothFamilies) {
  Rig r(Flash(1, 1, 16), {}, false);
  HynixEd3(r);
  r.Settings("HynixFT=1\r\n");
  CycleTrace trace(r);
  binsort::D_SetFTParam(*r.t, 0x47);
  EXPECT_EQ(trace.Take(), (Lines{"C36/1", "A87/1", "D47/0", "C16/1"}));
  EXPECT_EQ(binsort::D_GetFTParam(*r.t, 0x87), 0x5A);
  EXPECT_EQ(trace.Take(), (Lines{"C37/1", "A87/1", "R/1", "W2"}));

  Rig s(Flash(1, 1, 16), {}, false);
  ToshibaEd3(s);
  s.Settings("HynixFT=1\r\n");
  CycleTrace toshiba(s);
  toshiba.read_answer = 0x21;
  binsort::D_SetFTParam(*s.t, 0x30);
  EXPECT_EQ(toshiba.Take(),
            (Lines{"CFF/1", "W50", "C5C/1", "CC5/1", "W1", "C55/1", "A36/1", "D30/1", "W15", "CFF/1"}));
  EXPECT_EQ(binsort::D_GetFTParam(*s.t, 0x87), 0x21);
  EXPECT_EQ(toshiba.Take(), (Lines{"CFF/1", "W50", "C5C/1", "CC5/1", "W1", "C55/1", "A00/1", "D01/1", "C55/1",
                                   "A01/1", "D06/1", "C00/1", "A36/1", "C5F/1", "A36/1", "R/1", "W2", "CFF/1"}));

  // The cycle commands themselves: no data, 5 s.
  for (const binsort_test::LoggedCommand& c : s.Ops(0x05)) {
    EXPECT_EQ(c.direction, kSptiNoData);
    EXPECT_EQ(c.timeout, 5u);
  }
}

TEST(FtParam, WhichPartsTakePart) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> id;
    std::uint16_t pages;
    const char* settings;
    std::uint8_t ed3_flag;
    bool hynix, toshiba;
  };
  const std::vector<Case> cases = {
      {"hynix", {0xAD, 0x5C, 0x28, 0x2A, 0x01, 0x90}, 8, "HynixFT=1\r\n", 0x14, true, false},
      {"hynix second id", {0xAD, 0x5E, 0x28, 0x22, 0x10, 0x90}, 8, "HynixFT=1\r\n", 0x14, true, false},
      {"hynix other id", {0xAD, 0x5E, 0x28, 0x22, 0x10, 0x91}, 8, "HynixFT=1\r\n", 0x14, false, false},
      {"hynix mode off", {0xAD, 0x5C, 0x28, 0x2A, 0x01, 0x90}, 8, "", 0x14, false, false},
      {"hynix mode 2", {0xAD, 0x5C, 0x28, 0x2A, 0x01, 0x90}, 8, "HynixFT=2\r\n", 0x14, false, false},
      {"hynix native access", {0xAD, 0x5C, 0x28, 0x2A, 0x01, 0x90}, 8, "HynixFT=1\r\n", 0x18, false, false},
      {"toshiba 768", {0x98, 0, 0, 0, 0, 0}, 768, "HynixFT=1\r\n", 0x14, false, true},
      {"sandisk 1152", {0x45, 0, 0, 0, 0, 0}, 1152, "HynixFT=1\r\n", 0x14, false, true},
      {"toshiba 576", {0x98, 0, 0, 0, 0, 0}, 576, "HynixFT=1\r\n", 0x14, false, true},
      {"toshiba 512", {0x98, 0, 0, 0, 0, 0}, 512, "HynixFT=1\r\n", 0x14, false, false},
      {"micron 768", {0x2C, 0, 0, 0, 0, 0}, 768, "HynixFT=1\r\n", 0x14, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Flash(1, 1, 16), {}, false);
    sThrd& t = *r.t;
    t.bFlashType = 2;
    std::memcpy(t.flash_id, c.id.data(), 6);
    t.bVender = c.id[0];
    t.wMaxPage = c.pages;
    t.bEd3Flag = c.ed3_flag;
    r.Settings(c.settings);
    EXPECT_EQ(binsort::IsHynixFT(t), c.hynix);
    EXPECT_EQ(binsort::IsToshibaFT(t), c.toshiba);
    EXPECT_EQ(binsort::IsFTFlash(t), c.hynix || c.toshiba);
  }
}

TEST(FtParam, RangeAndPassLists) {
  struct Case {
    const char* settings;
    int st, et;
  };
  for (const Case& c : {Case{"", 0, 16}, Case{"HynixST=20\r\n", 4, 16}, Case{"HynixST=4\r\nHynixET=3\r\n", 4, 16},
                        Case{"HynixST=2\r\nHynixET=5\r\n", 2, 5}, Case{"HynixST=2\r\nHynixET=2\r\n", 2, 16},
                        Case{"HynixET=16\r\n", 0, 16}}) {
    SCOPED_TRACE(c.settings);
    Rig r(Flash(1, 1, 16), {}, false);
    r.Settings(c.settings);
    const binsort::FtRange range = binsort::S_FtRange(*r.t);
    EXPECT_EQ(range.st, c.st);
    EXPECT_EQ(range.et, c.et);
  }

  Rig r(Flash(1, 1, 16), {}, false);
  sThrd& t = *r.t;
  t.bFTParamOrg = 0x80;
  ASSERT_TRUE(binsort::S_FillFtPass(t, 0, {0, 16}));
  const std::uint8_t coarse[17] = {0x80, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70,
                                   0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0};
  EXPECT_EQ(std::memcmp(t.param_list, coarse, 17), 0);
  EXPECT_EQ(t.bFTParamCnt, 17);
  ASSERT_TRUE(binsort::S_FillFtPass(t, 0, {2, 5}));
  const std::uint8_t short_list[5] = {0x80, 0x20, 0x30, 0x40, 0xFF};
  EXPECT_EQ(std::memcmp(t.param_list, short_list, 5), 0);
  EXPECT_EQ(t.bFTParamCnt, 4);

  // The fine pass: 16 values from the best, wrapping as bytes; skipped at the start value.
  t.bFTParamBest = 0xF8;
  ASSERT_TRUE(binsort::S_FillFtPass(t, 1, {0, 16}));
  EXPECT_EQ(t.bFTParamCnt, 16);
  EXPECT_EQ(t.param_list[0], 0xF8);
  EXPECT_EQ(t.param_list[7], 0xFF);
  EXPECT_EQ(t.param_list[8], 0x00);
  EXPECT_EQ(t.param_list[15], 0x07);
  t.bFTParamBest = 0x80;
  EXPECT_FALSE(binsort::S_FillFtPass(t, 1, {0, 16}));
  ASSERT_TRUE(binsort::S_FillFtPass(t, 2, {0, 16}));
  EXPECT_EQ(t.bFTParamCnt, binsort::kFtNoList);
  EXPECT_EQ(t.param_list[0], 0xFF);
}

TEST(FtParam, ChoiceTakesMoreGoodPagesOrLessThanHalfTheEcc) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> good, sum;
    std::size_t best;
  };
  const std::vector<Case> cases = {
      {"more good later", {10, 12}, {5, 500}, 1},
      {"fewer good later", {12, 10}, {500, 1}, 0},
      {"same good, less than half", {12, 12}, {100, 49}, 1},
      {"same good, exactly half", {12, 12}, {100, 50}, 0},
      {"same good, a little less", {12, 12}, {100, 60}, 0},
      {"half of the current best", {12, 12, 12}, {100, 40, 25}, 1},
      {"ended early with sum 0", {12, 32, 0}, {100, 0, 0}, 1},
      {"one position", {7}, {3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(binsort::S_PickFtBest(c.good.data(), c.sum.data(), c.good.size()), c.best);
  }
}

namespace {

// The parameter values the sweep logged, in order.
std::vector<std::string> SweptValues(const std::string& log) {
  std::vector<std::string> out;
  const std::string key = "Good Page(";
  for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    const std::size_t from = at + key.size();
    out.push_back(log.substr(from, log.find(')', from) - from));
  }
  return out;
}

sim::SortFaults ReadParamFaults(std::uint8_t start, std::uint8_t optimum, std::uint8_t address = 0x87) {
  sim::SortFaults f;
  f.slc_base = 0;
  f.read_param = sim::SortFaults::ReadParam{address, start, optimum};
  return f;
}

// A Hynix FT flash on the simulated drive with its log open.
std::unique_ptr<Rig> HynixSweep(const sim::SortFaults& faults, const std::string& settings) {
  auto r = std::make_unique<Rig>(Flash(1, 1, 16), faults);
  HynixEd3(*r);
  r->extra_settings = settings;
  r->OpenLog();
  return r;
}

std::uint8_t FlashParam(Rig& r) {
  return r.drive->WithState([](sim::DriveState& s) { return sim::SortFlashOf(s).ReadParam(); });
}

}  // namespace

TEST(FtSweep, CoarseThenFineFindsTheOptimumAndLeavesTheFlashThere) {
  const auto rig = HynixSweep(ReadParamFaults(0x80, 0x47), "HynixFT=1\r\n");
  Rig& r = *rig;
  binsort::D_WriteControlByte(*r.t, 0x5B, 1);
  EXPECT_EQ(binsort::S_PageTest(*r.t), 1);
  EXPECT_EQ(r.t->bFTParamOrg, 0x80);
  EXPECT_EQ(r.t->bFTParamBest, 0x47);
  EXPECT_EQ(FlashParam(r), 0x47);
  const std::string log = r.Log();
  // Coarse: the start value and 0x00..0xF0, best 0x40; fine from 0x40 until 0x47 reads
  // every page with no bit (the early end); the plain pass logs the best.
  EXPECT_EQ(SweptValues(log), (Lines{"80", "0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "a0", "b0",
                                     "c0", "d0", "e0", "f0", "40", "41", "42", "43", "44", "45", "46", "47", "47"}));
  EXPECT_NE(log.find("Good Page(47):32(32) ecc:0 Avg:0.00"), std::string::npos);
  EXPECT_NE(log.find("Hynix data :80"), std::string::npos);
  EXPECT_NE(log.find("Hynix data :47"), std::string::npos);
  // The controller's own retry is back as it was.
  EXPECT_EQ(binsort::D_ReadControlByte(*r.t, 0x5B), 1);
  // The plain pass made the SLC result on the optimum: every page good.
  EXPECT_EQ(r.t->dwSlcPageCnt, 32u);
}

TEST(FtSweep, ForcedValueStartValueBestAndModeOff) {
  {
    const auto rig = HynixSweep(ReadParamFaults(0x80, 0x47), "HynixFT=1\r\nHynixSP=30\r\n");
    Rig& r = *rig;
    // 0x30 is far from the optimum: no SLC page reads well and the page test fails.
    EXPECT_EQ(binsort::S_PageTest(*r.t), 0);
    EXPECT_EQ(r.t->dwSlcPageCnt, 0u);
    EXPECT_EQ(r.t->bFTParamBest, 0x30);
    EXPECT_EQ(FlashParam(r), 0x30);
    // The fine pass runs from the forced value.
    const std::vector<std::string> swept = SweptValues(r.Log());
    ASSERT_EQ(swept.size(), 17u + 16u + 1u);
    EXPECT_EQ(swept[17], "30");
    EXPECT_EQ(swept.back(), "30");
  }
  {
    // The start value is the optimum: it ends the coarse series at once and no fine pass runs.
    const auto rig = HynixSweep(ReadParamFaults(0x80, 0x80), "HynixFT=1\r\n");
    Rig& r = *rig;
    EXPECT_EQ(binsort::S_PageTest(*r.t), 1);
    EXPECT_EQ(r.t->bFTParamBest, 0x80);
    EXPECT_EQ(FlashParam(r), 0x80);
    const std::string log = r.Log();
    EXPECT_EQ(SweptValues(log), (Lines{"80", "80"}));
    std::size_t passes = 0;
    for (std::size_t at = log.find("PSLC"); at != std::string::npos; at = log.find("PSLC", at + 1)) ++passes;
    EXPECT_EQ(passes, 2u);
  }
  {
    // A start value of 0xFF is measured as it stands, and the coarse pass still counts as
    // a sweep: its SLC result is not taken, only the plain pass's on the best value.
    const auto rig = HynixSweep(ReadParamFaults(0xFF, 0x47), "HynixFT=1\r\n");
    Rig& r = *rig;
    EXPECT_EQ(binsort::S_PageTest(*r.t), 1);
    EXPECT_EQ(r.t->bFTParamOrg, 0xFF);
    EXPECT_EQ(r.t->bFTParamBest, 0x47);
    EXPECT_EQ(FlashParam(r), 0x47);
    const std::string log = r.Log();
    std::size_t merges = 0;
    for (std::size_t at = log.find("Test:4(8) Good:"); at != std::string::npos; at = log.find("Test:4(8) Good:", at + 1))
      ++merges;
    EXPECT_EQ(merges, 2u);  // the plain SLC pass and the native pass
  }
  {
    // Toshiba: the parameter at its address byte.
    Rig r(Flash(1, 1, 16), ReadParamFaults(0x10, 0x23, 0x36));
    ToshibaEd3(r);
    r.Settings("HynixFT=1\r\n");
    EXPECT_EQ(binsort::S_PageTest(*r.t), 1);
    EXPECT_EQ(r.t->bFTParamOrg, 0x10);
    EXPECT_EQ(r.t->bFTParamBest, 0x23);
    EXPECT_EQ(FlashParam(r), 0x23);
  }
  struct Off {
    const char* name;
    const char* settings;
    bool micron;
  };
  for (const Off& c : {Off{"mode off", "", false}, Off{"mode 0", "HynixFT=0\r\n", false},
                       Off{"other part", "HynixFT=1\r\n", true}}) {
    SCOPED_TRACE(c.name);
    Rig r(Flash(1, 1, 16), ReadParamFaults(0x80, 0x47));
    HynixEd3(r);
    if (c.micron) r.t->flash_id[0] = 0x2C;
    r.Settings(c.settings);
    // The flash stays at its start value, where no SLC page reads well.
    EXPECT_EQ(binsort::S_PageTest(*r.t), 0);
    EXPECT_EQ(r.t->dwSlcPageCnt, 0u);
    EXPECT_FALSE(r.Ops(0x32).empty());  // the page test did program its pages
    EXPECT_TRUE(r.Ops(0x05).empty());
    EXPECT_TRUE(r.Ops(0x06).empty());
    EXPECT_EQ(r.t->bFTParamOrg, 0xFF);
    EXPECT_EQ(FlashParam(r), 0x80);
  }
}
