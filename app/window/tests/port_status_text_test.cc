// Port status texts as tables against texts written out by hand: the six forms
// of each toggle state, the second layout's parts, "Card Mode Not Found", the
// topology form, the colour and sub-text rules and the sub text's cut.
#include "window/port_status_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "jobs/packed_text.h"
#include "shared/dev_info.h"

namespace qv::window {
namespace {

// Checks the status record shown for a port. A test takes the input from Blank and the settings
// from Settings, changes what its rows need, passes both with the English texts to
// BuildPortStatusRecord, and reads the packed fields back to compare them with literals. The
// extended flag selects the second layout, and swap_code turns on the colours and sub texts. Since
// the tests share these two starting points, changing a value there shifts many expected texts.
// Separate tests cover copying flash facts into the settings, choosing a layout and reading facts
// from a device record.
const resources::UiTextTable& En() { return resources::UiTexts(resources::UiLanguage::kEnglish); }

std::u16string Main(const _stShowMsgToPort& r) { return jobs::ReadPackedText(r.MainText, 260); }
// The bound is in UTF-16 units. The sub text itself holds at most nine, as the test of its cut
// shows.
std::u16string Sub(const _stShowMsgToPort& r) { return jobs::ReadPackedText(r.SubText, 10); }

// N is deduced from the array, so the write is bounded by the field's real length. A plain pointer
// would not compile here, which rules out a wrong length.
template <std::size_t N>
void Set(char16_t (&field)[N], std::u16string_view v) {
  jobs::WritePackedText(field, N, v);
}

// A recognised flash that has not been produced: swap_code keeps its default, so colours stay 0
// and the sub text empty until a test sets it. The capacity counts 512-byte sectors, 2048 to the
// megabyte, so 7813120 / 2048 = 3815.
PortStatusInput Blank() {
  PortStatusInput in;
  in.port = 5;
  in.facts.flash_name = u"TH58TEG8";
  in.facts.ce_count = 2;
  in.facts.capacity_sectors = 7813120ull;  // 3815 MB
  in.id = {0x98, 0xDE, 0x98, 0x92, 0x72, 0x57, 0x08};
  return in;
}

// The normal layout's N-Tog text of Blank() with `planes`.
std::u16string NormalText(int planes) {
  std::u16string t = u"TH58TEG8(N-Tog) Capacity:3815M\r\nID:98,DE,98,92,72,57,08 CE:2";
  // The count is turned into one character by adding it to the digit 0, so planes must lie between
  // 0 and 9. With 0 the bracket is left out altogether.
  if (planes != 0) t += u"(" + std::u16string(1, static_cast<char16_t>(u'0' + planes)) + u"P)";
  return t;
}

// The strings and colours all differ, so a result shows which setting was picked. Names count from
// 0 but bins from 1: bin 3 reads BinName[2]. What is not set here starts as zero, so the show
// flags are off until a test turns them on.
_stDIDeroSetting Settings() {
  _stDIDeroSetting s{};
  _stCapacitySetting& c = s.CapacitySetting;
  Set(c.BlockModeString, u"[B]");
  Set(c.PageModeString, u"[P]");
  Set(c.SectorModeString, u"[S]");
  Set(c.SpeedFirstString, u"SPD");
  Set(c.CapacityFirstString, u"CAP");
  Set(c.BinName[2], u"Bin3");
  c.BlockModeColor = 0x11;
  c.PageModeColor = 0x22;
  c.SectorModeColor = 0x33;
  c.SpeedFirstColor = 0x44;
  c.CapacityFirstColor = 0x55;
  return s;
}

// The twelve rows cross three layouts with both toggle states and with two planes or none. The
// layouts differ in their line breaks, and the compact one also puts the CE count beside the
// capacity, ahead of the ID.
TEST(PortStatusText, FirstLayoutForms) {
  struct Case {
    StatusLayout layout;
    bool toggle;
    int planes;
    const char16_t* text;
  };
  const Case cases[] = {
      {StatusLayout::kBoard32, true, 2,
       u"TH58TEG8\r\n(Tog) Capacity:3815M\r\nID:98,DE,98,92,72,57,08\r\nCE:2(2P)"},
      {StatusLayout::kCompact, true, 2,
       u"TH58TEG8(Tog)\r\n Capacity:3815M, CE:2(2P)\r\nID:98,DE,98,92,72,57,08"},
      {StatusLayout::kNormal, true, 2, u"TH58TEG8(Tog) Capacity:3815M\r\nID:98,DE,98,92,72,57,08 CE:2(2P)"},
      {StatusLayout::kBoard32, true, 0,
       u"TH58TEG8\r\n(Tog) Capacity:3815M\r\nID:98,DE,98,92,72,57,08\r\nCE:2"},
      {StatusLayout::kCompact, true, 0, u"TH58TEG8(Tog)\r\n Capacity:3815M, CE:2\r\nID:98,DE,98,92,72,57,08"},
      {StatusLayout::kNormal, true, 0, u"TH58TEG8(Tog) Capacity:3815M\r\nID:98,DE,98,92,72,57,08 CE:2"},
      {StatusLayout::kBoard32, false, 2,
       u"TH58TEG8\r\n(N-Tog) Capacity:3815M\r\nID:98,DE,98,92,72,57,08\r\nCE:2(2P)"},
      {StatusLayout::kCompact, false, 2,
       u"TH58TEG8(N-Tog)\r\n Capacity:3815M, CE:2(2P)\r\nID:98,DE,98,92,72,57,08"},
      {StatusLayout::kNormal, false, 2,
       u"TH58TEG8(N-Tog) Capacity:3815M\r\nID:98,DE,98,92,72,57,08 CE:2(2P)"},
      {StatusLayout::kBoard32, false, 0,
       u"TH58TEG8\r\n(N-Tog) Capacity:3815M\r\nID:98,DE,98,92,72,57,08\r\nCE:2"},
      {StatusLayout::kCompact, false, 0,
       u"TH58TEG8(N-Tog)\r\n Capacity:3815M, CE:2\r\nID:98,DE,98,92,72,57,08"},
      {StatusLayout::kNormal, false, 0, u"TH58TEG8(N-Tog) Capacity:3815M\r\nID:98,DE,98,92,72,57,08 CE:2"},
  };
  for (const Case& c : cases) {
    PortStatusInput in = Blank();
    in.layout = c.layout;
    in.facts.toggle = c.toggle;
    in.facts.planes = c.planes;
    _stShowMsgToPort r = BuildPortStatusRecord(in, Settings(), En());
    EXPECT_EQ(Main(r), c.text) << static_cast<int>(c.layout) << c.toggle << c.planes;
    EXPECT_EQ(r.Port, 5);
    // EXPECT_EQ takes its arguments by reference. The unary plus hands it a temporary copy instead
    // of the record's field, and promotes a byte to int so that a failure prints a number and not
    // a character.
    EXPECT_EQ(+r.MainColor, 0);
    EXPECT_EQ(+r.SubColor, 0);
    EXPECT_EQ(Sub(r), u"");
    EXPECT_EQ(+r.MainLayout, 1);
    EXPECT_EQ(+r.SubLayout, 0);
    EXPECT_EQ(+r.StatusCode, 0);
  }
}

// This layout writes DDR or SDR where the first writes Tog or N-Tog. Its compact form moves the ID
// to the second line and joins the CE count and the capacity without a separator, so the missing
// space in the literals is intended.
TEST(PortStatusText, SecondLayoutForms) {
  struct Case {
    StatusLayout layout;
    bool toggle;
    int planes;
    const char16_t* text;
  };
  const Case cases[] = {
      {StatusLayout::kBoard32, true, 2,
       u"TH58TEG8\r\n(DDR) Capacity:3815M\r\nID:98,DE,98,92,72,57,08\r\nCE:2(2P)"},
      {StatusLayout::kCompact, true, 2, u"TH58TEG8(DDR)\r\nID:98,DE,98,92,72,57,08\r\nCE:2(2P)Capacity:3815M"},
      {StatusLayout::kNormal, true, 2, u"TH58TEG8(DDR) Capacity:3815M\r\nID:98,DE,98,92,72,57,08 CE:2(2P)"},
      {StatusLayout::kBoard32, false, 0,
       u"TH58TEG8\r\n(SDR) Capacity:3815M\r\nID:98,DE,98,92,72,57,08\r\nCE:2"},
      {StatusLayout::kCompact, false, 0, u"TH58TEG8(SDR)\r\nID:98,DE,98,92,72,57,08\r\nCE:2Capacity:3815M"},
      {StatusLayout::kNormal, false, 0, u"TH58TEG8(SDR) Capacity:3815M\r\nID:98,DE,98,92,72,57,08 CE:2"},
  };
  for (const Case& c : cases) {
    PortStatusInput in = Blank();
    in.layout = c.layout;
    in.facts.extended = true;
    in.facts.toggle = c.toggle;
    in.facts.planes = c.planes;
    // The two values differ so that swapped main and sub backgrounds would fail.
    in.facts.main_background = 1;
    in.facts.sub_background = 2;
    _stShowMsgToPort r = BuildPortStatusRecord(in, Settings(), En());
    EXPECT_EQ(Main(r), c.text) << static_cast<int>(c.layout) << c.toggle << c.planes;
    EXPECT_EQ(+r.MainBackground, 1);
    EXPECT_EQ(+r.SubBackground, 2);
  }
}

// An empty flash name outranks the other facts. Even with swap_code set and a grade text present,
// both layouts give main colour 255, sub colour 0 and no sub text.
TEST(PortStatusText, NotFoundAndTopology) {
  PortStatusInput in = Blank();
  in.facts.flash_name.clear();
  in.facts.ce_count = 1;
  for (bool extended : {false, true}) {
    in.facts.extended = extended;
    in.facts.swap_code = true;
    in.facts.grade_text = u"G1";
    _stShowMsgToPort r = BuildPortStatusRecord(in, Settings(), En());
    EXPECT_EQ(Main(r), u"Card Mode Not Found\r\nID:98,DE,98,92,72,57,08 CE:1") << extended;
    EXPECT_EQ(+r.MainColor, 255);
    EXPECT_EQ(+r.SubColor, 0);
    EXPECT_EQ(Sub(r), u"");
  }
  // Showing every storage device: the topology form, even with a flash name
  // and the extended flag.
  in = Blank();
  in.show_all = true;
  in.facts.extended = true;
  in.topology = u"1-2-3";
  _stShowMsgToPort r = BuildPortStatusRecord(in, Settings(), En());
  EXPECT_EQ(Main(r), u"Topology:\r\n1-2-3");
  EXPECT_EQ(+r.MainColor, 255);
  EXPECT_EQ(Sub(r), u"");
}

// Each rule byte picks the source of one colour. Rule 0 gives the bin colour for type 2, and for
// type 1 a fixed main colour with sub colour 0. Rule 1 follows the sort mode, rule 2 the choice
// between speed and capacity, and the other values tried give 0. The show flags control the texts
// independently: the row with bin name and optimise takes its sub colour 0x33 from sort mode 2,
// while its sub text joins Bin3 and SPD.
TEST(PortStatusText, ProducedColoursAndSubTexts) {
  // Rows are filled by position and neighbouring members share a type, so two swapped numbers
  // still compile. Keep this order in step with the table.
  struct Case {
    const char* name;
    BYTE type, main_rule, sub_rule;
    int planes, limit, sort_mode;
    int show_sort, show_opt, show_bin;
    std::int32_t main_color, sub_color;
    const char16_t* suffix;
    const char16_t* sub;
  };
  // In this layout speed comes first if the planes equal the limit and there is more than one: 2
  // of 2 gives SPD, while 1 of 1 and 4 of 2 give CAP.
  const Case cases[] = {
      {"rule 0, bins", 2, 0, 0, 1, 2, 0, 0, 0, 0, 0xABCDEF, 0xABCDEF, u"", u""},
      {"rule 0, no bins", 1, 0, 0, 1, 2, 0, 0, 0, 0, 0xFF9000, 0, u"", u""},
      {"rule 1 by sort mode", 1, 1, 1, 1, 2, 1, 1, 0, 0, 0x22, 0x22, u"[P]", u""},
      {"rule 1, other sort mode", 1, 1, 1, 1, 2, 7, 1, 0, 0, 0, 0, u"", u""},
      {"rule 2, equal at 2: speed", 1, 2, 2, 2, 2, 0, 0, 1, 0, 0x44, 0x44, u"", u"SPD"},
      {"rule 2, equal at 1: capacity", 1, 2, 2, 1, 1, 0, 0, 1, 0, 0x55, 0x55, u"", u"CAP"},
      {"rule 2, above the limit", 1, 2, 2, 4, 2, 0, 0, 1, 0, 0x55, 0x55, u"", u"CAP"},
      {"other rule", 1, 3, 9, 2, 2, 0, 0, 0, 0, 0, 0, u"", u""},
      {"bin name and optimise", 2, 0, 1, 2, 2, 2, 1, 1, 1, 0xABCDEF, 0x33, u"[S]", u"Bin3SPD"},
      {"bin name without bins", 1, 0, 0, 2, 2, 0, 0, 0, 1, 0xFF9000, 0, u"", u""},
  };
  for (const Case& c : cases) {
    _stDIDeroSetting s = Settings();
    _stCapacitySetting& cap = s.CapacitySetting;
    cap.Type = c.type;
    cap.MainStatusTextColor_Detech = c.main_rule;
    cap.SubStatusTextColor_Detech = c.sub_rule;
    cap.ShowSortMode_Detech = c.show_sort;
    cap.ShowOptimizeMode_Detech = c.show_opt;
    cap.ShowBinLevel_Detech = c.show_bin;
    PortStatusInput in = Blank();
    in.facts.swap_code = true;
    in.facts.planes = c.planes;
    in.facts.plane_limit = c.limit;
    in.facts.sort_mode = c.sort_mode;
    // Bin and bin colour are set for every row, so the type 1 rows prove that they are ignored
    // there, even with the bin name switched on.
    in.facts.bin = 3;
    in.facts.bin_color = 0xABCDEF;
    in.facts.slc = true;  // the first layout has no "(SLC)" rule
    _stShowMsgToPort r = BuildPortStatusRecord(in, s, En());
    const std::u16string base = NormalText(c.planes);
    EXPECT_EQ(Main(r), base + c.suffix) << c.name;
    EXPECT_EQ(+r.MainColor, c.main_color) << c.name;
    EXPECT_EQ(+r.SubColor, c.sub_color) << c.name;
    EXPECT_EQ(Sub(r), c.sub) << c.name;
  }
}

// Main rule 2 ties the main colour to the choice between speed and capacity. Two planes under a
// limit of 4 still count as speed first here, whereas the first layout compares the planes with
// the limit. In the SLC row the suffix is (SLC) alone although the sort mode is switched on. The
// grade text replaces CAP in the sub text but leaves the capacity colour 0x55 in place.
TEST(PortStatusText, SecondLayoutRules) {
  struct Case {
    const char* name;
    int planes, limit;
    bool slc;
    const char16_t* grade;
    const char16_t* suffix;
    const char16_t* sub;
    std::int32_t main_color;
  };
  // Speed first from two planes on, whatever the limit; "(SLC)" before the
  // sort mode; the grade text over the computed sub text.
  const Case cases[] = {
      {"two planes below the limit", 2, 4, false, u"", u"[B]", u"SPD", 0x44},
      {"one plane", 1, 1, false, u"", u"[B]", u"CAP", 0x55},
      {"SLC", 2, 2, true, u"", u"(SLC)", u"SPD", 0x44},
      {"grade text", 1, 2, false, u"A+", u"[B]", u"A+", 0x55},
  };
  for (const Case& c : cases) {
    _stDIDeroSetting s = Settings();
    s.CapacitySetting.MainStatusTextColor_Detech = 2;
    s.CapacitySetting.ShowSortMode_Detech = 1;
    s.CapacitySetting.ShowOptimizeMode_Detech = 1;
    PortStatusInput in = Blank();
    in.facts.extended = true;
    in.facts.swap_code = true;
    in.facts.planes = c.planes;
    in.facts.plane_limit = c.limit;
    in.facts.slc = c.slc;
    in.facts.grade_text = c.grade;
    _stShowMsgToPort r = BuildPortStatusRecord(in, s, En());
    std::u16string ce = c.planes ? u"CE:2(" + std::u16string(1, static_cast<char16_t>(u'0' + c.planes)) + u"P)"
                                 : u"CE:2";
    EXPECT_EQ(Main(r), u"TH58TEG8(SDR) Capacity:3815M\r\nID:98,DE,98,92,72,57,08 " + ce + c.suffix) << c.name;
    EXPECT_EQ(Sub(r), c.sub) << c.name;
    EXPECT_EQ(+r.MainColor, c.main_color) << c.name;
  }
  // Not produced: no colours and the grade text dropped.
  PortStatusInput in = Blank();
  in.facts.extended = true;
  in.facts.grade_text = u"A+";
  _stShowMsgToPort r = BuildPortStatusRecord(in, Settings(), En());
  EXPECT_EQ(Sub(r), u"");
  EXPECT_EQ(+r.MainColor, 0);
}

// One plane under a limit of 2 selects the capacity string. Of Capacity First the first nine units
// remain, and the ninth is the space, so the expected text ends in a blank that must not be
// trimmed.
TEST(PortStatusText, SubTextCutToNineUnitsAtAWholeCharacter) {
  _stDIDeroSetting s = Settings();
  s.CapacitySetting.ShowOptimizeMode_Detech = 1;
  Set(s.CapacitySetting.CapacityFirstString, u"Capacity First");
  PortStatusInput in = Blank();
  in.facts.swap_code = true;
  in.facts.planes = 1;
  in.facts.plane_limit = 2;
  EXPECT_EQ(Sub(BuildPortStatusRecord(in, s, En())), u"Capacity ");
  // A character outside the basic plane that would straddle the cut is left out whole.
  Set(s.CapacitySetting.CapacityFirstString, u"12345678\U0001F600");
  // The last character is a surrogate pair in units 9 and 10. A plain cut at nine would keep half
  // of it, so the text stops at eight.
  EXPECT_EQ(Sub(BuildPortStatusRecord(in, s, En())), u"12345678");
  // Seven units and a pair make exactly nine, so nothing is dropped: the limit is inclusive.
  EXPECT_EQ(CutAtCharacter(u"1234567\U0001F600", 9), u"1234567\U0001F600");
  EXPECT_EQ(CutAtCharacter(u"abc", 9), u"abc");
}

// The calls share one settings object and one set of facts, so their order matters. The interface
// starts at 9, a value the facts never hold, which shows whether a call wrote it.
TEST(PortStatusText, FlashCopiedIntoSettings) {
  _stDIDeroSetting s{};
  s.FlashSetting.FlashInterface = 9;
  jobs::DeviceFacts f;
  CopyFlashIntoSettings(f, s);  // no name: nothing
  EXPECT_EQ(s.FlashSetting.FlashTypeName[0], 0);
  EXPECT_EQ(s.FlashSetting.FlashInterface, 9);
  f.flash_name = u"TH58TEG8";
  f.flash_interface = 1;
  // ForceFlash protects the interface but not the name: this call copies the name and leaves 9 in
  // place. Once the flag is cleared, the same call writes 1.
  s.FlashSetting.ForceFlash = 1;
  CopyFlashIntoSettings(f, s);
  EXPECT_EQ(jobs::ReadPackedText(s.FlashSetting.FlashTypeName, 64), u"TH58TEG8");
  EXPECT_EQ(s.FlashSetting.FlashInterface, 9);
  s.FlashSetting.ForceFlash = 0;
  CopyFlashIntoSettings(f, s);
  EXPECT_EQ(s.FlashSetting.FlashInterface, 1);
}

TEST(PortStatusText, LayoutChoice) {
  // A first argument of 1 outranks the second one, which is true here as well and would otherwise
  // give the compact layout.
  EXPECT_EQ(StatusLayoutFor(1, true), StatusLayout::kBoard32);
  EXPECT_EQ(StatusLayoutFor(0, true), StatusLayout::kCompact);
  EXPECT_EQ(StatusLayoutFor(0, false), StatusLayout::kNormal);
}

// Fills a device record field by field and checks which fact each one feeds, since the names on
// the two sides often differ: the flash type code becomes the interface, and the stored tool tag
// the MP version.
TEST(DeviceFacts, ReadFromTheRecordByRole) {
  auto info = std::make_unique<_stDevInfo>();
  // Fields that are not set below must read as zero, because the checks that extended and llf are
  // false rest on it.
  std::memset(info.get(), 0, sizeof *info);
  info->bSwapCode = 1;
  info->bCECount = 4;
  info->bBinLevel = 3;
  info->bFlashTypeCode = 2;
  // The planes in use become the plane count and the flash's own planes the limit. Values 2 and 4
  // keep the two from being confused.
  info->bPlanesInUse = 2;
  info->bFlashPlanes = 4;
  info->qwTotalCapacity = 4096;
  info->wBlocks = 2048;
  info->nToggleFlag = 1;
  // Unequal indexes make the check fail if the rows and columns of the ID table were exchanged.
  info->bCEID[7][5] = 0xAB;
  // The six texts all differ, so a fact read from a neighbouring text field would fail its
  // comparison.
  jobs::WritePackedText(info->szPartNumber, 260, u"NAME");
  jobs::WritePackedText(info->szStoredBinFile, 260, u"ISP");
  jobs::WritePackedText(info->szStoredToolTag, 260, u"MPV");
  jobs::WritePackedText(info->szStoredVersion, 260, u"EXE");
  jobs::WritePackedText(info->szStoredMPTime, 260, u"DATE");
  jobs::WritePackedText(info->szFirmware, 260, u"FW");
  jobs::DeviceFacts f = jobs::DeviceFactsOf(*info);
  EXPECT_TRUE(f.swap_code);
  EXPECT_TRUE(f.toggle);
  EXPECT_FALSE(f.extended);
  EXPECT_EQ(f.ce_count, 4);
  EXPECT_EQ(f.bin, 3);
  EXPECT_EQ(f.flash_interface, 2);
  EXPECT_EQ(f.planes, 2);
  EXPECT_EQ(f.plane_limit, 4);
  EXPECT_EQ(f.capacity_sectors, 4096u);
  EXPECT_EQ(f.total_blocks, 2048);
  EXPECT_EQ(f.flash_id[7][5], 0xAB);
  EXPECT_EQ(f.flash_name, u"NAME");
  EXPECT_EQ(f.isp_version, u"ISP");
  EXPECT_EQ(f.mp_version, u"MPV");
  EXPECT_EQ(f.mp_program_version, u"EXE");
  EXPECT_EQ(f.mp_date, u"DATE");
  EXPECT_EQ(f.firmware, u"FW");
  EXPECT_FALSE(f.llf);
}

}  // namespace
}  // namespace qv::window
