// CheckFlashID with the read-ID code on a simulated drive, and the bitmap chunk
// sizes that do not divide the bitmap with a page buffer that could hold them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "card_mode_table_fixture.h"
#include "device_stand_ins.h"
#include "device/block_lists.h"
#include "device/cdb_command.h"
#include "device/k641a.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim/drive_state.h"
#include "sim_port_fixture.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device {
namespace {

constexpr int kPort = 3;
const std::vector<std::uint8_t> kReadIdImage(600, 0x1D);
const std::array<std::uint8_t, 8> kSimFlash = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};

class FolderDevice : public CK641A {
 public:
  using CK641A::CK641A;
  void SetProgramFolder(std::u16string folder) { m_strProgramFolder = std::move(folder); }
};

class FlashIdLoopTest : public testing::SimPortFixture {
 protected:
  FlashIdLoopTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    container_.NameIn(*settings_);
    // The container knows the simulated flash with one CE.
    tools::Built card = tools::BuildNamedBin(u"CARDMODE_PN_983A98A37651081C_01_TG",
                                             testing::SampleTable().Body());
    container_.Write({{u"CARDMODE_PN", card.bytes}});
    const auto read_id = folder_.path() / "Bin" / "AA01" / "InitReadID.bin";
    std::filesystem::create_directories(read_id.parent_path());
    platform_test::WriteBytes(read_id, std::string(kReadIdImage.begin(), kReadIdImage.end()));
  }

  // The ROM reads another flash ID (or none); once the read-ID code has run,
  // the ID commands give `after`.
  void Plug(const std::array<std::uint8_t, 8>& after) {
    ASSERT_TRUE(PlugDrive(kPort, Config(1)));
    drive_->WithState([](sim::DriveState& s) {
      const std::uint8_t other[8] = {0xEC, 0xD7, 0x94, 0x7A, 0x54, 0x43, 0x00, 0x00};
      std::copy(other, other + 8, s.id_page.begin());
    });
    drive_->RegisterInitBehaviour(
        sim::InitCodeKind::kReadId,
        sim::ExecMatch{{}, 0x9000, {}, {kReadIdImage.begin(), kReadIdImage.begin() + 8}},
        [after](sim::InitContext& ctx) {
          std::copy(after.begin(), after.end(), ctx.state.id_page.begin());
          return sim::ExecOutcome::Ok();
        });
    device_ = std::make_unique<FolderDevice>(kPort, settings_.get(), clock_);
    device_->SetProgramFolder(platform::WindowsPath(folder_.path()) + u"\\");
  }
  // The 12-byte ID commands sent: CDB bytes 5 and 7 tell the form and pass.
  std::vector<std::pair<int, int>> IdForms() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& cdb : recorder_->Cdbs())
      if (cdb.size() == 12 && cdb[0] == 0xE0 && cdb[1] == kOpGetFlashID) out.push_back({cdb[5], cdb[7]});
    return out;
  }
  std::size_t ReadIdRuns() const {
    std::size_t n = 0;
    for (const auto& cdb : recorder_->Cdbs())
      if (cdb.size() > 1 && cdb[0] == 0xE0 && cdb[1] == 0x03) ++n;
    return n;
  }

  testing::ProgramContainer container_{"id_loop_test"};
  std::unique_ptr<_stDIDeroSetting> settings_;
  platform_test::TempDir folder_;
  std::unique_ptr<FolderDevice> device_;
};

TEST_F(FlashIdLoopTest, TheFirstIdCommandAfterTheReadIdCodeFindsTheTable) {
  Plug(kSimFlash);
  EXPECT_EQ(device_->CheckFlashID(1), 1);
  EXPECT_EQ(ReadIdRuns(), 1u);
  EXPECT_EQ(IdForms(), (std::vector<std::pair<int, int>>{{0x0E, 0x00}}));
  EXPECT_EQ(device_->PartNoText(), u"PN");
}

TEST_F(FlashIdLoopTest, FailedIdCommandsAreRetriedAndTheFormsTakenInTurn) {
  Plug(kSimFlash);
  sim::FaultRule rule;
  rule.op = kOpGetFlashID;
  rule.skip = 1;   // the ROM's own ID read
  rule.times = 4;  // three of the first form, one of the second
  drive_->AddFault(rule);
  EXPECT_EQ(device_->CheckFlashID(1), 1);
  const std::vector<std::pair<int, int>> forms = {
      {0x0E, 0x00}, {0x0E, 0x00}, {0x0E, 0x00}, {0x04, 0x11}, {0x04, 0x11}};
  EXPECT_EQ(IdForms(), forms);
}

TEST_F(FlashIdLoopTest, AnUnknownFlashTakesAllEighteenCommands) {
  Plug({0xAD, 0xDE, 0x14, 0xA7, 0x42, 0x4A, 0x00, 0x00});
  EXPECT_EQ(device_->CheckFlashID(1), 0);
  std::vector<std::pair<int, int>> forms;
  for (int pass : {0, 1})
    for (auto [b5, b7] : {std::pair{0x0E, 0x00}, {0x04, 0x11}, {0x04, 0x77}})
      for (int attempt = 0; attempt < 3; ++attempt) forms.push_back({b5 | pass, b7});
  EXPECT_EQ(IdForms(), forms);
}

TEST_F(FlashIdLoopTest, AnErasedIdEndsTheLoop) {
  std::array<std::uint8_t, 8> erased;
  erased.fill(0xFF);
  Plug(erased);
  EXPECT_EQ(device_->CheckFlashID(1), 0);
  EXPECT_EQ(IdForms().size(), 1u);
}

TEST_F(FlashIdLoopTest, WithoutTheReadIdCodeTheRomIdIsLookedUp) {
  Plug(kSimFlash);
  std::filesystem::remove(folder_.path() / "Bin" / "AA01" / "InitReadID.bin");
  EXPECT_EQ(device_->CheckFlashID(1), 0);  // the ROM's ID has no table
  EXPECT_EQ(ReadIdRuns(), 0u);
  EXPECT_TRUE(IdForms().empty());
}

// --- Bitmap chunk sizes ----------------------------------------------------------

class BitmapChunkTest : public testing::SimPortFixture {
 protected:
  // The drive's pages are 25 sectors, so the page buffer holds 12,800 bytes:
  // every chunk size of the table fits it with its header sector.
  void Plug() {
    auto config = Config(1);
    config.boot_data = testing::ValidBootData(4, 2, 25);
    ASSERT_TRUE(PlugDrive(kPort, config));
    testing::RunSwapCode(*drive_);
    device_ = std::make_unique<CK641A>(kPort, &settings_, clock_);
    device_->OpenDevice();
    ASSERT_EQ(device_->PageLength(), 12800u);
  }
  // Boot data naming bitmap blocks 5 and 6, with the ID byte after 8 sectors.
  static std::vector<std::uint8_t> Boot(std::uint8_t code) {
    std::vector<std::uint8_t> b(kBootDataBytes, 0x00);
    b[34] = static_cast<std::uint8_t>(code << 4);
    b[39] = (1 << 5) | (2 << 2);
    b[58] = 8;
    b[272] = 0, b[273] = 5, b[274] = 0, b[275] = 6;
    b[288] = 2;
    return b;
  }
  std::uint64_t PageReads() const { return VendorOps(kOpReadVXPageData); }

  _stDIDeroSetting settings_{};
  std::unique_ptr<CK641A> device_;
};

TEST_F(BitmapChunkTest, ChunkSizesThatDoNotDivideTheBitmapAreRefusedThoughTheyFit) {
  Plug();
  for (std::uint8_t code : {3, 6, 7}) {
    SCOPED_TRACE(int{code});
    ASSERT_GT(BitmapChunkBytes(static_cast<std::uint8_t>(code << 4)) + 512, 4096u + 29);
    const auto reads = PageReads();
    std::vector<std::uint8_t> bitmap(kBlockBitmapBytes, 0xEE);
    EXPECT_EQ(device_->ReadBitMapFromBlocks(bitmap.data(), Boot(code).data()), 0);
    EXPECT_EQ(PageReads(), reads);
    EXPECT_TRUE(std::all_of(bitmap.begin(), bitmap.end(), [](auto v) { return v == 0xEE; }));
  }
  // The same boot data with a size that divides the bitmap reads pages.
  const auto reads = PageReads();
  std::vector<std::uint8_t> bitmap(kBlockBitmapBytes, 0xEE);
  device_->ReadBitMapFromBlocks(bitmap.data(), Boot(2).data());
  EXPECT_GT(PageReads(), reads);
}

}  // namespace
}  // namespace qv::device
