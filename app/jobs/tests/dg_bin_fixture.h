// Unified bins of the engine-driven path, made with the container builder and
// written into a temporary program folder, and a simulated drive on a board
// port for the engine-driven device class.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "card_mode_table_fixture.h"
#include "init_code_fixture.h"
#include "jobs/dgk641a.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim_port_fixture.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::jobs::testing {

using device::testing::Image;
using device::testing::TableBytes;

inline constexpr std::uint8_t kRetryEntryType = 0xC2;  // byte 622 of the sample table
const auto kMCodeMain = Image(6144, 0x4D);
const auto kSCodeRetry = Image(1024, 0x53);

// The sample card-mode table with its init-code and firmware names.
inline TableBytes DgTable() {
  TableBytes t = device::testing::SampleTable();
  device::testing::PutName(t, 627, u"FW");
  device::testing::PutName(t, 1147, u"INITCODE");
  return t;
}

inline tools::ContainerBin DgCodeBin(std::u16string name, std::vector<tools::CodeEntrySpec> entries) {
  tools::Built built = tools::BuildCodeBin("CODE", entries);
  EXPECT_TRUE(built.ok()) << built.error;
  return {std::move(name), std::move(built.bytes)};
}

inline tools::ContainerBin DgNamedBin(const std::u16string& name, const std::vector<std::uint8_t>& body) {
  tools::Built built = tools::BuildNamedBin(name, body);
  EXPECT_TRUE(built.ok()) << built.error;
  return {name, std::move(built.bytes)};
}

// One "58201D..." file: its card-mode bins (full names "CARDMODE_..."), a
// CIS-option bin, the S-code bin with the retry-code entry, `fillers` bins,
// and the M-code bin with the init main, the code bins where asked.
struct DgFileSpec {
  std::vector<std::u16string> card_modes;
  bool s_code = true;
  bool m_code = true;
  int fillers = 0;
  std::vector<std::uint8_t> m_code_main = kMCodeMain;
  std::u16string part = u"E47";
  std::vector<std::uint8_t> card_mode_body = DgTable().Body();  // of every card-mode bin
};

inline std::vector<std::uint8_t> BuildDgFile(const DgFileSpec& spec) {
  std::vector<tools::ContainerBin> bins;
  bins.push_back({u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes});
  for (const auto& name : spec.card_modes) bins.push_back(DgNamedBin(name, spec.card_mode_body));
  bins.push_back(DgNamedBin(u"CISOPTION_P" + spec.part + u"_983A98A376510000_01_TG",
                            std::vector<std::uint8_t>(64, 0x0C)));
  if (spec.s_code)
    bins.push_back(DgCodeBin(u"58201S" + spec.part + u"_0101.bin", {{"RR", kRetryEntryType, kSCodeRetry}}));
  for (int i = 0; i < spec.fillers; ++i)
    bins.push_back(DgCodeBin(u"FILL" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                 std::u16string(1, static_cast<char16_t>(u'a' + i / 26)),
                             {{"X", 1, Image(16, 0x01)}}));
  if (spec.m_code)
    bins.push_back(DgCodeBin(u"58201M" + spec.part + u"_0101.bin", {{"MAIN", 5, spec.m_code_main}}));
  tools::Built built = tools::BuildContainer(bins);
  EXPECT_TRUE(built.ok()) << built.error;
  return built.bytes;
}

// A CDGK641A whose program folder, MP type, stored record and state the tests set.
class TestDg : public CDGK641A {
 public:
  using CDGK641A::CDGK641A;
  void SetProgramFolder(std::u16string folder) { m_strProgramFolder = std::move(folder); }
  void SetMPType(int type) { m_nMPType = type; }
  void SetCardMode(int mode) { m_nCardMode = mode; }
  void SetBoot32(std::uint8_t value) { m_BootData[32] = value; }
  void SetBinFile(std::u16string name) { m_strBinFile = std::move(name); }
  void SetTexts(std::u16string card_mode, std::u16string part_no) {
    m_strCardModeText = std::move(card_mode);
    m_strPartNoText = std::move(part_no);
  }
  void SetDgIdPage(const std::array<std::uint8_t, device::kIdPageBytes>& page) { m_DgIdPage = page; }
  void SetMCodeName(std::u16string_view name) { SetText(m_szMCodeName, name); }
  // The retry code of the boot work area and its sector count (boot byte 263).
  void SetRetryCode(const std::vector<std::uint8_t>& code) {
    std::copy(code.begin(), code.end(), m_pBootWorkArea->begin() + 14848);
    m_BootData[263] = static_cast<std::uint8_t>(code.size() / 512);
  }
  std::array<std::uint8_t, device::kIdPageBytes>& MutableIdPage() { return m_IDPage; }
  std::array<std::uint8_t, device::kBootDataBytes>& Boot() { return m_BootData; }
  std::array<std::uint8_t, device::kBootWorkAreaBytes>& BootImage() { return *m_pBootWorkArea; }
  void SetCardModeTable(const TableBytes& table) { *m_pCardModeTable = table.Table(); }
  void SetDgCEMask(std::uint8_t mask) { m_byDgCEMask = mask; }
  void SetCISValid(int valid) { m_nCISBlockRead = valid; }
  std::array<std::uint8_t, 1024>& CISBlock() { return m_CISInfo; }
  std::uint32_t PageBytes() const { return m_dwPageLength; }
  // The stored MP record: 352 bytes with `record` from byte 49 on.
  std::string record;
  bool record_readable = false;

 protected:
  int ReadStoredMPRecord(std::span<std::uint8_t, device::kMPRecordBytes> out) override {
    if (!record_readable) return 0;
    std::fill(out.begin(), out.end(), 0);
    std::copy_n(record.begin(), std::min<std::size_t>(record.size(), out.size() - 49), out.begin() + 49);
    return 1;
  }
};

class DgDriveFixture : public device::testing::SimPortFixture {
 protected:
  static constexpr int kPort = 6;

  DgDriveFixture() : settings_(std::make_unique<_stDIDeroSetting>()) {}
  ~DgDriveFixture() override {
    if (!station_sub_.empty()) std::filesystem::remove_all(platform::ProgramFolderNative() / station_sub_);
  }

  // The station's container "MP.bin" of `bins`, in a folder of this test's own
  // under the real program folder, named in the settings.
  void WriteStationContainer(const std::vector<tools::ContainerBin>& bins) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    station_sub_ = "dg_station_" + std::to_string(::getpid()) + "_" + info->name();
    tools::Built container = tools::BuildContainer(bins);
    ASSERT_TRUE(container.ok()) << container.error;
    std::filesystem::create_directories(platform::ProgramFolderNative() / station_sub_);
    platform_test::WriteBytes(platform::ProgramFolderNative() / station_sub_ / "MP.bin",
                              std::string(container.bytes.begin(), container.bytes.end()));
    const std::u16string name = platform::FromUtf8(station_sub_ + "\\MP.bin");
    std::copy(name.begin(), name.end(), settings_->DIDeroOption.MPBinFileName);
  }

  // Writes a "58201D..." file into the bin folder `folder` ("Bin/AA01").
  void WriteDgFile(const std::string& name, const DgFileSpec& spec,
                   const std::string& folder = "Bin/AA01") {
    WriteFile(folder + "/" + name, BuildDgFile(spec));
  }
  void WriteFile(const std::string& relative, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = folder_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    platform_test::WriteBytes(path, std::string(bytes.begin(), bytes.end()));
  }
  std::u16string ProgramFolder() const { return platform::WindowsPath(folder_.path()) + u"\\"; }

  // Plugs the drive of `config` and makes the device for it.
  // A drive plugged before is unplugged first.
  void Plug(sim::DriveConfig config) {
    PlugWithoutDevice(std::move(config));
    if (HasFatalFailure()) return;
    device_ = std::make_unique<TestDg>(kPort, settings_.get(), clock_);
    device_->SetProgramFolder(ProgramFolder());
  }
  void Plug(std::uint8_t ces = 1) { Plug(Config(ces)); }
  // Unplugs the drive plugged before and plugs the drive of `config`, without
  // a device: for drives whose flash the test writes before it makes one.
  void PlugWithoutDevice(sim::DriveConfig config) {
    device_.reset();
    if (node_ != 0) {
      tree_.Unplug(node_);
      tree_.WaitIdle();
      node_ = 0;
    }
    ASSERT_TRUE(PlugDrive(kPort, std::move(config)));
  }
  // Makes the device of class T (a TestDg) for the drive on the port.
  template <typename T>
  T& MakeDevice() {
    device_.reset();
    auto made = std::make_unique<T>(kPort, settings_.get(), clock_);
    T& device = *made;
    device_ = std::move(made);
    device_->SetProgramFolder(ProgramFolder());
    return device;
  }

  // Code whose first bytes are `image`'s runs; `ran_` keeps what was sent.
  void Accept(sim::InitCodeKind kind, const std::vector<std::uint8_t>& image,
              std::function<void(sim::DriveState&)> effect = {}) {
    drive_->RegisterInitBehaviour(
        kind, sim::ExecMatch{{}, 0x9000, {}, {image.begin(), image.begin() + 8}},
        [this, effect](sim::InitContext& ctx) {
          ran_.emplace_back(ctx.request.code.begin(), ctx.request.code.end());
          if (effect) effect(ctx.state);
          return sim::ExecOutcome::Ok();
        });
  }
  // The CDBs of vendor operation `op` sent so far.
  std::vector<std::vector<std::uint8_t>> Sent(std::uint8_t op) const {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& cdb : recorder_->Cdbs())
      if (cdb.size() > 1 && cdb[0] == 0xE0 && cdb[1] == op) out.push_back(cdb);
    return out;
  }
  std::u16string CardModeSetting() const { return settings_->DIDeroOption.CardModePartNo; }

  std::unique_ptr<_stDIDeroSetting> settings_;
  platform_test::TempDir folder_;  // the program folder
  std::unique_ptr<TestDg> device_;
  std::vector<std::vector<std::uint8_t>> ran_;
  std::string station_sub_;
};

}  // namespace qv::jobs::testing
