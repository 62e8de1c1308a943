// Result texts of finished drives and failure messages, written out by hand.
#include "jobs/result_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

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
  return v;
}

using resources::UiLanguage;

template <std::size_t N>
void Put(char16_t (&field)[N], std::u16string_view text) {
  WritePackedText(field, N, text);
}

class ResultTextTest : public ::testing::Test {
 protected:
  ResultTextTest() : settings_(std::make_unique<_stDIDeroSetting>(settings::DefaultSettings())) {
    _stCapacitySetting& c = Capacity();
    c.Type = 0;
    c.ShowMPTime_MPed = c.ShowToggle_MPed = c.ShowBadBlockNumber_MPed = 0;
    c.ShowSerialNumber_MPed = c.ShowSortMode_MPed = c.ShowBinLevel_MPed = 0;
    c.ShowOptimizeMode_MPed = 0;
    c.MainStatusTextColor_MPed = c.SubStatusTextColor_MPed = 0;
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
    Put(c.BinName[2], u"Bin3");
    settings_->DIDeroOption.ActionItem = 0;
    facts_.capacity_sectors = 31457280;
    facts_.planes_used = 2;
    facts_.plane_capability = 2;
    facts_.sort_mode = 1;
    facts_.bad_blocks = 5;
    facts_.total_blocks = 1024;
    facts_.serial = u"SN1";
    facts_.elapsed = u"00:01:02";
    facts_.bin = 3;
    facts_.bin_color = 0x123456;
  }
  _stCapacitySetting& Capacity() { return settings_->CapacitySetting; }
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
  EXPECT_EQ(Main(Build(12465, UiLanguage::kTraditionalChinese)),
            u"15360M(Tog)\r\n壞區塊: 5/1024序號: SN1 (2P)");
}

TEST_F(ResultTextTest, OptimiseModeChoosesSubTextAndColours) {
  _stCapacitySetting& c = Capacity();
  c.ShowOptimizeMode_MPed = 1;
  c.MainStatusTextColor_MPed = 2;
  c.SubStatusTextColor_MPed = 1;
  struct Case {
    int used, capability;
    const char16_t* sub;
    std::int32_t main_color;
  };
  for (const Case& k : {Case{2, 2, u"Spd", 0x44}, Case{1, 1, u"Cap", 0x55},
                        Case{2, 4, u"Cap", 0x55}, Case{4, 4, u"Spd", 0x44}}) {
    facts_.planes_used = k.used;
    facts_.plane_capability = k.capability;
    const _stShowMsgToPort r = Build(12465);
    EXPECT_EQ(Sub(r), k.sub) << k.used << "/" << k.capability;
    EXPECT_EQ(Value(r.MainColor), k.main_color);
    EXPECT_EQ(Value(r.SubColor), 0x22);  // page mode
  }
  facts_.sort_mode = 9;
  EXPECT_EQ(Value(Build(12465).SubColor), 0);
}

TEST_F(ResultTextTest, BinGradingShowsTheBinAndItsColour) {
  _stCapacitySetting& c = Capacity();
  c.Type = 2;
  c.ShowBinLevel_MPed = 1;
  c.ShowOptimizeMode_MPed = 1;
  _stShowMsgToPort r = Build(12465);
  EXPECT_EQ(Sub(r), u"Bin3Spd");
  EXPECT_EQ(Value(r.MainColor), 0x123456);
  EXPECT_EQ(Value(r.SubColor), 0x123456);
  Put(c.BinName[2], u"AVeryLongBinName");
  EXPECT_EQ(Sub(Build(12465)), u"AVeryLong");  // cut to the 10-character field
  facts_.bin = 0;
  EXPECT_EQ(Sub(Build(12465)), u"Spd");
  facts_.bin = 21;
  EXPECT_EQ(Sub(Build(12465)), u"Spd");
  facts_.sub_text_override = u"OVR";
  EXPECT_EQ(Sub(Build(12465)), u"OVR");
}

TEST_F(ResultTextTest, NoticeResults) {
  struct Case {
    int action;
    std::uint32_t code;
    const char16_t* text;
  };
  for (const Case& k : {Case{2, 12465, u"Open Short Testing Done"},
                        Case{0, 12487, u"Erase Complete. Elapsed Time: 00:01:02"},
                        Case{0, 12501, u"Erase All+New+Erase All. Elapsed Time: 00:01:02"}}) {
    settings_->DIDeroOption.ActionItem = k.action;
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

TEST(FailureMessage, EveryCodeGivesAMessage) {
  EXPECT_EQ(FailureMessage(62514, UiLanguage::kEnglish), u"User stops");
  EXPECT_EQ(FailureMessage(62514, UiLanguage::kSimplifiedChinese), u"用户停止");
  EXPECT_EQ(FailureMessage(99999, UiLanguage::kEnglish), u"UFD_ERROR_CODE (99999)");
  EXPECT_EQ(FailureMessage(0, UiLanguage::kTraditionalChinese), u"UFD_ERROR_CODE (0)");
}

}  // namespace
}  // namespace qv::jobs
