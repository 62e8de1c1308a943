// A first-time MP's init entry on simulated drives of two flashes with every
// step the device's own: the CIS options of the container, init code I and II
// as the drive runs them, the hidden-block reservation on the bitmap the scan
// stored, the card-mode choice, the capacity planning and check, and the
// reports the main window gets for a passing and a failing drive.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_mode_table_fixture.h"
#include "device/cdb_command.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "device_stand_ins.h"
#include "host_window_fixture.h"
#include "init_code_fixture.h"
#include "platform/format.h"
#include "settings/didero_setting.h"
#include "sim/init_flows.h"
#include "sim_port_fixture.h"
#include "unified_bin_builder.h"

namespace qv::device {
namespace testing {
void PrintTo(const HostEvent& e, std::ostream* os) {
  *os << "{kind " << int(e.kind) << " w " << e.wparam << " l " << e.lparam << " text \"";
  for (std::size_t i = 5; i + 1 < e.record.size() && i < 525 && e.record[i]; i += 2)
    *os << (e.record[i] == '\r' ? '|' : e.record[i] == '\n' ? '/' : char(e.record[i]));
  *os << "\"";
  if (e.record.size() == 569)
    *os << " colour " << (e.record[1] | e.record[2] << 8 | e.record[3] << 16) << " layout "
        << int(e.record[525]) << " code " << (e.record[565] | e.record[566] << 8);
  *os << "}";
}
}  // namespace testing
namespace {

using testing::Image;
using testing::PutName;

constexpr int kPort = 4;

const auto kInitI = Image(kInitCodeIBytes, 0x11);
const auto kInitII = Image(4096, 0x22);
const auto kEntry = Image(1024, 0xE1);
const auto kInit0 = Image(1024, 0x70);
const auto kMain = Image(2048, 0xA5);
const auto kRetry = Image(1024, 0x3E);
constexpr std::uint8_t kRetryType = 0xC2;
const auto kSwap = Image(3 * 1024, 0x5C);

// The card-mode table's flash: 8 KiB pages of 16 sectors, two planes, 64
// blocks a plane (the table's 256 pages a block are 16 on the drive: the scan
// bitmap and the reservation use page 0 only).
sim::FlashProfile TableFlash(std::uint8_t ces, std::vector<sim::PhysBlock> bad) {
  sim::FlashProfile p = testing::SmallFlash(ces);
  p.blocks_per_plane = 64;
  p.pages_per_block = 16;
  p.page_sectors = 16;
  p.defects.factory_bad = std::move(bad);
  return p;
}

// What the table and the flash give, worked out by hand:
// - The table has 7 zones of 1,000 blocks, 5 and 7 bad in zones 0 and 2, the
//   others absent: 1,988 blocks of 2 x 256 x 8 KiB a CE, 7,952 MB.
// - The scan bitmap marks the 64 blocks of each plane, the rest of the 7 x 256
//   FS blocks as not good; the zone gap index makes the last 5 blocks of zone
//   0, all of zones 1 and 3-6 and the last 7 of zone 2 gap blocks, so each
//   plane (or each VX block) has 187 + 249 = 436 bad blocks besides its own.
// - Init code I takes the first four good native blocks as boot (list 1, 2)
//   and bitmap blocks (list 1, 2); a boot block entry holds the block times
//   VXPlane (2 in both modes), which the reservation divides again.
// - The good LBA blocks the controller counts: the 64 native blocks of the
//   flash less the bad one and the 13 the boot information names for the
//   system (boot blocks 0 and 1, two bitmap blocks, CIS and swap-code blocks 6
//   to 9, hidden free queue 12, 13, 16, 20 and 24): 50. With 32 sectors a
//   native page and 256 (one CE) or 512 (two CEs) pages a block, 200 or 400 MB.
struct Profile {
  const char* name;
  sim::FlashProfile flash;
  std::u16string id_text;
  int card_mode;                    // GetFittingVXType: one CE -> 4, two CEs -> 5
  std::uint8_t bitmap2;             // second bitmap block
  std::uint8_t first_reserved;      // boot bytes 296-297
  std::int32_t bad, total;          // of the device information
  std::u16string pass_text;
  int good_lba_blocks;              // boot bytes 98-99 after init code II
  std::uint32_t capacity_mb;        // of the capacity minimum: G x byte 57 x pages per block / 2,048
};

void PrintTo(const Profile& p, std::ostream* os) { *os << p.name; }

// Mode 4 (both planes a VX block, VXPlane 2): VX block = FS block; plane 1 of
// block 5 makes VX 5 bad. Good 63, bad 436 + 1. With 0-3 taken and 5 bad the
// reserved blocks are 4, then 6 and 7, then 8 and 9.
Profile OneCE() {
  return {"one_ce", TableFlash(1, {{0, 1, 5}}), u"983A98A37651081C", 4, 3, 4, 437, 500,
          u"7952M\r\n (2P)", 50, 200};
}

// Mode 5 (two CEs x two planes a VX block, VXPlane 2): VX block = FS block; CE 1
// block 3 makes VX 3 bad. Good 63, bad 436 + 1. Init code I skips block 3 (the
// bitmap blocks are 2 and 4); the reserved blocks are 5, then 6 to 9.
Profile TwoCEs() {
  sim::FlashProfile flash = TableFlash(2, {{1, 0, 3}});
  flash.flash_id = {0xAD, 0xDE, 0x14, 0xA7, 0x42, 0x4A, 0x10, 0x20};  // another maker's
  return {"two_ces", flash, u"ADDE14A7424A1020", 5, 4, 5, 437, 500,
          u"15904M\r\n (2P)", 50, 400};
}

struct Outcome {
  std::uint32_t code;
  bool rollback;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) { *os << o.code << (o.rollback ? " rollback" : ""); }

class InitE2ETest : public testing::SimPortFixture, public ::testing::WithParamInterface<Profile> {
 protected:
  InitE2ETest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    container_.NameIn(*settings_);
    settings_->OtherSetting.FlashType = 2;  // no flash filter
    settings_->FlashSetting.InitITimeout = 200;
    settings_->FlashSetting.InitIITimeout = 300;
    settings_->DIDeroOption.EraseBoot = 1;
  }

  // The container of the drive's flash: card-mode table, CIS options (system
  // reserve 2, default hidden 3, voltage byte `voltage`), init code and the
  // firmware bin with the swap codes of `swap_modes`.
  void WriteContainer(std::optional<std::uint8_t> voltage = 2,
                      std::vector<std::uint8_t> swap_modes = {1, 2, 4, 5}, bool init_two = true) {
    const Profile& p = GetParam();
    testing::TableBytes table = testing::SampleTable();
    PutName(table, 627, u"FW");
    PutName(table, 1147, u"INITCODE");
    table.Le32(1740, 7).Le32(1744, 2);
    const std::u16string tokens = u"PN_" + p.id_text + u"_0" +
                                  std::u16string(1, char16_t(u'0' + p.flash.ce_count)) + u"_TG";
    tools::Built card = tools::BuildNamedBin(u"CARDMODE_" + tokens, table.Body());
    ASSERT_TRUE(card.ok()) << card.error;
    std::vector<tools::ContainerBin> bins = {{u"CARDMODE_PN", card.bytes}};
    if (voltage) {
      std::vector<std::uint8_t> options(64 + 1 + 64, 0);
      options[52] = 2, options[53] = 3, options[64] = *voltage;
      tools::Built option = tools::BuildNamedBin(u"CISOPTION_" + tokens, options);
      ASSERT_TRUE(option.ok()) << option.error;
      bins.push_back({u"CISOPTION_PN", option.bytes});
    }
    std::vector<tools::CodeEntrySpec> entries = {{"I1", 0, kInitI}, {"ENTRY", 12, kEntry},
                                                 {"INIT0", 11, kInit0}, {"MAIN", 5, kMain}};
    if (init_two) entries.push_back({"I2", 1, kInitII});
    tools::Built code = tools::BuildCodeBin("CODE", entries);
    ASSERT_TRUE(code.ok()) << code.error;
    std::vector<tools::CodeEntrySpec> swaps;
    for (std::uint8_t mode : swap_modes)
      swaps.push_back({"M" + std::to_string(mode), static_cast<std::uint8_t>(mode - 1), kSwap});
    swaps.push_back({"RETRY", kRetryType, kRetry});  // the type at table byte 622
    tools::Built fw = tools::BuildCodeBin("FW", swaps);
    ASSERT_TRUE(fw.ok()) << fw.error;
    bins.push_back({u"INITCODE", code.bytes});
    bins.push_back({u"FW", fw.bytes});
    container_.Write(bins);
  }

  void Plug() {
    sim::DriveConfig config;
    config.profile = GetParam().flash;
    config.clobber_port_tag = true;
    config.bad_column_table = std::vector<std::uint8_t>(2560, 0x00);
    ASSERT_TRUE(PlugDrive(kPort, config));
    log_ = sim::RegisterInitFlows(drive_->Behaviours(), {{kInitI.begin(), kInitI.begin() + 8},
                                                         {kInitII.begin(), kInitII.begin() + 8}});
    drive_->RegisterInitBehaviour(sim::InitCodeKind::kInitEntry,
                                  sim::ExecMatch{{}, 0x9000, {}, {kEntry.begin(), kEntry.begin() + 8}},
                                  sim::behaviour::Succeed());
    drive_->RegisterInitBehaviour(sim::InitCodeKind::kInitMain,
                                  sim::ExecMatch{{}, 0x9000, {}, {kMain.begin(), kMain.begin() + 8}},
                                  sim::behaviour::Succeed());
    device_ = std::make_unique<CK641A>(kPort, settings_.get(), clock_);
    // What the MP job has done by now: the flash and its card-mode table are known.
    ASSERT_EQ(device_->ReadFlashID(), GetParam().flash.ce_count);
    ASSERT_EQ(device_->FindCardModeBinByFlashID(1), 1);
  }

  // The init entry as the MP job runs it: a failure is reported, then rolled
  // back when it says so.
  std::optional<Outcome> Run() {
    try {
      device_->DoInitEntry();
    } catch (const CTQDeviceException& e) {
      device_->NotifyMPProgress(e.ErrorCode(), 0);
      if (e.Rollback()) device_->DoRollback();
      return Outcome{e.ErrorCode(), e.Rollback()};
    }
    return std::nullopt;
  }
  std::vector<std::uint8_t> Bytes(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    return {b.begin() + at, b.begin() + at + n};
  }
  static testing::HostEvent Show(std::vector<std::uint8_t> record) {
    return {testing::HostEvent::Kind::kShow, 0, 0, std::move(record)};
  }

  testing::HostWindow host_;
  testing::ProgramContainer container_{"init_e2e"};
  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<CK641A> device_;
  std::shared_ptr<sim::InitFlowLog> log_;
};

TEST_P(InitE2ETest, FirstTimeMPPassesAndThePortGetsItsRecords) {
  const Profile& p = GetParam();
  WriteContainer();
  Plug();
  ASSERT_EQ(Run(), std::nullopt);
  EXPECT_EQ(device_->CardMode(), p.card_mode);
  EXPECT_EQ(device_->CISInfo()[52], 2);  // from the CIS option bin
  EXPECT_EQ(device_->CISInfo()[53], 3);
  ASSERT_EQ(log_->InitOne().size(), 1u);
  ASSERT_EQ(log_->InitTwo().size(), 1u);
  const std::vector<std::uint8_t> up = log_->InitTwo()[0].upload;
  // Init code I's blocks reached init code II.
  EXPECT_EQ(Bytes(up, 304, 2), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(Bytes(up, 320, 2), (std::vector<std::uint8_t>{0, 2}));  // block 1 x VXPlane 2
  EXPECT_EQ(Bytes(up, 272, 2), (std::vector<std::uint8_t>{0, 2}));
  EXPECT_EQ(Bytes(up, 280, 2), (std::vector<std::uint8_t>{0, p.bitmap2}));
  // Hidden count D = 3 (no bin grading), system reserve S = 2: free queue 5,
  // log queue 2, data queue 3.
  EXPECT_EQ(device_->HiddenBlockCount(), 3);
  EXPECT_EQ(Bytes(up, 80, 5), (std::vector<std::uint8_t>{0, 5, 0, 2, 3}));
  // The reserved blocks: the lowest free ones after the boot and bitmap blocks.
  const std::uint8_t r = p.first_reserved;
  EXPECT_EQ(Bytes(up, 296, 2), (std::vector<std::uint8_t>{0, r}));
  EXPECT_EQ(Bytes(up, 336, 8), (std::vector<std::uint8_t>{0, 6, 0, 7, 0, 8, 0, 9}));
  // The swap code of 3 KiB: 6 sectors, one page, one block.
  EXPECT_EQ(Bytes(up, 404, 2), (std::vector<std::uint8_t>{0, 6}));
  EXPECT_EQ(up[295], 1);
  EXPECT_EQ(up[294], 1);
  // Four groups, the first alone holding blocks: five entries, planes 0, 0, 0,
  // 0 then 1 (index mod 4), the lowest free of each (1, 5 and 9 are taken).
  std::vector<std::uint8_t> queue(768, 0xFF);
  const std::vector<std::uint8_t> taken = {0, 12, 0, 16, 0, 20, 0, 24, 0, 13};
  std::copy(taken.begin(), taken.end(), queue.begin());
  EXPECT_EQ(Bytes(up, 1280, 768), queue);
  EXPECT_TRUE(std::equal(queue.begin(), queue.end(), device_->HiddenFreeQueue().begin()));

  // The good LBA blocks init code II counted on its flash.
  const auto left = drive_->WithState([](sim::DriveState& s) { return s.boot_data; });
  EXPECT_EQ(left[98] * 256 + left[99], p.good_lba_blocks);
  device_->NotifyMPProgress(12465, 0);  // the job's final success
  using Kind = testing::HostEvent::Kind;
  const std::vector<testing::HostEvent> expected = {
      Show(testing::RecordBytes(kPort, 0, u"Exec Init I Complete", 0, 12471)),
      Show(testing::RecordBytes(kPort, 0, u"Exec Init II Complete", 0, 12472)),
      Show(testing::RecordBytes(kPort, 0, u"Exec Init II Complete", 0, 12472)),
      {Kind::kSuccess, kPort, 0, {}},
      Show(testing::RecordBytes(kPort, 0xBF00, p.pass_text, 1, 12465)),
  };
  EXPECT_EQ(host_.Events(), expected);
}

TEST_P(InitE2ETest, EachStepFailsWithItsCodeAndTheRollbackItAsks) {
  const Profile& p = GetParam();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    Outcome expected;
    std::u16string text;  // the port text, the bad blocks following
    bool scanned;         // the drive's blocks are known (init code I ran)
    bool erases;          // the rollback erases the boot blocks
  };
  const std::u16string tail = platform::Format(u"Bad Blocks: %d/%d", p.bad, p.total);
  const Case cases[] = {
      {"flash filter",
       [this] {
         WriteContainer();
         settings_->OtherSetting.FlashType = 1;
         std::u16string id = u"ffffffffffff";
         std::copy(id.begin(), id.end(), settings_->OtherSetting.FlashID);
       },
       {62578, true}, u"62578: Flash is not the same as filter setting\r\n", false, false},
      {"no CIS options", [this] { WriteContainer(std::nullopt); }, {61126, false},
       u"61126: Preload Default CIS Option value failed\r\n", false, false},
      {"wrong voltage",
       [this] {
         WriteContainer(1);
         drive_->WithState([](sim::DriveState& s) { s.memory.SetByte(2, 0xC015, 0x00); });
       },
       {61136, false}, u"61136: Wrong Flash Voltage\r\n", false, false},
      {"no swap code to reserve for", [this] { WriteContainer(2, {2, 3}); }, {61114, true},
       u"61114: Reserve Hidden Blocks Failed\r\n", true, true},
      {"no init code II", [this] { WriteContainer(2, {1, 2, 4, 5}, false); }, {61107, false},
       u"61107: Open init code II Failed\r\n", true, false},
      {"capacity minimum",
       [this] {
         WriteContainer();
         settings_->CapacitySetting.Type = 3;
         settings_->CapacitySetting.Min = 0x7FFFFFFF;
       },
       {62552, true}, u"62552: Current Good_LBA_Blk do not meet the min requirement ", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings_ = std::make_unique<_stDIDeroSetting>();
    container_.NameIn(*settings_);
    settings_->OtherSetting.FlashType = 2;
    settings_->DIDeroOption.EraseBoot = 1;
    WriteContainer();
    Plug();
    c.arrange();
    const std::size_t cdbs = recorder_->Cdbs().size();
    EXPECT_EQ(Run(), c.expected);
    // The rollback erases the two boot blocks, plane 0 of FS blocks 0 and 1.
    std::vector<std::pair<int, int>> erased;
    const auto sent = recorder_->Cdbs();
    for (std::size_t i = cdbs; i < sent.size(); ++i)
      if (sent[i].size() > 4 && sent[i][0] == 0xE0 && sent[i][1] == kOpEraseFSBlock)
        erased.emplace_back(sent[i][3] * 256 + sent[i][4], (sent[i][2] >> 3) & 0x03);
    using Erased = std::vector<std::pair<int, int>>;
    EXPECT_EQ(erased, (c.erases ? Erased{{0, 0}, {1, 0}} : Erased{}));
    const auto events = host_.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2],
              (testing::HostEvent{testing::HostEvent::Kind::kFail, kPort,
                                  static_cast<std::intptr_t>(c.expected.code), {}}));
    const std::u16string text = c.text + (c.scanned ? tail : u"Bad Blocks: 0/0");
    EXPECT_EQ(events.back(), Show(testing::RecordBytes(kPort, 255, text, 1, c.expected.code)));
    device_.reset();
    tree_.Unplug(node_);
  }
}

// The capacity minimum is met by exactly the megabytes of the good LBA blocks
// the controller counted, and missed by one more.
TEST_P(InitE2ETest, CapacityMinimumByTheGoodBlocksTheControllerCounted) {
  const Profile& p = GetParam();
  for (std::uint32_t min : {p.capacity_mb, p.capacity_mb + 1}) {
    SCOPED_TRACE(min);
    settings_ = std::make_unique<_stDIDeroSetting>();
    container_.NameIn(*settings_);
    settings_->OtherSetting.FlashType = 2;
    settings_->CapacitySetting.Type = 3;
    settings_->CapacitySetting.Min = static_cast<std::int32_t>(min);
    WriteContainer();
    Plug();
    const auto outcome = Run();
    if (min == p.capacity_mb)
      EXPECT_EQ(outcome, std::nullopt);
    else
      EXPECT_EQ(outcome, (Outcome{62552, true}));
    device_.reset();
    tree_.Unplug(node_);
  }
}

INSTANTIATE_TEST_SUITE_P(Flashes, InitE2ETest, ::testing::Values(OneCE(), TwoCEs()),
                         [](const auto& info) { return std::string(info.param.name); });

// The card-mode choice on the one-CE drive, by hand. The target T is the
// table's 7,952 MB times the percentage, cut to whole hundredths of it, in
// sectors. Mode 1 (a block of 256 x 16 sectors) has 127 good blocks, mode 4
// (256 x 32) 63; each keeps R = 1 boot block + D 3 + S 2 + 7 = 13, so mode 1
// holds (127 - 13) x 4,096 = 466,944 sectors and mode 4 (63 - 13) x 8,192 =
// 409,600.
class CardModeChoiceTest : public InitE2ETest {
 protected:
  void Choose(std::uint8_t optimize, std::u16string_view percentage, std::uint8_t candidate) {
    settings_->FlashSetting.ChangeOptimize = 1;
    settings_->FlashSetting.OptimizeType = optimize;
    std::copy(percentage.begin(), percentage.end(), settings_->FlashSetting.ChangeTypePercentage);
    auto& list = optimize == 1 ? settings_->DIDeroOption.UpSpeedVXTypeIdx
                               : settings_->DIDeroOption.UpCapacityVXTypeIdx;
    std::fill(std::begin(list), std::end(list), 0xFF);
    list[0] = candidate;
  }
  std::vector<int> InitOneModes() const {
    std::vector<int> modes;
    for (const auto& run : log_->InitOne()) modes.push_back(run.upload[0]);
    return modes;
  }
};

TEST_P(CardModeChoiceTest, BySpeedAndByCapacity) {
  struct Case {
    const char* what;
    std::uint8_t optimize;
    std::u16string percentage;
    std::uint8_t candidate;
    std::vector<int> init_one_modes;  // the card mode of each init code I run
  };
  const Case cases[] = {
      // 1%: T = 79 x 2,048 = 161,792 < 466,944; mode 4 fits: faster.
      {"speed, mode 1 above the target", 1, u"1", 4, {1, 4}},
      // 100%: T = 7,952 x 2,048 is more than mode 1 holds: no change.
      {"speed, mode 1 short of the target", 1, u"100", 4, {1}},
      // 1%: mode 4 already holds T: no change.
      {"capacity, the fitting mode holds the target", 0, u"1", 1, {4}},
      // 3%: T = 238 x 2,048 = 487,424 is more than mode 4 holds; mode 1 fits.
      {"capacity, the fitting mode short of the target", 0, u"3", 1, {4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings_ = std::make_unique<_stDIDeroSetting>();
    container_.NameIn(*settings_);
    settings_->OtherSetting.FlashType = 2;
    Choose(c.optimize, c.percentage, c.candidate);
    WriteContainer();
    Plug();
    ASSERT_EQ(Run(), std::nullopt);
    EXPECT_EQ(InitOneModes(), c.init_one_modes);
    EXPECT_EQ(device_->CardMode(), c.init_one_modes.back());
    ASSERT_EQ(log_->InitTwo().size(), 1u);
    EXPECT_EQ(log_->InitTwo()[0].upload[0], c.init_one_modes.back());
    device_.reset();
    tree_.Unplug(node_);
  }
}

INSTANTIATE_TEST_SUITE_P(OneFlash, CardModeChoiceTest, ::testing::Values(OneCE()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::device
