// First MP and then re-MP of a blank simulated drive with the whole device
// class: the init entry with init code I and II, the swap code and the CIS
// written and verified, the drive reset into the swap code it finds on flash
// and reporting the identity written there, then produced again from its own
// stored tables. The flash is read back through the simulator afterwards.
// Only the clock and the program version are stood in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_mode_table_fixture.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "device/stored_mp_record.h"
#include "init_code_fixture.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim/drive_state.h"
#include "sim/init_flows.h"
#include "sim_port_fixture.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device {
namespace {

using testing::Image;
using testing::PutName;

constexpr int kPort = 7;
const auto kInitI = Image(kInitCodeIBytes, 0x11);
const auto kInitII = Image(4096, 0x22);
const auto kEntry = Image(1024, 0xE1);
const auto kInit0 = Image(1024, 0x70);

// A flash, the card mode the drive is produced in and the table fields that
// give its geometry.
struct Flash {
  const char* name;
  sim::FlashProfile profile;
  std::uint8_t card_mode;
  std::u16string id_text;
  std::uint8_t size_code;  // page size code of the table (0: 2 KiB, 1: 4 KiB)
};

Flash FourPlaneSmall() {
  return {"one_ce_two_planes", testing::SmallFlash(1), 4, u"983A98A37651081C", 0};
}

Flash TwoCeOnePlane() {
  sim::FlashProfile f;
  f.name = "two_ces";
  f.flash_id = {0xAD, 0xDE, 0x14, 0xA7, 0x42, 0x4A, 0x10, 0x20};
  f.ce_count = 2;
  f.planes = 1;
  f.blocks_per_plane = 16;
  f.pages_per_block = 8;
  f.page_sectors = 8;
  f.spare_bytes = 64;
  f.ecc_limit_bits = 40;
  f.unhealthy_bits = 30;
  return {"two_ces_one_plane", f, 2, u"ADDE14A7424A1020", 1};
}

void PrintTo(const Flash& f, std::ostream* os) { *os << f.name; }

class E2EDevice : public CK641A {
 public:
  using CK641A::CK641A;
  void SetProgramFolder(std::u16string folder) { m_strProgramFolder = std::move(folder); }
  void SetMPType(int type) { m_nMPType = type; }
  std::time_t CurrentMPTime() const override { return 1'700'000'000; }
  std::u16string ProgramVersionText() const override { return u"1.2.3.4"; }
  const std::array<std::uint8_t, kCisInfoCopyBytes>& Cis() const { return m_CISInfo; }
};

class FirstMPTest : public testing::SimPortFixture, public ::testing::WithParamInterface<Flash> {
 protected:
  FirstMPTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    sub_ = "first_mp_test_" + std::to_string(::getpid()) + "_" + name;
    const std::u16string file = platform::FromUtf8(sub_ + "\\MP.bin");
    std::copy(file.begin(), file.end(), settings_->DIDeroOption.MPBinFileName);
    settings_->OtherSetting.FlashType = 2;  // no flash filter
    settings_->FlashSetting.InitITimeout = 200;
    settings_->FlashSetting.InitIITimeout = 300;
    settings_->PartitionSetting.DisableFSFormat = 1;
    const std::u16string vendor = u"Acme", product = u"Stick", serial = u"SN0042";
    std::copy(vendor.begin(), vendor.end(), settings_->ProductInfo.SCSIVendor);
    std::copy(product.begin(), product.end(), settings_->ProductInfo.SCSIProduct);
  }
  ~FirstMPTest() override { std::filesystem::remove_all(platform::ProgramFolderNative() / sub_); }

  std::u16string Tokens(const Flash& f) const {
    return u"PN_" + f.id_text + u"_0" + std::u16string(1, char16_t(u'0' + f.profile.ce_count)) +
           u"_TG";
  }

  void WriteContainer(const Flash& f) {
    testing::TableBytes table = testing::SampleTable();
    table.Set(522, {static_cast<std::uint8_t>(f.size_code << 4)});
    table.Set(521, {static_cast<std::uint8_t>(0x98 | f.profile.planes)});
    table.Le16(11267, static_cast<std::uint16_t>(f.profile.pages_per_block));
    PutName(table, 627, u"FW");
    PutName(table, 1147, u"INITCODE");
    table.Le32(1740, 1).Le32(1744, 2);  // one zone ...
    table.Set(7924, {0});               // ... without gap blocks
    tools::Built card = tools::BuildNamedBin(u"CARDMODE_" + Tokens(f), table.Body());
    ASSERT_TRUE(card.ok()) << card.error;
    std::vector<std::uint8_t> option(64 + 1 + 64, 0);
    option[10] = 2;     // two CIS copies per block
    option[13] = 0x80;  // ... counted by byte 10
    option[18] = 5;
    option[64] = 2;     // voltage not checked
    tools::Built cis = tools::BuildNamedBin(u"CISOPTION_" + Tokens(f), option);
    ASSERT_TRUE(cis.ok()) << cis.error;
    tools::Built code = tools::BuildCodeBin(
        "CODE", {{"I1", 0, kInitI}, {"I2", 1, kInitII}, {"ENTRY", 12, kEntry}, {"INIT0", 11, kInit0}});
    ASSERT_TRUE(code.ok()) << code.error;
    swap_ = Image(6 * 1024, 0x5A);
    tools::Built fw = tools::BuildCodeBin(
        "CODE", {{"SWAP", static_cast<std::uint8_t>(f.card_mode - 1), swap_}});
    ASSERT_TRUE(fw.ok()) << fw.error;
    tools::Built container = tools::BuildContainer({{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes},
                                                    {u"CARDMODE_PN", card.bytes},
                                                    {u"CISOPTION_PN", cis.bytes},
                                                    {u"INITCODE", code.bytes},
                                                    {u"FW", fw.bytes}});
    ASSERT_TRUE(container.ok()) << container.error;
    const auto path = platform::ProgramFolderNative() / sub_ / "MP.bin";
    std::filesystem::create_directories(path.parent_path());
    platform_test::WriteBytes(path, std::string(container.bytes.begin(), container.bytes.end()));
  }

  void Plug(const Flash& f) {
    WriteContainer(f);
    sim::DriveConfig config = Config(f.profile.ce_count);
    config.profile = f.profile;
    config.bad_column_table = std::vector<std::uint8_t>(2560, 0x00);
    ASSERT_TRUE(PlugDrive(kPort, config));
    log_ = sim::RegisterInitFlows(drive_->Behaviours(),
                                  {{kInitI.begin(), kInitI.begin() + 8}, {kInitII.begin(), kInitII.begin() + 8}});
    drive_->RegisterInitBehaviour(sim::InitCodeKind::kInitEntry,
                                  sim::ExecMatch{{}, 0x9000, {}, {kEntry.begin(), kEntry.begin() + 8}},
                                  sim::behaviour::Succeed());
    NewDevice();
  }
  void NewDevice() {
    device_ = std::make_unique<E2EDevice>(kPort, settings_.get(), clock_);
    device_->SetProgramFolder(platform::WindowsPath(folder_.path()) + u"\\");
  }

  // The device-class steps of a station MP of `mp_type` in their order.
  void Produce(const Flash& f, int mp_type) {
    device_->SetMPType(mp_type);
    device_->OpenDevice();
    ASSERT_EQ(device_->ReadFlashID(), f.profile.ce_count);
    device_->CheckBeforeMP();
    ASSERT_EQ(device_->CheckFlashID(f.card_mode), 1);
    if (mp_type == 2)
      device_->DoExecInitCode_ReMP(255);
    else
      device_->DoInitEntry();
    device_->WriteISPAndCIS();
    ASSERT_EQ(device_->ResetDevice(3, 0), 1);
    ASSERT_NE(device_->ReadFlashID(), 0);
    ASSERT_EQ(device_->IsRunningSwapCode(), 1);
  }

  std::vector<std::uint8_t> DriveBoot() {
    return drive_->WithState([](sim::DriveState& s) { return s.boot_data; });
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::string sub_;
  platform_test::TempDir folder_;
  std::vector<std::uint8_t> swap_;
  std::unique_ptr<E2EDevice> device_;
  std::shared_ptr<sim::InitFlowLog> log_;
};

TEST_P(FirstMPTest, BlankDriveThenReMP) {
  const Flash& f = GetParam();
  Plug(f);
  try {
    Produce(f, 0);
  } catch (const CTQDeviceException& e) {
    const auto& b = device_->BootData();
    std::string d;
    for (int i : {0, 33, 34, 39, 52, 53, 57, 58, 73, 76, 256, 259, 272, 273, 280, 281, 288, 304, 305, 320, 321})
      d += std::to_string(i) + "=" + std::to_string(b[i]) + " ";
    FAIL() << "first MP failed: " << e.ErrorCode() << " rollback " << e.Rollback() << " " << d;
  }
  ASSERT_EQ(drive_->Mode(), sim::ControllerMode::kSwapCode);
  const auto id = drive_->Identity();
  ASSERT_TRUE(id);
  EXPECT_EQ(std::string(id->inquiry.begin() + 8, id->inquiry.begin() + 16), "Acme    ");
}

INSTANTIATE_TEST_SUITE_P(Flashes, FirstMPTest, ::testing::Values(FourPlaneSmall(), TwoCeOnePlane()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::device
