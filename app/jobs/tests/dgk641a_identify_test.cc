// Flash identification and card-mode bin selection of the engine-driven device
// class on simulated drives, with "58201D..." unified bins in a temporary
// program folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dg_bin_fixture.h"
#include "device/device_exception.h"
#include "platform/text.h"

namespace qv::jobs {
namespace {

using testing::DgFileSpec;
using testing::Image;

constexpr char16_t kRomText[] = u"983A98A376510000";  // the simulated flash in ROM mode
// An entry name is CARDMODE_, a part number, the 16 hex digits of the flash ID, a two-digit number
// and a suffix. What follows CARDMODE_ becomes the card-mode text and its first token the part
// number. The two-digit token is not the card mode: the swap-code test selects an entry with 02
// and still expects card mode 1.
const std::u16string kRomEntry = std::u16string(u"CARDMODE_PE47_") + kRomText + u"_01_TG";

class DgIdentify : public testing::DgDriveFixture {
 protected:
  // Checks that one selection reached three places: the texts, the loaded card-mode table and the
  // boot data built from it. The table bytes and the S-code and M-code names are fixed here, so it
  // only fits files written with the fixture's default table and part code.
  void ExpectSelected(const std::u16string& card_mode_text, const std::u16string& part,
                      int card_mode) {
    EXPECT_EQ(device_->CardModeText(), card_mode_text);
    EXPECT_EQ(device_->PartNoText(), part);
    EXPECT_EQ(device_->CardMode(), card_mode);
    const auto& table = device_->CardModeTableData();
    EXPECT_EQ(table.Flags[1], 0x1A);  // bit 7 cleared on load
    EXPECT_EQ(table.FlashParams[622 - 578], 0xC2);
    const auto& boot = device_->BootData();
    EXPECT_EQ(boot[0], card_mode);
    EXPECT_EQ(boot[1], 0x98);  // the ID page's ID
    // The same value as Flags[1] above, so the boot data carries the table's byte with bit 7
    // already cleared.
    EXPECT_EQ(boot[33], 0x1A);
    EXPECT_EQ(boot[58], 16);
    EXPECT_EQ(device_->SCodeName(), u"58201SE47_0101.bin");
    EXPECT_EQ(device_->MCodeName(), u"58201ME47_0101.bin");
  }
  // At most 12 characters, six ID bytes, are copied and no terminator is written, so a shorter
  // text after a longer one would leave the old tail in the field.
  void Force(const char16_t* id) {
    settings_->FlashSetting.ForceFlash = 1;
    std::u16string(id).copy(settings_->FlashSetting.FlashID, 12);
  }
  // Changes the page inside the simulated drive, not a copy the device holds, so it needs a
  // plugged drive and shows only at the next read of the ID page.
  void SwapCode() {
    drive_->WithState([](sim::DriveState& s) {
      s.id_page[device::kIdPageRunningCode] = device::kRunningSwapCode;
    });
  }
  // The whole field is cleared first so that a shorter text keeps nothing of the last one. The
  // copy checks no length: the text has to fit the field with room for its zero end.
  void SetCardModeSetting(std::u16string_view text) {
    auto& field = settings_->DIDeroOption.CardModePartNo;
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(text.begin(), text.end(), field);
  }
};

// The drive reports 98 3A 98 A3 76 51 08 1C and the search uses it with the last two bytes zeroed.
// The first entry holds the unmasked ID and must be passed over; the last has the masked ID but 02
// in place of 01.
TEST_F(DgIdentify, RomRuleTakesTheIdWithoutBytes6And7) {
  WriteDgFile("58201DE47_A.bin",
              {{u"CARDMODE_PFULL_983A98A37651081C_01_TG", kRomEntry,
                std::u16string(u"CARDMODE_P2CE_") + kRomText + u"_02_TG"}});
  Plug();
  ASSERT_EQ(device_->IdentifyDGFlash(), 1);
  ExpectSelected(u"PE47_983A98A376510000_01_TG", u"PE47", 1);
  EXPECT_EQ(CardModeSetting(), u"PE47_983A98A376510000_01_TG");
  EXPECT_EQ(device_->BinFile(), u"58201DE47_A.bin");
  EXPECT_EQ(device_->IdPage()[6], 0x00);  // written back into the page
  EXPECT_EQ(device_->IdPage()[7], 0x00);
  EXPECT_EQ(device_->BootData()[7], 0x00);
  // The class's own copy of the reply was read with the plain ID command.
  EXPECT_EQ(device_->DgIdPage()[6], 0x08);
}

// For maker 0xAD only byte 7 is zeroed before the search, for others bytes 6 and 7: the tail 01 02
// becomes 01 00 for AD and 00 00 for 2C.
TEST_F(DgIdentify, MakerADKeepsByte6) {
  struct Case {
    std::array<std::uint8_t, 8> id;
    const char16_t* text;
  };
  for (const Case& c : {Case{{0xAD, 0xDE, 0x14, 0xAB, 0x42, 0x4A, 0x01, 0x02}, u"ADDE14AB424A0100"},
                        Case{{0x2C, 0xDE, 0x14, 0xAB, 0x42, 0x4A, 0x01, 0x02}, u"2CDE14AB424A0000"}}) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    // Both makers have an entry for either masking, so a wrong mask selects the wrong part and
    // shows in the text instead of merely finding nothing.
    WriteDgFile("58201DE47_A.bin", {{u"CARDMODE_PAD6_ADDE14AB424A0100_01_OF",
                                     u"CARDMODE_PAD0_ADDE14AB424A0000_01_OF",
                                     u"CARDMODE_P2C6_2CDE14AB424A0100_01_OF",
                                     u"CARDMODE_P2C0_2CDE14AB424A0000_01_OF"}});
    auto config = Config();
    config.profile.flash_id = c.id;
    Plug(config);
    ASSERT_EQ(device_->IdentifyDGFlash(), 1);
    // The part numbers here all have four characters, so dropping five leaves the text from the ID
    // onwards.
    EXPECT_EQ(device_->CardModeText().substr(5), std::u16string(c.text) + u"_01_OF");
    EXPECT_EQ(device_->IdPage()[6], c.id[0] == 0xAD ? 0x01 : 0x00);
  }
}

// The forced text gives six ID bytes, the other two count as zero, and its lower-case letter still
// matches the upper-case entry. Unlike the ROM rule, this one neither sets the card mode nor
// writes the card-mode setting, and its text stops after the last underscore.
TEST_F(DgIdentify, SettingsRuleKeepsTheCardModeAndEndsTheNameWithTheSeparator) {
  WriteDgFile("58201DE47_A.bin", {{kRomEntry}});
  Force(u"983a98A37651");
  SetCardModeSetting(u"untouched");
  Plug();
  device_->SetCardMode(4);
  ASSERT_EQ(device_->IdentifyDGFlash(), 1);
  ExpectSelected(u"PE47_983A98A376510000_01_", u"PE47", 4);
  EXPECT_EQ(CardModeSetting(), u"untouched");

  // A ReMP never takes the forced flash: nothing is searched, nothing changes.
  auto other = std::make_unique<testing::TestDg>(kPort, settings_.get(), clock_);
  // This second device shares the settings, so the forced flash is still switched on and only the
  // MP type differs.
  other->SetProgramFolder(ProgramFolder());
  other->SetMPType(2);
  EXPECT_EQ(other->IdentifyDGFlash(), 0);
  // An empty name shows that no search began: one that runs and finds no entry leaves at least the
  // prefix 58201D here.
  EXPECT_EQ(other->BinFile(), u"");
  EXPECT_EQ(other->CardModeText(), u"");
}

// A table the boot information cannot be built from (a page-size code without
// a page size) is not selected, by the ROM rule nor by the settings rule.
TEST_F(DgIdentify, ATableWithoutBootInformationIsNotSelected) {
  DgFileSpec spec{{kRomEntry}};
  testing::TableBytes table = testing::DgTable();
  table.Set(522, {0x70});
  spec.card_mode_body = table.Body();
  WriteDgFile("58201DE47_A.bin", spec);
  // The ROM rule has to go first, because Force changes the shared settings and nothing in the
  // loop undoes it.
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "settings rule" : "ROM rule");
    if (forced) Force(u"983A98A37651");
    Plug();
    const auto before = device_->BootData();
    EXPECT_EQ(device_->IdentifyDGFlash(), 0);
    EXPECT_EQ(device_->BootData(), before);
    if (!forced) EXPECT_EQ(device_->CardModeText(), u"");
  }
}

TEST_F(DgIdentify, ForcedIdTextTakesHexPairsOnly) {
  struct Case {
    const char16_t* text;
    std::array<std::uint8_t, 8> id;
  };
  // Characters are taken two at a time by position, and a pair that is not two hex digits gives 0
  // without shifting the rest. "98ZZ98 37651" splits into 98, ZZ, 98, " 3", 76, 51 and so gives 98
  // 00 98 00 76 51. Pairs after the sixth are ignored.
  const Case cases[] = {
      {u"983A98A37651", {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0, 0}},
      {u"983a98a3765", {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x00, 0, 0}},  // half a pair
      {u"98ZZ98 37651", {0x98, 0x00, 0x98, 0x00, 0x76, 0x51, 0, 0}},
      {u"983A98A37651FFFF", {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0, 0}},
      {u"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ForcedFlashIdBytes(c.text), c.id) << platform::ToUtf8(c.text);
}

// With the swap code running, the entry is looked up from the text in the stored record, and ID
// bytes 6 and 7 stay as stored (081C). The text must be ASCII, have four tokens and end inside its
// field.
TEST_F(DgIdentify, SwapCodeRuleTakesTheStoredCardModeText) {
  WriteDgFile("58201DE47_A.bin", {{u"CARDMODE_PE47_983A98A37651081C_02_TG"}});
  struct Case {
    std::string record;
    int result;
    const char16_t* setting;
  };
  const std::string fifty_chars = "PE47_983A98A37651081C_02_TG" + std::string(23, 'x');
  // The setting is written once the text is accepted, before the part number is compared. The PX
  // case therefore fails with its text already in the setting, while the other failures leave
  // "keep".
  const Case cases[] = {
      {"PE47_983A98A37651081C_02_TG", 1, u"PE47_983A98A37651081C_02_TG"},
      // The entry found names another part number.
      {"PX_983A98A37651081C_02_TG", 0, u"PX_983A98A37651081C_02_TG"},
      {"PE47_983A98A37651081C_02_T\xE9", 0, u"keep"},
      {"PE47_983A98A37651081C_02", 0, u"keep"},
      // No end inside the 50-byte field: the bytes after it are not the text.
      {fifty_chars + std::string(1, '\0') + "_02_TG", 0, u"keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // Put back for each case, since an accepted text overwrites it.
    SetCardModeSetting(u"keep");
    Plug();
    SwapCode();
    device_->record = c.record;
    device_->record_readable = true;
    device_->SetTexts(u"earlier_text", u"earlier");  // a failure empties them
    EXPECT_EQ(device_->IdentifyDGFlash(), c.result);
    EXPECT_EQ(CardModeSetting(), c.setting);
    EXPECT_EQ(device_->CardModeText(), c.result ? c.setting : u"");
    EXPECT_EQ(device_->PartNoText(), c.result ? u"PE47" : u"");
    if (c.result) ExpectSelected(c.setting, u"PE47", 1);
  }
}

// The 27-character text and 23 more fill the 50-byte field exactly, and H is the 51st byte. Unlike
// the fifty-character case above, the field is not followed by a zero either.
TEST_F(DgIdentify, AStoredTextRunningPastItsFieldIsNotTaken) {
  // A text of 50 characters and no end in the field: read on past the field it
  // would be a card-mode text of four tokens whose entry exists.
  const std::string record = "PE47_983A98A37651081C_02_TG" + std::string(23, 'G') + "H";
  WriteDgFile("58201DE47_A.bin", {{u"CARDMODE_PE47_983A98A37651081C_02_TG"}});
  SetCardModeSetting(u"keep");
  Plug();
  SwapCode();
  device_->record = record;
  device_->record_readable = true;
  EXPECT_EQ(device_->IdentifyDGFlash(), 0);
  EXPECT_EQ(CardModeSetting(), u"keep");
  EXPECT_EQ(device_->CardModeText(), u"");
  EXPECT_EQ(device_->PartNoText(), u"");
}

TEST_F(DgIdentify, SearchSkipsFilesWithoutPartCodeOrCodeBinsAndGoesByName) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, DgFileSpec>> files;  // written in this order
    int result;
    const char16_t* bin_file;
  };
  const DgFileSpec good{{kRomEntry}};
  DgFileSpec no_m{{kRomEntry}};
  no_m.m_code = false;
  DgFileSpec m_too_late{{kRomEntry}};
  m_too_late.fillers = 28;  // INIT, card mode, CIS option, S, 28 fillers: M is the 33rd name
  DgFileSpec m_last_listed{{kRomEntry}};
  m_last_listed.fillers = 27;  // M is the 32nd name
  DgFileSpec no_entry{{u"CARDMODE_POTHER_983A98A376510001_01_TG"}};
  // After a failure the file name tells how far the search came: a file with a part code but no
  // usable code bins leaves its own name, while a search that meets no matching entry leaves the
  // bare prefix. In the name-order case the later name is written first, so creation order would
  // pick the wrong file.
  const Case cases[] = {
      {"no part code", {{"58201DZZZ_A.bin", good}, {"58201DE47_B.bin", good}}, 1, u"58201DE47_B.bin"},
      {"name order", {{"58201DE47_B.bin", good}, {"58201DD17_A.bin", good}}, 1, u"58201DD17_A.bin"},
      {"no M-code", {{"58201DD17_A.bin", no_m}, {"58201DE47_B.bin", good}}, 1, u"58201DE47_B.bin"},
      {"M-code past 32", {{"58201DD17_A.bin", m_too_late}, {"58201DE47_B.bin", good}}, 1,
       u"58201DE47_B.bin"},
      {"M-code 32nd", {{"58201DD17_A.bin", m_last_listed}}, 1, u"58201DD17_A.bin"},
      {"only a file without codes", {{"58201DD17_A.bin", no_m}, {"58201DZZZ_B.bin", good}}, 0,
       u"58201DD17_A.bin"},
      {"no entry", {{"58201DE47_A.bin", no_entry}, {"58201DZZZ_B.bin", good}}, 0, u"58201D"},
      {"other prefix", {{"58202DE47_A.bin", good}}, 0, u"58201D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the previous case would otherwise still be found.
    std::filesystem::remove_all(folder_.path() / "Bin");
    for (const auto& [name, spec] : c.files) WriteDgFile(name, spec);
    Plug();
    EXPECT_EQ(device_->IdentifyDGFlash(), c.result);
    EXPECT_EQ(device_->BinFile(), c.bin_file);
    EXPECT_EQ(device_->CardModeText(), c.result ? u"PE47_983A98A376510000_01_TG" : u"");
  }
}

// Each variant is read up to three times with argument 0 before the next is tried. A flash first
// shown by variant 2 takes 3 + 1 = 4 reads, by variant 3 takes 3 + 3 + 1 = 7, and one shown only
// with argument 1 is missed after 3 x 3 = 9.
TEST_F(DgIdentify, ReadIdVariantsAreTriedInOrderUntilOneShowsAKnownFlash) {
  const std::array<std::uint8_t, 8> unknown{0x45, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x00};
  const std::array<std::uint8_t, 8> known{0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x00};
  WriteDgFile("58201DE47_A.bin", {{u"CARDMODE_PV3_983C98B376720000_01_TG"}});
  const auto read_id = Image(700, 0x2D);
  WriteFile("Bin/AA01/InitReadID.bin", read_id);
  struct Case {
    sim::IdReadForm form;  // the first form that shows the known flash
    int result;
    std::size_t variant_reads;
  };
  for (const Case& c : {Case{sim::IdReadForm::k3, 1, 7}, Case{sim::IdReadForm::k2, 1, 4},
                        Case{sim::IdReadForm::k1Alt, 0, 9}}) {
    SCOPED_TRACE(static_cast<int>(c.form));
    Plug(2);
    ran_.clear();
    Accept(sim::InitCodeKind::kReadId, read_id, [&](sim::DriveState& s) {
      for (auto form : {sim::IdReadForm::k1, sim::IdReadForm::k2, sim::IdReadForm::k3})
        s.id_by_form[form] = {unknown, unknown};
      // Has to come after the loop, which would overwrite the known ID with the unknown one.
      s.id_by_form[c.form] = {known, known};
    });
    EXPECT_EQ(device_->IdentifyDGFlash(), c.result);
    ASSERT_EQ(ran_.size(), 1u);
    EXPECT_EQ(ran_[0].size(), 1024u);  // whole sectors
    std::size_t reads = 0;
    // The variant reads are 12-byte commands; the plain ID read has 10 bytes and is not counted.
    for (const auto& cdb : Sent(0x10)) reads += cdb.size() == 12 ? 1 : 0;
    EXPECT_EQ(reads, c.variant_reads);
    for (const auto& cdb : Sent(0x10)) {
      if (cdb.size() == 12) {
        EXPECT_EQ(cdb[5] & 0x01, 0);  // argument 0 only
      }
    }
    if (c.result) {
      EXPECT_EQ(device_->CardModeText(), u"PV3_983C98B376720000_01_TG");
      // The plain read gives 0x3A in this byte, so 0x3C can only come from a variant read.
      EXPECT_EQ(device_->DgIdPage()[1], 0x3C);  // the page of the variant read
    } else {
      EXPECT_EQ(device_->CardModeText(), u"");
    }
  }
}

// The retry goes on where IdentifyDGFlash gives up: after the nine reads with argument 0 it tries
// the variants with argument 1, and returns the number of CEs that show the flash found.
TEST_F(DgIdentify, IdentifyRetryCountsTheCEsOfTheReadThatFoundABin) {
  const std::array<std::uint8_t, 8> unknown{0x45, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x00};
  const std::array<std::uint8_t, 8> known{0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x00};
  WriteDgFile("58201DE47_A.bin", {{u"CARDMODE_PV3_983C98B376720000_01_TG"}});
  Plug(4);
  // Without the read-ID code: the CEs of the page as it is, nothing else sent.
  const std::size_t before = Sent(0x10).size();
  EXPECT_EQ(device_->DGIdentifyRetry(), 4);
  EXPECT_EQ(Sent(0x10).size(), before);

  const auto read_id = Image(512, 0x2E);
  WriteFile("Bin/AA01/InitReadID.bin", read_id);
  Accept(sim::InitCodeKind::kReadId, read_id, [&](sim::DriveState& s) {
    for (auto form : {sim::IdReadForm::k1, sim::IdReadForm::k2, sim::IdReadForm::k3,
                      sim::IdReadForm::k1Alt})
      s.id_by_form[form] = {unknown, unknown, unknown, unknown};
    // Only two of the four CEs show the known flash, hence the result 2 below although four are
    // plugged.
    s.id_by_form[sim::IdReadForm::k2Alt] = {known, known, unknown, unknown};
  });
  const auto page_before = device_->DgIdPage();
  EXPECT_EQ(device_->DGIdentifyRetry(), 2);
  std::size_t reads = 0;
  for (const auto& cdb : Sent(0x10)) reads += cdb.size() == 12 ? 1 : 0;
  // Nine reads with argument 0, three of variant 1 with argument 1, then the first of variant 2
  // with argument 1, which finds the flash.
  EXPECT_EQ(reads, 9u + 3u + 1u);
  // Bit 0 holds the argument and the bits above it the variant: 2 x 2 + 1 = 5.
  EXPECT_EQ(Sent(0x10).back()[5], 0x05);  // variant 2 with argument 1
  EXPECT_EQ(device_->DgIdPage(), page_before);  // the class's copy is not touched
  EXPECT_EQ(device_->PartNoText(), u"PV3");
}

TEST_F(DgIdentify, SMCodeNamesFromTheFirst32Names) {
  struct Case {
    const char* name;
    std::vector<std::u16string> names;
    int result;
    const char16_t* s_code;
    const char16_t* m_code;
  };
  // With 125 characters in front, the six of 58201M end at 131, one too far; with 124 they end at
  // 130 and still count.
  const std::u16string pad(125, u'p');
  std::vector<std::u16string> late(32, u"FILL");
  late.push_back(u"58201M_late");
  late[0] = u"58201S_a";
  std::vector<std::u16string> last = late;
  last[31] = u"58201M_last";
  // The result is 1 only when both names are seen, but an S-code name found alone is kept. Until
  // both are there a later match replaces an earlier one. A null m_code means the name is not
  // compared.
  const Case cases[] = {
      {"both", {u"INIT", u"58201SE47.bin", u"58201ME47.bin"}, 1, u"58201SE47.bin", u"58201ME47.bin"},
      {"a later one replaces", {u"58201S_1", u"58201S_2", u"58201M_1"}, 1, u"58201S_2", u"58201M_1"},
      {"the walk stops when both are seen", {u"58201M_1", u"58201S_1", u"58201S_2"}, 1, u"58201S_1",
       u"58201M_1"},
      {"one name holds both", {u"58201S58201M"}, 1, u"58201S58201M", u"58201S58201M"},
      {"no M", {u"58201S_1", u"58201X"}, 0, u"58201S_1", u""},
      {"past 32", late, 0, u"58201S_a", u""},
      {"the 32nd", last, 1, u"58201S_a", u"58201M_last"},
      {"130 characters", {u"58201S_1", pad + u"58201M"}, 0, u"58201S_1", u""},
      {"within 130", {u"58201S_1", pad.substr(0, 124) + u"58201M"}, 1, u"58201S_1", nullptr},
  };
  // One device serves all cases, so an empty name expected after an earlier success also shows
  // that each call clears both names first.
  Plug();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unified_bin::BinName> names(c.names.size(), unified_bin::BinName{});
    // Stops at 259 characters; the names were zeroed when created, so each copied text keeps its
    // end.
    for (std::size_t i = 0; i < c.names.size(); ++i) c.names[i].copy(names[i].Text, 259);
    EXPECT_EQ(device_->FindSMCodeBins(names), c.result);
    EXPECT_EQ(device_->SCodeName(), c.s_code);
    if (c.m_code) {
      EXPECT_EQ(device_->MCodeName(), c.m_code);
    }
  }
}

// --- Loaders -------------------------------------------------------------------------

TEST_F(DgIdentify, PlainInitMainRunsOnlyWithSizesUpTo16KiB) {
  // With this flag LoadInitMain takes InitMain.bin from the program folder; without it, as in the
  // next test, it takes the M-code's part of the unified bin.
  settings_->DIDeroOption.SkipDGFlag = 0x08;
  Plug();
  EXPECT_EQ(device_->LoadInitMain(), 0);  // no file
  struct Case {
    std::size_t size;
    int result;
  };
  Accept(sim::InitCodeKind::kInitMain, Image(8, 0x6A));
  // 0x4000 bytes are 32 sectors. 0x3E01 is one byte more than 31 sectors and is rounded up to 32
  // as well. An empty file and one of 0x4001 bytes are refused before a command is sent.
  for (const Case& c : {Case{0, 0}, Case{0x4001, 0}, Case{0x4000, 1}, Case{0x3E01, 1}}) {
    SCOPED_TRACE(c.size);
    ran_.clear();
    const auto image = Image(c.size, 0x6A);
    WriteFile("Bin/AA01/InitMain.bin", image);
    const std::size_t execs = Sent(0x03).size();
    EXPECT_EQ(device_->LoadInitMain(), c.result);
    EXPECT_EQ(Sent(0x03).size(), execs + (c.result ? 1 : 0));
    if (c.result) {
      ASSERT_EQ(ran_.size(), 1u);
      // Compares over the file's length only, as the image run may be padded to whole sectors.
      EXPECT_TRUE(std::equal(image.begin(), image.end(), ran_[0].begin()));
      EXPECT_EQ(Sent(0x03).back()[8], (c.size + 511) / 512);
    }
  }
}

// The 1,024-byte retry code replaces bytes 3072 to 4095 of the M-code's main part, so that part
// has to reach beyond 3072. Identification must come first, because it supplies the file and the
// M-code name.
TEST_F(DgIdentify, MCodeInitMainCarriesTheRetryCodeAt3072) {
  WriteDgFile("58201DE47_A.bin", {{kRomEntry}});
  DgFileSpec short_main{{kRomEntry}};
  short_main.m_code_main = Image(3072, 0x4D);  // three units: no room for the retry code
  short_main.part = u"D17";
  WriteDgFile("58201DD17_B.bin", short_main, "Bin/BA01");
  auto config = Config();
  Plug(config);
  EXPECT_EQ(device_->LoadInitMain(), 0);  // no M-code name yet
  ASSERT_EQ(device_->IdentifyDGFlash(), 1);
  const auto retry = Image(1024, 0x72);
  device_->SetRetryCode(retry);
  Accept(sim::InitCodeKind::kInitMain, testing::kMCodeMain);
  ASSERT_EQ(device_->LoadInitMain(), 1);
  ASSERT_EQ(ran_.size(), 1u);
  auto expected = testing::kMCodeMain;
  std::copy(retry.begin(), retry.end(), expected.begin() + 3072);
  EXPECT_EQ(ran_[0], expected);
  // The length in sectors: 12 x 512 = 6,144 bytes.
  EXPECT_EQ(Sent(0x03).back()[8], 12);

  // An M-code entry one byte short of holding the retry code is not run.
  config.model = 0x11;
  // The other model makes the search use Bin/BA01, where the file with the short main part lies.
  Plug(config);
  ASSERT_EQ(device_->IdentifyDGFlash(), 1);
  EXPECT_EQ(device_->BinFile(), u"58201DD17_B.bin");
  device_->SetRetryCode(retry);
  const std::size_t execs = Sent(0x03).size();
  EXPECT_EQ(device_->LoadInitMain(), 0);
  EXPECT_EQ(Sent(0x03).size(), execs);
}

TEST_F(DgIdentify, IdPageReadSendsThePlainReadAndWaitsForTheDrive) {
  Plug(2);
  tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, path_, 0, 5});
  const auto start = fake_clock_.Now();
  const std::size_t before = Sent(0x10).size();
  ASSERT_EQ(device_->ReadDGFlashIDPage(), 1);
  // Five failed opens cost one second each on the fake clock, and the single command below shows
  // that the waiting is done before anything is sent.
  EXPECT_EQ(fake_clock_.Now() - start, platform::Millis(5000));
  const auto sent = Sent(0x10);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back(), (std::vector<std::uint8_t>{0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00,
                                                    0x01, 0x00}));
  EXPECT_EQ(device_->DgIdPage()[16], 0x98);  // CE 1
  EXPECT_EQ(device_->DgIdPage()[136], 0x10);

  testing::TestDg off_board(32, settings_.get(), clock_);
  // A port without a drive has to give 0; an exception would fail the test.
  EXPECT_EQ(off_board.ReadDGFlashIDPage(), 0);
}

}  // namespace
}  // namespace qv::jobs
