// The init-code image loaders of CK641A: images found in containers made with
// the container builder and in single image files, read and run on a
// simulated drive whose code runs overwrite the port tag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "card_mode_table_fixture.h"
#include "init_code_fixture.h"
#include "device/k641a.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim_port_fixture.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device {
namespace {

using testing::Image;
using testing::PutName;

constexpr int kPort = 4;
// Used twice, in the card-mode table at 622 and as the type of the entry in the FW bin. The two
// have to agree or the retry code is not found.
constexpr std::uint8_t kRetryType = 7;
const std::vector<std::uint8_t> kTag(32, 0x5C);

const auto kInitI = Image(10000, 0x11);
const auto kMain = Image(2048, 0xA5);
const auto kEntry = Image(1024, 0xE1);
const auto kInit0 = Image(1024, 0x70);
// Twice the 1024 bytes that the retry slot holds, so that cutting it off can be seen.
const auto kRetry = Image(2048, 0x3E);

tools::ContainerBin Code(std::u16string name, std::vector<tools::CodeEntrySpec> entries) {
  tools::Built built = tools::BuildCodeBin("CODE", entries);
  // An EXPECT and not an ASSERT, because an ASSERT can stand only in a function returning void.
  EXPECT_TRUE(built.ok()) << built.error;
  return {std::move(name), built.bytes};
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  platform_test::WriteBytes(path, std::string(bytes.begin(), bytes.end()));
}

// Opens the protected state that decides whether a loader runs: the MP type, boot byte 35 and the
// folder of the single image files.
class ImageDevice : public CK641A {
 public:
  using CK641A::CK641A;
  void SetProgramFolder(std::u16string folder) { m_strProgramFolder = std::move(folder); }
  void SetMPType(int type) { m_nMPType = type; }
  void SetBoot35(std::uint8_t value) { m_BootData[35] = value; }
};

class InitImagesTest : public testing::SimPortFixture {
 protected:
  InitImagesTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    sub_ = "init_images_test_" + std::to_string(::getpid()) + "_" + info->name();
    const std::u16string name = platform::FromUtf8(sub_ + "\\MP.bin");
    std::copy(name.begin(), name.end(), settings_->DIDeroOption.MPBinFileName);
  }
  ~InitImagesTest() override {
    std::filesystem::remove_all(platform::ProgramFolderNative() / sub_);
  }

  // A drive of `ces` CEs whose container holds the card-mode table of its
  // flash, the init-code bin `entries` and the firmware bin with the retry code.
  void Plug(std::vector<tools::CodeEntrySpec> entries, std::uint8_t model = 16,
            std::uint8_t ces = 1) {
    testing::TableBytes table = testing::SampleTable();
    PutName(table, 627, u"FW");
    PutName(table, 1147, u"INITCODE");
    table.Set(622, {kRetryType}).Le32(1740, 7).Le32(1744, 2);  // 4 init-0 units per CE
    // The CE count goes into the name as one digit, so `ces` has to stay within 1 to 9; two CEs
    // give _02_TG. The count has to be that of the drive, or the search by flash ID finds no bin.
    const std::u16string name = u"CARDMODE_PN_983A98A37651081C_0" + std::u16string(1, u'0' + ces) +
                                u"_TG";
    tools::Built card = tools::BuildNamedBin(name, table.Body());
    ASSERT_TRUE(card.ok()) << card.error;
    tools::Built container = tools::BuildContainer(
        {{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes},
         {u"CARDMODE_PN", card.bytes},
         Code(u"INITCODE", std::move(entries)),
         Code(u"FW", {{"RR", kRetryType, kRetry}})});
    ASSERT_TRUE(container.ok()) << container.error;
    WriteFile(platform::ProgramFolderNative() / sub_ / "MP.bin", container.bytes);
    auto config = Config(ces);
    config.model = model;
    config.clobber_port_tag = true;
    ASSERT_TRUE(PlugDrive(kPort, config));
    drive_->WithState([](sim::DriveState& s) { s.memory.Write(2, sim::mem::kPortTag, kTag); });
    device_ = std::make_unique<ImageDevice>(kPort, settings_.get(), clock_);
    device_->SetProgramFolder(platform::WindowsPath(folder_.path()) + u"\\");
    // The return value is the number of CEs found, which must agree with the one in the bin name.
    ASSERT_EQ(device_->ReadFlashID(), ces);
  }
  void PlugWithTable(std::uint8_t ces = 1) {
    Plug({{"I1", 0, kInitI}, {"MAIN", 5, kMain}, {"ENTRY", 12, kEntry}, {"INIT0", 11, kInit0}},
         16, ces);
    ASSERT_EQ(device_->FindCardModeBinByFlashID(1), 1);
  }
  // Code starting with `image`'s marker runs; `ran_` keeps what was sent.
  void Accept(sim::InitCodeKind kind, const std::vector<std::uint8_t>& image) {
    // The eight marker bytes are copied into the match, so a temporary image may be passed. Code
    // with another beginning is still refused by the drive.
    drive_->RegisterInitBehaviour(kind, sim::ExecMatch{{}, 0x9000, {}, {image.begin(), image.begin() + 8}},
                                  [this](sim::InitContext& ctx) {
                                    ran_.emplace_back(ctx.request.code.begin(),
                                                      ctx.request.code.end());
                                    return sim::ExecOutcome::Ok();
                                  });
  }
  std::vector<std::vector<std::uint8_t>> Execs() const {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& cdb : recorder_->Cdbs())
      if (cdb.size() > 1 && cdb[0] == 0xE0 && cdb[1] == 0x03) out.push_back(cdb);
    return out;
  }
  std::vector<std::uint8_t> PortTag() {
    return drive_->WithState(
        [](sim::DriveState& s) { return s.memory.Bytes(2, sim::mem::kPortTag, 32); });
  }
  std::unique_ptr<_stDIDeroSetting> settings_;
  std::string sub_;
  platform_test::TempDir folder_;  // the program folder of the file loaders
  std::unique_ptr<ImageDevice> device_;
  std::vector<std::vector<std::uint8_t>> ran_;
};

TEST_F(InitImagesTest, InitMainRunsAt9000WithItsSectorsAndTheTagKept) {
  PlugWithTable();
  Accept(sim::InitCodeKind::kInitMain, kMain);
  ASSERT_EQ(device_->LoadInitMain(), 1);
  ASSERT_EQ(ran_.size(), 1u);
  EXPECT_EQ(ran_[0], kMain);
  const auto execs = Execs();
  ASSERT_EQ(execs.size(), 1u);
  // Byte 8 is the sector count: 2048 bytes of kMain make 4.
  EXPECT_EQ(execs[0], (std::vector<std::uint8_t>{0xE0, 0x03, 0x90, 0x00, 0, 0, 0, 0, 4, 0, 0, 0,
                                                 0}));
  EXPECT_EQ(PortTag(), kTag);
}

TEST_F(InitImagesTest, MissingTableOrEntryRunsNothing) {
  Plug({{"I1", 0, kInitI}});
  EXPECT_EQ(device_->LoadInitMain(), 0);  // no card-mode table yet
  // With the table present, the second failure comes from the missing type-5 entry alone. Both
  // must end before a command is sent.
  ASSERT_EQ(device_->FindCardModeBinByFlashID(1), 1);
  EXPECT_EQ(device_->LoadInitMain(), 0);  // no type-5 entry
  std::vector<std::uint8_t> out(2048);
  EXPECT_EQ(device_->LoadInit0(out), 0);
  EXPECT_TRUE(Execs().empty());
}

TEST_F(InitImagesTest, InitEntryRunsOnlyWhenNeeded) {
  PlugWithTable();
  Accept(sim::InitCodeKind::kInitEntry, kEntry);
  // A device of MP type 3 skips the entry code and still reports success. Accept comes first, so a
  // run made by mistake would work and be seen in Execs.
  device_->SetMPType(3);
  EXPECT_EQ(device_->LoadInitEntry(), 1);
  // Back to 0, so the next skip is due to the drive's running code and not to the MP type.
  device_->SetMPType(0);
  drive_->WithState([](sim::DriveState& s) { s.id_page[kIdPageRunningCode] = kRunningSwapCode; });
  EXPECT_EQ(device_->LoadInitEntry(), 1);
  EXPECT_TRUE(Execs().empty());
  drive_->WithState([](sim::DriveState& s) { s.id_page[kIdPageRunningCode] = 0; });
  EXPECT_EQ(device_->LoadInitEntry(), 1);
  ASSERT_EQ(ran_.size(), 1u);
  EXPECT_EQ(ran_[0], kEntry);
}

TEST_F(InitImagesTest, FailedRunIsTracedAndTheTagKept) {
  PlugWithTable();  // no behaviour: the drive refuses the code
  // Has to exist before the call, as it collects the trace while it is alive. The [04] in the text
  // is the port number.
  platform::DebugCapture capture;
  EXPECT_EQ(device_->LoadInitEntry(), 0);
  EXPECT_TRUE(capture.Contains(u"[04][LoadInitEntry].ExecInitCodeI FAIL !!\n"));
  EXPECT_EQ(PortTag(), kTag);
}

TEST_F(InitImagesTest, InitCodeIReadsAtMost8KiB) {
  PlugWithTable();
  std::array<std::uint8_t, kInitCodeIBytes> out;
  // A filler that shows whether the whole array was written; the comparison covers all 8192 bytes.
  out.fill(0x99);
  ASSERT_EQ(device_->ReadCardModeEntry(out), 1);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), kInitI.begin()));
}

TEST_F(InitImagesTest, RetryCodeIsReadOnlyWhenBothBitsAreSet) {
  PlugWithTable();
  // Bit 1 alone. The loader still returns 1, but boot byte 263 and the slot at 14848 stay as they
  // were.
  device_->SetBoot35(0x02);
  const std::uint8_t before = device_->BootData()[263];
  EXPECT_EQ(device_->LoadInitBin(), 1);
  EXPECT_EQ(device_->BootData()[263], before);
  EXPECT_EQ(device_->BootWorkArea()[14848], 0xFF);
  // Bits 1 and 2 together, 0x02 + 0x04, make the loader read the retry code.
  device_->SetBoot35(0x06);
  ASSERT_EQ(device_->LoadInitBin(), 1);
  const auto& area = device_->BootWorkArea();
  EXPECT_TRUE(std::equal(kRetry.begin(), kRetry.begin() + 1024, area.begin() + 14848));
  EXPECT_EQ(area[14848 + 1024], 0xFF);  // no more than the slot holds
  // The count is 2, the sectors of the 1024 bytes kept, not the 4 of the whole image. The same
  // byte of the work area has to follow, as the next check shows.
  EXPECT_EQ(device_->BootData()[263], 2);
  EXPECT_EQ(area[263], 2);
}

TEST_F(InitImagesTest, Init0UnitsTakeTheNextPageRead) {
  PlugWithTable();
  // Captured by reference, so the second half can empty it without registering the behaviour
  // again.
  std::set<std::uint8_t> ok_units;
  std::vector<std::uint8_t> seen;
  drive_->RegisterInitBehaviour(
      sim::InitCodeKind::kInit0, sim::ExecMatch{{}, 0x9000, 0, {0x70, 0x70}},
      [&](sim::InitContext& ctx) {
        seen.push_back(ctx.request.p7);
        if (!ok_units.count(ctx.request.p7)) return sim::ExecOutcome::Fail();
        ctx.state.memory.Write(2, sim::mem::kInit0Result,
                               std::vector<std::uint8_t>(512, 0x40 + ctx.request.p7));
        return sim::ExecOutcome::Ok();
      });
  // Of the four units just number 2 gives a page. Units 0 and 1 take that later page, and unit 3,
  // with none after it, gets the same one, so all 2048 bytes are 0x42.
  ok_units = {2};
  // The 16 bytes past the four units of 512 serve as a guard.
  std::vector<std::uint8_t> out(2048 + 16, 0x01);
  ASSERT_EQ(device_->LoadInit0(out), 1);
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(std::count(out.begin(), out.begin() + 2048, 0x42), 2048);
  EXPECT_EQ(out[2048], 0x01);  // only the units' bytes are written
  EXPECT_EQ(PortTag(), kTag);

  // With no page read, the call still succeeds and fills the output with 0xFF. A buffer of 700
  // bytes, less than the units' 2048, is filled to its own end.
  ok_units = {};
  std::vector<std::uint8_t> short_out(700, 0x01);
  ASSERT_EQ(device_->LoadInit0(short_out), 1);
  EXPECT_EQ(std::count(short_out.begin(), short_out.end(), 0xFF), 700);
}

// Unit numbers run on across the CEs: with 4 per CE, the second CE has units 4 to 7. Each run
// writes 0x40 plus its number, so the page of unit 5 must be 0x45 at offset 2560.
TEST_F(InitImagesTest, Init0RunsItsUnitsForEveryCEOfTheFirstID) {
  PlugWithTable(2);  // 4 units per CE
  drive_->RegisterInitBehaviour(sim::InitCodeKind::kInit0,
                                sim::ExecMatch{{}, 0x9000, 0, {0x70, 0x70}},
                                [](sim::InitContext& ctx) {
                                  ctx.state.memory.Write(
                                      2, sim::mem::kInit0Result,
                                      std::vector<std::uint8_t>(512, 0x40 + ctx.request.p7));
                                  return sim::ExecOutcome::Ok();
                                });
  std::vector<std::uint8_t> out(8 * 512);
  ASSERT_EQ(device_->LoadInit0(out), 1);
  for (std::size_t unit = 0; unit < 8; ++unit)
    EXPECT_EQ(std::count(out.begin() + unit * 512, out.begin() + (unit + 1) * 512, 0x40 + unit),
              512)
        << unit;
  EXPECT_EQ(PortTag(), kTag);
}

TEST_F(InitImagesTest, ReadIdFileIsSentInWholeSectorsFromItsFolder) {
  // The files in the two folders differ in content, and just the BA01 one is accepted below, so a
  // file taken from the wrong folder would be refused.
  WriteFile(folder_.path() / "Bin/AA01/InitReadID.bin", Image(513, 0x2D));
  WriteFile(folder_.path() / "Bin/BA01/InitReadID.bin", Image(513, 0x2E));
  Plug({}, 17);  // ID-page byte 136 = 17: the BA01 folder
  Accept(sim::InitCodeKind::kReadId, Image(513, 0x2E));
  ASSERT_EQ(device_->LoadReadFlashIDBin(), 1);
  ASSERT_EQ(ran_.size(), 1u);
  auto expected = Image(513, 0x2E);
  // 513 bytes need two sectors, and the rest of the second is sent as zeros.
  expected.resize(1024, 0);
  EXPECT_EQ(ran_[0], expected);
  EXPECT_EQ(Execs().at(0)[8], 2);
  EXPECT_EQ(PortTag(), kTag);
}

TEST_F(InitImagesTest, ReadIdFileTooLongForOneCommandIsNotSent) {
  // One byte more than 255 sectors makes 256, which does not fit the single byte that holds the
  // sector count.
  WriteFile(folder_.path() / "Bin/AA01/InitReadID.bin", Image(255 * 512 + 1, 0x2D));
  Plug({});
  platform::DebugCapture capture;
  EXPECT_EQ(device_->LoadReadFlashIDBin(), 0);
  EXPECT_TRUE(capture.Contains(u"[04][LoadReadFlashIDBin].ExecInitCodeI FAIL !!\n"));
  EXPECT_TRUE(Execs().empty());
}

TEST_F(InitImagesTest, ReadIdFileMissingOrEmptyIsTracedAndNothingSent) {
  Plug({});
  platform::DebugCapture capture;
  EXPECT_EQ(device_->LoadReadFlashIDBin(), 0);
  EXPECT_TRUE(capture.Contains(u"\\Bin\\AA01\\InitReadID.bin) NOT FOUND !!\n"));
  // Now the file exists with no bytes, which has a trace message of its own but the same result.
  WriteFile(folder_.path() / "Bin/AA01/InitReadID.bin", {});
  EXPECT_EQ(device_->LoadReadFlashIDBin(), 0);
  EXPECT_TRUE(capture.Contains(u"[04][LoadReadFlashIDBin].FileName("));
  EXPECT_TRUE(capture.Contains(u") size is ZERO !!"));
  EXPECT_TRUE(Execs().empty());
}

TEST_F(InitImagesTest, PartCodeInitMainCarriesTheRetryCode) {
  PlugWithTable();
  // Bits 1 and 2 make LoadInitBin fill the retry slot of the boot work area, which is where the
  // part-code loader later takes the bytes from.
  device_->SetBoot35(0x06);
  ASSERT_EQ(device_->LoadInitBin(), 1);
  EXPECT_EQ(device_->LoadPartCodeInitMain(), 0);  // no part-code file yet
  const auto main = Image(4096, 0xD7);
  tools::Built file = tools::BuildContainer(
      {{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes},
       Code(u"58201ME1H_3G1002.bin", {{"MAIN", 5, main}})});
  ASSERT_TRUE(file.ok()) << file.error;
  // A link that matches is passed over: only files of the folder are taken.
  WriteFile(folder_.path() / "outside.bin", file.bytes);
  // The folder has to exist before the link is made in it; WriteFile creates folders just for its
  // own path.
  std::filesystem::create_directories(folder_.path() / "bin/BA01");
  std::filesystem::create_symlink(folder_.path() / "outside.bin",
                                  folder_.path() / "bin/BA01/58201DE1H_0link.bin");
  // So is a name that would lead out of the folder once joined to it.
  WriteFile(folder_.path() / "bin/BA01/58201DE1H\\..\\..\\outside.bin", file.bytes);
  // Registered before the two bad candidates are tried: if one of them were loaded, its code would
  // run and the call would return 1 instead of 0.
  Accept(sim::InitCodeKind::kInitMain, main);
  EXPECT_EQ(device_->LoadPartCodeInitMain(), 0);
  // The name is in lower case while the earlier candidates were in upper case, so the match has to
  // ignore case.
  WriteFile(folder_.path() / "bin/BA01/58201de1h_v2.bin", file.bytes);
  ASSERT_EQ(device_->LoadPartCodeInitMain(), 1);
  ASSERT_EQ(ran_.size(), 1u);
  auto expected = main;
  // The retry code replaces the last 1024 bytes, 3072 to 4095, of the 4096-byte image. The length
  // stays the same, so the command still announces 8 sectors.
  std::copy_n(kRetry.begin(), 1024, expected.begin() + 3072);
  EXPECT_EQ(ran_[0], expected);
  EXPECT_EQ(Execs().back()[8], 8);
}

}  // namespace
}  // namespace qv::device
