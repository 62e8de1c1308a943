// The engine-driven form of the result record, written out by hand: the
// interface mode with the size, planes and the SLC mark on the first line,
// speed first above one plane and the two background selects.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jobs/packed_text.h"
#include "jobs/result_text.h"
#include "settings/didero_setting.h"
#include "settings/settings_file.h"
#include "shared/dev_info.h"
#include "shared/show_msg_to_port.h"

namespace qv::jobs {
namespace {

// Takes its argument by value, so a test assertion gets a copy. The record's fields sit at
// unaligned offsets (the first colour starts at byte 1), and the assertion macros would otherwise
// bind a reference straight to such a field.
template <typename T>
T Value(T v) {
  return v;
}

// N is deduced from the field, so the length passed on is that array's own count of UTF-16 units
// and follows a change of the field's size.
template <std::size_t N>
void Put(char16_t (&field)[N], std::u16string_view text) {
  WritePackedText(field, N, text);
}

// Each test starts from the same drive and settings with the optional parts off, except the
// DDR/SDR mark, and switches on what it examines.
class EngineResultText : public ::testing::Test {
 protected:
  EngineResultText() : settings_(std::make_unique<_stDIDeroSetting>(settings::DefaultSettings())) {
    _stCapacitySetting& c = settings_->CapacitySetting;
    c.Type = 0;
    c.ShowMPTime_MPed = c.ShowBadBlockNumber_MPed = c.ShowSerialNumber_MPed = 0;
    c.ShowToggle_MPed = 1;
    c.ShowSortMode_MPed = c.ShowBinLevel_MPed = c.ShowOptimizeMode_MPed = 0;
    c.MainStatusTextColor_MPed = c.SubStatusTextColor_MPed = 0;
    // Five distinct labels, so the built text shows which one was chosen; with bSortMode 1 it is
    // "Pg".
    Put(c.BlockModeString, u"Blk");
    Put(c.PageModeString, u"Pg");
    Put(c.SectorModeString, u"Sec");
    Put(c.SpeedFirstString, u"Spd");
    Put(c.CapacityFirstString, u"Cap");
    settings_->DIDeroOption.ActionItem = 0;
    // Must come before the assignments below, which it would wipe.
    std::memset(info_.get(), 0, sizeof(_stDevInfo));
    // In 512-byte sectors: 31,457,280 / 2,048 = 15,360, the "15360M" of the expected texts.
    info_->qwTotalCapacity = 31457280;
    info_->bPlanesInUse = 2;
    info_->bFlashPlanes = 4;
    info_->bSortMode = 1;
    info_->wBadBlocks = 5;
    info_->wBlocks = 1024;
    Put(info_->szSerialNumber, u"SN1");
    Put(info_->szMPTime, u"00:01:02");
  }
  _stShowMsgToPort Build() {
    _stShowMsgToPort out;
    // The tests compare the whole record, so a byte the builder leaves alone has to be zero and
    // not stack content.
    std::memset(&out, 0, sizeof(out));
    BuildResultRecord(12465, 6, *settings_, EngineResultFactsOf(*info_), resources::UiLanguage::kEnglish,
                      out);
    return out;
  }
  static std::u16string Main(const _stShowMsgToPort& r) {
    return ReadPackedText(r.MainText, sizeof(r.MainText) / sizeof(char16_t));
  }
  // The record as the bytes it is sent as: port 6, green, the main text, layout
  // 1, an empty sub text, sub colour and layout 0, the backgrounds, 12465.
  static std::vector<std::uint8_t> Expected(std::u16string_view main, std::int32_t sub_back,
                                            std::int32_t main_back) {
    // Whatever is not set below is expected to be zero, including the main text after its last
    // character.
    std::vector<std::uint8_t> b(sizeof(_stShowMsgToPort), 0);
    b[0] = 6;
    b[1] = 0x00, b[2] = 0xBF;  // 0xBF00
    // UTF-16 units, low byte first, from offset 5. There is no bounds check: a text over 260 units
    // would run into the layout field.
    for (std::size_t i = 0; i < main.size(); ++i) {
      b[5 + 2 * i] = static_cast<std::uint8_t>(main[i] & 0xFF);
      b[6 + 2 * i] = static_cast<std::uint8_t>(main[i] >> 8);
    }
    const std::size_t layout = 5 + 520;
    b[layout] = 1;
    // Only the low byte is written, which suffices for the selects 0 and 1.
    b[557] = static_cast<std::uint8_t>(sub_back);
    b[561] = static_cast<std::uint8_t>(main_back);
    // 12465 is 0x30B1, so the bytes are 0xB1, then 0x30.
    b[565] = 12465 & 0xFF, b[566] = 12465 >> 8;
    return b;
  }
  static std::vector<std::uint8_t> Bytes(const _stShowMsgToPort& r) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
    return {p, p + sizeof(r)};
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<_stDevInfo> info_ = std::make_unique<_stDevInfo>();
};

// The time changes the line break too: without it the mode follows the size on the first line,
// with it the mode moves down beside the planes. "(2P)" is the planes in use, not the flash's
// four.
TEST_F(EngineResultText, DdrSdrAndSlcWithAndWithoutTheTime) {
  struct Case {
    int ddr;
    int slc;
    int timed;
    const char16_t* main;
  };
  const Case cases[] = {
      {1, 0, 0, u"15360M(DDR)\r\n(2P)\r\n"},
      {0, 0, 0, u"15360M(SDR)\r\n(2P)\r\n"},
      {1, 1, 0, u"15360M(DDR)\r\n(2P)(SLC)\r\n"},
      {1, 0, 1, u"Time: 00:01:02: 15360M\r\n(DDR)(2P)\r\n"},
      {0, 1, 1, u"Time: 00:01:02: 15360M\r\n(SDR)(2P)(SLC)\r\n"},
  };
  for (const Case& c : cases) {
    // Names the failing case by its three digits, such as "101" for DDR, no SLC, timed. The
    // leading std::string makes each + append a character instead of adding numbers.
    SCOPED_TRACE(std::string(1, static_cast<char>('0' + c.ddr)) + char('0' + c.slc) +
                 char('0' + c.timed));
    info_->nToggleFlag = c.ddr;
    info_->bSLCFlag = static_cast<std::uint8_t>(c.slc);
    settings_->CapacitySetting.ShowMPTime_MPed = c.timed;
    EXPECT_EQ(Bytes(Build()), Expected(c.main, 0, 0));
  }
}

TEST_F(EngineResultText, SortModeUnlessSlcThenBadBlocksAndSerial) {
  _stCapacitySetting& c = settings_->CapacitySetting;
  c.ShowSortMode_MPed = c.ShowBadBlockNumber_MPed = c.ShowSerialNumber_MPed = 1;
  c.ShowToggle_MPed = 0;
  EXPECT_EQ(Main(Build()), u"15360M(2P)Pg\r\nBad Block: 5/1024Serial: SN1");
  // Only this flag changes between the two builds, so the SLC mark is shown to replace the sort
  // mode's label. The serial follows the block counts without a separator.
  info_->bSLCFlag = 1;
  EXPECT_EQ(Main(Build()), u"15360M(2P)(SLC)\r\nBad Block: 5/1024Serial: SN1");
}

TEST_F(EngineResultText, SpeedFirstAboveOnePlaneAndTheBackgroundSelects) {
  _stCapacitySetting& c = settings_->CapacitySetting;
  c.ShowOptimizeMode_MPed = 1;
  c.ShowToggle_MPed = 0;
  struct Case {
    std::uint8_t used, capability;
    const char16_t* sub;
  };
  // Two planes used of four already give the speed label, so full use of the flash's planes is not
  // required.
  for (const Case& k : {Case{2, 4, u"Spd"}, Case{1, 1, u"Cap"}, Case{4, 4, u"Spd"}}) {
    info_->bPlanesInUse = k.used;
    info_->bFlashPlanes = k.capability;
    const _stShowMsgToPort r = Build();
    EXPECT_EQ(ReadPackedText(r.SubText, 10), k.sub);
  }
  // The selects are set to opposite values and then exchanged, so a builder that swapped the two
  // fields would fail.
  info_->bSubBackground = 1;
  info_->bMainBackground = 0;
  _stShowMsgToPort r = Build();
  EXPECT_EQ(Value(r.SubBackground), 1);
  EXPECT_EQ(Value(r.MainBackground), 0);
  info_->bSubBackground = 0;
  info_->bMainBackground = 1;
  r = Build();
  EXPECT_EQ(Value(r.SubBackground), 0);
  EXPECT_EQ(Value(r.MainBackground), 1);
}

}  // namespace
}  // namespace qv::jobs
