// The "Current Setting" captions, the window title and the remote link's
// decision, from settings records the way the setting pages leave them.
#include "window/setting_captions.h"

#include <gtest/gtest.h>

#include <functional>

#include "settings/settings_file.h"

namespace qv::window {
namespace {

const resources::UiTextTable& English() { return resources::UiTexts(resources::UiLanguage::kEnglish); }

// One row: `set` changes a default record, then the caption at index `caption` is compared with
// `want`. The indexes run partition, optimize, capacity, scan mode, serial number, scan level.
// Values without a text of their own expect the bare label, including its trailing space.
struct CaptionCase {
  const char* name;
  std::function<void(_stDIDeroSetting&)> set;
  int caption;  // 0..5 for 1312..1317
  std::u16string want;
};

TEST(SettingCaptions, EachCaptionByItsCases) {
  const CaptionCase cases[] = {
      {"partition 3", [](auto& r) { r.PartitionSetting.PartitionType = 3; }, 0, u"Partition : Public + Security"},
      {"partition 7", [](auto& r) { r.PartitionSetting.PartitionType = 7; }, 0,
       u"Partition : CD-ROM + Public + Security"},
      {"partition 8", [](auto& r) { r.PartitionSetting.PartitionType = 8; }, 0, u"Partition : "},
      {"partition -1", [](auto& r) { r.PartitionSetting.PartitionType = -1; }, 0, u"Partition : "},
      {"optimize 0", [](auto& r) { r.FlashSetting.OptimizeType = 0; }, 1, u"Optimize : Speed Optimize"},
      {"optimize 2", [](auto& r) { r.FlashSetting.OptimizeType = 2; }, 1, u"Optimize : LLF Set Optimize"},
      {"optimize 3", [](auto& r) { r.FlashSetting.OptimizeType = 3; }, 1, u"Optimize : Speed + SLC Mode Optimize"},
      {"optimize 4", [](auto& r) { r.FlashSetting.OptimizeType = 4; }, 1, u"Optimize : "},
      {"capacity auto", [](auto& r) { r.CapacitySetting.Type = 0; }, 2, u"Capacity : Auto Check"},
      {"capacity dynamic",
       [](auto& r) {
         // The reserve appears as a plain number in brackets, without a unit.
         r.CapacitySetting.Type = 1;
         r.CapacitySetting.ExtraReserve = 7;
       },
       2, u"Capacity : Dynamic Set (7)"},
      {"capacity bin", [](auto& r) { r.CapacitySetting.Type = 2; }, 2, u"Capacity : Bin"},
      {"capacity fixed",
       [](auto& r) {
         // Both limits are printed in MB exactly as stored, with no conversion.
         r.CapacitySetting.Type = 3;
         r.CapacitySetting.Min = 1000;
         r.CapacitySetting.Max = 2000;
       },
       2, u"Capacity : Fix Capacity (1000MB ~ 2000MB)"},
      {"capacity percent",
       [](auto& r) {
         // For type 4 the percentage comes from BadBlock, not from Min or Max.
         r.CapacitySetting.Type = 4;
         r.CapacitySetting.BadBlock = 5;
       },
       2, u"Capacity : Percent (5%)"},
      {"capacity 5", [](auto& r) { r.CapacitySetting.Type = 5; }, 2, u"Capacity : "},
      {"scan mode 0", [](auto& r) { r.FlashSetting.ScanMode = 0; }, 3, u"Scan Mode : High Level Format"},
      {"llf 0 quick",
       [](auto& r) {
         // FastScan 0x11 adds "(Quick Sort)" to the LLFCheck 0 text. The LLFCheck 2 row below uses
         // 0x0F, which does not count as quick.
         r.FlashSetting.ScanMode = 1;
         r.FlashSetting.LLFCheck = 0;
         r.FlashSetting.FastScan = 0x11;
       },
       3, u"Scan Mode : Natural Check(Quick Sort)"},
      {"llf 1 ignores quick",
       [](auto& r) {
         // FastScan is nonzero here as well, but the LLFCheck 1 text has no quick form, so no
         // suffix may appear.
         r.FlashSetting.ScanMode = 1;
         r.FlashSetting.LLFCheck = 1;
         r.FlashSetting.FastScan = 0x10;
       },
       3, u"Scan Mode : Force Half Cap Check"},
      {"llf 2 not quick",
       [](auto& r) {
         // 0x0F is the highest value whose upper four bits are clear, so it shows that a nonzero
         // FastScan alone is not enough for the quick suffix.
         r.FlashSetting.ScanMode = 1;
         r.FlashSetting.LLFCheck = 2;
         r.FlashSetting.FastScan = 0x0F;
       },
       3, u"Scan Mode : Half Cap(Default)"},
      {"llf 3",
       [](auto& r) {
         // LLFCheck 3 has no text, so only the label remains, although the scan mode itself is a
         // valid one.
         r.FlashSetting.ScanMode = 1;
         r.FlashSetting.LLFCheck = 3;
       },
       3, u"Scan Mode : "},
      {"scan mode 2", [](auto& r) { r.FlashSetting.ScanMode = 2; }, 3, u"Scan Mode : "},
      {"sn random", [](auto& r) { r.ProductInfo.SNType = 0; }, 4, u"SN : Random Set"},
      {"sn increase", [](auto& r) { r.ProductInfo.SNType = 2; }, 4, u"SN : Increase"},
      {"sn keep", [](auto& r) { r.ProductInfo.SNType = 3; }, 4, u"SN : Don't Modify"},
      {"sn ruk", [](auto& r) { r.ProductInfo.SNType = 4; }, 4, u"SN : "},
      {"sn none", [](auto& r) { r.ProductInfo.SNType = 6; }, 4, u"SN : No Serial"},
      {"level full scan 3 default",
       [](auto& r) {
         // ScanLevel counts from zero while the text counts from one, so 2 reads "Full Scan 3".
         // ECC 0 means no fixed value and prints as "Default".
         r.FlashSetting.ScanMode = 1;
         r.FlashSetting.ScanLevel = 2;
         r.FlashSetting.ECC = 0;
       },
       5, u"Scan Level : Full Scan 3 (ECC = Default)"},
      {"level full scan 1 ecc",
       [](auto& r) {
         // A nonzero ECC is stored one higher than it is shown, which leaves 0 free for the
         // default: 9 prints as 8. This form also has no spaces around the equals sign.
         r.FlashSetting.ScanMode = 1;
         r.FlashSetting.ScanLevel = 0;
         r.FlashSetting.ECC = 9;
       },
       5, u"Scan Level : Full Scan 1 (ECC=8)"},
      {"level 4 in scan mode 1",
       [](auto& r) {
         // Level 4 has no text in scan mode 1. Scan mode 0 reads its levels from a longer list, as
         // the rows below show, so the mode has to be looked at before the level.
         r.FlashSetting.ScanMode = 1;
         r.FlashSetting.ScanLevel = 4;
       },
       5, u"Scan Level : "},
      {"level of LLF optimize",
       [](auto& r) {
         // With scan mode 0 the level has to be read together with OptimizeType, which is why
         // these rows set all three fields.
         r.FlashSetting.ScanMode = 0;
         r.FlashSetting.OptimizeType = 2;
         r.FlashSetting.ScanLevel = 5;
       },
       5, u"Scan Level : NewMP Or ReMP"},
      {"level erase all",
       [](auto& r) {
         r.FlashSetting.ScanMode = 0;
         r.FlashSetting.OptimizeType = 0;
         r.FlashSetting.ScanLevel = 3;
       },
       5, u"Scan Level : Erase All"},
      {"level 6",
       [](auto& r) {
         // Level 6 is the highest one with a text in this mode; the next row takes 7 and gets the
         // bare label.
         r.FlashSetting.ScanMode = 0;
         r.FlashSetting.OptimizeType = 1;
         r.FlashSetting.ScanLevel = 6;
       },
       5, u"Scan Level : NewMP + Erase(Mark FDB)"},
      {"level 7",
       [](auto& r) {
         r.FlashSetting.ScanMode = 0;
         r.FlashSetting.OptimizeType = 1;
         r.FlashSetting.ScanLevel = 7;
       },
       5, u"Scan Level : "},
      {"level of scan mode 2", [](auto& r) { r.FlashSetting.ScanMode = 2; }, 5, u"Scan Level : "},
  };
  for (const CaptionCase& c : cases) {
    // Each row starts again from the defaults, so a field changed by one row cannot leak into the
    // next.
    _stDIDeroSetting r = settings::DefaultSettings();
    // Set before the row's own change. Vendor 0 keeps label and value on one line, the form all
    // the expected texts above use; vendor 1 would put a line break between them.
    r.DIDeroOption.VendorIndex = 0;
    c.set(r);
    // All six captions are built every time, but only the one the row names is compared, so a row
    // need not care what its change does to the others.
    EXPECT_EQ(BuildSettingCaptions(r, English())[c.caption], c.want) << c.name;
  }
}

TEST(SettingCaptions, ValuesStandOnASecondLineOnlyOnThe32PortBoard) {
  _stDIDeroSetting r = settings::DefaultSettings();
  r.PartitionSetting.PartitionType = 0;
  r.FlashSetting.OptimizeType = 1;
  r.CapacitySetting.Type = 3;
  r.CapacitySetting.Min = 1000;
  r.CapacitySetting.Max = 2000;
  r.FlashSetting.ScanMode = 1;
  r.FlashSetting.LLFCheck = 1;
  r.FlashSetting.ScanLevel = 2;
  r.FlashSetting.ECC = 0;
  r.ProductInfo.SNType = 1;
  // Vendor index 1 selects the two-line form; everything else in the record stays the same for the
  // one-line comparison further down.
  r.DIDeroOption.VendorIndex = 1;
  const std::array<std::u16string, 6> want32 = {
      u"Partition : \nPublic",           u"Optimize : \nCapacity Optimize",
      u"Capacity : \nFix Capacity (1000MB ~ 2000MB)", u"Scan Mode : \nForce Half Cap Check",
      u"SN : \nFix Set",                 u"Scan Level : \nFull Scan 3 (ECC = Default)"};
  EXPECT_EQ(BuildSettingCaptions(r, English()), want32);
  // Takes neighbours on both sides of 1 as well as larger values, so a test such as "nonzero" or
  // "at least 1" in the builder would fail here.
  for (int vendor : {0, 2, 3, 7}) {
    r.DIDeroOption.VendorIndex = static_cast<BYTE>(vendor);
    std::array<std::u16string, 6> got = BuildSettingCaptions(r, English());
    for (int i = 0; i < 6; ++i) {
      std::u16string one_line = want32[i];
      // The one-line text is the two-line one without its line break: "SN : \nFix Set" becomes "SN
      // : Fix Set", the space before the break staying. Each expected text must contain a break,
      // because erase throws when find returns npos.
      one_line.erase(one_line.find(u'\n'), 1);
      EXPECT_EQ(got[i], one_line) << "vendor " << vendor << " caption " << i;
    }
  }
}

TEST(SettingCaptions, CaptionsFollowTheUiLanguage) {
  _stDIDeroSetting r = settings::DefaultSettings();
  r.DIDeroOption.VendorIndex = 0;
  const resources::UiTextTable& t = resources::UiTexts(resources::UiLanguage::kTraditionalChinese);
  r.PartitionSetting.PartitionType = 1;
  // The expectation is put together from the same table, label entry 25 followed by value entry
  // 33, so it holds whatever the translated wording is.
  EXPECT_EQ(BuildSettingCaptions(r, t)[0], std::u16string(t[25]) + t[33]);
}

TEST(ChangeOptimize, SetByTheScanModeCaptionOnlyUnderItsTwoConditions) {
  // One row: the three settings and the bin flag that decide, then the value ChangeOptimize must
  // have afterwards. Scan mode 1 is needed in both setting cases; optimize 3 is then enough alone,
  // while optimize 1 also needs capacity type 2 and a flag.
  struct Case {
    int scan_mode, optimize, capacity_type;
    bool bin_flag;
    int want;
  } cases[] = {
      {1, 3, 0, false, 1},  // SLC-mode optimize
      {1, 1, 2, true, 1},   // capacity optimize on bins with a flag
      {1, 1, 2, false, 0},  // no flag
      {1, 1, 3, true, 0},   // not bin grading
      {1, 0, 2, true, 0},   // speed optimize
      {1, 2, 2, true, 0},
      {0, 3, 2, true, 0},   // another scan mode never sets it
      {2, 3, 2, true, 0},
  };
  for (const Case& c : cases) {
    _stDIDeroSetting r = settings::DefaultSettings();
    // Starts from 0, so a 1 afterwards can only come from the call.
    r.FlashSetting.ChangeOptimize = 0;
    r.FlashSetting.ScanMode = c.scan_mode;
    r.FlashSetting.OptimizeType = static_cast<BYTE>(c.optimize);
    r.CapacitySetting.Type = static_cast<BYTE>(c.capacity_type);
    // Uses a late element of the two-dimensional table, so a search that stops after the first row
    // or column would miss it.
    if (c.bin_flag) r.CapacitySetting.SelectBinSGAP[19][3] = 1;  // the last flag counts too
    ApplyChangeOptimize(r);
    EXPECT_EQ(r.FlashSetting.ChangeOptimize, c.want)
        << c.scan_mode << " " << c.optimize << " " << c.capacity_type << " " << c.bin_flag;
  }
  // Neither condition holds for this record, yet the 1 already there must survive: the call sets
  // the field but does not clear it when the conditions fail.
  _stDIDeroSetting kept = settings::DefaultSettings();
  kept.FlashSetting.ChangeOptimize = 1;
  kept.FlashSetting.ScanMode = 1;
  kept.FlashSetting.OptimizeType = 0;
  ApplyChangeOptimize(kept);
  EXPECT_EQ(kept.FlashSetting.ChangeOptimize, 1);
}

// Writes the text and its terminator, so whatever the field held beyond that point no longer
// counts. The field needs room for text.size() + 1 units, which callers must ensure because
// nothing is checked here.
void SetText(char16_t* field, std::u16string_view text) {
  std::char_traits<char16_t>::copy(field, text.data(), text.size());
  field[text.size()] = 0;
}

TEST(WindowTitle, BothFormsWithTheImportedFileName) {
  struct Case {
    // The brackets hold what follows the last backslash of the import path: "L7.ini" from a full
    // path, the whole string when there is no backslash, and nothing when the path ends in one. An
    // empty comment also drops the separator that would follow it, so the title is shorter by more
    // than the comment.
    std::u16string import, comment, kind, want;
  } cases[] = {
      {u"D:\\lines\\L7.ini", u"night shift", u"PCBA Test",
       u"QV520DIDero_201012D(PCBA Test) \t\t         [L7.ini] \t\t         night shift \t\t          \t\t"
       u"         Press F1 to Show Support List"},
      {u"D:\\lines\\L7.ini", u"", u"SortingBoard Test",
       u"QV520DIDero_201012D(SortingBoard Test) \t\t         [L7.ini] \t\t          \t\t"
       u"         Press F1 to Show Support List"},
      {u"", u"", u"PCBA Test",
       u"QV520DIDero_201012D(PCBA Test) \t\t         [] \t\t          \t\t         Press F1 to Show Support List"},
      {u"plain.ini", u"c", u"PCBA Test",
       u"QV520DIDero_201012D(PCBA Test) \t\t         [plain.ini] \t\t         c \t\t          \t\t"
       u"         Press F1 to Show Support List"},
      {u"D:\\lines\\", u"", u"PCBA Test",
       u"QV520DIDero_201012D(PCBA Test) \t\t         [] \t\t          \t\t         Press F1 to Show Support List"},
  };
  for (const Case& c : cases) {
    _stDIDeroSetting r = settings::DefaultSettings();
    SetText(r.DIDeroOption.ImportIniFilePath, c.import);
    SetText(r.OtherSetting.IniComment, c.comment);
    EXPECT_EQ(BuildWindowTitle(r, c.kind, English()[77]), c.want);
  }
}

// Fills the serial and the LAN parameters alike, whichever mode is chosen, so a row can change a
// field of the unused transport and show that it is ignored. Value initialisation leaves the
// remaining fields, the changed flag among them, at zero.
_stRemoteIOSetting Link(int enable, int mode) {
  _stRemoteIOSetting s{};
  s.EnableAutoHandler = enable;
  s.CommMode = static_cast<BYTE>(mode);
  s.ComPort = 2;
  s.BaudRate = 4;
  s.DataBit = 3;
  s.StopBit = 0;
  s.Parity = 0;
  SetText(s.ServerIP, u"10.0.0.9");
  s.ServerPort = 5000;
  return s;
}

TEST(RemoteLinkPlan, OpenCloseAndReopenByStateEnableChangeAndFlag) {
  using Change = std::function<void(_stRemoteIOSetting&)>;
  const Change none = [](auto&) {};
  // One row: whether the link is open, the new enable state, the mode it was opened in, one edit,
  // the changed flag, and the plan. The plan's first value closes the link and its second opens
  // it, so {true, true} is a reopen. Modes 0 and 1 are both serial, 2 is LAN.
  struct Case {
    const char* name;
    bool open;
    int enable, mode_opened;
    Change change;
    int flag;
    RemoteLinkPlan want;
  } cases[] = {
      {"closed, disabled", false, 0, 1, none, 0, {false, false}},
      {"closed, disabled, flag", false, 0, 1, none, 1, {false, false}},
      {"closed, enabled", false, 1, 1, none, 0, {false, true}},
      {"closed, enabled, flag", false, 1, 2, none, 1, {false, true}},
      {"open, disabled", true, 0, 1, none, 0, {true, false}},
      {"open, disabled, flag", true, 0, 2, none, 1, {true, false}},
      {"open, same serial", true, 1, 1, none, 0, {false, false}},
      {"open, same lan", true, 1, 2, none, 0, {false, false}},
      {"open, flag", true, 1, 1, none, 1, {true, true}},
      {"serial to lan", true, 1, 1, [](auto& s) { s.CommMode = 2; }, 0, {true, true}},
      {"lan to serial", true, 1, 2, [](auto& s) { s.CommMode = 1; }, 0, {true, true}},
      {"serial 1 to 0 is one transport", true, 1, 1, [](auto& s) { s.CommMode = 0; }, 0, {false, false}},
      {"lan address", true, 1, 2, [](auto& s) { SetText(s.ServerIP, u"10.0.0.10"); }, 0, {true, true}},
      {"lan port", true, 1, 2, [](auto& s) { s.ServerPort = 5001; }, 0, {true, true}},
      {"lan ignores serial lists", true, 1, 2, [](auto& s) { s.BaudRate = 1; }, 0, {false, false}},
      {"com port", true, 1, 1, [](auto& s) { s.ComPort = 3; }, 0, {true, true}},
      {"baud rate", true, 1, 1, [](auto& s) { s.BaudRate = 1; }, 0, {true, true}},
      {"data bit", true, 1, 1, [](auto& s) { s.DataBit = 2; }, 0, {true, true}},
      {"stop bit", true, 1, 1, [](auto& s) { s.StopBit = 1; }, 0, {true, true}},
      {"parity", true, 1, 1, [](auto& s) { s.Parity = 2; }, 0, {true, true}},
      {"serial ignores address", true, 1, 1, [](auto& s) { s.ServerPort = 1; }, 0, {false, false}},
  };
  for (const Case& c : cases) {
    // The parameters the link was opened with, built enabled in every row; only the new settings
    // take the row's enable value.
    _stRemoteIOSetting opened = Link(1, c.mode_opened);
    _stRemoteIOSetting now = Link(c.enable, c.mode_opened);
    // Both records start out equal in their link parameters, so the row's edit is the only
    // difference PlanRemoteLink can find.
    c.change(now);
    // Set apart from the edit, because the flag alone must reopen an open, enabled link even when
    // every parameter is equal, and must not open a disabled one.
    now.RemoteIOSettingChanged = c.flag;
    EXPECT_EQ(PlanRemoteLink(c.open, LinkParamsOf(opened), now), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qv::window
