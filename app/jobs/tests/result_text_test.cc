// Result texts of finished drives and failure messages, written out by hand.
#include "jobs/result_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jobs/packed_text.h"
#include "settings/didero_setting.h"
#include "settings/settings_file.h"
#include "shared/dev_info.h"
#include "shared/show_msg_to_port.h"

namespace qv::jobs {
namespace {

// A field of a packed record by value (a reference to it could be misaligned).
template <typename T>
T Value(T v) {
  // EXPECT_EQ takes its arguments by reference, so a packed field passes through here first and
  // the macro binds to the returned copy.
  return v;
}

using resources::UiLanguage;

// N is deduced from the array, so the width handed to WritePackedText cannot disagree with the
// field.
template <std::size_t N>
void Put(char16_t (&field)[N], std::u16string_view text) {
  WritePackedText(field, N, text);
}

// Each test adjusts settings_ and facts_, then calls Build(), which reads both afresh, so changes
// between two calls in one test take effect.
class ResultTextTest : public ::testing::Test {
 protected:
  // Starts from the defaults but turns the optional parts off, so that a test sees only the parts
  // it switches on itself.
  ResultTextTest() : settings_(std::make_unique<_stDIDeroSetting>(settings::DefaultSettings())) {
    _stCapacitySetting& c = Capacity();
    c.Type = 0;
    c.ShowMPTime_MPed = c.ShowToggle_MPed = c.ShowBadBlockNumber_MPed = 0;
    c.ShowSerialNumber_MPed = c.ShowSortMode_MPed = c.ShowBinLevel_MPed = 0;
    c.ShowOptimizeMode_MPed = 0;
    c.MainStatusTextColor_MPed = c.SubStatusTextColor_MPed = 0;
    // The mode texts and the colours below all differ, so a result shows which setting it was
    // taken from.
    Put(c.BlockModeString, u"Blk");
    Put(c.PageModeString, u"Pg");
    Put(c.SectorModeString, u"Sec");
    Put(c.SpeedFirstString, u"Spd");
    Put(c.CapacityFirstString, u"Cap");
    c.BlockModeColor = 0x11;
    c.PageModeColor = 0x22;
    c.SectorModeColor = 0x33;
    c.SpeedFirstColor = 0x44;
    c.CapacityFirstColor = 0x55;
    // Bin names are indexed from 0 while bins count from 1: facts_.bin = 3 shows BinName[2].
    Put(c.BinName[2], u"Bin3");
    settings_->DIDeroOption.ActionItem = 0;
    // In 512-byte sectors: 31457280 / 2048 = 15360, the megabytes the tests expect.
    facts_.capacity_sectors = 31457280;
    facts_.planes_used = 2;
    facts_.plane_capability = 2;
    // Sort mode 1 selects the page mode, hence "Pg" and colour 0x22 in the tests.
    facts_.sort_mode = 1;
    facts_.bad_blocks = 5;
    facts_.total_blocks = 1024;
    facts_.serial = u"SN1";
    facts_.elapsed = u"00:01:02";
    facts_.bin = 3;
    facts_.bin_color = 0x123456;
  }
  _stCapacitySetting& Capacity() { return settings_->CapacitySetting; }
  // The record is cleared first, so a field that BuildResultRecord leaves alone reads as 0 and not
  // as leftover stack contents.
  _stShowMsgToPort Build(std::uint32_t code, UiLanguage language = UiLanguage::kEnglish) {
    _stShowMsgToPort out;
    std::memset(&out, 0, sizeof(out));
    BuildResultRecord(code, 6, *settings_, facts_, language, out);
    return out;
  }
  static std::u16string Main(const _stShowMsgToPort& r) {
    return ReadPackedText(r.MainText, sizeof(r.MainText) / sizeof(char16_t));
  }
  static std::u16string Sub(const _stShowMsgToPort& r) {
    return ReadPackedText(r.SubText, sizeof(r.SubText) / sizeof(char16_t));
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  ResultFacts facts_;
};

// With every option off the size and the planes still appear, while the sub text stays empty with
// colour and layout 0.
TEST_F(ResultTextTest, PlainResultShowsMegabytesAndPlanes) {
  const _stShowMsgToPort r = Build(12465);
  EXPECT_EQ(Main(r), u"15360M\r\n (2P)");
  EXPECT_EQ(Sub(r), u"");
  EXPECT_EQ(Value(r.Port), 6);
  EXPECT_EQ(Value(r.MainColor), 0xBF00);
  EXPECT_EQ(Value(r.SubColor), 0);
  EXPECT_EQ(Value(r.MainLayout), 1);
  EXPECT_EQ(Value(r.SubLayout), 0);
  EXPECT_EQ(Value(r.StatusCode), 12465);
}

// Pins the order of the optional parts: time, size, toggle mark, then on the second line bad
// blocks, serial, planes and sort mode. No separator stands between the bad blocks and the serial,
// so the expected text runs them together.
TEST_F(ResultTextTest, EverySwitchOn) {
  _stCapacitySetting& c = Capacity();
  c.ShowMPTime_MPed = c.ShowToggle_MPed = c.ShowBadBlockNumber_MPed = 1;
  c.ShowSerialNumber_MPed = c.ShowSortMode_MPed = 1;
  EXPECT_EQ(Main(Build(12465)),
            u"Time: 00:01:02: 15360M(N-Tog)\r\nBad Block: 5/1024Serial: SN1 (2P)Pg");
  facts_.toggle = true;
  facts_.sort_mode = 7;  // no sort-mode text
  c.ShowMPTime_MPed = 0;
  EXPECT_EQ(Main(Build(12465)), u"15360M(Tog)\r\nBad Block: 5/1024Serial: SN1 (2P)");
  // Only the bad-block and serial labels change with the language; the size, toggle and plane
  // marks stay as they are.
  EXPECT_EQ(Main(Build(12465, UiLanguage::kTraditionalChinese)),
            u"15360M(Tog)\r\n壞區塊: 5/1024序號: SN1 (2P)");
}

TEST_F(ResultTextTest, OptimiseModeChoosesSubTextAndColours) {
  _stCapacitySetting& c = Capacity();
  c.ShowOptimizeMode_MPed = 1;
  // Main selector 2 takes the colour of the optimise mode, sub selector 1 that of the sort mode,
  // so the main colour changes with the cases below and the sub colour does not.
  c.MainStatusTextColor_MPed = 2;
  c.SubStatusTextColor_MPed = 1;
  struct Case {
    int used, capability;
    const char16_t* sub;
    std::int32_t main_color;
  };
  // Speed first needs more than one plane and all of the flash's planes in use: 2 of 2 gives
  // "Spd", but 2 of 4 and 1 of 1 give "Cap".
  for (const Case& k : {Case{2, 2, u"Spd", 0x44}, Case{1, 1, u"Cap", 0x55},
                        Case{2, 4, u"Cap", 0x55}, Case{4, 4, u"Spd", 0x44}}) {
    facts_.planes_used = k.used;
    facts_.plane_capability = k.capability;
    const _stShowMsgToPort r = Build(12465);
    EXPECT_EQ(Sub(r), k.sub) << k.used << "/" << k.capability;
    EXPECT_EQ(Value(r.MainColor), k.main_color);
    EXPECT_EQ(Value(r.SubColor), 0x22);  // page mode
  }
  // A sort mode without a text has no colour either, so the sub colour falls back to 0.
  facts_.sort_mode = 9;
  EXPECT_EQ(Value(Build(12465).SubColor), 0);
}

// The bin name comes before the optimise text, and the bin's colour is used for both texts
// although both colour selectors are 0.
TEST_F(ResultTextTest, BinGradingShowsTheBinAndItsColour) {
  _stCapacitySetting& c = Capacity();
  c.Type = 2;
  c.ShowBinLevel_MPed = 1;
  c.ShowOptimizeMode_MPed = 1;
  _stShowMsgToPort r = Build(12465);
  EXPECT_EQ(Sub(r), u"Bin3Spd");
  EXPECT_EQ(Value(r.MainColor), 0x123456);
  EXPECT_EQ(Value(r.SubColor), 0x123456);
  // The terminator takes one of the ten characters, so nine of the name remain and "Spd" finds no
  // room.
  Put(c.BinName[2], u"AVeryLongBinName");
  EXPECT_EQ(Sub(Build(12465)), u"AVeryLong");  // cut to the 10-character field
  // Bin 0 would index before the first name. It and 21 below show no bin name, which leaves the
  // optimise text alone.
  facts_.bin = 0;
  EXPECT_EQ(Sub(Build(12465)), u"Spd");
  facts_.bin = 21;
  EXPECT_EQ(Sub(Build(12465)), u"Spd");
  // An override replaces the whole sub text, even with the optimise switch on.
  facts_.sub_text_override = u"OVR";
  EXPECT_EQ(Sub(Build(12465)), u"OVR");
}

TEST_F(ResultTextTest, NoticeResults) {
  struct Case {
    int action;
    std::uint32_t code;
    const char16_t* text;
  };
  // Action 2 turns the ordinary pass code 12465 into a notice; the other two are notices by their
  // code, with action 0.
  for (const Case& k : {Case{2, 12465, u"Open Short Testing Done"},
                        Case{0, 12487, u"Erase Complete. Elapsed Time: 00:01:02"},
                        Case{0, 12501, u"Erase All+New+Erase All. Elapsed Time: 00:01:02"}}) {
    settings_->DIDeroOption.ActionItem = k.action;
    // Switched on to show that a notice suppresses the optimise text: the sub text must still be
    // empty.
    Capacity().ShowOptimizeMode_MPed = 1;
    const _stShowMsgToPort r = Build(k.code);
    EXPECT_EQ(Main(r), k.text);
    EXPECT_EQ(Value(r.MainColor), 0xFF9000);
    EXPECT_EQ(Value(r.MainLayout), 0);
    EXPECT_EQ(Sub(r), u"");
    EXPECT_EQ(Value(r.SubColor), 0);
  }
}

TEST(ResultFacts, TakenFromTheDeviceInformation) {
  auto info = std::make_unique<_stDevInfo>();
  // The zeroed record leaves the toggle flag clear, which the check for a false toggle below
  // relies on.
  std::memset(info.get(), 0, sizeof(_stDevInfo));
  info->bBinLevel = 4;
  info->bSortMode = 2;
  info->bPlanesInUse = 2;
  info->bFlashPlanes = 4;
  info->wBadBlocks = 9;
  info->wBlocks = 2048;
  info->qwTotalCapacity = 4096;
  info->nBinColor = 0xABCDEF;
  WritePackedText(info->szSerialNumber, 260, u"S-1");
  WritePackedText(info->szMPTime, 260, u"01:02:03");
  const ResultFacts f = ResultFactsOf(*info);
  EXPECT_EQ(f.bin, 4);
  EXPECT_EQ(f.sort_mode, 2);
  EXPECT_EQ(f.planes_used, 2);
  EXPECT_EQ(f.plane_capability, 4);
  EXPECT_EQ(f.bad_blocks, 9);
  EXPECT_EQ(f.total_blocks, 2048);
  EXPECT_EQ(f.capacity_sectors, 4096u);
  EXPECT_EQ(f.bin_color, 0xABCDEF);
  EXPECT_EQ(f.serial, u"S-1");
  EXPECT_EQ(f.elapsed, u"01:02:03");
  EXPECT_FALSE(f.toggle);
  EXPECT_TRUE(f.sub_text_override.empty());
  info->nToggleFlag = 1;
  EXPECT_TRUE(ResultFactsOf(*info).toggle);
}

// The engine-driven form: the interface mode with the size, planes and the
// SLC mark on the first line, speed first above one plane, the background selects.
class EngineResultText : public ResultTextTest {
 protected:
  // The base constructor has already switched the options off. This one fills info_ instead of
  // facts_, because BuildEngine() derives its facts from the device information on each call.
  EngineResultText() {
    Capacity().ShowToggle_MPed = 1;
    std::memset(info_.get(), 0, sizeof(_stDevInfo));
    info_->qwTotalCapacity = 31457280;
    info_->bPlanesInUse = 2;
    info_->bFlashPlanes = 4;
    info_->bSortMode = 1;
    info_->wBadBlocks = 5;
    info_->wBlocks = 1024;
    WritePackedText(info_->szSerialNumber, 260, u"SN1");
    WritePackedText(info_->szMPTime, 260, u"00:01:02");
  }
  _stShowMsgToPort BuildEngine() {
    _stShowMsgToPort out;
    std::memset(&out, 0, sizeof(out));
    BuildResultRecord(12465, 6, *settings_, EngineResultFactsOf(*info_), resources::UiLanguage::kEnglish,
                      out);
    return out;
  }
  // The record as the bytes it is sent as: port 6, green, the main text, layout
  // 1, an empty sub text, sub colour and layout 0, the backgrounds, 12465.
  static std::vector<std::uint8_t> Expected(std::u16string_view main, std::int32_t sub_back,
                                            std::int32_t main_back) {
    // Starting from zeros makes the unused text tail, the sub text, its colour and its layout part
    // of the comparison.
    std::vector<std::uint8_t> b(sizeof(_stShowMsgToPort), 0);
    b[0] = 6;
    b[1] = 0x00, b[2] = 0xBF;  // 0xBF00
    // Text begins at byte 5, after the one-byte port and four-byte colour, with the low byte of
    // each unit first.
    for (std::size_t i = 0; i < main.size(); ++i) {
      b[5 + 2 * i] = static_cast<std::uint8_t>(main[i] & 0xFF);
      b[6 + 2 * i] = static_cast<std::uint8_t>(main[i] >> 8);
    }
    // The main text is 260 units of two bytes, 520 in all, so its layout starts at 525.
    const std::size_t layout = 5 + 520;
    b[layout] = 1;
    // 525 + 4 for the layout + 20 for the sub text + 4 + 4 for its colour and layout = 557. Only
    // the low byte is set, which is enough for the values 0 and 1.
    b[557] = static_cast<std::uint8_t>(sub_back);
    b[561] = static_cast<std::uint8_t>(main_back);
    // 12465 is 0x30B1, so the bytes are 0xB1 and then 0x30.
    b[565] = 12465 & 0xFF, b[566] = 12465 >> 8;
    return b;
  }
  // Comparing raw bytes also covers fields no test names, and so depends on BuildEngine() clearing
  // the record first.
  static std::vector<std::uint8_t> Bytes(const _stShowMsgToPort& r) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
    return {p, p + sizeof(r)};
  }

  std::unique_ptr<_stDevInfo> info_ = std::make_unique<_stDevInfo>();
};

TEST_F(EngineResultText, DdrSdrAndSlcWithAndWithoutTheTime) {
  struct Case {
    int ddr;
    int slc;
    int timed;
    const char16_t* main;
  };
  // Without the time, the DDR or SDR mark ends the first line; with it, the line breaks after the
  // size and the mark moves down beside the planes.
  const Case cases[] = {
      {1, 0, 0, u"15360M(DDR)\r\n(2P)\r\n"},
      {0, 0, 0, u"15360M(SDR)\r\n(2P)\r\n"},
      {1, 1, 0, u"15360M(DDR)\r\n(2P)(SLC)\r\n"},
      {1, 0, 1, u"Time: 00:01:02: 15360M\r\n(DDR)(2P)\r\n"},
      {0, 1, 1, u"Time: 00:01:02: 15360M\r\n(SDR)(2P)(SLC)\r\n"},
  };
  for (const Case& c : cases) {
    // Labels a failure with the three flags in order, such as "101" for DDR, no SLC, timed.
    SCOPED_TRACE(std::string(1, static_cast<char>('0' + c.ddr)) + char('0' + c.slc) +
                 char('0' + c.timed));
    info_->nToggleFlag = c.ddr;
    info_->bSLCFlag = static_cast<std::uint8_t>(c.slc);
    settings_->CapacitySetting.ShowMPTime_MPed = c.timed;
    EXPECT_EQ(Bytes(BuildEngine()), Expected(c.main, 0, 0));
  }
}

// The SLC mark takes the place of the sort mode text, so "Pg" disappears once bSLCFlag is set
// although its switch stays on.
TEST_F(EngineResultText, SortModeUnlessSlcThenBadBlocksAndSerial) {
  _stCapacitySetting& c = settings_->CapacitySetting;
  c.ShowSortMode_MPed = c.ShowBadBlockNumber_MPed = c.ShowSerialNumber_MPed = 1;
  c.ShowToggle_MPed = 0;
  EXPECT_EQ(Main(BuildEngine()), u"15360M(2P)Pg\r\nBad Block: 5/1024Serial: SN1");
  info_->bSLCFlag = 1;
  EXPECT_EQ(Main(BuildEngine()), u"15360M(2P)(SLC)\r\nBad Block: 5/1024Serial: SN1");
}

TEST_F(EngineResultText, SpeedFirstAboveOnePlaneAndTheBackgroundSelects) {
  _stCapacitySetting& c = settings_->CapacitySetting;
  c.ShowOptimizeMode_MPed = 1;
  c.ShowToggle_MPed = 0;
  struct Case {
    std::uint8_t used, capability;
    const char16_t* sub;
  };
  // Here 2 of 4 planes is already speed first, unlike in the plain form, where it gives "Cap".
  for (const Case& k : {Case{2, 4, u"Spd"}, Case{1, 1, u"Cap"}, Case{4, 4, u"Spd"}}) {
    info_->bPlanesInUse = k.used;
    info_->bFlashPlanes = k.capability;
    const _stShowMsgToPort r = BuildEngine();
    EXPECT_EQ(ReadPackedText(r.SubText, 10), k.sub);
  }
  // The selects are set one at a time, so exchanging the two fields would fail.
  info_->bSubBackground = 1;
  info_->bMainBackground = 0;
  _stShowMsgToPort r = BuildEngine();
  EXPECT_EQ(Value(r.SubBackground), 1);
  EXPECT_EQ(Value(r.MainBackground), 0);
  info_->bSubBackground = 0;
  info_->bMainBackground = 1;
  r = BuildEngine();
  EXPECT_EQ(Value(r.SubBackground), 0);
  EXPECT_EQ(Value(r.MainBackground), 1);
}

// A code without a text of its own, 0 included, falls back to one that carries the number.
TEST(FailureMessage, EveryCodeGivesAMessage) {
  EXPECT_EQ(FailureMessage(62514, UiLanguage::kEnglish), u"User stops");
  EXPECT_EQ(FailureMessage(62514, UiLanguage::kSimplifiedChinese), u"用户停止");
  EXPECT_EQ(FailureMessage(99999, UiLanguage::kEnglish), u"UFD_ERROR_CODE (99999)");
  EXPECT_EQ(FailureMessage(0, UiLanguage::kTraditionalChinese), u"UFD_ERROR_CODE (0)");
}

}  // namespace
}  // namespace qv::jobs
