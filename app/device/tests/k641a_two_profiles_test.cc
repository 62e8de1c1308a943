// One drive path, two flashes: for simulated drives of two flash profiles
// (flash ID, CE count, planes, page and block sizes) the card mode and boot
// information, an init run whose port tag the drive overwrites, the pre-MP
// failures with their codes, and the block lists from the stored bitmap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_mode_table_fixture.h"
#include "device_stand_ins.h"
#include "device/block_lists.h"
#include "device/cdb_command.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim/drive_state.h"
#include "first_mp_fixture.h"
#include "sim_port_fixture.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device {
namespace {

// Each test runs once for each of the two profiles. The fixture writes one settings container
// holding the bins of both flashes, so a lookup has to pick the right ones by the drive's own ID.
// Plug then builds a simulated drive from the current profile and creates the device on it. The
// tests call the device and compare its results, its exception codes and the drive's memory with
// the profile's expected values.
constexpr int kPort = 9;
// Differs from the 0xCC bytes seen while init code runs, so a restored tag can be told from an
// overwritten one.
const std::vector<std::uint8_t> kTag(32, 0x4B);

// Holds both the input that builds the drive and the results expected from it, so a change to the
// flash usually needs new expected counts as well.
struct Profile {
  const char* name;
  sim::FlashProfile flash;
  std::uint8_t card_mode;
  std::uint8_t page_sectors;  // of the boot data, header sector included
  std::u16string id_text;
  std::u16string part_no;
  // One bit for each CE: 0x01 for one, 0x03 for two.
  std::uint8_t ce_bitmap;
  std::uint8_t boot33, boot39, boot73;
  // Each native block takes two bytes of the bitmap, so byte 6 belongs to block 3 and byte 14 to
  // block 7. The bit is given as a mask, not as an index.
  std::size_t bad_byte;  // in the stored bitmap, and its bit
  std::uint8_t bad_bit;
  std::size_t bad_block;  // the native block it makes bad
  // One below the total, because one block is bad: 511 of 512 and 1,023 of 1,024 raw for one_ce,
  // 255 of 256 and 511 of 512 raw for two_ces.
  int good, raw_good;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of a dump of the
// object's bytes.
void PrintTo(const Profile& p, std::ostream* os) { *os << p.name; }

// One CE, two planes of 4-sector pages: card mode 4, 8 sectors a native page.
Profile OneCE() {
  Profile p{"one_ce", testing::SmallFlash(1), 4, 9, u"983A98A37651081C", u"PNA", 0x01,
            0x02, (1 << 5) | (2 << 2), 2, 6, 0x01, 3, 2 * 256 - 1, 2 * 2 * 256 - 1};
  return p;
}

// Two CEs of another maker, one plane of 8-sector pages and 8 pages a block,
// interleaved: card mode 2. CE 1's bit 1 of word 7 marks native block 7 bad.
Profile TwoCEs() {
  sim::FlashProfile f = testing::TwoCeOnePlane().profile;
  f.name = "two";
  f.defects = {};  // this drive's bad block comes from its bitmap, not the factory
  Profile p{"two_ces", f, 2, 9, u"ADDE14A7424A1020", u"PNB", 0x03,
            0x01, (2 << 5) | (1 << 2), 1, 14, 0x02, 7, 256 - 1, 2 * 256 - 1};
  return p;
}

// The CE table, the retry code and the init main need images of their own,
// which their tests cover; here they stand in.
class ProfileDevice : public CK641A {
 public:
  using CK641A::CK641A;
  int PrepareCETable(int) override { return 1; }
  int LoadInitBin() override { return 1; }
  int LoadInitMain() override {
    // Calling an empty std::function would throw, and only the DetectFlash cases set the hook.
    if (on_init_main) on_init_main();
    return 1;
  }
  void SetMPType(int type) { m_nMPType = type; }

  std::function<void()> on_init_main;
};

class TwoProfiles : public testing::SimPortFixture, public ::testing::WithParamInterface<Profile> {
 protected:
  TwoProfiles() : settings_(std::make_unique<_stDIDeroSetting>()) {
    container_.NameIn(*settings_);
    WriteContainer(2);
  }

  // Both flashes have a card-mode table and, unless `voltage` is none, a CIS
  // option bin whose voltage byte is `voltage` (2: not checked).
  void WriteContainer(std::optional<std::uint8_t> voltage) {
    // The container lists a bin under its short name, such as CARDMODE_PNA, while the name built
    // into the bin carries all tokens, such as CARDMODE_PNA_983A98A37651081C_01_TG. The CE count
    // is written as a single digit after the 0, so it must stay below ten.
    std::vector<tools::ContainerBin> bins;
    for (const Profile& p : {OneCE(), TwoCEs()}) {
      const std::u16string tokens = p.part_no + u"_" + p.id_text + u"_0" +
                                    std::u16string(1, char16_t(u'0' + p.flash.ce_count)) + u"_TG";
      tools::Built card = tools::BuildNamedBin(u"CARDMODE_" + tokens, testing::SampleTable().Body());
      EXPECT_TRUE(card.ok()) << card.error;
      bins.push_back({u"CARDMODE_" + p.part_no, card.bytes});
      // Leaves out only the option bin; the card-mode bin is already in the list.
      if (!voltage) continue;
      std::vector<std::uint8_t> options(64 + 1 + 64, 0);
      options[64] = *voltage;
      tools::Built option = tools::BuildNamedBin(u"CISOPTION_" + tokens, options);
      EXPECT_TRUE(option.ok()) << option.error;
      bins.push_back({u"CISOPTION_" + p.part_no, option.bytes});
    }
    container_.Write(bins);
  }

  // A failed assertion here returns from Plug alone, not from the test that called it, and then no
  // new device is created.
  void Plug() {
    const Profile& p = GetParam();
    sim::DriveConfig config;
    config.profile = p.flash;
    config.clobber_port_tag = true;
    auto boot = testing::ValidBootData(p.card_mode, p.boot33, p.page_sectors);
    boot[34] = 0x10;  // 4,096-byte bitmap chunks
    boot[35] = 0x00;
    boot[39] = p.boot39;
    boot[73] = p.boot73;
    boot[259] = 2;
    // The 5 is the same number that the block-list test passes to StoreBitmapPage; keep the two in
    // step.
    boot[272] = 0, boot[273] = 5, boot[274] = 0, boot[275] = 6;
    boot[288] = 2;
    config.boot_data = boot;
    ASSERT_TRUE(PlugDrive(kPort, config));
    // Written straight into the drive's memory once it is plugged, so the tag is in place before
    // the device is created.
    drive_->WithState([](sim::DriveState& s) { s.memory.Write(2, sim::mem::kPortTag, kTag); });
    device_ = std::make_unique<ProfileDevice>(kPort, settings_.get(), clock_);
  }
  std::vector<std::uint8_t> PortTag() {
    return drive_->WithState(
        [](sim::DriveState& s) { return s.memory.Bytes(2, sim::mem::kPortTag, 32); });
  }
  // Gives the code of a CTQDeviceException, or none when the step returns normally. Another type
  // of exception passes through and fails the test.
  template <typename F>
  std::optional<std::uint32_t> CodeOf(F&& step) {
    try {
      step();
    } catch (const CTQDeviceException& e) {
      return e.ErrorCode();
    }
    return std::nullopt;
  }

  testing::ProgramContainer container_{"two_profiles"};
  // Declared before device_, which keeps a raw pointer to it: members are destroyed in reverse
  // order, so the device goes first.
  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<ProfileDevice> device_;
};

TEST_P(TwoProfiles, CardModeAndBootInformation) {
  const Profile& p = GetParam();
  Plug();
  ASSERT_EQ(device_->ReadFlashID(), p.flash.ce_count);
  ASSERT_EQ(device_->FindCardModeBinByFlashID(p.card_mode), 1);
  const std::u16string ces = u"0" + std::u16string(1, char16_t(u'0' + p.flash.ce_count));
  EXPECT_EQ(device_->PartNoText(), p.part_no);
  EXPECT_EQ(device_->CardModeText(), p.part_no + u"_" + p.id_text + u"_" + ces + u"_TG");
  // The lookup also leaves the full text in the settings.
  EXPECT_EQ(std::u16string(settings_->DIDeroOption.CardModePartNo), device_->CardModeText());
  const auto& boot = device_->BootData();
  EXPECT_EQ(boot[0], p.card_mode);
  // The flash ID lies in the boot data from byte 1, behind the card mode in byte 0.
  EXPECT_TRUE(std::equal(p.flash.flash_id.begin(), p.flash.flash_id.end(), boot.begin() + 1));
  EXPECT_EQ(boot[16], p.ce_bitmap);
  // The other flash's table is not this drive's.
  const Profile other = p.flash.ce_count == 1 ? TwoCEs() : OneCE();
  EXPECT_EQ(device_->CardModeText().find(other.id_text), std::u16string::npos);
}

TEST_P(TwoProfiles, InitRunsKeepThePortTagTheDriveOverwrites) {
  Plug();
  std::vector<std::vector<std::uint8_t>> seen;
  // The two init calls run their code at different addresses, so each address needs its own
  // behaviour. It records the tag as it stands while the code runs.
  for (std::uint16_t address : {0x9000, 0xA000})
    drive_->RegisterInitBehaviour(sim::InitCodeKind::kInitI, sim::ExecMatch{{}, address, {}, {}},
                                  [&seen](sim::InitContext& ctx) {
                                    seen.push_back(ctx.state.memory.Bytes(2, sim::mem::kPortTag, 32));
                                    return sim::ExecOutcome::Ok();
                                  });
  std::vector<std::uint8_t> code(700, 0x6E), data(512, 0x01);
  ASSERT_EQ(device_->ExecInitCodeI(code, 700, 0x9000, 0, data, 1, 0, 0, 20), 1);
  EXPECT_EQ(PortTag(), kTag);
  InitCodeExecParam param{};
  ASSERT_EQ(device_->ExecInitCodeAt0xA000(param, data, 1, 20), 1);
  EXPECT_EQ(PortTag(), kTag);
  // Without this count the loop below would pass on an empty list.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& tag : seen) EXPECT_EQ(tag, std::vector<std::uint8_t>(32, 0xCC));
}

TEST_P(TwoProfiles, PreMPFailuresWithTheirCodes) {
  const Profile& p = GetParam();
  const std::uint8_t ces = p.flash.ce_count;
  // The drive change and the set-up are applied after Plug, to the new drive, settings and device.
  // A code of none means that no exception may be thrown.
  struct Case {
    const char* what;
    std::function<void(sim::DriveState&)> drive;
    std::function<void(_stDIDeroSetting&, ProfileDevice&)> setup;
    bool detect;  // DetectFlash, else CheckBeforeMP
    std::optional<std::uint32_t> code;
    std::optional<std::uint8_t> option_voltage = 2;  // none: no CIS option bin
  };
  // A generic lambda, so it converts to both function types of Case.
  auto none = [](auto&...) {};
  // Rows that leave out the last value get option voltage 2. The voltage rows work as a set: byte
  // 0xC015 at 0x00 fails with option 1 but passes with option 2, and 0x08 passes with option 1. In
  // the R/B row the mask of the last CE is 0x01 for one CE and 0x02 for two.
  const Case cases[] = {
      {"passes the checks", none, none, false, std::nullopt},
      {"force ROM", [](auto& s) { s.id_page[143] = 1; }, none, false, 62609},
      {"no flash", [](auto& s) { std::fill_n(s.id_page.begin(), 64, 0xFF); }, none, false, 61128},
      {"more CEs set than found",
       none,
       [&](auto& st, auto&) {
         st.FlashSetting.ForceFlash = 1;
         // One more than the drive has: 2 for one_ce, 3 for two_ces.
         st.FlashSetting.CENum = static_cast<std::uint8_t>(ces + 1);
       },
       false, 61118},
      {"CEs times chips above four", none,
       [&](auto& st, auto&) { st.FlashSetting.FlashNum = ces == 1 ? 4 : 3; }, false, 61118},
      {"R/B of the last CE", [&](auto& s) { s.id_page[138] = static_cast<std::uint8_t>(1 << (ces - 1)); },
       none, true, 62555},
      {"no flash answers", [](auto& s) { std::fill(s.id_page.begin(), s.id_page.end(), 0xFF); }, none,
       true, 62575},
      {"wrong voltage", [](auto& s) { s.memory.SetByte(2, 0xC015, 0x00); }, none, true, 61136, 1},
      {"right voltage", [](auto& s) { s.memory.SetByte(2, 0xC015, 0x08); }, none, true,
       std::nullopt, 1},
      {"voltage not checked", [](auto& s) { s.memory.SetByte(2, 0xC015, 0x00); }, none, true,
       std::nullopt, 2},
      {"no CIS options", none, none, true, 61126, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New settings for each case keep values such as ForceFlash from reaching the next one. The
    // container's name is stored in them, so it has to be set again.
    settings_ = std::make_unique<_stDIDeroSetting>();
    container_.NameIn(*settings_);
    WriteContainer(c.option_voltage);
    Plug();
    drive_->WithState([&](sim::DriveState& s) { c.drive(s); });
    c.setup(*settings_, *device_);
    std::optional<std::uint32_t> code;
    if (c.detect) {
      ASSERT_EQ(device_->GetDevBootData(), 1);
      // Has to follow Plug, which replaces the device and with it the hook.
      device_->on_init_main = [this] { testing::RunInitMain(*drive_); };
      // DetectFlash returns 0 when it succeeds; the inner check is reached only if nothing is
      // thrown.
      code = CodeOf([&] { EXPECT_EQ(device_->DetectFlash(1, 0, 0), 0); });
    } else {
      // Kept outside CodeOf, so an exception from the ID read fails the test instead of being
      // taken for the expected code.
      device_->ReadFlashID();
      code = CodeOf([&] { device_->CheckBeforeMP(); });
    }
    EXPECT_EQ(code, c.code);
    // Frees the port for the drive of the next case.
    tree_.Unplug(node_);
  }
}

TEST_P(TwoProfiles, FlashFilterKnowsTheDrivesFlashAndTheInitEntryRefusesOthers) {
  const Profile& p = GetParam();
  Plug();
  device_->ReadFlashID();
  auto& other = settings_->OtherSetting;
  other.FlashType = 0;
  const auto named = [&](const std::u16string& id) {
    // Twelve of the sixteen ID digits followed by a filler, for example PN_983A98A37651XXXX.
    const std::u16string name = u"PN_" + id + u"XXXX";
    // basic_string::copy writes no terminator, so the array is zeroed first.
    std::fill(std::begin(other.FlashName), std::end(other.FlashName), u'\0');
    name.copy(other.FlashName, name.size());
  };
  named(p.id_text.substr(0, 12));
  EXPECT_EQ(device_->CheckFlashFilter(), 1);
  const Profile o = p.flash.ce_count == 1 ? TwoCEs() : OneCE();
  named(o.id_text.substr(0, 12));
  EXPECT_EQ(device_->CheckFlashFilter(), 0);
  // The init entry refuses such a drive and keeps its boot blocks.
  const auto commands = drive_->Counters().commands;
  try {
    device_->DoInitEntry();
    ADD_FAILURE() << "no exception";
  } catch (const CTQDeviceException& e) {
    EXPECT_EQ(e.ErrorCode(), 62578u);
    EXPECT_TRUE(e.Rollback());
  }
  EXPECT_EQ(device_->FilterMismatch(), 1);
  EXPECT_EQ(drive_->Counters().commands, commands);
  // Type 1 compares FlashID instead of FlashName. FlashName still holds the other flash, so the
  // final match can come only from FlashID.
  other.FlashType = 1;
  const std::u16string id = o.id_text.substr(0, 12);
  std::fill(std::begin(other.FlashID), std::end(other.FlashID), u'\0');
  id.copy(other.FlashID, id.size());
  EXPECT_EQ(device_->CheckFlashFilter(), 0);
  const std::u16string own = p.id_text.substr(0, 12);
  // Both IDs are twelve characters long, so this overwrites the other one fully and the zeros
  // behind it still end the text.
  own.copy(other.FlashID, own.size());
  EXPECT_EQ(device_->CheckFlashFilter(), 1);
}

TEST_P(TwoProfiles, BlockListsFromTheStoredBitmap) {
  const Profile& p = GetParam();
  Plug();
  testing::RunSwapCode(*drive_);
  device_->OpenDevice();
  // Nine sectors of 512 bytes: eight of data and the header sector.
  ASSERT_EQ(device_->PageLength(), 4608u);
  ASSERT_TRUE(testing::StoreBitmapPage(*drive_, 5, testing::BitmapWith(p.bad_byte, p.bad_bit)));
  std::vector<std::uint8_t> params(sizeof(CardModeParams), 0);
  std::vector<std::uint8_t> map(kBlockListEntries);
  // Starting at -1 shows up an output that was never written, even where the expected count is 0.
  std::int32_t good = -1, bad = -1, gap = -1, raw_good = -1, raw_bad = -1, raw_gap = -1;
  ASSERT_EQ(device_->GetAllBlocksStatus(nullptr, map.data(), nullptr, &good, &bad, &gap, &raw_good,
                                        &raw_bad, &raw_gap, params.data(), nullptr),
            1);
  EXPECT_EQ(good, p.good);
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(gap, 0);
  EXPECT_EQ(raw_good, p.raw_good);
  EXPECT_EQ(raw_bad, 1);
  EXPECT_EQ(raw_gap, 0);
  EXPECT_EQ(map[p.bad_block], kBlockBad);
  EXPECT_EQ(map[p.bad_block + 1], kBlockGood);
  // The good blocks and the bad one fill entries 0 to good, so good + 1 is the first entry past
  // the flash: 512 for one_ce, 256 for two_ces.
  EXPECT_EQ(map[static_cast<std::size_t>(p.good) + 1], kBlockEmpty);
}

// The profile name becomes the test's suffix, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Flashes, TwoProfiles, ::testing::Values(OneCE(), TwoCEs()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::device
