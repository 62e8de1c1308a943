// Card-mode table selection of CK641A: by the drive's flash ID, by the forced
// flash of the settings and by the drive's stored card-mode text, with
// containers made by the container builder under the program folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "card_mode_table_fixture.h"
#include "device/k641a.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim_port_fixture.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device {
namespace {

constexpr int kPort = 5;
constexpr char16_t kSimId[] = u"983A98A37651081C";  // the simulated flash

// A device whose stored MP record carries `text` at byte 49.
class RecordDevice : public CK641A {
 public:
  RecordDevice(_stDIDeroSetting* settings, platform::Clock& clock) : CK641A(kPort, settings, clock) {}
  std::string text;
  bool readable = true;

 protected:
  int ReadStoredMPRecord(std::span<std::uint8_t, kMPRecordBytes> out) override {
    if (!readable) return 0;
    std::fill(out.begin(), out.end(), 0);
    std::copy(text.begin(), text.end(), out.begin() + 49);
    return 1;
  }
};

class CardModeSelection : public testing::SimPortFixture {
 protected:
  CardModeSelection() : settings_(std::make_unique<_stDIDeroSetting>()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    sub_ = "card_mode_test_" + std::to_string(::getpid()) + "_" + info->name();
    std::filesystem::create_directories(platform::ProgramFolderNative() / sub_);
    const std::u16string name = platform::FromUtf8(sub_ + "\\MP.bin");
    std::copy(name.begin(), name.end(), settings_->DIDeroOption.MPBinFileName);
  }
  ~CardModeSelection() override {
    std::filesystem::remove_all(platform::ProgramFolderNative() / sub_);
  }

  // Writes the container of the card-mode bins `names` (each with `body`).
  void WriteContainer(std::initializer_list<std::u16string> names,
                      const std::vector<std::uint8_t>& body = testing::SampleTable().Body()) {
    std::vector<tools::ContainerBin> bins;
    bins.push_back({u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes});
    for (const auto& n : names) {
      tools::Built built = tools::BuildNamedBin(n, body);
      ASSERT_TRUE(built.ok()) << built.error;
      bins.push_back({n, built.bytes});
    }
    tools::Built container = tools::BuildContainer(bins);
    ASSERT_TRUE(container.ok()) << container.error;
    platform_test::WriteBytes(platform::ProgramFolderNative() / sub_ / "MP.bin",
                              std::string(container.bytes.begin(), container.bytes.end()));
  }
  void PlugTwoCEs() {
    auto config = Config(2);
    config.boot_data = testing::ValidBootData(4, 2, 4);
    ASSERT_TRUE(PlugDrive(kPort, config));
  }
  void Force(const char16_t* id, std::uint8_t ce_num, std::uint8_t flash_num,
             const char16_t* name = u"") {
    auto& f = settings_->FlashSetting;
    f.ForceFlash = 1;
    std::u16string(id).copy(f.FlashID, 12);
    std::u16string(name).copy(f.ForceFlashName, 63);
    f.CENum = ce_num;
    f.FlashNum = flash_num;
    f.FlashInterface = 1;
  }
  std::u16string PartNoSetting() const { return settings_->DIDeroOption.CardModePartNo; }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::string sub_;
};

TEST_F(CardModeSelection, ByFlashIdLoadsTheTableAndBuildsTheBootInfo) {
  PlugTwoCEs();
  WriteContainer({u"CARDMODE_OTHER_983A98A37651081C_01_TG",
                  std::u16string(u"CARDMODE_PN64_") + kSimId + u"_02_TG"});
  CK641A device(kPort, settings_.get(), clock_);
  ASSERT_EQ(device.ReadFlashID(), 2);
  ASSERT_EQ(device.FindCardModeBinByFlashID(5), 1);
  const std::u16string text = std::u16string(u"PN64_") + kSimId + u"_02_TG";
  EXPECT_EQ(device.CardModeText(), text);
  EXPECT_EQ(device.PartNoText(), u"PN64");
  EXPECT_EQ(PartNoSetting(), text);
  const auto& table = device.CardModeTableData();
  EXPECT_EQ(table.Flags[1], 0x1A);  // bit 7 cleared on load
  EXPECT_EQ(table.Boot36[0], 0x0F);
  const auto& boot = device.BootData();
  EXPECT_EQ(boot[0], 5);
  EXPECT_EQ(boot[1], 0x98);
  EXPECT_EQ(boot[8], 0x1C);
  EXPECT_EQ(boot[16], 0x03);  // both CEs
  EXPECT_EQ(boot[33], 0x1A);
  EXPECT_EQ(boot[58], 16);
  EXPECT_EQ(boot[256], 20);
  // The table's boot tables fit the 20 units the boot information states.
  std::vector<std::uint8_t> packed(boot[256] * 1024u, 0);
  EXPECT_EQ(device.ArrangeBootBuffer(packed), packed.size());
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), device.BootWorkArea().begin()));
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), packed.begin()));
  EXPECT_EQ(packed[257], 12);
}

TEST_F(CardModeSelection, FailuresLeaveTheTableAndEmptyTheTexts) {
  PlugTwoCEs();
  WriteContainer({u"CARDMODE_PN_983A98A37651081C_01_TG"});  // one CE only
  CK641A device(kPort, settings_.get(), clock_);
  device.ReadFlashID();
  for (int mode : {0, 16, 1}) {
    EXPECT_EQ(device.FindCardModeBinByFlashID(mode), 0) << mode;
    EXPECT_EQ(device.GetCardModePartNoText(mode == 1 ? 0 : mode), 0);
  }
  EXPECT_TRUE(device.CardModeText().empty());
  EXPECT_TRUE(device.PartNoText().empty());
  EXPECT_EQ(device.CardModeTableData().Flags[0], 0xFF);
  EXPECT_EQ(device.BootData()[0], 0);
}

// A table with page-size code 5 (no page size) cannot give boot information
// whose pages hold the CIS: the drive keeps what it had.
TEST_F(CardModeSelection, ATableWithoutAPageSizeIsNotLoaded) {
  PlugTwoCEs();
  auto bytes = testing::SampleTable();
  bytes.Set(522, {0x50});
  WriteContainer({std::u16string(u"CARDMODE_PN_") + kSimId + u"_02_TG"}, bytes.Body());
  CK641A device(kPort, settings_.get(), clock_);
  device.ReadFlashID();
  EXPECT_EQ(device.FindCardModeBinByFlashID(5), 0);
  EXPECT_TRUE(device.CardModeText().empty());
  EXPECT_EQ(device.CardModeTableData().Flags[0], 0xFF);
  EXPECT_EQ(device.BootData()[58], 0);
}

TEST_F(CardModeSelection, AShortBinLeavesTheRestOfTheTable0xFF) {
  PlugTwoCEs();
  auto bytes = testing::SampleTable();
  bytes.Set(10990, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA});
  WriteContainer({std::u16string(u"CARDMODE_PN_") + kSimId + u"_02_TG"}, bytes.Body(11000));
  CK641A device(kPort, settings_.get(), clock_);
  device.ReadFlashID();
  ASSERT_EQ(device.FindCardModeBinByFlashID(4), 1);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&device.CardModeTableData());
  EXPECT_EQ(raw[10999], 0xAA);
  for (std::size_t i = 11000; i < kCardModeTableBytes; ++i) ASSERT_EQ(raw[i], 0xFF) << i;
}

TEST_F(CardModeSelection, ForcedFlashWritesTheIdPageAndSearchesItsCECount) {
  WriteContainer({u"CARDMODE_PF8_983A98A37651_08_TG", u"CARDMODE_PF4_983A98A376510000_04_TG",
                  u"CARDMODE_PF8_983A98A376510000_08_TG"});
  Force(u"983a98A37651", 2, 3, u"PF4");
  std::u16string(u"untouched").copy(settings_->DIDeroOption.CardModePartNo, 9);
  CK641A device(kPort, settings_.get(), clock_);
  ASSERT_EQ(device.GetCardModePartNoText(2), 1);
  EXPECT_EQ(device.CardModeText(), u"PF8_983A98A376510000_08_TG");
  EXPECT_EQ(device.PartNoText(), u"PF8");
  EXPECT_EQ(PartNoSetting(), u"untouched");
  const std::uint8_t id[] = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0, 0};
  for (std::size_t entry = 0; entry < 8; ++entry) {
    for (std::size_t i = 0; i < 16; ++i)
      ASSERT_EQ(device.IdPage()[entry * 16 + i], i < 8 ? id[i] : 0) << entry << " " << i;
  }
  EXPECT_EQ(device.BootData()[0], 2);
  // The lookup without loading caps the CEs at 4 and wants the forced name.
  CardModeTable table;
  EXPECT_EQ(device.GetCardModeTableBySetting(&table), 1);
  EXPECT_EQ(device.IdPage()[4 * 16], 0xFF);
  EXPECT_EQ(table.Flags[1], 0x9A);  // not normalised: a plain read
  Force(u"983A98A37651", 2, 3, u"PF8");
  EXPECT_EQ(device.GetCardModeTableBySetting(nullptr), 0);
}

// The flash page keeps 12 digits of the entry the engineer chose; the station's
// container names its bins by the whole 16-digit ID.
TEST_F(CardModeSelection, ATwelveDigitForcedIdFindsTheBinOfItsWholeId) {
  PlugTwoCEs();
  WriteContainer({u"CARDMODE_PN64_983A98A37651081C_01_TG", std::u16string(u"CARDMODE_PN64_") + kSimId + u"_02_TG",
                  u"CARDMODE_PN32_983A98A37651081C_02_SD"});
  Force(u"983A98A37651", 2, 0, u"PN64");
  CK641A device(kPort, settings_.get(), clock_);
  ASSERT_EQ(device.GetCardModePartNoText(5), 1);
  EXPECT_EQ(device.CardModeText(), std::u16string(u"PN64_") + kSimId + u"_02_TG");
  EXPECT_EQ(device.PartNoText(), u"PN64");
  EXPECT_EQ(device.BootData()[0], 5);
  const std::uint8_t id[] = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
  for (std::size_t entry = 0; entry < 8; ++entry) {
    for (std::size_t i = 0; i < 16; ++i)
      ASSERT_EQ(device.IdPage()[entry * 16 + i], entry < 2 ? (i < 8 ? id[i] : 0) : 0xFF) << entry << " " << i;
  }
  EXPECT_EQ(device.GetCardModeTableBySetting(nullptr), 1);
  std::uint64_t sectors = 0;
  EXPECT_EQ(device.GetCardModeCapacity(&sectors), 1);
  EXPECT_EQ(device.CheckFlashID(6), 1);
  // The interface picks among the bins; the table lookup wants the forced name.
  settings_->FlashSetting.FlashInterface = 0;
  ASSERT_EQ(device.GetCardModePartNoText(5), 1);
  EXPECT_EQ(device.PartNoText(), u"PN32");
  EXPECT_EQ(device.GetCardModeTableBySetting(nullptr), 0);
  // A CE count no bin has, or fewer digits, find nothing.
  Force(u"983A98A37651", 2, 2, u"PN64");
  EXPECT_EQ(device.GetCardModePartNoText(5), 0);
  std::fill(std::begin(settings_->FlashSetting.FlashID), std::end(settings_->FlashSetting.FlashID), u'\0');
  Force(u"983A98A3765", 2, 0, u"PN64");
  EXPECT_EQ(device.GetCardModePartNoText(5), 0);
  EXPECT_EQ(device.GetCardModeTableBySetting(nullptr), 0);
}

TEST_F(CardModeSelection, StoredCardModeTextMustNameABinOfTheSamePartNumber) {
  WriteContainer({u"CARDMODE_PN64_983A98A37651081C_02_TG"});
  struct Case {
    std::string text;
    int result;
    const char16_t* setting;
  };
  const Case cases[] = {
      {"PN64_983A98A37651081C_02_TG", 1, u"PN64_983A98A37651081C_02_TG"},
      {"PN32_983A98A37651081C_02_TG", 0, u"PN32_983A98A37651081C_02_TG"},
      {"PN64_983A98A37651081C_02_T\x80", 0, u"keep"},
      {"PN64_983A98A37651081C_02", 0, u"keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::fill(std::begin(settings_->DIDeroOption.CardModePartNo),
              std::end(settings_->DIDeroOption.CardModePartNo), u'\0');
    std::u16string(u"keep").copy(settings_->DIDeroOption.CardModePartNo, 4);
    RecordDevice device(settings_.get(), clock_);
    device.text = c.text;
    EXPECT_EQ(device.FindCardModeBin(3), c.result);
    EXPECT_EQ(PartNoSetting(), c.setting);
    EXPECT_EQ(device.CardModeText(), c.result ? c.setting : u"");
    EXPECT_EQ(device.PartNoText(), c.result ? u"PN64" : u"");
    EXPECT_EQ(device.BootData()[0], c.result ? 3 : 0);
    EXPECT_EQ(device.GetCardModeTableByMPRecord(nullptr), c.result);
  }
  RecordDevice device(settings_.get(), clock_);
  device.text = cases[0].text;
  EXPECT_EQ(device.GetCardModeTableByMPRecord(nullptr), 1);
  EXPECT_EQ(PartNoSetting(), u"PN64");  // the bare part number
  EXPECT_TRUE(device.CardModeText().empty());
  device.readable = false;
  EXPECT_EQ(device.FindCardModeBin(3), 0);
}

TEST_F(CardModeSelection, CapacityByTheTableThatFitsTheDrive) {
  PlugTwoCEs();
  WriteContainer({std::u16string(u"CARDMODE_PN64_") + kSimId + u"_02_TG",
                  u"CARDMODE_PF_983A98A376510000_04_TG"});
  CK641A device(kPort, settings_.get(), clock_);
  std::uint64_t sectors = 0;
  ASSERT_EQ(device.GetCardModeCapacity(&sectors), 1);
  EXPECT_EQ(sectors, 32571392u);  // the sample table's 1,988 good blocks, 2 CEs
  Force(u"983A98A37651", 4, 0, u"PF");
  ASSERT_EQ(device.GetCardModeCapacity(&sectors), 1);
  EXPECT_EQ(sectors, 2u * 32571392u);  // four forced CEs
  Force(u"983A98A37651", 4, 0, u"OTHER");
  EXPECT_EQ(device.GetCardModeCapacity(nullptr), 0);
}

// The flash-ID check picks the lookup: the forced flash, else (the drive runs
// its ROM code and no read-ID code is loaded) the flash ID the drive reports.
TEST_F(CardModeSelection, FlashIdCheckByTheReportedIdOrTheForcedFlash) {
  PlugTwoCEs();
  // The forced ID comes from a 12-digit setting: its last two bytes are 0.
  WriteContainer({std::u16string(u"CARDMODE_PN64_") + kSimId + u"_02_TG",
                  u"CARDMODE_PN64_983A98A376510000_02_TG"});
  CK641A device(kPort, settings_.get(), clock_);
  EXPECT_EQ(device.CheckFlashID(5), 1);
  EXPECT_EQ(device.BootData()[0], 5);
  EXPECT_EQ(device.PartNoText(), u"PN64");
  Force(kSimId, 4, 1);  // four CEs: no such table
  EXPECT_EQ(device.CheckFlashID(5), 0);
  Force(kSimId, 2, 1);
  EXPECT_EQ(device.CheckFlashID(7), 1);
  EXPECT_EQ(device.BootData()[0], 7);
}

}  // namespace
}  // namespace qv::device
