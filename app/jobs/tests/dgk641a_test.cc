// The engine-driven device class's frame: its bin folder, construction and
// deletion, the overrides reached through the base classes, the station's
// ReID step on this class, and the part-code predicates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "dg_bin_fixture.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "device/unified_bin.h"
#include "platform/text.h"
#include "shared/device_table.h"

namespace qv::jobs {
namespace {

using testing::Image;

class DgFrame : public testing::DgDriveFixture {};

TEST_F(DgFrame, BinFolderFollowsTheControllerVariant) {
  struct Case {
    std::uint8_t variant;
    const char16_t* folder;
  };
  for (const Case& c : {Case{0x10, u"Bin\\AA01\\"}, Case{0x11, u"Bin\\BA01\\"},
                        Case{0x12, u"Bin\\"}, Case{0x00, u"Bin\\"}}) {
    SCOPED_TRACE(c.variant);
    auto config = Config(2);
    config.model = c.variant;
    Plug(config);
    EXPECT_EQ(device_->BinFolder(), c.folder);
    // The flash IDs were read once while the object was made.
    EXPECT_EQ(device_->IdPage()[16], 0x98);
    EXPECT_EQ(device_->IdPage()[136], c.variant);
    EXPECT_EQ(device_->RetryState(), 0);
    EXPECT_EQ(device_->FlashMix(), 0);
    EXPECT_EQ(device_->CELayout(), 0);
    EXPECT_EQ(device_->BinFile(), u"");
  }
  EXPECT_EQ(DgBinFolderFor(0x10), u"Bin\\AA01\\");
}

TEST_F(DgFrame, DeletedThroughTheInterfaceWithOrWithoutAPageBuffer) {
  auto config = Config(1);
  config.boot_data = device::testing::ValidBootData(4, 2, 4);
  ASSERT_TRUE(PlugDrive(kPort, config));
  for (bool open : {false, true}) {
    SCOPED_TRACE(open);
    auto* dg = new CDGK641A(kPort, settings_.get(), clock_);
    device::CVirtualVXDevice* device = dg;
    if (open) device->OpenDevice();
    EXPECT_EQ(dg->HasPageBuffer(), open);
    delete device;  // ASan reports a leak or a double free
  }
}

TEST_F(DgFrame, OverridesAreReachedThroughTheStationClass) {
  // Folder "Bin\": the station's class would look in "Bin\AA01\".
  auto config = Config(1);
  config.model = 0x12;
  Plug(config);
  const auto read_id = Image(600, 0x2D);
  WriteFile("Bin/InitReadID.bin", read_id);
  const auto main = Image(2048, 0x6B);
  WriteFile("Bin/InitMain.bin", main);
  settings_->DIDeroOption.SkipDGFlag = 0x08;
  Accept(sim::InitCodeKind::kReadId, read_id);
  Accept(sim::InitCodeKind::kInitMain, main);
  device::CK641A* station = device_.get();
  EXPECT_EQ(station->LoadReadFlashIDBin(), 1);
  EXPECT_EQ(station->LoadInitMain(), 1);
  ASSERT_EQ(ran_.size(), 2u);
  EXPECT_EQ(ran_[0][0], 0x2D);
  EXPECT_EQ(ran_[1], main);
  // The CE bitmap comes from the class's own copy of the ID reply, not read yet.
  std::uint8_t bits = 0;
  station->GetCEBitmap(&bits);
  EXPECT_EQ(bits, 0x00);
  device_->ReadDGFlashIDPage();
  station->GetCEBitmap(&bits);
  EXPECT_EQ(bits, 0x01);
}

TEST_F(DgFrame, EngineMPOfAFlashWithoutItsBinFailsWithoutRollback) {
  Plug();  // no "58201D" bin in the program folder
  try {
    device_->DoDGMP();
    FAIL() << "no failure";
  } catch (const device::CTQDeviceException& e) {
    EXPECT_EQ(e.ErrorCode(), 62570u);  // "Can't support the Flash Model"
    EXPECT_FALSE(e.Rollback());
  }
}

TEST_F(DgFrame, ReIDStepKeepsTheStationsIdCheckAndInitMain) {
  // The station's container under the real program folder: the card-mode table
  // of the simulated flash and an init-code bin whose init main runs.
  const auto main = Image(2048, 0xA5);
  device::testing::TableBytes table = device::testing::SampleTable();
  device::testing::PutName(table, 1147, u"INITCODE");
  WriteStationContainer({{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes},
                         testing::DgNamedBin(u"CARDMODE_PN_983A98A37651081C_01_TG", table.Body()),
                         testing::DgCodeBin(u"INITCODE", {{"MAIN", 5, main}})});
  Plug();
  Accept(sim::InitCodeKind::kInitMain, main);
  recorder_->Answer(0x81, {});
  // This class's own init main has no M-code bin to run: only the station's runs.
  EXPECT_NO_THROW(device_->DoReIDStep());
  ASSERT_EQ(ran_.size(), 1u);
  EXPECT_EQ(ran_[0], main);
  EXPECT_EQ(device_->PartNoText(), u"PN");
  EXPECT_EQ(Sent(0x81).size(), 2u);
}

// --- Part-code predicates ----------------------------------------------------------

TEST_F(DgFrame, PartCodePredicatesByCellTypeFileAndIds) {
  using Predicate = int (CDGK641A::*)() const;
  const std::vector<std::pair<std::string, Predicate>> predicates = {
      {"DD18", &CDGK641A::IsPartCodeDD18},   {"DE1B", &CDGK641A::IsPartCodeDE1B},
      {"DE1E", &CDGK641A::IsPartCodeDE1E},   {"Micron", &CDGK641A::IsMicronFlashDG},
      {"DF1F", &CDGK641A::IsPartCodeDF1F},   {"DF1G", &CDGK641A::IsPartCodeDF1G},
      {"DE69", &CDGK641A::IsPartCodeDE69},   {"DF6C", &CDGK641A::IsPartCodeDF6C},
      {"DF77", &CDGK641A::IsPartCodeDF77},   {"SameID", &CDGK641A::IsSameIDOnOtherCE},
  };
  const std::array<std::uint8_t, 6> id{0x2C, 0xD3, 0x1C, 0x12, 0xC6, 0x04};
  const std::array<std::uint8_t, 6> other{0x2C, 0xD3, 0x1C, 0x12, 0xC6, 0x05};
  enum class Ces { kAllDiffer, kCE1Same, kCE2Same, kCE3Same };
  struct Case {
    std::uint8_t boot32;
    const char16_t* file;
    Ces ces;
    bool micron_on_port;
    std::set<std::string> true_ones;
  };
  const Case cases[] = {
      {0x12, u"58201DD18_V1.bin", Ces::kAllDiffer, false, {"DD18"}},
      {0x22, u"58201DD18_V1.bin", Ces::kAllDiffer, false, {}},  // family 2
      {0x02, u"58201DE1B.bin", Ces::kCE1Same, false, {"DE1B", "SameID"}},
      {0x01, u"58201DE1B.bin", Ces::kCE2Same, false, {"SameID"}},
      {0x0A, u"58201DE1E.bin", Ces::kCE3Same, false, {"DE1E"}},  // bit 3 is not the cell type
      {0x02, u"58201DE1H_3G.bin", Ces::kAllDiffer, false, {"Micron"}},
      {0x03, u"58201DE1H_3G.bin", Ces::kAllDiffer, true, {}},
      {0x02, u"58201DE47.bin", Ces::kAllDiffer, true, {"Micron"}},
      {0x01, u"58201DE47.bin", Ces::kAllDiffer, true, {}},
      {0x02, u"58201DF1F.bin", Ces::kAllDiffer, false, {"DF1F"}},
      {0x02, u"x58201DF1G", Ces::kAllDiffer, false, {"DF1G"}},
      {0x01, u"58201DE69.bin", Ces::kAllDiffer, false, {"DE69"}},
      {0x02, u"58201DE69.bin", Ces::kAllDiffer, false, {}},
      {0x11, u"58201DF6C.bin", Ces::kAllDiffer, false, {"DF6C"}},
      {0x00, u"58201DF77.bin", Ces::kAllDiffer, false, {"DF77"}},
      {0x01, u"58201DF77.bin", Ces::kAllDiffer, false, {}},
      {0x02, u"58201D", Ces::kAllDiffer, false, {}},
      {0x02, u"58201df1f.bin", Ces::kAllDiffer, false, {}},  // the code as written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.file) + " " + std::to_string(c.boot32));
    auto record = std::make_unique<UsbDeviceRecord>();
    ClearDeviceRecord(*record);
    if (c.micron_on_port) std::copy_n(id.begin(), 5, record->VendorBlock);
    ASSERT_TRUE(table_.Place(kPort, *record));
    testing::TestDg device(kPort, settings_.get(), clock_);
    device.SetBoot32(c.boot32);
    device.SetBinFile(c.file);
    std::array<std::uint8_t, device::kIdPageBytes> page;
    page.fill(0xFF);
    for (int ce = 0; ce < 4; ++ce) {
      const bool same = (c.ces == Ces::kCE1Same && ce == 1) || (c.ces == Ces::kCE2Same && ce == 2) ||
                        (c.ces == Ces::kCE3Same && ce == 3) || ce == 0;
      std::copy((same ? id : other).begin(), (same ? id : other).end(), page.begin() + 16 * ce);
    }
    device.SetDgIdPage(page);
    for (const auto& [name, predicate] : predicates)
      EXPECT_EQ((device.*predicate)(), c.true_ones.count(name) ? 1 : 0) << name;
  }
}

TEST_F(DgFrame, TheBuildsBinSetIdentifiesTheSimulatedFlash) {
  // The program folder of the build holds the set in both bin folders.
  for (std::uint8_t variant : {0x10, 0x11}) {
    SCOPED_TRACE(variant);
    auto config = Config(1);
    config.model = variant;
    Plug(config);
    device_->SetProgramFolder(platform::ProgramFolder());
    ASSERT_EQ(device_->IdentifyDGFlash(), 1);
    EXPECT_EQ(device_->BinFile(), u"58201DE47_0101.bin");
    EXPECT_EQ(device_->CardModeText(), u"PE47_983A98A376510000_01_TG");
    EXPECT_EQ(device_->SCodeName(), u"58201SE47_0101.bin");
    EXPECT_EQ(device_->MCodeName(), u"58201ME47_0101.bin");
  }
  // The S-code bin as written out by hand: its header of 29 entries, the
  // retry code (name, type 0xC2, start unit 0, one 1,024-byte unit), then the
  // swap code under types 0 to 27 (eight units each, after the retry code);
  // the contents follow the 29 entries.
  const std::u16string path = platform::ProgramFolder() + u"Bin\\AA01\\58201DE47_0101.bin";
  std::uint32_t size = 0, offset = 0;
  std::u16string tokens;
  unified_bin::BinName name{};
  std::uint8_t kind = 0;
  // Entry 7: after the card-mode table and CIS options of each of the three flash kinds.
  ASSERT_EQ(device::GetBinInfoInUnifiedBin(&size, &tokens, path, 7, &name, &kind, &offset), 1);
  EXPECT_EQ(std::u16string(name.Text), u"58201SE47_0101.bin");
  const std::vector<std::uint8_t> expected = {
      'S', 'C', 'O', 'D', 'E', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // header name
      0x1D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,         // 29 entries
      'R', 'E', 'T', 'R', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // entry name
      0xC2, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      'S', 'W', 'A', 'P', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x00, 0x00, 0x01, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      'S', 'W', 'A', 'P', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x01, 0x00, 0x09, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> bytes(expected.size());
  ASSERT_EQ(device::ReadBinFile(0, path, offset, bytes), 1);
  EXPECT_EQ(bytes, expected);
  std::vector<std::uint8_t> retry(8);
  ASSERT_EQ(device::ReadBinFile(0, path, offset + 32 + 29 * 32, retry), 1);
  EXPECT_EQ(retry, (std::vector<std::uint8_t>{'Q', 'V', 'R', 'E', 'T', 'R', 'Y', '1'}));
  EXPECT_EQ(size, 32u + 29u * 32u + 1024u + 28u * 8192u);
}

TEST(DgPartFiles, KnownPartCodes) {
  for (std::u16string_view code : kDgPartCodes) {
    EXPECT_TRUE(IsKnownDGPartFile(std::u16string(code) + u"_V1.bin"));
    EXPECT_TRUE(IsKnownDGPartFile(u"x" + std::u16string(code)));
  }
  EXPECT_EQ(kDgPartCodes.size(), 13u);
  for (const char16_t* name : {u"58201D", u"58201DE1", u"58201DZ17.bin", u"58201de47.bin", u""})
    EXPECT_FALSE(IsKnownDGPartFile(name)) << platform::ToUtf8(name);
}

}  // namespace
}  // namespace qv::jobs
