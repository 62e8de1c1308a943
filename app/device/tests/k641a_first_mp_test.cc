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

#include "device/device_exception.h"
#include "device/k641a.h"
#include "device/stored_mp_record.h"
#include "first_mp_fixture.h"
#include "host_window_fixture.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "sim/drive_state.h"
#include "sim/system_area.h"
#include "sim_port_fixture.h"
#include "test_util.h"

namespace qv::device {
namespace {

using testing::Flash;
using testing::OneCeTwoPlanes;
using testing::TwoCeOnePlane;

constexpr int kPort = 7;

class E2EDevice : public CK641A {
 public:
  using CK641A::CK641A;
  void SetProgramFolder(std::u16string folder) { m_strProgramFolder = std::move(folder); }
  void SetMPType(int type) { m_nMPType = type; }
  std::time_t CurrentMPTime() const override { return 1'700'000'000; }
  std::u16string ProgramVersionText() const override { return u"1.2.3.4"; }
  const std::array<std::uint8_t, kCisInfoCopyBytes>& Cis() const { return m_CISInfo; }
  using CK641A::ReadStoredMPRecord;
};

struct Outcome {
  std::uint32_t code;
  bool rollback;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os) { *os << o.code << (o.rollback ? " rollback" : ""); }

// The failure `step` throws, if any.
template <typename F>
std::optional<Outcome> FailureOf(F&& step) {
  try {
    step();
  } catch (const CTQDeviceException& e) {
    return Outcome{e.ErrorCode(), e.Rollback()};
  }
  return std::nullopt;
}
template <typename F>
std::optional<std::uint32_t> Failure(F&& step) {
  const auto failure = FailureOf(step);
  return failure ? std::optional<std::uint32_t>(failure->code) : std::nullopt;
}

class FirstMPTest : public testing::SimPortFixture, public ::testing::WithParamInterface<Flash> {
 protected:
  FirstMPTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    sub_ = "first_mp_test_" + std::to_string(::getpid()) + "_" + name;
    testing::SetFirstMPSettings(*settings_, platform::FromUtf8(sub_ + "\\MP.bin"));
  }
  ~FirstMPTest() override { std::filesystem::remove_all(platform::ProgramFolderNative() / sub_); }

  std::u16string Tokens(const Flash& f) const { return testing::FlashTokens(f); }

  void WriteContainer(const Flash& f) {
    swap_ = testing::kFirstMPSwap;
    const std::string error =
        testing::WriteFirstMPContainer(f, platform::ProgramFolderNative() / sub_ / "MP.bin");
    ASSERT_TRUE(error.empty()) << error;
  }

  void Plug(const Flash& f) {
    f_pages_ = f.profile.pages_per_block * (f.card_mode == 2 ? 2u : 1u);
    WriteContainer(f);
    ASSERT_TRUE(PlugDrive(kPort, testing::BlankDriveConfig(f)));
    log_ = testing::RegisterFirstMPInitCodes(*drive_);
    NewDevice();
  }
  void NewDevice() {
    device_ = std::make_unique<E2EDevice>(kPort, settings_.get(), clock_);
    device_->SetProgramFolder(platform::WindowsPath(folder_.path()) + u"\\");
    device_->SetDeviceString(u"SN0042");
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

  // A first MP up to the end of the init entry.
  void InitEntry(const Flash& f) {
    device_->SetMPType(0);
    device_->OpenDevice();
    ASSERT_EQ(device_->ReadFlashID(), f.profile.ce_count);
    ASSERT_EQ(device_->CheckFlashID(f.card_mode), 1);
    ASSERT_EQ(Failure([&] { device_->DoInitEntry(); }), std::nullopt);
  }

  std::vector<std::uint8_t> DriveBoot() {
    return drive_->WithState([](sim::DriveState& s) { return s.boot_data; });
  }

  // One native page's data as the controller reads it, from `sector` on.
  struct Page {
    std::vector<std::uint8_t> data;
    sim::StatusSector status{};
    bool ok = false;
  };
  Page Read(std::uint32_t block, std::uint32_t page, std::uint32_t sector, std::size_t bytes) {
    Page r;
    r.data.resize(bytes);
    r.ok = drive_->WithState([&](sim::DriveState& s) {
      return sim::ReadNativePage(s, block, page, sector, r.data, r.status) == sim::NandResult::kOk;
    });
    return r;
  }
  static std::uint32_t Block(const std::vector<std::uint8_t>& boot, std::size_t at) {
    return boot[at] * 256u + boot[at + 1];
  }
  static std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  }

  // The swap code copy of table entry `entry` read back page by page: headers
  // and the image with the CIS in its last 1,024 bytes.
  void ExpectSwapCopy(const std::vector<std::uint8_t>& boot, std::size_t entry,
                      const std::array<std::uint8_t, kCisInfoCopyBytes>& cis) {
    const std::uint32_t block = Block(boot, 340 + 2 * entry);
    const std::uint32_t sectors = boot[58], vx_plane = (boot[39] >> 2) & 0x07;
    const std::size_t page_bytes = sectors * 512u;
    std::vector<std::uint8_t> image;
    for (std::uint32_t i = 0; image.size() < swap_.size(); ++i) {
      const Page p = Read(block, i / vx_plane, (i % vx_plane) * sectors, page_bytes);
      ASSERT_TRUE(p.ok) << "page " << i;
      EXPECT_EQ(std::vector<std::uint8_t>(p.status.begin(), p.status.begin() + 7),
                (std::vector<std::uint8_t>{0xD2, 'S', 'W', 'A', 'P', static_cast<std::uint8_t>(i), 0}));
      image.insert(image.end(), p.data.begin(), p.data.end());
    }
    image.resize(swap_.size());
    EXPECT_TRUE(std::equal(swap_.begin(), swap_.end() - 1024, image.begin()));
    // The CIS as it was when the swap code was written: the system-area
    // update brings the clock bytes (624-626) up to date afterwards.
    EXPECT_TRUE(std::equal(cis.begin(), cis.begin() + 624, image.end() - 1024));
    EXPECT_TRUE(std::equal(cis.begin() + 627, cis.end(), image.end() - 1024 + 627));
  }

  // What the flash gives, worked out by hand: 16 native blocks in the card
  // mode of each flash (one CE of two planes in mode 4, two CEs of one plane in
  // mode 2), of which the system takes boot blocks 0 and 1, bitmap blocks 2
  // and 3, CIS blocks 5 and 6 and swap-code blocks 7 and 8; native block 9 of
  // the two-CE flash has a bad part. A native block holds 16 pages of 8 sectors.
  struct Capacity {
    std::uint16_t good_blocks;
    std::uint32_t sectors;
  };
  static Capacity ExpectedCapacity(const Flash& f) {
    return f.profile.defects.factory_bad.empty() ? Capacity{8, 8 * 16 * 8} : Capacity{7, 7 * 16 * 8};
  }

  // The CIS copies of a CIS block (after the bad-block information pages of
  // the first one): the CIS page header, the identity and the PIA of this
  // station's settings and this flash, each equal to `cis`; their number.
  int ExpectCisCopies(std::uint32_t block, const std::array<std::uint8_t, kCisInfoCopyBytes>& cis,
                      std::size_t page_bytes, const Flash& f) {
    const std::vector<std::uint8_t> head = {0x97, 0x00, 'C', 'I', 'S', 0x00, 0x00, 0x00};
    const Capacity capacity = ExpectedCapacity(f);
    const std::vector<std::uint8_t> pia = {
        0, 0, static_cast<std::uint8_t>(capacity.sectors >> 8), static_cast<std::uint8_t>(capacity.sectors),
        0, 0, static_cast<std::uint8_t>(capacity.sectors >> 8), static_cast<std::uint8_t>(capacity.sectors)};
    int copies = 0;
    for (std::uint32_t page = 0; page < f_pages_; ++page) {
      const Page p = Read(block, page, 0, page_bytes);
      if (!p.ok || p.status[0] != 0x97 || p.status[2] != 'C') continue;
      ++copies;
      EXPECT_EQ(std::vector<std::uint8_t>(p.status.begin(), p.status.begin() + 8), head);
      EXPECT_EQ(std::string(p.data.begin() + 72, p.data.begin() + 96), "Acme    Stick           ");
      EXPECT_EQ(std::vector<std::uint8_t>(p.data.begin() + 136, p.data.begin() + 140),
                (std::vector<std::uint8_t>{0x34, 0x12, 0x78, 0x56}));  // VID, PID
      EXPECT_EQ(std::vector<std::uint8_t>(p.data.begin() + 512, p.data.begin() + 520), pia);
      EXPECT_TRUE(std::all_of(p.data.begin() + 1024, p.data.end(), [](std::uint8_t b) { return b == 0xFF; }));
      EXPECT_TRUE(std::equal(cis.begin(), cis.end(), p.data.begin())) << "page " << page;
    }
    return copies;
  }

  // What an MP left on the flash, read back through the simulator; the CIS
  // copies in CIS block 1.
  int ExpectProducedFlash(const Flash& f, int copies_per_block) {
    const auto boot = DriveBoot();
    const auto& cis = device_->Cis();
    EXPECT_TRUE(std::equal(boot.begin() + 109, boot.begin() + 112, cis.begin() + 624));
    ExpectSwapCopy(boot, 0, cis);
    ExpectSwapCopy(boot, boot[294], cis);
    const std::size_t page_bytes = boot[58] * 512u;
    // Two copies per block and MP: CIS option byte 10 with byte 13 bit 7.
    const int copies = ExpectCisCopies(Block(boot, 336), cis, page_bytes, f);
    EXPECT_EQ(copies, copies_per_block);
    EXPECT_EQ(ExpectCisCopies(Block(boot, 338), cis, page_bytes, f), copies_per_block);
    // The good LBA blocks the controller counted, and the PIA from them: one
    // LUN holding the whole user area.
    const Capacity capacity = ExpectedCapacity(f);
    EXPECT_EQ(boot[98] * 256 + boot[99], capacity.good_blocks);
    EXPECT_EQ(Be32(cis.data() + 512), capacity.sectors);
    EXPECT_EQ(Be32(cis.data() + 516), capacity.sectors);
    // The scrambled MP record decodes to what this station wrote.
    std::array<std::uint8_t, kMPRecordBytes> record{};
    EXPECT_EQ(device_->ReadStoredMPRecord(record), 1);
    const StoredMPRecordFields fields = ParseStoredMPRecord(record);
    EXPECT_EQ(fields.tool_tag, u"QV520DIDero_201012D");
    EXPECT_EQ(fields.card_mode_text, Tokens(f));
    EXPECT_EQ(fields.bin_file, u"MP.bin");
    EXPECT_EQ(fields.mp_time.size(), 19u);
    // Both bitmap blocks hold the scanned bitmap.
    for (std::size_t list : {272u, 280u}) {
      const Page p = Read(Block(boot, list), 0, 0, page_bytes);
      EXPECT_TRUE(p.ok);
      EXPECT_EQ(p.status[0], 0x87);
    }
    return copies;
  }

  // The identity the drive reports while it runs the swap code just written.
  void ExpectIdentity() {
    ASSERT_EQ(drive_->Mode(), sim::ControllerMode::kSwapCode);
    const auto id = drive_->Identity();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->vid, 0x1234);
    EXPECT_EQ(id->pid, 0x5678);
    EXPECT_EQ(id->manufacturer, u"Maker");
    EXPECT_EQ(id->product, u"Stick");
    EXPECT_EQ(id->serial, u"SN0042");
    EXPECT_EQ(std::string(id->inquiry.begin() + 8, id->inquiry.begin() + 16), "Acme    ");
    EXPECT_EQ(std::string(id->inquiry.begin() + 16, id->inquiry.begin() + 32), "Stick           ");
    EXPECT_EQ(std::string(id->inquiry.begin() + 40, id->inquiry.begin() + 45), "VXNT1");
  }

  std::vector<std::uint32_t> ShownCodes() const { return host_.ShownCodes(); }

  testing::HostWindow host_;
  std::unique_ptr<_stDIDeroSetting> settings_;
  std::string sub_;
  platform_test::TempDir folder_;
  std::vector<std::uint8_t> swap_;
  std::uint32_t f_pages_ = 0;  // native pages per block
  std::unique_ptr<E2EDevice> device_;
  std::shared_ptr<sim::InitFlowLog> log_;
};

TEST_P(FirstMPTest, BlankDriveThenReMP) {
  const Flash& f = GetParam();
  Plug(f);
  ASSERT_EQ(Failure([&] { Produce(f, 0); }), std::nullopt);
  EXPECT_EQ(log_->InitOne().size(), 1u);
  EXPECT_EQ(log_->InitTwo().size(), 1u);
  const std::vector<std::uint32_t> init_codes = ShownCodes();
  ASSERT_GE(init_codes.size(), 2u);
  EXPECT_EQ(init_codes.front(), 12471u);  // "Exec Init I Complete"
  EXPECT_EQ(std::vector<std::uint32_t>(init_codes.end() - 2, init_codes.end()),
            (std::vector<std::uint32_t>{12494, 12474}));  // ISP and CIS written
  ExpectIdentity();
  ExpectProducedFlash(f, 2);
  const auto first_boot = DriveBoot();

  // Re-MP from the drive's own tables.
  device_->SetDeviceString(u"SN0043");
  NewDevice();
  device_->SetDeviceString(u"SN0042");
  ASSERT_EQ(Failure([&] { Produce(f, 2); }), std::nullopt);
  EXPECT_GE(log_->InitOne().size(), 2u);
  ExpectIdentity();
  ExpectProducedFlash(f, 4);  // two more appended after the first MP's
  const auto boot = DriveBoot();
  EXPECT_TRUE(std::equal(first_boot.begin() + 336, first_boot.begin() + 340, boot.begin() + 336));

  // The bad-block lists of CIS block 1.
  std::vector<std::uint8_t> map_a(65536, 0xEE), map_b(65536, 0xEE);
  std::int32_t count_a = -1, count_b = -1;
  ASSERT_EQ(device_->ReadISPData(map_a.data(), map_b.data(), &count_a, &count_b), 1);
  const std::int32_t bad = f.profile.defects.factory_bad.empty() ? 0 : 1;
  EXPECT_EQ(count_a, bad);
  EXPECT_EQ(count_b, 0);
  if (bad) {
    EXPECT_EQ(map_a[9], 1);
  }

  // The swap code erased after MP: the drive is left without firmware.
  ASSERT_EQ(Failure([&] { device_->DoEraseSwapCodeAfterMP(); }), std::nullopt);
  drive_->WithState([&](sim::DriveState& s) {
    EXPECT_TRUE(sim::NativeBlockErased(s, Block(boot, 340)));
    EXPECT_TRUE(sim::NativeBlockErased(s, Block(boot, 340 + 2 * boot[294])));
    EXPECT_FALSE(sim::NativeBlockErased(s, Block(boot, 336)));
  });
  drive_->PowerCycle();
  EXPECT_NE(drive_->Mode(), sim::ControllerMode::kSwapCode);
}

// The board's flash (1,024 native blocks of 512 sectors) with a capacity range
// of 253 MB to `Max`: a first MP takes the drive by the range's minimum, also
// when run again on the produced drive; a re-MP of the produced drive needs
// the good LBA blocks the controller counts to hold the blocks of `Max`
// (ceil(Max x 2,048 / 512)), else it fails with rollback after init code II.
// The controller's count is that of the first MP either way.
class BoardFlashMPTest : public FirstMPTest {};

TEST_F(BoardFlashMPTest, ReMPOfAProducedDriveNeedsTheBlocksOfTheCapacityMaximum) {
  const Flash f = sim::station::StationBoardFlash();
  struct Case {
    int mp_type;
    std::int32_t max_mb;
    std::optional<Outcome> second;
  };
  const Case cases[] = {
      {0, 256, std::nullopt},          // 253 MB asked, 254 MB there
      {2, 254, std::nullopt},          // 1,016 blocks: all the drive has
      {2, 255, Outcome{62552, true}},  // 1,020
      {2, 256, Outcome{62552, true}},  // 1,024: the whole flash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "MP type " << c.mp_type << ", Max " << c.max_mb);
    settings_->CapacitySetting.Type = 3;
    settings_->CapacitySetting.Min = 253;
    settings_->CapacitySetting.Max = c.max_mb;
    Plug(f);
    ASSERT_EQ(Failure([&] { Produce(f, 0); }), std::nullopt);
    const auto first = DriveBoot();
    EXPECT_EQ(first[98] * 256 + first[99], 1016);  // 8 blocks for the system
    NewDevice();
    device_->SetMPType(c.mp_type);
    device_->OpenDevice();
    ASSERT_EQ(device_->ReadFlashID(), f.profile.ce_count);
    device_->CheckBeforeMP();
    ASSERT_EQ(device_->CheckFlashID(f.card_mode), 1);
    EXPECT_EQ(FailureOf([&] {
                if (c.mp_type == 2)
                  device_->DoExecInitCode_ReMP(255);
                else
                  device_->DoInitEntry();
              }),
              c.second);
    EXPECT_EQ(log_->InitTwo().size(), 2u);  // the check follows init code II
    const auto second = DriveBoot();
    EXPECT_EQ(second[98] * 256 + second[99], 1016);
    device_.reset();
    tree_.Unplug(node_);
  }
}

// Each write and verify failure of the swap-code and CIS writing, injected
// into the first MP after the init entry, with its code and rollback.
TEST_P(FirstMPTest, WriteAndVerifyFailuresOfTheFirstMP) {
  const Flash& f = GetParam();
  struct Case {
    const char* what;
    std::uint8_t op;
    std::size_t block_at;  // boot byte naming the block
    std::uint32_t skip, times;
    std::uint32_t code;
    bool rollback;
  };
  const Case cases[] = {
      {"erase of the first copy's block", 0x11, 340, 0, 1, 62509, false},
      {"page write of the first copy", 0x19, 340, 0, 1, 62510, false},
      {"read back of the first copy", 0x14, 340, 0, 1, 62511, false},
      {"every write to both CIS blocks", 0x19, 336, 0, 0, 63001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plug(f);
    ASSERT_NO_FATAL_FAILURE(InitEntry(f));
    const auto boot = DriveBoot();
    for (std::size_t at : {c.block_at, c.block_at == 336 ? std::size_t{338} : c.block_at}) {
      sim::FaultRule rule;
      rule.op = c.op;
      rule.address = Block(boot, at);
      rule.skip = c.skip;
      rule.times = c.times;
      drive_->AddFault(rule);
    }
    EXPECT_EQ(FailureOf([&] { device_->WriteISPAndCIS(); }), (Outcome{c.code, c.rollback}));
    EXPECT_EQ(device_->CISBlockRead(), 0);
    // A swap-code failure stops before the CIS blocks get a copy.
    if (c.code != 63001) {
      drive_->WithState([&](sim::DriveState& s) {
        EXPECT_FALSE(sim::NativeBlockErased(s, Block(boot, 336)));  // bad-block information only
      });
      std::size_t copies = 0;
      for (std::uint32_t page = 0; page < f_pages_; ++page)
        copies += Read(Block(boot, 336), page, 0, boot[58] * 512u).status[2] == 'C';
      EXPECT_EQ(copies, 0u);
    }
    device_.reset();
    tree_.Unplug(node_);
  }
}

// A PIA that cannot hold the settings fails the step before anything of the
// swap code is erased; so does a stop seen at the end of the step.
TEST_P(FirstMPTest, PiaUpdateFailureAndStop) {
  const Flash& f = GetParam();
  Plug(f);
  ASSERT_NO_FATAL_FAILURE(InitEntry(f));
  const std::u16string long_password = u"a password of 24 letters";  // the PIA holds 16 bytes
  std::copy(long_password.begin(), long_password.end(), settings_->PartitionSetting.Password);
  drive_->ResetCounters();
  EXPECT_EQ(FailureOf([&] { device_->WriteISPAndCIS(); }), (Outcome{62519, true}));
  EXPECT_EQ(drive_->Counters().erases, 0u);

  settings_->PartitionSetting.Password[0] = 0;
  device_->Stop();
  EXPECT_EQ(FailureOf([&] { device_->WriteISPAndCIS(); }), (Outcome{62514, true}));
  ASSERT_EQ(device_->ResetDevice(3, 0), 1);
  ExpectProducedFlash(f, 2);  // written in full before the stop was seen
}

// Re-MP: the same writing step fails the same way on a produced drive.
TEST_P(FirstMPTest, AFailedReMPWriteLeavesTheCisBlocks) {
  const Flash& f = GetParam();
  Plug(f);
  ASSERT_EQ(Failure([&] { Produce(f, 0); }), std::nullopt);
  NewDevice();
  device_->SetMPType(2);
  device_->OpenDevice();
  ASSERT_EQ(device_->ReadFlashID(), f.profile.ce_count);
  device_->CheckBeforeMP();
  ASSERT_EQ(device_->CheckFlashID(f.card_mode), 1);
  ASSERT_EQ(Failure([&] { device_->DoExecInitCode_ReMP(255); }), std::nullopt);
  const auto boot = DriveBoot();
  sim::FaultRule rule;
  rule.op = 0x19;
  rule.address = Block(boot, 340 + 2 * boot[294]);  // the second copy
  rule.skip = 1;
  drive_->AddFault(rule);
  EXPECT_EQ(FailureOf([&] { device_->WriteISPAndCIS(); }), (Outcome{62510, false}));
  // The CIS blocks keep the copies of the first MP.
  std::size_t copies = 0;
  for (std::uint32_t page = 0; page < f_pages_; ++page)
    copies += Read(Block(boot, 336), page, 0, boot[58] * 512u).status[2] == 'C';
  EXPECT_GE(copies, 2u);
}

// A compare error: the read back differs from what was written.
TEST_P(FirstMPTest, AReadBackThatDiffersIsACompareError) {
  const Flash& f = GetParam();
  Plug(f);
  ASSERT_NO_FATAL_FAILURE(InitEntry(f));
  const auto boot = DriveBoot();
  recorder_->Answer(0x14, std::vector<std::uint8_t>((boot[58] + 1) * 512u, 0x00));
  EXPECT_EQ(FailureOf([&] { device_->WriteISPAndCIS(); }), (Outcome{62512, false}));
}

INSTANTIATE_TEST_SUITE_P(Flashes, FirstMPTest, ::testing::Values(OneCeTwoPlanes(), TwoCeOnePlane()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::device
