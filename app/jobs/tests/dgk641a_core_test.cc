// The engine run of the engine-driven class with a fake engine: the input
// record and its slots, the call order of each attempt, the DDR retries, the
// failures the engine's status and the port's last status give.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dg_bin_fixture.h"
#include "device/device_exception.h"
#include "jobs/dg_engine_k641.h"
#include "jobs/dg_errors.h"
#include "jobs/port_globals.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/handles.h"
#include "settings/didero_setting.h"
#include "settings/settings_file.h"
#include "shared/dginit_k641_config_setting.h"

namespace qv::jobs {
namespace {

// What the fake engines of one job saw and do.
struct EngineScript {
  std::vector<_stDll_Status_K641> scans;  // one per engine, in order
  _stDll_Status_K641 configure{1, 0, 0};
  std::optional<std::uint8_t> status_byte;  // reported through the progress callback in the scan
  std::function<void()> during_scan;
  // What the engine leaves in the record and its buffers at configure.
  std::function<void(_stSort_Info_K641&)> during_configure;
  std::vector<std::string> calls;
  std::vector<DgEngineArgs> made;
  std::vector<int> sector_flags;  // the two ints each engine was handed
  std::vector<std::uint8_t> stages;  // SetForceSDR_SectorIndex arguments
  std::vector<bool> org_sort_out;    // per engine: SetOrgSortout called
  int alive = 0;
  // Checks of the record's slots, made in the first scan.
  bool slots_resolve = false;
  // What the slots resolved to in the first scan.
  std::vector<void*> resolved;  // bitmap, ECC levels, flag word, CIS, page record, device
  std::vector<void*> image_entries, copy_entries;
  std::uint8_t* sort_out = nullptr;
  std::uint8_t* org = nullptr;
  // The settings block handed over with the configuration, as bytes, and the
  // serial text its handle named then.
  std::vector<std::uint8_t> setting;
  std::optional<std::u16string> serial;
};

class FakeEngine : public DgEngine {
 public:
  FakeEngine(EngineScript& script, const DgEngineArgs& args) : s_(script), args_(args) {
    ++s_.alive;
    s_.calls.push_back("new");
    s_.org_sort_out.push_back(false);
    if (args.sector_test_fail) {
      s_.sector_flags.push_back(args.sector_test_fail[0]);
      s_.sector_flags.push_back(args.sector_test_fail[1]);
    }
  }
  ~FakeEngine() override {
    --s_.alive;
    s_.calls.push_back("delete");
  }
  void SetSortotBuffer(std::uint8_t* buffer) override {
    s_.calls.push_back("SetSortotBuffer");
    s_.sort_out = buffer;
  }
  void SetOrgSortout(const std::uint8_t* sort_out) override {
    s_.calls.push_back("SetOrgSortout");
    s_.org_sort_out.back() = true;
    s_.org = const_cast<std::uint8_t*>(sort_out);
  }
  void SetForceSDR_SectorIndex(std::uint8_t stage) override {
    s_.calls.push_back("SetForceSDR_SectorIndex");
    s_.stages.push_back(stage);
  }
  _stDll_Status_K641 fnDgInitScan() override {
    s_.calls.push_back("fnDgInitScan");
    const _stSort_Info_K641& r = *args_.record;
    using namespace dginit_k641_handle;
    const auto progress = reinterpret_cast<DgProgressCallback>(
        platform::ResolveHandle(r.hProgressCallback, kProgressCallback));
    const auto* g0 = platform::ResolveHandleAs<const std::uint32_t>(r.hBootBufG0, kBootBufferArray);
    const auto* g1 = platform::ResolveHandleAs<const std::uint32_t>(r.hBootBufG1, kBootBufferArray);
    s_.slots_resolve = progress != nullptr && g0 != nullptr && g1 != nullptr &&
                       platform::ResolveHandle(r.hCmdCallback, kCmdCallback) != nullptr &&
                       platform::ResolveHandle(r.hHostBitmap, kHostBitmap) != nullptr &&
                       platform::ResolveHandle(r.hEccLevelTbl, kEccLevelTable) != nullptr &&
                       platform::ResolveHandle(r.hHostFlag, kHostFlagWord) != nullptr &&
                       platform::ResolveHandle(r.hCISImage, kCISImage) != nullptr &&
                       platform::ResolveHandle(r.hPageTblRecord, kPageTableRecord) != nullptr;
    if (s_.resolved.empty()) {
      s_.resolved = {platform::ResolveHandle(r.hHostBitmap, kHostBitmap),
                     platform::ResolveHandle(r.hEccLevelTbl, kEccLevelTable),
                     platform::ResolveHandle(r.hHostFlag, kHostFlagWord),
                     platform::ResolveHandle(r.hCISImage, kCISImage),
                     platform::ResolveHandle(r.hPageTblRecord, kPageTableRecord),
                     platform::ResolveHandle(r.dwUserData, platform::HandleKindCode("KDEV"))};
      for (std::size_t e = 0; g0 && g1 && e < 13; ++e) {
        s_.image_entries.push_back(platform::ResolveHandle(g0[e], kBootBufferEntry));
        s_.copy_entries.push_back(platform::ResolveHandle(g1[e], kBootBufferEntry));
      }
    }
    if (s_.during_scan) s_.during_scan();
    if (progress && s_.status_byte) {
      std::uint8_t status = *s_.status_byte;
      progress(r.bPort, 0, &status, 0.5f);
    }
    const std::size_t i = s_.made.size() - 1;
    return i < s_.scans.size() ? s_.scans[i] : _stDll_Status_K641{1, 0, 0};
  }
  void DoSetConfigParam(_stConfig_Info_K641* config) override {
    s_.calls.push_back("DoSetConfigParam");
    if (config && config->pstConfigSetting) {
      const auto* block = reinterpret_cast<const std::uint8_t*>(config->pstConfigSetting);
      s_.setting.assign(block, block + sizeof(_stConfigSetting_K641));
      const auto* text = platform::ResolveHandleAs<const char16_t>(config->pstConfigSetting->hSerialNumber,
                                                                   dginit_k641_handle::kSerialNumberText);
      if (text) s_.serial = std::u16string(text);
    }
    if (config && config->pstConfigTbl) {
      config->pstConfigTbl->MaxLogCnt = 7;  // the engine may change both queue counts
      config->pstConfigTbl->MaxZone0Log = 9;
    }
  }
  _stDll_Status_K641 fnDgInitConfigure() override {
    s_.calls.push_back("fnDgInitConfigure");
    if (s_.during_configure) s_.during_configure(*args_.record);
    return s_.configure;
  }

 private:
  EngineScript& s_;
  DgEngineArgs args_;
};

class CoreDg : public testing::TestDg {
 public:
  using TestDg::TestDg;
  int init_main_calls = 0;
  int LoadInitMain() override {
    ++init_main_calls;
    return 1;
  }
  _stSort_Info_K641& Record() { return *m_pSortInfo; }
  std::uint8_t* KeptSortOut() { return m_pKeptSortOut->data(); }
  void SetRetryState(std::uint8_t state) { m_byRetryState = state; }
  std::uint8_t* CardMode() { return reinterpret_cast<std::uint8_t*>(m_pCardModeTable.get()); }
  void SetBinLevels(std::int32_t first) { m_BinCapacity[0] = first; }
  std::int32_t BinLevel(std::size_t i) const { return m_BinCapacity[i]; }
  void SetFlashMixValue(int mix) { m_nFlashMix = mix; }
  // The buffers the record's slots must name.
  std::vector<void*> SlotObjects() {
    return {m_pHostBitmap.get(), m_pEccLevelTable.get(), m_pHostFlag.get(), m_CISInfo.data(),
            &m_PageTblRecord, static_cast<CDGK641A*>(this)};
  }
  std::uint8_t* ImageCopy() { return m_pBootInfoCopy->data(); }
  // -1: the drive's answer; else whether the swap code runs.
  int swap = -1;
  int IsRunningSwapCode() override { return swap < 0 ? TestDg::IsRunningSwapCode() : swap; }
  // The stored MP record's version text (record byte 0 on); none: unreadable.
  std::optional<std::string> version;
  // The scan level the stored MP record carries (record byte 42).
  std::uint8_t stored_scan_level = 0;
  // Whether a stored sort table is found on the flash.
  bool stored_table = false;
  // The stored table each read finds, by its pick (copied to where it reads).
  std::map<int, std::vector<std::uint8_t>> stored_by_pick;
  void SetDeviceText(std::u16string card_mode, std::u16string serial) {
    m_strCardModeText = std::move(card_mode);
    SetDeviceString(std::move(serial));
  }

 protected:
  int ReadStoredMPRecord(std::span<std::uint8_t, device::kMPRecordBytes> out) override {
    if (!version) return 0;
    std::fill(out.begin(), out.end(), 0);
    std::copy(version->begin(), version->end(), out.begin());
    out[42] = stored_scan_level;
    return 1;
  }
  int ReadStoredSortTable(int tag_mode, std::uint8_t* out, std::uint8_t pick) override {
    if (const auto it = stored_by_pick.find(pick); it != stored_by_pick.end()) {
      std::copy(it->second.begin(), it->second.end(), out);
      return 1;
    }
    return stored_table ? 1 : TestDg::ReadStoredSortTable(tag_mode, out, pick);
  }
  std::u16string ProgramVersionText() const override { return u"26.1217"; }
};

class DgCore : public testing::DgDriveFixture {
 protected:
  void SetUp() override {
    Plug(1);
    dg_ = &MakeDevice<CoreDg>();
    dg_->SetCardModeTable(testing::DgTable());
    auto& boot = dg_->Boot();
    boot.fill(0x00);
    boot[32] = 0x22;  // family 2: ECC index 8 unless the settings give one
    boot[33] = 0x02;
    boot[58] = 7;
    boot[256] = 20;
    dg_->BootImage().fill(0x00);
    dg_->ReadDGFlashIDPage();
    auto page = dg_->DgIdPage();
    page[136] = 0x10;
    dg_->SetDgIdPage(page);
    dg_->SetEngineFactory([this](const DgEngineArgs& args) {
      script_.made.push_back(args);
      return std::make_unique<FakeEngine>(script_, args);
    });
    ResetPortJobState(kPort);
  }
  std::optional<std::uint32_t> Run(int remp = 0) {
    try {
      dg_->DoDGCore(remp);
    } catch (const device::CTQDeviceException& e) {
      return e.ErrorCode();
    }
    return std::nullopt;
  }
  int Count(const std::string& call) const {
    return static_cast<int>(std::count(script_.calls.begin(), script_.calls.end(), call));
  }
  CoreDg* dg_ = nullptr;
  EngineScript script_;
};

TEST_F(DgCore, ASuccessfulRunCallsTheEngineInItsOrderAndTakesItsResultsBack) {
  settings_->DIDeroOption.HiddenQ = 3;
  settings_->DIDeroOption.DataQ = 4;
  ASSERT_EQ(Run(), std::nullopt);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"new", "SetSortotBuffer", "fnDgInitScan",
                                                     "DoSetConfigParam", "fnDgInitConfigure",
                                                     "delete"}));
  EXPECT_TRUE(script_.slots_resolve);
  EXPECT_EQ(script_.resolved, dg_->SlotObjects());
  // The image's sections, and the copy's but for entries 9 and 10 (the image's)
  // and 12 and 13 (none).
  const std::size_t at[13] = {0, 0x400, 0x500, 0x800, 0x2800, 0x3000, 0x3A00,
                              0x3E00, 0x4000, 0x4200, 0x4A00, 0x4C00, 0x5400};
  ASSERT_EQ(script_.image_entries.size(), 13u);
  for (std::size_t e = 0; e < 13; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(script_.image_entries[e], dg_->BootImage().data() + at[e]);
    void* copy = e == 8 || e == 9 ? static_cast<void*>(dg_->BootImage().data() + at[e])
                 : e >= 11       ? nullptr
                                 : static_cast<void*>(dg_->ImageCopy() + at[e]);
    EXPECT_EQ(script_.copy_entries[e], copy);
  }
  EXPECT_EQ(script_.sort_out, dg_->KeptSortOut());
  ASSERT_EQ(script_.made.size(), 1u);
  const DgEngineArgs& a = script_.made[0];
  EXPECT_EQ(a.remp, 0);
  EXPECT_EQ(std::u16string(a.tool_tag), u"QV520DIDero_201012D");
  EXPECT_EQ(script_.sector_flags, (std::vector<int>{0, 0}));
  EXPECT_EQ(std::u16string(a.bin_folder), u"Bin\\AA01\\");
  // The engine's pauses go through the device's clock, not the system's.
  EXPECT_EQ(a.clock, &clock_);
  EXPECT_EQ(script_.alive, 0);
  // The queue counts as the engine left them.
  EXPECT_EQ(dg_->ConfigTable().MaxLogCnt, 7u);
  EXPECT_EQ(dg_->ConfigTable().MaxZone0Log, 9u);
  // The attempt's handles are gone with it.
  EXPECT_EQ(platform::ResolveHandle(dg_->Record().hProgressCallback,
                                    dginit_k641_handle::kProgressCallback),
            nullptr);
}

TEST_F(DgCore, AfterASuccessTheDeviceTakesBackWhatTheEngineLeft) {
  // The engine edits the boot-information image (through entry 0 of the first
  // pointer table), the CIS option of the erase repeat and the bin levels.
  script_.during_configure = [](_stSort_Info_K641& r) {
    const auto* g0 = platform::ResolveHandleAs<const std::uint32_t>(
        r.hBootBufG0, dginit_k641_handle::kBootBufferArray);
    ASSERT_NE(g0, nullptr);
    auto* image = platform::ResolveHandleAs<std::uint8_t>(g0[0], dginit_k641_handle::kBootBufferEntry);
    ASSERT_NE(image, nullptr);
    image[0] = 0x05;
    const std::uint8_t card_mode_fields[8] = {0x31, 0x32, 0x33, 0x34, 0x36, 0x37, 0x38, 0x39};
    std::copy(card_mode_fields, card_mode_fields + 8, image + 32);
    image[700] = 0xA7;
    image[502] = 3;
    r.bFlashOperation = 4;
    r.dwBinLevelTbl[0] = 1234;
    r.dwBinLevelTbl[19] = 77;
  };
  ASSERT_EQ(Run(), std::nullopt);
  const auto& boot = dg_->Boot();
  EXPECT_EQ((std::vector<std::uint8_t>(boot.begin() + 32, boot.begin() + 40)),
            (std::vector<std::uint8_t>{0x31, 0x32, 0x33, 0x34, 0x36, 0x37, 0x38, 0x39}));
  EXPECT_EQ(boot[700], 0xA7);
  EXPECT_EQ(boot[0], 0x05);
  EXPECT_EQ(dg_->device::CK641A::CardMode(), 5);
  EXPECT_EQ(dg_->EraseRepeat(), 4);
  EXPECT_EQ(dg_->CISBlock()[63], 4);
  EXPECT_EQ(dg_->CISBlock()[30], 3);
  EXPECT_EQ(dg_->BinLevel(0), 1234);
  EXPECT_EQ(dg_->BinLevel(19), 77);

  // A failed scan takes the same back, and only bytes 482-483 of the image
  // into the boot data.
  SetUp();
  script_ = {};
  script_.scans = {{0, 1, 7}};
  script_.during_scan = [this] {
    dg_->BootImage()[482] = 0x11;
    dg_->BootImage()[483] = 0x22;
    dg_->BootImage()[700] = 0xA7;
    dg_->BootImage()[0] = 0x06;
    dg_->Record().bFlashOperation = 2;
  };
  EXPECT_EQ(Run(), std::optional<std::uint32_t>(62535));
  EXPECT_EQ(dg_->Boot()[482], 0x11);
  EXPECT_EQ(dg_->Boot()[483], 0x22);
  EXPECT_NE(dg_->Boot()[700], 0xA7);
  EXPECT_EQ(dg_->device::CK641A::CardMode(), 6);
  EXPECT_EQ(dg_->EraseRepeat(), 2);
}

TEST_F(DgCore, TheInputRecordByTheSettingsAndTheDevice) {
  auto& s = *settings_;
  s.FlashSetting.ChangeOptimize = 1;
  std::u16string rate = u" 12.5";
  std::copy(rate.begin(), rate.end(), s.FlashSetting.ChangeTypePercentage);
  s.FlashSetting.ScanLevel = 2;
  s.FlashSetting.LLFCheck = 1;
  s.FlashSetting.Pattern = 5;
  s.FlashSetting.LLFScanTimes = 3;
  s.FlashSetting.OptimizeType = 3;
  s.FlashSetting.MultiPlane = 0;
  s.FlashSetting.CacheProgram = 1;
  s.DIDeroOption.LoadSingleT = 11;
  s.DIDeroOption.RModeMaxCnt = 6;
  s.DIDeroOption.ExtraPage = 0x01020304;
  s.DIDeroOption.SkipDGFlag = 0x10;
  s.CapacitySetting.Min = 100;
  s.CapacitySetting.Max = 200;
  s.CapacitySetting.SelectBinSGAP[1][2] = 1;
  s.OtherSetting.FinishedProduct = 1;
  dg_->SetBinLevels(4000);
  dg_->SetFlashMixValue(2);
  dg_->CardMode()[1732] = 0x5A;
  dg_->CardMode()[604] = 0x34;
  dg_->CardMode()[605] = 0x12;
  dg_->SetDGCISOptionBytes();
  // The sorting library's file in the program folder, with its version.
  const std::string binsort = std::string("ELF\x01QVFILEVERSION=3.1.0.7") + '\0';
  WriteFile("libbinsort_k537.so", std::vector<std::uint8_t>(binsort.begin(), binsort.end()));
  ASSERT_EQ(Run(), std::nullopt);

  std::vector<std::uint8_t> bytes(sizeof(_stSort_Info_K641));
  std::memcpy(bytes.data(), &dg_->Record(), bytes.size());
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
  };
  EXPECT_EQ(bytes[0], testing::DgDriveFixture::kPort);
  float cap = 0;
  std::memcpy(&cap, bytes.data() + 7, 4);
  EXPECT_FLOAT_EQ(cap, 12.5f);
  std::memcpy(&cap, bytes.data() + 11, 4);
  EXPECT_FLOAT_EQ(cap, 0.0f);  // an empty rate text
  EXPECT_EQ(u32(15), 1u);
  std::u16string version(7, u'\0');
  std::memcpy(version.data(), bytes.data() + 25, 14);
  EXPECT_EQ(version, u"3.1.0.7");
  EXPECT_EQ(bytes[25 + 14], 0);
  EXPECT_EQ(bytes[23], 6);
  EXPECT_EQ(bytes[24], 8);  // family 2
  EXPECT_EQ(bytes[561], 2 * 8 + 1 + 9);
  EXPECT_EQ(bytes[562], 5);
  EXPECT_EQ(bytes[563], 3);
  EXPECT_EQ(u32(565), 64u);
  EXPECT_EQ(u32(569), 64u);
  EXPECT_EQ(u32(577), 11u);
  EXPECT_EQ(bytes[581], 6);
  EXPECT_EQ(bytes[582], 3);
  EXPECT_EQ(bytes[583], 2);  // MultiPlane 0 with OptimizeType 3
  EXPECT_EQ(bytes[584], 1);
  EXPECT_EQ(u32(200273), 4000u);
  EXPECT_EQ(bytes[200399], 1);  // erase repeat
  EXPECT_EQ(bytes[200407], 0x5A);
  EXPECT_EQ(u32(200409), 0x01020304u);
  EXPECT_EQ(bytes[200426], 0x11);
  EXPECT_EQ(bytes[200428], 0x0A);
  EXPECT_EQ(bytes[200448], 0x34);
  EXPECT_EQ(bytes[200449], 0x12);
  EXPECT_EQ(u32(200501), 0x10u);
  EXPECT_EQ(u32(200505), 1u);
  EXPECT_EQ(u32(200513), 100u);
  EXPECT_EQ(u32(200517), 200u);
  EXPECT_EQ(u32(200521 + (1 * 4 + 2) * 4), 1u);
  EXPECT_EQ(u32(200849), 2u);
  EXPECT_EQ(u32(200861), 0u);
  EXPECT_EQ(u32(200853), 0u);
}

TEST_F(DgCore, DdrFailuresRetryInTheSlowModeAndAThirdInARowFails) {
  const _stDll_Status_K641 ddr{0, 8, 50};
  script_.scans = {ddr, ddr, {1, 0, 0}};
  ASSERT_EQ(Run(), std::nullopt);
  EXPECT_EQ(script_.made.size(), 3u);
  EXPECT_EQ(script_.org_sort_out, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(script_.stages, (std::vector<std::uint8_t>{3, 3}));
  EXPECT_EQ(script_.org, dg_->KeptSortOut());
  EXPECT_EQ(dg_->RetryState(), 3);
  EXPECT_EQ(Count("delete"), 3);
  EXPECT_EQ(dg_->init_main_calls, 3);  // once before the loop, once per retry

  SetUp();
  script_ = {};
  script_.scans = {ddr, ddr, ddr, {1, 0, 0}};
  EXPECT_EQ(Run(), std::optional<std::uint32_t>(50));
  EXPECT_EQ(script_.made.size(), 3u);
  EXPECT_EQ(Count("DoSetConfigParam"), 0);
  EXPECT_EQ(script_.alive, 0);

  // A stop between attempts ends the retries.
  SetUp();
  script_ = {};
  script_.scans = {ddr, {1, 0, 0}};
  dg_->Stop();
  EXPECT_EQ(Run(), std::optional<std::uint32_t>(62514));
  EXPECT_EQ(script_.made.size(), 1u);
}

TEST_F(DgCore, FailedScansByTheirErrorAndTheLastStatus) {
  struct Case {
    const char* what;
    _stDll_Status_K641 scan;
    std::optional<std::uint8_t> status;
    bool stop;
    std::uint32_t code;
    bool unplug = false;
  };
  const Case cases[] = {
      {"sector test", {0, 8, 49}, {}, false, 63076},
      {"too many bad blocks", {0, 1, 1}, {}, false, 62529},
      {"timeout with the drive there", {0, 1, 7}, {0x93}, false, 62588},
      {"no flash model", {0, 1, 7}, {0x94}, false, 62570},
      {"RB pin", {0, 1, 7}, {0x8E}, false, 62555},
      {"stop", {0, 1, 2}, {}, true, 62514},
      {"code without a row", {0, 1, 99}, {}, false, 99},
      {"drive emptied mid-scan", {0, 1, 21}, {}, false, 62561, true},
      {"emptied with a timeout", {0, 1, 1}, {0x93}, false, 62561, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    script_ = {};
    script_.scans = {c.scan};
    script_.status_byte = c.status;
    if (c.stop) g_PortAbortFlag[kPort].store(1);
    if (c.unplug) script_.during_scan = [this] { table_.Clear(kPort); };
    EXPECT_EQ(Run(), std::optional<std::uint32_t>(c.code));
    EXPECT_EQ(Count("DoSetConfigParam"), 0);
    EXPECT_EQ(script_.alive, 0);
    g_PortAbortFlag[kPort].store(0);
  }
}

TEST_F(DgCore, AConfigureFailureGivesItsCode) {
  script_.configure = {0, 9, 32};
  EXPECT_EQ(Run(), std::optional<std::uint32_t>(62595));
  EXPECT_EQ(script_.alive, 0);
}

TEST_F(DgCore, NoEngineForAnotherDeviceTypeAndAShortSortOutFileFailsFirst) {
  auto page = dg_->DgIdPage();
  page[136] = 18;
  dg_->SetDgIdPage(page);
  EXPECT_EQ(Run(), std::optional<std::uint32_t>(0));
  EXPECT_TRUE(script_.made.empty());

  SetUp();
  script_ = {};
  settings_->DIDeroOption.LoadSortingFile = 1;
  WriteFile("SortData_Out_K641_" + std::to_string(kPort) + ".hex",
            std::vector<std::uint8_t>(kSortOutBytes - 1, 0));
  EXPECT_EQ(Run(), std::optional<std::uint32_t>(62597));
  EXPECT_TRUE(script_.made.empty());
}

TEST_F(DgCore, AnUploadPastTheBootBufferFailsWithoutBeingSent) {
  dg_->Boot()[256] = 24;  // the image's byte ends 24 KiB or more, past 23,552 bytes
  const std::size_t before = Sent(0x23).size();
  EXPECT_EQ(Run(), std::optional<std::uint32_t>(62540));
  EXPECT_GE(dg_->BootImage()[256], 24);
  EXPECT_EQ(Sent(0x23).size(), before);
  EXPECT_TRUE(script_.made.empty());
}

TEST_F(DgCore, TheReMPGateTakesOnlyDrivesOfANewerProgram) {
  struct Case {
    std::optional<std::string> version;
    bool passes;
  };
  const Case cases[] = {{"18.0130", false}, {"17.1231", false}, {"18.0131", true},
                        {"26.1217", true}, {std::nullopt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.value_or("unreadable"));
    SetUp();
    script_ = {};
    dg_->swap = 1;
    dg_->version = c.version;
    const std::size_t uploads = Sent(0x23).size();
    // Past the gate the stored sort-out is looked for (and not found here).
    EXPECT_EQ(Run(1), std::optional<std::uint32_t>(63046));
    EXPECT_EQ(Sent(0x23).size() > uploads, c.passes);
    EXPECT_TRUE(script_.made.empty());
  }
  // The dump-only setting skips the gate.
  SetUp();
  script_ = {};
  dg_->swap = 1;
  dg_->version = "18.0130";
  settings_->DIDeroOption.SkipDGFlag = 0x02;
  const std::size_t uploads = Sent(0x23).size();
  Run(1);
  EXPECT_GT(Sent(0x23).size(), uploads);
}

// A ReMP of a drive without the engine's signature, its image taken from the
// boot data (ForceOption 0x20), whose boot data names two CEs and whose stored
// sort one CE mode (mask byte 1040) mixes flash: the stored table read with
// the CE layout is compared with the one read before. Tables that agree make the engine sort afresh (initial state
// 0) with the mix of their bytes 1063; a table read otherwise fails the job.
TEST_F(DgCore, AReMPOfAMixedDriveComparesTheStoredTableReadBothWays) {
  std::vector<std::uint8_t> stored(kSortOutBytes, 0);
  stored[1040] = 0x01;
  stored[1082] = stored[1096] = 16;
  stored[1090] = 0x10;
  stored[1076] = 0x20;
  stored[1063] = 0x08;
  struct Case {
    const char* name;
    std::size_t differs_at;  // 0: the second read finds the same table
    std::optional<std::uint32_t> result;
  };
  const Case cases[] = {{"the same table", 0, std::nullopt}, {"another page count", 1096, 63042}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    script_ = {};
    dg_->swap = 1;
    dg_->version = "26.1217";
    settings_->DIDeroOption.ForceOption = 0x20;
    dg_->Boot()[16] = 0x03;
    std::vector<std::uint8_t> again = stored;
    if (c.differs_at != 0) again[c.differs_at] = 17;
    dg_->stored_by_pick = {{0, stored}, {1, again}};
    std::vector<int> states;  // initial state and table kind the engine's scan sees
    script_.during_scan = [&] {
      states = {int{dg_->Record().nMPInitialState}, int{dg_->Record().nSortingTableExist}};
    };
    EXPECT_EQ(Run(1), c.result);
    if (c.result) {
      EXPECT_TRUE(script_.made.empty());
      continue;
    }
    EXPECT_EQ(states, (std::vector<int>{0, 0}));
    EXPECT_EQ(dg_->FlashMix(), 2);
  }
}

// A settings file written by hand: the product, partition and scan settings
// the configure's settings block takes.
constexpr char kBlockSettingsFile[] =
    "[DIDero]\r\nManualSetCISOptionClockValue=1\r\nC51RWClk=1A\r\nDQSDelay=05\r\nFlashReadCLK=3C\r\n"
    "[PASSWORD]\r\n"
    "[FlashSetting]\r\nScanMode=2\r\nLLFCheck=1\r\nScanLevel=3\r\n"
    "[Partition]\r\nPartitionType=3\r\nSecurityMode=1\r\nPassword=Pw#9secret\r\nPwdHint=my hint\r\n"
    "Username=ABCDEFGHIJKLMNOPQR\r\nPwdRetryTimes=5\r\nEnableHiddenArea=1\r\nHiddenAreaSize=64\r\n"
    "Lun0SizeRatio=30\r\nLun1SizeRatio=70\r\nLun0CDROMPath=AP\\cd.iso\r\nLun1FilePath=Files\r\n"
    "Lun0HDDType=1\r\nLun1ReadOnly=1\r\nLEDIdle=3\r\nLEDFrequency=2\r\n"
    "[ProductInfo]\r\nVID=1234\r\nPID=ABCD\r\nSCSIVendor=Vend\r\nSCSIProduct=Prod X\r\nUSBVendor=UV\r\n"
    "USBProduct=UP\r\nPower=500\r\nPower_U3=896\r\n"
    "[Capacity]\r\nMax=7600\r\n";

class DgConfigSetting : public DgCore {
 protected:
  // Loads the settings file into a record of its own and takes from it the
  // settings the block is filled from.
  void LoadBlockSettings() {
    // Beside the program folder, whose files the tests search for the password.
    platform_test::TempDir dir;
    platform_test::WriteBytes(dir.path() / "block.ini",
                              platform_test::kBom + platform_test::Le(kBlockSettingsFile));
    auto loaded = std::make_unique<_stDIDeroSetting>(settings::DefaultSettings());
    auto qc = std::make_unique<_stQCSetting>();
    ASSERT_TRUE(settings::ImportSettings(*loaded, *qc, platform::WindowsPath(dir.path() / "block.ini")));
    auto& s = *settings_;
    s.PartitionSetting = loaded->PartitionSetting;
    s.ProductInfo = loaded->ProductInfo;
    s.CapacitySetting.Max = loaded->CapacitySetting.Max;
    s.FlashSetting.ScanMode = loaded->FlashSetting.ScanMode;
    s.FlashSetting.LLFCheck = loaded->FlashSetting.LLFCheck;
    s.FlashSetting.ScanLevel = loaded->FlashSetting.ScanLevel;
    s.DIDeroOption.ManualSetCISOptionClockValue = loaded->DIDeroOption.ManualSetCISOptionClockValue;
    s.DIDeroOption.C51RWClk = loaded->DIDeroOption.C51RWClk;
    s.DIDeroOption.DQSDelay = loaded->DIDeroOption.DQSDelay;
    s.DIDeroOption.FlashReadCLK = loaded->DIDeroOption.FlashReadCLK;
  }
  // UTF-16LE bytes of an ASCII text, with its terminator when `terminated`.
  static std::vector<std::uint8_t> Wide(const std::string& ascii, bool terminated = true) {
    std::vector<std::uint8_t> out;
    for (char c : ascii) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
    if (terminated) out.insert(out.end(), {0, 0});
    return out;
  }
};

TEST_F(DgConfigSetting, TheBlockOfASettingsFileByteForByte) {
  LoadBlockSettings();
  dg_->SetDeviceText(u"PN1_983A_1CE_TLC", u"SN0042");
  ASSERT_EQ(Run(), std::nullopt);
  ASSERT_EQ(script_.setting.size(), 4146u);
  const std::vector<std::uint8_t>& b = script_.setting;
  using Bytes = std::vector<std::uint8_t>;
  const std::pair<std::size_t, Bytes> fields[] = {
      {0, {0x02, 0, 0, 0}},                       // LEDFrequency
      {4, {0x03}},                                // LEDIdle
      {13, {0x01, 0, 0, 0}},                      // EnableHiddenArea
      {17, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // HDD types 1, 0, 0
      {29, {0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}},  // read-only 0, 1, 0
      {41, {0x01, 0, 0, 0}},                      // SecurityMode
      {53, {0x34, 0x12, 0xCD, 0xAB}},             // VID, PID
      {139, {0xF4, 0x01, 0, 0, 0x80, 0x03, 0, 0}},  // Power 500, Power_U3 896
      {147, {0xB0, 0x1D, 0, 0}},                  // [Capacity] Max 7600
      {151, Wide("UV")},
      {407, Wide("UP")},
      {663, Wide("Vend")},
      {681, Wide("Prod X")},
      {715, Wide("Pw#9secret")},
      {779, Wide("my hint")},
      {843, Wide("AP\\cd.iso")},
      {1363, {0, 0}},
      {1883, Wide("Files")},
      {2923, Wide("PN1_983A_1CE_TLC")},
      {3443, Wide("26.1217")},
      {3983, Wide("5")},
      {4047, Wide("ABCDEFGHIJKLMNOP", false)},  // the first 16 characters, no room for more
      {4117, {0x02, 0x01, 0x03}},                 // ScanMode, LLFCheck, ScanLevel
      {4121, {0x01, 0x1A, 0x05, 0x3C}},           // clock value flag, C51RWClk, DQSDelay, FlashReadCLK
      {4126, {0x40, 0, 0, 0, 0x03, 0, 0, 0}},     // HiddenAreaSize 64, PartitionType 3
      {4134, {0x1E, 0, 0, 0, 0x46, 0, 0, 0, 0, 0, 0, 0}},  // ratios 30, 70, 0
  };
  for (const auto& [at, bytes] : fields) {
    SCOPED_TRACE(at);
    EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + bytes.size()), bytes);
  }
  // Ranges the engine does not read stay zero.
  const std::pair<std::size_t, std::size_t> reserved[] = {
      {5, 8}, {45, 8}, {57, 82}, {3963, 20}, {4079, 32}, {4115, 2}, {4120, 1}, {4125, 1}};
  for (const auto& [at, n] : reserved) {
    SCOPED_TRACE(at);
    EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + n), Bytes(n, 0));
  }
  // The serial text is named by a handle of the attempt, gone after it.
  EXPECT_EQ(script_.serial, std::optional<std::u16string>(u"SN0042"));
  std::uint32_t handle = 0;
  std::memcpy(&handle, b.data() + 4111, 4);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(platform::ResolveHandle(handle, dginit_k641_handle::kSerialNumberText), nullptr);
}

TEST_F(DgConfigSetting, NoSerialNumberGivesNoHandle) {
  dg_->SetDeviceText(u"", u"");
  ASSERT_EQ(Run(), std::nullopt);
  ASSERT_EQ(script_.setting.size(), 4146u);
  EXPECT_EQ(std::vector<std::uint8_t>(script_.setting.begin() + 4111, script_.setting.begin() + 4115),
            std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(script_.serial, std::nullopt);
}

TEST_F(DgConfigSetting, AReMPKeepsTheScanLevelOfTheDrivesRecord) {
  struct Case {
    const char* what;
    int remp;
    std::optional<std::string> version;  // none: the record cannot be read
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"MP", 0, "26.1217", 2},
      {"ReMP with its record", 1, "26.1217", 5},
      {"ReMP without a record", 1, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    script_ = {};
    settings_->FlashSetting.ScanLevel = 2;
    dg_->version = c.version;
    dg_->stored_scan_level = 5;
    if (c.remp != 0) {
      dg_->swap = 1;
      dg_->stored_table = true;
    }
    ASSERT_EQ(Run(c.remp), std::nullopt);
    ASSERT_EQ(script_.setting.size(), 4146u);
    EXPECT_EQ(script_.setting[4119], c.expected);
  }
}

TEST_F(DgConfigSetting, TheSecureLunSecretsReachNoTraceLogOrDump) {
  platform::DebugCapture capture;
  settings_->DIDeroOption.EnableLog = 1;
  LoadBlockSettings();
  ASSERT_EQ(std::u16string(settings_->PartitionSetting.Password), u"Pw#9secret");
  ASSERT_EQ(Run(), std::nullopt);
  ASSERT_EQ(script_.setting.size(), 4146u);  // the engine had it
  // A failed configure traces its failure.
  SetUp();
  script_ = {};
  LoadBlockSettings();
  script_.configure = {0, 9, 32};
  EXPECT_EQ(Run(), std::optional<std::uint32_t>(62595));
  ASSERT_FALSE(capture.Lines().empty());
  for (const char16_t* secret : {u"Pw#9secret", u"my hint", u"ABCDEFGHIJKLMNOP"})
    EXPECT_FALSE(capture.Contains(secret)) << platform::ToUtf8(secret);
  // Nor any file the run left in the program folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = platform_test::ReadBytes(entry.path());
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(bytes.find("Pw#9secret"), std::string::npos);
    const std::vector<std::uint8_t> wide = Wide("Pw#9secret", false);
    EXPECT_EQ(bytes.find(std::string(wide.begin(), wide.end())), std::string::npos);
  }
}

TEST(DgEngineAdapter, TheLibrarysEngineRefusesARecordWithoutItsSlots) {
  auto record = std::make_unique<_stSort_Info_K641>();
  std::memset(record.get(), 0, sizeof(_stSort_Info_K641));
  const std::array<int, 2> zeros{};
  DgEngineArgs args;
  args.record = record.get();
  args.bin_folder = u"Bin\\AA01\\";
  args.scode_name = u"";
  args.mcode_name = u"";
  args.mp_bin_name = u"";
  args.sector_test_fail = zeros.data();
  args.tool_tag = kDgToolTag;
  std::unique_ptr<DgEngine> engine = K641EngineFactory()(args);
  ASSERT_NE(engine, nullptr);
  const _stDll_Status_K641 status = engine->fnDgInitScan();
  EXPECT_EQ(status.xResult, 0);
  EXPECT_EQ(status.bErrorCode, 11);  // no boot buffer and no callbacks in the record
}

TEST(DgErrors, EngineErrorsToStringIds) {
  const std::pair<std::uint8_t, std::uint32_t> rows[] = {
      {1, 62529}, {12, 62546}, {16, 62540}, {25, 62573}, {32, 62595}, {36, 62570},
      {40, 62519}, {47, 61102}, {49, 63076}, {51, 63077}, {50, 50}, {26, 26}, {0, 0}, {200, 200}};
  for (auto [error, id] : rows) EXPECT_EQ(DGErrorToStringID(error), id) << int{error};
  EXPECT_EQ(DGStepText(8), u"Step: STEP_FUNCTION_SCAN, ");
  EXPECT_EQ(DGStepText(11), u"Step: , ");
}

}  // namespace
}  // namespace qv::jobs
