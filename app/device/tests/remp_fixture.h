// A produced drive ready for re-MP: its bitmap blocks 8 and 9 hold a stored
// bitmap page, the container holds the init-code bin (init code I and II), the
// drive answers both init codes, and the stand-in device records what the
// flows asked of the steps other flows own.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/device_exception.h"
#include "device/k641a.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "produced_drive_fixture.h"
#include "settings/didero_setting.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device::testing {

// Combines a drive, a container file and a device whose neighbouring steps are replaced, so that a
// re-MP flow can run alone. PlugForReMP writes the container, plugs the drive and registers the
// init codes; Device comes after it and opens a ReMPDevice; Run then executes a flow and turns its
// exception into an Outcome. The replaced steps take their answers from a Stand and leave counts
// and marker bytes for the test to read. CodeImage fills the first eight bytes with its marker,
// and the drive recognises an init code by those eight bytes, so markers must differ.
inline std::vector<std::uint8_t> CodeImage(std::size_t size, std::uint8_t marker) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = i < 8 ? marker : static_cast<std::uint8_t>(i * 5);
  return b;
}
inline const std::vector<std::uint8_t> kInitCodeI = CodeImage(2048, 0x11);
inline const std::vector<std::uint8_t> kInitCodeII = CodeImage(3072, 0x22);
inline constexpr std::uint8_t kBitmapBlock1 = 8;
inline constexpr std::uint8_t kBitmapBlock2 = 9;
// Fills the stored page, and differs from the 0x77 that ReadDriveBitmap puts in front, so a test
// can tell where a bitmap came from.
inline constexpr std::uint8_t kStoredBitmapByte = 0x3C;

// What the stood-in steps answer.
struct Stand {
  // By default the steps answer 1, so a test sets just the field whose step should go another way.
  int read_bitmap = 1;
  int rewrite = 1;
  bool move_bitmap_block = false;
  int prepare = 1;
  // Answers the second and later calls of PrepareCETable; the field above answers the first.
  int prepare_after_change = 1;
  int init_bin = 1;
  int cis = 1;
  int reserve = 1;
  std::uint16_t hidden = 300;
  // Returned by both card mode selections, for speed and for capacity.
  std::uint8_t select = 255;
  int write_bitmap = 1;
  std::int32_t capacity_blocks = 0;
  // When set, the device is stopped as soon as this progress code is reported.
  std::optional<std::uint32_t> stop_on_progress{};
  std::optional<CTQDeviceException> self_test_failure{};
};

class ReMPDevice : public CK641A {
 public:
  ReMPDevice(int port, _stDIDeroSetting* settings, platform::Clock& clock, Stand stand)
      : CK641A(port, settings, clock), st(stand) {
    // The name is stored as low byte and high byte at an odd offset, so it is written bytewise.
    // The loop includes the terminating zero: nine characters fill bytes 1147 to 1164. It must
    // equal the entry name under which WriteContainer stores the code.
    auto* table = reinterpret_cast<std::uint8_t*>(m_pCardModeTable.get());
    const std::u16string name = u"INITCODE";
    for (std::size_t i = 0; i <= name.size(); ++i) {
      const char16_t c = i < name.size() ? name[i] : 0;
      table[1147 + 2 * i] = static_cast<std::uint8_t>(c);
      table[1148 + 2 * i] = static_cast<std::uint8_t>(c >> 8);
    }
  }
  using CK641A::CheckCapacityMinimum;
  using CK641A::PrepareCapacityInfo;

  int LoadInitEntry() override { return ++init_entry_runs, 1; }
  // Stands for a rebuild that also alters boot data, so a test can see what a flow does with those
  // bytes afterwards.
  int PrepareCETable(int ce_count) override {
    ce_counts.push_back(ce_count);
    // The rebuild writes its own boot blocks and byte 42 bit 1.
    std::fill(m_BootData.begin() + 304, m_BootData.begin() + 336, 0xAB);
    // This toggles the bit, so a second call brings byte 42 back to its earlier value.
    m_BootData[42] ^= 0x02;
    // The count was stored above, so a size of 1 means that this is the first call.
    return ce_counts.size() == 1 ? st.prepare : st.prepare_after_change;
  }
  int LoadInitBin() override { return st.init_bin; }
  void FitECCLevelToSpare() override { ++ecc_fits; }
  // Sets the first byte alone and leaves the rest of the buffer as the caller had it. The size is
  // kept for the test, and a size of zero writes nothing.
  int ReadDriveBitmap(std::uint8_t* bitmap, std::size_t size) override {
    read_bitmap_size = size;
    if (size > 0) bitmap[0] = 0x77;
    return st.read_bitmap;
  }
  int RewriteBitmapBlocks(std::uint8_t* bitmap, std::size_t) override {
    rewritten_first_byte = bitmap[0];
    // Block 8, as plugged, becomes 11, which lets a test follow whether a flow picks up the new
    // block number.
    if (st.move_bitmap_block) m_BootData[273] = static_cast<std::uint8_t>(m_BootData[273] + 3);
    return st.rewrite;
  }
  void NotifyMPProgress(std::uint32_t code, std::intptr_t) override {
    // The code is recorded before the stop, so it is the last one seen if the flow ends there.
    progress.push_back(code);
    if (st.stop_on_progress == code) Stop();
  }
  int BuildCISPartNo() override {
    m_CISInfo[52] = 4;
    return st.cis;
  }
  int ReserveHiddenBlocks() override {
    // The values count from 1 and wrap as bytes: entry 254 holds 255 and entry 255 holds 0. Queue
    // and count are set even when the answer is a failure.
    for (std::size_t i = 0; i < m_HiddenFreeQueue.size(); ++i)
      m_HiddenFreeQueue[i] = static_cast<std::uint8_t>(i + 1);
    m_wHiddenBlockCount = st.hidden;
    return st.reserve;
  }
  std::uint8_t SelectCardModeForSpeed(std::uint8_t* boot, const std::uint8_t*) override {
    ++selections;
    // The 0xEE written here and into the card mode table shows whether a flow puts the former
    // values back after a selection.
    boot[100] = 0xEE;  // trial values the selection leaves behind
    m_pCardModeTable->Params.ZonesPerCE1P[0] = 0xEE;
    return st.select;
  }
  std::uint8_t SelectCardModeForCapacity(std::uint8_t* boot, int, const std::uint8_t* params) override {
    // Goes through the speed variant, so selections counts both kinds together.
    return SelectCardModeForSpeed(boot, params);
  }
  int WriteBitMapToBlocks(const std::uint8_t* bitmap, const std::uint8_t*) override {
    written_bitmap_byte = bitmap[0];
    return st.write_bitmap;
  }
  std::unique_ptr<CTQDeviceException> DoExecInitCode_MP_ST(const std::uint8_t*,
                                                           const std::uint8_t*,
                                                           SelfTestReMPForm) override {
    ++self_tests;
    // Null means success. A failure is copied into a new exception for each run, so the Stand
    // keeps its own.
    if (!st.self_test_failure) return nullptr;
    return std::make_unique<CTQDeviceException>(*st.self_test_failure);
  }
  int ExecuteInitTwo() override { return ++init_two_runs, 1; }
  // Overwrites a value set earlier with SetCapacityBlocks; a test that lets this step run has to
  // set capacity_blocks in the Stand.
  void GetTargetCapacityBlocks() override { m_nCapacityBlocks = st.capacity_blocks; }
  void RecalibrateClockBytes() override { ++recalibrations; }

  std::array<std::uint8_t, kBootDataBytes>& Boot() { return m_BootData; }
  std::array<std::uint8_t, kCisInfoCopyBytes>& Cis() { return m_CISInfo; }
  void SetHidden(std::uint16_t count) { m_wHiddenBlockCount = count; }
  void SetCapacityBlocks(std::int32_t blocks) { m_nCapacityBlocks = blocks; }
  std::int32_t CapacityBlocks() const { return m_nCapacityBlocks; }
  const std::array<std::uint8_t, 768>& HiddenQueue() const { return m_HiddenFreeQueue; }

  Stand st;
  int init_entry_runs = 0, ecc_fits = 0, selections = 0, self_tests = 0, init_two_runs = 0,
      recalibrations = 0;
  std::vector<int> ce_counts;
  std::vector<std::uint32_t> progress;
  std::uint32_t read_bitmap_size = 0;
  // -1 means that the step has not run, as a recorded byte lies between 0 and 255.
  int rewritten_first_byte = -1, written_bitmap_byte = -1;
};

// Comparable as a whole, so a test can check error code and rollback flag in one expectation.
struct Outcome {
  std::uint32_t code;
  bool rollback;
  bool operator==(const Outcome&) const = default;
};

class ReMPFixture : public ProducedDriveFixture {
 protected:
  static constexpr int kPort = 6;

  ReMPFixture() : settings_(std::make_unique<_stDIDeroSetting>()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process number and test name keep the folders of tests running side by side apart. The
    // settings name the file relative to the program folder, where WriteContainer puts it and the
    // destructor removes it.
    sub_ = "remp_test_" + std::to_string(::getpid()) + "_" + info->name();
    const std::u16string name = platform::FromUtf8(sub_ + "\\MP.bin");
    std::copy(name.begin(), name.end(), settings_->DIDeroOption.MPBinFileName);
    settings_->FlashSetting.InitITimeout = 200;
    settings_->FlashSetting.InitIITimeout = 300;
    settings_->FlashSetting.OptimizeType = 2;
    settings_->OtherSetting.FlashType = 2;  // no flash filter
  }
  ~ReMPFixture() override { std::filesystem::remove_all(platform::ProgramFolderNative() / sub_); }

  // The produced drive with its bitmap blocks, the container with `entries`.
  void PlugForReMP(const ProducedFlash& flash = kOneWayFlash,
                   std::vector<tools::CodeEntrySpec> entries = {{"I1", 0, kInitCodeI},
                                                                {"I2", 1, kInitCodeII}}) {
    WriteContainer(std::move(entries));
    PlugProduced(kPort, {.flash = flash});
    drive_->WithState([](sim::DriveState& s) {
      auto& b = s.boot_data;
      b[34] = 0x10;  // stored bitmap chunks of 4,096 bytes
      b[73] = 2;     // a block bitmap of 1,024 bytes
      b[259] = 2;    // zone gap index and hidden free queue: two sectors
      // High byte first: 0x10 and 0x00 make 0x1000, which is 4,096.
      b[98] = 0x10;  // 4,096 good blocks
      b[99] = 0x00;
      b[288] = 1;
      // The fill must precede the two entries below, since it covers their bytes too.
      std::fill(b.begin() + 272, b.begin() + 288, 0xFF);
      b[272] = 0;
      b[273] = kBitmapBlock1;
      b[280] = 0;
      b[281] = kBitmapBlock2;
      const std::vector<std::uint8_t> page(kPageDataBytes, kStoredBitmapByte);
      ASSERT_EQ(sim::WriteBitmapBlockPage(s, 0, kBitmapBlock1, 0, page), sim::NandResult::kOk);
      ASSERT_EQ(sim::WriteBitmapBlockPage(s, 0, kBitmapBlock2, 0, page), sim::NandResult::kOk);
      // A known pattern, so PortTag can show whether a flow left these 32 bytes as they were.
      s.memory.Write(2, sim::mem::kPortTag, std::vector<std::uint8_t>(32, 0x5C));
      s.config.clobber_port_tag = true;
    });
    AcceptInitCodes();
  }

  // The drive runs init code I (0xA000) and init code II; the modes of the runs are kept.
  void AcceptInitCodes(std::function<bool(std::uint8_t)> mode_ok = nullptr,
                       bool init_two_ok = true) {
    // Eight bytes are exactly the marker part of CodeImage; beyond them both codes follow the same
    // sequence.
    const std::vector<std::uint8_t> prefix_i(kInitCodeI.begin(), kInitCodeI.begin() + 8);
    drive_->RegisterInitBehaviour(
        sim::InitCodeKind::kInitI, sim::ExecMatch{0x03, 0xA000, {}, prefix_i},
        [this, mode_ok](sim::InitContext& ctx) {
          // Recorded before the answer is chosen, so refused modes appear in the list as well.
          modes_.push_back(ctx.request.mode);
          // Without a mode_ok function any mode is accepted.
          return !mode_ok || mode_ok(ctx.request.mode) ? sim::ExecOutcome::Ok()
                                                       : sim::ExecOutcome::Fail();
        });
    const std::vector<std::uint8_t> prefix_ii(kInitCodeII.begin(), kInitCodeII.begin() + 8);
    drive_->RegisterInitBehaviour(sim::InitCodeKind::kInitII,
                                  sim::ExecMatch{0x04, {}, {}, prefix_ii},
                                  [this, init_two_ok](sim::InitContext&) {
                                    ++init_two_;
                                    return init_two_ok ? sim::ExecOutcome::Ok()
                                                       : sim::ExecOutcome::Fail();
                                  });
  }

  void WriteContainer(std::vector<tools::CodeEntrySpec> entries) {
    // The code entries are packed first, and the result then becomes the INITCODE entry of the
    // container, next to a small text entry.
    tools::Built code = tools::BuildCodeBin("CODE", entries);
    ASSERT_TRUE(code.ok()) << code.error;
    tools::Built container = tools::BuildContainer(
        {{u"INIT", tools::BuildTextBin(u"UNIFIEDBIN").bytes}, {u"INITCODE", code.bytes}});
    ASSERT_TRUE(container.ok()) << container.error;
    const auto path = platform::ProgramFolderNative() / sub_ / "MP.bin";
    std::filesystem::create_directories(path.parent_path());
    platform_test::WriteBytes(path, std::string(container.bytes.begin(), container.bytes.end()));
  }

  // Needs a plugged drive. The counters are cleared after OpenDevice, so they show the flow's
  // commands without those of opening. The device holds a plain pointer to the settings and must
  // not outlive the fixture; the Stand is copied, so later changes go through the device's st.
  std::unique_ptr<ReMPDevice> Device(Stand stand = {}) {
    auto device = std::make_unique<ReMPDevice>(kPort, settings_.get(), clock_, stand);
    device->OpenDevice();
    drive_->ResetCounters();
    return device;
  }

  // Runs `flow` and returns its failure, if any.
  template <typename F>
  static std::optional<Outcome> Run(F flow) {
    // Other exception types are not caught and reach the test framework. An empty result means
    // that the flow ended without a failure.
    try {
      flow();
    } catch (const CTQDeviceException& e) {
      return Outcome{e.ErrorCode(), e.Rollback()};
    }
    return std::nullopt;
  }

  std::vector<std::uint8_t> LastUpload() {
    return drive_->WithState([](sim::DriveState& s) { return s.upload; });
  }
  std::vector<std::uint8_t> PortTag() {
    return drive_->WithState([](sim::DriveState& s) { return s.memory.Bytes(2, sim::mem::kPortTag, 32); });
  }
  // Looks for a 0x02 command with 4 in byte 4 and 8 in byte 5, and stops at the first one found.
  bool JumpedToRom() const {
    for (const auto& cdb : CdbsOf(0x02))
      if (cdb[4] == 4 && cdb[5] == 8) return true;
    return false;
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::string sub_;
  std::vector<std::uint8_t> modes_;
  int init_two_ = 0;
};

}  // namespace qv::device::testing
